#include "http/http_client.h"

#include <algorithm>
#include <cctype>

namespace nomlark::http {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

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

}  // namespace nomlark::http
