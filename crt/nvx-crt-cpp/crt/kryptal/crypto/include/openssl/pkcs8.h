#ifndef KRYPTAL_HEADER_PKCS8_H
#define KRYPTAL_HEADER_PKCS8_H

/* Private keys encrypted under a password (EncryptedPrivateKeyInfo) with the PKCS#12
 * schemes or PBES2, and the PrivateKeyInfo record. */

#include <openssl/asn1.h>
#include <stdio.h>

#include <openssl/base.h>
#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/cipher.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct pkcs8_priv_key_info_st PKCS8_PRIV_KEY_INFO;

struct pkcs8_priv_key_info_st {
  ASN1_INTEGER *version;
  X509_ALGOR *pkeyalg;
  ASN1_OCTET_STRING *pkey;
  STACK_OF(X509_ATTRIBUTE) *attributes;
};

DECLARE_ASN1_FUNCTIONS(PKCS8_PRIV_KEY_INFO)

OPENSSL_EXPORT PKCS8_PRIV_KEY_INFO *d2i_PKCS8_PRIV_KEY_INFO_bio(BIO *bp,
                                                               PKCS8_PRIV_KEY_INFO **obj);
OPENSSL_EXPORT int i2d_PKCS8_PRIV_KEY_INFO_bio(BIO *bp, const PKCS8_PRIV_KEY_INFO *obj);
OPENSSL_EXPORT PKCS8_PRIV_KEY_INFO *d2i_PKCS8_PRIV_KEY_INFO_fp(FILE *fp,
                                                              PKCS8_PRIV_KEY_INFO **obj);
OPENSSL_EXPORT int i2d_PKCS8_PRIV_KEY_INFO_fp(FILE *fp, const PKCS8_PRIV_KEY_INFO *obj);

/* Encrypts |p8inf|. |pbe_nid| -1 selects PBES2 with |cipher|; any other value names a
 * PKCS#12 scheme. A null |pass| is no password; a negative |pass_len| with a password means
 * its string length. No salt makes a random one (16 bytes for |salt_len| 0); |iterations| of
 * 0 or less means 2048. */
OPENSSL_EXPORT X509_SIG *PKCS8_encrypt(int pbe_nid, const EVP_CIPHER *cipher, const char *pass,
                                       int pass_len, const uint8_t *salt, size_t salt_len,
                                       int iterations, PKCS8_PRIV_KEY_INFO *p8inf);
OPENSSL_EXPORT PKCS8_PRIV_KEY_INFO *PKCS8_decrypt(X509_SIG *pkcs8, const char *pass,
                                                  int pass_len);

OPENSSL_EXPORT int PKCS8_marshal_encrypted_private_key(CBB *out, int pbe_nid,
                                                       const EVP_CIPHER *cipher,
                                                       const char *pass, size_t pass_len,
                                                       const uint8_t *salt, size_t salt_len,
                                                       int iterations, const EVP_PKEY *pkey);
OPENSSL_EXPORT EVP_PKEY *PKCS8_parse_encrypted_private_key(CBS *cbs, const char *pass,
                                                           size_t pass_len);

OPENSSL_EXPORT EVP_PKEY *EVP_PKCS82PKEY(const PKCS8_PRIV_KEY_INFO *p8);
OPENSSL_EXPORT PKCS8_PRIV_KEY_INFO *EVP_PKEY2PKCS8(const EVP_PKEY *pkey);

/* PKCS#12 files: a key and its certificates under a password, with an HMAC over them. The
 * record keeps the file's bytes and parses them when used. */
typedef struct pkcs12_st PKCS12;

OPENSSL_EXPORT PKCS12 *PKCS12_new(void);
OPENSSL_EXPORT void PKCS12_free(PKCS12 *p12);
OPENSSL_EXPORT void PKCS12_PBE_add(void);
OPENSSL_EXPORT PKCS12 *d2i_PKCS12(PKCS12 **out, const uint8_t **inp, size_t len);
OPENSSL_EXPORT PKCS12 *d2i_PKCS12_bio(BIO *bio, PKCS12 **out);
OPENSSL_EXPORT PKCS12 *d2i_PKCS12_fp(FILE *fp, PKCS12 **out);
OPENSSL_EXPORT int i2d_PKCS12(const PKCS12 *p12, uint8_t **out);
OPENSSL_EXPORT int i2d_PKCS12_bio(BIO *bio, const PKCS12 *p12);
OPENSSL_EXPORT int i2d_PKCS12_fp(FILE *fp, const PKCS12 *p12);

/* Appends the file's certificates to |out_certs| and stores its key in |*out_key|. */
OPENSSL_EXPORT int PKCS12_get_key_and_certs(EVP_PKEY **out_key, STACK_OF(X509) *out_certs,
                                            CBS *in, const char *password);
/* The key, the certificate that matches it and the other certificates in file order. */
OPENSSL_EXPORT int PKCS12_parse(const PKCS12 *p12, const char *password, EVP_PKEY **out_pkey,
                                X509 **out_cert, STACK_OF(X509) **out_ca_certs);
OPENSSL_EXPORT int PKCS12_verify_mac(const PKCS12 *p12, const char *password,
                                     int password_len);
OPENSSL_EXPORT PKCS12 *PKCS12_create(const char *password, const char *name,
                                     const EVP_PKEY *pkey, X509 *cert,
                                     const STACK_OF(X509) *chain, int key_nid, int cert_nid,
                                     int iterations, int mac_iterations, int key_type);
OPENSSL_EXPORT int PKCS12_set_mac(PKCS12 *p12, const char *password, int password_len,
                                  unsigned char *salt, int salt_len, int mac_iterations,
                                  const EVP_MD *md);

#define PKCS8_R_BAD_PKCS12_DATA 100
#define PKCS8_R_BAD_PKCS12_VERSION 101
#define PKCS8_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER 102
#define PKCS8_R_CRYPT_ERROR 103
#define PKCS8_R_DECODE_ERROR 104
#define PKCS8_R_ENCODE_ERROR 105
#define PKCS8_R_ENCRYPT_ERROR 106
#define PKCS8_R_ERROR_SETTING_CIPHER_PARAMS 107
#define PKCS8_R_INCORRECT_PASSWORD 108
#define PKCS8_R_KEYGEN_FAILURE 109
#define PKCS8_R_KEY_GEN_ERROR 110
#define PKCS8_R_METHOD_NOT_SUPPORTED 111
#define PKCS8_R_MISSING_MAC 112
#define PKCS8_R_MULTIPLE_PRIVATE_KEYS_IN_PKCS12 113
#define PKCS8_R_PKCS12_PUBLIC_KEY_INTEGRITY_NOT_SUPPORTED 114
#define PKCS8_R_PKCS12_TOO_DEEPLY_NESTED 115
#define PKCS8_R_PRIVATE_KEY_DECODE_ERROR 116
#define PKCS8_R_PRIVATE_KEY_ENCODE_ERROR 117
#define PKCS8_R_TOO_LONG 118
#define PKCS8_R_UNKNOWN_ALGORITHM 119
#define PKCS8_R_UNKNOWN_CIPHER 120
#define PKCS8_R_UNKNOWN_CIPHER_ALGORITHM 121
#define PKCS8_R_UNKNOWN_DIGEST 122
#define PKCS8_R_UNKNOWN_HASH 123
#define PKCS8_R_UNSUPPORTED_PRIVATE_KEY_ALGORITHM 124
#define PKCS8_R_UNSUPPORTED_KEYLENGTH 125
#define PKCS8_R_UNSUPPORTED_SALT_TYPE 126
#define PKCS8_R_UNSUPPORTED_CIPHER 127
#define PKCS8_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION 128
#define PKCS8_R_BAD_ITERATION_COUNT 129
#define PKCS8_R_UNSUPPORTED_PRF 130
#define PKCS8_R_INVALID_CHARACTERS 131
#define PKCS8_R_UNSUPPORTED_OPTIONS 132
#define PKCS8_R_AMBIGUOUS_FRIENDLY_NAME 133

#if defined(__cplusplus)
}
#endif

#endif
