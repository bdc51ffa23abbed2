// The x-ota-signature header, its base64 value and the RSA check of the body.
#include <sodium.h>

#include "core/base64_text.h"
#include "ota/ota.h"
#include "ota/rsa_verify.h"

namespace nomlark::ota {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(space) - begin + 1);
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
  if (const auto stray = find_outside_base64(text)) return Err{"invalid base64 symbol at offset " + std::to_string(*stray)};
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
  auto verified = verify_rsa_sha256(public_key_pem, signature, body);
  if (!verified) return Err{"public key: " + verified.error()};
  if (!*verified) return Err{"manifest signature verification failed"};
  return {};
}

}  // namespace nomlark::ota
