// Driver of bench/ota-staging.sh: checks and stages one offered release with
// the real OTA updater, against the web build compiled into this program, and
// prints the figures of the staging step.
//
// usage: ota-staging <data dir> <OTA base URL> <public key PEM file> <CA file>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ota/ota.h"
#include "platform/fake_shell.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ota-staging <data dir> <OTA base URL> <public key PEM> <CA file>\n");
    return 2;
  }
  std::ifstream key_file(argv[3]);
  nomlark::BuildConfig config;
  config.version = "1.0.2+4";
  config.identifier = "com.zentiq.nomlark.desktop";
  config.ota_base_url = argv[2];
  config.ota_public_key_pem.assign(std::istreambuf_iterator<char>(key_file), std::istreambuf_iterator<char>());
  config.ota_ca_file = argv[4];
  nomlark::platform::FakeOs os;
  os.data_dir = fs::path(argv[1]);
  os.temp = fs::temp_directory_path();

  auto ota = nomlark::ota::init_ota(os, config, nomlark::embedded_build());
  auto checked = nomlark::ota::check_for_update(*ota);
  if (!checked || *checked != "update") {
    std::fprintf(stderr, "check: %s\n", checked ? checked->c_str() : checked.error().c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  auto staged = nomlark::ota::download_update(*ota);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  if (!staged) {
    std::fprintf(stderr, "download: %s\n", staged.error().c_str());
    return 1;
  }
  auto saved = ota->state.copy();
  std::size_t files = 0, downloaded = 0, bytes = 0;
  if (saved && saved->pending) {
    files = saved->pending->files.size();
    for (const auto& entry : fs::directory_iterator(ota->blob_dir())) {
      ++downloaded;
      bytes += entry.file_size();
    }
  }
  std::printf("%.1f %zu %zu %zu\n", elapsed.count(), files, downloaded, bytes);
  return 0;
}
