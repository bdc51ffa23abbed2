// The IPC client: framing, and whole exchanges with a fake Discord listening
// at a real local endpoint of the test's own.
#include <gtest/gtest.h>

#include "core/process_id.h"
#include "discord/ipc_frame.h"
#include "ipc_client_fixture.h"
#include "support/stack_thread.h"

namespace nomlark::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

TEST(IpcFrame, EncodesOpcodeAndLengthLittleEndianBeforeTheJson) {
  const std::string bytes = encode_frame(Opcode::Handshake, {{"v", 1}, {"client_id", "42"}});
  const std::string body = R"({"client_id":"42","v":1})";
  EXPECT_EQ(bytes, std::string("\0\0\0\0", 4) + std::string(1, static_cast<char>(body.size())) +
                       std::string("\0\0\0", 3) + body);
  EXPECT_EQ(encode_frame(Opcode::Close, Json::object()), std::string("\2\0\0\0\2\0\0\0{}", 10));
}

TEST_F(IpcClient, HandshakesThenSetsAndClearsTheActivityWithPidAndFreshNonces) {
  FakeDiscord discord(endpoint(3));
  auto c = client("99887766");
  ASSERT_TRUE(c.connect());
  ASSERT_TRUE(c.set_activity({{"details", "Focusing"}}));
  ASSERT_TRUE(c.clear_activity());
  ASSERT_TRUE(c.close());
  ASSERT_TRUE(discord.wait_count("close", 1));

  const auto events = discord.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, "handshake");
  EXPECT_EQ(events[0].payload, (Json{{"v", 1}, {"client_id", "99887766"}}));
  EXPECT_EQ(events[1].kind, "set");
  EXPECT_EQ(events[1].payload["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(events[1].payload["args"], (Json{{"pid", static_cast<int64_t>(process_id())}, {"activity", {{"details", "Focusing"}}}}));
  EXPECT_EQ(events[2].kind, "clear");
  EXPECT_EQ(events[2].payload["args"], (Json{{"pid", static_cast<int64_t>(process_id())}}));
  const std::string nonce = events[1].payload["nonce"];
  EXPECT_EQ(nonce.size(), 36u);
  EXPECT_EQ(nonce[14], '4');
  EXPECT_NE(events[2].payload["nonce"], events[1].payload["nonce"]);
  EXPECT_EQ(events[3].kind, "close");
  for (const auto& e : events) EXPECT_EQ(e.connection, 1);
}

TEST_F(IpcClient, AnswersPingsWhileWaitingForAnAnswer) {
  FakeDiscord discord(endpoint());
  discord.set_handshake_reply(FakeDiscord::Reply::PingFirst);
  discord.set_activity_reply(FakeDiscord::Reply::PingFirst);
  auto c = client();
  ASSERT_TRUE(c.connect());
  ASSERT_TRUE(c.set_activity(Json::object()));
  ASSERT_TRUE(discord.wait_count("pong", 2));
  EXPECT_EQ(discord.events("pong")[0].payload, (Json{{"ping", 1}}));
}

struct FaultCase {
  FakeDiscord::Reply reply;
  std::string error;
};

TEST_F(IpcClient, FailsWithinItsTimeoutOnEveryBrokenAnswer) {
  const std::vector<FaultCase> cases{
      {FakeDiscord::Reply::Refuse, "Discord closed the connection 4000: Invalid Client ID"},
      {FakeDiscord::Reply::Error, "Discord error 4000: child \"activity\" fails"},
      {FakeDiscord::Reply::Silent, "timed out waiting for Discord"},
      {FakeDiscord::Reply::Garbage, ""},
      {FakeDiscord::Reply::Oversized, "frame of 2147483647 bytes from Discord exceeds the limit of 65536"},
      {FakeDiscord::Reply::CloseMidFrame, "Discord closed the connection"},
      {FakeDiscord::Reply::DeepPing, "invalid frame from Discord: nested deeper than 64 levels"},
      {FakeDiscord::Reply::DeepAnswer, "invalid frame from Discord: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    for (const bool during_handshake : {true, false}) {
      FakeDiscord discord(endpoint());
      (during_handshake ? discord.set_handshake_reply(c.reply) : discord.set_activity_reply(c.reply));
      auto ipc = client();
      const auto start = std::chrono::steady_clock::now();
      Status result = ipc.connect();
      if (!during_handshake) {
        ASSERT_TRUE(result) << result.error();
        result = ipc.set_activity(Json::object());
      }
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(result) << c.error;
      if (c.error.empty()) {
        EXPECT_TRUE(result.error().starts_with("invalid frame from Discord: ")) << result.error();
      } else {
        EXPECT_EQ(result.error(), c.error);
      }
      EXPECT_LT(took, 5s) << c.error;
      // A refused handshake answers nothing more; everything else leaves the
      // client able to close without trouble.
      (void)ipc.close();
    }
  }
}

// Answering a ping echoes its payload: unbounded, a deep one overflowed a
// thread's stack of the size Windows gives by default.
TEST_F(IpcClient, RefusesDeepFramesOnAOneMebibyteStack) {
  for (const auto reply : {FakeDiscord::Reply::DeepPing, FakeDiscord::Reply::DeepAnswer}) {
    FakeDiscord discord(endpoint());
    discord.set_handshake_reply(reply);
    std::optional<Status> result;
    nomlark::testing::run_with_stack(std::size_t{1} << 20, [&] {
      auto ipc = client();
      result = ipc.connect();
      (void)ipc.close();
    });
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "invalid frame from Discord: nested deeper than 64 levels");
  }
}

TEST_F(IpcClient, ReportsThatDiscordIsNotRunning) {
  auto c = client();
  auto none = c.connect();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Discord is not running: no IPC ")) << none.error();
  EXPECT_EQ(c.set_activity(Json::object()).error(), "not connected to Discord");

  // Discord quit: its endpoint is gone again.
  { FakeDiscord quit(endpoint()); }
  auto gone = c.connect();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Discord is not running: no IPC ")) << gone.error();
}

}  // namespace
}  // namespace nomlark::discord
