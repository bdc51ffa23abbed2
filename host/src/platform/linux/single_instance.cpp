// One host per user session on Linux: a well-known name on the session bus.
// The bus gives the name to one connection at a time and takes it back when
// that connection ends, a crash included; the session bus is the user's own,
// and each request's sender is checked for the host's user as well.
#include "platform/single_instance.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace nomlark::platform {
namespace {

constexpr guint32 kPrimaryOwner = 1;
// How long the bus itself may take to answer a question about a name.
constexpr int kBusTimeoutMs = 5000;
// How long an ended holder may take to go away.
constexpr int kEndWaitMs = 5000;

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

// One question to the bus daemon about `name`, answered with one value of
// `type` ("s" or "u"); nothing when the bus does not know the name.
GVariant* ask_bus(GDBusConnection* bus, const char* method, const std::string& name, const char* type) {
  const std::string reply_type = std::string("(") + type + ")";
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE(reply_type.c_str()), G_DBUS_CALL_FLAGS_NONE,
                                                kBusTimeoutMs, nullptr, nullptr);
  return reply;
}

std::optional<guint32> bus_number(GDBusConnection* bus, const char* method, const std::string& name) {
  GVariant* reply = ask_bus(bus, method, name, "u");
  if (!reply) return std::nullopt;
  guint32 value = 0;
  g_variant_get(reply, "(u)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> name_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = ask_bus(bus, "GetNameOwner", name, "s");
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

bool of_this_user(GDBusConnection* bus, const std::string& connection) {
  return bus_number(bus, "GetConnectionUnixUser", connection) == static_cast<guint32>(getuid());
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
  // Runs in the main thread's context, where the object was registered.
  static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusClaim*>(data);
    if (!of_this_user(self->bus_, sender)) {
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

class BusChannel final : public InstanceChannel {
 public:
  BusChannel(std::string identifier, InstanceRequest request)
      : identifier_(std::move(identifier)), request_(request) {}

  Result<InstanceClaimOutcome> claim(std::chrono::milliseconds answer_wait) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return InstanceClaimOutcome{Unguarded{"no session bus: " + take_message(error)}};
    auto claim = std::make_unique<BusClaim>(bus);
    // The object is in place before the name is ours, so that no request
    // finds the name without it.
    if (auto registered = claim->register_object(identifier_); !registered)
      return InstanceClaimOutcome{Unguarded{"cannot offer the host on the session bus: " + registered.error()}};

    // A host that has just ended may still hold the name for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", identifier_.c_str(), guint32{4} /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
      if (!owned) return InstanceClaimOutcome{Unguarded{"cannot claim the session bus name: " + take_message(error)}};
      guint32 answer = 0;
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
      if (answer == kPrimaryOwner) return InstanceClaimOutcome{Claimed(std::move(claim))};

      // The request goes to the connection that holds the name now, so that
      // a silence is known to be that connection's.
      const auto owner = name_owner(bus, identifier_);
      if (!owner) {
        g_usleep(100 * 1000);
        continue;
      }
      GVariant* done = g_dbus_connection_call_sync(
          bus, owner->c_str(), object_path(identifier_).c_str(), interface_name(identifier_).c_str(),
          request_ == InstanceRequest::Quit ? "Quit" : "Show", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
          static_cast<int>(answer_wait.count()), nullptr, &error);
      if (done) {
        g_variant_unref(done);
        return InstanceClaimOutcome{Forwarded{}};
      }
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        g_clear_error(&error);
        const auto pid = bus_number(bus, "GetConnectionUnixProcessID", *owner);
        if (!pid || !of_this_user(bus, *owner)) return Err{"the session bus name is held by a program of another user"};
        return InstanceClaimOutcome{NotAnswering{{*pid, *owner}}};
      }
      if (!owner_gone(error)) return Err{"the running host did not answer: " + take_message(error)};
      g_clear_error(&error);
      g_usleep(100 * 1000);
    }
    return Err{"the running host did not answer: its bus name stayed taken"};
  }

  Status end_holder(const ClaimHolder& holder) override {
    // A process handle first: the id cannot then pass to another process
    // between the checks and the signal.
    const int pidfd = pidfd_open(static_cast<pid_t>(holder.pid), 0);
    if (pidfd < 0) return errno == ESRCH ? Status{} : Err{"cannot reach the running host's process"};
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{pidfd};

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return Err{"no session bus: " + take_message(error)};
    struct Unref {
      GDBusConnection* bus;
      ~Unref() { g_object_unref(bus); }
    } unref{bus};
    // Only the process that holds this user's claim, and still holds it.
    if (name_owner(bus, identifier_) != holder.channel_id) return {};
    if (bus_number(bus, "GetConnectionUnixProcessID", holder.channel_id) != holder.pid ||
        !of_this_user(bus, holder.channel_id))
      return Err{"the session bus name is not held by the running host's process"};
    if (pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
      return Err{"the running host could not be ended"};
    pollfd ended{pidfd, POLLIN, 0};
    if (poll(&ended, 1, kEndWaitMs) != 1) return Err{"the running host did not end"};
    return {};
  }

 private:
  std::string identifier_;
  InstanceRequest request_;
};

}  // namespace

std::unique_ptr<InstanceChannel> session_channel(const std::string& identifier, InstanceRequest request) {
  return std::make_unique<BusChannel>(identifier, request);
}

}  // namespace nomlark::platform
