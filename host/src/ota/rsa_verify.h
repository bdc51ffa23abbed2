#pragma once
// RSASSA-PKCS1-v1_5 with SHA-256, through the platform's crypto library.

#include <string>
#include <string_view>

#include "core/result.h"

namespace nomlark::ota {

// Whether `signature` signs `body` under the RSA public key given as
// SubjectPublicKeyInfo PEM. Fails, naming the reason, when the key is
// unusable or not RSA.
Result<bool> verify_rsa_sha256(const std::string& public_key_pem, std::string_view signature, std::string_view body);

}  // namespace nomlark::ota
