#pragma once
// The web build compiled into the executable: file key -> Brotli-compressed
// bytes, decompressed on every lookup (nothing is cached).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nomlark {

struct EmbeddedFile {
  std::string_view key;  // path relative to the web root, "/"-separated
  std::size_t offset;    // into the compressed blob
  std::size_t compressed_size;
  std::size_t size;
  std::string_view hash;  // content hash of the decompressed bytes
};

class EmbeddedBuild {
 public:
  // `files` must be sorted by key.
  EmbeddedBuild(std::span<const EmbeddedFile> files, const unsigned char* blob)
      : files_(files), blob_(blob) {}

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::optional<std::string> get(std::string_view key) const;
  // The content hash of the file, without decompressing it.
  std::optional<std::string_view> hash(std::string_view key) const;
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  const EmbeddedFile* find(std::string_view key) const;

  std::span<const EmbeddedFile> files_;
  const unsigned char* blob_;
};

// Defined by the generated embed object linked into each executable.
const EmbeddedBuild& embedded_build();

}  // namespace nomlark
