#pragma once
// Everything the commands and handlers reach: the platform, the build's
// configuration and the state objects, each owning its own locks.

#include <cstdint>
#include <memory>

#include "app_server/app_server.h"
#include "autostart/autostart.h"
#include "core/build_config.h"
#include "core/embedded_build.h"
#include "core/task_pool.h"
#include "discord/discord_presence.h"
#include "menus/language.h"
#include "menus/menu_bar.h"
#include "native_update/native_update.h"
#include "ota/ota.h"
#include "platform/shell.h"
#include "widgets/desktop_widgets.h"

namespace nomlark::host {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kWidgetPrefix = "widget-";

struct App {
  App(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
      const EmbeddedBuild& embedded, uint16_t port, bool at_sign_in = false);

  const BuildConfig& config;
  platform::WindowShell& shell;
  platform::OsServices& os;
  const EmbeddedBuild& embedded;
  const uint16_t port;
  // Started by its autostart entry when the user signed in.
  const bool at_sign_in;

  // Registered before the event loop starts.
  std::shared_ptr<menus::MenuBar> menu_bar = std::make_shared<menus::MenuBar>();
  std::shared_ptr<menus::AppLanguage> language = std::make_shared<menus::AppLanguage>();
  std::shared_ptr<native_update::NativeUpdate> native_update;
  std::shared_ptr<discord::PresenceService> presence;
  std::shared_ptr<autostart::Autostart> autostart =
      autostart::make_autostart(config.identifier, config.product_name);
  // Created by the setup step.
  std::shared_ptr<ota::Ota> ota;
  std::unique_ptr<AppServer> server;
  std::shared_ptr<widgets::DesktopWidgets> widgets;

  TaskPool tasks{4};
};

}  // namespace nomlark::host
