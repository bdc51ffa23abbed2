// One host per user session on Windows: a named mutex in the session's own
// namespace, named with the user's SID, says that the user's host runs; its
// message-only window, found by class and the same SID, takes requests into
// the host's event loop. Both go away with the process, a crash included.
#include "platform/single_instance.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "core/wide_text.h"
#include "platform/windows/single_instance_channel.h"

namespace nomlark::platform {
namespace {

// How long a later launch waits for the running host to take its request:
// a host that is starting makes its window first, but answers only once its
// event loop runs.
constexpr DWORD kAnswerTimeoutMs = 20000;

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

// Whether the window belongs to a process of this user: a launch never
// hands its request to another user's program.
bool owned_by(HWND window, std::vector<unsigned char>& user, DWORD& pid) {
  GetWindowThreadProcessId(window, &pid);
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.get()) return false;
  auto owner = token_user(process.get());
  return !owner.empty() && EqualSid(sid_of(owner), sid_of(user));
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

}  // namespace

Result<InstanceClaimOutcome> claim_instance(const std::string& identifier, InstanceRequest request) {
  auto user = token_user(GetCurrentProcess());
  const std::wstring sid = user.empty() ? std::wstring() : sid_text(sid_of(user));
  if (sid.empty()) return InstanceClaimOutcome{Unguarded{"the user's identity could not be read"}};
  // "Local\" keeps the name within this logon session.
  const std::wstring mutex_name = L"Local\\" + widen(identifier) + L"-" + sid;
  const std::wstring window_class = host_window_class(widen(identifier));

  const ULONGLONG deadline = GetTickCount64() + kAnswerTimeoutMs;
  do {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!mutex) return Err{"the session's host mutex could not be made (os error " + std::to_string(GetLastError()) + ")"};
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto claim = std::make_unique<WindowClaim>(mutex, window_class, sid);
      if (!claim->ready()) return InstanceClaimOutcome{Unguarded{"the host's request window could not be made"}};
      return InstanceClaimOutcome{Claimed(std::move(claim))};
    }
    CloseHandle(mutex);
    // Another host holds the session: hand it the request once its window is up.
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), sid.c_str())) {
      DWORD pid = 0;
      if (owned_by(window, user, pid)) {
        // The running host may then take the foreground this launch was given.
        AllowSetForegroundWindow(pid);
        DWORD_PTR answer = 0;
        const UINT message = request == InstanceRequest::Quit ? kQuitMessage : kShowMessage;
        const DWORD left = static_cast<DWORD>(deadline > GetTickCount64() ? deadline - GetTickCount64() : 1);
        if (SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG, left, &answer) && answer == 1)
          return InstanceClaimOutcome{Forwarded{}};
      }
    }
    Sleep(100);
  } while (GetTickCount64() < deadline);
  return Err{"the running host did not answer"};
}

}  // namespace nomlark::platform
