// A page whose web process ends is loaded again, but not in a loop.
#include <gtest/gtest.h>

#include <vector>

#include "platform/process_end_guard.h"

namespace nomlark::platform {
namespace {

using std::chrono::seconds;

TEST(ProcessEndGuard, ReloadsUntilThePageKeepsEndingItsProcess) {
  const auto t0 = ProcessEndGuard::Clock::time_point{} + seconds(1000);
  const struct {
    const char* what;
    std::vector<seconds> ends;  // after t0
    std::vector<bool> reloads;
  } cases[] = {
      {"a single crash", {seconds(0)}, {true}},
      {"four quick ends: the fourth is left", {seconds(0), seconds(5), seconds(10), seconds(15)}, {true, true, true, false}},
      {"and so is every quick one after it", {seconds(0), seconds(1), seconds(2), seconds(3), seconds(4)},
       {true, true, true, false, false}},
      {"ends 30 s apart never count together", {seconds(0), seconds(30), seconds(60), seconds(90), seconds(120)},
       {true, true, true, true, true}},
      {"a quiet spell starts the count again",
       {seconds(0), seconds(1), seconds(2), seconds(100), seconds(101), seconds(102)},
       {true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessEndGuard guard;
    std::vector<bool> reloads;
    for (auto at : c.ends) reloads.push_back(guard.ended(t0 + at));
    EXPECT_EQ(reloads, c.reloads);
  }
}

}  // namespace
}  // namespace nomlark::platform
