/*
 * Holds the HTTP rules both backends share, as functions over strings and the Request. A backend's
 * fetch callback runs one hop: judge_headers decides between following a redirect, failing and
 * reading a body, and deliver_body takes each chunk read. follow_redirects drives the hops,
 * checking each URL's scheme before it is fetched and bounding the chain.
 */
#include "http/http_client.h"

#include <algorithm>
#include <cctype>

namespace nomlark::http {
namespace {

// The cast through unsigned char is needed because std::tolower on a negative char is undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Only tab and printable ASCII pass; any other control byte, or a byte above 0x7E, rejects the
// whole value.
bool visible_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (!iequals(key, name)) continue;
    // Only the first matching header counts: a later one of the same name is not consulted even
    // when this value is rejected.
    if (!visible_text(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

Status check_scheme(std::string_view scheme, Schemes allowed) {
  if (allowed == Schemes::HttpsOnly) {
    if (scheme == "https") return {};
    return Err{"Protocol \"" + std::string(scheme) + "\" not supported"};
  }
  if (scheme == "https" || scheme == "http") return {};
  return Err{"unsupported URL scheme " + std::string(scheme) + " (only http and https)"};
}

std::string resolve_location(std::string_view base, std::string_view location) {
  if (url_scheme(location)) return std::string(location);
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(location);
  if (location.starts_with("//")) return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
  const auto path_start = base.find_first_of("/?#", scheme_end + 3);
  const std::string_view origin = base.substr(0, path_start);
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  const std::string_view rest = path_start == std::string_view::npos ? "" : base.substr(path_start);
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (location.starts_with("?")) return std::string(origin) + std::string(path) + std::string(location);
  const auto dir_end = path.rfind('/');
  const std::string_view dir = dir_end == std::string_view::npos ? "/" : path.substr(0, dir_end + 1);
  return std::string(origin) + std::string(dir) + std::string(location);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string status_text(long status) { return "The requested URL returned error: " + std::to_string(status); }

Failure timeout_failure(long long elapsed_ms, std::size_t received) {
  return {FailureKind::Timeout, "Operation timed out after " + std::to_string(elapsed_ms) + " milliseconds with " +
                                    std::to_string(received) + " bytes received"};
}

Failure connect_timeout_failure(long long elapsed_ms) {
  return {FailureKind::ConnectTimeout, "Connection timed out after " + std::to_string(elapsed_ms) + " milliseconds"};
}

Failure stalled_failure(const LowSpeed& floor) {
  return {FailureKind::Stalled, "Operation too slow. Less than " + std::to_string(floor.bytes_per_second) +
                                    " bytes/sec transferred the last " + std::to_string(floor.window.count()) +
                                    " seconds"};
}

Failure cancelled_failure() { return {FailureKind::Stopped, "the transfer was cancelled"}; }

HeadersVerdict judge_headers(const Request& request, const std::string& url, const Response& response) {
  // A redirect without a Location header falls through and is judged as an ordinary response.
  if (request.follow_redirects && is_redirect(response.status)) {
    if (const auto location = response.header("location")) return FollowTo{resolve_location(url, *location)};
  }
  if (response.status >= 400) return Failure{FailureKind::HttpStatus, status_text(response.status)};
  std::optional<std::uint64_t> announced;
  // The length counts only as 1 to 19 plain digits: 19 digits always fit in 64 bits, so stoull
  // cannot throw, and any other value leaves the length unannounced.
  if (const auto length = response.header("content-length");
      length && !length->empty() && length->size() <= 19 && length->find_first_not_of("0123456789") == std::string::npos)
    announced = std::stoull(*length);
  if (request.over_cap == OverCap::Fail && announced && *announced > request.body_cap)
    return Failure{FailureKind::TooLarge, "Maximum file size exceeded"};
  return ReadBody{announced};
}

Delivered deliver_body(const Request& request, std::size_t received, std::optional<std::uint64_t> announced,
                       std::string_view chunk, Response& response, const std::function<void(std::size_t)>& counted) {
  const std::size_t room = request.body_cap - received;
  bool cut = false;
  if (chunk.size() > room) {
    if (request.over_cap == OverCap::Fail) {
      return {0, false,
              Failure{FailureKind::TooLarge, "the response is larger than " + std::to_string(request.body_cap) + " bytes"}};
    }
    // Example: cap 100, 90 received, a 64-byte chunk leaves room for 10, so 10 bytes are kept and
    // the transfer ends as cut.
    chunk = chunk.substr(0, room);
    cut = true;
  }
  // Counted before the sink runs, so bytes a sink refuses are still counted.
  counted(chunk.size());
  const Failure stopped{FailureKind::Stopped, "the receiver stopped the transfer"};
  if (!request.sink) {
    response.body.append(chunk);
  } else {
    // A throwing sink is treated like one answering false.
    try {
      if (!request.sink(chunk, announced)) return {chunk.size(), false, stopped};
    } catch (...) {
      return {chunk.size(), false, stopped};
    }
  }
  return {chunk.size(), !cut, std::nullopt};
}

Outcome follow_redirects(const Request& request, const std::function<Hop(const std::string& url)>& fetch) {
  constexpr int kMaxRedirects = 10;
  std::string url = request.url;
  // The request plus ten redirects may be fetched; an eleventh Location fails.
  for (int redirects = 0;; ++redirects) {
    const auto scheme = url_scheme(url);
    if (!scheme) return Failure{FailureKind::Other, "invalid URL: Bad scheme"};
    if (auto allowed = check_scheme(*scheme, request.schemes); !allowed)
      return Failure{FailureKind::Other, allowed.error()};
    Hop hop = fetch(url);
    if (hop.failure) {
      // The response is attached only when headers had arrived, so a URL or connection failure
      // carries none.
      if (hop.has_headers) hop.failure->response = std::move(hop.response);
      return std::move(*hop.failure);
    }
    if (!hop.next) return std::move(hop.response);
    if (redirects == kMaxRedirects)
      return Failure{FailureKind::Other, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"};
    url = std::move(*hop.next);
  }
}

}  // namespace nomlark::http
