#pragma once
// The presence worker: owns the Discord connection, applies the newest wish
// at most once per rate window, refreshes a shown presence and retries a
// failed one.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "discord/discord_presence.h"
#include "discord/ipc_client.h"

namespace nomlark::discord {

// Unbounded first-in-first-out queue from the command to the worker. Each
// message is a complete presence, or none to clear it.
class PresenceChannel {
 public:
  using Message = std::optional<Presence>;
  struct Received {
    enum class Kind { Message, TimedOut, SenderGone } kind;
    Message message;
  };

  // Dropped silently once the worker has ended.
  void send(Message message);
  // The worker ends after the messages already queued.
  void close_sender();
  void close_receiver();
  // A queued message is taken even when the deadline has passed; without a
  // deadline, waits for a message or the sender's end.
  Received receive(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Message> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// Runs until the sender is gone, then closes the connection it holds.
void run_presence_worker(PresenceChannel& channel, const PresenceOptions& options);

}  // namespace nomlark::discord
