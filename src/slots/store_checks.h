#pragma once

#include "store/layout.h"

// The launcher never creates "saves" itself: an action that would write a slot into a missing
// library refuses instead, so a launcher started from the wrong folder writes nothing there.
void require_saves_folder(const StoreLayout& store);
