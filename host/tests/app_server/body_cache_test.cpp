#include <gtest/gtest.h>

#include <map>

#include "app_server/body_cache.h"

namespace nomlark {
namespace {

// A cache over a small table of files that counts how often each is loaded.
struct CountingFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int> loads;

  Body get(BodyCache& cache, const std::string& key) {
    return cache.get(key, [&]() -> std::optional<std::string> {
      ++loads[key];
      auto it = files.find(key);
      if (it == files.end()) return std::nullopt;
      return it->second;
    });
  }
};

TEST(BodyCache, KeepsABodyForTheNextRequest) {
  BodyCache cache(100);
  CountingFiles f{{{"a.js", "aaaa"}}};
  const Body first = f.get(cache, "a.js");
  const Body second = f.get(cache, "a.js");
  ASSERT_TRUE(first);
  EXPECT_EQ(*second, "aaaa");
  EXPECT_EQ(first, second);
  EXPECT_EQ(f.loads["a.js"], 1);
  EXPECT_EQ(cache.bytes(), 4u);
}

TEST(BodyCache, OverItsLimitTheLeastRecentlyUsedLeaveFirst) {
  BodyCache cache(10);
  CountingFiles f{{{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}}};
  f.get(cache, "a");
  const Body b = f.get(cache, "b");
  f.get(cache, "a");  // a is now used more recently than b
  f.get(cache, "c");
  EXPECT_EQ(cache.bytes(), 8u);

  f.get(cache, "a");
  f.get(cache, "c");
  EXPECT_EQ(f.loads["a"], 1);
  EXPECT_EQ(f.loads["c"], 1);
  // The evicted body stays whole for whoever still holds it.
  EXPECT_EQ(*b, "bbbb");
  EXPECT_EQ(*f.get(cache, "b"), "bbbb");
  EXPECT_EQ(f.loads["b"], 2);
  EXPECT_LE(cache.bytes(), cache.byte_limit());
}

TEST(BodyCache, ABodyLargerThanTheLimitIsServedButNotKept) {
  BodyCache cache(3);
  CountingFiles f{{{"big", "bigger than three"}}};
  EXPECT_EQ(*f.get(cache, "big"), "bigger than three");
  EXPECT_EQ(*f.get(cache, "big"), "bigger than three");
  EXPECT_EQ(f.loads["big"], 2);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(BodyCache, NothingLoadedIsNothingKept) {
  BodyCache cache(100);
  CountingFiles f;
  EXPECT_FALSE(f.get(cache, "missing"));
  EXPECT_FALSE(f.get(cache, "missing"));
  EXPECT_EQ(f.loads["missing"], 2);
  EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace nomlark
