// Tools and services under Wine: the test process is a Windows program and
// the tools are the build machine's own. Wine starts a Unix program named by
// CreateProcessW but gives no handle to wait on, so each one runs under
// /bin/sh, which writes its exit status (or, for a service, its process id)
// to a file that the test waits for.
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/windows/windows_os.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace nomlark::testing {
namespace {

using Clock = std::chrono::steady_clock;

void start_unix(const std::vector<std::string>& argv) {
  std::vector<std::wstring> args{L"Z:\\bin\\sh"};
  for (const auto& arg : argv) args.push_back(std::filesystem::path(arg).wstring());
  std::wstring line = platform::command_line(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    throw std::runtime_error("cannot start /bin/sh: error " + std::to_string(GetLastError()));
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);
}

// Waits for `path` to exist, up to `limit`.
bool wait_for(const std::filesystem::path& path, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(path, ec)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string command_name(const std::vector<std::string>& argv) {
  return argv[0] + (argv.size() > 1 ? " " + argv[1] : "");
}

}  // namespace

std::string tool_path(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  static const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unix_name) throw std::runtime_error("not running under Wine: no Unix paths");
  char* name = unix_name(std::filesystem::absolute(path).wstring().c_str());
  if (!name) throw std::runtime_error("no Unix path for " + path.string());
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

std::string run_tool(const std::vector<std::string>& argv) {
  TempDir dir;
  std::vector<std::string> args{
      "-c",
      "out=$1 err=$2 status=$3; shift 3; \"$@\" >\"$out\" 2>\"$err\"; echo $? >\"$status.tmp\"; "
          "mv \"$status.tmp\" \"$status\"",
      "sh", tool_path(dir / "stdout"), tool_path(dir / "stderr"), tool_path(dir / "status")};
  args.insert(args.end(), argv.begin(), argv.end());
  start_unix(args);
  if (!wait_for(dir / "status", std::chrono::seconds(120)))
    throw std::runtime_error(command_name(argv) + " did not finish within 120 s");
  if (read_file(dir / "status") != "0\n")
    throw std::runtime_error(command_name(argv) + " failed: " + read_file(dir / "stderr"));
  return read_file(dir / "stdout");
}

struct ChildService::Process {
  TempDir dir;
  std::string pid;
};

ChildService::ChildService(const std::vector<std::string>& argv) : process_(std::make_unique<Process>()) {
  const auto& dir = process_->dir;
  std::vector<std::string> args{
      "-c",
      "out=$1 err=$2 pid=$3; shift 3; echo $$ >\"$pid.tmp\"; mv \"$pid.tmp\" \"$pid\"; "
          "exec \"$@\" >\"$out\" 2>\"$err\"",
      "sh", tool_path(dir / "stdout"), tool_path(dir / "stderr"), tool_path(dir / "pid")};
  args.insert(args.end(), argv.begin(), argv.end());
  start_unix(args);
  if (!wait_for(dir / "pid", std::chrono::seconds(15))) throw std::runtime_error(command_name(argv) + " did not start");
  process_->pid = read_file(dir / "pid");
  while (!process_->pid.empty() && process_->pid.back() == '\n') process_->pid.pop_back();
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (true) {
    const auto out = read_file(dir / "stdout");
    if (const auto end = out.find('\n'); end != std::string::npos) {
      first_line_ = out.substr(0, end);
      return;
    }
    if (Clock::now() > deadline) {
      const auto errors = read_file(dir / "stderr");
      stop();
      throw std::runtime_error(command_name(argv) + " did not start: " + out + errors);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildService::~ChildService() { stop(); }

void ChildService::stop() {
  // Nobody reaps the service while this process lives, so its end shows as
  // the zombie state (or its /proc entry going away).
  run_tool({"sh", "-c",
            "kill \"$1\" 2>/dev/null; for i in $(seq 500); do "
            "[ -e /proc/$1 ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/$1/stat 2>/dev/null || exit 0; "
            "sleep 0.01; done",
            "sh", process_->pid});
}

}  // namespace nomlark::testing
