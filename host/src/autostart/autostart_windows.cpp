#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.h"
#include "autostart/run_entry.h"
#include "core/running_executable.h"
#include "core/system_message.h"
#include "core/wide_text.h"

namespace nomlark::autostart {
namespace {

Status deleted(LSTATUS status, const char* what) {
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return {};
  return Err{std::string(what) + " could not be removed: " + system_message(static_cast<unsigned long>(status))};
}

class RunEntry final : public Autostart {
 public:
  explicit RunEntry(std::wstring name) : name_(std::move(name)) {}

  Result<bool> enabled() override {
    DWORD size = 0;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                                  RRF_NOEXPAND, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) {
      return Err{"the Run entry could not be read: " + system_message(static_cast<unsigned long>(status))};
    }
    std::vector<std::uint8_t> approved(64);
    DWORD approved_size = static_cast<DWORD>(approved.size());
    status = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name_.c_str(), RRF_RT_REG_BINARY, nullptr,
                          approved.data(), &approved_size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return true;  // a record of another shape is not Task Manager's switch
    approved.resize(approved_size);
    return startup_approved(approved);
  }

  Status set_enabled(bool on) override {
    // Task Manager's record goes either way: checked again, the entry is on.
    if (auto cleared = deleted(RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name_.c_str()),
                               "the Startup apps record");
        !cleared) {
      return cleared;
    }
    if (!on) return deleted(RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str()), "the Run entry");
    const auto exe = running_executable();
    if (!exe) return Err{"the running executable could not be found"};
    const std::wstring command = run_command(exe->wstring());
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
      return Err{"the Run entry could not be written: " + system_message(static_cast<unsigned long>(status))};
    }
    return {};
  }

 private:
  const std::wstring name_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::string&) {
  return std::make_unique<RunEntry>(widen(identifier));
}

}  // namespace nomlark::autostart
