// pick_free_port: resolve "localhost", bind the first address that accepts, keep its port.
// Called once by main() at start-up; the socket is closed before the server is started.
#include "port_probe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fatal_error.h"

namespace tlv::host {

namespace {

// The port bound on `fd`, or 0 when the system cannot tell.
std::uint16_t bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

}  // namespace

std::uint16_t pick_free_port() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo("localhost", "0", &hints, &found); rc != 0)
    throw FatalError(kBindFailedText, gai_strerror(rc));

  std::string last_error = "no address for localhost";
  std::uint16_t port = 0;
  for (addrinfo* ai = found; ai != nullptr && port == 0; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 1) == 0)
      port = bound_port(fd);
    else
      last_error = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  if (port == 0) throw FatalError(kBindFailedText, last_error);
  return port;
}

}  // namespace tlv::host
