/* Keyed MACs (HMAC and the SSLv3 MAC) over the streaming hash. */
#ifndef VRIX_HMAC_H
#define VRIX_HMAC_H

#include "vrix/vrix_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Computes keyed MACs by nesting two hashes: the inner one takes the padded key and the message,
   the outer one the padded key and the inner digest. The state keeps keyed copies beside the two
   working hashes, so one key can serve many messages without being hashed in again. Its use
   follows the hash's order of new, init, update, digest, then reset or free. */
typedef enum {
    VRIX_HMAC_NONE = 0,
    VRIX_HMAC_MD5,
    VRIX_HMAC_SHA1,
    VRIX_HMAC_SHA224,
    VRIX_HMAC_SHA256,
    VRIX_HMAC_SHA384,
    VRIX_HMAC_SHA512,
    VRIX_HMAC_SSLv3_MD5,
    VRIX_HMAC_SSLv3_SHA1
} vrix_hmac_algorithm;

/* The largest block among these hashes, that of SHA-384 and SHA-512; MD5, SHA-1, SHA-224 and
   SHA-256 use 64 bytes. */
#define VRIX_HMAC_MAX_PAD 128

struct vrix_hmac_state {
    vrix_hmac_algorithm alg;
    uint16_t hash_block_size;
    uint32_t currently_in_hash_block;
    /* Kept apart from the block size because the SSLv3 MACs pad differently: 48 bytes with MD5 and
       40 with SHA-1, though both hash in 64-byte blocks. */
    uint16_t xor_pad_size;
    uint8_t digest_size;
    struct vrix_hash_state inner;
    struct vrix_hash_state inner_keyed;
    struct vrix_hash_state outer;
    struct vrix_hash_state outer_keyed;
    uint8_t xor_pad[VRIX_HMAC_MAX_PAD];
    uint8_t digest_pad[VRIX_MAX_DIGEST_LEN];
};

/* Holds the context pointers of the four hash states, so that they survive when the rest of an
   HMAC state is overwritten or cleared as plain memory. It saves no counters, pads or algorithm. */
struct vrix_hmac_evp_backup {
    struct vrix_hash_evp_digest inner;
    struct vrix_hash_evp_digest inner_keyed;
    struct vrix_hash_evp_digest outer;
    struct vrix_hash_evp_digest outer_keyed;
};

/* Convert with this call, not a cast: the two enums agree from 0 to 6, but 7 is MD5 with SHA-1
   there and the SSLv3 MD5 MAC here. */
int vrix_hash_hmac_alg(vrix_hash_algorithm hash_alg, vrix_hmac_algorithm *out);
int vrix_hmac_hash_alg(vrix_hmac_algorithm hmac_alg, vrix_hash_algorithm *out);
int vrix_hmac_digest_size(vrix_hmac_algorithm alg, uint8_t *out);
int vrix_hmac_xor_pad_size(vrix_hmac_algorithm alg, uint16_t *out);
int vrix_hmac_hash_block_size(vrix_hmac_algorithm alg, uint16_t *out);
int vrix_hmac_md_from_alg(vrix_hmac_algorithm alg, const EVP_MD **md);

int vrix_hmac_new(struct vrix_hmac_state *state);
int vrix_hmac_init(struct vrix_hmac_state *state, vrix_hmac_algorithm alg, const void *key, uint32_t key_size);
int vrix_hmac_update(struct vrix_hmac_state *state, const void *in, uint32_t size);
int vrix_hmac_update_u16(struct vrix_hmac_state *state, uint16_t value);
int vrix_hmac_digest(struct vrix_hmac_state *state, void *out, uint32_t size);
/* SHA-256 ends a message with at least 9 bytes of padding, so a last block holding 55 bytes needs
   one compression round and one holding 56 needs two. That difference shows in timing, which
   matters when the message length is secret. */
int vrix_hmac_digest_two_compression_rounds(struct vrix_hmac_state *state, void *out, uint32_t size);
int vrix_hmac_reset(struct vrix_hmac_state *state);
int vrix_hmac_copy(struct vrix_hmac_state *to, struct vrix_hmac_state *from);
int vrix_hmac_free(struct vrix_hmac_state *state);
int vrix_hmac_digest_verify(const void *a, const void *b, uint32_t size);
int vrix_hmac_save_evp_hash_state(struct vrix_hmac_evp_backup *backup, struct vrix_hmac_state *state);
int vrix_hmac_restore_evp_hash_state(struct vrix_hmac_evp_backup *backup, struct vrix_hmac_state *state);

#ifdef __cplusplus
}
#endif

#endif
