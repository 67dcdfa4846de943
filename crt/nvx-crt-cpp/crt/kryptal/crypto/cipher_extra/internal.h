#ifndef KRYPTAL_CRYPTO_CIPHER_EXTRA_INTERNAL_H
#define KRYPTAL_CRYPTO_CIPHER_EXTRA_INTERNAL_H

#include <openssl/aes.h>
#include <openssl/base.h>
#include <openssl/sha.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The argument record of the fused ChaCha20-Poly1305 kernels. After a call the first 16
 * bytes hold the tag; the caller wipes the record. */
typedef union chacha20_poly1305_kernel_args {
  struct {
    uint8_t key[32];
    uint32_t counter;
    uint8_t nonce[12];
    const uint8_t *extra_ciphertext;
    size_t extra_ciphertext_len;
  } in;
  struct {
    uint8_t tag[16];
  } out;
} chacha20_poly1305_kernel_args;

#if !defined(__cplusplus)
_Static_assert(sizeof(chacha20_poly1305_kernel_args) == 64, "kernel record layout");
#endif

/* One-pass RFC 8439 open and seal, on processors with SSE4.1. */
void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args);
void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                            size_t ad_len, chacha20_poly1305_kernel_args *args);

/* 1 when the AEADs take the fused kernels on this processor. */
int chacha20_poly1305_fused_capable(void);

/* For tests: the Poly1305 tag of |len| bytes (whole 16-byte blocks) under the one-time key
 * |key|, hashed as the AVX2 kernel hashes runs outside its key-stream steps, in the pieces
 * whose lengths (multiples of 16, summing to |len|) are |pieces|: with |lanes| 0 the scalar
 * blocks only, else the four-lane form wherever a piece is long enough, its powers of r made
 * in vectors (1) or in general-purpose registers, as a seal's first step makes them (2).
 * Returns 0 and writes nothing where the processor (or its capability words) lacks AVX2 and
 * BMI2. */
int chacha20_poly1305_hash_for_testing(uint8_t tag[16], const uint8_t key[32], const uint8_t *in,
                                       const size_t *pieces, size_t npieces, int lanes);

/* Stitched kernels: CBC-encrypt 64 × |blocks| bytes from |in| to |out| under the AES-NI
 * encryption schedule |key|, chaining from |iv| and leaving the last cipher block there, and
 * run the compression function over 64 × |blocks| bytes at |hash_in|, updating only the
 * chaining words of |ctx|. |blocks| ≥ 1; |out| may equal |in|; |hash_in| may point into the
 * plaintext ahead of |in|. */
void aesni_cbc_sha1_enc(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                        uint8_t iv[16], SHA_CTX *ctx, const uint8_t *hash_in);
void aesni_cbc_sha256_enc(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                          uint8_t iv[16], SHA256_CTX *ctx, const uint8_t *hash_in);

#if defined(__cplusplus)
}
#endif

#endif
