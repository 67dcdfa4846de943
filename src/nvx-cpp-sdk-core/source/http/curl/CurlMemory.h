#pragma once

#include <cstdint>

namespace Nvx {
namespace Http {
namespace Internal {

// How many of libcurl's allocations have failed in this process since the SDK gave libcurl its
// allocator (nothing is counted when the application had started libcurl first). libcurl drops
// some failed allocations without an error (a URL's query among them); a transfer during which
// this count moved is stopped before its request is sent, and fails with the memory error.
uint64_t CurlAllocationFailures() noexcept;

// A test seam: asked before each of libcurl's allocations, a true answer fails it (null, ENOMEM),
// as the C library would. Null, the default, fails none.
using CurlAllocationFault = bool (*)();
void SetCurlAllocationFault(CurlAllocationFault fault) noexcept;

}  // namespace Internal
}  // namespace Http
}  // namespace Nvx
