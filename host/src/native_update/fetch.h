#pragma once
// HTTPS GET of a feed or an installer, handing every received chunk to a
// callback.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace nomlark::native_update {

using Bytes = std::vector<unsigned char>;

// Called per chunk with its length and the total the server announced, if any.
using OnChunk = std::function<void(size_t length, std::optional<uint64_t> total)>;

// Bounds of one transfer.
struct TransferLimits {
  std::chrono::seconds connect_timeout;  // TCP and TLS
  // Slower than `low_speed_floor` bytes per second for the whole window fails.
  std::size_t low_speed_floor;
  std::chrono::seconds low_speed_window;
  std::size_t max_bytes;  // the body may not be larger; the transfer ends when it is
};

// Fetches `url` over https only (redirects included), trusting `ca_file` when
// it is not empty and the system's CAs otherwise. Any final status outside
// 2xx is an error, and so is a transfer beyond the limits.
Result<Bytes> https_get(const std::string& url, const std::string& ca_file, const TransferLimits& limits,
                        const OnChunk& on_chunk = {});

// "1 MiB", "16 KiB" or "100 bytes".
std::string size_text(std::size_t bytes);

}  // namespace nomlark::native_update
