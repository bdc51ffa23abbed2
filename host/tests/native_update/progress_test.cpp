#include "native_update/progress.h"

#include <gtest/gtest.h>

namespace nomlark::native_update {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressThrottle::Clock;

TEST(ProgressThrottle, FirstChunkAlwaysEmitsThenAtMostOnePer250Ms) {
  const auto t0 = Clock::time_point{} + 10h;
  ProgressThrottle throttle(t0);
  const struct {
    std::chrono::milliseconds at;
    uint64_t length;
    std::optional<uint64_t> emitted_received;
  } steps[] = {
      {0ms, 100, 100},   // the start counts as 250 ms after the last event
      {1ms, 50, {}},
      {249ms, 50, {}},
      {250ms, 25, 225},  // exactly one interval later
      {400ms, 5, {}},
      {499ms, 5, {}},
      {500ms, 0, 235},
      {5000ms, 1, 236},
  };
  for (const auto& step : steps) {
    const auto payload = throttle.on_chunk(step.length, 1000, t0 + step.at);
    ASSERT_EQ(payload.has_value(), step.emitted_received.has_value()) << step.at.count() << " ms";
    if (payload) {
      EXPECT_EQ(payload->dump(), R"({"received":)" + std::to_string(*step.emitted_received) + R"(,"total":1000})");
    }
  }
}

TEST(ProgressThrottle, AnUnannouncedTotalIsNull) {
  ProgressThrottle throttle(Clock::now());
  const auto payload = throttle.on_chunk(4096, std::nullopt, Clock::now());
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->dump(), R"({"received":4096,"total":null})");
}

}  // namespace
}  // namespace nomlark::native_update
