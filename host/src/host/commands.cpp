#include "host/commands.h"

#include <array>
#include <functional>

#include "core/log.h"
#include "host/routes.h"
#include "links/external_links.h"

namespace nomlark::host {
namespace {

using Body = std::function<Result<Json>()>;

// Reads one data argument; the body does not run when this fails.
template <class Read>
auto argument(const Json& args, const char* key, std::string_view command, Read read)
    -> decltype(read(std::declval<const Json&>())) {
  const auto invalid = [&](const std::string& reason) {
    return Err{std::string("invalid args `") + key + "` for command `" + std::string(command) + "`: " + reason};
  };
  if (!args.is_object() || !args.contains(key)) {
    return invalid("command " + std::string(command) + " missing required key " + key);
  }
  auto value = read(args.at(key));
  if (!value) return invalid(value.error());
  return value;
}

Result<Json> null_or(const Status& status) {
  if (!status) return status.err();
  return Json(nullptr);
}

Result<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : value) {
    auto text = read_string(item);
    if (!text) return text.err();
    out.push_back(std::move(*text));
  }
  return out;
}

Result<Json> read_any(const Json& value) { return value; }

struct Command {
  std::string_view name;
  bool async;
  // Reads the arguments and returns the body to run.
  std::function<Result<Body>(App&, const Json& args)> prepare;
};

Result<Body> no_args(Body body) { return body; }

const std::array<Command, 17>& command_table() {
  static const std::array<Command, 17> table{{
      {"menu_bar_update", false,
       [](App& app, const Json& args) -> Result<Body> {
         auto state = argument(args, "state", "menu_bar_update", menus::parse_menu_bar_state);
         if (!state) return state.err();
         return Body([&app, state = std::move(*state)]() mutable {
           return null_or(menus::menu_bar_update(app.shell, *app.menu_bar, *app.language, std::move(state)));
         });
       }},
      {"app_language_set", false,
       [](App& app, const Json& args) -> Result<Body> {
         auto code = argument(args, "language", "app_language_set", read_string);
         if (!code) return code.err();
         return Body([&app, code = std::move(*code)] {
           return null_or(menus::app_language_set(app.shell, *app.language, *app.menu_bar, code));
         });
       }},
      {"desktop_widgets_set", false,
       [](App& app, const Json& args) -> Result<Body> {
         auto kinds = argument(args, "kinds", "desktop_widgets_set", read_string_list);
         if (!kinds) return kinds.err();
         return Body([&app, kinds = std::move(*kinds)] {
           return null_or(widgets::desktop_widgets_set(*app.widgets, app.shell, kinds));
         });
       }},
      {"desktop_widgets_payload_set", false,
       [](App& app, const Json& args) -> Result<Body> {
         auto payload = argument(args, "payload", "desktop_widgets_payload_set", read_any);
         if (!payload) return payload.err();
         return Body([&app, payload = std::move(*payload)]() mutable -> Result<Json> {
           widgets::desktop_widgets_payload_set(*app.widgets, std::move(payload));
           return Json(nullptr);
         });
       }},
      {"desktop_widget_payload", false,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> { return widgets::desktop_widget_payload(*app.widgets); });
       }},
      {"desktop_widget_open", false,
       [](App& app, const Json& args) -> Result<Body> {
         auto link = argument(args, "link", "desktop_widget_open", read_string);
         if (!link) return link.err();
         return Body([&app, link = std::move(*link)]() -> Result<Json> {
           widgets::desktop_widget_open(app.shell, link);
           return Json(nullptr);
         });
       }},
      {"discord_presence_set", false,
       [](App& app, const Json& args) -> Result<Body> {
         // A missing "presence" means no presence, like null.
         Result<std::optional<discord::Presence>> presence = std::optional<discord::Presence>{};
         if (args.is_object() && args.contains("presence")) {
           presence = argument(args, "presence", "discord_presence_set", discord::parse_presence);
         }
         if (!presence) return presence.err();
         return Body([&app, presence = std::move(*presence)]() mutable -> Result<Json> {
           discord::discord_presence_set(*app.presence, std::move(presence));
           return Json(nullptr);
         });
       }},
      {"ota_running", false,
       [](App& app, const Json&) { return no_args([&app]() -> Result<Json> { return ota::ota_running(*app.ota); }); }},
      {"ota_check", true,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           auto status = ota::ota_check(*app.ota);
           if (!status) return status.err();
           return Json(*status);
         });
       }},
      {"ota_download", true,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           auto status = ota::ota_download(*app.ota);
           if (!status) return status.err();
           return Json(*status);
         });
       }},
      {"ota_apply", true,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           ota::ota_apply(*app.ota);
           return Json(nullptr);
         });
       }},
      {"ota_boot_ok", true,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           ota::ota_boot_ok(*app.ota);
           return Json(nullptr);
         });
       }},
      {"native_update_check", true,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           auto build = native_update::native_update_check(*app.native_update);
           if (!build) return build.err();
           return *build ? Json(**build) : Json(nullptr);
         });
       }},
      {"native_update_download", true,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           return null_or(native_update::native_update_download(*app.native_update, [&app](const Json& progress) {
             (void)app.shell.emit("native-update-progress", progress);
           }));
         });
       }},
      {"native_update_install", false,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> {
           return null_or(native_update::native_update_install(*app.native_update, app.os, app.shell));
         });
       }},
      {"native_update_source", false,
       [](App& app, const Json&) {
         return no_args([&app]() -> Result<Json> { return Json(native_update::native_update_source(*app.native_update)); });
       }},
      {"open_external", false,
       [](App& app, const Json& args) -> Result<Body> {
         auto url = argument(args, "url", "open_external", read_string);
         if (!url) return url.err();
         return Body([&app, url = std::move(*url)] { return null_or(links::open_external(app.os, url)); });
       }},
  }};
  return table;
}

const Command* find_command(std::string_view name) {
  for (const auto& command : command_table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool page_is_granted(uint16_t port, const platform::PageCall& call) {
  const std::string origin = "http://localhost:" + std::to_string(port) + "/";
  const bool host_window = call.window_label == kMainLabel || call.window_label.starts_with(kWidgetPrefix);
  return call.top_frame && host_window && call.page_url.starts_with(origin);
}

void dispatch(App& app, platform::PageCall call, platform::Reply reply) {
  if (call.kind == platform::PageCall::Kind::StartDragging) {
    if (!page_is_granted(app.port, call)) return reply(Err{"Command nomlark:start_dragging not allowed by ACL"});
    return reply(app.shell.start_dragging(call.window_label) ? Result<Json>(Json(nullptr))
                                                              : Result<Json>(Err{"failed to start dragging"}));
  }
  // Names outside the table are not in the grant either: both are refused alike.
  const Command* command = find_command(call.command);
  if (!command || !page_is_granted(app.port, call)) {
    return reply(Err{"Command " + call.command + " not allowed by ACL"});
  }
  auto body = command->prepare(app, call.args);
  if (!body) return reply(body.err());
  if (!command->async) return reply((*body)());
  app.tasks.submit([body = std::move(*body), reply = std::move(reply)] { reply(body()); });
}

}  // namespace nomlark::host
