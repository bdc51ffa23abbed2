// Messages on a window's host channel: whatever a frame posts, decoding
// answers a call or an error and never throws.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "platform/bridge/page_message.h"
#include "support/nested_json.h"

namespace nomlark::platform {
namespace {

// The token the decoder is given; only a message carrying exactly this string decodes as coming
// from the top frame.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

using test::nested_arrays;

TEST(PageMessage, DecodesWhatTheBridgePosts) {
  const std::string token = R"("token":"0123456789abcdef0123456789abcdef")";
  const struct {
    std::string text;
    PageCall::Kind kind;
    std::string command;
    Json args;
    bool top_frame;
  } cases[] = {
      {"{" + token + R"(,"kind":"invoke","command":"ota_check","args":{}})", PageCall::Kind::Command, "ota_check",
       Json::object(), true},
      {"{" + token + R"(,"kind":"invoke","command":"open_external","args":{"url":"https://a"}})",
       PageCall::Kind::Command, "open_external", {{"url", "https://a"}}, true},
      {"{" + token + R"(,"kind":"invoke","command":"ota_check"})", PageCall::Kind::Command, "ota_check",
       Json::object(), true},
      // The dispatcher judges the arguments and answers with their key and command.
      {"{" + token + R"(,"kind":"invoke","command":"open_external","args":5})", PageCall::Kind::Command,
       "open_external", 5, true},
      {"{" + token + R"(,"kind":"drag"})", PageCall::Kind::StartDragging, "", Json::object(), true},
      {R"({"kind":"drag","command":7})", PageCall::Kind::StartDragging, "", Json::object(), false},
      {R"({"kind":"invoke","command":"ota_check"})", PageCall::Kind::Command, "ota_check", Json::object(), false},
      {R"({"token":"wrong","kind":"invoke","command":"x"})", PageCall::Kind::Command, "x", Json::object(), false},
      {R"({"token":7,"kind":"invoke","command":""})", PageCall::Kind::Command, "", Json::object(), false},
      {R"({"token":["0123456789abcdef0123456789abcdef"],"kind":"drag"})", PageCall::Kind::StartDragging, "",
       Json::object(), false},
  };
  // A call without args decodes with an empty object, and args of another type, such as 5, pass
  // through. A drag ignores any command, even a number, and decodes with an empty command and
  // args. A wrong token, a number or an array in its place is no error: the call decodes with
  // top_frame false.
  for (const auto& c : cases) {
    auto call = decode_page_message(c.text, kToken);
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    EXPECT_EQ(call->kind, c.kind) << c.text;
    EXPECT_EQ(call->command, c.command) << c.text;
    EXPECT_EQ(call->args, c.args) << c.text;
    EXPECT_EQ(call->top_frame, c.top_frame) << c.text;
  }
}

TEST(PageMessage, RefusesHostileShapes) {
  const struct {
    std::string text, error;  // the error's beginning
  } cases[] = {
      {"", "malformed host call: [json.exception.parse_error.101]"},  // a value the page could not write as JSON
      {"{\"kind\":\"invoke\",", "malformed host call: [json.exception.parse_error.101]"},
      {"5", "malformed host call: invalid type: integer `5`, expected a map"},
      {"null", "malformed host call: invalid type: null, expected a map"},
      {R"("ota_check")", "malformed host call: invalid type: string \"ota_check\", expected a map"},
      {R"([{"kind":"invoke","command":"ota_check"}])", "malformed host call: invalid type: sequence, expected a map"},
      {"{}", "malformed host call: missing field `kind`"},
      {R"({"kind":5,"command":"ota_check"})",
       "malformed host call: kind: invalid type: integer `5`, expected \"invoke\" or \"drag\""},
      {R"({"kind":null})", "malformed host call: kind: invalid type: null, expected \"invoke\" or \"drag\""},
      {R"({"kind":"Invoke","command":"ota_check"})",
       "malformed host call: kind: invalid type: string \"Invoke\", expected \"invoke\" or \"drag\""},
      {R"({"kind":["drag"]})", "malformed host call: kind: invalid type: sequence, expected \"invoke\" or \"drag\""},
      {R"({"kind":{"drag":1}})", "malformed host call: kind: invalid type: map, expected \"invoke\" or \"drag\""},
      {R"({"kind":"invoke"})", "malformed host call: missing field `command`"},
      {R"({"kind":"invoke","command":7})", "malformed host call: command: invalid type: integer `7`, expected a string"},
      {R"({"kind":"invoke","command":null})", "malformed host call: command: invalid type: null, expected a string"},
      {R"({"kind":"invoke","command":["ota_check"]})",
       "malformed host call: command: invalid type: sequence, expected a string"},
      {R"({"kind":"invoke","command":{"name":"ota_check"}})",
       "malformed host call: command: invalid type: map, expected a string"},
      {R"({"kind":"invoke","command":true})", "malformed host call: command: invalid type: boolean `true`, expected a string"},
      {R"({"kind":"invoke","command":"x","args":{"n":1e999999}})",
       "malformed host call: [json.exception.out_of_range.406] number overflow parsing '1e999999'"},
      {R"({"kind":"invoke","command":"x","args":)" + nested_arrays(64) + "}", "malformed host call: nested deeper than 64 levels"},
      {R"({"kind":"invoke","command":"x","args":)" + nested_arrays(500'000) + "}",
       "malformed host call: nested deeper than 64 levels"},
      {R"({"kind":"invoke","command":"\ud800"})", "malformed host call: [json.exception.parse_error.101]"},
      {"{\"kind\":\"invoke\",\"command\":\"\xc3\x28\"}", "malformed host call: [json.exception.parse_error.101]"},
  };
  // Each refusal is an error beginning "malformed host call: " and then the reason; only the
  // beginning is compared, since parser texts run on. The depth bound counts the enclosing object,
  // so 64 nested arrays inside it are one level too many, and 500,000 levels give the same depth
  // error.
  for (const auto& c : cases) {
    auto call = decode_page_message(c.text, kToken);
    ASSERT_FALSE(call) << c.text.substr(0, 80);
    EXPECT_EQ(call.error().substr(0, c.error.size()), c.error) << c.text.substr(0, 80) << ": " << call.error();
  }
  // Just inside the depth bound: the whole message is 64 deep.
  EXPECT_TRUE(decode_page_message(R"({"kind":"invoke","command":"x","args":)" + nested_arrays(63) + "}", kToken));
}

// A message larger than any the web UI sends is refused before it is read.
TEST(PageMessage, RefusesOversizedMessages) {
  const std::string head = R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"x","args":")";
  // Builds a message of exactly size bytes: the head, then size minus the head minus 2 letters,
  // then the closing quote and brace; so sized(1048576) sits at the limit and is accepted.
  const auto sized = [&](std::size_t size) { return head + std::string(size - head.size() - 2, 'a') + "\"}"; };
  ASSERT_EQ(sized(kMaxMessageBytes).size(), kMaxMessageBytes);
  EXPECT_TRUE(decode_page_message(sized(kMaxMessageBytes), kToken));
  // Refused by its size alone: unread, even where its text is not JSON.
  for (const auto& text : {sized(kMaxMessageBytes + 1), std::string(kMaxMessageBytes + 1, '[')}) {
    auto call = decode_page_message(text, kToken);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), "malformed host call: message of 1048577 bytes, over the limit of 1048576");
  }
}

// The page that posted is judged before the text: only the window's own
// origin may call the host.
TEST(PageMessage, OnlyPagesOnTheWindowsOriginAreRead) {
  const struct {
    std::string window_url, page_url;
    bool read;
  } cases[] = {
      {"http://localhost:47630/", "http://localhost:47630/", true},
      {"http://localhost:47630/", "http://localhost:47630/desktop-widget.html?kind=cat", true},
      {"http://localhost:47630/desktop-widget.html", "http://localhost:47630/", true},
      {"http://localhost:47630/", "http://localhost:47631/", false},
      {"http://localhost:47630/", "https://localhost:47630/", false},
      {"http://localhost:47630/", "http://127.0.0.1:47630/", false},
      {"http://localhost:47630/", "http://localhost:47630.evil.test/", false},
      {"http://localhost:47630/", "about:blank", false},
      {"http://localhost:47630/", "", false},
      {"about:blank", "about:blank", false},
  };
  for (const auto& c : cases) {
    const auto sender = check_page_sender(c.window_url, c.page_url);
    EXPECT_EQ(sender.ok(), c.read) << c.window_url << " " << c.page_url;
    if (!sender) {
      EXPECT_EQ(sender.error(), "host call from a page of another origin not allowed by ACL");
    }
  }
}

// Random JSON values, some of them deep, odd or huge in number.
Json random_value(std::mt19937& random, int depth) {
  // Above depth 6 only scalars are picked, so containers nest at most seven deep and recursion
  // ends. Integers span 2^32 values around zero or fill 64 bits from two draws; doubles scale a
  // 32-bit draw by 2 to a power from -1000 to 899, so they stay finite. Keys come from the
  // message's own member names, and a repeated key overwrites, so an object has at most three
  // members.
  std::uniform_int_distribution<int> pick(0, depth > 6 ? 6 : 9);
  switch (pick(random)) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    case 2: return static_cast<int64_t>(random()) - (1LL << 31);
    case 3: return static_cast<uint64_t>(random()) << 32 | random();
    case 4: return std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 1900) - 1000);
    case 5: {
      static const char* const words[] = {"invoke", "drag", "", "ota_check", "Invoke", "\xe2\x82\xac", "\n"};
      return words[random() % std::size(words)];
    }
    case 6: return std::string(random() % 40, static_cast<char>('a' + random() % 26));
    case 7: {
      Json array = Json::array();
      for (int i = static_cast<int>(random() % 4); i > 0; --i) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      static const char* const keys[] = {"kind", "command", "args", "token", "url", "state"};
      for (int i = static_cast<int>(random() % 4); i > 0; --i)
        object[keys[random() % std::size(keys)]] = random_value(random, depth + 1);
      return object;
    }
  }
}

// Text that is JSON now and then: pieces of messages run together.
std::string json_ish(std::mt19937& random) {
  static const char* const pieces[] = {"{", "}", "[", "]", ":", ",", "\"kind\"", "\"invoke\"", "\"drag\"",
                                       "\"command\"", "\"args\"", "\"token\"", "0", "-1", "1e999999", "-1e999999",
                                       "1.5", "18446744073709551616", "true", "null", "\"\\ud800\"", "\"\\u0000\"",
                                       "\"\xff\"", " ", "\"", "\\"};
  std::string text;
  // Joins up to 29 pieces of names, brackets, punctuation, overflowing and boundary numbers and
  // odd string escapes; most results are not JSON, and which ones are is not predicted.
  for (int i = static_cast<int>(random() % 30); i > 0; --i) text += pieces[random() % std::size(pieces)];
  return text;
}

// A valid message with a few bytes flipped, dropped, repeated or inserted.
std::string mutated(std::mt19937& random) {
  static const std::string valid[] = {
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"open_external","args":{"url":"https://a"}})",
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"drag"})",
      R"({"kind":"invoke","command":"menu_bar_update","args":{"state":{"prefix":"a","items":[{"id":"x","label":"y"}]}}})",
  };
  std::string text = valid[random() % std::size(valid)];
  // One to four edits, stopping early if the text empties; erase clips a count that runs past the
  // end, and the last kind inserts an overflowing number or eight open brackets.
  for (int i = 1 + static_cast<int>(random() % 4); i > 0 && !text.empty(); --i) {
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
      case 0: text[at] = static_cast<char>(random()); break;
      case 1: text.erase(at, 1 + random() % 8); break;
      case 2: text.insert(at, text.substr(at, 1 + random() % 16)); break;
      default: text.insert(at, random() % 2 ? "1e999999" : "[[[[[[[["); break;
    }
  }
  return text;
}

// What a well-formed message decodes to: the rule, written out once more.
bool acceptable(const Json& message) {
  // Applied only to generated values, whose dump is known JSON. The token is not checked, since a
  // wrong or missing token is no error, and args of any type are accepted.
  if (!message.is_object() || !message.contains("kind")) return false;
  if (message["kind"] == "drag") return true;
  return message["kind"] == "invoke" && message.contains("command") && message["command"].is_string();
}

TEST(PageMessage, NeverThrowsOnRandomInput) {
  // A fixed seed makes every failing input come back on the next run.
  std::mt19937 random(20261213);
  int accepted = 0;
  for (int i = 0; i < 30'000; ++i) {
    std::string text;
    std::optional<bool> expected;
    // Every third input is a generated value whose verdict is predicted; json_ish and mutated
    // texts only have to decode or fail without throwing.
    switch (i % 3) {
      case 0: {
        const Json value = random_value(random, 0);
        // The replace handler keeps the dump itself from throwing on the bytes of a generated
        // string.
        text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        expected = acceptable(value);
        break;
      }
      case 1: text = json_ish(random); break;
      default: text = mutated(random); break;
    }
    // Starts as an error so that it can be assigned inside ASSERT_NO_THROW.
    Result<PageCall> call = Err{""};
    ASSERT_NO_THROW(call = decode_page_message(text, kToken)) << text;
    if (expected) {
      EXPECT_EQ(call.ok(), *expected) << text;
    }
    if (!call) {
      EXPECT_TRUE(call.error().starts_with("malformed host call: ")) << text << ": " << call.error();
      continue;
    }
    ++accepted;
    // A drag never carries a command, whatever the text held.
    if (call->kind == PageCall::Kind::StartDragging) {
      EXPECT_EQ(call->command, "") << text;
    }
    // What reaches the dispatcher can be copied and written back without throwing.
    ASSERT_NO_THROW((void)Json(call->args).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
  }
  // The run reached the decoder's accepting paths as well as its refusals.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace nomlark::platform
