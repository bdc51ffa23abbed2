#include "core/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace nomlark {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_';
}

// A bracketed IPv6 literal: hexadecimal digits, colons and dots (an IPv4 tail).
bool ipv6_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

std::optional<unsigned> port_number(std::string_view digits) {
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"
  const auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  return lowered(scheme);
}

std::optional<std::string> url_origin(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Browsers end the authority at a backslash as at a slash: read otherwise,
  // "http://evil.example\@localhost/" would pass for localhost.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  // The port follows the last colon outside an IPv6 literal's brackets.
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  std::string_view host = authority;
  std::optional<unsigned> port;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      port = port_number(digits);
      if (!port) return std::nullopt;
    }
  }
  const bool plain_host = !host.empty() && std::all_of(host.begin(), host.end(), host_char);
  if (!plain_host && !ipv6_literal(host)) return std::nullopt;

  std::string origin = *scheme + "://" + lowered(host);
  const bool default_port = (*scheme == "http" && port == 80u) || (*scheme == "https" && port == 443u);
  if (port && !default_port) origin += ":" + std::to_string(*port);
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = url_origin(a);
  return first && first == url_origin(b);
}

}  // namespace nomlark
