// The Nomlark desktop host on Windows. Until the Win32 window shell exists,
// the host runs on the headless stand-in: everything but windows, menus and
// the tray works as on Linux.

#include "core/app_paths.h"
#include "core/build_config.h"
#include "core/embedded_build.h"
#include "core/log.h"
#include "host/product_config.h"
#include "host/startup.h"
#include "platform/windows/headless_shell.h"
#include "platform/windows/windows_os.h"

int main() {
  using namespace nomlark;
  const BuildConfig config = product_config("windows-x86_64");

  platform::WindowsOs os;
  const auto data = app_data_dir(os, config);
  log::init_logging(data ? std::optional(*data / "logs" / "nomlark.log") : std::nullopt);

  platform::HeadlessShell shell;
  host::run_host(config, shell, os, embedded_build());
}
