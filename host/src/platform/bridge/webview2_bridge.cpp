#include "platform/bridge/webview2_bridge.h"

#include "core/json_read.h"
#include "platform/bridge/bridge_script.h"
#include "platform/bridge/page_message.h"

namespace nomlark::platform {
namespace {

// Ids beyond this would not come back to the page as the same number.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

// JSON as script text: ASCII only, so no character of the value (such as
// U+2028) can end the script's string or line early.
std::string script_literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// Finds the number under the key "id" of the outermost object. Like the
// decoder, which keeps the last of duplicate members, it keeps the last "id".
class TopLevelId final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::uint64_t> id;

  bool null() override { return value(std::nullopt); }
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t) override { return value(std::nullopt); }
  bool number_unsigned(number_unsigned_t number) override {
    return value(number <= kMaxSafeInteger ? std::optional(number) : std::nullopt);
  }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
  bool string(string_t&) override { return value(std::nullopt); }
  bool binary(binary_t&) override { return value(std::nullopt); }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t& key) override {
    id_key_ = depth_ == 1 && key == "id";
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value(std::optional<std::uint64_t> number) {
    if (depth_ == 1 && id_key_) id = number;
    return true;
  }
  bool enter() {
    value(std::nullopt);  // a container in the id's place
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return depth_ > 0;  // the outermost value is read: done
  }
  int depth_ = 0;
  bool id_key_ = false;
};

}  // namespace

std::optional<std::uint64_t> web_message_id(const WebMessage& message) {
  TopLevelId finder;
  try {
    Json::sax_parse(message.json, &finder, Json::input_format_t::json, false);
  } catch (const Json::exception&) {
    // Text that is not JSON at all ends the search like any other refusal.
  }
  return finder.id;
}

std::string webview2_bridge_script() {
  // Each call waits by its id for the host's reply script. Ids start at a
  // random point, so that a late reply to a page that has since been replaced
  // settles nothing in its successor.
  return bridge_over(R"JS(  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const pending = new Map();
  let lastId = Math.floor(Math.random() * 2 ** 52);
  const post = (message) => new Promise((resolve, reject) => {
    const id = ++lastId;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(Object.assign({ id }, message));
    } catch (error) {
      pending.delete(id);
      reject("malformed host call: " + String(error && error.message || error));
    }
  });
  const members = {
    __reply(id, answer) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      try { call.resolve(settle(answer)); } catch (error) { call.reject(error); }
    },
  };)JS");
}

Result<BridgeRequest> decode_web_message(const WebMessage& message, const std::string& window_label) {
  if (auto size = check_message_size(message.json); !size) return size.err();
  auto value = parse_json(message.json, kMaxMessageDepth);
  if (!value) return malformed_call(value.error());
  if (!value->is_object()) return malformed_call(invalid_type(*value, "a map").text);
  const auto id = value->find("id");
  if (id == value->end()) return malformed_call(missing_field("id").text);
  auto number = read_u64(*id);
  if (!number) return malformed_call("id: " + number.error());
  if (*number > kMaxSafeInteger) return malformed_call("id: invalid value: integer `" + id->dump() + "`, expected at most 2^53 - 1");

  auto call = decode_page_call(std::move(*value));
  if (!call) return call.err();
  call->window_label = window_label;
  call->page_url = message.source_url;
  call->top_frame = message.top_frame;
  return BridgeRequest{*number, std::move(*call)};
}

std::string reply_script(std::uint64_t id, const Result<Json>& answer) {
  const Json envelope = answer ? Json{{"ok", true}, {"value", *answer}} : Json{{"ok", false}, {"error", answer.error()}};
  return "window.__NOMLARK_HOST__ && window.__NOMLARK_HOST__.__reply(" + std::to_string(id) + ", " +
         script_literal(envelope) + ");";
}

std::string top_frame_script(const std::string& script) {
  // A block rather than a function: the script's var and function
  // declarations stay global, as they are in a script of its own.
  return "if (window.top === window) {\n" + script + "\n}";
}

}  // namespace nomlark::platform
