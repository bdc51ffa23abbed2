// A launch's way to the session: the running host takes its request, or is
// named to the user when it does not answer; ending it touches only the
// process that holds the claim. The channel and the dialogs are doubles
// here; tests/e2e/single-host.test.mjs and the Windows end-to-end tests run
// the real ones.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host/launch.h"

namespace nomlark::host {
namespace {

using namespace std::chrono_literals;
using platform::ClaimHolder;
using platform::InstanceClaimOutcome;

class NoRequests final : public platform::InstanceClaim {
 public:
  void on_request(std::function<void(platform::InstanceRequest)>) override {}
};

// Answers each claim with the next scripted outcome; the holder it reports
// not answering stays until ended.
class ScriptedChannel final : public platform::InstanceChannel {
 public:
  std::deque<std::function<Result<InstanceClaimOutcome>()>> outcomes;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<ClaimHolder> ended;
  Status end_result;

  Result<InstanceClaimOutcome> claim(std::chrono::milliseconds answer_wait) override {
    waits.push_back(answer_wait);
    if (outcomes.empty()) {
      ADD_FAILURE() << "claimed more often than scripted";
      return Err{"no more outcomes"};
    }
    auto next = std::move(outcomes.front());
    outcomes.pop_front();
    return next();
  }
  Status end_holder(const ClaimHolder& holder) override {
    ended.push_back(holder);
    return end_result;
  }
};

std::function<Result<InstanceClaimOutcome>()> claimed() {
  return [] { return InstanceClaimOutcome{platform::Claimed(std::make_unique<NoRequests>())}; };
}
std::function<Result<InstanceClaimOutcome>()> forwarded() {
  return [] { return InstanceClaimOutcome{platform::Forwarded{}}; };
}
std::function<Result<InstanceClaimOutcome>()> silent(ClaimHolder holder) {
  return [holder] { return InstanceClaimOutcome{platform::NotAnswering{holder}}; };
}

class ScriptedPrompts final : public platform::LaunchPrompts {
 public:
  std::deque<std::optional<bool>> answers;
  std::vector<platform::Question> asked;
  std::vector<platform::Notice> told;

  std::optional<bool> ask(const platform::Question& question) override {
    asked.push_back(question);
    if (answers.empty()) {
      ADD_FAILURE() << "asked more often than scripted";
      return std::nullopt;
    }
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
  void tell(const platform::Notice& notice) override { told.push_back(notice); }
};

struct Launch {
  ScriptedChannel channel;
  ScriptedPrompts prompts;
  std::vector<std::string> lines;
  LaunchTiming timing{.answer_wait = 3s, .patient_wait = 12s};

  ClaimDecision settle() {
    return settle_claim(channel, prompts, "Nomlark", timing, [this](const std::string& l) { lines.push_back(l); });
  }
};

std::optional<int> ended_with(const ClaimDecision& decision) {
  if (const auto* end = std::get_if<EndLaunch>(&decision)) return end->status;
  return std::nullopt;
}

TEST(SettleClaim, WithoutAHostThatHangsNobodyIsAsked) {
  {
    Launch launch;
    launch.channel.outcomes = {claimed()};
    auto decision = launch.settle();
    ASSERT_TRUE(std::holds_alternative<StartHere>(decision));
    EXPECT_NE(std::get<StartHere>(decision).claim, nullptr);
    EXPECT_TRUE(launch.prompts.asked.empty());
  }
  {
    SCOPED_TRACE("the running host took the request");
    Launch launch;
    launch.channel.outcomes = {forwarded()};
    EXPECT_EQ(ended_with(launch.settle()), 0);
    EXPECT_TRUE(launch.prompts.asked.empty() && launch.prompts.told.empty());
  }
  // No channel, or one that cannot tell: the data folder's lock decides.
  for (auto outcome : {std::function<Result<InstanceClaimOutcome>()>(
                           [] { return InstanceClaimOutcome{platform::Unguarded{"no session bus"}}; }),
                       std::function<Result<InstanceClaimOutcome>()>([] { return Err{"its bus name stayed taken"}; })}) {
    Launch launch;
    launch.channel.outcomes = {outcome};
    auto decision = launch.settle();
    ASSERT_TRUE(std::holds_alternative<StartHere>(decision));
    EXPECT_EQ(std::get<StartHere>(decision).claim, nullptr);
    EXPECT_TRUE(launch.prompts.asked.empty());
    EXPECT_TRUE(launch.channel.ended.empty());
  }
}

TEST(SettleClaim, AHostThatDoesNotAnswerWithinAFewSecondsIsNamedAndEndedOnlyWhenTheUserSaysSo) {
  // What the host waits by default before asking.
  EXPECT_LE(LaunchTiming{}.answer_wait, 5s);

  Launch launch;
  const ClaimHolder hung{4242, ":1.17"};
  launch.channel.outcomes = {silent(hung), claimed()};
  launch.prompts.answers = {true};
  auto decision = launch.settle();

  ASSERT_TRUE(std::holds_alternative<StartHere>(decision));
  EXPECT_NE(std::get<StartHere>(decision).claim, nullptr);
  ASSERT_EQ(launch.prompts.asked.size(), 1u);
  const auto& question = launch.prompts.asked[0];
  EXPECT_EQ(question.title, "Nomlark");
  EXPECT_EQ(question.message, "Nomlark is not responding");
  EXPECT_EQ(question.accept, "End and Start Again");
  EXPECT_EQ(question.decline, "Wait");
  // Exactly the process that held the claim and did not answer.
  EXPECT_EQ(launch.channel.ended, (std::vector<ClaimHolder>{hung}));
  EXPECT_EQ(launch.channel.waits, (std::vector<std::chrono::milliseconds>{3s, 3s}));
}

TEST(SettleClaim, WaitingAsksTheRunningHostAgainAndEndsNothing) {
  {
    SCOPED_TRACE("it answers while the launch waits");
    Launch launch;
    launch.channel.outcomes = {silent({4242, ":1.17"}), forwarded()};
    launch.prompts.answers = {false};
    EXPECT_EQ(ended_with(launch.settle()), 0);
    EXPECT_TRUE(launch.channel.ended.empty());
    EXPECT_EQ(launch.channel.waits, (std::vector<std::chrono::milliseconds>{3s, 12s}));
  }
  {
    SCOPED_TRACE("it still does not answer: asked again, then ended");
    Launch launch;
    launch.channel.outcomes = {silent({4242, ":1.17"}), silent({4242, ":1.17"}), claimed()};
    launch.prompts.answers = {false, true};
    EXPECT_TRUE(std::holds_alternative<StartHere>(launch.settle()));
    EXPECT_EQ(launch.prompts.asked.size(), 2u);
    EXPECT_EQ(launch.channel.ended, (std::vector<ClaimHolder>{{4242, ":1.17"}}));
  }
}

TEST(SettleClaim, EachEndIsForTheHolderThatDidNotAnswerThatTime) {
  Launch launch;
  const ClaimHolder first{4242, ":1.17"}, second{4343, ":1.20"};
  launch.channel.outcomes = {silent(first), silent(second), claimed()};
  launch.prompts.answers = {true, true};
  EXPECT_TRUE(std::holds_alternative<StartHere>(launch.settle()));
  EXPECT_EQ(launch.channel.ended, (std::vector<ClaimHolder>{first, second}));
}

TEST(SettleClaim, ALaunchThatCannotGoOnSaysWhy) {
  {
    SCOPED_TRACE("no dialog can be shown: nothing is ended");
    Launch launch;
    launch.channel.outcomes = {silent({4242, ":1.17"})};
    launch.prompts.answers = {std::nullopt};
    EXPECT_EQ(ended_with(launch.settle()), 1);
    EXPECT_TRUE(launch.channel.ended.empty());
    EXPECT_FALSE(launch.lines.empty());
  }
  {
    SCOPED_TRACE("the holder could not be ended");
    Launch launch;
    launch.channel.outcomes = {silent({4242, ":1.17"})};
    launch.channel.end_result = Err{"the running host did not end"};
    launch.prompts.answers = {true};
    EXPECT_EQ(ended_with(launch.settle()), 1);
    ASSERT_EQ(launch.prompts.told.size(), 1u);
    EXPECT_EQ(launch.prompts.told[0].message, "Nomlark cannot start");
    EXPECT_EQ(launch.prompts.told[0].detail, "The running Nomlark could not be ended: the running host did not end");
  }
}

class NotedLock final : public DataFolderLock {
 public:
  void note(const std::string&) override {}
};

TEST(SettleDataFolder, AHeldFolderEndsTheLaunchWithZeroAfterSayingWhereTheHostRuns) {
  ScriptedPrompts prompts;
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  {
    auto decision = settle_data_folder(DataFolderLockOutcome{HeldElsewhere{holder_note(4242, 47630)}}, prompts,
                                       "Nomlark", log);
    ASSERT_TRUE(std::holds_alternative<EndLaunch>(decision));
    EXPECT_EQ(std::get<EndLaunch>(decision).status, 0);
    ASSERT_EQ(prompts.told.size(), 1u);
    EXPECT_EQ(prompts.told[0].message, "Nomlark is already running");
    EXPECT_EQ(prompts.told[0].detail,
              "It uses this user's data (process 4242, at http://localhost:47630/), so a second one cannot start. "
              "Use the window or the tray icon of the running Nomlark.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("process 4242, at http://localhost:47630/"), std::string::npos);
  }
  {
    SCOPED_TRACE("a lock that cannot be taken at all");
    prompts.told.clear();
    auto decision = settle_data_folder(Err{"cannot lock the data folder /x: Read-only file system"}, prompts,
                                       "Nomlark", log);
    ASSERT_TRUE(std::holds_alternative<EndLaunch>(decision));
    EXPECT_EQ(std::get<EndLaunch>(decision).status, 1);
    ASSERT_EQ(prompts.told.size(), 1u);
    EXPECT_EQ(prompts.told[0].detail, "cannot lock the data folder /x: Read-only file system");
  }
  {
    prompts.told.clear();
    auto decision = settle_data_folder(DataFolderLockOutcome{std::make_unique<NotedLock>()}, prompts, "Nomlark", log);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(decision));
    EXPECT_TRUE(prompts.told.empty());
  }
}

TEST(HolderNote, SaysWhereTheHostRunsAsFarAsItIsKnown) {
  const struct {
    std::string note;
    std::string where;
  } cases[] = {
      {holder_note(4242, 47630), "process 4242, at http://localhost:47630/"},
      {holder_note(4242, std::nullopt), "process 4242"},
      {"port 47631\n", "at http://localhost:47631/"},
      {"pid 17\r\nport 47630", "at http://localhost:47630/"},
      {"", ""},
      {"pid \nport 70000\n", ""},
      {"pid 12 34\n", ""},
      {"pid 0\n", ""},
      {"pid -5\n", ""},
      {"pidx 5\nports 47630\n", ""},
      {"pid 99999999999999999999999\n", ""},
      {std::string("pid 7\n\0port 1", 13), "process 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(where_it_runs(c.note), c.where);
  }
}

}  // namespace
}  // namespace nomlark::host
