// The x-ota-signature header: its sig item, then the item's base64 value.
#include "fuzz_check.h"
#include "ota/ota.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view header = fuzz::as_text(data, size);
  const auto sig = ota::signature_item(header);
  if (!sig) return 0;
  FUZZ_CHECK(header.find("sig") != std::string_view::npos);
  FUZZ_CHECK(sig->size() <= header.size());
  const auto decoded = ota::decode_base64_strict(*sig);
  FUZZ_CHECK(decoded.ok() == fuzz::reference_base64(*sig).has_value());
  return 0;
}
