#include <gtest/gtest.h>

#include <future>

#include "core/embedded_build.h"
#include "host/app.h"
#include "host/commands.h"
#include "host/setup.h"
#include "platform/bridge/webview2_bridge.h"
#include "platform/fake_shell.h"
#include "support/temp_dir.h"

namespace nomlark::host {
namespace {

constexpr uint16_t kPort = 47630;

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    os.data_dir = data.path();
    os.temp = data.path();
    config.identifier = "com.zentiq.nomlark.desktop";
    config.version = "1.0.2+4";
    app = std::make_unique<App>(config, shell, os, embedded_build(), kPort);
    app->ota = ota::init_ota(os, config, embedded_build());
    app->widgets = widgets::load_widget_positions(std::nullopt, kPort);
  }

  // Calls like a page would and waits for the answer.
  Result<Json> call(const std::string& command, Json args = Json::object(), std::string label = "main",
                    std::string url = "http://localhost:47630/", bool top_frame = true) {
    std::promise<Result<Json>> answer;
    platform::PageCall c;
    c.command = command;
    c.args = std::move(args);
    c.window_label = std::move(label);
    c.page_url = std::move(url);
    c.top_frame = top_frame;
    dispatch(*app, std::move(c), [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  testing::TempDir data;
  platform::FakeShell shell;
  platform::FakeOs os;
  BuildConfig config;
  std::unique_ptr<App> app;
};

TEST_F(Dispatcher, RefusesCallsOutsideTheGrant) {
  const struct {
    std::string command, label, url;
    bool top_frame;
  } refused[] = {
      {"Open_External", "main", "http://localhost:47630/", true},
      {"no_such_command", "main", "http://localhost:47630/", true},
      {"nomlark:open_url", "main", "http://localhost:47630/", true},
      {"open_external", "main", "https://example.com/", true},
      {"open_external", "main", "http://localhost:47631/", true},
      {"open_external", "main", "http://localhost:47630.evil.test/", true},
      {"open_external", "main", "http://127.0.0.1:47630/", true},
      {"open_external", "settings", "http://localhost:47630/", true},
      {"open_external", "main", "http://localhost:47630/frame.html", false},
  };
  for (const auto& r : refused) {
    auto answer = call(r.command, {{"url", "https://nomlark.app"}}, r.label, r.url, r.top_frame);
    ASSERT_FALSE(answer) << r.command << " " << r.label << " " << r.url;
    EXPECT_EQ(answer.error(), "Command " + r.command + " not allowed by ACL");
  }
  EXPECT_TRUE(os.opened.empty());
}

// What a web view's channel delivers reaches the grant with the page and the
// frame that the web view reported, whatever the message claims.
TEST_F(Dispatcher, WebViewMessagesAreJudgedByTheirPageAndFrame) {
  const std::string json = R"({"id":7,"kind":"invoke","command":"desktop_widget_payload","url":"http://localhost:47630/"})";
  const struct {
    platform::WebMessage message;
    std::string label;
    bool granted;
  } cases[] = {
      {{json, "http://localhost:47630/", true}, "main", true},
      {{json, "http://localhost:47630/desktop-widget.html?kind=cat", true}, "widget-cat", true},
      {{json, "https://example.com/", true}, "main", false},
      {{json, "http://localhost:47631/", true}, "main", false},
      {{json, "http://localhost:47630/", false}, "main", false},
      {{json, "http://localhost:47630/", true}, "settings", false},
  };
  for (const auto& c : cases) {
    auto request = platform::decode_web_message(c.message, c.label);
    ASSERT_TRUE(request) << request.error();
    std::promise<Result<Json>> answer;
    dispatch(*app, request->call, [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    auto result = answer.get_future().get();
    if (c.granted) {
      EXPECT_TRUE(result) << c.message.source_url << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.message.source_url << " " << c.message.top_frame << " " << c.label;
      EXPECT_EQ(result.error(), "Command desktop_widget_payload not allowed by ACL");
    }
  }
}

TEST_F(Dispatcher, WidgetWindowsAndAnyPathOfTheOriginAreGranted) {
  EXPECT_TRUE(call("desktop_widget_payload", {}, "widget-cat", "http://localhost:47630/desktop-widget.html?kind=cat"));
  EXPECT_TRUE(call("desktop_widget_payload", {}, "widget-", "http://localhost:47630/x/y"));
}

TEST_F(Dispatcher, ArgumentErrorsNameTheKeyAndTheCommand) {
  auto missing = call("open_external", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `url` for command `open_external`: command open_external missing required key url");

  auto wrong_type = call("open_external", {{"url", 5}});
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error(), "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string");

  auto state = call("menu_bar_update", {{"state", 3}});
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("invalid args `state` for command `menu_bar_update`: ")) << state.error();

  auto kinds = call("desktop_widgets_set", {{"kinds", {"cat", 1}}});
  ASSERT_FALSE(kinds);
  EXPECT_TRUE(kinds.error().starts_with("invalid args `kinds` for command `desktop_widgets_set`: ")) << kinds.error();

  EXPECT_FALSE(call("app_language_set", {{"language", nullptr}}));
  EXPECT_FALSE(call("desktop_widget_open", Json::array()));
  EXPECT_TRUE(shell.calls().empty()) << "no body ran";
}

TEST_F(Dispatcher, RefusesEveryWrongShapeOfArgumentsBeforeTheBodyRuns) {
  const Json shapes[] = {
      nullptr,
      5,
      -1.5,
      "url",
      true,
      Json::array(),
      Json::array({"https://nomlark.app", 1}),
      Json::object(),
      {{"state", 3}, {"language", {1}}, {"kinds", "cat"}, {"link", nullptr}, {"url", Json::object()}, {"presence", 7}},
      {{"state", {{"prefix", 1}}}, {"language", -0.0}, {"kinds", {{"cat", true}}}, {"link", {"x"}}, {"url", false}},
  };
  for (const char* command :
       {"menu_bar_update", "app_language_set", "desktop_widgets_set", "desktop_widget_open", "open_external"}) {
    for (const auto& args : shapes) {
      auto answer = call(command, args);
      ASSERT_FALSE(answer) << command << " " << args.dump();
      EXPECT_TRUE(answer.error().starts_with(std::string("invalid args `"))) << answer.error();
    }
  }
  EXPECT_FALSE(call("discord_presence_set", shapes[8]));
  EXPECT_TRUE(shell.calls().empty()) << "no body ran";
  EXPECT_TRUE(os.opened.empty());
}

TEST_F(Dispatcher, OpenExternalAcceptsOnlyHttps) {
  auto http = call("open_external", {{"url", "http://nomlark.app"}});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), "only https links");
  ASSERT_TRUE(call("open_external", {{"url", "https://nomlark.app/releases"}, {"extra", true}}));
  EXPECT_EQ(os.opened, std::vector<std::string>{"https://nomlark.app/releases"});
  os.open_error = "no handler";
  auto failed = call("open_external", {{"url", "https://nomlark.app"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no handler");
}

TEST_F(Dispatcher, PresenceAcceptsNullOrNothing) {
  EXPECT_EQ(*call("discord_presence_set", {{"presence", nullptr}}), Json(nullptr));
  EXPECT_EQ(*call("discord_presence_set", Json::object()), Json(nullptr));
}

// The fixture's host runs from no package's place: it updates itself.
TEST_F(Dispatcher, AHostOutsideAPackageNamesItselfAsItsUpdateSource) {
  EXPECT_EQ(*call("native_update_source"), Json("app"));
  EXPECT_EQ(*call("native_update_source", {{"extra", 1}}), Json("app"));
}

TEST_F(Dispatcher, AsynchronousCommandsAnswerFromThePool) {
  EXPECT_EQ(*call("ota_boot_ok"), Json(nullptr));
  EXPECT_EQ(*call("ota_apply"), Json(nullptr));
  EXPECT_EQ(*call("ota_running"), Json(nullptr));
  auto download = call("ota_download");
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "nothing offered");
  auto native = call("native_update_download");
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error(), "no update found");
}

TEST_F(Dispatcher, StartDraggingIsGrantedLikeTheCommands) {
  platform::WindowOptions widget;
  widget.label = "widget-cat";
  ASSERT_TRUE(shell.create_window(widget));
  std::promise<Result<Json>> answer;
  platform::PageCall c;
  c.kind = platform::PageCall::Kind::StartDragging;
  c.window_label = "widget-cat";
  c.page_url = "http://localhost:47630/desktop-widget.html?kind=cat";
  dispatch(*app, c, [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
  EXPECT_TRUE(answer.get_future().get());
  EXPECT_EQ(shell.calls().back(), "start_dragging widget-cat");
}

}  // namespace
}  // namespace nomlark::host
