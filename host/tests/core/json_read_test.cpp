// The shared JSON reader: every failure of the reader comes back as an error
// value, and input from outside can be held to a nesting depth.
#include <gtest/gtest.h>

#include "core/json_read.h"

namespace nomlark {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, EveryFailureOfTheReaderIsAnErrorValue) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"1e999999", "[json.exception.out_of_range.406] number overflow parsing '1e999999'"},
      {"-1e999999", "[json.exception.out_of_range.406] number overflow parsing '-1e999999'"},
      {R"({"a":[1,2,1E+400]})", "[json.exception.out_of_range.406] number overflow parsing '1E+400'"},
      {"{\"a\":", "[json.exception.parse_error.101] parse error"},
      {"\"\xff\"", "[json.exception.parse_error.101] parse error"},
      {R"("\ud800")", "[json.exception.parse_error.101] parse error"},
      {"", "[json.exception.parse_error.101] parse error"},
  };
  for (const auto& c : cases) {
    for (const auto& read : {parse_json(c.text), parse_json(c.text, 64)}) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().substr(0, c.error.size()), c.error) << c.text << ": " << read.error();
    }
  }
  // Numbers a double holds are read as before.
  EXPECT_EQ(*parse_json("[1e308,-1e-400,18446744073709551616]"), Json::parse("[1e308,-0.0,1.8446744073709552e19]"));
}

TEST(ParseJson, HoldsInputToANestingDepth) {
  const std::string five_deep = R"({"a":{"b":[1,{"c":[]}]}})";
  EXPECT_EQ(*parse_json(nested_arrays(64), 64), Json::parse(nested_arrays(64)));
  EXPECT_EQ(*parse_json(five_deep, 5), Json::parse(five_deep));
  EXPECT_EQ(*parse_json("7", 0), Json(7));
  const struct {
    std::string text;
    int limit;
  } too_deep[] = {{nested_arrays(65), 64}, {five_deep, 4}, {nested_arrays(1'000'000), 64}};
  for (const auto& c : too_deep) {
    auto read = parse_json(c.text, c.limit);
    ASSERT_FALSE(read) << c.text.substr(0, 40);
    EXPECT_EQ(read.error(), "nested deeper than " + std::to_string(c.limit) + " levels");
  }
  // Cut short, it is malformed as well.
  EXPECT_FALSE(parse_json(std::string(100'000, '['), 64));
}

TEST(ParseJson, EveryReaderIsHeldToTheSharedDepthUnlessItAsksForAnother) {
  EXPECT_EQ(*parse_json(nested_arrays(kMaxJsonDepth)), Json::parse(nested_arrays(kMaxJsonDepth)));
  for (const auto& text : {nested_arrays(kMaxJsonDepth + 1), nested_arrays(6000),
                           R"({"a":)" + nested_arrays(kMaxJsonDepth) + "}"}) {
    auto read = parse_json(text);
    ASSERT_FALSE(read) << text.substr(0, 40);
    EXPECT_EQ(read.error(), "nested deeper than 64 levels");
  }
}

TEST(ParseJson, DepthCountsContainersOnlyNotBracketsInStrings) {
  const auto wrapped = [](const std::string& inner, int depth) {
    return std::string(depth - 1, '[') + "[" + inner + "]" + std::string(depth - 1, ']');
  };
  const struct {
    std::string inner;  // one member of the innermost array
  } members[] = {{R"("[[[{{{")"}, {R"("]]]}}}")"}, {R"("\"[{")"}, {R"("\\")"}, {R"("\u005b\"]")"}, {R"({})"}};
  for (const auto& m : members) {
    const bool container = m.inner == "{}";
    const std::string at_limit = wrapped(m.inner, container ? 63 : 64);
    EXPECT_EQ(*parse_json(at_limit), Json::parse(at_limit)) << m.inner;
    const std::string over = wrapped(m.inner, container ? 64 : 65);
    auto read = parse_json(over);
    ASSERT_FALSE(read) << m.inner;
    EXPECT_EQ(read.error(), "nested deeper than 64 levels") << m.inner;
  }
}

// Objects side by side are read in one pass: the depth bound costs no scan of
// the enclosing container per member (no timing here; bench/ measures it).
TEST(ParseJson, ReadsLargeFlatInputWhole) {
  const struct {
    std::string open, member, close;
  } shapes[] = {{"[", "{}", "]"}, {"[", "[]", "]"}, {"{\"a\":[", "{\"b\":{}}", "]}"}};
  for (const auto& shape : shapes) {
    std::string text = shape.open;
    for (int i = 0; i < 160'000; ++i) text += (i ? "," : "") + shape.member;
    text += shape.close;
    auto read = parse_json(text);
    ASSERT_TRUE(read) << shape.member << ": " << read.error();
    EXPECT_EQ(*read, Json::parse(text)) << shape.member;
  }
}

}  // namespace
}  // namespace nomlark
