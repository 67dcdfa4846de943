#ifndef NVX_CHECKSUMS_CRC_H
#define NVX_CHECKSUMS_CRC_H

#include <nvx/common/common.h>

#include <stddef.h>
#include <stdint.h>

NVX_EXTERN_C_BEGIN

/*
 * CRC32 (the zlib and Ethernet CRC), CRC32C (Castagnoli) and CRC64-NVME. Each call continues
 * from the finished CRC of the data before it (0 for none) and returns the finished CRC
 * including the new bytes, so crc(A then B) == crc(B, crc(A)). The signed-length forms treat
 * a length of zero or less as empty; the size forms take any length. Nothing allocates and
 * nothing fails.
 */
NVX_COMMON_API uint32_t nvx_checksums_crc32(const uint8_t *input, int length, uint32_t previous_crc32);
NVX_COMMON_API uint32_t nvx_checksums_crc32_ex(const uint8_t *input, size_t length, uint32_t previous_crc32);
NVX_COMMON_API uint32_t nvx_checksums_crc32c(const uint8_t *input, int length, uint32_t previous_crc32c);
NVX_COMMON_API uint32_t nvx_checksums_crc32c_ex(const uint8_t *input, size_t length, uint32_t previous_crc32c);
NVX_COMMON_API uint64_t nvx_checksums_crc64nvme(const uint8_t *input, int length, uint64_t previous_crc64);
NVX_COMMON_API uint64_t nvx_checksums_crc64nvme_ex(const uint8_t *input, size_t length, uint64_t previous_crc64);

/* The CRC of A followed by B from crc(A), crc(B) and the length of B, without reading the data. */
NVX_COMMON_API uint32_t nvx_checksums_crc32_combine(uint32_t crc32_a, uint32_t crc32_b, uint64_t length_b);
NVX_COMMON_API uint32_t nvx_checksums_crc32c_combine(uint32_t crc32c_a, uint32_t crc32c_b, uint64_t length_b);
NVX_COMMON_API uint64_t nvx_checksums_crc64nvme_combine(uint64_t crc64_a, uint64_t crc64_b, uint64_t length_b);

NVX_EXTERN_C_END

#endif
