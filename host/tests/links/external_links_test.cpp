#include "links/external_links.h"

#include <gtest/gtest.h>

#include "platform/fake_shell.h"

namespace nomlark::links {
namespace {

using platform::FakeOs;

TEST(OpenExternal, HandsSecureLinksToTheOpenerUnchanged) {
  // Anything after the prefix passes through, even a bare prefix, spaces, quotes, a newline,
  // non-ASCII bytes or an embedded NUL. The explicit length of 11 keeps that NUL in the last
  // string.
  const std::vector<std::string> accepted = {
      "https://",
      "https://nomlark.app/releases/1.0.3",
      "https://example.com/a b?q=\"x\"&r='y'#frag ",
      "https://example.com/\n; rm -rf ~",
      "https://\xc3\xbc" "ber.example/caf\xc3\xa9",
      "https://user:pass@[::1]:8443/%2e%2e/",
      std::string("https://a\0b", 11),
  };
  for (const auto& url : accepted) {
    FakeOs os;
    EXPECT_TRUE(open_external(os, url)) << url;
    EXPECT_EQ(os.opened, std::vector<std::string>{url});
  }
}

TEST(OpenExternal, RefusesEverythingElseWithoutOpening) {
  // The prefix match is byte-exact and anchored at the start. Other schemes, any upper-case
  // letter, backslashes, a leading byte of any kind and the empty string all fail; the explicit
  // length of 20 keeps the leading NUL.
  const std::vector<std::string> refused = {
      "",
      "h",
      "https:/",
      "https:",
      "http://example.com",
      "HTTPS://example.com",
      "Https://example.com",
      "httpS://example.com",
      " https://example.com",
      "\thttps://example.com",
      "\xef\xbb\xbfhttps://example.com",
      std::string("\0https://example.com", 20),
      "https:\\\\example.com",
      "https:/\\example.com",
      "mailto:cat@nomlark.app",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "nomlark://focus",
      "//example.com",
  };
  for (const auto& url : refused) {
    FakeOs os;
    const Status status = open_external(os, url);
    ASSERT_FALSE(status) << url;
    EXPECT_EQ(status.error(), "only https links") << url;
    EXPECT_TRUE(os.opened.empty()) << url;
  }
}

TEST(OpenExternal, OpenerFailureIsTheCommandsError) {
  FakeOs os;
  os.open_error = "Operation not supported";
  const Status status = open_external(os, "https://nomlark.app");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Operation not supported");
}

TEST(OpenExternal, SameLinkTwiceOpensTwice) {
  FakeOs os;
  ASSERT_TRUE(open_external(os, "https://nomlark.app"));
  ASSERT_TRUE(open_external(os, "https://nomlark.app"));
  EXPECT_EQ(os.opened, (std::vector<std::string>{"https://nomlark.app", "https://nomlark.app"}));
}

}  // namespace
}  // namespace nomlark::links
