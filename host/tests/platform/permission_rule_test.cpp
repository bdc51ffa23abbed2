#include "platform/bridge/permission_rule.h"

#include <gtest/gtest.h>

namespace nomlark::platform {
namespace {

struct PermissionCase {
  PermissionKind kind;
  const char* requesting;
  PermissionAnswer answer;
};

TEST(PermissionRule, OnlyTheAppsOwnOriginGetsNotificationsAndNobodyGetsAnythingElse) {
  const char* app = "http://localhost:47630";
  const PermissionCase cases[] = {
      {PermissionKind::Notifications, "http://localhost:47630/", PermissionAnswer::Grant},
      {PermissionKind::Notifications, "http://localhost:47630/focus?x=1#y", PermissionAnswer::Grant},
      {PermissionKind::Notifications, "HTTP://LOCALHOST:47630/", PermissionAnswer::Grant},
      // Another port, host, scheme or address of the same machine is another origin.
      {PermissionKind::Notifications, "http://localhost:47631/", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "http://127.0.0.1:47630/", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "https://localhost:47630/", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "http://localhost.evil.example:47630/", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "http://localhost:47630@evil.example/", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "https://example.com/", PermissionAnswer::Refuse},
      // Pages without an origin of their own.
      {PermissionKind::Notifications, "about:blank", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "data:text/html,<p>", PermissionAnswer::Refuse},
      {PermissionKind::Notifications, "", PermissionAnswer::Refuse},
      // The app's own pages get nothing else.
      {PermissionKind::Other, "http://localhost:47630/", PermissionAnswer::Refuse},
      {PermissionKind::Other, "https://example.com/", PermissionAnswer::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permission_answer(c.kind, c.requesting, app), c.answer)
        << permission_kind_name(c.kind) << " for " << c.requesting;
  }
}

TEST(PermissionRule, AWindowWithoutAnOriginGrantsNothing) {
  EXPECT_EQ(permission_answer(PermissionKind::Notifications, "about:blank", "about:blank"), PermissionAnswer::Refuse);
  EXPECT_EQ(permission_answer(PermissionKind::Notifications, "", ""), PermissionAnswer::Refuse);
}

}  // namespace
}  // namespace nomlark::platform
