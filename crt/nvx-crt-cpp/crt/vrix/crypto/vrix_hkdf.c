#include "vrix/vrix_hkdf.h"

#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_safety.h"

#define MAX_DIGEST 64
#define MAX_HKDF_BLOCKS 255

int vrix_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                      const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key)
{
    VRIX_ENSURE_REF(hmac);
    VRIX_ENSURE_REF(salt);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(pseudo_rand_key);
    uint8_t digest_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &digest_size));
    VRIX_ENSURE(pseudo_rand_key->size >= digest_size, VRIX_ERR_HKDF_OUTPUT_SIZE);
    pseudo_rand_key->size = digest_size;
    VRIX_GUARD(vrix_hmac_init(hmac, alg, salt->data, salt->size));
    VRIX_GUARD(vrix_hmac_update(hmac, key->data, key->size));
    VRIX_GUARD(vrix_hmac_digest(hmac, pseudo_rand_key->data, digest_size));
    VRIX_GUARD(vrix_hmac_reset(hmac));
    return 0;
}

int vrix_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *pseudo_rand_key,
                     const struct vrix_blob *info, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(hmac);
    VRIX_ENSURE_REF(pseudo_rand_key);
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(output);
    uint8_t hash_len = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &hash_len));
    VRIX_ENSURE(hash_len > 0, VRIX_ERR_SAFETY);
    uint32_t blocks = output->size / hash_len + (output->size % hash_len != 0);
    VRIX_ENSURE(blocks > 0 && blocks <= MAX_HKDF_BLOCKS, VRIX_ERR_HKDF_OUTPUT_SIZE);
    VRIX_ENSURE_REF(output->data);

    uint8_t t[MAX_DIGEST];
    uint32_t written = 0;
    int rc = 0;
    for (uint32_t i = 1; i <= blocks && rc == 0; i++) {
        uint8_t counter = (uint8_t) i;
        rc = vrix_hmac_init(hmac, alg, pseudo_rand_key->data, pseudo_rand_key->size);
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
            uint32_t n = output->size - written < hash_len ? output->size - written : hash_len;
            memcpy(output->data + written, t, n);
            written += n;
            rc = vrix_hmac_reset(hmac);
        }
    }
    vrix_secure_memset(t, 0, sizeof(t));
    return rc;
}

int vrix_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
              const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output)
{
    uint8_t prk_data[MAX_DIGEST];
    struct vrix_blob prk = { .data = prk_data, .size = sizeof(prk_data) };
    int rc = vrix_hkdf_extract(hmac, alg, salt, key, &prk);
    if (rc == 0) {
        rc = vrix_hkdf_expand(hmac, alg, &prk, info, output);
    }
    vrix_secure_memset(prk_data, 0, sizeof(prk_data));
    return rc;
}
