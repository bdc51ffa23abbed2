// The RSA check with the system's crypto: crypt32 reads the PEM key and
// BCrypt verifies; the digest is libsodium's SHA-256, as everywhere else.
#include <windows.h>
// After windows.h: these need its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <sodium.h>

#include <memory>
#include <vector>

#include "ota/rsa_verify.h"

namespace nomlark::ota {
namespace {

constexpr NTSTATUS kSuccess = 0;

struct KeyClose {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyClose>;

struct LocalFree_ {
  void operator()(void* p) const { LocalFree(p); }
};

Result<Key> read_public_key(const std::string& pem) {
  DWORD der_size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &der_size, nullptr, nullptr))
    return Err{"no PEM public key"};
  std::vector<BYTE> der(der_size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &der_size, nullptr, nullptr))
    return Err{"no PEM public key"};
  CERT_PUBLIC_KEY_INFO* decoded = nullptr;
  DWORD info_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), der_size, CRYPT_DECODE_ALLOC_FLAG,
                           nullptr, &decoded, &info_size))
    return Err{"no PEM public key: error " + std::to_string(GetLastError())};
  const std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFree_> info(decoded);
  // The scheme is RSA; any other kind of key would verify a different scheme.
  if (std::string_view(info->Algorithm.pszObjId) != szOID_RSA_RSA) return Err{"not an RSA key"};
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &key))
    return Err{"unusable RSA key: error " + std::to_string(GetLastError())};
  return Key(key);
}

}  // namespace

Result<bool> verify_rsa_sha256(const std::string& public_key_pem, std::string_view signature, std::string_view body) {
  auto key = read_public_key(public_key_pem);
  if (!key) return key.err();
  // A signature is exactly as long as the modulus.
  ULONG blob_size = 0;
  if (BCryptExportKey(key->get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &blob_size, 0) != kSuccess ||
      blob_size < sizeof(BCRYPT_RSAKEY_BLOB))
    return Err{"unusable RSA key"};
  std::vector<UCHAR> blob(blob_size);
  if (BCryptExportKey(key->get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), blob_size, &blob_size, 0) != kSuccess)
    return Err{"unusable RSA key"};
  const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.data());
  if (signature.size() != header->cbModulus) return false;
  UCHAR digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  return BCryptVerifySignature(key->get(), &padding, digest, sizeof digest,
                               reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
                               static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1) == kSuccess;
}

}  // namespace nomlark::ota
