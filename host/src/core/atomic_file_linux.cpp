#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nomlark {
namespace {

Err system_error(const char* what, const std::filesystem::path& path, int code) {
  return Err{std::string(what) + " " + path.filename().string() + ": " + std::strerror(code)};
}

}  // namespace

Status write_then_rename(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::string_view bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error("cannot create", temp, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return system_error("cannot write", temp, code);
    }
    written += static_cast<std::size_t>(n);
  }
  // Without the flush a crash after the rename could leave an empty file under
  // the final name, which later runs would trust.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error("cannot write", temp, code);
  }
  if (::close(fd) != 0) return system_error("cannot write", temp, errno);
  if (std::rename(temp.c_str(), target.c_str()) != 0) return system_error("cannot rename", temp, errno);
  return {};
}

}  // namespace nomlark
