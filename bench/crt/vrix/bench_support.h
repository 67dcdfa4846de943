#pragma once

// Small helpers shared by the handshake and resumption benchmarks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace vrix_bench {

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plain heap memory, as the runtime's TLS layers install: the library's default callbacks lock
// every buffer into memory (mlock/munlock per allocation), which would dominate a connection.
inline int plain_alloc(void **ptr, uint32_t requested, uint32_t *allocated)
{
    *ptr = std::malloc(requested);
    *allocated = requested;
    return *ptr == nullptr ? -1 : 0;
}
inline int plain_free(void *ptr, uint32_t)
{
    std::free(ptr);
    return 0;
}
// The openssl children get an empty configuration: a machine's own (groups in another order,
// suites taken out) would change what the baselines negotiate and so what they measure.
inline void use_neutral_openssl_config() { setenv("OPENSSL_CONF", "/dev/null", 1); }

inline int plain_init() { return 0; }
inline int plain_cleanup() { return 0; }

// The loopback address at |port| (0: any free port, when binding).
inline sockaddr_in loopback(int port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Binds |fd| to a loopback port the kernel picks; the port, or -1.
inline int bind_loopback(int fd)
{
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

// A loopback port free a moment ago, for a server started next.
inline int free_port()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    int port = bind_loopback(probe);
    close(probe);
    return port;
}

// A connection to the loopback port, waiting (with growing pauses, about eight seconds in
// all) for a server still starting; -1 if none answers.
inline int connect_loopback(int port)
{
    for (int wait_ms = 1; wait_ms < 5000; wait_ms *= 2) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            return fd;
        }
        close(fd);
        poll(nullptr, 0, wait_ms);
    }
    return -1;
}

}  // namespace vrix_bench
