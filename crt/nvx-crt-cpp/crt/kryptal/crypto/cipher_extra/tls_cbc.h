#ifndef KRYPTAL_CRYPTO_CIPHER_EXTRA_TLS_CBC_H
#define KRYPTAL_CRYPTO_CIPHER_EXTRA_TLS_CBC_H

#include <openssl/base.h>
#include <openssl/sha.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Checks the padding of a decrypted record (data || MAC || padding) in constant time.
 * Returns 0 only for a record publicly shorter than mac_size + 1. Otherwise 1, with
 * |*out_padding_ok| all ones for good padding and |*out_len| the record length less the
 * padding (the whole length when the padding is bad). */
int EVP_tls_cbc_remove_padding(uint64_t *out_padding_ok, size_t *out_len, const uint8_t *in,
                               size_t in_len, size_t block_size, size_t mac_size);

/* Copies the |md_size| bytes that end at the secret |in_len| without a secret-dependent
 * index. Needs orig_len >= in_len >= md_size, in_len >= orig_len - 256, md_size <= 64. */
void EVP_tls_cbc_copy_mac(uint8_t *out, size_t md_size, const uint8_t *in, size_t in_len,
                          size_t orig_len);

/* 1 for SHA-1, SHA-256 and SHA-384. */
int EVP_tls_cbc_record_digest_supported(const EVP_MD *md);

/* The HMAC of |header| (13 bytes) || data[0, data_size) at a cost that depends only on
 * |data_plus_mac_plus_padding_size|. 0 for an unsupported digest (|*md_out_size| 0), a key
 * longer than the digest's block, or lengths out of range. */
int EVP_tls_cbc_digest_record(const EVP_MD *md, uint8_t *md_out, size_t *md_out_size,
                              const uint8_t header[13], const uint8_t *data, size_t data_size,
                              size_t data_plus_mac_plus_padding_size, const uint8_t *mac_secret,
                              unsigned mac_secret_length);

#if defined(__cplusplus)
}
#endif

#endif
