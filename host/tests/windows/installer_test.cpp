// The per-user installer: what a silent or passive install puts in place in
// the user's local programs folder, the Start-menu entry and the uninstall
// entry, and that its uninstaller takes all of it away again.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/recorded_args.h"
#include "support/registry_override.h"
#include "support/temp_dir.h"
#include "support/under_wine.h"
#include "test_paths.h"

namespace nomlark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::under_wine;

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.zentiq.nomlark.desktop";

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
    CoTaskMemFree(path);
    throw std::runtime_error("no known folder");
  }
  fs::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

std::optional<std::wstring> uninstall_value(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size / sizeof(wchar_t) - 1);  // the terminating NUL
  return value;
}

// What the Start menu reads from a shortcut: the program and its icon.
struct Shortcut {
  std::wstring target;
  std::wstring icon;
  int icon_index = -1;
};

std::optional<Shortcut> read_shortcut(const fs::path& file) {
  using Microsoft::WRL::ComPtr;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<Shortcut> read;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> persisted;
  wchar_t target[MAX_PATH] = {};
  wchar_t icon[MAX_PATH] = {};
  int index = -1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) &&
      SUCCEEDED(link.As(&persisted)) && SUCCEEDED(persisted->Load(file.c_str(), STGM_READ)) &&
      SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
      SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &index))) {
    read = Shortcut{target, icon, index};
  }
  link.Reset();
  persisted.Reset();
  if (SUCCEEDED(com)) CoUninitialize();
  return read;
}

// A string of the executable's version information, as Properties reads it.
std::optional<std::wstring> version_string(const fs::path& exe, const std::wstring& name) {
  DWORD ignored = 0;
  std::vector<BYTE> data(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  if (data.empty() || !GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(data.size()), data.data()))
    return std::nullopt;
  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
      size < sizeof(Translation))
    return std::nullopt;
  wchar_t block[64];
  std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->code_page);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(data.data(), (block + name).c_str(), reinterpret_cast<void**>(&value), &size) || !value)
    return std::nullopt;
  return std::wstring(value);
}

bool uninstall_entry_exists() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Runs `exe` with `args` and answers its exit code, or nothing when it did not
// start or did not end within two minutes (an installer waiting for an answer).
std::optional<DWORD> run(const fs::path& exe, const std::wstring& args) {
  std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return std::nullopt;
  CloseHandle(info.hThread);
  std::optional<DWORD> code;
  DWORD exit = 0;
  if (WaitForSingleObject(info.hProcess, 120'000) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &exit))
    code = exit;
  else
    TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hProcess);
  return code;
}

// A program left running: ended, and waited for, when the test is done with it.
class Running {
 public:
  explicit Running(const fs::path& exe) {
    std::wstring line = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_))
      throw std::runtime_error("cannot start " + exe.string());
    CloseHandle(info_.hThread);
  }
  ~Running() { end(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The exit code once the program has ended, waiting up to `wait`.
  std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
    DWORD code = 0;
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(info_.hProcess, &code))
      return std::nullopt;
    return code;
  }

  HANDLE handle() const { return info_.hProcess; }

  void end() {
    if (!info_.hProcess) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 30'000);
    CloseHandle(info_.hProcess);
    info_.hProcess = nullptr;
  }

 private:
  PROCESS_INFORMATION info_{};
};

// Waits up to a minute for `done`, for what programs started by others finish.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every install goes to the same per-user place: installer tests that
    // run side by side in other processes take turns.
    turn_ = CreateMutexW(nullptr, FALSE, L"nomlark-installer-tests");
    ASSERT_NE(turn_, nullptr);
    const DWORD waited = WaitForSingleObject(turn_, INFINITE);
    ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
    if (under_wine()) {
      // Wine would copy the Start-menu entry into the build machine's own
      // desktop menu; the prefix keeps it to itself.
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", L"winemenubuilder.exe", REG_SZ, L"",
                      sizeof(wchar_t));
    }
    remove_installation();
    uninstaller_copies_ = uninstaller_copies();
  }

  void TearDown() override {
    remove_installation();
    // Windows removes an uninstaller's copy of itself at the next restart;
    // the copy may still be ending.
    for (const auto& copy : uninstaller_copies()) {
      if (uninstaller_copies_.contains(copy)) continue;
      eventually([&] {
        std::error_code ec;
        fs::remove_all(copy, ec);
        return !fs::exists(copy);
      });
    }
    if (turn_) {
      ReleaseMutex(turn_);
      CloseHandle(turn_);
    }
  }

  void remove_installation() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(shortcut, ec);
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  }

  bool removed() const { return !fs::exists(dir) && !fs::exists(shortcut) && !uninstall_entry_exists(); }

  const fs::path dir = known_folder(FOLDERID_LocalAppData) / "Programs" / "Nomlark";
  const fs::path shortcut = known_folder(FOLDERID_Programs) / "Nomlark.lnk";

 private:
  // The folders where uninstallers copied themselves to run from.
  static std::set<fs::path> uninstaller_copies() {
    std::set<fs::path> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
      if (entry.path().filename().wstring().starts_with(L"~nsu")) copies.insert(entry.path());
    return copies;
  }

  HANDLE turn_ = nullptr;
  std::set<fs::path> uninstaller_copies_;
};

TEST_F(Installer, SilentInstallPutsTheBuildInPlaceAndItsUninstallerTakesItAway) {
  ASSERT_EQ(run(NOMLARK_SETUP_EXE, L"/S"), 0u);

  // Every file the build installs, as it was built.
  const fs::path stage = NOMLARK_SETUP_STAGE;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    if (!entry.is_regular_file()) continue;
    const auto installed = dir / fs::relative(entry.path(), stage);
    ASSERT_TRUE(fs::is_regular_file(installed)) << installed.string();
    EXPECT_TRUE(testing::read_file(installed) == testing::read_file(entry.path())) << installed.string();
  }
  EXPECT_TRUE(fs::is_regular_file(stage / "nomlark.exe"));
  EXPECT_TRUE(fs::is_regular_file(dir / "uninstall.exe"));
  EXPECT_TRUE(fs::is_regular_file(shortcut)) << shortcut.string();

  const std::wstring uninstaller = (dir / "uninstall.exe").wstring();
  EXPECT_EQ(uninstall_value(L"DisplayName"), L"Nomlark");
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), fs::path(NOMLARK_SETUP_VERSION).wstring());
  EXPECT_EQ(uninstall_value(L"InstallLocation"), dir.wstring());
  EXPECT_EQ(uninstall_value(L"DisplayIcon"), (dir / "nomlark.exe").wstring() + L",0");
  EXPECT_EQ(uninstall_value(L"Publisher"), L"Zentiq");
  EXPECT_EQ(uninstall_value(L"UninstallString"), L"\"" + uninstaller + L"\"");
  EXPECT_EQ(uninstall_value(L"QuietUninstallString"), L"\"" + uninstaller + L"\" /S");

  // The Start-menu entry starts the program and shows its icon, which Apps &
  // features shows as well (DisplayIcon above): the program's first icon.
  const auto link = read_shortcut(shortcut);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, (dir / "nomlark.exe").wstring());
  EXPECT_EQ(link->icon, (dir / "nomlark.exe").wstring());
  EXPECT_EQ(link->icon_index, 0);
  HICON large = nullptr;
  HICON small = nullptr;
  ExtractIconExW((dir / "nomlark.exe").c_str(), 0, &large, &small, 1);
  EXPECT_TRUE(large && small) << "the installed program has no icon";
  if (large) DestroyIcon(large);
  if (small) DestroyIcon(small);
  // What Properties and Task Manager show.
  const auto exe = dir / "nomlark.exe";
  EXPECT_EQ(version_string(exe, L"ProductName"), L"Nomlark");
  EXPECT_EQ(version_string(exe, L"FileDescription"), L"Nomlark");
  EXPECT_EQ(version_string(exe, L"CompanyName"), L"Zentiq");
  EXPECT_EQ(version_string(exe, L"ProductVersion"), fs::path(NOMLARK_SETUP_VERSION).wstring());

  // As Apps & features runs it: the uninstaller hands over to a copy of
  // itself in the temp folder and returns at once; the copy removes it too.
  ASSERT_EQ(run(uninstaller, L"/S"), 0u);
  EXPECT_TRUE(eventually([&] { return removed(); }))
      << "left: folder " << fs::exists(dir) << ", shortcut " << fs::exists(shortcut) << ", entry "
      << uninstall_entry_exists();
}

// Starting at sign-in is the user's choice, which installs without questions
// keep as they find it (the host's menu item writes the entry the same way),
// and which the uninstaller takes away with the rest, Task Manager's switch
// included.
TEST_F(Installer, SilentInstallsKeepTheSignInChoiceAndTheUninstallerRemovesIt) {
  const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const wchar_t* approved_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  const wchar_t* name = L"com.zentiq.nomlark.desktop";
  const auto run_value = [&]() -> std::optional<std::wstring> {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(value);
  };
  const auto approved_present = [&] {
    DWORD size = 0;
    return RegGetValueW(HKEY_CURRENT_USER, approved_key, name, RRF_RT_REG_BINARY, nullptr, nullptr, &size) ==
           ERROR_SUCCESS;
  };
  RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, name);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_key, name);

  // Not chosen: a silent first install writes none.
  ASSERT_EQ(run(NOMLARK_SETUP_EXE, L"/S"), 0u);
  EXPECT_EQ(run_value(), std::nullopt);

  // Chosen (and switched off in Task Manager): a silent update leaves both.
  const std::wstring command = L"\"" + (dir / "nomlark.exe").wstring() + L"\" --autostart";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, run_key, name, REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const BYTE off[12] = {0x03};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, name, REG_BINARY, off, sizeof off), ERROR_SUCCESS);
  ASSERT_EQ(run(NOMLARK_SETUP_EXE, L"/S"), 0u);
  EXPECT_EQ(run_value(), command);
  EXPECT_TRUE(approved_present());

  ASSERT_EQ(run(dir / "uninstall.exe", L"/S _?=" + dir.wstring()), 0u);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(approved_present());
}

// The self-update's mode: progress only, no questions, and the new version
// started at the end. The stand-in installer carries, in place of the host, a
// program that records how it was started.
TEST_F(Installer, PassiveInstallAsksNothingAndStartsTheNewVersion) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the passive installer shows its progress: it needs a display";
  ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, L"/passive"), 0u) << "the installer asked something or failed";

  const auto started = dir / "nomlark.exe.args";
  ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the installed program was not started";
  EXPECT_EQ(testing::read_file(started), "") << "started without arguments";
  EXPECT_TRUE(fs::is_regular_file(dir / "resources" / "icon.png"));
  EXPECT_TRUE(fs::is_regular_file(shortcut));
  EXPECT_TRUE(uninstall_entry_exists());

  // `_?=` runs the uninstaller in place and to the end; it cannot remove its
  // own file then, everything else goes.
  fs::remove(started);
  ASSERT_EQ(run(dir / "uninstall.exe", L"/S _?=" + dir.wstring()), 0u);
  EXPECT_FALSE(fs::exists(dir / "nomlark.exe"));
  EXPECT_FALSE(fs::exists(dir / "resources"));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(uninstall_entry_exists());
}

// An upgrade that finds the old version still running after its wait puts
// the new files in place all the same: the old ones, which Windows lets a
// running program's files be renamed but not replaced, are moved aside, and
// the next install or the uninstaller removes them.
TEST_F(Installer, AnUpgradeOverAVersionStillRunningMovesItsFilesAside) {
  ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, L"/S"), 0u);
  const auto exe = dir / "nomlark.exe";
  const auto aside = dir / "nomlark.exe.old";
  fs::copy_file(NOMLARK_STAY_RUNNING_EXE, exe, fs::copy_options::overwrite_existing);
  Running old(exe);

  ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, L"/S"), 0u);
  EXPECT_TRUE(testing::read_file(exe) == testing::read_file(NOMLARK_RECORD_ARGS_EXE)) << "the new version is in place";
  EXPECT_TRUE(testing::read_file(aside) == testing::read_file(NOMLARK_STAY_RUNNING_EXE)) << "the old one moved aside";

  old.end();
  ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, L"/S"), 0u);
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_FALSE(fs::exists(aside)) << "the next install removes it";

  fs::copy_file(NOMLARK_STAY_RUNNING_EXE, aside);
  ASSERT_EQ(run(dir / "uninstall.exe", L"/S _?=" + dir.wstring()), 0u);
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_FALSE(fs::exists(aside)) << "so does the uninstaller";
}

// The request window of the user's running host, which the installer asks
// to quit (host/src/platform/windows/single_instance_channel.h).
HWND host_request_window() {
  return FindWindowExW(HWND_MESSAGE, nullptr, L"com.zentiq.nomlark.desktop.host", nullptr);
}

// A host running from the installation: the end-to-end host put in place of
// the installed nomlark.exe, with the WebView2 runtime stand-in beside it
// under the loader's name (Wine has no WebView2); up once its request window is.
std::unique_ptr<Running> start_installed_host(const fs::path& exe) {
  fs::copy_file(NOMLARK_E2E_HOST, exe, fs::copy_options::overwrite_existing);
  fs::copy_file(NOMLARK_WEBVIEW2_STANDIN_DLL, exe.parent_path() / "WebView2Loader.dll",
                fs::copy_options::overwrite_existing);
  auto host = std::make_unique<Running>(exe);
  if (!eventually([] { return host_request_window() != nullptr; })) ADD_FAILURE() << "the host did not come up";
  return host;
}

// An install or uninstall over a running host asks it to quit, waits for it
// to end and only then puts files in place: nothing is left held, and one
// host, the new version, runs afterwards (after /passive; /S starts none).
TEST_F(Installer, AnInstallOverARunningHostEndsItFirstAndStartsTheNewVersionAfterIt) {
  ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, L"/S"), 0u);
  const auto exe = dir / "nomlark.exe";
  const auto started = dir / "nomlark.exe.args";
  for (const std::wstring mode : {L"/S", L"/passive"}) {
    const std::string name(mode.begin(), mode.end());
    if (mode == L"/passive" && !std::getenv("DISPLAY")) continue;
    auto old = start_installed_host(exe);
    ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, mode), 0u) << name;
    EXPECT_EQ(old->exit_code(0ms), 0u) << name << ": the old host quit as asked";
    EXPECT_EQ(host_request_window(), nullptr) << name;
    EXPECT_TRUE(testing::read_file(exe) == testing::read_file(NOMLARK_RECORD_ARGS_EXE)) << name;
    EXPECT_FALSE(fs::exists(dir / "nomlark.exe.old")) << name << ": nothing was held";
    if (mode == L"/passive") {
      EXPECT_TRUE(eventually([&] { return fs::exists(started); })) << "the new version was not started";
    } else {
      EXPECT_FALSE(fs::exists(started)) << "/S starts nothing";
    }
    std::error_code ec;
    fs::remove(started, ec);
  }

  auto old = start_installed_host(exe);
  ASSERT_EQ(run(dir / "uninstall.exe", L"/S _?=" + dir.wstring()), 0u);
  EXPECT_EQ(old->exit_code(0ms), 0u) << "the host quit as asked";
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_FALSE(uninstall_entry_exists());
}

// A host that takes no quit request: the passive install waits 20 s for it
// in all (its requests, which each go unanswered for up to 2 s, included),
// then installs without starting the new version beside it.
TEST_F(Installer, APassiveInstallWaitsTwentySecondsInAllAndStartsNoSecondHostBesideOneThatDoesNotQuit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the passive installer shows its progress: it needs a display";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"com.zentiq.nomlark.desktop.host";
  RegisterClassExW(&wc);
  // This thread does not take messages while the installer runs: the
  // request goes unanswered, as with a hung host.
  HWND stuck = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(stuck, nullptr);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(NOMLARK_STANDIN_SETUP_EXE, L"/passive"), 0u);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 19s);
  EXPECT_LT(waited, 27s) << "the requests' own time was added to the wait";
  EXPECT_TRUE(fs::is_regular_file(dir / "nomlark.exe"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(dir / "nomlark.exe.args")) << "a second host was started";
  DestroyWindow(stuck);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}


// The visible top-level windows of process `pid`, each with the texts of its
// controls at any depth (the installer's pages are dialogs within its
// window), one per line.
struct ProcessWindow {
  HWND hwnd;
  std::wstring text;
};
std::vector<ProcessWindow> process_windows(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<ProcessWindow> windows;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != s->pid || !IsWindowVisible(hwnd)) return TRUE;
        std::wstring text;
        EnumChildWindows(
            hwnd,
            [](HWND child, LPARAM all) -> BOOL {
              wchar_t buffer[1024] = {};
              GetWindowTextW(child, buffer, static_cast<int>(std::size(buffer)));
              *reinterpret_cast<std::wstring*>(all) += std::wstring(buffer) + L"\n";
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        s->windows.push_back({hwnd, std::move(text)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

// The texts of process `pid`'s visible top-level windows, one string per window.
std::vector<std::wstring> window_texts(DWORD pid) {
  std::vector<std::wstring> texts;
  for (auto& window : process_windows(pid)) texts.push_back(std::move(window.text));
  return texts;
}

// The first visible top-level window of process `pid` one of whose controls
// shows `part`.
HWND window_with_text(DWORD pid, const std::wstring& part) {
  for (const auto& window : process_windows(pid)) {
    if (window.text.find(part) != std::wstring::npos) return window.hwnd;
  }
  return nullptr;
}

// The interactive installer looks for the WebView2 Runtime where Microsoft's
// guide says (its version under the EdgeUpdate client key, per user or per
// machine) before anything is installed. Wine has none: the installer says
// so and offers its download page, which "Yes" opens through the shell.
TEST_F(Installer, AnInteractiveInstallSaysWhenTheWebViewRuntimeIsMissingAndOpensItsDownloadPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the interactive installer needs a display";
  testing::TempDir handler_dir;
  const auto handler = handler_dir / "handler.exe";
  fs::copy_file(NOMLARK_RECORD_ARGS_EXE, handler);
  const testing::RegistryOverride https(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", nullptr,
                                        "\"" + handler.string() + "\" \"%1\"");
  const std::wstring client = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  struct Case {
    const char* what;
    HKEY root;
    std::wstring key;
    const char* version;  // nothing: no key at all
    bool missing;
  };
  const std::vector<Case> cases = {
      {"no runtime", HKEY_CURRENT_USER, L"", nullptr, true},
      {"a per-user key without a version", HKEY_CURRENT_USER, L"Software\\" + client, "0.0.0.0", true},
      {"per user", HKEY_CURRENT_USER, L"Software\\" + client, "131.0.2903.112", false},
      {"per machine", HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + client, "131.0.2903.112", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing::RegistryOverride> runtime;
    if (c.version) runtime.emplace(c.root, c.key, L"pv", c.version);
    Running setup(NOMLARK_SETUP_EXE);
    const DWORD pid = GetProcessId(setup.handle());
    if (c.missing) {
      HWND box = nullptr;
      ASSERT_TRUE(eventually([&] { return (box = window_with_text(pid, L"WebView2 Runtime")) != nullptr; }));
      PostMessageW(box, WM_COMMAND, IDYES, 0);
      EXPECT_EQ(testing::wait_for_recorded_args(handler), "https://developer.microsoft.com/microsoft-edge/webview2/\n");
      testing::remove_recorded_program(handler);
      fs::copy_file(NOMLARK_RECORD_ARGS_EXE, handler, fs::copy_options::overwrite_existing);
    }
    // The install goes on: its first page comes, and with it no word of the runtime.
    ASSERT_TRUE(eventually([&] { return window_with_text(pid, L"Welcome") != nullptr; }));
    for (const auto& text : window_texts(pid)) EXPECT_EQ(text.find(L"WebView2"), std::wstring::npos);
    setup.end();
    EXPECT_FALSE(fs::exists(dir / "nomlark.exe"));
  }
}

}  // namespace
}  // namespace nomlark
