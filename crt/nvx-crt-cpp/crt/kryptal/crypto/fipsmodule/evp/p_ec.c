/* The EC key-operation method: ECDSA over a caller's digest, ECDH, and parameter and key
 * generation on a built-in curve. */

#include <openssl/evp.h>

#include <string.h>

#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>

#include "../../internal.h"
#include "internal.h"

/* Runs elliptic-curve operations for a key-operation context, leaving the curve arithmetic to the
   EC, ECDSA and ECDH calls. Init hangs a zeroed record on the context, the control handler fills
   it, and copy and cleanup carry it over and release it. Signing, verifying and deriving read
   their keys from the context through one type-checking helper. Parameter generation needs a curve
   set by command first, while key generation can fall back on the group of the context's key. Text
   settings become curve numbers and go back through the numeric command. */
typedef struct {
  /* Only checked and kept: signing takes the digest bytes the caller passes. */
  const EVP_MD *md;
  /* A built-in group, shared and never freed. */
  const EC_GROUP *paramgen_group;
} EC_PKEY_DATA;

/* The largest shared secret, P-521's x coordinate. */
#define EC_MAX_SECRET_LEN 66

static int pkey_ec_init(EVP_PKEY_CTX *ctx) {
  EC_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(EC_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  ctx->data = dctx;
  return 1;
}

/* The copy gets its own record but shares the digest and group pointers in it, which works because
   cleanup frees the record alone. */
static int pkey_ec_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_ec_init(dst)) {
    return 0;
  }
  const EC_PKEY_DATA *sctx = src->data;
  EC_PKEY_DATA *dctx = dst->data;
  if (sctx != NULL) {
    dctx->md = sctx->md;
    dctx->paramgen_group = sctx->paramgen_group;
  }
  return 1;
}

static void pkey_ec_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = NULL;
}

/* Gives NULL both for a missing key and for one of another type, so the untyped key pointer is
   cast only when it really holds an EC_KEY. */
static EC_KEY *ctx_ec_key(const EVP_PKEY *pkey) {
  return pkey == NULL || pkey->type != EVP_PKEY_EC ? NULL : (EC_KEY *)pkey->key;
}

static int pkey_ec_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *siglen, const uint8_t *tbs,
                        size_t tbslen) {
  const EC_KEY *ec = ctx_ec_key(ctx->pkey);
  if (ec == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const size_t sig_max = ECDSA_size(ec);
  /* A NULL sig is a size query: it reports the maximum and signs nothing. */
  if (sig == NULL) {
    *siglen = sig_max;
    return 1;
  }
  /* A DER signature varies in length with its two integers, so the buffer must hold the maximum
     even when the result turns out shorter. For P-256 the maximum is 72 bytes; *siglen is cut to
     the true length after signing. */
  if (*siglen < sig_max) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  unsigned sig_len;
  if (!ECDSA_sign(0, tbs, tbslen, sig, &sig_len, ec)) {
    return 0;
  }
  *siglen = sig_len;
  return 1;
}

static int pkey_ec_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t siglen,
                          const uint8_t *tbs, size_t tbslen) {
  const EC_KEY *ec = ctx_ec_key(ctx->pkey);
  if (ec == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  return ECDSA_verify(0, tbs, tbslen, sig, siglen, ec);
}

static int pkey_ec_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *keylen) {
  const EC_KEY *own = ctx_ec_key(ctx->pkey);
  const EC_KEY *peer = ctx_ec_key(ctx->peer_key);
  if (own == NULL || peer == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const EC_GROUP *group = EC_KEY_get0_group(own);
  const EC_POINT *peer_point = EC_KEY_get0_public_key(peer);
  if (group == NULL || peer_point == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  /* Rounds the field's bit length up to whole bytes: P-521 gives (521 + 7) / 8 = 66 and P-256
     gives 263 / 8 = 32. */
  if (key == NULL) {
    *keylen = (EC_GROUP_get_degree(group) + 7) / 8;
    return 1;
  }
  uint8_t buf[EC_MAX_SECRET_LEN];
  size_t buf_len = sizeof(buf);
  /* The secret lands in a local buffer, wiped on failure and success alike, so that a caller's
     buffer shorter than the secret is never overrun. */
  if (!ECDH_compute_shared_secret(buf, &buf_len, peer_point, own)) {
    OPENSSL_cleanse(buf, sizeof(buf));
    return 0;
  }
  /* A short buffer takes the secret's first bytes, as callers of the truncating form expect. */
  const size_t n = *keylen < buf_len ? *keylen : buf_len;
  /* On P-256, a *keylen of 16 copies 16 bytes; a *keylen of 100 copies 32 and then reports 32. */
  OPENSSL_memcpy(key, buf, n);
  *keylen = n;
  OPENSSL_cleanse(buf, sizeof(buf));
  return 1;
}

static int pkey_ec_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const EC_PKEY_DATA *dctx = ctx->data;
  const EC_GROUP *group = dctx == NULL ? NULL : dctx->paramgen_group;
  /* A curve set by command wins; the context key's group is used only when none was set. */
  if (group == NULL) {
    const EC_KEY *ctx_key = ctx_ec_key(ctx->pkey);
    if (ctx_key == NULL || EC_KEY_get0_group(ctx_key) == NULL) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
      return 0;
    }
    group = EC_KEY_get0_group(ctx_key);
  }
  EC_KEY *ec = EC_KEY_new();
  /* Assignment comes last because it hands ec over to pkey. Until it succeeds the key still
     belongs to this function, which must free it. */
  if (ec == NULL || !EC_KEY_set_group(ec, group) || !EC_KEY_generate_key(ec) ||
      !EVP_PKEY_assign_EC_KEY(pkey, ec)) {
    EC_KEY_free(ec);
    return 0;
  }
  return 1;
}

/* The result carries a group but no key pair, enough to act as the context key of a later key
   generation. */
static int pkey_ec_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const EC_PKEY_DATA *dctx = ctx->data;
  if (dctx == NULL || dctx->paramgen_group == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  EC_KEY *ec = EC_KEY_new();
  if (ec == NULL || !EC_KEY_set_group(ec, dctx->paramgen_group) ||
      !EVP_PKEY_assign_EC_KEY(pkey, ec)) {
    EC_KEY_free(ec);
    return 0;
  }
  return 1;
}

/* Lets through SHA-1 and the fixed-length SHA-2 and SHA-3 digests; others, such as MD5, are
   refused. */
static int ec_digest_allowed(int nid) {
  switch (nid) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha512_224:
    case NID_sha512_256:
    case NID_sha3_224:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
      return 1;
    default:
      return 0;
  }
}

static int pkey_ec_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  EC_PKEY_DATA *dctx = ctx->data;
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = p2;
      if (md == NULL || !ec_digest_allowed(EVP_MD_type(md))) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      dctx->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *(const EVP_MD **)p2 = dctx->md;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY:
      /* The generic layer keeps the peer. */
      return 1;
    case EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID: {
      const EC_GROUP *group = EC_GROUP_new_by_curve_name(p1);
      /* A failed lookup returns before the record is touched, so a curve set earlier stays in
         force. */
      if (group == NULL) {
        return 0;
      }
      dctx->paramgen_group = group;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

/* Returns -2 for a setting name it does not know, which callers can tell apart from 0, a known
   setting with a bad value. */
static int pkey_ec_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (strcmp(type, "ec_paramgen_curve") == 0) {
    int nid;
    if (strcmp(value, "P-224") == 0) {
      nid = NID_secp224r1;
    } else if (strcmp(value, "P-256") == 0) {
      nid = NID_X9_62_prime256v1;
    } else if (strcmp(value, "P-384") == 0) {
      nid = NID_secp384r1;
    } else if (strcmp(value, "P-521") == 0) {
      nid = NID_secp521r1;
    } else {
      /* Other spellings are tried as a short name, then as a long one, so prime256v1 selects the
         same curve as P-256. A name that resolves can still fail in the curve command if it has no
         built-in group. */
      nid = OBJ_sn2nid(value);
      if (nid == NID_undef) {
        nid = OBJ_ln2nid(value);
      }
      if (nid == NID_undef) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_NO_NID_FOR_CURVE);
        return 0;
      }
    }
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  if (strcmp(type, "ec_param_enc") == 0) {
    /* Named curves are the only encoding written. */
    return strcmp(value, "named_curve") == 0 ? 1 : -2;
  }
  return -2;
}

/* Slots left out, such as encrypt and sign_message, are NULL by C's initializer rules. */
static const EVP_PKEY_METHOD ec_pkey_meth = {
    .pkey_id = EVP_PKEY_EC,
    .init = pkey_ec_init,
    .copy = pkey_ec_copy,
    .cleanup = pkey_ec_cleanup,
    .keygen = pkey_ec_keygen,
    .sign = pkey_ec_sign,
    .verify = pkey_ec_verify,
    .derive = pkey_ec_derive,
    .paramgen = pkey_ec_paramgen,
    .ctrl = pkey_ec_ctrl,
    .ctrl_str = pkey_ec_ctrl_str,
};

const EVP_PKEY_METHOD *EVP_PKEY_ec_pkey_meth(void) { return &ec_pkey_meth; }
