/* HMAC over digest states embedded in the context, with exportable precomputed keys. */

#include <openssl/hmac.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../digest/internal.h"

/* Computes HMAC by running a keyed inner hash over the data and a keyed outer hash over the inner
   result, for twelve digests reached through a table of function pointers. Keying hashes one
   padded key block into an inner and an outer state, which stay unchanged while a working copy
   absorbs the data; reusing a key is a copy, not a rekeying. A state number in the context
   enforces the order init, updates, final, init. Where the digest can save its state, both keyed
   states can be exported after init and later loaded in place of the key. */
typedef int (*HashInit)(void *);
typedef int (*HashUpdate)(void *, const void *, size_t);
typedef int (*HashFinal)(uint8_t *, void *);
/* The uint64_t is the number of message bits the state has already absorbed, which the digest
   needs for its closing length padding. */
typedef int (*HashInitFromState)(void *, const uint8_t *, uint64_t);
typedef int (*HashGetState)(void *, uint8_t *, uint64_t *);

/* One row per digest; the HMAC steps call through these pointers and need no branch per digest. */
struct hmac_methods_st {
  const EVP_MD *digest;
  /* Bytes of one exported state, which can exceed the digest size: SHA-224 outputs 28 bytes but
     carries a 32-byte state. It is 0 in the SHA-3 rows. */
  size_t chaining_length;
  HashInit init;
  HashUpdate update;
  HashFinal final;
  /* NULL in the SHA-3 rows, as is get_state; the precomputed-key functions test these two pointers
     to refuse such digests. */
  HashInitFromState init_from_state;
  HashGetState get_state;
};

/* Trampolines giving every digest the same function shapes. */
#define MD_TRAMPOLINES_EXPLICIT(HASH_NAME, HASH_CTX, HASH_CBLOCK)                           \
  static int KRYPTAL_TRAMPOLINE_##HASH_NAME##_Init(void *ctx) {                             \
    return HASH_NAME##_Init((HASH_CTX *)ctx);                                               \
  }                                                                                         \
  static int KRYPTAL_TRAMPOLINE_##HASH_NAME##_Update(void *ctx, const void *key, size_t n) { \
    return HASH_NAME##_Update((HASH_CTX *)ctx, key, n);                                     \
  }                                                                                         \
  static int KRYPTAL_TRAMPOLINE_##HASH_NAME##_Final(uint8_t *out, void *ctx) {              \
    return HASH_NAME##_Final(out, (HASH_CTX *)ctx);                                         \
  }                                                                                         \
  static int KRYPTAL_TRAMPOLINE_##HASH_NAME##_Init_from_state(void *ctx, const uint8_t *h,  \
                                                              uint64_t n) {                 \
    return HASH_NAME##_Init_from_state((HASH_CTX *)ctx, h, n);                              \
  }                                                                                         \
  static int KRYPTAL_TRAMPOLINE_##HASH_NAME##_get_state(void *ctx, uint8_t *out_h,          \
                                                        uint64_t *out_n) {                  \
    return HASH_NAME##_get_state((HASH_CTX *)ctx, out_h, out_n);                            \
  }

/* The casts sit inside wrappers because calling a function through a pointer of another type is
   undefined in C. Truncated digests share the context type of their parent, so SHA224 works on a
   SHA256_CTX and SHA384 on a SHA512_CTX. */
MD_TRAMPOLINES_EXPLICIT(MD5, MD5_CTX, MD5_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA1, SHA_CTX, SHA_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA224, SHA256_CTX, SHA256_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA256, SHA256_CTX, SHA256_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA384, SHA512_CTX, SHA512_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA512, SHA512_CTX, SHA512_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA512_224, SHA512_CTX, SHA512_CBLOCK)
MD_TRAMPOLINES_EXPLICIT(SHA512_256, SHA512_CTX, SHA512_CBLOCK)

#define SHA3_TRAMPOLINES(BITS)                                                                \
  static int KRYPTAL_TRAMPOLINE_SHA3_##BITS##_Init(void *ctx) {                               \
    return SHA3_##BITS##_Init((KECCAK1600_CTX *)ctx);                                         \
  }                                                                                           \
  static int KRYPTAL_TRAMPOLINE_SHA3_##BITS##_Update(void *ctx, const void *key, size_t n) {  \
    return SHA3_Update((KECCAK1600_CTX *)ctx, key, n);                                        \
  }                                                                                           \
  static int KRYPTAL_TRAMPOLINE_SHA3_##BITS##_Final(uint8_t *out, void *ctx) {                \
    return SHA3_Final(out, (KECCAK1600_CTX *)ctx);                                            \
  }

SHA3_TRAMPOLINES(224)
SHA3_TRAMPOLINES(256)
SHA3_TRAMPOLINES(384)
SHA3_TRAMPOLINES(512)

#define HMAC_METHOD_MAX 12

struct hmac_method_array_st {
  /* Exactly full: eight rows with exportable state and four SHA-3 rows. Another digest needs a
     larger HMAC_METHOD_MAX first, or the setup would write past the end. */
  struct hmac_methods_st methods[HMAC_METHOD_MAX];
};

/* Fills the row at idx and steps idx on; it relies on locals named out and idx where it is
   expanded. */
#define DEFINE_IN_PLACE_METHODS(EVP_MD, HASH_NAME, CHAINING)                        \
  {                                                                                 \
    out->methods[idx].digest = EVP_MD;                                              \
    out->methods[idx].chaining_length = CHAINING;                                   \
    out->methods[idx].init = KRYPTAL_TRAMPOLINE_##HASH_NAME##_Init;                 \
    out->methods[idx].update = KRYPTAL_TRAMPOLINE_##HASH_NAME##_Update;             \
    out->methods[idx].final = KRYPTAL_TRAMPOLINE_##HASH_NAME##_Final;               \
    out->methods[idx].init_from_state = KRYPTAL_TRAMPOLINE_##HASH_NAME##_Init_from_state; \
    out->methods[idx].get_state = KRYPTAL_TRAMPOLINE_##HASH_NAME##_get_state;       \
    idx++;                                                                          \
  }

/* The NULL state functions still leave ordinary keying, updating and finishing available; only
   export and import of precomputed keys are refused. */
#define DEFINE_SHA3_METHODS(EVP_MD, BITS)                                       \
  {                                                                             \
    out->methods[idx].digest = EVP_MD;                                          \
    out->methods[idx].chaining_length = 0;                                      \
    out->methods[idx].init = KRYPTAL_TRAMPOLINE_SHA3_##BITS##_Init;             \
    out->methods[idx].update = KRYPTAL_TRAMPOLINE_SHA3_##BITS##_Update;         \
    out->methods[idx].final = KRYPTAL_TRAMPOLINE_SHA3_##BITS##_Final;           \
    out->methods[idx].init_from_state = NULL;                                   \
    out->methods[idx].get_state = NULL;                                         \
    idx++;                                                                      \
  }

/* Written only by the one-time setup and read through const pointers after that. Contexts keep
   pointers to its rows, so the rows must stay in place. */
static struct hmac_method_array_st KRYPTAL_hmac_in_place_methods_storage;
static CRYPTO_once_t KRYPTAL_hmac_in_place_methods_once = CRYPTO_ONCE_INIT;

static void KRYPTAL_hmac_in_place_methods_init(void) {
  struct hmac_method_array_st *out = &KRYPTAL_hmac_in_place_methods_storage;
  OPENSSL_memset(out, 0, sizeof(*out));
  int idx = 0;
  DEFINE_IN_PLACE_METHODS(EVP_sha256(), SHA256, SHA256_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_sha1(), SHA1, SHA1_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_sha384(), SHA384, SHA384_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_sha512(), SHA512, SHA512_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_md5(), MD5, MD5_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_sha224(), SHA224, SHA224_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_sha512_224(), SHA512_224, SHA512_224_CHAINING_LENGTH);
  DEFINE_IN_PLACE_METHODS(EVP_sha512_256(), SHA512_256, SHA512_256_CHAINING_LENGTH);
  DEFINE_SHA3_METHODS(EVP_sha3_224(), 224);
  DEFINE_SHA3_METHODS(EVP_sha3_256(), 256);
  DEFINE_SHA3_METHODS(EVP_sha3_384(), 384);
  DEFINE_SHA3_METHODS(EVP_sha3_512(), 512);
}

/* CRYPTO_once makes concurrent first callers wait until the table is filled, so no caller sees a
   half-written row. */
static const struct hmac_method_array_st *KRYPTAL_hmac_in_place_methods(void) {
  CRYPTO_once(&KRYPTAL_hmac_in_place_methods_once, KRYPTAL_hmac_in_place_methods_init);
  return &KRYPTAL_hmac_in_place_methods_storage;
}

/* Matches by address, not by algorithm: md must be the very object that the EVP getter returned
   during setup. Returns NULL for a digest without a row. */
static const struct hmac_methods_st *GetInPlaceMethods(const EVP_MD *evp_md) {
  const struct hmac_method_array_st *method_array = KRYPTAL_hmac_in_place_methods();
  for (size_t i = 0; i < HMAC_METHOD_MAX; i++) {
    if (method_array->methods[i].digest == evp_md) {
      return &method_array->methods[i];
    }
  }
  return NULL;
}

/* Context states. */
#define HMAC_STATE_UNINITIALIZED 0
/* Keyed, with md_ctx equal to i_ctx, so a restart has nothing to copy. Export can be requested
   from here. */
#define HMAC_STATE_INIT_NO_DATA 1
/* Entered by HMAC_Update, even for zero bytes; md_ctx may now differ from i_ctx and must be
   reloaded before a restart. */
#define HMAC_STATE_IN_PROGRESS 2
/* Entered by a successful HMAC_Final. The key is still loaded, but update and final refuse until
   an init call moves the context on. */
#define HMAC_STATE_READY_NEEDS_INIT 3
/* Entered by HMAC_set_precomputed_key_export. Update and final refuse here too, until the key has
   been fetched or an init call is made. */
#define HMAC_STATE_PRECOMPUTED_KEY_EXPORT_READY 4

static int hmac_ctx_is_initialized(const HMAC_CTX *ctx) {
  return ctx->state == HMAC_STATE_INIT_NO_DATA || ctx->state == HMAC_STATE_IN_PROGRESS;
}

/* Zeroing also sets the state to HMAC_STATE_UNINITIALIZED and the method row to NULL, so a wiped
   context can be keyed again straight away. */
static void hmac_ctx_cleanup(HMAC_CTX *ctx) { OPENSSL_cleanse(ctx, sizeof(HMAC_CTX)); }

/* One-shot form on a stack context. The caller gets no say in the output size: out needs room for
   EVP_MD_size(evp_md) bytes. */
uint8_t *HMAC(const EVP_MD *evp_md, const void *key, size_t key_len, const uint8_t *data,
              size_t data_len, uint8_t *out, unsigned int *out_len) {
  if (out == NULL) {
    return NULL;
  }
  HMAC_CTX ctx;
  /* HMAC_Init_ex reads the state before it writes it, so the stack memory must be zeroed first. */
  OPENSSL_memset(&ctx, 0, sizeof(HMAC_CTX));
  int result = HMAC_Init_ex(&ctx, key, key_len, evp_md, NULL) &&
               HMAC_Update(&ctx, data, data_len) && HMAC_Final(&ctx, out, out_len);
  hmac_ctx_cleanup(&ctx);
  if (result) {
    return out;
  }
  OPENSSL_cleanse(out, EVP_MD_size(evp_md));
  return NULL;
}

/* Gives the same MAC as HMAC but takes the key through export and import on the way, which
   exercises both. It fails for the SHA-3 digests, since their state cannot be exported. */
uint8_t *HMAC_with_precompute(const EVP_MD *evp_md, const void *key, size_t key_len,
                              const uint8_t *data, size_t data_len, uint8_t *out,
                              unsigned int *out_len) {
  if (out == NULL) {
    return NULL;
  }
  HMAC_CTX ctx;
  OPENSSL_memset(&ctx, 0, sizeof(HMAC_CTX));
  uint8_t precomputed_key[HMAC_MAX_PRECOMPUTED_KEY_SIZE];
  size_t precomputed_key_len = HMAC_MAX_PRECOMPUTED_KEY_SIZE;
  int result =
      HMAC_Init_ex(&ctx, key, key_len, evp_md, NULL) && HMAC_set_precomputed_key_export(&ctx) &&
      HMAC_get_precomputed_key(&ctx, precomputed_key, &precomputed_key_len) &&
      HMAC_Init_from_precomputed_key(&ctx, precomputed_key, precomputed_key_len, evp_md) &&
      HMAC_Update(&ctx, data, data_len) && HMAC_Final(&ctx, out, out_len);
  /* The exported states are enough to compute MACs without the key, so they are wiped like a key. */
  OPENSSL_cleanse(precomputed_key, sizeof(precomputed_key));
  hmac_ctx_cleanup(&ctx);
  if (result) {
    return out;
  }
  OPENSSL_cleanse(out, EVP_MD_size(evp_md));
  return NULL;
}

void HMAC_CTX_init(HMAC_CTX *ctx) { OPENSSL_memset(ctx, 0, sizeof(HMAC_CTX)); }

HMAC_CTX *HMAC_CTX_new(void) { return OPENSSL_zalloc(sizeof(HMAC_CTX)); }

void HMAC_CTX_cleanup(HMAC_CTX *ctx) { hmac_ctx_cleanup(ctx); }

void HMAC_CTX_cleanse(HMAC_CTX *ctx) { hmac_ctx_cleanup(ctx); }

/* Accepts NULL, which lets callers clean up after a failed HMAC_CTX_new without a check of their
   own. */
void HMAC_CTX_free(HMAC_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  hmac_ctx_cleanup(ctx);
  OPENSSL_free(ctx);
}

/* Chooses the method row for md. With md NULL, or the digest already in use, the current row is
   kept, and that succeeds only for a keyed context. */
static int hmac_ctx_set_md_methods(HMAC_CTX *ctx, const EVP_MD *md) {
  /* A context whose row a refused digest cleared looks its digest up again, so that keying
   * it with the digest it had before works. */
  if (md != NULL &&
      (ctx->state == HMAC_STATE_UNINITIALIZED || ctx->md != md || ctx->methods == NULL)) {
    const struct hmac_methods_st *methods = GetInPlaceMethods(md);
    /* Stored before the NULL test on purpose: a refused digest leaves no row, so update and final
       fail instead of hashing with the former digest. */
    ctx->methods = methods;
    if (methods == NULL) {
      return 0;
    }
    ctx->md = md;
    return 1;
  }
  return hmac_ctx_is_initialized(ctx) && ctx->methods != NULL;
}

/* Three uses: key and md start afresh, key alone rekeys with the current digest, and a NULL key
   with a NULL or unchanged md restarts with the key already loaded. Returns 1 on success and 0 on
   failure. */
int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, size_t key_len, const EVP_MD *md,
                 ENGINE *impl) {
  (void)impl;
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (md != NULL && (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) != 0) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_XOF_NOT_SUPPORTED);
    return 0;
  }

  /* Both states still hold intact keyed states, with md_ctx equal to i_ctx, so they can be treated
     as freshly initialized. */
  if (ctx->state == HMAC_STATE_READY_NEEDS_INIT ||
      ctx->state == HMAC_STATE_PRECOMPUTED_KEY_EXPORT_READY) {
    ctx->state = HMAC_STATE_INIT_NO_DATA;
  }

  /* Restart with the same key: the inner keyed state is one copy away. */
  if (key == NULL && (md == NULL || md == ctx->md) && hmac_ctx_is_initialized(ctx) &&
      ctx->methods != NULL) {
    if (ctx->state == HMAC_STATE_IN_PROGRESS) {
      OPENSSL_memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
    }
    ctx->state = HMAC_STATE_INIT_NO_DATA;
    return 1;
  }

  /* A keyed context whose row a refused digest cleared needs its key again: without one it
   * would silently be keyed with the empty key. */
  if (key == NULL && hmac_ctx_is_initialized(ctx) && ctx->methods == NULL) {
    return 0;
  }
  if (!hmac_ctx_set_md_methods(ctx, md)) {
    return 0;
  }
  /* A length without key bytes is a caller error; the context is wiped, so it cannot go on with an
     older key. */
  if (key == NULL && key_len != 0) {
    hmac_ctx_cleanup(ctx);
    return 0;
  }

  const struct hmac_methods_st *methods = ctx->methods;
  const size_t block_size = EVP_MD_block_size(methods->digest);
  uint8_t pad[EVP_MAX_MD_BLOCK_SIZE];
  uint8_t key_block[EVP_MAX_MD_BLOCK_SIZE];
  /* The zeros pad a short key, or the digest of a long one, up to the block size. */
  OPENSSL_memset(key_block, 0, sizeof(key_block));
  int result = 0;

  /* With SHA-256 and its 64-byte block, a 100-byte key becomes its 32-byte digest followed by 32
     zeros, while a 64-byte key is used as it stands. md_ctx serves as scratch space here. */
  if (block_size < key_len) {
    /* Keys longer than a block are hashed first. */
    if (!methods->init(&ctx->md_ctx) || !methods->update(&ctx->md_ctx, key, key_len) ||
        !methods->final(key_block, &ctx->md_ctx)) {
      goto end;
    }
  } else {
    OPENSSL_memcpy(key_block, key, key_len);
  }

  /* Inner pad: a key byte of 0x0b becomes 0x3d here and 0x57 in the outer pad below. */
  for (size_t i = 0; i < block_size; i++) {
    pad[i] = 0x36 ^ key_block[i];
  }
  if (!methods->init(&ctx->i_ctx) || !methods->update(&ctx->i_ctx, pad, block_size)) {
    goto end;
  }
  for (size_t i = 0; i < block_size; i++) {
    pad[i] = 0x5c ^ key_block[i];
  }
  if (!methods->init(&ctx->o_ctx) || !methods->update(&ctx->o_ctx, pad, block_size)) {
    goto end;
  }

  /* i_ctx and o_ctx stay as masters for later messages; only the copy in md_ctx absorbs data. */
  OPENSSL_memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
  ctx->state = HMAC_STATE_INIT_NO_DATA;
  result = 1;

end:
  OPENSSL_cleanse(pad, sizeof(pad));
  OPENSSL_cleanse(key_block, sizeof(key_block));
  /* A failure may leave one state rekeyed and the other not, so the context is wiped rather than
     kept. */
  if (!result) {
    hmac_ctx_cleanup(ctx);
  }
  return result;
}

int HMAC_Update(HMAC_CTX *ctx, const uint8_t *data, size_t data_len) {
  if (!hmac_ctx_is_initialized(ctx) || ctx->methods == NULL) {
    return 0;
  }
  /* Set before hashing, so that a later restart reloads md_ctx even if the update fails midway. */
  ctx->state = HMAC_STATE_IN_PROGRESS;
  return ctx->methods->update(&ctx->md_ctx, data, data_len);
}

/* Closes the inner hash, then hashes its result from the outer keyed state into out. A NULL out or
   a context not ready returns 0 with context and out_len untouched; a digest failure wipes the
   context and sets the length to 0. */
int HMAC_Final(HMAC_CTX *ctx, uint8_t *out, unsigned int *out_len) {
  if (out == NULL) {
    return 0;
  }
  const struct hmac_methods_st *methods = ctx->methods;
  if (!hmac_ctx_is_initialized(ctx) || methods == NULL) {
    return 0;
  }
  uint8_t tmp[EVP_MAX_MD_SIZE];
  const unsigned int md_len = (unsigned int)EVP_MD_size(ctx->md);
  int ok = 0;
  if (!methods->final(tmp, &ctx->md_ctx)) {
    goto end;
  }
  OPENSSL_memcpy(&ctx->md_ctx, &ctx->o_ctx, sizeof(ctx->o_ctx));
  if (!methods->update(&ctx->md_ctx, tmp, md_len) || !methods->final(out, &ctx->md_ctx)) {
    goto end;
  }
  /* Reloading now lets the next HMAC_Init_ex with a NULL key skip its copy. */
  OPENSSL_memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
  ctx->state = HMAC_STATE_READY_NEEDS_INIT;
  ok = 1;

end:
  OPENSSL_cleanse(tmp, EVP_MAX_MD_SIZE);
  if (ok) {
    if (out_len != NULL) {
      *out_len = md_len;
    }
  } else {
    hmac_ctx_cleanup(ctx);
    if (out_len != NULL) {
      *out_len = 0;
    }
  }
  return ok;
}

/* Needs a context that has accepted a digest; after a cleanup ctx->md is NULL. */
size_t HMAC_size(const HMAC_CTX *ctx) { return EVP_MD_size(ctx->md); }

const EVP_MD *HMAC_CTX_get_md(const HMAC_CTX *ctx) { return ctx->md; }

/* A byte copy is enough because the method pointer leads to the static table. What dest held
   before is overwritten, not merged. */
int HMAC_CTX_copy_ex(HMAC_CTX *dest, const HMAC_CTX *src) {
  OPENSSL_memcpy(dest, src, sizeof(HMAC_CTX));
  return 1;
}

void HMAC_CTX_reset(HMAC_CTX *ctx) { hmac_ctx_cleanup(ctx); }

/* With both key and md the context is zeroed first, so its memory may be uninitialized. Otherwise
   the existing contents are used. A negative length is refused with a key and counts as 0 without
   one. */
int HMAC_Init(HMAC_CTX *ctx, const void *key, int key_len, const EVP_MD *md) {
  if (key != NULL && key_len < 0) {
    return 0;
  }
  if (key != NULL && md != NULL) {
    HMAC_CTX_init(ctx);
  }
  return HMAC_Init_ex(ctx, key, key_len < 0 ? 0 : (size_t)key_len, md, NULL);
}

int HMAC_CTX_copy(HMAC_CTX *dest, const HMAC_CTX *src) {
  HMAC_CTX_init(dest);
  return HMAC_CTX_copy_ex(dest, src);
}

int HMAC_set_precomputed_key_export(HMAC_CTX *ctx) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ctx->methods != NULL && ctx->methods->get_state == NULL) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_PRECOMPUTED_KEY_NOT_SUPPORTED_FOR_DIGEST);
    return 0;
  }
  /* Export is allowed only before any data is hashed. Asking twice is harmless, as the export
     state itself is accepted. */
  if (ctx->state != HMAC_STATE_INIT_NO_DATA &&
      ctx->state != HMAC_STATE_PRECOMPUTED_KEY_EXPORT_READY) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_NOT_CALLED_JUST_AFTER_INIT);
    return 0;
  }
  ctx->state = HMAC_STATE_PRECOMPUTED_KEY_EXPORT_READY;
  return 1;
}

/* Writes the inner state followed by the outer state. A NULL out only reports the size and keeps
   the export state, so the real call can follow. */
int HMAC_get_precomputed_key(HMAC_CTX *ctx, uint8_t *out, size_t *out_len) {
  if (ctx == NULL || ctx->methods == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ctx->methods->get_state == NULL) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_PRECOMPUTED_KEY_NOT_SUPPORTED_FOR_DIGEST);
    return 0;
  }
  if (ctx->state != HMAC_STATE_PRECOMPUTED_KEY_EXPORT_READY) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_SET_PRECOMPUTED_KEY_EXPORT_NOT_CALLED);
    return 0;
  }
  if (out_len == NULL) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_MISSING_PARAMETERS);
    return 0;
  }

  const size_t chaining_length = ctx->methods->chaining_length;
  /* For SHA-256 this is 2 * 32 = 64 bytes. */
  const size_t actual_out_len = 2 * chaining_length;
  if (out == NULL) {
    *out_len = actual_out_len;
    return 1;
  }
  if (*out_len < actual_out_len) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  *out_len = actual_out_len;

  uint64_t i_ctx_n, o_ctx_n = 0;
  /* Each keyed state must have absorbed exactly one block, 64 * 8 = 512 bits for SHA-256. The
     count is not exported, as the import works it out again from the block size. */
  const uint64_t expected_n = (uint64_t)EVP_MD_block_size(ctx->md) * 8;
  const int ok = ctx->methods->get_state(&ctx->i_ctx, out, &i_ctx_n) &&
                 ctx->methods->get_state(&ctx->o_ctx, out + chaining_length, &o_ctx_n) &&
                 i_ctx_n == expected_n && o_ctx_n == expected_n;
  if (!ok) {
    OPENSSL_cleanse(out, actual_out_len);
    return 0;
  }
  /* The working state was never touched, so data can be hashed right after the export. */
  ctx->state = HMAC_STATE_INIT_NO_DATA;
  return 1;
}

/* Loads both keyed states from bytes written by HMAC_get_precomputed_key; md must be the digest
   they were exported with, since the bytes do not name it. A NULL key restarts a context that has
   no pending data. */
int HMAC_Init_from_precomputed_key(HMAC_CTX *ctx, const uint8_t *precomputed_key,
                                   size_t precomputed_key_len, const EVP_MD *md) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (md != NULL && (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) != 0) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_XOF_NOT_SUPPORTED);
    return 0;
  }
  if (ctx->state == HMAC_STATE_READY_NEEDS_INIT ||
      ctx->state == HMAC_STATE_PRECOMPUTED_KEY_EXPORT_READY) {
    ctx->state = HMAC_STATE_INIT_NO_DATA;
  }
  /* A context left without a method row by a refused digest cannot hash: that is no
   * success to report. */
  if (ctx->state == HMAC_STATE_INIT_NO_DATA && precomputed_key == NULL &&
      (md == NULL || md == ctx->md) && ctx->methods != NULL) {
    return 1;
  }

  if (!hmac_ctx_set_md_methods(ctx, md)) {
    return 0;
  }
  const struct hmac_methods_st *methods = ctx->methods;
  const size_t chaining_length = methods->chaining_length;
  if (methods->init_from_state == NULL) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_PRECOMPUTED_KEY_NOT_SUPPORTED_FOR_DIGEST);
    hmac_ctx_cleanup(ctx);
    return 0;
  }
  /* Only the exact length is accepted. A NULL key with length 0 also ends here, before the test
     for a missing key. */
  if (precomputed_key_len != 2 * chaining_length) {
    hmac_ctx_cleanup(ctx);
    return 0;
  }
  if (precomputed_key == NULL) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_MISSING_PARAMETERS);
    hmac_ctx_cleanup(ctx);
    return 0;
  }

  /* Tells the digest that the pad block is already counted: with SHA-256, a 3-byte message closes
     the inner hash with a length of 512 + 24 = 536 bits. */
  const uint64_t n = (uint64_t)EVP_MD_block_size(methods->digest) * 8;
  if (!methods->init_from_state(&ctx->i_ctx, precomputed_key, n) ||
      !methods->init_from_state(&ctx->o_ctx, precomputed_key + chaining_length, n)) {
    hmac_ctx_cleanup(ctx);
    return 0;
  }
  OPENSSL_memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
  ctx->state = HMAC_STATE_INIT_NO_DATA;
  return 1;
}
