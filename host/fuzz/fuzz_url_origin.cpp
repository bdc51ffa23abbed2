// The origin rules that gate navigation, page calls and events: the input is
// two URL texts after each other, split at the first NUL. An origin read from
// a URL reads back as itself, sameness of origin is symmetric, and a URL taken
// for the app's origin leads a browser nowhere else: the host a browser reads
// (the authority ends at "/", "\", "?" or "#"; user info ends at the last "@")
// is the app's.
#include <algorithm>
#include <cctype>

#include "core/url.h"
#include "fuzz_check.h"

using namespace nomlark;

namespace {

constexpr std::string_view kApp = "http://localhost:47630/";

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return out;
}

// Whether a browser takes an http URL to the app's host and port, reading
// the text before any decoding; leading zeros of the port mean nothing.
bool browser_reaches_app(std::string_view url) {
  std::string_view rest = url.substr(url.find("//") + 2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view port = authority.substr(colon + 1);
  port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
  return lowered(authority.substr(0, colon)) == "localhost" && port == "47630";
}

void check_origin(std::string_view url) {
  const auto origin = url_origin(url);
  FUZZ_CHECK(same_origin(url, url) == origin.has_value());
  if (!origin) return;
  // "scheme://host[:port]", nothing after it, and a fixed point.
  const auto scheme = url_scheme(url);
  FUZZ_CHECK(scheme && origin->starts_with(*scheme + "://"));
  FUZZ_CHECK(origin->find_first_of("/?#\\@", scheme->size() + 3) == std::string::npos);
  FUZZ_CHECK(*origin == lowered(*origin));
  FUZZ_CHECK(url_origin(*origin) == origin);
  for (const char* tail : {"/", "/a/b?c#d", "?x", "#y"}) FUZZ_CHECK(url_origin(*origin + tail) == origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto nul = input.find('\0');
  const std::string_view a = input.substr(0, nul);
  const std::string_view b = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  check_origin(a);
  check_origin(b);
  FUZZ_CHECK(same_origin(a, b) == same_origin(b, a));
  if (same_origin(a, b)) FUZZ_CHECK(url_origin(a) == url_origin(b));
  for (const std::string_view url : {a, b}) {
    if (!same_origin(kApp, url)) continue;
    FUZZ_CHECK(browser_reaches_app(url));
  }
  return 0;
}
