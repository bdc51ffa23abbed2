#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/atomic_file.h"
#include "core/system_message.h"

namespace nomlark {
namespace {

Err system_error(const char* what, const std::filesystem::path& path, DWORD code) {
  return Err{std::string(what) + " " + path.filename().string() + ": " + system_message(code)};
}

}  // namespace

struct StreamedFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path temp;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    DeleteFileW(temp.c_str());
  }
};

StreamedFile::StreamedFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StreamedFile::~StreamedFile() = default;
StreamedFile::StreamedFile(StreamedFile&&) noexcept = default;
StreamedFile& StreamedFile::operator=(StreamedFile&&) noexcept = default;

Result<StreamedFile> StreamedFile::create(const std::filesystem::path& temp) {
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_error("cannot create", temp, GetLastError());
  auto handle = std::make_unique<Handle>();
  handle->file = file;
  handle->temp = temp;
  return StreamedFile(std::move(handle));
}

Status StreamedFile::write(std::string_view bytes) {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) return Err{"the file is closed"};
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle_->file, bytes.data() + written, chunk, &n, nullptr))
      return system_error("cannot write", handle_->temp, GetLastError());
    written += n;
  }
  return {};
}

Status StreamedFile::commit(const std::filesystem::path& target) {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) return Err{"the file is closed"};
  // Without the flush a crash after the move could leave an empty file under
  // the final name, which later runs would trust.
  if (!FlushFileBuffers(handle_->file)) return system_error("cannot write", handle_->temp, GetLastError());
  CloseHandle(std::exchange(handle_->file, INVALID_HANDLE_VALUE));
  // A plain rename refuses to replace an existing file on Windows. A reader
  // without delete sharing (a virus scanner, the indexer, another thread of
  // ours) blocks the replace while it holds the file: such holds are brief,
  // so the move is tried again for a while before it counts as failed.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(handle_->temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD code = GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 100) {
      DeleteFileW(handle_->temp.c_str());
      return system_error("cannot rename", handle_->temp, code);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace nomlark
