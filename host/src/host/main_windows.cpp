// The Nomlark desktop host on Windows.

#include <windows.h>
#include <shobjidl.h>

#include "autostart/autostart.h"
#include "core/app_paths.h"
#include "core/build_config.h"
#include "core/embedded_build.h"
#include "core/log.h"
#include "core/wide_text.h"
#include "host/product_config.h"
#include "host/startup.h"
#include "platform/launch_prompts.h"
#include "platform/single_instance.h"
#include "nomlark_config.h"
#include "platform/windows/web_view_factory.h"
#include "platform/windows/win32_shell.h"
#include "platform/windows/windows_os.h"

int main(int argc, char** argv) {
  using namespace nomlark;
  // The one argument the host reads: its autostart entry's.
  const bool at_sign_in = autostart::started_at_sign_in(argc, argv);
  const BuildConfig config = product_config("windows-x86_64");
  // Toasts, the taskbar and the Start menu's shortcut name the app by this
  // identity: the installer gives the shortcut the same one.
  SetCurrentProcessExplicitAppUserModelID(widen(config.identifier).c_str());
  // Before the data folder, a port or a window: a later launch only brings
  // the running host's window back.
  const auto prompts = platform::make_launch_prompts();
  const auto channel = platform::session_channel(config.identifier, platform::InstanceRequest::Show);
  const auto claim = host::keep_claim_or_end(*channel, *prompts, config);

  platform::WindowsOs os;
  const auto data = app_data_dir(os, config);
  const auto base = data.value_or(os.temp_dir() / config.identifier);
  // Before anything else in the data folder, the log included.
  const auto lock = host::keep_data_folder_or_end(base, *prompts, config);
  log::init_logging(data ? std::optional(*data / "logs" / "nomlark.log") : std::nullopt);

  // Without web views (no runtime on this machine) the host still starts, so
  // that its first window fails the setup step with the reason.
  auto views = platform::make_web_view_factory(config.identifier);
  platform::Win32Shell shell({
      .product_name = config.product_name,
      .version = config.version,
      .web_views = views ? std::move(*views) : platform::unavailable_web_views(views.error()),
      .bridge = platform::make_web_bridge(),
      .trace = generated::kShellTrace,
  });
  host::run_host(config, shell, os, embedded_build(), claim.get(), *lock, at_sign_in);
}
