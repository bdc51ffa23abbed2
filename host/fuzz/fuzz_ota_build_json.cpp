// ota-build.json of an embedded or OTA build: its builtAt stamp.
#include "fuzz_check.h"
#include "ota/ota.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string built_at = ota::stamp_built_at(text);
  FUZZ_CHECK(built_at.size() <= text.size());
  (void)ota::predates(built_at, ota::first19(built_at));
  return 0;
}
