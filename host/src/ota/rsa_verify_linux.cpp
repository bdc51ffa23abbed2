// The RSA check with libgcrypt, which the web engine loads into every host
// process anyway: a crypto library of the host's own would cost start-up time
// in the dynamic loader for a check made once in a while. libgcrypt reads no
// key files, so the PEM key's few DER fields are read here; the digest is
// libsodium's SHA-256, as everywhere else.
#include <gcrypt.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "ota/rsa_verify.h"

namespace nomlark::ota {
namespace {

struct SexpFree {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

// For public-key checks alone: no secure memory. The web engine sets the
// library up the same way when it gets there first.
void set_up_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// The DER of the first "PUBLIC KEY" PEM block.
std::optional<std::string> pem_der(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view end = "-----END PUBLIC KEY-----";
  const auto from = pem.find(begin);
  if (from == std::string_view::npos) return std::nullopt;
  const auto body = pem.substr(from + begin.size());
  const auto to = body.find(end);
  if (to == std::string_view::npos) return std::nullopt;
  const std::string_view text = body.substr(0, to);
  std::string der(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* stop = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(der.data()), der.size(), text.data(), text.size(),
                        " \t\r\n", &length, &stop, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      stop != text.data() + text.size() || length == 0)
    return std::nullopt;
  der.resize(length);
  return der;
}

// Takes one DER element of the given tag off the front of `in`: its contents,
// or nothing when the tag differs or the length runs past the input.
std::optional<std::string_view> take(std::string_view& in, unsigned char tag) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != tag) return std::nullopt;
  std::size_t length = static_cast<unsigned char>(in[1]);
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || in.size() < header + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(in[header + i]);
    header += bytes;
  }
  if (in.size() - header < length) return std::nullopt;
  const std::string_view contents = in.substr(header, length);
  in.remove_prefix(header + length);
  return contents;
}

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kBitString = 0x03, kObjectId = 0x06;
// 1.2.840.113549.1.1.1, rsaEncryption.
constexpr std::string_view kRsaEncryption = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";

struct RsaKey {
  std::string_view modulus;   // big-endian, without leading zeros
  std::string_view exponent;
};

// SubjectPublicKeyInfo: the algorithm, then the key as a bit string holding
// RSAPublicKey (modulus, exponent).
Result<RsaKey> read_spki(std::string_view der) {
  const Err malformed{"no PEM public key: malformed key"};
  auto info = take(der, kSequence);
  if (!info || !der.empty()) return malformed;
  auto algorithm = take(*info, kSequence);
  if (!algorithm) return malformed;
  const auto oid = take(*algorithm, kObjectId);
  if (!oid) return malformed;
  // The scheme is RSA; any other kind of key would verify a different scheme.
  if (*oid != kRsaEncryption) return Err{"not an RSA key"};
  auto bits = take(*info, kBitString);
  if (!bits || bits->empty() || (*bits)[0] != '\0') return malformed;
  bits->remove_prefix(1);
  auto numbers = take(*bits, kSequence);
  if (!numbers) return malformed;
  auto modulus = take(*numbers, kInteger);
  const auto exponent = take(*numbers, kInteger);
  if (!modulus || !exponent || modulus->empty() || exponent->empty()) return Err{"unusable RSA key"};
  while (!modulus->empty() && modulus->front() == '\0') modulus->remove_prefix(1);
  if (modulus->empty()) return Err{"unusable RSA key"};
  return RsaKey{*modulus, *exponent};
}

// An S-expression from a gcry_sexp_build format; %b takes an int length and a pointer.
template <typename... Args>
std::optional<Sexp> build(const char* format, Args... args) {
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, format, args...) != 0) return std::nullopt;
  return Sexp(sexp);
}

int size_of(std::string_view bytes) { return static_cast<int>(bytes.size()); }

}  // namespace

Result<bool> verify_rsa_sha256(const std::string& public_key_pem, std::string_view signature, std::string_view body) {
  const auto der = pem_der(public_key_pem);
  if (!der) return Err{"no PEM public key"};
  auto key = read_spki(*der);
  if (!key) return key.err();
  // A signature is exactly as long as the modulus.
  if (signature.size() != key->modulus.size()) return false;

  set_up_gcrypt();
  const auto public_key = build("(public-key (rsa (n %b) (e %b)))", size_of(key->modulus), key->modulus.data(),
                                size_of(key->exponent), key->exponent.data());
  if (!public_key) return Err{"unusable RSA key"};
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
  const auto data = build("(data (flags pkcs1) (hash sha256 %b))", static_cast<int>(digest.size()), digest.data());
  const auto signed_value = build("(sig-val (rsa (s %b)))", size_of(signature), signature.data());
  if (!data || !signed_value) return false;
  return gcry_pk_verify(signed_value->get(), data->get(), public_key->get()) == 0;
}

}  // namespace nomlark::ota
