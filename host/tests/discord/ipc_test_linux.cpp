// What only Unix sockets have: framing over a socket pair, the folders the
// Discord client may put its socket in, a socket file left by a crash, and a
// socket served by another user.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "discord/ipc_frame.h"
#include "discord/ipc_transport.h"
#include "ipc_client_fixture.h"

namespace nomlark::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

// Turns a relative wait into an absolute steady-clock deadline, so each call below gets 100 ms
// counted from the moment it is made.
Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// One scripted peer. Its bytes are written into the socket before the read starts, and `keep_open`
// decides whether the reader reaches end-of-file or has to wait out its deadline.
struct ReadCase {
  std::string name;
  std::string bytes;  // what the peer sends, then it hangs up unless `keep_open`
  bool keep_open;
  std::string error;  // the error's beginning; empty: reads the ping frame
};

// The cases show the header as two little-endian 32-bit values, opcode then body length. In
// "number beyond a double", 0x0e is 14, the length of {"a":1e999999}. In the over-limit case the
// peer stays open, so the error has to come from the header alone, with no attempt to read or
// allocate 2147483647 bytes.
TEST(IpcFrame, ReadsAFrameOrFailsWithoutHangingOrAllocatingForABadPeer) {
  const std::vector<ReadCase> cases{
      {"ping frame", std::string("\3\0\0\0\2\0\0\0{}", 10), false, ""},
      {"length over the limit", std::string("\1\0\0\0\xff\xff\xff\x7f", 8), true,
       "frame of 2147483647 bytes from Discord exceeds the limit of 65536"},
      {"unknown opcode", std::string("\x09\0\0\0\2\0\0\0{}", 10), false, "unknown opcode 9 from Discord"},
      {"not json", std::string("\1\0\0\0\3\0\0\0{x}", 11), false,
       "invalid frame from Discord: [json.exception.parse_error.101] parse error"},
      {"number beyond a double", std::string("\1\0\0\0\x0e\0\0\0", 8) + R"({"a":1e999999})", false,
       "invalid frame from Discord: [json.exception.out_of_range.406] number overflow"},
      {"hang-up inside the header", std::string("\1\0\0", 3), false, "Discord closed the connection"},
      {"hang-up inside the body", std::string("\1\0\0\0\x64\0\0\0{\"a\"", 12), false,
       "Discord closed the connection"},
      {"half a frame, then silence", std::string("\1\0\0\0\x64\0\0\0{", 9), true, "timed out waiting for Discord"},
      {"silence", "", true, "timed out waiting for Discord"},
  };
  // Each case gets a fresh socket pair, so no unread bytes or closed end carry over into the next
  // one.
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    UnixSocketTransport transport(fds[0]);
    // All the bytes are written before reading. That only works because every payload is small
    // enough to sit in the socket buffer without blocking this single thread.
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // Closing first makes the hang-up land exactly where the scripted bytes run out.
    if (!c.keep_open) ::close(fds[1]);
    auto frame = read_frame(transport, kMaxFrameSize, in(100ms));
    // These cases close only after the read, so the reader sees silence rather than end-of-file
    // and has to give up at its 100 ms deadline.
    if (c.keep_open) ::close(fds[1]);
    if (c.error.empty()) {
      ASSERT_TRUE(frame.ok()) << c.name << ": " << frame.error();
      EXPECT_EQ(frame->opcode, Opcode::Ping);
      EXPECT_EQ(frame->payload, Json::object());
    } else {
      // Only the prefix is compared.
      ASSERT_FALSE(frame.ok()) << c.name;
      // The parser's own wording follows its prefix.
      EXPECT_EQ(frame.error().substr(0, c.error.size()), c.error) << c.name << ": " << frame.error();
    }
  }
}

// The peer is closed before the write. If the transport let SIGPIPE through, its default action
// would end the whole test process, so this test only passes if the failure comes back as an error
// text.
TEST(IpcTransport, WritingToAPeerThatHungUpFailsInsteadOfRaisingSigpipe) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixSocketTransport transport(fds[0]);
  ::close(fds[1]);
  auto written = transport.write_all("hello", in(100ms));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write to Discord: Broken pipe");
}

// 8 << 20 is 8,388,608 bytes, more than the socket buffer holds, and nothing ever reads fds[1]. So
// write_all can only return by giving up at its deadline.
TEST(IpcTransport, WritingToAPeerThatNeverReadsTimesOut) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixSocketTransport transport(fds[0]);
  auto written = transport.write_all(std::string(8 << 20, 'x'), in(100ms));
  ::close(fds[1]);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "timed out writing to Discord");
}

TEST(IpcSocketCandidates, LooksInRuntimeAndTempFoldersAndTheirSandboxSubfolders) {
  // Builds an environment lookup from a map, so the candidates never depend on the real process
  // environment.
  auto env = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  // TMPDIR has a trailing slash on purpose. The expected "/var/tmp/discord-ipc-0" shows the path
  // is joined without a doubled separator.
  const auto all = ipc_socket_candidates(env({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp/"}}));
  const std::vector<std::filesystem::path> first{"/run/user/1000/discord-ipc-0", "/run/user/1000/discord-ipc-1"};
  // The first two candidates are the runtime folder's sockets 0 and 1, so numbers within a folder
  // come in ascending order.
  EXPECT_EQ(std::vector(all.begin(), all.begin() + 2), first);
  // These cover number 9 as the last one, the sandbox subfolders, the TMPDIR folder, and /tmp even
  // when TMPDIR points elsewhere.
  for (const char* expected :
       {"/run/user/1000/discord-ipc-9", "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0",
        "/run/user/1000/snap.discord/discord-ipc-3", "/run/user/1000/.flatpak/dev.vencord.Vesktop/xdg-run/discord-ipc-0",
        "/var/tmp/discord-ipc-0", "/tmp/discord-ipc-9", "/tmp/app/com.discordapp.Discord/discord-ipc-0"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
  }
  // The runtime folder must be searched before /tmp.
  EXPECT_LT(std::find(all.begin(), all.end(), "/run/user/1000/discord-ipc-0") - all.begin(),
            std::find(all.begin(), all.end(), "/tmp/discord-ipc-0") - all.begin());

  // Nothing set, or the same folder under several names: /tmp is searched once.
  for (const auto& values : std::vector<std::map<std::string, std::string>>{
           {}, {{"TMPDIR", "/tmp/"}, {"TMP", "/tmp"}, {"TEMP", ""}, {"XDG_RUNTIME_DIR", ""}}}) {
    // In the second map, "/tmp/" and "/tmp" name the same folder and the empty values count as
    // unset. The set-size check proves that no path appears twice.
    const auto only_tmp = ipc_socket_candidates(env(values));
    EXPECT_EQ(only_tmp.front(), "/tmp/discord-ipc-0");
    EXPECT_EQ(std::set(only_tmp.begin(), only_tmp.end()).size(), only_tmp.size());
    for (const auto& path : only_tmp) EXPECT_TRUE(path.string().starts_with("/tmp/")) << path;
  }
}

// Binding creates the socket file, and closing without ever listening leaves it behind with no
// listener, so connecting is refused. The error must name the path.
TEST_F(IpcClient, ReportsASocketFileThatNobodyListensOn) {
  // As a crashed client leaves it.
  const std::string path = endpoint();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto c = client();
  auto refused = c.connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), path + ": Connection refused");
}

// Needs root to switch user. perms::all opens the parent folder so the child, running as uid
// 65534, can create its socket there.
TEST_F(IpcClient, SkipsASocketServedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const std::filesystem::path socket = endpoint();
  std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::all);
  const std::string path = socket.string();
  // The child binds and listens as the other user, then sleeps until the parent kills it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, because once the uid is dropped the process may no
    // longer change its gid.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The child leaves through _exit, so the forked copy never runs the test framework's exit
    // handlers.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    for (;;) ::pause();
  }
  // Waits up to 500 × 5 ms = 2.5 s for the child's socket to appear.
  for (int i = 0; i < 500 && !std::filesystem::is_socket(socket); ++i) std::this_thread::sleep_for(5ms);
  // A second endpoint served under our own uid. The client should pass over the foreign socket and
  // reach this one.
  FakeDiscord ours(endpoint(1));

  // Connecting directly shows the reason the foreign socket is refused.
  auto foreign = connect_unix_socket(socket);
  auto c = client();
  const bool connected = c.connect().ok();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // The checks run only after the child is killed and reaped, so a failed assertion cannot leave
  // it running.
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), path + ": served by another user");
  EXPECT_TRUE(connected);
  // Exactly one handshake reached our Discord.
  EXPECT_EQ(ours.events("handshake").size(), 1u);
}

}  // namespace
}  // namespace nomlark::discord
