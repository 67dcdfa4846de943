/* The P-384 field and point kernels in two processor forms: one on MULX with the ADCX and
 * ADOX carry chains, one (_alt) on plain MUL and add-with-carry. The same arithmetic in the
 * same order, so both give the same words for every input. */

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <openssl/mem.h>

#include "p384.h"

/* The MULX path. */
#define PATH_ATTR __attribute__((target("bmi2,adx")))
/* The prefix is pasted onto each routine name in p384_impl.h, whose functions are static, so this
   inclusion yields p384_x_montmul where the second yields p384_q_montmul. Without distinct
   prefixes the second inclusion would redefine the first. */
#define PATH(name) p384_x_##name
#define PATH_MUL(hi, lo, a, b)                          \
  do {                                                  \
    unsigned long long _hi;                             \
    (lo) = _mulx_u64((a), (b), &_hi);                   \
    (hi) = _hi;                                         \
  } while (0)
/* c is both carry in and carry out, so a caller sets it to 0 before each new chain. The sum goes
   through _o, which lets out name the same word as a or b, as reduce_step does with t[6]. */
#define PATH_ADC(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _addcarryx_u64((c), (a), (b), &_o);           \
    (out) = _o;                                         \
  } while (0)
#define PATH_SBB(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _subborrow_u64((c), (a), (b), &_o);           \
    (out) = _o;                                         \
  } while (0)
/* With 1, montjadd squares z1, z2 and h through Wsq, which may leave a value between p and 2^384.
   Those squares are used only as factors of M: with the other factor below p the Montgomery result
   stays below 2 p, and correct brings it below p. The output words therefore match the path that
   uses S. */
#define PATH_WEAK_SQR 1
#include "p384_impl.h"
#undef PATH_ATTR
#undef PATH
#undef PATH_MUL
#undef PATH_ADC
#undef PATH_WEAK_SQR

/* The plain path. */
#define PATH_ATTR
#define PATH(name) p384_q_##name
/* The cast comes before the multiplication; without it the product would be cut to 64 bits and hi
   would be 0. */
#define PATH_MUL(hi, lo, a, b)                                      \
  do {                                                              \
    const unsigned __int128 _p = (unsigned __int128)(a) * (b);     \
    (lo) = (uint64_t)_p;                                            \
    (hi) = (uint64_t)(_p >> 64);                                    \
  } while (0)
#define PATH_ADC(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _addcarry_u64((c), (a), (b), &_o);            \
    (out) = _o;                                         \
  } while (0)
#define PATH_WEAK_SQR 0
#include "p384_impl.h"

/* The single-form routines take the plain path's helpers: they use no multiplication. */
void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  /* Reduced operands keep the sum below 2 p, so one correction is enough. For (p - 1) + 1 the sum
     is p, adding c carries out to leave six zero words, and the result is 0, not p. */
  p384_q_A(z, x, y);
}

void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_q_D(z, x, y);
}

void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]) {
  /* The mask is zero for x = 0, so the subtraction becomes 0 - 0 and gives 0; with the full mask
     it would give p, which is not a reduced value. */
  p384_q_p_minus(z, x, p384_q_nz6(x));
}

/* nz6 returns all ones or zero without branching; the AND turns that into 1 or 0. */
uint64_t bignum_nonzero_6(const uint64_t x[6]) { return p384_q_nz6(x) & 1; }

void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]) { memmove(z, x, 48); }
/* x86-64 is little-endian, so the bytes already lie in word order. memmove allows z and x to
   overlap, and a value of p or more passes through unchanged. */
void bignum_fromlebytes_6(uint64_t z[6], const uint8_t x[48]) { memmove(z, x, 48); }
void bignum_tolebytes_6(uint8_t z[48], const uint64_t x[6]) { memmove(z, x, 48); }

void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_x_montmul(z, x, y);
}
void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_q_montmul(z, x, y);
}
void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]) { p384_x_montsqr(z, x); }
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_q_montsqr(z, x); }
/* Multiplies by 2^768 mod p, so one Montgomery product leaves x 2^384 mod p: 1 becomes c, and
   deamont turns c back into 1. */
void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]) { p384_x_tomont(z, x); }
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_q_tomont(z, x); }
void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]) { p384_x_deamont(z, x); }
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_q_deamont(z, x); }

void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]) { p384_x_montjdouble(p3, p1); }
void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]) {
  p384_q_montjdouble(p3, p1);
}

/* For two equal finite points h and r are both 0 and the result is the all-zero triple, so a
   doubling has to go through montjdouble. */
void p384_montjscalarmul_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]) {
  p384_x_montjadd(p3, p1, p2);
}
void p384_montjscalarmul_alt_montjadd(uint64_t p3[18], const uint64_t p1[18],
                                      const uint64_t p2[18]) {
  p384_q_montjadd(p3, p1, p2);
}

/* Adding the bias lets each five-bit digit d stand for d - 16, from -16 to 15, so a table of 1 P
   to 16 P is enough. A digit of 3 adds 13 P with Y negated; a digit of 16 adds the all-zero
   triple, which montjadd treats as infinity. */
void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  p384_x_scalarmul(res, scalar, point);
}
void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6],
                             const uint64_t point[18]) {
  p384_q_scalarmul(res, scalar, point);
}
