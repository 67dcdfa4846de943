/* ML-KEM encodings (12-bit, compressed d = 1, 4, 5, 10, 11) and K-PKE encryption. The codecs
 * use only multiplications, additions and shifts: no division and no branch on the data. */

#include "../../internal.h"
#include "internal.h"

/* ByteEncode_d of 256 values below 2^d: value i in bits d*i .. d*i + d - 1, LSB first. */
static void mlk_pack(uint8_t *out, const uint16_t *vals, int d) {
  /* At most 7 bits wait in acc when a value arrives, so 7 + 11 = 18 bits is the peak. Values are
     not masked: one of 2^d or more would corrupt its neighbours. As 256 * d is a multiple of 8,
     exactly 32d bytes are written and nothing is left over. */
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (unsigned i = 0; i < MLKEM_N; i++) {
    acc |= (uint32_t)vals[i] << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = (uint8_t)acc;
      acc >>= 8;
      bits -= 8;
    }
  }
}

/* ByteDecode_d without any reduction. */
static void mlk_unpack(uint16_t *vals, const uint8_t *in, int d) {
  /* Mirror of mlk_pack: bytes are added above the unread bits until a whole field is present,
     reading 32d bytes in total. */
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  const uint32_t mask = (1u << d) - 1;
  for (unsigned i = 0; i < MLKEM_N; i++) {
    while (bits < d) {
      acc |= (uint32_t)in[o++] << bits;
      bits += 8;
    }
    vals[i] = (uint16_t)(acc & mask);
    acc >>= d;
    bits -= d;
  }
}

static void mlk_poly_tobytes_c(uint8_t out[MLKEM_POLYBYTES], const mlkem_poly *p) {
  for (unsigned i = 0; i < MLKEM_N / 2; i++) {
    /* Coefficients must be in 0..4095, or the casts would carry stray high bits into the bytes.
       For 3328 (0xD00) and 1 the output is 00 1D 00. */
    const uint16_t c0 = (uint16_t)p->coeffs[2 * i], c1 = (uint16_t)p->coeffs[2 * i + 1];
    out[3 * i] = (uint8_t)c0;
    out[3 * i + 1] = (uint8_t)((c0 >> 8) | (c1 << 4));
    out[3 * i + 2] = (uint8_t)(c1 >> 4);
  }
}

void mlkem_poly_tobytes(uint8_t out[MLKEM_POLYBYTES], const mlkem_poly *p) {
#if defined(__x86_64__)
  /* The kernel takes coefficients in kernel order and the portable loop in index order, yet both
     write the same bytes. The polynomial must therefore come from routines that took the same
     route. */
  if (mlkem_use_avx2()) {
    mlkem_ntttobytes_avx2_asm(out, p->coeffs);
    return;
  }
#endif
  mlk_poly_tobytes_c(out, p);
}

void mlkem_poly_frombytes(mlkem_poly *p, const uint8_t in[MLKEM_POLYBYTES]) {
#if defined(__x86_64__)
  if (mlkem_use_avx2()) {
    mlkem_nttfrombytes_avx2_asm(p->coeffs, in);
    return;
  }
#endif
  /* Splits three bytes into two 12-bit values without a range check, so results from q to 4095 are
     possible. */
  for (unsigned i = 0; i < MLKEM_N / 2; i++) {
    const uint8_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    p->coeffs[2 * i] = (int16_t)(b0 | ((b1 & 0x0F) << 8));
    p->coeffs[2 * i + 1] = (int16_t)((b1 >> 4) | (b2 << 4));
  }
}

/* Writes k consecutive blocks of MLKEM_POLYBYTES; k must not exceed the polynomials held by the
   vector. */
void mlk_polyvec_tobytes(uint8_t *out, const mlkem_polyvec *v, int k) {
  for (int i = 0; i < k; i++) {
    mlkem_poly_tobytes(out + MLKEM_POLYBYTES * i, &v->vec[i]);
  }
}

void mlk_polyvec_frombytes(mlkem_polyvec *v, const uint8_t *in, int k) {
  for (int i = 0; i < k; i++) {
    mlkem_poly_frombytes(&v->vec[i], in + MLKEM_POLYBYTES * i);
  }
}

uint16_t mlk_compress_d(uint16_t u, int d) {
  /* Rounds u * 2^d / q by multiplying with a scaled reciprocal; u must be in 0..q-1. For d = 1,
     inputs 833 to 2496 give 1 and the rest give 0. */
  switch (d) {
    case 1:
      /* The 32-bit sum may wrap, and that wrap is the reduction mod 2^d. For u = 3328 the rounded
         quotient would be 2, and the lost carry makes it 0. The cases for 4 and 5 rely on the same
         effect. */
      return (uint16_t)(((uint32_t)u * 1290168u + (1u << 30)) >> 31);
    case 4:
      return (uint16_t)(((uint32_t)u * 1290160u + (1u << 27)) >> 28);
    case 5:
      return (uint16_t)(((uint32_t)u * 1290176u + (1u << 26)) >> 27);
    case 10:
      /* These products exceed 32 bits, so nothing wraps and the mask performs the reduction: u =
         3328 rounds to 1024 and becomes 0. */
      return (uint16_t)((((uint64_t)u * UINT64_C(2642263040) + (UINT64_C(1) << 32)) >> 33) &
                        1023);
    /* Catches d = 11, but also any unsupported d, so callers must pass only 1, 4, 5, 10 or 11. */
    default:
      return (uint16_t)((((uint64_t)u * UINT64_C(5284526080) + (UINT64_C(1) << 32)) >> 33) &
                        2047);
  }
}

int16_t mlk_decompress_d(uint16_t y, int d) {
  /* Rounds y * q / 2^d to nearest. For d = 4, y = 15 gives (49935 + 8) >> 4 = 3121; with y below
     2^d the result stays below q. */
  return (int16_t)(((uint32_t)y * MLKEM_Q + (1u << (d - 1))) >> d);
}

static void mlk_compress_c(uint8_t *out, const mlkem_poly *p, int d) {
  uint16_t vals[MLKEM_N];
  for (unsigned i = 0; i < MLKEM_N; i++) {
    /* The cast assumes a reduced coefficient; a negative one would turn into a large unsigned
       value and compress wrongly. */
    vals[i] = mlk_compress_d((uint16_t)p->coeffs[i], d);
  }
  mlk_pack(out, vals, d);
  OPENSSL_cleanse(vals, sizeof(vals));
}

static void mlk_decompress_c(mlkem_poly *p, const uint8_t *in, int d) {
  uint16_t vals[MLKEM_N];
  mlk_unpack(vals, in, d);
  for (unsigned i = 0; i < MLKEM_N; i++) {
    p->coeffs[i] = mlk_decompress_d(vals[i], d);
  }
  OPENSSL_cleanse(vals, sizeof(vals));
}

/* Each codec runs its kernel when the processor test passes, its portable code otherwise. */
#if defined(__x86_64__)
#define MLKEM_CODEC_KERNEL(call) \
  if (mlkem_use_avx2()) {        \
    call;                        \
    return;                      \
  }
#else
/* Expands to nothing on other processors, so the portable call that follows is the whole body. */
#define MLKEM_CODEC_KERNEL(call)
#endif

/* The kernel macro returns from the generated function itself, so the portable line runs only when
   the test fails. Both routes use index order here, unlike the 12-bit codecs. */
#define MLKEM_DEFINE_CODECS(d)                                                               \
  void mlkem_poly_compress_d##d(uint8_t *out, const mlkem_poly *p) {                         \
    MLKEM_CODEC_KERNEL(                                                                      \
        mlkem_poly_compress_d##d##_avx2_asm(out, p->coeffs, mlkem_compress_d##d##_data))     \
    mlk_compress_c(out, p, d);                                                               \
  }                                                                                          \
  void mlkem_poly_decompress_d##d(mlkem_poly *p, const uint8_t *in) {                        \
    MLKEM_CODEC_KERNEL(                                                                      \
        mlkem_poly_decompress_d##d##_avx2_asm(p->coeffs, in, mlkem_decompress_d##d##_data))  \
    mlk_decompress_c(p, in, d);                                                              \
  }

MLKEM_DEFINE_CODECS(4)
MLKEM_DEFINE_CODECS(5)
MLKEM_DEFINE_CODECS(10)
MLKEM_DEFINE_CODECS(11)

void mlkem_poly_tomsg(uint8_t msg[MLKEM_SYMBYTES], const mlkem_poly *p) {
  for (unsigned i = 0; i < MLKEM_SYMBYTES; i++) {
    /* Clears the byte first because the bits are ORed in; coefficient 8i + j supplies bit j of
       byte i. */
    msg[i] = 0;
    for (unsigned j = 0; j < 8; j++) {
      msg[i] |= (uint8_t)(mlk_compress_d((uint16_t)p->coeffs[8 * i + j], 1) << j);
    }
  }
}

void mlkem_poly_frommsg(mlkem_poly *p, const uint8_t msg[MLKEM_SYMBYTES]) {
  for (unsigned i = 0; i < MLKEM_SYMBYTES; i++) {
    for (unsigned j = 0; j < 8; j++) {
      /* All ones when the bit is set: no branch on the message. */
      const int16_t mask = (int16_t)-(int16_t)((msg[i] >> j) & 1);
      /* A set bit becomes 1665, the value nearest q / 2, which mlk_compress_d with d = 1 maps back
         to 1 even after moderate noise. */
      p->coeffs[8 * i + j] = (int16_t)(mask & ((MLKEM_Q + 1) / 2));
    }
  }
}

static void mlk_compress_du(uint8_t *out, const mlkem_poly *p, int k) {
  /* k = 4 uses 11 bits for u and 5 for v, the other sizes 10 and 4. This choice must agree with du
     in mlk_indcpa_enc, which sets the output offsets. */
  if (k == 4) {
    mlkem_poly_compress_d11(out, p);
  } else {
    mlkem_poly_compress_d10(out, p);
  }
}

static void mlk_compress_dv(uint8_t *out, const mlkem_poly *p, int k) {
  if (k == 4) {
    mlkem_poly_compress_d5(out, p);
  } else {
    mlkem_poly_compress_d4(out, p);
  }
}

void mlk_indcpa_enc(uint8_t *c, const uint8_t m[MLKEM_SYMBYTES], const uint8_t *ek,
                    const uint8_t r[MLKEM_SYMBYTES], int k) {
  mlkem_polyvec t, y, u, e1;
  mlkem_polyvec_mulcache ycache;
  mlkem_polymat at;
  mlkem_poly v, e2, mu;
  uint8_t rho[MLKEM_SYMBYTES];
  const int du = k == 4 ? 11 : 10;

  /* ek is the encoded vector t followed by the 32-byte seed rho. t is already in the NTT domain
     and is not range-checked here. */
  mlk_polyvec_frombytes(&t, ek, k);
  OPENSSL_memcpy(rho, ek + MLKEM_POLYBYTES * k, MLKEM_SYMBYTES);
  mlkem_poly_frommsg(&mu, m);
  mlk_gen_matrix(&at, rho, 1, k);

  if (k == 2) {
    /* The noise polynomials use consecutive nonces: y from 0, e1 from k, e2 at 2k. Each must
       differ, or two polynomials would share their noise. */
    mlkem512_poly_getnoise_4x(&y.vec[0], &y.vec[1], &e1.vec[0], &e1.vec[1], r, 0, 1, 2, 3, 2);
    mlkem_poly_getnoise_eta2(&e2, r, 4);
  } else if (k == 3) {
    /* The fourth slot is unused, hence NULL and a nonce outside the range used by the others. The
       eta1 sampler also serves e1 and e2, since both noise widths are 2 for k = 3 and 4. */
    mlkem768_poly_getnoise_eta1_4x(&y.vec[0], &y.vec[1], &y.vec[2], NULL, r, 0, 1, 2, 255);
    mlkem768_poly_getnoise_eta1_4x(&e1.vec[0], &e1.vec[1], &e1.vec[2], &e2, r, 3, 4, 5, 6);
  } else {
    mlkem1024_poly_getnoise_eta1_4x(&y.vec[0], &y.vec[1], &y.vec[2], &y.vec[3], r, 0, 1, 2, 3);
    mlkem1024_poly_getnoise_eta1_4x(&e1.vec[0], &e1.vec[1], &e1.vec[2], &e1.vec[3], r, 4, 5, 6,
                                    7);
    mlkem_poly_getnoise_eta2(&e2, r, 8);
  }

  /* Only y is transformed, as e1 and e2 are added after the inverse. The cache must follow this
     loop because it is computed from the transformed y. */
  for (int i = 0; i < k; i++) {
    mlkem_poly_ntt(&y.vec[i]);
  }
  mlk_polyvec_mulcache_compute(&ycache, &y, k);
  if (k == 2) {
    mlk_matvec_mul512(&u, &at, &y, &ycache);
  } else {
    for (int i = 0; i < k; i++) {
      mlk_polyvec_basemul_acc_montgomery_cached(&u.vec[i], &at.vec[i], &y, &ycache, k);
    }
  }
  /* v is the inner product of t and y, reusing the cache already built for the rows of u. */
  mlk_polyvec_basemul_acc_montgomery_cached(&v, &t, &y, &ycache, k);
  for (int i = 0; i < k; i++) {
    mlkem_poly_invntt_tomont(&u.vec[i]);
  }
  mlkem_poly_invntt_tomont(&v);

  for (int i = 0; i < k; i++) {
    for (unsigned j = 0; j < MLKEM_N; j++) {
      /* The vector inverse may leave values up to 26632. With small noise and at most 1665 from mu
         added, they still fit 16 bits, so one reduction after all additions is enough. */
      u.vec[i].coeffs[j] = (int16_t)(u.vec[i].coeffs[j] + e1.vec[i].coeffs[j]);
    }
  }
  for (unsigned j = 0; j < MLKEM_N; j++) {
    v.coeffs[j] = (int16_t)(v.coeffs[j] + e2.coeffs[j] + mu.coeffs[j]);
  }
  /* Compression needs coefficients in 0..q-1, so this has to come before the packing below. */
  mlk_polyvec_reduce(&u, k);
  mlkem_poly_reduce(&v);

  for (int i = 0; i < k; i++) {
    /* Each part of u takes 32 * du bytes and v follows them. For k = 3 that is 3 * 320 bytes, then
       128, or 1088 in total. Output starts only after ek, m and r have been read. */
    mlk_compress_du(c + 32 * du * i, &u.vec[i], k);
  }
  mlk_compress_dv(c + 32 * du * k, &v, k);

  /* The stack copies include values from which m or r could be derived, so they are wiped with a
     call meant to survive optimisation. */
  OPENSSL_cleanse(&ycache, sizeof(ycache));
  OPENSSL_cleanse(&e2, sizeof(e2));
  OPENSSL_cleanse(&mu, sizeof(mu));
  OPENSSL_cleanse(&v, sizeof(v));
  OPENSSL_cleanse(&u, sizeof(u));
  OPENSSL_cleanse(&e1, sizeof(e1));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&y, sizeof(y));
  OPENSSL_cleanse(&at, sizeof(at));
  OPENSSL_cleanse(rho, sizeof(rho));
}

/* Binds each parameter set's name to its k, the only thing that differs between the generated
   wrappers. */
#define MLKEM_DEFINE_ENCODINGS(n, k)                                                      \
  void mlkem##n##_polyvec_tobytes(uint8_t *out, const mlkem_polyvec *v) {                 \
    mlk_polyvec_tobytes(out, v, k);                                                       \
  }                                                                                       \
  void mlkem##n##_polyvec_frombytes(mlkem_polyvec *v, const uint8_t *in) {                \
    mlk_polyvec_frombytes(v, in, k);                                                      \
  }                                                                                       \
  void mlkem##n##_indcpa_enc(uint8_t *c, const uint8_t m[MLKEM_SYMBYTES], const uint8_t *ek, \
                             const uint8_t r[MLKEM_SYMBYTES]) {                           \
    mlk_indcpa_enc(c, m, ek, r, k);                                                       \
  }

MLKEM_DEFINE_ENCODINGS(512, 2)
MLKEM_DEFINE_ENCODINGS(768, 3)
MLKEM_DEFINE_ENCODINGS(1024, 4)
