#pragma once
// The loopback listener's sockets: the listening sockets bound to the loopback
// addresses and the accepted connections. Every descriptor is close-on-exec, so
// a browser started while the listener runs never inherits it (and never keeps
// the port).

#include <netdb.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The address list of one numeric host and one port, released on destruction.
// Throws when the port text cannot be resolved.
class AddrInformation {
 public:
  AddrInformation(const std::string& host, const std::string& port);
  ~AddrInformation();
  AddrInformation(const AddrInformation&) = delete;
  AddrInformation& operator=(const AddrInformation&) = delete;
  const addrinfo* Get() const { return list; }

 private:
  addrinfo* list = nullptr;
};

// One descriptor; its owner closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd(fd) {}

  // Binds and listens on the numeric `host` at the port ("0": any free port),
  // non-blocking. Throws with the reason.
  void PrepareListenSocket(const std::string& port, const std::string& host = "127.0.0.1");
  // The next waiting connection (close-on-exec, non-blocking), or -1.
  int Accept() const;
  // Appends the bytes waiting now (at most `max`) without blocking. The number
  // of bytes read, 0 when the peer has closed, -1 when nothing was waiting or
  // on failure.
  ssize_t ReceiveAvailable(std::string& into, std::size_t max) const;
  // Sends everything (waiting up to a second whenever the peer is slow). The
  // bytes sent, or the last failed result when none were.
  ssize_t Send(const char* data, std::size_t length) const;
  bool Close();
  int GetListenPort() const;
  int Descriptor() const { return fd; }

 private:
  // 0, or the errno of the step that failed (EADDRINUSE when the port is taken).
  int TryListen(const std::string& port, const std::string& host);
  friend std::vector<Socket> ListenOnLoopback(const std::string& port);

  int fd = -1;
};

// Listening sockets on 127.0.0.1 and [::1] at one port, so that "localhost"
// reaches this listener whichever of the two the browser resolves it to, and
// no other local process can hold the other one. The port counts as taken when
// either address is; with "0" a port free on both is chosen. Without IPv6 on
// the host only 127.0.0.1 is held (nobody can hold [::1] then). Throws with the
// reason.
std::vector<Socket> ListenOnLoopback(const std::string& port);
