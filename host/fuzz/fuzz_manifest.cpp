// The OTA manifest, read after its signature checked out. Its id goes into a
// request header later, so whatever is read must carry a header-safe one.
#include "fuzz_check.h"
#include "ota/ota.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto manifest = ota::parse_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().empty());
    return 0;
  }
  FUZZ_CHECK(ota::is_header_safe_id(manifest->id));
  for (const auto& asset : manifest->assets) (void)ota::is_valid_file_key(asset.key);
  return 0;
}
