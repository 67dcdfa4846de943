#pragma once
// The loopback listener's sockets: the listening socket bound to 127.0.0.1 and
// the accepted connections. Every descriptor is close-on-exec, so a browser
// started while the listener runs never inherits it (and never keeps the port).

#include <netdb.h>
#include <sys/types.h>

#include <string>

// The address list of the loopback address and one port, released on
// destruction. Throws when the port text cannot be resolved.
class AddrInformation {
 public:
  explicit AddrInformation(const std::string& port);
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

  // Binds and listens on 127.0.0.1 at the port ("0": any free port),
  // non-blocking. Throws with the reason.
  void PrepareListenSocket(const std::string& port);
  // The next waiting connection (close-on-exec, non-blocking), or -1.
  int Accept() const;
  // Waits up to `timeoutMs` for bytes and appends what arrived. The number of
  // bytes read, 0 when the peer has closed, -1 on failure or when nothing came.
  ssize_t ReceiveSome(std::string& into, std::size_t max, int timeoutMs) const;
  // Sends everything (waiting up to a second whenever the peer is slow). The
  // bytes sent, or the last failed result when none were.
  ssize_t Send(const char* data, std::size_t length) const;
  bool Close();
  int GetListenPort() const;
  int Descriptor() const { return fd; }

 private:
  int fd = -1;
};

// Waits for the listening socket to become readable.
class Selector {
 public:
  void Register(int fd);
  void Unregister(int fd);
  // True when a registered descriptor became readable within the timeout.
  bool Select(int timeoutMs) const;

 private:
  int registered = -1;
};
