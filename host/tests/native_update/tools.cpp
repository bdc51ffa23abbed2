#include "tools.h"

#include <sodium.h>

#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace nomlark::testing {

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey MinisignKey::generate(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key")};
  run_tool({"minisign", "-G", "-W", "-p", tool_path(key.public_file), "-s", tool_path(key.secret_file)});
  return key;
}

std::string MinisignKey::public_text() const { return read_file(public_file); }

std::string MinisignKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  auto sig = file;
  sig += ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", tool_path(secret_file), "-m", tool_path(file),
                                   "-x",       tool_path(sig), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run_tool(argv);
  return read_file(sig);
}

TlsFiles TlsFiles::generate(const std::filesystem::path& dir) {
  TlsFiles tls{dir / "cert.pem", dir / "key.pem"};
  // RSA: Wine's certificate check rejects the odd ECDSA self-signature whose
  // r or s is a byte short, and every request of the test would then fail.
  run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
            "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
            tool_path(tls.key), "-out", tool_path(tls.cert)});
  return tls;
}

}  // namespace nomlark::testing
