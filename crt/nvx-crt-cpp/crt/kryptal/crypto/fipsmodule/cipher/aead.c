/* The AEAD context: size, overlap and zeroing rules shared by every AEAD, and the
 * serialisation of a context's nonce state. */

#include <openssl/aead.h>

#include <openssl/bytestring.h>
#include <openssl/cipher.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"

/* Wraps a table of per-algorithm function pointers, the EVP_AEAD, in calls that do the shared
   argument checks before handing over to the algorithm. A context is bound to its method by one of
   the init calls or by a copy, and ctx->aead is the shared marker: null means unkeyed, and the
   seal, open and state calls refuse such a context. Seal and open check lengths and overlap, call
   the method's hook, and on failure wipe the output buffer so that no partial result survives.
   State serialisation wraps whatever bytes the method's own hook writes in a small ASN.1 envelope,
   which is checked against the context when read back. */
size_t EVP_AEAD_key_length(const EVP_AEAD *aead) { return aead->key_len; }
size_t EVP_AEAD_nonce_length(const EVP_AEAD *aead) { return aead->nonce_len; }
size_t EVP_AEAD_max_overhead(const EVP_AEAD *aead) { return aead->overhead; }
size_t EVP_AEAD_max_tag_len(const EVP_AEAD *aead) { return aead->max_tag_len; }

/* Leaves ctx->aead null, so cleanup on the result does nothing and sealing with it is refused. */
void EVP_AEAD_CTX_zero(EVP_AEAD_CTX *ctx) { OPENSSL_memset(ctx, 0, sizeof(EVP_AEAD_CTX)); }

/* Returns a keyed heap context, or NULL if allocation or init fails. The caller owns it and
   releases it with EVP_AEAD_CTX_free. */
EVP_AEAD_CTX *EVP_AEAD_CTX_new(const EVP_AEAD *aead, const uint8_t *key, size_t key_len,
                               size_t tag_len) {
  EVP_AEAD_CTX *ctx = OPENSSL_zalloc(sizeof(EVP_AEAD_CTX));
  if (ctx == NULL) {
    return NULL;
  }
  if (!EVP_AEAD_CTX_init(ctx, aead, key, key_len, tag_len, NULL)) {
    /* Plain free is enough here: a failed init has already reset ctx->aead to null, so
       EVP_AEAD_CTX_cleanup would return without doing anything. */
    OPENSSL_free(ctx);
    return NULL;
  }
  return ctx;
}

void EVP_AEAD_CTX_free(EVP_AEAD_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  EVP_AEAD_CTX_cleanup(ctx);
  OPENSSL_free(ctx);
}

int EVP_AEAD_CTX_init(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead, const uint8_t *key,
                      size_t key_len, size_t tag_len, ENGINE *impl) {
  (void)impl;
  /* A method without a plain init hook has to be told whether it will seal or open, so it can only
     be set up through EVP_AEAD_CTX_init_with_direction. */
  if (aead->init == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_NO_DIRECTION_SET);
    ctx->aead = NULL;
    return 0;
  }
  /* The direction passed here is a filler. init is known to be non-null, and the callee then takes
     the branch that ignores dir. */
  return EVP_AEAD_CTX_init_with_direction(ctx, aead, key, key_len, tag_len, evp_aead_open);
}

/* Binds ctx to the method and keys it. Any earlier state in ctx is overwritten without being
   cleaned up, so call EVP_AEAD_CTX_cleanup before reusing a keyed context. */
int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead,
                                     const uint8_t *key, size_t key_len, size_t tag_len,
                                     enum evp_aead_direction_t dir) {
  if (key_len != aead->key_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_KEY_SIZE);
    ctx->aead = NULL;
    return 0;
  }
  ctx->aead = aead;
  int ok;
  /* The plain hook wins when a method has one; dir matters only to methods that supply
     init_with_direction alone. */
  if (aead->init != NULL) {
    ok = aead->init(ctx, key, key_len, tag_len);
  } else {
    ok = aead->init_with_direction(ctx, key, key_len, tag_len, dir);
  }
  if (!ok) {
    /* Unbinding on failure keeps the rule that a non-null aead means a keyed context. It also
       means the method's cleanup hook won't run, so a failing init hook must release whatever it
       took. */
    ctx->aead = NULL;
  }
  return ok;
}

void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX *ctx) {
  if (ctx->aead == NULL) {
    return;
  }
  if (ctx->aead->cleanup != NULL) {
    ctx->aead->cleanup(ctx);
  }
  /* Makes a second cleanup harmless, since the null test above then returns early. */
  ctx->aead = NULL;
}

/* A copy_state hook for methods whose state can be duplicated byte for byte. If the state held an
   owned pointer, both contexts would end up releasing the same memory. It leaves aead and tag_len
   to EVP_AEAD_CTX_copy. */
int aead_ctx_copy_state_trivial(EVP_AEAD_CTX *dest, const EVP_AEAD_CTX *src) {
  OPENSSL_memcpy(&dest->state, &src->state, sizeof(src->state));
  dest->state_offset = src->state_offset;
  return 1;
}

/* Duplicates a keyed context. dest must be zeroed or initialised beforehand, because its old
   contents are cleaned up through dest->aead. The checks on src come first, so a rejected src
   leaves dest untouched. */
int EVP_AEAD_CTX_copy(EVP_AEAD_CTX *dest, const EVP_AEAD_CTX *src) {
  if (dest == NULL || src == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Without this, the cleanup and zeroing below would destroy the source before it was read. */
  if (dest == src) {
    return 1;
  }
  if (src->aead == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  if (src->aead->copy_state == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
    return 0;
  }
  /* Cleanup has to precede zeroing, as it finds the old method's hook through dest->aead. */
  EVP_AEAD_CTX_cleanup(dest);
  EVP_AEAD_CTX_zero(dest);
  dest->aead = src->aead;
  dest->tag_len = src->tag_len;
  if (!src->aead->copy_state(dest, src)) {
    EVP_AEAD_CTX_zero(dest);
    return 0;
  }
  return 1;
}

/* Whether two ranges overlap other than by starting at the same address, which in-place
 * operation is allowed to do. */
static int buffers_alias(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  /* An empty range overlaps nothing, whatever its pointer, so null with length zero is accepted. */
  if (a_len == 0 || b_len == 0) {
    return 0;
  }
  const uintptr_t a0 = (uintptr_t)a, b0 = (uintptr_t)b;
  if (a0 == b0) {
    return 0;
  }
  /* Half-open ranges meet when each starts before the other ends. Sixteen bytes at 100 and sixteen
     at 108 overlap (100 < 124 and 108 < 116); eight at 100 and eight at 108 only touch, since 108
     < 108 is false. */
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

/* Any intersection at all. */
static int buffers_intersect(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  if (a_len == 0 || b_len == 0) {
    return 0;
  }
  const uintptr_t a0 = (uintptr_t)a, b0 = (uintptr_t)b;
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

/* A failed init leaves the context empty: sealing or opening with it must fail, not
 * follow a null descriptor. */
static int check_keyed(const EVP_AEAD_CTX *ctx) {
  if (ctx->aead == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  return 1;
}

static void zero_output(uint8_t *out, size_t len) {
  if (out != NULL && len != 0) {
    OPENSSL_memset(out, 0, len);
  }
}

/* Writes ciphertext followed by the tag into one buffer. On failure all max_out_len bytes of out
   are zeroed, so an in-place caller loses the plaintext too. */
int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len,
                      size_t max_out_len, const uint8_t *nonce, size_t nonce_len,
                      const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len) {
  if (!check_keyed(ctx)) {
    goto err;
  }
  /* Catches wraparound: with an overhead of 16, an in_len of SIZE_MAX - 3 would sum to 12. */
  if (in_len + ctx->aead->overhead < in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    goto err;
  }
  /* Guards the subtraction max_out_len - in_len below. Only room for the ciphertext is checked
     here; the hook is given the remainder as its limit for the tag. */
  if (max_out_len < in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    goto err;
  }
  /* Tests the whole capacity of out, not just the bytes that will be written, because the failure
     path wipes all of it. */
  if (buffers_alias(out, max_out_len, in, in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto err;
  }
  size_t tag_len;
  /* The tag goes straight after the ciphertext. For 100 bytes of input and a capacity of 120, the
     hook has 20 bytes for the tag; a 16-byte tag gives an *out_len of 116. */
  if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_len, max_out_len - in_len, nonce,
                              nonce_len, in, in_len, NULL, 0, ad, ad_len)) {
    *out_len = in_len + tag_len;
    return 1;
  }

err:
  zero_output(out, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                              size_t *out_tag_len, size_t max_out_tag_len,
                              const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                              size_t in_len, const uint8_t *extra_in, size_t extra_in_len,
                              const uint8_t *ad, size_t ad_len) {
  if (!check_keyed(ctx)) {
    goto err;
  }
  /* The ciphertext may replace the input exactly in place, but the tag may not touch either
     buffer, not even at the same start address, hence the stricter test. */
  if (buffers_alias(out, in_len, in, in_len) ||
      buffers_intersect(out_tag, max_out_tag_len, out, in_len) ||
      buffers_intersect(out_tag, max_out_tag_len, in, in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto err;
  }
  /* extra_in is optional for methods, so a non-empty one is refused unless the method declares
     support. */
  if (extra_in_len != 0 && !ctx->aead->seal_scatter_supports_extra_in) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_OPERATION);
    goto err;
  }
  if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                              nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }

err:
  zero_output(out, in_len);
  zero_output(out_tag, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

int EVP_AEAD_CTX_open(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len,
                      size_t max_out_len, const uint8_t *nonce, size_t nonce_len,
                      const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len) {
  if (!check_keyed(ctx)) {
    goto err;
  }
  if (buffers_alias(out, max_out_len, in, in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto err;
  }
  /* A method with its own open hook parses the combined input itself; the others have the trailing
     tag split off below and go through open_gather. */
  if (ctx->aead->open != NULL) {
    if (!ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad,
                         ad_len)) {
      goto err;
    }
    return 1;
  }
  /* Keeps the subtraction below from wrapping when the input is too short to hold even a tag. */
  if (in_len < ctx->tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    goto err;
  }
  /* Reverses the layout written by EVP_AEAD_CTX_seal: 116 bytes with a 16-byte tag are 100 of
     ciphertext, with the tag at in + 100. */
  const size_t plaintext_len = in_len - ctx->tag_len;
  if (max_out_len < plaintext_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    goto err;
  }
  /* The method directly: the context was checked above, and |out| and |in| cannot alias over
   * the shorter lengths where they did not over these. */
  if (ctx->aead->open_gather == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
    goto err;
  }
  if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, plaintext_len, in + plaintext_len,
                             ctx->tag_len, ad, ad_len)) {
    *out_len = plaintext_len;
    return 1;
  }

err:
  /* No plaintext is left behind when authentication fails. */
  zero_output(out, max_out_len);
  *out_len = 0;
  return 0;
}

/* Opens with the tag held separately. out must have room for in_len bytes, as no capacity is
   passed and failure zeroes that many. */
int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                             size_t nonce_len, const uint8_t *in, size_t in_len,
                             const uint8_t *in_tag, size_t in_tag_len, const uint8_t *ad,
                             size_t ad_len) {
  if (!check_keyed(ctx)) {
    goto err;
  }
  if (buffers_alias(out, in_len, in, in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto err;
  }
  if (ctx->aead->open_gather == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
    goto err;
  }
  if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad,
                             ad_len)) {
    return 1;
  }

err:
  zero_output(out, in_len);
  return 0;
}

const EVP_AEAD *EVP_AEAD_CTX_aead(const EVP_AEAD_CTX *ctx) { return ctx->aead; }

int EVP_AEAD_CTX_get_iv(const EVP_AEAD_CTX *ctx, const uint8_t **out_iv, size_t *out_len) {
  if (ctx->aead == NULL || ctx->aead->get_iv == NULL) {
    return 0;
  }
  return ctx->aead->get_iv(ctx, out_iv, out_len);
}

/* Reports how many bytes of tag output to allow for the given lengths. Without a tag_len hook,
   that is the context's tag length plus extra_in_len: 5 extra bytes and a 16-byte tag need 21. */
int EVP_AEAD_CTX_tag_len(const EVP_AEAD_CTX *ctx, size_t *out_tag_len, const size_t in_len,
                         const size_t extra_in_len) {
  if (!check_keyed(ctx)) {
    *out_tag_len = 0;
    return 0;
  }
  if (ctx->aead->tag_len != NULL) {
    *out_tag_len = ctx->aead->tag_len(ctx, in_len, extra_in_len);
    return 1;
  }
  if (extra_in_len + ctx->tag_len < extra_in_len) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_OVERFLOW);
    *out_tag_len = 0;
    return 0;
  }
  *out_tag_len = extra_in_len + ctx->tag_len;
  return 1;
}

uint16_t EVP_AEAD_CTX_get_aead_id(const EVP_AEAD_CTX *ctx) {
  return ctx->aead == NULL ? AEAD_ID_INVALID : ctx->aead->aead_id;
}

int EVP_AEAD_get_iv_from_ipv4_nanosecs(const uint32_t ipv4_address, const uint64_t nanosecs,
                                       uint8_t out_iv[12]) {
  if (out_iv == NULL) {
    return 0;
  }
  /* The address fills bytes 0 to 3 and the time bytes 4 to 11, both little-endian, so 0x01020304
     is stored as 04 03 02 01. */
  CRYPTO_store_u32_le(out_iv, ipv4_address);
  CRYPTO_store_u64_le(out_iv + 4, nanosecs);
  return 1;
}

#define EVP_AEAD_CTX_SERDE_VERSION 1

/* Appends a SEQUENCE of version, AEAD id and an OCTET STRING of method state to cbb. The version
   and id let the reader reject state it can't use. */
int EVP_AEAD_CTX_serialize_state(const EVP_AEAD_CTX *ctx, CBB *cbb) {
  if (ctx->aead == NULL) {
    return 0;
  }
  const uint16_t aead_id = ctx->aead->aead_id;
  CBB seq, child;
  CBB state;
  int ok = 0;
  /* Must come before the first goto, since the shared exit runs CBB_cleanup on state even if
     CBB_init was never reached. */
  CBB_zero(&state);
  if (aead_id == AEAD_ID_INVALID || !CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&seq, EVP_AEAD_CTX_SERDE_VERSION) ||
      !CBB_add_asn1_uint64(&seq, aead_id) || !CBB_init(&state, 50)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    goto out;
  }
  /* A method without this hook still succeeds and yields an empty OCTET STRING, which is what the
     reader expects of it. */
  if (ctx->aead->serialize_state != NULL && !ctx->aead->serialize_state(ctx, &state)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    goto out;
  }
  /* The flush fills in the lengths of the still open child and seq, completing the encoding in
     cbb. */
  if (!CBB_add_asn1(&seq, &child, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&child, CBB_data(&state), CBB_len(&state)) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    goto out;
  }
  ok = 1;

out:
  CBB_cleanup(&state);
  return ok;
}

/* Restores state into a context already initialised with the same AEAD; the encoded id is
   compared, not used to pick a method. cbs moves past the SEQUENCE even if a later check fails. */
int EVP_AEAD_CTX_deserialize_state(EVP_AEAD_CTX *ctx, CBS *cbs) {
  if (ctx->aead == NULL) {
    return 0;
  }
  CBS seq, state;
  uint64_t version, aead_id;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &version) || version != EVP_AEAD_CTX_SERDE_VERSION) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_SERDE_VERSION);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &aead_id) || aead_id > UINT16_MAX ||
      aead_id != ctx->aead->aead_id) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_CIPHER_ID);
    return 0;
  }
  if (!CBS_get_asn1(&seq, &state, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (ctx->aead->deserialize_state != NULL) {
    return ctx->aead->deserialize_state(ctx, &state);
  }
  /* With no hook to interpret them, any state bytes are an error. */
  return CBS_len(&state) == 0;
}
