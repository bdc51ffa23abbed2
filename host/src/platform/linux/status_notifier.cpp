/*
 * Shows a tray icon with a menu by exporting two objects on a session bus connection: a
 * StatusNotifierItem for the icon, title and label, and a dbusmenu tree for the menu. The
 * constructor registers both objects, then owns a per-instance bus name and watches for the
 * watcher service; only once the name is held and the watcher is present does try_register ask the
 * watcher to take the item, and each outcome, as well as the loss of the name or the watcher,
 * reaches the registration callback. The menu is flattened into MenuNode entries whose index is
 * their dbusmenu id, and bus method calls and property reads are answered from Impl's state
 * through one vtable. set_menu and set_status update that state and emit the signals that tell
 * hosts to read it again.
 */
#include "platform/linux/status_notifier.h"

#include <unistd.h>

#include <optional>
#include <set>
#include <vector>

#include "platform/predefined_labels.h"

namespace nomlark::platform {
namespace {

// Object paths and interface names that the exported objects and the watcher call use.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Parsed in the constructor; both registered objects take their interface description from this
// one node.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// One entry of the exported menu; its id is its index, the root is 0.
struct MenuNode {
  // A separator carries no label or action; only its type is exported.
  bool separator = false;
  std::string label;
  bool enabled = true;
  // Empty for separators and submenu titles, so clicking them chooses nothing.
  std::optional<MenuAction> action;
  std::vector<int> children;
};

// dbusmenu labels mark mnemonics with "_"; a literal one is doubled.
std::string menu_label(const std::string& text) {
  // Doubling keeps a literal underscore from being read as a mnemonic marker, e.g. "a_b" becomes
  // "a__b".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Depth-first numbering: each entry takes the next free index, and a submenu's entries are
// appended straight after it, so entries [Item, Submenu{Item}] under the root become ids 1, 2 and
// 3, with 3 a child of 2.
void append_nodes(std::vector<MenuNode>& nodes, int parent, const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    const int id = static_cast<int>(nodes.size());
    // Indexing nodes[parent] anew each time is needed because push_back below may reallocate the
    // vector.
    nodes[parent].children.push_back(id);
    MenuNode node;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      node.label = item->label;
      node.enabled = item->enabled;
      node.action = item->id;
    } else if (std::holds_alternative<Separator>(entry)) {
      node.separator = true;
    } else if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
      // A predefined entry without its own label uses the shared default label for its kind.
      node.label = predefined->label.value_or(predefined_label(predefined->kind));
      node.action = predefined->kind;
    } else {
      // The only remaining alternative is a submenu; its node keeps the title and gets its
      // children on the recursive call below.
      node.label = std::get<Submenu>(entry).title;
    }
    nodes.push_back(std::move(node));
    if (const auto* sub = std::get_if<Submenu>(&entry)) append_nodes(nodes, id, sub->entries);
  }
}

std::vector<MenuNode> menu_nodes(const Menu& menu) {
  // Node 0 is the unlabelled root that every top-level entry hangs from.
  std::vector<MenuNode> nodes(1);
  append_nodes(nodes, 0, menu.entries);
  return nodes;
}

// The icon at a few sizes as ARGB32 in network byte order, the hosts' pick.
GVariant* icon_pixmaps(GdkPixbuf* icon) {
  // A null icon gives an empty pixmap array.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
      // Adding an alpha channel guarantees four bytes per pixel, so the x * 4 step below holds
      // whether or not the source had alpha.
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
      g_object_unref(scaled);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      std::vector<guchar> argb;
      argb.reserve(static_cast<std::size_t>(size) * size * 4);
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          // Rows are addressed through the rowstride because a row may be padded beyond size * 4
          // bytes.
          const guchar* p = pixels + y * stride + x * 4;
          // RGBA bytes are reordered to A, R, G, B and written byte by byte, which gives the
          // big-endian ARGB32 layout.
          argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
        }
      }
      g_object_unref(rgba);
      g_variant_builder_add(&pixmaps, "(ii@ay)", size, size,
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
  }
  // Sinking the floating reference makes Impl the owner; the destructor releases it.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

}  // namespace

struct StatusNotifierItem::Impl {
  // Taken with g_object_ref in the constructor and released in the destructor.
  GDBusConnection* bus = nullptr;  // a reference of our own
  std::string bus_name;
  std::string id;
  std::string name;  // the product name: the title before any status
  std::string status;
  GVariant* pixmaps = nullptr;
  std::vector<MenuNode> nodes;
  // Sent with each layout and bumped by set_menu, so a host can tell a stale layout from the
  // current one.
  guint32 revision = 1;
  StatusNotifierCallbacks callbacks;

  GDBusNodeInfo* introspection = nullptr;
  guint item_object = 0;
  guint menu_object = 0;
  // Ids from g_bus_own_name_on_connection and g_bus_watch_name_on_connection, released in the
  // destructor.
  guint owner = 0;
  guint watch = 0;
  // The in-flight registration call, kept so that a newer attempt or the destructor can cancel it.
  GCancellable* pending = nullptr;
  // Both flags must be true before try_register asks the watcher.
  bool name_acquired = false;
  bool watcher_up = false;
  bool registered = false;

  void emit(const char* path, const char* interface, const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, args, nullptr);
  }

  // Told every time, also when nothing changed: a refused registration must
  // bring the fallback back although the item never was registered.
  void set_registered(bool value) {
    registered = value;
    if (callbacks.registration) callbacks.registration(value);
  }

  void try_register() {
    // Registration needs both the own bus name and a running watcher; whichever callback sets the
    // second flag makes the call.
    if (!name_acquired || !watcher_up) return;
    if (pending) {
      // Cancelling an earlier call means only the latest attempt's reply can change the registered
      // state.
      g_cancellable_cancel(pending);
      g_object_unref(pending);
    }
    pending = g_cancellable_new();
    // The reply is handled asynchronously in on_registered, with the bus's default timeout.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, pending,
                           on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    // A cancelled call may outlive the item: touch nothing then.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) return;
    // A reply means the watcher accepted the item; any other error counts as a refusal and reports
    // false.
    static_cast<Impl*>(data)->set_registered(reply != nullptr);
  }

  // Menu export

  GVariant* node_properties(int index, const std::set<std::string>& wanted) const {
    // An empty wanted set means every property, as dbusmenu callers request with an empty list.
    const MenuNode& node = nodes[static_cast<std::size_t>(index)];
    const auto want = [&wanted](const char* name) { return wanted.empty() || wanted.count(name) > 0; };
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // A separator exports only its type; the root (index 0) exports no label or enabled state,
    // only children-display when it has children.
    if (node.separator) {
      if (want("type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else if (index != 0) {
      if (want("label")) {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(node.label).c_str()));
      }
      if (want("enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(node.enabled));
    }
    if (!node.children.empty() && want("children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    // Returns a floating value that the "@a{sv}" formats in the callers take over.
    return g_variant_builder_end(&props);
  }

  // A negative depth means the whole subtree, 0 means no children, and a positive depth shrinks by
  // one per level; e.g. depth 1 from the root lists the top-level entries without their children.
  GVariant* layout(int index, int depth, const std::set<std::string>& wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int child : nodes[static_cast<std::size_t>(index)].children) {
        g_variant_builder_add(&children, "v", layout(child, depth < 0 ? depth : depth - 1, wanted));
      }
    }
    return g_variant_new("(i@a{sv}av)", index, node_properties(index, wanted), &children);
  }

  bool known(int index) const { return index >= 0 && static_cast<std::size_t>(index) < nodes.size(); }

  // The action of a clicked entry, if it has one.
  std::optional<MenuAction> clicked(int index, const char* event) const {
    // Only "clicked" events on known indices count; hover and other events give no action.
    if (!known(index) || g_strcmp0(event, "clicked") != 0) return std::nullopt;
    const MenuNode& node = nodes[static_cast<std::size_t>(index)];
    // A disabled entry yields nothing even if it has an action.
    return node.enabled ? node.action : std::nullopt;
  }

  void choose(const std::optional<MenuAction>& action) {
    if (action && callbacks.choose) callbacks.choose(*action);
  }

  // Collects the strings of an "as" array; the set makes lookups in node_properties cheap and
  // drops duplicates.
  static std::set<std::string> names(GVariant* array) {
    std::set<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) out.insert(name);
    return out;
  }

  void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "GetLayout") == 0) {
      // Defaults match a request for the whole tree from the root, though g_variant_get overwrites
      // both.
      gint32 parent = 0, depth = -1;
      GVariant* wanted = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &wanted);
      const auto props = names(wanted);
      g_variant_unref(wanted);
      // An unknown parent id is refused with InvalidArgs instead of indexing past the nodes.
      if (!known(parent)) {
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                          "no such menu item");
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth, props)));
    } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
      GVariant* ids = nullptr;
      GVariant* wanted = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &wanted);
      const auto props = names(wanted);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      // Unknown ids are skipped silently here, while EventGroup reports them back as errors.
      const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      for (gsize i = 0; i < count; ++i) {
        if (known(list[i])) g_variant_builder_add(&out, "(i@a{sv})", list[i], node_properties(list[i], props));
      }
      g_variant_unref(ids);
      g_variant_unref(wanted);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (g_strcmp0(method, "GetProperty") == 0) {
      gint32 index = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &index, &name);
      GVariant* value = nullptr;
      if (known(index)) {
        // Builds the node's properties filtered to the one name, then looks it up; a property the
        // node does not carry, such as the root's label, leaves value null and gives the error
        // below.
        GVariant* props = node_properties(index, {name});
        value = g_variant_lookup_value(props, name, nullptr);
        // props is floating, so it is sunk before being released.
        g_variant_unref(g_variant_ref_sink(props));
      }
      if (!value) {
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                          "no such menu item property");
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (g_strcmp0(method, "Event") == 0) {
      gint32 index = 0;
      const char* event = nullptr;
      GVariant* data = nullptr;
      guint32 time = 0;
      g_variant_get(params, "(i&svu)", &index, &event, &data, &time);
      g_variant_unref(data);
      const auto action = clicked(index, event);
      // The reply is sent before the action runs, so the caller is answered whatever the chosen
      // action does.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      choose(action);
    } else if (g_strcmp0(method, "EventGroup") == 0) {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<MenuAction> actions;
      gint32 index = 0;
      const char* event = nullptr;
      GVariant* data = nullptr;
      guint32 time = 0;
      // Every event is read first; the errors are returned, and only then are the collected
      // actions run in the order they came.
      while (g_variant_iter_next(events, "(i&svu)", &index, &event, &data, &time)) {
        g_variant_unref(data);
        if (!known(index)) g_variant_builder_add(&errors, "i", index);
        else if (auto action = clicked(index, event)) actions.push_back(*action);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      for (const auto& action : actions) choose(action);
    } else if (g_strcmp0(method, "AboutToShow") == 0) {
      // The layout is always current because set_menu emits LayoutUpdated itself, so no update is
      // ever needed.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      // Any other dbusmenu method is refused, with its name as the error message.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  GVariant* menu_property(const char* name) const {
    // Constant dbusmenu properties: protocol version 3, left-to-right text, normal status and no
    // icon theme path.
    if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
    if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
    if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // The item

  // The label beside the icon: the status line, when there is one beyond the
  // product name.
  std::string label() const { return status == name ? std::string() : status; }

  void item_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    // Both a left click and a context-menu request pop up the menu at the given coordinates;
    // SecondaryActivate and Scroll are answered and otherwise ignored.
    if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "ContextMenu") == 0) {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (callbacks.popup) callbacks.popup(x, y);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GVariant* item_property(const char* name) const {
    const auto text = [](const std::string& s) { return g_variant_new_string(s.c_str()); };
    const auto none = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (g_strcmp0(name, "Category") == 0) return text("ApplicationStatus");
    if (g_strcmp0(name, "Id") == 0) return text(id);
    // The title is the status line when one is set, otherwise the name.
    if (g_strcmp0(name, "Title") == 0) return text(name_or_status());
    if (g_strcmp0(name, "Status") == 0) return text("Active");
    if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
    // Each read hands out another reference to the same pixmap array built at construction.
    if (g_strcmp0(name, "IconPixmap") == 0) return g_variant_ref(pixmaps);
    if (g_strcmp0(name, "OverlayIconPixmap") == 0 || g_strcmp0(name, "AttentionIconPixmap") == 0) return none();
    if (g_strcmp0(name, "IconName") == 0 || g_strcmp0(name, "OverlayIconName") == 0 ||
        g_strcmp0(name, "AttentionIconName") == 0 || g_strcmp0(name, "AttentionMovieName") == 0 ||
        g_strcmp0(name, "XAyatanaLabelGuide") == 0) {
      return text("");
    }
    // The tooltip carries no icon or title text; the status line is its title part, and its body
    // is empty.
    if (g_strcmp0(name, "ToolTip") == 0) return g_variant_new("(s@a(iiay)ss)", "", none(), status.c_str(), "");
    if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(TRUE);
    // Points hosts at the dbusmenu object registered under kMenuPath.
    if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    if (g_strcmp0(name, "XAyatanaLabel") == 0) return text(label());
    return nullptr;
  }

  const std::string& name_or_status() const { return status.empty() ? name : status; }

  // GDBus entry points

  static void method_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    // Both objects share this vtable and this Impl; the interface name decides which handler
    // answers.
    auto* impl = static_cast<Impl*>(data);
    if (g_strcmp0(interface, kMenuInterface) == 0) impl->menu_call(method, params, invocation);
    else impl->item_call(method, params, invocation);
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char* interface, const char* name,
                                GError** error, gpointer data) {
    const auto* impl = static_cast<const Impl*>(data);
    GVariant* value =
        g_strcmp0(interface, kMenuInterface) == 0 ? impl->menu_property(name) : impl->item_property(name);
    // Names outside both tables are reported as unknown properties instead of returning no value
    // silently.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, int instance, const std::string& id,
                                       const std::string& title, GdkPixbuf* icon, const Menu& menu,
                                       StatusNotifierCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  // The item keeps its own reference, so the caller may drop theirs.
  i.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  // The process id plus the caller's instance number keep the bus name distinct between processes
  // and between items in one process.
  i.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(instance);
  i.id = id;
  i.name = title;
  i.pixmaps = icon_pixmaps(icon);
  i.nodes = menu_nodes(menu);
  i.callbacks = std::move(callbacks);

  // Parsed once per item and kept until the destructor, since the registered objects use its
  // interface descriptions.
  i.introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{Impl::method_call, Impl::get_property, nullptr, {}};
  // The objects are exported before the name is requested, so the watcher finds them once it is
  // told about the name.
  i.item_object = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(i.introspection, kItemInterface), &vtable, &i, nullptr, nullptr);
  i.menu_object = g_dbus_connection_register_object(
      bus, kMenuPath, g_dbus_node_info_lookup_interface(i.introspection, kMenuInterface), &vtable, &i, nullptr, nullptr);

  // With DO_NOT_QUEUE the name is either held now or lost; losing it marks the item unregistered
  // and tells the callback.
  i.owner = g_bus_own_name_on_connection(
      bus, i.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const char*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->name_acquired = true;
        impl->try_register();
      },
      +[](GDBusConnection*, const char*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->name_acquired = false;
        impl->set_registered(false);
      },
      &i, nullptr);
  // A watcher that comes later (a panel started after us) or comes back
  // (a restarted panel) gets the item again.
  i.watch = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->watcher_up = true;
        impl->try_register();
      },
      +[](GDBusConnection*, const char*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->watcher_up = false;
        impl->set_registered(false);
      },
      &i, nullptr);
}

// Cancelling first matters: on_registered ignores cancelled replies, so it never touches this Impl
// after it is freed.
StatusNotifierItem::~StatusNotifierItem() {
  Impl& i = *impl_;
  if (i.pending) {
    g_cancellable_cancel(i.pending);
    g_object_unref(i.pending);
  }
  // Dropping the watch and the name before unregistering stops further callbacks into the Impl
  // being torn down.
  g_bus_unwatch_name(i.watch);
  g_bus_unown_name(i.owner);
  g_dbus_connection_unregister_object(i.bus, i.item_object);
  g_dbus_connection_unregister_object(i.bus, i.menu_object);
  // The watcher drops the item when our name goes; make sure it has gone.
  g_dbus_connection_flush_sync(i.bus, nullptr, nullptr);
  g_dbus_node_info_unref(i.introspection);
  g_variant_unref(i.pixmaps);
  g_object_unref(i.bus);
}

// A blocking one-second query on the given connection; any failure counts as no watcher.
bool StatusNotifierItem::watcher_present(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present;
}

void StatusNotifierItem::set_menu(const Menu& menu) {
  Impl& i = *impl_;
  i.nodes = menu_nodes(menu);
  // The new revision and parent 0 in LayoutUpdated tell hosts the whole tree must be fetched
  // again.
  ++i.revision;
  i.emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", i.revision, 0));
}

// An unchanged status emits nothing; otherwise title, tooltip and label are all re-announced,
// since all three derive from the status.
void StatusNotifierItem::set_status(const std::string& text) {
  Impl& i = *impl_;
  if (i.status == text) return;
  i.status = text;
  i.emit(kItemPath, kItemInterface, "NewTitle");
  i.emit(kItemPath, kItemInterface, "NewToolTip");
  i.emit(kItemPath, kItemInterface, "XAyatanaNewLabel", g_variant_new("(ss)", i.label().c_str(), ""));
}

// Reflects the last outcome reported through set_registered.
bool StatusNotifierItem::registered() const { return impl_->registered; }

}  // namespace nomlark::platform
