#pragma once
// The XDG autostart entry in a given configuration folder, for the Linux
// host and its tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autostart/autostart.h"

namespace nomlark::autostart {

// `config_dir` is the user's configuration folder ($XDG_CONFIG_HOME); the
// entry goes into its "autostart" folder. `exe` names the running
// executable when asked.
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path config_dir, std::string identifier,
                                              std::string product_name,
                                              std::function<std::optional<std::filesystem::path>()> exe);

}  // namespace nomlark::autostart
