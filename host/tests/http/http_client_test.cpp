// The platform's HTTP client against local services (tests/tools/
// http-table-service.mjs): the same cases on every platform.
#include "http/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark::http {
namespace {

using namespace std::chrono_literals;
using testing::ChildService;
using testing::TempDir;
using testing::tool_path;

// Ports reported by the test service. refused is used for a connection that fails, and mute for a
// TLS handshake that never completes in the cases below.
struct Ports {
  int http = 0, https = 0, wrong_ca = 0, wrong_name = 0, mute = 0, refused = 0;
};

class HttpClientTable : public ::testing::Test {
 protected:
  // Starts the service once for the whole suite and reads its first output line, a JSON object of
  // port names and numbers, before any test runs. ca_file expects ca.pem in the directory passed
  // as --dir.
  static void SetUpTestSuite() {
    dir = std::make_unique<TempDir>();
    // NOMLARK_TEST_TOOLS_DIR is <repo>/host/tests/tools.
    const auto repo = std::filesystem::path(NOMLARK_TEST_TOOLS_DIR).parent_path().parent_path().parent_path();
    service = std::make_unique<ChildService>(std::vector<std::string>{
        "node", tool_path(repo / "tests" / "tools" / "http-table-service.mjs"), "--dir", tool_path(dir->path())});
    const auto line = nlohmann::json::parse(service->first_line());
    ports = {line.at("http"), line.at("https"), line.at("wrongCa"), line.at("wrongName"), line.at("mute"),
             line.at("refused")};
  }
  static void TearDownTestSuite() {
    // The service is reset before the directory it was given.
    service.reset();
    dir.reset();
  }

  static std::string http_url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(ports.http) + path; }
  static std::string https_url(const std::string& path, int port = ports.https) {
    return "https://localhost:" + std::to_string(port) + path;
  }
  static std::string ca_file() { return (dir->path() / "ca.pem").string(); }

  // A request that trusts the test CA and would end on its own within seconds.
  static Request request(std::string url) {
    return Request{.url = std::move(url), .deadline = 10s, .connect_deadline = 5s, .ca_file = ca_file()};
  }

  static std::unique_ptr<TempDir> dir;
  static std::unique_ptr<ChildService> service;
  static Ports ports;
};

// Out-of-class definitions of the suite's shared static members.
std::unique_ptr<TempDir> HttpClientTable::dir;
std::unique_ptr<ChildService> HttpClientTable::service;
Ports HttpClientTable::ports;

// Comparing names rather than enum values makes a mismatch print readable kinds; a value outside
// the switch gives ?.
std::string kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::ConnectTimeout: return "ConnectTimeout";
    case FailureKind::Timeout: return "Timeout";
    case FailureKind::Stalled: return "Stalled";
    case FailureKind::TooLarge: return "TooLarge";
    case FailureKind::HttpStatus: return "HttpStatus";
    case FailureKind::Stopped: return "Stopped";
    case FailureKind::Other: return "Other";
  }
  return "?";
}

std::string describe(const Outcome& outcome) {
  if (outcome.ok()) return "a response";
  return kind_name(outcome.failure().kind) + ": " + outcome.failure().text;
}

TEST(HttpRules, ResolvesWhereARedirectLeads) {
  // A scheme-relative location takes the base's scheme, and a query-only one keeps the base path
  // but drops its query and fragment. A relative path replaces the last segment, and a base with
  // no path, or with only a query, acts as if its path were /.
  const struct {
    const char* base;
    const char* location;
    const char* resolved;
  } cases[] = {
      {"https://a.test/x/y?q=1", "https://b.test/z", "https://b.test/z"},
      {"https://a.test/x/y?q=1", "HTTP://b.test/z", "HTTP://b.test/z"},
      {"https://a.test:8443/x/y", "//b.test/z", "https://b.test/z"},
      {"https://a.test:8443/x/y?q=1", "/z?r=2", "https://a.test:8443/z?r=2"},
      {"https://a.test:8443/x/y?q=1#f", "?r=2", "https://a.test:8443/x/y?r=2"},
      {"https://a.test/x/y?q=1", "z", "https://a.test/x/z"},
      {"https://a.test/x/", "z/w", "https://a.test/x/z/w"},
      {"https://a.test", "z", "https://a.test/z"},
      {"https://a.test?q=/p", "z", "https://a.test/z"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_location(c.base, c.location), c.resolved) << c.base << " + " << c.location;
}

TEST(HttpRules, KnowsSchemesAndWhichAreAllowed) {
  EXPECT_EQ(url_scheme("HTTPS://x"), "https");
  EXPECT_EQ(url_scheme("svn+ssh://x"), "svn+ssh");
  // None of these has a scheme: the empty string, a plain path, an empty scheme, one starting with
  // a digit, or one containing a space.
  for (const char* none : {"files/abc", "/abs", "://x", "1http://x", "", "ht tp://x"}) EXPECT_EQ(url_scheme(none), std::nullopt) << none;
  EXPECT_TRUE(check_scheme("http", Schemes::HttpAndHttps));
  EXPECT_TRUE(check_scheme("https", Schemes::HttpsOnly));
  // The two rules word their errors differently: HttpsOnly names the refused protocol, the general
  // rule lists the allowed ones.
  EXPECT_EQ(check_scheme("http", Schemes::HttpsOnly).error(), "Protocol \"http\" not supported");
  EXPECT_EQ(check_scheme("file", Schemes::HttpAndHttps).error(), "unsupported URL scheme file (only http and https)");
}

TEST_F(HttpClientTable, AnswersRedirectsAndRefusals) {
  const auto with = [](std::string url, auto change) {
    Request r = request(std::move(url));
    change(r);
    return r;
  };
  const auto plain = [](Request&) {};
  const auto follow = [](Request& r) { r.follow_redirects = true; };
  const auto https_only = [](Request& r) {
    r.schemes = Schemes::HttpsOnly;
    r.follow_redirects = true;
  };
  const auto redirect_to = [](const std::string& target) { return "/redirect?to=" + target; };
  // A status of 0 marks an expected failure, of kind Other unless one is given. An unfollowed 302
  // is a response, while a 404 is an HttpStatus failure. The upper-case row shows the scheme
  // reported in lower case.
  const struct {
    const char* name;
    Request request;
    long status;       // 0: a failure
    std::string body;  // the body, or the start of the failure's text when not empty
    FailureKind kind = FailureKind::Other;
  } cases[] = {
      {"answer over http", with(http_url("/answer"), plain), 200, "hello"},
      {"answer over https", with(https_url("/answer"), plain), 200, "hello"},
      {"missing", with(http_url("/missing"), plain), 0, "The requested URL returned error: 404",
       FailureKind::HttpStatus},
      {"redirect not followed", with(http_url(redirect_to("/answer")), plain), 302, ""},
      {"redirect followed", with(http_url(redirect_to("/answer")), follow), 200, "hello"},
      {"https redirect followed", with(https_url(redirect_to("/answer")), https_only), 200, "hello"},
      {"redirect to a forbidden scheme", with(https_url(redirect_to(http_url("/answer"))), https_only), 0,
       "Protocol \"http\" not supported"},
      {"forbidden scheme", with(http_url("/answer"), https_only), 0, "Protocol \"http\" not supported"},
      {"neither http nor https", with("ftp://127.0.0.1/answer", plain), 0,
       "unsupported URL scheme ftp (only http and https)"},
      {"upper-case scheme", with("FTP://127.0.0.1/answer", plain), 0,
       "unsupported URL scheme ftp (only http and https)"},
      {"refused", with("http://127.0.0.1:" + std::to_string(ports.refused) + "/answer", plain), 0, ""},
      {"test CA not trusted by default", with(https_url("/answer"), [](Request& r) { r.ca_file.clear(); }), 0, ""},
      {"certificate from another CA", with(https_url("/answer", ports.wrong_ca), plain), 0, ""},
      {"certificate for another name", with(https_url("/answer", ports.wrong_name), plain), 0, ""},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = client.get(c.request);
    if (c.status == 0) {
      ASSERT_FALSE(outcome.ok()) << "status " << outcome->status;
      EXPECT_EQ(kind_name(outcome.failure().kind), kind_name(c.kind)) << outcome.failure().text;
      // The client may say more after the shared text.
      if (!c.body.empty()) {
        EXPECT_TRUE(outcome.failure().text.starts_with(c.body)) << outcome.failure().text;
      }
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->body, c.body);
    // Every service answer carries X-Table; the one non-200 response is the unfollowed redirect,
    // whose location header is checked instead.
    if (c.status == 200) {
      EXPECT_EQ(outcome->header("X-Table"), "yes");
    } else {
      EXPECT_EQ(outcome->header("location"), "/answer");
    }
  }
}

TEST_F(HttpClientTable, EveryBoundEndsTheTransferWithItsKind) {
  const auto with = [](std::string url, auto change) {
    Request r = request(std::move(url));
    change(r);
    return r;
  };
  const auto deadline = [](Request& r) { r.deadline = 500ms; };
  // A zero deadline leaves the low-speed floor, 1024 bytes per second over one second, to end the
  // transfer, as the Stalled rows show.
  const auto floor = [](Request& r) {
    r.deadline = 0ms;
    r.low_speed = LowSpeed{1024, 1s};
  };
  // A cap alone cuts the body at 1000 bytes and still succeeds. With OverCap::Fail the same
  // overrun is a TooLarge failure, whether the size is announced or found mid-chunk, and exactly
  // 1000 bytes passes.
  const auto cut = [](Request& r) { r.body_cap = 1000; };
  const auto fail = [](Request& r) {
    r.body_cap = 1000;
    r.over_cap = OverCap::Fail;
  };
  const struct {
    const char* name;
    Request request;
    std::optional<FailureKind> kind;  // none: a response of `body_size` bytes
    std::size_t body_size = 0;
  } cases[] = {
      {"no answer within the deadline", with(http_url("/silent"), deadline), FailureKind::Timeout},
      {"stall within the deadline", with(http_url("/stall"), deadline), FailureKind::Timeout},
      {"no TLS handshake", with(https_url("/answer", ports.mute), [](Request& r) {
         // A zero overall deadline leaves the 500 ms connect deadline to end the handshake that
         // never completes.
         r.deadline = 0ms;
         r.connect_deadline = 500ms;
       }), FailureKind::ConnectTimeout},
      {"stall below the floor", with(http_url("/stall"), floor), FailureKind::Stalled},
      {"trickle below the floor", with(http_url("/trickle"), floor), FailureKind::Stalled},
      {"trickle over https below the floor", with(https_url("/trickle"), floor), FailureKind::Stalled},
      {"cut at the cap", with(http_url("/big?size=100000"), cut), std::nullopt, 1000},
      {"cut at the cap, chunked", with(http_url("/big?size=100000&chunked"), cut), std::nullopt, 1000},
      {"over the cap", with(http_url("/big?size=100000&chunked"), fail), FailureKind::TooLarge},
      {"announced over the cap", with(https_url("/big?size=100000"), fail), FailureKind::TooLarge},
      {"exactly the cap", with(http_url("/big?size=1000&chunked"), fail), std::nullopt, 1000},
      {"announced exactly the cap", with(https_url("/big?size=1000"), fail), std::nullopt, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Client for each case, so no connection carries over between cases.
    auto outcome = Client().get(c.request);
    if (!c.kind) {
      ASSERT_TRUE(outcome.ok()) << describe(outcome);
      EXPECT_EQ(outcome->status, 200);
      EXPECT_EQ(outcome->body, std::string(c.body_size, 'x'));
      continue;
    }
    ASSERT_FALSE(outcome.ok()) << "status " << outcome->status;
    EXPECT_EQ(kind_name(outcome.failure().kind), kind_name(*c.kind)) << outcome.failure().text;
  }
}

TEST_F(HttpClientTable, AFailureAfterTheHeadersKeepsThemAndTheBodySoFar) {
  Request r = request(http_url("/stall"));
  r.deadline = 500ms;
  auto outcome = Client().get(r);
  ASSERT_FALSE(outcome.ok());
  ASSERT_TRUE(outcome.failure().response);
  EXPECT_EQ(outcome.failure().response->status, 200);
  // /stall announces 1000 bytes and sends 10 before stalling; the failure keeps the status, the
  // headers and those 10 bytes.
  EXPECT_EQ(outcome.failure().response->header("content-length"), "1000");
  EXPECT_EQ(outcome.failure().response->body, std::string(10, 'x'));

  auto early = Client().get(request(http_url("/missing")));
  ASSERT_FALSE(early.ok());
  r = request(http_url("/silent"));
  r.deadline = 300ms;
  auto silent = Client().get(r);
  ASSERT_FALSE(silent.ok());
  // When no headers came, the failure carries no partial response at all.
  EXPECT_FALSE(silent.failure().response) << "no headers came";
}

TEST_F(HttpClientTable, SendsTheHeadersAsGivenInOrder) {
  Request r = request(https_url("/echo"));
  // Mixed-case names and a value with a double space show that names, values and order go out
  // untouched.
  r.headers = {"x-ota-zeta: last letter", "X-Ota-Alpha: first letter", "x-ota-empty-ish: a b  c"};
  auto outcome = Client().get(r);
  ASSERT_TRUE(outcome.ok()) << describe(outcome);
  std::vector<std::string> ours;
  std::string_view text = outcome->body;
  // Splits the echoed text at newlines and keeps lines with the prefix in either spelling; the
  // last line may have no newline, in which case the rest is consumed.
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    if (line.size() > 6 && (line.substr(0, 6) == "x-ota-" || line.substr(0, 6) == "X-Ota-")) ours.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  EXPECT_EQ(ours, r.headers);
}

TEST_F(HttpClientTable, TheSinkSeesEveryChunkWithTheAnnouncedTotalAndCanStop) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    std::string received;
    std::vector<std::optional<std::uint64_t>> totals;
    Request r = request(https_url(std::string("/big?size=200000") + (chunked ? "&chunked" : "")));
    // Returning true keeps the transfer going; with a sink set, the response body stays empty.
    r.sink = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      totals.push_back(total);
      return true;
    };
    auto outcome = Client().get(r);
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_TRUE(outcome->body.empty()) << "the sink has the body";
    EXPECT_EQ(received, std::string(200000, 'x'));
    ASSERT_FALSE(totals.empty());
    // Every call carries the announced length, or none when the body is chunked.
    for (const auto& total : totals) EXPECT_EQ(total, chunked ? std::nullopt : std::optional<std::uint64_t>(200000));
  }

  std::size_t calls = 0;
  Request r = request(http_url("/trickle"));
  // Returning false on the third call stops the transfer, and no fourth call follows.
  r.sink = [&](std::string_view, std::optional<std::uint64_t>) { return ++calls < 3; };
  auto stopped = Client().get(r);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(kind_name(stopped.failure().kind), kind_name(FailureKind::Stopped));
  EXPECT_EQ(calls, 3u);
}

// Without the stop each of these would end by its deadline, with another kind.
TEST_F(HttpClientTable, AStopRequestEndsTheTransferWhateverItWaitsFor) {
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"waiting for the headers", http_url("/silent")},
      {"waiting for the rest of the body", http_url("/stall")},
      {"waiting for the TLS handshake", https_url("/answer", ports.mute)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    Request r = request(c.url);
    // Both deadlines are far beyond the test's wait, so only the stop can end each transfer within
    // it.
    r.deadline = 60s;
    r.connect_deadline = 60s;
    r.stop = stop.get_token();
    // r is captured by reference; transfer.get() below waits for the task to finish before r
    // leaves scope.
    auto transfer = std::async(std::launch::async, [&r] { return Client().get(r); });
    // Let the transfer reach what it waits for; stopping earlier must work too.
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
    const auto outcome = transfer.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(kind_name(outcome.failure().kind), kind_name(FailureKind::Stopped)) << outcome.failure().text;
    // The stop gives the same kind and text whatever the transfer was waiting for.
    EXPECT_EQ(outcome.failure().text, "the transfer was cancelled");
  }
}

TEST_F(HttpClientTable, OneClientKeepsItsConnectionForTheNextRequest) {
  for (const auto& url : {http_url("/connection"), https_url("/connection")}) {
    SCOPED_TRACE(url);
    // A new Client per URL. The service answers /connection with the client's port, so equal
    // bodies mean the second request reused the first one's connection.
    Client client;
    auto first = client.get(request(url));
    auto second = client.get(request(url));
    ASSERT_TRUE(first.ok()) << describe(first);
    ASSERT_TRUE(second.ok()) << describe(second);
    EXPECT_GT(std::stoi(first->body), 0);
    EXPECT_EQ(first->body, second->body) << "the client's port changed: a new connection";
  }
}

}  // namespace
}  // namespace nomlark::http
