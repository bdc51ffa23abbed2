#include "native_update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>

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

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string suffix;
  for (int i = 0; i < 16; ++i) suffix += "0123456789abcdef"[digit(device)];
  return suffix;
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

Status start_installer(platform::OsServices& os, std::span<const unsigned char> bytes) {
  // A fresh name each time, so no other file in the shared temp folder is reused.
  const auto path = os.temp_dir() / ("nomlark-setup-" + random_suffix() + ".exe");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return Err{"cannot write the installer " + path.string()};
    }
  }
  auto started = os.start_installer(path, kPassiveInstallArgs);
  if (!started) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return started;
}

}  // namespace nomlark::native_update
