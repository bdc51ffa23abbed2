#include "app_server/listen_socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nomlark {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

Result<NativeSocket> listen_on_localhost(uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo("localhost", service.c_str(), &hints, &found); rc != 0) {
    return Err{std::string("failed to resolve localhost:") + service + ": " + gai_strerror(rc)};
  }
  std::string last_error = "no address for localhost";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = os_error(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
      freeaddrinfo(found);
      return NativeSocket{fd};
    }
    last_error = os_error(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return Err{last_error};
}

void close_socket(NativeSocket socket) { ::close(static_cast<int>(socket)); }

}  // namespace nomlark
