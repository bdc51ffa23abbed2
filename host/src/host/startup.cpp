/*
 * Carries a launch from its session claim and data folder lock to the running event loop, ending
 * the process wherever a step decides the launch is over. The two keep functions turn a launch
 * decision into the kept claim or lock, or an exit with the decided status. run_host picks a port,
 * records it in the lock's note, wires the shell's page, menu, instance and window handlers to one
 * App, and hands control to the shell's loop.
 */
#include "host/startup.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "core/process_id.h"
#include "host/app.h"
#include "host/commands.h"
#include "host/launch.h"
#include "host/port_choice.h"
#include "host/routes.h"
#include "host/setup.h"
#include "host/sign_in.h"
#include "menus/menus.h"
#include "native_update/install.h"

namespace nomlark::host {

// std::_Exit runs no destructors or atexit handlers, so the log must be flushed by hand first or
// its buffered lines would be lost.
void end_process(int status) {
  log::flush();
  std::_Exit(status);
}

namespace {

// The log is not open yet: it lives in the data folder, which belongs to
// the host that holds its lock.
void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

platform::Claimed keep_claim_or_end(platform::InstanceChannel& channel, platform::LaunchPrompts& prompts,
                                    const BuildConfig& config) {
  auto decision = settle_claim(channel, prompts, config.product_name, LaunchTiming{}, say);
  // Plain std::exit rather than end_process, since the log that end_process flushes is not open
  // yet.
  if (const auto* end = std::get_if<EndLaunch>(&decision)) std::exit(end->status);
  return std::move(std::get<StartHere>(decision).claim);
}

std::unique_ptr<DataFolderLock> keep_data_folder_or_end(const std::filesystem::path& folder,
                                                        platform::LaunchPrompts& prompts, const BuildConfig& config) {
  auto decision = settle_data_folder(lock_data_folder(folder), prompts, config.product_name, say);
  if (const auto* end = std::get_if<EndLaunch>(&decision)) std::exit(end->status);
  auto lock = std::move(std::get<std::unique_ptr<DataFolderLock>>(decision));
  // The note names this process before any port exists; run_host writes it again with the port
  // once one is chosen.
  lock->note(holder_note(process_id(), std::nullopt));
  return lock;
}

void run_host(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
              const EmbeddedBuild& embedded, platform::InstanceClaim* claim, DataFolderLock& lock, bool at_sign_in) {
  auto port = choose_port(system_port_probe(), config.preferred_ports);
  if (!port) {
    log::host()->error("{}", port.error());
    end_process(1);
  }
  lock.note(holder_note(process_id(), *port));

  // Installers an earlier run wrote for its self-update have done their work.
  native_update::clean_up_written_installers(os.temp_dir());

  App app(config, shell, os, embedded, *port, at_sign_in);
  // Every handler holds app by reference, which holds only because run_host ends the process
  // instead of returning, so app outlives the loop.
  shell.on_page_call([&app](platform::PageCall call, platform::Reply reply) {
    dispatch(app, std::move(call), std::move(reply));
  });
  if (auto menu = shell.set_app_menu(menus::build_app_menu(menus::current_labels(*app.language))); !menu) {
    log::host()->error("{}", menu.error());
    end_process(1);
  }
  shell.on_menu([&app](const std::string& id) {
    // Only the start-at-sign-in item is handled against the autostart entry; every other id goes
    // to the shell's menu routing.
    if (id == menus::kStartAtSignIn) return toggle_start_at_sign_in(*app.autostart);
    route_menu_event(app.shell, id);
  });
  shell.on_menu_check([&app](const std::string& id) -> std::optional<bool> {
    if (id == menus::kStartAtSignIn) return start_at_sign_in_mark(*app.autostart);
    return std::nullopt;
  });
  // claim is null where the session offers none, and then no requests from later launches are
  // routed here.
  if (claim) {
    claim->on_request([&shell](platform::InstanceRequest request) { route_instance_request(shell, request); });
  }
  shell.on_window_event([&app](const platform::WindowEvent& event) { return route_window_event(app, event); });

  // The app is never destroyed: its task pool would wait for every queued
  // task, a stalled download included, before the process could end.
  end_process(shell.run([&app] {
    // setup runs from inside the loop; a failure is only logged here, and its status is handed
    // back to shell.run either way.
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
