#pragma once

// Small helpers shared by the handshake and resumption benchmarks.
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

}  // namespace vrix_bench
