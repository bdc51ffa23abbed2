#pragma once
// Blocking HTTP GET requests: one interface, one backend per platform
// (libsoup on Linux, WinHTTP on Windows).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/url.h"

namespace nomlark::http {

enum class Schemes {
  HttpAndHttps,
  HttpsOnly,  // also for every redirect
};

enum class OverCap {
  Cut,   // the body is what fits; the request still succeeds
  Fail,  // the request fails, and an announced length beyond the cap is refused before the body
};

// Slower than `bytes_per_second` on average over a whole `window` fails the transfer.
struct LowSpeed {
  std::size_t bytes_per_second = 0;
  std::chrono::seconds window{0};
};

// Receives the body piece by piece with the length the server announced, if
// any. Answering false stops the transfer (a failure of kind Stopped).
using BodySink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> announced)>;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  // "name: value", sent in this order; libsoup sends the names it knows
  // (Accept, Range...) before the others, each group in this order.
  std::vector<std::string> headers;
  Schemes schemes = Schemes::HttpAndHttps;
  bool follow_redirects = false;
  std::chrono::milliseconds deadline{0};          // the whole exchange, body included; 0: none
  std::chrono::milliseconds connect_deadline{0};  // TCP and TLS; 0: only the overall deadline
  std::optional<LowSpeed> low_speed;
  std::size_t body_cap = std::numeric_limits<std::size_t>::max();
  OverCap over_cap = OverCap::Cut;
  std::string ca_file;  // an extra trusted CA (PEM); empty: the system's trust alone
  BodySink sink;        // empty: the body is collected into Response::body
  // A stop request ends the transfer at any stage (a failure of kind Stopped),
  // within about a second when it is waiting on the network.
  std::stop_token stop;
};

struct Response {
  long status = 0;
  // Of the final response, in arrival order; libsoup lists the names it
  // knows first, in its own spelling, so find them with header().
  Headers headers;
  std::string body;  // empty when the request had a sink

  // find_header in these headers.
  std::optional<std::string> header(std::string_view name) const;
};

enum class FailureKind {
  ConnectTimeout,  // no connection (TCP and TLS) within the connect deadline
  Timeout,         // the overall deadline passed
  Stalled,         // slower than the low-speed floor for the whole window
  TooLarge,        // the body is, or was announced, larger than the cap (OverCap::Fail)
  HttpStatus,      // the final status is 400 or above
  Stopped,         // the body sink answered false, or the stop token was triggered
  Other,           // URL, scheme, connection, TLS, protocol
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::string text;  // the client's own description
  // Status and headers when the failure came after they had arrived (the
  // body holds what was read by then).
  std::optional<Response> response;
};

// The response, or why there is none.
class [[nodiscard]] Outcome {
 public:
  Outcome(Response response) : v_(std::move(response)) {}  // NOLINT: implicit by design
  Outcome(Failure failure) : v_(std::move(failure)) {}     // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  Response& value() & { return std::get<0>(v_); }
  Response&& value() && { return std::get<0>(std::move(v_)); }
  Response* operator->() { return &value(); }
  const Failure& failure() const { return std::get<1>(v_); }
  Failure& failure() { return std::get<1>(v_); }

 private:
  std::variant<Response, Failure> v_;
};

// A client for a series of requests: it keeps its connections open between
// them, so fetching many files from one host pays for TLS once. One request
// at a time.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Outcome get(const Request& request);

 private:
  struct Backend;
  std::unique_ptr<Backend> backend_;
};

// The rules both backends share.

// The first header of that name (any case) when its value is visible ASCII
// text; nothing when it is missing or not text.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Whether a URL of that scheme may be fetched; the refusal names the scheme.
Status check_scheme(std::string_view scheme, Schemes allowed);

// The absolute URL a Location header value leads to from `base`: absolute,
// scheme-relative, host-relative, query-only or path-relative (dot segments
// are left to the server).
std::string resolve_location(std::string_view base, std::string_view location);

// The statuses that a followed redirect leaves by its Location.
bool is_redirect(long status);

// The text of a failing final status.
std::string status_text(long status);

// The failures of the bounds a request sets, with their texts.
Failure timeout_failure(long long elapsed_ms, std::size_t received);
Failure connect_timeout_failure(long long elapsed_ms);
Failure stalled_failure(const LowSpeed& floor);
Failure cancelled_failure();

// What a response's headers decide: a redirect to follow, a failure, or a
// body to read with the length the server announced.
struct FollowTo {
  std::string url;
};
struct ReadBody {
  std::optional<std::uint64_t> announced;
};
using HeadersVerdict = std::variant<FollowTo, Failure, ReadBody>;
HeadersVerdict judge_headers(const Request& request, const std::string& url, const Response& response);

// One piece of a body handed on as the request asks: into the response or
// to its sink, up to the cap, where it is cut or fails. `counted` hears of
// the bytes taken before the sink does.
struct Delivered {
  std::size_t bytes = 0;
  bool more = true;  // false: the transfer ends here (cut, refused or stopped)
  std::optional<Failure> failure;
};
Delivered deliver_body(const Request& request, std::size_t received, std::optional<std::uint64_t> announced,
                       std::string_view chunk, Response& response, const std::function<void(std::size_t)>& counted);

// One request of an exchange as a backend made it: its failure if any, the
// response so far, and the URL a followed redirect leads to.
struct Hop {
  std::optional<Failure> failure;
  Response response;
  bool has_headers = false;
  std::optional<std::string> next;
};

// The request and every redirect it follows, at most ten, each URL's scheme
// checked before `fetch` asks for it. A failure after the headers keeps them
// and the body so far.
Outcome follow_redirects(const Request& request, const std::function<Hop(const std::string& url)>& fetch);

}  // namespace nomlark::http
