#pragma once
// What a page may have of the web engine's permissions. Both shells ask this
// one rule, and never the user: the app's own pages may show notifications,
// and nothing else is granted to anyone.

#include <string_view>

namespace nomlark::platform {

enum class PermissionKind {
  Notifications,
  // Everything else the engines ask about (camera, microphone, location,
  // clipboard, MIDI, storage, pointer lock, ...): one answer covers them all.
  Other,
};

enum class PermissionAnswer { Grant, Refuse };

// `requesting_url` is the URL of the page (or frame) that asks; `app_url`
// the URL the window was opened with, whose origin is the app's.
PermissionAnswer permission_answer(PermissionKind kind, std::string_view requesting_url, std::string_view app_url);

const char* permission_kind_name(PermissionKind kind);

}  // namespace nomlark::platform
