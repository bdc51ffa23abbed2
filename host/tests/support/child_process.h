#pragma once
// Starting the command-line tools the tests use (openssl, minisign, node)
// from a test process. Under Wine the tests are Windows programs and the
// tools are the build machine's own, so paths handed to a tool go through
// `tool_path`.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nomlark::testing {

// A path as the tools see it: the same path on Linux; under Wine, the Unix
// path of a Windows path.
std::string tool_path(const std::filesystem::path& path);

// Runs a program found on PATH (no shell), waits for it and returns its
// standard output; throws std::runtime_error with its standard error when it
// cannot start or exits with a failure.
std::string run_tool(const std::vector<std::string>& argv);

// A long-running program, such as a local service. The constructor waits up
// to 15 s for the first line of its standard output; the destructor stops it
// and waits for it to end.
class ChildService {
 public:
  explicit ChildService(const std::vector<std::string>& argv);
  ~ChildService();
  ChildService(const ChildService&) = delete;
  ChildService& operator=(const ChildService&) = delete;

  const std::string& first_line() const { return first_line_; }

 private:
  struct Process;
  void stop();
  std::string first_line_;
  std::unique_ptr<Process> process_;
};

}  // namespace nomlark::testing
