// The HTTP client on WinHTTP, in asynchronous mode: every deadline is kept by
// the waiting thread, which closes the request handle when one passes, the
// one way that reliably ends a transfer stuck in the network. Redirects are
// followed here rather than by WinHTTP so that each target's scheme is
// checked before it is asked for.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/system_message.h"
#include "core/wide_text.h"
#include "http/http_client.h"

namespace nomlark::http {
namespace {

using Clock = std::chrono::steady_clock;

// Each read asks for at most this many bytes, and Exchange::buffer has exactly this size, so a
// read never writes past it.
constexpr DWORD kReadSize = 64 * 1024;

// Header text as WinHTTP hands it over: one character per received byte.
std::string bytes_of(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

// The decimal code is appended to the looked-up message, so two failures with the same wording can
// still be told apart.
std::string error_text(DWORD code) {
  return system_message(code, "WinHTTP failed", L"winhttp.dll") + " (error " + std::to_string(code) + ")";
}

// The checks run in order and a later match overwrites an earlier one, so with several flags set
// the revoked text wins, then the invalid CA, then the bad date, then the name mismatch; with no
// known flag the generic text stays.
std::string security_text(DWORD flags) {
  std::string what = "the server's certificate is not trusted";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) what = "the certificate is for another name";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) what = "the certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) what = "unable to get local issuer certificate";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) what = "the certificate was revoked";
  return "SSL certificate problem: " + what;
}

// Session and connection handles are owned through this deleter, while the request handle is
// closed by hand through Transfer::close so that its closing can be timed.
struct HandleClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleClose>;

struct CertFree {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;
struct StoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// What WinHTTP's threads report about one request to the thread that waits.
// It is shared with the request handle and freed when WinHTTP closes that.
struct Exchange {
  // Guards every field below: WinHTTP's callback threads write under it and the waiting thread
  // reads under it.
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the callback and cleared by Transfer::wait when it takes the result, so the end of each
  // operation is consumed exactly once.
  bool completed = false;   // the operation waited for has ended
  DWORD error = 0;          // how it failed, when it did
  // Zero after DATA_AVAILABLE means the body has ended; zero after READ_COMPLETE means nothing
  // more was read.
  DWORD count = 0;          // bytes available, or read, by the finished operation
  bool connected = false;   // the request went out: TCP and TLS are up
  // Flags from the SECURE_FAILURE notification, kept until waited_failure turns them into text.
  DWORD secure_failure = 0;
  char buffer[kReadSize];   // a read that is cut short still writes here
};

// The context is a heap-allocated shared_ptr set on the request handle; callbacks with no context,
// such as those for the session or a request whose context was never set, are ignored.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (!context) return;
  auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  // Copied before any delete, so the Exchange stays alive for the rest of this call even while the
  // holder is being freed.
  const std::shared_ptr<Exchange> exchange = *holder;
  // HANDLE_CLOSING is the last notification for the handle, so the holder's reference is dropped
  // here; the Transfer may still hold its own.
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  {
    std::lock_guard lock(exchange->mutex);
    switch (status) {
      // The connection is up, so from now on the connect deadline no longer applies and the
      // low-speed window may start.
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        exchange->connected = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) exchange->secure_failure = *static_cast<DWORD*>(info);
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        exchange->completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        exchange->completed = true;
        exchange->count = length;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        exchange->completed = true;
        exchange->count = *static_cast<DWORD*>(info);
        break;
      // Also ends the wait; the nonzero error makes Transfer::wait answer Failed.
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->completed = true;
        exchange->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
      default:
        // Other notifications return without notifying, so no waiter wakes for them.
        return;
    }
  }
  // Notifying after the lock is released lets the woken waiter take the mutex at once.
  exchange->changed.notify_all();
}

// The proxy the user's system names: found automatically where WinHTTP can,
// else the user's Internet settings.
HINTERNET open_session() {
  // When a session cannot be opened with automatic proxy discovery, the user's Internet settings
  // decide: a named proxy with its bypass list when one is set, else a direct connection.
  if (HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC))
    return session;
  // Zero-initialised, so every string stays null when the settings query fails and the freeing
  // loop below skips it.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  HINTERNET session = nullptr;
  if (WinHttpGetIEProxyConfigForCurrentUser(&config) && config.lpszProxy) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, config.lpszProxy,
                          config.lpszProxyBypass ? config.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  } else {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC);
  }
  // The strings filled in by WinHttpGetIEProxyConfigForCurrentUser belong to the caller and are
  // freed with GlobalFree.
  for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
    if (text) GlobalFree(text);
  return session;
}

// The certificates of a PEM file, in a store of their own.
Result<Store> read_ca_file(const std::string& path) {
  std::ifstream file(std::filesystem::path(widen(path)), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  // An unopened or unreadable file leaves the stream's failbit set, which is caught here.
  if (!file) return Err{"cannot read the CA file " + path};
  const std::string pem = text.str();
  // An in-memory store holding only the file's certificates, so that verify_server's root lookup
  // can match nothing else.
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return Err{"cannot open a certificate store: " + error_text(GetLastError())};
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  std::size_t found = 0;
  // Each search for the next BEGIN marker starts one byte past the last one; a block with no END
  // stops the scan, while a block that fails to decode or to be added is skipped rather than
  // failing the file.
  for (auto at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    const auto stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    // The first call, with a null buffer, only reports the decoded size; the second call decodes
    // into a buffer of that size.
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                         nullptr))
      ++found;
  }
  // The file counts as valid only when at least one certificate was added to the store.
  if (found == 0) return Err{"no certificate in the CA file " + path};
  return store;
}

// With an extra CA, WinHTTP is told to accept an unknown root; the server's
// chain must then end at one of the file's certificates and pass the SSL
// policy for the host name.
Status verify_server(HINTERNET request, HCERTSTORE trusted, const std::wstring& host) {
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  // The returned certificate context belongs to the caller, which is why it is wrapped in Cert.
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
    return Err{"SSL certificate problem: the server sent no certificate"};
  const Cert server(raw);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  // The file's store is passed as an extra store, so the chain can be built up to a root that the
  // system store does not have.
  if (!CertGetCertificateChain(nullptr, server.get(), nullptr, trusted, &para, 0, nullptr, &raw_chain))
    return Err{"SSL certificate problem: " + error_text(GetLastError())};
  const Chain chain(raw_chain);
  // The first simple chain runs from the server's certificate upward, and its last element is the
  // topmost certificate found.
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  if (!simple || simple->cElement == 0) return Err{"SSL certificate problem: no certificate chain"};
  const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // CERT_FIND_EXISTING looks for an identical certificate in the file's store; the chain fails
  // unless its top is one of the file's own certificates.
  const Cert known(CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr));
  if (!known) return Err{"SSL certificate problem: unable to get local issuer certificate"};

  // A copy is made because pwszServerName takes a non-const pointer.
  std::wstring name = host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The unknown root is ignored here because it was already matched against the file; the name and
  // the other SSL policy checks still apply.
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
    return Err{"SSL certificate problem: " + error_text(GetLastError())};
  if (verdict.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
    return Err{"SSL: no alternative certificate subject name matches target host name"};
  if (verdict.dwError != 0) {
    char code[16];
    // Eight lower-case hex digits; for example, 0x1234 is printed as "0x00001234".
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(verdict.dwError));
    return Err{std::string("SSL certificate problem: the chain fails the SSL policy (") + code + ")"};
  }
  return {};
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

Result<Target> crack(const std::string& url) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl point into `wide` rather than copy, so the strings are
  // built from pointer and length while `wide` still lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return Err{"invalid URL: " + error_text(GetLastError())};
  Target target{parts.nScheme == INTERNET_SCHEME_HTTPS, std::wstring(parts.lpszHostName, parts.dwHostNameLength),
                parts.nPort, std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)};
  // A fragment is the client's own.
  std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  // With no '#', find returns npos and min keeps the whole text; otherwise "?a=1#top" becomes
  // "?a=1".
  extra.resize(std::min(extra.size(), extra.find(L'#')));
  target.path += extra;
  // A URL with no path and no query is asked for as "/".
  if (target.path.empty()) target.path = L"/";
  return target;
}

// One request of an exchange, from sending it to its last byte.
class Transfer {
 public:
  // request_ is held by reference, so the Request must outlive the Transfer; start_ is shared by
  // every hop, so the overall deadline includes redirects.
  Transfer(const Request& request, Clock::time_point start) : request_(request), start_(start) {}

  // Fetches `url`; answers the next URL when a redirect is to be followed.
  std::optional<Failure> fetch(HINTERNET session, const std::string& url, HCERTSTORE trusted,
                               std::optional<std::string>& next);

  Response& response() { return response_; }
  bool has_headers() const { return has_headers_; }

 private:
  enum class Waited { Done, Failed, Timeout, ConnectTimeout, Stalled, Cancelled };

  Waited wait();
  Failure waited_failure(Waited waited);
  std::optional<Failure> read_body();
  void count(std::size_t bytes);
  void close();

  const Request& request_;
  Clock::time_point start_;
  // Set when this hop starts connecting; the connect deadline is measured from here.
  Clock::time_point hop_start_;
  // A fresh Exchange is made for each fetch.
  std::shared_ptr<Exchange> exchange_;
  Handle connection_;
  HINTERNET handle_ = nullptr;  // the request; closed through close()
  Response response_;
  bool has_headers_ = false;
  // The body size taken from the headers' verdict and passed on to deliver_body.
  std::optional<std::uint64_t> announced_;
  std::size_t received_ = 0;
  Clock::time_point window_start_{};  // the low-speed window, once connected
  // Bytes received since window_start_; count() resets both once the window has seen enough.
  std::size_t window_bytes_ = 0;
};

// Waits for the operation under way. A deadline that has passed ends the
// transfer even when the operation is done: WinHTTP may complete an
// operation on the calling thread, so a trickle never lets a wait time out.
Transfer::Waited Transfer::wait() {
  // A copy, so the stop callback's lambda holds its own reference to the Exchange.
  const std::shared_ptr<Exchange> exchange = exchange_;
  // Wakes the wait below. Holding the lock to notify means the wake cannot
  // fall between its check of the stop and its sleep.
  const std::stop_callback wake(request_.stop, [exchange] {
    std::lock_guard lock(exchange->mutex);
    exchange->changed.notify_all();
  });
  std::unique_lock lock(exchange_->mutex);
  while (true) {
    // This check is made under the same lock that the stop callback takes to notify, so a stop is
    // seen either here or as a wake-up during the wait.
    if (request_.stop.stop_requested()) return Waited::Cancelled;
    const auto now = Clock::now();
    std::optional<Clock::time_point> until;
    Waited reason = Waited::Timeout;
    // Keeps the earliest deadline and its reason: with an overall deadline 30 s after start and a
    // connect deadline 5 s after hop start, the connect one wins until the connection is up.
    const auto sooner = [&](Clock::time_point at, Waited why) {
      if (!until || at < *until) {
        until = at;
        reason = why;
      }
    };
    // A deadline of zero or less imposes no limit.
    if (request_.deadline.count() > 0) sooner(start_ + request_.deadline, Waited::Timeout);
    if (!exchange_->connected && request_.connect_deadline.count() > 0)
      sooner(hop_start_ + request_.connect_deadline, Waited::ConnectTimeout);
    if (exchange_->connected && request_.low_speed) {
      // The low-speed window opens on the first wait after the connection is up.
      if (window_start_ == Clock::time_point{}) window_start_ = now;
      sooner(window_start_ + request_.low_speed->window, Waited::Stalled);
    }
    if (until && now >= *until) return reason;
    if (exchange_->completed) break;
    if (until) {
      // A timeout or a spurious wake only loops back, where the deadlines and completion are
      // checked again.
      exchange_->changed.wait_until(lock, *until);
    } else {
      exchange_->changed.wait(lock);
    }
  }
  // Cleared so that the next operation waits for its own completion; the error stays for
  // waited_failure.
  exchange_->completed = false;
  return exchange_->error ? Waited::Failed : Waited::Done;
}

Failure Transfer::waited_failure(Waited waited) {
  // Milliseconds since the start of the whole exchange, not of this hop.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  switch (waited) {
    case Waited::Timeout:
      return timeout_failure(elapsed, received_);
    case Waited::ConnectTimeout:
      return connect_timeout_failure(elapsed);
    case Waited::Cancelled:
      return cancelled_failure();
    case Waited::Stalled:
      return stalled_failure(*request_.low_speed);
    default:
      break;
  }
  // Failed, and any other reason not listed above, are described by the error the callback stored.
  DWORD error = 0;
  DWORD secure = 0;
  {
    std::lock_guard lock(exchange_->mutex);
    error = exchange_->error;
    secure = exchange_->secure_failure;
  }
  if (error == ERROR_WINHTTP_SECURE_FAILURE) return {FailureKind::Other, security_text(secure)};
  if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) return {FailureKind::Other, "SSL connect error: " + error_text(error)};
  return {FailureKind::Other, error_text(error)};
}

void Transfer::close() {
  // Closing the request makes WinHTTP abandon any pending operation and later send HANDLE_CLOSING,
  // which frees the holder.
  if (handle_) WinHttpCloseHandle(handle_);
  handle_ = nullptr;
}

// The low-speed window starts again once it has seen its bytes.
void Transfer::count(std::size_t bytes) {
  // received_ is the running total for the timeout message, while window_bytes_ counts only toward
  // the current low-speed window.
  received_ += bytes;
  window_bytes_ += bytes;
  if (request_.low_speed &&
      window_bytes_ >= request_.low_speed->bytes_per_second * static_cast<std::size_t>(request_.low_speed->window.count())) {
    window_start_ = Clock::now();
    window_bytes_ = 0;
  }
}

// Asks how much has arrived before reading it: a read of more than that may
// block the calling thread until it is all there, beyond every deadline.
std::optional<Failure> Transfer::read_body() {
  while (true) {
    // Asynchronous: the result arrives through DATA_AVAILABLE and is picked up by wait().
    if (!WinHttpQueryDataAvailable(handle_, nullptr)) return Failure{FailureKind::Other, error_text(GetLastError())};
    if (const auto waited = wait(); waited != Waited::Done) return waited_failure(waited);
    DWORD available = 0;
    {
      std::lock_guard lock(exchange_->mutex);
      available = exchange_->count;
    }
    // Nothing available means the body has ended.
    if (available == 0) return std::nullopt;
    while (available > 0) {
      // Reads into the shared buffer, never more than has been announced as available nor more
      // than the buffer holds.
      if (!WinHttpReadData(handle_, exchange_->buffer, std::min(available, kReadSize), nullptr))
        return Failure{FailureKind::Other, error_text(GetLastError())};
      if (const auto waited = wait(); waited != Waited::Done) return waited_failure(waited);
      DWORD read = 0;
      {
        std::lock_guard lock(exchange_->mutex);
        read = exchange_->count;
      }
      if (read == 0) return std::nullopt;
      // min stops the remaining count from wrapping below zero when a read returns more than was
      // announced.
      available -= std::min(read, available);
      // The lambda routes through count(), which keeps received_ and the low-speed window up to
      // date.
      const auto delivered = deliver_body(request_, received_, announced_, std::string_view(exchange_->buffer, read),
                                          response_, [this](std::size_t bytes) { count(bytes); });
      // When no more is wanted, the failure is empty if the body simply ended.
      if (!delivered.more) return delivered.failure;
    }
  }
}

// Steps run in a fixed order: crack the URL, connect, open the request, set the context, set
// options and headers, send, verify the server, receive, parse the headers, judge them, then read
// the body.
std::optional<Failure> Transfer::fetch(HINTERNET session, const std::string& url, HCERTSTORE trusted,
                                       std::optional<std::string>& next) {
  auto target = crack(url);
  if (!target) return Failure{FailureKind::Other, target.error()};
  // Taken before connecting, so the connect deadline also covers name lookup and the TLS
  // handshake.
  hop_start_ = Clock::now();
  connection_.reset(WinHttpConnect(session, target->host.c_str(), target->port, 0));
  if (!connection_) return Failure{FailureKind::Other, error_text(GetLastError())};
  handle_ = WinHttpOpenRequest(connection_.get(), L"GET", target->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0);
  if (!handle_) return Failure{FailureKind::Other, error_text(GetLastError())};
  exchange_ = std::make_shared<Exchange>();
  // Freed by the callback when the handle closes, so that a late callback
  // never finds the exchange gone.
  auto* holder = new std::shared_ptr<Exchange>(exchange_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  // The context is set before sending, so that every callback for this request finds the exchange;
  // on failure no callback will carry the holder, so it is freed here.
  if (!WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    const DWORD error = GetLastError();
    WinHttpCloseHandle(handle_);
    handle_ = nullptr;
    return Failure{FailureKind::Other, error_text(error)};
  }
  // From here on, every return closes the request, including the redirect and failure paths.
  struct Closer {
    Transfer& t;
    ~Closer() { t.close(); }
  } closer{*this};

  // With WinHTTP's own redirects disabled, a 3xx answer reaches judge_headers, which decides
  // whether to follow it.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  // With a CA file, WinHTTP accepts an unknown root, and verify_server does the real check once
  // the request has been sent.
  if (trusted && target->secure) {
    DWORD flags = 0;
    DWORD size = sizeof flags;
    WinHttpQueryOption(handle_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size);
    flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(handle_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  for (const auto& header : request_.headers) {
    const std::wstring line = widen(header);
    if (!WinHttpAddRequestHeaders(handle_, line.c_str(), static_cast<DWORD>(line.size()), WINHTTP_ADDREQ_FLAG_ADD))
      return Failure{FailureKind::Other, "header " + header + ": " + error_text(GetLastError())};
  }

  // The context is passed again as this send's context value.
  if (!WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
    return Failure{FailureKind::Other, error_text(GetLastError())};
  if (const auto waited = wait(); waited != Waited::Done) return waited_failure(waited);
  // The server is verified after the TLS handshake and before the response is received, so no
  // response is taken from a server that fails the check.
  if (trusted && target->secure) {
    if (auto verified = verify_server(handle_, trusted, target->host); !verified)
      return Failure{FailureKind::Other, verified.error()};
  }
  if (!WinHttpReceiveResponse(handle_, nullptr)) return Failure{FailureKind::Other, error_text(GetLastError())};
  if (const auto waited = wait(); waited != Waited::Done) return waited_failure(waited);

  DWORD status = 0;
  DWORD size = sizeof status;
  // If this query fails, status stays 0.
  WinHttpQueryHeaders(handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  response_ = Response{static_cast<long>(status), {}, {}};
  size = 0;
  // With a null buffer this call only reports the size needed, in bytes.
  WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    // The size reported by the second call leaves out the terminating null, so it is trimmed away.
    raw.resize(size / sizeof(wchar_t));
    std::istringstream lines(bytes_of(raw));
    std::string line;
    std::getline(lines, line);  // the status line
    while (std::getline(lines, line)) {
      // Header lines end in CRLF and getline removes only the LF; the blank last line has no colon
      // and is skipped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      // Spaces and tabs are trimmed at both ends: "Content-Type:  text/html " gives the value
      // "text/html".
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      response_.headers.emplace_back(line.substr(0, colon), std::move(value));
    }
  }
  // Set before the headers are judged, so a hop that then fails still reports that headers
  // arrived.
  has_headers_ = true;

  // The verdict is one of FollowTo, Failure or ReadBody.
  auto verdict = judge_headers(request_, url, response_);
  if (auto* follow = std::get_if<FollowTo>(&verdict)) {
    next = std::move(follow->url);
    return std::nullopt;
  }
  if (auto* failure = std::get_if<Failure>(&verdict)) return std::move(*failure);
  announced_ = std::get<ReadBody>(verdict).announced;
  return read_body();
}

}  // namespace

struct Client::Backend {
  Handle session;
};

// If the session cannot be opened, it stays null and get() reports the failure.
Client::Client() : backend_(std::make_unique<Backend>()) {
  backend_->session.reset(open_session());
  if (!backend_->session) return;
  // The callback is set on the session, and the connections and requests opened from it inherit
  // it.
  WinHttpSetStatusCallback(backend_->session.get(), on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  // The deadlines of each request rule; WinHTTP's own would cut slow but
  // healthy transfers.
  WinHttpSetTimeouts(backend_->session.get(), 0, 0, 0, 0);
}

Client::~Client() = default;

Outcome Client::get(const Request& request) {
  if (!backend_->session) return Failure{FailureKind::Other, "cannot create an HTTP client: " + error_text(GetLastError())};
  // The CA file is read once per get and its store is shared by every hop.
  std::optional<Store> trusted;
  if (!request.ca_file.empty()) {
    auto store = read_ca_file(request.ca_file);
    if (!store) return Failure{FailureKind::Other, store.error()};
    trusted = std::move(*store);
  }
  // Taken once, so every hop counts against the same overall deadline.
  const auto start = Clock::now();
  // Each URL, the first and every redirect target, gets a fresh Transfer.
  return follow_redirects(request, [&](const std::string& url) {
    Transfer transfer(request, start);
    Hop hop;
    hop.failure = transfer.fetch(backend_->session.get(), url, trusted ? trusted->get() : nullptr, hop.next);
    hop.has_headers = transfer.has_headers();
    hop.response = std::move(transfer.response());
    return hop;
  });
}

}  // namespace nomlark::http
