#include "platform/bridge/page_message.h"

#include "core/json_read.h"
#include "core/url.h"

namespace nomlark::platform {

Err malformed_call(const std::string& why) { return Err{"malformed host call: " + why}; }

Status check_message_size(std::string_view json) {
  if (json.size() <= kMaxMessageBytes) return {};
  return malformed_call("message of " + std::to_string(json.size()) + " bytes, over the limit of " +
                        std::to_string(kMaxMessageBytes));
}

Status check_page_sender(std::string_view window_url, std::string_view page_url) {
  if (same_origin(window_url, page_url)) return {};
  return Err{"host call from a page of another origin not allowed by ACL"};
}

Result<PageCall> decode_page_call(Json message) {
  if (!message.is_object()) return malformed_call(invalid_type(message, "a map").text);

  PageCall call;
  const auto kind = message.find("kind");
  if (kind == message.end()) return malformed_call(missing_field("kind").text);
  if (*kind == "drag") {
    call.kind = PageCall::Kind::StartDragging;
  } else if (*kind == "invoke") {
    call.kind = PageCall::Kind::Command;
    const auto command = message.find("command");
    if (command == message.end()) return malformed_call(missing_field("command").text);
    auto name = read_string(*command);
    if (!name) return malformed_call("command: " + name.error());
    call.command = std::move(*name);
    // The dispatcher judges the arguments, naming the key and the command.
    // Moved, not copied: the arguments may be most of a 1 MiB message.
    if (const auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  } else {
    return malformed_call("kind: " + invalid_type(*kind, "\"invoke\" or \"drag\"").text);
  }
  return call;
}

Result<PageCall> decode_page_message(std::string_view json, std::string_view window_token) {
  if (auto size = check_message_size(json); !size) return size.err();
  auto message = parse_json(json, kMaxMessageDepth);
  if (!message) return malformed_call(message.error());
  const auto token = message->is_object() ? message->find("token") : message->end();
  const bool top_frame =
      token != message->end() && token->is_string() && token->get_ref<const std::string&>() == window_token;
  auto call = decode_page_call(std::move(*message));
  if (!call) return call;
  call->top_frame = top_frame;
  return call;
}

}  // namespace nomlark::platform
