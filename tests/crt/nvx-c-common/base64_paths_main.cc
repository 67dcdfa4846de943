// Encodes pseudo-random bytes of every length 0-1024 with whichever Base64 path this process selected
// (NVX_COMMON_AVX2 decides), checks each decodes back, and prints one line per length plus the "YR==" result.
// The test runs this program once per path and compares the outputs.

#include <nvx/common/allocator.h>
#include <nvx/common/common.h>
#include <nvx/common/cpuid.h>
#include <nvx/common/encoding.h>
#include <nvx/common/error.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    nvx_common_library_init(nvx_default_allocator());
    std::printf("avx2 %d\n", nvx_common_private_has_avx2() ? 1 : 0);
    // Xorshift needs a nonzero seed, since a zero state stays zero forever. The constant seed
    // gives every run the same input bytes, so that outputs of separate runs can be compared. The
    // state carries on from one length to the next.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    int failures = 0;
    for (size_t len = 0; len <= 1024; ++len) {
        std::vector<uint8_t> input(len);
        for (auto &b : input) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<uint8_t>(state);
        }
        nvx_byte_cursor in = nvx_byte_cursor_from_array(input.data(), len);
        size_t encoded_len = 0;
        nvx_base64_compute_encoded_len(len, &encoded_len);
        nvx_byte_buf encoded;
        // The spare byte keeps the requested capacity above zero, also at length 0.
        nvx_byte_buf_init(&encoded, nvx_default_allocator(), encoded_len + 1);
        if (nvx_base64_encode(&in, &encoded)) {
            std::printf("len %zu encode-failed\n", len);
            ++failures;
            // The clean-up at the end of the loop body is skipped by continue, so the buffer is
            // released here.
            nvx_byte_buf_clean_up(&encoded);
            continue;
        }
        nvx_byte_cursor text = nvx_byte_cursor_from_buf(&encoded);
        nvx_byte_buf decoded;
        nvx_byte_buf_init(&decoded, nvx_default_allocator(), len + 1);
        // The length test comes before memcmp so that it can't read past the decoded bytes. Length
        // 0 skips memcmp because data() of an empty vector may be null.
        bool round_trip = nvx_base64_decode(&text, &decoded) == NVX_OP_SUCCESS && decoded.len == len &&
                          (len == 0 || std::memcmp(decoded.buffer, input.data(), len) == 0);
        if (!round_trip) {
            ++failures;
        }
        // The explicit precision bounds the print by length, so no terminating zero is needed.
        std::printf("len %zu %s %.*s\n", len, round_trip ? "ok" : "ROUNDTRIP-FAILED", (int)encoded.len,
                    (const char *)encoded.buffer);
        nvx_byte_buf_clean_up(&decoded);
        nvx_byte_buf_clean_up(&encoded);
    }

    uint8_t out_bytes[8];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(out_bytes, sizeof(out_bytes));
    nvx_byte_cursor yr = nvx_byte_cursor_from_c_str("YR==");
    // Y is 24 (011000) and R is 17 (010001). The first eight bits give 0x61, and the four left
    // over are 0001, not zero. The outcome is printed but not counted in failures, so a difference
    // between paths shows up in the compared output.
    if (nvx_base64_decode(&yr, &out) == NVX_OP_SUCCESS) {
        std::printf("YR== ok %zu %02x\n", out.len, out.len ? out_bytes[0] : 0);
    } else {
        std::printf("YR== failed %s\n", nvx_error_name(nvx_last_error()));
    }
    nvx_common_library_clean_up();
    return failures == 0 ? 0 : 1;
}
