// The fake Discord's endpoint on Windows: a named pipe server with
// overlapped I/O, so that every wait has a limit and the fake can stop.
#include <windows.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "discord/named_pipe_transport.h"
#include "fake_peer.h"

namespace nomlark::discord::testing {
namespace {

constexpr DWORD kBufferSize = 64 << 10;

DWORD wait_ms(std::chrono::milliseconds wait) { return static_cast<DWORD>(wait.count()); }

// The names are ASCII; these keep them so both ways.
std::wstring wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
std::string narrow(const std::wstring& ascii) {
  std::string out;
  for (const wchar_t c : ascii) out += static_cast<char>(c);
  return out;
}

HANDLE new_event() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) throw std::runtime_error("fake Discord: no event: error " + std::to_string(GetLastError()));
  return event;
}

// Ends an overlapped operation that may still run, so its buffer and
// OVERLAPPED can go.
void cancel(HANDLE handle, OVERLAPPED& overlapped) {
  CancelIoEx(handle, &overlapped);
  DWORD ignored = 0;
  GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
}

class PipeConnection final : public PeerConnection {
 public:
  explicit PipeConnection(HANDLE pipe)
      : pipe_(pipe), read_event_(new_event()), write_event_(new_event()), buffer_(kBufferSize) {}
  ~PipeConnection() override {
    if (reading_) cancel(pipe_, read_);
    // No DisconnectNamedPipe: it would throw away what the client has not
    // read yet, such as the close frame before a hang-up.
    CloseHandle(pipe_);
    CloseHandle(read_event_);
    CloseHandle(write_event_);
  }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  std::optional<size_t> read_some(char* out, size_t size, std::chrono::milliseconds wait) override {
    if (begin_ == end_) {
      // A read that is not finished in time stays pending for the next call.
      if (!reading_) {
        read_ = {};
        read_.hEvent = read_event_;
        if (!ReadFile(pipe_, buffer_.data(), kBufferSize, nullptr, &read_) && GetLastError() != ERROR_IO_PENDING)
          return std::nullopt;
        reading_ = true;
      }
      if (WaitForSingleObject(read_event_, wait_ms(wait)) != WAIT_OBJECT_0) return 0;
      reading_ = false;
      DWORD n = 0;
      if (!GetOverlappedResult(pipe_, &read_, &n, FALSE) && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
      begin_ = 0;
      end_ = n;
    }
    const size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_.data() + begin_, n, out);
    begin_ += n;
    return n;
  }

  void send(const std::string& bytes) override {
    OVERLAPPED write{};
    write.hEvent = write_event_;
    if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write) &&
        GetLastError() != ERROR_IO_PENDING)
      return;
    // A client that stopped reading must not hold the fake for ever.
    if (WaitForSingleObject(write_event_, 5000) != WAIT_OBJECT_0) cancel(pipe_, write);
  }

 private:
  HANDLE pipe_;
  HANDLE read_event_;
  HANDLE write_event_;
  OVERLAPPED read_{};
  bool reading_ = false;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Keeps one free instance of the pipe waiting for a client at all times, so
// that a client arriving while another is served connects and waits, as a
// socket's backlog lets it.
class PipeListener final : public PeerListener {
 public:
  explicit PipeListener(std::wstring name) : name_(std::move(name)), event_(new_event()) { wait_for_client(true); }
  ~PipeListener() override {
    if (instance_ != INVALID_HANDLE_VALUE) {
      if (!connected_) cancel(instance_, connect_);
      CloseHandle(instance_);
    }
    CloseHandle(event_);
  }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  std::unique_ptr<PeerConnection> accept(std::chrono::milliseconds wait) override {
    if (!connected_) {
      if (WaitForSingleObject(event_, wait_ms(wait)) != WAIT_OBJECT_0) return nullptr;
      DWORD ignored = 0;
      if (!GetOverlappedResult(instance_, &connect_, &ignored, FALSE)) {
        // The client left before it was taken: offer the instance afresh.
        CloseHandle(instance_);
        instance_ = INVALID_HANDLE_VALUE;
        wait_for_client(false);
        return nullptr;
      }
    }
    auto connection = std::make_unique<PipeConnection>(instance_);
    instance_ = INVALID_HANDLE_VALUE;
    wait_for_client(false);
    return connection;
  }

 private:
  void wait_for_client(bool first) {
    // The first instance claims the name: a pipe of that name left by
    // anything else is an error, not a peer to share with.
    instance_ = CreateNamedPipeW(name_.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
    if (instance_ == INVALID_HANDLE_VALUE)
      throw std::runtime_error("fake Discord cannot listen at " + narrow(name_) + ": error " +
                               std::to_string(GetLastError()));
    connect_ = {};
    connect_.hEvent = event_;
    connected_ = false;
    if (ConnectNamedPipe(instance_, &connect_)) {
      connected_ = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
      connected_ = true;
    } else if (GetLastError() != ERROR_IO_PENDING) {
      const DWORD code = GetLastError();
      CloseHandle(instance_);
      instance_ = INVALID_HANDLE_VALUE;
      throw std::runtime_error("fake Discord cannot wait for clients: error " + std::to_string(code));
    }
  }

  std::wstring name_;
  HANDLE event_;
  HANDLE instance_ = INVALID_HANDLE_VALUE;
  OVERLAPPED connect_{};
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<PeerListener> PeerListener::listen(const std::string& endpoint) {
  return std::make_unique<PipeListener>(wide(endpoint));
}

struct IpcEndpoints::Place {
  std::wstring prefix;
};

IpcEndpoints::IpcEndpoints()
    : place_(std::make_unique<Place>(Place{L"\\\\.\\pipe\\nomlark-test-" + std::to_wstring(GetCurrentProcessId()) +
                                           L"-" + std::to_wstring(std::random_device{}()) + L"-"})) {}
IpcEndpoints::~IpcEndpoints() = default;

std::string IpcEndpoints::name(int index) const {
  return narrow(place_->prefix + L"discord-ipc-" + std::to_wstring(index));
}

TransportOpener IpcEndpoints::opener() const {
  std::vector<std::wstring> names;
  for (int i = 0; i < 10; ++i) names.push_back(wide(name(i)));
  return [names] { return open_first_pipe(names); };
}

}  // namespace nomlark::discord::testing
