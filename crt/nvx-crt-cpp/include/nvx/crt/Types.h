#pragma once

#include <nvx/common/allocator.h>
#include <nvx/common/byte_buf.h>

#include <cstddef>
#include <cstdint>

namespace Nvx {
namespace Crt {

using Allocator = nvx_allocator;
using ByteCursor = nvx_byte_cursor;
using ByteBuf = nvx_byte_buf;

// The allocator the live API handle recorded; the runtime's default allocator until one is recorded.
Allocator* ApiAllocator();
// Records the allocator ApiAllocator returns (null restores the default). Called by the API handle.
void SetApiAllocator(Allocator* allocator);

// A borrowed range over exactly the given bytes: no copy, no ownership.
ByteCursor ByteCursorFromArray(const uint8_t* array, std::size_t len);
ByteCursor ByteCursorFromCString(const char* str);

}  // namespace Crt
}  // namespace Nvx
