#include "app_server/app_server.h"

#include <microhttpd.h>

#include <cstring>
#include <memory>

namespace nomlark {
namespace {

class MhdServer final : public AppServer {
 public:
  MhdServer(ServeContext context, NativeSocket socket) : context_(std::move(context)), socket_(socket) {}
  ~MhdServer() override {
    if (daemon_) MHD_stop_daemon(daemon_);
  }

  Status start() {
    // One thread answers every request: with decoded files kept, answering is
    // cheap, and a second thread only competed with the page's own for the
    // cores, slowing the slowest answers. MHD picks the system's best polling
    // (epoll on Linux) and hands the raw path (the query already cut) because
    // unescaping is ours.
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_SUPPRESS_DATE_NO_CLOCK,
                               0, nullptr, nullptr, &MhdServer::handle, this,
                               MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket_),
                               MHD_OPTION_CONNECTION_TIMEOUT, 60u,
                               MHD_OPTION_UNESCAPE_CALLBACK, &MhdServer::keep_escaped, nullptr,
                               MHD_OPTION_END);
    if (!daemon_) {
      close_socket(socket_);
      return Err{"the HTTP server could not be started"};
    }
    return {};
  }

 private:
  static void release_body(void* held) { const std::unique_ptr<Body> body(static_cast<Body*>(held)); }

  static size_t keep_escaped(void*, struct MHD_Connection*, char* s) { return std::strlen(s); }

  static MHD_Result handle(void* cls, struct MHD_Connection* connection, const char* url, const char*,
                           const char*, const char*, size_t* upload_size, void** request_state) {
    // Every method gets the same answer; a request body is read and dropped.
    static int started;
    if (*request_state == nullptr) {
      *request_state = &started;
      return MHD_YES;
    }
    if (*upload_size != 0) {
      *upload_size = 0;
      return MHD_YES;
    }
    const auto* self = static_cast<MhdServer*>(cls);
    Answer answer = answer_request(self->context_, url);
    // The response sends the body in place and holds it until MHD is done,
    // even when the cache lets go of it meanwhile.
    auto held = std::make_unique<Body>(std::move(answer.body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<char*>((*held)->data()), &MhdServer::release_body, held.get());
    if (!response) return MHD_NO;
    held.release();
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
  }

  ServeContext context_;
  NativeSocket socket_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<AppServer>> start_app_server(ServeContext context, uint16_t port) {
  auto socket = listen_on_localhost(port);
  if (!socket) return socket.err();
  return serve_on(std::move(context), *socket);
}

Result<std::unique_ptr<AppServer>> serve_on(ServeContext context, NativeSocket listening) {
  auto server = std::make_unique<MhdServer>(std::move(context), listening);
  if (auto started = server->start(); !started) return started.err();
  return std::unique_ptr<AppServer>(std::move(server));
}

}  // namespace nomlark
