#include "native_update/fetch.h"

#include "http/http_client.h"

namespace nomlark::native_update {

std::string size_text(std::size_t bytes) {
  if (bytes > 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<Bytes> https_get(const std::string& url, const std::string& ca_file, const TransferLimits& limits,
                        const OnChunk& on_chunk) {
  Bytes body;
  bool failed_inside = false;
  http::Request request{
      .url = url,
      // The download URL comes from the feed: only https may be fetched, also after a redirect.
      .schemes = http::Schemes::HttpsOnly,
      .follow_redirects = true,
      .connect_deadline = limits.connect_timeout,
      .low_speed = http::LowSpeed{limits.low_speed_floor, limits.low_speed_window},
      .body_cap = limits.max_bytes,
      .over_cap = http::OverCap::Fail,
      .ca_file = ca_file,
      .sink = [&](std::string_view chunk, std::optional<uint64_t> total) {
        try {
          body.insert(body.end(), chunk.begin(), chunk.end());
          if (on_chunk) on_chunk(chunk.size(), total);
          return true;
        } catch (...) {
          failed_inside = true;
          return false;
        }
      }};
  auto outcome = http::Client().get(request);
  if (!outcome) {
    const auto& failure = outcome.failure();
    switch (failure.kind) {
      case http::FailureKind::Stopped:
        if (failed_inside) return Err{"receiving " + url + " failed"};
        break;
      case http::FailureKind::TooLarge:
        return Err{"the response is larger than " + size_text(limits.max_bytes)};
      case http::FailureKind::ConnectTimeout:
        return Err{"no connection within " + std::to_string(limits.connect_timeout.count()) + " s"};
      case http::FailureKind::Stalled:
        return Err{"the transfer stalled: less than " + size_text(limits.low_speed_floor) + " per second for " +
                   std::to_string(limits.low_speed_window.count()) + " s"};
      default:
        break;
    }
    return Err{failure.text};
  }
  const long status = outcome->status;
  if (status < 200 || status > 299) return Err{"HTTP status " + std::to_string(status)};
  return body;
}

}  // namespace nomlark::native_update
