#pragma once
// A minimal HTTP/1.1 client over a loopback socket that keeps the answer as
// sent: header order, exact bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nomlark::testing {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// Sends one request with "Connection: close" and reads the whole answer.
// `host` is "localhost", "127.0.0.1" or "::1".
std::optional<RawResponse> http_request(uint16_t port, const std::string& method, const std::string& target,
                                        const std::string& host = "localhost", const std::string& body = {});

}  // namespace nomlark::testing
