#ifndef KRYPTAL_HEADER_KDF_H
#define KRYPTAL_HEADER_KDF_H

/* Key derivations: SP 800-108 counter mode with HMAC, the one-step KDF of SP 800-56C in its
 * digest and HMAC forms, and the SSH key derivation of RFC 4253 section 7.2. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

OPENSSL_EXPORT int KBKDF_ctr_hmac(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                                  const uint8_t *secret, size_t secret_len, const uint8_t *info,
                                  size_t info_len);
OPENSSL_EXPORT int SSKDF_digest(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                                const uint8_t *secret, size_t secret_len, const uint8_t *info,
                                size_t info_len);
OPENSSL_EXPORT int SSKDF_hmac(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                              const uint8_t *secret, size_t secret_len, const uint8_t *info,
                              size_t info_len, const uint8_t *salt, size_t salt_len);

#define EVP_KDF_SSHKDF_TYPE_INITIAL_IV_CLI_TO_SRV 65
#define EVP_KDF_SSHKDF_TYPE_INITIAL_IV_SRV_TO_CLI 66
#define EVP_KDF_SSHKDF_TYPE_ENCRYPTION_KEY_CLI_TO_SRV 67
#define EVP_KDF_SSHKDF_TYPE_ENCRYPTION_KEY_SRV_TO_CLI 68
#define EVP_KDF_SSHKDF_TYPE_INTEGRITY_KEY_CLI_TO_SRV 69
#define EVP_KDF_SSHKDF_TYPE_INTEGRITY_KEY_SRV_TO_CLI 70

/* |key| is the shared secret K in exactly the bytes to hash; |xcghash| is H. */
OPENSSL_EXPORT int SSHKDF(const EVP_MD *evp_md, const uint8_t *key, size_t key_len,
                          const uint8_t *xcghash, size_t xcghash_len,
                          const uint8_t *session_id, size_t session_id_len, char type,
                          uint8_t *out, size_t out_len);

#if defined(__cplusplus)
}
#endif

#endif
