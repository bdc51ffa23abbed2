// The x-ota-signature header and the manifest check it carries: the input is
// the header, then after a NUL the manifest body. Under a key made for the
// run, a body verifies only with the signature made for exactly those bytes.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "fuzz_check.h"
#include "ota/ota.h"

using namespace nomlark;

namespace {

constexpr std::string_view kSignedBody = R"({"id":"u1","createdAt":"2025-04-01T00:00:00.000Z","assets":[]})";

struct RunKey {
  std::string public_pem;
  std::string signature;  // of kSignedBody
};

RunKey make_run_key() {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  FUZZ_CHECK(key != nullptr);
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  FUZZ_CHECK(PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1);
  char* pem = nullptr;
  const long pem_size = BIO_get_mem_data(bio.get(), &pem);
  RunKey run{std::string(pem, static_cast<std::size_t>(pem_size)), std::string(256, '\0')};

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t length = run.signature.size();
  FUZZ_CHECK(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) == 1);
  FUZZ_CHECK(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1);
  FUZZ_CHECK(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(run.signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(kSignedBody.data()), kSignedBody.size()) == 1);
  FUZZ_CHECK(length == run.signature.size());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const RunKey run = make_run_key();
  const std::string_view input = fuzz::as_text(data, size);
  const auto nul = input.find('\0');
  const std::string_view header = input.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  // The run's own signature holds for its body and for no other.
  FUZZ_CHECK(ota::verify_manifest_signature(run.public_pem, run.signature, body).ok() == (body == kSignedBody));

  const auto sig = ota::signature_item(header);
  if (!sig) return 0;
  FUZZ_CHECK(header.find("sig") != std::string_view::npos);
  FUZZ_CHECK(sig->size() <= header.size());
  const auto decoded = ota::decode_base64_strict(*sig);
  FUZZ_CHECK(decoded.ok() == fuzz::reference_base64(*sig).has_value());
  if (!decoded) return 0;
  const auto verified = ota::verify_manifest_signature(run.public_pem, *decoded, body);
  if (verified) FUZZ_CHECK(*decoded == run.signature && body == kSignedBody);
  else FUZZ_CHECK(verified.error() == "manifest signature verification failed");
  return 0;
}
