#ifndef KRYPTAL_CRYPTO_FIPSMODULE_SHA_SHA_ROUNDS_H
#define KRYPTAL_CRYPTO_FIPSMODULE_SHA_SHA_ROUNDS_H

/* The round functions of SHA-1, SHA-256 and SHA-512, shared by the portable kernels and the
 * vector kernels (whose rounds stay scalar; only their message schedule is vectorised).
 *
 * Every round macro takes the round's schedule word with its constant already added (|wk|),
 * and names its working variables in the order they have in that round, so that a caller
 * unrolls by rotating the argument list instead of moving values between variables. */

#include "../../internal.h"

/* SHA-1 */

#define SHA1_K0 0x5a827999u
#define SHA1_K1 0x6ed9eba1u
#define SHA1_K2 0x8f1bbcdcu
#define SHA1_K3 0xca62c1d6u

#define SHA1_CHOOSE(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
/* Majority, as a sum: the two terms never have a bit set in the same place. */
#define SHA1_MAJORITY(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))

#define SHA1_ROUND(F, a, b, c, d, e, wk)                     \
  do {                                                       \
    (e) += (wk) + F((b), (c), (d)) + CRYPTO_rotl_u32((a), 5); \
    (b) = CRYPTO_rotl_u32((b), 30);                          \
  } while (0)

/* Five rounds: after them the variables are back in their starting roles. */
#define SHA1_ROUNDS5(F, a, b, c, d, e, wk, t)   \
  do {                                          \
    SHA1_ROUND(F, a, b, c, d, e, wk((t) + 0)); \
    SHA1_ROUND(F, e, a, b, c, d, wk((t) + 1)); \
    SHA1_ROUND(F, d, e, a, b, c, wk((t) + 2)); \
    SHA1_ROUND(F, c, d, e, a, b, wk((t) + 3)); \
    SHA1_ROUND(F, b, c, d, e, a, wk((t) + 4)); \
  } while (0)

#define SHA1_ROUNDS20(F, a, b, c, d, e, wk, t)      \
  do {                                              \
    SHA1_ROUNDS5(F, a, b, c, d, e, wk, (t) + 0);    \
    SHA1_ROUNDS5(F, a, b, c, d, e, wk, (t) + 5);    \
    SHA1_ROUNDS5(F, a, b, c, d, e, wk, (t) + 10);   \
    SHA1_ROUNDS5(F, a, b, c, d, e, wk, (t) + 15);   \
  } while (0)

/* The end of a block: the working variables are added into the chaining words, and keep the
 * sums as the next block's starting values. */
#define SHA1_ADD_TO_STATE(state) \
  do {                           \
    a = (state)[0] += a;         \
    b = (state)[1] += b;         \
    c = (state)[2] += c;         \
    d = (state)[3] += d;         \
    e = (state)[4] += e;         \
  } while (0)

#define SHA2_ADD_TO_STATE(state) \
  do {                           \
    SHA1_ADD_TO_STATE(state);    \
    f = (state)[5] += f;         \
    g = (state)[6] += g;         \
    h = (state)[7] += h;         \
  } while (0)

/* SHA-256 and SHA-512 share the shape of their rounds. */

#define SHA2_CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))

#define SHA256_SIGMA0(x) (CRYPTO_rotr_u32((x), 2) ^ CRYPTO_rotr_u32((x), 13) ^ CRYPTO_rotr_u32((x), 22))
#define SHA256_SIGMA1(x) (CRYPTO_rotr_u32((x), 6) ^ CRYPTO_rotr_u32((x), 11) ^ CRYPTO_rotr_u32((x), 25))
#define SHA256_sigma0(x) (CRYPTO_rotr_u32((x), 7) ^ CRYPTO_rotr_u32((x), 18) ^ ((x) >> 3))
#define SHA256_sigma1(x) (CRYPTO_rotr_u32((x), 17) ^ CRYPTO_rotr_u32((x), 19) ^ ((x) >> 10))

#define SHA512_SIGMA0(x) (CRYPTO_rotr_u64((x), 28) ^ CRYPTO_rotr_u64((x), 34) ^ CRYPTO_rotr_u64((x), 39))
#define SHA512_SIGMA1(x) (CRYPTO_rotr_u64((x), 14) ^ CRYPTO_rotr_u64((x), 18) ^ CRYPTO_rotr_u64((x), 41))
#define SHA512_sigma0(x) (CRYPTO_rotr_u64((x), 1) ^ CRYPTO_rotr_u64((x), 8) ^ ((x) >> 7))
#define SHA512_sigma1(x) (CRYPTO_rotr_u64((x), 19) ^ CRYPTO_rotr_u64((x), 61) ^ ((x) >> 6))

/* Majority, computed as ((a ^ b) & (b ^ c)) ^ b: a round's a ^ b is the next round's b ^ c,
 * so each round passes it on in |ab| and receives its own in |bc| (which it consumes). */

#if defined(__x86_64__) && !defined(KRYPTAL_SHA_C_ROUNDS)

/* On x86-64 the round is written out: compilers otherwise spend many register copies on the
 * two-operand rotations. Each Sigma is three rotations of one value, nested so that only one
 * copy of it is needed: ror(ror(ror(x, p) ^ x, q) ^ x, r) has the terms ror(x, p + q + r),
 * ror(x, q + r) and ror(x, r). Instruction suffix |sfx| (l or q) and the rotation amounts
 * select SHA-256 or SHA-512. */
#define SHA2_ROUND_X86(T, sfx, s1a, s1b, s1c, s0a, s0b, s0c, a, b, c, d, e, f, g, h, wk, bc, \
                       ab)                                                                   \
  do {                                                                                       \
    T t0_, t1_, t2_;                                                                         \
    __asm__("mov" sfx " %[xe], %[xt0]\n\t"                                                   \
            "ror" sfx " $" s1a ", %[xt0]\n\t"                                                \
            "mov" sfx " %[xa], %[xt1]\n\t"                                                   \
            "xor" sfx " %[xe], %[xt0]\n\t"                                                   \
            "ror" sfx " $" s0a ", %[xt1]\n\t"                                                \
            "mov" sfx " %[xf], %[xt2]\n\t"                                                   \
            "ror" sfx " $" s1b ", %[xt0]\n\t"                                                \
            "xor" sfx " %[xa], %[xt1]\n\t"                                                   \
            "xor" sfx " %[xg], %[xt2]\n\t"                                                   \
            "xor" sfx " %[xe], %[xt0]\n\t"                                                   \
            "ror" sfx " $" s0b ", %[xt1]\n\t"                                                \
            "and" sfx " %[xe], %[xt2]\n\t"                                                   \
            "xor" sfx " %[xa], %[xt1]\n\t"                                                   \
            "ror" sfx " $" s1c ", %[xt0]\n\t"                                                \
            "xor" sfx " %[xg], %[xt2]\n\t"                                                   \
            "add" sfx " %[xwk], %[xh]\n\t"                                                   \
            "ror" sfx " $" s0c ", %[xt1]\n\t"                                                \
            "add" sfx " %[xt2], %[xh]\n\t"                                                   \
            "mov" sfx " %[xa], %[xab]\n\t"                                                   \
            "add" sfx " %[xt0], %[xh]\n\t"                                                   \
            "xor" sfx " %[xb], %[xab]\n\t"                                                   \
            "add" sfx " %[xh], %[xd]\n\t"                                                    \
            "and" sfx " %[xab], %[xbc]\n\t"                                                  \
            "add" sfx " %[xt1], %[xh]\n\t"                                                   \
            "xor" sfx " %[xb], %[xbc]\n\t"                                                   \
            "add" sfx " %[xbc], %[xh]"                                                       \
            : [xd] "+r"(d), [xh] "+r"(h), [xbc] "+r"(bc), [xab] "=&r"(ab), [xt0] "=&r"(t0_),  \
              [xt1] "=&r"(t1_), [xt2] "=&r"(t2_)                                             \
            : [xa] "r"(a), [xb] "r"(b), [xe] "r"(e), [xf] "r"(f), [xg] "r"(g), [xwk] "rme"(wk) \
            : "cc");                                                                         \
  } while (0)

/* One schedule word in place: w[i] += sigma1(w[i+14]) + w[i+9] + sigma0(w[i+1]) (indices mod
 * 16), with each sigma's two rotations nested as in the rounds. Evaluates to the new word. */
#define SHA2_SCHEDULE_X86(T, sfx, r1a, r1b, sh1, r0a, r0b, sh0, w, i)                        \
  ({                                                                                         \
    T n_, t1_, t2_, t3_;                                                                     \
    __asm__("mov" sfx " %[w14], %[xn]\n\t"                                                   \
            "mov" sfx " %[w1], %[x1]\n\t"                                                    \
            "mov" sfx " %[xn], %[x2]\n\t"                                                    \
            "ror" sfx " $" r1a ", %[xn]\n\t"                                                 \
            "mov" sfx " %[x1], %[x3]\n\t"                                                    \
            "ror" sfx " $" r0a ", %[x1]\n\t"                                                 \
            "xor" sfx " %[x2], %[xn]\n\t"                                                    \
            "shr" sfx " $" sh1 ", %[x2]\n\t"                                                 \
            "xor" sfx " %[x3], %[x1]\n\t"                                                    \
            "shr" sfx " $" sh0 ", %[x3]\n\t"                                                 \
            "ror" sfx " $" r1b ", %[xn]\n\t"                                                 \
            "ror" sfx " $" r0b ", %[x1]\n\t"                                                 \
            "xor" sfx " %[x2], %[xn]\n\t"                                                    \
            "xor" sfx " %[x3], %[x1]\n\t"                                                    \
            "add" sfx " %[w9], %[xn]\n\t"                                                    \
            "add" sfx " %[x1], %[xn]\n\t"                                                    \
            "add" sfx " %[w0], %[xn]\n\t"                                                    \
            "mov" sfx " %[xn], %[w0]"                                                        \
            : [xn] "=&r"(n_), [x1] "=&r"(t1_), [x2] "=&r"(t2_), [x3] "=&r"(t3_),               \
              [w0] "+m"((w)[(i) & 15])                                                       \
            : [w14] "m"((w)[((i) + 14) & 15]), [w9] "m"((w)[((i) + 9) & 15]),                 \
              [w1] "m"((w)[((i) + 1) & 15]));                                                \
    n_;                                                                                      \
  })

#define SHA256_ROUND(a, b, c, d, e, f, g, h, wk, bc, ab)                                  \
  SHA2_ROUND_X86(uint32_t, "l", "14", "5", "6", "9", "11", "2", a, b, c, d, e, f, g, h, wk, \
                 bc, ab)
#define SHA512_ROUND(a, b, c, d, e, f, g, h, wk, bc, ab)                                  \
  SHA2_ROUND_X86(uint64_t, "q", "23", "4", "14", "5", "6", "28", a, b, c, d, e, f, g, h, wk, \
                 bc, ab)
#define SHA256_W_NEXT(w, i) \
  SHA2_SCHEDULE_X86(uint32_t, "l", "2", "17", "10", "11", "7", "3", w, i)
#define SHA512_W_NEXT(w, i) \
  SHA2_SCHEDULE_X86(uint64_t, "q", "42", "19", "6", "7", "1", "7", w, i)

#else

#define SHA2_ROUND(T, SIGMA0, SIGMA1, a, b, c, d, e, f, g, h, wk, bc, ab) \
  do {                                                                  \
    T t1_ = (h) + (wk) + SHA2_CH(e, f, g) + SIGMA1(e);                  \
    (ab) = (a) ^ (b);                                                   \
    (d) += t1_;                                                         \
    (h) = t1_ + SIGMA0(a) + (((ab) & (bc)) ^ (b));                      \
  } while (0)

#define SHA256_ROUND(a, b, c, d, e, f, g, h, wk, bc, ab) \
  SHA2_ROUND(uint32_t, SHA256_SIGMA0, SHA256_SIGMA1, a, b, c, d, e, f, g, h, wk, bc, ab)
#define SHA512_ROUND(a, b, c, d, e, f, g, h, wk, bc, ab) \
  SHA2_ROUND(uint64_t, SHA512_SIGMA0, SHA512_SIGMA1, a, b, c, d, e, f, g, h, wk, bc, ab)

/* One schedule word in place, w[i] for round i + 16, indices mod 16; evaluates to it. */
#define SHA256_W_NEXT(w, i)                                                      \
  ((w)[i] += SHA256_sigma1((w)[((i) + 14) & 15]) + (w)[((i) + 9) & 15] +         \
             SHA256_sigma0((w)[((i) + 1) & 15]))
#define SHA512_W_NEXT(w, i)                                                      \
  ((w)[i] += SHA512_sigma1((w)[((i) + 14) & 15]) + (w)[((i) + 9) & 15] +         \
             SHA512_sigma0((w)[((i) + 1) & 15]))

#endif

/* Eight rounds with |wk(t)| giving the word of round t; the variables end in their roles.
 * |mj0| must hold b ^ c on entry, and holds it again on exit. */
#define SHA2_ROUNDS8(ROUND, wk, t)                          \
  do {                                                      \
    ROUND(a, b, c, d, e, f, g, h, wk((t) + 0), mj0, mj1);   \
    ROUND(h, a, b, c, d, e, f, g, wk((t) + 1), mj1, mj0);   \
    ROUND(g, h, a, b, c, d, e, f, wk((t) + 2), mj0, mj1);   \
    ROUND(f, g, h, a, b, c, d, e, wk((t) + 3), mj1, mj0);   \
    ROUND(e, f, g, h, a, b, c, d, wk((t) + 4), mj0, mj1);   \
    ROUND(d, e, f, g, h, a, b, c, wk((t) + 5), mj1, mj0);   \
    ROUND(c, d, e, f, g, h, a, b, wk((t) + 6), mj0, mj1);   \
    ROUND(b, c, d, e, f, g, h, a, wk((t) + 7), mj1, mj0);   \
  } while (0)

#endif
