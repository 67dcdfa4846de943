/* The front end of the symmetric ciphers: sizes, states and key material, whatever the platform. */

#include <nvx/cal/symmetric_cipher.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/device_random.h>
#include <nvx/common/error.h>

#include "cal_private.h"

/* Inputs above this go through the platform's signed 32-bit lengths with room for a block. */
#define NVX_CIPHER_MAX_INPUT(BLOCK) ((size_t)0x7FFFFFFF - (BLOCK))

/* A random source that cannot be read (no file descriptor left) fails the call, leaving `out` as it was. */
int nvx_symmetric_cipher_generate_initialization_vector(
    size_t len_bytes,
    bool is_counter_mode,
    struct nvx_byte_buf *out) {
    size_t rand_len = is_counter_mode ? len_bytes - sizeof(uint32_t) : len_bytes;
    if (nvx_device_random_buffer_append(out, rand_len)) {
        return NVX_OP_ERR;
    }
    if (is_counter_mode) {
        /* A counter block whose counter starts at 1. */
        nvx_byte_buf_write_be32(out, 1);
    }
    return NVX_OP_SUCCESS;
}

int nvx_symmetric_cipher_generate_key(size_t key_len_bytes, struct nvx_byte_buf *out) {
    return nvx_device_random_buffer_append(out, key_len_bytes);
}

int nvx_symmetric_cipher_try_ensure_sufficient_buffer_space(struct nvx_byte_buf *buf, size_t size) {
    if (buf->capacity - buf->len < size) {
        /* Growth by doubling: a stream fed in small pieces must not copy its output over and over. */
        return nvx_byte_buf_reserve_smart_relative(buf, size);
    }
    return NVX_OP_SUCCESS;
}

int nvx_cal_cipher_take_material(
    struct nvx_symmetric_cipher *cipher,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv,
    size_t iv_length,
    bool counter_mode) {

    /* A cipher must never go on with a key or IV it could not copy. */
    if (key != NULL) {
        if (nvx_byte_buf_init_copy_from_cursor(&cipher->key, cipher->allocator, *key)) {
            return NVX_OP_ERR;
        }
    } else {
        if (nvx_byte_buf_init(&cipher->key, cipher->allocator, NVX_AES_256_KEY_BYTE_LEN) ||
            nvx_symmetric_cipher_generate_key(NVX_AES_256_KEY_BYTE_LEN, &cipher->key)) {
            return NVX_OP_ERR;
        }
    }
    if (iv_length == 0) {
        return NVX_OP_SUCCESS;
    }
    if (iv != NULL) {
        return nvx_byte_buf_init_copy_from_cursor(&cipher->iv, cipher->allocator, *iv);
    } else {
        if (nvx_byte_buf_init(&cipher->iv, cipher->allocator, iv_length)) {
            return NVX_OP_ERR;
        }
        return nvx_symmetric_cipher_generate_initialization_vector(iv_length, counter_mode, &cipher->iv);
    }
    return NVX_OP_SUCCESS;
}

void nvx_symmetric_cipher_destroy(struct nvx_symmetric_cipher *cipher) {
    if (cipher != NULL) {
        cipher->vtable->destroy(cipher);
    }
}

static int s_check_input(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input) {
    if (input.len > NVX_CIPHER_MAX_INPUT(cipher->block_size)) {
        return nvx_raise_error(NVX_ERROR_CAL_BUFFER_TOO_LARGE_FOR_ALGORITHM);
    }
    if (cipher->state != NVX_SYMMETRIC_CIPHER_READY) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    return NVX_OP_SUCCESS;
}

int nvx_symmetric_cipher_encrypt(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor to_encrypt, struct nvx_byte_buf *out) {
    if (s_check_input(cipher, to_encrypt)) {
        return NVX_OP_ERR;
    }
    return cipher->vtable->encrypt(cipher, to_encrypt, out);
}

int nvx_symmetric_cipher_decrypt(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor to_decrypt, struct nvx_byte_buf *out) {
    if (s_check_input(cipher, to_decrypt)) {
        return NVX_OP_ERR;
    }
    return cipher->vtable->decrypt(cipher, to_decrypt, out);
}

static int s_finalize(
    struct nvx_symmetric_cipher *cipher,
    int (*operation)(struct nvx_symmetric_cipher *, struct nvx_byte_buf *),
    struct nvx_byte_buf *out) {

    if (cipher->state != NVX_SYMMETRIC_CIPHER_READY) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    int result = operation(cipher, out);
    if (cipher->state != NVX_SYMMETRIC_CIPHER_ERROR) {
        cipher->state = NVX_SYMMETRIC_CIPHER_FINALIZED;
    }
    return result;
}

int nvx_symmetric_cipher_finalize_encryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    return s_finalize(cipher, cipher->vtable->finalize_encryption, out);
}

int nvx_symmetric_cipher_finalize_decryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    return s_finalize(cipher, cipher->vtable->finalize_decryption, out);
}

int nvx_symmetric_cipher_reset(struct nvx_symmetric_cipher *cipher) {
    int result = cipher->vtable->reset(cipher);
    if (result == NVX_OP_SUCCESS) {
        cipher->state = NVX_SYMMETRIC_CIPHER_READY;
    }
    return result;
}

struct nvx_byte_cursor nvx_symmetric_cipher_get_tag(const struct nvx_symmetric_cipher *cipher) {
    return nvx_byte_cursor_from_buf(&cipher->tag);
}

void nvx_symmetric_cipher_set_tag(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor tag) {
    nvx_byte_buf_clean_up_secure(&cipher->tag);
    nvx_byte_buf_init_copy_from_cursor(&cipher->tag, cipher->allocator, tag);
}

struct nvx_byte_cursor nvx_symmetric_cipher_get_initialization_vector(const struct nvx_symmetric_cipher *cipher) {
    return nvx_byte_cursor_from_buf(&cipher->iv);
}

struct nvx_byte_cursor nvx_symmetric_cipher_get_key(const struct nvx_symmetric_cipher *cipher) {
    return nvx_byte_cursor_from_buf(&cipher->key);
}

bool nvx_symmetric_cipher_is_good(const struct nvx_symmetric_cipher *cipher) {
    return cipher != NULL && cipher->state == NVX_SYMMETRIC_CIPHER_READY;
}

enum nvx_symmetric_cipher_state nvx_symmetric_cipher_get_state(const struct nvx_symmetric_cipher *cipher) {
    return cipher->state;
}
