// The presence service's thread, seen through Linux's names of the
// process's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "discord/presence_worker.h"

namespace nomlark::discord {
namespace {

using namespace std::chrono_literals;

// Only the client id and details are set.
Presence presence(const std::string& client_id, const std::string& details) { return Presence{client_id, details}; }

// Each entry under /proc/self/task is one thread. Its comm file holds that thread's name, cut to
// 15 bytes.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// A client whose connect waits for the test, then fails like an absent Discord.
class GatedClient final : public PresenceClient {
 public:
  explicit GatedClient(std::shared_ptr<std::atomic<int>> gate) : gate_(std::move(gate)) {}
  Status connect() override {
    ++*gate_;
    // The connect call waits while the gate is positive, for up to 5 s, then fails.
    for (int i = 0; i < 500 && *gate_ > 0; ++i) std::this_thread::sleep_for(10ms);
    return Err{"Discord is not running"};
  }
  Status set_activity(const Json&) override { return {}; }
  Status clear_activity() override { return {}; }
  Status close() override { return {}; }

 private:
  std::shared_ptr<std::atomic<int>> gate_;
};

TEST(PresenceService, StartsOneNamedWorkerOnTheFirstSetAndNeverBlocksTheCaller) {
  auto gate = std::make_shared<std::atomic<int>>(0);
  PresenceOptions options;
  options.timing = {.refresh = 10s, .retry = 10s, .rate_window = 10ms};
  options.clients = [gate](const std::string&) { return std::make_unique<GatedClient>(gate); };
  auto service = make_presence_service(std::move(options));
  const auto worker_threads = [] {
    const auto names = thread_names();
    // An exact match works because the worker's name, cut to 15 bytes, reads "discord-presenc".
    return std::count(names.begin(), names.end(), "discord-presenc");
  };
  EXPECT_EQ(worker_threads(), 0);

  discord_presence_set(*service, presence("1", "a"));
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
