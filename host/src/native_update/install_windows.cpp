#include "native_update/install.h"

namespace nomlark::native_update {

Result<Installed> install_release(platform::OsServices& os, std::span<const unsigned char> bytes) {
  if (auto started = start_installer(os, bytes); !started) return started.err();
  return Installed::InstallerStarted;
}

}  // namespace nomlark::native_update
