// Reading the web UI's presence and turning it into Discord's activity.
#include <gtest/gtest.h>

#include "discord/discord_presence.h"

namespace nomlark::discord {
namespace {

struct ParseCase {
  std::string name;
  Json input;
  std::optional<Presence> expected;  // when it parses
  std::string error;                 // otherwise
};

TEST(ParsePresence, ReadsTheRecordAndRejectsWhatTheReaderRejects) {
  Presence full{"123", "Focusing", "Round 2 of 4", 1700000000000, 1700000900000, "cat", "Mochi",
                {{"Join", "https://nomlark.app/j"}, {"", "x"}, {"Third", "https://c"}}};
  const std::vector<ParseCase> cases{
      {"null is no presence", nullptr, std::nullopt, ""},
      {"full",
       {{"clientId", "123"}, {"details", "Focusing"}, {"state", "Round 2 of 4"}, {"startAt", 1700000000000},
        {"endAt", 1700000900000}, {"largeImage", "cat"}, {"largeText", "Mochi"},
        {"buttons", {{{"label", "Join"}, {"url", "https://nomlark.app/j"}}, {{"label", ""}, {"url", "x"}},
                     {{"label", "Third"}, {"url", "https://c"}, {"extra", 1}}}},
        {"smallImage", "ignored"}},
       full, ""},
      {"only the client id", {{"clientId", "9"}}, Presence{"9"}, ""},
      {"nulls are absent", {{"clientId", "9"}, {"details", nullptr}, {"endAt", nullptr}}, Presence{"9"}, ""},
      {"negative and extreme times", {{"clientId", "9"}, {"startAt", -1}, {"endAt", INT64_MAX}},
       Presence{"9", {}, {}, -1, INT64_MAX}, ""},
      {"not an object", Json::array(), std::nullopt, "invalid type: sequence, expected struct Presence"},
      {"no client id", {{"details", "x"}}, std::nullopt, "missing field `clientId`"},
      {"numeric client id", {{"clientId", 123}}, std::nullopt, "invalid type: integer `123`, expected a string"},
      {"fractional start", {{"clientId", "9"}, {"startAt", 1.5}}, std::nullopt,
       "invalid type: floating point `1.5`, expected i64"},
      {"end beyond 64 bits", {{"clientId", "9"}, {"endAt", 9223372036854775808ULL}}, std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"details not text", {{"clientId", "9"}, {"details", true}}, std::nullopt,
       "invalid type: boolean `true`, expected a string"},
      {"buttons null", {{"clientId", "9"}, {"buttons", nullptr}}, std::nullopt,
       "invalid type: null, expected a sequence"},
      {"button without url", {{"clientId", "9"}, {"buttons", {{{"label", "a"}}}}}, std::nullopt,
       "missing field `url`"},
      {"button not an object", {{"clientId", "9"}, {"buttons", {"a"}}}, std::nullopt,
       "invalid type: string \"a\", expected struct PresenceButton"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_presence(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.expected) << c.name;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

struct ActivityCase {
  std::string name;
  Presence presence;
  Json expected;
};

TEST(BuildActivity, SendsOnlyTheMembersThePresenceFills) {
  const std::vector<ActivityCase> cases{
      {"empty", {"1"}, Json::object()},
      {"details and state", {"1", "Focusing", "Resting"}, {{"details", "Focusing"}, {"state", "Resting"}}},
      {"empty details, no state", {"1", "", std::nullopt}, Json::object()},
      {"start only", {"1", {}, {}, 1000}, {{"timestamps", {{"start", 1000}}}}},
      {"end wins over start", {"1", {}, {}, 1000, 2000}, {{"timestamps", {{"end", 2000}}}}},
      {"end only", {"1", {}, {}, {}, -5}, {{"timestamps", {{"end", -5}}}}},
      {"image with text", {"1", {}, {}, {}, {}, "cat", "Mochi"},
       {{"assets", {{"large_image", "cat"}, {"large_text", "Mochi"}}}}},
      {"image with empty text", {"1", {}, {}, {}, {}, "cat", ""}, {{"assets", {{"large_image", "cat"}}}}},
      {"text without image", {"1", {}, {}, {}, {}, std::nullopt, "Mochi"}, Json::object()},
      {"text with empty image", {"1", {}, {}, {}, {}, "", "Mochi"}, Json::object()},
      {"three buttons keep two, empty label kept",
       {"1", {}, {}, {}, {}, {}, {}, {{"", "https://a"}, {"B", "not a url"}, {"C", "https://c"}}},
       {{"buttons", {{{"label", ""}, {"url", "https://a"}}, {{"label", "B"}, {"url", "not a url"}}}}}},
      {"no buttons", {"1", "d", {}, {}, {}, {}, {}, {}}, {{"details", "d"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_activity(c.presence), c.expected) << c.name;
}

}  // namespace
}  // namespace nomlark::discord
