#include "native_update/package_install.h"

#include <system_error>

namespace nomlark::native_update {

bool installed_by_package(const std::optional<std::filesystem::path>& exe) {
  if (!exe || !exe->has_parent_path()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(exe->parent_path().parent_path() / kPackageMarker, error);
}

}  // namespace nomlark::native_update
