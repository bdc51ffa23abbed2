#include "platform/windows/tray_tooltip.h"

#include "core/wide_text.h"

namespace nomlark::platform {

std::wstring tray_tooltip_text(std::string_view utf8) {
  std::wstring text = widen(utf8);
  if (text.size() <= kTrayTooltipUnits) return text;
  std::size_t cut = kTrayTooltipUnits;
  // A high surrogate as the last kept unit would leave half a character.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  text.resize(cut);
  return text;
}

}  // namespace nomlark::platform
