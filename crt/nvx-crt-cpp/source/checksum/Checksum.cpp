/*
 * Computes CRC and xxHash checksums by forwarding to the C checksum library. The CRC functions can
 * be chained over successive pieces or have separate results combined, while xxHash is available
 * in one call or as a streaming XXHash object fed by Update and read by Digest.
 */
#include <nvx/crt/checksum/Checksum.h>

#include <nvx/checksums/crc.h>

namespace Nvx {
namespace Crt {
namespace Checksum {

// To checksum data in pieces, pass the result for the bytes so far as previousCRC32. Feeding A and
// then B this way gives the same value as one call over A followed by B.
uint32_t ComputeCRC32(const ByteCursor& input, uint32_t previousCRC32) noexcept {
  return nvx_checksums_crc32_ex(input.ptr, input.len, previousCRC32);
}

uint32_t ComputeCRC32C(const ByteCursor& input, uint32_t previousCRC32C) noexcept {
  return nvx_checksums_crc32c_ex(input.ptr, input.len, previousCRC32C);
}

uint64_t ComputeCRC64NVME(const ByteCursor& input, uint64_t previousCRC64NVME) noexcept {
  return nvx_checksums_crc64nvme_ex(input.ptr, input.len, previousCRC64NVME);
}

// Gives the CRC of A followed by B from their separate CRCs, without reading the data again. Order
// matters, and lengthB is the byte length of the second piece: for 4 bytes then 6, pass 6.
uint32_t CombineCRC32(uint32_t crc32A, uint32_t crc32B, uint64_t lengthB) noexcept {
  return nvx_checksums_crc32_combine(crc32A, crc32B, lengthB);
}

uint32_t CombineCRC32C(uint32_t crc32CA, uint32_t crc32CB, uint64_t lengthB) noexcept {
  return nvx_checksums_crc32c_combine(crc32CA, crc32CB, lengthB);
}

uint64_t CombineCRC64NVME(uint64_t crc64A, uint64_t crc64B, uint64_t lengthB) noexcept {
  return nvx_checksums_crc64nvme_combine(crc64A, crc64B, lengthB);
}

// The seed is part of the result, so both sides of a comparison must use the same one. The digest
// is 8 bytes.
bool ComputeXXHash64(const ByteCursor& input, ByteBuf& output, uint64_t seed) noexcept {
  return nvx_xxhash64_compute(seed, input, &output) == 0;
}

bool ComputeXXHash3_64(const ByteCursor& input, ByteBuf& output, uint64_t seed) noexcept {
  return nvx_xxhash3_64_compute(seed, input, &output) == 0;
}

// Writes 16 bytes, twice as many as the two 64-bit variants.
bool ComputeXXHash3_128(const ByteCursor& input, ByteBuf& output, uint64_t seed) noexcept {
  return nvx_xxhash3_128_compute(seed, input, &output) == 0;
}

// The factories below pass in whatever the C constructor returned. A null handle still makes an
// object, with the reason kept in m_lastError.
XXHash::XXHash(nvx_xxhash* hash) noexcept : m_hash(hash), m_lastError(0) {
  if (m_hash == nullptr) {
    m_lastError = LastErrorOrUnknown();
  }
}

XXHash XXHash::CreateXXHash64(uint64_t seed, Allocator* allocator) noexcept {
  return XXHash(nvx_xxhash64_new(allocator, seed));
}

XXHash XXHash::CreateXXHash3_64(uint64_t seed, Allocator* allocator) noexcept {
  return XXHash(nvx_xxhash3_64_new(allocator, seed));
}

XXHash XXHash::CreateXXHash3_128(uint64_t seed, Allocator* allocator) noexcept {
  return XXHash(nvx_xxhash3_128_new(allocator, seed));
}

// Successive calls continue the same hash, so how the data is split does not change the digest.
bool XXHash::Update(const ByteCursor& data) noexcept {
  if (nvx_xxhash_update(m_hash.get(), data) != 0) {
    m_lastError = LastErrorOrUnknown();
    return false;
  }
  return true;
}

bool XXHash::Digest(ByteBuf& output) noexcept {
  if (nvx_xxhash_finalize(m_hash.get(), &output) != 0) {
    m_lastError = LastErrorOrUnknown();
    return false;
  }
  return true;
}

}  // namespace Checksum
}  // namespace Crt
}  // namespace Nvx
