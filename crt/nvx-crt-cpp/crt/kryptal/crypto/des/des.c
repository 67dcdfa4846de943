/* DES of FIPS 46-3 and its EDE triple form. The round function is table-driven: each of the
 * eight tables holds an S-box's output already passed through the permutation P, in the bit
 * order of the 32-bit halves (bit 1 of the standard is the most significant bit of a half).
 * The initial and final permutations are exchange-under-mask steps on the halves loaded
 * big-endian. */

#include <openssl/des.h>

#include <openssl/mem.h>

#include <string.h>

#include "internal.h"

/* Turns 8-byte DES keys into sixteen-round schedules and runs single or triple DES over blocks, in
   ECB or CBC form. DES_set_key_ex packs each round's 48 key bits into two words laid out to suit
   des_f, and des_rounds applies them forwards to encrypt and backwards to decrypt. The byte-level
   functions load a block as two little-endian words, pass it to a word-level function that swaps,
   permutes and runs the rounds, then store the result. A schedule must be filled before data is
   processed with it. No mutable state is kept here; CBC chaining lives in the caller's ivec. */
static const uint32_t DES_SPtrans[8][64] = {
    {
        0x00808200, 0x00000000, 0x00008000, 0x00808202, 0x00808002, 0x00008202,
        0x00000002, 0x00008000, 0x00000200, 0x00808200, 0x00808202, 0x00000200,
        0x00800202, 0x00808002, 0x00800000, 0x00000002, 0x00000202, 0x00800200,
        0x00800200, 0x00008200, 0x00008200, 0x00808000, 0x00808000, 0x00800202,
        0x00008002, 0x00800002, 0x00800002, 0x00008002, 0x00000000, 0x00000202,
        0x00008202, 0x00800000, 0x00008000, 0x00808202, 0x00000002, 0x00808000,
        0x00808200, 0x00800000, 0x00800000, 0x00000200, 0x00808002, 0x00008000,
        0x00008200, 0x00800002, 0x00000200, 0x00000002, 0x00800202, 0x00008202,
        0x00808202, 0x00008002, 0x00808000, 0x00800202, 0x00800002, 0x00000202,
        0x00008202, 0x00808200, 0x00000202, 0x00800200, 0x00800200, 0x00000000,
        0x00008002, 0x00008200, 0x00000000, 0x00808002,
    },
    {
        0x40084010, 0x40004000, 0x00004000, 0x00084010, 0x00080000, 0x00000010,
        0x40080010, 0x40004010, 0x40000010, 0x40084010, 0x40084000, 0x40000000,
        0x40004000, 0x00080000, 0x00000010, 0x40080010, 0x00084000, 0x00080010,
        0x40004010, 0x00000000, 0x40000000, 0x00004000, 0x00084010, 0x40080000,
        0x00080010, 0x40000010, 0x00000000, 0x00084000, 0x00004010, 0x40084000,
        0x40080000, 0x00004010, 0x00000000, 0x00084010, 0x40080010, 0x00080000,
        0x40004010, 0x40080000, 0x40084000, 0x00004000, 0x40080000, 0x40004000,
        0x00000010, 0x40084010, 0x00084010, 0x00000010, 0x00004000, 0x40000000,
        0x00004010, 0x40084000, 0x00080000, 0x40000010, 0x00080010, 0x40004010,
        0x40000010, 0x00080010, 0x00084000, 0x00000000, 0x40004000, 0x00004010,
        0x40000000, 0x40080010, 0x40084010, 0x00084000,
    },
    {
        0x00000104, 0x04010100, 0x00000000, 0x04010004, 0x04000100, 0x00000000,
        0x00010104, 0x04000100, 0x00010004, 0x04000004, 0x04000004, 0x00010000,
        0x04010104, 0x00010004, 0x04010000, 0x00000104, 0x04000000, 0x00000004,
        0x04010100, 0x00000100, 0x00010100, 0x04010000, 0x04010004, 0x00010104,
        0x04000104, 0x00010100, 0x00010000, 0x04000104, 0x00000004, 0x04010104,
        0x00000100, 0x04000000, 0x04010100, 0x04000000, 0x00010004, 0x00000104,
        0x00010000, 0x04010100, 0x04000100, 0x00000000, 0x00000100, 0x00010004,
        0x04010104, 0x04000100, 0x04000004, 0x00000100, 0x00000000, 0x04010004,
        0x04000104, 0x00010000, 0x04000000, 0x04010104, 0x00000004, 0x00010104,
        0x00010100, 0x04000004, 0x04010000, 0x04000104, 0x00000104, 0x04010000,
        0x00010104, 0x00000004, 0x04010004, 0x00010100,
    },
    {
        0x80401000, 0x80001040, 0x80001040, 0x00000040, 0x00401040, 0x80400040,
        0x80400000, 0x80001000, 0x00000000, 0x00401000, 0x00401000, 0x80401040,
        0x80000040, 0x00000000, 0x00400040, 0x80400000, 0x80000000, 0x00001000,
        0x00400000, 0x80401000, 0x00000040, 0x00400000, 0x80001000, 0x00001040,
        0x80400040, 0x80000000, 0x00001040, 0x00400040, 0x00001000, 0x00401040,
        0x80401040, 0x80000040, 0x00400040, 0x80400000, 0x00401000, 0x80401040,
        0x80000040, 0x00000000, 0x00000000, 0x00401000, 0x00001040, 0x00400040,
        0x80400040, 0x80000000, 0x80401000, 0x80001040, 0x80001040, 0x00000040,
        0x80401040, 0x80000040, 0x80000000, 0x00001000, 0x80400000, 0x80001000,
        0x00401040, 0x80400040, 0x80001000, 0x00001040, 0x00400000, 0x80401000,
        0x00000040, 0x00400000, 0x00001000, 0x00401040,
    },
    {
        0x00000080, 0x01040080, 0x01040000, 0x21000080, 0x00040000, 0x00000080,
        0x20000000, 0x01040000, 0x20040080, 0x00040000, 0x01000080, 0x20040080,
        0x21000080, 0x21040000, 0x00040080, 0x20000000, 0x01000000, 0x20040000,
        0x20040000, 0x00000000, 0x20000080, 0x21040080, 0x21040080, 0x01000080,
        0x21040000, 0x20000080, 0x00000000, 0x21000000, 0x01040080, 0x01000000,
        0x21000000, 0x00040080, 0x00040000, 0x21000080, 0x00000080, 0x01000000,
        0x20000000, 0x01040000, 0x21000080, 0x20040080, 0x01000080, 0x20000000,
        0x21040000, 0x01040080, 0x20040080, 0x00000080, 0x01000000, 0x21040000,
        0x21040080, 0x00040080, 0x21000000, 0x21040080, 0x01040000, 0x00000000,
        0x20040000, 0x21000000, 0x00040080, 0x01000080, 0x20000080, 0x00040000,
        0x00000000, 0x20040000, 0x01040080, 0x20000080,
    },
    {
        0x10000008, 0x10200000, 0x00002000, 0x10202008, 0x10200000, 0x00000008,
        0x10202008, 0x00200000, 0x10002000, 0x00202008, 0x00200000, 0x10000008,
        0x00200008, 0x10002000, 0x10000000, 0x00002008, 0x00000000, 0x00200008,
        0x10002008, 0x00002000, 0x00202000, 0x10002008, 0x00000008, 0x10200008,
        0x10200008, 0x00000000, 0x00202008, 0x10202000, 0x00002008, 0x00202000,
        0x10202000, 0x10000000, 0x10002000, 0x00000008, 0x10200008, 0x00202000,
        0x10202008, 0x00200000, 0x00002008, 0x10000008, 0x00200000, 0x10002000,
        0x10000000, 0x00002008, 0x10000008, 0x10202008, 0x00202000, 0x10200000,
        0x00202008, 0x10202000, 0x00000000, 0x10200008, 0x00000008, 0x00002000,
        0x10200000, 0x00202008, 0x00002000, 0x00200008, 0x10002008, 0x00000000,
        0x10202000, 0x10000000, 0x00200008, 0x10002008,
    },
    {
        0x00100000, 0x02100001, 0x02000401, 0x00000000, 0x00000400, 0x02000401,
        0x00100401, 0x02100400, 0x02100401, 0x00100000, 0x00000000, 0x02000001,
        0x00000001, 0x02000000, 0x02100001, 0x00000401, 0x02000400, 0x00100401,
        0x00100001, 0x02000400, 0x02000001, 0x02100000, 0x02100400, 0x00100001,
        0x02100000, 0x00000400, 0x00000401, 0x02100401, 0x00100400, 0x00000001,
        0x02000000, 0x00100400, 0x02000000, 0x00100400, 0x00100000, 0x02000401,
        0x02000401, 0x02100001, 0x02100001, 0x00000001, 0x00100001, 0x02000000,
        0x02000400, 0x00100000, 0x02100400, 0x00000401, 0x00100401, 0x02100400,
        0x00000401, 0x02000001, 0x02100401, 0x02100000, 0x00100400, 0x00000000,
        0x00000001, 0x02100401, 0x00000000, 0x00100401, 0x02100000, 0x00000400,
        0x02000001, 0x02000400, 0x00000400, 0x00100001,
    },
    {
        0x08000820, 0x00000800, 0x00020000, 0x08020820, 0x08000000, 0x08000820,
        0x00000020, 0x08000000, 0x00020020, 0x08020000, 0x08020820, 0x00020800,
        0x08020800, 0x00020820, 0x00000800, 0x00000020, 0x08020000, 0x08000020,
        0x08000800, 0x00000820, 0x00020800, 0x00020020, 0x08020020, 0x08020800,
        0x00000820, 0x00000000, 0x00000000, 0x08020020, 0x08000020, 0x08000800,
        0x00020820, 0x00020000, 0x00020820, 0x00020000, 0x08020800, 0x00000800,
        0x00000020, 0x08020020, 0x00000800, 0x00020820, 0x08000800, 0x00000020,
        0x08000020, 0x08020000, 0x08020020, 0x08000000, 0x00020000, 0x08000820,
        0x00000000, 0x08020820, 0x00020020, 0x08000020, 0x08020000, 0x08000800,
        0x08000820, 0x00000000, 0x08020820, 0x00020800, 0x00020800, 0x00000820,
        0x00000820, 0x00020020, 0x08000000, 0x08020800,
    },
};

/* Indexed by a key byte: the entry keeps the upper seven bits and picks the low bit that makes the
   count of set bits odd. Neighbouring values share an entry, so 0x02 and 0x03 both give 0x02. */
static const uint8_t kOddParity[256] = {
    0x01, 0x01, 0x02, 0x02, 0x04, 0x04, 0x07, 0x07, 0x08, 0x08, 0x0b, 0x0b,
    0x0d, 0x0d, 0x0e, 0x0e, 0x10, 0x10, 0x13, 0x13, 0x15, 0x15, 0x16, 0x16,
    0x19, 0x19, 0x1a, 0x1a, 0x1c, 0x1c, 0x1f, 0x1f, 0x20, 0x20, 0x23, 0x23,
    0x25, 0x25, 0x26, 0x26, 0x29, 0x29, 0x2a, 0x2a, 0x2c, 0x2c, 0x2f, 0x2f,
    0x31, 0x31, 0x32, 0x32, 0x34, 0x34, 0x37, 0x37, 0x38, 0x38, 0x3b, 0x3b,
    0x3d, 0x3d, 0x3e, 0x3e, 0x40, 0x40, 0x43, 0x43, 0x45, 0x45, 0x46, 0x46,
    0x49, 0x49, 0x4a, 0x4a, 0x4c, 0x4c, 0x4f, 0x4f, 0x51, 0x51, 0x52, 0x52,
    0x54, 0x54, 0x57, 0x57, 0x58, 0x58, 0x5b, 0x5b, 0x5d, 0x5d, 0x5e, 0x5e,
    0x61, 0x61, 0x62, 0x62, 0x64, 0x64, 0x67, 0x67, 0x68, 0x68, 0x6b, 0x6b,
    0x6d, 0x6d, 0x6e, 0x6e, 0x70, 0x70, 0x73, 0x73, 0x75, 0x75, 0x76, 0x76,
    0x79, 0x79, 0x7a, 0x7a, 0x7c, 0x7c, 0x7f, 0x7f, 0x80, 0x80, 0x83, 0x83,
    0x85, 0x85, 0x86, 0x86, 0x89, 0x89, 0x8a, 0x8a, 0x8c, 0x8c, 0x8f, 0x8f,
    0x91, 0x91, 0x92, 0x92, 0x94, 0x94, 0x97, 0x97, 0x98, 0x98, 0x9b, 0x9b,
    0x9d, 0x9d, 0x9e, 0x9e, 0xa1, 0xa1, 0xa2, 0xa2, 0xa4, 0xa4, 0xa7, 0xa7,
    0xa8, 0xa8, 0xab, 0xab, 0xad, 0xad, 0xae, 0xae, 0xb0, 0xb0, 0xb3, 0xb3,
    0xb5, 0xb5, 0xb6, 0xb6, 0xb9, 0xb9, 0xba, 0xba, 0xbc, 0xbc, 0xbf, 0xbf,
    0xc1, 0xc1, 0xc2, 0xc2, 0xc4, 0xc4, 0xc7, 0xc7, 0xc8, 0xc8, 0xcb, 0xcb,
    0xcd, 0xcd, 0xce, 0xce, 0xd0, 0xd0, 0xd3, 0xd3, 0xd5, 0xd5, 0xd6, 0xd6,
    0xd9, 0xd9, 0xda, 0xda, 0xdc, 0xdc, 0xdf, 0xdf, 0xe0, 0xe0, 0xe3, 0xe3,
    0xe5, 0xe5, 0xe6, 0xe6, 0xe9, 0xe9, 0xea, 0xea, 0xec, 0xec, 0xef, 0xef,
    0xf1, 0xf1, 0xf2, 0xf2, 0xf4, 0xf4, 0xf7, 0xf7, 0xf8, 0xf8, 0xfb, 0xfb,
    0xfd, 0xfd, 0xfe, 0xfe,
};

/* The four weak DES keys, then the twelve semi-weak ones. They are stored with odd parity in every
   byte and compared whole, so a key matches only when its parity bits are set the same way. */
static const uint8_t weak_keys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe},
    {0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e},
    {0xe0, 0xe0, 0xe0, 0xe0, 0xf1, 0xf1, 0xf1, 0xf1},
    {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe},
    {0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01},
    {0x1f, 0xe0, 0x1f, 0xe0, 0x0e, 0xf1, 0x0e, 0xf1},
    {0xe0, 0x1f, 0xe0, 0x1f, 0xf1, 0x0e, 0xf1, 0x0e},
    {0x01, 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1},
    {0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1, 0x01},
    {0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e, 0xfe},
    {0xfe, 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e},
    {0x01, 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e},
    {0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e, 0x01},
    {0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1, 0xfe},
    {0xfe, 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1},
};

/* Permuted choices 1 and 2: the standard's bit numbers, 1 = most significant. */
static const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                 63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
/* The first 24 entries are at most 28 and so draw from C; the last 24 are above 28 and draw from
   D. Each group of six forms the key bits for one S-box. */
static const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                 41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
/* Left rotations of C and D before each round's selection. They add up to 28, the width of a half,
   so after round 16 both halves are back where they started. */
static const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

/* The casts come before the shifts because a byte of 0x80 or more, promoted to signed int and
   shifted by 24, would overflow. Assembling the word from bytes also removes any alignment need on
   |p| and any dependence on host byte order. */
static uint32_t load_le32(const uint8_t *p) {
  return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

static void store_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* Bridges the little-endian words of the word-level functions and the big-endian halves the rounds
   need. Bytes 01 02 03 04 load as 0x04030201 and swap to 0x01020304. */
static uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

/* Exchange the bits of |*a| selected by |mask| << |shift| with the bits of |*b| under
 * |mask|. */
#define PERM_OP(a, b, shift, mask)                 \
  do {                                             \
    uint32_t t_ = (((a) >> (shift)) ^ (b)) & (mask); \
    (b) ^= t_;                                     \
    (a) ^= t_ << (shift);                          \
  } while (0)

#define DES_INLINE static inline __attribute__((always_inline))

/* Five exchanges between the halves, whose order matters because each works on the bits the
   previous one moved. In the first step, l = 0xf0 and r = 0 become l = 0 and r = 0x0f: the high
   nibble of each byte of l trades with the low nibble of the same byte of r. */
DES_INLINE void initial_perm(uint32_t *l, uint32_t *r) {
  PERM_OP(*l, *r, 4, 0x0f0f0f0fu);
  PERM_OP(*l, *r, 16, 0x0000ffffu);
  PERM_OP(*r, *l, 2, 0x33333333u);
  PERM_OP(*r, *l, 8, 0x00ff00ffu);
  PERM_OP(*l, *r, 1, 0x55555555u);
}

/* The steps of initial_perm in reverse order. Each exchange is its own inverse, so this undoes
   initial_perm exactly; a change to one function needs the mirrored change in the other. */
DES_INLINE void final_perm(uint32_t *l, uint32_t *r) {
  PERM_OP(*l, *r, 1, 0x55555555u);
  PERM_OP(*r, *l, 8, 0x00ff00ffu);
  PERM_OP(*r, *l, 2, 0x33333333u);
  PERM_OP(*l, *r, 16, 0x0000ffffu);
  PERM_OP(*l, *r, 4, 0x0f0f0f0fu);
}

/* The & 31 keeps the left shift defined for n = 0, where a plain 32 - n would shift by the full
   word width. */
DES_INLINE uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << ((32 - n) & 31)); }

/* The round function: the expansion E reads overlapping 6-bit windows of the half, which are
 * rotations of it; each window is XORed with its byte of the subkey. The windows of S-boxes
 * 6, 4, 2 and 0 are the low six bits of the bytes of rotr(r, 3), those of 5, 3, 1 and 7 of
 * the bytes of rotr(r, 7), so two rotations and two XORs with the subkey bytes moved to match
 * serve all eight: in CBC encryption every round waits for the one before, and it is the
 * operations on r that set the pace. */
DES_INLINE uint32_t des_f(uint32_t r, const uint32_t k[2]) {
  const uint32_t a = rotr32(r, 3) ^ k[0], b = rotr32(r, 7) ^ k[1];
  /* Each byte of a and b holds a window in its low six bits with two unrelated bits above it, so
     the 0x3f mask is what keeps the index below 64. The eight tables set disjoint output bits,
     which lets XOR merge the lookups in whatever order. */
  return DES_SPtrans[6][a & 0x3f] ^ DES_SPtrans[4][(a >> 8) & 0x3f] ^
         DES_SPtrans[2][(a >> 16) & 0x3f] ^ DES_SPtrans[0][(a >> 24) & 0x3f] ^
         DES_SPtrans[5][b & 0x3f] ^ DES_SPtrans[3][(b >> 8) & 0x3f] ^
         DES_SPtrans[1][(b >> 16) & 0x3f] ^ DES_SPtrans[7][(b >> 24) & 0x3f];
}

/* Expands a key without judging it: parity and weakness are left to DES_set_key. The low bit of
   each key byte has no effect on the schedule, because kPC1 names no multiple of 8. */
void DES_set_key_ex(const uint8_t key[8], DES_KEY *schedule) {
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; i++) {
    int b = kPC1[i] - 1;
    /* The table counts bits from 1 at the top of byte 0. The first entry, 57, gives b = 56, which
       is key[7] shifted right by 7, the top bit of the last byte. The first bit picked ends up at
       bit 27 of c. */
    c = (c << 1) | ((key[b >> 3] >> (7 - (b & 7))) & 1);
    b = kPC1[i + 28] - 1;
    d = (d << 1) | ((key[b >> 3] >> (7 - (b & 7))) & 1);
  }
  for (int round = 0; round < 16; round++) {
    int s = kShifts[round];
    /* A rotation inside 28 bits; the mask drops what the left shift pushes above bit 27, which
       would otherwise return in the next round's right shift. With s = 1, 0x08000001 becomes
       0x10000003 and, masked, 0x00000003. The rotations accumulate from round to round, so the
       rounds must be computed in order. */
    c = ((c << s) | (c >> (28 - s))) & 0x0fffffffu;
    d = ((d << s) | (d >> (28 - s))) & 0x0fffffffu;
    uint64_t cd = ((uint64_t)c << 28) | d; /* bit 1 of C-D is bit 55 here */
    uint32_t words[2] = {0, 0};
    for (int chunk = 0; chunk < 8; chunk++) {
      uint32_t v = 0;
      for (int j = 0; j < 6; j++) {
        /* Bit n of C-D sits at position 56 - n, so the first entry, 14, reads position 42. The
           first of the six picks ends as bit 5 of v, matching the order of the window it is XORed
           with. */
        v = (v << 1) | (uint32_t)((cd >> (56 - kPC2[chunk * 6 + j])) & 1);
      }
      /* Even chunks in word 0, odd in word 1, one byte each. */
      words[chunk & 1] |= v << (8 * (chunk >> 1));
    }
    /* Stored with the subkey bytes already where the round function's two rotations of the
     * half put their windows, so a round spends nothing on the key. */
    schedule->subkeys[round][0] = __builtin_bswap32(words[0]);
    /* Word 1 holds chunks 1, 3, 5 and 7 in bytes 0 to 3. The swap and shift move chunks 5, 3 and 1
       to bytes 0, 1 and 2, and the mask keeps chunk 7 in byte 3, the order in which des_f looks up
       tables 5, 3, 1 and 7. A change to this layout must be made in des_f as well. */
    schedule->subkeys[round][1] =
        (__builtin_bswap32(words[1]) >> 8) | (words[1] & 0xff000000u);
  }
}

/* The sixteen rounds on halves already through the initial permutation, |enc| a constant
 * wherever this is inlined. */
DES_INLINE void des_rounds(uint32_t data[2], const DES_KEY *schedule, const int enc) {
  uint32_t l = data[0], r = data[1];
  /* Two rounds a step, so the halves trade places without moves. */
  if (enc) {
#pragma GCC unroll 8
    /* Each half is updated from the other one's newest value, so the two statements cannot be
       swapped or run side by side. */
    for (int i = 0; i < 16; i += 2) {
      l ^= des_f(r, schedule->subkeys[i]);
      r ^= des_f(l, schedule->subkeys[i + 1]);
    }
  } else {
#pragma GCC unroll 8
    /* The same network with the subkeys taken from 15 down to 0. The last pass has i = 1 and uses
       subkeys 1 and 0; i then becomes -1, so the counter has to be signed. */
    for (int i = 15; i > 0; i -= 2) {
      l ^= des_f(r, schedule->subkeys[i]);
      r ^= des_f(l, schedule->subkeys[i - 1]);
    }
  }
  /* The last round does not swap. */
  data[0] = r;
  /* Storing the halves crossed also puts them in the form a following des_rounds call expects,
     which is what lets the triple functions chain calls directly. */
  data[1] = l;
}

/* Branching once here turns the run-time flag into a constant for each inlined copy of the rounds,
   so no round tests the direction. Any nonzero |enc| encrypts. */
void DES_encrypt2(uint32_t data[2], const DES_KEY *schedule, int enc) {
  if (enc) {
    des_rounds(data, schedule, DES_ENCRYPT);
  } else {
    des_rounds(data, schedule, DES_DECRYPT);
  }
}

/* Works in place on a block loaded as two little-endian words: swap to big-endian halves, permute,
   run the rounds, then undo the permutation and the swap. Both directions share these outer steps;
   only the subkey order differs. */
void DES_encrypt1(uint32_t data[2], const DES_KEY *schedule, int enc) {
  uint32_t w[2] = {bswap32(data[0]), bswap32(data[1])};
  initial_perm(&w[0], &w[1]);
  DES_encrypt2(w, schedule, enc);
  final_perm(&w[0], &w[1]);
  data[0] = bswap32(w[0]);
  data[1] = bswap32(w[1]);
}

/* Encrypts with ks1, decrypts with ks2 and encrypts with ks3. The permutations appear only at the
   two ends, since a final permutation followed at once by an initial one cancels out between
   stages. With three equal schedules the first two stages undo each other and the result is that
   of single DES. */
void DES_encrypt3(uint32_t data[2], const DES_KEY *ks1, const DES_KEY *ks2,
                  const DES_KEY *ks3) {
  uint32_t w[2] = {bswap32(data[0]), bswap32(data[1])};
  initial_perm(&w[0], &w[1]);
  des_rounds(w, ks1, DES_ENCRYPT);
  des_rounds(w, ks2, DES_DECRYPT);
  des_rounds(w, ks3, DES_ENCRYPT);
  final_perm(&w[0], &w[1]);
  data[0] = bswap32(w[0]);
  data[1] = bswap32(w[1]);
}

/* Undoes DES_encrypt3 by taking the stages from last to first and inverting each one. The
   schedules are passed in the same order as for encryption; the reversal happens here. */
void DES_decrypt3(uint32_t data[2], const DES_KEY *ks1, const DES_KEY *ks2,
                  const DES_KEY *ks3) {
  uint32_t w[2] = {bswap32(data[0]), bswap32(data[1])};
  initial_perm(&w[0], &w[1]);
  des_rounds(w, ks3, DES_DECRYPT);
  des_rounds(w, ks2, DES_ENCRYPT);
  des_rounds(w, ks1, DES_DECRYPT);
  final_perm(&w[0], &w[1]);
  data[0] = bswap32(w[0]);
  data[1] = bswap32(w[1]);
}

/* For callers that have no use for the verdict on parity or weakness; the schedule is the same one
   DES_set_key would produce. */
void DES_set_key_unchecked(const DES_cblock *key, DES_KEY *schedule) {
  DES_set_key_ex(key->bytes, schedule);
}

/* Returns 1 if the key equals one of the sixteen listed, otherwise 0. The loop goes through the
   whole table even after a hit, so its length does not tell which entry matched. */
int DES_is_weak_key(const DES_cblock *key) {
  uint32_t hit = 0;
  for (size_t i = 0; i < 16; i++) {
    /* 1 when equal, without a branch on the key. */
    uint32_t diff = (uint32_t)CRYPTO_memcmp(weak_keys[i], key->bytes, 8);
    /* For a nonzero diff, either diff or its negation has the top bit set: 5 gives 0xfffffffb, the
       shift yields 1 and the XOR 0. For diff = 0 both are 0 and the result is 1. */
    hit |= 1u ^ ((diff | (0u - diff)) >> 31);
  }
  return (int)hit;
}

/* Returns 0 for an acceptable key, -1 if some byte has even parity and -2 for a listed weak or
   semi-weak key. The schedule is written in all three cases, so a caller that wants to refuse such
   keys has to check the result. The two complaints cannot coincide, because every listed key has
   odd parity. */
int DES_set_key(const DES_cblock *key, DES_KEY *schedule) {
  /* Fold every byte onto its low bit: 0 means an even number of set bits. */
  uint8_t all_odd = 1;
  for (size_t i = 0; i < 8; i++) {
    uint8_t b = key->bytes[i];
    /* For 0x07, with three bits set, the steps give 0x07, 0x06 and 0x05; the low bit is 1, so the
       count is odd. The AND below lets a single even byte clear all_odd for good. */
    b ^= b >> 4;
    b ^= b >> 2;
    b ^= b >> 1;
    all_odd &= b & 1;
  }
  int weak = DES_is_weak_key(key);
  DES_set_key_ex(key->bytes, schedule);
  if (weak) {
    return -2;
  }
  return all_odd ? 0 : -1;
}

int DES_key_sched(const DES_cblock *key, DES_KEY *schedule) {
  return DES_set_key(key, schedule);
}

/* Changes the key in place. Only low bits can change, and these do not reach the schedule, so a
   schedule made earlier from the same key stays valid. Calling this before DES_set_key rules out
   the -1 result. */
void DES_set_odd_parity(DES_cblock *key) {
  for (size_t i = 0; i < 8; i++) {
    key->bytes[i] = kOddParity[key->bytes[i]];
  }
}

/* The whole block is read into w before anything is written, so |in| and |out| may be the same
   buffer. */
void DES_ecb_encrypt_ex(const uint8_t in[8], uint8_t out[8], const DES_KEY *schedule, int enc) {
  uint32_t w[2] = {load_le32(in), load_le32(in + 4)};
  DES_encrypt1(w, schedule, enc);
  store_le32(out, w[0]);
  store_le32(out + 4, w[1]);
}

void DES_ecb_encrypt(const DES_cblock *in, DES_cblock *out, const DES_KEY *schedule, int enc) {
  DES_ecb_encrypt_ex(in->bytes, out->bytes, schedule, enc);
}

/* The direction is chosen here, because the triple functions have it built in and take no flag.
   The input is fully loaded before the first store, so working in place is fine. */
void DES_ecb3_encrypt_ex(const uint8_t in[8], uint8_t out[8], const DES_KEY *ks1,
                         const DES_KEY *ks2, const DES_KEY *ks3, int enc) {
  uint32_t w[2] = {load_le32(in), load_le32(in + 4)};
  if (enc) {
    DES_encrypt3(w, ks1, ks2, ks3);
  } else {
    DES_decrypt3(w, ks1, ks2, ks3);
  }
  store_le32(out, w[0]);
  store_le32(out + 4, w[1]);
}

void DES_ecb3_encrypt(const DES_cblock *in, DES_cblock *out, const DES_KEY *ks1,
                      const DES_KEY *ks2, const DES_KEY *ks3, int enc) {
  DES_ecb3_encrypt_ex(in->bytes, out->bytes, ks1, ks2, ks3, enc);
}

/* CBC over one- or three-key block functions: |ks2| null means single DES. */
static void des_cbc(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *ks1,
                    const DES_KEY *ks2, const DES_KEY *ks3, uint8_t ivec[8], int enc) {
  /* c0 and c1 hold the previous ciphertext block, which is the IV for the first one. */
  uint32_t c0 = load_le32(ivec), c1 = load_le32(ivec + 4);
  /* With a length of 0 the loop is skipped and ivec is written back unchanged. */
  while (len > 0) {
    size_t n = len < 8 ? len : 8;
    uint8_t block[8] = {0};
    if (enc) {
      memcpy(block, in, n); /* a short last block is zero-filled */
      /* The chaining value is mixed in before the cipher, so each block depends on all the earlier
         ones and encryption has to run strictly in sequence. */
      uint32_t w[2] = {load_le32(block) ^ c0, load_le32(block + 4) ^ c1};
      if (ks2 == NULL) {
        DES_encrypt1(w, ks1, DES_ENCRYPT);
      } else {
        DES_encrypt3(w, ks1, ks2, ks3);
      }
      c0 = w[0];
      c1 = w[1];
      /* All eight bytes are written even for a short last block, so |out| needs room for the
         length rounded up to a multiple of 8: 13 input bytes produce 16. */
      store_le32(out, c0);
      store_le32(out + 4, c1);
    } else {
      /* A short last block is still read whole. */
      uint32_t in0 = load_le32(in), in1 = load_le32(in + 4);
      /* The ciphertext is kept in in0 and in1 because it is the next chaining value, and when
         |out| is the same buffer as |in| the memcpy below overwrites it. */
      uint32_t w[2] = {in0, in1};
      if (ks2 == NULL) {
        DES_encrypt1(w, ks1, DES_DECRYPT);
      } else {
        DES_decrypt3(w, ks1, ks2, ks3);
      }
      store_le32(block, w[0] ^ c0);
      store_le32(block + 4, w[1] ^ c1);
      /* Only the n wanted bytes are written. For a length of 13 the second block is read as 8
         bytes and yields 5. */
      memcpy(out, block, n);
      c0 = in0;
      c1 = in1;
    }
    in += 8;
    out += 8;
    /* Subtracting n rather than 8 brings the unsigned length to exactly 0 on a short last block
       instead of wrapping around. */
    len -= n;
  }
  /* Leaves the last ciphertext block in ivec, so a message split at a multiple of 8 bytes can be
     continued by another call with the same ivec and gives the same output as one call. */
  store_le32(ivec, c0);
  store_le32(ivec + 4, c1);
}

void DES_ncbc_encrypt_ex(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *schedule,
                         uint8_t ivec[8], int enc) {
  des_cbc(in, out, len, schedule, NULL, NULL, ivec, enc);
}

/* ks2 must not be null here, since des_cbc takes a null ks2 to mean single DES and would then
   ignore ks3. */
void DES_ede3_cbc_encrypt_ex(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *ks1,
                             const DES_KEY *ks2, const DES_KEY *ks3, uint8_t ivec[8], int enc) {
  des_cbc(in, out, len, ks1, ks2, ks3, ivec, enc);
}

void DES_ncbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *schedule,
                      DES_cblock *ivec, int enc) {
  DES_ncbc_encrypt_ex(in, out, len, schedule, ivec->bytes, enc);
}

void DES_ede3_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *ks1,
                          const DES_KEY *ks2, const DES_KEY *ks3, DES_cblock *ivec, int enc) {
  DES_ede3_cbc_encrypt_ex(in, out, len, ks1, ks2, ks3, ivec->bytes, enc);
}

/* Two-key triple DES: ks1 serves as both the first and the third schedule. */
void DES_ede2_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const DES_KEY *ks1,
                          const DES_KEY *ks2, DES_cblock *ivec, int enc) {
  DES_ede3_cbc_encrypt_ex(in, out, len, ks1, ks2, ks1, ivec->bytes, enc);
}
