/* The DES and triple-DES cipher descriptors. Their key set-up uses the unchecked schedule
 * builder: weak keys and bad parity are accepted, as old formats need. */

#include <openssl/cipher.h>
#include <openssl/des.h>
#include <openssl/nid.h>

#include "../des/internal.h"
#include "../fipsmodule/cipher/internal.h"

/* Exposes single DES and two- and three-key triple DES, each in ECB and CBC mode, through the EVP
   cipher interface. Each constant descriptor pairs a key set-up function with a data function, and
   the two share only ctx->cipher_state: set-up writes the expanded schedules there and the data
   function reads them, so the key has to be set before data is processed. Direction is not fixed
   by set-up but read from ctx->encrypting on each data call. */
typedef struct {
  DES_KEY ks[3];
} DES_EDE_KEY;

/* The schedule is the same for both directions, so enc is ignored; the CBC function takes its IV
   from ctx->iv. */
static int des_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)iv;
  (void)enc;
  DES_set_key_ex(key, (DES_KEY *)ctx->cipher_state);
  return 1;
}

static int des_ecb_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  const DES_KEY *ks = (const DES_KEY *)ctx->cipher_state;
  /* Handles whole blocks only: with len 20 it processes offsets 0 and 8 and leaves the last 4
     bytes untouched. */
  for (size_t i = 0; i + 8 <= len; i += 8) {
    DES_ecb_encrypt_ex(in + i, out + i, ks, ctx->encrypting);
  }
  return 1;
}

static int des_cbc_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  DES_ncbc_encrypt_ex(in, out, len, (const DES_KEY *)ctx->cipher_state, ctx->iv,
                      ctx->encrypting);
  return 1;
}

static int des_ede3_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv,
                             int enc) {
  (void)iv;
  (void)enc;
  DES_EDE_KEY *dat = (DES_EDE_KEY *)ctx->cipher_state;
  DES_set_key_ex(key, &dat->ks[0]);
  /* The 24-byte key is three 8-byte DES keys, at offsets 0, 8 and 16. */
  DES_set_key_ex(key + 8, &dat->ks[1]);
  DES_set_key_ex(key + 16, &dat->ks[2]);
  return 1;
}

/* Two-key EDE is three-key EDE with the first key again as the third. */
static int des_ede_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv,
                            int enc) {
  (void)iv;
  (void)enc;
  DES_EDE_KEY *dat = (DES_EDE_KEY *)ctx->cipher_state;
  DES_set_key_ex(key, &dat->ks[0]);
  DES_set_key_ex(key + 8, &dat->ks[1]);
  /* Only 16 key bytes are read. Filling the third slot as well lets the two-key ciphers share the
     data functions of the three-key ones. */
  DES_set_key_ex(key, &dat->ks[2]);
  return 1;
}

static int des_ede_ecb_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                              size_t len) {
  const DES_EDE_KEY *dat = (const DES_EDE_KEY *)ctx->cipher_state;
  for (size_t i = 0; i + 8 <= len; i += 8) {
    DES_ecb3_encrypt_ex(in + i, out + i, &dat->ks[0], &dat->ks[1], &dat->ks[2],
                        ctx->encrypting);
  }
  return 1;
}

/* Also serves the two-key CBC descriptor, since both set-up functions fill all three schedules. */
static int des_ede3_cbc_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                               size_t len) {
  const DES_EDE_KEY *dat = (const DES_EDE_KEY *)ctx->cipher_state;
  DES_ede3_cbc_encrypt_ex(in, out, len, &dat->ks[0], &dat->ks[1], &dat->ks[2], ctx->iv,
                          ctx->encrypting);
  return 1;
}

static const EVP_CIPHER evp_des_ecb = {
    NID_des_ecb, 8, 8, 0, sizeof(DES_KEY), EVP_CIPHER_MODE_ECB,
    des_init_key, des_ecb_cipher, NULL, NULL};

static const EVP_CIPHER evp_des_cbc = {
    NID_des_cbc, 8, 8, 8, sizeof(DES_KEY), EVP_CIPHER_MODE_CBC,
    des_init_key, des_cbc_cipher, NULL, NULL};

/* The key length is 16, yet the state still has room for three schedules. */
static const EVP_CIPHER evp_des_ede = {
    NID_des_ede, 8, 16, 0, sizeof(DES_EDE_KEY), EVP_CIPHER_MODE_ECB,
    des_ede_init_key, des_ede_ecb_cipher, NULL, NULL};

static const EVP_CIPHER evp_des_ede_cbc = {
    NID_des_ede_cbc, 8, 16, 8, sizeof(DES_EDE_KEY), EVP_CIPHER_MODE_CBC,
    des_ede_init_key, des_ede3_cbc_cipher, NULL, NULL};

static const EVP_CIPHER evp_des_ede3 = {
    NID_des_ede3, 8, 24, 0, sizeof(DES_EDE_KEY), EVP_CIPHER_MODE_ECB,
    des_ede3_init_key, des_ede_ecb_cipher, NULL, NULL};

static const EVP_CIPHER evp_des_ede3_cbc = {
    NID_des_ede3_cbc, 8, 24, 8, sizeof(DES_EDE_KEY), EVP_CIPHER_MODE_CBC,
    des_ede3_init_key, des_ede3_cbc_cipher, NULL, NULL};

const EVP_CIPHER *EVP_des_ecb(void) { return &evp_des_ecb; }
const EVP_CIPHER *EVP_des_cbc(void) { return &evp_des_cbc; }
const EVP_CIPHER *EVP_des_ede(void) { return &evp_des_ede; }
const EVP_CIPHER *EVP_des_ede_cbc(void) { return &evp_des_ede_cbc; }
const EVP_CIPHER *EVP_des_ede3(void) { return &evp_des_ede3; }
/* An alias: it returns the same pointer as EVP_des_ede3. */
const EVP_CIPHER *EVP_des_ede3_ecb(void) { return &evp_des_ede3; }
const EVP_CIPHER *EVP_des_ede3_cbc(void) { return &evp_des_ede3_cbc; }
