#pragma once
// HTTPS GET with libcurl, handing every received chunk to a callback.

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

// Fetches `url` over https only (redirects included), trusting `ca_file` when
// it is not empty and the system's CAs otherwise. Any final status outside
// 2xx is an error.
Result<Bytes> https_get(const std::string& url, const std::string& ca_file, const OnChunk& on_chunk = {});

}  // namespace nomlark::native_update
