/*
 * Wraps the general HTTP client for OTA requests. Each GET is built with fixed rules: http and
 * https only, no redirects, the body cut at the cap, and the client's own deadline and CA file.
 * The outcome becomes either an HttpResponse or an error text. http_get makes one request with a
 * client created just for it.
 */
#include "ota/http.h"

namespace nomlark::ota {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return http::find_header(headers, name);
}

HttpClient::HttpClient(std::chrono::milliseconds timeout, std::string ca_file)
    : timeout_(timeout), ca_file_(std::move(ca_file)) {}

Result<HttpResponse> HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                     std::size_t body_cap, http::BodySink sink, std::stop_token stop) {
  // The deadline is the whole exchange. A body over the cap is cut rather than refused.
  http::Request request{.url = url,
                        .headers = headers,
                        .schemes = http::Schemes::HttpAndHttps,
                        .follow_redirects = false,
                        .deadline = timeout_,
                        .body_cap = body_cap,
                        .over_cap = http::OverCap::Cut,
                        .ca_file = ca_file_,
                        .sink = std::move(sink),
                        .stop = std::move(stop)};
  auto outcome = client_.get(request);
  if (outcome) {
    auto& r = outcome.value();
    return HttpResponse{r.status, std::move(r.headers), std::move(r.body), std::nullopt};
  }
  auto& failure = outcome.failure();
  // A failing status is no answer at all; any other failure after the
  // headers leaves them readable with the body marked broken.
  if (failure.kind == http::FailureKind::HttpStatus || !failure.response) return Err{std::move(failure.text)};
  auto& r = *failure.response;
  return HttpResponse{r.status, std::move(r.headers), std::move(r.body), std::move(failure.text)};
}

Result<HttpResponse> http_get(const HttpGet& request) {
  // The temporary client passes no sink, so the body ends up in the returned response.
  return HttpClient(request.timeout, request.ca_file).get(request.url, request.headers, request.body_cap);
}

}  // namespace nomlark::ota
