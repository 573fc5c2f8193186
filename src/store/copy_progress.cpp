#include "store/copy_progress.h"

#include <utility>

namespace {

// A plain pointer, never an object with a destructor: mingw-w64 may free a thread_local's storage
// before running its destructor at thread exit, which then calls through freed memory.
thread_local const CopyProgress* progress_here = nullptr;

const CopyProgress no_progress;

}  // namespace

CopyProgressScope::CopyProgressScope(CopyProgress progress) : progress_(std::move(progress)), replaced_(progress_here) {
    progress_here = &progress_;
}

CopyProgressScope::~CopyProgressScope() { progress_here = replaced_; }

const CopyProgress& copy_progress_of_this_thread() { return progress_here ? *progress_here : no_progress; }
