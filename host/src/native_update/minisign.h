#pragma once
// Minisign public keys and signatures, and their verification with libsodium.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nomlark::native_update::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class Algorithm {
  Ed25519,         // "Ed": the signature covers the file itself
  Ed25519Blake2b,  // "ED": the signature covers the BLAKE2b-512 hash of the file
};

struct Signature {
  Algorithm algorithm = Algorithm::Ed25519Blake2b;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};  // over signature || trusted comment
};

// The two-line public-key text: an untrusted comment, then the Base64 key line.
Result<PublicKey> parse_public_key(std::string_view text);
// The four-line signature file text.
Result<Signature> parse_signature(std::string_view text);

// Strict standard Base64, padding included.
Result<std::string> decode_base64(std::string_view text);

// The key id as key files name it: upper-case hex of the little-endian number,
// without leading zeros.
std::string key_id_hex(const KeyId& id);

// Checks the key id, the signature over the file and the global signature over
// the trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::span<const unsigned char> file);

}  // namespace nomlark::native_update::minisign
