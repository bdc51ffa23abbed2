#include <glib.h>

#include <system_error>

#include "autostart/desktop_entry.h"
#include "autostart/xdg_autostart.h"
#include "core/atomic_file.h"
#include "core/file_io.h"
#include "core/running_executable.h"

namespace nomlark::autostart {
namespace {

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path config_dir, std::string identifier, std::string product_name,
               std::function<std::optional<std::filesystem::path>()> exe)
      : file_(config_dir / "autostart" / desktop_entry_file_name(identifier)),
        identifier_(std::move(identifier)),
        product_name_(std::move(product_name)),
        exe_(std::move(exe)) {}

  Result<bool> enabled() override {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return false;
    const auto text = read_file(file_);
    if (!text) return Err{"the autostart entry " + file_.string() + " could not be read"};
    const auto reading = read_desktop_entry(*text);
    // An entry whose program is gone starts nothing.
    return reading.switched_on && std::filesystem::is_regular_file(*reading.program, ec);
  }

  Status set_enabled(bool on) override {
    std::error_code ec;
    if (!on) {
      std::filesystem::remove(file_, ec);
      if (ec) return Err{"the autostart entry could not be removed: " + ec.message()};
      return {};
    }
    const auto exe = exe_();
    if (!exe) return Err{"the running executable could not be found"};
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return Err{"the autostart folder could not be made: " + ec.message()};
    auto temp = file_;
    temp += ".new";
    return write_then_rename(temp, file_, autostart_desktop_entry(*exe, product_name_, identifier_));
  }

 private:
  const std::filesystem::path file_;
  const std::string identifier_;
  const std::string product_name_;
  const std::function<std::optional<std::filesystem::path>()> exe_;
};

}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path config_dir, std::string identifier,
                                              std::string product_name,
                                              std::function<std::optional<std::filesystem::path>()> exe) {
  return std::make_unique<XdgAutostart>(std::move(config_dir), std::move(identifier), std::move(product_name),
                                        std::move(exe));
}

std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::string& product_name) {
  // $XDG_CONFIG_HOME, or ~/.config.
  return make_xdg_autostart(g_get_user_config_dir(), identifier, product_name, running_executable);
}

}  // namespace nomlark::autostart
