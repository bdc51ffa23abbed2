// The HTTP client on libsoup, which the web engine loads into every host
// process anyway. Requests use libsoup's synchronous API on the calling
// thread; every deadline is kept by a watch thread that cancels the request
// when one passes, as a stop request does. Redirects are followed here rather
// than by libsoup so that each target's scheme is checked before it is asked
// for.
#include <libsoup/soup.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/http_client.h"

namespace nomlark::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using Context = std::unique_ptr<GMainContext, ContextUnref>;

// libsoup attaches its timers (idle connections, hosts no longer used) to the
// thread-default context: the client's own while it works, never the main
// thread's, whose loop would run them beside the worker.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

std::string text_of(const GError* error) { return error && error->message ? error->message : "unknown error"; }

// A session and the trust store it verifies servers with, set when it is
// made: the CA file alone when there is one, else the system's.
struct Session {
  std::string ca_file;
  Ref<GTlsDatabase> trust;
  Ref<SoupSession> soup;
};

Result<Session> open_session(const std::string& ca_file) {
  Session session{ca_file, nullptr, nullptr};
  if (ca_file.empty()) {
    session.trust.reset(g_tls_backend_get_default_database(g_tls_backend_get_default()));
    if (!session.trust) return Err{"no TLS support: the system's trust store is unavailable"};
  } else {
    GError* raw = nullptr;
    session.trust.reset(g_tls_file_database_new(ca_file.c_str(), &raw));
    const Error error(raw);
    if (!session.trust) return Err{"cannot read the CA file " + ca_file + ": " + text_of(error.get())};
  }
  // No I/O timeout: the request's own deadlines rule, and libsoup's would cut
  // slow but healthy transfers.
  session.soup.reset(
      soup_session_new_with_options("timeout", 0u, "tls-database", session.trust.get(), nullptr));
  if (!session.soup) return Err{"cannot create an HTTP client"};
  // Bodies as the server sent them, which is what an announced length counts.
  soup_session_remove_feature_by_type(session.soup.get(), SOUP_TYPE_CONTENT_DECODER);
  return session;
}

enum class Bound { Deadline, Connect, LowSpeed, Stop };

// Ends a transfer at the first bound it reaches by cancelling its I/O: a
// thread that sleeps until the nearest deadline, and the stop token.
class Watch {
 public:
  Watch(const Request& request, Clock::time_point start, GCancellable* cancel)
      : request_(request), start_(start), cancel_(cancel), hop_start_(start) {
    if (request.deadline.count() > 0 || request.connect_deadline.count() > 0 || request.low_speed)
      thread_ = std::jthread([this](std::stop_token done) { run(done); });
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // A new request of the exchange (a redirect): its connection has a
  // deadline of its own.
  void hop() {
    std::lock_guard lock(mutex_);
    hop_start_ = Clock::now();
    connected_ = false;
    ++changes_;
    changed_.notify_all();
  }
  // TCP and TLS are up: the low-speed window starts.
  void connected() {
    std::lock_guard lock(mutex_);
    if (connected_) return;
    connected_ = true;
    window_start_ = Clock::now();
    window_bytes_ = 0;
    ++changes_;
    changed_.notify_all();
  }
  void received(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    received_ += bytes;
    window_bytes_ += bytes;
    if (request_.low_speed &&
        window_bytes_ >= request_.low_speed->bytes_per_second * static_cast<std::size_t>(request_.low_speed->window.count())) {
      window_start_ = Clock::now();
      window_bytes_ = 0;
    }
  }
  // The bound that ended the transfer, if one did.
  std::optional<Bound> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::size_t bytes_received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }

 private:
  // The first bound to end the transfer wins; the cancellation is made
  // outside the lock, as it runs libsoup's handlers on this thread.
  void end(Bound bound) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = bound;
    }
    g_cancellable_cancel(cancel_);
  }

  void run(std::stop_token done) {
    std::unique_lock lock(mutex_);
    while (!done.stop_requested()) {
      std::optional<Clock::time_point> until;
      Bound reason = Bound::Deadline;
      const auto sooner = [&](Clock::time_point at, Bound why) {
        if (!until || at < *until) {
          until = at;
          reason = why;
        }
      };
      if (request_.deadline.count() > 0) sooner(start_ + request_.deadline, Bound::Deadline);
      if (!connected_ && request_.connect_deadline.count() > 0)
        sooner(hop_start_ + request_.connect_deadline, Bound::Connect);
      if (connected_ && request_.low_speed) sooner(window_start_ + request_.low_speed->window, Bound::LowSpeed);
      if (until && Clock::now() >= *until) {
        lock.unlock();
        end(reason);
        return;
      }
      const auto seen = changes_;
      const auto changed = [&] { return changes_ != seen; };
      if (until) {
        changed_.wait_until(lock, done, *until, changed);
      } else {
        changed_.wait(lock, done, changed);
      }
    }
  }

  const Request& request_;
  const Clock::time_point start_;
  GCancellable* const cancel_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t changes_ = 0;
  Clock::time_point hop_start_;
  bool connected_ = false;
  Clock::time_point window_start_{};
  std::size_t window_bytes_ = 0;
  std::size_t received_ = 0;
  std::optional<Bound> ended_;

  // A stop request cancels at once, whatever the transfer waits for.
  std::stop_callback<std::function<void()>> stop_{request_.stop, [this] { end(Bound::Stop); }};
  // Last: stopped and joined before anything it uses goes.
  std::jthread thread_;
};

std::string security_text(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return "SSL: no alternative certificate subject name matches target host name";
  std::string what = "the server's certificate is not trusted";
  if (flags & G_TLS_CERTIFICATE_INSECURE) what = "the certificate uses an insecure algorithm";
  if (flags & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED))
    what = "the certificate has expired or is not yet valid";
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) what = "unable to get local issuer certificate";
  if (flags & G_TLS_CERTIFICATE_REVOKED) what = "the certificate was revoked";
  return "SSL certificate problem: " + what;
}

// A "name: value" line as libsoup takes it; nothing when it is not one.
std::optional<std::pair<std::string, std::string>> split_header(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return std::nullopt;
  }
  std::string_view value = line.substr(colon + 1);
  if (value.find_first_of("\r\n", 0) != std::string_view::npos || value.find('\0') != std::string_view::npos)
    return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::pair{std::string(name), std::string(value)};
}

// One request of an exchange, from sending it to its last byte.
class Transfer {
 public:
  Transfer(const Request& request, Watch& watch, GCancellable* cancel, GTlsDatabase* trust)
      : request_(request), watch_(watch), cancel_(cancel), trust_(trust) {}
  ~Transfer() {
    // libsoup may hold the message a little longer than this transfer.
    if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Fetches `url`; answers the next URL when a redirect is to be followed.
  std::optional<Failure> fetch(SoupSession* session, const std::string& url, std::optional<std::string>& next);

  Response& response() { return response_; }
  bool has_headers() const { return has_headers_; }

 private:
  static void on_wrote_headers(SoupMessage*, gpointer self) { static_cast<Transfer*>(self)->watch_.connected(); }
  static gboolean on_bad_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer self) {
    static_cast<Transfer*>(self)->certificate_errors_ = errors;
    return FALSE;
  }
  static void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer self) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED) static_cast<Transfer*>(self)->check_server(connection);
  }
  void check_server(GIOStream* connection);

  Failure io_failure(const GError* error) const;
  std::optional<Failure> read_body(GInputStream* body);

  const Request& request_;
  Watch& watch_;
  GCancellable* cancel_;
  GTlsDatabase* trust_;
  Ref<SoupMessage> message_;
  std::string host_;  // the identity a server's certificate must name
  guint16 port_ = 0;
  Response response_;
  bool has_headers_ = false;
  std::optional<std::uint64_t> announced_;
  std::size_t received_ = 0;
  GTlsCertificateFlags certificate_errors_{};
};

// Ends a response body that is not read to its end. Closed with a cancelled
// cancellable, libsoup drops the connection instead of reading the rest of
// the body first, which may never come.
void abandon(GInputStream* body) {
  const Ref<GCancellable> cancelled(g_cancellable_new());
  g_cancellable_cancel(cancelled.get());
  g_input_stream_close(body, cancelled.get(), nullptr);
}

// A resumed TLS session skips the certificate check, and glib-networking
// resumes sessions across the whole process whichever trust verified them
// first: every new connection's certificate is checked here against this
// session's own trust before the request goes out.
void Transfer::check_server(GIOStream* connection) {
  if (!G_IS_TLS_CONNECTION(connection)) return;
  GTlsCertificate* server = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection));
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_UNKNOWN_CA;
  if (server) {
    const Ref<GSocketConnectable> identity(g_network_address_new(host_.c_str(), port_));
    GError* raw = nullptr;
    errors = g_tls_database_verify_chain(trust_, server, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
                                         nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &raw);
    const Error error(raw);
    if (error) errors = static_cast<GTlsCertificateFlags>(errors | G_TLS_CERTIFICATE_GENERIC_ERROR);
  }
  if (errors == 0) return;
  certificate_errors_ = errors;
  g_cancellable_cancel(cancel_);
}

Failure Transfer::io_failure(const GError* error) const {
  if (const auto bound = watch_.ended()) {
    switch (*bound) {
      case Bound::Stop:
        return cancelled_failure();
      case Bound::Deadline:
        return timeout_failure(watch_.elapsed_ms(), watch_.bytes_received());
      case Bound::Connect:
        return connect_timeout_failure(watch_.elapsed_ms());
      case Bound::LowSpeed:
        return stalled_failure(*request_.low_speed);
    }
  }
  if (certificate_errors_) return {FailureKind::Other, security_text(certificate_errors_)};
  if (error && error->domain == G_TLS_ERROR) return {FailureKind::Other, "SSL connect error: " + text_of(error)};
  return {FailureKind::Other, text_of(error)};
}

std::optional<Failure> Transfer::read_body(GInputStream* body) {
  std::string buffer(kReadSize, '\0');
  while (true) {
    GError* raw = nullptr;
    const gssize read = g_input_stream_read(body, buffer.data(), buffer.size(), cancel_, &raw);
    const Error error(raw);
    if (read < 0) {
      abandon(body);
      return io_failure(error.get());
    }
    if (read == 0) {
      // The whole body: the connection stays for the next request.
      g_input_stream_close(body, cancel_, nullptr);
      return std::nullopt;
    }
    const auto delivered = deliver_body(request_, received_, announced_,
                                        std::string_view(buffer.data(), static_cast<std::size_t>(read)), response_,
                                        [this](std::size_t bytes) { watch_.received(bytes); });
    received_ += delivered.bytes;
    if (!delivered.more) {
      abandon(body);
      return delivered.failure;
    }
  }
}

std::optional<Failure> Transfer::fetch(SoupSession* session, const std::string& url, std::optional<std::string>& next) {
  GError* raw = nullptr;
  const std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw));
  const Error parse_error(raw);
  if (!uri) return Failure{FailureKind::Other, "invalid URL: " + text_of(parse_error.get())};
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return Failure{FailureKind::Other, "invalid URL: no host"};
  host_ = host;
  port_ = static_cast<guint16>(g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 443);
  message_.reset(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
  if (!message_) return Failure{FailureKind::Other, "invalid URL: " + url};
  SoupMessage* message = message_.get();
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& line : request_.headers) {
    const auto header = split_header(line);
    if (!header) return Failure{FailureKind::Other, "invalid request header: " + line};
    soup_message_headers_append(headers, header->first.c_str(), header->second.c_str());
  }
  // Headers written: TCP and TLS are up, on a new connection or a kept one.
  g_signal_connect(message, "wrote-headers", G_CALLBACK(on_wrote_headers), this);
  g_signal_connect(message, "accept-certificate", G_CALLBACK(on_bad_certificate), this);
  g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), this);

  watch_.hop();
  GError* send_raw = nullptr;
  const Ref<GInputStream> body(soup_session_send(session, message, cancel_, &send_raw));
  const Error send_error(send_raw);
  if (!body) return io_failure(send_error.get());

  response_ = Response{static_cast<long>(soup_message_get_status(message)), {}, {}};
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* name, const char* value, gpointer headers) {
        static_cast<Headers*>(headers)->emplace_back(name, value);
      },
      &response_.headers);
  has_headers_ = true;

  auto verdict = judge_headers(request_, url, response_);
  if (auto* follow = std::get_if<FollowTo>(&verdict)) {
    abandon(body.get());
    next = std::move(follow->url);
    return std::nullopt;
  }
  if (auto* failure = std::get_if<Failure>(&verdict)) {
    abandon(body.get());
    return std::move(*failure);
  }
  announced_ = std::get<ReadBody>(verdict).announced;
  return read_body(body.get());
}

}  // namespace

// The session is made by a request, on its thread, and set up there before
// it sends anything: libsoup lets other threads only send on a session.
struct Client::Backend {
  Context context{g_main_context_new()};
  std::optional<Session> session;

  ~Backend() {
    ContextScope scope(context.get());
    session.reset();
  }
};

Client::Client() : backend_(std::make_unique<Backend>()) {}

Client::~Client() = default;

Outcome Client::get(const Request& request) {
  ContextScope scope(backend_->context.get());
  // Timers libsoup left here since the last request (idle connections) run
  // now, on the thread that owns the session's state.
  while (g_main_context_iteration(backend_->context.get(), FALSE)) {
  }
  if (!backend_->session || backend_->session->ca_file != request.ca_file) {
    backend_->session.reset();
    auto session = open_session(request.ca_file);
    if (!session) return Failure{FailureKind::Other, session.error()};
    backend_->session = std::move(*session);
  }
  SoupSession* session = backend_->session->soup.get();
  GTlsDatabase* trust = backend_->session->trust.get();

  const Ref<GCancellable> cancel(g_cancellable_new());
  const auto start = Clock::now();
  Watch watch(request, start, cancel.get());
  return follow_redirects(request, [&](const std::string& url) {
    Transfer transfer(request, watch, cancel.get(), trust);
    Hop hop;
    hop.failure = transfer.fetch(session, url, hop.next);
    hop.has_headers = transfer.has_headers();
    hop.response = std::move(transfer.response());
    return hop;
  });
}

}  // namespace nomlark::http
