/*
 * Lists this process's threads by reading the name in the comm file of each entry under
 * /proc/self/task.
 */
#include <filesystem>
#include <fstream>

#include "thread_names.h"

namespace nomlark::discord::testing {

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

}  // namespace nomlark::discord::testing
