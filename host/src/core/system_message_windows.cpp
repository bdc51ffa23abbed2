#include "core/system_message.h"

#include <windows.h>

#include "core/wide_text.h"

namespace nomlark {

std::string system_message(unsigned long code, std::string_view fallback, const wchar_t* module) {
  // The wide form: the narrow one answers in the ANSI code page, not UTF-8.
  const HMODULE source = module ? GetModuleHandleW(module) : nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (source) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view message(text ? text : L"", text ? length : 0);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.remove_suffix(1);
  std::string utf8 = message.empty() ? std::string(fallback) : narrow(message);
  LocalFree(text);
  return utf8;
}

}  // namespace nomlark
