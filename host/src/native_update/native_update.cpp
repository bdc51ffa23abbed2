#include "native_update/native_update.h"

// Placeholder bodies until the updater lands.
namespace nomlark::native_update {

class NativeUpdate {};

std::shared_ptr<NativeUpdate> make_native_update(UpdaterConfig) { return std::make_shared<NativeUpdate>(); }
Result<std::optional<uint64_t>> native_update_check(NativeUpdate&) { return std::optional<uint64_t>{}; }
Status native_update_download(NativeUpdate&, const std::function<void(const Json&)>&) {
  return Err{"no update found"};
}
Status native_update_install(NativeUpdate&, platform::OsServices&, platform::WindowShell&) {
  return Err{"no update found"};
}
std::optional<uint64_t> build_number(const std::string&) { return std::nullopt; }

}  // namespace nomlark::native_update
