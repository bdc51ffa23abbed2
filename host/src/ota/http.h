#pragma once
// The OTA side of HTTP: GETs with an overall timeout, a body cap that cuts
// the body, statuses of 400 and above as failures, only http and https URLs
// and no redirects.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "http/http_client.h"

namespace nomlark::ota {

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // "name: value", sent in this order
  std::chrono::milliseconds timeout{0};  // the whole exchange, body included
  std::size_t body_cap = 0;  // bytes beyond are not read; the body is what was read
  std::string ca_file;       // extra trusted CA (PEM); empty = system trust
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

// A client for a series of requests: it keeps its connections open between
// them, so fetching many files from one host pays for TLS once.
class HttpClient {
 public:
  HttpClient(std::chrono::milliseconds timeout, std::string ca_file);

  // Fails with the client's message when the request cannot be made or
  // answered (URL, connection, TLS, timeout before the headers, status >= 400).
  // With a sink the body goes there piece by piece, within the cap, and the
  // response's body stays empty; a stop request ends the transfer.
  Result<HttpResponse> get(const std::string& url, const std::vector<std::string>& headers, std::size_t body_cap,
                           http::BodySink sink = {}, std::stop_token stop = {});

 private:
  http::Client client_;
  std::chrono::milliseconds timeout_;
  std::string ca_file_;
};

// One request with a client of its own.
Result<HttpResponse> http_get(const HttpGet& request);

}  // namespace nomlark::ota
