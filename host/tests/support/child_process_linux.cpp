// Tools and services started with posix_spawn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace nomlark::testing {
namespace {

// Starts argv[0] from PATH with stdout into `stdout_fd` and stderr into the
// file `stderr_path`.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd, const std::filesystem::path& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_write();
    if (read >= 0) close(read);
  }
  void close_write() {
    if (write >= 0) close(write);
    write = -1;
  }
};

std::string command_name(const std::vector<std::string>& argv) {
  return argv[0] + (argv.size() > 1 ? " " + argv[1] : "");
}

}  // namespace

std::string tool_path(const std::filesystem::path& path) { return path.string(); }

std::string run_tool(const std::vector<std::string>& argv) {
  TempDir dir;
  const auto errors = dir / "stderr";
  Pipe out;
  const pid_t pid = spawn(argv, out.write, errors);
  out.close_write();
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out.read, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(command_name(argv) + " failed: " + read_file(errors));
  return output;
}

struct ChildService::Process {
  pid_t pid = -1;
  TempDir dir;
};

ChildService::ChildService(const std::vector<std::string>& argv) : process_(std::make_unique<Process>()) {
  Pipe out;
  process_->pid = spawn(argv, out.write, process_->dir / "stderr");
  out.close_write();
  pollfd wait{out.read, POLLIN, 0};
  while (first_line_.find('\n') == std::string::npos && poll(&wait, 1, 15'000) == 1) {
    char buffer[128];
    const ssize_t n = read(out.read, buffer, sizeof buffer);
    if (n <= 0) break;
    first_line_.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = first_line_.find('\n');
  if (end == std::string::npos) {
    const auto errors = read_file(process_->dir / "stderr");
    stop();
    throw std::runtime_error(command_name(argv) + " did not start: " + first_line_ + errors);
  }
  first_line_.resize(end);
}

ChildService::~ChildService() { stop(); }

void ChildService::stop() {
  kill(process_->pid, SIGTERM);
  waitpid(process_->pid, nullptr, 0);
}

}  // namespace nomlark::testing
