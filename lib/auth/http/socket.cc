#include "auth/http/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "logger.h"

AddrInformation::AddrInformation(const std::string& port) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  if (getaddrinfo("127.0.0.1", port.c_str(), &hints, &list) != 0) {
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

}  // namespace

void Socket::PrepareListenSocket(const std::string& port) {
  AddrInformation addresses(port);
  for (const addrinfo* a = addresses.Get(); a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd == -1) continue;
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      Close();
      throw std::runtime_error("Unable to reuse the address.");
    }
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    Close();
  }
  if (fd == -1) throw std::runtime_error("Can not start listening on port: " + port);
  if (!SetNonBlocking(fd)) {
    Close();
    throw std::runtime_error("Unable to set socket to non-blocking mode.");
  }
  if (listen(fd, 10) != 0) {
    Close();
    throw std::runtime_error("Can not start listening on port: " + port);
  }
}

int Socket::Accept() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

ssize_t Socket::ReceiveSome(std::string& into, std::size_t max, int timeoutMs) const {
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready <= 0) return -1;
  char buffer[4096];
  const std::size_t room = max > sizeof buffer ? sizeof buffer : max;
  const ssize_t n = recv(fd, buffer, room, 0);
  if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  return n;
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

void Selector::Register(int fd) {
  if (fd < 0) {
    OMBREL_LOG_TRACE("File descriptor is negative.");
    return;
  }
  registered = fd;
}

void Selector::Unregister(int fd) {
  if (fd == registered) registered = -1;
}

bool Selector::Select(int timeoutMs) const {
  if (registered < 0) {
    poll(nullptr, 0, timeoutMs);
    return false;
  }
  // poll, not select: a descriptor number of 1024 or more works as well.
  pollfd p{registered, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}
