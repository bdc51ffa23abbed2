/*
 * Runs the host's desktop side on GTK and WebKitGTK: top-level windows that each hold one web
 * view, optional application menu bars, tray icons, and a bridge through which pages call the host
 * and receive its events. The nested Impl keeps the shared state: windows by label, trays by id,
 * the handlers that GtkShell's on_* methods install, and a session bus that is asked for once. GTK
 * and WebKit signals reach Impl through raw pointers to Window and Tray entries, so those entries
 * must stay at one address until their widgets are destroyed. Work from other threads comes back
 * through post(), which queues it on the GLib main loop that run() drives; exit() and restart()
 * end that loop.
 */
#include "platform/linux/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/running_executable.h"
#include "core/url.h"
#include "platform/bridge/bridge_script.h"
#include "platform/bridge/page_message.h"
#include "platform/bridge/permission_rule.h"
#include "platform/context_menu_rule.h"
#include "platform/linux/desktop_notifications.h"
#include "platform/linux/page_zoom_lock.h"
#include "platform/linux/status_notifier.h"
#include "platform/linux/x11_time.h"
#include "platform/predefined_labels.h"
#include "platform/process_end_guard.h"

namespace nomlark::platform {
namespace {

// Owning handles for the few GLib objects the shell keeps.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
// GRef<T> drops one GObject reference when it goes out of scope, so it must be handed a reference
// its holder owns; borrowed objects are wrapped only after g_object_ref.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Releases the reference that PendingReply takes on a script message reply.
struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};

// GString_ frees text that GLib allocates with g_free, such as the JSON of a page message.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

// Makes each window's 32-character lowercase hex token: each character is one random_device draw
// taken modulo 16. The token is built into the window's bridge script and passed to
// decode_page_message with every message from that window.
std::string random_token() {
  std::random_device seed;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kHex[seed() % 16];
  return token;
}

// The labels a built menu shows, read back from its widgets for the trace:
// "Open Nomlark | - | Quit Nomlark", a submenu as "Edit[Undo | Redo]".
std::string shown_labels(GtkWidget* menu_shell) {
  std::string text;
  // gtk_container_get_children returns a new list that the caller frees, hence g_list_free at the
  // end; the widgets in it are not referenced.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* it = children; it; it = it->next) {
    // The " | " separator goes before every child except the first.
    if (it != children) text += " | ";
    auto* item = GTK_MENU_ITEM(it->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      text += "-";
      continue;
    }
    // An item with a null label adds nothing rather than ending the text.
    const char* label = gtk_menu_item_get_label(item);
    text += label ? label : "";
    // Submenus are walked by recursion, so nesting of any depth appears inside brackets.
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(item)) text += "[" + shown_labels(submenu) + "]";
  }
  g_list_free(children);
  return text;
}

// "CmdOrCtrl+Q" -> "<Control>q"
std::string gtk_accelerator(const std::string& accelerator) {
  // Splits on '+': every part before the last is a modifier and adds its GTK tag, and names it
  // does not know add nothing; the last part is the key. Example "CmdOrCtrl+Shift+Z": "CmdOrCtrl"
  // gives "<Control>", "Shift" gives "<Shift>", and the one letter "Z" is lowered, giving
  // "<Control><Shift>z".
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto plus = accelerator.find('+', start);
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      // Only a one-character key is lowered; longer names such as "F5" pass through unchanged to
      // gtk_accelerator_parse, and an empty accelerator yields the empty string.
      if (part.size() == 1) part[0] = static_cast<char>(g_ascii_tolower(part[0]));
      return out + part;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") out += "<Control>";
    else if (part == "Shift") out += "<Shift>";
    else if (part == "Alt") out += "<Alt>";
    else if (part == "Super" || part == "Cmd") out += "<Super>";
    // The next part starts just past the '+' found, so "Ctrl++" would give an empty modifier part
    // that adds nothing.
    start = plus + 1;
  }
}

// Maps WebKit's stock context-menu actions to EngineItem kinds so page_context_menu can choose
// items by kind; separators are told apart before the stock action is read, and any action not
// listed becomes Other.
EngineItem engine_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return EngineItem::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return EngineItem::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return EngineItem::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return EngineItem::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return EngineItem::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return EngineItem::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return EngineItem::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return EngineItem::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return EngineItem::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return EngineItem::UnicodeControl;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return EngineItem::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return EngineItem::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return EngineItem::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return EngineItem::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return EngineItem::IgnoreGrammar;
    default: return EngineItem::Other;
  }
}

// The text an engine item shows, for the trace.
std::string engine_label(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "-";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const char* label = action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string text = label ? label : "";
  // Example: "_Copy" is traced as "Copy".
  std::erase(text, '_');  // mnemonics
  return text;
}

}  // namespace

// Holds the shell's state behind GtkShell; static C callbacks reach it through the Impl pointer
// that each Window carries or that is passed as user data.
struct GtkShell::Impl {
  // A Window's address is handed to GTK and WebKit signals as user data, so it lives in a
  // unique_ptr in windows and is erased only from on_destroy.
  struct Window {
    // Back pointer for the static signal handlers, which receive only the Window.
    Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK until destroyed
    // The current web view; replace_view swaps in a new one after a grouped page's process ends.
    WebKitWebView* view = nullptr;
    // Vertical box holding the optional menu bar first and the web view after it.
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    // Accelerator group of the menu bar's shortcuts; it exists only while the menu bar does.
    GtkAccelGroup* accel = nullptr;
    // The window's own content manager, created with one reference in create_window and released
    // in on_destroy.
    WebKitUserContentManager* content = nullptr;
    // Whether this window shows the application menu as a menu bar.
    bool app_menu = false;
    std::optional<std::pair<double, double>> min_size;  // of the web view
    // Set on the first map-event, so Placed is sent once per window.
    bool placed = false;
    std::string token;
    // The last position sent as Moved, in physical pixels; configure events at an unchanged
    // position send nothing.
    std::optional<PhysicalPos> last_position;
    std::string start_url;  // its origin is the only one the window shows
    // The last committed URL, which replace_view loads into a replacement view.
    std::string url;
    // Windows with the same non-empty group share a web process; an empty group means a process of
    // its own and no heartbeat.
    std::string web_process_group;
    bool transparent = false;
    std::optional<std::pair<int, int>> fixed_size;  // of the web view, when not resizable
    bool process_ended = false;  // until the page is back in a new process
    // Decides whether an ended process is answered by bringing the page back or by leaving it
    // ended.
    ProcessEndGuard end_guard;
    // Kept so that a replacement view gets the same user agent and flags as the first.
    GRef<WebKitSettings> settings;
    guint hang_timer = 0;  // runs while the page's web process does not answer
    // Source id of the periodic heartbeat, 0 when none was started.
    guint heartbeat = 0;
    gint64 beat_sent = 0;  // monotonic microseconds of the unanswered beat, or 0
  };

  // The StatusNotifierItem where the desktop has a watcher, the XEmbed icon
  // otherwise; never both, so that no desktop shows two icons.
  struct Tray {
    std::string id;
    // Created for every tray; hidden while the tray's status notifier item is shown instead.
    GtkStatusIcon* icon = nullptr;
    // Held by a reference of its own from g_object_ref_sink, so it survives popups and is released
    // in set_tray_menu.
    GtkWidget* menu = nullptr;
    // Null when there is no session bus, leaving the XEmbed icon as the only form.
    std::unique_ptr<StatusNotifierItem> item;
    // The point of the last popup a panel asked for, read by the menu position callback.
    GdkPoint popup_at{};
  };

  GtkShellOptions options;
  // Context of every view that has no related view; it carries the data and cache directories
  // given at start.
  GRef<WebKitWebContext> context;
  // The decoded app icon, or null when none was given or it did not decode.
  GRef<GdkPixbuf> icon;
  std::optional<GRef<GDBusConnection>> bus;  // asked for once, null when there is none
  // Keyed by label; unique_ptr keeps each Window at one address while other entries come and go.
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::map<std::string, Tray> trays;
  std::optional<Menu> app_menu;
  // Origins already handed to the web context as allowed to notify.
  std::set<std::string> granted_origins;
  // Each handler below stays empty until its on_* setter is called; empty handlers make their
  // events do nothing or, for page calls, refuse.
  std::function<void(const std::string&)> menu_handler;
  std::function<bool(const WindowEvent&)> window_handler;
  std::function<void(PageCall, Reply)> page_handler;
  std::function<std::optional<bool>(const std::string&)> menu_check_handler;
  bool setting_marks = false;  // check items' marks are being set, not chosen
  // Null when there is no session bus; pages' notifications are then only traced.
  std::unique_ptr<DesktopNotifications> notifications;
  // True only while gtk_main runs; exit() refuses otherwise.
  std::atomic<bool> running{false};
  // Set once the loop has returned, after which post() takes no more work; atomic because post()
  // and emit() may run on other threads.
  std::atomic<bool> ended{false};
  // Captured when Impl is built inside the GtkShell constructor, so emit() can tell whether it
  // runs on the GTK thread.
  const std::thread::id main_thread = std::this_thread::get_id();
  int exit_code = 0;
  // Read after gtk_main returns; run() then execs the running executable.
  bool restart_requested = false;
  GtkShell* shell = nullptr;

  void trace(const std::string& what) const {
    // The text is still built by callers when tracing is off; only the log write is skipped.
    if (options.trace) log::host()->info("[shell] {}", what);
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    // Null for an unknown label, which the public methods turn into "window not found".
    return it == windows.end() ? nullptr : it->second.get();
  }

  // GTK's integer scale factor: physical pixels are logical pixels times this, so scale 2 turns
  // 100 logical pixels into 200.
  double scale_of(const Window& w) const { return gtk_widget_get_scale_factor(w.window); }

  // Window sizes are the web view's: the menu bar adds to the window.
  int chrome_height(const Window& w) const {
    // No menu bar means no extra height; otherwise its natural requested height.
    if (!w.menubar) return 0;
    int natural = 0;
    gtk_widget_get_preferred_height(w.menubar, nullptr, &natural);
    return natural;
  }

  // The hint is set on the whole window in logical pixels, so the menu bar's height is added to
  // keep the web view at min_size; 400x300 with a 24-pixel bar hints 400x324, and fractions are
  // truncated.
  void apply_min_size(Window& w) {
    if (!w.min_size) return;
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(w.min_size->first);
    hints.min_height = static_cast<int>(w.min_size->second) + chrome_height(w);
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  GDBusConnection* session_bus() {
    // The optional is filled on the first call even when the bus cannot be had, so a failure is
    // traced once and not retried.
    if (!bus) {
      GError* error = nullptr;
      bus.emplace(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
      if (error) {
        trace(std::string("no session bus: ") + error->message);
        g_error_free(error);
      }
    }
    // The stored GRef may hold null; callers then skip every feature that needs the bus.
    return bus->get();
  }

  // Menus

  void activate(const std::string& id) {
    // Without a menu handler a chosen id does nothing.
    if (menu_handler) menu_handler(id);
  }

  void run(const MenuAction& action) {
    // A MenuAction holds either a host id or a Predefined kind.
    if (const auto* id = std::get_if<std::string>(&action)) activate(*id);
    else perform(std::get<Predefined>(action));
  }

  // Editing commands go to the active window's view, or to the "main" window's view when no window
  // is active; null when neither exists.
  WebKitWebView* focused_view() {
    for (auto& [_, w] : windows) {
      if (gtk_window_is_active(GTK_WINDOW(w->window))) return w->view;
    }
    auto main = windows.find("main");
    return main == windows.end() ? nullptr : main->second->view;
  }

  void perform(Predefined kind) {
    // The About dialog has no parent window and shows the app icon, which may be null.
    if (kind == Predefined::About) {
      gtk_show_about_dialog(nullptr, "program-name", options.product_name.c_str(), "version", options.version.c_str(),
                            "logo", icon.get(), nullptr);
      return;
    }
    // Minimize acts on active windows only; with none active it does nothing.
    if (kind == Predefined::Minimize) {
      for (auto& [_, w] : windows) {
        if (gtk_window_is_active(GTK_WINDOW(w->window))) gtk_window_iconify(GTK_WINDOW(w->window));
      }
      return;
    }
    WebKitWebView* view = focused_view();
    // With no target view the editing command is dropped.
    if (!view) return;
    // The chain ends in select-all, so SelectAll and any kind not named above run that command.
    const char* command = kind == Predefined::Undo    ? WEBKIT_EDITING_COMMAND_UNDO
                          : kind == Predefined::Redo  ? WEBKIT_EDITING_COMMAND_REDO
                          : kind == Predefined::Cut   ? WEBKIT_EDITING_COMMAND_CUT
                          : kind == Predefined::Copy  ? WEBKIT_EDITING_COMMAND_COPY
                          : kind == Predefined::Paste ? WEBKIT_EDITING_COMMAND_PASTE
                                                      : WEBKIT_EDITING_COMMAND_SELECT_ALL;
    webkit_web_view_execute_editing_command(view, command);
  }

  // Heap data for one menu item's activate handler.
  struct ItemAction {
    Impl* impl;
    MenuAction action;
  };

  void connect_action(GtkWidget* item, ItemAction action) {
    // The ItemAction is released to the signal and deleted by the closure's destroy notify when
    // the item goes, so rebuilt menus free their old actions.
    auto owned = std::make_unique<ItemAction>(std::move(action));
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* a = static_cast<ItemAction*>(data);
          // In GTK 3 setting a check item's mark raises activate; this keeps refresh_marks from
          // running the item's action.
          if (a->impl->setting_marks) return;
          a->impl->run(a->action);
        }),
        owned.release(), +[](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
        GConnectFlags{});
  }

  // A check item's mark is the system's answer as its menu opens.
  static constexpr const char* kCheckId = "nomlark-check-id";

  // Walks only the direct children of the shown menu; submenus refresh themselves when they are
  // shown.
  void refresh_marks(GtkWidget* menu_shell) {
    if (!menu_check_handler) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
    for (GList* it = children; it; it = it->next) {
      const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), kCheckId));
      // Items without an id tag or that are not check items keep whatever state they have.
      if (!id || !GTK_IS_CHECK_MENU_ITEM(it->data)) continue;
      const auto mark = menu_check_handler(id);
      // A handler answer of nullopt leaves the current mark.
      if (!mark) continue;
      // The flag is raised only around the set, so a real click during the menu's life still runs
      // its action.
      setting_marks = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->data), *mark);
      setting_marks = false;
      trace(std::string("menu item ") + id + (*mark ? " checked" : " unchecked"));
    }
    g_list_free(children);
  }

  // Connected on every menu and submenu built, so each level asks for its marks as it opens.
  void follow_marks(GtkWidget* menu) {
    g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget* shown, gpointer data) {
                       static_cast<Impl*>(data)->refresh_marks(shown);
                     }),
                     this);
  }

  // Builds widgets for the entries, recursing into submenus; accel is non-null only for menu bars,
  // so only their shortcuts are installed and shown.
  void append_entries(GtkMenuShell* shell_menu, const std::vector<MenuEntry>& entries, GtkAccelGroup* accel) {
    for (const auto& entry : entries) {
      GtkWidget* item = nullptr;
      if (const auto* normal = std::get_if<MenuItem>(&entry)) {
        item = normal->checkable ? gtk_check_menu_item_new_with_label(normal->label.c_str())
                                 : gtk_menu_item_new_with_label(normal->label.c_str());
        // The id is copied into the item and freed with it; refresh_marks reads it back to ask the
        // host for the mark.
        if (normal->checkable) g_object_set_data_full(G_OBJECT(item), kCheckId, g_strdup(normal->id.c_str()), g_free);
        gtk_widget_set_sensitive(item, normal->enabled);
        if (normal->accelerator && accel) {
          guint key = 0;
          GdkModifierType mods{};
          // A string GTK cannot parse leaves key at 0, and then no accelerator is added.
          gtk_accelerator_parse(gtk_accelerator(*normal->accelerator).c_str(), &key, &mods);
          if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
        connect_action(item, {this, normal->id});
      } else if (std::holds_alternative<Separator>(entry)) {
        item = gtk_separator_menu_item_new();
      } else if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
        // A predefined item shows its own label when it has one, otherwise the default from
        // predefined_label.
        item = gtk_menu_item_new_with_label(predefined->label.value_or(predefined_label(predefined->kind)).c_str());
        connect_action(item, {this, predefined->kind});
      } else {
        const auto& sub = std::get<Submenu>(entry);
        item = gtk_menu_item_new_with_label(sub.title.c_str());
        GtkWidget* submenu = gtk_menu_new();
        follow_marks(submenu);
        append_entries(GTK_MENU_SHELL(submenu), sub.entries, accel);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      }
      // Items are appended hidden; callers show the whole menu or menu bar afterwards.
      gtk_menu_shell_append(shell_menu, item);
    }
  }

  // Tray menus: built without accelerators and shown in full so a popup shows every item.
  GtkWidget* build_menu(const Menu& menu) {
    GtkWidget* widget = gtk_menu_new();
    follow_marks(widget);
    append_entries(GTK_MENU_SHELL(widget), menu.entries, nullptr);
    gtk_widget_show_all(widget);
    return widget;
  }

  // Rebuilds the menu bar from nothing: the old bar and accel group are removed first, so calling
  // this again after set_app_menu replaces rather than adds.
  void install_menubar(Window& w) {
    if (w.menubar) {
      gtk_widget_destroy(w.menubar);
      w.menubar = nullptr;
    }
    if (w.accel) {
      gtk_window_remove_accel_group(GTK_WINDOW(w.window), w.accel);
      // Removing the group from the window drops the window's hold; this unref releases the
      // reference the group was created with.
      g_object_unref(w.accel);
      w.accel = nullptr;
    }
    // The bar appears only when the window opted in and an application menu has been set.
    if (w.app_menu && app_menu) {
      w.accel = gtk_accel_group_new();
      gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel);
      w.menubar = gtk_menu_bar_new();
      append_entries(GTK_MENU_SHELL(w.menubar), app_menu->entries, w.accel);
      gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
      // The view is packed from the end, and index 0 keeps the bar above it.
      gtk_box_reorder_child(GTK_BOX(w.box), w.menubar, 0);
      gtk_widget_show_all(w.menubar);
    }
    // Runs last because the min-size hint depends on the bar's height just changed.
    apply_min_size(w);
  }

  // Handler for the status icon's popup-menu; gtk_status_icon_position_menu places the menu next
  // to the icon.
  static void popup_tray_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(static_cast<Tray*>(data)->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // A panel that does not read the exported menu asks for it at a point.
  static void popup_tray_menu_at(Tray& tray, int x, int y) {
    // Stored in the tray rather than captured, because the position callback is a plain function
    // that receives only the tray pointer.
    tray.popup_at = {x, y};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(
        GTK_MENU(tray.menu), nullptr, nullptr,
        +[](GtkMenu*, gint* px, gint* py, gboolean* push_in, gpointer data) {
          const auto* t = static_cast<Tray*>(data);
          *px = t->popup_at.x;
          *py = t->popup_at.y;
          *push_in = TRUE;
        },
        &tray, 0, gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void show_status_icon(Tray& tray, bool visible) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(tray.icon, visible);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Page calls

  struct PendingReply {
    // Reply and JS context are referenced so they outlive the signal handler until the posted
    // answer runs.
    std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
    GRef<JSCContext> context;
  };

  void handle_message(Window& w, JSCValue* message, WebKitScriptMessageReply* reply) {
    // Shared because copies of the Reply may outlive this call and run on other threads.
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));

    // Wraps a result as {"ok": true, "value": ...} and an error as {"ok": false, "error": ...},
    // sent back as one JSON string.
    Reply answer = [this, pending](Result<Json> result) {
      Json envelope = result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}};
      // The replace handler substitutes invalid UTF-8 rather than throwing while dumping.
      std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
      // Replies may come from the task pool; the web view is only touched here.
      shell->post([pending, text = std::move(text)] {
        GRef<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
        webkit_script_message_reply_return_value(pending->reply.get(), value.get());
      });
    };

    // The sender is judged before the message is read: the window is the
    // channel's own, and its page must be on the window's origin. Its frame
    // shows only in the message (the token), so the dispatcher judges that.
    const char* uri = webkit_web_view_get_uri(w.view);
    std::string page_url = uri ? uri : "";
    // A page away from the window's origin gets an error reply, and its message is never decoded.
    if (auto sender = check_page_sender(w.start_url, page_url); !sender) return answer(sender.err());
    // A value the page cannot write as JSON (a cycle, a function) gives no text.
    GString_ json(jsc_value_to_json(message, 0));
    // Missing JSON text is handed over as the empty string, so decode_page_message reports the
    // error to the page.
    auto decoded = decode_page_message(json ? json.get() : "", w.token);
    if (!decoded) return answer(decoded.err());
    PageCall call = std::move(*decoded);
    // The window label and page URL come from the host's side, not from the message.
    call.window_label = w.label;
    call.page_url = std::move(page_url);
    // With no page handler each call is refused with the error below.
    if (page_handler) page_handler(std::move(call), std::move(answer));
    else answer(Err{"Command " + call.command + " not allowed by ACL"});
  }

  // Web views

  // A right-click shows the editing items in text fields, in the app's
  // language where the app menu has their texts, and no menu elsewhere.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::vector<GRef<WebKitContextMenuItem>> items;
    std::vector<EngineItem> offered;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      // Each item is referenced before remove_all drops the menu's hold on it, and kept indices
      // refer to this vector.
      items.emplace_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
      offered.push_back(engine_item(item));
    }
    // The choice depends on whether the click was in editable content and on the edit labels found
    // in the application menu, which may be unset.
    const auto kept =
        page_context_menu(webkit_hit_test_result_context_is_editable(hit), offered, edit_labels(w->impl->app_menu));
    // Returning TRUE tells WebKit the signal is handled, so no menu opens at all.
    if (kept.empty()) {
      w->impl->trace("window " + w->label + " context menu refused");
      return TRUE;
    }
    webkit_context_menu_remove_all(menu);
    std::string shown;
    for (const auto& k : kept) {
      WebKitContextMenuItem* item = items[k.index].get();
      // An app-menu label makes a new item with the same stock action, so the engine still runs
      // its own command under the app's text.
      if (k.label) {
        item = webkit_context_menu_item_new_from_stock_action_with_label(
            webkit_context_menu_item_get_stock_action(item), k.label->c_str());
      }
      if (!shown.empty()) shown += " | ";
      shown += engine_label(item);
      webkit_context_menu_append(menu, item);
    }
    w->impl->trace("window " + w->label + " context menu: " + shown);
    // FALSE lets WebKit show the rebuilt menu.
    return FALSE;
  }

  // A page starts no downloads: nothing it links to is written to disk.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Cancelled before the engine picks a file for it.
    webkit_download_cancel(download);
    impl->trace(std::string("download refused: ") + (uri ? uri : ""));
  }

  // A page that has not answered for this long after the engine found its
  // web process unresponsive is taken as hung, and its process is ended.
  static constexpr guint kHangSeconds = 5;

  // Returns another live view of the same non-empty group for make_view to relate to; views whose
  // process has ended are skipped so a new view does not join a dead process, and ungrouped
  // windows get null.
  WebKitWebView* group_view(const Window& w) {
    if (w.web_process_group.empty()) return nullptr;
    for (auto& [_, other] : windows) {
      if (other.get() != &w && other->web_process_group == w.web_process_group && other->view &&
          !other->process_ended) {
        return other->view;
      }
    }
    return nullptr;
  }

  // The window's web view: with its own content manager (its bridge and
  // token) in every case, and in the web process of its group where the group
  // has a page already.
  WebKitWebView* make_view(Window& w) {
    WebKitWebView* related = group_view(w);
    // A related view puts the new view in the related one's web process and context, so
    // web-context is given only when there is none.
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", w.content, "settings",
                                                        w.settings.get(), nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                        "user-content-manager", w.content, "settings",
                                                        w.settings.get(), nullptr));
    if (w.transparent) {
      // A transparent window's view paints no background of its own.
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    // One line per finished page load: start-up is measured to the main page's.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                       auto* window = static_cast<Window*>(data);
                       const char* uri = webkit_web_view_get_uri(v);
                       // A view whose process has ended forgets its page: a new
                       // view loads the last one committed.
                       if (event == WEBKIT_LOAD_COMMITTED && uri) window->url = uri;
                       if (event == WEBKIT_LOAD_FINISHED) {
                         log::host()->info("window {} loaded {}", window->label, uri ? uri : "");
                       }
                     }),
                     &w);
    // New browsing contexts (target=_blank, window.open) open nothing.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       // Returning null from create refuses the new browsing context, so the page
                       // stays in its own view.
                       return nullptr;
                     }),
                     nullptr);
    // These handlers take &w as data, which is why a Window must not move while its view lives.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &w);
    lock_page_zoom(view);
    connect_permissions(view, w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), &w);
    // Watching responsiveness starts the hang timer that can end a stuck page's process.
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), &w);
    return view;
  }

  // Permissions: the one rule decides, and the user is never asked. Pages
  // of the app's origin have notifications granted before they ask (the
  // context's initial permissions); every other request arrives here.
  void connect_permissions(WebKitWebView* view, Window& w) {
    // Every request is answered here and TRUE returned, so none falls through to WebKit's own
    // handling.
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                       auto* window = static_cast<Window*>(data);
                       // Notification requests are told apart; every other permission goes to the
                       // rule as Other.
                       const bool notifications = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
                       const PermissionKind kind = notifications ? PermissionKind::Notifications : PermissionKind::Other;
                       const char* uri = webkit_web_view_get_uri(v);
                       const std::string page = uri ? uri : "";
                       const bool grant =
                           permission_answer(kind, page, window->start_url) == PermissionAnswer::Grant;
                       if (grant) webkit_permission_request_allow(request);
                       else webkit_permission_request_deny(request);
                       window->impl->trace("window " + window->label + ": " + G_OBJECT_TYPE_NAME(request) + " " +
                                           (grant ? "granted" : "refused") + " to " + page);
                       // TRUE tells WebKit the request was answered here.
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(view, "show-notification",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitNotification* notification, gpointer data) -> gboolean {
                       auto* window = static_cast<Window*>(data);
                       Impl* impl = window->impl;
                       const char* uri = webkit_web_view_get_uri(v);
                       // Only a page the rule grants shows anything at all.
                       if (permission_answer(PermissionKind::Notifications, uri ? uri : "", window->start_url) !=
                           PermissionAnswer::Grant) {
                         return TRUE;
                       }
                       if (!impl->notifications) {
                         impl->trace("notification not shown: no session bus");
                         return TRUE;
                       }
                       impl->notifications->show(notification, window->label);
                       return TRUE;
                     }),
                     &w);
  }

  // The origins the rule grants notifications, for the web processes to
  // know before any page asks.
  void grant_notifications(const std::string& start_url) {
    // Nothing happens when start_url has no origin or the rule does not grant its own origin
    // notifications.
    const auto origin = url_origin(start_url);
    if (!origin || permission_answer(PermissionKind::Notifications, start_url, start_url) != PermissionAnswer::Grant)
      return;
    // A repeated origin stops here; otherwise the whole set, new origin included, is passed to the
    // context again.
    if (!granted_origins.insert(*origin).second) return;
    GList* allowed = nullptr;
    for (const auto& granted : granted_origins) {
      allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(granted.c_str()));
    }
    webkit_web_context_initialize_notification_permissions(context.get(), allowed, nullptr);
    // The list and each origin reference made above are released after the call.
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  }

  // The window stays on its origin: a navigation elsewhere is refused and
  // handed to the window-event handler. WebKitGTK does not tell a frame's
  // navigation from the page's, so frames are held to the same origin.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Response decisions come when a resource arrives; navigation decisions come before it is
    // requested.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the view cannot show the engine would save as a download.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // FALSE hands a showable response to WebKit's default handling.
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      webkit_policy_decision_ignore(decision);
      w->impl->trace("window " + w->label + " shows no download: " + (uri ? uri : ""));
      return TRUE;
    }
    // Other decision types, such as new-window actions, take the default; the create handler
    // already refuses the window.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // The target is compared with start_url, not with the current page, so the window cannot drift
    // off its origin one step at a time.
    if (same_origin(w->start_url, target)) return FALSE;
    webkit_policy_decision_ignore(decision);
    w->impl->trace("window " + w->label + " stays on its origin: navigation to " + target + " refused");
    // Outside the engine's signal: the handler may start a browser.
    w->impl->shell->post([impl = w->impl, label = w->label, target = std::move(target)] {
      impl->send({label, NavigationRefused{target}});
    });
    return TRUE;
  }

  // Any reason other than the two named is worded as hung, which covers terminate calls from the
  // hang timer and heartbeat.
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                            : "was ended as hung";
    // Set first so group_view and beat skip this view until it is brought back.
    w->process_ended = true;
    w->impl->stop_hang_timer(*w);
    // When end_guard refuses, the page stays ended and the error is logged.
    if (!w->end_guard.ended(ProcessEndGuard::Clock::now())) {
      log::host()->error("window {}: the page's web process {} again; the page is left as it is", w->label, why);
      return;
    }
    log::host()->warn("window {}: the page's web process {}; reloading the page", w->label, why);
    // After the engine has finished with the ended process. A reload would
    // give each page of a group a process of its own: a group's pages get new
    // views instead, the first in a new process and the rest related to it.
    w->impl->shell->post([impl = w->impl, label = w->label] {
      // Looked up again by label because the window may have closed before this runs.
      Window* alive = impl->find(label);
      if (!alive) return;
      // An ungrouped page reloads in the same view, which gets a new process of its own.
      if (alive->web_process_group.empty()) {
        alive->process_ended = false;
        webkit_web_view_reload(alive->view);
      } else {
        impl->replace_view(*alive);
      }
    });
  }

  // Destroying the old view drops it from the box; process_ended is cleared before make_view so
  // later grouped windows relate to this new view. Example: A and B share a group and both ended;
  // A's turn finds B still ended and starts a new process, and B's turn then finds A and joins it.
  void replace_view(Window& w) {
    gtk_widget_destroy(GTK_WIDGET(w.view));
    w.process_ended = false;
    // A beat left by the old process is forgotten, or the new view would be ended at the next
    // tick.
    w.beat_sent = 0;
    w.view = make_view(w);
    place_view(w);
    gtk_widget_show(GTK_WIDGET(w.view));
    // Loads the last committed page, not start_url.
    webkit_web_view_load_uri(w.view, w.url.c_str());
  }

  void place_view(Window& w) {
    // Packed from the end so a menu bar packed from the start stays above the view.
    gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
    // A fixed-size window holds its web view at the requested size.
    if (w.fixed_size) gtk_widget_set_size_request(GTK_WIDGET(w.view), w.fixed_size->first, w.fixed_size->second);
  }

  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Regaining responsiveness cancels a pending hang timer.
    if (webkit_web_view_get_is_web_process_responsive(view)) {
      w->impl->stop_hang_timer(*w);
      return;
    }
    // Only one timer runs per window; later unresponsive notices do not restart it.
    if (w->hang_timer) return;
    w->hang_timer = g_timeout_add_seconds(
        kHangSeconds,
        +[](gpointer timer_data) -> gboolean {
          auto* hung = static_cast<Window*>(timer_data);
          // Cleared first because returning G_SOURCE_REMOVE ends this source, so stop_hang_timer
          // must not remove it again.
          hung->hang_timer = 0;
          // Checked again after kHangSeconds; a page that answered in between keeps its process.
          if (!webkit_web_view_get_is_web_process_responsive(hung->view)) {
            log::host()->warn("window {}: the page does not answer; ending its web process", hung->label);
            webkit_web_view_terminate_web_process(hung->view);
          }
          return G_SOURCE_REMOVE;
        },
        w);
  }

  void stop_hang_timer(Window& w) {
    // Safe to call with no timer running, since 0 is skipped.
    if (w.hang_timer) g_source_remove(w.hang_timer);
    w.hang_timer = 0;
  }

  // Nobody clicks a desktop widget for hours, so the engine, which checks a
  // page when it sends it input, would not find it hung: the pages of a group
  // are asked a trivial script now and then, and one left unanswered for
  // kHangSeconds ends the process.
  static constexpr guint kHeartbeatSeconds = 5;

  void start_heartbeat(Window& w) {
    // Started only for grouped windows in create_window and removed in on_destroy; the timer keeps
    // firing every kHeartbeatSeconds.
    w.heartbeat = g_timeout_add_seconds(
        kHeartbeatSeconds,
        +[](gpointer data) -> gboolean {
          auto* window = static_cast<Window*>(data);
          window->impl->beat(*window);
          return G_SOURCE_CONTINUE;
        },
        &w);
  }

  struct Beat {
    Impl* impl;
    std::string label;
  };

  // One beat is out at a time. Example with 5 seconds: a beat sent at 0 s still unanswered at the
  // 5 s tick is 5 s old and ends the process; an answer before then resets beat_sent to 0, so the
  // next tick sends a new beat.
  void beat(Window& w) {
    // No beats while the process is ended; replace_view or the reload path clears that.
    if (w.process_ended) return;
    const gint64 now = g_get_monotonic_time();
    if (w.beat_sent) {
      if (now - w.beat_sent >= gint64{kHangSeconds} * G_USEC_PER_SEC) {
        // Cleared so the process end and any replacement start without an old beat.
        w.beat_sent = 0;
        log::host()->warn("window {}: the page does not answer; ending its web process", w.label);
        webkit_web_view_terminate_web_process(w.view);
      }
      return;
    }
    w.beat_sent = now;
    // The beat names its window by label, so an answer arriving after the window closed changes
    // nothing.
    auto pending = std::make_unique<Beat>(Beat{this, w.label});
    webkit_web_view_evaluate_javascript(
        w.view, "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          // Takes back ownership of the Beat released below, freeing it when the callback returns.
          const std::unique_ptr<Beat> answered(static_cast<Beat*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          // An error means the page went away: the beat is over either way.
          if (error) g_error_free(error);
          if (Window* window = answered->impl->find(answered->label)) window->beat_sent = 0;
        },
        pending.release());
  }

  // Window events

  bool send(const WindowEvent& event) { return window_handler && window_handler(event); }

  // Reports moves in physical pixels: logical 100,50 at scale 2 is sent as 200,100; size changes
  // send nothing here, and FALSE lets GTK go on handling the event.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* impl = w->impl;
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    const double scale = impl->scale_of(*w);
    const PhysicalPos pos{static_cast<int32_t>(std::lround(x * scale)), static_cast<int32_t>(std::lround(y * scale))};
    if (w->last_position != pos) {
      w->last_position = pos;
      impl->trace("window " + w->label + " moved to " + std::to_string(pos.x) + "," + std::to_string(pos.y));
      impl->send({w->label, Moved{pos}});
    }
    return FALSE;
  }

  // Runs on every map, but only the first sends Placed.
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // By the time the window is mapped the window manager has framed and
    // placed it: its frame extents and position are the real ones.
    if (!w->placed) {
      w->placed = true;
      w->impl->trace("window " + w->label + " framed");
      w->impl->send({w->label, Placed{}});
    }
    return FALSE;
  }

  // A handler answering true keeps the window open; without a handler, or on false, GTK goes on to
  // destroy it.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* impl = w->impl;
    return impl->send({w->label, CloseRequested{}}) ? TRUE : FALSE;
  }

  // Releases what the window held and forgets it; the label is copied before erase because erase
  // destroys the Window that owns w->label.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* impl = w->impl;
    impl->trace("window " + w->label + " closed");
    impl->stop_hang_timer(*w);
    if (w->heartbeat) g_source_remove(w->heartbeat);
    if (w->accel) g_object_unref(w->accel);
    // The bridge handler is unregistered before the content manager's reference is dropped.
    webkit_user_content_manager_unregister_script_message_handler(w->content, "nomlark");
    g_object_unref(w->content);
    const std::string label = w->label;
    impl->windows.erase(label);
  }
};

// gdk_set_allowed_backends must come before gtk_init to take effect.
GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  // In a Wayland session windows can neither read nor set their positions,
  // keep below others or learn the work area; XWayland, where there is one,
  // gives them all of that.
  gdk_set_allowed_backends("x11,*");
  gtk_init(nullptr, nullptr);
  g_set_prgname(options.identifier.c_str());
  g_set_application_name(options.product_name.c_str());
  impl_->shell = this;

  // The data manager is referenced by the context, so the local GRef can drop its own reference at
  // scope end.
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  impl_->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // Downloads are refused for every view of this context.
  g_signal_connect(impl_->context.get(), "download-started", G_CALLBACK(Impl::on_download_started), impl_.get());

  // The icon is decoded from the parameter before options is moved into impl_.
  if (!options.icon_png.empty()) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), options.icon_png.data(), options.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        // The loader owns its pixbuf and is released at scope end, so the icon takes its own
        // reference.
        impl_->icon.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
        gtk_window_set_default_icon(pixbuf);
      }
    }
  }
  impl_->options = std::move(options);
  // The notification service is made only with a session bus; an activation goes to the
  // window-event handler as NotificationActivated for that window's label.
  if (GDBusConnection* bus = impl_->session_bus()) {
    Impl* impl = impl_.get();
    impl_->notifications = std::make_unique<DesktopNotifications>(
        bus, DesktopNotificationsOptions{
                 .app_name = impl_->options.product_name,
                 .desktop_entry = impl_->options.identifier,
                 .icon = impl_->icon.get(),
                 .activated = [impl](const std::string& label) { impl->send({label, NotificationActivated{}}); },
                 .trace = [impl](const std::string& what) { impl->trace(what); },
             });
  }
}

GtkShell::~GtkShell() = default;

Status GtkShell::create_window(const WindowOptions& o) {
  // Labels are unique; a second window with one label is refused before anything is built.
  if (impl_->find(o.label)) return Err{"a window with label `" + o.label + "` already exists"};
  auto w = std::make_unique<Impl::Window>();
  w->impl = impl_.get();
  w->label = o.label;
  w->token = random_token();
  w->app_menu = o.app_menu;
  w->min_size = o.min_size;

  w->content = webkit_user_content_manager_new();
  // Init scripts run in the given order in the top frame at document start, each before the bridge
  // script added after them.
  for (const auto& source : o.init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }
  WebKitUserScript* bridge = webkit_user_script_new(bridge_script(w->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, bridge);
  webkit_user_script_unref(bridge);
  // On failure the content manager is released and the Window discarded before any widget exists.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "nomlark", nullptr)) {
    g_object_unref(w->content);
    return Err{"the host bridge could not be registered"};
  }

  w->settings.reset(webkit_settings_new());
  if (o.user_agent) webkit_settings_set_user_agent(w->settings.get(), o.user_agent->c_str());
  webkit_settings_set_enable_developer_extras(w->settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(w->settings.get(), FALSE);
  if (!o.gpu_compositing) {
    webkit_settings_set_hardware_acceleration_policy(w->settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  w->start_url = o.url;
  w->url = o.url;
  w->web_process_group = o.web_process_group;
  w->transparent = o.transparent;

  // The view is made before the window and packed later by place_view.
  w->view = impl_->make_view(*w);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), o.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(w->window), o.decorations);
  gtk_window_set_resizable(GTK_WINDOW(w->window), o.resizable);
  // The server-time query behind focus requests waits for a property change.
  gtk_widget_add_events(w->window, GDK_PROPERTY_CHANGE_MASK);
  if (o.transparent) {
    gtk_widget_set_app_paintable(w->window, TRUE);
    // Without an RGBA visual the window stays opaque even when transparent is asked.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
      gtk_widget_set_visual(w->window, visual);
    }
  }
  if (o.always_on_bottom) gtk_window_set_keep_below(GTK_WINDOW(w->window), TRUE);
  // An unfocused window neither takes focus when mapped nor accepts it later.
  if (!o.focused) {
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(w->window), FALSE);
  }
  if (o.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(w->window));
  if (o.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w->window), TRUE);
  }
  // Undecorated windows get no frame and so no shadow from the window manager.
  (void)o.shadow;

  // Set before place_view, which applies it to the view.
  if (!o.resizable) w->fixed_size = {static_cast<int>(o.width), static_cast<int>(o.height)};
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  impl_->place_view(*w);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  // The menu bar goes in before the default size, which needs its height.
  impl_->install_menubar(*w);
  if (o.resizable) {
    // Example: 800x600 with a 24-pixel menu bar gives a default window size of 800x624.
    gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(o.width),
                                static_cast<int>(o.height) + impl_->chrome_height(*w));
  }

  // raw stays valid after w is moved into windows, since moving the unique_ptr moves only the
  // pointer.
  Impl::Window* raw = w.get();
  g_signal_connect(w->content, "script-message-with-reply-received::nomlark",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* window = static_cast<Impl::Window*>(data);
                     Impl* impl = window->impl;
                     impl->handle_message(*window, message, reply);
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(Impl::on_configure), raw);
  g_signal_connect(w->window, "map-event", G_CALLBACK(Impl::on_map), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Impl::on_delete), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(Impl::on_destroy), raw);

  // Granted before the first load, so the page finds notifications already allowed.
  impl_->grant_notifications(o.url);
  webkit_web_view_load_uri(w->view, o.url.c_str());
  if (!w->web_process_group.empty()) impl_->start_heartbeat(*w);
  // A visible window is shown and, when focused is asked, presented.
  if (o.visible) {
    gtk_widget_show_all(w->window);
    if (o.focused) gtk_window_present(GTK_WINDOW(w->window));
  } else {
    // Its content is ready for the first show(); the window stays unmapped.
    gtk_widget_show_all(w->box);
  }
  impl_->trace("window " + o.label + " created: " + o.url + " " + std::to_string(static_cast<int>(o.width)) + "x" +
               std::to_string(static_cast<int>(o.height)) + (o.visible ? "" : " hidden"));
  // The window is entered in the map only after every step above succeeded.
  impl_->windows.emplace(o.label, std::move(w));
  return {};
}

bool GtkShell::has_window(const std::string& label) { return impl_->find(label) != nullptr; }

Status GtkShell::show(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // Shows the window without presenting it or asking for focus.
  gtk_widget_show(w->window);
  impl_->trace("window " + label + " shown");
  return {};
}

Status GtkShell::hide(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  gtk_widget_hide(w->window);
  impl_->trace("window " + label + " hidden");
  return {};
}

Status GtkShell::focus(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // The timestamp from focus_time is used for the present and traced with it.
  const guint32 time = focus_time(w->window);
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  impl_->trace("window " + label + " focused at time " + std::to_string(time));
  return {};
}

Status GtkShell::minimize(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // Iconify is asked first so a hidden window then shown maps straight as an icon.
  gtk_window_iconify(GTK_WINDOW(w->window));
  // A window made hidden is mapped as an icon.
  if (!gtk_widget_get_visible(w->window)) gtk_widget_show(w->window);
  impl_->trace("window " + label + " minimized");
  return {};
}

Status GtkShell::restore(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  gtk_window_deiconify(GTK_WINDOW(w->window));
  impl_->trace("window " + label + " restored");
  return {};
}

Status GtkShell::close(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // gtk_window_close raises delete-event as a user close does, so the window-event handler can
  // keep the window open.
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::set_inner_size(const std::string& label, PhysicalSize size) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  const double scale = impl_->scale_of(*w);
  // Physical to logical: 1600x1200 at scale 2 becomes 800x600, plus the menu bar's height on the
  // window.
  gtk_window_resize(GTK_WINDOW(w->window), static_cast<int>(std::lround(size.width / scale)),
                    static_cast<int>(std::lround(size.height / scale)) + impl_->chrome_height(*w));
  impl_->trace("window " + label + " resized to " + std::to_string(size.width) + "x" + std::to_string(size.height));
  return {};
}

Status GtkShell::set_outer_position(const std::string& label, PhysicalPos pos) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  const double scale = impl_->scale_of(*w);
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(std::lround(pos.x / scale)),
                  static_cast<int>(std::lround(pos.y / scale)));
  impl_->trace("window " + label + " placed at " + std::to_string(pos.x) + "," + std::to_string(pos.y));
  return {};
}

Result<PhysicalSize> GtkShell::inner_size(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  // The menu bar's height is taken off and the result clamped at 0 before scaling to physical
  // pixels.
  height = std::max(0, height - impl_->chrome_height(*w));
  const double scale = impl_->scale_of(*w);
  return PhysicalSize{static_cast<uint32_t>(std::lround(width * scale)), static_cast<uint32_t>(std::lround(height * scale))};
}

Result<PhysicalSize> GtkShell::outer_size(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Frame extents need the GdkWindow, which exists only once the window is realized.
  if (!gdk) return Err{"window not realized"};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const double scale = impl_->scale_of(*w);
  return PhysicalSize{static_cast<uint32_t>(std::lround(frame.width * scale)),
                      static_cast<uint32_t>(std::lround(frame.height * scale))};
}

Result<PhysicalPos> GtkShell::outer_position(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  const double scale = impl_->scale_of(*w);
  return PhysicalPos{static_cast<int32_t>(std::lround(x * scale)), static_cast<int32_t>(std::lround(y * scale))};
}

Result<std::optional<Monitor>> GtkShell::current_monitor(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // An unrealized window is matched to the primary monitor; failing that the first monitor, and
  // with none an empty optional.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<Monitor>{};
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // The monitor's own scale factor turns both its area and work area into physical pixels.
  const double s = gdk_monitor_get_scale_factor(monitor);
  const auto px = [s](int v) { return static_cast<int32_t>(std::lround(v * s)); };
  const auto ux = [s](int v) { return static_cast<uint32_t>(std::lround(v * s)); };
  return std::optional<Monitor>{Monitor{{px(area.x), px(area.y)},
                                        {ux(area.width), ux(area.height)},
                                        {px(work.x), px(work.y)},
                                        {ux(work.width), ux(work.height)},
                                        s}};
}

Status GtkShell::start_dragging(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Err{"no pointer"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Starts a window-manager move with button 1 at the pointer's root position, stamped with the
  // current event time.
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
  impl_->trace("window " + label + " dragging");
  return {};
}

Status GtkShell::set_app_menu(const Menu& menu) {
  // Stored first, then each window's menu bar is rebuilt from it; the trace shows only the first
  // window's bar.
  impl_->app_menu = menu;
  std::string shown;
  for (auto& [_, w] : impl_->windows) {
    impl_->install_menubar(*w);
    if (impl_->options.trace && w->menubar && shown.empty()) shown = ": " + shown_labels(w->menubar);
  }
  impl_->trace("application menu set" + shown);
  return {};
}

Status GtkShell::create_tray(const std::string& id, const Menu& menu) {
  if (impl_->trays.count(id)) return Err{"a tray with id `" + id + "` already exists"};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The XEmbed status icon serves the notification areas of X11 desktops
  // without a StatusNotifierWatcher.
  GtkStatusIcon* icon = impl_->icon ? gtk_status_icon_new_from_pixbuf(impl_->icon.get())
                                    : gtk_status_icon_new_from_icon_name("application-x-executable");
  gtk_status_icon_set_title(icon, impl_->options.product_name.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto& tray = impl_->trays[id];  // map nodes stay put: callbacks keep &tray
  tray.id = id;
  tray.icon = icon;
  tray.menu = impl_->build_menu(menu);
  // Sinking the floating menu gives the tray its own reference.
  g_object_ref_sink(tray.menu);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(Impl::popup_tray_menu), &tray);
  // A left click opens the same menu as a right click.
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* status_icon, gpointer data) {
                     // Button 1 is passed so the menu opens as for a primary click.
                     Impl::popup_tray_menu(status_icon, 1, gtk_get_current_event_time(), data);
                   }),
                   &tray);

  if (GDBusConnection* bus = impl_->session_bus()) {
    // Decided before the loop runs, so that the XEmbed icon never flashes up
    // on a desktop that shows the item.
    impl_->show_status_icon(tray, !StatusNotifierItem::watcher_present(bus));
    Impl* impl = impl_.get();
    Impl::Tray* raw = &tray;
    // The item's callbacks reach Impl and this tray through raw pointers, valid because map nodes
    // stay put.
    tray.item = std::make_unique<StatusNotifierItem>(
        bus, static_cast<int>(impl->trays.size()), impl->options.identifier, impl->options.product_name,
        impl->icon.get(), menu,
        StatusNotifierCallbacks{
            .choose = [impl](const MenuAction& action) { impl->run(action); },
            .popup = [raw](int x, int y) { Impl::popup_tray_menu_at(*raw, x, y); },
            .registration =
                [impl, raw](bool registered) {
                  // A registered item hides the XEmbed icon, and losing registration shows it
                  // again.
                  impl->show_status_icon(*raw, !registered);
                  impl->trace("tray " + raw->id + (registered ? " shown as a status notifier item"
                                                              : " shown as a status icon"));
                },
        });
  }
  impl_->trace("tray " + id + " created");
  return {};
}

bool GtkShell::has_tray(const std::string& id) { return impl_->trays.count(id) > 0; }

bool GtkShell::tray_visible(const std::string& id) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return false;
  const auto& tray = it->second;
  // A registered item counts as visible; otherwise the XEmbed icon must be both visible and
  // embedded.
  if (tray.item && tray.item->registered()) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_visible(tray.icon) && gtk_status_icon_is_embedded(tray.icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

Status GtkShell::set_tray_menu(const std::string& id, const Menu& menu) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return Err{"tray not found"};
  // The new menu is built and owned before the old one is destroyed; destroy then unref releases
  // the old sink reference.
  GtkWidget* old = it->second.menu;
  it->second.menu = impl_->build_menu(menu);
  g_object_ref_sink(it->second.menu);
  gtk_widget_destroy(old);
  g_object_unref(old);
  // The status notifier item gets the same menu data, so both tray forms stay alike.
  if (it->second.item) it->second.item->set_menu(menu);
  if (impl_->options.trace) impl_->trace("tray " + id + " menu set: " + shown_labels(it->second.menu));
  return {};
}

Status GtkShell::set_tray_tooltip(const std::string& id, const std::string& text) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return Err{"tray not found"};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_tooltip_text(it->second.icon, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (it->second.item) it->second.item->set_status(text);
  impl_->trace("tray " + id + " tooltip: " + text);
  return {};
}

Status GtkShell::emit(const std::string& event, const Json& payload, const std::optional<std::string>& label) {
  // Off the GTK thread the call is re-posted; it then runs here on the main thread and its status
  // is dropped.
  if (std::this_thread::get_id() != impl_->main_thread) {
    // Web views are touched on the main thread only.
    if (!post([this, event, payload, label] { (void)emit(event, payload, label); }))
      return Err{"the event loop is gone"};
    return {};
  }
  // Event name and payload are both JSON-encoded, so the name enters the script as a JSON string
  // literal.
  const std::string script = emit_script(Json(event).dump(-1, ' ', false, Json::error_handler_t::replace),
                                         payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  for (auto& [window_label, w] : impl_->windows) {
    if (label && *label != window_label) continue;
    // Only the app's pages hear the host.
    const char* uri = webkit_web_view_get_uri(w->view);
    // A window whose current page has left start_url's origin, or has no page, hears nothing.
    if (!uri || !same_origin(w->start_url, uri)) continue;
    // Evaluated without a callback; results and errors are not read.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  impl_->trace("event " + event + " emitted to " + label.value_or("all windows"));
  return {};
}

void GtkShell::on_menu(std::function<void(const std::string&)> handler) { impl_->menu_handler = std::move(handler); }
void GtkShell::on_window_event(std::function<bool(const WindowEvent&)> handler) {
  impl_->window_handler = std::move(handler);
}
void GtkShell::on_page_call(std::function<void(PageCall, Reply)> handler) { impl_->page_handler = std::move(handler); }
void GtkShell::on_menu_check(std::function<std::optional<bool>(const std::string&)> handler) {
  impl_->menu_check_handler = std::move(handler);
}

int GtkShell::run(std::function<Status()> ready) {
  struct Start {
    Impl* impl;
    std::function<Status()> ready;
  };
  // start lives in run's frame until gtk_main returns, so the idle source needs no destroy notify.
  auto start = std::make_unique<Start>(Start{impl_.get(), std::move(ready)});
  // High priority runs ready ahead of default-priority idle work, such as tasks posted before the
  // loop started.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        // A failing ready ends the loop at once with exit code 1.
        if (auto status = s->ready(); !status) {
          s->impl->exit_code = 1;
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      start.get(), nullptr);
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  // From here post() refuses work, since nothing would run it.
  impl_->ended = true;
  for (auto& [_, tray] : impl_->trays) {
    // The XEmbed icon is hidden too, so neither tray form lingers while the process ends or
    // restarts.
    tray.item.reset();  // leaves the bus, and so the panel
    impl_->show_status_icon(tray, false);
  }
  if (impl_->restart_requested) {
    // After a self-update this names the new file, not the replaced one.
    if (const auto exe = running_executable()) {
      std::string path = exe->string();
      // The new process gets only its path as argv; the current arguments are not passed on.
      char* argv[] = {path.data(), nullptr};
      execv(path.c_str(), argv);
    }
    log::host()->error("failed to restart");
  }
  return impl_->exit_code;
}

bool GtkShell::post(std::function<void()> work) {
  // After the loop has ended work is refused with false; otherwise it runs once on the main loop
  // at default priority.
  if (impl_->ended) return false;
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

Status GtkShell::exit(int code) {
  // Outside the loop there is nothing to quit, so the call is refused.
  if (!impl_->running) return Err{"the event loop is not running"};
  impl_->exit_code = code;
  gtk_main_quit();
  return {};
}

// The flag is read after gtk_main returns; called while the loop runs, it also quits the loop so
// run() can exec at once.
void GtkShell::restart() {
  impl_->restart_requested = true;
  if (impl_->running) gtk_main_quit();
}

}  // namespace nomlark::platform
