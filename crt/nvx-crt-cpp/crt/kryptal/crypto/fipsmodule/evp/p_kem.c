/* The KEM key-operation method (ML-KEM): key generation, seeded key generation,
 * encapsulation and decapsulation; the parameter-set choice on contexts and keys, the raw-key
 * constructors and the key check. */

#include <openssl/evp.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "../../evp_extra/internal.h"
#include "../../internal.h"
#include "../kem/internal.h"
#include "internal.h"

/* Runs KEM operations for a context whose only state is a pointer to a parameter-set description.
   Encapsulation and decapsulation settle that description through resolve_kem, answer size queries
   from it, and only then need a key; the arithmetic goes through the description's method table.
   Keys reach an EVP_PKEY by generation, which fills a record from a seed, or from raw bytes, where
   EVP_PKEY_kem_set_params installs a record without key bytes for kem_new_raw to fill. Since the
   set may come from the context and the buffers from the key, the two are compared before the
   method is called. */
typedef struct {
  const KEM *kem;
} KEM_PKEY_DATA;

static int pkey_kem_init(EVP_PKEY_CTX *ctx) {
  KEM_PKEY_DATA *dctx = OPENSSL_zalloc(sizeof(KEM_PKEY_DATA));
  if (dctx == NULL) {
    return 0;
  }
  ctx->data = dctx;
  return 1;
}

static void pkey_kem_cleanup(EVP_PKEY_CTX *ctx) {
  /* Only the small record is freed; the KEM description it points to is shared and not owned by
     the context. */
  OPENSSL_free(ctx->data);
  ctx->data = NULL;
}

/* The context's parameter set, else its key's; null with "NO_PARAMETERS_SET" when neither. */
static const KEM *resolve_kem(const EVP_PKEY_CTX *ctx) {
  const KEM_PKEY_DATA *dctx = ctx->data;
  const KEM *kem = dctx->kem;
  /* The type is checked before the key is read, because |key| holds a different struct for each
     key type. */
  if (kem == NULL && ctx->pkey != NULL && ctx->pkey->type == EVP_PKEY_KEM) {
    kem = KEM_KEY_get0_kem(ctx->pkey->key);
  }
  if (kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  }
  return kem;
}

/* Must run before resolve_kem, which reads ctx->data without a check of its own. */
static int ctx_ok(const EVP_PKEY_CTX *ctx) {
  if (ctx == NULL || ctx->data == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return 1;
}

/* Fills a new record from |seed| (64 bytes) and installs it in |pkey|. */
static int keygen_from_seed(const KEM *kem, EVP_PKEY *pkey, const uint8_t *seed) {
  KEM_KEY *key = KEM_KEY_new();
  /* The lengths go in as the capacities of the record's buffers and are passed by address because
     the method may write them back. */
  size_t public_len = kem->public_key_len, secret_len = kem->secret_key_len;
  /* The steps depend on their order: KEM_KEY_init ties the record to its set before the method
     writes into the key buffers, and the seed is stored last. The first failing step stops the
     chain, and the whole record is freed with |pkey| still unchanged. */
  if (key == NULL || !KEM_KEY_init(key, kem) ||
      !kem->method->keygen_deterministic(key->public_key, &public_len, key->secret_key,
                                         &secret_len, seed) ||
      (key->seed = OPENSSL_memdup(seed, kem->keygen_seed_len)) == NULL) {
    KEM_KEY_free(key);
    return 0;
  }
  /* From here |pkey| owns the record, so it must not be freed by this function any more. */
  evp_pkey_set0(pkey, &kem_asn1_meth, key);
  return 1;
}

static int pkey_kem_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (!ctx_ok(ctx)) {
    return 0;
  }
  const KEM *kem = resolve_kem(ctx);
  if (kem == NULL) {
    return 0;
  }
  uint8_t seed[64];
  /* The local buffer is fixed at 64 bytes, so a set with another seed length is refused before
     random bytes are drawn or keygen_from_seed reads the buffer. */
  int ok = kem->keygen_seed_len == sizeof(seed) && RAND_priv_bytes(seed, sizeof(seed)) &&
           keygen_from_seed(kem, pkey, seed);
  /* The seed alone is enough to rebuild the secret key, so the stack copy is wiped on success and
     on failure alike. OPENSSL_cleanse is used because a plain memset of a dying buffer may be
     optimised away. */
  OPENSSL_cleanse(seed, sizeof(seed));
  return ok;
}

static int pkey_kem_keygen_deterministic(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, const uint8_t *seed,
                                         size_t *seed_len) {
  if (!ctx_ok(ctx)) {
    return 0;
  }
  const KEM *kem = resolve_kem(ctx);
  if (kem == NULL) {
    return 0;
  }
  if (seed_len == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* With a null seed this is a size query: the needed length is reported, no key is made, and
     |pkey| is not touched. */
  if (seed == NULL) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  /* The length must match exactly, not merely suffice, since keygen_from_seed takes no length and
     reads what the set prescribes. */
  if (*seed_len != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return keygen_from_seed(kem, pkey, seed);
}

/* The context key's record when it is a KEM key. */
static const KEM_KEY *kem_key_of(const EVP_PKEY_CTX *ctx) {
  if (ctx->pkey == NULL || ctx->pkey->key == NULL || ctx->pkey->type != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return NULL;
  }
  return ctx->pkey->key;
}

/* Shared body of both encapsulation entry points. |deterministic| decides whether |seed| and
   |seed_len| count at all; the randomised caller passes null for both. The checks run from
   arguments to sizes to key, so a size query succeeds even on a context that has a parameter set
   but no key. */
static int encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                       uint8_t *shared_secret, size_t *shared_secret_len, const uint8_t *seed,
                       size_t *seed_len, int deterministic) {
  if (!ctx_ok(ctx)) {
    return 0;
  }
  const KEM *kem = resolve_kem(ctx);
  if (kem == NULL) {
    return 0;
  }
  if (ciphertext_len == NULL || shared_secret_len == NULL ||
      (deterministic && seed_len == NULL)) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* A size query needs both outputs null, and in deterministic mode the seed as well. The lengths
     are then reported together, so the caller can allocate all buffers after one call. */
  if (ciphertext == NULL && shared_secret == NULL && (!deterministic || seed == NULL)) {
    *ciphertext_len = kem->ciphertext_len;
    *shared_secret_len = kem->shared_secret_len;
    if (deterministic) {
      *seed_len = kem->encaps_seed_len;
    }
    return 1;
  }
  /* Anything between a full query and a full call is refused. For example, a ciphertext buffer
     with a null shared secret ends here instead of producing half a result. */
  if (ciphertext == NULL || shared_secret == NULL || (deterministic && seed == NULL)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  /* The output lengths are capacities, so larger buffers are accepted. For ML-KEM-768, with a
     1088-byte ciphertext and a 32-byte secret, capacities of 2000 and 32 pass and 1087 and 32 do
     not. */
  if (*ciphertext_len < kem->ciphertext_len || *shared_secret_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  /* The seed length is an input, not a capacity, and so must be exact. */
  if (deterministic && *seed_len != kem->encaps_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  const KEM_KEY *key = kem_key_of(ctx);
  if (key == NULL) {
    return 0;
  }
  /* A record can name a parameter set and still hold no public key, as after
     EVP_PKEY_kem_set_params or a secret-only import. */
  if (key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  /* The key's buffers have its own set's lengths: a context set to another set must not
   * read past them. */
  if (key->kem != kem) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  /* Neither method is given the length of the key or the seed, so the checks above are what
     guarantee that those buffers have the size this set expects. */
  const int ok = deterministic ? kem->method->encaps_deterministic(
                                     ciphertext, ciphertext_len, shared_secret,
                                     shared_secret_len, key->public_key, seed)
                               : kem->method->encaps(ciphertext, ciphertext_len, shared_secret,
                                                     shared_secret_len, key->public_key);
  if (!ok) {
    return 0;
  }
  *ciphertext_len = kem->ciphertext_len;
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

static int pkey_kem_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                                uint8_t *shared_secret, size_t *shared_secret_len) {
  return encapsulate(ctx, ciphertext, ciphertext_len, shared_secret, shared_secret_len, NULL,
                     NULL, 0);
}

static int pkey_kem_encapsulate_deterministic(EVP_PKEY_CTX *ctx, uint8_t *ciphertext,
                                              size_t *ciphertext_len, uint8_t *shared_secret,
                                              size_t *shared_secret_len, const uint8_t *seed,
                                              size_t *seed_len) {
  return encapsulate(ctx, ciphertext, ciphertext_len, shared_secret, shared_secret_len, seed,
                     seed_len, 1);
}

static int pkey_kem_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret,
                                size_t *shared_secret_len, const uint8_t *ciphertext,
                                size_t ciphertext_len) {
  if (!ctx_ok(ctx)) {
    return 0;
  }
  const KEM *kem = resolve_kem(ctx);
  if (kem == NULL) {
    return 0;
  }
  if (shared_secret_len == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Only the secret's size is asked for here; the ciphertext is not looked at, so it may be null
     in a query. */
  if (shared_secret == NULL) {
    *shared_secret_len = kem->shared_secret_len;
    return 1;
  }
  if (ciphertext == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* The ciphertext must have exactly the set's length because decaps is not told it, while the
     secret's length is a capacity and may be larger. */
  if (ciphertext_len != kem->ciphertext_len || *shared_secret_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  const KEM_KEY *key = kem_key_of(ctx);
  if (key == NULL) {
    return 0;
  }
  /* A key imported from public bytes alone can encapsulate but stops here. */
  if (key->secret_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  /* As in encapsulate, the secret key's buffer is sized for its own set, so a different set on the
     context is refused before decaps reads it. */
  if (key->kem != kem) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  if (!kem->method->decaps(shared_secret, shared_secret_len, ciphertext, key->secret_key)) {
    return 0;
  }
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

/* Operations not named here stay null in the table; among them are copy, ctrl and the signing
   entries. */
static const EVP_PKEY_METHOD kem_pkey_meth = {
    .pkey_id = EVP_PKEY_KEM,
    .init = pkey_kem_init,
    .cleanup = pkey_kem_cleanup,
    .keygen = pkey_kem_keygen,
    .keygen_deterministic = pkey_kem_keygen_deterministic,
    .encapsulate_deterministic = pkey_kem_encapsulate_deterministic,
    .encapsulate = pkey_kem_encapsulate,
    .decapsulate = pkey_kem_decapsulate,
};

const EVP_PKEY_METHOD *EVP_PKEY_kem_pkey_meth(void) { return &kem_pkey_meth; }

int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX *ctx, int nid) {
  if (ctx == NULL || ctx->data == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* The set can be chosen only on a context without a key. A context with a key takes the set from
     the key through resolve_kem. */
  if (ctx->pkey != NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  const KEM *kem = KEM_find_kem_by_nid(nid);
  if (kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  KEM_PKEY_DATA *dctx = ctx->data;
  dctx->kem = kem;
  return 1;
}

/* Installs a record that names the set but holds no key bytes yet. kem_new_raw relies on this to
   learn the expected lengths before it copies anything in. */
int EVP_PKEY_kem_set_params(EVP_PKEY *pkey, int nid) {
  const KEM *kem = KEM_find_kem_by_nid(nid);
  if (kem == NULL) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  KEM_KEY *key = KEM_KEY_new();
  if (key == NULL) {
    return 0;
  }
  key->kem = kem;
  evp_pkey_set0(pkey, &kem_asn1_meth, key);
  return 1;
}

/* A new key of |nid| with the given parts; null, with nothing left allocated, on failure. */
static EVP_PKEY *kem_new_raw(int nid, const uint8_t *in_public, size_t public_len,
                             const uint8_t *in_secret, size_t secret_len) {
  EVP_PKEY *ret = EVP_PKEY_new();
  /* EVP_PKEY_free accepts null, so one branch covers a failed allocation and an unknown |nid|. */
  if (ret == NULL || !EVP_PKEY_kem_set_params(ret, nid)) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  KEM_KEY *key = ret->key;
  const KEM *kem = key->kem;
  /* Lengths are checked here because the setters below receive only pointers. A part that is null
     is skipped, so its length does not matter. */
  if ((in_public != NULL && public_len != kem->public_key_len) ||
      (in_secret != NULL && secret_len != kem->secret_key_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    EVP_PKEY_free(ret);
    return NULL;
  }
  int ok;
  /* The last branch assumes a secret key is present: the three public callers reject null, so at
     least one part is always given. */
  if (in_public != NULL && in_secret != NULL) {
    ok = KEM_KEY_set_raw_key(key, in_public, in_secret);
  } else if (in_public != NULL) {
    ok = KEM_KEY_set_raw_public_key(key, in_public);
  } else {
    ok = KEM_KEY_set_raw_secret_key(key, in_secret);
  }
  if (!ok) {
    EVP_PKEY_free(ret);
    return NULL;
  }
  return ret;
}

EVP_PKEY *EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t *in, size_t len) {
  if (in == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return kem_new_raw(nid, in, len, NULL, 0);
}

EVP_PKEY *EVP_PKEY_kem_new_raw_secret_key(int nid, const uint8_t *in, size_t len) {
  if (in == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return kem_new_raw(nid, NULL, 0, in, len);
}

EVP_PKEY *EVP_PKEY_kem_new_raw_key(int nid, const uint8_t *in_public, size_t public_len,
                                   const uint8_t *in_secret, size_t secret_len) {
  if (in_public == NULL || in_secret == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return kem_new_raw(nid, in_public, public_len, in_secret, secret_len);
}

int EVP_PKEY_kem_check_key(EVP_PKEY *pkey) {
  if (pkey == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (pkey->type != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_A_KEM_KEY);
    return 0;
  }
  const KEM_KEY *key = pkey->key;
  /* Both halves are needed, since the check compares the pair; a public-only or secret-only key
     fails here before KEM_check_key is reached. */
  if (key == NULL || key->public_key == NULL || key->secret_key == NULL) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return KEM_check_key(key);
}
