#ifndef NVX_CAL_SYMMETRIC_CIPHER_H
#define NVX_CAL_SYMMETRIC_CIPHER_H

#include <nvx/cal/cal.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

#define NVX_AES_256_CIPHER_BLOCK_SIZE 16
#define NVX_AES_256_KEY_BIT_LEN 256
#define NVX_AES_256_KEY_BYTE_LEN (NVX_AES_256_KEY_BIT_LEN / 8)

struct nvx_symmetric_cipher;

enum nvx_symmetric_cipher_state {
    NVX_SYMMETRIC_CIPHER_READY = 0,
    NVX_SYMMETRIC_CIPHER_FINALIZED = 1,
    NVX_SYMMETRIC_CIPHER_ERROR = 2,
};

struct nvx_symmetric_cipher_vtable {
    const char *alg_name;
    const char *provider;
    void (*destroy)(struct nvx_symmetric_cipher *cipher);
    int (*reset)(struct nvx_symmetric_cipher *cipher);
    int (*encrypt)(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input, struct nvx_byte_buf *out);
    int (*decrypt)(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input, struct nvx_byte_buf *out);
    int (*finalize_encryption)(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out);
    int (*finalize_decryption)(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out);
};

/* The generic part; the platform part follows in the same zeroed block. */
struct nvx_symmetric_cipher {
    struct nvx_allocator *allocator;
    struct nvx_symmetric_cipher_vtable *vtable;
    struct nvx_byte_buf iv;
    struct nvx_byte_buf key;
    struct nvx_byte_buf aad;
    struct nvx_byte_buf tag;
    size_t block_size;
    size_t key_length_bits;
    enum nvx_symmetric_cipher_state state;
    void *impl;
};

/*
 * AES-256 ciphers. A key given must be 32 bytes (else NVX_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM);
 * an IV given must be 16 bytes for CBC and CTR, 12 for GCM (else
 * NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM). Missing ones are generated from the
 * system random device (CTR: 12 random bytes and a counter starting at 1). Null on failure.
 */
NVX_COMMON_API struct nvx_symmetric_cipher *nvx_aes_cbc_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv);
NVX_COMMON_API struct nvx_symmetric_cipher *nvx_aes_ctr_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv);
NVX_COMMON_API struct nvx_symmetric_cipher *nvx_aes_gcm_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv,
    const struct nvx_byte_cursor *aad);
/* RFC 3394: the input is gathered and wrapped (or unwrapped) at finalisation. */
NVX_COMMON_API struct nvx_symmetric_cipher *nvx_aes_keywrap_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key);

NVX_COMMON_API void nvx_symmetric_cipher_destroy(struct nvx_symmetric_cipher *cipher);

/*
 * Append output to out, growing it when it can grow and is short of room (input plus a block
 * less one for these, one block for the finalisations); a buffer that cannot grow fails with
 * NVX_ERROR_SHORT_BUFFER. Only in the ready state (else NVX_ERROR_INVALID_STATE). A cipher
 * serves one direction between resets.
 */
NVX_COMMON_API int nvx_symmetric_cipher_encrypt(
    struct nvx_symmetric_cipher *cipher,
    struct nvx_byte_cursor to_encrypt,
    struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_symmetric_cipher_decrypt(
    struct nvx_symmetric_cipher *cipher,
    struct nvx_byte_cursor to_decrypt,
    struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_symmetric_cipher_finalize_encryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_symmetric_cipher_finalize_decryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out);
/* Back to ready with the same key, IV and associated data (GCM forgets its tag). */
NVX_COMMON_API int nvx_symmetric_cipher_reset(struct nvx_symmetric_cipher *cipher);

NVX_COMMON_API struct nvx_byte_cursor nvx_symmetric_cipher_get_tag(const struct nvx_symmetric_cipher *cipher);
/* GCM decryption needs the 16-byte tag set before it; a copy is kept. */
NVX_COMMON_API void nvx_symmetric_cipher_set_tag(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor tag);
NVX_COMMON_API struct nvx_byte_cursor nvx_symmetric_cipher_get_initialization_vector(
    const struct nvx_symmetric_cipher *cipher);
NVX_COMMON_API struct nvx_byte_cursor nvx_symmetric_cipher_get_key(const struct nvx_symmetric_cipher *cipher);
NVX_COMMON_API bool nvx_symmetric_cipher_is_good(const struct nvx_symmetric_cipher *cipher);
NVX_COMMON_API enum nvx_symmetric_cipher_state nvx_symmetric_cipher_get_state(const struct nvx_symmetric_cipher *cipher);

NVX_COMMON_API int nvx_symmetric_cipher_generate_initialization_vector(
    size_t len_bytes,
    bool is_counter_mode,
    struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_symmetric_cipher_generate_key(size_t key_len_bytes, struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_symmetric_cipher_try_ensure_sufficient_buffer_space(struct nvx_byte_buf *buf, size_t size);

NVX_EXTERN_C_END

#endif
