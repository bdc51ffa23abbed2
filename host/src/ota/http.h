#pragma once
// One blocking HTTP GET with libcurl: an overall timeout, a cap on the body,
// statuses of 400 and above as failures, and only http and https URLs.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace nomlark::ota {

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // "name: value", sent in this order
  std::chrono::milliseconds timeout{0};  // the whole exchange, body included
  std::size_t body_cap = 0;  // bytes beyond are not read; the body is what was read
  std::string ca_file;       // extra trusted CA bundle; empty = system trust
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string body;
  // Set when the exchange failed after the headers had arrived.
  std::optional<std::string> body_error;

  // The first header of that name (any case) when its value is visible
  // ASCII text; nothing when it is missing or not text.
  std::optional<std::string> header(std::string_view name) const;
};

// Fails with the client's message when the request cannot be made or
// answered (URL, connection, TLS, timeout before the headers, status >= 400).
Result<HttpResponse> http_get(const HttpGet& request);

}  // namespace nomlark::ota
