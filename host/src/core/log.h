#pragma once
// Leveled records per module target. Each target is its own spdlog logger;
// init_logging installs the sinks (stderr and a file in the app-data folder).

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace nomlark::log {

// Targets: "host", "ota", "native-update", "discord-presence".
std::shared_ptr<spdlog::logger> target(const char* name);

inline std::shared_ptr<spdlog::logger> host() { return target("host"); }
inline std::shared_ptr<spdlog::logger> ota() { return target("ota"); }
inline std::shared_ptr<spdlog::logger> native_update() { return target("native-update"); }
inline std::shared_ptr<spdlog::logger> discord() { return target("discord-presence"); }

// Sends every target's records to stderr and, when given, to a size-capped
// log file. Without a call, records are discarded.
void init_logging(const std::optional<std::filesystem::path>& file);

// The log file that init_logging writes: 1 MiB at most, with two older files
// kept beside it, its folder made when missing; nothing when it cannot be
// opened.
std::shared_ptr<spdlog::sinks::sink> file_sink(const std::filesystem::path& file);

// Writes out whatever the sinks still buffer; for the moment before the
// process ends without running destructors.
void flush();

// Test support: collects every record as "level|target|text".
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nomlark::log
