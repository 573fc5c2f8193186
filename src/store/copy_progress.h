#pragma once

#include <cstdint>
#include <functional>

// How far a copy has come, in files: those it has dealt with (copied, left as they were, or
// failed) and those its source holds, counted before it starts. Plain values, for a UI that shows
// them; the copies of store/merging_copy.h report through it from several threads at once.
using CopyProgress = std::function<void(std::uint64_t files_done, std::uint64_t files_expected)>;

// For the object's life, every merging copy started on this thread reports to `progress`. The
// actions that copy (Run, Save, New save, Delete) keep their signatures: the UI side that runs one
// on a worker thread puts this around it. Without one, a copy counts nothing.
class CopyProgressScope {
  public:
    explicit CopyProgressScope(CopyProgress progress);
    ~CopyProgressScope();
    CopyProgressScope(const CopyProgressScope&) = delete;
    CopyProgressScope& operator=(const CopyProgressScope&) = delete;

  private:
    CopyProgress progress_;
    const CopyProgress* replaced_;
};

// What the copies started on this thread report to; empty outside a CopyProgressScope.
const CopyProgress& copy_progress_of_this_thread();
