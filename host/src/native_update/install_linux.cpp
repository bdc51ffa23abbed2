#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "native_update/install.h"

namespace nomlark::native_update {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

// The running file's permission bits, plus execute wherever it grants read.
mode_t executable_mode(const std::filesystem::path& exe) {
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return 0755;
  const mode_t mode = st.st_mode & 0777;
  return mode | S_IXUSR | ((mode & 0044) >> 2);
}

}  // namespace

Status replace_executable(const std::filesystem::path& exe, std::span<const unsigned char> bytes) {
  std::string temp = (exe.parent_path() / ("." + exe.filename().string() + ".update-XXXXXX")).string();
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return Err{"cannot write the new executable beside " + exe.string() + ": " + errno_text()};
  TempFile cleanup(temp);
  if (!write_all(fd.get(), bytes) || ::fchmod(fd.get(), executable_mode(exe)) != 0 || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0)
    return Err{"cannot write the new executable " + temp + ": " + errno_text()};
  if (::rename(temp.c_str(), exe.c_str()) != 0) return Err{"cannot replace " + exe.string() + ": " + errno_text()};
  cleanup.keep();
  // Best effort: make the rename itself durable.
  Fd dir(::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<Installed> install_release(platform::OsServices& os, std::span<const unsigned char> bytes) {
  const auto exe = os.current_exe();
  if (!exe) return Err{"the running executable could not be located"};
  if (auto replaced = replace_executable(*exe, bytes); !replaced) return replaced.err();
  return Installed::ExecutableReplaced;
}

}  // namespace nomlark::native_update
