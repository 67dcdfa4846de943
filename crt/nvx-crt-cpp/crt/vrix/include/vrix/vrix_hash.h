/* Streaming hashes over the crypto library's digests. */
#ifndef VRIX_HASH_H
#define VRIX_HASH_H

#include <stdbool.h>
#include <stdint.h>

#include <openssl/digest.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Streams data through a digest behind a small table of function pointers, so a state is tied to
   an implementation as well as to an algorithm. A state is created with new, given an algorithm
   with init, fed by any number of updates and finished by digest; reset prepares it for another
   message and free ends its life. The state also tracks whether it can take input and how many
   bytes it has taken. The algorithm numbers run without gaps from zero, which lets them size the
   table of crypto-library digests. */
typedef enum {
    VRIX_HASH_NONE = 0,
    VRIX_HASH_MD5,
    VRIX_HASH_SHA1,
    VRIX_HASH_SHA224,
    VRIX_HASH_SHA256,
    VRIX_HASH_SHA384,
    VRIX_HASH_SHA512,
    VRIX_HASH_MD5_SHA1,
    VRIX_HASH_SHAKE256,
    /* Must stay last: the implicit numbering makes it 9, the number of values before it including
       VRIX_HASH_NONE, and vrix_evp_mds takes its length from it. */
    VRIX_HASH_ALGS_COUNT
} vrix_hash_algorithm;

/* SHA-512 gives the longest fixed-length digest here, 512 / 8 = 64 bytes; MD5 and SHA-1 side by
   side need only 16 + 20 = 36. */
#define VRIX_MAX_DIGEST_LEN 64

/* The crypto-library binding of a hash state; moved as a unit by save and restore. */
struct vrix_hash_evp_digest {
    /* Copying this struct copies the pointer, not the digest's progress, so afterwards two holders
       share one context and only one of them may free it. */
    EVP_MD_CTX *ctx;
};

struct vrix_hash_state;
struct vrix_hash_impl {
    int (*alloc)(struct vrix_hash_state *state);
    int (*init)(struct vrix_hash_state *state, vrix_hash_algorithm alg);
    int (*update)(struct vrix_hash_state *state, const void *data, uint32_t size);
    int (*digest)(struct vrix_hash_state *state, void *out, uint32_t size);
    int (*copy)(struct vrix_hash_state *to, struct vrix_hash_state *from);
    int (*reset)(struct vrix_hash_state *state);
    int (*free)(struct vrix_hash_state *state);
};

struct vrix_hash_state {
    const struct vrix_hash_impl *hash_impl;
    vrix_hash_algorithm alg;
    uint8_t is_ready_for_input;
    /* Wider than the 32-bit size of a single update, because the total over many updates can pass
       4 GiB. */
    uint64_t currently_in_hash;
    struct vrix_hash_evp_digest digest;
};

/* One slot for each algorithm number, so a change to the enum's order has to be matched in the
   table. */
extern const EVP_MD *vrix_evp_mds[VRIX_HASH_ALGS_COUNT];
extern const struct vrix_hash_impl vrix_evp_hash;

int vrix_hash_algorithms_init(void);
int vrix_hash_algorithms_cleanup(void);
bool vrix_hash_supports_shake(void);
bool vrix_hash_use_custom_md5_sha1(void);
const EVP_MD *vrix_hash_alg_to_evp_md(vrix_hash_algorithm alg);
int vrix_hash_digest_size(vrix_hash_algorithm alg, uint8_t *out);
bool vrix_hash_is_available(vrix_hash_algorithm alg);

int vrix_hash_new(struct vrix_hash_state *state);
int vrix_hash_init(struct vrix_hash_state *state, vrix_hash_algorithm alg);
int vrix_hash_update(struct vrix_hash_state *state, const void *data, uint32_t size);
int vrix_hash_digest(struct vrix_hash_state *state, void *out, uint32_t size);
int vrix_hash_copy(struct vrix_hash_state *to, struct vrix_hash_state *from);
int vrix_hash_reset(struct vrix_hash_state *state);
int vrix_hash_free(struct vrix_hash_state *state);
int vrix_hash_state_validate(struct vrix_hash_state *state);
int vrix_hash_is_ready_for_input(struct vrix_hash_state *state);
int vrix_hash_get_currently_in_hash_total(struct vrix_hash_state *state, uint64_t *out);

int vrix_evp_hash_new(struct vrix_hash_state *state);
int vrix_evp_hash_init(struct vrix_hash_state *state, vrix_hash_algorithm alg);
int vrix_evp_hash_update(struct vrix_hash_state *state, const void *data, uint32_t size);
int vrix_evp_hash_digest(struct vrix_hash_state *state, void *out, uint32_t size);
int vrix_evp_hash_copy(struct vrix_hash_state *to, struct vrix_hash_state *from);
int vrix_evp_hash_reset(struct vrix_hash_state *state);
int vrix_evp_hash_free(struct vrix_hash_state *state);

#ifdef __cplusplus
}
#endif

#endif
