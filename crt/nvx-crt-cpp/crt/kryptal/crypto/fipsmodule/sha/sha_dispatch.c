/* The per-call choice of kernel. The capability words are read afresh at every call, so a
 * change to them (a test forcing a path) takes effect at once. */

#include "internal.h"

#include "../../internal.h"

/* Routes each SHA block function to one kernel according to the processor's features, trying
   candidates in a fixed order and returning after the first match. The order is the preference: a
   processor with both SHA extensions and AVX2 gets the SHA-extension kernel for SHA-1. The
   portable kernel is the last resort, and the only choice off x86-64. Arguments pass through
   unchanged, so callers must supply at least one block. */
void sha1_block_data_order(uint32_t state[5], const uint8_t *data, size_t num) {
#if defined(__x86_64__)
  if (CRYPTO_is_SHAEXT_capable() && CRYPTO_is_SSSE3_capable()) {
    sha1_block_data_order_hw(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_BMI1_capable() && CRYPTO_is_AVX2_capable() &&
      CRYPTO_is_BMI2_capable()) {
    sha1_block_data_order_avx2(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_AVX_capable() && CRYPTO_is_intel_cpu()) {
    sha1_block_data_order_avx(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    sha1_block_data_order_ssse3(state, data, num);
    return;
  }
#endif
  sha1_block_data_order_nohw(state, data, num);
}

void sha256_block_data_order(uint32_t state[8], const uint8_t *data, size_t num) {
#if defined(__x86_64__)
  if (CRYPTO_is_SHAEXT_capable()) {
    sha256_block_data_order_hw(state, data, num);
    return;
  }
  /* The AVX kernel is limited to Intel processors; others with SSSE3 fall through to the next
     test. */
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_AVX_capable() && CRYPTO_is_intel_cpu()) {
    sha256_block_data_order_avx(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    sha256_block_data_order_ssse3(state, data, num);
    return;
  }
#endif
  sha256_block_data_order_nohw(state, data, num);
}

void sha512_block_data_order(uint64_t state[8], const uint8_t *data, size_t num) {
#if defined(__x86_64__)
  /* SHA-512 has no SSSE3 kernel, so failing this test leads straight to the portable one. */
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_AVX_capable() && CRYPTO_is_intel_cpu()) {
    sha512_block_data_order_avx(state, data, num);
    return;
  }
#endif
  sha512_block_data_order_nohw(state, data, num);
}
