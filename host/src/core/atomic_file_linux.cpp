#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/atomic_file.h"

namespace nomlark {
namespace {

Err system_error(const char* what, const std::filesystem::path& path, int code) {
  return Err{std::string(what) + " " + path.filename().string() + ": " + std::strerror(code)};
}

}  // namespace

struct StreamedFile::Handle {
  int fd = -1;
  std::filesystem::path temp;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(temp.c_str());
  }
};

StreamedFile::StreamedFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StreamedFile::~StreamedFile() = default;
StreamedFile::StreamedFile(StreamedFile&&) noexcept = default;
StreamedFile& StreamedFile::operator=(StreamedFile&&) noexcept = default;

Result<StreamedFile> StreamedFile::create(const std::filesystem::path& temp) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error("cannot create", temp, errno);
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  handle->temp = temp;
  return StreamedFile(std::move(handle));
}

Status StreamedFile::write(std::string_view bytes) {
  if (!handle_ || handle_->fd < 0) return Err{"the file is closed"};
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(handle_->fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error("cannot write", handle_->temp, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Status StreamedFile::commit(const std::filesystem::path& target) {
  if (!handle_ || handle_->fd < 0) return Err{"the file is closed"};
  // Without the flush a crash after the rename could leave an empty file under
  // the final name, which later runs would trust.
  if (::fsync(handle_->fd) != 0) return system_error("cannot write", handle_->temp, errno);
  const int fd = std::exchange(handle_->fd, -1);
  const bool closed = ::close(fd) == 0;
  const int code = errno;
  Status done;
  if (!closed) {
    done = system_error("cannot write", handle_->temp, code);
  } else if (std::rename(handle_->temp.c_str(), target.c_str()) != 0) {
    done = system_error("cannot rename", handle_->temp, errno);
  }
  if (!done) ::unlink(handle_->temp.c_str());
  return done;
}

}  // namespace nomlark
