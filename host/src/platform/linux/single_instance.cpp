// One host per user session on Linux: a well-known name on the session bus.
// The bus gives the name to one connection at a time and takes it back when
// that connection ends, a crash included; the session bus is the user's own,
// and each request's sender is checked for the host's user as well.
#include "platform/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace nomlark::platform {
namespace {

constexpr guint32 kPrimaryOwner = 1;
// How long a later launch waits for the running host's answer: the host
// answers from its event loop, which a start-up in progress may not run yet.
constexpr int kAnswerTimeoutMs = 20000;

std::string object_path(const std::string& identifier) {
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

std::string interface_name(const std::string& identifier) { return identifier + ".Host"; }

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class BusClaim final : public InstanceClaim {
 public:
  explicit BusClaim(GDBusConnection* bus) : bus_(bus) {}
  BusClaim(const BusClaim&) = delete;
  BusClaim& operator=(const BusClaim&) = delete;
  // The claim lives as long as the process: the bus takes the name back
  // when the process ends.
  ~BusClaim() override {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }

  void on_request(std::function<void(InstanceRequest)> handler) override { handler_ = std::move(handler); }

  Result<guint> register_object(const std::string& identifier) {
    const std::string xml = "<node><interface name='" + interface_name(identifier) +
                            "'><method name='Show'/><method name='Quit'/></interface></node>";
    const std::string path = object_path(identifier);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (!node) return Err{take_message(error)};
    static const GDBusInterfaceVTable vtable = {&BusClaim::method_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(bus_, path.c_str(), node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return Err{take_message(error)};
    return registration_;
  }

 private:
  bool same_user(const gchar* sender) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    return uid == getuid();
  }

  // Runs in the main thread's context, where the object was registered.
  static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusClaim*>(data);
    if (!self->same_user(sender)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only the host's own user may ask it");
      return;
    }
    const auto request = g_strcmp0(method, "Quit") == 0 ? InstanceRequest::Quit : InstanceRequest::Show;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The answer leaves before a quit ends the process.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    if (self->handler_) self->handler_(request);
  }

  GDBusConnection* bus_;
  guint registration_ = 0;
  std::function<void(InstanceRequest)> handler_;
};

// Whether the call failed because the name's owner ended meanwhile, so that
// the name may be free now.
bool owner_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

}  // namespace

Result<InstanceClaimOutcome> claim_instance(const std::string& identifier, InstanceRequest request) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return InstanceClaimOutcome{Unguarded{"no session bus: " + take_message(error)}};
  auto claim = std::make_unique<BusClaim>(bus);
  const std::string path = object_path(identifier);
  // The object is in place before the name is ours, so that no request
  // finds the name without it.
  if (auto registered = claim->register_object(identifier); !registered)
    return InstanceClaimOutcome{Unguarded{"cannot offer the host on the session bus: " + registered.error()}};

  // A host that has just ended may still hold the name for a moment.
  for (int attempt = 0; attempt < 10; ++attempt) {
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", identifier.c_str(), guint32{4} /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!owned) return InstanceClaimOutcome{Unguarded{"cannot claim the session bus name: " + take_message(error)}};
    guint32 answer = 0;
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
    if (answer == kPrimaryOwner) return InstanceClaimOutcome{Claimed(std::move(claim))};

    GVariant* done = g_dbus_connection_call_sync(
        bus, identifier.c_str(), path.c_str(), interface_name(identifier).c_str(), request == InstanceRequest::Quit ? "Quit" : "Show",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs, nullptr, &error);
    if (done) {
      g_variant_unref(done);
      return InstanceClaimOutcome{Forwarded{}};
    }
    if (!owner_gone(error)) return Err{"the running host did not answer: " + take_message(error)};
    g_clear_error(&error);
    g_usleep(100 * 1000);
  }
  return Err{"the running host did not answer: its bus name stayed taken"};
}

}  // namespace nomlark::platform
