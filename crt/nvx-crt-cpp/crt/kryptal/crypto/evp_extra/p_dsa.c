/* The DSA key-operation method: parameter and key generation, and DER
 * signatures over a caller's digest. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include "../dsa/internal.h"
#include "../fipsmodule/evp/internal.h"
#include "../internal.h"
#include "internal.h"

/* Settings of one operation context, held in ctx->data. The paramgen fields steer parameter
   generation, and md constrains signing and verifying. */
typedef struct {
  int paramgen_bits;
  int paramgen_q_bits;
  /* Null: chosen from paramgen_q_bits. */
  const EVP_MD *paramgen_md;
  /* When set, digests passed to sign and verify must have its size. */
  const EVP_MD *md;
} DSA_PKEY_DATA;

static int pkey_dsa_init(EVP_PKEY_CTX *ctx) {
  DSA_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(DSA_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  dctx->paramgen_bits = 2048;
  dctx->paramgen_q_bits = 256;
  ctx->data = dctx;
  return 1;
}

static int pkey_dsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_dsa_init(dst)) {
    return 0;
  }
  const DSA_PKEY_DATA *sctx = src->data;
  if (sctx == NULL) {
    return 0;
  }
  /* A plain struct copy is enough: the digest pointers are shared, not owned, and cleanup frees
     only the struct itself. */
  DSA_PKEY_DATA *dctx = dst->data;
  *dctx = *sctx;
  return 1;
}

static void pkey_dsa_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = NULL;
}

/* Yields null for a missing key or one of another type, which sign and verify then report as a
   missing parameter. */
static DSA *dsa_of(const EVP_PKEY *pkey) {
  return pkey == NULL || pkey->type != EVP_PKEY_DSA ? NULL : (DSA *)pkey->key;
}

static int pkey_dsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  /* DSA key generation needs an existing group, so the context must carry a key that supplies p, q
     and g. */
  if (ctx->pkey == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  DSA *dsa = DSA_new();
  /* From here on pkey owns dsa, so the later failure paths return without freeing it. */
  if (dsa == NULL || !EVP_PKEY_assign_DSA(pkey, dsa)) {
    DSA_free(dsa);
    return 0;
  }
  /* The parameters must be copied in before DSA_generate_key, which picks a private value below q
     and computes the public one with g and p. */
  if (!EVP_PKEY_copy_parameters(pkey, ctx->pkey)) {
    return 0;
  }
  return DSA_generate_key(dsa);
}

static int pkey_dsa_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const DSA_PKEY_DATA *dctx = ctx->data;
  if (dctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EVP_MD *md = dctx->paramgen_md;
  /* The q size reaches the generator only through the digest: 256 selects SHA-256, 224 SHA-224 and
     160 SHA-1. A digest set explicitly wins, and paramgen_q_bits is then not consulted. */
  if (md == NULL) {
    switch (dctx->paramgen_q_bits) {
    case 256:
      md = EVP_sha256();
      break;
    case 224:
      md = EVP_sha224();
      break;
    case 160:
      md = EVP_sha1();
      break;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
  }
  BN_GENCB *cb = NULL;
  if (ctx->gen_cb != NULL) {
    cb = BN_GENCB_new();
    if (cb == NULL) {
      return 0;
    }
    evp_pkey_set_cb_translate(cb, ctx);
  }
  DSA *dsa = DSA_new();
  int ok =
      dsa != NULL && dsa_internal_paramgen(dsa, (size_t)dctx->paramgen_bits, md,
                                           NULL, 0, NULL, NULL, cb);
  /* Ownership passes to pkey only if this succeeds; otherwise ok becomes 0 and dsa is freed below. */
  if (ok && !EVP_PKEY_assign_DSA(pkey, dsa)) {
    ok = 0;
  }
  if (!ok) {
    DSA_free(dsa);
  }
  BN_GENCB_free(cb);
  return ok;
}

/* Signs a digest in three stages: answer a length query, check buffer and digest size, then
   compute the r and s pair and encode it as DER. On success siglen shrinks from the buffer size to
   the bytes written. */
static int pkey_dsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *siglen,
                         const uint8_t *tbs, size_t tbslen) {
  const DSA *dsa = dsa_of(ctx->pkey);
  const DSA_PKEY_DATA *dctx = ctx->data;
  if (dsa == NULL || dctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const size_t sig_max = (size_t)DSA_size(dsa);
  if (sig == NULL) {
    *siglen = sig_max;
    return 1;
  }
  /* The buffer must hold the largest possible signature, because the DER length varies with the
     values of r and s and is not known beforehand. */
  if (*siglen < sig_max) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  /* With SHA-256 set, for example, only a 32-byte input passes. Without a digest set, no length
     check is made here. */
  if (dctx->md != NULL && tbslen != EVP_MD_size(dctx->md)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  DSA_SIG *s = DSA_do_sign(tbs, tbslen, dsa);
  if (s == NULL) {
    return 0;
  }
  CBB cbb;
  uint8_t *der = NULL;
  size_t der_len = 0;
  int ok = CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, s) &&
           CBB_finish(&cbb, &der, &der_len);
  /* After a successful CBB_finish the bytes belong to der, so the builder needs cleanup only on
     failure. If der was never filled it is still null, and freeing it below does nothing. */
  if (!ok) {
    CBB_cleanup(&cbb);
  } else if (der_len > *siglen) {
    /* The encoding is never longer than DSA_size; guard the copy all the same.
     */
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    ok = 0;
  } else {
    OPENSSL_memcpy(sig, der, der_len);
    *siglen = der_len;
  }
  OPENSSL_free(der);
  DSA_SIG_free(s);
  return ok;
}

static int pkey_dsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t siglen,
                           const uint8_t *tbs, size_t tbslen) {
  const DSA *dsa = dsa_of(ctx->pkey);
  const DSA_PKEY_DATA *dctx = ctx->data;
  if (dsa == NULL || dctx == NULL || tbs == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (dctx->md != NULL && tbslen != EVP_MD_size(dctx->md)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, sig, siglen);
  DSA_SIG *s = DSA_SIG_parse(&cbs);
  /* Bytes left after the DER structure make the signature invalid, so extra data cannot be
     appended to a valid one. DSA_SIG_free accepts the null from a failed parse. */
  if (s == NULL || CBS_len(&cbs) != 0) {
    DSA_SIG_free(s);
    return 0;
  }
  /* DSA_do_verify returns 1 for valid, 0 for invalid and -1 for an error. Comparing with 1 folds
     the last two into 0, so an error never reads as success. */
  const int ok = DSA_do_verify(tbs, tbslen, s, dsa) == 1;
  DSA_SIG_free(s);
  return ok;
}

/* Stores settings after checking them; a refused value leaves the previous one untouched.
   Out-of-range numbers and the peer key command return -2, while a null pointer, an unsuitable
   digest or an unknown command returns 0. */
static int pkey_dsa_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  DSA_PKEY_DATA *dctx = ctx->data;
  switch (type) {
  case EVP_PKEY_CTRL_MD: {
    const EVP_MD *md = p2;
    if (md == NULL) {
      return 0;
    }
    /* Only the digest's type is checked here; the input length is compared with its size later, in
       sign and verify. */
    switch (EVP_MD_type(md)) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha3_224:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
      dctx->md = md;
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
  }
  case EVP_PKEY_CTRL_GET_MD:
    if (p2 == NULL) {
      return 0;
    }
    *(const EVP_MD **)p2 = dctx->md;
    return 1;
  case EVP_PKEY_CTRL_PEER_KEY:
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return -2;
  case EVP_PKEY_CTRL_DSA_PARAMGEN_BITS:
    if (p1 < 512) {
      return -2;
    }
    dctx->paramgen_bits = p1;
    return 1;
  case EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS:
    /* These are exactly the sizes for which pkey_dsa_paramgen can choose a digest, so a size added
       here needs a case there too. */
    if (p1 != 160 && p1 != 224 && p1 != 256) {
      return -2;
    }
    dctx->paramgen_q_bits = p1;
    return 1;
  case EVP_PKEY_CTRL_DSA_PARAMGEN_MD: {
    const EVP_MD *md = p2;
    if (md == NULL) {
      return 0;
    }
    /* A narrower list than for signing: SHA-384, SHA-512 and the SHA-3 digests are not accepted
       for parameter generation. */
    switch (EVP_MD_type(md)) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
      dctx->paramgen_md = md;
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
  }
  default:
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
}

/* Turns a named text setting into a control command for parameter generation. Unknown names give
   -2, while a known name with a bad value gives 0. */
static int pkey_dsa_ctrl_str(EVP_PKEY_CTX *ctx, const char *name,
                             const char *value) {
  if (strcmp(name, "dsa_paramgen_bits") == 0 ||
      strcmp(name, "dsa_paramgen_q_bits") == 0) {
    int n;
    if (!evp_pkey_parse_int_setting(value, &n)) {
      return 0;
    }
    const int cmd = strcmp(name, "dsa_paramgen_bits") == 0
                        ? EVP_PKEY_CTRL_DSA_PARAMGEN_BITS
                        : EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS;
    /* Comparing with 1 turns any other result into 0. A q size of 200, which pkey_dsa_ctrl answers
       with -2, is therefore reported as 0. */
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, cmd, n,
                             NULL) == 1;
  }
  if (strcmp(name, "dsa_paramgen_md") == 0) {
    const EVP_MD *md = value == NULL ? NULL : EVP_get_digestbyname(value);
    if (md == NULL) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
    /* The cast drops const only to fit the void pointer argument; pkey_dsa_ctrl reads it back as a
       const digest. */
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                             EVP_PKEY_CTRL_DSA_PARAMGEN_MD, 0, (void *)md) == 1;
  }
  return -2;
}

const EVP_PKEY_METHOD dsa_pkey_meth = {
    .pkey_id = EVP_PKEY_DSA,
    .init = pkey_dsa_init,
    .copy = pkey_dsa_copy,
    .cleanup = pkey_dsa_cleanup,
    .keygen = pkey_dsa_keygen,
    .sign = pkey_dsa_sign,
    .verify = pkey_dsa_verify,
    .paramgen = pkey_dsa_paramgen,
    .ctrl = pkey_dsa_ctrl,
    .ctrl_str = pkey_dsa_ctrl_str,
};
