// Minisign public-key and signature texts, and the check of a file against
// them: the input is a key text, a signature text and the file, each after
// the previous one's NUL.
#include <span>

#include "fuzz_check.h"
#include "native_update/minisign.h"

using namespace nomlark;
using namespace nomlark::native_update::minisign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const auto next = [&rest] {
    const auto nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
  };
  const std::string_view key_text = next();
  const std::string_view signature_text = next();
  const auto key = parse_public_key(key_text);
  const auto signature = parse_signature(signature_text);
  if (key) (void)key_id_hex(key->key_id);
  if (!key || !signature) return 0;
  const std::span<const unsigned char> file(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
  const auto verified = verify(*key, *signature, file);
  if (!verified) FUZZ_CHECK(!verified.error().empty());
  return 0;
}
