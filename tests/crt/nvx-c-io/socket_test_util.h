#pragma once

#include "io_test_util.h"

#include <nvx/io/socket.h>

#include <string>

namespace io_test {

/*
 * A python3 TCP peer on a loopback address. It prints its port, then the accepted connection's
 * peer address and port; the modes:
 *   echo  - sends back everything until the end of the stream, then closes;
 *   stall - reads nothing until told "drain N" (reads N bytes, prints "drained"), then "reset"
 *           closes with SO_LINGER 0 (a reset) and prints "reset".
 */
class PythonPeer {
  public:
    PythonPeer(const std::string &mode, const std::string &host);
    ~PythonPeer();
    uint32_t port() const { return port_; }
    std::string ReadLine();
    void Send(const std::string &line);

  private:
    int pid_ = -1;
    int to_child_ = -1;
    FILE *from_child_ = nullptr;
    uint32_t port_ = 0;
};

nvx_socket_options StreamOptions(nvx_socket_domain domain, uint32_t connect_timeout_ms = 3000);

/* A blocking platform socket connected to 127.0.0.1:port. */
int ConnectBlocking(uint32_t port);

/* Initialises a stream socket, binds it to an ephemeral port of the address and listens. */
void InitListening(nvx_socket *socket, nvx_socket_domain domain, const char *address, int backlog);

/* Waits for a value set from another thread. */
template <typename T>
class Result {
  public:
    void Set(T value) {
        std::lock_guard<std::mutex> guard(lock_);
        value_ = value;
        set_ = true;
        cv_.notify_all();
    }
    T Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [this] { return set_; });
        return value_;
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    T value_{};
    bool set_ = false;
};

}  // namespace io_test
