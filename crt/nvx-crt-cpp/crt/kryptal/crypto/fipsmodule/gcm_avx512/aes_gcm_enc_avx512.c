/* The AES-GCM kernels on 512-bit vectors: counter mode with VAES and the GHASH of the
 * ciphertext with VPCLMULQDQ in one pass, one code for both directions (encryption hashes
 * what it writes, decryption what it reads).
 *
 * Between calls the message state lives in the context: |counter_block| holds the counter
 * block of the last block encrypted, byte-reversed (so the 32-bit block counter is its first
 * word, little-endian); |message_residue| counts the bytes of that block already used (16:
 * a whole block whose multiply by H is still owed); |keystream_block| holds that block's
 * ciphertext bytes followed by its unused keystream; |hash_state| has every earlier block
 * folded in and an open block XORed in without its multiply. The next call, or the tag,
 * completes the owed multiply.
 *
 * A call with more than 256 bytes left after the open block takes the bulk path: passes of
 * 16 blocks whose ciphertext is kept, reflected, in pending areas of the frame and hashed
 * beside the AES rounds of later passes against stacked hash-key powers up to H^48, with one
 * reduction per 48 blocks; a closing step encrypts the last 0 to 255 bytes and hashes what is
 * still pending. */

#include "internal.h"

#include <openssl/mem.h>

#if defined(KRYPTAL_GCM_AVX512)

/* Round key |r| in all four lanes. */
AVX512_INLINE __m512i round_key(const AES_KEY *key, int r) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)key->round_keys + r));
}

/* Continues the open block with its unused keystream. Returns the bytes consumed (c); the
 * block's multiply is done once it is full. */
AVX512_INLINE size_t continue_partial(GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in,
                                      size_t len, uint8_t *out, __m128i *hash, __m128i h1,
                                      const int dec) {
  const unsigned k = *partial;
  const unsigned n = len < 16 ? (unsigned)len : 16;
  const __m128i input = _mm_maskz_loadu_epi8(byte_len_to_mask(n), in);
  /* Keystream bytes k to 15 down to positions 0 to 15 - k, zero above. */
  const __m128i shift = _mm_loadu_si128((const __m128i *)(SHIFT_MASK + k));
  __m128i x = _mm_xor_si128(
      input, _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)ctx->keystream_block), shift));
  const int completes = len + k >= 16;
  const size_t c = completes ? 16 - k : len;
  const __m128i keep = _mm_loadu_si128((const __m128i *)(completes ? ALL_F + k : ALL_F + 16 - len));
  x = _mm_and_si128(x, keep);
  /* The c ciphertext bytes (the output, or when decrypting the input) at their places k.. of
   * the block, reflected. */
  const __m128i cipher = dec ? _mm_and_si128(input, keep) : x;
  *hash = _mm_xor_si128(*hash, _mm_shuffle_epi8(reflect128(cipher), shift));
  if (completes) {
    *hash = gmul128(*hash, h1);
    *partial = 0;
  } else {
    *partial = k + (unsigned)len;
  }
  _mm_mask_storeu_epi8(out, byte_len_to_mask((unsigned)c), x);
  return c;
}

/* Blocks hashed beside an AES pass: four groups of reflected ciphertext, |x0| XORed into the
 * first, times four groups of powers read from |powers| on. */
typedef struct {
  const __m512i *groups;
  const uint8_t *powers;
  __m512i x0;
} pending_work;

/* What one call keeps in its frame: the stacked key powers and three pending areas of 16
 * blocks. Only the powers are secret; the exit wipes them. */
typedef struct {
  stacked_powers powers;
  __m512i area[3][4];
} kernel_frame;

/* An AES pass with |nr| rounds over |v| vectors of counter blocks. Beside rounds 0 to 6 it
 * adds the products of |work| (when given) to |s|; with |reduce| it then folds and reduces
 * |s| between the later rounds, the second reduction step just before the last round, and
 * leaves the result in |*hash|. The hashing shares no data with the rounds: the order is for
 * the processor's units, not for the result. */
AVX512_INLINE void aes_pass(const AES_KEY *key, __m512i *b, const int v,
                            const pending_work *work, ghash_sums *s, const int reduce,
                            __m128i *hash, const int nr) {
  ghash_sums p;
  __m512i x[4], pw[4];
  __m512i fold_hi = _mm512_setzero_si512(), fold_lo = _mm512_setzero_si512();
  __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
  __m512i rk = round_key(key, 0);
  if (work != NULL) {
    #pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
      x[g] = g == 0 ? _mm512_xor_si512(work->groups[0], work->x0) : work->groups[g];
      pw[g] = _mm512_loadu_si512(work->powers + 64 * g);
    }
  }
  #pragma GCC unroll 4
  for (int t = 0; t < v; t++) {
    b[t] = _mm512_xor_si512(b[t], rk);
  }
  if (work != NULL) {
    sums_clear(&p);
    sums_add(&p, x[0], pw[0]);
  }
#pragma GCC unroll 14
  for (int r = 1; r < nr; r++) {
    rk = round_key(key, r);
    #pragma GCC unroll 4
    for (int t = 0; t < v; t++) {
      b[t] = _mm512_aesenc_epi128(b[t], rk);
    }
    if (work != NULL) {
      if (r == 1) {
        sums_add(&p, x[1], pw[1]);
      } else if (r == 2) {
        sums_add(&p, x[2], pw[2]);
      } else if (r == 5) {
        sums_add(&p, x[3], pw[3]);
      } else if (r == 6) {
        s->hi = _mm512_xor_si512(s->hi, p.hi);
        s->lo = _mm512_xor_si512(s->lo, p.lo);
        s->mid = _mm512_xor_si512(s->mid, p.mid);
      }
    }
    if (reduce) {
      if (r == 7) {
        fold_hi = _mm512_xor_si512(s->hi, _mm512_bsrli_epi128(s->mid, 8));
        fold_lo = _mm512_xor_si512(s->lo, _mm512_bslli_epi128(s->mid, 8));
      } else if (r == 8) {
        hi = xor_lanes(fold_hi);
        lo = xor_lanes(fold_lo);
      }
      if (r == 9) {
        lo = reduce128_step1(lo);
      }
      if (r == nr - 1) {
        *hash = reduce128_step2(hi, lo);
      }
    }
  }
  rk = round_key(key, nr);
  #pragma GCC unroll 4
  for (int t = 0; t < v; t++) {
    b[t] = _mm512_aesenclast_epi128(b[t], rk);
  }
}

/* One full pass of 16 blocks at |in|: AES with |work| hashed beside it, the output to |out|
 * and the ciphertext (the output, or when decrypting the input), reflected, to the pending
 * area |save|. Each group is read before it is written, so |out| may be |in|. */
AVX512_INLINE void pass16(const AES_KEY *key, __m512i *ctr, unsigned *low, const uint8_t *in,
                          uint8_t *out, __m512i save[4], const pending_work *work, ghash_sums *s,
                          const int reduce, __m128i *hash, const int dec, const int nr) {
  __m512i b[4];
  next_counters(ctr, low, 16, b, 4);
  aes_pass(key, b, 4, work, s, reduce, hash, nr);
  #pragma GCC unroll 4
  for (int t = 0; t < 4; t++) {
    const __m512i input = _mm512_loadu_si512(in + 64 * t);
    b[t] = _mm512_xor_si512(b[t], input);
    _mm512_storeu_si512(out + 64 * t, b[t]);
    save[t] = reflect512(dec ? input : b[t]);
  }
}

/* The last L bytes of a call (1 to 256 on the short path, 0 to 255 after the bulk path): n =
 * ceil(L / 16) blocks in one AES pass of v = ceil(n / 4) vectors, |work| hashed beside it.
 * With |joint| the products of |work| and of the new blocks join the sums |s|, which already
 * hold the running hash and any earlier pending blocks, and one reduction makes the new
 * running hash. Otherwise |s| (when there is work) is reduced inside the pass into the
 * running hash and the new blocks are hashed onto it with a reduction of their own. The last
 * block stays open (its multiply owed) when partial, and when it is the sixteenth of a short
 * call. Only L bytes are read and written: the last vector goes through a byte mask. */
AVX512_INLINE void final_blocks(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                                const uint8_t *in, size_t len, uint8_t *out, __m512i *ctr,
                                unsigned low, __m128i *hash, ghash_sums *s,
                                const pending_work *work, const int joint, const int dec,
                                const int v, const int nr) {
  const unsigned n = (unsigned)(len + 15) / 16;
  const unsigned r = (unsigned)len - 16 * (n - 1);
  const __mmask64 last_mask = byte64_len_to_mask((unsigned)len - 64 * (v - 1));

  __m512i blocks[4];
  next_counters(ctr, &low, n, blocks, v);
  __m512i data[4];
  #pragma GCC unroll 4
  for (int t = 0; t < v; t++) {
    data[t] = t < v - 1 ? _mm512_loadu_si512(in + 64 * t)
                        : _mm512_maskz_loadu_epi8(last_mask, in + 64 * t);
  }
  aes_pass(key, blocks, v, work, s, !joint && work != NULL, hash, nr);
  #pragma GCC unroll 4
  for (int t = 0; t < v; t++) {
    blocks[t] = _mm512_xor_si512(blocks[t], data[t]);
  }

  /* Block n as output: its r bytes, then keystream (the input read as zero). */
  const __m128i last_block = lane_of(blocks[v - 1], (n - 1) % 4);
  #pragma GCC unroll 4
  for (int t = 0; t < v; t++) {
    if (t < v - 1) {
      _mm512_storeu_si512(out + 64 * t, blocks[t]);
    } else {
      _mm512_mask_storeu_epi8(out + 64 * t, last_mask, blocks[t]);
    }
  }

  /* Hash input: the ciphertext (the output, or when decrypting the input as loaded), zero
   * past L, reflected. */
  blocks[v - 1] = _mm512_maskz_mov_epi8(last_mask, blocks[v - 1]);
  #pragma GCC unroll 4
  for (int t = 0; t < v; t++) {
    blocks[t] = reflect512(dec ? data[t] : blocks[t]);
  }
  const __m128i candidate = lane_of(blocks[v - 1], (n - 1) % 4);
  const int whole = r == 16 && n <= 15;
  const int k = whole ? (int)n : (int)n - 1; /* blocks multiplied now */
  /* Block b (1 to k) meets H^(k + 1 - b): table entries 16 - k to 15. */
  if (joint) {
    #pragma GCC unroll 4
    for (int t = 0; t < v; t++) {
      const int count = k - 4 * t;
      if (count > 0) {
        sums_add(s, blocks[t], load_powers(ctx->key.hash_table, 16 - k + 4 * t,
                                           count < 4 ? count : 4));
      }
    }
    *hash = sums_reduce(s);
  } else if (k > 0) {
    blocks[0] = _mm512_xor_si512(blocks[0], _mm512_zextsi128_si512(*hash));
    ghash_sums own;
    sums_clear(&own);
    #pragma GCC unroll 4
    for (int t = 0; t < v; t++) {
      const int count = k - 4 * t;
      if (count > 0) {
        sums_add(&own, blocks[t], load_powers(ctx->key.hash_table, 16 - k + 4 * t,
                                              count < 4 ? count : 4));
      }
    }
    *hash = sums_reduce(&own);
  }
  if (whole) {
    *partial = 0;
  } else {
    *hash = _mm_xor_si128(*hash, candidate);
    *partial = r;
    _mm_storeu_si128((__m128i *)ctx->keystream_block, last_block);
  }
}

/* The closing of a call: L = 0 hashes only the pending work (no AES, the context's residue
 * and keystream untouched); otherwise the vector count picks a copy of the final blocks. */
AVX512_INLINE void closing(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                           const uint8_t *in, size_t len, uint8_t *out, __m512i *ctr,
                           unsigned low, __m128i *hash, ghash_sums *s, const pending_work *work,
                           const int joint, const int dec, const int nr) {
  if (len == 0) {
    if (work != NULL) {
      sums_add_groups(s, work->groups, work->x0, work->powers);
    }
    *hash = sums_reduce(s);
    return;
  }
  switch ((len + 63) / 64) {
    case 1:
      final_blocks(key, ctx, partial, in, len, out, ctr, low, hash, s, work, joint, dec, 1,
                   nr);
      break;
    case 2:
      final_blocks(key, ctx, partial, in, len, out, ctr, low, hash, s, work, joint, dec, 2,
                   nr);
      break;
    case 3:
      final_blocks(key, ctx, partial, in, len, out, ctr, low, hash, s, work, joint, dec, 3,
                   nr);
      break;
    default:
      final_blocks(key, ctx, partial, in, len, out, ctr, low, hash, s, work, joint, dec, 4,
                   nr);
      break;
  }
}

/* More than 256 bytes from a block boundary. The first 16 (and, from 512 bytes, 32) blocks
 * are encrypted unhashed; rounds of 48 blocks then hash the 32 blocks before them beside
 * their AES passes; a closing step for 512-767, 256-511 or 0-255 remaining bytes hashes the
 * rest. The running hash is XORed into the oldest pending block whenever pending blocks start
 * a sum, and the power windows make block i of a run of m meet H^(m - i). */
AVX512_INLINE void bulk_path(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                             const uint8_t *in, size_t len, uint8_t *out, __m512i *ctr,
                             unsigned *low, __m128i *hash, kernel_frame *f, const int dec,
                             const int nr) {
  const uint8_t *slot = (const uint8_t *)f->powers.group; /* slot j at slot + 16j */
  const __m512i zero = _mm512_setzero_si512();
  ghash_sums s;
  sums_clear(&s);
  pending_work work;
  size_t k;
  pass16(key, ctr, low, in, out, f->area[0], NULL, &s, 0, hash, dec, nr);
  if (len < 512) {
    /* 257 to 511: the 16 pending blocks and the rest meet H^(16 + k) down to H^1. */
    build_powers(&f->powers, ctx->key.hash_table, 0);
    in += 256;
    out += 256;
    len -= 256;
    k = len / 16;
    work = (pending_work){f->area[0], slot + 16 * (32 - k), _mm512_zextsi128_si512(*hash)};
    closing(key, ctx, partial, in, len, out, ctr, *low, hash, &s, &work, 1, dec, nr);
    return;
  }
  pass16(key, ctr, low, in + 256, out + 256, f->area[1], NULL, &s, 0, hash, dec, nr);
  build_powers(&f->powers, ctx->key.hash_table, 1);
  in += 512;
  out += 512;
  len -= 512;
  while (len >= 768) {
    /* Areas 1, 2 and the round's first 16 blocks meet H^48 down to H^1. */
    sums_clear(&s);
    work = (pending_work){f->area[0], slot, _mm512_zextsi128_si512(*hash)};
    pass16(key, ctr, low, in, out, f->area[2], &work, &s, 0, hash, dec, nr);
    work = (pending_work){f->area[1], slot + 16 * 16, zero};
    pass16(key, ctr, low, in + 256, out + 256, f->area[0], &work, &s, 0, hash, dec, nr);
    work = (pending_work){f->area[2], slot + 16 * 32, zero};
    pass16(key, ctr, low, in + 512, out + 512, f->area[1], &work, &s, 1, hash, dec, nr);
    in += 768;
    out += 768;
    len -= 768;
  }
  sums_clear(&s);
  if (len >= 512) {
    /* Two passes hash the 32 pending blocks; their first 16 follow outside a pass. */
    work = (pending_work){f->area[0], slot, _mm512_zextsi128_si512(*hash)};
    pass16(key, ctr, low, in, out, f->area[2], &work, &s, 0, hash, dec, nr);
    work = (pending_work){f->area[1], slot + 16 * 16, zero};
    pass16(key, ctr, low, in + 256, out + 256, f->area[0], &work, &s, 0, hash, dec, nr);
    sums_add_groups(&s, f->area[2], zero, slot + 16 * 32);
    *hash = sums_reduce(&s);
    sums_clear(&s);
    in += 512;
    out += 512;
    len -= 512;
    k = len / 16;
    work = (pending_work){f->area[0], slot + 16 * (32 - k), _mm512_zextsi128_si512(*hash)};
  } else if (len >= 256) {
    /* One pass; the 48 pending blocks meet H^48 down to H^1 and are reduced inside the
     * closing's pass, the new blocks then hashed onto that. */
    work = (pending_work){f->area[0], slot, _mm512_zextsi128_si512(*hash)};
    pass16(key, ctr, low, in, out, f->area[2], &work, &s, 0, hash, dec, nr);
    sums_add_groups(&s, f->area[1], zero, slot + 16 * 16);
    in += 256;
    out += 256;
    len -= 256;
    work = (pending_work){f->area[2], slot + 16 * 32, zero};
    closing(key, ctx, partial, in, len, out, ctr, *low, hash, &s, &work, 0, dec, nr);
    return;
  } else {
    k = len / 16;
    sums_add_groups(&s, f->area[0], _mm512_zextsi128_si512(*hash), slot + 16 * (16 - k));
    work = (pending_work){f->area[1], slot + 16 * (32 - k), zero};
  }
  closing(key, ctx, partial, in, len, out, ctr, *low, hash, &s, &work, 1, dec, nr);
}

/* One key size's copy of a kernel; |nr| is 10, 12 or 14, |dec| picks the direction, which
 * changes only which side of the XOR is hashed. Returns whether the bulk path ran (and wrote
 * key powers to the frame). */
AVX512_INLINE int gcm_body(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                           const uint8_t *in, size_t len, uint8_t *out, kernel_frame *f,
                           const int dec, const int nr) {
  if (len == 0) {
    return 0;
  }
  const __m128i h1 = _mm_loadu_si128((const __m128i *)&ctx->key.hash_table[15]);
  __m128i hash = reflect128(_mm_loadu_si128((const __m128i *)ctx->hash_state));
  if (*partial != 0) {
    const size_t c = continue_partial(ctx, partial, in, len, out, &hash, h1, dec);
    in += c;
    out += c;
    len -= c;
  }
  if (len != 0) {
    const __m128i stored = _mm_loadu_si128((const __m128i *)ctx->counter_block);
    __m512i ctr = reflect512(_mm512_broadcast_i32x4(stored));
    unsigned low = ctx->counter_block[0];
    if (len <= 256) {
      ghash_sums unused;
      sums_clear(&unused);
      closing(key, ctx, partial, in, len, out, &ctr, low, &hash, &unused, NULL, 0, dec, nr);
    } else {
      bulk_path(key, ctx, partial, in, len, out, &ctr, &low, &hash, f, dec, nr);
    }
    _mm_storeu_si128((__m128i *)ctx->counter_block, reflect128(_mm512_castsi512_si128(ctr)));
  }
  _mm_storeu_si128((__m128i *)ctx->hash_state, reflect128(hash));
  return len > 256;
}

/* The stack pointer inside a copy, below everything the copy keeps in its frame: the compiler
 * spills vectors (stacked powers among them) to slots of its own choosing there. */
#define STACK_BOTTOM(sp) __asm__ volatile("mov %%rsp, %0" : "=r"(sp))

/* The key-size copies of both kernels. Each returns the lowest stack address its frame used
 * when it built powers above H^16 (encryption: every call longer than 256 bytes; decryption:
 * every call whose bulk path ran), else 0, after zeroing the frame's key-power area. */
#define DEFINE_KERNEL_COPIES(nr)                                                               \
  static AVX512_TARGET __attribute__((noinline)) uintptr_t aes_gcm_encrypt_avx512_##nr(        \
      const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in,           \
      size_t len, uint8_t *out) {                                                              \
    kernel_frame frame __attribute__((aligned(64)));                                           \
    gcm_body(key, ctx, partial, in, len, out, &frame, 0, nr);                                  \
    uintptr_t sp = 0;                                                                          \
    if (len > 256) {                                                                           \
      OPENSSL_cleanse(&frame.powers, sizeof(frame.powers));                                    \
      STACK_BOTTOM(sp);                                                                        \
    }                                                                                          \
    return sp;                                                                                 \
  }                                                                                            \
  static AVX512_TARGET __attribute__((noinline)) uintptr_t aes_gcm_decrypt_avx512_##nr(        \
      const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial, const uint8_t *in,           \
      size_t len, uint8_t *out) {                                                              \
    kernel_frame frame __attribute__((aligned(64)));                                           \
    uintptr_t sp = 0;                                                                          \
    if (gcm_body(key, ctx, partial, in, len, out, &frame, 1, nr)) {                            \
      OPENSSL_cleanse(&frame.powers, sizeof(frame.powers));                                    \
      STACK_BOTTOM(sp);                                                                        \
    }                                                                                          \
    return sp;                                                                                 \
  }

DEFINE_KERNEL_COPIES(10)
DEFINE_KERNEL_COPIES(12)
DEFINE_KERNEL_COPIES(14)

typedef uintptr_t (*kernel_copy)(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                                 const uint8_t *in, size_t len, uint8_t *out);

/* Zeroes the stack from |top| down to below |bottom|: its own array is laid where the
 * returned copy's frame was. */
static __attribute__((noinline)) void wipe_stack_down_to(uintptr_t top, uintptr_t bottom) {
  uint8_t area[top - bottom + 256];
  OPENSSL_cleanse(area, sizeof(area));
}

/* Runs the copy for the schedule's round count (|rounds| 9, 11 or 13); any other value
 * changes nothing. After a copy that built the higher powers its whole frame is wiped, the
 * spill slots included. */
static __attribute__((noinline)) void run_copy(const kernel_copy copies[3], const AES_KEY *key,
                                               GCM128_CONTEXT *ctx, unsigned *partial,
                                               const uint8_t *in, uint64_t len, uint8_t *out) {
  const unsigned rounds = key->rounds;
  if (rounds == 9 || rounds == 11 || rounds == 13) {
    const uintptr_t bottom = copies[(rounds - 9) / 2](key, ctx, partial, in, (size_t)len, out);
    if (bottom != 0) {
      wipe_stack_down_to((uintptr_t)__builtin_frame_address(0), bottom);
    }
  }
}

void aes_gcm_encrypt_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                            const uint8_t *in, uint64_t len, uint8_t *out) {
  static const kernel_copy copies[3] = {aes_gcm_encrypt_avx512_10, aes_gcm_encrypt_avx512_12,
                                        aes_gcm_encrypt_avx512_14};
  run_copy(copies, key, ctx, partial, in, len, out);
}

void aes_gcm_decrypt_avx512(const AES_KEY *key, GCM128_CONTEXT *ctx, unsigned *partial,
                            const uint8_t *in, uint64_t len, uint8_t *out) {
  static const kernel_copy copies[3] = {aes_gcm_decrypt_avx512_10, aes_gcm_decrypt_avx512_12,
                                        aes_gcm_decrypt_avx512_14};
  run_copy(copies, key, ctx, partial, in, len, out);
}

#endif
