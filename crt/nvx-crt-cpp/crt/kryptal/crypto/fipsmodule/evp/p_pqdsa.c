/* The ML-DSA key-operation method: key generation, signing and verifying of whole messages
 * (with an optional context string) and of 64-byte message representatives; the parameter-set
 * choice on contexts and keys, and the raw-key constructors. */

#include <openssl/evp.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../evp_extra/internal.h"
#include "../../internal.h"
#include "../pqdsa/internal.h"
#include "internal.h"

/* Signs and verifies with ML-DSA, keeping a parameter set and a context string of up to 255 bytes
   on the operation context. The four signing and verifying entries are thin wrappers that pass a
   flag to one generic signer and one generic verifier, which resolve the set, match it against the
   key, and call the set's method table. The context string is stored by pkey_pqdsa_ctrl and read
   only by whole-message operations; a representative is refused while one is set. Raw keys are
   built by first installing a record that names the set and then parsing the bytes into it. */
#define PQDSA_CONTEXT_MAX 255

typedef struct {
  const PQDSA *pqdsa;
  uint8_t context[PQDSA_CONTEXT_MAX];
  size_t context_len;
} PQDSA_PKEY_DATA;

static int pkey_pqdsa_init(EVP_PKEY_CTX *ctx) {
  PQDSA_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(PQDSA_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  ctx->data = dctx;
  return 1;
}

static int pkey_pqdsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  /* The destination gets its own zeroed record first, so the context string is stored twice and
     later changes on one side do not show on the other. */
  if (!pkey_pqdsa_init(dst)) {
    return 0;
  }
  const PQDSA_PKEY_DATA *sctx = src->data;
  if (sctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  PQDSA_PKEY_DATA *dctx = dst->data;
  /* The set description is shared by pointer; pkey_pqdsa_cleanup does not free it for either
     context. */
  dctx->pqdsa = sctx->pqdsa;
  OPENSSL_memcpy(dctx->context, sctx->context, sizeof(dctx->context));
  dctx->context_len = sctx->context_len;
  return 1;
}

static void pkey_pqdsa_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = NULL;
}

/* Picks the context's own set first and falls back to the key's, reporting an error when neither
   exists. Callers check ctx->data beforehand, because it is read here unconditionally. */
static const PQDSA *resolve_pqdsa(const EVP_PKEY_CTX *ctx) {
  const PQDSA_PKEY_DATA *dctx = ctx->data;
  const PQDSA *pqdsa = dctx->pqdsa;
  if (pqdsa == NULL && ctx->pkey != NULL && ctx->pkey->type == EVP_PKEY_PQDSA) {
    pqdsa = PQDSA_KEY_get0_dsa(ctx->pkey->key);
  }
  if (pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  }
  return pqdsa;
}

static int pkey_pqdsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (ctx == NULL || ctx->data == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA *pqdsa = resolve_pqdsa(ctx);
  if (pqdsa == NULL) {
    return 0;
  }
  PQDSA_KEY *key = PQDSA_KEY_new();
  /* The record's buffers are prepared for the set before keypair writes the public key, private
     key and seed into them. On failure the record is freed and |pkey| keeps what it had. */
  if (key == NULL || !PQDSA_KEY_init(key, pqdsa) ||
      !pqdsa->method->keypair(key->public_key, key->private_key, key->seed)) {
    PQDSA_KEY_free(key);
    return 0;
  }
  evp_pkey_set0(pkey, &pqdsa_asn1_meth, key);
  return 1;
}

/* The context key's record when it is an ML-DSA key of |pqdsa|'s set. */
static const PQDSA_KEY *pqdsa_key_of(const EVP_PKEY_CTX *ctx, const PQDSA *pqdsa) {
  const PQDSA_KEY *key = NULL;
  if (ctx->pkey != NULL && ctx->pkey->type == EVP_PKEY_PQDSA) {
    key = ctx->pkey->key;
  }
  /* Comparing the sets matters because the generic functions pass lengths taken from |pqdsa| with
     buffers taken from the key; a mismatch would pair a buffer with another set's length. */
  if (key == NULL || key->pqdsa != pqdsa) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return NULL;
  }
  return key;
}

/* |flag| 1: |input| is a 64-byte message representative; 0: the message itself. */
static int pkey_pqdsa_sign_generic(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len,
                                   const uint8_t *input, size_t input_len, int flag) {
  if (ctx == NULL || ctx->data == NULL || sig_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA *pqdsa = resolve_pqdsa(ctx);
  if (pqdsa == NULL) {
    return 0;
  }
  /* A size query is answered before the key is looked up, so it needs only a parameter set. */
  if (sig == NULL) {
    *sig_len = pqdsa->signature_len;
    return 1;
  }
  /* |sig_len| is a capacity on entry. For ML-DSA-44, whose signatures are 2420 bytes, 2420 or more
     passes and 2419 is refused. */
  if (*sig_len < pqdsa->signature_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const PQDSA_KEY *key = pqdsa_key_of(ctx, pqdsa);
  if (key == NULL) {
    return 0;
  }
  /* A key built from public bytes has no private half and can only verify. */
  if (key->private_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const PQDSA_PKEY_DATA *dctx = ctx->data;
  int ok;
  if (flag == 0) {
    /* An empty context string is passed as null with length 0, and the method receives the private
       key's length from the set. */
    ok = pqdsa->method->sign(key->private_key, pqdsa->private_key_len, sig, sig_len, input,
                             input_len, dctx->context_len != 0 ? dctx->context : NULL,
                             dctx->context_len);
  } else {
    /* The context string is mixed in while the representative is computed, so it can no longer
       take effect here. Refusing it keeps a caller from believing that it was applied. */
    if (dctx->context_len != 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
    /* The representative has one fixed length, so a caller who passes a whole message by mistake
       is stopped here unless the message happens to be that long. */
    if (input_len != pqdsa->external_mu_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    ok = pqdsa->method->extmu_sign(key->private_key, pqdsa->private_key_len, sig, sig_len, input,
                                   input_len);
  }
  if (!ok) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

/* Mirrors the signer with the same |flag| values. Any refusal by the method is reported as an
   invalid signature, while earlier failures such as a missing key or set carry their own errors. */
static int pkey_pqdsa_verify_generic(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len,
                                     const uint8_t *input, size_t input_len, int flag) {
  if (ctx == NULL || ctx->data == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (sig == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const PQDSA *pqdsa = resolve_pqdsa(ctx);
  if (pqdsa == NULL) {
    return 0;
  }
  const PQDSA_KEY *key = pqdsa_key_of(ctx, pqdsa);
  if (key == NULL) {
    return 0;
  }
  if (key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const PQDSA_PKEY_DATA *dctx = ctx->data;
  int ok;
  if (flag == 0) {
    /* The signature length is not checked here; it is handed to the method together with the
       signature. */
    ok = pqdsa->method->verify(key->public_key, pqdsa->public_key_len, sig, sig_len, input,
                               input_len, dctx->context_len != 0 ? dctx->context : NULL,
                               dctx->context_len);
  } else {
    /* Same rule as in signing: a stored context string cannot be applied to a finished
       representative. */
    if (dctx->context_len != 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
    if (input_len != pqdsa->external_mu_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    ok = pqdsa->method->extmu_verify(key->public_key, pqdsa->public_key_len, sig, sig_len, input,
                                     input_len);
  }
  if (!ok) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

/* The plain sign entry takes a message representative, not a message; whole messages go through
   pkey_pqdsa_sign_message. The verify pair is split the same way. */
static int pkey_pqdsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len,
                           const uint8_t *mu, size_t mu_len) {
  return pkey_pqdsa_sign_generic(ctx, sig, sig_len, mu, mu_len, 1);
}

static int pkey_pqdsa_sign_message(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len,
                                   const uint8_t *msg, size_t msg_len) {
  return pkey_pqdsa_sign_generic(ctx, sig, sig_len, msg, msg_len, 0);
}

static int pkey_pqdsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len,
                             const uint8_t *mu, size_t mu_len) {
  return pkey_pqdsa_verify_generic(ctx, sig, sig_len, mu, mu_len, 1);
}

static int pkey_pqdsa_verify_message(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len,
                                     const uint8_t *msg, size_t msg_len) {
  return pkey_pqdsa_verify_generic(ctx, sig, sig_len, msg, msg_len, 0);
}

static int pkey_pqdsa_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  (void)p1;
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  PQDSA_PKEY_DATA *dctx = ctx->data;
  switch (type) {
    case EVP_PKEY_CTRL_SIGNING_CONTEXT: {
      const EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS *params = p2;
      /* Everything is validated before the old string is touched, so a refused request leaves it
         in force. A length of 255 fits the buffer exactly and 256 is refused; a null pointer is
         accepted only with length 0. */
      if (params == NULL || dctx == NULL || params->context_len > PQDSA_CONTEXT_MAX ||
          (params->context == NULL && params->context_len != 0)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
        return 0;
      }
      /* The whole buffer is wiped first, so a shorter string leaves no tail of the previous one:
         going from 20 bytes to 5 would otherwise keep 15 old bytes. */
      OPENSSL_cleanse(dctx->context, sizeof(dctx->context));
      if (params->context_len != 0) {
        OPENSSL_memcpy(dctx->context, params->context, params->context_len);
      }
      dctx->context_len = params->context_len;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_SIGNING_CONTEXT: {
      EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS *params = p2;
      if (params == NULL || dctx == NULL) {
        return 0;
      }
      /* The caller receives a pointer into this context, not a copy. Its contents change with the
         next set command and it dies with the context. */
      params->context = dctx->context_len != 0 ? dctx->context : NULL;
      params->context_len = dctx->context_len;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

static const EVP_PKEY_METHOD pqdsa_pkey_meth = {
    .pkey_id = EVP_PKEY_PQDSA,
    .init = pkey_pqdsa_init,
    .copy = pkey_pqdsa_copy,
    .cleanup = pkey_pqdsa_cleanup,
    .keygen = pkey_pqdsa_keygen,
    .sign = pkey_pqdsa_sign,
    .sign_message = pkey_pqdsa_sign_message,
    .verify = pkey_pqdsa_verify,
    .verify_message = pkey_pqdsa_verify_message,
    .ctrl = pkey_pqdsa_ctrl,
};

const EVP_PKEY_METHOD *EVP_PKEY_pqdsa_pkey_meth(void) { return &pqdsa_pkey_meth; }

int EVP_PKEY_CTX_pqdsa_set_params(EVP_PKEY_CTX *ctx, int nid) {
  if (ctx == NULL || ctx->data == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* A key already fixes the set, so choosing one is allowed only on a context made without a key. */
  if (ctx->pkey != NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  const PQDSA *pqdsa = PQDSA_find_dsa_by_nid(nid);
  if (pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  PQDSA_PKEY_DATA *dctx = ctx->data;
  dctx->pqdsa = pqdsa;
  return 1;
}

int EVP_PKEY_pqdsa_set_params(EVP_PKEY *pkey, int nid) {
  const PQDSA *pqdsa = PQDSA_find_dsa_by_nid(nid);
  if (pqdsa == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  PQDSA_KEY *key = PQDSA_KEY_new();
  if (key == NULL) {
    return 0;
  }
  /* The record names the set but holds no key bytes. The raw-key constructors rely on this, since
     their parsers and length checks look the set up in the record. */
  key->pqdsa = pqdsa;
  evp_pkey_set0(pkey, &pqdsa_asn1_meth, key);
  return 1;
}

EVP_PKEY *EVP_PKEY_pqdsa_new_raw_public_key(int nid, const uint8_t *in, size_t len) {
  if (in == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == NULL || !EVP_PKEY_pqdsa_set_params(ret, nid)) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, in, len);
  /* No length check is made here; the CBS carries |len| to the parser. */
  if (!PQDSA_KEY_set_raw_public_key(ret->key, &cbs)) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}

EVP_PKEY *EVP_PKEY_pqdsa_new_raw_private_key(int nid, const uint8_t *in, size_t len) {
  if (in == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == NULL || !EVP_PKEY_pqdsa_set_params(ret, nid)) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  PQDSA_KEY *key = ret->key;
  CBS cbs;
  CBS_init(&cbs, in, len);
  int ok;
  /* The length alone tells the two accepted forms apart. For ML-DSA-44, 2560 bytes are read as an
     expanded private key and 32 bytes as the seed from which the key pair is derived; any other
     length is refused. */
  if (len == key->pqdsa->private_key_len) {
    ok = PQDSA_KEY_set_raw_private_key(key, &cbs);
  } else if (len == key->pqdsa->keygen_seed_len) {
    ok = PQDSA_KEY_set_raw_keypair_from_seed(key, &cbs);
  } else {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    ok = 0;
  }
  /* |ret| already owns the record, so freeing it releases both after a failed parse. */
  if (!ok) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}
