/*
 * Provides the cipher and record algorithm that apply no protection: data passes through
 * unchanged, and the key hooks succeed without doing anything. Record code can thus call the same
 * function table whether or not encryption is in force.
 */
#include <string.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"

static bool vrix_stream_cipher_null_available(void)
{
    return true;
}

/* Serves both directions, since copying is its own inverse. out may be larger than in, and its
   size is left alone. */
static int vrix_stream_cipher_null_endecrypt(struct vrix_session_key *key, struct vrix_blob *in,
                                             struct vrix_blob *out)
{
    (void) key;
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(out->size >= in->size, VRIX_ERR_SIZE_MISMATCH);
    /* Work in place needs no copy; memmove also copes with buffers that partly overlap. */
    if (in->size > 0 && in->data != out->data) {
        VRIX_ENSURE(in->data != NULL && out->data != NULL, VRIX_ERR_NULL);
        memmove(out->data, in->data, in->size);
    }
    return 0;
}

static int vrix_stream_cipher_null_get_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    (void) key;
    (void) in;
    return 0;
}

static int vrix_stream_cipher_null_init(struct vrix_session_key *key)
{
    (void) key;
    return 0;
}

static int vrix_stream_cipher_null_destroy_key(struct vrix_session_key *key)
{
    (void) key;
    return 0;
}

const struct vrix_cipher vrix_null_cipher = {
    .kind = VRIX_STREAM,
    .io.stream = { .decrypt = vrix_stream_cipher_null_endecrypt, .encrypt = vrix_stream_cipher_null_endecrypt },
    .key_material_size = 0,
    .is_available = vrix_stream_cipher_null_available,
    .init = vrix_stream_cipher_null_init,
    .set_decryption_key = vrix_stream_cipher_null_get_key,
    .set_encryption_key = vrix_stream_cipher_null_get_key,
    .destroy_key = vrix_stream_cipher_null_destroy_key,
};

/* No MAC goes with the null cipher, and the limit is the largest 64-bit value. */
const struct vrix_record_algorithm vrix_record_alg_null = {
    .cipher = &vrix_null_cipher,
    .hmac_alg = VRIX_HMAC_NONE,
    .flags = 0,
    .encryption_limit = UINT64_MAX,
};
