/*
 * Computes HMAC, and the older SSLv3 MAC, on top of the generic hash states. Init hashes the
 * padded key once into inner_keyed and outer_keyed; each message then starts from a copy of the
 * first, and its inner digest is finished on a copy of the second. Updates go to the inner hash
 * and also track the position in the current hash block, which the digest variant with constant
 * compression work relies on. Call new, then init, updates and digest, with a reset before the
 * next message under the same key. The table below sets the hash, block size and pad size for each
 * algorithm.
 */
#include "vrix/vrix_hmac.h"

#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_safety.h"

/* size + HMAC_SIZE_OFFSET wraps for every legal size; the offset is a multiple of every
 * block and pad size, so the remainder is unchanged while the division works on a large
 * dividend whatever the size (the record layer's timing check depends on that). */
#define HMAC_MAX_UPDATE 17536u
/* Adding 17536 gives exactly 2^32, so the largest size accepted, 17535, reaches 4294967295 and
   still fits in 32 bits. */
#define HMAC_SIZE_OFFSET 4294949760u

/* The pad size can be smaller than the block size: SSLv3 uses 48 or 40 pad bytes, while its hashes
   still work on 64-byte blocks. Padding follows the former, position counting the latter. */
static const struct {
    vrix_hash_algorithm hash;
    uint16_t block_size;
    uint16_t xor_pad_size;
} hmac_table[] = {
    [VRIX_HMAC_NONE] = { VRIX_HASH_NONE, 64, 64 },
    [VRIX_HMAC_MD5] = { VRIX_HASH_MD5, 64, 64 },
    [VRIX_HMAC_SHA1] = { VRIX_HASH_SHA1, 64, 64 },
    [VRIX_HMAC_SHA224] = { VRIX_HASH_SHA224, 64, 64 },
    [VRIX_HMAC_SHA256] = { VRIX_HASH_SHA256, 64, 64 },
    [VRIX_HMAC_SHA384] = { VRIX_HASH_SHA384, 128, 128 },
    [VRIX_HMAC_SHA512] = { VRIX_HASH_SHA512, 128, 128 },
    [VRIX_HMAC_SSLv3_MD5] = { VRIX_HASH_MD5, 64, 48 },
    [VRIX_HMAC_SSLv3_SHA1] = { VRIX_HASH_SHA1, 64, 40 },
};
#define HMAC_ALGS (sizeof(hmac_table) / sizeof(hmac_table[0]))

int vrix_hash_hmac_alg(vrix_hash_algorithm hash_alg, vrix_hmac_algorithm *out)
{
    VRIX_ENSURE(out != NULL, VRIX_ERR_PRECONDITION_VIOLATION);
    /* The cast below relies on both enums using the same values up to SHA-512. Later hashes have
       no HMAC counterpart under their own number. */
    VRIX_ENSURE((unsigned) hash_alg <= VRIX_HASH_SHA512, VRIX_ERR_HASH_INVALID_ALGORITHM);
    *out = (vrix_hmac_algorithm) hash_alg;
    return 0;
}

/* Not a strict inverse of vrix_hash_hmac_alg: plain MD5 and its SSLv3 variant both give
   VRIX_HASH_MD5, and SHA-1 behaves alike. */
int vrix_hmac_hash_alg(vrix_hmac_algorithm hmac_alg, vrix_hash_algorithm *out)
{
    VRIX_ENSURE(out != NULL, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_ENSURE((unsigned) hmac_alg < HMAC_ALGS, VRIX_ERR_HMAC_INVALID_ALGORITHM);
    *out = hmac_table[hmac_alg].hash;
    return 0;
}

int vrix_hmac_digest_size(vrix_hmac_algorithm alg, uint8_t *out)
{
    vrix_hash_algorithm hash = VRIX_HASH_NONE;
    VRIX_GUARD(vrix_hmac_hash_alg(alg, &hash));
    /* A null out is rejected by this call. */
    return vrix_hash_digest_size(hash, out);
}

int vrix_hmac_xor_pad_size(vrix_hmac_algorithm alg, uint16_t *out)
{
    VRIX_ENSURE(out != NULL, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_ENSURE((unsigned) alg < HMAC_ALGS, VRIX_ERR_HMAC_INVALID_ALGORITHM);
    *out = hmac_table[alg].xor_pad_size;
    return 0;
}

int vrix_hmac_hash_block_size(vrix_hmac_algorithm alg, uint16_t *out)
{
    VRIX_ENSURE(out != NULL, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_ENSURE((unsigned) alg < HMAC_ALGS, VRIX_ERR_HMAC_INVALID_ALGORITHM);
    *out = hmac_table[alg].block_size;
    return 0;
}

/* Asks the EVP getters directly, so it works without vrix_hash_algorithms_init. VRIX_HMAC_NONE has
   no digest and ends in the error case. */
int vrix_hmac_md_from_alg(vrix_hmac_algorithm alg, const EVP_MD **md)
{
    VRIX_ENSURE_REF(md);
    switch (alg) {
    case VRIX_HMAC_MD5:
    case VRIX_HMAC_SSLv3_MD5: *md = EVP_md5(); return 0;
    case VRIX_HMAC_SHA1:
    case VRIX_HMAC_SSLv3_SHA1: *md = EVP_sha1(); return 0;
    case VRIX_HMAC_SHA224: *md = EVP_sha224(); return 0;
    case VRIX_HMAC_SHA256: *md = EVP_sha256(); return 0;
    case VRIX_HMAC_SHA384: *md = EVP_sha384(); return 0;
    case VRIX_HMAC_SHA512: *md = EVP_sha512(); return 0;
    default: VRIX_BAIL(VRIX_ERR_P_HASH_INVALID_ALGORITHM);
    }
}

static int hmac_state_validate(struct vrix_hmac_state *state)
{
    VRIX_ENSURE_REF(state);
    VRIX_GUARD(vrix_hash_state_validate(&state->inner));
    VRIX_GUARD(vrix_hash_state_validate(&state->inner_keyed));
    VRIX_GUARD(vrix_hash_state_validate(&state->outer));
    VRIX_GUARD(vrix_hash_state_validate(&state->outer_keyed));
    return 0;
}

/* Wipes every byte that may hold the key or a value derived from it. */
static void hmac_wipe_pads(struct vrix_hmac_state *state)
{
    vrix_secure_memset(state->xor_pad, 0, sizeof(state->xor_pad));
    vrix_secure_memset(state->digest_pad, 0, sizeof(state->digest_pad));
}

/* Allocates the four hash contexts that vrix_hmac_init and vrix_hmac_copy write into. It sets no
   block or digest size, so init must follow before any data. */
int vrix_hmac_new(struct vrix_hmac_state *state)
{
    VRIX_ENSURE_REF(state);
    VRIX_GUARD(vrix_hash_new(&state->inner));
    VRIX_GUARD(vrix_hash_new(&state->inner_keyed));
    VRIX_GUARD(vrix_hash_new(&state->outer));
    VRIX_GUARD(vrix_hash_new(&state->outer_keyed));
    return 0;
}

/* Standard HMAC keying: the key, filled up with zeros to a whole block, is XORed with 0x36 for the
   inner hash and 0x5c for the outer one. */
static int tls_hmac_init(struct vrix_hmac_state *state, const uint8_t *key, uint32_t key_size)
{
    memset(state->xor_pad, 0, sizeof(state->xor_pad));
    /* A key longer than a block is replaced by its hash: 100 bytes under HMAC-SHA-256 become 32,
       followed by 32 zeros. */
    if (key_size > state->xor_pad_size) {
        /* The outer state serves as scratch space here. It ends up finished, which does no harm
           because vrix_hmac_digest copies outer_keyed over it before use. */
        VRIX_GUARD(vrix_hash_update(&state->outer, key, key_size));
        VRIX_GUARD(vrix_hash_digest(&state->outer, state->digest_pad, state->digest_size));
        memcpy(state->xor_pad, state->digest_pad, state->digest_size);
    } else if (key_size > 0) {
        memcpy(state->xor_pad, key, key_size);
    }
    for (int i = 0; i < state->xor_pad_size; i++) {
        state->xor_pad[i] ^= 0x36;
    }
    VRIX_GUARD(vrix_hash_update(&state->inner_keyed, state->xor_pad, state->xor_pad_size));
    for (int i = 0; i < state->xor_pad_size; i++) {
        /* 0x6a is 0x36 ^ 0x5c, so this removes the inner pad and applies the outer one in a single
           pass. */
        state->xor_pad[i] ^= 0x6a;
    }
    VRIX_GUARD(vrix_hash_update(&state->outer_keyed, state->xor_pad, state->xor_pad_size));
    return 0;
}

/* SSLv3 hashes the key followed by the pad bytes instead of XORing them together, and a long key
   is not shortened first. */
static int sslv3_mac_init(struct vrix_hmac_state *state, const uint8_t *key, uint32_t key_size)
{
    memset(state->xor_pad, 0x36, state->xor_pad_size);
    VRIX_GUARD(vrix_hash_update(&state->inner_keyed, key, key_size));
    VRIX_GUARD(vrix_hash_update(&state->inner_keyed, state->xor_pad, state->xor_pad_size));
    memset(state->xor_pad, 0x5c, state->xor_pad_size);
    VRIX_GUARD(vrix_hash_update(&state->outer_keyed, key, key_size));
    VRIX_GUARD(vrix_hash_update(&state->outer_keyed, state->xor_pad, state->xor_pad_size));
    return 0;
}

int vrix_hmac_init(struct vrix_hmac_state *state, vrix_hmac_algorithm alg, const void *key, uint32_t key_size)
{
    VRIX_ENSURE_REF(state);
    VRIX_ENSURE((unsigned) alg < HMAC_ALGS, VRIX_ERR_HMAC_INVALID_ALGORITHM);
    VRIX_ENSURE(key != NULL || key_size == 0, VRIX_ERR_PRECONDITION_VIOLATION);
    state->alg = alg;
    state->hash_block_size = hmac_table[alg].block_size;
    state->xor_pad_size = hmac_table[alg].xor_pad_size;
    state->currently_in_hash_block = 0;
    vrix_hash_algorithm hash = hmac_table[alg].hash;
    VRIX_GUARD(vrix_hash_digest_size(hash, &state->digest_size));
    /* These sizes later bound writes into the fixed pad and digest buffers of the state. */
    VRIX_ENSURE(state->xor_pad_size <= VRIX_HMAC_MAX_PAD, VRIX_ERR_SAFETY);
    VRIX_ENSURE(state->digest_size <= VRIX_MAX_DIGEST_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE(state->hash_block_size <= VRIX_HMAC_MAX_PAD, VRIX_ERR_SAFETY);

    /* All four start empty under the same hash. The keying step needs outer as well, for long
       keys. */
    VRIX_GUARD(vrix_hash_init(&state->inner, hash));
    VRIX_GUARD(vrix_hash_init(&state->inner_keyed, hash));
    VRIX_GUARD(vrix_hash_init(&state->outer, hash));
    VRIX_GUARD(vrix_hash_init(&state->outer_keyed, hash));
    int rc = (alg == VRIX_HMAC_SSLv3_MD5 || alg == VRIX_HMAC_SSLv3_SHA1)
            ? sslv3_mac_init(state, key, key_size)
            : tls_hmac_init(state, key, key_size);
    /* Whatever happened, the padded key and a long key's hash do not stay behind. */
    hmac_wipe_pads(state);
    /* Checked after the wipe, so a failed keying step leaves no key bytes in the pads. */
    VRIX_GUARD(rc);
    /* Copies the keyed inner state into place, so updates can follow directly. */
    return vrix_hmac_reset(state);
}

/* Starts a new message under the same key without hashing the key again. It must run between a
   digest and the next update. */
int vrix_hmac_reset(struct vrix_hmac_state *state)
{
    VRIX_GUARD(hmac_state_validate(state));
    VRIX_ENSURE(state->hash_block_size != 0, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_GUARD(vrix_hash_copy(&state->inner, &state->inner_keyed));
    uint64_t total = 0;
    VRIX_GUARD(vrix_hash_get_currently_in_hash_total(&state->inner, &total));
    /* Plain HMAC has hashed one whole block here, giving 0. SSLv3 SHA-1 with a 20-byte key has
       hashed 20 + 40 bytes and starts at 60. */
    state->currently_in_hash_block = (uint32_t) (total % state->hash_block_size);
    return 0;
}

static int hmac_count(struct vrix_hmac_state *state, uint32_t offset_size)
{
    /* The added offset is a multiple of the block size, so a size of 100 with 64-byte blocks still
       leaves 36. */
    uint32_t remainder = offset_size % state->hash_block_size;
    VRIX_GUARD(vrix_add_overflow(state->currently_in_hash_block, remainder, &state->currently_in_hash_block));
    /* Both parts were below the block size, so the sum is below twice that: 50 + 36 = 86 becomes
       22. */
    state->currently_in_hash_block %= state->hash_block_size;
    return 0;
}

int vrix_hmac_update(struct vrix_hmac_state *state, const void *in, uint32_t size)
{
    VRIX_GUARD(hmac_state_validate(state));
    VRIX_ENSURE(state->hash_block_size != 0, VRIX_ERR_PRECONDITION_VIOLATION);
    /* A larger size would wrap when the offset is added and could give a wrong position in the
       block. */
    VRIX_ENSURE(size < HMAC_MAX_UPDATE, VRIX_ERR_INTEGER_OVERFLOW);
    VRIX_GUARD(hmac_count(state, size + HMAC_SIZE_OFFSET));
    return vrix_hash_update(&state->inner, in, size);
}

int vrix_hmac_update_u16(struct vrix_hmac_state *state, uint16_t value)
{
    VRIX_GUARD(hmac_state_validate(state));
    VRIX_ENSURE(state->hash_block_size != 0, VRIX_ERR_PRECONDITION_VIOLATION);
    VRIX_GUARD(hmac_count(state, 2 + HMAC_SIZE_OFFSET));
    /* Most significant byte first, so 0x1234 is hashed as 12 34 on every platform. */
    uint8_t bytes[2] = { (uint8_t) (value >> 8), (uint8_t) value };
    return vrix_hash_update(&state->inner, bytes, 2);
}

/* Hashes the inner digest after the keyed outer prefix. Both hashes are finished afterwards, and
   the size must equal the digest length exactly or the hash layer refuses it. */
int vrix_hmac_digest(struct vrix_hmac_state *state, void *out, uint32_t size)
{
    VRIX_GUARD(hmac_state_validate(state));
    VRIX_GUARD(vrix_hash_digest(&state->inner, state->digest_pad, state->digest_size));
    VRIX_GUARD(vrix_hash_copy(&state->outer, &state->outer_keyed));
    VRIX_GUARD(vrix_hash_update(&state->outer, state->digest_pad, state->digest_size));
    return vrix_hash_digest(&state->outer, out, size);
}

/* Makes the work independent of whether the hash padding fitted into the last block. Afterwards
   the inner state may hold filler, so vrix_hmac_reset must come before the next message. */
int vrix_hmac_digest_two_compression_rounds(struct vrix_hmac_state *state, void *out, uint32_t size)
{
    VRIX_GUARD(vrix_hmac_digest(state, out, size));
    /* Padding takes one marker byte plus the message length, which is 8 bytes for 64-byte blocks
       and 16 for 128-byte ones. */
    uint32_t space = state->hash_block_size == 128 ? 17 : 9;
    /* With 64-byte blocks the limit is 55: at 56 the padding has already forced a second block,
       while at 55 one block was enough and another is added below. */
    if (state->currently_in_hash_block > (uint32_t) state->hash_block_size - space) {
        return 0;
    }
    VRIX_GUARD(vrix_hash_reset(&state->inner));
    /* What is hashed does not matter, since the result is dropped; a full block is enough to
       trigger one compression. */
    return vrix_hash_update(&state->inner, state->xor_pad, state->hash_block_size);
}

/* The target must have been through vrix_hmac_new, because the hash copies need existing contexts.
   Both states can then continue separately from the same position. */
int vrix_hmac_copy(struct vrix_hmac_state *to, struct vrix_hmac_state *from)
{
    VRIX_GUARD(hmac_state_validate(to));
    VRIX_GUARD(hmac_state_validate(from));
    to->alg = from->alg;
    to->hash_block_size = from->hash_block_size;
    to->currently_in_hash_block = from->currently_in_hash_block;
    to->xor_pad_size = from->xor_pad_size;
    to->digest_size = from->digest_size;
    VRIX_GUARD(vrix_hash_copy(&to->inner, &from->inner));
    VRIX_GUARD(vrix_hash_copy(&to->inner_keyed, &from->inner_keyed));
    VRIX_GUARD(vrix_hash_copy(&to->outer, &from->outer));
    VRIX_GUARD(vrix_hash_copy(&to->outer_keyed, &from->outer_keyed));
    memcpy(to->xor_pad, from->xor_pad, sizeof(to->xor_pad));
    memcpy(to->digest_pad, from->digest_pad, sizeof(to->digest_pad));
    return 0;
}

int vrix_hmac_free(struct vrix_hmac_state *state)
{
    if (state == NULL) {
        return 0;
    }
    /* Comes first, so the pads are cleared even if freeing one of the hashes fails. */
    hmac_wipe_pads(state);
    VRIX_GUARD(vrix_hash_free(&state->inner));
    VRIX_GUARD(vrix_hash_free(&state->inner_keyed));
    VRIX_GUARD(vrix_hash_free(&state->outer));
    VRIX_GUARD(vrix_hash_free(&state->outer_keyed));
    return 0;
}

int vrix_hmac_digest_verify(const void *a, const void *b, uint32_t size)
{
    /* Returns 0 for equal and -1 for different, so the result must not be read as a boolean. */
    return vrix_constant_time_equals(a, b, size) ? 0 : -1;
}

/* Saves the context pointers held in the digest members, not the hashing progress behind them. The
   backup shares these contexts with the state and is useless once they are freed. */
int vrix_hmac_save_evp_hash_state(struct vrix_hmac_evp_backup *backup, struct vrix_hmac_state *state)
{
    VRIX_ENSURE_REF(backup);
    VRIX_GUARD(hmac_state_validate(state));
    backup->inner = state->inner.digest;
    backup->inner_keyed = state->inner_keyed.digest;
    backup->outer = state->outer.digest;
    backup->outer_keyed = state->outer_keyed.digest;
    return 0;
}

/* Puts back just the context pointers; the algorithm, sizes and counters of the state stay as they
   are. */
int vrix_hmac_restore_evp_hash_state(struct vrix_hmac_evp_backup *backup, struct vrix_hmac_state *state)
{
    VRIX_ENSURE_REF(backup);
    VRIX_GUARD(hmac_state_validate(state));
    state->inner.digest = backup->inner;
    state->inner_keyed.digest = backup->inner_keyed;
    state->outer.digest = backup->outer;
    state->outer_keyed.digest = backup->outer_keyed;
    return 0;
}
