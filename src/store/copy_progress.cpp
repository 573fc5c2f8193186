#include "store/copy_progress.h"

#include <utility>

namespace {

CopyProgress& progress_here() {
    thread_local CopyProgress progress;
    return progress;
}

}  // namespace

CopyProgressScope::CopyProgressScope(CopyProgress progress)
    : replaced_(std::exchange(progress_here(), std::move(progress))) {}

CopyProgressScope::~CopyProgressScope() { progress_here() = std::move(replaced_); }

const CopyProgress& copy_progress_of_this_thread() { return progress_here(); }
