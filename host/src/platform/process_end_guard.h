#pragma once
// Whether a page whose web process has just ended is loaded again. A page
// whose process keeps ending (more than three times in a row, each within 30 s
// of the one before) is left as it is: reloading it would only loop.

#include <chrono>
#include <optional>

namespace nomlark::platform {

class ProcessEndGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxQuickEnds = 3;
  static constexpr Clock::duration kQuickEnd = std::chrono::seconds(30);

  // Counts an end at `now`; true when the page should be reloaded.
  bool ended(Clock::time_point now) {
    quick_ends_ = last_end_ && now - *last_end_ < kQuickEnd ? quick_ends_ + 1 : 1;
    last_end_ = now;
    return quick_ends_ <= kMaxQuickEnds;
  }

 private:
  std::optional<Clock::time_point> last_end_;
  int quick_ends_ = 0;
};

}  // namespace nomlark::platform
