// The x-ota-signature header, its base64 value and the RSA check of the body.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <memory>

#include "ota/ota.h"

namespace nomlark::ota {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

// The reason of the oldest queued OpenSSL error, and an empty queue after.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

Result<std::unique_ptr<EVP_PKEY, PkeyFree>> read_public_key(const std::string& pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Err{openssl_error("out of memory")};
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Err{openssl_error("no PEM public key")};
  // The scheme is RSA; any other kind of key would verify a different scheme.
  if (!EVP_PKEY_is_a(key.get(), "RSA")) return Err{"not an RSA key"};
  return key;
}

}  // namespace

std::optional<std::string> signature_item(std::string_view header) {
  while (true) {
    const auto comma = header.find(',');
    const std::string_view item = trim(header.substr(0, comma));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == "sig") {
      std::string_view value = item.substr(eq + 1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      return std::string(value);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    header.remove_prefix(comma + 1);
  }
}

Result<std::string> decode_base64_strict(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                   text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  const auto stop = static_cast<std::size_t>(end - text.data());
  if (rc != 0 || stop != text.size()) {
    if (stop >= text.size()) return Err{"incomplete base64 text: length " + std::to_string(text.size()) + " with missing or partial padding"};
    // The decoder stops at the "=" when the padding is wrong or the last
    // character carries bits beyond the data.
    if (text[stop] == '=')
      return Err{"invalid base64 ending at offset " + std::to_string(stop) + ": wrong padding or leftover bits"};
    return Err{"invalid base64 symbol at offset " + std::to_string(stop)};
  }
  out.resize(length);
  return out;
}

Status verify_manifest_signature(const std::string& public_key_pem, std::string_view signature,
                                 std::string_view body) {
  auto key = read_public_key(public_key_pem);
  if (!key) return Err{"public key: " + key.error()};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  const bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key->get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
      static_cast<int>(signature.size()) == EVP_PKEY_get_size(key->get()) &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  ERR_clear_error();
  if (!verified) return Err{"manifest signature verification failed"};
  return {};
}

}  // namespace nomlark::ota
