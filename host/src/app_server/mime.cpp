#include <array>

#include "app_server/app_server.h"

namespace nomlark {
namespace {

bool starts_with(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
}

using namespace std::string_view_literals;

// Content signatures of common binary formats. Text formats have none here:
// their type comes from the extension table.
std::optional<std::string_view> sniff(std::string_view b) {
  // Pictures
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(b, "BM"sv) && b.size() >= 14) return "image/bmp";
  if (starts_with(b, "\x00\x00\x01\x00"sv) && b.size() >= 6) return "image/vnd.microsoft.icon";
  if (starts_with(b, "II*\x00"sv) || starts_with(b, "MM\x00*"sv)) return "image/tiff";
  if (starts_with(b, "ftypavif"sv, 4) || starts_with(b, "ftypavis"sv, 4)) return "image/avif";
  if (starts_with(b, "ftypheic"sv, 4) || starts_with(b, "ftypheix"sv, 4)) return "image/heif";
  // Audio
  if (starts_with(b, "ID3"sv)) return "audio/mpeg";
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
      (static_cast<unsigned char>(b[1]) & 0xE6) == 0xE2)
    return "audio/mpeg";
  if (starts_with(b, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WAVE"sv, 8)) return "audio/x-wav";
  if (starts_with(b, "fLaC"sv)) return "audio/x-flac";
  if (starts_with(b, "ftypM4A"sv, 4)) return "audio/mp4";
  // Video
  if (starts_with(b, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (starts_with(b, "ftyp"sv, 4)) return "video/mp4";
  // Fonts
  if (starts_with(b, "wOFF"sv)) return "application/font-woff";
  if (starts_with(b, "wOF2"sv)) return "application/font-woff";
  if (starts_with(b, "\x00\x01\x00\x00\x00"sv)) return "application/font-sfnt";
  if (starts_with(b, "OTTO"sv)) return "application/font-sfnt";
  // Archives and documents
  if (starts_with(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(b, "\x1F\x8B"sv)) return "application/gzip";
  if (starts_with(b, "7z\xBC\xAF\x27\x1C"sv)) return "application/x-7z-compressed";
  if (starts_with(b, "%PDF"sv)) return "application/pdf";
  // Executables
  if (starts_with(b, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with(b, "\x7F" "ELF"sv)) return "application/x-executable";
  if (starts_with(b, "MZ"sv)) return "application/vnd.microsoft.portable-executable";
  return std::nullopt;
}

struct Extension {
  std::string_view ext;
  std::string_view mime;
};

constexpr std::array<Extension, 16> kExtensions{{
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
}};

}  // namespace

std::string detect_mime(std::string_view bytes, std::string_view path) {
  const bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!svg) {
    if (auto sniffed = sniff(bytes); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& e : kExtensions) {
    if (e.ext == ext) return std::string(e.mime);
  }
  return "text/html";
}

}  // namespace nomlark
