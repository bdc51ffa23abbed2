#include "ota/http.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace nomlark::ota {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  HttpResponse response;
  std::size_t cap = 0;
  bool capped = false;
  bool headers_done = false;
};

std::string_view trim_http(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim 1xx): only the final one's headers count.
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

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::size_t room = t.cap - t.response.body.size();
  if (length > room) {
    // Stop reading at the cap: the body is what fits.
    t.response.body.append(data, room);
    t.capped = true;
    return 0;
  }
  t.response.body.append(data, length);
  return length;
}

// Asset URLs come from the manifest: anything but http and https is refused
// before a connection is made.
Status check_scheme(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return Err{"out of memory"};
  if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return Err{std::string("invalid URL: ") + curl_url_strerror(rc)};
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    return Err{"invalid URL: no scheme"};
  std::string text = scheme;
  curl_free(scheme);
  if (text != "https" && text != "http") return Err{"unsupported URL scheme " + text + " (only http and https)"};
  return {};
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!iequals(key, name)) continue;
    const bool text = std::all_of(value.begin(), value.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u == '\t' || (u >= 0x20 && u < 0x7F);
    });
    if (!text) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(std::chrono::milliseconds timeout, std::string ca_file)
    : timeout_(timeout), ca_file_(std::move(ca_file)) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_.reset(curl_easy_init());
}

Result<HttpResponse> HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                                     std::size_t body_cap) {
  if (auto scheme = check_scheme(url); !scheme) return scheme.err();
  if (!curl_) return Err{"cannot create an HTTP client"};
  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& header : headers) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) return Err{"out of memory"};
    (void)list.release();
    list.reset(grown);
  }

  Transfer transfer;
  transfer.cap = body_cap;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl_.get();
  // A reset keeps the open connections but forgets the previous request's options.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());

  const CURLcode rc = curl_easy_perform(c);
  // The handle outlives this call: it must not keep pointers into it.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.capped)) return std::move(transfer.response);
  std::string text = error[0] ? error : curl_easy_strerror(rc);
  if (rc != CURLE_HTTP_RETURNED_ERROR && transfer.headers_done) {
    transfer.response.body_error = std::move(text);
    return std::move(transfer.response);
  }
  return Err{std::move(text)};
}

Result<HttpResponse> http_get(const HttpGet& request) {
  return HttpClient(request.timeout, request.ca_file).get(request.url, request.headers, request.body_cap);
}

}  // namespace nomlark::ota
