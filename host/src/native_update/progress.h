#pragma once
// The "native-update-progress" payloads of one download, at most one per 250 ms.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/json_read.h"

namespace nomlark::native_update {

class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{250};

  // The last event counts as sent one interval before `start`, so the first
  // chunk always yields an event.
  explicit ProgressThrottle(Clock::time_point start) : last_event_(start - kInterval) {}

  // Counts the chunk; answers {"received", "total"} when an event is due at `now`.
  std::optional<Json> on_chunk(uint64_t length, std::optional<uint64_t> total, Clock::time_point now);

 private:
  uint64_t received_ = 0;
  Clock::time_point last_event_;
};

}  // namespace nomlark::native_update
