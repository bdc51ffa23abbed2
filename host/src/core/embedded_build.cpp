#include "core/embedded_build.h"

#include <brotli/decode.h>

#include <algorithm>

namespace nomlark {

const EmbeddedFile* EmbeddedBuild::find(std::string_view key) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  return (it != files_.end() && it->key == key) ? &*it : nullptr;
}

std::optional<std::string_view> EmbeddedBuild::hash(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  return file->hash;
}

std::optional<std::string> EmbeddedBuild::get(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  std::string out(file->size, '\0');
  std::size_t decoded = out.size();
  const auto rc = BrotliDecoderDecompress(file->compressed_size, blob_ + file->offset, &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) return std::nullopt;
  return out;
}

}  // namespace nomlark
