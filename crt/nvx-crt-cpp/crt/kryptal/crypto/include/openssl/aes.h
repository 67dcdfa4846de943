#ifndef KRYPTAL_HEADER_AES_H
#define KRYPTAL_HEADER_AES_H

/* The AES block cipher (128-bit blocks, 128, 192 and 256-bit keys), its raw modes and
 * key wrap. Key sizes passed to these functions are in bits. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define AES_ENCRYPT 1
#define AES_DECRYPT 0

#define AES_MAXNR 14
#define AES_BLOCK_SIZE 16

/* The expanded key. The assembly-level kernels read round key i at byte 16*i and
 * |rounds| directly after the 240 bytes of round keys, so the layout is fixed. A schedule
 * is only meaningful to the implementation that built it. */
struct aes_key_st {
  uint32_t round_keys[4 * (AES_MAXNR + 1)];
  unsigned rounds;
};
typedef struct aes_key_st AES_KEY;

/* Returns 0 on success, -1 for a null key or schedule, -2 for a size other than 128, 192
 * or 256 bits. A failure leaves |aeskey| untouched. */
OPENSSL_EXPORT int AES_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey);
OPENSSL_EXPORT int AES_set_decrypt_key(const uint8_t *key, unsigned bits, AES_KEY *aeskey);

/* One block; |in| and |out| may be the same buffer. */
OPENSSL_EXPORT void AES_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);
OPENSSL_EXPORT void AES_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key);

/* Raw modes. |num| is the offset into the current key-stream block (0..15). */
OPENSSL_EXPORT void AES_ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                       const AES_KEY *key, uint8_t ivec[AES_BLOCK_SIZE],
                                       uint8_t ecount_buf[AES_BLOCK_SIZE], unsigned int *num);
/* One block: |enc| equal to AES_ENCRYPT encrypts, anything else decrypts. */
OPENSSL_EXPORT void AES_ecb_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key,
                                    const int enc);
/* Whole blocks only: bytes past the last whole block of |len| are neither read nor
 * written. */
OPENSSL_EXPORT void AES_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                    const AES_KEY *key, uint8_t *ivec, const int enc);
OPENSSL_EXPORT void AES_ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                       const AES_KEY *key, uint8_t *ivec, int *num);
OPENSSL_EXPORT void AES_cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                       const AES_KEY *key, uint8_t *ivec, int *num, int enc);
OPENSSL_EXPORT void AES_cfb8_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                     const AES_KEY *key, uint8_t *ivec, int *num, int enc);
/* |bits| is the length in bits. */
OPENSSL_EXPORT void AES_cfb1_encrypt(const uint8_t *in, uint8_t *out, size_t bits,
                                     const AES_KEY *key, uint8_t *ivec, int *num, int enc);

/* Key wrap (RFC 3394). |iv| null selects the default integrity value A6A6A6A6A6A6A6A6.
 * Wrap returns in_len + 8 or -1; unwrap returns in_len - 8 or -1. A failed unwrap leaves
 * zeros where it wrote. */
OPENSSL_EXPORT int AES_wrap_key(const AES_KEY *key, const uint8_t *iv, uint8_t *out,
                                const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int AES_unwrap_key(const AES_KEY *key, const uint8_t *iv, uint8_t *out,
                                  const uint8_t *in, size_t in_len);

/* Key wrap with padding (RFC 5649). Return 1 with |*out_len| set, or 0 with it 0. */
OPENSSL_EXPORT int AES_wrap_key_padded(const AES_KEY *key, uint8_t *out, size_t *out_len,
                                       size_t max_out, const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int AES_unwrap_key_padded(const AES_KEY *key, uint8_t *out, size_t *out_len,
                                         size_t max_out, const uint8_t *in, size_t in_len);

#if defined(__cplusplus)
}
#endif

#endif
