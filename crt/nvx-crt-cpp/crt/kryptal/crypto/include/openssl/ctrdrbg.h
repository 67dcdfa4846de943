/*
 * Keeps a deterministic random generator whose state is an AES key schedule, a counter block and a
 * count of requests. Seeding must come first, through the allocating constructor or by
 * initialising storage the caller supplies; generate calls then draw output and reseeding mixes in
 * fresh entropy.
 */
#ifndef KRYPTAL_HEADER_CTRDRBG_H
#define KRYPTAL_HEADER_CTRDRBG_H

/* CTR_DRBG with AES-256 and no derivation function, with a 32-bit counter. */

#include <openssl/aes.h>
#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct ctr_drbg_state_st CTR_DRBG_STATE;

/* Entropy input: a 32-byte key and a 16-byte counter's worth. */
#define CTR_DRBG_ENTROPY_LEN 48
/* Limit in bytes for one generate call, so longer output must be split: 150000 bytes takes three
   calls, of 65536, 65536 and 18928. */
#define CTR_DRBG_MAX_GENERATE_LENGTH 65536

struct ctr_drbg_state_st {
  AES_KEY ks;
  void (*block)(const uint8_t in[16], uint8_t out[16], const void *key);
  /* Counts 16-byte blocks, not bytes. ivec is const, so this function does not step the counter;
     its caller has to advance it, or the same keystream would repeat. */
  void (*ctr)(const uint8_t *in, uint8_t *out, size_t blocks, const void *key,
              const uint8_t ivec[16]);
  uint8_t counter[16];
  uint64_t reseed_counter;
};

OPENSSL_EXPORT CTR_DRBG_STATE *CTR_DRBG_new(const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                                            const uint8_t *personalization,
                                            size_t personalization_len);
OPENSSL_EXPORT void CTR_DRBG_free(CTR_DRBG_STATE *state);
OPENSSL_EXPORT int CTR_DRBG_init(CTR_DRBG_STATE *drbg,
                                 const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                                 const uint8_t *personalization, size_t personalization_len);
OPENSSL_EXPORT int CTR_DRBG_reseed(CTR_DRBG_STATE *drbg,
                                   const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                                   const uint8_t *additional_data,
                                   size_t additional_data_len);
OPENSSL_EXPORT int CTR_DRBG_generate(CTR_DRBG_STATE *drbg, uint8_t *out, size_t out_len,
                                     const uint8_t *additional_data,
                                     size_t additional_data_len);
/* Pairs with CTR_DRBG_init for caller-owned storage, while CTR_DRBG_free pairs with CTR_DRBG_new. */
OPENSSL_EXPORT void CTR_DRBG_clear(CTR_DRBG_STATE *drbg);

#if defined(__cplusplus)
}
#endif

#endif
