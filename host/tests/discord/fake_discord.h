#pragma once
// A stand-in for the Discord desktop client: a real local IPC endpoint (a
// Unix socket or a named pipe) that speaks the local RPC framing, records
// what it receives and answers as told, including the ways a broken or
// hostile peer answers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace nomlark::discord::testing {

using Json = nlohmann::json;

class FakeDiscord {
 public:
  enum class Reply {
    Ok,
    Refuse,         // a close frame with an error, then hang up
    Error,          // an ERROR answer
    Silent,         // never answers
    Garbage,        // a frame whose body is not JSON
    Oversized,      // a header announcing 2 GiB
    CloseMidFrame,  // half a frame, then hang up
    PingFirst,      // a ping before the answer
    DeepPing,       // a ping of 6000 nested arrays
    DeepAnswer,     // an answer of 6000 nested arrays
  };

  struct Event {
    std::string kind;  // handshake, set, clear, close, pong, eof, dropped
    int connection = 0;
    Json payload;
    std::chrono::steady_clock::time_point at;
    Reply reply = Reply::Ok;  // how a handshake or activity request was answered
  };

  // Listens at `endpoint` (an IpcEndpoints name) at once unless `listen` is false.
  explicit FakeDiscord(std::string endpoint, bool listen = true);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  void start();
  // Stops listening, hangs up and removes the endpoint: Discord quit.
  void stop();

  void set_handshake_reply(Reply reply);
  void set_activity_reply(Reply reply);
  // While held, answers to activity requests wait.
  void hold_answers(bool held);
  // Hangs up the open connection, as a restarting Discord does.
  void drop_connection();

  std::vector<Event> events() const;
  std::vector<Event> events(const std::string& kind) const;
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Waits for the number of events of one kind to reach `count`.
  bool wait_count(const std::string& kind, size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  void accept_loop();
  void serve(PeerConnection& peer, int connection);
  bool read_exact(PeerConnection& peer, char* out, size_t size);
  void record(const std::string& kind, int connection, Json payload, Reply reply = Reply::Ok);
  void answer(PeerConnection& peer, Reply reply, const Json& good);
  Reply handshake_reply() const;
  Reply activity_reply() const;

  const std::string endpoint_;
  std::unique_ptr<PeerListener> listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  Reply handshake_reply_ = Reply::Ok;
  Reply activity_reply_ = Reply::Ok;
  bool held_ = false;
};

}  // namespace nomlark::discord::testing
