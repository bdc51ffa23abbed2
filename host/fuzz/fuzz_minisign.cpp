// Minisign public-key and signature texts, and the check of a file against
// them: the input is a key text, a signature text and the file, each after
// the previous one's NUL. The seeds hold real signatures; whatever verifies
// must stop verifying when any part it covers changes.
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "native_update/minisign.h"

using namespace nomlark;
using namespace nomlark::native_update::minisign;

namespace {

bool verifies(const PublicKey& key, const Signature& signature, const std::vector<unsigned char>& file) {
  return verify(key, signature, file).ok();
}

}  // namespace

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
  const std::vector<unsigned char> file(rest.begin(), rest.end());
  const auto verified = verify(*key, *signature, file);
  if (!verified) {
    FUZZ_CHECK(!verified.error().empty());
    return 0;
  }
  // A signature verifies one file, one trusted comment, under one key.
  std::vector<unsigned char> changed = file;
  changed.push_back('\n');
  FUZZ_CHECK(!verifies(*key, *signature, changed));
  if (!file.empty()) {
    changed = file;
    changed[changed.size() / 2] ^= 0x01;
    FUZZ_CHECK(!verifies(*key, *signature, changed));
  }
  Signature other_comment = *signature;
  other_comment.trusted_comment += "x";
  FUZZ_CHECK(!verifies(*key, other_comment, file));
  Signature other_signature = *signature;
  other_signature.signature[0] ^= 0x01;
  FUZZ_CHECK(!verifies(*key, other_signature, file));
  PublicKey other_key = *key;
  other_key.key[0] ^= 0x01;
  FUZZ_CHECK(!verifies(other_key, *signature, file));
  return 0;
}
