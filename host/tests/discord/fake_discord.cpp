#include "fake_discord.h"

#include <cstring>

namespace nomlark::discord::testing {
namespace {

using namespace std::chrono_literals;

// Written by hand rather than with the host's encoder, so the two check each other.
std::string frame_bytes(uint32_t opcode, const std::string& body, uint32_t length) {
  std::string out;
  for (uint32_t value : {opcode, length}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  return out + body;
}

std::string frame_bytes(uint32_t opcode, const Json& body) {
  const std::string text = body.dump();
  return frame_bytes(opcode, text, static_cast<uint32_t>(text.size()));
}

// How long one wait for the client lasts before the fake looks at its orders again.
constexpr auto kTick = 10ms;

}  // namespace

FakeDiscord::FakeDiscord(std::string endpoint, bool listen) : endpoint_(std::move(endpoint)) {
  if (listen) start();
}

FakeDiscord::~FakeDiscord() { stop(); }

void FakeDiscord::start() {
  stop_ = false;
  listener_ = PeerListener::listen(endpoint_);
  thread_ = std::thread([this] { accept_loop(); });
}

void FakeDiscord::stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  thread_.join();
  listener_.reset();
}

void FakeDiscord::set_handshake_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  handshake_reply_ = reply;
}

void FakeDiscord::set_activity_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  activity_reply_ = reply;
}

FakeDiscord::Reply FakeDiscord::handshake_reply() const {
  std::lock_guard lock(mutex_);
  return handshake_reply_;
}

FakeDiscord::Reply FakeDiscord::activity_reply() const {
  std::lock_guard lock(mutex_);
  return activity_reply_;
}

void FakeDiscord::hold_answers(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  changed_.notify_all();
}

void FakeDiscord::drop_connection() { drop_ = true; }

std::vector<FakeDiscord::Event> FakeDiscord::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeDiscord::Event> FakeDiscord::events(const std::string& kind) const {
  std::vector<Event> out;
  for (auto& e : events()) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

bool FakeDiscord::wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

bool FakeDiscord::wait_count(const std::string& kind, size_t count, std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const std::vector<Event>& events) {
        size_t n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n >= count;
      },
      limit);
}

void FakeDiscord::record(const std::string& kind, int connection, Json payload, Reply reply) {
  std::lock_guard lock(mutex_);
  events_.push_back({kind, connection, std::move(payload), std::chrono::steady_clock::now(), reply});
  changed_.notify_all();
}

void FakeDiscord::accept_loop() {
  int connection = 0;
  while (!stop_) {
    auto peer = listener_->accept(kTick);
    if (!peer) continue;
    drop_ = false;
    serve(*peer, ++connection);
  }
}

// False on end of stream, a hang-up ordered by the test, or stop.
bool FakeDiscord::read_exact(PeerConnection& peer, char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    if (stop_ || drop_) return false;
    const auto n = peer.read_some(out + got, size - got, kTick);
    if (!n) return false;
    got += *n;
  }
  return true;
}

void FakeDiscord::answer(PeerConnection& peer, Reply reply, const Json& good) {
  switch (reply) {
    case Reply::Ok: peer.send(frame_bytes(1, good)); break;
    case Reply::PingFirst:
      peer.send(frame_bytes(3, Json{{"ping", 1}}));
      peer.send(frame_bytes(1, good));
      break;
    case Reply::Refuse:
      peer.send(frame_bytes(2, Json{{"code", 4000}, {"message", "Invalid Client ID"}}));
      drop_ = true;
      break;
    case Reply::Error: {
      Json error = good;
      error["evt"] = "ERROR";
      error["data"] = {{"code", 4000}, {"message", "child \"activity\" fails"}};
      peer.send(frame_bytes(1, error));
      break;
    }
    case Reply::Silent: break;
    case Reply::Garbage: peer.send(frame_bytes(1, "{not json", 9)); break;
    case Reply::DeepPing:
    case Reply::DeepAnswer: {
      const std::string deep = std::string(6000, '[') + std::string(6000, ']');
      peer.send(frame_bytes(reply == Reply::DeepPing ? 3 : 1, deep, static_cast<uint32_t>(deep.size())));
      break;
    }
    case Reply::Oversized: peer.send(frame_bytes(1, "", 0x7fffffffu)); break;
    case Reply::CloseMidFrame:
      peer.send(frame_bytes(1, std::string(10, 'x'), 100));
      drop_ = true;
      break;
  }
}

void FakeDiscord::serve(PeerConnection& peer, int connection) {
  for (;;) {
    char head[8];
    if (!read_exact(peer, head, sizeof head)) break;
    uint32_t opcode = 0;
    uint32_t length = 0;
    std::memcpy(&opcode, head, 4);
    std::memcpy(&length, head + 4, 4);
    if (length > (1u << 20)) break;
    std::string body(length, '\0');
    if (!read_exact(peer, body.data(), body.size())) break;
    const Json payload = Json::parse(body, nullptr, false);

    if (opcode == 0) {
      const Reply reply = handshake_reply();
      record("handshake", connection, payload, reply);
      answer(peer, reply,
             {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}, {"user", {{"id", "1"}}}}}, {"nonce", nullptr}});
    } else if (opcode == 1) {
      const bool clear = !payload["args"].contains("activity");
      const Reply reply = activity_reply();
      record(clear ? "clear" : "set", connection, payload, reply);
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_ || stop_; });
      }
      answer(peer, reply,
             {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"data", payload["args"].value("activity", Json())},
              {"nonce", payload.value("nonce", Json())}});
    } else if (opcode == 2) {
      record("close", connection, payload);
      return;
    } else if (opcode == 4) {
      record("pong", connection, payload);
    }
  }
  record(drop_ ? "dropped" : "eof", connection, nullptr);
}

}  // namespace nomlark::discord::testing
