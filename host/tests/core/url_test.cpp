// Origins decide which documents a host window shows and talks to: a text
// that only looks like the app's origin must not count as it.
#include "core/url.h"

#include <gtest/gtest.h>

namespace nomlark {
namespace {

TEST(UrlOrigin, IsSchemeHostAndPortInOneSpelling) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://localhost:47630", "http://localhost:47630"},
      {"http://localhost:47630/", "http://localhost:47630"},
      {"http://localhost:47630/desktop-widget.html?kind=cat#top", "http://localhost:47630"},
      {"http://localhost:47630?x=1", "http://localhost:47630"},
      {"http://localhost:47630#x", "http://localhost:47630"},
      {"HTTP://LocalHost:47630/", "http://localhost:47630"},
      {"http://localhost:047630/", "http://localhost:47630"},
      {"http://cat:secret@localhost:47630/", "http://localhost:47630"},
      {"http://localhost:/", "http://localhost"},
      {"http://localhost:80/", "http://localhost"},
      {"https://Nomlark.app:443/releases", "https://nomlark.app"},
      {"https://nomlark.app:80/", "https://nomlark.app:80"},
      {"http://[::1]:47630/", "http://[::1]:47630"},
      {"http://127.0.0.1:47630/", "http://127.0.0.1:47630"},
      {"http://localhost:47630@evil.example/", "http://evil.example"},
      // A backslash ends the authority, as browsers read it.
      {"http://evil.example\\@localhost:47630/", "http://evil.example"},
      {"http://localhost:47630\\@evil.example/", "http://localhost:47630"},
      {"http://localhost:47630.evil.example/", std::nullopt},
      {"http://localhost:476300/", std::nullopt},
      {"http://localhost:65536/", std::nullopt},
      {"http://localhost:-1/", std::nullopt},
      {"http://localhost:+1/", std::nullopt},
      {"http://local host:47630/", std::nullopt},
      {"http://%6cocalhost:47630/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http:///path", std::nullopt},
      {"http:localhost:47630/", std::nullopt},
      {"//localhost:47630/", std::nullopt},
      {"/desktop-widget.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"about:srcdoc", std::nullopt},
      {"data:text/html,<p>hi</p>", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"blob:http://localhost:47630/0b1e7c62", std::nullopt},
      {"mailto:cat@nomlark.app", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(SameOrigin, HoldsOnlyForTheSameSchemeHostAndPort) {
  constexpr const char* app = "http://localhost:47630/";
  const struct {
    const char* url;
    bool same;
  } cases[] = {
      {"http://localhost:47630/", true},
      {"http://localhost:47630/desktop-widget.html?kind=cat", true},
      {"http://localhost:47630/settings#habits", true},
      {"http://LOCALHOST:47630/x", true},
      {"http://localhost:47631/", false},
      {"http://localhost:4763/", false},
      {"http://localhost/", false},
      {"https://localhost:47630/", false},
      {"ws://localhost:47630/", false},
      {"http://127.0.0.1:47630/", false},
      {"http://[::1]:47630/", false},
      {"http://localhost.:47630/", false},
      {"http://localhost:47630@evil.example/", false},
      {"http://localhost:47630.evil.example/", false},
      {"http://evil.example/http://localhost:47630/", false},
      {"https://nomlark.app/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"blob:http://localhost:47630/0b1e7c62", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(app, c.url), c.same) << c.url;
    EXPECT_EQ(same_origin(c.url, app), c.same) << c.url;
  }
  // Two texts without an origin are not one.
  EXPECT_FALSE(same_origin("about:blank", "about:blank"));
}

}  // namespace
}  // namespace nomlark
