// The bridge over WebView2's one-way channel: what pages post decodes to a
// call with its id, and the host's reply scripts settle exactly that call.
#include <gtest/gtest.h>

#include "platform/bridge/bridge_script.h"
#include "platform/bridge/page_message.h"
#include "platform/bridge/webview2_bridge.h"
#include "support/child_process.h"
#include "support/nested_json.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark::platform {
namespace {

using test::nested_arrays;

WebMessage message(std::string json, std::string url = "http://localhost:47630/", bool top_frame = true) {
  return WebMessage{std::move(json), std::move(url), top_frame};
}

TEST(WebView2Bridge, DecodesWhatTheBridgePosts) {
  const struct {
    WebMessage message;
    std::uint64_t id;
    PageCall::Kind kind;
    std::string command;
    Json args;
  } cases[] = {
      {message(R"({"id":1,"kind":"invoke","command":"ota_check","args":{}})"), 1, PageCall::Kind::Command, "ota_check",
       Json::object()},
      {message(R"({"id":4503599627370497,"kind":"invoke","command":"open_external","args":{"url":"https://a"}})"),
       4503599627370497, PageCall::Kind::Command, "open_external", {{"url", "https://a"}}},
      {message(R"({"id":0,"kind":"invoke","command":"ota_check"})"), 0, PageCall::Kind::Command, "ota_check",
       Json::object()},
      // The dispatcher judges the arguments and answers with their key and command.
      {message(R"({"id":7,"kind":"invoke","command":"open_external","args":[1]})"), 7, PageCall::Kind::Command,
       "open_external", Json::array({1})},
      {message(R"({"kind":"drag","id":9007199254740991})"), 9007199254740991, PageCall::Kind::StartDragging, "",
       Json::object()},
      // Of duplicate members the last counts, for the id as for the rest.
      {message(R"({"id":7,"kind":"invoke","command":"","id":6})"), 6, PageCall::Kind::Command, "", Json::object()},
      // Whatever the frame and page, decoding passes them on for the grant to judge.
      {message(R"({"id":3,"kind":"invoke","command":"x"})", "https://example.com/", false), 3, PageCall::Kind::Command,
       "x", Json::object()},
  };
  for (const auto& c : cases) {
    auto request = decode_web_message(c.message, "widget-cat");
    ASSERT_TRUE(request) << c.message.json << ": " << request.error();
    EXPECT_EQ(request->id, c.id) << c.message.json;
    EXPECT_EQ(request->call.kind, c.kind) << c.message.json;
    EXPECT_EQ(request->call.command, c.command) << c.message.json;
    EXPECT_EQ(request->call.args, c.args) << c.message.json;
    EXPECT_EQ(request->call.window_label, "widget-cat");
    EXPECT_EQ(request->call.page_url, c.message.source_url);
    EXPECT_EQ(request->call.top_frame, c.message.top_frame);
  }
}

TEST(WebView2Bridge, RefusesHostileShapes) {
  const struct {
    std::string json, error;  // the error's beginning
  } cases[] = {
      {"", "malformed host call: [json.exception.parse_error.101]"},
      {"5", "malformed host call: invalid type: integer `5`, expected a map"},
      {R"(["ota_check"])", "malformed host call: invalid type: sequence, expected a map"},
      {R"({"kind":"invoke","command":"ota_check"})", "malformed host call: missing field `id`"},
      {R"({"id":"1","kind":"drag"})", "malformed host call: id: invalid type: string \"1\", expected u64"},
      {R"({"id":null,"kind":"drag"})", "malformed host call: id: invalid type: null, expected u64"},
      {R"({"id":-1,"kind":"drag"})", "malformed host call: id: invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"kind":"drag"})", "malformed host call: id: invalid type: floating point `1.5`, expected u64"},
      {R"({"id":[1],"kind":"drag"})", "malformed host call: id: invalid type: sequence, expected u64"},
      {R"({"id":9007199254740992,"kind":"drag"})",
       "malformed host call: id: invalid value: integer `9007199254740992`, expected at most 2^53 - 1"},
      {R"({"id":18446744073709551616,"kind":"drag"})", "malformed host call: id: invalid type: floating point"},
      {R"({"id":1})", "malformed host call: missing field `kind`"},
      {R"({"id":1,"kind":"Invoke","command":"x"})",
       "malformed host call: kind: invalid type: string \"Invoke\", expected \"invoke\" or \"drag\""},
      {R"({"id":1,"kind":"invoke"})", "malformed host call: missing field `command`"},
      {R"({"id":1,"kind":"invoke","command":{"name":"x"}})",
       "malformed host call: command: invalid type: map, expected a string"},
      {R"({"id":1,"kind":"invoke","command":"x","args":)" + nested_arrays(64) + "}",
       "malformed host call: nested deeper than 64 levels"},
      {R"({"id":1,"kind":"invoke","command":"x","args":)" + nested_arrays(300'000) + "}",
       "malformed host call: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto request = decode_web_message(message(c.json), "main");
    ASSERT_FALSE(request) << c.json.substr(0, 80);
    EXPECT_EQ(request.error().substr(0, c.error.size()), c.error) << c.json.substr(0, 80) << ": " << request.error();
  }
  EXPECT_TRUE(decode_web_message(message(R"({"id":1,"kind":"invoke","command":"x","args":)" + nested_arrays(63) + "}"), "main"));
}

TEST(WebView2Bridge, RefusedCallsKeepTheIdTheirReplyNeeds) {
  const struct {
    std::string json;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {R"({"id":5,"kind":"invoke","command":"x","args":)" + nested_arrays(300'000) + "}", 5},
      {R"({"kind":"invoke","command":"x","args":)" + nested_arrays(300'000) + R"(,"id":6})", 6},
      {R"({"kind":"Invoke","args":{"id":1,"a":[{"id":2}]},"id":7})", 7},
      {R"({"id":8,"kind":)", 8},
      {R"({"id":7,"kind":"invoke","command":5,"id":6})", 6},
      {R"({"id":7,"kind":"invoke","command":5,"id":"6"})", std::nullopt},
      {R"({"id":7,"kind":"invoke","command":5,"id":{"id":6}})", std::nullopt},
      {R"({"id":9007199254740991})", 9007199254740991},
      {R"({"args":{"id":1},"kind":"Invoke"})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"id":9007199254740992})", std::nullopt},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":1.0})", std::nullopt},
      {R"({"id":"1"})", std::nullopt},
      {R"({"id":[1]})", std::nullopt},
      {R"({"id")", std::nullopt},
      {"", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_message_id(message(c.json)), c.id) << c.json.substr(0, 80);
  }
}

// A message larger than any the web UI sends is refused unread, and its
// promise is still rejected under its id.
TEST(WebView2Bridge, RefusesOversizedMessagesButKeepsTheirId) {
  const std::string head = R"({"id":5,"kind":"invoke","command":"x","args":")";
  const auto sized = [&](std::size_t size) { return head + std::string(size - head.size() - 2, 'a') + "\"}"; };
  ASSERT_EQ(sized(kMaxMessageBytes).size(), kMaxMessageBytes);
  EXPECT_TRUE(decode_web_message(message(sized(kMaxMessageBytes)), "main"));
  auto over = decode_web_message(message(sized(kMaxMessageBytes + 1)), "main");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "malformed host call: message of 1048577 bytes, over the limit of 1048576");
  EXPECT_EQ(web_message_id(message(sized(kMaxMessageBytes + 1))), 5u);
}

TEST(WebView2Bridge, ReplyScriptsCarryTheAnswerAsAsciiJson) {
  EXPECT_EQ(reply_script(12, Json{{"id", "b1"}}),
            R"(window.__NOMLARK_HOST__ && window.__NOMLARK_HOST__.__reply(12, {"ok":true,"value":{"id":"b1"}});)");
  EXPECT_EQ(reply_script(3, Json(nullptr)),
            R"(window.__NOMLARK_HOST__ && window.__NOMLARK_HOST__.__reply(3, {"ok":true,"value":null});)");
  EXPECT_EQ(reply_script(4, Err{"only https links"}),
            R"(window.__NOMLARK_HOST__ && window.__NOMLARK_HOST__.__reply(4, {"error":"only https links","ok":false});)");
  // Line separators end a line in older script engines; invalid UTF-8 from a
  // failure text is replaced rather than thrown on.
  EXPECT_EQ(reply_script(5, Err{"a\xe2\x80\xa8" "b\xff"}),
            R"(window.__NOMLARK_HOST__ && window.__NOMLARK_HOST__.__reply(5, {"error":"a\u2028b\ufffd","ok":false});)");
}

// Runs the steps in the stand-in page of page_harness.mjs under node.
Json run_page(const Json& setup) {
  testing::TempDir dir;
  testing::write_file(dir / "setup.json", setup.dump());
  return Json::parse(testing::run_tool({"node", NOMLARK_PAGE_HARNESS, testing::tool_path(dir / "setup.json")}));
}

std::string log_step(const std::string& name, const std::string& promise) {
  return promise + ".then((value) => log.push([\"" + name + "\", \"value\", value]), (error) => log.push([\"" + name +
         "\", \"error\", error]));";
}

TEST(WebView2Bridge, PagePromisesSettleByIdThroughReplyScripts) {
  const std::string breakout = R"(x"]); globalThis.broken = 1; (["</script>)" "\xe2\x80\xa8";
  const Json page = run_page({
      {"frame", "top"},
      {"channel", true},
      {"random", 0},  // ids 1, 2, 3, ...
      {"steps",
       {
           top_frame_script(webview2_bridge_script()),
           "const host = window.__NOMLARK_HOST__;" + log_step("check", "host.invoke('ota_check')") +
               log_step("open", "host.invoke('open_external', { url: 'https://a' })") +
               log_step("drag", "host.startDragging()") + log_step("cycle", "host.invoke('x', (() => { const o = {}; o.o = o; return o; })())") +
               "host.listen('menu-bar-action', (payload) => log.push(['event', payload]));"
               "const unlisten = host.listen('menu-bar-action', (payload) => log.push(['gone', payload])); unlisten();"
               "log.push(['keys', Object.keys(host).join()]);",
           reply_script(2, Err{breakout}),
           reply_script(1, Json{{"text", "\xe2\x80\xa8</script>"}}),
           reply_script(1, Json("a second reply to the same call")),
           reply_script(99, Json("a reply to no call")),
           reply_script(3, Json(nullptr)),
           emit_script(R"("menu-bar-action")", R"("focus")"),
           emit_script(R"("other")", "1"),
           "log.push(['broken', typeof globalThis.broken]);",
       }},
  });
  ASSERT_EQ(page["host"], "object");

  const Json posted = page["posted"];
  ASSERT_EQ(posted.size(), 3u) << posted;
  const struct {
    std::uint64_t id;
    PageCall::Kind kind;
    std::string command;
    Json args;
  } expected[] = {
      {1, PageCall::Kind::Command, "ota_check", Json::object()},
      {2, PageCall::Kind::Command, "open_external", {{"url", "https://a"}}},
      {3, PageCall::Kind::StartDragging, "", Json::object()},
  };
  for (std::size_t i = 0; i < posted.size(); ++i) {
    auto request = decode_web_message(message(posted[i].get<std::string>()), "main");
    ASSERT_TRUE(request) << posted[i] << ": " << request.error();
    EXPECT_EQ(request->id, expected[i].id);
    EXPECT_EQ(request->call.kind, expected[i].kind);
    EXPECT_EQ(request->call.command, expected[i].command);
    EXPECT_EQ(request->call.args, expected[i].args);
  }

  const Json log = {
      {"keys", "invoke,listen,startDragging"},
      {"cycle", "error", "malformed host call: Converting circular structure to JSON"},
      {"open", "error", breakout},
      {"check", "value", {{"text", "\xe2\x80\xa8</script>"}}},
      {"drag", "value", nullptr},
      {"event", "focus"},
      {"broken", "undefined"},
  };
  ASSERT_EQ(page["log"].size(), log.size()) << page["log"];
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i][0] == "cycle") {
      // The engine's own words follow.
      EXPECT_TRUE(page["log"][i][2].get<std::string>().starts_with(log[i][2].get<std::string>())) << page["log"][i];
    } else {
      EXPECT_EQ(page["log"][i], log[i]);
    }
  }
}

TEST(WebView2Bridge, LinksToNewContextsGoToTheRefusedOpener) {
  const Json page = run_page({
      {"frame", "top"},
      {"channel", true},
      {"random", 0},
      {"steps",
       {
           webview2_bridge_script(),
           R"JS(
             const click = (link, extra) => {
               const event = Object.assign({ defaultPrevented: false, button: 0, metaKey: false, altKey: false,
                 ctrlKey: false, shiftKey: false, target: new Element(link),
                 preventDefault() { this.defaultPrevented = true; } }, extra);
               for (const listener of clickListeners) listener(event);
               log.push(event.defaultPrevented);
             };
             click({ href: "https://a/", protocol: "https:", target: "_blank" });
             click({ href: "https://b/", protocol: "https:", target: "" });
             click({ href: "https://c/", protocol: "https:", target: "" }, { ctrlKey: true });
             click({ href: "javascript:x", protocol: "javascript:", target: "_blank" });
             click({ href: "https://d/", protocol: "https:", target: "_blank" }, { button: 1 });
           )JS",
       }},
  });
  EXPECT_EQ(page["log"], Json({true, false, true, false, false}));
  ASSERT_EQ(page["posted"].size(), 2u) << page["posted"];
  for (const auto& [index, url] : {std::pair{0, "https://a/"}, std::pair{1, "https://c/"}}) {
    auto request = decode_web_message(message(page["posted"][index].get<std::string>()), "main");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->call.command, "nomlark:open_url");
    EXPECT_EQ(request->call.args, Json({{"url", url}}));
  }
}

TEST(WebView2Bridge, OnlyTheTopFrameWithTheChannelGetsTheBridge) {
  const std::string call = "window.__NOMLARK_HOST__.invoke && window.__NOMLARK_HOST__.invoke('ota_check');";
  const struct {
    const char* frame;
    bool channel;
    std::string script;
    bool bridge, posts;
  } cases[] = {
      {"top", true, webview2_bridge_script(), true, true},
      {"child", true, webview2_bridge_script(), false, false},
      {"top", false, webview2_bridge_script(), false, false},
      {"child", true, top_frame_script("window.__NOMLARK_HOST__ = {};"), false, false},
      // Wrapped, a script's declarations are still globals.
      {"top", true, top_frame_script("var __NOMLARK_HOST__ = {};"), true, false},
  };
  for (const auto& c : cases) {
    const Json page = run_page({{"frame", c.frame},
                                {"channel", c.channel},
                                {"steps", {c.script, "if (window.__NOMLARK_HOST__) { " + call + " }"}}});
    EXPECT_EQ(page["host"], c.bridge ? "object" : "undefined") << c.frame << " " << c.script.substr(0, 60);
    EXPECT_EQ(page["posted"].size(), c.posts ? 1u : 0u) << c.frame << " " << c.script.substr(0, 60);
  }
}

}  // namespace
}  // namespace nomlark::platform
