#include "host/startup.h"

#include <cstdlib>

#include "core/log.h"
#include "host/app.h"
#include "host/commands.h"
#include "host/port_choice.h"
#include "host/routes.h"
#include "host/setup.h"
#include "menus/menus.h"

namespace nomlark::host {

void end_process(int status) {
  log::flush();
  std::_Exit(status);
}

void run_host(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
              const EmbeddedBuild& embedded) {
  auto port = choose_port(system_port_probe(), config.preferred_ports);
  if (!port) {
    log::host()->error("{}", port.error());
    end_process(1);
  }

  App app(config, shell, os, embedded, *port);
  shell.on_page_call([&app](platform::PageCall call, platform::Reply reply) {
    dispatch(app, std::move(call), std::move(reply));
  });
  if (auto menu = shell.set_app_menu(menus::build_app_menu(menus::current_labels(*app.language))); !menu) {
    log::host()->error("{}", menu.error());
    end_process(1);
  }
  shell.on_menu([&shell](const std::string& id) { route_menu_event(shell, id); });
  shell.on_window_event([&app](const platform::WindowEvent& event) { return route_window_event(app, event); });

  // The app is never destroyed: its task pool would wait for every queued
  // task, a stalled download included, before the process could end.
  end_process(shell.run([&app] {
    auto status = setup(app);
    if (!status) {
      log::host()->error("Failed to setup app: error encountered during setup hook: {}", status.error());
    } else {
      log::host()->info("serving the web UI at http://localhost:{}/", app.port);
    }
    return status;
  }));
}

}  // namespace nomlark::host
