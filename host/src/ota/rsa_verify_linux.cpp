// The RSA check with OpenSSL.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "ota/rsa_verify.h"

namespace nomlark::ota {
namespace {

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

Result<bool> verify_rsa_sha256(const std::string& public_key_pem, std::string_view signature, std::string_view body) {
  auto key = read_public_key(public_key_pem);
  if (!key) return key.err();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  const bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key->get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
      static_cast<int>(signature.size()) == EVP_PKEY_get_size(key->get()) &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  ERR_clear_error();
  return verified;
}

}  // namespace nomlark::ota
