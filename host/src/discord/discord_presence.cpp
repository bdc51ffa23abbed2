#include "discord/discord_presence.h"

#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/thread_name.h"
#include "discord/presence_worker.h"

namespace nomlark::discord {
namespace {

// Missing and null both mean "not given".
Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  auto text = read_string(*it);
  if (!text) return text.err();
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<int64_t>> optional_i64(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<int64_t>{};
  auto number = read_i64(*it);
  if (!number) return number.err();
  return std::optional<int64_t>(*number);
}

Result<PresenceButton> read_button(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PresenceButton");
  PresenceButton button;
  for (auto [key, field] : {std::pair{"label", &button.label}, std::pair{"url", &button.url}}) {
    auto it = value.find(key);
    if (it == value.end()) return missing_field(key);
    auto text = read_string(*it);
    if (!text) return text.err();
    *field = std::move(*text);
  }
  return button;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

Result<std::optional<Presence>> parse_presence(const Json& value) {
  if (value.is_null()) return std::optional<Presence>{};
  if (!value.is_object()) return invalid_type(value, "struct Presence");
  Presence presence;

  auto client_id = value.find("clientId");
  if (client_id == value.end()) return missing_field("clientId");
  auto id = read_string(*client_id);
  if (!id) return id.err();
  presence.client_id = std::move(*id);

  for (auto [key, field] : {std::pair{"details", &presence.details}, std::pair{"state", &presence.state},
                            std::pair{"largeImage", &presence.large_image},
                            std::pair{"largeText", &presence.large_text}}) {
    auto text = optional_string(value, key);
    if (!text) return text.err();
    *field = std::move(*text);
  }
  for (auto [key, field] : {std::pair{"startAt", &presence.start_at}, std::pair{"endAt", &presence.end_at}}) {
    auto number = optional_i64(value, key);
    if (!number) return number.err();
    *field = *number;
  }

  if (auto buttons = value.find("buttons"); buttons != value.end()) {
    if (!buttons->is_array()) return invalid_type(*buttons, "a sequence");
    for (const auto& item : *buttons) {
      auto button = read_button(item);
      if (!button) return button.err();
      presence.buttons.push_back(std::move(*button));
    }
  }
  return std::optional<Presence>(std::move(presence));
}

Json build_activity(const Presence& presence) {
  Json activity = Json::object();
  if (present(presence.details)) activity["details"] = *presence.details;
  if (present(presence.state)) activity["state"] = *presence.state;
  // Discord shows a countdown for an end time and elapsed time for a start;
  // with both, the countdown is what the user should see.
  if (presence.end_at) {
    activity["timestamps"] = {{"end", *presence.end_at}};
  } else if (presence.start_at) {
    activity["timestamps"] = {{"start", *presence.start_at}};
  }
  if (present(presence.large_image)) {
    Json assets = {{"large_image", *presence.large_image}};
    if (present(presence.large_text)) assets["large_text"] = *presence.large_text;
    activity["assets"] = std::move(assets);
  }
  if (!presence.buttons.empty()) {
    Json buttons = Json::array();
    for (size_t i = 0; i < presence.buttons.size() && i < 2; ++i) {
      buttons.push_back({{"label", presence.buttons[i].label}, {"url", presence.buttons[i].url}});
    }
    activity["buttons"] = std::move(buttons);
  }
  return activity;
}

PresenceService::PresenceService(PresenceOptions options)
    : options_(std::make_shared<const PresenceOptions>(std::move(options))),
      channel_(std::make_shared<PresenceChannel>()),
      started_(false) {}

PresenceService::~PresenceService() { channel_->close_sender(); }

void PresenceService::set(std::optional<Presence> presence) {
  (void)started_.with([this](bool& started) {
    if (started) return;
    try {
      std::thread([options = options_, channel = channel_] {
        name_this_thread("discord-presence");
        run_presence_worker(*channel, *options);
      }).detach();
      started = true;
    } catch (const std::system_error& e) {
      // The message stays queued; the next call tries to start the worker again.
      log::discord()->warn("[discord] discord presence thread: {}", e.what());
    }
  });
  channel_->send(std::move(presence));
}

std::shared_ptr<PresenceService> make_presence_service() { return make_presence_service(PresenceOptions{}); }

std::shared_ptr<PresenceService> make_presence_service(PresenceOptions options) {
  return std::make_shared<PresenceService>(std::move(options));
}

void discord_presence_set(PresenceService& service, std::optional<Presence> presence) {
  service.set(std::move(presence));
}

}  // namespace nomlark::discord
