/* The constant descriptors of MD4, BLAKE2b-256, Keccak-256 and the null digest. */

#include <openssl/digest.h>

#include <openssl/blake2.h>
#include <openssl/md4.h>
#include <openssl/sha3.h>

#include "../fipsmodule/digest/internal.h"

static void md4_init(EVP_MD_CTX *ctx) { MD4_Init(ctx->md_data); }
static int md4_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  return MD4_Update(ctx->md_data, data, count);
}
static int md4_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD4_Final(out, ctx->md_data);
  return 1;
}

static const EVP_MD evp_md_md4 = {
    NID_md4, MD4_DIGEST_LENGTH, 0, md4_init, md4_update, md4_final, 64, sizeof(MD4_CTX),
    NULL,    NULL,
};

const EVP_MD *EVP_md4(void) { return &evp_md_md4; }

static void blake2b256_init(EVP_MD_CTX *ctx) { BLAKE2B256_Init(ctx->md_data); }
static int blake2b256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  BLAKE2B256_Update(ctx->md_data, data, len);
  return 1;
}
static int blake2b256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  BLAKE2B256_Final(md, ctx->md_data);
  return 1;
}

static const EVP_MD evp_md_blake2b256 = {
    NID_undef, BLAKE2B256_DIGEST_LENGTH, 0, blake2b256_init, blake2b256_update,
    blake2b256_final, BLAKE2B_CBLOCK, sizeof(BLAKE2B_CTX), NULL, NULL,
};

const EVP_MD *EVP_blake2b256(void) { return &evp_md_blake2b256; }

static void keccak256_init(EVP_MD_CTX *ctx) { Keccak256_Init(ctx->md_data); }
static int keccak256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return Keccak256_Update(ctx->md_data, data, len);
}
static int keccak256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  KECCAK1600_CTX *k = ctx->md_data;
  return k->out_len != 0 && Keccak256_Final(md, k);
}

static const EVP_MD evp_md_keccak256 = {
    NID_undef, KECCAK256_DIGEST_LENGTH, EVP_MD_FLAG_DIGALGID_ABSENT, keccak256_init,
    keccak256_update, keccak256_final, 136, sizeof(KECCAK1600_CTX), NULL, NULL,
};

const EVP_MD *EVP_keccak256(void) { return &evp_md_keccak256; }

static void null_init(EVP_MD_CTX *ctx) { (void)ctx; }
static int null_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  (void)ctx;
  (void)data;
  (void)count;
  return 1;
}
static int null_final(EVP_MD_CTX *ctx, uint8_t *out) {
  (void)ctx;
  (void)out;
  return 1;
}

static const EVP_MD evp_md_null = {
    NID_undef, 0, 0, null_init, null_update, null_final, 0, 48, NULL, NULL,
};

const EVP_MD *EVP_md_null(void) { return &evp_md_null; }
