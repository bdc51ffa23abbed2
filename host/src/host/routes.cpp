#include "host/routes.h"

#include "core/log.h"
#include "host/setup.h"
#include "host/startup.h"
#include "links/external_links.h"

namespace nomlark::host {

void show_main(platform::WindowShell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  (void)shell.show(kMainLabel);
  (void)shell.focus(kMainLabel);
}

void put_away_main(platform::WindowShell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  if (shell.tray_visible(menus::kTrayId)) {
    (void)shell.hide(kMainLabel);
  } else {
    (void)shell.minimize(kMainLabel);
  }
}

void route_menu_event(platform::WindowShell& shell, const std::string& id) {
  if (id == "close-to-bar" || id == "close-window") {
    put_away_main(shell);
  } else if (id == "open") {
    show_main(shell);
  } else if (id == "quit") {
    if (auto exited = shell.exit(0); !exited) {
      log::host()->error("failed to exit: {}", exited.error());
      end_process(0);
    }
  } else if (id.starts_with("app:")) {
    (void)shell.emit("menu-bar-action", Json(id.substr(4)));
    if (id.starts_with("app:open")) show_main(shell);
  }
}

void route_instance_request(platform::WindowShell& shell, platform::InstanceRequest request) {
  if (request == platform::InstanceRequest::Quit) {
    route_menu_event(shell, "quit");
    return;
  }
  if (!shell.has_window(kMainLabel)) return;
  (void)shell.restore(kMainLabel);
  show_main(shell);
}

bool route_window_event(App& app, const platform::WindowEvent& event) {
  if (const auto* moved = std::get_if<platform::Moved>(&event.kind)) {
    if (event.label.starts_with(kWidgetPrefix) && app.widgets) {
      widgets::record_widget_move(*app.widgets, event.label, moved->position.x, moved->position.y);
    }
    return false;
  }
  if (const auto* refused = std::get_if<platform::NavigationRefused>(&event.kind)) {
    // Where a page leaves the app, a secure link goes to the browser as with
    // open_external; anything else opens nothing.
    if (auto opened = links::open_external(app.os, refused->url); !opened) {
      log::host()->info("window {} stays on its page; {} is not opened: {}", event.label, refused->url, opened.error());
    }
    return false;
  }
  if (std::holds_alternative<platform::NotificationActivated>(event.kind)) {
    // Whichever page showed it, the notification speaks for the app: its
    // main window comes back, as for a later launch.
    route_instance_request(app.shell, platform::InstanceRequest::Show);
    return false;
  }
  if (event.label != kMainLabel) return false;
  if (std::holds_alternative<platform::CloseRequested>(event.kind)) {
    put_away_main(app.shell);
    return true;
  }
  if (std::holds_alternative<platform::Placed>(event.kind)) fit_to_work_area(app.shell, kMainLabel);
  return false;
}

}  // namespace nomlark::host
