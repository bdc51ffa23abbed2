// The OTA manifest, read after its signature checked out. Its id goes into a
// request header later, so whatever is read must carry a header-safe one; an
// asset's key names a file of the build, so a key taken as valid must name
// one inside the build's folder.
#include <filesystem>

#include "fuzz_check.h"
#include "ota/ota.h"

using namespace nomlark;

namespace {

// Where a key leads from the build's folder "build", read as the file system
// would: the first part must still be that folder, and no part may climb.
bool stays_in_build_folder(std::string_view key) {
  const std::filesystem::path joined = (std::filesystem::path("build") / std::filesystem::path(key)).lexically_normal();
  auto part = joined.begin();
  if (part == joined.end() || *part != "build" || ++part == joined.end()) return false;
  for (; part != joined.end(); ++part)
    if (*part == ".." || *part == "." || part->empty()) return false;
  return joined != std::filesystem::path("build/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto manifest = ota::parse_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().empty());
    return 0;
  }
  FUZZ_CHECK(ota::is_header_safe_id(manifest->id));
  for (const auto& asset : manifest->assets)
    if (ota::is_valid_file_key(asset.key)) FUZZ_CHECK(stays_in_build_folder(asset.key));
  return 0;
}
