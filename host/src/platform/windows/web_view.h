#pragma once
// The web view inside one Win32 window, behind an interface so the window
// shell runs with WebView2 in the product and with a stand-in where WebView2
// cannot run (tests under Wine).

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/bridge/web_message.h"
#include "platform/context_menu_rule.h"

namespace nomlark::platform {

struct WebViewOptions {
  std::string window_label;
  std::string url;
  std::optional<std::string> user_agent;
  // Run in the top frame only, at document start, on every load.
  std::vector<std::string> init_scripts;
  bool transparent = false;  // no background of its own: the page's shows through
};

// Edit commands of the standard menu items, run in the focused web view.
enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

// Main thread only, like the window that holds it.
class WebView {
 public:
  virtual ~WebView() = default;
  // Fills `bounds` (client coordinates, physical pixels) of the parent window.
  virtual void set_bounds(RECT bounds) = 0;
  // Whether its page is shown: false while the window is hidden or minimized,
  // so that the page learns it (document.visibilityState) and stops drawing.
  virtual void set_visible(bool visible) = 0;
  // Runs the script in the top frame, when it shows a page of the origin of
  // the view's first URL; scripts sent before the view is ready run, in
  // order, once it is.
  virtual void run_script(const std::string& script) = 0;
  virtual void focus() = 0;
  virtual void edit(EditCommand command) = 0;
  // The parent window moved or changed its DPI: popups the page opens
  // (<select> lists, tooltips) are placed from where the view last knew it.
  virtual void parent_moved() = 0;
};

struct WebViewEvents {
  std::function<void(WebMessage)> on_message;
  // The view could not be made or its page's process is gone (it is tried
  // again a few times; then the window shows why it has no page).
  std::function<void(const std::string& why)> on_failure;
  // A key pressed in the page that may be a shortcut of the window's menu
  // bar (the web view takes keys before the window's message loop sees
  // them). True when the window took it as one: the page then never sees it.
  std::function<bool(UINT virtual_key)> on_shortcut;
  // The page asked to go to `url`, off the origin of the view's first URL,
  // and stayed where it was.
  std::function<void(const std::string& url)> on_navigation_refused;
  // The texts of a text field's edit items in its context menu, asked for
  // at each right-click so that they follow the app's language; none, the
  // browser's own.
  std::function<EditLabels()> field_menu_labels;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // A web view filling `parent`; it may become ready later (WebView2 makes its
  // controllers asynchronously on the main thread).
  virtual Result<std::unique_ptr<WebView>> create(HWND parent, const WebViewOptions& options,
                                                  WebViewEvents events) = 0;
};

}  // namespace nomlark::platform
