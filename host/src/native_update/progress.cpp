#include "native_update/progress.h"

namespace nomlark::native_update {

std::optional<Json> ProgressThrottle::on_chunk(uint64_t length, std::optional<uint64_t> total, Clock::time_point now) {
  received_ += length;
  if (now - last_event_ < kInterval) return std::nullopt;
  last_event_ = now;
  Json payload = Json::object();
  payload["received"] = received_;
  payload["total"] = total ? Json(*total) : Json(nullptr);
  return payload;
}

}  // namespace nomlark::native_update
