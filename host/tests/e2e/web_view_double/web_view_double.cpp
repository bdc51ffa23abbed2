// The web view of the Windows end-to-end host: no page runs (Wine has no web
// view), so each view is a plain child window that writes down, as log
// lines, what its page would receive, and takes the messages its page would
// post from the test as WM_COPYDATA.
//
//   "[web-view] <label> loads <url> with <n> init scripts"
//   "[web-view] <label> runs <script>"
//   "[web-view] <label> edits <command number>"
//
// A message for the page's host channel: WM_COPYDATA to the view's window
// (class "NomlarkWebViewDouble", title = the window label), dwData 1 for the
// top frame or 0 for a subframe, the data "<source URL>\n<JSON>". A key
// pressed in the page: WM_APP + 1 with the virtual-key code, which the view
// offers to its window as a shortcut first, as WebView2 does.
//
// Its bridge is the product's: a posted message is
//   {"id": number, "kind": "invoke", "command": string, "args": any}
//   {"id": number, "kind": "drag"}
// and a reply runs as "...__reply(<id>, <envelope>)", the envelope being
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.

#include <windows.h>

#include "core/log.h"
#include "platform/bridge/webview2_bridge.h"
#include "platform/windows/web_view_factory.h"
#include "core/wide_text.h"

namespace nomlark::platform {
namespace {

constexpr wchar_t kViewClass[] = L"NomlarkWebViewDouble";
// A key pressed in the page: WPARAM is its virtual-key code.
constexpr UINT kOfferKeyMessage = WM_APP + 1;

class RecordingView final : public WebView {
 public:
  RecordingView(std::string label, WebViewEvents events) : label_(std::move(label)), events_(std::move(events)) {}
  ~RecordingView() override {
    if (IsWindow(hwnd_)) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
  }

  void attach(HWND hwnd) {
    hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  void set_bounds(RECT bounds) override {
    MoveWindow(hwnd_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
  }
  void run_script(const std::string& script) override { log::host()->info("[web-view] {} runs {}", label_, script); }
  void focus() override { SetFocus(hwnd_); }
  void edit(EditCommand command) override {
    log::host()->info("[web-view] {} edits {}", label_, static_cast<int>(command));
  }

  // As WebView2 does with keys its page has the focus for: offered to the
  // window as a shortcut first.
  void offer_key(UINT key) {
    const bool taken = events_.on_shortcut && events_.on_shortcut(key);
    log::host()->info("[web-view] {} key {} {}", label_, key, taken ? "taken as a shortcut" : "left to the page");
  }

  void receive(const COPYDATASTRUCT& data) {
    const std::string text(static_cast<const char*>(data.lpData), data.cbData);
    const auto newline = text.find('\n');
    if (newline == std::string::npos || !events_.on_message) return;
    events_.on_message(WebMessage{text.substr(newline + 1), text.substr(0, newline), data.dwData == 1});
  }

 private:
  std::string label_;
  WebViewEvents events_;
  HWND hwnd_ = nullptr;
};

LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kOfferKeyMessage) {
    if (auto* view = reinterpret_cast<RecordingView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      view->offer_key(static_cast<UINT>(wp));
    return 0;
  }
  if (msg == WM_COPYDATA) {
    if (auto* view = reinterpret_cast<RecordingView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      view->receive(*reinterpret_cast<const COPYDATASTRUCT*>(lp));
      return TRUE;
    }
    return FALSE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class RecordingFactory final : public WebViewFactory {
 public:
  RecordingFactory() {
    WNDCLASSEXW view_class{};
    view_class.cbSize = sizeof view_class;
    view_class.lpfnWndProc = view_proc;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    view_class.lpszClassName = kViewClass;
    RegisterClassExW(&view_class);
  }

  Result<std::unique_ptr<WebView>> create(HWND parent, const WebViewOptions& options, WebViewEvents events) override {
    auto view = std::make_unique<RecordingView>(options.window_label, std::move(events));
    const std::wstring title = widen(options.window_label);
    HWND hwnd = CreateWindowExW(0, kViewClass, title.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return Err{"the view window could not be created"};
    view->attach(hwnd);
    log::host()->info("[web-view] {} loads {} with {} init scripts", options.window_label, options.url,
                      options.init_scripts.size());
    return std::unique_ptr<WebView>(std::move(view));
  }
};

}  // namespace

Result<std::unique_ptr<WebViewFactory>> make_web_view_factory(const std::string&) {
  return std::unique_ptr<WebViewFactory>(std::make_unique<RecordingFactory>());
}

WebBridge make_web_bridge() {
  return WebBridge{
      .script = webview2_bridge_script,
      .decode = decode_web_message,
      .id_of = web_message_id,
      .reply = reply_script,
  };
}

}  // namespace nomlark::platform
