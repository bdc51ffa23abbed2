#include "discord/named_pipe_transport.h"

#include <windows.h>

#include <algorithm>

#include "core/system_message.h"
#include "core/wide_text.h"

namespace nomlark::discord {
namespace {

std::string error_text(const char* what, DWORD code) {
  return std::string(what) + ": " + system_message(code);
}

DWORD remaining_ms(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

// Owns a handle; INVALID_HANDLE_VALUE and null both mean none.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  explicit operator bool() const { return h && h != INVALID_HANDLE_VALUE; }
};

// The user a process runs as, compared by SID.
bool same_user(HANDLE process) {
  const auto user_of = [](HANDLE p) -> std::vector<char> {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(p, TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    std::vector<char> info(size);
    if (size == 0 || !GetTokenInformation(token.h, TokenUser, info.data(), size, &size)) return {};
    return info;
  };
  auto ours = user_of(GetCurrentProcess());
  auto theirs = user_of(process);
  return !ours.empty() && !theirs.empty() &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid);
}

class NamedPipeTransport final : public IpcTransport {
 public:
  NamedPipeTransport(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}

  Status write_all(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      auto n = transfer(false, const_cast<char*>(bytes.data()), chunk, deadline);
      if (!n) return Err{n.error() == kTimedOut ? "timed out writing to Discord" : n.error()};
      bytes.remove_prefix(*n);
    }
    return {};
  }

  Status read_exact(char* out, size_t size, Deadline deadline) override {
    size_t got = 0;
    while (got < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 20));
      auto n = transfer(true, out + got, chunk, deadline);
      if (!n) return Err{n.error() == kTimedOut ? "timed out waiting for Discord" : n.error()};
      got += *n;
    }
    return {};
  }

 private:
  static constexpr const char* kTimedOut = "timed out";

  // One overlapped read or write, cancelled at the deadline: a blocking call
  // could hang on a stuck peer.
  Result<DWORD> transfer(bool read, char* data, DWORD size, Deadline deadline) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.h;
    const BOOL done = read ? ReadFile(pipe_.h, data, size, nullptr, &overlapped)
                           : WriteFile(pipe_.h, data, size, nullptr, &overlapped);
    if (!done && GetLastError() != ERROR_IO_PENDING) return failure(read, GetLastError());
    if (WaitForSingleObject(event_.h, remaining_ms(deadline)) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_.h, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_.h, &overlapped, &ignored, TRUE);
      return Err{kTimedOut};
    }
    DWORD n = 0;
    // A message-mode server hands a long message in parts; each part counts.
    if (!GetOverlappedResult(pipe_.h, &overlapped, &n, FALSE) && GetLastError() != ERROR_MORE_DATA)
      return failure(read, GetLastError());
    return n;
  }

  static Err failure(bool read, DWORD code) {
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA)
      return Err{"Discord closed the connection"};
    return Err{error_text(read ? "read from Discord" : "write to Discord", code)};
  }

  Handle pipe_;
  Handle event_;
};

Result<std::unique_ptr<IpcTransport>> connect_pipe(const std::wstring& name, bool& missing) {
  // Whoever serves the pipe may learn who we are, never act as us.
  Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    const DWORD code = GetLastError();
    missing = code == ERROR_FILE_NOT_FOUND;
    return Err{error_text(narrow(name).c_str(), code)};
  }
  // Any local user can create a pipe with this name first; presence data only
  // goes to a process of our own user.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.h, &server)) return Err{error_text("pipe server", GetLastError())};
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  if (!process || !same_user(process.h)) return Err{narrow(name) + ": served by another user"};
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Err{error_text("event", GetLastError())};
  auto transport = std::make_unique<NamedPipeTransport>(pipe.h, event.h);
  pipe.h = nullptr;
  event.h = nullptr;
  return std::unique_ptr<IpcTransport>(std::move(transport));
}

}  // namespace

Result<std::unique_ptr<IpcTransport>> connect_named_pipe(const std::wstring& name) {
  bool missing = false;
  return connect_pipe(name, missing);
}

Result<std::unique_ptr<IpcTransport>> open_first_pipe(const std::vector<std::wstring>& names) {
  std::optional<std::string> last_error;
  for (const auto& name : names) {
    bool missing = false;
    auto transport = connect_pipe(name, missing);
    if (transport) return transport;
    if (!missing) last_error = transport.error();
  }
  return Err{last_error.value_or("Discord is not running: no IPC pipe found")};
}

TransportOpener local_ipc_opener() {
  return [] {
    std::vector<std::wstring> names;
    for (int i = 0; i < 10; ++i) names.push_back(L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(i));
    return open_first_pipe(names);
  };
}

}  // namespace nomlark::discord
