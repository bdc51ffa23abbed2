#include "host/app.h"

#include "core/log.h"
#include "native_update/package_install.h"

namespace nomlark::host {

App::App(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
         const EmbeddedBuild& embedded, uint16_t port, bool at_sign_in)
    : config(config),
      shell(shell),
      os(os),
      embedded(embedded),
      port(port),
      at_sign_in(at_sign_in),
      native_update(native_update::make_native_update({config.native_update_feed_url, config.native_update_pubkey,
                                                       config.native_update_ca_file, config.native_update_target,
                                                       config.version},
                                                      native_update::installed_by_package(os.current_exe()))),
      presence(discord::make_presence_service()) {
  if (native_update->system_updates) {
    log::native_update()->info("[native-update] installed by the system's package manager, which brings the updates");
  }
}

}  // namespace nomlark::host
