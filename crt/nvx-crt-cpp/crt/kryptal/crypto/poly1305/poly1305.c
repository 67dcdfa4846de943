/* Poly1305 (RFC 8439 section 2.5) with three 64-bit limbs of 44, 44 and 42 bits. The record
 * sits at the first 64-byte boundary inside the caller's 512-byte state and holds no
 * pointer, so a byte copy of it (to another boundary) is a working copy. Nothing here
 * branches on or indexes by the key, the message bytes or the accumulator. */

#include <openssl/poly1305.h>

#include <string.h>

#include "../internal.h"
#include "internal.h"

#define MASK44 0xfffffffffffull
#define MASK42 0x3ffffffffffull

struct poly1305_record {
  uint64_t r0, r1, r2; /* clamped r */
  uint64_t s1, s2;     /* 20·r1 and 20·r2: 2^132 ≡ 20 mod 2^130 - 5 */
  uint64_t pad[2];     /* s */
  uint64_t h0, h1, h2; /* accumulator */
  uint64_t leftover;   /* bytes in buffer, 0 to 15 */
  uint8_t buffer[16];
  /* A long message (a stream of updates) keeps the four-lane accumulator between updates of
   * whole 64-byte groups, so that each update pays for no start or end of a vector run:
   * while |lanes_active|, the accumulator is the lanes (limbs of 26 bits, lane by lane) times
   * the powers each lane still owes, and h0 to h2 are stale. The powers are made once a
   * message. */
  uint64_t lanes_active;
  uint64_t powers_ready;
  uint64_t absorbed; /* bytes taken so far, saturating: only whether the message is long */
  _Alignas(32) uint64_t lanes[20]; /* limb i of lane j at 4·i + j */
  _Alignas(32) uint64_t owed[20];  /* (r^4, r^2, r^3, r) in 26-bit limbs, laid out as |lanes| */
};

_Static_assert(sizeof(struct poly1305_record) <= 449, "poly1305 record too large");

static struct poly1305_record *record(poly1305_mac_state *state) {
  uintptr_t p = (uintptr_t)(*state);
  return (struct poly1305_record *)(p + ((64 - (p & 63)) & 63));
}

#if !defined(__x86_64__)
/* h = (h + block (+ 2^128 when |hibit|)) · r for each 16-byte block of |in|. */
static void poly1305_blocks_scalar(struct poly1305_record *st, const uint8_t *in, size_t len,
                                   uint64_t hibit) {
  const uint64_t r0 = st->r0, r1 = st->r1, r2 = st->r2, s1 = st->s1, s2 = st->s2;
  uint64_t h0 = st->h0, h1 = st->h1, h2 = st->h2;
  while (len >= 16) {
    const uint64_t t0 = CRYPTO_load_u64_le(in), t1 = CRYPTO_load_u64_le(in + 8);
    h0 += t0 & MASK44;
    h1 += ((t0 >> 44) | (t1 << 20)) & MASK44;
    h2 += ((t1 >> 24) & MASK42) | (hibit << 40);
    unsigned __int128 d0 = (unsigned __int128)h0 * r0 + (unsigned __int128)h1 * s2 +
                           (unsigned __int128)h2 * s1;
    unsigned __int128 d1 = (unsigned __int128)h0 * r1 + (unsigned __int128)h1 * r0 +
                           (unsigned __int128)h2 * s2;
    unsigned __int128 d2 = (unsigned __int128)h0 * r2 + (unsigned __int128)h1 * r1 +
                           (unsigned __int128)h2 * r0;
    h0 = (uint64_t)d0 & MASK44;
    d1 += (uint64_t)(d0 >> 44);
    h1 = (uint64_t)d1 & MASK44;
    d2 += (uint64_t)(d1 >> 44);
    h2 = (uint64_t)d2 & MASK42;
    h0 += (uint64_t)(d2 >> 42) * 5;
    h1 += h0 >> 44;
    h0 &= MASK44;
    in += 16;
    len -= 16;
  }
  st->h0 = h0;
  st->h1 = h1;
  st->h2 = h2;
}

#endif

#if defined(__x86_64__)
static void lanes_fold(struct poly1305_record *st);

/* From this many bytes of whole blocks in one update the eight-lane code takes them, where
 * AVX-512F is enabled: below it, starting and ending a run costs more than it saves. */
#define POLY8_MIN_LEN 384

/* The whole 128-byte groups of |in| (|len| >= POLY8_MIN_LEN) through the eight-lane code, starting
 * from and ending in the scalar accumulator. Returns the lowest stack address its frame used,
 * for the caller to wipe: powers of r may have been spilled anywhere in it. */
/* The vector runs work in radix 2^64: clamped r as two words, the accumulator (44, 44 and
 * 42-bit limbs, each possibly a bit over) as three, and back. */
static uint64_t r_lo64(const struct poly1305_record *st) { return st->r0 | (st->r1 << 44); }
static uint64_t r_hi64(const struct poly1305_record *st) {
  return (st->r1 >> 20) | (st->r2 << 24);
}
static void h_to_radix64(const struct poly1305_record *st, uint64_t h[3]) {
  unsigned __int128 t = (unsigned __int128)st->h0 + ((unsigned __int128)st->h1 << 44);
  h[0] = (uint64_t)t;
  t = (t >> 64) + ((unsigned __int128)st->h2 << 24);
  h[1] = (uint64_t)t;
  h[2] = (uint64_t)(t >> 64);
}
static void h_from_radix64(struct poly1305_record *st, const uint64_t h[3]) {
  st->h0 = h[0] & MASK44;
  st->h1 = ((h[0] >> 44) | (h[1] << 20)) & MASK44;
  st->h2 = (h[1] >> 24) | (h[2] << 40);
}

int poly1305_get_radix64(poly1305_mac_state *state, uint64_t r[3], uint64_t h[3]) {
  struct poly1305_record *st = record(state);
  if (st->leftover != 0) return 0;
  lanes_fold(st);
  r[0] = r_lo64(st);
  r[1] = r_hi64(st);
  r[2] = r[1] + (r[1] >> 2);
  h_to_radix64(st, h);
  return 1;
}

void poly1305_set_radix64(poly1305_mac_state *state, const uint64_t h[3]) {
  h_from_radix64(record(state), h);
}

/* h = (h + block (+ 2^128 when |hibit|)) · r for each 16-byte block of |in|, in radix 2^64
 * (POLY_BLOCK): about a third of the time that 44-bit limbs and their nine multiplies take. */
static void poly1305_blocks_scalar(struct poly1305_record *st, const uint8_t *in, size_t len,
                                   uint64_t hibit) {
  if (len < 16) return;
  lanes_fold(st);
  poly64 p;
  p.r0 = r_lo64(st);
  p.r1 = r_hi64(st);
  p.s1 = p.r1 + (p.r1 >> 2);
  uint64_t acc[3];
  h_to_radix64(st, acc);
  uint64_t h0 = acc[0], h1 = acc[1], h2 = acc[2];
  for (; len >= 16; in += 16, len -= 16) POLY_BLOCK(h0, h1, h2, &p, in, hibit);
  acc[0] = h0;
  acc[1] = h1;
  acc[2] = h2;
  h_from_radix64(st, acc);
  CRYPTO_cleanse_inline(&p, sizeof(p));
}

/* The end of a vector run: the accumulator back, the powers of r wiped, and the stack pointer
 * for the caller's wipe of the frame. */
static POLY4_TARGET inline __attribute__((always_inline)) uintptr_t run_end(
    struct poly1305_record *st, const uint64_t acc[3], void *key, size_t key_len) {
  h_from_radix64(st, acc);
  OPENSSL_cleanse(key, key_len);
  uintptr_t sp;
  POLY8_STACK_BOTTOM(sp);
  _mm256_zeroupper();
  return sp;
}

static POLY8_TARGET __attribute__((noinline)) uintptr_t poly1305_blocks_avx512(
    struct poly1305_record *st, const uint8_t *in, size_t len) {
  poly8_key key;
  poly8_key_init(&key, r_lo64(st), r_hi64(st));
  uint64_t acc[3];
  h_to_radix64(st, acc);
  const size_t groups = len / 128;
  __m512i h[5];
  poly8_begin(h, acc[0], acc[1], acc[2], in);
  poly8_absorb(h, &key, in + 128, groups - 1);
  poly8_end(h, &key, &acc[0], &acc[1], &acc[2]);
  return run_end(st, acc, &key, sizeof(key));
}

/* From this many bytes of whole blocks in one update the four-lane code takes them, where AVX2
 * is enabled and AVX-512F is not: below it, making the powers of r and joining the lanes cost
 * more than the lanes save over the scalar blocks. */
#define POLY4_MIN_LEN 512

/* Once a message has taken POLY4_MIN_LEN bytes (a stream, not a message of one update),
 * updates of this many bytes of whole blocks start lanes that it keeps between updates: the
 * stream pays for making the powers and for the last fold once, not per update. */
#define POLY4_STREAM_MIN_LEN 256

/* The part of the four-lane multipliers that the steps read: r^4 and 5·r^4 in every lane. */
typedef struct {
  __m256i r[5], s[5];
} poly4_step_key;

/* Makes the powers of r that the kept lanes owe, once a message. */
static POLY4_TARGET __attribute__((noinline)) uintptr_t lanes_powers_run(
    struct poly1305_record *st) {
  poly4_key key;
  poly4_key_init(&key, r_lo64(st), r_hi64(st));
  for (int i = 0; i < 5; i++) _mm256_store_si256((__m256i *)(st->owed + 4 * i), key.rf[i]);
  st->powers_ready = 1;
  OPENSSL_cleanse(&key, sizeof(key));
  uintptr_t sp;
  POLY8_STACK_BOTTOM(sp);
  _mm256_zeroupper();
  return sp;
}

/* r^4 (lane 0 of the owed powers) and five times it, in every lane. */
static POLY4_TARGET inline __attribute__((always_inline)) void lanes_step_key(
    const struct poly1305_record *st, __m256i r[5], __m256i s[5]) {
  for (int i = 0; i < 5; i++) {
    r[i] = _mm256_set1_epi64x((long long)st->owed[4 * i]);
    s[i] = _mm256_add_epi64(r[i], _mm256_slli_epi64(r[i], 2));
  }
}

/* The whole 64-byte groups |groups| at |in| into the kept lanes, starting them from the scalar
 * accumulator where they are not yet. Returns the lowest stack address its frame used. */
static POLY4_TARGET __attribute__((noinline)) uintptr_t lanes_absorb_run(
    struct poly1305_record *st, const uint8_t *in, size_t groups) {
  poly4_step_key key;
  lanes_step_key(st, key.r, key.s);
  __m256i h[5];
  if (!st->lanes_active) {
    uint64_t acc[3];
    h_to_radix64(st, acc);
    poly4_start(h, acc[0], acc[1], acc[2], in);
    CRYPTO_cleanse_inline(acc, sizeof(acc));
    in += 64;
    groups--;
    st->lanes_active = 1;
  } else {
    for (int i = 0; i < 5; i++) h[i] = _mm256_load_si256((const __m256i *)(st->lanes + 4 * i));
  }
  /* The steps read r^4 and 5·r^4 alone, the head of the multipliers' record. */
  poly4_steps(h, (const poly4_key *)(const void *)&key, in, groups);
  for (int i = 0; i < 5; i++) _mm256_store_si256((__m256i *)(st->lanes + 4 * i), h[i]);
  CRYPTO_cleanse_inline(&key, sizeof(key));
  uintptr_t sp;
  POLY8_STACK_BOTTOM(sp);
  _mm256_zeroupper();
  return sp;
}

/* The kept lanes back into the scalar accumulator. */
static POLY4_TARGET __attribute__((noinline)) uintptr_t lanes_fold_run(
    struct poly1305_record *st) {
  poly4_key key;
  for (int i = 0; i < 5; i++) {
    key.rf[i] = _mm256_load_si256((const __m256i *)(st->owed + 4 * i));
    key.sf[i] = _mm256_add_epi64(key.rf[i], _mm256_slli_epi64(key.rf[i], 2));
  }
  __m256i h[5];
  for (int i = 0; i < 5; i++) h[i] = _mm256_load_si256((const __m256i *)(st->lanes + 4 * i));
  uint64_t acc[3];
  poly4_end(h, &key, &acc[0], &acc[1], &acc[2]);
  OPENSSL_cleanse(st->lanes, sizeof(st->lanes));
  st->lanes_active = 0;
  return run_end(st, acc, &key, sizeof(key));
}

static __attribute__((noinline)) size_t lanes_absorb(struct poly1305_record *st,
                                                     const uint8_t *in, size_t len) {
  if (!st->powers_ready) {
    const uintptr_t bottom = lanes_powers_run(st);
    poly8_wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom, 256);
  }
  const uintptr_t bottom = lanes_absorb_run(st, in, len / 64);
  poly8_wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom, 256);
  return len & ~(size_t)63;
}

static void lanes_fold(struct poly1305_record *st) {
  if (!st->lanes_active) return;
  const uintptr_t bottom = lanes_fold_run(st);
  poly8_wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom, 256);
}

/* The whole 64-byte groups of |in| (|len| >= POLY4_MIN_LEN) through the four-lane code in one
 * run, starting from and ending in the scalar accumulator: for a message's first long update,
 * which may be its only one. Returns the lowest stack address its frame used. */
static POLY4_TARGET __attribute__((noinline)) uintptr_t poly1305_blocks_avx2(
    struct poly1305_record *st, const uint8_t *in, size_t len) {
  poly4_key key;
  poly4_key_init(&key, r_lo64(st), r_hi64(st));
  uint64_t acc[3];
  h_to_radix64(st, acc);
  poly4_absorb(&key, &acc[0], &acc[1], &acc[2], in, len / 64);
  return run_end(st, acc, &key, sizeof(key));
}

/* Returns the bytes consumed: the whole groups of the form taken (128 bytes for the eight
 * lanes, 64 for the four). */
static __attribute__((noinline)) size_t poly1305_blocks_wide(struct poly1305_record *st,
                                                             const uint8_t *in, size_t len,
                                                             int eight) {
  lanes_fold(st);
  const uintptr_t bottom =
      eight ? poly1305_blocks_avx512(st, in, len) : poly1305_blocks_avx2(st, in, len);
  /* The run calls nothing that keeps secrets in a frame of its own. */
  poly8_wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom, 256);
  return len & ~(size_t)(eight ? 127 : 63);
}
#endif

/* The kept lanes and powers gone: at the start of each message (whatever the state held) and at
 * its end, where a message that made neither has nothing of them to wipe. */
static void wipe_lanes(struct poly1305_record *st, int always) {
  if (always || (st->lanes_active | st->powers_ready)) {
    OPENSSL_cleanse(st->lanes, sizeof(st->lanes));
    OPENSSL_cleanse(st->owed, sizeof(st->owed));
  }
  st->lanes_active = 0;
  st->powers_ready = 0;
  st->absorbed = 0;
}

void CRYPTO_poly1305_init(poly1305_mac_state *state, const uint8_t key[32]) {
  struct poly1305_record *st = record(state);
  uint8_t r[16];
  memcpy(r, key, 16);
  r[3] &= 15;
  r[7] &= 15;
  r[11] &= 15;
  r[15] &= 15;
  r[4] &= 252;
  r[8] &= 252;
  r[12] &= 252;
  const uint64_t t0 = CRYPTO_load_u64_le(r), t1 = CRYPTO_load_u64_le(r + 8);
  st->r0 = t0 & MASK44;
  st->r1 = ((t0 >> 44) | (t1 << 20)) & MASK44;
  st->r2 = (t1 >> 24) & MASK42;
  st->s1 = st->r1 * 20;
  st->s2 = st->r2 * 20;
  st->pad[0] = CRYPTO_load_u64_le(key + 16);
  st->pad[1] = CRYPTO_load_u64_le(key + 24);
  st->h0 = st->h1 = st->h2 = 0;
  st->leftover = 0;
  wipe_lanes(st, 1);
  memset(r, 0, sizeof(r));
}

void CRYPTO_poly1305_update(poly1305_mac_state *state, const uint8_t *in, size_t in_len) {
  if (in_len == 0) return;
  struct poly1305_record *st = record(state);
  const uint64_t before = st->absorbed;
  st->absorbed = before + in_len < before ? UINT64_MAX : before + in_len;
  if (st->leftover != 0) {
    size_t want = 16 - st->leftover;
    if (want > in_len) want = in_len;
    memcpy(st->buffer + st->leftover, in, want);
    st->leftover += want;
    in += want;
    in_len -= want;
    if (st->leftover < 16) return;
    poly1305_blocks_scalar(st, st->buffer, 16, 1);
    st->leftover = 0;
  }
  size_t whole = in_len & ~(size_t)15;
#if defined(__x86_64__)
  const int eight = whole >= POLY8_MIN_LEN && poly1305_avx512_capable();
  const int avx2 = !eight && CRYPTO_is_AVX2_capable();
  if (avx2 && whole >= 64 &&
      (st->lanes_active || (whole >= POLY4_STREAM_MIN_LEN && before >= POLY4_MIN_LEN))) {
    const size_t done = lanes_absorb(st, in, whole);
    in += done;
    in_len -= done;
    whole -= done;
  } else if (eight || (avx2 && whole >= POLY4_MIN_LEN)) {
    const size_t done = poly1305_blocks_wide(st, in, whole, eight);
    in += done;
    in_len -= done;
    whole -= done;
  }
#endif
  if (whole > 0) {
    poly1305_blocks_scalar(st, in, whole, 1);
    in += whole;
    in_len -= whole;
  }
  if (in_len > 0) {
    memcpy(st->buffer, in, in_len);
    st->leftover = in_len;
  }
}

void CRYPTO_poly1305_finish(poly1305_mac_state *state, uint8_t mac[16]) {
  struct poly1305_record *st = record(state);
#if defined(__x86_64__)
  lanes_fold(st);
#endif
  if (st->leftover > 0) {
    /* The last partial block: its bytes, a 1, then zeros, without the 2^128 bit. */
    st->buffer[st->leftover] = 1;
    memset(st->buffer + st->leftover + 1, 0, 15 - st->leftover);
    poly1305_blocks_scalar(st, st->buffer, 16, 0);
  }
  uint64_t h0 = st->h0, h1 = st->h1, h2 = st->h2, c;
  /* Carry fully. */
  c = h1 >> 44; h1 &= MASK44; h2 += c;
  c = h2 >> 42; h2 &= MASK42; h0 += c * 5;
  c = h0 >> 44; h0 &= MASK44; h1 += c;
  c = h1 >> 44; h1 &= MASK44; h2 += c;
  c = h2 >> 42; h2 &= MASK42; h0 += c * 5;
  c = h0 >> 44; h0 &= MASK44; h1 += c;
  /* g = h + 5 - 2^130; keep g when it is not negative. */
  uint64_t g0 = h0 + 5;
  c = g0 >> 44; g0 &= MASK44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44; g1 &= MASK44;
  uint64_t g2 = h2 + c - ((uint64_t)1 << 42);
  const uint64_t keep_g = (g2 >> 63) - 1;
  h0 = (h0 & ~keep_g) | (g0 & keep_g);
  h1 = (h1 & ~keep_g) | (g1 & keep_g);
  h2 = (h2 & ~keep_g) | (g2 & keep_g);
  /* h + s mod 2^128. */
  const uint64_t p0 = st->pad[0], p1 = st->pad[1];
  h0 += p0 & MASK44;
  c = h0 >> 44; h0 &= MASK44;
  h1 += (((p0 >> 44) | (p1 << 20)) & MASK44) + c;
  c = h1 >> 44; h1 &= MASK44;
  h2 += ((p1 >> 24) & MASK42) + c;
  CRYPTO_store_u64_le(mac, h0 | (h1 << 44));
  CRYPTO_store_u64_le(mac + 8, (h1 >> 20) | (h2 << 24));
  wipe_lanes(st, 0);
}
