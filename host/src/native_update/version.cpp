#include "native_update/version.h"

#include <algorithm>
#include <charconv>

namespace nomlark::native_update {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> parse_u64(std::string_view digits) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A numeric core part or numeric pre-release identifier: no leading zeros.
std::optional<uint64_t> parse_numeric(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return parse_u64(text);
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(const std::vector<std::string_view>& parts) {
  return std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
    return !p.empty() && std::all_of(p.begin(), p.end(), is_identifier_char);
  });
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] { return Err{"`" + std::string(text) + "` is not a semantic version"}; };
  Version v;
  std::string_view rest = text;

  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    if (!valid_identifiers(split_dots(build))) return invalid();
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const auto pre = split_dots(rest.substr(dash + 1));
    if (!valid_identifiers(pre)) return invalid();
    for (const auto id : pre) {
      if (all_digits(id)) {
        const auto n = parse_numeric(id);
        if (!n) return invalid();
        v.pre.emplace_back(*n);
      } else {
        v.pre.emplace_back(std::string(id));
      }
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return invalid();
  const auto major = parse_numeric(core[0]);
  const auto minor = parse_numeric(core[1]);
  const auto patch = parse_numeric(core[2]);
  if (!major || !minor || !patch) return invalid();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_precedence(const Version& a, const Version& b) {
  const auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (const int c = three_way(a.major, b.major)) return c;
  if (const int c = three_way(a.minor, b.minor)) return c;
  if (const int c = three_way(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  const auto n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    // Numeric identifiers rank below alphanumeric ones; variant order gives exactly that.
    if (x.index() != y.index()) return three_way(x.index(), y.index());
    if (const int c = three_way(x, y)) return c;
  }
  return three_way(a.pre.size(), b.pre.size());
}

int compare_versions(const Version& a, const Version& b) {
  if (const int c = compare_precedence(a, b)) return c;
  const auto number = [](const std::string& build) { return all_digits(build) ? parse_u64(build) : std::nullopt; };
  const auto x = number(a.build);
  const auto y = number(b.build);
  if (!x || !y) return 0;
  return *x < *y ? -1 : (*y < *x ? 1 : 0);
}

std::optional<uint64_t> build_number(const std::string& version) {
  const auto plus = version.find('+');
  if (plus == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(version).substr(plus + 1);
  // One leading "+" is accepted in front of the digits, as an unsigned parse allows.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (!all_digits(rest)) return std::nullopt;
  return parse_u64(rest);
}

}  // namespace nomlark::native_update
