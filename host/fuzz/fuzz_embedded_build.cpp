// The embedded build's lookups: the file a path finds, its hash from the
// index and the hash of the bytes it decompresses to agree.
#include "app_server/app_server.h"
#include "core/content_hash.h"
#include "fuzz_check.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::as_text(data, size);
  const EmbeddedBuild& build = embedded_build();
  const auto asset = lookup_embedded(build, path);
  const auto hash = lookup_embedded_hash(build, path);
  FUZZ_CHECK(asset.has_value() == hash.has_value());
  if (asset) {
    FUZZ_CHECK(content_hash(asset->bytes) == *hash);
    FUZZ_CHECK(!asset->mime.empty());
    FUZZ_CHECK(!asset->csp);
  }
  (void)build.contains(path);
  if (const auto bytes = build.get(path)) FUZZ_CHECK(build.hash(path) == content_hash(*bytes));
  return 0;
}
