// A stand-in for WebView2Loader.dll and the WebView2 Runtime behind it, for
// tests under Wine, where no WebView2 runs. Built from the SDK's own headers
// and put beside a test executable under the loader's name, it lets the
// host's real WebView2 code run unchanged, and it keeps the runtime's
// documented rules so that code breaking one fails its test:
//
// - COM is a single-threaded apartment on the thread that makes the
//   environment, and every call comes from that thread (else
//   RPC_E_WRONG_THREAD);
// - completion handlers and events arrive later, from that thread's message
//   loop, never inside the call that started them;
// - the process is per-monitor (v2) DPI aware when the environment is made,
//   which under Wine only the executable's manifest can show;
// - a script added with AddScriptToExecuteOnDocumentCreated is in place only
//   once its completion has arrived, which takes longer than a navigation:
//   a document made before then starts without it;
// - ExecuteScript runs in the document current at the call: called before
//   NavigationStarting of a new navigation it runs in the old document (the
//   view's first is about:blank) and is lost for the new page; called after
//   it, it runs in the new document once that exists;
// - DevTools protocol calls sent before the previous one completed are
//   handled in any order (here: the newest first);
// - a page whose process hangs raises RENDER_PROCESS_UNRESPONSIVE again and
//   again until it answers; it loads nothing and runs no script meanwhile;
// - popups open at the parent window's place as the controller last learnt
//   it (when made, or at NotifyParentWindowPositionChanged);
// - the settings and what a browser does while they are on (its keys, zoom,
//   autofill, its menus, downloads into the user's Downloads folder);
// - the user data folder is a per-user folder outside the executable's
//   (where the runtime would put it by default), and writable;
// - a closed controller releases every handler it held.
//
// What it sees goes to a log, one line each, "[webview2] ..." on standard
// error or into the file named by NOMLARK_WEBVIEW2_LOG. A broken rule is a
// line "[webview2] rule broken: ...", which the tests look for.
//
// Tests drive a view as its page would with WM_COPYDATA to the view's window
// (class "NomlarkWebView2StandIn", a child of the host window, titled
// "view <id> <document URL>"), the data one command:
//   load                           the document is loaded again
//   navigate <url>                 the page navigates to the URL
//   message top|frame <source URL>\n<JSON>   the page (or an iframe) posts
//   key <virtual key> [ctrl|alt]   a key the browser offers as an accelerator
//                                  (browser keys act unless turned off)
//   zoom ctrl-wheel|pinch          the user zooms the page
//   form                           the user submits a form with a password
//   context-menu page|editable     a right click on the page or in a field
//   download <url>                 the page starts a download
//   popup                          the page opens a <select> list
//   hang, answer                   the page's process hangs, answers again
//   new-window <url>               the page asks for a new window
//   permission <kind> <url>        the page at <url> asks for a permission
//                                  (notifications, camera, microphone,
//                                  geolocation, clipboard-read, other-sensors)
//   result <JSON>                  what later scripts evaluate to
//   fail <kind>                    a process ends: browser, render,
//                                  frame-render, utility,
//                                  sandbox-helper, gpu, ppapi-plugin,
//                                  ppapi-broker, unknown
// Start-up faults come from the environment: NOMLARK_WEBVIEW2_NO_RUNTIME=1
// (no runtime installed), NOMLARK_WEBVIEW2_FAIL_ENVIRONMENTS=<n> and
// NOMLARK_WEBVIEW2_FAIL_CONTROLLERS=<n> (the next n fail as when a previous
// host's browser processes are still ending).

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Emulates the WebView2 loader and runtime. The two exported functions check the caller's
// apartment, DPI awareness and data folder, then make an EnvironmentCore whose message-only queue
// window runs completions, timers and queued work later, through the creating thread's message
// loop. The Environment COM object makes Controllers; each owns a WebView and, with Settings,
// forwards calls to one shared ViewCore that keeps the page's state, handlers and child window.
// Tests reach that window with WM_COPYDATA, which view_proc passes to ViewCore::command, and a
// browser exit reaches every view of its environment through the weak all_views list.
constexpr wchar_t kViewClass[] = L"NomlarkWebView2StandIn";
constexpr wchar_t kQueueClass[] = L"NomlarkWebView2StandInQueue";
// The queue window's private message that tells it to drain the posted work; numbers from WM_APP
// up are free for an application's own use, so it cannot collide with system messages.
constexpr UINT kRunPosted = WM_APP + 1;
// Returned for calls on a closed controller or once the browser process is gone, and passed to a
// completion handler when an environment or controller fault makes creation fail.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr wchar_t kVersion[] = L"131.0.2903.112";
// How long a document script's completion takes, and how often a hung page
// is reported: the runtime's round trips and seconds, shortened for tests.
constexpr UINT kScriptAddedMs = 150;
// Also the delay between the hang command and the first unresponsive report.
constexpr UINT kHangRepeatMs = 200;

// Finds the module holding this code by asking which module contains this function's own address;
// UNCHANGED_REFCOUNT leaves the module's load count alone, so the handle needs no FreeLibrary. It
// is the hInstance of both window classes and of every window made here, and names this library's
// folder for the data folder check.
HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

// Converts to UTF-8 in two passes: the first call asks for the byte count, the second fills a
// string of exactly that size. An empty input returns early, because the conversion API treats a
// zero length as an error.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of narrow, from UTF-8 bytes, in the same two passes; command text from WM_COPYDATA
// goes through here, so tests must send their commands as UTF-8.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A string handed to the caller, who frees it with CoTaskMemFree.
LPWSTR co_string(const std::wstring& text) {
  // Room for the terminator is allocated and the terminator copied too, so the caller gets a
  // NUL-terminated string; when allocation fails the result is null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Eight upper-case hex digits after 0x, ten characters and the terminator, which fit the 16-byte
// buffer; E_POINTER, for example, prints as 0x80004003.
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// One log line per event, however many lines a script has.
std::string one_line(std::string text) {
  // Each newline becomes the two characters backslash and n, and carriage returns are dropped, so
  // a script "a\r\nb" logs as a\nb on one line; tests searching the log for a multi-line script
  // must look for the escaped form.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

// The value is read into a fixed 1024-character buffer: an unset or empty variable returns 0, and
// a value of 1024 characters or more returns the size it would need, which the n < size test
// rejects, so all three cases give an empty string.
std::wstring environment_variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  return n > 0 && n < std::size(value) ? std::wstring(value, n) : std::wstring();
}

// A counted fault from the environment: true while its count is above zero,
// which each use lowers.
bool take_fault(const wchar_t* name) {
  // Example: with the variable at 2, the first call writes 1 and returns true, the second writes 0
  // and returns true, and every later call returns false. A non-numeric or negative value parses
  // as zero or below and means no fault. SetEnvironmentVariableW changes only this process's
  // environment block, so the count is per process.
  const std::wstring value = environment_variable(name);
  const long left = value.empty() ? 0 : std::wcstol(value.c_str(), nullptr, 10);
  if (left <= 0) return false;
  SetEnvironmentVariableW(name, std::to_wstring(left - 1).c_str());
  return true;
}

// Serialises log lines from every thread, so two lines from this process never mix.
std::mutex log_mutex;

// The log variable is read again for each line, so a test may switch destinations mid-run. The
// file is opened and closed per line, appending and sharing read, write and delete, so a test can
// read or remove the log between lines. A named file that cannot be opened loses the line: there
// is no fall back to standard error.
void log(const std::string& what) {
  const std::string line = "[webview2] " + one_line(what) + "\n";
  std::lock_guard lock(log_mutex);
  const std::wstring path = environment_variable(L"NOMLARK_WEBVIEW2_LOG");
  DWORD written = 0;
  if (!path.empty()) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(file);
    }
    return;
  }
  // Without a log file, lines go to the standard error handle when the process has one; a process
  // without a console simply logs nothing.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error && error != INVALID_HANDLE_VALUE) WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Only logs the line the tests look for; whether the call also fails is each caller's choice, as
// on_thread returns RPC_E_WRONG_THREAD while the user data folder checks let creation go on.
void rule_broken(const std::string& what) { log("rule broken: " + what); }

// The base of every COM object here: reference counting, and the interfaces
// it answers to.
template <class Interface>
class ComObject : public Interface {
 public:
  // The IIDs listed are the ones QueryInterface answers besides IUnknown; they point at the SDK's
  // global IID constants, which outlive every object.
  explicit ComObject(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Every accepted IID yields the same pointer, cast to Interface; this serves because each IID a
  // subclass lists names Interface or one of the earlier interface versions it derives from, whose
  // vtables begin alike. An unknown IID clears the out pointer and gives E_NOINTERFACE, as COM
  // requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* candidate : iids_) known = known || IsEqualIID(iid, *candidate);
    if (!known) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }
  // The count is atomic, so AddRef may come from any thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The object deletes itself when the count reaches zero, which is why the destructor is
  // protected and every object here must be made with new, never on the stack.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;  // a COM object ends with its last reference
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  // Starts at one: whoever calls new owns the first reference, which Ref's explicit constructor
  // adopts without a further AddRef.
  std::atomic<ULONG> references_{1};
  std::vector<const IID*> iids_;
};

// A COM pointer of the stand-in's own (mingw-w64's WRL is header-only too,
// but this keeps the file free of it).
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* taken) : p_(taken) {}  // takes a reference already counted
  // For a pointer owned elsewhere, such as a handler passed into a call: adds the reference this
  // Ref will release later. Null stays null.
  static Ref add(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // Takes its argument by value and swaps, so self-assignment and assignment from a temporary both
  // end with the old pointer released exactly once, when the parameter goes out of scope.
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // A new reference for an out parameter.
  T* share() const {
    if (p_) p_->AddRef();
    return p_;
  }

 private:
  T* p_ = nullptr;
};

// Event handlers of one event, by registration token.
template <class Handler>
class Handlers {
 public:
  // Tokens count up from 1 within each list and are never reused, so a stale token can remove
  // nothing else. A null handler or token gives E_INVALIDARG and registers nothing.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    token->value = ++next_;
    handlers_.emplace(token->value, Ref<Handler>::add(handler));
    return S_OK;
  }
  // Removing an unknown or already removed token still reports success.
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  // Each handler called as it is registered now (one may remove another).
  template <class... Args>
  void fire(Args... args) {
    // Every handler is copied into a snapshot, each with its own reference, before any runs, so a
    // handler that removes itself or another does not disturb the loop or free an object in use; a
    // handler removed during this firing is still called this once. Handlers run in token order,
    // the order they were added.
    std::vector<Ref<Handler>> now;
    for (auto& [_, handler] : handlers_) now.push_back(handler);
    for (auto& handler : now) handler->Invoke(args...);
  }
  // Drops every handler reference and returns how many there were, for the count ViewCore::close
  // logs.
  std::size_t release() {
    const std::size_t n = handlers_.size();
    handlers_.clear();
    return n;
  }

 private:
  std::map<std::int64_t, Ref<Handler>> handlers_;
  std::int64_t next_ = 0;
};

// One environment: its thread, the queue through which everything it
// reports arrives later, and whether its browser process still runs.
struct EnvironmentCore {
  // Counted from 1 across the process, for log lines only.
  int id = 0;
  // The thread that made the environment; every COM call is checked against it by on_thread.
  DWORD thread = 0;
  // A message-only window on that thread, whose user data points back at this core so queue_proc
  // can find it.
  HWND queue = nullptr;
  // Cleared once by browser_exited and never set again: from then on every view refuses calls and
  // every new controller fails.
  bool browser_running = true;
  std::mutex mutex;  // guards posted
  // Work waiting for the next kRunPosted message.
  std::deque<std::function<void()>> posted;
  std::map<UINT_PTR, std::function<void()>> timed;  // environment thread only
  // Timer ids count up from 1 and double as the keys of timed.
  UINT_PTR next_timer = 0;

  // A window can only be destroyed by the thread that made it, so a core released on another
  // thread leaves its queue window alone.
  ~EnvironmentCore() {
    if (queue && GetCurrentThreadId() == thread) DestroyWindow(queue);
  }

  // Logs the broken rule with the method's name and returns RPC_E_WRONG_THREAD, which callers hand
  // straight back to the host.
  HRESULT on_thread(const char* method) const {
    if (GetCurrentThreadId() == thread) return S_OK;
    rule_broken(std::string(method) + " called from another thread than the environment's");
    return RPC_E_WRONG_THREAD;
  }

  // Runs `work` later, from the environment thread's message loop.
  void post(std::function<void()> work) {
    // Only the push that finds the deque empty posts kRunPosted; later pushes ride on that one
    // message, so a single message drains a whole batch. The message goes to the queue window, so
    // nothing runs until the environment's thread pumps messages.
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = posted.empty();
      posted.push_back(std::move(work));
    }
    if (first) PostMessageW(queue, kRunPosted, 0, 0);
  }

  // Runs `work` from the environment thread's loop after `delay_ms`.
  void after(UINT delay_ms, std::function<void()> work) {
    // Stores the work under a fresh id and starts a Win32 timer on the queue window with that id;
    // its WM_TIMER reaches fire through queue_proc. Only the environment thread touches timed, so
    // no lock is taken.
    const UINT_PTR id = ++next_timer;
    timed.emplace(id, std::move(work));
    SetTimer(queue, id, delay_ms, nullptr);
  }

  // Win32 timers repeat, so the timer is killed first to make each one fire once. The work is
  // moved out and erased before it runs, so work that schedules another timer, as still_hung does,
  // changes the map without disturbing this call; a WM_TIMER for an id already run finds nothing.
  void fire(UINT_PTR id) {
    KillTimer(queue, id);
    auto it = timed.find(id);
    if (it == timed.end()) return;
    auto work = std::move(it->second);
    timed.erase(it);
    work();
  }

  // The whole deque is swapped out under the lock and run without it, so work may post more work.
  // Such new work finds the deque empty, posts a fresh message and runs in a later batch, never in
  // this one; posting order is kept within and across batches.
  void run_posted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(posted);
    }
    for (auto& work : batch) work();
  }
};

// The core comes from the window's user data; before SetWindowLongPtrW stores it, messages are
// swallowed without running anything.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunPosted) {
    if (auto* core = reinterpret_cast<EnvironmentCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) core->run_posted();
    return 0;
  }
  if (msg == WM_TIMER) {
    if (auto* core = reinterpret_cast<EnvironmentCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) core->fire(wp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Registers the queue and view classes once per process, whichever thread first makes an
// environment; the view class's window procedure is view_proc, which receives the tests'
// WM_COPYDATA commands.
void register_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW queue_class{};
    queue_class.cbSize = sizeof queue_class;
    queue_class.lpfnWndProc = queue_proc;
    queue_class.hInstance = this_module();
    queue_class.lpszClassName = kQueueClass;
    RegisterClassExW(&queue_class);
    WNDCLASSEXW view_class{};
    view_class.cbSize = sizeof view_class;
    view_class.lpfnWndProc = view_proc;
    view_class.hInstance = this_module();
    view_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    view_class.lpszClassName = kViewClass;
    RegisterClassExW(&view_class);
  });
}

struct ViewCore;
class MenuItems;

// A document script, ready once its completion has been delivered.
struct DocumentScript {
  // The decimal text returned to the host as the script's id, unique within its view.
  std::wstring id;
  std::wstring text;
  // Set by the timer in AddScriptToExecuteOnDocumentCreated; create_document applies only scripts
  // already marked.
  bool ready = false;
};

// One view's state, shared by its Controller, WebView and Settings and by the work queued for it;
// the COM objects answer the host from it and it raises events through its Handlers. Shared
// pointers in queued work and in view_proc keep it alive after the host releases its objects.
struct ViewCore : std::enable_shared_from_this<ViewCore> {
  int id = 0;
  std::shared_ptr<EnvironmentCore> environment;
  // The host window given to CreateCoreWebView2Controller; the anchor is read from its client
  // origin.
  HWND parent = nullptr;
  HWND window = nullptr;
  // Set once by close(); after that usable() refuses calls and most operations return early.
  bool closed = false;
  bool visible = true;
  // As last set by put_Bounds, in the parent's client coordinates; it starts empty, though the
  // window is first made the size of the parent's client area.
  RECT bounds{};
  // The current document's URL; it also names the document in the window title that tests search
  // for.
  std::wstring source = L"about:blank";
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/131.0.0.0";
  // The JSON text every later script completion reports, set by the result command and handed over
  // unparsed.
  std::wstring script_result = L"null";
  // Cleared through put_IsWebMessageEnabled; while off, top-frame messages are logged as not
  // delivered.
  bool web_messages = true;
  std::vector<std::shared_ptr<DocumentScript>> scripts;
  // Counts script ids from 1.
  int next_script = 0;
  // Navigation ids from 1, shared by navigate and the load command.
  std::uint64_t next_navigation = 0;
  std::uint64_t document = 0;      // the current document, counted from about:blank
  bool navigation_pending = false;  // started (not cancelled), its document not made yet
  // Scripts sent after NavigationStarting, for the document to come.
  std::vector<std::pair<std::wstring, Ref<ICoreWebView2ExecuteScriptCompletedHandler>>> for_next_document;
  // One queued DevTools call: the method, its parameters as JSON and the handler that hears the
  // result.
  struct DevToolsCall {
    std::wstring method, json;
    Ref<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler> done;
  };
  // Non-empty only between the first call of a batch and the loop's run of that batch.
  std::vector<DevToolsCall> devtools_pending;
  // While set, navigations and scripts are held back and still_hung keeps reporting; cleared by
  // answer or by a render process exit.
  bool hung = false;
  POINT anchor{};  // the parent's client origin on the screen, as last learnt
  // Every name passed to setting() must have an entry here, because map::at throws
  // std::out_of_range on a missing key; Settings, browser_key, open_context_menu and command use
  // exactly these names.
  std::map<std::string, bool> settings = {
      {"AreDevToolsEnabled", true},          {"IsStatusBarEnabled", true},
      {"AreDefaultContextMenusEnabled", true}, {"IsZoomControlEnabled", true},
      {"AreBrowserAcceleratorKeysEnabled", true}, {"IsPasswordAutosaveEnabled", false},
      {"IsGeneralAutofillEnabled", true},    {"IsPinchZoomEnabled", true},
      {"IsSwipeNavigationEnabled", true},    {"IsReputationCheckingRequired", true},
  };

  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key;
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus, lost_focus;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Handlers<ICoreWebView2SourceChangedEventHandler> source_changed;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  Ref<MenuItems> shown_menu;  // the context menu on the screen, if any

  // The view's COM objects, while they live.
  ICoreWebView2* webview = nullptr;
  // Non-owning back pointers, set by the WebView and Controller constructors and cleared by their
  // destructors; page events fire only while webview is set, and accelerator keys only while
  // controller is.
  ICoreWebView2Controller* controller = nullptr;

  // Clears the window's pointer to this object, so a late message reaching view_proc finds nothing
  // rather than a freed view.
  ~ViewCore() {
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }

  // The "view <id>" prefix of this view's log lines.
  std::string name() const { return "view " + std::to_string(id); }

  // A call that WebView2 refuses on the wrong thread, on a closed controller
  // or once the browser process has gone.
  HRESULT usable(const char* method) const {
    // The thread is checked first, so a wrong-thread call is reported as such even on a closed
    // view.
    if (HRESULT hr = environment->on_thread(method); FAILED(hr)) return hr;
    if (closed || !environment->browser_running) return kInvalidState;
    return S_OK;
  }

  // The title "view <id> <url>" is how a test finds a view's window and learns its current
  // document.
  void title() {
    if (window) SetWindowTextW(window, (L"view " + std::to_wstring(id) + L" " + source).c_str());
  }

  void navigate(const std::wstring& uri, bool user_initiated);
  void create_document(const std::wstring& uri, std::uint64_t navigation);
  void command(const std::string& text);
  void process_failed_now(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void still_hung();
  void run_devtools(const DevToolsCall& call);
  void browser_key(UINT key, const std::string& modifier);
  void open_context_menu(bool editable);
  void choose_menu_item(std::size_t index);
  void download(const std::wstring& uri);

  // Throws if the name has no entry in settings.
  bool setting(const std::string& name) const { return settings.at(name); }

  // The method name checked is built from the setting, as put_IsZoomControlEnabled, so a
  // broken-thread line names the call the host made. Any non-zero BOOL counts as on.
  HRESULT put_setting(const char* name, BOOL value) {
    if (HRESULT hr = usable((std::string("put_") + name).c_str()); FAILED(hr)) return hr;
    settings[name] = value != FALSE;
    log(this->name() + " setting " + name + " " + (value ? "on" : "off"));
    return S_OK;
  }

  // The null check comes after usable, so a null out pointer on the wrong thread reports the
  // thread, not E_POINTER.
  HRESULT get_setting(const char* name, BOOL* value) const {
    if (HRESULT hr = usable((std::string("get_") + name).c_str()); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    *value = setting(name);
    return S_OK;
  }

  // Records where the parent's client area starts on the screen; popups are placed from this
  // value, not the parent's live position, so a parent moved without
  // NotifyParentWindowPositionChanged places them where it used to be.
  void learn_anchor() {
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    anchor = origin;
  }

  // A second call returns 0 and does nothing. Releasing every handler list is what the logged
  // count shows the tests. The window's user data is cleared before DestroyWindow so no message
  // during its destruction reaches command.
  std::size_t close() {
    if (closed) return 0;
    closed = true;
    const std::size_t released = accelerator_key.release() + got_focus.release() + lost_focus.release() +
                                 web_message.release() + new_window.release() + process_failed.release() +
                                 navigation_starting.release() + navigation_completed.release() +
                                 source_changed.release() + content_loading.release() + download_starting.release() +
                                 context_menu.release() + permission_requested.release();
    if (window) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
      window = nullptr;
    }
    return released;
  }
};

// Every view of every environment, so that a browser process that ends takes
// all of its environment's views.
std::mutex views_mutex;
// Weak pointers, so the list keeps no view alive; expired entries are pruned whenever a controller
// is made.
std::vector<std::weak_ptr<ViewCore>> all_views;

// The settings through ICoreWebView2Settings8: each value is kept, read back
// and acted on, and each change is logged ("view <n> setting <name> on|off").
class Settings final : public ComObject<ICoreWebView2Settings8> {
 public:
  // One is made per WebView, on the first get_Settings, and shares the view's core.
  explicit Settings(std::shared_ptr<ViewCore> view)
      : ComObject({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                   &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                   &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8}),
        view_(std::move(view)) {}

// Each stringised Name is both the method name checked and logged and the key in
// ViewCore::settings, so a setting added here needs an entry in that map too.
#define NOMLARK_SETTING(Name)                                                                                  \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return view_->put_setting(#Name, value); }   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return view_->get_setting(#Name, value); }
  NOMLARK_SETTING(IsStatusBarEnabled)
  NOMLARK_SETTING(AreDevToolsEnabled)
  NOMLARK_SETTING(AreDefaultContextMenusEnabled)
  NOMLARK_SETTING(IsZoomControlEnabled)
  NOMLARK_SETTING(AreBrowserAcceleratorKeysEnabled)
  NOMLARK_SETTING(IsPasswordAutosaveEnabled)
  NOMLARK_SETTING(IsGeneralAutofillEnabled)
  NOMLARK_SETTING(IsPinchZoomEnabled)
  NOMLARK_SETTING(IsSwipeNavigationEnabled)
  NOMLARK_SETTING(IsReputationCheckingRequired)
#undef NOMLARK_SETTING
  HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS *) override { return unused("get_HiddenPdfToolbarItems"); }
  HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS) override { return unused("put_HiddenPdfToolbarItems"); }
  // Read back only by the message command; any non-zero BOOL turns messages on.
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override {
    if (HRESULT hr = view_->usable("put_IsWebMessageEnabled"); FAILED(hr)) return hr;
    view_->web_messages = enabled;
    return S_OK;
  }
  // Returns the string set by put_UserAgent, or the view's starting one.
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    if (HRESULT hr = view_->usable("get_UserAgent"); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    *value = co_string(view_->user_agent);
    return S_OK;
  }
  // A null string is refused; an empty one is stored and logged as given.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    if (HRESULT hr = view_->usable("put_UserAgent"); FAILED(hr)) return hr;
    if (!value) return E_INVALIDARG;
    view_->user_agent = value;
    log(view_->name() + " user agent " + narrow(value));
    return S_OK;
  }

  // Not used by the host: the runtime's answer to what it does not offer.
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL *) override { return unused("get_IsScriptEnabled"); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return unused("put_IsScriptEnabled"); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL *) override { return unused("get_IsWebMessageEnabled"); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL *) override { return unused("get_AreDefaultScriptDialogsEnabled"); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return unused("put_AreDefaultScriptDialogsEnabled"); }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL *) override { return unused("get_AreHostObjectsAllowed"); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override { return unused("put_AreHostObjectsAllowed"); }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL *) override { return unused("get_IsBuiltInErrorPageEnabled"); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return unused("put_IsBuiltInErrorPageEnabled"); }

 private:
  // Still checks the thread first, so even a call to something not offered breaks the threading
  // rule when made from another thread, and otherwise gives E_NOTIMPL.
  HRESULT unused(const char* method) {
    if (HRESULT hr = view_->environment->on_thread(method); FAILED(hr)) return hr;
    return E_NOTIMPL;
  }
  std::shared_ptr<ViewCore> view_;
};

// Made by the message command from the test's source URL and JSON and handed to each
// WebMessageReceived handler.
class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json)
      : ComObject({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_string(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return E_INVALIDARG;  // the pages of these tests post objects
  }

 private:
  std::wstring source_, json_;
};

// Every key is reported as a key-down; a handler sets Handled to keep the key from the browser,
// and command reads the answer back through handled().
class AcceleratorKeyArgs final : public ComObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit AcceleratorKeyArgs(UINT key) : ComObject({&IID_ICoreWebView2AcceleratorKeyPressedEventArgs}), key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    if (!key) return E_POINTER;
    *key = key_;
    return S_OK;
  }
  // A repeat count of one in the low bits, as for a single press.
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    if (!lparam) return E_POINTER;
    *lparam = 1;
    return S_OK;
  }
  // Repeat count 1 and every flag off, matching the lParam above.
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, FALSE, FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  UINT key_;
  BOOL handled_ = FALSE;
};

// The host's Handled answer only changes what command logs; no new web view is ever handed over,
// so get_NewWindow yields null.
class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : ComObject({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  // Always true, since every request here comes from a test command standing for the user.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  bool handled() const { return handled_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

// A page's permission request; the runtime asks the user only while the
// state stays at its default after the handlers ran.
class PermissionArgs final : public ComObject<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  // Made by the permission command with the kind and the requesting URL; the state starts at
  // DEFAULT.
  PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri)
      : ComObject({&IID_ICoreWebView2PermissionRequestedEventArgs}), kind_(kind), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // Read back by command after every handler ran; the last handler to put a state wins.
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Carries only the kind; process_failed_now makes one for each report.
class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Carries the navigation id of the document being made, which matches its NavigationStarting; a
// load command's id had no NavigationStarting.
class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(std::uint64_t id) : ComObject({&IID_ICoreWebView2ContentLoadingEventArgs}), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    if (!error) return E_POINTER;
    *error = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  std::uint64_t id_;
};

// Starts with the path in the Downloads folder chosen by download(); a handler may cancel, mark it
// handled or redirect it with a new path, and download() writes to whatever path is set after all
// handlers ran.
class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadStartingArgs(std::wstring path)
      : ComObject({&IID_ICoreWebView2DownloadStartingEventArgs}), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    if (!operation) return E_POINTER;
    *operation = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    if (!path) return E_POINTER;
    *path = co_string(path_);
    return S_OK;
  }
  // A null path is refused and the old one kept.
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    if (!path) return E_INVALIDARG;
    path_ = path;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  bool cancelled() const { return cancel_; }
  bool handled() const { return handled_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// One item of a context menu. The browser's own are named by their English
// label in lower camel case, as WebView2 names them, and keep the texts of
// Windows' language; the host's own (made by the environment) are named
// "custom", show the host's text and tell the host when they are chosen.
class MenuItem final : public ComObject<ICoreWebView2ContextMenuItem> {
 public:
  // Items default to the browser's own; only CreateContextMenuItem passes custom.
  MenuItem(std::wstring name, std::wstring label, INT32 id, bool custom = false)
      : ComObject({&IID_ICoreWebView2ContextMenuItem}),
        name_(std::move(name)),
        label_(std::move(label)),
        id_(id),
        custom_(custom) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return text(name_, value); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override { return text(label_, value); }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) override {
    if (!value) return E_POINTER;
    *value = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* value) override { return text(L"", value); }
  HRESULT STDMETHODCALLTYPE get_Icon(IStream** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override {
    // The name alone decides: an item named separator is a separator, every other item a command.
    if (!value) return E_POINTER;
    *value = name_ == L"separator" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL) override { return E_INVALIDARG; }  // custom items only
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (!custom_) return E_NOTIMPL;  // the browser's own items run themselves
    return selected_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken token) override {
    if (!custom_) return E_NOTIMPL;
    return selected_.remove(token);
  }
  const std::wstring& name() const { return name_; }
  const std::wstring& label() const { return label_; }
  bool custom() const { return custom_; }
  // The user chose it: the host hears of it when it is its own.
  void choose() { selected_.fire(static_cast<ICoreWebView2ContextMenuItem*>(this), static_cast<IUnknown*>(nullptr)); }

 private:
  static HRESULT text(const std::wstring& value, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_string(value);
    return S_OK;
  }
  std::wstring name_, label_;
  INT32 id_;
  bool custom_;
  Handlers<ICoreWebView2CustomItemSelectedEventHandler> selected_;
};

// The collection a ContextMenuRequested handler sees is the same object later kept as shown_menu,
// so the host's removals and insertions are what the user sees and what menu-choose counts.
class MenuItems final : public ComObject<ICoreWebView2ContextMenuItemCollection> {
 public:
  explicit MenuItems(std::vector<Ref<MenuItem>> items)
      : ComObject({&IID_ICoreWebView2ContextMenuItemCollection}), items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  // Out of range gives E_INVALIDARG; the item returned carries a new reference for the caller.
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override {
    if (!item) return E_POINTER;
    if (index >= items_.size()) return E_INVALIDARG;
    *item = items_[index].share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  // Only items of a menu or of the environment: every one is the stand-in's.
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* item) override {
    auto* own = dynamic_cast<MenuItem*>(item);
    if (!own || index > items_.size()) return E_INVALIDARG;
    items_.insert(items_.begin() + index, Ref<MenuItem>::add(own));
    return S_OK;
  }
  // The browser's items by name, the host's by their text in brackets.
  std::string names() const {
    // Example: a page menu with a host item labelled Open inserted at 0 logs "[Open] back forward
    // reload separator saveAs print share inspectElement".
    std::string out;
    for (const auto& item : items_) {
      out += (out.empty() ? "" : " ") + (item->custom() ? "[" + narrow(item->label()) + "]" : narrow(item->name()));
    }
    return out;
  }
  // Out of range gives a null Ref, which choose_menu_item reports as nothing to choose.
  Ref<MenuItem> at(std::size_t index) const { return index < items_.size() ? items_[index] : Ref<MenuItem>(); }

 private:
  std::vector<Ref<MenuItem>> items_;
};

// Always the page of the main frame, with no link, source or selection; page and frame URI are
// both the view's source when the menu opened.
class MenuTarget final : public ComObject<ICoreWebView2ContextMenuTarget> {
 public:
  MenuTarget(bool editable, std::wstring page)
      : ComObject({&IID_ICoreWebView2ContextMenuTarget}), editable_(editable), page_(std::move(page)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* value) override { return flag(editable_, value); }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* value) override { return flag(true, value); }
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* value) override { return text(page_, value); }
  HRESULT STDMETHODCALLTYPE get_FrameUri(LPWSTR* value) override { return text(page_, value); }
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* value) override { return flag(false, value); }
  HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* value) override { return none(value); }
  HRESULT STDMETHODCALLTYPE get_HasLinkText(BOOL* value) override { return flag(false, value); }
  HRESULT STDMETHODCALLTYPE get_LinkText(LPWSTR* value) override { return none(value); }
  HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* value) override { return flag(false, value); }
  HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR* value) override { return none(value); }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* value) override { return flag(false, value); }
  HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR* value) override { return none(value); }

 private:
  static HRESULT flag(bool on, BOOL* out) {
    if (!out) return E_POINTER;
    *out = on;
    return S_OK;
  }
  static HRESULT text(const std::wstring& value, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_string(value);
    return S_OK;
  }
  static HRESULT none(LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  bool editable_;
  std::wstring page_;
};

// Holds the menu and target for the handlers; whether the host set Handled decides, in
// open_context_menu, whether the browser's menu is shown.
class ContextMenuArgs final : public ComObject<ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  ContextMenuArgs(Ref<MenuItems> items, Ref<MenuTarget> target)
      : ComObject({&IID_ICoreWebView2ContextMenuRequestedEventArgs}), items_(std::move(items)), target_(std::move(target)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override {
    if (!items) return E_POINTER;
    *items = items_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) override {
    if (!target) return E_POINTER;
    *target = target_.share();
    return S_OK;
  }
  // A fixed point, the same for every menu.
  HRESULT STDMETHODCALLTYPE get_Location(POINT* at) override {
    if (!at) return E_POINTER;
    *at = POINT{20, 20};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 id) override {
    selected_ = id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* id) override {
    if (!id) return E_POINTER;
    *id = selected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  bool handled() const { return handled_; }

 private:
  Ref<MenuItems> items_;
  Ref<MenuTarget> target_;
  INT32 selected_ = -1;
  BOOL handled_ = FALSE;
};

// Never redirected; IsUserInitiated is true only for the navigate command, false for Navigate,
// Reload and browser reloads. A handler's Cancel stops the navigation before any document is made.
class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, std::uint64_t id)
      : ComObject({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), user_(user_initiated), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    if (!redirected) return E_POINTER;
    *redirected = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
};

// The web view through ICoreWebView2_11, as a current runtime offers it.
class WebView final : public ComObject<ICoreWebView2_11> {
 public:
  // Registers itself as the view's web view, so page events reach handlers from now on; Controller
  // makes one per view.
  explicit WebView(std::shared_ptr<ViewCore> view)
      : ComObject({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                   &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                   &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11}),
        view_(std::move(view)) {
    view_->webview = this;
  }
  // Clears the back pointer so page events stop, and logs the release, which tests check after a
  // controller is closed and dropped.
  ~WebView() override {
    view_->webview = nullptr;
    log(view_->name() + " web view object released");
  }

  // Made on the first call and kept, so every call returns the same object with one more
  // reference.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT hr = view_->usable("get_Settings"); FAILED(hr)) return hr;
    if (!settings) return E_POINTER;
    if (!settings_) settings_ = Ref<ICoreWebView2Settings8>(new Settings(view_));
    *settings = settings_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (HRESULT hr = view_->usable("get_Source"); FAILED(hr)) return hr;
    if (!uri) return E_POINTER;
    *uri = co_string(view_->source);
    return S_OK;
  }
  // Only queues the navigation, so NavigationStarting comes from the loop after Navigate has
  // returned; a null or empty URL is refused at once.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (HRESULT hr = view_->usable("Navigate"); FAILED(hr)) return hr;
    if (!uri || !*uri) return E_INVALIDARG;
    log(view_->name() + " navigates to " + narrow(uri));
    view_->environment->post([view = view_, target = std::wstring(uri)] { view->navigate(target, false); });
    return S_OK;
  }
  // The URL is read when the queued work runs, not at the call, so the source current at that
  // moment is what reloads.
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (HRESULT hr = view_->usable("Reload"); FAILED(hr)) return hr;
    log(view_->name() + " reloads");
    view_->environment->post([view = view_] { view->navigate(view->source, false); });
    return S_OK;
  }
  // The script joins the list at once but is marked ready only when its timer fires after
  // kScriptAddedMs. Example: AddScript then Navigate: NavigationStarting and the new document both
  // come through posted work within a few loop turns, well before 150 ms, so that document is
  // logged with 0 scripts; only documents made after the completion get it.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (HRESULT hr = view_->usable("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    if (!script) return E_INVALIDARG;
    auto added = std::make_shared<DocumentScript>();
    // Ids count from 1 per view and are returned as text: "1", "2" and so on.
    added->id = std::to_wstring(++view_->next_script);
    added->text = script;
    view_->scripts.push_back(added);
    // Ready for documents created from when the completion arrives, after a
    // round trip through the browser process that a navigation may overtake.
    view_->environment->after(kScriptAddedMs, [added, done = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::add(handler)] {
      added->ready = true;
      if (done) done->Invoke(S_OK, added->id.c_str());
    });
    return S_OK;
  }
  // Matches by id text; a null or unknown id removes nothing and still succeeds. A script removed
  // before its completion still completes, because its timer holds it.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    if (HRESULT hr = view_->usable("RemoveScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    std::erase_if(view_->scripts, [&](const auto& s) { return id && s->id == id; });
    return S_OK;
  }
  // Three outcomes, checked in this order: on a hung page the call succeeds but its handler is
  // released without a completion; while a navigation is pending the script waits for the new
  // document; otherwise it is queued for the document current now.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (HRESULT hr = view_->usable("ExecuteScript"); FAILED(hr)) return hr;
    if (!script) return E_INVALIDARG;
    auto done = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::add(handler);
    if (view_->hung) {
      log(view_->name() + " script waits on the hung page: " + narrow(script));
      return S_OK;
    }
    // navigation_pending is set only after the NavigationStarting handlers returned, so a script
    // sent from inside one still goes to the old document; one sent later waits here for
    // create_document.
    if (view_->navigation_pending) {
      view_->for_next_document.emplace_back(script, done);
      return S_OK;
    }
    // In the document current now, whatever replaces it meanwhile.
    view_->environment->post([view = view_, text = std::wstring(script), done, document = view_->document,
                              where = view_->source] {
      // A view closed meanwhile drops the script with no completion and no log.
      if (view->closed) return;
      // Example: sent while document 3 was current; if a create_document ran first and made it 4,
      // the script is logged as lost and its handler never hears back.
      if (view->document != document) {
        log(view->name() + " script lost with its document " + narrow(where) + ": " + narrow(text));
        return;
      }
      // The view's first document is about:blank, so a script that runs there is logged as lost
      // for the page, though it still completes.
      if (where == L"about:blank") {
        log(view->name() + " script ran in about:blank, lost for the page: " + narrow(text));
      } else {
        log(view->name() + " runs " + narrow(text));
      }
      // The result is whatever script_result holds when the script runs, not when it was sent.
      if (done) done->Invoke(S_OK, view->script_result.c_str());
    });
    return S_OK;
  }
  // Only the first call of a batch posts work; calls made before that work runs join the vector.
  // Example: A, B and C sent in one turn run as C, B, A, each completing with an empty JSON
  // object.
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
    if (HRESULT hr = view_->usable("CallDevToolsProtocolMethod"); FAILED(hr)) return hr;
    if (!method || !parameters) return E_INVALIDARG;
    view_->devtools_pending.push_back(
        {method, parameters, Ref<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>::add(handler)});
    if (view_->devtools_pending.size() > 1) return S_OK;  // handled with the one before it
    view_->environment->post([view = view_] {
      // The vector is cleared after the move because a moved-from vector is only valid, not known
      // empty; a call made from a completion must find it empty and start a new batch.
      auto calls = std::move(view->devtools_pending);
      view->devtools_pending.clear();
      // Calls sent before the previous one completed: the newest first.
      for (auto call = calls.rbegin(); call != calls.rend(); ++call) view->run_devtools(*call);
    });
    return S_OK;
  }

// add_ requires a usable view, so no handler can be added after Close or a browser exit; remove_
// checks only the thread, so removing after Close still succeeds. The macro stays defined until
// Controller has used it too.
#define NOMLARK_EVENT(Name, Handler, member)                                                       \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    if (HRESULT hr = view_->usable("add_" #Name); FAILED(hr)) return hr;                           \
    return view_->member.add(handler, token);                                                      \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    if (HRESULT hr = view_->environment->on_thread("remove_" #Name); FAILED(hr)) return hr;        \
    return view_->member.remove(token);                                                            \
  }
  NOMLARK_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message)
  NOMLARK_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window)
  NOMLARK_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
  NOMLARK_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting)
  NOMLARK_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed)
  NOMLARK_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed)
  NOMLARK_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading)
  NOMLARK_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting)
  NOMLARK_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler, context_menu)
  NOMLARK_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_requested)

  // Not used by the host: the runtime's answer to what it does not offer.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return unused("NavigateToString"); }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler *, EventRegistrationToken *) override { return unused("add_HistoryChanged"); }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return unused("remove_HistoryChanged"); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler *, EventRegistrationToken *) override { return unused("add_FrameNavigationStarting"); }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return unused("remove_FrameNavigationStarting"); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *, EventRegistrationToken *) override { return unused("add_FrameNavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return unused("remove_FrameNavigationCompleted"); }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler *, EventRegistrationToken *) override { return unused("add_ScriptDialogOpening"); }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return unused("remove_ScriptDialogOpening"); }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream *, ICoreWebView2CapturePreviewCompletedHandler *) override { return unused("CapturePreview"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return unused("PostWebMessageAsJson"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return unused("PostWebMessageAsString"); }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *) override { return unused("get_BrowserProcessId"); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL *) override { return unused("get_CanGoBack"); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL *) override { return unused("get_CanGoForward"); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return unused("GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return unused("GoForward"); }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver **) override { return unused("GetDevToolsProtocolEventReceiver"); }
  HRESULT STDMETHODCALLTYPE Stop() override { return unused("Stop"); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler *, EventRegistrationToken *) override { return unused("add_DocumentTitleChanged"); }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return unused("remove_DocumentTitleChanged"); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR *) override { return unused("get_DocumentTitle"); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT *) override { return unused("AddHostObjectToScript"); }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return unused("RemoveHostObjectFromScript"); }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return unused("OpenDevToolsWindow"); }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler *, EventRegistrationToken *) override { return unused("add_ContainsFullScreenElementChanged"); }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return unused("remove_ContainsFullScreenElementChanged"); }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL *) override { return unused("get_ContainsFullScreenElement"); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler *, EventRegistrationToken *) override { return unused("add_WebResourceRequested"); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return unused("remove_WebResourceRequested"); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return unused("AddWebResourceRequestedFilter"); }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return unused("RemoveWebResourceRequestedFilter"); }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler *, EventRegistrationToken *) override { return unused("add_WindowCloseRequested"); }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return unused("remove_WindowCloseRequested"); }
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler *, EventRegistrationToken *) override { return unused("add_WebResourceResponseReceived"); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override { return unused("remove_WebResourceResponseReceived"); }
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest *) override { return unused("NavigateWithWebResourceRequest"); }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler *, EventRegistrationToken *) override { return unused("add_DOMContentLoaded"); }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override { return unused("remove_DOMContentLoaded"); }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager **) override { return unused("get_CookieManager"); }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment **) override { return unused("get_Environment"); }
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler *) override { return unused("TrySuspend"); }
  HRESULT STDMETHODCALLTYPE Resume() override { return unused("Resume"); }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL *) override { return unused("get_IsSuspended"); }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override { return unused("SetVirtualHostNameToFolderMapping"); }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { return unused("ClearVirtualHostNameToFolderMapping"); }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler *, EventRegistrationToken *) override { return unused("add_FrameCreated"); }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { return unused("remove_FrameCreated"); }
  HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler *, EventRegistrationToken *) override { return unused("add_ClientCertificateRequested"); }
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override { return unused("remove_ClientCertificateRequested"); }
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override { return unused("OpenTaskManagerWindow"); }
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings *, ICoreWebView2PrintToPdfCompletedHandler *) override { return unused("PrintToPdf"); }
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler *, EventRegistrationToken *) override { return unused("add_IsMutedChanged"); }
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override { return unused("remove_IsMutedChanged"); }
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL *) override { return unused("get_IsMuted"); }
  HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) override { return unused("put_IsMuted"); }
  HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler *, EventRegistrationToken *) override { return unused("add_IsDocumentPlayingAudioChanged"); }
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override { return unused("remove_IsDocumentPlayingAudioChanged"); }
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL *) override { return unused("get_IsDocumentPlayingAudio"); }
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler *, EventRegistrationToken *) override { return unused("add_IsDefaultDownloadDialogOpenChanged"); }
  HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override { return unused("remove_IsDefaultDownloadDialogOpenChanged"); }
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL *) override { return unused("get_IsDefaultDownloadDialogOpen"); }
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override { return unused("OpenDefaultDownloadDialog"); }
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override { return unused("CloseDefaultDownloadDialog"); }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT *) override { return unused("get_DefaultDownloadDialogCornerAlignment"); }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) override { return unused("put_DefaultDownloadDialogCornerAlignment"); }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT *) override { return unused("get_DefaultDownloadDialogMargin"); }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) override { return unused("put_DefaultDownloadDialogMargin"); }
  HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler *, EventRegistrationToken *) override { return unused("add_BasicAuthenticationRequested"); }
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override { return unused("remove_BasicAuthenticationRequested"); }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *) override { return unused("CallDevToolsProtocolMethodForSession"); }

 private:
  // Thread check first, then E_NOTIMPL, as in Settings.
  HRESULT unused(const char* method) {
    if (HRESULT hr = view_->environment->on_thread(method); FAILED(hr)) return hr;
    return E_NOTIMPL;
  }
  std::shared_ptr<ViewCore> view_;
  // Made lazily by get_Settings.
  Ref<ICoreWebView2Settings8> settings_;
};

// The host's handle on one view: it owns the WebView and answers visibility, bounds, focus and
// closing against the shared ViewCore and its child window; only CreateCoreWebView2Controller
// makes one.
class Controller final : public ComObject<ICoreWebView2Controller2> {
 public:
  // view_ is declared before webview_, so it copies the pointer before the WebView receives it by
  // move; reordering those members would leave view_ empty.
  explicit Controller(std::shared_ptr<ViewCore> view)
      : ComObject({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}),
        view_(view),
        webview_(new WebView(std::move(view))) {
    view_->controller = this;
  }
  // Clears the back pointer, so accelerator keys stop, and logs the release for the tests.
  ~Controller() override {
    view_->controller = nullptr;
    log(view_->name() + " controller object released");
  }

  // Always the same WebView, with a new reference for the caller.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (HRESULT hr = view_->usable("get_CoreWebView2"); FAILED(hr)) return hr;
    if (!webview) return E_POINTER;
    *webview = webview_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (HRESULT hr = view_->usable("get_IsVisible"); FAILED(hr)) return hr;
    if (!visible) return E_POINTER;
    *visible = view_->visible;
    return S_OK;
  }
  // Logs only a change, but shows or hides the window on every call; SW_SHOWNA shows it without
  // activating it.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (HRESULT hr = view_->usable("put_IsVisible"); FAILED(hr)) return hr;
    if (view_->visible != static_cast<bool>(visible)) {
      view_->visible = visible;
      log(view_->name() + " page visibility " + (visible ? "visible" : "hidden"));
    }
    ShowWindow(view_->window, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (HRESULT hr = view_->usable("get_Bounds"); FAILED(hr)) return hr;
    if (!bounds) return E_POINTER;
    *bounds = view_->bounds;
    return S_OK;
  }
  // Stored and applied at once by moving the child window within the parent's client area.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (HRESULT hr = view_->usable("put_Bounds"); FAILED(hr)) return hr;
    view_->bounds = bounds;
    MoveWindow(view_->window, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    return S_OK;
  }
  // The reason is ignored; the view's window takes the focus, which run_devtools later checks with
  // GetFocus.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (HRESULT hr = view_->usable("MoveFocus"); FAILED(hr)) return hr;
    SetFocus(view_->window);
    log(view_->name() + " has the keyboard focus");
    return S_OK;
  }
  // The only way besides creation to update the anchor that popups use.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (HRESULT hr = view_->usable("NotifyParentWindowPositionChanged"); FAILED(hr)) return hr;
    view_->learn_anchor();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (HRESULT hr = view_->usable("get_ParentWindow"); FAILED(hr)) return hr;
    if (!parent) return E_POINTER;
    *parent = view_->parent;
    return S_OK;
  }
  // Checks only the thread, not usable, so a controller can still be closed after its browser
  // process exited; a second Close succeeds with no log.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (HRESULT hr = view_->environment->on_thread("Close"); FAILED(hr)) return hr;
    if (view_->closed) return S_OK;
    const std::size_t released = view_->close();
    log(view_->name() + " closed: released " + std::to_string(released) + " handlers");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    if (HRESULT hr = view_->usable("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
    // Only opaque or fully transparent backgrounds are supported.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    // Logged so tests can see which background the host chose.
    log(view_->name() + " background alpha " + std::to_string(color.A));
    return S_OK;
  }

  NOMLARK_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, accelerator_key)
  NOMLARK_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus)
  NOMLARK_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus)
#undef NOMLARK_EVENT

  // Not used by the host: the runtime's answer to what it does not offer.
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double *) override { return unused("get_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return unused("put_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler *, EventRegistrationToken *) override { return unused("add_ZoomFactorChanged"); }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return unused("remove_ZoomFactorChanged"); }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return unused("SetBoundsAndZoomFactor"); }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler *, EventRegistrationToken *) override { return unused("add_MoveFocusRequested"); }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return unused("remove_MoveFocusRequested"); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return unused("put_ParentWindow"); }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR *) override { return unused("get_DefaultBackgroundColor"); }

 private:
  HRESULT unused(const char* method) {
    if (HRESULT hr = view_->environment->on_thread(method); FAILED(hr)) return hr;
    return E_NOTIMPL;
  }
  std::shared_ptr<ViewCore> view_;
  Ref<ICoreWebView2> webview_;
};

// Runs from the loop for Navigate, Reload and browser reloads, or directly for the navigate
// command. A closed view or a gone browser drops the navigation without a log.
void ViewCore::navigate(const std::wstring& uri, bool user_initiated) {
  if (closed || !environment->browser_running) return;
  // The hung process would have to let its document go first.
  if (hung) {
    log(name() + " navigation to " + narrow(uri) + " waits on the hung page");
    return;
  }
  // Each navigation gets a fresh id, reported again by ContentLoading so the two match.
  const std::uint64_t id = ++next_navigation;
  Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, user_initiated, id));
  // NavigationStarting fires synchronously here and Cancel is read after it, so every handler sees
  // the same args and any one of them may cancel.
  if (webview) navigation_starting.fire(webview, args.get());
  if (args->cancelled()) {
    log(name() + " navigation to " + narrow(uri) + " cancelled");
    return;
  }
  // From here until create_document runs, ExecuteScript holds scripts for the new document.
  navigation_pending = true;
  // The document is made in a later batch, so scripts posted before this point still run in the
  // old document.
  environment->post([self = shared_from_this(), uri, id] { self->create_document(uri, id); });
}

// A new document: ContentLoading first, then the document scripts that are
// ready, in the order they were added, then the scripts sent for it.
void ViewCore::create_document(const std::wstring& uri, std::uint64_t navigation) {
  // A view closed or a browser gone between navigation and document makes no document.
  if (closed || !environment->browser_running) return;
  source = uri;
  // The counter change is what makes scripts queued for the old document report themselves lost.
  ++document;
  navigation_pending = false;
  title();
  Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(navigation));
  if (webview) content_loading.fire(webview, loading.get());
  // Scripts not ready are skipped, not deferred: a document made before a script's completion
  // never gets it, even after the completion arrives.
  std::vector<std::shared_ptr<DocumentScript>> ready;
  for (const auto& script : scripts) {
    if (script->ready) ready.push_back(script);
  }
  log(name() + " document " + narrow(uri) + " with " + std::to_string(ready.size()) + " scripts");
  for (std::size_t i = 0; i < ready.size(); ++i) {
    log(name() + " document script " + std::to_string(i + 1) + ": " + narrow(ready[i]->text));
  }
  // Moved out and cleared before any completion runs, so a completion that sends another script
  // finds no navigation pending and posts it for this new document.
  auto waiting = std::move(for_next_document);
  for_next_document.clear();
  for (auto& [text, done] : waiting) {
    log(name() + " runs " + narrow(text));
    if (done) done->Invoke(S_OK, script_result.c_str());
  }
}

// Raised again every little while until the page answers or is gone.
void ViewCore::still_hung() {
  // Stops once answer or a render process exit clears hung, or the view closes or the browser
  // goes; otherwise reports and schedules itself again. Example: hang at time 0 gives reports at
  // about 200, 400 and 600 ms until answered.
  if (closed || !hung || !environment->browser_running) return;
  log(name() + " render process unresponsive");
  // process_failed_now clears hung only for a render process exit, so this kind leaves it set and
  // the repetition goes on.
  process_failed_now(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  environment->after(kHangRepeatMs, [self = shared_from_this()] { self->still_hung(); });
}

// A key event edits only with its editing command, in the page that has the
// keyboard.
void ViewCore::run_devtools(const DevToolsCall& call) {
  // Runs from the loop; focus is tested at that moment, so focus moved after the call was sent is
  // what counts.
  if (closed) return;
  const bool focused = window && GetFocus() == window;
  const std::string json = narrow(call.json);
  log(name() + " devtools " + narrow(call.method) + " " + json + (focused ? " (focused)" : " (not focused)"));
  // Only a raw key-down that carries an editing command is treated as an edit; any other call is
  // only logged and completed.
  const auto commands = json.find("\"commands\":[\"");
  if (call.method == L"Input.dispatchKeyEvent" && json.find("\"type\":\"rawKeyDown\"") != std::string::npos &&
      commands != std::string::npos) {
    // 13 is the length of the searched text "commands":[" so start falls on the first command's
    // name. Example: {"type":"rawKeyDown","commands":["selectAll"]} gives edit selectAll.
    const auto start = commands + 13;
    const std::string edit = json.substr(start, json.find('"', start) - start);
    log(name() + (focused ? " edits: " + edit : " edit " + edit + " went nowhere: the page does not have the keyboard"));
  }
  // Every call completes with an empty JSON object, whatever its method.
  if (call.done) call.done->Invoke(S_OK, L"{}");
}

// What a browser does with its own keys while they are on.
void ViewCore::browser_key(UINT key, const std::string& modifier) {
  struct Action {
    UINT key;
    const char* modifier;
    const char* setting;
    const char* what;
  };
  // Matched on the virtual key and the exact modifier word from the key command, empty for none;
  // F5 alone and Ctrl+R both reload, while Ctrl+Shift+R matches nothing.
  static const Action actions[] = {
      {VK_F5, "", "AreBrowserAcceleratorKeysEnabled", "reload"},
      {'R', "ctrl", "AreBrowserAcceleratorKeysEnabled", "reload"},
      {'P', "ctrl", "AreBrowserAcceleratorKeysEnabled", "print"},
      {'F', "ctrl", "AreBrowserAcceleratorKeysEnabled", "find"},
      {'S', "ctrl", "AreBrowserAcceleratorKeysEnabled", "save as"},
      {'U', "ctrl", "AreBrowserAcceleratorKeysEnabled", "view source"},
      {VK_LEFT, "alt", "AreBrowserAcceleratorKeysEnabled", "back"},
      {VK_RIGHT, "alt", "AreBrowserAcceleratorKeysEnabled", "forward"},
      {VK_F12, "", "AreDevToolsEnabled", "devtools"},
      {VK_OEM_PLUS, "ctrl", "IsZoomControlEnabled", "zoom in"},
      {VK_OEM_MINUS, "ctrl", "IsZoomControlEnabled", "zoom out"},
  };
  for (const auto& action : actions) {
    if (action.key != key || action.modifier != modifier) continue;
    // The browser keys' setting leaves the others (DevTools, zoom) to their own.
    const bool browser_keys = setting("AreBrowserAcceleratorKeysEnabled") ||
                              std::string(action.setting) != "AreBrowserAcceleratorKeysEnabled";
    if (!browser_keys || !setting(action.setting)) return;
    log(name() + " browser acts on its key: " + action.what);
    // Reload is the only action with an effect beyond the log: a queued navigation to the current
    // source, with its NavigationStarting coming from the loop.
    if (std::string(action.what) == "reload") environment->post([self = shared_from_this()] { self->navigate(self->source, false); });
    return;
  }
}

// The browser's own menu, which the host may change or replace.
void ViewCore::open_context_menu(bool editable) {
  // With context menus off no ContextMenuRequested is raised at all.
  if (!setting("AreDefaultContextMenusEnabled")) {
    log(name() + " context menu: none (context menus are off)");
    return;
  }
  std::vector<std::pair<const wchar_t*, const wchar_t*>> entries =
      editable ? std::vector<std::pair<const wchar_t*, const wchar_t*>>{{L"undo", L"&Undo"},
                                                                        {L"redo", L"&Redo"},
                                                                        {L"separator", L""},
                                                                        {L"cut", L"Cu&t"},
                                                                        {L"copy", L"&Copy"},
                                                                        {L"paste", L"&Paste"},
                                                                        {L"pasteAsPlainText", L"Paste as plain text"},
                                                                        {L"selectAll", L"Select &all"},
                                                                        {L"separator", L""},
                                                                        {L"emoji", L"&Emoji"}}
               : std::vector<std::pair<const wchar_t*, const wchar_t*>>{{L"back", L"&Back"},
                                                                        {L"forward", L"&Forward"},
                                                                        {L"reload", L"&Refresh"},
                                                                        {L"separator", L""},
                                                                        {L"saveAs", L"&Save as"},
                                                                        {L"print", L"&Print"},
                                                                        {L"share", L"Share"}};
  // Inspect is appended only while DevTools are on, so the host sees it missing when they are off.
  if (setting("AreDevToolsEnabled")) entries.push_back({L"inspectElement", L"&Inspect"});
  std::vector<Ref<MenuItem>> items;
  // Ids count from 50100 afresh for each menu, so the items of two menus of the same kind have the
  // same ids.
  INT32 id = 50100;
  for (const auto& [item_name, label] : entries) items.emplace_back(new MenuItem(item_name, label, id++));
  Ref<MenuItems> collection(new MenuItems(std::move(items)));
  Ref<ContextMenuArgs> args(new ContextMenuArgs(collection, Ref<MenuTarget>(new MenuTarget(editable, source))));
  if (webview) context_menu.fire(webview, args.get());
  // Handled means the host shows its own menu: the browser's is not shown and shown_menu keeps
  // whatever it held.
  if (args->handled()) {
    log(name() + " context menu: none shown, handled by the host");
  } else {
    log(name() + " context menu: " + collection->names());
    shown_menu = collection;
  }
}

// The user chooses the item at `index` of the menu on the screen, which
// closes; the host hears of its own items afterwards, from the loop.
void ViewCore::choose_menu_item(std::size_t index) {
  // The menu leaves the screen first, whatever the index, so a second menu-choose without a new
  // context-menu finds nothing.
  auto menu = std::move(shown_menu);
  shown_menu = Ref<MenuItems>();
  Ref<MenuItem> item = menu ? menu->at(index) : Ref<MenuItem>();
  if (!item) {
    log(name() + " no menu item " + std::to_string(index) + " to choose");
    return;
  }
  // The browser's own items are only logged; selection handlers exist only on custom items.
  if (!item->custom()) {
    log(name() + " the browser runs its own menu item " + narrow(item->name()));
    return;
  }
  log(name() + " menu item [" + narrow(item->label()) + "] chosen");
  // The host's handlers run in a later batch, after menu-choose has returned; the posted work
  // holds the item alive until then.
  environment->post([item] { item->choose(); });
}

// A download goes to the user's Downloads folder unless the host cancels it.
void ViewCore::download(const std::wstring& uri) {
  PWSTR folder = nullptr;
  std::filesystem::path downloads;
  // KF_FLAG_CREATE makes the folder if it is missing; if the lookup fails the folder stays empty
  // and the file name is taken relative to the current directory.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder))) downloads = folder;
  CoTaskMemFree(folder);
  // The name is everything after the last slash; with no slash, npos plus one wraps to 0 and the
  // whole URI is the name. Example: a URI ending in /files/report.pdf gives report.pdf; one ending
  // in a slash gives an empty name, replaced by download.
  const std::wstring file = uri.substr(uri.find_last_of(L'/') + 1);
  Ref<DownloadStartingArgs> args(new DownloadStartingArgs((downloads / (file.empty() ? L"download" : file)).wstring()));
  if (webview) download_starting.fire(webview, args.get());
  if (args->cancelled()) {
    log(name() + " download " + narrow(uri) + " cancelled");
    return;
  }
  // Writes the word downloaded to the final path, so a test can check where a redirected file
  // landed.
  std::ofstream(std::filesystem::path(args->path()), std::ios::binary) << "downloaded";
  // Unless a handler marked the download handled, the log notes the browser's own download bubble.
  log(name() + " download " + narrow(uri) + " written to " + narrow(args->path()) +
      (args->handled() ? "" : " with the browser's download bubble"));
}

// Shared by the fail command, still_hung and browser_exited; a closed view raises nothing.
void ViewCore::process_failed_now(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (closed) return;
  // A page's process that ends hangs no more: its next one starts afresh.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) hung = false;
  Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
  if (webview) process_failed.fire(webview, args.get());
}

COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind(const std::string& name, bool& known) {
  static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
      {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"frame-render", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
      {"utility", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
      {"sandbox-helper", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
      {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
      {"ppapi-plugin", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED},
      {"ppapi-broker", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED},
      {"unknown", COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED},
  };
  auto it = kinds.find(name);
  // known tells an unlisted name apart from the listed unknown, since both map to
  // UNKNOWN_PROCESS_EXITED.
  known = it != kinds.end();
  return known ? it->second : COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
}

// The browser process of `environment` ended: every view of it fails, and
// none of them takes calls any more.
void browser_exited(const std::shared_ptr<EnvironmentCore>& environment) {
  // browser_running is cleared before any handler runs, so every call a ProcessFailed handler
  // makes on these views already gets kInvalidState, and a controller requested meanwhile fails.
  environment->browser_running = false;
  std::vector<std::shared_ptr<ViewCore>> gone;
  {
    std::lock_guard lock(views_mutex);
    // Only live, unclosed views of this environment are taken; views of other environments keep
    // running. They are collected under the lock and failed after it is released, so handlers run
    // without views_mutex held.
    for (const auto& weak : all_views) {
      if (auto view = weak.lock(); view && view->environment == environment && !view->closed) gone.push_back(view);
    }
  }
  log("environment " + std::to_string(environment->id) + " browser process exited");
  for (const auto& view : gone) {
    // The page's window is hidden before its handlers hear of the exit.
    if (view->window) ShowWindow(view->window, SW_HIDE);
    view->process_failed_now(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  }
}

// Splits at the first space only, so the rest keeps its own spaces, as the message JSON and the
// permission URL need.
void ViewCore::command(const std::string& text) {
  const auto space = text.find(' ');
  const std::string verb = text.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
  // A closed view, a gone browser or a released web view refuses every command, even an unknown
  // one, with this log.
  if (closed || !environment->browser_running || !webview) {
    log(name() + " cannot take " + verb + ": its page is gone");
    return;
  }
  if (verb == "load") {
    // A fresh document at the current URL without NavigationStarting, as when the page reloads
    // itself; it gets a new navigation id and the scripts ready now.
    create_document(source, ++next_navigation);
  } else if (verb == "navigate") {
    // The only navigation marked user-initiated.
    navigate(widen(rest), true);
  } else if (verb == "message") {
    // Expected form: top or frame, a space, the source URL, a newline, then the JSON, as "top
    // about:blank" newline "{}". A newline before the first space means there is no URL, so the
    // command is malformed.
    const auto frame_end = rest.find(' ');
    const auto newline = rest.find('\n');
    if (frame_end == std::string::npos || newline == std::string::npos || newline < frame_end) {
      log(name() + " malformed command: " + text);
      return;
    }
    const std::string frame = rest.substr(0, frame_end);
    const std::string source_url = rest.substr(frame_end + 1, newline - frame_end - 1);
    const std::string json = rest.substr(newline + 1);
    if (frame != "top") {
      // Iframes post on their own frame objects, which no view subscribes to here.
      log(name() + " frame message from " + source_url + " not delivered: no frame handler");
      return;
    }
    if (!web_messages) {
      log(name() + " message not delivered: web messages are off");
      return;
    }
    Ref<WebMessageArgs> args(new WebMessageArgs(widen(source_url), widen(json)));
    // Handlers run synchronously while the WM_COPYDATA is handled.
    web_message.fire(webview, args.get());
  } else if (verb == "key") {
    // strtoul reads the leading decimal digits, so the key is sent as a number, 116 for F5; the
    // modifier is the word after the first space, as in "key 82 ctrl".
    const UINT key = static_cast<UINT>(std::strtoul(rest.c_str(), nullptr, 10));
    const auto modifier_at = rest.find(' ');
    const std::string modifier = modifier_at == std::string::npos ? "" : rest.substr(modifier_at + 1);
    Ref<AcceleratorKeyArgs> args(new AcceleratorKeyArgs(key));
    // Raised on the controller, where accelerator keys are reported; the browser acts only if no
    // handler marked the key handled.
    if (controller) accelerator_key.fire(controller, args.get());
    log(name() + " key " + std::to_string(key) + (args->handled() ? " taken by the host" : " left to the page"));
    if (!args->handled()) browser_key(key, modifier);
  } else if (verb == "zoom") {
    // Any kind other than pinch counts as ctrl-wheel.
    const bool on = setting(rest == "pinch" ? "IsPinchZoomEnabled" : "IsZoomControlEnabled");
    log(name() + " zoom by " + rest + (on ? ": the page zoomed" : ": nothing happens"));
  } else if (verb == "form") {
    log(name() + " form sent: " + (setting("IsPasswordAutosaveEnabled") ? "offers to save the password" : "no password saving") +
        ", " + (setting("IsGeneralAutofillEnabled") ? "offers autofill" : "no autofill"));
  } else if (verb == "context-menu") {
    open_context_menu(rest == "editable");
  } else if (verb == "menu-choose") {
    choose_menu_item(static_cast<std::size_t>(std::strtoul(rest.c_str(), nullptr, 10)));
  } else if (verb == "download") {
    download(widen(rest));
  } else if (verb == "popup") {
    // Screen position is the anchor plus the view's bounds offset. Example: a parent client origin
    // learnt at (100, 50) and bounds starting at (0, 30) log popup at 100,80.
    log(name() + " popup at " + std::to_string(anchor.x + bounds.left) + "," + std::to_string(anchor.y + bounds.top));
  } else if (verb == "hang") {
    // A second hang while hung schedules nothing more, so there is one repeating report per hang.
    if (!hung) {
      hung = true;
      environment->after(kHangRepeatMs, [self = shared_from_this()] { self->still_hung(); });
    }
  } else if (verb == "answer") {
    // The pending timer then finds hung cleared and stops; navigations and scripts held back
    // meanwhile are not replayed.
    hung = false;
  } else if (verb == "new-window") {
    Ref<NewWindowArgs> args(new NewWindowArgs(widen(rest)));
    new_window.fire(webview, args.get());
    // Whether the host marked it handled only changes the log line.
    log(name() + " new window " + rest + (args->handled() ? " handled by the host" : " opened by the browser"));
  } else if (verb == "permission") {
    // permission <kind> <requesting URL>
    static const std::map<std::string, COREWEBVIEW2_PERMISSION_KIND> kinds = {
        {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
        {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
        {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
        {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
        {"clipboard-read", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
        {"other-sensors", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS},
    };
    // The kind must be followed by a space and a URL; an unknown kind or a missing URL is logged
    // as malformed.
    const auto kind_end = rest.find(' ');
    const auto kind = kinds.find(rest.substr(0, kind_end));
    if (kind_end == std::string::npos || kind == kinds.end()) {
      log(name() + " malformed command: " + text);
      return;
    }
    const std::string uri = rest.substr(kind_end + 1);
    Ref<PermissionArgs> args(new PermissionArgs(kind->second, widen(uri)));
    permission_requested.fire(webview, args.get());
    // Only an explicit allow or deny from a handler settles the request; DEFAULT left in place
    // means the user would be asked.
    const auto state = args->state();
    log(name() + " permission " + kind->first + " for " + uri + ": " +
        (state == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allowed"
         : state == COREWEBVIEW2_PERMISSION_STATE_DENY ? "denied"
                                                       : "the user is asked"));
  } else if (verb == "result") {
    // Stored as given, with no check that it is JSON.
    script_result = widen(rest);
  } else if (verb == "fail") {
    bool known = false;
    const auto kind = failure_kind(rest, known);
    if (!known) {
      log(name() + " unknown process kind " + rest);
      return;
    }
    log(name() + " " + rest + " process exited");
    // A browser exit fails every view of the environment; any other kind fails only this view.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      browser_exited(environment);
    } else {
      process_failed_now(kind);
    }
  } else {
    log(name() + " unknown command: " + text);
  }
}

// lpData is not NUL-terminated; exactly cbData bytes make the command, so a test must send the
// command without its terminator, or the terminator becomes part of the last word.
LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* view = reinterpret_cast<ViewCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!view || !data) return FALSE;
    // The command runs from this thread's loop; keep the view while it does.
    auto keep = view->shared_from_this();
    keep->command(std::string(static_cast<const char*>(data->lpData), data->cbData));
    // TRUE tells the sender the command was taken, even when it was logged as malformed or
    // refused.
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The host's handle after environment creation: it makes controllers and context menu items and
// reports the version, every call checked against the environment's thread.
class Environment final : public ComObject<ICoreWebView2Environment9> {
 public:
  explicit Environment(std::shared_ptr<EnvironmentCore> core)
      : ComObject({&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                   &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
                   &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9}),
        core_(std::move(core)) {}

  // An item of the host's own for a context menu, with its text as given.
  HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR label, IStream*, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                                  ICoreWebView2ContextMenuItem** item) override {
    if (HRESULT hr = core_->on_thread("CreateContextMenuItem"); FAILED(hr)) return hr;
    if (!item) return E_POINTER;
    if (!label || kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND) return E_INVALIDARG;
    // Custom item ids start at 60000 and count up across every environment; the new item's first
    // reference passes to the caller.
    static std::atomic<INT32> next_id{60000};
    *item = new MenuItem(L"custom", label, next_id++, true);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (HRESULT hr = core_->on_thread("CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    if (!handler || !IsWindow(parent)) return E_INVALIDARG;
    // The fault counter is taken at the call, not when the work runs, so each call uses up one
    // fault in call order; a gone browser fails without using one.
    const bool fail = !core_->browser_running || take_fault(L"NOMLARK_WEBVIEW2_FAIL_CONTROLLERS");
    core_->post([core = core_, parent, fail,
                 done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::add(handler)] {
      // The parent is checked again because it may be destroyed before the queued work runs;
      // either way the handler hears kInvalidState with no controller.
      if (fail || !IsWindow(parent)) {
        log("environment " + std::to_string(core->id) + " controller creation failed " + hex(kInvalidState));
        done->Invoke(kInvalidState, nullptr);
        return;
      }
      auto view = std::make_shared<ViewCore>();
      // View ids count up across every environment of the process.
      static std::atomic<int> next_view{0};
      view->id = ++next_view;
      view->environment = core;
      view->parent = parent;
      RECT area{};
      GetClientRect(parent, &area);
      // Sized to the parent's client area and visible at once, before any put_Bounds.
      view->window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, area.right,
                                     area.bottom, parent, nullptr, this_module(), nullptr);
      // A raw pointer for view_proc; the view clears it when it closes or is destroyed.
      SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
      view->title();
      view->learn_anchor();
      {
        std::lock_guard lock(views_mutex);
        // Expired entries are pruned here, so the list grows only with live views.
        std::erase_if(all_views, [](const auto& weak) { return weak.expired(); });
        all_views.push_back(view);
      }
      Ref<Controller> controller(new Controller(view));
      log(view->name() + " made in environment " + std::to_string(core->id));
      // The handler gets a borrowed pointer and must AddRef to keep it: when this Ref is released
      // at the end of the work, a host that kept nothing lets the controller and its web view go.
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  // The same fixed version string as GetAvailableCoreWebView2BrowserVersionString reports.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (HRESULT hr = core_->on_thread("get_BrowserVersionString"); FAILED(hr)) return hr;
    if (!version) return E_POINTER;
    *version = co_string(kVersion);
    return S_OK;
  }

  // Not used by the host: the runtime's answer to what it does not offer.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream *, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse **) override { return unused("CreateWebResourceResponse"); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler *, EventRegistrationToken *) override { return unused("add_NewBrowserVersionAvailable"); }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return unused("remove_NewBrowserVersionAvailable"); }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream *, LPCWSTR, ICoreWebView2WebResourceRequest **) override { return unused("CreateWebResourceRequest"); }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler *) override { return unused("CreateCoreWebView2CompositionController"); }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo **) override { return unused("CreateCoreWebView2PointerInfo"); }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown **) override { return unused("GetAutomationProviderForWindow"); }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler *, EventRegistrationToken *) override { return unused("add_BrowserProcessExited"); }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override { return unused("remove_BrowserProcessExited"); }
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings **) override { return unused("CreatePrintSettings"); }
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR *) override { return unused("get_UserDataFolder"); }
  HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler *, EventRegistrationToken *) override { return unused("add_ProcessInfosChanged"); }
  HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken) override { return unused("remove_ProcessInfosChanged"); }
  HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection **) override { return unused("GetProcessInfos"); }

 private:
  HRESULT unused(const char* method) {
    if (HRESULT hr = core_->on_thread(method); FAILED(hr)) return hr;
    return E_NOTIMPL;
  }
  std::shared_ptr<EnvironmentCore> core_;
};

// The executable's own manifest (resource 1), which is where WebView2's
// browser processes learn the host's DPI awareness before any code runs.
std::string executable_manifest() {
  // A null module means the executable itself, not this library; a missing resource gives an empty
  // string, which declares_per_monitor_v2 rejects.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found)) : std::string();
}

// Takes the first dpiAwareness element, skips past its opening tag and any attributes to the text,
// and checks that the first listed form is PerMonitorV2, case-sensitively. Example: "PerMonitorV2,
// PerMonitor" passes; "PerMonitor, PerMonitorV2" fails although V2 is listed.
bool declares_per_monitor_v2(const std::string& manifest) {
  const auto open = manifest.find("<dpiAwareness");
  if (open == std::string::npos) return false;
  // With no closing bracket, find from npos also gives npos, so one test covers both.
  const auto start = manifest.find('>', open);
  const auto end = manifest.find("</", start);
  if (start == std::string::npos || end == std::string::npos) return false;
  // The first form in the list that the system knows wins.
  std::string forms = manifest.substr(start + 1, end - start - 1);
  forms.erase(0, forms.find_first_not_of(" \t\r\n"));
  return forms.rfind("PerMonitorV2", 0) == 0;
}

// Two independent checks, each logged on failure; neither stops the environment from being made.
void check_dpi_awareness() {
  if (!declares_per_monitor_v2(executable_manifest())) {
    rule_broken("the process is not declared per-monitor (v2) DPI aware when the environment is made: "
                "the executable's manifest has no dpiAwareness PerMonitorV2");
  }
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using AwarenessOf = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
  // Both functions are looked up at run time; where either is missing, only the manifest check is
  // made.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto get_context = reinterpret_cast<GetContext>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  const auto awareness_of = reinterpret_cast<AwarenessOf>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  // Both per-monitor contexts report PER_MONITOR_AWARE, so this catches a thread that is unaware
  // or system aware, while the manifest check above is the one that demands V2.
  if (get_context && awareness_of && awareness_of(get_context()) != DPI_AWARENESS_PER_MONITOR_AWARE) {
    rule_broken("the process is not per-monitor DPI aware when the environment is made");
  }
}

// A null module gives the executable's folder.
std::filesystem::path module_dir(HMODULE module) {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

// Works on the path from root to folder: equal paths give "." and count as inside, and a folder on
// another drive gives an empty path and counts as outside. Example: with root C:\App, C:\App\data
// gives data, inside; C:\Data gives ..\Data, outside.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  const auto relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != L"..";
}

// Where the browser keeps the user's profile: without a folder of the
// host's the runtime makes one beside the executable, which an installed app
// cannot write and which every user of the machine would share. The runtime
// fails to start where it cannot write.
HRESULT check_user_data_folder(PCWSTR given) {
  // A missing folder breaks the rule but returns S_OK, so the environment is still made and only
  // the log fails the test.
  if (!given || !*given) {
    rule_broken("no user data folder: the runtime would keep the profile beside the executable");
    return S_OK;
  }
  const std::filesystem::path folder(given);
  if (!folder.is_absolute()) rule_broken("the user data folder " + narrow(given) + " is not an absolute path");
  // Both the executable's folder and this library's folder count.
  if (inside(folder, module_dir(nullptr)) || inside(folder, module_dir(this_module())))
    rule_broken("the user data folder " + narrow(given) + " is inside the executable's folder");
  PWSTR profile = nullptr;
  // Skipped when the profile folder cannot be found.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)) && !inside(folder, profile))
    rule_broken("the user data folder " + narrow(given) + " is not in the user's own folders");
  CoTaskMemFree(profile);
  std::error_code error;
  // Errors are ignored here; the write probe below decides whether the folder is usable.
  std::filesystem::create_directories(folder, error);
  const auto probe = folder / L"standin-write-check";
  // The probe is exclusive and deleted on close, so the check leaves nothing behind; a folder that
  // cannot be made or written fails environment creation with E_ACCESSDENIED.
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_ACCESSDENIED;
  CloseHandle(file);
  return S_OK;
}

}  // namespace

extern "C" {

// Any non-empty NO_RUNTIME value means no runtime: the version stays null and ERROR_FILE_NOT_FOUND
// is returned as an HRESULT. The browser folder argument is ignored.
HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  if (!environment_variable(L"NOMLARK_WEBVIEW2_NO_RUNTIME").empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_string(kVersion);
  return S_OK;
}

// Checks run in a fixed order and the first failure returns at once, with no completion: no
// handler, no COM, a multithreaded apartment, then an unwritable data folder. The DPI and folder
// placement rules only log. The options argument is ignored.
HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder,
                                                                ICoreWebView2EnvironmentOptions*,
                                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // Fails when COM is not initialised on this thread, which becomes CO_E_NOTINITIALIZED.
  const HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  if (FAILED(apartment)) {
    rule_broken("the environment is made on a thread without COM");
    return CO_E_NOTINITIALIZED;
  }
  // The main STA counts as single-threaded too.
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) {
    rule_broken("the environment is made outside a single-threaded COM apartment");
    return RPC_E_CHANGED_MODE;
  }
  check_dpi_awareness();
  if (HRESULT hr = check_user_data_folder(user_data_folder); FAILED(hr)) {
    log("the user data folder " + narrow(user_data_folder) + " cannot be written: " + hex(hr));
    return hr;
  }
  register_classes();
  static std::atomic<int> next_environment{0};
  auto core = std::make_shared<EnvironmentCore>();
  core->id = ++next_environment;
  // The calling thread becomes the environment's thread; every later call is checked against it.
  core->thread = GetCurrentThreadId();
  // HWND_MESSAGE makes a message-only window: never shown, yet it receives posted messages and
  // timers on this thread.
  core->queue = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
  SetWindowLongPtrW(core->queue, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core.get()));
  // Taken now, so a failed environment still uses up one fault even though the failure arrives
  // later.
  const bool fail = take_fault(L"NOMLARK_WEBVIEW2_FAIL_ENVIRONMENTS");
  const std::string folder = user_data_folder ? narrow(user_data_folder) : std::string("(default)");
  // The completion is posted, so the handler runs from this thread's loop after this function has
  // returned S_OK; the Environment object exists only on success, and the handler must AddRef it
  // to keep it.
  core->post([core, fail, folder, done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::add(handler)] {
    if (fail) {
      log("environment " + std::to_string(core->id) + " creation failed " + hex(kInvalidState));
      done->Invoke(kInvalidState, nullptr);
      return;
    }
    log("environment " + std::to_string(core->id) + " made for " + folder);
    Ref<ICoreWebView2Environment> environment(new Environment(core));
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

}  // extern "C"
