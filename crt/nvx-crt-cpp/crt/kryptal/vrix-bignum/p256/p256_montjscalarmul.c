/* Constant-time P-256 scalar multiplication in two processor forms: one on MULX with the ADCX
 * and ADOX carry chains, one (_alt) on plain MUL and add-with-carry. The same arithmetic in the
 * same order, so both give the same words for every input. */

#include <immintrin.h>
#include <stdint.h>

#include <openssl/mem.h>

#include "p256.h"
#include "p256_mont_asm.h"

/* The MULX path. */
#define PATH_ATTR __attribute__((target("bmi2,adx")))
/* Both inclusions define static functions in this one translation unit, so the prefix keeps the
   two sets from clashing. */
#define PATH(name) p256_montjscalarmul_x_##name
#define PATH_MUL(hi, lo, a, b)                          \
  do {                                                  \
    unsigned long long _hi;                             \
    (lo) = _mulx_u64((a), (b), &_hi);                   \
    (hi) = _hi;                                         \
  } while (0)
/* c is carry in and carry out: a chain starts with c = 0 and runs from the low word up. */
#define PATH_ADC(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _addcarryx_u64((c), (a), (b), &_o);           \
    (out) = _o;                                         \
  } while (0)
/* Left defined for the second inclusion, which uses it too. The final borrow becomes a mask as 0 -
   c: a scalar below n borrows, so the mask is all ones and the scalar is kept. */
#define PATH_SBB(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _subborrow_u64((c), (a), (b), &_o);           \
    (out) = _o;                                         \
  } while (0)
#define PATH_MONT_SQR p256_mont_sqr_core_mulx
#define PATH_MONT_MUL_FULL p256_mont_mul_mulx
#define PATH_MONT_SQR_FULL p256_mont_sqr_mulx
/* A square left between p and 2^256 is used only as a factor against values below p, which keeps a
   b <= 2^256 p, so FE(M) still reduces fully. */
#define PATH_WEAK_SQR 1
#define PATH_ASM_ADDSUB 1
#include "p256_montjscalarmul_impl.h"
#undef PATH_ATTR
#undef PATH
#undef PATH_MUL
#undef PATH_ADC
#undef PATH_WEAK_SQR
#undef PATH_ASM_ADDSUB
#undef PATH_MONT_SQR
#undef PATH_MONT_MUL_FULL
#undef PATH_MONT_SQR_FULL

/* The plain path. */
#define PATH_ATTR
#define PATH(name) p256_montjscalarmul_q_##name
#define PATH_MUL(hi, lo, a, b)                                      \
  do {                                                              \
    const unsigned __int128 _p = (unsigned __int128)(a) * (b);     \
    (lo) = (uint64_t)_p;                                            \
    (hi) = (uint64_t)(_p >> 64);                                    \
  } while (0)
/* This intrinsic needs no ADX, in keeping with the empty PATH_ATTR. */
#define PATH_ADC(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _addcarry_u64((c), (a), (b), &_o);            \
    (out) = _o;                                         \
  } while (0)
#define PATH_MONT_SQR p256_mont_sqr_core_mulq
#define PATH_MONT_MUL_FULL p256_mont_mul_mulq
#define PATH_MONT_SQR_FULL p256_mont_sqr_mulq
#define PATH_WEAK_SQR 0
#define PATH_ASM_ADDSUB 0
#include "p256_montjscalarmul_impl.h"

void p256_montjscalarmul_montjdouble(uint64_t p3[12], const uint64_t p1[12]) {
  p256_montjscalarmul_x_montjdouble(p3, p1);
}

/* Equal finite points make h and r zero and give (0, 0, 0), not the double. */
void p256_montjscalarmul_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  p256_montjscalarmul_x_montjadd(p3, p1, p2);
}

void p256_montjscalarmul_alt_montjdouble(uint64_t p3[12], const uint64_t p1[12]) {
  p256_montjscalarmul_q_montjdouble(p3, p1);
}

void p256_montjscalarmul_alt_montjadd(uint64_t p3[12], const uint64_t p1[12],
                                      const uint64_t p2[12]) {
  p256_montjscalarmul_q_montjadd(p3, p1, p2);
}

/* Each of the 63 lower digits is stored plus 8. Scalar 8 gives a low digit of 0 with a carry, so
   the next digit is 9: 1 * 16 - 8 = 8. The point is copied into the table before res is written,
   so the two may overlap. */
void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
  p256_montjscalarmul_x_scalarmul(res, scalar, point);
}

/* Scalar n - 1 has bit 255 set, so it becomes 1 and the table is built from -P. */
void p256_montjscalarmul_alt(uint64_t res[12], const uint64_t scalar[4],
                             const uint64_t point[12]) {
  p256_montjscalarmul_q_scalarmul(res, scalar, point);
}
