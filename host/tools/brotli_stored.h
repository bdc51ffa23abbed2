#pragma once
// A Brotli stream (RFC 7932) made of uncompressed meta-blocks only. Used for
// files that are compressed already (fonts, pictures): Brotli saves next to
// nothing on them, while decoding its Huffman codes costs a pass over every
// byte on each lookup; stored meta-blocks decode at the speed of a copy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nomlark::tools {

inline std::string brotli_stored(std::string_view bytes) {
  std::string out;
  uint32_t bits = 0;  // pending bits, least significant first
  int count = 0;
  auto put = [&](uint32_t value, int width) {
    bits |= value << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<char>(bits & 0xff));
      bits >>= 8;
      count -= 8;
    }
  };
  auto flush = [&] {
    if (count > 0) put(0, 8 - count);
  };

  put(0, 1);  // WBITS: a 64 KiB window; stored blocks never look back
  constexpr std::size_t kBlock = std::size_t{1} << 16;  // MLEN fits four nibbles
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t length = std::min(kBlock, bytes.size() - at);
    put(0, 1);                                     // ISLAST
    put(0, 2);                                     // MNIBBLES: four
    put(static_cast<uint32_t>(length - 1), 16);    // MLEN - 1
    put(1, 1);                                     // ISUNCOMPRESSED
    flush();
    out.append(bytes.substr(at, length));
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  flush();
  return out;
}

}  // namespace nomlark::tools
