/*
 * Derives keys with HKDF, either from the HMAC code of this library or through the crypto
 * library's own HKDF functions. The public entry points pick the second path in FIPS mode and the
 * first otherwise. Extract condenses salt and input key into a pseudorandom key, and expand
 * stretches that key into output of the requested size; the combined calls do both. The TLS 1.3
 * label function encodes its length, label and context into one info string and hands it to
 * expand. In the HMAC-based path the caller's HMAC state is rekeyed and overwritten.
 */
#include "vrix/vrix_hkdf.h"

#include <string.h>

#include <openssl/hkdf.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer.h"

#define MAX_DIGEST 64
/* The block counter is a single byte that starts at 1, so 255 is the last block it can number. */
#define MAX_HKDF_BLOCKS 255

/* HkdfLabel: 2-byte length, 1-byte label length, "tls13 " and the label, 1-byte context length
 * and the context. */
#define HKDF_LABEL_PREFIX "tls13 "
/* Counts the six characters without the string's terminating zero, which must not enter the label. */
#define HKDF_LABEL_PREFIX_LEN 6
/* The prefix shares the one-byte length with the label, leaving 249 bytes for the label itself. */
#define HKDF_MAX_LABEL_LEN (255 - HKDF_LABEL_PREFIX_LEN)
#define HKDF_MAX_CONTEXT_LEN 255
/* Comes to 514 bytes, enough for the longest label and the longest context together. */
#define HKDF_LABEL_MAX_SIZE (2 + 1 + 255 + 1 + 255)

/* The salt serves as the HMAC key and the input key as the message. On entry the size of
   pseudo_rand_key is its capacity; on success it is the digest length. */
int vrix_custom_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                             const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key)
{
    VRIX_ENSURE_REF(hmac);
    VRIX_ENSURE_REF(salt);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(pseudo_rand_key);
    uint8_t digest_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &digest_size));
    VRIX_ENSURE(pseudo_rand_key->size >= digest_size, VRIX_ERR_HKDF_OUTPUT_SIZE);
    /* Changed before the HMAC runs, so the size stays reduced even when a later step fails. */
    pseudo_rand_key->size = digest_size;
    VRIX_GUARD(vrix_hmac_init(hmac, alg, salt->data, salt->size));
    /* vrix_hmac_update refuses 17536 bytes or more, which also limits the input key on this path. */
    VRIX_GUARD(vrix_hmac_update(hmac, key->data, key->size));
    VRIX_GUARD(vrix_hmac_digest(hmac, pseudo_rand_key->data, digest_size));
    /* Leaves the state keyed with the salt and ready for input again. */
    VRIX_GUARD(vrix_hmac_reset(hmac));
    return 0;
}

/* Each block is the HMAC of the previous block, the info and a counter byte, keyed with the
   pseudorandom key. The blocks are joined and the last one is cut to fit. If a block fails,
   earlier ones may already be in the output. */
int vrix_custom_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg,
                            const struct vrix_blob *pseudo_rand_key, const struct vrix_blob *info,
                            struct vrix_blob *output)
{
    VRIX_ENSURE_REF(hmac);
    VRIX_ENSURE_REF(pseudo_rand_key);
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(output);
    uint8_t hash_len = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &hash_len));
    /* VRIX_HMAC_NONE has a digest size of 0, which would divide by zero below. */
    VRIX_ENSURE(hash_len > 0, VRIX_ERR_SAFETY);
    /* Rounds up without an addition that could overflow: 42 bytes with a 32-byte hash give 1 + 1 =
       2 blocks. */
    uint32_t blocks = output->size / hash_len + (output->size % hash_len != 0);
    /* An empty output gives 0 blocks and is refused. With SHA-256 the largest output is 255 * 32 =
       8160 bytes. */
    VRIX_ENSURE(blocks > 0 && blocks <= MAX_HKDF_BLOCKS, VRIX_ERR_HKDF_OUTPUT_SIZE);
    VRIX_ENSURE(output->data != NULL, VRIX_ERR_NULL);

    uint8_t t[MAX_DIGEST];
    uint32_t written = 0;
    /* Errors are collected here instead of returned at once, so that the wipe after the loop is
       always reached. */
    int rc = 0;
    for (uint32_t i = 1; i <= blocks && rc == 0; i++) {
        uint8_t counter = (uint8_t) i;
        rc = vrix_hmac_init(hmac, alg, pseudo_rand_key->data, pseudo_rand_key->size);
        /* The first block has no predecessor, and t is still uninitialised at that point. */
        if (rc == 0 && i > 1) {
            rc = vrix_hmac_update(hmac, t, hash_len);
        }
        if (rc == 0) {
            rc = vrix_hmac_update(hmac, info->data, info->size);
        }
        if (rc == 0) {
            rc = vrix_hmac_update(hmac, &counter, 1);
        }
        if (rc == 0) {
            rc = vrix_hmac_digest(hmac, t, hash_len);
        }
        if (rc == 0) {
            /* For 42 bytes with a 32-byte hash, the first round copies 32 and the second the
               remaining 10. */
            uint32_t n = output->size - written < hash_len ? output->size - written : hash_len;
            memcpy(output->data + written, t, n);
            written += n;
            rc = vrix_hmac_reset(hmac);
        }
    }
    /* t holds a full block of derived key material, including bytes cut from the output. */
    vrix_secure_memset(t, 0, sizeof(t));
    return rc;
}

int vrix_custom_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                     const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output)
{
    uint8_t prk_data[MAX_DIGEST];
    /* The size is the capacity at first; extract reduces it to the digest length, so expand uses
       just the bytes that were written. */
    struct vrix_blob prk = { .data = prk_data, .size = sizeof(prk_data) };
    int rc = vrix_custom_hkdf_extract(hmac, alg, salt, key, &prk);
    if (rc == 0) {
        rc = vrix_custom_hkdf_expand(hmac, alg, &prk, info, output);
    }
    /* Runs on failure as well, since the pseudorandom key would allow the output to be derived
       again. */
    vrix_secure_memset(prk_data, 0, sizeof(prk_data));
    return rc;
}

/* Both implementations refuse the same output sizes: none, or more than 255 blocks. */
static int libcrypto_check_output_size(vrix_hmac_algorithm alg, const struct vrix_blob *output)
{
    uint8_t hash_len = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &hash_len));
    VRIX_ENSURE(hash_len > 0, VRIX_ERR_SAFETY);
    /* The same limit as the block count in vrix_custom_hkdf_expand, as a product: 255 * 48 = 12240
       bytes for SHA-384. */
    VRIX_ENSURE(output->size > 0 && output->size <= (uint32_t) MAX_HKDF_BLOCKS * hash_len,
                VRIX_ERR_HKDF_OUTPUT_SIZE);
    return 0;
}

int vrix_libcrypto_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                                const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key)
{
    (void) hmac;
    VRIX_ENSURE_REF(salt);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(pseudo_rand_key);
    const EVP_MD *md = NULL;
    VRIX_GUARD(vrix_hmac_md_from_alg(alg, &md));
    VRIX_ENSURE(md != NULL, VRIX_ERR_SAFETY);
    uint8_t digest_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &digest_size));
    /* HKDF_extract is not told the buffer's capacity, so the room has to be checked before the
       call. */
    VRIX_ENSURE(pseudo_rand_key->size >= digest_size, VRIX_ERR_HKDF_OUTPUT_SIZE);
    VRIX_ENSURE(pseudo_rand_key->data != NULL, VRIX_ERR_NULL);
    size_t produced = 0;
    /* The library takes the key before the salt, the reverse of this function's parameters. Both
       are plain bytes, so a swap would compile and derive a different key. */
    VRIX_ENSURE(HKDF_extract(pseudo_rand_key->data, &produced, md, key->data, key->size, salt->data, salt->size) == 1,
                VRIX_ERR_HKDF);
    VRIX_ENSURE(produced <= pseudo_rand_key->size, VRIX_ERR_SAFETY);
    pseudo_rand_key->size = (uint32_t) produced;
    return 0;
}

int vrix_libcrypto_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg,
                               const struct vrix_blob *pseudo_rand_key, const struct vrix_blob *info,
                               struct vrix_blob *output)
{
    (void) hmac;
    VRIX_ENSURE_REF(pseudo_rand_key);
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(output);
    const EVP_MD *md = NULL;
    VRIX_GUARD(vrix_hmac_md_from_alg(alg, &md));
    VRIX_ENSURE(md != NULL, VRIX_ERR_SAFETY);
    /* Rejects the size with the same error code as the HMAC-based path, before the library sees
       it. */
    VRIX_GUARD(libcrypto_check_output_size(alg, output));
    VRIX_ENSURE(output->data != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE(HKDF_expand(output->data, output->size, md, pseudo_rand_key->data, pseudo_rand_key->size, info->data,
                            info->size)
                        == 1,
                VRIX_ERR_HKDF);
    return 0;
}

int vrix_libcrypto_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                        const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output)
{
    (void) hmac;
    VRIX_ENSURE_REF(salt);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(output);
    const EVP_MD *md = NULL;
    VRIX_GUARD(vrix_hmac_md_from_alg(alg, &md));
    VRIX_ENSURE(md != NULL, VRIX_ERR_SAFETY);
    VRIX_GUARD(libcrypto_check_output_size(alg, output));
    VRIX_ENSURE(output->data != NULL, VRIX_ERR_NULL);
    /* Extract and expand happen inside the library, so no pseudorandom key passes through this
       function. */
    VRIX_ENSURE(HKDF(output->data, output->size, md, key->data, key->size, salt->data, salt->size, info->data,
                     info->size)
                        == 1,
                VRIX_ERR_HKDF);
    return 0;
}

int vrix_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                      const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key)
{
    /* Required in both modes, although the crypto library path does not use it, so a null state
       fails the same way everywhere. */
    VRIX_ENSURE_REF(hmac);
    if (vrix_is_in_fips_mode()) {
        return vrix_libcrypto_hkdf_extract(hmac, alg, salt, key, pseudo_rand_key);
    }
    return vrix_custom_hkdf_extract(hmac, alg, salt, key, pseudo_rand_key);
}

int vrix_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *pseudo_rand_key,
                     const struct vrix_blob *info, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(hmac);
    if (vrix_is_in_fips_mode()) {
        return vrix_libcrypto_hkdf_expand(hmac, alg, pseudo_rand_key, info, output);
    }
    return vrix_custom_hkdf_expand(hmac, alg, pseudo_rand_key, info, output);
}

int vrix_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
              const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(hmac);
    if (vrix_is_in_fips_mode()) {
        return vrix_libcrypto_hkdf(hmac, alg, salt, key, info, output);
    }
    return vrix_custom_hkdf(hmac, alg, salt, key, info, output);
}

/* For a 16-byte output, the label "key" and an empty context, the info is 00 10, then 09, then
   "tls13 key", then 00: 13 bytes in all. A different length, label or context therefore gives
   unrelated output from the same secret. */
int vrix_hkdf_expand_label(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *secret,
                           const struct vrix_blob *label, const struct vrix_blob *context, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(label);
    VRIX_ENSURE_REF(context);
    VRIX_ENSURE_REF(output);
    VRIX_ENSURE(label->size <= HKDF_MAX_LABEL_LEN, VRIX_ERR_SAFETY);
    /* A longer context would wrap its one-byte length and derive from the wrong bytes. */
    VRIX_ENSURE(context->size <= HKDF_MAX_CONTEXT_LEN, VRIX_ERR_SAFETY);
    /* The length goes into the info as two bytes, so a larger size would be cut off there. */
    VRIX_ENSURE(output->size <= UINT16_MAX, VRIX_ERR_HKDF_OUTPUT_SIZE);
    VRIX_ENSURE(label->data != NULL || label->size == 0, VRIX_ERR_NULL);
    VRIX_ENSURE(context->data != NULL || context->size == 0, VRIX_ERR_NULL);

    uint8_t hkdf_label[HKDF_LABEL_MAX_SIZE] = { 0 };
    struct vrix_blob label_blob = { 0 };
    struct vrix_stuffer stuffer = { 0 };
    VRIX_GUARD(vrix_blob_init(&label_blob, hkdf_label, sizeof(hkdf_label)));
    VRIX_GUARD(vrix_stuffer_init(&stuffer, &label_blob));
    VRIX_GUARD(vrix_stuffer_write_uint16(&stuffer, (uint16_t) output->size));
    /* At most 249 + 6 = 255, so the cast loses nothing. */
    VRIX_GUARD(vrix_stuffer_write_uint8(&stuffer, (uint8_t) (label->size + HKDF_LABEL_PREFIX_LEN)));
    VRIX_GUARD(vrix_stuffer_write_bytes(&stuffer, (const uint8_t *) HKDF_LABEL_PREFIX, HKDF_LABEL_PREFIX_LEN));
    VRIX_GUARD(vrix_stuffer_write_bytes(&stuffer, label->data, label->size));
    VRIX_GUARD(vrix_stuffer_write_uint8(&stuffer, (uint8_t) context->size));
    VRIX_GUARD(vrix_stuffer_write_bytes(&stuffer, context->data, context->size));
    /* The write cursor marks the end of the encoded bytes. Passing the whole buffer would add its
       trailing zeros and change the derived key. */
    struct vrix_blob info = { .data = hkdf_label, .size = stuffer.write_cursor };
    return vrix_hkdf_expand(hmac, alg, secret, &info, output);
}
