#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <random>

#include "discord/named_pipe_transport.h"
#include "support/under_wine.h"

namespace nomlark::discord {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One listening instance of a fresh pipe, served from the test.
class PipeServer {
 public:
  PipeServer() : name_(L"\\\\.\\pipe\\nomlark-test-" + std::to_wstring(std::random_device{}())) {
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
  }
  ~PipeServer() { close(); }
  const std::wstring& name() const { return name_; }
  bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }

  std::string read(DWORD size) {
    std::string out(size, '\0');
    DWORD got = 0, n = 0;
    while (got < size && ReadFile(pipe_, out.data() + got, size - got, &n, nullptr)) got += n;
    out.resize(got);
    return out;
  }
  void write(const std::string& bytes) {
    DWORD n = 0;
    WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  }
  // How far the server may act as its client, as the client allowed.
  std::optional<SECURITY_IMPERSONATION_LEVEL> client_impersonation_level() {
    if (!ImpersonateNamedPipeClient(pipe_)) return std::nullopt;
    HANDLE token = nullptr;
    std::optional<SECURITY_IMPERSONATION_LEVEL> level;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      SECURITY_IMPERSONATION_LEVEL value{};
      DWORD size = 0;
      if (GetTokenInformation(token, TokenImpersonationLevel, &value, sizeof value, &size)) level = value;
      CloseHandle(token);
    }
    RevertToSelf();
    return level;
  }
  void close() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST(NamedPipeTransport, CarriesBytesBothWays) {
  PipeServer server;
  ASSERT_TRUE(server.listening());
  auto transport = connect_named_pipe(server.name());
  ASSERT_TRUE(transport) << transport.error();
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  ASSERT_TRUE((*transport)->write_all("hello", deadline).ok());
  EXPECT_EQ(server.read(5), "hello");
  server.write("wor");
  server.write("ld!");
  std::string answer(6, '\0');
  const auto read = (*transport)->read_exact(answer.data(), answer.size(), deadline);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(answer, "world!");
}

// The pipe's server (anyone who made a pipe of that name first) may find out
// who connected, and act as them no further.
TEST(NamedPipeTransport, TheServerCanIdentifyTheClientButNotImpersonateIt) {
  PipeServer server;
  auto transport = connect_named_pipe(server.name());
  ASSERT_TRUE(transport) << transport.error();
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  ASSERT_TRUE((*transport)->write_all("x", deadline).ok());
  ASSERT_EQ(server.read(1), "x");
  const auto level = server.client_impersonation_level();
  ASSERT_TRUE(level) << "the server could not take the client's token";
  if (testing::under_wine() && *level == SecurityImpersonation) {
    GTEST_SKIP() << "Wine lets every pipe server impersonate its client, whatever the client asks";
  }
  EXPECT_EQ(*level, SecurityIdentification);
}

TEST(NamedPipeTransport, AReadEndsAtItsDeadlineOrWhenTheServerLeaves) {
  PipeServer server;
  auto transport = connect_named_pipe(server.name());
  ASSERT_TRUE(transport) << transport.error();
  char byte = 0;
  auto silent = (*transport)->read_exact(&byte, 1, steady_clock::now() + milliseconds(200));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "timed out waiting for Discord");

  server.close();
  std::string two(2, '\0');
  auto closed = (*transport)->read_exact(two.data(), two.size(), steady_clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "Discord closed the connection");
}

TEST(NamedPipeTransport, AWriteEndsAtItsDeadlineWhenTheServerNeverReads) {
  PipeServer server;
  auto transport = connect_named_pipe(server.name());
  ASSERT_TRUE(transport) << transport.error();
  // Far more than the pipe's buffers hold.
  const auto written = (*transport)->write_all(std::string(8 << 20, 'x'), steady_clock::now() + milliseconds(200));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "timed out writing to Discord");
}

TEST(NamedPipeTransport, APipeWhoseOnlyInstanceIsTakenFailsAtOnce) {
  PipeServer server;
  auto first = connect_named_pipe(server.name());
  ASSERT_TRUE(first) << first.error();
  // No waiting for an instance to come free: the worker retries later.
  auto second = connect_named_pipe(server.name());
  ASSERT_FALSE(second);
  const std::string name(server.name().begin(), server.name().end());
  EXPECT_TRUE(second.error().starts_with(name + ": ")) << second.error();
}

TEST(NamedPipeTransport, NoPipeMeansDiscordIsNotRunning) {
  const auto opened = open_first_pipe({L"\\\\.\\pipe\\nomlark-test-absent-0", L"\\\\.\\pipe\\nomlark-test-absent-1"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Discord is not running: no IPC pipe found");
}

}  // namespace
}  // namespace nomlark::discord
