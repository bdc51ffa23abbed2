/*
 * Walks a thread snapshot of the whole system, keeps the threads of this process, and reads each
 * one's description.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "thread_names.h"

namespace nomlark::discord::testing {

std::vector<std::string> thread_names() {
  // The toolchain's headers do not declare it.
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time. If the function is not found, every thread still gets an entry, but
  // with an empty name.
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "GetThreadDescription")));
  std::vector<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot holds the threads of every process.
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    PWSTR description = nullptr;
    std::string name;
    if (get_description && SUCCEEDED(get_description(thread, &description)) && description) {
      // The names looked for are ASCII.
      for (const wchar_t* c = description; *c; ++c) name += static_cast<char>(*c);
      LocalFree(description);
    }
    CloseHandle(thread);
    names.push_back(name);
  }
  CloseHandle(snapshot);
  return names;
}

}  // namespace nomlark::discord::testing
