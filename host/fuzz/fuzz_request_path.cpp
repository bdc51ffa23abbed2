// Request targets and the answer rules, against the tests' fixture build and
// an OTA build whose files lie in a blob folder: a decoded path is UTF-8,
// every answer is a file of one of the builds or 404, and a path encoded
// whole decodes to itself.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_server/app_server.h"
#include "core/content_hash.h"
#include "fuzz_check.h"

using namespace nomlark;

namespace {

std::string percent_encode_all(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// The blob folder lives as long as the process.
struct World {
  World() : blobs(std::filesystem::temp_directory_path() / ("nomlark-fuzz-blobs-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(blobs);
    Update update{"u1", "2025-04-01T00:00:00Z", "1.0.2", 7, {}};
    for (const auto& [key, bytes] : {std::pair{"index.html", ota_index}, std::pair{"a%41/b c.html", ota_page}}) {
      const std::string hash = content_hash(bytes);
      std::ofstream(blobs / hash, std::ios::binary) << bytes;
      update.files[key] = {hash, false};
    }
    update.files["desktop-widget.html"] = {"embedded", true};
    auto slot = std::make_shared<ServedBuildSlot>();
    slot->store(update);
    context = ServeContext{blobs, slot, &embedded_build()};
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(blobs, ignored);
  }

  const std::string ota_index = "<html>ota index</html>";
  const std::string ota_page = "ota page";
  std::filesystem::path blobs;
  ServeContext context;
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view target = fuzz::as_text(data, size);
  const std::string decoded = request_path(target);
  FUZZ_CHECK(fuzz::is_utf8(decoded));
  for (const auto& candidate : candidate_paths(decoded)) FUZZ_CHECK(!candidate.empty());
  if (fuzz::is_utf8(target)) FUZZ_CHECK(percent_decode(percent_encode_all(target)) == target);

  World& w = world();
  const Answer answer = answer_request(w.context, target);
  FUZZ_CHECK(answer.body);
  if (answer.status == 404) {
    FUZZ_CHECK(*answer.body == "not found");
    return 0;
  }
  FUZZ_CHECK(answer.status == 200);
  // The served build has an index page, so every path is answered from a file
  // of one build or the other.
  const std::string& body = *answer.body;
  bool known = body == w.ota_index || body == w.ota_page;
  for (const auto& file : embedded_build().files()) known = known || embedded_build().get(file.key) == body;
  FUZZ_CHECK(known);
  return 0;
}
