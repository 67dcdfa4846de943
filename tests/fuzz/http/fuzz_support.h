#pragma once

/*
 * Shared set-up of the HTTP, Huffman and event-stream fuzz targets. The targets are built from the codec
 * sources and the common library only; the I/O library's set-up, which the codecs never need, is replaced by
 * the empty definitions below, and the checksum by zlib's CRC-32 (the same IEEE CRC).
 */

#include <nvx/common/allocator.h>

#include <zlib.h>

#include <cstddef>
#include <cstdint>

extern "C" {
void nvx_io_library_init(struct nvx_allocator *) {}
void nvx_io_library_clean_up(void) {}
bool nvx_io_error_code_is_retryable(int) {
    return false;
}
uint32_t nvx_checksums_crc32_ex(const uint8_t *input, size_t length, uint32_t previous) {
    uLong crc = previous;
    while (length > 0) {
        uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = crc32(crc, input, piece);
        input += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(crc);
}
uint32_t nvx_checksums_crc32(const uint8_t *input, int length, uint32_t previous) {
    return nvx_checksums_crc32_ex(input, static_cast<size_t>(length), previous);
}
}

namespace http_fuzz {

/* Reads every byte a callback is handed, so that a cursor past its memory is caught. */
inline void Touch(const uint8_t *bytes, size_t len) {
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    static volatile uint8_t sink;
    sink = sum;
}

/* Piece boundaries taken from the input's own bytes, so that the fuzzer explores splits as well. */
class Splitter {
  public:
    Splitter(uint32_t seed) : state_(seed | 1) {}
    size_t Next(size_t remaining) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        size_t piece = 1 + state_ % 64;
        return piece < remaining ? piece : remaining;
    }

  private:
    uint32_t state_;
};

}  // namespace http_fuzz
