#pragma once
// Semantic versions as the release feed and the host's own version use them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace nomlark::native_update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // Dot-separated pre-release identifiers: a number or an alphanumeric text.
  std::vector<std::variant<uint64_t, std::string>> pre;
  std::string build;  // a decimal build number orders versions of equal precedence
};

// Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
Result<Version> parse_version(std::string_view text);

// Precedence: negative, zero or positive as a is lower than, equal to or higher than b.
int compare_precedence(const Version& a, const Version& b);

// Which release is newer: precedence first, then, when both build parts are
// decimal numbers, the higher build number (1.0.2+5 is newer than 1.0.2+4).
// A build part that is not one, or a missing one, takes no part.
int compare_versions(const Version& a, const Version& b);

// The decimal number after the first "+" of a version, if any.
std::optional<uint64_t> build_number(const std::string& version);

}  // namespace nomlark::native_update
