// The real presence worker, run with short timings against a fake Discord
// listening at a real local endpoint of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/log.h"
#include "core/process_id.h"
#include "discord/presence_worker.h"
#include "fake_discord.h"
#include "thread_names.h"

namespace nomlark::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;
using testing::IpcEndpoints;
using testing::thread_names;
using Reply = FakeDiscord::Reply;

// Long enough that a busy machine never turns a good answer into a time-out.
constexpr std::chrono::milliseconds kIpcTimeout{1000};
// The captured log lines have the form level|logger|message. It is matched as a prefix because the
// reason for the failure follows it.
constexpr const char* kNotDelivered = "info|discord-presence|[discord] presence not delivered, retrying: ";

// Fills in only the client id and details, leaving the other Presence fields at their defaults.
Presence presence(const std::string& client_id, const std::string& details) { return Presence{client_id, details}; }

// The worker on a thread the test joins, talking to the Discord at `endpoints`.
class RunningWorker {
 public:
  // The thread is started last, after options_ is filled in, so the worker never sees half-set
  // options. Every client id gets a fresh DiscordIpcClient that opens the test's endpoints with
  // kIpcTimeout.
  RunningWorker(const IpcEndpoints& endpoints, PresenceTiming timing) {
    options_.timing = timing;
    options_.clients = [open = endpoints.opener()](const std::string& id) -> std::unique_ptr<PresenceClient> {
      return std::make_unique<DiscordIpcClient>(id, IpcOptions{open, kIpcTimeout});
    };
    // The thread captures `this`, so a RunningWorker must stay where it was built for as long as
    // the thread runs.
    thread_ = std::thread([this] { run_presence_worker(channel_, options_); });
  }
  // Joins even when an ASSERT returns early. Destroying a std::thread that is still joinable would
  // call std::terminate.
  ~RunningWorker() { end(); }

  void send(std::optional<Presence> message) { channel_.send(std::move(message)); }
  // Closing the sending side is what lets run_presence_worker return. The joinable check makes a
  // second call, such as an explicit end followed by the destructor, do nothing.
  void end() {
    channel_.close_sender();
    if (thread_.joinable()) thread_.join();
  }

 private:
  PresenceChannel channel_;
  PresenceOptions options_;
  std::thread thread_;
};

std::vector<std::string> kinds(const std::vector<FakeDiscord::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

// Each matching line adds a bool, counted as 1.
size_t count_lines(const log::Capture& capture, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : capture.lines()) n += line.starts_with(prefix);
  return n;
}

class PresenceWorker : public ::testing::Test {
 protected:
  std::string endpoint() const { return endpoints.name(); }
  IpcEndpoints endpoints;
  log::Capture logs;
};

// With a 60 ms refresh, the first set is sent at once and the next two are refreshes. All three on
// connection 1 proves the refreshes reuse the connection. The empty log shows a successful
// delivery writes nothing.
TEST_F(PresenceWorker, AppliesTheFirstWishAtOnceAndRefreshesItOnTheSameConnection) {
  FakeDiscord discord(endpoint());
  RunningWorker worker(endpoints, {.refresh = 60ms, .retry = 1s, .rate_window = 10ms});
  worker.send(Presence{"42", "Focusing", "", {}, 1700000900000});
  ASSERT_TRUE(discord.wait_count("set", 3));

  const auto events = discord.events();
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"handshake", "set", "set", "set"}));
  EXPECT_EQ(events[0].payload["client_id"], "42");
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(events[i].connection, 1);
    EXPECT_EQ(events[i].payload["args"]["activity"],
              (Json{{"details", "Focusing"}, {"timestamps", {{"end", 1700000900000}}}}));
  }
  // Refreshes come no sooner than the refresh period.
  EXPECT_GE(events[2].at - events[1].at, 60ms);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

// While the first answer is held, "second" and "third" queue up. After the release, only the
// newest is sent, and no earlier than 300 ms after the release. The timestamp is taken before
// releasing, so this measured gap is a lower bound.
TEST_F(PresenceWorker, TwoWishesWithinTheRateWindowSendOnlyTheSecondWhenTheWindowEnds) {
  FakeDiscord discord(endpoint());
  RunningWorker worker(endpoints, {.refresh = 10s, .retry = 10s, .rate_window = 300ms});
  // Holding the first answer queues both wishes before the first apply ends.
  discord.hold_answers(true);
  worker.send(presence("42", "first"));
  ASSERT_TRUE(discord.wait_count("set", 1));
  worker.send(presence("42", "second"));
  worker.send(presence("42", "third"));
  const auto released = std::chrono::steady_clock::now();
  discord.hold_answers(false);
  ASSERT_TRUE(discord.wait_count("set", 2));

  const auto sets = discord.events("set");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].payload["args"]["activity"]["details"], "first");
  EXPECT_EQ(sets[1].payload["args"]["activity"]["details"], "third");
  EXPECT_EQ(sets[1].connection, sets[0].connection);
  EXPECT_GE(sets[1].at - released, 300ms);
}

// Changing only the details ("b") reuses connection 1. A new client id closes it first, then
// handshakes again on connection 2 with the new id.
TEST_F(PresenceWorker, ANewClientIdClosesTheOldConnectionBeforeConnectingAgain) {
  FakeDiscord discord(endpoint());
  RunningWorker worker(endpoints, {.refresh = 10s, .retry = 10s, .rate_window = 10ms});
  worker.send(presence("111", "a"));
  ASSERT_TRUE(discord.wait_count("set", 1));
  worker.send(presence("111", "b"));
  ASSERT_TRUE(discord.wait_count("set", 2));
  worker.send(presence("222", "c"));
  ASSERT_TRUE(discord.wait_count("set", 3));

  const auto events = discord.events();
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"handshake", "set", "set", "close", "handshake", "set"}));
  EXPECT_EQ(events[0].payload["client_id"], "111");
  EXPECT_EQ(events[4].payload["client_id"], "222");
  EXPECT_EQ(events[4].connection, 2);
  EXPECT_EQ(events[5].payload["args"]["activity"]["details"], "c");
}

// Discord is created without being started. 150 ms with a 30 ms retry allows several failed
// attempts, and the empty log shows that connection failures are not logged.
TEST_F(PresenceWorker, RetriesSilentlyWhileDiscordIsDownAndShowsThePresenceOnceItRuns) {
  FakeDiscord discord(endpoint(), false);
  RunningWorker worker(endpoints, {.refresh = 10s, .retry = 30ms, .rate_window = 10ms});
  worker.send(presence("42", "waiting"));
  std::this_thread::sleep_for(150ms);
  discord.start();
  ASSERT_TRUE(discord.wait_count("set", 1));
  EXPECT_EQ(discord.events("set")[0].payload["args"]["activity"]["details"], "waiting");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

// Waits for a set on connection 2, then checks that the lost delivery was logged exactly once.
TEST_F(PresenceWorker, ALostConnectionIsLoggedAndMadeAgain) {
  FakeDiscord discord(endpoint());
  RunningWorker worker(endpoints, {.refresh = 50ms, .retry = 30ms, .rate_window = 10ms});
  worker.send(presence("42", "a"));
  ASSERT_TRUE(discord.wait_count("set", 1));
  discord.drop_connection();
  ASSERT_TRUE(discord.wait_for([](const auto& events) {
    return !events.empty() && events.back().kind == "set" && events.back().connection == 2;
  }));
  EXPECT_EQ(count_lines(logs, kNotDelivered), 1u) << ::testing::PrintToString(logs.lines());
}

// Null sends a clear and then a close. Over the next 200 ms, a 30 ms refresh or retry would have
// produced more handshakes if the worker kept going, so one handshake in total proves it stopped.
TEST_F(PresenceWorker, NullClearsClosesAndStopsRetrying) {
  FakeDiscord discord(endpoint());
  RunningWorker worker(endpoints, {.refresh = 30ms, .retry = 30ms, .rate_window = 10ms});
  worker.send(presence("42", "a"));
  ASSERT_TRUE(discord.wait_count("set", 1));
  worker.send(std::nullopt);
  ASSERT_TRUE(discord.wait_count("close", 1));
  std::this_thread::sleep_for(200ms);
  const auto events = discord.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(kinds(std::vector(events.end() - 2, events.end())), (std::vector<std::string>{"clear", "close"}));
  // The clear's arguments carry this process's pid and nothing else.
  EXPECT_EQ(events[events.size() - 2].payload["args"], (Json{{"pid", static_cast<int64_t>(process_id())}}));
  EXPECT_EQ(discord.events("handshake").size(), 1u);

  // A wish that fails and is then withdrawn is not retried either.
  discord.stop();
  // With Discord stopped, "b" fails and is withdrawn straight away. After the restart, a retry
  // would show up as a second handshake.
  worker.send(presence("42", "b"));
  worker.send(std::nullopt);
  std::this_thread::sleep_for(300ms);
  discord.start();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(discord.events("handshake").size(), 1u);
}

TEST_F(PresenceWorker, EndingTheChannelClosesTheConnection) {
  FakeDiscord discord(endpoint());
  RunningWorker worker(endpoints, {.refresh = 10s, .retry = 10s, .rate_window = 10ms});
  worker.send(presence("42", "a"));
  ASSERT_TRUE(discord.wait_count("set", 1));
  worker.end();
  EXPECT_TRUE(discord.wait_count("close", 1));
}

struct PeerFault {
  std::string name;
  bool handshake;  // the fault is in the handshake answer rather than the set answer
  Reply reply;
};

// Each fault gets its own endpoint, log capture, Discord and worker, so nothing carries over
// between cases. Waiting for two handshakes proves the worker retried after the fault. Then the
// fault is removed, and once a handshake and a set both succeed, 150 ms with a 10 s refresh must
// bring no further handshake.
TEST_F(PresenceWorker, KeepsRetryingThroughABrokenPeerAndRecoversWhenItAnswersAgain) {
  const std::vector<PeerFault> faults{
      {"refused handshake", true, Reply::Refuse},     {"silent handshake", true, Reply::Silent},
      {"garbage handshake", true, Reply::Garbage},    {"garbage answer", false, Reply::Garbage},
      {"oversized answer", false, Reply::Oversized},  {"half an answer", false, Reply::CloseMidFrame},
      {"no answer", false, Reply::Silent},            {"error answer", false, Reply::Error},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    IpcEndpoints place;
    log::Capture capture;
    FakeDiscord discord(place.name());
    (fault.handshake ? discord.set_handshake_reply(fault.reply) : discord.set_activity_reply(fault.reply));
    RunningWorker worker(place, {.refresh = 10s, .retry = 30ms, .rate_window = 10ms});
    worker.send(presence("42", "a"));
    ASSERT_TRUE(discord.wait_count("handshake", 2));

    // A failed handshake is not logged; a failed set is, once per attempt.
    if (fault.handshake) {
      EXPECT_EQ(count_lines(capture, kNotDelivered), 0u);
    } else {
      EXPECT_GE(count_lines(capture, kNotDelivered), 1u);
    }
    fault.handshake ? discord.set_handshake_reply(Reply::Ok) : discord.set_activity_reply(Reply::Ok);
    ASSERT_TRUE(discord.wait_for([&](const auto& events) {
      return events.size() >= 2 && events[events.size() - 2].kind == "handshake" &&
             events[events.size() - 2].reply == Reply::Ok && events.back().kind == "set" &&
             events.back().reply == Reply::Ok;
    }));
    // Delivered: no further attempts until the refresh, far away.
    const size_t handshakes = discord.events("handshake").size();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(discord.events("handshake").size(), handshakes);
    worker.end();
  }
}

// A client whose connect waits for the test, then fails like an absent Discord.
class GatedClient final : public PresenceClient {
 public:
  // connect raises the shared counter to announce it has started, then waits while the counter is
  // positive, for at most 500 × 10 ms = 5 s. It always fails afterwards. The test releases it by
  // setting the counter negative.
  explicit GatedClient(std::shared_ptr<std::atomic<int>> gate) : gate_(std::move(gate)) {}
  Status connect() override {
    ++*gate_;
    for (int i = 0; i < 500 && *gate_ > 0; ++i) std::this_thread::sleep_for(10ms);
    return Err{"Discord is not running"};
  }
  Status set_activity(const Json&) override { return {}; }
  Status clear_activity() override { return {}; }
  Status close() override { return {}; }

 private:
  std::shared_ptr<std::atomic<int>> gate_;
};

// Worker threads are counted by prefix. A Linux thread name is cut to 15 bytes, and
// "discord-presenc" is exactly that long, so the same test works wherever the full name is kept.
TEST(PresenceService, StartsOneNamedWorkerOnTheFirstSetAndNeverBlocksTheCaller) {
  auto gate = std::make_shared<std::atomic<int>>(0);
  PresenceOptions options;
  options.timing = {.refresh = 10s, .retry = 10s, .rate_window = 10ms};
  options.clients = [gate](const std::string&) { return std::make_unique<GatedClient>(gate); };
  auto service = make_presence_service(std::move(options));
  const auto worker_threads = [] {
    const auto names = thread_names();
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with("discord-presenc"); });
  };
  EXPECT_EQ(worker_threads(), 0);

  discord_presence_set(*service, presence("1", "a"));
  // Polls up to 1 s for the worker to enter connect.
  for (int i = 0; i < 500 && *gate == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(*gate, 1);
  // The worker is stuck in connect; the command still returns at once.
  discord_presence_set(*service, presence("1", "b"));
  discord_presence_set(*service, std::nullopt);
  EXPECT_EQ(worker_threads(), 1);

  *gate = -1000;
  service.reset();
  for (int i = 0; i < 500 && worker_threads() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(worker_threads(), 0);
}

}  // namespace
}  // namespace nomlark::discord
