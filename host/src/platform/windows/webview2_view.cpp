#include "platform/windows/webview2_view.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/bridge/webview2_bridge.h"
#include "platform/process_end_guard.h"
#include "core/url.h"
#include "core/wide_text.h"

namespace nomlark::platform {

const char* const kMissingRuntimeMessage =
    "The Microsoft Edge WebView2 Runtime is not installed, and this app shows its windows with it. Install the "
    "Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start the app "
    "again.";

namespace {

using Microsoft::WRL::ComPtr;

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// A string that WebView2 allocated for the caller, freed with the COM allocator.
std::string take_string(LPWSTR text) {
  std::string utf8 = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

// A COM object for one of WebView2's handler interfaces, each of which has
// a single Invoke method, calling a function. Mingw-w64 has no WRL Callback.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class Owner, class... Args>
class Callback<Interface, HRESULT (Owner::*)(Args...)> final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;  // a COM object ends with its last reference
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
};

template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function function) {
  ComPtr<Interface> handler;
  // COM objects are reference counted, not owned: the pointer takes the
  // object's first reference.
  handler.Attach(new Callback<Interface>(iid, std::move(function)));
  return handler;
}

#define NOMLARK_CALLBACK(Interface, ...) callback<Interface>(IID_##Interface, __VA_ARGS__)

std::string edit_script(EditCommand command) {
  switch (command) {
    case EditCommand::Undo: return "document.execCommand('undo');";
    case EditCommand::Redo: return "document.execCommand('redo');";
    case EditCommand::Cut: return "document.execCommand('cut');";
    case EditCommand::Copy: return "document.execCommand('copy');";
    case EditCommand::Paste: return "document.execCommand('paste');";
    case EditCommand::SelectAll: return "document.execCommand('selectAll');";
  }
  return {};
}

// One view's state, shared with the handlers WebView2 calls back: they hold
// it weakly, so a handler that arrives after its view is gone does nothing.
struct ViewState {
  HWND parent = nullptr;
  WebViewOptions options;
  WebViewEvents events;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_done;
  std::optional<RECT> bounds;
  std::vector<std::string> queued_scripts;
  bool focus_wanted = false;
  ProcessEndGuard end_guard;

  void fail(const std::string& why) {
    if (events.on_failure) events.on_failure(why);
  }

  // Scripts carry the host's events and replies: a page of another origin
  // gets none.
  void execute(const std::string& script) {
    LPWSTR source = nullptr;
    if (FAILED(webview->get_Source(&source)) || !same_origin(options.url, take_string(source))) return;
    webview->ExecuteScript(widen(script).c_str(), script_done.Get());
  }

  void apply_bounds() {
    RECT area = bounds.value_or(RECT{});
    if (!bounds) GetClientRect(parent, &area);
    controller->put_Bounds(area);
  }

  // The controller has arrived: the view is set up, shown and pointed at its
  // page, and what was asked of it meanwhile is done in order.
  Status attach(ICoreWebView2Controller* made, const std::weak_ptr<ViewState>& self) {
    controller = made;
    if (HRESULT hr = controller->get_CoreWebView2(&webview); FAILED(hr))
      return Err{"the web view could not be made: " + hresult_text(hr)};
    script_done = NOMLARK_CALLBACK(ICoreWebView2ExecuteScriptCompletedHandler,
                                   [](HRESULT, LPCWSTR) { return S_OK; });

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview->get_Settings(&settings))) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      ComPtr<ICoreWebView2Settings2> settings2;
      if (options.user_agent &&
          SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings2, reinterpret_cast<void**>(settings2.GetAddressOf())))) {
        settings2->put_UserAgent(widen(*options.user_agent).c_str());
      }
    }
    if (options.transparent) {
      ComPtr<ICoreWebView2Controller2> controller2;
      if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                               reinterpret_cast<void**>(controller2.GetAddressOf())))) {
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
      }
    }
    // Document scripts run in every frame, iframes too.
    for (const auto& script : options.init_scripts) {
      webview->AddScriptToExecuteOnDocumentCreated(widen(top_frame_script(script)).c_str(), nullptr);
    }

    EventRegistrationToken token{};
    webview->add_WebMessageReceived(
        NOMLARK_CALLBACK(ICoreWebView2WebMessageReceivedEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                           auto state = self.lock();
                           if (!state || !state->events.on_message) return S_OK;
                           LPWSTR source = nullptr;
                           LPWSTR json = nullptr;
                           args->get_Source(&source);
                           args->get_WebMessageAsJson(&json);
                           WebMessage message;
                           message.source_url = take_string(source);
                           message.json = take_string(json);
                           message.top_frame = true;  // iframes post on their own frame objects
                           state->events.on_message(std::move(message));
                           return S_OK;
                         })
            .Get(),
        &token);
    // Menu-bar shortcuts (Ctrl+Q, Ctrl+W) while the page has the keyboard.
    controller->add_AcceleratorKeyPressed(
        NOMLARK_CALLBACK(ICoreWebView2AcceleratorKeyPressedEventHandler,
                         [self](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                           auto state = self.lock();
                           COREWEBVIEW2_KEY_EVENT_KIND kind{};
                           UINT key = 0;
                           if (!state || !state->events.on_shortcut || FAILED(args->get_KeyEventKind(&kind)) ||
                               FAILED(args->get_VirtualKey(&key)))
                             return S_OK;
                           if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
                           if (state->events.on_shortcut(key)) args->put_Handled(TRUE);
                           return S_OK;
                         })
            .Get(),
        &token);
    // New browsing contexts (target=_blank, window.open) open nothing.
    webview->add_NewWindowRequested(
        NOMLARK_CALLBACK(ICoreWebView2NewWindowRequestedEventHandler,
                         [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                           args->put_Handled(TRUE);
                           return S_OK;
                         })
            .Get(),
        &token);
    // The view stays on its origin (NavigationStarting is the top frame's
    // alone); the handler hears where the page wanted to go.
    webview->add_NavigationStarting(
        NOMLARK_CALLBACK(ICoreWebView2NavigationStartingEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                           auto state = self.lock();
                           LPWSTR uri = nullptr;
                           if (!state || FAILED(args->get_Uri(&uri))) return S_OK;
                           const std::string target = take_string(uri);
                           if (same_origin(state->options.url, target)) return S_OK;
                           args->put_Cancel(TRUE);
                           if (state->events.on_navigation_refused) state->events.on_navigation_refused(target);
                           return S_OK;
                         })
            .Get(),
        &token);
    // Other processes (GPU, utilities, iframes' renderers) come back by
    // themselves; these two take the page with them.
    webview->add_ProcessFailed(
        NOMLARK_CALLBACK(ICoreWebView2ProcessFailedEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                           auto state = self.lock();
                           COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                           if (!state || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                           if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                             state->fail("the web view's browser process ended");
                           } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
                             // The page would stay an error page: load it again
                             // in a new process, unless it keeps ending it.
                             if (state->end_guard.ended(ProcessEndGuard::Clock::now())) {
                               state->fail("the page's process ended; reloading the page");
                               state->webview->Reload();
                             } else {
                               state->fail("the page's process ended again; the page is left as it is");
                             }
                           }
                           return S_OK;
                         })
            .Get(),
        &token);

    apply_bounds();
    controller->put_IsVisible(TRUE);
    if (HRESULT hr = webview->Navigate(widen(options.url).c_str()); FAILED(hr))
      return Err{"the web view could not open " + options.url + ": " + hresult_text(hr)};
    for (const auto& script : queued_scripts) execute(script);
    queued_scripts.clear();
    if (focus_wanted) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return {};
  }
};

class WebView2View final : public WebView {
 public:
  explicit WebView2View(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}
  ~WebView2View() override {
    if (state_->controller) state_->controller->Close();
  }
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  void set_bounds(RECT bounds) override {
    state_->bounds = bounds;
    if (state_->controller) state_->apply_bounds();
  }
  void run_script(const std::string& script) override {
    if (state_->webview) state_->execute(script);
    else state_->queued_scripts.push_back(script);
  }
  void focus() override {
    if (state_->controller) state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    else state_->focus_wanted = true;
  }
  void edit(EditCommand command) override { run_script(edit_script(command)); }

 private:
  std::shared_ptr<ViewState> state_;
};

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
using AvailableVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

// The environment arrives asynchronously; views asked for before then wait
// for it, and learn of its failure through their own failure event.
struct Environment {
  ComPtr<ICoreWebView2Environment> environment;
  std::optional<std::string> failure;
  std::vector<std::weak_ptr<ViewState>> waiting;
};

void make_controller(ICoreWebView2Environment& environment, const std::shared_ptr<ViewState>& state) {
  std::weak_ptr<ViewState> self = state;
  const HRESULT hr = environment.CreateCoreWebView2Controller(
      state->parent,
      NOMLARK_CALLBACK(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                       [self](HRESULT result, ICoreWebView2Controller* controller) {
                         auto state = self.lock();
                         if (!state) {
                           if (controller) controller->Close();  // its view went away meanwhile
                           return S_OK;
                         }
                         if (FAILED(result) || !controller) {
                           state->fail("the web view could not be made: " + hresult_text(result));
                           return S_OK;
                         }
                         if (auto attached = state->attach(controller, self); !attached) {
                           state->fail(attached.error());
                         }
                         return S_OK;
                       })
          .Get());
  if (FAILED(hr)) state->fail("the web view could not be made: " + hresult_text(hr));
}

class WebView2Factory final : public WebViewFactory {
 public:
  explicit WebView2Factory(bool owns_com) : owns_com_(owns_com) {}
  ~WebView2Factory() override {
    environment_.reset();
    if (owns_com_) CoUninitialize();
  }
  WebView2Factory(const WebView2Factory&) = delete;
  WebView2Factory& operator=(const WebView2Factory&) = delete;

  Status start(CreateEnvironment create_environment, const std::filesystem::path& data_dir) {
    std::weak_ptr<Environment> shared = environment_;
    const HRESULT hr = create_environment(
        nullptr, data_dir.c_str(), nullptr,
        NOMLARK_CALLBACK(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                         [shared](HRESULT result, ICoreWebView2Environment* made) {
                           auto environment = shared.lock();
                           if (!environment) return S_OK;
                           auto waiting = std::move(environment->waiting);
                           if (FAILED(result) || !made) {
                             environment->failure = "the web view environment could not be made: " + hresult_text(result);
                             for (const auto& view : waiting) {
                               if (auto state = view.lock()) state->fail(*environment->failure);
                             }
                             return S_OK;
                           }
                           environment->environment = made;
                           for (const auto& view : waiting) {
                             if (auto state = view.lock()) make_controller(*made, state);
                           }
                           return S_OK;
                         })
            .Get());
    if (FAILED(hr)) return Err{"the web view environment could not be made: " + hresult_text(hr)};
    return {};
  }

  Result<std::unique_ptr<WebView>> create(HWND parent, const WebViewOptions& options, WebViewEvents events) override {
    if (environment_->failure) return Err{*environment_->failure};
    auto state = std::make_shared<ViewState>();
    state->parent = parent;
    state->options = options;
    state->events = std::move(events);
    if (environment_->environment) make_controller(*environment_->environment.Get(), state);
    else environment_->waiting.push_back(state);
    return std::unique_ptr<WebView>(std::make_unique<WebView2View>(std::move(state)));
  }

 private:
  bool owns_com_;
  std::shared_ptr<Environment> environment_ = std::make_shared<Environment>();
};

std::optional<std::filesystem::path> local_data_dir() {
  PWSTR dir = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &dir);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(hr) && dir && *dir) path = std::filesystem::path(dir);
  CoTaskMemFree(dir);
  return path;
}

std::optional<std::filesystem::path> executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    if (n < path.size()) return std::filesystem::path(path.substr(0, n)).parent_path();
    path.resize(path.size() * 2);
  }
}

template <class Function>
Function entry_point(HMODULE module, const char* name) {
  // Through the generic function pointer type, which converts to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

Result<std::unique_ptr<WebViewFactory>> make_webview2_factory(const std::string& identifier) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Err{"web views need a single-threaded COM apartment: " + hresult_text(com)};
  // Its destructor balances the initialisation from here on.
  auto factory = std::make_unique<WebView2Factory>(true);

  const auto dir = executable_dir();
  if (!dir) return Err{"the executable's folder is unknown"};
  // Loaded for the life of the process: WebView2 calls back into it.
  HMODULE loader = LoadLibraryW((*dir / L"WebView2Loader.dll").c_str());
  if (!loader) return Err{"WebView2Loader.dll is missing beside the executable: reinstall the app"};
  const auto create_environment = entry_point<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  const auto available_version = entry_point<AvailableVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!create_environment || !available_version) return Err{"WebView2Loader.dll beside the executable is damaged: reinstall the app"};

  LPWSTR version = nullptr;
  const HRESULT found = available_version(nullptr, &version);
  const std::string runtime = take_string(version);
  if (FAILED(found) || runtime.empty()) return Err{kMissingRuntimeMessage};

  const auto local = local_data_dir();
  if (!local) return Err{"the local application-data folder is unknown"};
  if (auto started = factory->start(create_environment, *local / widen(identifier)); !started) return started.err();
  return std::unique_ptr<WebViewFactory>(std::move(factory));
}

}  // namespace nomlark::platform
