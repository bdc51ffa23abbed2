// One host per user session on Windows: a named mutex in the session's own
// namespace, named with the user's SID, says that the user's host runs; its
// message-only window, found by class and the same SID, takes requests into
// the host's event loop. Both go away with the process, a crash included.
#include "platform/single_instance.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/wide_text.h"
#include "platform/windows/single_instance_channel.h"

namespace nomlark::platform {
namespace {

// How long an ended holder may take to go away.
constexpr DWORD kEndWaitMs = 5000;
// How long one request window has to answer before the next is asked.
constexpr ULONGLONG kSliceMs = 1000;

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The user a process runs as, as its token's user entry.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

PSID sid_of(std::vector<unsigned char>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out(text);
  LocalFree(text);
  return out;
}

bool process_of(HANDLE process, std::vector<unsigned char>& user) {
  auto owner = token_user(process);
  return !owner.empty() && EqualSid(sid_of(owner), sid_of(user));
}

// Whether the window belongs to a process of this user: a launch never
// hands its request to another user's program, nor ends one.
bool owned_by(HWND window, std::vector<unsigned char>& user, DWORD& pid) {
  pid = 0;
  GetWindowThreadProcessId(window, &pid);
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process.get() && process_of(process.get(), user);
}

class WindowClaim final : public InstanceClaim {
 public:
  WindowClaim(HANDLE mutex, const std::wstring& window_class, const std::wstring& name) : mutex_(mutex) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowClaim::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class.c_str();
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, window_class.c_str(), name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, this);
  }
  WindowClaim(const WindowClaim&) = delete;
  WindowClaim& operator=(const WindowClaim&) = delete;
  ~WindowClaim() override {
    if (window_) DestroyWindow(window_);
  }

  bool ready() const { return window_ != nullptr; }
  void on_request(std::function<void(InstanceRequest)> handler) override { handler_ = std::move(handler); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowClaim*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && (msg == kShowMessage || msg == kQuitMessage)) {
      if (self->handler_) self->handler_(msg == kQuitMessage ? InstanceRequest::Quit : InstanceRequest::Show);
      return 1;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  Handle mutex_;
  HWND window_ = nullptr;
  std::function<void(InstanceRequest)> handler_;
};

std::string window_id(HWND window) { return std::to_string(reinterpret_cast<std::uintptr_t>(window)); }

class MutexChannel final : public InstanceChannel {
 public:
  MutexChannel(const std::string& identifier, InstanceRequest request)
      : window_class_(host_window_class(widen(identifier))), request_(request) {
    user_ = token_user(GetCurrentProcess());
    if (!user_.empty()) sid_ = sid_text(sid_of(user_));
    // "Local\" keeps the name within this logon session.
    mutex_name_ = L"Local\\" + widen(identifier) + L"-" + sid_;
  }

  Result<InstanceClaimOutcome> claim(std::chrono::milliseconds answer_wait) override {
    if (sid_.empty()) return InstanceClaimOutcome{Unguarded{"the user's identity could not be read"}};
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(answer_wait.count());
    std::optional<ClaimHolder> silent;
    do {
      HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
      if (!mutex)
        return Err{"the session's host mutex could not be made (os error " + std::to_string(GetLastError()) + ")"};
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        auto claim = std::make_unique<WindowClaim>(mutex, window_class_, sid_);
        if (!claim->ready()) return InstanceClaimOutcome{Unguarded{"the host's request window could not be made"}};
        return InstanceClaimOutcome{Claimed(std::move(claim))};
      }
      CloseHandle(mutex);
      // Another host holds the session: hand it the request once its window
      // is up. Every window of the class and name is looked at, since
      // another user's program may have made one as well.
      for (HWND window = nullptr;
           (window = FindWindowExW(HWND_MESSAGE, window, window_class_.c_str(), sid_.c_str())) != nullptr;) {
        DWORD pid = 0;
        if (!owned_by(window, user_, pid)) continue;
        // The running host may then take the foreground this launch was given.
        AllowSetForegroundWindow(pid);
        DWORD_PTR answer = 0;
        const UINT message = request_ == InstanceRequest::Quit ? kQuitMessage : kShowMessage;
        // A slice of the time each, so that one window that does not answer
        // leaves time for the others.
        const ULONGLONG now = GetTickCount64();
        const DWORD left = static_cast<DWORD>(deadline > now ? std::min<ULONGLONG>(deadline - now, kSliceMs) : 1);
        if (SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG, left, &answer) && answer == 1)
          return InstanceClaimOutcome{Forwarded{}};
        silent = ClaimHolder{pid, window_id(window)};
      }
      Sleep(100);
    } while (GetTickCount64() < deadline);
    if (silent) return InstanceClaimOutcome{NotAnswering{*silent}};
    return Err{"the running host did not answer"};
  }

  Status end_holder(const ClaimHolder& holder) override {
    // A process handle first: the id cannot then pass to another process
    // between the checks and the end.
    Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(holder.pid)));
    if (!process.get()) {
      return GetLastError() == ERROR_INVALID_PARAMETER ? Status{}
                                                       : Err{"cannot reach the running host's process"};
    }
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return {};
    // Only the process whose request window of this user did not answer.
    HWND window = nullptr;
    for (HWND found = nullptr;
         (found = FindWindowExW(HWND_MESSAGE, found, window_class_.c_str(), sid_.c_str())) != nullptr;) {
      if (window_id(found) == holder.channel_id) window = found;
    }
    DWORD pid = 0;
    if (!window) return {};
    GetWindowThreadProcessId(window, &pid);
    if (pid != holder.pid || !process_of(process.get(), user_))
      return Err{"the host's request window is not the running host's"};
    if (!TerminateProcess(process.get(), 1)) return Err{"the running host could not be ended"};
    if (WaitForSingleObject(process.get(), kEndWaitMs) != WAIT_OBJECT_0) return Err{"the running host did not end"};
    return {};
  }

 private:
  std::wstring window_class_;
  InstanceRequest request_;
  std::vector<unsigned char> user_;
  std::wstring sid_;
  std::wstring mutex_name_;
};

}  // namespace

std::unique_ptr<InstanceChannel> session_channel(const std::string& identifier, InstanceRequest request) {
  return std::make_unique<MutexChannel>(identifier, request);
}

}  // namespace nomlark::platform
