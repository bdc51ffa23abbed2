#include "autostart/run_entry.h"

#include "autostart/autostart.h"

namespace nomlark::autostart {

std::wstring run_command(const std::wstring& exe) {
  std::wstring argument(kSignInArgument.begin(), kSignInArgument.end());
  // A path never holds a quote, so plain quotes keep its spaces together.
  return L"\"" + exe + L"\" " + argument;
}

bool startup_approved(std::span<const std::uint8_t> value) { return value.empty() || (value[0] & 1) == 0; }

}  // namespace nomlark::autostart
