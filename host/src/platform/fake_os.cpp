/*
 * Keeps URL opens and installer starts in memory for tests; only open_url can fail, with
 * open_error.
 */
#include "platform/fake_shell.h"

namespace nomlark::platform {

Status FakeOs::open_url(const std::string& url) {
  if (open_error) return Err{*open_error};
  opened.push_back(url);
  return {};
}

Status FakeOs::start_installer(const std::filesystem::path& path, const std::vector<std::string>& args) {
  installers.emplace_back(path, args);
  return {};
}

}  // namespace nomlark::platform
