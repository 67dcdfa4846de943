/*
 * Declares the calls that create, share and read byte buffers. A buffer comes from existing bytes,
 * from a CBS or from an allocation the caller fills; it is then read through the data and length
 * accessors, and each reference taken is given back with CRYPTO_BUFFER_free.
 */
#ifndef KRYPTAL_HEADER_POOL_H
#define KRYPTAL_HEADER_POOL_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Immutable, reference-counted byte buffers; a pool lets equal byte strings share one. */

OPENSSL_EXPORT CRYPTO_BUFFER_POOL *CRYPTO_BUFFER_POOL_new(void);
OPENSSL_EXPORT void CRYPTO_BUFFER_POOL_free(CRYPTO_BUFFER_POOL *pool);

OPENSSL_EXPORT CRYPTO_BUFFER *CRYPTO_BUFFER_new(const uint8_t *data, size_t len,
                                                CRYPTO_BUFFER_POOL *pool);
/* The bytes must stay valid and unchanged for as long as the buffer is in use. */
OPENSSL_EXPORT CRYPTO_BUFFER *CRYPTO_BUFFER_new_from_static_data_unsafe(
    const uint8_t *data, size_t len, CRYPTO_BUFFER_POOL *pool);
/* Fill the bytes through |*out_data| before sharing the buffer, since holders rely on its contents
   not changing. */
OPENSSL_EXPORT CRYPTO_BUFFER *CRYPTO_BUFFER_alloc(uint8_t **out_data, size_t len);
OPENSSL_EXPORT void CRYPTO_BUFFER_free(CRYPTO_BUFFER *buf);
OPENSSL_EXPORT int CRYPTO_BUFFER_up_ref(CRYPTO_BUFFER *buf);
OPENSSL_EXPORT const uint8_t *CRYPTO_BUFFER_data(const CRYPTO_BUFFER *buf);
OPENSSL_EXPORT size_t CRYPTO_BUFFER_len(const CRYPTO_BUFFER *buf);
OPENSSL_EXPORT CRYPTO_BUFFER *CRYPTO_BUFFER_new_from_CBS(const CBS *cbs,
                                                         CRYPTO_BUFFER_POOL *pool);
/* A CBS is a view without ownership, so |buf| must outlive |out|. */
OPENSSL_EXPORT void CRYPTO_BUFFER_init_CBS(const CRYPTO_BUFFER *buf, CBS *out);

/* Equal hashes do not prove equal contents; confirm with CRYPTO_BUFFER_cmp. */
OPENSSL_EXPORT uint32_t CRYPTO_BUFFER_hash(const CRYPTO_BUFFER *buf);
OPENSSL_EXPORT int CRYPTO_BUFFER_cmp(const CRYPTO_BUFFER *a, const CRYPTO_BUFFER *b);

#if defined(__cplusplus)
}
#endif

#endif
