// The native-update release feed: a release is offered only when newer than
// the host, and its version then reads as a version.
#include "fuzz_check.h"
#include "native_update/feed.h"
#include "native_update/version.h"

using namespace nomlark;
using namespace nomlark::native_update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Version current = *parse_version("1.0.2+4");
  const auto release = read_feed(fuzz::as_text(data, size), "linux-x86_64", current);
  if (!release || !*release) return 0;
  const auto version = parse_version((*release)->version);
  FUZZ_CHECK(version.ok());
  FUZZ_CHECK(compare_precedence(*version, current) > 0);
  return 0;
}
