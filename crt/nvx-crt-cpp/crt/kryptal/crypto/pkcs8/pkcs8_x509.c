/* The PrivateKeyInfo record and the record forms of encrypted PKCS#8. */
#include <limits.h>
#include <string.h>

#include <openssl/asn1t.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>

#include "../internal.h"
#include "internal.h"

/* Converts between PrivateKeyInfo records, EVP_PKEY objects and encrypted X509_SIG records by
   writing one form as DER and parsing it as the other. Decryption goes from X509_SIG through the
   byte-level parser to an EVP_PKEY and then to a record; encryption takes the reverse path. These
   conversions require the parser to consume the whole encoding, and temporary DER buffers and keys
   are released before returning. The BIO and FILE functions apply the template declared here
   directly. */
ASN1_SEQUENCE(PKCS8_PRIV_KEY_INFO) = {
    ASN1_SIMPLE(PKCS8_PRIV_KEY_INFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(PKCS8_PRIV_KEY_INFO, pkeyalg, X509_ALGOR),
    ASN1_SIMPLE(PKCS8_PRIV_KEY_INFO, pkey, ASN1_OCTET_STRING),
    ASN1_IMP_SET_OF_OPT(PKCS8_PRIV_KEY_INFO, attributes, X509_ATTRIBUTE, 0),
} ASN1_SEQUENCE_END(PKCS8_PRIV_KEY_INFO)

IMPLEMENT_ASN1_FUNCTIONS(PKCS8_PRIV_KEY_INFO)

EVP_PKEY *EVP_PKCS82PKEY(const PKCS8_PRIV_KEY_INFO *p8) {
  uint8_t *der = NULL;
  /* With der null, the encoder allocates the buffer itself, and it must be released with
     OPENSSL_free. */
  int der_len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  if (der_len < 0) {
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, der, (size_t)der_len);
  EVP_PKEY *ret = EVP_parse_private_key(&cbs);
  /* Trailing bytes are an error even when a key was parsed, so the key may be non-null here and
     has to be freed. */
  if (ret == NULL || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_DECODE_ERROR);
    EVP_PKEY_free(ret);
    OPENSSL_free(der);
    return NULL;
  }
  OPENSSL_free(der);
  return ret;
}

/* Returns a new record that the caller frees, or null. The key is marshalled and parsed again, so
   the record holds only what the marshalled form carries. */
PKCS8_PRIV_KEY_INFO *EVP_PKEY2PKCS8(const EVP_PKEY *pkey) {
  CBB cbb;
  uint8_t *der = NULL;
  size_t der_len;
  /* The length limit is needed because the d2i functions take a long. */
  if (!CBB_init(&cbb, 0) || !EVP_marshal_private_key(&cbb, pkey) ||
      !CBB_finish(&cbb, &der, &der_len) || der_len > LONG_MAX) {
    CBB_cleanup(&cbb);
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_ENCODE_ERROR);
    return NULL;
  }
  const uint8_t *p = der;
  PKCS8_PRIV_KEY_INFO *p8 = d2i_PKCS8_PRIV_KEY_INFO(NULL, &p, (long)der_len);
  /* d2i moves p past what it read, so p short of the end means unread data. */
  if (p8 == NULL || p != der + der_len) {
    PKCS8_PRIV_KEY_INFO_free(p8);
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_DECODE_ERROR);
    p8 = NULL;
  }
  OPENSSL_free(der);
  return p8;
}

/* The password as bytes: null is no password; a negative length means the string's own. */
static int password_length(const char *pass, int pass_len, size_t *out) {
  /* A null password with length 0 or more counts as length 0, which the PKCS#12 derivation treats
     differently from "". Null with a negative length fails, as there is no string to measure. */
  if (pass == NULL) {
    if (pass_len < 0) {
      OPENSSL_PUT_ERROR(PKCS8, ERR_R_PASSED_NULL_PARAMETER);
      return 0;
    }
    *out = 0;
    return 1;
  }
  *out = pass_len < 0 ? strlen(pass) : (size_t)pass_len;
  return 1;
}

PKCS8_PRIV_KEY_INFO *PKCS8_decrypt(X509_SIG *pkcs8, const char *pass, int pass_len_in) {
  size_t pass_len;
  if (!password_length(pass, pass_len_in, &pass_len)) {
    return NULL;
  }
  uint8_t *der = NULL;
  int der_len = i2d_X509_SIG(pkcs8, &der);
  if (der_len < 0) {
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, der, (size_t)der_len);
  EVP_PKEY *pkey = PKCS8_parse_encrypted_private_key(&cbs, pass, pass_len);
  PKCS8_PRIV_KEY_INFO *ret = NULL;
  /* The parser stops after one structure, so the check for leftover bytes is made here. A null
     pkey adds no further error. */
  if (pkey != NULL && CBS_len(&cbs) == 0) {
    ret = EVP_PKEY2PKCS8(pkey);
  } else if (pkey != NULL) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_DECODE_ERROR);
  }
  EVP_PKEY_free(pkey);
  OPENSSL_free(der);
  return ret;
}

/* Accepts the same pbe_nid, cipher, salt and iteration conventions as
   PKCS8_marshal_encrypted_private_key. Returns a new X509_SIG owned by the caller, or null. */
X509_SIG *PKCS8_encrypt(int pbe_nid, const EVP_CIPHER *cipher, const char *pass,
                        int pass_len_in, const uint8_t *salt, size_t salt_len, int iterations,
                        PKCS8_PRIV_KEY_INFO *p8inf) {
  size_t pass_len;
  if (!password_length(pass, pass_len_in, &pass_len)) {
    return NULL;
  }
  /* The record must parse as a supported key first; what gets encrypted is that key marshalled
     afresh, not the record's own encoding. */
  EVP_PKEY *pkey = EVP_PKCS82PKEY(p8inf);
  if (pkey == NULL) {
    return NULL;
  }
  X509_SIG *ret = NULL;
  uint8_t *der = NULL;
  size_t der_len;
  CBB cbb;
  if (!CBB_init(&cbb, 128) ||
      !PKCS8_marshal_encrypted_private_key(&cbb, pbe_nid, cipher, pass, pass_len, salt,
                                           salt_len, iterations, pkey) ||
      !CBB_finish(&cbb, &der, &der_len) || der_len > LONG_MAX) {
    CBB_cleanup(&cbb);
    goto err;
  }
  const uint8_t *p = der;
  ret = d2i_X509_SIG(NULL, &p, (long)der_len);
  if (ret == NULL || p != der + der_len) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_INTERNAL_ERROR);
    X509_SIG_free(ret);
    ret = NULL;
  }

err:
  /* Success also passes through here: the parsed X509_SIG does not depend on der, so both
     temporaries can go. */
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  return ret;
}

PKCS8_PRIV_KEY_INFO *d2i_PKCS8_PRIV_KEY_INFO_bio(BIO *bp, PKCS8_PRIV_KEY_INFO **obj) {
  return (PKCS8_PRIV_KEY_INFO *)ASN1_item_d2i_bio(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), bp, obj);
}

int i2d_PKCS8_PRIV_KEY_INFO_bio(BIO *bp, const PKCS8_PRIV_KEY_INFO *obj) {
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), bp, obj);
}

PKCS8_PRIV_KEY_INFO *d2i_PKCS8_PRIV_KEY_INFO_fp(FILE *fp, PKCS8_PRIV_KEY_INFO **obj) {
  return (PKCS8_PRIV_KEY_INFO *)ASN1_item_d2i_fp(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), fp, obj);
}

int i2d_PKCS8_PRIV_KEY_INFO_fp(FILE *fp, const PKCS8_PRIV_KEY_INFO *obj) {
  return ASN1_item_i2d_fp(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), fp, obj);
}
