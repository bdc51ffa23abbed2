#include "host/sign_in.h"

#include "core/log.h"
#include "menus/menu_bar.h"

namespace nomlark::host {

std::optional<bool> start_at_sign_in_mark(autostart::Autostart& autostart) {
  auto on = autostart.enabled();
  if (!on) {
    log::host()->warn("whether the host starts at sign-in is unknown: {}", on.error());
    return std::nullopt;
  }
  return *on;
}

void toggle_start_at_sign_in(autostart::Autostart& autostart) {
  auto on = autostart.enabled();
  if (!on) {
    log::host()->error("start at sign-in is left as it is: {}", on.error());
    return;
  }
  if (auto set = autostart.set_enabled(!*on); !set) {
    log::host()->error("start at sign-in could not be turned {}: {}", *on ? "off" : "on", set.error());
    return;
  }
  log::host()->info("start at sign-in turned {}", *on ? "off" : "on");
}

void settle_sign_in_window(platform::WindowShell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  if (shell.tray_visible(menus::kTrayId)) {
    log::host()->info("started at sign-in: the main window stays hidden in the tray");
    return;
  }
  log::host()->info("started at sign-in: no tray is shown, so the main window is minimized");
  (void)shell.minimize(kMainLabel);
}

}  // namespace nomlark::host
