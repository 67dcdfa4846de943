/* Portable CRC kernels: slice-by-16 over 32-bit tables and slice-by-8 over 64-bit tables. */

#include <nvx/checksums/private/crc_priv.h>

#include <string.h>

/* Copying through memcpy lets the word be read at any address without breaking alignment or
   aliasing rules. */
static inline uint32_t s_load_le32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v; /* the target is little-endian */
}

static inline uint64_t s_load_le64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

/* The low byte of crc is the one about to leave the register. XORed with the input byte it indexes
   t[0], which holds the effect of eight single-bit steps. */
static inline uint32_t s_byte_step(const uint32_t (*t)[256], uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ t[0][(crc ^ byte) & 0xFF];
}

/* Gives the same result as four calls of s_byte_step. The lowest byte of r came first in memory
   and has three more bytes after it, so it uses t[3]; the last byte has none after it and uses
   t[0]. */
static inline uint32_t s_word_step(const uint32_t (*t)[256], uint32_t crc, uint32_t word) {
    uint32_t r = crc ^ word;
    return t[3][r & 0xFF] ^ t[2][(r >> 8) & 0xFF] ^ t[1][(r >> 16) & 0xFF] ^ t[0][r >> 24];
}

/* Words of 4 while they last, then single bytes. */
static uint32_t s_crc_tail(const uint32_t (*t)[256], uint32_t crc, const uint8_t *p, size_t n) {
    while (n >= 4) {
        crc = s_word_step(t, crc, s_load_le32(p));
        p += 4;
        n -= 4;
    }
    while (n > 0) {
        crc = s_byte_step(t, crc, *p++);
        n--;
    }
    return crc;
}

static uint32_t s_crc_generic_sb8(const uint32_t (*t)[256], uint32_t crc, const uint8_t *p, size_t n) {
    while (n >= 8) {
        /* The register is 32 bits wide, so it mixes into the first word alone; w1 goes in as plain
           data. Byte 0 has seven bytes after it in the block, hence t[7]. */
        uint32_t r = crc ^ s_load_le32(p);
        uint32_t w1 = s_load_le32(p + 4);
        crc = t[7][r & 0xFF] ^ t[6][(r >> 8) & 0xFF] ^ t[5][(r >> 16) & 0xFF] ^ t[4][r >> 24] ^ t[3][w1 & 0xFF] ^
              t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
        p += 8;
        n -= 8;
    }
    return s_crc_tail(t, crc, p, n);
}

static uint32_t s_crc_generic_sb16(const uint32_t (*t)[256], uint32_t crc, const uint8_t *p, size_t n) {
    while (n >= 16) {
        uint32_t w[4] = {crc ^ s_load_le32(p), s_load_le32(p + 4), s_load_le32(p + 8), s_load_le32(p + 12)};
        uint32_t r = 0;
        /* Counts down from 15 to 0 over the 16 bytes: byte 0 of w[0] uses t[15], and byte 3 of
           w[3] uses t[0]. */
        int table = 15;
        for (int i = 0; i < 4; ++i) {
            for (int b = 0; b < 4; ++b) {
                r ^= t[table--][(w[i] >> (8 * b)) & 0xFF];
            }
        }
        crc = r;
        p += 16;
        n -= 16;
    }
    return s_crc_tail(t, crc, p, n);
}

static uint32_t s_crc32_generic(const uint32_t (*t)[256], const uint8_t *input, int length, uint32_t previous) {
    if (length <= 0) {
        return previous;
    }
    /* previous is a finished CRC, so inverting it restores the raw register. That lets a caller
       feed a buffer in pieces, passing each result on as the next previous, and 0 starts a new
       checksum. */
    uint32_t crc = ~previous;
    size_t n = (size_t)length;
    /* Aligning to 4 takes at most 3 bytes, so the n >= 4 test keeps n from wrapping below zero.
       With an address ending in 1 and n = 4, three bytes go here and one is left for the tail. */
    if (n >= 4) {
        while (((uintptr_t)input & 3) != 0) {
            crc = s_byte_step(t, crc, *input++);
            n--;
        }
    }
    if (n >= 16) {
        crc = s_crc_generic_sb16(t, crc, input, n);
    } else if (n >= 8) {
        crc = s_crc_generic_sb8(t, crc, input, n);
    } else {
        crc = s_crc_tail(t, crc, input, n);
    }
    return ~crc;
}

uint32_t nvx_checksums_crc32_sw(const uint8_t *input, int length, uint32_t previous) {
    return s_crc32_generic(CRC32_TABLE, input, length, previous);
}

uint32_t nvx_checksums_crc32c_sw(const uint8_t *input, int length, uint32_t previous) {
    return s_crc32_generic(CRC32C_TABLE, input, length, previous);
}

uint64_t nvx_checksums_crc64nvme_sw(const uint8_t *input, int length, uint64_t previous) {
    if (input == NULL || length < 1) {
        return previous;
    }
    const uint64_t(*t)[256] = crc64nvme_table_le;
    uint64_t crc = ~previous;
    size_t n = (size_t)length;
    /* Here the n > 0 test sits in the loop itself, so a short unaligned input may be used up
       before it reaches an 8-byte boundary. */
    while (n > 0 && ((uintptr_t)input & 7) != 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *input++) & 0xFF];
        n--;
    }
    while (n >= 8) {
        /* A 64-bit register covers the whole 8-byte word, so one XOR takes in both, and the eight
           lookups replace r entirely. */
        uint64_t r = crc ^ s_load_le64(input);
        crc = t[7][r & 0xFF] ^ t[6][(r >> 8) & 0xFF] ^ t[5][(r >> 16) & 0xFF] ^ t[4][(r >> 24) & 0xFF] ^
              t[3][(r >> 32) & 0xFF] ^ t[2][(r >> 40) & 0xFF] ^ t[1][(r >> 48) & 0xFF] ^ t[0][r >> 56];
        input += 8;
        n -= 8;
    }
    while (n > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *input++) & 0xFF];
        n--;
    }
    return ~crc;
}
