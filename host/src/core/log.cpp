#include "core/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <mutex>

namespace nomlark::log {
namespace {

// All targets share one distributing sink, so sinks can be added after the
// loggers exist (tests add a capture sink, main adds stderr and a file).
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = std::string(spdlog::level::to_string_view(msg.level).data(),
                                   spdlog::level::to_string_view(msg.level).size());
    line += '|';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += '|';
    line.append(msg.payload.data(), msg.payload.size());
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace

std::shared_ptr<spdlog::logger> target(const char* name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
  logger->set_level(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::sink> file_sink(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  try {
    // The path as the system names it (UTF-16 on Windows): a narrow name
    // would go through the ANSI code page and miss a non-ASCII folder.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.native(), 1 << 20, 2);
    sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %n: %v");
    return sink;
  } catch (const spdlog::spdlog_ex&) {
    return nullptr;
  }
}

void init_logging(const std::optional<std::filesystem::path>& file) {
  auto stderr_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  stderr_sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  shared_sink()->add_sink(stderr_sink);
  // An unwritable log folder leaves stderr as the only sink.
  if (auto sink = file ? file_sink(*file) : nullptr) shared_sink()->add_sink(std::move(sink));
}

void flush() { shared_sink()->flush(); }

struct Capture::Impl {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

Capture::Capture() : impl_(std::make_unique<Impl>()) { shared_sink()->add_sink(impl_->sink); }
Capture::~Capture() { shared_sink()->remove_sink(impl_->sink); }
std::vector<std::string> Capture::lines() const { return impl_->sink->lines(); }
bool Capture::contains(const std::string& line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace nomlark::log
