// The strict base64 readers of the x-ota-signature header and of minisign
// texts, against a plain reference decoder, and the round trip through
// libsodium's encoder.
#include <sodium.h>

#include "fuzz_check.h"
#include "native_update/minisign.h"
#include "ota/ota.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto expected = fuzz::reference_base64(text);

  const auto ota = ota::decode_base64_strict(text);
  FUZZ_CHECK(ota.ok() == expected.has_value());
  if (ota) FUZZ_CHECK(*ota == *expected);
  const auto minisign = native_update::minisign::decode_base64(text);
  FUZZ_CHECK(minisign.ok() == expected.has_value());
  if (minisign) FUZZ_CHECK(*minisign == *expected);

  // Any bytes, encoded, come back unchanged.
  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  const auto back = ota::decode_base64_strict(encoded);
  FUZZ_CHECK(back && *back == std::string(text));
  FUZZ_CHECK(native_update::minisign::decode_base64(encoded).ok());
  return 0;
}
