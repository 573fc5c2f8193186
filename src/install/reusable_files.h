#pragma once

#include <vector>

#include "install/reuse_plan.h"
#include "store/layout.h"

// The files of the installed versions that a new version may take instead of fetching them: every
// member that the record of each version lists (a version without a record, or with one that does
// not read, offers none), as that record gives it.
std::vector<ReusableFile> reusable_files(const StoreLayout& store);
