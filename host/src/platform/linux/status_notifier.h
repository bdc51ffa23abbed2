#pragma once
// The tray as a StatusNotifierItem on the session bus, with its menu exported
// as a dbusmenu: what GNOME (with its tray extension), KDE Plasma and every
// Wayland panel show. It lives on the bus from creation on and is shown while
// the desktop's StatusNotifierWatcher has accepted it.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/menu.h"

namespace nomlark::platform {

// What a menu entry does when chosen: report its id, or a predefined action.
using MenuAction = std::variant<std::string, Predefined>;

struct StatusNotifierCallbacks {
  std::function<void(const MenuAction&)> choose;      // a menu entry was clicked
  std::function<void(int x, int y)> popup;            // the icon was clicked at a screen point
  // The watcher took the item, or refused, dropped or never had it.
  std::function<void(bool registered)> registration;
};

class StatusNotifierItem {
 public:
  // Exports the item on `bus` under a name of its own (`instance` tells the
  // items of one process apart) and registers it with the watcher whenever
  // one is (or later comes) on the bus.
  StatusNotifierItem(GDBusConnection* bus, int instance, const std::string& id, const std::string& title,
                     GdkPixbuf* icon, const Menu& menu, StatusNotifierCallbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether a watcher is on the bus right now (asked synchronously).
  static bool watcher_present(GDBusConnection* bus);

  void set_menu(const Menu& menu);
  // The status line: the item's title, tooltip and label.
  void set_status(const std::string& text);
  bool registered() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nomlark::platform
