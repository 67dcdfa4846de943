#pragma once

// Small helpers shared by the handshake and resumption benchmarks.
#include <arpa/inet.h>
#include <netinet/in.h>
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
inline int plain_init() { return 0; }
inline int plain_cleanup() { return 0; }

// A loopback port free a moment ago, for a server started next.
inline int free_port()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
    close(probe);
    return ntohs(addr.sin_port);
}

}  // namespace vrix_bench
