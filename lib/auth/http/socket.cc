#include "auth/http/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "logger.h"

AddrInformation::AddrInformation(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) {
    list = nullptr;
    throw std::runtime_error("Unable to get address information.");
  }
}

AddrInformation::~AddrInformation() {
  if (list != nullptr) freeaddrinfo(list);
}

namespace {

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

// A second listening socket for a port "0" search: how many ports to try.
constexpr int PORT_SEARCH_ATTEMPTS = 32;

}  // namespace

int Socket::TryListen(const std::string& port, const std::string& host) {
  std::unique_ptr<AddrInformation> addresses;
  try {
    addresses = std::make_unique<AddrInformation>(host, port);
  } catch (const std::runtime_error&) {
    return EADDRNOTAVAIL;
  }
  int error = EADDRNOTAVAIL;
  for (const addrinfo* a = addresses->Get(); a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd == -1) {
      error = errno;
      continue;
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      Close();
      throw std::runtime_error("Unable to reuse the address.");
    }
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    error = errno;
    Close();
  }
  if (fd == -1) return error;
  if (!SetNonBlocking(fd)) {
    Close();
    throw std::runtime_error("Unable to set socket to non-blocking mode.");
  }
  if (listen(fd, 10) != 0) {
    error = errno;
    Close();
    return error;
  }
  return 0;
}

void Socket::PrepareListenSocket(const std::string& port, const std::string& host) {
  { AddrInformation check(host, port); }  // an unresolvable port is its own failure
  if (TryListen(port, host) != 0) throw std::runtime_error("Can not start listening on port: " + port);
}

std::vector<Socket> ListenOnLoopback(const std::string& port) {
  { AddrInformation check("127.0.0.1", port); }
  for (int attempt = 0; attempt < PORT_SEARCH_ATTEMPTS; ++attempt) {
    Socket v4;
    if (v4.TryListen(port, "127.0.0.1") != 0) break;
    Socket v6;
    const int error = v6.TryListen(std::to_string(v4.GetListenPort()), "::1");
    if (error == 0) return {v4, v6};
    if (error != EADDRINUSE && error != EACCES) {
      // No IPv6 loopback on this host: nobody can listen there, the browser cannot reach it.
      OMBREL_LOG_DEBUG("[AUTH] No IPv6 loopback address; listening on 127.0.0.1 only");
      return {v4};
    }
    v4.Close();
    // A fixed port taken on [::1] is taken; a chosen one is chosen again.
    if (port != "0") break;
  }
  throw std::runtime_error("Can not start listening on port: " + port);
}

int Socket::Accept() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

ssize_t Socket::ReceiveAvailable(std::string& into, std::size_t max) const {
  char buffer[4096];
  ssize_t total = 0;
  while (max > 0) {
    const std::size_t room = max > sizeof buffer ? sizeof buffer : max;
    const ssize_t n = recv(fd, buffer, room, 0);
    if (n <= 0) return total > 0 ? total : n;
    into.append(buffer, static_cast<std::size_t>(n));
    total += n;
    max -= static_cast<std::size_t>(n);
  }
  return total;
}

ssize_t Socket::Send(const char* data, std::size_t length) const {
  std::size_t sent = 0;
  ssize_t last = 0;
  while (sent < length) {
    // A browser that closed its tab must not raise SIGPIPE in the application.
    last = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
    if (last > 0) {
      sent += static_cast<std::size_t>(last);
      continue;
    }
    if (last < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0) continue;
    }
    break;
  }
  return sent > 0 ? static_cast<ssize_t>(sent) : last;
}

bool Socket::Close() {
  if (fd == -1) return false;
  const bool ok = close(fd) == 0;
  fd = -1;
  return ok;
}

int Socket::GetListenPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int port = 0;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  OMBREL_LOG_TRACE("Listen port:", port);
  return port;
}
