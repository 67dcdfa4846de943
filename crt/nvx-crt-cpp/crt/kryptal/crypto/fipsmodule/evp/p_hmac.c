/* The HMAC key-operation method: the HMAC state that digest-sign drives in HMAC mode, and key
 * generation from a key given by command. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"

/* Keeps the digest and secret of an HMAC operation in an HMAC_PKEY_DATA hung on the context, and
   turns that secret into an HMAC_KEY when a key is generated. A text setting enters through
   hmac_ctrl_str, goes by way of EVP_PKEY_CTX_ctrl to hmac_ctrl, and rests in the context until
   hmac_keygen copies it into the new record. Context and record each own a separate copy of the
   secret, so either can be freed first. hmac_init must have filled ctx->data before hmac_ctrl
   runs, which reads it directly. */
#define HMAC_MAX_KEY_COMMAND_LEN 32767

int HMAC_KEY_set(HMAC_KEY *hkey, const uint8_t *key, size_t key_len) {
  if (hkey == NULL) {
    return 0;
  }
  /* A null or zero-length key clears the record and counts as success, so an empty secret has one
     form: null with length 0. */
  if (key == NULL || key_len == 0) {
    OPENSSL_free(hkey->key);
    hkey->key = NULL;
    hkey->key_len = 0;
    return 1;
  }
  /* Copying before the old secret is freed leaves the record untouched when allocation fails, and
     lets |key| point into the record's own buffer. */
  uint8_t *copy = OPENSSL_memdup(key, key_len);
  if (copy == NULL) {
    return 0;
  }
  OPENSSL_free(hkey->key);
  hkey->key = copy;
  hkey->key_len = key_len;
  return 1;
}

int HMAC_KEY_copy(HMAC_KEY *dest, const HMAC_KEY *src) {
  if (dest == NULL || src == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return HMAC_KEY_set(dest, src->key, src->key_len);
}

static int hmac_init(EVP_PKEY_CTX *ctx) {
  HMAC_PKEY_DATA *hctx = OPENSSL_zalloc(sizeof(HMAC_PKEY_DATA));
  if (hctx == NULL) {
    return 0;
  }
  HMAC_CTX_init(&hctx->hmac);
  ctx->data = hctx;
  return 1;
}

static int hmac_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  const HMAC_PKEY_DATA *sctx = src->data;
  HMAC_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(HMAC_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  HMAC_CTX_init(&dctx->hmac);
  dctx->md = sctx->md;
  /* Without a key the zeroed fields already say "no key", so a duplicate is made only for a real
     length. */
  if (sctx->key != NULL && sctx->key_len != 0) {
    dctx->key = OPENSSL_memdup(sctx->key, sctx->key_len);
    if (dctx->key == NULL) {
      HMAC_CTX_cleanse(&dctx->hmac);
      OPENSSL_free(dctx);
      dst->data = NULL;
      return 0;
    }
    dctx->key_len = sctx->key_len;
  }
  /* Carries over the running HMAC state. On failure the partial copy is released here and
     dst->data is nulled, so hmac_cleanup has nothing left to free. */
  if (!HMAC_CTX_copy_ex(&dctx->hmac, &sctx->hmac)) {
    OPENSSL_free(dctx->key);
    HMAC_CTX_cleanse(&dctx->hmac);
    OPENSSL_free(dctx);
    dst->data = NULL;
    return 0;
  }
  dst->data = dctx;
  return 1;
}

static void hmac_cleanup(EVP_PKEY_CTX *ctx) {
  HMAC_PKEY_DATA *hctx = ctx->data;
  if (hctx == NULL) {
    return;
  }
  HMAC_CTX_cleanse(&hctx->hmac);
  OPENSSL_free(hctx->key);
  OPENSSL_free(hctx);
  ctx->data = NULL;
}

static int hmac_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  HMAC_PKEY_DATA *hctx = ctx->data;
  if (hctx == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  HMAC_KEY *key = OPENSSL_zalloc(sizeof(HMAC_KEY));
  if (key == NULL) {
    return 0;
  }
  /* A context with no key set yields a record with an empty key, not an error. |pkey| receives the
     record only after both steps succeed; until then this function owns it. */
  if (!HMAC_KEY_set(key, hctx->key, hctx->key_len) ||
      !pkey_set_type(pkey, EVP_PKEY_HMAC, NULL, -1)) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
    return 0;
  }
  pkey->key = key;
  return 1;
}

static int hmac_ctrl(EVP_PKEY_CTX *ctx, int cmd, int p1, void *p2) {
  HMAC_PKEY_DATA *hctx = ctx->data;
  switch (cmd) {
    case EVP_PKEY_CTRL_MD:
      hctx->md = p2;
      return 1;
    case EVP_PKEY_CTRL_SET_MAC_KEY:
      /* The range is checked while the length is still signed, before the size_t cast: 32767 is
         accepted, while 32768 and -1 return -2. */
      if (p1 < 0 || p1 > HMAC_MAX_KEY_COMMAND_LEN) {
        return -2;
      }
      if (p2 != NULL && p1 != 0) {
        uint8_t *copy = OPENSSL_memdup(p2, (size_t)p1);
        if (copy == NULL) {
          return 0;
        }
        OPENSSL_free(hctx->key);
        hctx->key = copy;
        hctx->key_len = (size_t)p1;
      } else {
        OPENSSL_free(hctx->key);
        hctx->key = NULL;
        hctx->key_len = 0;
      }
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return -2;
  }
}

static int hmac_ctrl_str(EVP_PKEY_CTX *ctx, const char *name, const char *value) {
  if (value == NULL) {
    return 0;
  }
  if (strcmp(name, "key") == 0) {
    size_t len = OPENSSL_strnlen(value, HMAC_MAX_KEY_COMMAND_LEN);
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                             (int)len, (void *)value);
  }
  if (strcmp(name, "hexkey") == 0) {
    size_t len;
    uint8_t *key = OPENSSL_hexstr2buf(value, &len);
    if (key == NULL) {
      return 0;
    }
    /* The decoded length is compared as a size_t, so the cast to int below cannot change its
       value. */
    int ret = len > HMAC_MAX_KEY_COMMAND_LEN
                  ? -2
                  : EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN,
                                      EVP_PKEY_CTRL_SET_MAC_KEY, (int)len, key);
    /* hmac_ctrl stores its own copy, so the decoded bytes are freed here whatever the result. */
    OPENSSL_free(key);
    return ret;
  }
  return -2;
}

static EVP_PKEY_METHOD hmac_pkey_meth_storage;
static CRYPTO_once_t hmac_pkey_meth_once = CRYPTO_ONCE_INIT;

static void EVP_PKEY_hmac_pkey_meth_init(void) {
  EVP_PKEY_METHOD *m = &hmac_pkey_meth_storage;
  OPENSSL_memset(m, 0, sizeof(*m));
  m->pkey_id = EVP_PKEY_HMAC;
  m->init = hmac_init;
  m->copy = hmac_copy;
  m->cleanup = hmac_cleanup;
  m->keygen = hmac_keygen;
  m->ctrl = hmac_ctrl;
  m->ctrl_str = hmac_ctrl_str;
}

const EVP_PKEY_METHOD *EVP_PKEY_hmac_pkey_meth(void) {
  /* CRYPTO_once fills the table a single time even when several threads ask at once, so the
     returned pointer refers to a complete table. */
  CRYPTO_once(&hmac_pkey_meth_once, EVP_PKEY_hmac_pkey_meth_init);
  return &hmac_pkey_meth_storage;
}
