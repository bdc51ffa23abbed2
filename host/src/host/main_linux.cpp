// The Nomlark desktop host on Linux.

#include <cstddef>

#include "autostart/autostart.h"
#include "core/app_paths.h"
#include "core/build_config.h"
#include "core/embedded_build.h"
#include "core/log.h"
#include "host/product_config.h"
#include "host/startup.h"
#include "platform/launch_prompts.h"
#include "platform/single_instance.h"
#include "nomlark_config.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_os.h"

extern const unsigned char nomlark_app_icon_png[];
extern const std::size_t nomlark_app_icon_png_size;

int main(int argc, char** argv) {
  using namespace nomlark;
  // The one argument the host reads: its autostart entry's.
  const bool at_sign_in = autostart::started_at_sign_in(argc, argv);
  const BuildConfig config = product_config("linux-x86_64");
  // Before the data folder, a port or a window: a later launch only brings
  // the running host's window back.
  const auto prompts = platform::make_launch_prompts();
  const auto channel = platform::session_channel(config.identifier, platform::InstanceRequest::Show);
  const auto claim = host::keep_claim_or_end(*channel, *prompts, config);

  platform::LinuxOs os;
  const auto data = app_data_dir(os, config);
  const auto base = data.value_or(os.temp_dir() / config.identifier);
  // Before anything else in the data folder, the log included.
  const auto lock = host::keep_data_folder_or_end(base, *prompts, config);
  log::init_logging(data ? std::optional(*data / "logs" / "nomlark.log") : std::nullopt);

  platform::GtkShell shell({
      .product_name = config.product_name,
      .version = config.version,
      .identifier = config.identifier,
      .data_dir = base / "webview",
      .cache_dir = base / "webview-cache",
      .icon_png = {nomlark_app_icon_png, nomlark_app_icon_png_size},
      .trace = generated::kShellTrace,
  });
  host::run_host(config, shell, os, embedded_build(), claim.get(), *lock, at_sign_in);
}
