/* CTR_DRBG (AES-256, no derivation function, 32-bit counter). The AES implementation is
 * chosen again at every re-key from the capability words. */

#include <openssl/ctrdrbg.h>

#include <openssl/mem.h>

#include "../../internal.h"
#include "../aes/internal.h"

/* The largest reseed counter before a reseed is required. */
static const uint64_t kMaxReseedCount = UINT64_C(1) << 48;

static void ctr_drbg_set_key(CTR_DRBG_STATE *drbg, const uint8_t key[32]) {
  if (hwaes_capable()) {
    aes_hw_set_encrypt_key(key, 256, &drbg->ks);
    drbg->block = aes_hw_encrypt_wrapper;
    drbg->ctr = aes_hw_ctr32_encrypt_blocks_wrapper;
  } else if (vpaes_capable()) {
    vpaes_set_encrypt_key(key, 256, &drbg->ks);
    drbg->block = vpaes_encrypt_wrapper;
    drbg->ctr = vpaes_ctr32_encrypt_blocks_wrapper;
  } else {
    aes_nohw_set_encrypt_key(key, 256, &drbg->ks);
    drbg->block = aes_nohw_encrypt_wrapper;
    drbg->ctr = aes_nohw_ctr32_encrypt_blocks_wrapper;
  }
}

/* Adds |n| to the counter's last 32 bits, big-endian, wrapping within them. */
static void ctr32_add(CTR_DRBG_STATE *drbg, uint32_t n) {
  uint32_t c = CRYPTO_load_u32_be(drbg->counter + 12);
  CRYPTO_store_u32_be(drbg->counter + 12, c + n);
}

static int ctr_drbg_update(CTR_DRBG_STATE *drbg, const uint8_t *data, size_t data_len) {
  if (data_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  /* The next three counter blocks, encrypted side by side by the counter function. */
  uint8_t temp[CTR_DRBG_ENTROPY_LEN] = {0};
  ctr32_add(drbg, 1);
  drbg->ctr(temp, temp, CTR_DRBG_ENTROPY_LEN / 16, &drbg->ks, drbg->counter);
  ctr32_add(drbg, CTR_DRBG_ENTROPY_LEN / 16 - 1);
  for (size_t i = 0; i < data_len; i++) {
    temp[i] ^= data[i];
  }
  ctr_drbg_set_key(drbg, temp);
  OPENSSL_memcpy(drbg->counter, temp + 32, 16);
  OPENSSL_cleanse(temp, sizeof(temp));
  return 1;
}

/* Whether two byte ranges share a byte. */
static int buffers_overlap(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  if (a_len == 0 || b_len == 0) {
    return 0;
  }
  return a < b + b_len && b < a + a_len;
}

/* Seed material: the entropy XOR the (shorter, zero-padded) extra input, which may be at
 * most 48 bytes and must not overlap the entropy. */
static int ctr_drbg_seed_material(uint8_t out[CTR_DRBG_ENTROPY_LEN],
                                  const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                                  const uint8_t *extra, size_t extra_len) {
  if (extra_len > CTR_DRBG_ENTROPY_LEN ||
      buffers_overlap(extra, extra_len, entropy, CTR_DRBG_ENTROPY_LEN)) {
    return 0;
  }
  OPENSSL_memcpy(out, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < extra_len; i++) {
    out[i] ^= extra[i];
  }
  return 1;
}

int CTR_DRBG_init(CTR_DRBG_STATE *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t *personalization, size_t personalization_len) {
  uint8_t seed_material[CTR_DRBG_ENTROPY_LEN];
  if (!ctr_drbg_seed_material(seed_material, entropy, personalization, personalization_len)) {
    return 0;
  }
  /* The update under the all-zero key and counter, whose three blocks are the fixed
   * encryptions of counters 1 to 3. */
  static const uint8_t kZeroKey[32] = {0};
  ctr_drbg_set_key(drbg, kZeroKey);
  OPENSSL_memset(drbg->counter, 0, sizeof(drbg->counter));
  const int ok = ctr_drbg_update(drbg, seed_material, CTR_DRBG_ENTROPY_LEN);
  OPENSSL_cleanse(seed_material, sizeof(seed_material));
  drbg->reseed_counter = 1;
  return ok;
}

CTR_DRBG_STATE *CTR_DRBG_new(const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                             const uint8_t *personalization, size_t personalization_len) {
  CTR_DRBG_STATE *drbg = OPENSSL_malloc(sizeof(CTR_DRBG_STATE));
  if (drbg == NULL || !CTR_DRBG_init(drbg, entropy, personalization, personalization_len)) {
    CTR_DRBG_free(drbg);
    return NULL;
  }
  return drbg;
}

void CTR_DRBG_free(CTR_DRBG_STATE *state) { OPENSSL_free(state); }

int CTR_DRBG_reseed(CTR_DRBG_STATE *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t *additional_data, size_t additional_data_len) {
  uint8_t seed_material[CTR_DRBG_ENTROPY_LEN];
  if (!ctr_drbg_seed_material(seed_material, entropy, additional_data, additional_data_len)) {
    return 0;
  }
  const int ok = ctr_drbg_update(drbg, seed_material, CTR_DRBG_ENTROPY_LEN);
  OPENSSL_cleanse(seed_material, sizeof(seed_material));
  if (ok) {
    drbg->reseed_counter = 1;
  }
  return ok;
}

int CTR_DRBG_generate(CTR_DRBG_STATE *drbg, uint8_t *out, size_t out_len,
                      const uint8_t *additional_data, size_t additional_data_len) {
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH || drbg->reseed_counter > kMaxReseedCount ||
      additional_data_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  if (additional_data_len != 0 && !ctr_drbg_update(drbg, additional_data, additional_data_len)) {
    return 0;
  }
  /* Whole blocks go through the multi-block counter function in chunks. */
  static const size_t kChunkSize = 8 * 1024;
  while (out_len >= 16) {
    size_t todo = kChunkSize;
    if (todo > out_len) {
      todo = out_len;
    }
    todo &= ~(size_t)15;
    const size_t num_blocks = todo / 16;
    OPENSSL_memset(out, 0, todo);
    ctr32_add(drbg, 1);
    drbg->ctr(out, out, num_blocks, &drbg->ks, drbg->counter);
    ctr32_add(drbg, (uint32_t)(num_blocks - 1));
    out += todo;
    out_len -= todo;
  }
  if (out_len > 0) {
    uint8_t block[16];
    ctr32_add(drbg, 1);
    drbg->block(drbg->counter, block, &drbg->ks);
    OPENSSL_memcpy(out, block, out_len);
    OPENSSL_cleanse(block, sizeof(block));
  }
  /* An update with no data still moves the key and counter on. */
  if (!ctr_drbg_update(drbg, additional_data, additional_data_len)) {
    return 0;
  }
  drbg->reseed_counter++;
  return 1;
}

void CTR_DRBG_clear(CTR_DRBG_STATE *drbg) { OPENSSL_cleanse(drbg, sizeof(CTR_DRBG_STATE)); }
