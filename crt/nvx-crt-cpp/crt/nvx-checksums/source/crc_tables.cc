// The CRC lookup tables and folding constants, computed by the compiler from the polynomials so
// that no table is typed in by hand and all of them land in read-only data.

#include <nvx/checksums/private/crc_priv.h>

#include <cstdint>

namespace {

// Arithmetic modulo P on reflected values of width W: bit i stands for x^(W-1-i).
template <int W>
struct Field {
    uint64_t reflected;  // P without its x^W term, bit-reversed

    constexpr uint64_t one() const { return uint64_t(1) << (W - 1); }
    // Shifting right raises each power by one. Bit 0 stands for x^(W-1); once shifted out it is
    // x^W, which modulo P equals the remaining terms of P, so reflected is XORed in.
    constexpr uint64_t times_x(uint64_t v) const { return (v >> 1) ^ ((v & 1) ? reflected : 0); }
    // The inverse of times_x: P's constant term is 1, so x has an inverse.
    constexpr uint64_t divided_by_x(uint64_t v) const {
        // Shifting a 64-bit value by 64 is undefined, so the full-width mask is written out
        // separately.
        uint64_t mask = W == 64 ? ~uint64_t(0) : (uint64_t(1) << W) - 1;
        // reflected has its top bit set and v >> 1 has it clear, so a set top bit shows that
        // times_x did the XOR. Undoing it means XORing again, shifting left and putting back the 1
        // that fell off. The mask drops what the shift pushes above bit W-1.
        return (v & one()) ? (((v ^ reflected) << 1) | 1) & mask : (v << 1) & mask;
    }

    // a * b mod P
    constexpr uint64_t mul(uint64_t a, uint64_t b) const {
        uint64_t result = 0;
        for (int k = 0; k < W; ++k) {  // a * x^k, added where b has x^k
            if (b & (uint64_t(1) << (W - 1 - k))) {
                result ^= a;
            }
            a = times_x(a);
        }
        return result;
    }

    // x^n mod P
    constexpr uint64_t xpow(uint64_t n) const {
        // Square and multiply: base runs through x, x^2, x^4 and so on, and is multiplied in where
        // n has a 1 bit. n is unsigned, so callers must keep their exponents from going negative;
        // the smallest one built by FoldPairs is 128 - 33 = 95.
        uint64_t result = one();
        uint64_t base = times_x(one());
        while (n) {
            if (n & 1) {
                result = mul(result, base);
            }
            base = mul(base, base);
            n >>= 1;
        }
        return result;
    }
};

constexpr Field<32> kCrc32{0xEDB88320u};
constexpr Field<32> kCrc32c{0x82F63B78u};
constexpr Field<64> kCrc64{0x9A6C9329AC4BC9B5ull};

template <typename Tables, int N, int W>
constexpr Tables SliceTables(const Field<W> &field) {
    Tables out{};
    for (int i = 0; i < 256; ++i) {
        // Runs byte value i through eight single-bit steps, which gives the register change
        // s_byte_step looks up in t[0].
        uint64_t r = static_cast<uint64_t>(i);
        for (int step = 0; step < 8; ++step) {
            r = (r >> 1) ^ ((r & 1) ? field.reflected : 0);
        }
        out.t[0][i] = r;
    }
    for (int k = 1; k < N; ++k) {
        for (int i = 0; i < 256; ++i) {
            auto prev = out.t[k - 1][i];
            // t[k][i] is the effect of byte i followed by k zero bytes. It is the entry of the row
            // before, moved on by one more zero byte through t[0], so the rows must be filled in
            // rising order.
            out.t[k][i] = (prev >> 8) ^ out.t[0][prev & 0xFF];
        }
    }
    return out;
}

template <int W>
constexpr nvx_checksums_crc_constants Constants(const Field<W> &field) {
    nvx_checksums_crc_constants out{};
    // The reflection of P with its x^W term, which takes W+1 bits. For W = 32 it fits in lo:
    // 0xEDB88320 becomes 0x1DB710641. For W = 64 the top bit is shifted out of lo, and hi holds
    // it.
    out.polynomial.lo = (field.reflected << 1) | 1;
    out.polynomial.hi = W == 64 ? 1 : 0;
    uint64_t step = field.xpow(8);  // x^(8 * 16^j) for the current position
    for (int j = 0; j < 16; ++j) {
        uint64_t power = field.one();
        for (int v = 1; v <= 15; ++v) {
            power = field.mul(power, step);
            // Entry [j][v-1] is x^(8 * v * 16^j) divided by x. A carry-less product of two
            // reflected values carries one extra factor of x, and the division cancels it. For j =
            // 0 and v = 1 the entry is x^7, the value asserted below.
            out.shift_factors[j][v - 1] = field.divided_by_x(power);
        }
        // power has reached step^15 here, so one more multiplication gives step^16, the unit of
        // the next hexadecimal digit of the byte count.
        step = field.mul(power, step);  // x^(8 * 16^(j+1))
    }
    return out;
}

template <int W>
constexpr nvx_checksums_fold_constants FoldPairs(const Field<W> &field, int a, int b) {
    nvx_checksums_fold_constants out{};
    // k[i] folds a lane forward by i lanes, or 16 * i bytes, so k[4] means 64 bytes. Starting at 1
    // keeps the index equal to the distance; k[0] stays zero.
    for (int i = 1; i <= 16; ++i) {
        out.k[i][0] = field.xpow(8 * 16 * i + a);
        out.k[i][1] = field.xpow(8 * 16 * i + b);
    }
    return out;
}

constexpr nvx_checksums_tail_constants TailPairs(const Field<64> &field) {
    nvx_checksums_tail_constants out{};
    for (int r = 0; r < 16; ++r) {
        // Besides moving the lane past r tail bytes, these exponents include the 64-bit shift that
        // a CRC applies to its message. The low half holds the earlier bytes, 64 bits further from
        // the end, so its exponent is 64 higher.
        out.k[r][0] = field.xpow(8 * r + 127);
        out.k[r][1] = field.xpow(8 * r + 63);
    }
    return out;
}

// The generators against the documented examples.
static_assert(kCrc32.xpow(7) == 0x01000000u && kCrc32.xpow(31) == 0x00000001u);
static_assert(kCrc64.xpow(7) == 0x0100000000000000ull && kCrc64.xpow(63) == 1);
static_assert(kCrc32.divided_by_x(kCrc32.times_x(0x12345678u)) == 0x12345678u);
static_assert(kCrc64.divided_by_x(kCrc64.times_x(0x8000000000000001ull)) == 0x8000000000000001ull);

}  // namespace

extern "C" {

alignas(64) constinit const struct nvx_checksums_crc32_tables nvx_checksums_crc32_tables =
    SliceTables<struct nvx_checksums_crc32_tables, 16>(kCrc32);
alignas(64) constinit const struct nvx_checksums_crc32_tables nvx_checksums_crc32c_tables =
    SliceTables<struct nvx_checksums_crc32_tables, 16>(kCrc32c);
alignas(64) constinit const struct nvx_checksums_crc64_tables nvx_checksums_crc64nvme_tables =
    SliceTables<struct nvx_checksums_crc64_tables, 8>(kCrc64);

constinit const nvx_checksums_crc_constants nvx_checksums_crc32_constants = Constants(kCrc32);
constinit const nvx_checksums_crc_constants nvx_checksums_crc32c_constants = Constants(kCrc32c);
constinit const nvx_checksums_crc_constants nvx_checksums_crc64nvme_constants = Constants(kCrc64);

// The two exponents differ by 64, the distance between the halves of a lane. A 64-bit constant
// needs 63 and -1, where the -1 cancels the extra x of a reflected product. A 32-bit constant in
// the low part of a 64-bit operand gains another x^32, which gives 31 and -33.
constinit const nvx_checksums_fold_constants nvx_checksums_crc32c_fold = FoldPairs(kCrc32c, 31, -33);
constinit const nvx_checksums_fold_constants nvx_checksums_crc64nvme_fold = FoldPairs(kCrc64, 63, -1);
constinit const nvx_checksums_tail_constants nvx_checksums_crc64nvme_tail = TailPairs(kCrc64);
// Three pairs, one for each block size of the three-stream loop, giving the bytes that follow the
// first and the second stream. For 344 + 336 + 344 these are 336 + 344 = 680 and 344. The -33
// cancels the extra x of the product and the x^32 applied by the crc32 instruction.
constinit const nvx_checksums_stream_constants nvx_checksums_crc32c_streams = {{
    kCrc32c.xpow(8 * 2048 - 33), kCrc32c.xpow(8 * 1024 - 33), kCrc32c.xpow(8 * 680 - 33),
    kCrc32c.xpow(8 * 344 - 33), kCrc32c.xpow(8 * 168 - 33), kCrc32c.xpow(8 * 80 - 33)}};

// An unaligned 16-byte load at offset r yields 16 - r zero bytes and then r bytes of 0xFF, a mask
// that keeps the last r bytes of a block.
alignas(32) const uint8_t nvx_checksums_masks_shifts[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // extern "C"
