#include "host/setup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "core/app_paths.h"
#include "host/sign_in.h"
#include "menus/menu_bar.h"
#include "menus/menus.h"

namespace nomlark::host {

platform::WindowOptions main_window_options(uint16_t port, bool at_sign_in) {
  platform::WindowOptions o;
  o.label = kMainLabel;
  o.url = "http://localhost:" + std::to_string(port);
  o.title = "Nomlark";
  o.width = 440;
  o.height = 840;
  o.min_size = {{380, 640}};
  o.user_agent = kUserAgent;
  o.init_scripts = {"window.__NOMLARK_DESKTOP_BUILD__ = 4;"};
  o.app_menu = true;
  o.visible = !at_sign_in;
  return o;
}

void fit_to_work_area(platform::WindowShell& shell, const std::string& label) {
  auto monitor = shell.current_monitor(label);
  if (!monitor || !*monitor) return;
  const platform::Monitor& m = **monitor;

  const double min_height_f = std::round(640.0 * m.scale_factor);
  const auto min_height = static_cast<uint32_t>(std::clamp(min_height_f, 0.0, 4294967295.0));
  auto inner = shell.inner_size(label);
  auto outer = shell.outer_size(label);
  if (!inner || !outer) return;

  const uint32_t frame = outer->height > inner->height ? outer->height - inner->height : 0;
  const uint32_t available = m.work_area_size.height > frame ? m.work_area_size.height - frame : 0;
  const uint32_t target = std::max(available, min_height);
  uint32_t height = inner->height;
  if (target < height) {
    (void)shell.set_inner_size(label, {inner->width, target});
    height = target;
  }

  auto pos = shell.outer_position(label);
  if (!pos) return;
  const auto lowest_top = static_cast<int32_t>(static_cast<uint32_t>(m.work_area_position.y) +
                                               m.work_area_size.height - (frame + height));
  const int32_t top = std::max(std::min(lowest_top, pos->y), m.work_area_position.y);
  if (top != pos->y) (void)shell.set_outer_position(label, {pos->x, top});
}

Status setup(App& app) {
  // The server answers before the main window exists, so the main thread is
  // free for the web engine's first messages once the window is made (only
  // the tray, a few milliseconds, comes after it).
  auto listening = listen_on_localhost(app.port);
  if (!listening) return listening.err();

  app.ota = ota::init_ota(app.os, app.config, app.embedded);
  auto server = serve_on({app.ota->blob_dir(), app.ota->served_build, &app.embedded}, *listening);
  if (!server) return server.err();
  app.server = std::move(*server);

  const auto data = app_data_dir(app.os, app.config);
  app.widgets = widgets::load_widget_positions(
      data ? std::optional(*data / "desktop-widgets.json") : std::nullopt, app.port);

  // The grant itself is the dispatcher's page check (origin, window, frame);
  // it holds from here on because no window exists before this point.
  // The fit waits for the window manager to frame and place the window
  // (the window-event route), so that it measures the real frame.
  if (auto created = app.shell.create_window(main_window_options(app.port, app.at_sign_in)); !created) {
    return created;
  }
  if (auto tray = app.shell.create_tray(menus::kTrayId, menus::build_tray_menu(menus::current_labels(*app.language), {}));
      !tray) {
    return tray;
  }
  menus::start_countdown_ticker(app.shell, app.menu_bar);
  if (app.at_sign_in) {
    // The panel that shows the tray may come up after the host at sign-in.
    app.tasks.submit([&shell = app.shell] {
      std::this_thread::sleep_for(kTrayWait);
      shell.post([&shell] { settle_sign_in_window(shell); });
    });
  }
  return {};
}

}  // namespace nomlark::host
