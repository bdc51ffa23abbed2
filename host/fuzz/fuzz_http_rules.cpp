// What a server sends back that the HTTP client reads: response headers and
// the Location of a redirect. The input is a base URL line, a Location line,
// then header lines "name: value". The first header of a name is found in any
// case and only as visible text; a Location without a scheme or "//" stays on
// the base URL's origin, and the scheme gate judges where a redirect leads.
#include <algorithm>
#include <cctype>
#include <vector>

#include "core/url.h"
#include "fuzz_check.h"
#include "http/http_client.h"

using namespace nomlark;

namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return out;
}

bool visible(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

void check_headers(const http::Headers& headers) {
  for (const auto& header : headers) {
    const std::string name = lowered(header.first);
    const auto found = http::find_header(headers, name);
    // The first header of that name in any case decides.
    const auto first =
        std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return lowered(h.first) == name; });
    FUZZ_CHECK(found.has_value() == visible(first->second));
    if (found) FUZZ_CHECK(*found == first->second);
  }
  FUZZ_CHECK(!http::find_header(headers, "x-nomlark-absent"));
}

void check_location(std::string_view base, std::string_view location) {
  const std::string target = http::resolve_location(base, location);
  if (url_scheme(location)) {
    FUZZ_CHECK(target == location);
  } else if (!location.starts_with("//") && url_origin(base) && base.find("://") != std::string_view::npos) {
    FUZZ_CHECK(url_origin(target) == url_origin(base));
  }
  // An https-only client follows a redirect only to https.
  const auto scheme = url_scheme(target);
  if (scheme && http::check_scheme(*scheme, http::Schemes::HttpsOnly)) FUZZ_CHECK(*scheme == "https");
  if (scheme && http::check_scheme(*scheme, http::Schemes::HttpAndHttps)) FUZZ_CHECK(*scheme == "https" || *scheme == "http");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto all = lines(fuzz::as_text(data, size));
  if (all.size() < 2) return 0;
  check_location(all[0], all[1]);
  http::Headers headers;
  for (std::size_t i = 2; i < all.size(); ++i) {
    const auto colon = all[i].find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(all[i].substr(0, colon)), std::string(all[i].substr(colon + 1)));
  }
  check_headers(headers);
  return 0;
}
