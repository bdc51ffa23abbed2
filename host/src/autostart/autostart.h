#pragma once
// Starting the host when the user signs in: the system's own autostart place
// (an XDG autostart entry on Linux, the per-user Run entry on Windows) holds
// the one argument below, so that a host started that way knows it.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nomlark::autostart {

// What the autostart entry adds to the command line. The host reads no
// other argument.
inline constexpr std::string_view kSignInArgument = "--autostart";

// Whether this process was started by its autostart entry: exactly the one
// argument, nothing more.
inline bool started_at_sign_in(int argc, const char* const* argv) {
  return argc == 2 && argv[1] != nullptr && std::string_view(argv[1]) == kSignInArgument;
}

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the system will start the host at the user's next sign-in, read
  // from the system each time: the desktop's settings, Task Manager or the
  // user may have changed it behind the host's back.
  virtual Result<bool> enabled() = 0;
  // Has the system start the running executable at sign-in, or no more.
  virtual Status set_enabled(bool on) = 0;
};

// The entry of the host named `identifier` for this user.
std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::string& product_name);

}  // namespace nomlark::autostart
