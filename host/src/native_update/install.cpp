#include "native_update/install.h"

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "core/thread_name.h"

namespace nomlark::native_update {
namespace {

constexpr std::string_view kInstallerPrefix = "nomlark-setup-";
constexpr std::string_view kInstallerExtension = ".exe";
constexpr size_t kSuffixLength = 16;

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string suffix;
  for (size_t i = 0; i < kSuffixLength; ++i) suffix += "0123456789abcdef"[digit(device)];
  return suffix;
}

}  // namespace

Status start_installer(platform::OsServices& os, std::span<const unsigned char> bytes) {
  // A fresh name each time, so no other file in the shared temp folder is reused.
  const auto path =
      os.temp_dir() / (std::string(kInstallerPrefix) + random_suffix() + std::string(kInstallerExtension));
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

bool is_written_installer_name(const std::string& name) {
  if (name.size() != kInstallerPrefix.size() + kSuffixLength + kInstallerExtension.size()) return false;
  if (!name.starts_with(kInstallerPrefix) || !name.ends_with(kInstallerExtension)) return false;
  const auto suffix = std::string_view(name).substr(kInstallerPrefix.size(), kSuffixLength);
  return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::vector<std::filesystem::path> written_installers(const std::filesystem::path& temp) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (is_written_installer_name(it->path().filename().string()) && it->is_regular_file(type_ec))
      found.push_back(it->path());
  }
  return found;
}

std::vector<std::filesystem::path> remove_files(std::vector<std::filesystem::path> files) {
  std::erase_if(files, [](const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return !ec;
  });
  return files;
}

void clean_up_written_installers(const std::filesystem::path& temp) {
  auto left = remove_files(written_installers(temp));
  if (left.empty()) return;
  std::thread([left = std::move(left)]() mutable {
    name_this_thread("installer-cleanup");
    // The installer ends a few seconds after it started this host.
    for (int attempt = 0; attempt < 30 && !left.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      left = remove_files(std::move(left));
    }
  }).detach();
}

}  // namespace nomlark::native_update
