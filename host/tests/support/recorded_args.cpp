#include "support/recorded_args.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace nomlark::testing {
namespace {

std::filesystem::path record_of(const std::filesystem::path& program) {
  return std::filesystem::path(program) += ".args";
}

}  // namespace

std::optional<std::string> wait_for_recorded_args(const std::filesystem::path& program) {
  const auto record = record_of(program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!std::filesystem::exists(record)) return std::nullopt;
  return read_file(record);
}

void remove_recorded_program(const std::filesystem::path& program) {
  // The program has written its record; it may take a moment more to end
  // and let go of its file.
  std::error_code ec;
  for (int i = 0; i < 100 && !std::filesystem::remove(program, ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::filesystem::remove(record_of(program), ec);
}

std::vector<std::filesystem::path> setup_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("nomlark-setup-")) found.push_back(e.path());
  }
  return found;
}

std::filesystem::path new_setup_program(const std::filesystem::path& dir,
                                        const std::vector<std::filesystem::path>& before) {
  std::filesystem::path found;
  for (const auto& path : setup_files(dir)) {
    if (std::find(before.begin(), before.end(), path) == before.end() && path.extension() == ".exe") found = path;
  }
  return found;
}

}  // namespace nomlark::testing
