/* Streaming and one-shot XXH64 and XXH3 over the xxHash library. */

#include <nvx/checksums/xxhash.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <stdlib.h>
#include <string.h>

/* The XXH3 state is 64-byte aligned inside a block with room to slide; the byte before it says by how much. */
#define NVX_XXH3_BLOCK_SIZE 640
/* The slide takes up to 64 of the 640 bytes, so the state itself must fit in the remaining 576. */
#define NVX_XXH3_ALIGNMENT 64

typedef XXH64_hash_t(nvx_xxh3_64_seed_fn)(const void *input, size_t len, XXH64_hash_t seed);
typedef XXH128_hash_t(nvx_xxh3_128_seed_fn)(const void *input, size_t len, XXH64_hash_t seed);
typedef XXH_errorcode(nvx_xxh3_update_fn)(XXH3_state_t *state, const void *input, size_t len);

/* Written only by library initialisation. */
static struct nvx_allocator *s_state_allocator;
/* These three pointers are null until nvx_checksums_xxhash_init runs. The code that calls through
   them asserts this first. */
static nvx_xxh3_64_seed_fn *s_x86_XXH3_64_seed_compute;
static nvx_xxh3_128_seed_fn *s_x86_XXH3_128_seed_compute;
static nvx_xxh3_update_fn *s_x86_XXH3_update;

/* The part of a hash that depends on the algorithm. s_new picks the three functions once, and the
   public calls go through them without looking at the type again. */
struct nvx_xxhash_impl {
    /* For XXH64 this is the start of the allocated block. For XXH3 it points inside the block, so
       it must be released through free_fn. */
    void *state;
    /* The allocator the state came from, kept so the state goes back to it whatever a later init sets. */
    struct nvx_allocator *state_allocator;
    int (*update_fn)(struct nvx_xxhash_impl *impl, struct nvx_byte_cursor data);
    /* Takes a const impl, as writing a digest leaves the running state as it was; a caller may
       finalize, update further and finalize again. */
    int (*finalize_fn)(const struct nvx_xxhash_impl *impl, struct nvx_byte_buf *out);
    /* Releases the state alone. The memory of this struct and of the hash is released by
       nvx_xxhash_destroy. */
    void (*free_fn)(struct nvx_xxhash_impl *impl);
};

/* Must run before an XXH3 hash is updated and before an XXH3 one-shot over 240 bytes; XXH64 works
   without it. A null allocator makes later states come from malloc. The stores are plain and
   unsynchronised, so finish this call before other threads start hashing. */
void nvx_checksums_xxhash_init(struct nvx_allocator *allocator) {
    s_state_allocator = allocator;
    s_x86_XXH3_64_seed_compute = XXH3_64bits_withSeed_dispatch;
    s_x86_XXH3_128_seed_compute = XXH3_128bits_withSeed_dispatch;
    /* One update pointer serves both digest widths, because XXH3 consumes input the same way for
       64 and 128 bits and they differ in the final digest. */
    s_x86_XXH3_update = XXH3_64bits_update_dispatch;
}

static void *s_state_acquire(struct nvx_allocator *allocator, size_t size) {
    return allocator != NULL ? allocator->mem_acquire(allocator, size) : malloc(size);
}

/* Must be given the same allocator that s_state_acquire got, null included, or memory from malloc
   would go to an allocator and the reverse. */
static void s_state_release(struct nvx_allocator *allocator, void *ptr) {
    if (allocator != NULL) {
        allocator->mem_release(allocator, ptr);
    } else {
        free(ptr);
    }
}

/* Digest output. */

/* Digests go out big-endian, the library's canonical form; written in place, as small inputs hash in nanoseconds. */
static inline void s_store_be64(uint8_t *p, uint64_t v) {
    /* The swap assumes a little-endian host. A digest of 0x0102030405060708 is then stored with 01
       first. Using memcpy allows p to have any alignment. */
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof(v));
}

static int s_write_u64(struct nvx_byte_buf *out, uint64_t digest) {
    /* The subtraction is unsigned and relies on len not exceeding capacity. With capacity 40 and
       len 33 only 7 bytes are free, so the call fails and leaves the buffer untouched. */
    if (out->capacity - out->len < 8) {
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    s_store_be64(out->buffer + out->len, digest);
    out->len += 8;
    return NVX_OP_SUCCESS;
}

static int s_write_u128(struct nvx_byte_buf *out, XXH128_hash_t digest) {
    /* Checks room for both halves before the first store, so a failure cannot leave half a digest
       behind. The high half goes first, as the canonical order requires. */
    if (out->capacity - out->len < 16) {
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    s_store_be64(out->buffer + out->len, digest.high64);
    s_store_be64(out->buffer + out->len + 8, digest.low64);
    out->len += 16;
    return NVX_OP_SUCCESS;
}

/* XXH64 */

static int s_xxh64_update(struct nvx_xxhash_impl *impl, struct nvx_byte_cursor data) {
    /* A cursor with a null pointer counts as empty input and succeeds without touching the state. */
    if (data.ptr == NULL) {
        return NVX_OP_SUCCESS;
    }
    XXH64_update(impl->state, data.ptr, data.len);
    return NVX_OP_SUCCESS;
}

static int s_xxh64_finalize(const struct nvx_xxhash_impl *impl, struct nvx_byte_buf *out) {
    return s_write_u64(out, XXH64_digest(impl->state));
}

static void s_xxh64_free(struct nvx_xxhash_impl *impl) {
    s_state_release(impl->state_allocator, impl->state);
}

/* XXH3 */

static XXH3_state_t *s_xxh3_state_new(struct nvx_allocator *allocator) {
    uint8_t *block = s_state_acquire(allocator, NVX_XXH3_BLOCK_SIZE);
    if (block == NULL) {
        return NULL;
    }
    /* 1 to 64 bytes in, so there is always a byte before the state for the distance. */
    size_t offset = NVX_XXH3_ALIGNMENT - ((uintptr_t)block & (NVX_XXH3_ALIGNMENT - 1));
    /* The distance is at most 64, so it fits in one byte. For a block address ending in 0x10 the
       offset is 48 and the distance is kept in byte 47; for an already aligned block it is 64,
       kept in byte 63. */
    block[offset - 1] = (uint8_t)offset;
    return (XXH3_state_t *)(void *)(block + offset);
}

static void s_xxh3_free(struct nvx_xxhash_impl *impl) {
    uint8_t *state = impl->state;
    /* The allocator must get back the address it handed out. The byte before the state says how
       far the state was moved, so subtracting it gives the start of the block. */
    s_state_release(impl->state_allocator, state - state[-1]);
}

static int s_xxh3_update(struct nvx_xxhash_impl *impl, struct nvx_byte_cursor data) {
    /* Stops at once if the library was not initialised, instead of calling through a null pointer. */
    NVX_FATAL_ASSERT_TEXT_(s_x86_XXH3_update != NULL, "s_x86_XXH3_update");
    if (s_x86_XXH3_update(impl->state, data.ptr, data.len) != XXH_OK) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    return NVX_OP_SUCCESS;
}

static int s_xxh3_64_finalize(const struct nvx_xxhash_impl *impl, struct nvx_byte_buf *out) {
    return s_write_u64(out, XXH3_64bits_digest(impl->state));
}

static int s_xxh3_128_finalize(const struct nvx_xxhash_impl *impl, struct nvx_byte_buf *out) {
    return s_write_u128(out, XXH3_128bits_digest(impl->state));
}

/* Creation */

static struct nvx_xxhash *s_new(struct nvx_allocator *allocator, enum nvx_xxhash_type type, uint64_t seed) {
    /* Read once, so the allocator that supplies the state is also the one recorded in impl, even
       if a later init replaces the global. */
    struct nvx_allocator *state_allocator = s_state_allocator;
    void *state = NULL;
    if (type == NVX_XXHASH_TYPE_XXH64) {
        /* The XXH64 state is used where the allocator puts it. The XXH3 state goes through
           s_xxh3_state_new to get its 64-byte alignment. */
        state = s_state_acquire(state_allocator, sizeof(XXH64_state_t));
    } else {
        state = s_xxh3_state_new(state_allocator);
    }
    if (state == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        return NULL;
    }

    struct nvx_xxhash *hash = NULL;
    struct nvx_xxhash_impl *impl = NULL;
    if (!nvx_mem_acquire_many(allocator, 2, &hash, sizeof(struct nvx_xxhash), &impl, sizeof(struct nvx_xxhash_impl))) {
        /* The free functions expect an impl, and none could be allocated. This temporary one on
           the stack carries the two fields they read, so the state is not leaked. */
        struct nvx_xxhash_impl unused = {.state = state, .state_allocator = state_allocator};
        if (type == NVX_XXHASH_TYPE_XXH64) {
            s_xxh64_free(&unused);
        } else {
            s_xxh3_free(&unused);
        }
        return NULL;
    }
    /* From here nothing can fail. The state belongs to the hash and is released by
       nvx_xxhash_destroy. */
    hash->allocator = allocator;
    hash->type = type;
    hash->impl = impl;
    impl->state = state;
    impl->state_allocator = state_allocator;
    /* Each case resets the fresh state with the seed before the hash is handed out, so the first
       update finds it initialised. The reset, digest and free functions must belong to the same
       algorithm as the state acquired above. */
    switch (type) {
        case NVX_XXHASH_TYPE_XXH64:
            XXH64_reset(state, seed);
            impl->update_fn = s_xxh64_update;
            impl->finalize_fn = s_xxh64_finalize;
            impl->free_fn = s_xxh64_free;
            break;
        case NVX_XXHASH_TYPE_XXH3_64:
            XXH3_64bits_reset_withSeed(state, seed);
            impl->update_fn = s_xxh3_update;
            impl->finalize_fn = s_xxh3_64_finalize;
            impl->free_fn = s_xxh3_free;
            break;
        case NVX_XXHASH_TYPE_XXH3_128:
            /* Shares update and free with the 64-bit variant; the reset and the finalize function
               are what set it apart. */
            XXH3_128bits_reset_withSeed(state, seed);
            impl->update_fn = s_xxh3_update;
            impl->finalize_fn = s_xxh3_128_finalize;
            impl->free_fn = s_xxh3_free;
            break;
    }
    return hash;
}

/* The caller owns the result and passes it to nvx_xxhash_destroy. Null means that the state or the
   hash could not be allocated. The same holds for the two functions below. */
struct nvx_xxhash *nvx_xxhash64_new(struct nvx_allocator *allocator, uint64_t seed) {
    return s_new(allocator, NVX_XXHASH_TYPE_XXH64, seed);
}

struct nvx_xxhash *nvx_xxhash3_64_new(struct nvx_allocator *allocator, uint64_t seed) {
    return s_new(allocator, NVX_XXHASH_TYPE_XXH3_64, seed);
}

struct nvx_xxhash *nvx_xxhash3_128_new(struct nvx_allocator *allocator, uint64_t seed) {
    return s_new(allocator, NVX_XXHASH_TYPE_XXH3_128, seed);
}

/* May be called any number of times; the pieces hash as if they had been one buffer. */
int nvx_xxhash_update(struct nvx_xxhash *hash, struct nvx_byte_cursor data) {
    if (hash == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return hash->impl->update_fn(hash->impl, data);
}

int nvx_xxhash_finalize(struct nvx_xxhash *hash, struct nvx_byte_buf *out) {
    if (hash == NULL || out == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* The library's digest reads the running state without changing it. */
    return hash->impl->finalize_fn(hash->impl, out);
}

void nvx_xxhash_destroy(struct nvx_xxhash *hash) {
    if (hash == NULL) {
        return;
    }
    /* The state must go first: impl is reached through hash, and the next call releases that
       memory. The state may also come from a different allocator than the hash. */
    hash->impl->free_fn(hash->impl);
    nvx_mem_release(hash->allocator, hash);
}

/* One-shots */

/* Up to this many bytes XXH3 runs its short-input code, which has no vector kernel. */
#define NVX_XXH3_MIDSIZE_MAX 240

/* Needs neither a state nor library initialisation, since it calls XXH64 directly. */
int nvx_xxhash64_compute(uint64_t seed, struct nvx_byte_cursor data, struct nvx_byte_buf *out) {
    if (out == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return s_write_u64(out, XXH64(data.ptr, data.len, seed));
}

int nvx_xxhash3_64_compute(uint64_t seed, struct nvx_byte_cursor data, struct nvx_byte_buf *out) {
    if (out == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Inputs of up to 240 bytes call the library directly and so work before initialisation; from
       241 bytes on the pointer set by init is needed. Both paths produce the same digest for the
       same data and seed. */
    if (data.len <= NVX_XXH3_MIDSIZE_MAX) {
        return s_write_u64(out, XXH3_64bits_withSeed(data.ptr, data.len, seed));
    }
    NVX_FATAL_ASSERT_TEXT_(s_x86_XXH3_64_seed_compute != NULL, "s_x86_XXH3_64_seed_compute");
    return s_write_u64(out, s_x86_XXH3_64_seed_compute(data.ptr, data.len, seed));
}

int nvx_xxhash3_128_compute(uint64_t seed, struct nvx_byte_cursor data, struct nvx_byte_buf *out) {
    if (out == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* The same split at 240 bytes as in the 64-bit version, but the output needs 16 free bytes. */
    if (data.len <= NVX_XXH3_MIDSIZE_MAX) {
        return s_write_u128(out, XXH3_128bits_withSeed(data.ptr, data.len, seed));
    }
    NVX_FATAL_ASSERT_TEXT_(s_x86_XXH3_128_seed_compute != NULL, "s_x86_XXH3_128_seed_compute");
    return s_write_u128(out, s_x86_XXH3_128_seed_compute(data.ptr, data.len, seed));
}
