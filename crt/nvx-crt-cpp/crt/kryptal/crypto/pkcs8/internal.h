#ifndef KRYPTAL_CRYPTO_PKCS8_INTERNAL_H
#define KRYPTAL_CRYPTO_PKCS8_INTERNAL_H

#include <openssl/base.h>
#include <openssl/bytestring.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Purpose bytes of the PKCS#12 key derivation. */
#define PKCS12_KEY_ID 1
#define PKCS12_IV_ID 2
#define PKCS12_MAC_ID 3

/* The PKCS#12 key derivation (RFC 7292 appendix B.2). A null |pass| is no password at all,
 * unlike an empty one, which still carries the two-byte terminator. */
int pkcs12_key_gen(const char *pass, size_t pass_len, const uint8_t *salt, size_t salt_len,
                   uint8_t id, uint32_t iterations, size_t out_len, uint8_t *out,
                   const EVP_MD *md);

/* 1 for an iteration count this library will run: 1 to 100,000,000. */
int pkcs12_iterations_acceptable(uint64_t iterations);

/* Decrypts |in| with the scheme of the AlgorithmIdentifier in |algorithm|; the plaintext is
 * a new buffer in |*out|. */
int pkcs8_pbe_decrypt(uint8_t **out, size_t *out_len, CBS *algorithm, const char *pass,
                      size_t pass_len, const uint8_t *in, size_t in_len);

struct pbe_suite {
  int pbe_nid;
  uint8_t oid[10];
  uint8_t oid_len;
  const EVP_CIPHER *(*cipher_func)(void);
  const EVP_MD *(*md_func)(void);
  /* Reads the scheme's parameters and prepares |ctx| for decryption. */
  int (*decrypt_init)(const struct pbe_suite *suite, EVP_CIPHER_CTX *ctx, const char *pass,
                      size_t pass_len, CBS *param);
};

/* Writes the AlgorithmIdentifier of a PKCS#12 scheme and prepares |ctx| to encrypt. */
int pkcs12_pbe_encrypt_init(CBB *out, EVP_CIPHER_CTX *ctx, int pbe_nid, uint32_t iterations,
                            const char *pass, size_t pass_len, const uint8_t *salt,
                            size_t salt_len);

int PKCS5_pbe2_encrypt_init(CBB *out, EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher,
                            uint32_t iterations, const char *pass, size_t pass_len,
                            const uint8_t *salt, size_t salt_len);
int PKCS5_pbe2_decrypt_init(const struct pbe_suite *suite, EVP_CIPHER_CTX *ctx,
                            const char *pass, size_t pass_len, CBS *param);

#if defined(__cplusplus)
}
#endif

#endif
