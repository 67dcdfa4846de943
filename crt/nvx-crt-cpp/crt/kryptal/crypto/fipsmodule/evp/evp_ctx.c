/* Key-operation contexts: one key (or key type) bound to its type's operation table for one
 * kind of operation at a time, with the generic control dispatch and the typed setters. */

#include <openssl/evp.h>

#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../console/internal.h"
#include "../../evp_extra/internal.h"
#include "../../internal.h"
#include "internal.h"

/* Searches the FIPS table first and the other table second, so an id present in both resolves to
   the FIPS entry. Null slots are skipped. A miss returns NULL with nothing queued, and
   evp_pkey_ctx_new reports it. */
static const EVP_PKEY_METHOD *find_method(int nid) {
  const EVP_PKEY_METHOD *const *fips = KRYPTAL_fips_evp_pkey_methods();
  for (size_t i = 0; i < FIPS_EVP_PKEY_METHODS; i++) {
    if (fips[i] != NULL && fips[i]->pkey_id == nid) {
      return fips[i];
    }
  }
  const EVP_PKEY_METHOD *const *other = KRYPTAL_non_fips_pkey_evp_methods();
  for (size_t i = 0; i < NON_FIPS_EVP_PKEY_METHODS; i++) {
    if (other[i] != NULL && other[i]->pkey_id == nid) {
      return other[i];
    }
  }
  return NULL;
}

/* An id of -1 means "take the type from the key", which needs a key whose type is already set;
   otherwise the result is NULL with no error queued. Any other id is looked up directly, and the
   key may then be null. */
EVP_PKEY_CTX *evp_pkey_ctx_new(EVP_PKEY *pkey, ENGINE *e, int id) {
  if (id == -1) {
    if (pkey == NULL || pkey->asn1_method == NULL) {
      return NULL;
    }
    id = pkey->asn1_method->pkey_id;
  }
  const EVP_PKEY_METHOD *method = find_method(id);
  if (method == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", id);
    return NULL;
  }
  /* Zeroed memory matters: peer_key, app_data, gen_cb and keygen_info have no other
     initialisation, and EVP_PKEY_CTX_free hands peer_key to EVP_PKEY_free unconditionally. */
  EVP_PKEY_CTX *ret = OPENSSL_zalloc(sizeof(EVP_PKEY_CTX));
  if (ret == NULL) {
    return NULL;
  }
  ret->engine = e;
  ret->method = method;
  ret->operation = EVP_PKEY_OP_UNDEFINED;
  if (pkey != NULL) {
    /* The context holds its own reference, so the caller keeps its reference and still has to free
       it. */
    EVP_PKEY_up_ref(pkey);
    ret->pkey = pkey;
  }
  /* The hook runs last, so it can already read the key and method. If it fails, the cleanup hook
     is not called, so a failing init has to release whatever it allocated itself. */
  if (method->init != NULL && method->init(ret) <= 0) {
    EVP_PKEY_free(ret->pkey);
    OPENSSL_free(ret);
    return NULL;
  }
  return ret;
}

EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *e) {
  return evp_pkey_ctx_new(pkey, e, -1);
}

EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *e) { return evp_pkey_ctx_new(NULL, e, id); }

/* The cleanup hook runs before the key references are dropped, so it can still reach both keys. A
   null context is accepted. */
void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  if (ctx->method != NULL && ctx->method->cleanup != NULL) {
    ctx->method->cleanup(ctx);
  }
  EVP_PKEY_free(ctx->pkey);
  EVP_PKEY_free(ctx->peer_key);
  OPENSSL_free(ctx);
}

/* Needs a method with a copy hook, otherwise NULL comes back with no error queued. Both keys are
   shared by reference, not cloned, and the operation carries over, so the duplicate is ready
   without another init call. Application data, the generation callback and the progress values are
   not carried over and start as zero. */
EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) {
  if (ctx == NULL || ctx->method == NULL || ctx->method->copy == NULL) {
    return NULL;
  }
  EVP_PKEY_CTX *ret = OPENSSL_zalloc(sizeof(EVP_PKEY_CTX));
  if (ret == NULL) {
    return NULL;
  }
  ret->method = ctx->method;
  ret->engine = ctx->engine;
  ret->operation = ctx->operation;
  if (ctx->pkey != NULL) {
    EVP_PKEY_up_ref(ctx->pkey);
    ret->pkey = ctx->pkey;
  }
  if (ctx->peer_key != NULL) {
    EVP_PKEY_up_ref(ctx->peer_key);
    ret->peer_key = ctx->peer_key;
  }
  if (ctx->method->copy(ret, ctx) <= 0) {
    ret->method = NULL; /* the copy left no method data to clean up */
    /* With the method cleared, this call skips the cleanup hook but still drops the key references
       taken above. */
    EVP_PKEY_CTX_free(ret);
    OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
    return NULL;
  }
  return ret;
}

/* The result is borrowed: no reference is added, so it is valid only while something else, such as
   the context, holds the key. The context must not be null. */
EVP_PKEY *EVP_PKEY_CTX_get0_pkey(EVP_PKEY_CTX *ctx) { return ctx->pkey; }

void EVP_PKEY_CTX_set_app_data(EVP_PKEY_CTX *ctx, void *data) {
  if (ctx != NULL) {
    ctx->app_data = data;
  }
}

void *EVP_PKEY_CTX_get_app_data(EVP_PKEY_CTX *ctx) {
  return ctx == NULL ? NULL : ctx->app_data;
}

void EVP_PKEY_CTX_set_cb(EVP_PKEY_CTX *ctx, EVP_PKEY_gen_cb *cb) {
  if (ctx != NULL) {
    ctx->gen_cb = cb;
  }
}

/* Index -1 asks how many values exist and answers 2 whatever the operation. Index 0 gives the
   event and index 1 its counter, as stored by trans_cb. Outside key or parameter generation the
   answer is 0, which a caller can't tell from a stored 0. */
int EVP_PKEY_CTX_get_keygen_info(EVP_PKEY_CTX *ctx, int idx) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (idx == -1) {
    return 2;
  }
  if (idx < 0 || idx > 1 ||
      (ctx->operation != EVP_PKEY_OP_KEYGEN && ctx->operation != EVP_PKEY_OP_PARAMGEN)) {
    return 0;
  }
  return ctx->keygen_info[idx];
}

/* Control. */

static int ctrl_checked(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2) {
  /* This test comes before the mask test, so even a control that accepts any operation (optype -1)
     fails until one of the init calls has succeeded. */
  if (ctx->operation == EVP_PKEY_OP_UNDEFINED) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_OPERATION_SET);
    return 0;
  }
  /* optype is a bit mask, so one control can serve several operations: a context prepared for
     signing passes EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, while one prepared for key generation
     shares no bit with it and is refused. */
  if (optype != -1 && (ctx->operation & optype) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  /* The hook's result goes back unchanged. Callers that want a plain 0 or 1 fold it themselves,
     and EVP_PKEY_derive_set_peer depends on seeing a 2. */
  return ctx->method->ctrl(ctx, cmd, p1, p2);
}

/* Checks in order that the method has a control hook, that the key type matches (-1 accepts any
   type), and, through ctrl_checked, that the prepared operation fits. Each refusal returns 0 with
   its own error queued. */
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, int p1, void *p2) {
  if (ctx == NULL || ctx->method == NULL || ctx->method->ctrl == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
  if (keytype != -1 && ctx->method->pkey_id != keytype) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctrl_checked(ctx, optype, cmd, p1, p2);
}

/* A null name and an unknown name fail alike. The cast drops const only because the control hook
   takes a plain void pointer. */
int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *md) {
  const EVP_MD *m = md == NULL ? NULL : EVP_get_digestbyname(md);
  if (m == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, (void *)m);
}

/* Unsupported requests give -2 here, not the 0 that EVP_PKEY_CTX_ctrl gives, so callers have to
   treat any result below 1 as failure. */
int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX *ctx, const char *name, const char *value) {
  if (ctx == NULL || ctx->method == NULL || ctx->method->ctrl_str == NULL || name == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return -2;
  }
  /* "digest" is handled here for all methods by turning it into the typed control, so it needs a
     signature-type operation already prepared. Other names go straight to the method without an
     operation check at this level. */
  if (strcmp(name, "digest") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, value);
  }
  return ctx->method->ctrl_str(ctx, name, value);
}

/* Preparing. */

static int prepare(EVP_PKEY_CTX *ctx, int supported, int op, int (*hook)(EVP_PKEY_CTX *)) {
  /* A refusal here leaves an earlier operation on the context in place, unlike a failing hook
     below. */
  if (ctx == NULL || ctx->method == NULL || !supported) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  /* Set before the hook runs so that the hook sees the new operation and can issue controls, which
     ctrl_checked would reject on an undefined one. On failure it is reset to undefined, not to the
     previous operation, so the context must be prepared again before use. */
  ctx->operation = op;
  if (hook != NULL && !hook(ctx)) {
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return 0;
  }
  return 1;
}

/* Yields 0 for a null context or method, which lets callers compute their arguments before prepare
   or ready has checked anything. The context argument is evaluated several times, so pass a plain
   variable. */
#define METHOD_HAS(ctx, slot) ((ctx) != NULL && (ctx)->method != NULL && (ctx)->method->slot != NULL)

/* A method offering only sign_message can be prepared too, but EVP_PKEY_sign still insists on the
   sign slot. The hook is picked through the macro because the context may still be null while the
   arguments are evaluated. */
int EVP_PKEY_sign_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, sign) || METHOD_HAS(ctx, sign_message), EVP_PKEY_OP_SIGN,
                 METHOD_HAS(ctx, sign_init) ? ctx->method->sign_init : NULL);
}

int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, verify) || METHOD_HAS(ctx, verify_message),
                 EVP_PKEY_OP_VERIFY,
                 METHOD_HAS(ctx, verify_init) ? ctx->method->verify_init : NULL);
}

/* No hook is run for this operation or for the ones below; preparing them only records the
   operation. */
int EVP_PKEY_verify_recover_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, verify_recover), EVP_PKEY_OP_VERIFYRECOVER, NULL);
}

int EVP_PKEY_encrypt_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, encrypt), EVP_PKEY_OP_ENCRYPT, NULL);
}

int EVP_PKEY_decrypt_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, decrypt), EVP_PKEY_OP_DECRYPT, NULL);
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, derive), EVP_PKEY_OP_DERIVE, NULL);
}

/* Also the preparation for EVP_PKEY_keygen_deterministic, which checks for the same operation. */
int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, keygen), EVP_PKEY_OP_KEYGEN, NULL);
}

int EVP_PKEY_paramgen_init(EVP_PKEY_CTX *ctx) {
  return prepare(ctx, METHOD_HAS(ctx, paramgen), EVP_PKEY_OP_PARAMGEN, NULL);
}

/* Running: the method must have the operation and the context be prepared for it. */
static int ready(EVP_PKEY_CTX *ctx, int has, int op) {
  if (ctx == NULL || ctx->method == NULL || !has) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  /* Exact equality, not the mask test used for controls: a context is ready for one operation at a
     time, and preparing another replaces the first. */
  if (ctx->operation != op) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  return 1;
}

int EVP_PKEY_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                  size_t digest_len) {
  /* Signing needs a key, so a context made from a bare type id is stopped here. A null sig is let
     through to the method, which by the usual convention reports the needed size in sig_len. */
  if (ctx == NULL || ctx->pkey == NULL || sig_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ready(ctx, METHOD_HAS(ctx, sign), EVP_PKEY_OP_SIGN)) {
    return 0;
  }
  return ctx->method->sign(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len,
                    const uint8_t *digest, size_t digest_len) {
  if (!ready(ctx, METHOD_HAS(ctx, verify), EVP_PKEY_OP_VERIFY)) {
    return 0;
  }
  return ctx->method->verify(ctx, sig, sig_len, digest, digest_len);
}

/* Only the slot and the prepared operation are checked here and in the encrypt, decrypt and derive
   calls below; buffer and length rules are left to the method. */
int EVP_PKEY_verify_recover(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len,
                            const uint8_t *sig, size_t sig_len) {
  if (!ready(ctx, METHOD_HAS(ctx, verify_recover), EVP_PKEY_OP_VERIFYRECOVER)) {
    return 0;
  }
  return ctx->method->verify_recover(ctx, out, out_len, sig, sig_len);
}

int EVP_PKEY_encrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen, const uint8_t *in,
                     size_t inlen) {
  if (!ready(ctx, METHOD_HAS(ctx, encrypt), EVP_PKEY_OP_ENCRYPT)) {
    return 0;
  }
  return ctx->method->encrypt(ctx, out, outlen, in, inlen);
}

int EVP_PKEY_decrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *outlen, const uint8_t *in,
                     size_t inlen) {
  if (!ready(ctx, METHOD_HAS(ctx, decrypt), EVP_PKEY_OP_DECRYPT)) {
    return 0;
  }
  return ctx->method->decrypt(ctx, out, outlen, in, inlen);
}

int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *out_key_len) {
  if (!ready(ctx, METHOD_HAS(ctx, derive), EVP_PKEY_OP_DERIVE)) {
    return 0;
  }
  return ctx->method->derive(ctx, key, out_key_len);
}

/* Works in two control calls: p1 = 0 asks whether the method accepts the peer, and p1 = 1 tells it
   that the peer has been stored. Encrypt and decrypt contexts are allowed as well as derive ones.
   Success replaces an earlier peer. */
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer) {
  if (ctx == NULL || ctx->method == NULL ||
      !(ctx->method->derive != NULL || ctx->method->encrypt != NULL ||
        ctx->method->decrypt != NULL) ||
      ctx->method->ctrl == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_DERIVE && ctx->operation != EVP_PKEY_OP_ENCRYPT &&
      ctx->operation != EVP_PKEY_OP_DECRYPT) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  int ret = ctx->method->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 0, peer);
  if (ret <= 0) {
    return 0;
  }
  /* A 2 means the method has dealt with the peer itself, so the checks and the storing below are
     skipped and peer_key stays as it was. A 1 continues with them. */
  if (ret == 2) {
    return 1;
  }
  /* The generic checks compare the peer with the context's own key, so there has to be one. */
  if (ctx->pkey == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (ctx->pkey->type != peer->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  /* Parameters that cannot be compared (-1, -2) pass; only a definite difference fails. */
  if (!EVP_PKEY_missing_parameters(peer) && EVP_PKEY_cmp_parameters(ctx->pkey, peer) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  /* The new reference is taken before the old peer is released, so setting the same key again
     can't destroy it in between. */
  EVP_PKEY_up_ref(peer);
  EVP_PKEY_free(ctx->peer_key);
  ctx->peer_key = peer;
  /* The second call comes after the peer is stored so the method can read it from the context. If
     it refuses, the context ends with no peer at all, since the previous one is already released. */
  if (ctx->method->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 1, peer) <= 0) {
    EVP_PKEY_free(ctx->peer_key);
    ctx->peer_key = NULL;
    return 0;
  }
  return 1;
}

/* Generation fills the key in |*out_pkey| (made when null); on failure the key there, the
 * caller's own included, is freed and the pointer cleared. */
static int generate(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey,
                    int (*gen)(EVP_PKEY_CTX *, EVP_PKEY *)) {
  if (*out_pkey == NULL) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == NULL) {
      OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
      return 0;
    }
  }
  if (!gen(ctx, *out_pkey)) {
    EVP_PKEY_free(*out_pkey);
    *out_pkey = NULL;
    return 0;
  }
  return 1;
}

int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey) {
  if (!ready(ctx, METHOD_HAS(ctx, keygen), EVP_PKEY_OP_KEYGEN) || out_pkey == NULL) {
    return 0;
  }
  /* Reading the slot is valid only because ready has already ruled out a null context, method and
     slot; keep that order. */
  return generate(ctx, out_pkey, ctx->method->keygen);
}

int EVP_PKEY_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey) {
  if (!ready(ctx, METHOD_HAS(ctx, paramgen), EVP_PKEY_OP_PARAMGEN) || out_pkey == NULL) {
    return 0;
  }
  return generate(ctx, out_pkey, ctx->method->paramgen);
}

int EVP_PKEY_keygen_deterministic(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey, const uint8_t *seed,
                                  size_t *seed_len) {
  if (!ready(ctx, METHOD_HAS(ctx, keygen_deterministic), EVP_PKEY_OP_KEYGEN)) {
    return 0;
  }
  /* Both null is a size query and both set is a real generation; mixing them, such as a seed with
     no place for the key, is refused. */
  if ((out_pkey == NULL) != (seed == NULL)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  if (out_pkey == NULL) {
    /* Size query: only seed_len reaches the method, and no key is created. A nonzero result is
       folded to 1. */
    return ctx->method->keygen_deterministic(ctx, NULL, NULL, seed_len) != 0;
  }
  if (*out_pkey == NULL) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == NULL) {
      OPENSSL_PUT_ERROR(EVP, ERR_LIB_EVP);
      return 0;
    }
  }
  /* Ownership follows the same rule as generate: on failure the key in out_pkey is freed, even if
     the caller supplied it, and the pointer is cleared. */
  if (!ctx->method->keygen_deterministic(ctx, *out_pkey, seed, seed_len)) {
    EVP_PKEY_free(*out_pkey);
    *out_pkey = NULL;
    return 0;
  }
  return 1;
}

/* No init call is needed for this or the two functions below: they check only that the method has
   the slot, not which operation is set. */
int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                         uint8_t *shared_secret, size_t *shared_secret_len) {
  if (!METHOD_HAS(ctx, encapsulate)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->method->encapsulate(ctx, ciphertext, ciphertext_len, shared_secret,
                                  shared_secret_len) != 0;
}

int EVP_PKEY_encapsulate_deterministic(EVP_PKEY_CTX *ctx, uint8_t *ciphertext,
                                       size_t *ciphertext_len, uint8_t *shared_secret,
                                       size_t *shared_secret_len, const uint8_t *seed,
                                       size_t *seed_len) {
  if (!METHOD_HAS(ctx, encapsulate_deterministic)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  /* The method's result is passed on as it is, while the other two calls fold theirs to 0 or 1. */
  return ctx->method->encapsulate_deterministic(ctx, ciphertext, ciphertext_len, shared_secret,
                                                shared_secret_len, seed, seed_len);
}

int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                         const uint8_t *ciphertext, size_t ciphertext_len) {
  if (!METHOD_HAS(ctx, decapsulate)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->method->decapsulate(ctx, shared_secret, shared_secret_len, ciphertext,
                                  ciphertext_len) != 0;
}

/* Typed setters. */

int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2) {
  /* EVP_PKEY_CTX_ctrl can compare against only one key type, so the two RSA types are checked here
     and -1 is passed on below. */
  if (ctx == NULL || ctx->method == NULL ||
      (ctx->method->pkey_id != EVP_PKEY_RSA && ctx->method->pkey_id != EVP_PKEY_RSA_PSS)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

/* Returns the control result unchanged, whereas the getter below folds anything above zero to 1
   and the rest to 0. */
int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, 0, (void *)md);
}

int EVP_PKEY_CTX_get_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_GET_MD, 0,
                           (void *)out_md) > 0;
}

int EVP_PKEY_CTX_set1_signature_context_string(EVP_PKEY_CTX *ctx, const uint8_t *context,
                                               size_t context_len) {
  /* The pair lives on the stack for this call only, so the method can't keep a pointer to it, just
     what it takes out of it. */
  EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS params = {context, context_len};
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0,
                           &params) > 0;
}

int EVP_PKEY_CTX_set_signature_context(EVP_PKEY_CTX *ctx, const uint8_t *context,
                                       size_t context_len) {
  return EVP_PKEY_CTX_set1_signature_context_string(ctx, context, context_len);
}

int EVP_PKEY_CTX_get0_signature_context(EVP_PKEY_CTX *ctx, const uint8_t **context,
                                        size_t *context_len) {
  if (context == NULL || context_len == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* The method fills a local pair first, so the caller's outputs stay untouched when the control
     fails. */
  EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS params = {NULL, 0};
  if (EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_GET_SIGNING_CONTEXT, 0,
                        &params) <= 0) {
    return 0;
  }
  *context = params.context;
  *context_len = params.context_len;
  return 1;
}

/* Mask -1 allows padding to be set under any operation, but one must still have been prepared. */
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int padding) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, padding, NULL);
}

int EVP_PKEY_CTX_get_rsa_padding(EVP_PKEY_CTX *ctx, int *out_padding) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_GET_RSA_PADDING, 0, out_padding);
}

/* Narrower than the general signature mask: a context prepared for verify-recover is refused. */
int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int salt_len) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY,
                               EVP_PKEY_CTRL_RSA_PSS_SALTLEN, salt_len, NULL);
}

int EVP_PKEY_CTX_get_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int *out_salt_len) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY,
                               EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 0, out_salt_len);
}

/* Belongs between EVP_PKEY_keygen_init and EVP_PKEY_keygen, since the control is refused under any
   other operation. */
int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX *ctx, int bits) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_BITS, bits,
                               NULL);
}

int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, BIGNUM *e) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP, 0, e);
}

/* The OAEP setters name EVP_PKEY_RSA directly instead of using the RSA wrapper, so an RSA-PSS
   context is refused. */
int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT, EVP_PKEY_CTRL_RSA_OAEP_MD,
                           0, (void *)md);
}

int EVP_PKEY_CTX_get_rsa_oaep_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT,
                           EVP_PKEY_CTRL_GET_RSA_OAEP_MD, 0, (void *)out_md);
}

/* Allowed for signing and for encryption because PSS and OAEP both use this mask generation
   function. */
int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_TYPE_CRYPT,
                               EVP_PKEY_CTRL_RSA_MGF1_MD, 0, (void *)md);
}

int EVP_PKEY_CTX_get_rsa_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_TYPE_CRYPT,
                               EVP_PKEY_CTRL_GET_RSA_MGF1_MD, 0, (void *)out_md);
}

int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX *ctx, uint8_t *label, size_t label_len) {
  /* Only the pointer and length are packed here; the label bytes are not copied at this level. */
  RSA_OAEP_LABEL_PARAMS params = {label, label_len};
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT,
                           EVP_PKEY_CTRL_RSA_OAEP_LABEL, 0, &params);
}

/* Returns the label length, so 0 is a valid answer for an empty label and failure has to be -1. */
int EVP_PKEY_CTX_get0_rsa_oaep_label(EVP_PKEY_CTX *ctx, const uint8_t **out_label) {
  CBS label;
  if (!EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT,
                         EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &label)) {
    return -1;
  }
  /* The length is returned as an int. With a 32-bit int, a length of 2147483648 would not fit and
     could come out negative, looking like a failure. */
  if (CBS_len(&label) > INT_MAX) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_OVERFLOW);
    return -1;
  }
  *out_label = CBS_data(&label);
  return (int)CBS_len(&label);
}

/* This and the next two setters ignore their arguments and report failure with 0, queuing no
   error. */
int EVP_PKEY_CTX_set_rsa_pss_keygen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  (void)ctx;
  (void)md;
  return 0;
}

int EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(EVP_PKEY_CTX *ctx, int salt_len) {
  (void)ctx;
  (void)salt_len;
  return 0;
}

int EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  (void)ctx;
  (void)md;
  return 0;
}

/* The generation mask covers both parameter and key generation, so the curve can be chosen under
   either. */
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_TYPE_GEN,
                           EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, nid, NULL);
}

/* Only validates the value: nothing is stored and the context isn't read, so it works before any
   init call. */
int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX *ctx, int encoding) {
  (void)ctx;
  /* Only named curves are written. */
  if (encoding != 1) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX *ctx, int mode) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode,
                           NULL);
}

int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, 0,
                           (void *)md);
}

/* Wraps the bytes in a CBS, which is a view and not a copy, and passes its address. The view ends
   with this call, so the method has to read it during the control. The key, salt and info setters
   differ only in the command they send. */
static int hkdf_bytes(EVP_PKEY_CTX *ctx, int cmd, const uint8_t *bytes, size_t len) {
  CBS cbs;
  CBS_init(&cbs, bytes, len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, cmd, 0, &cbs);
}

int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX *ctx, const uint8_t *key, size_t key_len) {
  return hkdf_bytes(ctx, EVP_PKEY_CTRL_HKDF_KEY, key, key_len);
}

int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX *ctx, const uint8_t *salt, size_t salt_len) {
  return hkdf_bytes(ctx, EVP_PKEY_CTRL_HKDF_SALT, salt, salt_len);
}

int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const uint8_t *info, size_t info_len) {
  return hkdf_bytes(ctx, EVP_PKEY_CTRL_HKDF_INFO, info, info_len);
}

/* Valid only after EVP_PKEY_derive_init, while the two DH setters below need
   EVP_PKEY_paramgen_init. */
int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX *ctx, int pad) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_DH_PAD, pad,
                           NULL);
}

int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX *ctx, int pbits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN, pbits, NULL);
}

int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX *ctx, int gen) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR, gen, NULL);
}

int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX *ctx, int nbits) {
  /* Only a result of exactly 1 counts as success in the DSA setters, so a negative code from the
     method comes back as 0. */
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DSA_PARAMGEN_BITS, nbits, NULL) == 1;
}

int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX *ctx, int qbits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS, qbits, NULL) == 1;
}

int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DSA_PARAMGEN_MD, 0, (void *)md) == 1;
}

/* Key-generation progress: a big-number callback that records the event and asks the
 * context's own callback. */

static int trans_cb(int event, int n, BN_GENCB *cb) {
  EVP_PKEY_CTX *ctx = BN_GENCB_get_arg(cb);
  /* Both values are stored before the callback runs, because it receives only the context and
     reads them through EVP_PKEY_CTX_get_keygen_info. Its return value goes back to the big-number
     code, where 0 stops the generation. */
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = n;
  return ctx->gen_cb(ctx);
}

/* Stores the context pointer as the callback argument, so the context must outlive the big-number
   callback. trans_cb calls gen_cb directly, so it has to be set by the time events arrive. */
void evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx) {
  BN_GENCB_set(cb, trans_cb, ctx);
}

/* Password prompt. */

static const char kDefaultPrompt[] = "Enter PEM passphrase:";

/* The cast only fits the return type; the text is a constant array and must not be written to. */
char *EVP_get_pw_prompt(void) { return (char *)kDefaultPrompt; }

/* With a minimum of 0 an empty entry is long enough, but length must still be at least 1. */
int EVP_read_pw_string(char *buf, int length, const char *prompt, int verify) {
  return EVP_read_pw_string_min(buf, 0, length, prompt, verify);
}

/* Returns 0 on success and nonzero on failure, the reverse of the key functions above. */
int EVP_read_pw_string_min(char *buf, int min_length, int length, const char *prompt,
                           int verify) {
  char verify_buf[1024];
  /* The minimum must be strictly below the buffer size so the terminator fits: a minimum of 8 with
     length 8 is refused, with length 9 accepted. */
  if (buf == NULL || min_length < 0 || min_length >= length) {
    return -1;
  }
  if (prompt == NULL) {
    prompt = kDefaultPrompt;
  }
  /* Cleared up front, so if the console can't be opened the caller finds an empty string and not
     old contents. */
  OPENSSL_cleanse(buf, (size_t)length);
  OPENSSL_cleanse(verify_buf, sizeof(verify_buf));

  /* Starts as failure so the early jumps below need not set it. */
  int ret = -1;
  int opened = 0;
  /* Held from the first prompt through the confirmation, so prompts from other threads can't mix
     with this one. */
  openssl_console_acquire_mutex();
  if (!openssl_console_open()) {
    goto out;
  }
  opened = 1;
  if (!openssl_console_write(prompt)) {
    goto out;
  }
  ret = openssl_console_read(buf, min_length, length, 0);
  /* Any partial entry is wiped, and the console's own nonzero code is returned unchanged. */
  if (ret != 0) {
    OPENSSL_cleanse(buf, (size_t)length);
    OPENSSL_PUT_ERROR(PEM, PEM_R_PROBLEMS_GETTING_PASSWORD);
    goto out;
  }
  if (verify) {
    if (!openssl_console_write("Verifying - ") || !openssl_console_write(prompt)) {
      ret = -1;
      goto out;
    }
    ret = openssl_console_read(verify_buf, min_length, (int)sizeof(verify_buf), 0);
    if (ret != 0) {
      OPENSSL_PUT_ERROR(PEM, PEM_R_PROBLEMS_GETTING_PASSWORD);
      goto out;
    }
    /* Bounds the comparison by the smaller buffer: length 256 compares up to 256 bytes, length
       4096 up to 1024. With length 16 the first entry has at most 15 characters and a terminator,
       so a longer confirmation with the same start still differs at the terminator. */
    size_t cmp_len = (size_t)length < sizeof(verify_buf) ? (size_t)length : sizeof(verify_buf);
    if (strncmp(buf, verify_buf, cmp_len) != 0) {
      openssl_console_write("Verify failure\n");
      ret = -1;
      goto out;
    }
  }

out:
  /* Closes only what was opened, and does so before the mutex is released so another thread can't
     open the console midway. */
  if (opened) {
    openssl_console_close();
  }
  openssl_console_release_mutex();
  /* Every path that could have filled the confirmation buffer ends here. OPENSSL_cleanse is used
     because a plain memset on a buffer about to go out of scope may be optimised away. */
  OPENSSL_cleanse(verify_buf, sizeof(verify_buf));
  return ret;
}
