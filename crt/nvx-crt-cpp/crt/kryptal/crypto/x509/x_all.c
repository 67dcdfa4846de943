/* Reading and writing certificates, CRLs, requests and keys as one DER value on streams and
 * standard I/O files, and the private-key encoder that picks a format by key type. */
#include <limits.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Keys and parameters are small: a larger element is refused before it is decoded. */
#define KEY_READ_LIMIT (100 * 1024)

/* Generates the stream and FILE readers and writers for X.509 objects and keys from a few macros.
   Certificates, CRLs and requests go through the generic ASN.1 item functions, while keys go
   through key_d2i_bio and key_i2d_bio, which move one whole DER element between the stream and a
   memory buffer and call the type's own codec on it. The FILE variants for keys wrap the file in a
   temporary BIO and reuse the stream variants. Private keys without a traditional format of their
   own here are written as PKCS#8 by marshal_pkcs8, which also serves the explicit PKCS#8 writers. */
#define IMPLEMENT_ITEM_IO(name, type)                                               \
  type *d2i_##name##_bio(BIO *bp, type **obj) {                                     \
    return (type *)ASN1_item_d2i_bio(ASN1_ITEM_rptr(name), bp, obj);                \
  }                                                                                 \
  int i2d_##name##_bio(BIO *bp, type *obj) {                                        \
    return ASN1_item_i2d_bio(ASN1_ITEM_rptr(name), bp, obj);                        \
  }                                                                                 \
  type *d2i_##name##_fp(FILE *fp, type **obj) {                                     \
    return (type *)ASN1_item_d2i_fp(ASN1_ITEM_rptr(name), fp, obj);                 \
  }                                                                                 \
  int i2d_##name##_fp(FILE *fp, type *obj) {                                        \
    return ASN1_item_i2d_fp(ASN1_ITEM_rptr(name), fp, obj);                         \
  }

IMPLEMENT_ITEM_IO(X509, X509)
IMPLEMENT_ITEM_IO(X509_CRL, X509_CRL)
IMPLEMENT_ITEM_IO(X509_REQ, X509_REQ)

/* Reads one DER element of at most KEY_READ_LIMIT bytes and decodes it with |d2i|. */
static void *key_d2i_bio(d2i_of_void *d2i, BIO *bp, void **obj) {
  uint8_t *data;
  size_t len;
  if (!BIO_read_asn1(bp, &data, &len, KEY_READ_LIMIT)) {
    return NULL;
  }
  /* The decoder advances the pointer it is given, so it works on |p| and |data| keeps the start of
     the buffer for the free below. */
  const uint8_t *p = data;
  void *ret = d2i(obj, &p, (long)len);
  OPENSSL_free(data);
  return ret;
}

/* Encodes |obj| into memory first and then writes it, so an encoding failure puts nothing on the
   stream. Returns 1 on success and 0 on failure. */
static int key_i2d_bio(i2d_of_void *i2d, BIO *bp, const void *obj) {
  /* A NULL start value asks the encoder to allocate the buffer itself; this function then owns it
     and frees it after the write. */
  uint8_t *data = NULL;
  int len = i2d(obj, &data);
  if (len < 0) {
    return 0;
  }
  int ret = BIO_write_all(bp, data, (size_t)len);
  OPENSSL_free(data);
  return ret;
}

/* The casts bring typed codecs to one common signature, so |d2i_fn| and |i2d_fn| must follow the
   usual d2i and i2d shape for |type|; the compiler no longer checks it. */
#define IMPLEMENT_KEY_IO_BIO(name, type, d2i_fn, i2d_fn)                         \
  type *d2i_##name##_bio(BIO *bp, type **obj) {                                  \
    return (type *)key_d2i_bio((d2i_of_void *)d2i_fn, bp, (void **)obj);         \
  }                                                                              \
  int i2d_##name##_bio(BIO *bp, type *obj) {                                     \
    return key_i2d_bio((i2d_of_void *)i2d_fn, bp, obj);                          \
  }

/* Adds the FILE variants. BIO_NOCLOSE keeps the caller's file open when the temporary BIO is
   freed. */
#define IMPLEMENT_KEY_IO(name, type, d2i_fn, i2d_fn)                             \
  IMPLEMENT_KEY_IO_BIO(name, type, d2i_fn, i2d_fn)                               \
  type *d2i_##name##_fp(FILE *fp, type **obj) {                                  \
    BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);                                      \
    if (bio == NULL) {                                                           \
      return NULL;                                                               \
    }                                                                            \
    type *ret = d2i_##name##_bio(bio, obj);                                      \
    BIO_free(bio);                                                               \
    return ret;                                                                  \
  }                                                                              \
  int i2d_##name##_fp(FILE *fp, type *obj) {                                     \
    BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);                                      \
    if (bio == NULL) {                                                           \
      return 0;                                                                  \
    }                                                                            \
    int ret = i2d_##name##_bio(bio, obj);                                        \
    BIO_free(bio);                                                               \
    return ret;                                                                  \
  }

/* The first argument shapes the function names only; the codecs are named separately. That is how
   PrivateKey pairs a reader that detects the key format with a writer that chooses it by key type. */
IMPLEMENT_KEY_IO(RSAPrivateKey, RSA, d2i_RSAPrivateKey, i2d_RSAPrivateKey)
IMPLEMENT_KEY_IO(RSAPublicKey, RSA, d2i_RSAPublicKey, i2d_RSAPublicKey)
IMPLEMENT_KEY_IO(RSA_PUBKEY, RSA, d2i_RSA_PUBKEY, i2d_RSA_PUBKEY)
IMPLEMENT_KEY_IO(DSA_PUBKEY, DSA, d2i_DSA_PUBKEY, i2d_DSA_PUBKEY)
IMPLEMENT_KEY_IO(DSAPrivateKey, DSA, d2i_DSAPrivateKey, i2d_DSAPrivateKey)
IMPLEMENT_KEY_IO(EC_PUBKEY, EC_KEY, d2i_EC_PUBKEY, i2d_EC_PUBKEY)
IMPLEMENT_KEY_IO(ECPrivateKey, EC_KEY, d2i_ECPrivateKey, i2d_ECPrivateKey)
IMPLEMENT_KEY_IO(PKCS8, X509_SIG, d2i_X509_SIG, i2d_X509_SIG)
IMPLEMENT_KEY_IO(PrivateKey, EVP_PKEY, d2i_AutoPrivateKey, i2d_PrivateKey)
IMPLEMENT_KEY_IO(PUBKEY, EVP_PKEY, d2i_PUBKEY, i2d_PUBKEY)
IMPLEMENT_KEY_IO_BIO(DHparams, DH, d2i_DHparams, i2d_DHparams)

static int marshal_pkcs8(const EVP_PKEY *key, uint8_t **outp) {
  CBB cbb;
  /* 128 is only the starting capacity; the builder grows when a key needs more. */
  if (!CBB_init(&cbb, 128)) {
    return -1;
  }
  if (!EVP_marshal_private_key(&cbb, key)) {
    CBB_cleanup(&cbb);
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
    return -1;
  }
  /* Follows the i2d convention for |outp| and returns the length or -1, which lets this function
     stand in for an i2d codec in key_i2d_bio. */
  return CBB_finish_i2d(&cbb, outp);
}

/* Writes RSA, EC and DSA keys in their traditional structures and other types as PKCS#8. The
   output carries no label for the choice, so a reader has to recognise the form from the bytes. */
int i2d_PrivateKey(const EVP_PKEY *key, uint8_t **outp) {
  switch (EVP_PKEY_id(key)) {
    case EVP_PKEY_RSA:
      return i2d_RSAPrivateKey(EVP_PKEY_get0_RSA(key), outp);
    case EVP_PKEY_EC:
      return i2d_ECPrivateKey(EVP_PKEY_get0_EC_KEY(key), outp);
    case EVP_PKEY_DSA:
      return i2d_DSAPrivateKey(EVP_PKEY_get0_DSA(key), outp);
    default:
      return marshal_pkcs8(key, outp);
  }
}

/* Writes PKCS#8 for every key type, so an RSA key comes out differently here than through
   i2d_PrivateKey_bio. The result is not encrypted. */
int i2d_PKCS8PrivateKeyInfo_bio(BIO *bp, EVP_PKEY *key) {
  return key_i2d_bio((i2d_of_void *)marshal_pkcs8, bp, key);
}

int i2d_PKCS8PrivateKeyInfo_fp(FILE *fp, EVP_PKEY *key) {
  BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bio == NULL) {
    return 0;
  }
  int ret = i2d_PKCS8PrivateKeyInfo_bio(bio, key);
  BIO_free(bio);
  return ret;
}
