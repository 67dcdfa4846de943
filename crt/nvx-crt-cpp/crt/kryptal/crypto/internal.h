#ifndef KRYPTAL_CRYPTO_INTERNAL_H
#define KRYPTAL_CRYPTO_INTERNAL_H

/* Helpers shared by the library's sources; not part of the public interface. */

#include <string.h>

#include <openssl/base.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* memcpy and memset that accept a null pointer together with a zero length. */
static inline void *OPENSSL_memcpy(void *dst, const void *src, size_t n) {
  if (n == 0) {
    return dst;
  }
  return memcpy(dst, src, n);
}

/* The first |len| bytes of a 16-byte authentication tag, all of it where |len| is 16 or more.
 * A full tag is copied as a constant 16 bytes: copied by a length known only at run time, it
 * went through a string move whose start took longer than the copy. */
static inline void CRYPTO_copy_tag16(uint8_t *out, const uint8_t tag[16], size_t len) {
  if (len >= 16) {
    memcpy(out, tag, 16);
  } else {
    OPENSSL_memcpy(out, tag, len);
  }
}

static inline void *OPENSSL_memmove(void *dst, const void *src, size_t n) {
  if (n == 0) {
    return dst;
  }
  return memmove(dst, src, n);
}

static inline void *OPENSSL_memset(void *dst, int c, size_t n) {
  if (n == 0) {
    return dst;
  }
  return memset(dst, c, n);
}

/* Zeroes |len| bytes of secret scratch as OPENSSL_cleanse does, inline: with a constant
 * length it becomes a few vector stores instead of a call into memset, which per call of a
 * short AEAD seal or open cost about as much as hashing its tag. In pieces of 64 bytes, each
 * kept by a barrier, so that the compiler does not merge them into one string store, whose
 * start-up costs more than these buffers' stores. */
static inline void CRYPTO_cleanse_inline(void *ptr, size_t len) {
  uint8_t *p = (uint8_t *)ptr;
  for (; len >= 64; p += 64, len -= 64) {
    memset(p, 0, 64);
    __asm__ __volatile__("" : : "r"(p) : "memory");
  }
  if (len > 0) memset(p, 0, len);
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

static inline uint32_t CRYPTO_bswap4(uint32_t x) { return __builtin_bswap32(x); }
static inline uint64_t CRYPTO_bswap8(uint64_t x) { return __builtin_bswap64(x); }

static inline uint32_t CRYPTO_load_u32_le(const void *in) {
  uint32_t v;
  memcpy(&v, in, sizeof(v));
  return v;
}
static inline void CRYPTO_store_u32_le(void *out, uint32_t v) { memcpy(out, &v, sizeof(v)); }
static inline uint32_t CRYPTO_load_u32_be(const void *in) {
  uint32_t v;
  memcpy(&v, in, sizeof(v));
  return CRYPTO_bswap4(v);
}
static inline void CRYPTO_store_u32_be(void *out, uint32_t v) {
  v = CRYPTO_bswap4(v);
  memcpy(out, &v, sizeof(v));
}
static inline uint64_t CRYPTO_load_u64_le(const void *in) {
  uint64_t v;
  memcpy(&v, in, sizeof(v));
  return v;
}
static inline void CRYPTO_store_u64_le(void *out, uint64_t v) { memcpy(out, &v, sizeof(v)); }
static inline uint64_t CRYPTO_load_u64_be(const void *in) {
  uint64_t v;
  memcpy(&v, in, sizeof(v));
  return CRYPTO_bswap8(v);
}
static inline void CRYPTO_store_u64_be(void *out, uint64_t v) {
  v = CRYPTO_bswap8(v);
  memcpy(out, &v, sizeof(v));
}

static inline uint32_t CRYPTO_rotl_u32(uint32_t v, int shift) {
  return (v << shift) | (v >> ((-shift) & 31));
}
static inline uint32_t CRYPTO_rotr_u32(uint32_t v, int shift) {
  return (v >> shift) | (v << ((-shift) & 31));
}
static inline uint64_t CRYPTO_rotl_u64(uint64_t v, int shift) {
  return (v << shift) | (v >> ((-shift) & 63));
}
static inline uint64_t CRYPTO_rotr_u64(uint64_t v, int shift) {
  return (v >> shift) | (v << ((-shift) & 63));
}

/* Processor capability tests over OPENSSL_ia32cap_P. */
static inline int CRYPTO_is_intel_cpu(void) { return (OPENSSL_ia32cap_P[0] & (1u << 30)) != 0; }
static inline int CRYPTO_is_SSSE3_capable(void) {
  return (OPENSSL_ia32cap_P[1] & (1u << 9)) != 0;
}
static inline int CRYPTO_is_AVX_capable(void) { return (OPENSSL_ia32cap_P[1] & (1u << 28)) != 0; }
static inline int CRYPTO_is_BMI1_capable(void) { return (OPENSSL_ia32cap_P[2] & (1u << 3)) != 0; }
static inline int CRYPTO_is_AVX2_capable(void) { return (OPENSSL_ia32cap_P[2] & (1u << 5)) != 0; }
static inline int CRYPTO_is_BMI2_capable(void) { return (OPENSSL_ia32cap_P[2] & (1u << 8)) != 0; }
static inline int CRYPTO_is_SHAEXT_capable(void) {
  return (OPENSSL_ia32cap_P[2] & (1u << 29)) != 0;
}

/* Non-zero where the processor runs each 256-bit vector instruction as two 128-bit halves
 * (AMD family 17h before model 30h): there a 256-bit step takes twice a 128-bit one, and
 * kernels whose wide steps only pay through their width take narrower ones. */
extern uint8_t kryptal_cpu_halves_256bit;
static inline int CRYPTO_cpu_halves_256bit(void) { return kryptal_cpu_halves_256bit != 0; }

/* Non-zero on AMD family 19h (Zen 3 and Zen 4), whose cores have four integer ALUs beside the
 * vector units: kernels that fit general-purpose work into the gaps of their vector rounds
 * have less room there than on wider cores. */
extern uint8_t kryptal_cpu_amd_family19h;
static inline int CRYPTO_cpu_amd_family19h(void) { return kryptal_cpu_amd_family19h != 0; }

#if defined(__cplusplus)
}
#endif

#endif
