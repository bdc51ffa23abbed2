#include "platform/windows/windows_os.h"

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <system_error>

#include "core/running_executable.h"
#include "core/system_message.h"
#include "core/wide_text.h"

namespace nomlark::platform {
namespace {

Err last_error(const std::string& what) {
  return Err{what + ": " + system_message(GetLastError())};
}

}  // namespace

std::optional<std::filesystem::path> WindowsOs::roaming_data_dir() {
  PWSTR dir = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &dir);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(hr) && dir && *dir) path = std::filesystem::path(dir);
  CoTaskMemFree(dir);
  return path;
}

std::filesystem::path WindowsOs::temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);  // GetTempPathW: %TMP%, %TEMP%, the profile's own
  return ec ? std::filesystem::path(L"C:\\Windows\\Temp") : dir;
}

Status WindowsOs::open_url(const std::string& url) {
  const std::wstring target = widen(url);
  // No verb, parameters or folder: the scheme's default action gets the URL
  // as it is. NOASYNC returns once the shell has handed it on, not when the
  // browser is up; NO_UI turns a missing handler into an error for the caller.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;
  info.lpFile = target.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return last_error("no handler for the URL");
  return {};
}

std::optional<std::filesystem::path> WindowsOs::current_exe() { return running_executable(); }

Status WindowsOs::start_installer(const std::filesystem::path& path, const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const auto& a : args) wide.push_back(widen(a));
  const std::wstring parameters = command_line(wide);
  // ShellExecuteW answers a value above 32 when the program started.
  const auto started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path.c_str(), parameters.c_str(), nullptr, SW_SHOW));
  if (started <= 32) return last_error("the installer could not be started");
  return {};
}

std::wstring command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except before a quote, where each one doubles.
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

}  // namespace nomlark::platform
