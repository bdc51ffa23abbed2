// The data folder's lock on Windows: the lock file open for writing with no
// one else allowed to write to it or delete it. Others may still read it,
// so that a later launch learns where the running host is. The system
// closes the handle when the process ends; it is not inherited.
#include <windows.h>

#include <system_error>

#include "core/data_folder_lock.h"
#include "core/wide_text.h"

namespace nomlark {
namespace {

class SharedReadLock final : public DataFolderLock {
 public:
  explicit SharedReadLock(HANDLE file) : file_(file) {}
  SharedReadLock(const SharedReadLock&) = delete;
  SharedReadLock& operator=(const SharedReadLock&) = delete;
  ~SharedReadLock() override { CloseHandle(file_); }

  void note(const std::string& text) override {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_, start, nullptr, FILE_BEGIN)) return;
    DWORD written = 0;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    SetEndOfFile(file_);
  }

 private:
  HANDLE file_;
};

std::string read_note(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[4096];
  DWORD n = 0;
  const BOOL read = ReadFile(file, buffer, sizeof buffer, &n, nullptr);
  CloseHandle(file);
  return read ? std::string(buffer, n) : std::string();
}

}  // namespace

Result<DataFolderLockOutcome> lock_data_folder(const std::filesystem::path& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const auto path = folder / kDataFolderLockName;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return DataFolderLockOutcome{std::make_unique<SharedReadLock>(file)};
  const DWORD code = GetLastError();
  if (code != ERROR_SHARING_VIOLATION)
    return Err{"cannot lock the data folder " + narrow(folder.wstring()) + " (os error " + std::to_string(code) + ")"};
  return DataFolderLockOutcome{HeldElsewhere{read_note(path)}};
}

}  // namespace nomlark
