#include "native_update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base64_text.h"

namespace nomlark::native_update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines without their "\n" or "\r\n" ends; a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return Err{"libsodium could not be initialised"};
  if (find_outside_base64(text)) return Err{"not Base64"};
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err{"not Base64"};
  }
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto invalid = [](const char* why) { return Err{std::string("invalid public key: ") + why}; };
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix))
    return invalid("expected an untrusted comment line and a key line");
  const auto raw = decode_base64(lines[1]);
  if (!raw) return invalid("the key line is not Base64");
  PublicKey key;
  if (raw->size() != 2 + key.key_id.size() + key.key.size()) return invalid("the key line has the wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return invalid("unsupported key algorithm");
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 2 + key.key_id.size(), key.key.size());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto invalid = [](const char* why) { return Err{std::string("invalid signature: ") + why}; };
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix))
    return invalid("expected an untrusted comment, a signature, a trusted comment and a global signature");
  Signature sig;
  const auto raw = decode_base64(lines[1]);
  if (!raw) return invalid("the signature line is not Base64");
  if (raw->size() != 2 + sig.key_id.size() + sig.signature.size())
    return invalid("the signature line has the wrong length");
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.algorithm = Algorithm::Ed25519;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.algorithm = Algorithm::Ed25519Blake2b;
  } else {
    return invalid("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), raw->data() + 2 + sig.key_id.size(), sig.signature.size());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(lines[3]);
  if (!global) return invalid("the global signature line is not Base64");
  if (global->size() != sig.global_signature.size()) return invalid("the global signature line has the wrong length");
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

std::string key_id_hex(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    hex += kDigits[*it >> 4];
    hex += kDigits[*it & 0xF];
  }
  // No leading zeros, the way the key file's comment names the key.
  return hex.substr(std::min(hex.find_first_not_of('0'), hex.size() - 1));
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const unsigned char> file) {
  if (!sodium_ready()) return Err{"libsodium could not be initialised"};
  if (signature.key_id != key.key_id)
    return Err{"signature key id " + key_id_hex(signature.key_id) + " does not match the public key id " +
               key_id_hex(key.key_id)};

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  std::span<const unsigned char> signed_bytes = file;
  if (signature.algorithm == Algorithm::Ed25519Blake2b) {
    crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return Err{"signature verification failed: the file does not match its signature"};

  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return Err{"signature verification failed: the trusted comment does not match its signature"};
  return {};
}

}  // namespace nomlark::native_update::minisign
