#pragma once

#include <cstddef>
#include <functional>

// Calls `work(i)` once for every i below `count`, on the calling thread and up to three more, each
// taking the next i as it finishes one. For independent jobs that mostly wait on the kernel
// (copying or reading files), which overlap well. `work` must not throw. If no thread can be
// started, the calling thread does it all.
void on_few_threads(std::size_t count, const std::function<void(std::size_t)>& work);
