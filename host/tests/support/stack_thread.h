#pragma once
// Runs work on a thread of a given stack size, the way the host's threads may
// get one on another platform (1 MiB is the default on Windows).

#include <cstddef>
#include <functional>

namespace nomlark::testing {

// Runs `work` on a new thread with a stack of `bytes` and waits for it.
void run_with_stack(std::size_t bytes, const std::function<void()>& work);

}  // namespace nomlark::testing
