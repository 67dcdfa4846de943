/* The Curve25519 kernels in their two forms: MULX with the ADCX/ADOX carry chains (run only
 * where BMI2 and ADX are present), and _alt on base x86-64 instructions. Each form compiles
 * the same body (kernels.inc) over its own 512-bit product. */

#include <string.h>

#include <immintrin.h>

#include <openssl/mem.h>

#include "curve25519_vrix.h"
#include "field_internal.h"

#define KCAT2(a, b) a##b
#define KCAT(a, b) KCAT2(a, b)

/* Row by row: each word of b times all of a, low halves on one carry chain and high halves on
 * the other. */
static inline __attribute__((target("bmi2,adx"))) void mul512_mulx(uint64_t z[8],
                                                                   const uint64_t a[4],
                                                                   const uint64_t b[4]) {
  unsigned long long r[8], hi, lo;
  lo = _mulx_u64(a[0], b[0], &hi);
  r[0] = lo;
  r[1] = hi;
  unsigned char cf = 0;
  for (int i = 1; i < 4; i++) {
    lo = _mulx_u64(a[i], b[0], &hi);
    cf = _addcarryx_u64(cf, r[i], lo, &r[i]);
    r[i + 1] = hi;
  }
  r[4] += cf;
  for (int j = 1; j < 4; j++) {
    unsigned char of = 0, top;
    cf = 0;
    unsigned long long last = 0;
    for (int i = 0; i < 4; i++) {
      lo = _mulx_u64(a[i], b[j], &hi);
      cf = _addcarryx_u64(cf, r[i + j], lo, &r[i + j]);
      if (i < 3) {
        of = _addcarryx_u64(of, r[i + j + 1], hi, &r[i + j + 1]);
      } else {
        last = hi;
      }
    }
    top = cf;
    r[j + 4] = last + top + of;
  }
  memcpy(z, r, 64);
}

static inline __attribute__((target("bmi2,adx"))) void sqr512_mulx(uint64_t z[8],
                                                                   const uint64_t a[4]) {
  mul512_mulx(z, a, a);
}

/* Column by column with a three-word accumulator and one carry chain. */
#define COLUMN_MAC(x, y)                                           \
  do {                                                             \
    const curve25519_u128 p_ = (curve25519_u128)(x) * (y);         \
    curve25519_u128 s_ = (curve25519_u128)c0 + (uint64_t)p_;       \
    c0 = (uint64_t)s_;                                             \
    s_ = (curve25519_u128)c1 + (uint64_t)(p_ >> 64) + (uint64_t)(s_ >> 64); \
    c1 = (uint64_t)s_;                                             \
    c2 += (uint64_t)(s_ >> 64);                                    \
  } while (0)
#define COLUMN_END(k) \
  do {                \
    z[k] = c0;        \
    c0 = c1;          \
    c1 = c2;          \
    c2 = 0;           \
  } while (0)

static inline void mul512_alt(uint64_t z[8], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  COLUMN_MAC(a[0], b[0]);
  COLUMN_END(0);
  COLUMN_MAC(a[0], b[1]);
  COLUMN_MAC(a[1], b[0]);
  COLUMN_END(1);
  COLUMN_MAC(a[0], b[2]);
  COLUMN_MAC(a[1], b[1]);
  COLUMN_MAC(a[2], b[0]);
  COLUMN_END(2);
  COLUMN_MAC(a[0], b[3]);
  COLUMN_MAC(a[1], b[2]);
  COLUMN_MAC(a[2], b[1]);
  COLUMN_MAC(a[3], b[0]);
  COLUMN_END(3);
  COLUMN_MAC(a[1], b[3]);
  COLUMN_MAC(a[2], b[2]);
  COLUMN_MAC(a[3], b[1]);
  COLUMN_END(4);
  COLUMN_MAC(a[2], b[3]);
  COLUMN_MAC(a[3], b[2]);
  COLUMN_END(5);
  COLUMN_MAC(a[3], b[3]);
  COLUMN_END(6);
  z[7] = c0;
}

static inline void sqr512_alt(uint64_t z[8], const uint64_t a[4]) { mul512_alt(z, a, a); }

#define FN(name) KCAT(name, )
#define KATTR __attribute__((target("bmi2,adx")))
#define MUL512 mul512_mulx
#define SQR512 sqr512_mulx
#include "kernels.inc"
#undef FN
#undef KATTR
#undef MUL512
#undef SQR512

#define FN(name) KCAT(name, _alt)
#define KATTR
#define MUL512 mul512_alt
#define SQR512 sqr512_alt
#include "kernels.inc"
#undef FN
#undef KATTR
#undef MUL512
#undef SQR512

void edwards25519_encode(uint8_t z[32], const edwards25519_affine *p) {
  uint64_t w[4];
  memcpy(w, p->y, 32);
  w[3] = (w[3] & CURVE25519_MASK63) | (p->x[0] << 63);
  memcpy(z, w, 32);
}

/* The byte-string names: the same routines, the same memory on this little-endian processor. */
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32])
    __attribute__((alias("curve25519_x25519")));
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32],
                                const uint8_t point[32])
    __attribute__((alias("curve25519_x25519_alt")));
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32])
    __attribute__((alias("curve25519_x25519base")));
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32])
    __attribute__((alias("curve25519_x25519base_alt")));
