// desktop-widgets.json: what is read, written again, reads back the same.
#include "fuzz_check.h"
#include "widgets/desktop_widgets.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto positions = widgets::parse_widget_positions(fuzz::as_text(data, size));
  if (!positions) return 0;
  const std::string written = widgets::serialize_widget_positions(*positions);
  const auto again = widgets::parse_widget_positions(written);
  FUZZ_CHECK(again && *again == *positions);
  return 0;
}
