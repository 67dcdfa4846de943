/*
 * Declares PEM reading and writing in layers. The lowest layer splits a block into label, header
 * and decoded bytes; the next matches the label and decrypts the bytes by what the header says;
 * the generic ASN.1 layer passes them to a DER decoder; and macros stamp out a typed function for
 * each object on top. Writing runs the same path backwards. Each layer exists for a BIO and,
 * mostly, for a FILE. Encrypted input takes its password from a callback, with an opaque pointer
 * passed through to it.
 */
#ifndef KRYPTAL_HEADER_PEM_H
#define KRYPTAL_HEADER_PEM_H

/* PEM: the text armour around DER objects (BEGIN line, optional RFC 1421 headers, Base64
 * body, END line), the legacy password-based encryption of armoured keys, and the typed
 * readers and writers built on it. */

#include <stdio.h>

#include <openssl/base.h>
#include <openssl/bio.h>
#include <openssl/cipher.h>
#include <openssl/pkcs7.h>
#include <openssl/pkcs8.h>
#include <openssl/stack.h>
#include <openssl/x509.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The size of the password and header buffers that callbacks and header writers work with. */
#define PEM_BUFSIZE 1024

/* An older label for the same object, accepted when reading; new files carry "CERTIFICATE". */
#define PEM_STRING_X509_OLD "X509 CERTIFICATE"
#define PEM_STRING_X509 "CERTIFICATE"
/* A certificate followed by extra trust settings, so a plain certificate decoder does not consume
   all of its bytes. */
#define PEM_STRING_X509_TRUSTED "TRUSTED CERTIFICATE"
#define PEM_STRING_X509_REQ_OLD "NEW CERTIFICATE REQUEST"
#define PEM_STRING_X509_REQ "CERTIFICATE REQUEST"
#define PEM_STRING_X509_CRL "X509 CRL"
/* Not a label found in files but a request to the reader: it matches any of the private key
   labels. "PARAMETERS" works likewise for the parameter labels. */
#define PEM_STRING_EVP_PKEY "ANY PRIVATE KEY"
#define PEM_STRING_PUBLIC "PUBLIC KEY"
#define PEM_STRING_RSA "RSA PRIVATE KEY"
#define PEM_STRING_RSA_PUBLIC "RSA PUBLIC KEY"
#define PEM_STRING_DSA "DSA PRIVATE KEY"
#define PEM_STRING_DSA_PUBLIC "DSA PUBLIC KEY"
#define PEM_STRING_EC "EC PRIVATE KEY"
#define PEM_STRING_PKCS7 "PKCS7"
#define PEM_STRING_PKCS7_SIGNED "PKCS #7 SIGNED DATA"
#define PEM_STRING_PKCS8 "ENCRYPTED PRIVATE KEY"
#define PEM_STRING_PKCS8INF "PRIVATE KEY"
#define PEM_STRING_DHPARAMS "DH PARAMETERS"
#define PEM_STRING_DSAPARAMS "DSA PARAMETERS"
#define PEM_STRING_ECPARAMETERS "EC PARAMETERS"
#define PEM_STRING_PARAMETERS "PARAMETERS"

/* Arguments of PEM_proc_type, which turns them into the word after "Proc-Type: 4,". */
#define PEM_TYPE_ENCRYPTED 10
#define PEM_TYPE_MIC_ONLY 20
#define PEM_TYPE_MIC_CLEAR 30
#define PEM_TYPE_CLEAR 40

/* What the encryption header of a block names: the cipher (null when the block is not
 * encrypted) and its IV. */
typedef struct evp_cipher_info_st {
  const EVP_CIPHER *cipher;
  /* In the legacy scheme the first 8 bytes also serve as the salt when the key is derived from the
     password, so a damaged IV spoils the whole decryption and not just the first block. */
  unsigned char iv[EVP_MAX_IV_LENGTH];
} EVP_CIPHER_INFO;

/* Writes a password of at most |size| bytes into |buf| and returns its length, or a
 * negative value on failure. |rwflag| is 1 when the password will encrypt. */
typedef int pem_password_cb(char *buf, int size, int rwflag, void *userdata);

/* The type-erased shape of the DER decoders, which lets one generic reader serve them all. The
   decoder moves *inp past the bytes it used. */
typedef void *d2i_of_void(void **out, const unsigned char **inp, long len);
typedef int i2d_of_void(const void *obj, unsigned char **outp);

/* On success name, header and data are newly allocated and the caller frees all three; the header
   is an empty string when the block has none. The data is still encrypted if the header says so. */
OPENSSL_EXPORT int PEM_read_bio(BIO *bp, char **name, char **header, unsigned char **data,
                                long *len);
OPENSSL_EXPORT int PEM_write_bio(BIO *bp, const char *name, const char *header,
                                 const unsigned char *data, long len);
OPENSSL_EXPORT int PEM_read(FILE *fp, char **name, char **header, unsigned char **data,
                            long *len);
OPENSSL_EXPORT int PEM_write(FILE *fp, const char *name, const char *header,
                             const unsigned char *data, long len);

/* Skips blocks whose label does not match name, then decrypts the first match, so a key can be
   found behind certificates in the same stream. The caller frees the result. */
OPENSSL_EXPORT int PEM_bytes_read_bio(unsigned char **pdata, long *plen, char **pnm,
                                      const char *name, BIO *bp, pem_password_cb *cb, void *u);
/* Parses the Proc-Type and DEK-Info lines. An empty header is no error: it leaves the cipher null,
   and PEM_do_header then has nothing to do. */
OPENSSL_EXPORT int PEM_get_EVP_CIPHER_INFO(char *header, EVP_CIPHER_INFO *cipher);
/* Decrypts in place and shortens *len by the padding: 609 bytes of DER are stored as 624 under a
   16-byte block cipher, and the length returns to 609. A wrong password usually shows up as bad
   padding, but the format has no integrity check, so it can also pass here and fail later in the
   DER decoder. */
OPENSSL_EXPORT int PEM_do_header(EVP_CIPHER_INFO *cipher, unsigned char *data, long *len,
                                 pem_password_cb *cb, void *u);

/* Joins PEM_bytes_read_bio to a decoder. The decoder follows the d2i convention for x, so an
   object already in *x may be reused or replaced. */
OPENSSL_EXPORT void *PEM_ASN1_read_bio(d2i_of_void *d2i, const char *name, BIO *bp, void **x,
                                       pem_password_cb *cb, void *u);
OPENSSL_EXPORT void *PEM_ASN1_read(d2i_of_void *d2i, const char *name, FILE *fp, void **x,
                                   pem_password_cb *cb, void *u);
/* With a cipher but no pass, the password comes from the callback with rwflag 1. A null enc writes
   the block in the clear. */
OPENSSL_EXPORT int PEM_ASN1_write_bio(i2d_of_void *i2d, const char *name, BIO *bp, void *x,
                                      const EVP_CIPHER *enc, unsigned char *pass, int pass_len,
                                      pem_password_cb *cb, void *u);
OPENSSL_EXPORT int PEM_ASN1_write(i2d_of_void *i2d, const char *name, FILE *fp, void *x,
                                  const EVP_CIPHER *enc, unsigned char *pass, int pass_len,
                                  pem_password_cb *cb, void *u);

/* The default callback treats userdata, when given, as a null-terminated password; otherwise it
   asks on the terminal. A caller that passes its own structure must therefore also pass its own
   callback. */
OPENSSL_EXPORT int PEM_def_callback(char *buf, int size, int rwflag, void *userdata);
OPENSSL_EXPORT void PEM_proc_type(char *buf, int type);
/* Appends to the text already in buf, so PEM_proc_type has to run first. Each of the len bytes
   becomes two hex digits, 32 characters for a 16-byte IV, and buf needs PEM_BUFSIZE bytes. */
OPENSSL_EXPORT void PEM_dek_info(char *buf, const char *type, size_t len, const char *str);

/* Typed readers and writers: PEM_read_bio_NAME, PEM_read_NAME (on a FILE), PEM_write_bio_NAME
 * and PEM_write_NAME, each a label bound to a DER codec. */
#define DECLARE_PEM_read(name, type)                                                       \
  OPENSSL_EXPORT type *PEM_read_bio_##name(BIO *bp, type **x, pem_password_cb *cb, void *u); \
  OPENSSL_EXPORT type *PEM_read_##name(FILE *fp, type **x, pem_password_cb *cb, void *u);
/* These macros end in a semicolon of their own, so the lines that use them carry none. */
#define DECLARE_PEM_write(name, type)                             \
  OPENSSL_EXPORT int PEM_write_bio_##name(BIO *bp, type *x); \
  OPENSSL_EXPORT int PEM_write_##name(FILE *fp, type *x);
/* The encrypting writer also takes a cipher and a password; only the traditional private key forms
   below use it. */
#define DECLARE_PEM_write_cb(name, type)                                                     \
  OPENSSL_EXPORT int PEM_write_bio_##name(BIO *bp, type *x, const EVP_CIPHER *enc,          \
                                          unsigned char *kstr, int klen, pem_password_cb *cb, \
                                          void *u);                                         \
  OPENSSL_EXPORT int PEM_write_##name(FILE *fp, type *x, const EVP_CIPHER *enc,             \
                                      unsigned char *kstr, int klen, pem_password_cb *cb,   \
                                      void *u);
#define DECLARE_PEM_rw(name, type) DECLARE_PEM_read(name, type) DECLARE_PEM_write(name, type)
/* Reading is the same in both variants, since a block's own header tells whether to ask for a
   password. */
#define DECLARE_PEM_rw_cb(name, type) \
  DECLARE_PEM_read(name, type) DECLARE_PEM_write_cb(name, type)

/* The first argument makes the function name, the second is the C type, so one type can have
   several labels: X509 and X509_AUX both yield an X509. X509_REQ_NEW has only writers, because the
   ordinary request reader accepts the older label as well. */
DECLARE_PEM_rw(X509, X509)
DECLARE_PEM_rw(X509_AUX, X509)
DECLARE_PEM_rw(X509_REQ, X509_REQ)
DECLARE_PEM_write(X509_REQ_NEW, X509_REQ)
DECLARE_PEM_rw(X509_CRL, X509_CRL)
DECLARE_PEM_rw(PKCS7, PKCS7)
DECLARE_PEM_rw(PKCS8, X509_SIG)
DECLARE_PEM_rw(PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO)
DECLARE_PEM_rw(PUBKEY, EVP_PKEY)
DECLARE_PEM_rw(RSA_PUBKEY, RSA)
DECLARE_PEM_rw(DSA_PUBKEY, DSA)
DECLARE_PEM_rw(EC_PUBKEY, EC_KEY)
DECLARE_PEM_rw(RSAPublicKey, RSA)
DECLARE_PEM_rw(DSAparams, DSA)
DECLARE_PEM_rw(DHparams, DH)
DECLARE_PEM_rw_cb(RSAPrivateKey, RSA)
DECLARE_PEM_rw_cb(DSAPrivateKey, DSA)
DECLARE_PEM_rw_cb(ECPrivateKey, EC_KEY)

OPENSSL_EXPORT EC_GROUP *PEM_read_bio_ECPKParameters(BIO *bp, EC_GROUP **x,
                                                     pem_password_cb *cb, void *u);
OPENSSL_EXPORT int PEM_write_bio_ECPKParameters(BIO *bp, const EC_GROUP *group);

/* Any private key: "PRIVATE KEY", "ENCRYPTED PRIVATE KEY" or a traditional form. */
OPENSSL_EXPORT EVP_PKEY *PEM_read_bio_PrivateKey(BIO *bp, EVP_PKEY **x, pem_password_cb *cb,
                                                 void *u);
/* The label decides the decoder, so the caller need not know the key type beforehand. */
OPENSSL_EXPORT EVP_PKEY *PEM_read_PrivateKey(FILE *fp, EVP_PKEY **x, pem_password_cb *cb,
                                             void *u);
/* Writes PKCS#8, encrypted under PBES2 with |enc| when it is given. */
OPENSSL_EXPORT int PEM_write_bio_PrivateKey(BIO *bp, EVP_PKEY *x, const EVP_CIPHER *enc,
                                            unsigned char *kstr, int klen,
                                            pem_password_cb *cb, void *u);
OPENSSL_EXPORT int PEM_write_PrivateKey(FILE *fp, EVP_PKEY *x, const EVP_CIPHER *enc,
                                        unsigned char *kstr, int klen, pem_password_cb *cb,
                                        void *u);
/* The key type's own form, labelled "<TYPE> PRIVATE KEY". */
OPENSSL_EXPORT int PEM_write_bio_PrivateKey_traditional(BIO *bp, EVP_PKEY *x,
                                                        const EVP_CIPHER *enc,
                                                        unsigned char *kstr, int klen,
                                                        pem_password_cb *cb, void *u);
/* Reads key parameters without a key; the label again selects the type. */
OPENSSL_EXPORT EVP_PKEY *PEM_read_bio_Parameters(BIO *bp, EVP_PKEY **x);
OPENSSL_EXPORT int PEM_write_bio_Parameters(BIO *bp, EVP_PKEY *x);

/* A null enc writes a plain "PRIVATE KEY" block, otherwise the label is "ENCRYPTED PRIVATE KEY"
   and the encryption details sit inside the DER instead of in PEM headers. */
OPENSSL_EXPORT int PEM_write_bio_PKCS8PrivateKey(BIO *bp, const EVP_PKEY *x,
                                                 const EVP_CIPHER *enc, const char *kstr,
                                                 int klen, pem_password_cb *cb, void *u);
/* The nid names a password-based encryption scheme as a whole, digest and cipher together, where
   the variant above takes only a cipher. */
OPENSSL_EXPORT int PEM_write_bio_PKCS8PrivateKey_nid(BIO *bp, const EVP_PKEY *x, int nid,
                                                     const char *kstr, int klen,
                                                     pem_password_cb *cb, void *u);
/* Emits the same PKCS#8 structure as raw DER, without armour. */
OPENSSL_EXPORT int i2d_PKCS8PrivateKey_bio(BIO *bp, const EVP_PKEY *x, const EVP_CIPHER *enc,
                                           const char *kstr, int klen, pem_password_cb *cb,
                                           void *u);
OPENSSL_EXPORT int i2d_PKCS8PrivateKey_nid_bio(BIO *bp, const EVP_PKEY *x, int nid,
                                               const char *kstr, int klen,
                                               pem_password_cb *cb, void *u);
OPENSSL_EXPORT int PEM_write_PKCS8PrivateKey(FILE *fp, const EVP_PKEY *x,
                                             const EVP_CIPHER *enc, const char *kstr, int klen,
                                             pem_password_cb *cb, void *u);
OPENSSL_EXPORT int PEM_write_PKCS8PrivateKey_nid(FILE *fp, const EVP_PKEY *x, int nid,
                                                 const char *kstr, int klen,
                                                 pem_password_cb *cb, void *u);
OPENSSL_EXPORT int i2d_PKCS8PrivateKey_fp(FILE *fp, const EVP_PKEY *x, const EVP_CIPHER *enc,
                                          const char *kstr, int klen, pem_password_cb *cb,
                                          void *u);
OPENSSL_EXPORT int i2d_PKCS8PrivateKey_nid_fp(FILE *fp, const EVP_PKEY *x, int nid,
                                              const char *kstr, int klen, pem_password_cb *cb,
                                              void *u);
/* Expects the encrypted DER form, and so needs a password from the callback or from the default
   one. */
OPENSSL_EXPORT EVP_PKEY *d2i_PKCS8PrivateKey_bio(BIO *bp, EVP_PKEY **x, pem_password_cb *cb,
                                                 void *u);
OPENSSL_EXPORT EVP_PKEY *d2i_PKCS8PrivateKey_fp(FILE *fp, EVP_PKEY **x, pem_password_cb *cb,
                                                void *u);

/* Bundles: a certificate, a CRL and a key that follow each other form one record. */
typedef struct private_key_st {
  EVP_PKEY *pkey;
} X509_PKEY;

/* One record gathered from neighbouring blocks. A member stays null when its block did not occur;
   a second block of the same kind starts the next record. */
typedef struct X509_info_st {
  X509 *certificate;
  X509_CRL *crl;
  /* Null, or a holder whose key is null while the key is still encrypted. */
  X509_PKEY *key_holder;
  /* Cipher and IV of a key that was left encrypted, kept so that it can be decrypted later with
     PEM_do_header. */
  EVP_CIPHER_INFO cipher_info;
  /* The byte count of encrypted_data, which is binary and has no terminator. */
  int encrypted_len;
  /* A key block left encrypted: its Base64-decoded body and its label. */
  unsigned char *encrypted_data;
  char *encrypted_label;
} X509_INFO;

DEFINE_STACK_OF(X509_INFO)

OPENSSL_EXPORT void X509_INFO_free(X509_INFO *xi);
/* Appends to sk when one is given and otherwise returns a new stack. On failure a stack passed in
   remains the caller's. */
OPENSSL_EXPORT STACK_OF(X509_INFO) *PEM_X509_INFO_read_bio(BIO *bp, STACK_OF(X509_INFO) *sk,
                                                          pem_password_cb *cb, void *u);
OPENSSL_EXPORT STACK_OF(X509_INFO) *PEM_X509_INFO_read(FILE *fp, STACK_OF(X509_INFO) *sk,
                                                      pem_password_cb *cb, void *u);
/* Writes the record back. A key still held encrypted goes out as it was read, which needs its
   saved label, cipher and IV; a decrypted key is encrypted anew when enc is given. */
OPENSSL_EXPORT int PEM_X509_INFO_write_bio(BIO *bp, const X509_INFO *xi, EVP_CIPHER *enc,
                                           unsigned char *kstr, int klen, pem_password_cb *cb,
                                           void *u);

/* Readers that loop over a file stop at PEM_R_NO_START_LINE, which marks the ordinary end of the
   blocks and is then cleared from the error queue. */
#define PEM_R_BAD_BASE64_DECODE 100
#define PEM_R_BAD_DECRYPT 101
#define PEM_R_BAD_END_LINE 102
#define PEM_R_BAD_IV_CHARS 103
#define PEM_R_BAD_PASSWORD_READ 104
#define PEM_R_CIPHER_IS_NULL 105
#define PEM_R_ERROR_CONVERTING_PRIVATE_KEY 106
#define PEM_R_NOT_DEK_INFO 107
#define PEM_R_NOT_ENCRYPTED 108
#define PEM_R_NOT_PROC_TYPE 109
#define PEM_R_NO_START_LINE 110
#define PEM_R_READ_KEY 111
#define PEM_R_SHORT_HEADER 112
#define PEM_R_UNSUPPORTED_CIPHER 113
#define PEM_R_UNSUPPORTED_ENCRYPTION 114
#define PEM_R_PROBLEMS_GETTING_PASSWORD 115

#if defined(__cplusplus)
}
#endif

#endif
