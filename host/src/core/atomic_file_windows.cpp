#include "core/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace nomlark {
namespace {

Err system_error(const char* what, const std::filesystem::path& path, DWORD code) {
  // Windows' messages end in ".\r\n", which would break the line they end up in.
  std::string reason = std::system_category().message(static_cast<int>(code));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
  return Err{std::string(what) + " " + path.filename().string() + ": " + reason};
}

// Closes the handle however the write ends.
struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

Status write_then_rename(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::string_view bytes) {
  {
    FileHandle file{CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return system_error("cannot create", temp, GetLastError());
    std::size_t written = 0;
    while (written < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
      DWORD n = 0;
      if (!WriteFile(file.handle, bytes.data() + written, chunk, &n, nullptr))
        return system_error("cannot write", temp, GetLastError());
      written += n;
    }
    // Without the flush a crash after the move could leave an empty file under
    // the final name, which later runs would trust.
    if (!FlushFileBuffers(file.handle)) return system_error("cannot write", temp, GetLastError());
  }
  // A plain rename refuses to replace an existing file on Windows. A reader
  // without delete sharing (a virus scanner, the indexer, another thread of
  // ours) blocks the replace while it holds the file: such holds are brief,
  // so the move is tried again for a while before it counts as failed.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 100) return system_error("cannot rename", temp, code);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace nomlark
