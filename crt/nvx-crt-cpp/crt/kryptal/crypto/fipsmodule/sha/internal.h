#ifndef KRYPTAL_CRYPTO_FIPSMODULE_SHA_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_SHA_INTERNAL_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Round-constant tables, laid out for both one-lane and two-lane (256-bit) loads. */
extern const uint32_t K_XX_XX[44];  /* 4 x 8 constants, 8 mask words, 4 reversal words */
extern const uint32_t K256[128 + 8 + 16];
extern const uint64_t K512[160 + 4];

/* The dispatchers choose a kernel at every call from OPENSSL_ia32cap_P. */
void sha1_block_data_order(uint32_t state[5], const uint8_t *data, size_t num);
void sha256_block_data_order(uint32_t state[8], const uint8_t *data, size_t num);
void sha512_block_data_order(uint64_t state[8], const uint8_t *data, size_t num);

/* The kernels; each needs num >= 1. */
void sha1_block_data_order_nohw(uint32_t state[5], const uint8_t *data, size_t num);
void sha1_block_data_order_hw(uint32_t state[5], const uint8_t *data, size_t num);
void sha1_block_data_order_ssse3(uint32_t state[5], const uint8_t *data, size_t num);
void sha1_block_data_order_avx(uint32_t state[5], const uint8_t *data, size_t num);
void sha1_block_data_order_avx2(uint32_t state[5], const uint8_t *data, size_t num);
void sha256_block_data_order_nohw(uint32_t state[8], const uint8_t *data, size_t num);
void sha256_block_data_order_hw(uint32_t state[8], const uint8_t *data, size_t num);
void sha256_block_data_order_ssse3(uint32_t state[8], const uint8_t *data, size_t num);
void sha256_block_data_order_avx(uint32_t state[8], const uint8_t *data, size_t num);
void sha512_block_data_order_nohw(uint64_t state[8], const uint8_t *data, size_t num);
void sha512_block_data_order_avx(uint64_t state[8], const uint8_t *data, size_t num);

#if defined(__cplusplus)
}
#endif

#endif
