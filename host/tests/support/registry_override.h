#pragma once
// A registry value set for a test (Windows only).

#include <windows.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace nomlark::testing {

// Sets one string value in the registry for as long as it lives, then puts
// back what was there: the old value, or no value and no key.
class RegistryOverride {
 public:
  RegistryOverride(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::string& value)
      : root_(root), subkey_(subkey), name_(name) {
    HKEY existing = nullptr;
    key_existed_ = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS;
    if (key_existed_) RegCloseKey(existing);
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS)
      throw std::runtime_error("cannot open " + std::filesystem::path(subkey).string());
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_, name_, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size, '\0');
      RegQueryValueExW(key_, name_, nullptr, &type, reinterpret_cast<BYTE*>(saved_->data()), &size);
      saved_type_ = type;
    }
    const std::wstring wide = std::filesystem::path(value).wstring();
    RegSetValueExW(key_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  }
  ~RegistryOverride() {
    if (saved_) {
      RegSetValueExW(key_, name_, 0, saved_type_, reinterpret_cast<const BYTE*>(saved_->data()),
                     static_cast<DWORD>(saved_->size()));
    } else {
      RegDeleteValueW(key_, name_);
    }
    RegCloseKey(key_);
    if (!key_existed_) RegDeleteKeyW(root_, subkey_.c_str());
  }
  RegistryOverride(const RegistryOverride&) = delete;
  RegistryOverride& operator=(const RegistryOverride&) = delete;

 private:
  HKEY root_;
  std::wstring subkey_;
  const wchar_t* name_;
  HKEY key_ = nullptr;
  bool key_existed_ = false;
  std::optional<std::string> saved_;
  DWORD saved_type_ = REG_SZ;
};

}  // namespace nomlark::testing
