#include "discord/presence_worker.h"

#include <memory>

#include "core/log.h"

namespace nomlark::discord {

void PresenceChannel::send(Message message) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    queue_.push_back(std::move(message));
  }
  arrived_.notify_one();
}

void PresenceChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
  }
  arrived_.notify_all();
}

void PresenceChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

PresenceChannel::Received PresenceChannel::receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !queue_.empty() || sender_gone_; };
  if (deadline) {
    arrived_.wait_until(lock, *deadline, ready);
  } else {
    arrived_.wait(lock, ready);
  }
  if (!queue_.empty()) {
    Received received{Received::Kind::Message, std::move(queue_.front())};
    queue_.pop_front();
    return received;
  }
  if (sender_gone_) return {Received::Kind::SenderGone, std::nullopt};
  return {Received::Kind::TimedOut, std::nullopt};
}

namespace {

using Clock = std::chrono::steady_clock;

class Worker {
 public:
  explicit Worker(const PresenceOptions& options) : options_(options) {}

  void run(PresenceChannel& channel) {
    for (;;) {
      std::optional<Clock::time_point> wait_until;
      if (desired_) wait_until = Clock::now() + (delivered_ ? options_.timing.refresh : options_.timing.retry);
      if (!take(channel.receive(wait_until))) return end();

      // Messages within the rate window replace the wish; the window's end
      // is fixed by the last apply, so a steady stream cannot postpone it.
      if (last_apply_) {
        const auto window_end = *last_apply_ + options_.timing.rate_window;
        while (Clock::now() < window_end) {
          auto received = channel.receive(window_end);
          if (received.kind == PresenceChannel::Received::Kind::TimedOut) break;
          if (!take(std::move(received))) return end();
        }
      }

      if (desired_) {
        apply(*desired_);
      } else {
        clear();
      }
      last_apply_ = Clock::now();
    }
  }

 private:
  // False when the sender is gone.
  bool take(PresenceChannel::Received received) {
    switch (received.kind) {
      case PresenceChannel::Received::Kind::SenderGone: return false;
      case PresenceChannel::Received::Kind::Message: desired_ = std::move(received.message); return true;
      case PresenceChannel::Received::Kind::TimedOut: return true;
    }
    return true;
  }

  void apply(const Presence& presence) {
    if (connection_ && connected_id_ != presence.client_id) drop();
    if (!connection_) {
      auto client = options_.clients(presence.client_id);
      if (!client || !client->connect()) {
        // Discord not running is the normal case here: no log, just retry.
        delivered_ = false;
        return;
      }
      connection_ = std::move(client);
      connected_id_ = presence.client_id;
    }
    if (auto set = connection_->set_activity(build_activity(presence)); !set) {
      log::discord()->info("[discord] presence not delivered, retrying: {}", set.error());
      drop();
      delivered_ = false;
      return;
    }
    delivered_ = true;
  }

  void clear() {
    if (connection_) {
      (void)connection_->clear_activity();
      drop();
    }
    delivered_ = true;
  }

  void drop() {
    (void)connection_->close();
    connection_.reset();
    connected_id_.clear();
  }

  void end() {
    if (connection_) drop();
  }

  const PresenceOptions& options_;
  std::optional<Presence> desired_;
  std::unique_ptr<PresenceClient> connection_;
  std::string connected_id_;
  std::optional<Clock::time_point> last_apply_;
  bool delivered_ = true;
};

}  // namespace

void run_presence_worker(PresenceChannel& channel, const PresenceOptions& options) {
  Worker(options).run(channel);
  channel.close_receiver();
}

}  // namespace nomlark::discord
