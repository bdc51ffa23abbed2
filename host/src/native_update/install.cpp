#include "native_update/install.h"

#include <fstream>
#include <random>

namespace nomlark::native_update {
namespace {

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string suffix;
  for (int i = 0; i < 16; ++i) suffix += "0123456789abcdef"[digit(device)];
  return suffix;
}

}  // namespace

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
