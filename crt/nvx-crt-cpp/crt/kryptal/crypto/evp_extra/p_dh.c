/* The DH key-operation method: parameter and key generation and shared secrets,
 * optionally padded to the prime's length. */

#include <openssl/evp.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/evp/internal.h"
#include "../internal.h"
#include "internal.h"

/* Settings of one operation context, held in ctx->data. Init allocates them, ctrl changes them,
   and paramgen and derive read them. */
typedef struct {
  int pad;
  int paramgen_prime_len;
  int paramgen_generator;
} DH_PKEY_DATA;

static int pkey_dh_init(EVP_PKEY_CTX *ctx) {
  DH_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(DH_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  /* Zeroed allocation leaves pad at 0, so only the two generation settings need explicit defaults. */
  dctx->paramgen_prime_len = 2048;
  dctx->paramgen_generator = 2;
  ctx->data = dctx;
  return 1;
}

static int pkey_dh_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  /* Init gives dst its own allocation, so cleaning up both contexts never frees the same block
     twice. */
  if (!pkey_dh_init(dst)) {
    return 0;
  }
  /* Only the padding carries over; generation settings start from the defaults.
   */
  const DH_PKEY_DATA *sctx = src->data;
  DH_PKEY_DATA *dctx = dst->data;
  if (sctx != NULL) {
    dctx->pad = sctx->pad;
  }
  return 1;
}

static void pkey_dh_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  /* Clearing the pointer makes a repeated cleanup harmless, since freeing null does nothing. */
  ctx->data = NULL;
}

static int pkey_dh_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  DH *dh = DH_new();
  /* Once the assignment succeeds, pkey owns dh. That is why this branch frees dh and the later
     failure paths do not. */
  if (dh == NULL || !EVP_PKEY_assign_DH(pkey, dh)) {
    DH_free(dh);
    return 0;
  }
  /* The group must be in place before DH_generate_key, which draws the private value for the p and
     g it finds in dh. */
  if (ctx->pkey != NULL && !EVP_PKEY_copy_parameters(pkey, ctx->pkey)) {
    return 0;
  }
  return DH_generate_key(dh);
}

static int pkey_dh_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const DH_PKEY_DATA *dctx = ctx->data;
  BN_GENCB *cb = NULL;
  if (ctx->gen_cb != NULL) {
    cb = BN_GENCB_new();
    if (cb == NULL) {
      return 0;
    }
    /* Routes the big-number progress callback to the gen_cb of this context. Without a gen_cb, cb
       stays null and generation runs silently. */
    evp_pkey_set_cb_translate(cb, ctx);
  }
  DH *dh = DH_new();
  /* The assignment comes last in the chain, so whenever ok is 0 dh still belongs to this function
     and is freed below. */
  int ok = dh != NULL &&
           DH_generate_parameters_ex(dh, dctx->paramgen_prime_len,
                                     dctx->paramgen_generator, cb) == 1 &&
           EVP_PKEY_assign_DH(pkey, dh);
  if (!ok) {
    DH_free(dh);
  }
  BN_GENCB_free(cb);
  return ok;
}

/* Gives the DH object only for a key of type DH, and null for a missing key or another type, so
   the cast never reinterprets a foreign key. */
static DH *dh_of(const EVP_PKEY *pkey) {
  return pkey == NULL || pkey->type != EVP_PKEY_DH ? NULL : (DH *)pkey->key;
}

static int pkey_dh_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  const DH_PKEY_DATA *dctx = ctx->data;
  DH *own = dh_of(ctx->pkey);
  const DH *peer = dh_of(ctx->peer_key);
  const BIGNUM *peer_pub = peer == NULL ? NULL : DH_get0_pub_key(peer);
  if (own == NULL || peer_pub == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const size_t size = (size_t)DH_size(own);
  /* Length query: with no output buffer the caller learns the largest possible secret and nothing
     is computed. */
  if (out == NULL) {
    *out_len = size;
    return 1;
  }
  /* The full prime length is demanded even without padding, because the real length is known only
     after the secret has been computed. */
  if (*out_len < size) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  /* The unpadded form drops leading zero bytes. With a 2048-bit prime, a secret whose top byte is
     zero comes out as 255 bytes, while the padded form writes all 256. */
  const int ret = dctx->pad ? DH_compute_key_padded(out, peer_pub, own)
                            : DH_compute_key(out, peer_pub, own);
  if (ret < 0) {
    return 0;
  }
  *out_len = (size_t)ret;
  return 1;
}

static int pkey_dh_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  (void)p2;
  DH_PKEY_DATA *dctx = ctx->data;
  switch (type) {
  case EVP_PKEY_CTRL_DH_PAD:
    dctx->pad = p1;
    return 1;
  case EVP_PKEY_CTRL_PEER_KEY:
    /* The generic layer keeps the peer. */
    return 1;
  case EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN:
    /* A rejected value returns -2 and leaves the earlier setting in place, whereas an unknown
       command returns 0 with an error queued. */
    if (p1 < 256) {
      return -2;
    }
    dctx->paramgen_prime_len = p1;
    return 1;
  case EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR:
    if (p1 < 2) {
      return -2;
    }
    dctx->paramgen_generator = p1;
    return 1;
  default:
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
}

/* A base-10 value of 0 to 2^31-1 that uses at least one character. */
int evp_pkey_parse_int_setting(const char *value, int *out) {
  if (value == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  char *end;
  errno = 0;
  const long n = strtol(value, &end, 10);
  /* An empty or non-numeric string leaves end at value. Overflow of long shows in errno, which is
     why it is cleared first, and the INT_MAX test matters where long is wider than int: 2147483648
     is refused there. */
  if (end == value || errno != 0 || n < 0 || n > INT_MAX) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  *out = (int)n;
  return 1;
}

/* Maps a setting name to a control command and the operation it belongs to, then sends the parsed
   number through EVP_PKEY_CTX_ctrl to pkey_dh_ctrl. An unknown name gives -2, an unparsable value
   0. */
static int pkey_dh_ctrl_str(EVP_PKEY_CTX *ctx, const char *name,
                            const char *value) {
  int cmd, optype;
  if (strcmp(name, "dh_paramgen_prime_len") == 0) {
    cmd = EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN;
    optype = EVP_PKEY_OP_PARAMGEN;
  } else if (strcmp(name, "dh_paramgen_generator") == 0) {
    cmd = EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR;
    optype = EVP_PKEY_OP_PARAMGEN;
  } else if (strcmp(name, "dh_pad") == 0) {
    cmd = EVP_PKEY_CTRL_DH_PAD;
    optype = EVP_PKEY_OP_DERIVE;
  } else {
    return -2;
  }
  int n;
  if (!evp_pkey_parse_int_setting(value, &n)) {
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, optype, cmd, n, NULL);
}

const EVP_PKEY_METHOD dh_pkey_meth = {
    .pkey_id = EVP_PKEY_DH,
    .init = pkey_dh_init,
    .copy = pkey_dh_copy,
    .cleanup = pkey_dh_cleanup,
    .keygen = pkey_dh_keygen,
    .derive = pkey_dh_derive,
    .paramgen = pkey_dh_paramgen,
    .ctrl = pkey_dh_ctrl,
    .ctrl_str = pkey_dh_ctrl_str,
};
