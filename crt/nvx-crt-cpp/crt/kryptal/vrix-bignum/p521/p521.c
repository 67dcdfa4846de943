/* P-521 field arithmetic, point doubling and constant-time scalar multiplication in two
 * processor forms: one on MULX with the ADCX and ADOX carry chains, one (_alt) on plain MUL and
 * add-with-carry. The same exact arithmetic in the same order, so both give the same words. */

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <openssl/mem.h>

#include "p521.h"
#include "p521_wide_asm.h"

/* Defined once, ahead of both inclusions, because ADX has no subtracting counterpart: the two
   paths share the same borrow chain. c holds the borrow in and out, so 0 - 1 with c = 0 gives an
   all-ones word and c = 1. */
#define PATH_SBB(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _subborrow_u64((c), (a), (b), &_o);           \
    (out) = _o;                                         \
  } while (0)

/* The MULX path. */
#define PATH_ATTR __attribute__((target("bmi2,adx")))
/* Gives this inclusion's routines their own prefix, so that the same header can be included again
   below for the plain path without name clashes. */
#define PATH(name) p521_x_##name
/* The intrinsic returns the low half and writes the high half through a pointer to unsigned long
   long. The local _hi supplies that type whatever the type of hi, and both operands are read
   before either output is assigned. */
#define PATH_MUL(hi, lo, a, b)                          \
  do {                                                  \
    unsigned long long _hi;                             \
    (lo) = _mulx_u64((a), (b), &_hi);                   \
    (hi) = _hi;                                         \
  } while (0)
#define PATH_ADC(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _addcarryx_u64((c), (a), (b), &_o);           \
    (out) = _o;                                         \
  } while (0)
/* The wide product and square are chosen together with the word macros. A MULX routine named in
   the plain path would break the rule that the _alt routines run on any x86-64. */
#define PATH_MUL_WIDE p521_mul_wide_mulx
#define PATH_SQR_WIDE p521_sqr_wide_mulx
#include "p521_impl.h"
#undef PATH_MUL_WIDE
#undef PATH_SQR_WIDE
#undef PATH_ATTR
#undef PATH
#undef PATH_MUL
#undef PATH_ADC

/* The plain path. */
#define PATH_ATTR
#define PATH(name) p521_q_##name
#define PATH_MUL(hi, lo, a, b)                                      \
  do {                                                              \
    const unsigned __int128 _p = (unsigned __int128)(a) * (b);     \
    (lo) = (uint64_t)_p;                                            \
    (hi) = (uint64_t)(_p >> 64);                                    \
  } while (0)
/* Same contract as the MULX path's macro, but on an intrinsic that needs no ADX, so the plain path
   can run without that feature. */
#define PATH_ADC(c, a, b, out)                          \
  do {                                                  \
    unsigned long long _o;                              \
    (c) = _addcarry_u64((c), (a), (b), &_o);            \
    (out) = _o;                                         \
  } while (0)
#define PATH_MUL_WIDE p521_mul_wide_mulq
#define PATH_SQR_WIDE p521_sqr_wide_mulq
#include "p521_impl.h"

/* The single-form field routines. */
void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  /* Taken from the plain path so that this routine, which has no _alt twin, does not depend on
     BMI2 or ADX. */
  p521_q_add(z, x, y);
}

void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_q_sub(z, x, y);
}

void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]) { p521_q_neg(z, x); }

/* Eight full words fill bytes 0 to 63, and the 9 bits left of a 521-bit value go into the last two
   bytes. Bits of x[8] above the 16th are dropped. */
void bignum_tolebytes_p521(uint8_t z[66], const uint64_t x[9]) {
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 8; j++) {
      /* Shifting by 8 j puts the lowest byte first: a word 0x0102030405060708 is stored as 08, 07,
         and so on up to 01. */
      z[8 * i + j] = (uint8_t)(x[i] >> (8 * j));
    }
  }
  z[64] = (uint8_t)x[8];
  /* For a value of at most p this byte is 0 or 1, since x[8] is at most 0x1ff; p itself ends in ff
     01. */
  z[65] = (uint8_t)(x[8] >> 8);
}

void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t x[66]) {
  for (int i = 0; i < 8; i++) {
    uint64_t w = 0;
    /* Runs from the highest byte down, so that byte 8 i ends up lowest in w: the bytes 01 00 00 00
       00 00 00 00 give the word 1. */
    for (int j = 7; j >= 0; j--) {
      w = (w << 8) | x[8 * i + j];
    }
    /* Stored only after all eight bytes have been read, so z may start at the same address as x. */
    z[i] = w;
  }
  /* All 16 bits are kept, so the result can reach 2^528 - 1. A caller has to check the range
     before passing it to the field routines, which take operands of at most p. */
  z[8] = (uint64_t)x[64] | ((uint64_t)x[65] << 8);
}

/* The two-form routines. */
__attribute__((target("bmi2,adx"))) void bignum_mul_p521(uint64_t z[9], const uint64_t x[9],
                                                         const uint64_t y[9]) {
  /* The wrapper carries the path's target attribute because a compiler can inline code built for
     bmi2 and adx only into a caller that has those features too. */
  p521_x_mul(z, x, y);
}

void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_q_mul(z, x, y);
}

__attribute__((target("bmi2,adx"))) void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]) {
  p521_x_sqr(z, x);
}

void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]) { p521_q_sqr(z, x); }

__attribute__((target("bmi2,adx"))) void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]) {
  /* The _alt twin passes the same last argument, 1; keep the two equal so that both forms go on
     giving the same words. */
  p521_x_jdouble_core(p3, p1, 1);
}

void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]) {
  p521_q_jdouble_core(p3, p1, 1);
}

void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  /* There is no processor check here: the choice between this routine and its _alt twin has to be
     made before the call. */
  p521_x_scalarmul(res, scalar, point);
}

void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  p521_q_scalarmul(res, scalar, point);
}

/* The multiplication's private routines. */
void p521_jscalarmul_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  /* Goes through the path's add_call entry. A caller that may hold two equal finite points has to
     use the doubling for them. */
  p521_x_add_call(p3, p1, p2);
}

void p521_jscalarmul_alt_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  p521_q_add_call(p3, p1, p2);
}

void p521_jscalarmul_jdouble(uint64_t p3[27], const uint64_t p1[27]) {
  p521_x_dbl_call(p3, p1);
}

void p521_jscalarmul_alt_jdouble(uint64_t p3[27], const uint64_t p1[27]) {
  p521_q_dbl_call(p3, p1);
}

__attribute__((target("bmi2,adx"))) void p521_jscalarmul_mul_p521(uint64_t z[9],
                                                                  const uint64_t x[9],
                                                                  const uint64_t y[9]) {
  /* The same path routine as behind bignum_mul_p521, so a change to it affects both entry points. */
  p521_x_mul(z, x, y);
}

void p521_jscalarmul_alt_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_q_mul(z, x, y);
}

__attribute__((target("bmi2,adx"))) void p521_jscalarmul_sqr_p521(uint64_t z[9],
                                                                  const uint64_t x[9]) {
  p521_x_sqr(z, x);
}

void p521_jscalarmul_alt_sqr_p521(uint64_t z[9], const uint64_t x[9]) { p521_q_sqr(z, x); }

__attribute__((target("bmi2,adx"))) void p521_jscalarmul_reduce_p521(uint64_t z[9],
                                                                     const uint64_t x[9]) {
  p521_x_reduce_p(z, x);
}

void p521_jscalarmul_alt_reduce_p521(uint64_t z[9], const uint64_t x[9]) {
  p521_q_reduce_p(z, x);
}

__attribute__((target("bmi2,adx"))) void p521_jscalarmul_reduce_n521(uint64_t z[9],
                                                                     const uint64_t x[9]) {
  p521_x_reduce_n(z, x);
}

void p521_jscalarmul_alt_reduce_n521(uint64_t z[9], const uint64_t x[9]) {
  p521_q_reduce_n(z, x);
}
