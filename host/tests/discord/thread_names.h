#pragma once

#include <string>
#include <vector>

namespace nomlark::discord::testing {

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names();

}  // namespace nomlark::discord::testing
