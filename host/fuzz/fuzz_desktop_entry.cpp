// The autostart entry as the host reads it back: a desktop-entry file the
// user and the desktop's settings may have edited. Reading never fails; an
// entry that starts something names a program; and an entry the host writes
// for a path (the input's first line) reads back as that path, switched on.
#include "autostart/desktop_entry.h"
#include "fuzz_check.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto reading = autostart::read_desktop_entry(input);
  if (reading.switched_on) FUZZ_CHECK(reading.program && !reading.program->empty());

  const std::string path(input.substr(0, input.find_first_of("\n\r")));
  // A path is never empty and holds no NUL.
  if (path.empty() || path.find('\0') != std::string::npos) return 0;
  const auto written = autostart::read_desktop_entry(autostart::autostart_desktop_entry(path, "Nomlark", "x"));
  FUZZ_CHECK(written.switched_on);
  FUZZ_CHECK(written.program == path);
  return 0;
}
