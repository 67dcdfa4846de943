/* One reader and one writer per object type: a PEM label bound to a DER codec. */
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/pkcs8.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

/* Generates a BIO and a FILE reader that differ only in their source. The casts erase the types,
   so the compiler cannot notice a decoder that does not belong to the given type; the arguments of
   each use have to be matched by hand. The callback and its argument u serve to obtain a password
   if the block is encrypted. */
#define IMPLEMENT_PEM_read(name, type, label, d2i)                                        \
  type *PEM_read_bio_##name(BIO *bp, type **x, pem_password_cb *cb, void *u) {            \
    return (type *)PEM_ASN1_read_bio((d2i_of_void *)d2i, label, bp, (void **)x, cb, u);   \
  }                                                                                       \
  type *PEM_read_##name(FILE *fp, type **x, pem_password_cb *cb, void *u) {               \
    return (type *)PEM_ASN1_read((d2i_of_void *)d2i, label, fp, (void **)x, cb, u);       \
  }

/* For objects written in the clear: the cipher, password and callback arguments are fixed to null,
   so these writers offer no way to encrypt. */
#define IMPLEMENT_PEM_write(name, type, label, i2d)                                       \
  int PEM_write_bio_##name(BIO *bp, type *x) {                                            \
    return PEM_ASN1_write_bio((i2d_of_void *)i2d, label, bp, (void *)x, NULL, NULL, 0,    \
                              NULL, NULL);                                                \
  }                                                                                       \
  int PEM_write_##name(FILE *fp, type *x) {                                               \
    return PEM_ASN1_write((i2d_of_void *)i2d, label, fp, (void *)x, NULL, NULL, 0, NULL,  \
                          NULL);                                                          \
  }

/* For private keys: the caller may pass a cipher, and the password comes either from kstr with
   klen or from the callback. With a null enc the key is written unencrypted. There is no matching
   reader here, because private keys are read through the generic private-key reader further down. */
#define IMPLEMENT_PEM_write_cb(name, type, label, i2d)                                      \
  int PEM_write_bio_##name(BIO *bp, type *x, const EVP_CIPHER *enc, unsigned char *kstr,    \
                           int klen, pem_password_cb *cb, void *u) {                        \
    return PEM_ASN1_write_bio((i2d_of_void *)i2d, label, bp, (void *)x, enc, kstr, klen, cb, \
                              u);                                                           \
  }                                                                                         \
  int PEM_write_##name(FILE *fp, type *x, const EVP_CIPHER *enc, unsigned char *kstr,       \
                       int klen, pem_password_cb *cb, void *u) {                            \
    return PEM_ASN1_write((i2d_of_void *)i2d, label, fp, (void *)x, enc, kstr, klen, cb, u); \
  }

/* One use defines four public functions. For the name X509 they are PEM_read_bio_X509,
   PEM_read_X509, PEM_write_bio_X509 and PEM_write_X509, so changing the first argument renames
   exported functions. */
#define IMPLEMENT_PEM_rw(name, type, label, d2i, i2d) \
  IMPLEMENT_PEM_read(name, type, label, d2i)          \
  IMPLEMENT_PEM_write(name, type, label, i2d)

/* Name and type are separate arguments because several names can share a type: X509 and X509_AUX
   both yield an X509, but with different labels and codecs. The reverse happens too: PUBKEY,
   RSA_PUBKEY, DSA_PUBKEY and EC_PUBKEY share one label, so the label does not reveal the key type
   and the decoder has to. X509_REQ_NEW only gets writers, which put the older label on the same
   encoding as X509_REQ. */
IMPLEMENT_PEM_rw(X509, X509, PEM_STRING_X509, d2i_X509, i2d_X509)
IMPLEMENT_PEM_rw(X509_AUX, X509, PEM_STRING_X509_TRUSTED, d2i_X509_AUX, i2d_X509_AUX)
IMPLEMENT_PEM_rw(X509_REQ, X509_REQ, PEM_STRING_X509_REQ, d2i_X509_REQ, i2d_X509_REQ)
IMPLEMENT_PEM_write(X509_REQ_NEW, X509_REQ, PEM_STRING_X509_REQ_OLD, i2d_X509_REQ)
IMPLEMENT_PEM_rw(X509_CRL, X509_CRL, PEM_STRING_X509_CRL, d2i_X509_CRL, i2d_X509_CRL)
IMPLEMENT_PEM_rw(PKCS7, PKCS7, PEM_STRING_PKCS7, d2i_PKCS7, i2d_PKCS7)
IMPLEMENT_PEM_rw(PKCS8, X509_SIG, PEM_STRING_PKCS8, d2i_X509_SIG, i2d_X509_SIG)
IMPLEMENT_PEM_rw(PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO, PEM_STRING_PKCS8INF,
                 d2i_PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO)
IMPLEMENT_PEM_rw(PUBKEY, EVP_PKEY, PEM_STRING_PUBLIC, d2i_PUBKEY, i2d_PUBKEY)
IMPLEMENT_PEM_rw(RSA_PUBKEY, RSA, PEM_STRING_PUBLIC, d2i_RSA_PUBKEY, i2d_RSA_PUBKEY)
IMPLEMENT_PEM_rw(DSA_PUBKEY, DSA, PEM_STRING_PUBLIC, d2i_DSA_PUBKEY, i2d_DSA_PUBKEY)
IMPLEMENT_PEM_rw(EC_PUBKEY, EC_KEY, PEM_STRING_PUBLIC, d2i_EC_PUBKEY, i2d_EC_PUBKEY)
IMPLEMENT_PEM_rw(RSAPublicKey, RSA, PEM_STRING_RSA_PUBLIC, d2i_RSAPublicKey, i2d_RSAPublicKey)
IMPLEMENT_PEM_rw(DSAparams, DSA, PEM_STRING_DSAPARAMS, d2i_DSAparams, i2d_DSAparams)
IMPLEMENT_PEM_rw(DHparams, DH, PEM_STRING_DHPARAMS, d2i_DHparams, i2d_DHparams)
IMPLEMENT_PEM_write_cb(RSAPrivateKey, RSA, PEM_STRING_RSA, i2d_RSAPrivateKey)
IMPLEMENT_PEM_write_cb(DSAPrivateKey, DSA, PEM_STRING_DSA, i2d_DSAPrivateKey)
IMPLEMENT_PEM_write_cb(ECPrivateKey, EC_KEY, PEM_STRING_EC, i2d_ECPrivateKey)

/* The private-key readers take any private key and keep the inner key of their type. */
#define IMPLEMENT_PEM_read_private(name, type, get1, type_free)                     \
  static type *name##_from_pkey(EVP_PKEY *pkey, type **x) {                         \
    if (pkey == NULL) {                                                             \
      return NULL;                                                                  \
    }                                                                               \
    type *ret = get1(pkey);                                                         \
    EVP_PKEY_free(pkey);                                                            \
    if (ret != NULL && x != NULL) {                                                 \
      type_free(*x);                                                                \
      *x = ret;                                                                     \
    }                                                                               \
    return ret;                                                                     \
  }                                                                                 \
  type *PEM_read_bio_##name(BIO *bp, type **x, pem_password_cb *cb, void *u) {      \
    return name##_from_pkey(PEM_read_bio_PrivateKey(bp, NULL, cb, u), x);           \
  }                                                                                 \
  type *PEM_read_##name(FILE *fp, type **x, pem_password_cb *cb, void *u) {         \
    return name##_from_pkey(PEM_read_PrivateKey(fp, NULL, cb, u), x);               \
  }

IMPLEMENT_PEM_read_private(RSAPrivateKey, RSA, EVP_PKEY_get1_RSA, RSA_free)
IMPLEMENT_PEM_read_private(DSAPrivateKey, DSA, EVP_PKEY_get1_DSA, DSA_free)
IMPLEMENT_PEM_read_private(ECPrivateKey, EC_KEY, EVP_PKEY_get1_EC_KEY, EC_KEY_free)

EC_GROUP *PEM_read_bio_ECPKParameters(BIO *bp, EC_GROUP **x, pem_password_cb *cb, void *u) {
  /* Written out by hand, without a macro, as only the BIO variant is provided and the writer below
     takes a const group. */
  return (EC_GROUP *)PEM_ASN1_read_bio((d2i_of_void *)d2i_ECPKParameters,
                                       PEM_STRING_ECPARAMETERS, bp, (void **)x, cb, u);
}

/* Encodes first and then wraps the bytes in PEM, rather than handing an encoder to
   PEM_ASN1_write_bio as the macros do. Returns 1 or 0. */
int PEM_write_bio_ECPKParameters(BIO *bp, const EC_GROUP *group) {
  uint8_t *der = NULL;
  /* With der starting as NULL, the encoder allocates the buffer itself and this function has to
     free it. */
  int len = i2d_ECPKParameters(group, &der);
  /* Both the pointer and the length are checked, so nothing is written to bp when encoding fails. */
  if (der == NULL || len < 0) {
    OPENSSL_PUT_ERROR(PEM, ERR_LIB_ASN1);
    return 0;
  }
  /* The PEM writer reports a byte count on success; the comparison reduces it to 1 or 0. The null
     argument means that no header lines are added to the block. */
  int ret = PEM_write_bio(bp, PEM_STRING_ECPARAMETERS, NULL, der, len) > 0;
  /* Released whether or not the write succeeded, which is why the result is stored first. */
  OPENSSL_free(der);
  return ret;
}
