#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nomlark {

// SHA-256 of the bytes as unpadded base64url: always 43 characters.
std::string content_hash(std::string_view bytes);

// The same hash of bytes that arrive piece by piece.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;

  void update(std::string_view bytes);
  // The hash of everything given so far; the hasher is spent afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Exactly 43 characters of A-Z a-z 0-9 "-" "_". Only such a text is ever used
// as a file name in the blob store.
bool is_content_hash(std::string_view text);

}  // namespace nomlark
