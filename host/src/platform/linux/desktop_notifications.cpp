/*
 * Shows a page's WebKit notifications through the freedesktop notification service over D-Bus and
 * ties each server id back to its page object. show sends Notify asynchronously; on_shown keeps
 * the returned id in the shared State's map and connects the notification's "closed" signal, so a
 * close from the page closes it on the server. The server's ActionInvoked and NotificationClosed
 * signals look the id up and tell the page of a click or a close, a close also dropping the entry.
 * Asynchronous answers and close handlers hold State only weakly, so they do nothing once the
 * object is gone.
 */
#include "platform/linux/desktop_notifications.h"

#include <map>

namespace nomlark::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a notification server invokes when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";

// One notification the server has shown: the page's object, its window label and the id of the
// connected "closed" handler, which forget disconnects.
struct Shown {
  WebKitNotification* notification = nullptr;  // one reference held
  std::string label;
  gulong closed_handler = 0;
};

}  // namespace

struct DesktopNotifications::State {
  GDBusConnection* bus = nullptr;  // one reference held
  DesktopNotificationsOptions options;
  guint action_subscription = 0;
  guint closed_subscription = 0;
  // Entries appear only once Notify's reply arrives, so server signals for a notification still
  // being sent find nothing.
  std::map<guint32, Shown> shown;  // by the server's id

  void trace(const std::string& what) const {
    if (options.trace) options.trace(what);
  }

  // The page's side is let go: its click or close has been told.
  void forget(guint32 id) {
    auto it = shown.find(id);
    if (it == shown.end()) return;
    // Disconnecting runs the handler's destroy notify, which deletes its Closed data, and keeps a
    // later webkit_notification_close from calling back into this state.
    g_signal_handler_disconnect(it->second.notification, it->second.closed_handler);
    g_object_unref(it->second.notification);
    shown.erase(it);
  }

  void close_on_server(guint32 id) const {
    // Sent without a reply callback; if the server then signals NotificationClosed, the id is
    // already forgotten and on_server_closed ignores it.
    g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Requires options.icon. Builds the image-data hint: width, height, rowstride, alpha flag, bits
  // per sample, channels, then rowstride times height bytes of pixels.
  GVariant* icon_data() const {
    GdkPixbuf* icon = options.icon;
    const gsize size = static_cast<gsize>(gdk_pixbuf_get_rowstride(icon)) * static_cast<gsize>(gdk_pixbuf_get_height(icon));
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(icon), size, 1);
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon),
                         gdk_pixbuf_get_rowstride(icon), gdk_pixbuf_get_has_alpha(icon),
                         gdk_pixbuf_get_bits_per_sample(icon), gdk_pixbuf_get_n_channels(icon), pixels);
  }
};

namespace {

using State = DesktopNotifications::State;

void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto* state = static_cast<State*>(data);
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto it = state->shown.find(id);
  // ActionInvoked from any sender reaches here, so ids this object didn't show and actions other
  // than the default one are ignored.
  if (it == state->shown.end() || g_strcmp0(action, kDefaultAction) != 0) return;
  // Copied before page code runs in webkit_notification_clicked, so activated doesn't read through
  // the iterator afterwards.
  const std::string label = it->second.label;
  state->trace("notification " + std::to_string(id) + " activated");
  webkit_notification_clicked(it->second.notification);
  if (state->options.activated) state->options.activated(label);
}

void on_server_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  auto* state = static_cast<State*>(data);
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  auto it = state->shown.find(id);
  if (it == state->shown.end()) return;
  WebKitNotification* notification = it->second.notification;
  // The extra reference keeps the notification alive across forget, which drops the map's
  // reference.
  g_object_ref(notification);
  // Forgetting first disconnects the "closed" handler, so the close below doesn't send
  // CloseNotification back to the server.
  state->forget(id);
  // The page hears its close event; the server has it gone already.
  webkit_notification_close(notification);
  g_object_unref(notification);
}

struct PendingShow {
  std::weak_ptr<State> state;
  WebKitNotification* notification;  // one reference held
  std::string label;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the PendingShow released in show; it is deleted when this returns.
  std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Weak: the DesktopNotifications may have been destroyed before the answer came.
  auto state = pending->state.lock();
  if (!reply) {
    if (state) state->trace(std::string("notification not shown: ") + (error ? error->message : "no answer"));
    if (error) g_error_free(error);
    // The reference taken in show is dropped when no entry will keep it.
    g_object_unref(pending->notification);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (!state) {
    g_object_unref(pending->notification);
    return;
  }
  state->trace("notification " + std::to_string(id) + " shown for window " + pending->label);
  // The reference held by PendingShow moves into the map entry without a new ref; forget releases
  // it.
  Shown shown{pending->notification, pending->label, 0};
  struct Closed {
    std::weak_ptr<State> state;
    guint32 id;
  };
  // The page closed it (notification.close(), or the page went away).
  shown.closed_handler = g_signal_connect_data(
      pending->notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer closed_data) {
        auto* closed = static_cast<Closed*>(closed_data);
        auto alive = closed->state.lock();
        if (!alive) return;
        // Read before forget, which deletes the Closed data through the handler's destroy notify.
        const guint32 closed_id = closed->id;
        alive->close_on_server(closed_id);
        alive->forget(closed_id);  // frees `closed`
      }),
      new Closed{state, id}, +[](gpointer closed_data, GClosure*) { delete static_cast<Closed*>(closed_data); },
      GConnectFlags{});
  // Stored after connecting, so the entry carries the handler id forget needs.
  state->shown.emplace(id, shown);
}

}  // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, DesktopNotificationsOptions options)
    : state_(std::make_shared<State>()) {
  // The bus and icon are referenced for the life of this object and released in the destructor.
  state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state_->options = std::move(options);
  if (state_->options.icon) g_object_ref(state_->options.icon);
  // A null sender matches signals from any sender on kPath; the callbacks get the raw State
  // pointer, which stays valid because the destructor removes both subscriptions first.
  state_->action_subscription =
      g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, "ActionInvoked", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_action, state_.get(), nullptr);
  state_->closed_subscription =
      g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, "NotificationClosed", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_server_closed, state_.get(), nullptr);
}

DesktopNotifications::~DesktopNotifications() {
  // Unsubscribed first so no later server signal reaches the raw State pointer.
  g_dbus_connection_signal_unsubscribe(state_->bus, state_->action_subscription);
  g_dbus_connection_signal_unsubscribe(state_->bus, state_->closed_subscription);
  while (!state_->shown.empty()) state_->forget(state_->shown.begin()->first);
  if (state_->options.icon) g_object_unref(state_->options.icon);
  g_object_unref(state_->bus);
}

void DesktopNotifications::show(WebKitNotification* notification, const std::string& window_label) {
  const auto& o = state_->options;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions come as key and label pairs: the key "default" with the app name as its label, which
  // the server reports through ActionInvoked when the notification is clicked.
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", o.app_name.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(o.desktop_entry.c_str()));
  if (o.icon) g_variant_builder_add(&hints, "{sv}", "image-data", state_->icon_data());
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // Notify's arguments: app name, replaces_id 0 for a new notification, no icon name, summary,
  // body, actions, hints and timeout -1 for the server's default; a null title or body is sent as
  // "".
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", o.app_name.c_str(), 0u, "", title ? title : "",
                                       body ? body : "", &actions, &hints, -1);
  // The pending record owns a new reference and is released into the callback, which frees it in
  // every case.
  auto pending = std::make_unique<PendingShow>(
      PendingShow{state_, WEBKIT_NOTIFICATION(g_object_ref(notification)), window_label});
  // Returns at once; the map entry is added only in on_shown, once the server answers with its id.
  g_dbus_connection_call(state_->bus, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, pending.release());
}

}  // namespace nomlark::platform
