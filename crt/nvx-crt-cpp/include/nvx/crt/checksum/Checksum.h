#pragma once

#include <nvx/crt/Types.h>

#include <nvx/checksums/xxhash.h>

#include <cstdint>
#include <memory>

namespace Nvx {
namespace Crt {
namespace Checksum {

// CRCs continuing from the finished CRC of the data before (0 to start). They cannot fail.
uint32_t ComputeCRC32(const ByteCursor& input, uint32_t previousCRC32 = 0) noexcept;
uint32_t ComputeCRC32C(const ByteCursor& input, uint32_t previousCRC32C = 0) noexcept;
uint64_t ComputeCRC64NVME(const ByteCursor& input, uint64_t previousCRC64NVME = 0) noexcept;

// The CRC of A followed by B from crc(A), crc(B) and the length of B.
uint32_t CombineCRC32(uint32_t crc32A, uint32_t crc32B, uint64_t lengthB) noexcept;
uint32_t CombineCRC32C(uint32_t crc32CA, uint32_t crc32CB, uint64_t lengthB) noexcept;
uint64_t CombineCRC64NVME(uint64_t crc64A, uint64_t crc64B, uint64_t lengthB) noexcept;

// One-shot xxHash digests appended big-endian (8, 8 or 16 bytes); false when the output lacks room.
bool ComputeXXHash64(const ByteCursor& input, ByteBuf& output, uint64_t seed = 0) noexcept;
bool ComputeXXHash3_64(const ByteCursor& input, ByteBuf& output, uint64_t seed = 0) noexcept;
bool ComputeXXHash3_128(const ByteCursor& input, ByteBuf& output, uint64_t seed = 0) noexcept;

// One streaming xxHash state; Digest does not end it, so more updates may follow.
class XXHash final {
 public:
  explicit XXHash(nvx_xxhash* hash) noexcept;
  XXHash(XXHash&&) noexcept = default;
  XXHash& operator=(XXHash&&) noexcept = default;

  static XXHash CreateXXHash64(uint64_t seed = 0, Allocator* allocator = ApiAllocator()) noexcept;
  static XXHash CreateXXHash3_64(uint64_t seed = 0, Allocator* allocator = ApiAllocator()) noexcept;
  static XXHash CreateXXHash3_128(uint64_t seed = 0, Allocator* allocator = ApiAllocator()) noexcept;

  explicit operator bool() const noexcept { return m_hash != nullptr; }
  int LastError() const noexcept { return m_lastError; }

  bool Update(const ByteCursor& data) noexcept;
  bool Digest(ByteBuf& output) noexcept;

 private:
  struct Destroyer {
    void operator()(nvx_xxhash* hash) const noexcept { nvx_xxhash_destroy(hash); }
  };
  std::unique_ptr<nvx_xxhash, Destroyer> m_hash;
  int m_lastError;
};

}  // namespace Checksum
}  // namespace Crt
}  // namespace Nvx
