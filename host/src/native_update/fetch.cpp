#include "native_update/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace nomlark::native_update {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  Bytes body;
  const OnChunk* on_chunk = nullptr;
  size_t max_bytes = 0;
  bool failed_inside = false;
  bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Cut before buffering past the cap; a short count aborts the transfer.
  if (length > t.max_bytes - t.body.size()) {
    t.too_large = true;
    return 0;
  }
  try {
    t.body.insert(t.body.end(), data, data + length);
    if (*t.on_chunk) {
      curl_off_t announced = -1;
      std::optional<uint64_t> total;
      if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
        total = static_cast<uint64_t>(announced);
      (*t.on_chunk)(length, total);
    }
  } catch (...) {
    // Nothing may unwind through curl: a short count aborts the transfer.
    t.failed_inside = true;
    return 0;
  }
  return length;
}

}  // namespace

std::string size_text(std::size_t bytes) {
  if (bytes > 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<Bytes> https_get(const std::string& url, const std::string& ca_file, const TransferLimits& limits,
                        const OnChunk& on_chunk) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err{"could not start an HTTP client"};
  Transfer transfer{curl.get(), {}, &on_chunk, limits.max_bytes};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The download URL comes from the feed: only https may be fetched, also after a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_floor));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
  // Refuses an announced size beyond the cap before any byte of the body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));

  const CURLcode code = curl_easy_perform(c);
  if (transfer.failed_inside) return Err{"receiving " + url + " failed"};
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return Err{"the response is larger than " + size_text(limits.max_bytes)};
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &connected);
    if (connected == 0) return Err{"no connection within " + std::to_string(limits.connect_timeout.count()) + " s"};
    return Err{"the transfer stalled: less than " + size_text(limits.low_speed_floor) + " per second for " +
               std::to_string(limits.low_speed_window.count()) + " s"};
  }
  if (code != CURLE_OK) return Err{error[0] ? std::string(error) : std::string(curl_easy_strerror(code))};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Err{"HTTP status " + std::to_string(status)};
  return std::move(transfer.body);
}

}  // namespace nomlark::native_update
