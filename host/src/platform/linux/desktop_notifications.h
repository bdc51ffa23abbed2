#pragma once
// Pages' notifications (the Web Notifications API) shown through the
// desktop's notification service, org.freedesktop.Notifications, under the
// app's name and icon rather than the web engine's. Activating one tells the
// page (its click event) and the host, which brings its window back.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace nomlark::platform {

struct DesktopNotificationsOptions {
  std::string app_name;
  std::string desktop_entry;  // the app's desktop entry, without ".desktop"
  GdkPixbuf* icon = nullptr;  // referenced while the service lives
  // The user activated a notification of the page of window `label`.
  std::function<void(const std::string& label)> activated;
  std::function<void(const std::string&)> trace;
};

class DesktopNotifications {
 public:
  DesktopNotifications(GDBusConnection* bus, DesktopNotificationsOptions options);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Sends the page's notification to the desktop. Main thread.
  void show(WebKitNotification* notification, const std::string& window_label);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nomlark::platform
