/*
 * Declares records that mirror the PKCS#7 message syntax, along with the ASN.1 functions for
 * handling them. A message starts at the outer record, whose object identifier decides which union
 * member holds the body. Signed and digested bodies point back to another outer record for their
 * contents, so messages can nest. The key, certificate and cipher pointers kept beside the encoded
 * fields are working state and do not survive a round trip through the encoding.
 */
#ifndef KRYPTAL_HEADER_PKCS7_H
#define KRYPTAL_HEADER_PKCS7_H

/* The PKCS#7 message records (RFC 2315) as ASN.1 types. */

#include <openssl/asn1.h>
#include <openssl/base.h>
#include <openssl/bio.h>
#include <openssl/stack.h>
#include <openssl/x509.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The names come before the structs because PKCS7 and PKCS7_SIGNED point at each other. */
typedef struct pkcs7_st PKCS7;
typedef struct pkcs7_signed_st PKCS7_SIGNED;
typedef struct pkcs7_issuer_and_serial_st PKCS7_ISSUER_AND_SERIAL;
typedef struct pkcs7_recip_info_st PKCS7_RECIP_INFO;
typedef struct pkcs7_signer_info_st PKCS7_SIGNER_INFO;
typedef struct pkcs7_enc_content_st PKCS7_ENC_CONTENT;
typedef struct pkcs7_signedandenveloped_st PKCS7_SIGN_ENVELOPE;
typedef struct pkcs7_encrypted_st PKCS7_ENCRYPT;
typedef struct pkcs7_digest_st PKCS7_DIGEST;
typedef struct pkcs7_enveloped_st PKCS7_ENVELOPE;

DEFINE_STACK_OF(PKCS7)
DEFINE_STACK_OF(PKCS7_SIGNER_INFO)
DEFINE_STACK_OF(PKCS7_RECIP_INFO)

struct pkcs7_issuer_and_serial_st {
  /* A serial number is unique only within its issuer, so both are needed to pick out one
     certificate. */
  X509_NAME *issuer;
  ASN1_INTEGER *serial;
};

struct pkcs7_signer_info_st {
  ASN1_INTEGER *version;
  PKCS7_ISSUER_AND_SERIAL *issuer_and_serial;
  X509_ALGOR *digest_alg;
  /* When these are present the signature covers their encoding, which carries the content's
     digest, and not the content directly. */
  STACK_OF(X509_ATTRIBUTE) *auth_attr;
  X509_ALGOR *digest_enc_alg;
  /* This is the signature value; the standard describes it as the digest encrypted with the
     signer's private key. */
  ASN1_OCTET_STRING *enc_digest;
  /* Not covered by the signature, so these can be added or changed without invalidating it. */
  STACK_OF(X509_ATTRIBUTE) *unauth_attr;
  /* Not encoded; owned and freed with the record. */
  EVP_PKEY *pkey;
};

struct pkcs7_recip_info_st {
  ASN1_INTEGER *version;
  PKCS7_ISSUER_AND_SERIAL *issuer_and_serial;
  X509_ALGOR *key_enc_algor;
  /* The content key encrypted for this one recipient; other recipients hold the same key under
     their own public keys. */
  ASN1_OCTET_STRING *enc_key;
  /* Not encoded; owned and freed with the record. */
  X509 *cert;
};

struct pkcs7_signed_st {
  ASN1_INTEGER *version;
  /* Listed ahead of the contents so that a one-pass reader can start the hashes before it reaches
     the signer records. */
  STACK_OF(X509_ALGOR) *md_algs;
  STACK_OF(X509) *cert;
  STACK_OF(X509_CRL) *crl;
  STACK_OF(PKCS7_SIGNER_INFO) *signer_info;
  PKCS7 *contents;
};

struct pkcs7_enc_content_st {
  ASN1_OBJECT *content_type;
  X509_ALGOR *algorithm;
  ASN1_OCTET_STRING *enc_data;
  /* Not encoded and not owned. */
  const EVP_CIPHER *cipher;
};

struct pkcs7_enveloped_st {
  ASN1_INTEGER *version;
  PKCS7_ENC_CONTENT *enc_data;
  STACK_OF(PKCS7_RECIP_INFO) *recipientinfo;
};

struct pkcs7_signedandenveloped_st {
  ASN1_INTEGER *version;
  STACK_OF(X509_ALGOR) *md_algs;
  STACK_OF(X509) *cert;
  STACK_OF(X509_CRL) *crl;
  STACK_OF(PKCS7_SIGNER_INFO) *signer_info;
  PKCS7_ENC_CONTENT *enc_data;
  STACK_OF(PKCS7_RECIP_INFO) *recipientinfo;
};

struct pkcs7_digest_st {
  ASN1_INTEGER *version;
  X509_ALGOR *digest_alg;
  PKCS7 *contents;
  ASN1_OCTET_STRING *digest;
};

struct pkcs7_encrypted_st {
  ASN1_INTEGER *version;
  PKCS7_ENC_CONTENT *enc_data;
};

struct pkcs7_st {
  ASN1_OBJECT *type;
  /* The members share one pointer's storage, so check |type| before reading one; the wrong member
     would reinterpret another record's memory. */
  union {
    char *ptr;
    ASN1_OCTET_STRING *data;
    PKCS7_SIGNED *sign;
    PKCS7_ENVELOPE *enveloped;
    PKCS7_SIGN_ENVELOPE *signed_and_enveloped;
    PKCS7_DIGEST *digest;
    PKCS7_ENCRYPT *encrypted;
    ASN1_TYPE *other;
  } d;
};

DECLARE_ASN1_FUNCTIONS(PKCS7)
DECLARE_ASN1_FUNCTIONS(PKCS7_SIGNED)
DECLARE_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SERIAL)
DECLARE_ASN1_FUNCTIONS(PKCS7_RECIP_INFO)
DECLARE_ASN1_FUNCTIONS(PKCS7_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS(PKCS7_ENC_CONTENT)
DECLARE_ASN1_FUNCTIONS(PKCS7_SIGN_ENVELOPE)
DECLARE_ASN1_FUNCTIONS(PKCS7_ENCRYPT)
DECLARE_ASN1_FUNCTIONS(PKCS7_DIGEST)
DECLARE_ASN1_FUNCTIONS(PKCS7_ENVELOPE)
DECLARE_ASN1_ITEM(PKCS7_ATTR_VERIFY)

OPENSSL_EXPORT PKCS7 *PKCS7_dup(const PKCS7 *p7);
OPENSSL_EXPORT int PKCS7_print_ctx(BIO *out, const PKCS7 *p7, int indent, const void *pctx);

#if defined(__cplusplus)
}
#endif

#endif
