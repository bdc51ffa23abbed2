// The data folder's lock on Linux: flock on the lock file. The lock belongs
// to the open file, which only this process has (close-on-exec keeps it out
// of the web engine's helpers), and goes when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/data_folder_lock.h"

namespace nomlark {
namespace {

class FlockLock final : public DataFolderLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  FlockLock(const FlockLock&) = delete;
  FlockLock& operator=(const FlockLock&) = delete;
  ~FlockLock() override { ::close(fd_); }

  void note(const std::string& text) override {
    if (::ftruncate(fd_, 0) != 0) return;
    (void)!::pwrite(fd_, text.data(), text.size(), 0);
  }

 private:
  int fd_;
};

std::string read_note(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  off_t at = 0;
  while (text.size() < 4096 && (n = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// Out of line: GCC 12 otherwise warns, wrongly, that the variant's other
// alternative frees an object that is not on the heap.
[[gnu::noinline]] Result<DataFolderLockOutcome> held_here(int fd) {
  return DataFolderLockOutcome(std::make_unique<FlockLock>(fd));
}
[[gnu::noinline]] Result<DataFolderLockOutcome> held_elsewhere(std::string note) {
  return DataFolderLockOutcome(HeldElsewhere{std::move(note)});
}

}  // namespace

Result<DataFolderLockOutcome> lock_data_folder(const std::filesystem::path& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const auto path = folder / kDataFolderLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err{"cannot open the data folder's lock " + path.string() + ": " + std::strerror(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held_here(fd);
  const int code = errno;
  if (code != EWOULDBLOCK) {
    ::close(fd);
    return Err{"cannot lock the data folder " + folder.string() + ": " + std::strerror(code)};
  }
  std::string note = read_note(fd);
  ::close(fd);
  return held_elsewhere(std::move(note));
}

}  // namespace nomlark
