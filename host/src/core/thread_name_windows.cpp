#include <windows.h>

#include <string>

#include "core/thread_name.h"

namespace nomlark {

void name_this_thread(const char* name) {
  // Looked up rather than imported: kernel32 has it only from Windows 10
  // 1607, and the toolchain's headers do not declare it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "SetThreadDescription")));
  if (!set_description) return;
  // Thread names are ASCII identifiers.
  const std::string ascii(name);
  set_description(GetCurrentThread(), std::wstring(ascii.begin(), ascii.end()).c_str());
}

}  // namespace nomlark
