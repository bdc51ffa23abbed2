#pragma once
// Real keys, signatures and certificates for the native-update tests, made
// with the minisign and openssl tools.

#include <filesystem>
#include <string>

namespace nomlark::testing {

std::string base64(const std::string& bytes);

// A minisign key pair made by the minisign tool, without a password.
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  static MinisignKey generate(const std::filesystem::path& dir, const std::string& name);
  std::string public_text() const;
  // What the host is configured with: Base64 of the public-key text.
  std::string pubkey_b64() const { return base64(public_text()); }
  // The signature file text for `file`; `legacy` signs the file itself rather than its hash.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const;
};

// A self-signed certificate for localhost and 127.0.0.1, made with the openssl tool.
struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
  static TlsFiles generate(const std::filesystem::path& dir);
};

}  // namespace nomlark::testing
