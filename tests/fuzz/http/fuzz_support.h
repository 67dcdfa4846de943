#pragma once

/* Shared helpers of the HTTP, Huffman and event-stream fuzz targets. */

#include <nvx/checksums/crc.h>
#include <nvx/common/allocator.h>

#include <cstddef>
#include <cstdint>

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
