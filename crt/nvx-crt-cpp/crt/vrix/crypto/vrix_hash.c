/*
 * Computes message digests incrementally by sending generic calls through a table of function
 * pointers kept in the state, here filled with EVP-backed functions. The generic layer checks
 * pointers and readiness, calls the backend, then updates the algorithm, the ready flag and the
 * byte count. A state goes through new, init, any number of updates and digest; after digest it
 * takes no input until init or reset. The digest lookup table is shared by all states and must be
 * filled by vrix_hash_algorithms_init first, or init fails for any algorithm but VRIX_HASH_NONE.
 */
#include "vrix/vrix_hash.h"

#include "vrix/vrix_errno.h"

/* Static storage starts as null pointers, and the slot for VRIX_HASH_NONE is never filled. */
const EVP_MD *vrix_evp_mds[VRIX_HASH_ALGS_COUNT];

/* Filled by position, so the order must follow the values of vrix_hash_algorithm. The 36 is MD5
   and SHA-1 side by side, 16 + 20 bytes. */
static const uint8_t digest_sizes[VRIX_HASH_ALGS_COUNT] = { 0, 16, 20, 28, 32, 48, 64, 36, 64 };

int vrix_hash_algorithms_init(void)
{
    vrix_evp_mds[VRIX_HASH_MD5] = EVP_md5();
    vrix_evp_mds[VRIX_HASH_SHA1] = EVP_sha1();
    vrix_evp_mds[VRIX_HASH_SHA224] = EVP_sha224();
    vrix_evp_mds[VRIX_HASH_SHA256] = EVP_sha256();
    vrix_evp_mds[VRIX_HASH_SHA384] = EVP_sha384();
    vrix_evp_mds[VRIX_HASH_SHA512] = EVP_sha512();
    vrix_evp_mds[VRIX_HASH_MD5_SHA1] = EVP_md5_sha1();
    vrix_evp_mds[VRIX_HASH_SHAKE256] = EVP_shake256();
    return 0;
}

int vrix_hash_algorithms_cleanup(void)
{
    /* The EVP_MD pointers refer to objects owned by the crypto library, so there is nothing to
       release. */
    return 0;
}

bool vrix_hash_supports_shake(void)
{
    return true;
}

bool vrix_hash_use_custom_md5_sha1(void)
{
    return false;
}

const EVP_MD *vrix_hash_alg_to_evp_md(vrix_hash_algorithm alg)
{
    /* The unsigned cast turns a negative value into a huge one, so one comparison covers both ends
       of the table. */
    VRIX_ENSURE_PTR((unsigned) alg < VRIX_HASH_ALGS_COUNT, VRIX_ERR_SAFETY);
    return vrix_evp_mds[alg];
}

int vrix_hash_digest_size(vrix_hash_algorithm alg, uint8_t *out)
{
    VRIX_ENSURE(out != NULL, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_ENSURE((unsigned) alg < VRIX_HASH_ALGS_COUNT, VRIX_ERR_HASH_INVALID_ALGORITHM);
    *out = digest_sizes[alg];
    return 0;
}

bool vrix_hash_is_available(vrix_hash_algorithm alg)
{
    /* A range check only: it also accepts VRIX_HASH_NONE and does not look at whether the digest
       table has been filled. */
    return (unsigned) alg < VRIX_HASH_ALGS_COUNT;
}

/* ---- the crypto-library-backed implementation ---- */

int vrix_evp_hash_new(struct vrix_hash_state *state)
{
    /* Overwrites the context pointer without freeing it, so the state must not already own a
       context. */
    state->digest.ctx = EVP_MD_CTX_new();
    VRIX_ENSURE(state->digest.ctx != NULL, VRIX_ERR_NULL);
    return 0;
}

int vrix_evp_hash_init(struct vrix_hash_state *state, vrix_hash_algorithm alg)
{
    VRIX_ENSURE_REF(state->digest.ctx);
    /* No digest backs this algorithm, so the context stays as it was and later updates are
       accepted without hashing. */
    if (alg == VRIX_HASH_NONE) {
        return 0;
    }
    const EVP_MD *md = vrix_hash_alg_to_evp_md(alg);
    VRIX_ENSURE(md != NULL, VRIX_ERR_HASH_INVALID_ALGORITHM);
    VRIX_ENSURE(EVP_DigestInit_ex(state->digest.ctx, md, NULL) == 1, VRIX_ERR_HASH_INIT_FAILED);
    return 0;
}

int vrix_evp_hash_update(struct vrix_hash_state *state, const void *data, uint32_t size)
{
    /* Reads the algorithm stored in the state, which vrix_hash_init records after the backend's
       init has succeeded. */
    if (state->alg == VRIX_HASH_NONE) {
        return 0;
    }
    /* A context without a digest was never initialised or has been reset, and cannot take data. */
    VRIX_ENSURE(state->digest.ctx != NULL && EVP_MD_CTX_md(state->digest.ctx) != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE(EVP_DigestUpdate(state->digest.ctx, data, size) == 1, VRIX_ERR_HASH_UPDATE_FAILED);
    return 0;
}

int vrix_evp_hash_digest(struct vrix_hash_state *state, void *out, uint32_t size)
{
    uint8_t expected = 0;
    VRIX_ENSURE((unsigned) state->alg < VRIX_HASH_ALGS_COUNT, VRIX_ERR_HASH_INVALID_ALGORITHM);
    VRIX_GUARD(vrix_hash_digest_size(state->alg, &expected));
    /* The size must match exactly, not just be large enough: SHA-256 takes 32 and nothing else,
       VRIX_HASH_NONE takes 0. */
    VRIX_ENSURE(size == expected, VRIX_ERR_SAFETY);
    if (state->alg == VRIX_HASH_NONE) {
        return 0;
    }
    VRIX_ENSURE(state->digest.ctx != NULL && EVP_MD_CTX_md(state->digest.ctx) != NULL, VRIX_ERR_NULL);
    /* An extendable-output function must be told how many bytes to produce, so it needs its own
       final call. */
    if (state->alg == VRIX_HASH_SHAKE256) {
        VRIX_ENSURE(EVP_DigestFinalXOF(state->digest.ctx, out, size) == 1, VRIX_ERR_HASH_DIGEST_FAILED);
        return 0;
    }
    /* EVP_DigestFinal_ex takes no buffer size and writes the whole digest, so the room is checked
       beforehand. */
    VRIX_ENSURE(size >= EVP_MD_CTX_size(state->digest.ctx), VRIX_ERR_HASH_DIGEST_FAILED);
    unsigned int written = 0;
    VRIX_ENSURE(EVP_DigestFinal_ex(state->digest.ctx, out, &written) == 1, VRIX_ERR_HASH_DIGEST_FAILED);
    return 0;
}

int vrix_evp_hash_copy(struct vrix_hash_state *to, struct vrix_hash_state *from)
{
    if (from->alg == VRIX_HASH_NONE) {
        return 0;
    }
    /* The target must already own a context, because the copy goes into it rather than allocating
       one. */
    VRIX_ENSURE_REF(to->digest.ctx);
    VRIX_ENSURE(EVP_MD_CTX_copy_ex(to->digest.ctx, from->digest.ctx) == 1, VRIX_ERR_HASH_COPY_FAILED);
    return 0;
}

int vrix_evp_hash_reset(struct vrix_hash_state *state)
{
    /* This also clears the choice of digest, which is why vrix_hash_reset runs init again
       afterwards. */
    VRIX_ENSURE(EVP_MD_CTX_reset(state->digest.ctx) == 1, VRIX_ERR_HASH_WIPE_FAILED);
    return 0;
}

int vrix_evp_hash_free(struct vrix_hash_state *state)
{
    EVP_MD_CTX_free(state->digest.ctx);
    /* With the pointer cleared, a second free passes null to EVP_MD_CTX_free, which ignores it. */
    state->digest.ctx = NULL;
    return 0;
}

const struct vrix_hash_impl vrix_evp_hash = {
    .alloc = vrix_evp_hash_new,
    .init = vrix_evp_hash_init,
    .update = vrix_evp_hash_update,
    .digest = vrix_evp_hash_digest,
    .copy = vrix_evp_hash_copy,
    .reset = vrix_evp_hash_reset,
    .free = vrix_evp_hash_free,
};

/* ---- generic operations ---- */

#define HASH_SLOT(state, slot)                              \
    do {                                                    \
        VRIX_ENSURE_REF(state);                             \
        VRIX_ENSURE_REF((state)->hash_impl);                \
        VRIX_ENSURE_REF((state)->hash_impl->slot);          \
    } while (0)

int vrix_hash_state_validate(struct vrix_hash_state *state)
{
    VRIX_ENSURE_REF(state);
    return 0;
}

int vrix_hash_new(struct vrix_hash_state *state)
{
    VRIX_ENSURE_REF(state);
    /* Set before the call below, which already goes through this table. */
    state->hash_impl = &vrix_evp_hash;
    VRIX_GUARD(state->hash_impl->alloc(state));
    state->alg = VRIX_HASH_NONE;
    /* A new state has a context but no algorithm, so updates are refused until vrix_hash_init
       runs. */
    state->is_ready_for_input = 0;
    state->currently_in_hash = 0;
    return 0;
}

int vrix_hash_init(struct vrix_hash_state *state, vrix_hash_algorithm alg)
{
    HASH_SLOT(state, init);
    VRIX_ENSURE((unsigned) alg < VRIX_HASH_ALGS_COUNT, VRIX_ERR_HASH_INVALID_ALGORITHM);
    /* The fields below change after the backend succeeds, so a failure keeps the previous
       algorithm and ready flag. */
    VRIX_GUARD(state->hash_impl->init(state, alg));
    state->alg = alg;
    state->is_ready_for_input = 1;
    state->currently_in_hash = 0;
    return 0;
}

int vrix_hash_update(struct vrix_hash_state *state, const void *data, uint32_t size)
{
    HASH_SLOT(state, update);
    VRIX_ENSURE(data != NULL || size == 0, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_ENSURE(state->is_ready_for_input, VRIX_ERR_HASH_NOT_READY);
    VRIX_GUARD(state->hash_impl->update(state, data, size));
    /* An unsigned sum that wraps comes out smaller than the old total. The data has already
       reached the backend by now, so this failure does not undo the hashing. */
    VRIX_ENSURE(state->currently_in_hash + size >= state->currently_in_hash, VRIX_ERR_INTEGER_OVERFLOW);
    state->currently_in_hash += size;
    return 0;
}

int vrix_hash_digest(struct vrix_hash_state *state, void *out, uint32_t size)
{
    HASH_SLOT(state, digest);
    VRIX_ENSURE(out != NULL || size == 0, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_ENSURE(state->is_ready_for_input, VRIX_ERR_HASH_NOT_READY);
    VRIX_GUARD(state->hash_impl->digest(state, out, size));
    state->currently_in_hash = 0;
    /* The finished context cannot be continued, so the next message needs vrix_hash_init or
       vrix_hash_reset. */
    state->is_ready_for_input = 0;
    return 0;
}

int vrix_hash_copy(struct vrix_hash_state *to, struct vrix_hash_state *from)
{
    VRIX_ENSURE_REF(to);
    HASH_SLOT(from, copy);
    VRIX_GUARD(from->hash_impl->copy(to, from));
    /* The readiness and byte count come along too, so the target can carry on in mid-message
       independently of the source. */
    to->hash_impl = from->hash_impl;
    to->alg = from->alg;
    to->is_ready_for_input = from->is_ready_for_input;
    to->currently_in_hash = from->currently_in_hash;
    return 0;
}

int vrix_hash_reset(struct vrix_hash_state *state)
{
    HASH_SLOT(state, reset);
    VRIX_GUARD(state->hash_impl->reset(state));
    /* The stored algorithm is selected again, leaving the state ready with a byte count of 0. */
    return vrix_hash_init(state, state->alg);
}

int vrix_hash_free(struct vrix_hash_state *state)
{
    /* Freeing null succeeds, but a non-null state whose hash_impl is null is refused below. */
    if (state == NULL) {
        return 0;
    }
    HASH_SLOT(state, free);
    VRIX_GUARD(state->hash_impl->free(state));
    state->alg = VRIX_HASH_NONE;
    state->is_ready_for_input = 0;
    state->currently_in_hash = 0;
    return 0;
}

int vrix_hash_is_ready_for_input(struct vrix_hash_state *state)
{
    VRIX_ENSURE_REF(state);
    return state->is_ready_for_input;
}

int vrix_hash_get_currently_in_hash_total(struct vrix_hash_state *state, uint64_t *out)
{
    VRIX_ENSURE_REF(state);
    VRIX_ENSURE(out != NULL, VRIX_ERR_PRECONDITION_VIOLATION);
    /* The total is unavailable after a digest. vrix_hmac_reset reads it to find its position
       within a hash block. */
    VRIX_ENSURE(state->is_ready_for_input, VRIX_ERR_HASH_NOT_READY);
    *out = state->currently_in_hash;
    return 0;
}
