// state.json as the OTA store reads it back: what it accepts, written again,
// reads back the same.
#include "fuzz_check.h"
#include "ota/ota.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto saved = ota::parse_saved(fuzz::as_text(data, size));
  if (!saved) return 0;
  const std::string written = ota::saved_json(*saved);
  const auto again = ota::parse_saved(written);
  FUZZ_CHECK(again && *again == *saved);
  FUZZ_CHECK(ota::saved_json(*again) == written);
  return 0;
}
