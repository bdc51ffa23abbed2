#pragma once
// Everything the host is configured with is fixed when it is built; main()
// fills this from the generated header of the build it belongs to.

#include <cstdint>
#include <string>
#include <vector>

namespace nomlark {

struct BuildConfig {
  std::string product_name;        // "Nomlark"
  std::string version;             // "1.0.2+4"
  std::string identifier;          // "com.zentiq.nomlark.desktop"
  std::vector<uint16_t> preferred_ports;
  std::string ota_base_url;        // https://<host>/ota
  std::string ota_public_key_pem;  // RSA-2048 SubjectPublicKeyInfo
  std::string ota_ca_file;         // extra CA bundle for the OTA service; empty = system trust
  std::string native_update_feed_url;
  std::string native_update_pubkey;  // Base64 of the two-line minisign public key text
  std::string native_update_ca_file;
  std::string native_update_target;  // feed platform key, e.g. "linux-x86_64"

  // The version cut before its first "+": 1.0.2+4 -> 1.0.2.
  std::string runtime_version() const { return version.substr(0, version.find('+')); }
};

}  // namespace nomlark
