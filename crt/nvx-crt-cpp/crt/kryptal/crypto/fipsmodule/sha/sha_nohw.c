/* Portable compression functions. The message schedule lives in a ring of sixteen words, each
 * new word computed in the round that first needs it, so that its work overlaps the rounds. */

#include "internal.h"
#include "sha_rounds.h"

/* SHA-1 */

/* Word t of the schedule, for t >= 16, in place of word t - 16. */
#define SHA1_W_NEXT(t)                                                                     \
  (w[(t) & 15] = CRYPTO_rotl_u32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^                  \
                                     w[((t) + 2) & 15] ^ w[(t) & 15],                      \
                                 1))

void sha1_block_data_order_nohw(uint32_t state[5], const uint8_t *data, size_t num) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  do {
    uint32_t w[16];
#define WK_LOAD(t) (SHA1_K0 + (w[t] = CRYPTO_load_u32_be(data + 4 * (t))))
#define WK0(t) (SHA1_K0 + SHA1_W_NEXT(t))
#define WK1(t) (SHA1_K1 + SHA1_W_NEXT(t))
#define WK2(t) (SHA1_K2 + SHA1_W_NEXT(t))
#define WK3(t) (SHA1_K3 + SHA1_W_NEXT(t))
    SHA1_ROUNDS5(SHA1_CHOOSE, a, b, c, d, e, WK_LOAD, 0);
    SHA1_ROUNDS5(SHA1_CHOOSE, a, b, c, d, e, WK_LOAD, 5);
    SHA1_ROUNDS5(SHA1_CHOOSE, a, b, c, d, e, WK_LOAD, 10);
    SHA1_ROUND(SHA1_CHOOSE, a, b, c, d, e, WK_LOAD(15));
    SHA1_ROUND(SHA1_CHOOSE, e, a, b, c, d, WK0(16));
    SHA1_ROUND(SHA1_CHOOSE, d, e, a, b, c, WK0(17));
    SHA1_ROUND(SHA1_CHOOSE, c, d, e, a, b, WK0(18));
    SHA1_ROUND(SHA1_CHOOSE, b, c, d, e, a, WK0(19));
    SHA1_ROUNDS20(SHA1_PARITY, a, b, c, d, e, WK1, 20);
    SHA1_ROUNDS20(SHA1_MAJORITY, a, b, c, d, e, WK2, 40);
    SHA1_ROUNDS20(SHA1_PARITY, a, b, c, d, e, WK3, 60);
#undef WK_LOAD
#undef WK0
#undef WK1
#undef WK2
#undef WK3
    SHA1_ADD_TO_STATE(state);
    data += 64;
  } while (--num != 0);
}

/* SHA-256 and SHA-512: sixteen rounds per pass over the constant table, which ends with the
 * byte-swap mask. Its first word has a zero most significant byte, which no round constant
 * has, so that byte ends the loop after exactly 64 or 80 rounds. Constant i of a pass is
 * read from the first copy of its group. */

#define SHA256_K(i) k[((i) >> 2) * 8 + ((i) & 3)]

void sha256_block_data_order_nohw(uint32_t state[8], const uint8_t *data, size_t num) {
  do {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t w[16];
    uint32_t mj0 = b ^ c, mj1;
    const uint32_t *k = K256;
#define WK_LOAD(i) (SHA256_K(i) + (w[i] = CRYPTO_load_u32_be(data + 4 * (i))))
#define WK_NEXT(i) (SHA256_K(i) + SHA256_W_NEXT(w, i))
    SHA2_ROUNDS8(SHA256_ROUND, WK_LOAD, 0);
    SHA2_ROUNDS8(SHA256_ROUND, WK_LOAD, 8);
    for (;;) {
      k += 32;
      if ((k[0] >> 24) == 0) {
        break;
      }
      SHA2_ROUNDS8(SHA256_ROUND, WK_NEXT, 0);
      SHA2_ROUNDS8(SHA256_ROUND, WK_NEXT, 8);
    }
#undef WK_LOAD
#undef WK_NEXT
    SHA2_ADD_TO_STATE(state);
    data += 64;
  } while (--num != 0);
}

#define SHA512_K(i) k[((i) >> 1) * 4 + ((i) & 1)]

void sha512_block_data_order_nohw(uint64_t state[8], const uint8_t *data, size_t num) {
  do {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t w[16];
    uint64_t mj0 = b ^ c, mj1;
    const uint64_t *k = K512;
#define WK_LOAD(i) (SHA512_K(i) + (w[i] = CRYPTO_load_u64_be(data + 8 * (i))))
#define WK_NEXT(i) (SHA512_K(i) + SHA512_W_NEXT(w, i))
    SHA2_ROUNDS8(SHA512_ROUND, WK_LOAD, 0);
    SHA2_ROUNDS8(SHA512_ROUND, WK_LOAD, 8);
    for (;;) {
      k += 32;
      if ((k[0] >> 56) == 0) {
        break;
      }
      SHA2_ROUNDS8(SHA512_ROUND, WK_NEXT, 0);
      SHA2_ROUNDS8(SHA512_ROUND, WK_NEXT, 8);
    }
#undef WK_LOAD
#undef WK_NEXT
    SHA2_ADD_TO_STATE(state);
    data += 128;
  } while (--num != 0);
}
