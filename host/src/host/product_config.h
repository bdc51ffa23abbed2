#pragma once
// The shipped product's configuration, with the values fixed when the
// executable is built (its own nomlark_config.h). Included by the mains only.

#include <string>

#include "core/build_config.h"
#include "nomlark_config.h"

namespace nomlark {

inline BuildConfig product_config(std::string native_update_target) {
  return {
      .product_name = "Nomlark",
      .version = "1.0.2+4",
      .identifier = "com.zentiq.nomlark.desktop",
      .preferred_ports = {47630, 47631, 47632},
      .ota_base_url = generated::kOtaBaseUrl,
      .ota_public_key_pem = generated::kOtaPublicKeyPem,
      .ota_ca_file = generated::kOtaCaFile,
      .native_update_feed_url = generated::kUpdateFeedUrl,
      .native_update_pubkey = generated::kUpdatePubkey,
      .native_update_ca_file = generated::kUpdateCaFile,
      .native_update_target = std::move(native_update_target),
  };
}

}  // namespace nomlark
