#include "native_update/version.h"

#include <gtest/gtest.h>

namespace nomlark::native_update {
namespace {

TEST(BuildNumber, TakesTheDecimalNumberAfterTheFirstPlus) {
  const struct {
    const char* version;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"1.0.3+5", 5},
      {"1.0.3", std::nullopt},
      {"1.0.3+beta", std::nullopt},
      {"1.0.3+", std::nullopt},
      {"1.0.3+5.1", std::nullopt},
      {"1.0.3+5+6", std::nullopt},
      {"1.0.3+-5", std::nullopt},
      {"1.0.3+ 5", std::nullopt},
      {"1.0.3++7", 7},
      {"1.0.3+++7", std::nullopt},
      {"1.0.3+007", 7},
      {"1.0.3-rc.1+12", 12},
      {"1.0.3+18446744073709551615", UINT64_MAX},
      {"1.0.3+18446744073709551616", std::nullopt},
      {"1.0.3+99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_number(c.version), c.expected) << c.version;
}

int sign(int v) { return (v > 0) - (v < 0); }

struct OrderCase {
  const char* a;
  const char* b;
  int expected;  // the sign of compare(a, b)
};

// Each pair both ways round.
template <std::size_t N>
void expect_order(const OrderCase (&cases)[N], int (*compare)(const Version&, const Version&)) {
  for (const auto& c : cases) {
    const auto a = parse_version(c.a);
    const auto b = parse_version(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
    EXPECT_EQ(sign(compare(*a, *b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare(*b, *a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionPrecedence, OrdersReleasesAndIgnoresBuildMetadata) {
  const OrderCase cases[] = {
      {"1.0.3+5", "1.0.2+4", 1},
      {"1.0.3", "1.0.2+4", 1},
      {"1.0.2+9", "1.0.2+4", 0},
      {"1.0.2", "1.0.2+4", 0},
      {"1.0.1+99", "1.0.2+4", -1},
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.3-rc.1", "1.0.2+4", 1},
      {"1.0.2-rc.1", "1.0.2+4", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.1+a", "1.0.0-rc.1+b", 0},
  };
  expect_order(cases, compare_precedence);
}

TEST(VersionOrder, BuildNumbersOrderVersionsOfEqualPrecedence) {
  const OrderCase cases[] = {
      {"1.0.2+5", "1.0.2+4", 1},
      {"1.0.2+10", "1.0.2+9", 1},
      {"1.0.2+010", "1.0.2+9", 1},
      {"1.0.2+4", "1.0.2+04", 0},
      {"1.0.2+18446744073709551615", "1.0.2+18446744073709551614", 1},
      {"1.0.3+1", "1.0.2+4", 1},
      {"1.0.1+99", "1.0.2+4", -1},
      {"1.0.2-rc.1+9", "1.0.2+4", -1},
      {"1.0.2-rc.1+9", "1.0.2-rc.1+4", 1},
      // A build part that is no decimal number takes no part, nor does a missing one.
      {"1.0.2+beta", "1.0.2+4", 0},
      {"1.0.2+5.1", "1.0.2+4", 0},
      {"1.0.2+18446744073709551616", "1.0.2+4", 0},
      {"1.0.2", "1.0.2+4", 0},
      {"1.0.2", "1.0.2", 0},
  };
  expect_order(cases, compare_versions);
}

TEST(VersionPrecedence, RejectsTextsThatAreNotSemanticVersions) {
  for (const char* text : {"", "1.0", "1.0.2.3", "01.0.0", "1.00.0", "v1.0.0", " 1.0.0", "1.0.0 ", "a.b.c",
                           "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-rc..1", "1.0.0+a..b", "1.0.0-rc_1",
                           "18446744073709551616.0.0", "1.-1.0"}) {
    const auto v = parse_version(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error(), "`" + std::string(text) + "` is not a semantic version");
  }
}

TEST(VersionPrecedence, ReadsEveryPart) {
  const auto v = parse_version("18446744073709551615.0.7-rc.0.x-1+build.5");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, UINT64_MAX);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 7u);
  ASSERT_EQ(v->pre.size(), 3u);
  EXPECT_EQ(std::get<std::string>(v->pre[0]), "rc");
  EXPECT_EQ(std::get<uint64_t>(v->pre[1]), 0u);
  EXPECT_EQ(std::get<std::string>(v->pre[2]), "x-1");
  EXPECT_EQ(v->build, "build.5");
}

}  // namespace
}  // namespace nomlark::native_update
