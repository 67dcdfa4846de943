#include <string.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"

static bool null_available(void)
{
    return true;
}

static int null_copy(struct vrix_session_key *key, struct vrix_blob *in, struct vrix_blob *out)
{
    (void) key;
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(out->size >= in->size, VRIX_ERR_SAFETY);
    if (in->size > 0 && in->data != out->data) {
        memmove(out->data, in->data, in->size);
    }
    return 0;
}

static int null_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    (void) key;
    (void) in;
    return 0;
}

static int null_no_key(struct vrix_session_key *key)
{
    (void) key;
    return 0;
}

const struct vrix_cipher vrix_null_cipher = {
    .type = VRIX_STREAM,
    .io.stream = { .decrypt = null_copy, .encrypt = null_copy },
    .key_material_size = 0,
    .is_available = null_available,
    .init = null_no_key,
    .set_decryption_key = null_key,
    .set_encryption_key = null_key,
    .destroy_key = null_no_key,
};

const struct vrix_record_algorithm vrix_record_alg_null = {
    .cipher = &vrix_null_cipher,
    .hmac_alg = VRIX_HMAC_NONE,
    .flags = 0,
    .encryption_limit = UINT64_MAX,
};
