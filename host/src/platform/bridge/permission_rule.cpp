#include "platform/bridge/permission_rule.h"

#include "core/url.h"

namespace nomlark::platform {

PermissionAnswer permission_answer(PermissionKind kind, std::string_view requesting_url, std::string_view app_url) {
  if (kind == PermissionKind::Notifications && same_origin(requesting_url, app_url)) return PermissionAnswer::Grant;
  return PermissionAnswer::Refuse;
}

const char* permission_kind_name(PermissionKind kind) {
  return kind == PermissionKind::Notifications ? "notifications" : "other";
}

}  // namespace nomlark::platform
