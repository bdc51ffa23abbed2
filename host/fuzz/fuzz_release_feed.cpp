// The native-update release feed: a release is offered only when newer than
// the host, that is of a higher precedence, or of the same precedence with a
// higher decimal build number (1.0.2+5 over the host's 1.0.2+4).
#include <algorithm>

#include "fuzz_check.h"
#include "native_update/feed.h"
#include "native_update/version.h"

using namespace nomlark;
using namespace nomlark::native_update;

namespace {

// Whether `build` is a decimal number above 4, the host's build, read as text
// so that no number is too large for it.
bool build_above_4(std::string_view build) {
  if (build.empty() || !std::all_of(build.begin(), build.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  build.remove_prefix(std::min(build.find_first_not_of('0'), build.size()));
  return build.size() > 1 || (build.size() == 1 && build[0] > '4');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Version current = *parse_version("1.0.2+4");
  const auto release = read_feed(fuzz::as_text(data, size), "linux-x86_64", current);
  if (!release || !*release) return 0;
  const auto version = parse_version((*release)->version);
  FUZZ_CHECK(version.ok());
  const int precedence = compare_precedence(*version, current);
  FUZZ_CHECK(precedence > 0 || (precedence == 0 && build_above_4(version->build)));
  return 0;
}
