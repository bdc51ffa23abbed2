#include "discord/ipc_client.h"

#include <cstdio>

#include "core/process_id.h"

namespace nomlark::discord {
namespace {

// "Discord error 4000: message" from an error answer or a close frame's body.
std::string describe_error(const char* what, const Json& body) {
  std::string text = what;
  if (body.is_object()) {
    if (auto code = body.find("code"); code != body.end() && code->is_number_integer()) {
      text += " " + code->dump();
    }
    if (auto message = body.find("message"); message != body.end() && message->is_string()) {
      text += ": " + message->get<std::string>();
    }
  }
  return text;
}

}  // namespace

DiscordIpcClient::DiscordIpcClient(std::string client_id, IpcOptions options)
    : client_id_(std::move(client_id)), options_(std::move(options)), random_(std::random_device{}()) {}

Deadline DiscordIpcClient::deadline() const { return std::chrono::steady_clock::now() + options_.timeout; }

std::string DiscordIpcClient::nonce() {
  // A version-4 UUID: Discord echoes it with the answer.
  const uint64_t high = (random_() & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  const uint64_t low = (random_() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

Result<Json> DiscordIpcClient::read_answer(Deadline deadline) {
  for (;;) {
    auto frame = read_frame(*transport_, options_.max_frame, deadline);
    if (!frame) return frame.err();
    switch (frame->opcode) {
      case Opcode::Frame:
        if (!frame->payload.is_object()) return Err{"invalid frame from Discord: not an object"};
        return std::move(frame->payload);
      case Opcode::Ping:
        if (auto pong = write_frame(*transport_, Opcode::Pong, frame->payload, deadline); !pong) return pong.err();
        continue;
      case Opcode::Pong:
        continue;
      case Opcode::Close:
        return Err{describe_error("Discord closed the connection", frame->payload)};
      case Opcode::Handshake:
        return Err{"unexpected handshake frame from Discord"};
    }
  }
}

Status DiscordIpcClient::connect() {
  auto transport = options_.open();
  if (!transport) return transport.err();
  transport_ = std::move(*transport);
  const auto until = deadline();
  if (auto sent = write_frame(*transport_, Opcode::Handshake, {{"v", 1}, {"client_id", client_id_}}, until); !sent) {
    transport_.reset();
    return sent;
  }
  auto answer = read_answer(until);
  if (!answer) {
    transport_.reset();
    return answer.err();
  }
  if (answer->value("evt", Json()) != "READY") {
    transport_.reset();
    if (answer->value("evt", Json()) == "ERROR") return Err{describe_error("Discord error", answer->value("data", Json()))};
    return Err{"unexpected answer to the handshake from Discord"};
  }
  return {};
}

Status DiscordIpcClient::send_activity(Json args) {
  if (!transport_) return Err{"not connected to Discord"};
  const Json request = {{"cmd", "SET_ACTIVITY"}, {"args", std::move(args)}, {"nonce", nonce()}};
  const auto until = deadline();
  if (auto sent = write_frame(*transport_, Opcode::Frame, request, until); !sent) return sent;
  auto answer = read_answer(until);
  if (!answer) return answer.err();
  if (answer->value("evt", Json()) == "ERROR") return Err{describe_error("Discord error", answer->value("data", Json()))};
  return {};
}

Status DiscordIpcClient::set_activity(const Json& activity) {
  return send_activity({{"pid", static_cast<int64_t>(process_id())}, {"activity", activity}});
}

Status DiscordIpcClient::clear_activity() { return send_activity({{"pid", static_cast<int64_t>(process_id())}}); }

Status DiscordIpcClient::close() {
  if (!transport_) return {};
  auto sent = write_frame(*transport_, Opcode::Close, Json::object(), deadline());
  transport_.reset();
  return sent;
}

ClientFactory local_discord_clients() {
  return [](const std::string& client_id) -> std::unique_ptr<PresenceClient> {
    return std::make_unique<DiscordIpcClient>(client_id, IpcOptions{});
  };
}

}  // namespace nomlark::discord
