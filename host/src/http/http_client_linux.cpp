// The HTTP client on libcurl. One easy handle per client: a reset between
// requests forgets their options but keeps the open connections.
#include <curl/curl.h>

#include <mutex>

#include "http/http_client.h"

namespace nomlark::http {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response response;
  std::size_t received = 0;
  bool headers_done = false;
  bool capped = false;     // cut at the cap, as asked
  bool too_large = false;  // beyond the cap, which fails
  bool stopped = false;    // the sink said stop
  bool cancelled = false;  // the stop token was triggered
};

std::string_view trim_http(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim 1xx or a redirect): only the final one's headers count.
    t.response.headers.clear();
    const auto space = line.find(' ');
    t.response.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t.headers_done = false;
  } else if (trim_http(line).empty()) {
    if (t.response.status >= 200) t.headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_http(line.substr(colon + 1))));
  }
  return size * count;
}

// Hands a piece of the body on; false when the transfer must stop.
bool deliver(Transfer& t, std::string_view chunk) {
  t.received += chunk.size();
  if (!t.request->sink) {
    t.response.body.append(chunk);
    return true;
  }
  curl_off_t announced = -1;
  std::optional<std::uint64_t> total;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
    total = static_cast<std::uint64_t>(announced);
  if (t.request->sink(chunk, total)) return true;
  t.stopped = true;
  return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::size_t room = t.request->body_cap - t.received;
  try {
    // A short count aborts the transfer.
    if (length > room) {
      if (t.request->over_cap == OverCap::Fail) {
        t.too_large = true;
        return 0;
      }
      t.capped = true;
      (void)deliver(t, std::string_view(data, room));
      return 0;
    }
    return deliver(t, std::string_view(data, length)) ? length : 0;
  } catch (...) {
    // Nothing may unwind through curl.
    t.stopped = true;
    return 0;
  }
}

// libcurl calls it at least once a second, whatever the transfer is waiting for.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  t.cancelled = t.request->stop.stop_requested();
  return t.cancelled ? 1 : 0;
}

// The URL's scheme must be allowed before any connection is made.
Status check_url(const Request& request) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return Err{"out of memory"};
  if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK)
    return Err{std::string("invalid URL: ") + curl_url_strerror(rc)};
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    return Err{"invalid URL: no scheme"};
  const std::string text = scheme;
  curl_free(scheme);
  return check_scheme(text, request.schemes);
}

bool connected(CURL* c) {
  curl_off_t tls = 0;
  curl_off_t tcp = 0;
  char* url = nullptr;
  curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &tls);
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &tcp);
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url);
  // A plain-HTTP connection is up once TCP is; https needs its handshake too.
  const bool plain = url && url_scheme(url) == "http";
  return tls > 0 || (plain && tcp > 0);
}

FailureKind timeout_kind(CURL* c, const Request& request, std::chrono::steady_clock::duration elapsed) {
  // curl rounds its clock to milliseconds and may end a little before our own
  // measure reaches the deadline.
  if (request.deadline.count() > 0 && elapsed + std::chrono::milliseconds(20) >= request.deadline)
    return FailureKind::Timeout;
  if (!connected(c)) return FailureKind::ConnectTimeout;
  return FailureKind::Stalled;
}

}  // namespace

struct Client::Backend {
  std::unique_ptr<CURL, EasyFree> curl;
};

Client::Client() : backend_(std::make_unique<Backend>()) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  backend_->curl.reset(curl_easy_init());
}

Client::~Client() = default;

Outcome Client::get(const Request& request) {
  if (auto url = check_url(request); !url) return Failure{FailureKind::Other, url.error()};
  if (!backend_->curl) return Failure{FailureKind::Other, "cannot create an HTTP client"};
  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& header : request.headers) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) return Failure{FailureKind::Other, "out of memory"};
    (void)list.release();
    list.reset(grown);
  }

  CURL* c = backend_->curl.get();
  Transfer transfer{c, &request};
  char error[CURL_ERROR_SIZE] = {};
  const char* protocols = request.schemes == Schemes::HttpsOnly ? "https" : "http,https";
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_deadline.count()));
  if (request.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed->bytes_per_second));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->window.count()));
  }
  // Refuses an announced size beyond the cap before any byte of the body.
  if (request.over_cap == OverCap::Fail)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_cap));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(c);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The handle outlives this call: it must not keep pointers into it.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.capped)) return std::move(transfer.response);

  Failure failure{FailureKind::Other, error[0] ? error : curl_easy_strerror(rc)};
  if (transfer.cancelled) {
    failure = {FailureKind::Stopped, "the transfer was cancelled"};
  } else if (transfer.stopped) {
    failure = {FailureKind::Stopped, "the receiver stopped the transfer"};
  } else if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    failure.kind = FailureKind::TooLarge;
    if (transfer.too_large) failure.text = "the response is larger than " + std::to_string(request.body_cap) + " bytes";
  } else if (rc == CURLE_HTTP_RETURNED_ERROR) {
    failure.kind = FailureKind::HttpStatus;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = timeout_kind(c, request, elapsed);
  }
  if (transfer.headers_done) failure.response = std::move(transfer.response);
  return failure;
}

}  // namespace nomlark::http
