/* Field accessors of certificates, CRLs and revoked entries, key-pair checks and searches. */
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Reads and replaces single fields of decoded certificates, CRLs and revoked entries, mostly in
   the part that gets signed (cert_info or crl->crl). Getters other than X509_get_pubkey lend
   pointers into the object, so the caller must not free them, and a later setter can invalidate
   them. The serial and time setters go through set_serial and set_time, which copy first and
   release the old value only once the copy exists. Setters leave a CRL's cached encoding alone:
   only X509_CRL_sort and i2d_re_X509_CRL_tbs clear it, so a changed CRL has to be encoded through
   the latter. */
long X509_get_version(const X509 *x) {
  if (x->cert_info->version == NULL) {
    return X509_VERSION_1;
  }
  return ASN1_INTEGER_get(x->cert_info->version);
}

/* Versions are stored zero-based, so v3 is the number 2. A value outside 0 to 2 leaves the
   certificate unchanged. */
int X509_set_version(X509 *x, long version) {
  if (x == NULL) {
    return 0;
  }
  if (version < X509_VERSION_1 || version > X509_VERSION_3) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_VERSION);
    return 0;
  }
  /* v1 is written by leaving the field out. */
  if (version == X509_VERSION_1) {
    ASN1_INTEGER_free(x->cert_info->version);
    /* X509_get_version reads this NULL as v1, and a stale pointer here would be freed twice. */
    x->cert_info->version = NULL;
    return 1;
  }
  if (x->cert_info->version == NULL) {
    x->cert_info->version = ASN1_INTEGER_new();
    if (x->cert_info->version == NULL) {
      return 0;
    }
  }
  return ASN1_INTEGER_set(x->cert_info->version, version);
}

/* Replaces *field with a copy of |serial|; the caller keeps its own. On a wrong type or a failed
   copy *field stays as it was. */
static int set_serial(ASN1_INTEGER **field, const ASN1_INTEGER *serial) {
  /* An ASN1_INTEGER is a tagged string that could also carry another type, such as ENUMERATED.
     Negative integers have a tag of their own and are accepted. */
  if (serial->type != V_ASN1_INTEGER && serial->type != V_ASN1_NEG_INTEGER) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_TYPE);
    return 0;
  }
  /* A serial read from this very field and handed back needs no copy. */
  if (*field == serial) {
    return 1;
  }
  ASN1_INTEGER *copy = ASN1_INTEGER_dup(serial);
  if (copy == NULL) {
    return 0;
  }
  ASN1_INTEGER_free(*field);
  *field = copy;
  return 1;
}

int X509_set_serialNumber(X509 *x, const ASN1_INTEGER *serial) {
  if (x == NULL) {
    return 0;
  }
  return set_serial(&x->cert_info->serialNumber, serial);
}

/* The same pointer as from the const getter, but writable: edits through it change the certificate
   directly. */
ASN1_INTEGER *X509_get_serialNumber(X509 *x) { return x->cert_info->serialNumber; }

const ASN1_INTEGER *X509_get0_serialNumber(const X509 *x) {
  return x->cert_info->serialNumber;
}

X509_NAME *X509_get_issuer_name(const X509 *x) { return x->cert_info->issuer; }

X509_NAME *X509_get_subject_name(const X509 *x) { return x->cert_info->subject; }

int X509_set_issuer_name(X509 *x, X509_NAME *name) {
  return x != NULL && X509_NAME_set(&x->cert_info->issuer, name);
}

int X509_set_subject_name(X509 *x, X509_NAME *name) {
  return x != NULL && X509_NAME_set(&x->cert_info->subject, name);
}

/* The copy keeps the type of |tm|, so UTCTime and GeneralizedTime both work. */
static int set_time(ASN1_TIME **field, const ASN1_TIME *tm) {
  /* Equal pointers leave nothing to replace, but NULL given to an empty field is reported as
     failure because no time was set. */
  if (*field == tm) {
    return tm != NULL;
  }
  ASN1_TIME *copy = ASN1_STRING_dup(tm);
  if (copy == NULL) {
    return 0;
  }
  ASN1_TIME_free(*field);
  *field = copy;
  return 1;
}

/* The three notBefore getters return one and the same pointer and differ only in constness; the
   non-const ones allow editing in place. The notAfter getters follow the same pattern. */
const ASN1_TIME *X509_get0_notBefore(const X509 *x) { return x->cert_info->validity->notBefore; }
ASN1_TIME *X509_getm_notBefore(X509 *x) { return x->cert_info->validity->notBefore; }
ASN1_TIME *X509_get_notBefore(const X509 *x) { return x->cert_info->validity->notBefore; }
const ASN1_TIME *X509_get0_notAfter(const X509 *x) { return x->cert_info->validity->notAfter; }
ASN1_TIME *X509_getm_notAfter(X509 *x) { return x->cert_info->validity->notAfter; }
ASN1_TIME *X509_get_notAfter(const X509 *x) { return x->cert_info->validity->notAfter; }

/* The validity pair must already exist; it is not created here. */
int X509_set1_notBefore(X509 *x, const ASN1_TIME *tm) {
  if (x == NULL || x->cert_info->validity == NULL) {
    return 0;
  }
  return set_time(&x->cert_info->validity->notBefore, tm);
}

int X509_set_notBefore(X509 *x, const ASN1_TIME *tm) { return X509_set1_notBefore(x, tm); }

int X509_set1_notAfter(X509 *x, const ASN1_TIME *tm) {
  if (x == NULL || x->cert_info->validity == NULL) {
    return 0;
  }
  return set_time(&x->cert_info->validity->notAfter, tm);
}

int X509_set_notAfter(X509 *x, const ASN1_TIME *tm) { return X509_set1_notAfter(x, tm); }

/* Either output may be NULL when only the other is wanted. A certificate without the optional
   identifier yields NULL. */
void X509_get0_uids(const X509 *x, const ASN1_BIT_STRING **out_issuer_uid,
                    const ASN1_BIT_STRING **out_subject_uid) {
  if (out_issuer_uid != NULL) {
    *out_issuer_uid = x->cert_info->issuerUID;
  }
  if (out_subject_uid != NULL) {
    *out_subject_uid = x->cert_info->subjectUID;
  }
}

int X509_set_pubkey(X509 *x, EVP_PKEY *pkey) {
  if (x == NULL) {
    return 0;
  }
  return X509_PUBKEY_set(&x->cert_info->key, pkey);
}

X509_PUBKEY *X509_get_X509_PUBKEY(const X509 *x) { return x->cert_info->key; }

const STACK_OF(X509_EXTENSION) *X509_get0_extensions(const X509 *x) {
  return x->cert_info->extensions;
}

/* The algorithm named inside the signed part, not the one that stands next to the signature. */
const X509_ALGOR *X509_get0_tbs_sigalg(const X509 *x) { return x->cert_info->signature; }

/* Lends the key, which stays owned by the certificate. X509_get_pubkey returns a reference that
   the caller must free. */
EVP_PKEY *X509_get0_pubkey(const X509 *x) {
  return x == NULL ? NULL : X509_PUBKEY_get0(x->cert_info->key);
}

EVP_PKEY *X509_get_pubkey(const X509 *x) {
  return x == NULL ? NULL : X509_PUBKEY_get(x->cert_info->key);
}

ASN1_BIT_STRING *X509_get0_pubkey_bitstr(const X509 *x) {
  return x == NULL ? NULL : x->cert_info->key->public_key;
}

/* Compares public halves only: 1 means |pkey| has the certificate's public key, not that its
   private part was tested. Otherwise 0 is returned. */
int X509_check_private_key(const X509 *x, const EVP_PKEY *pkey) {
  if (x == NULL) {
    return 0;
  }
  const EVP_PKEY *xk = X509_get0_pubkey(x);
  if (xk == NULL) {
    return 0;
  }
  /* The comparison has negative answers for keys it cannot compare, so a plain truth test would
     take a type mismatch (-1) for a match. */
  switch (EVP_PKEY_cmp(xk, pkey)) {
    case 1:
      return 1;
    case 0:
      OPENSSL_PUT_ERROR(X509, X509_R_KEY_VALUES_MISMATCH);
      return 0;
    case -1:
      OPENSSL_PUT_ERROR(X509, X509_R_KEY_TYPE_MISMATCH);
      return 0;
    case -2:
      OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_KEY_TYPE);
      return 0;
  }
  return 0;
}

/* The result is a separate stack that shares the certificates, to be released with
   sk_X509_pop_free and X509_free. */
STACK_OF(X509) *X509_chain_up_ref(STACK_OF(X509) *chain) {
  STACK_OF(X509) *ret = sk_X509_dup(chain);
  if (ret == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_X509_num(ret); i++) {
    /* sk_X509_dup copies pointers without taking references; without this, freeing both stacks
       would release each certificate once too often. */
    X509_up_ref(sk_X509_value(ret, i));
  }
  return ret;
}

/* Returns the first match as a borrowed pointer, or NULL. Take a reference if it must outlive
   |sk|. */
X509 *X509_find_by_issuer_and_serial(const STACK_OF(X509) *sk, X509_NAME *name,
                                     const ASN1_INTEGER *serial) {
  if (serial->type != V_ASN1_INTEGER && serial->type != V_ASN1_NEG_INTEGER) {
    return NULL;
  }
  for (size_t i = 0; i < sk_X509_num(sk); i++) {
    X509 *x509 = sk_X509_value(sk, i);
    /* Serial numbers are unique only within one issuer, so both must agree. */
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(x509), serial) == 0 &&
        X509_NAME_cmp(X509_get_issuer_name(x509), name) == 0) {
      return x509;
    }
  }
  return NULL;
}

/* Several certificates can share a subject; the first in stack order is returned, borrowed. */
X509 *X509_find_by_subject(const STACK_OF(X509) *sk, X509_NAME *name) {
  for (size_t i = 0; i < sk_X509_num(sk); i++) {
    X509 *x509 = sk_X509_value(sk, i);
    if (X509_NAME_cmp(X509_get_subject_name(x509), name) == 0) {
      return x509;
    }
  }
  return NULL;
}

/* ---- CRLs ---- */

long X509_CRL_get_version(const X509_CRL *crl) {
  /* An absent field means v1, which is 0; v2 is stored as 1. */
  return crl->crl->version == NULL ? X509_CRL_VERSION_1 : ASN1_INTEGER_get(crl->crl->version);
}

int X509_CRL_set_version(X509_CRL *crl, long version) {
  if (crl == NULL) {
    return 0;
  }
  if (version < X509_CRL_VERSION_1 || version > X509_CRL_VERSION_2) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_VERSION);
    return 0;
  }
  if (version == X509_CRL_VERSION_1) {
    ASN1_INTEGER_free(crl->crl->version);
    crl->crl->version = NULL;
    return 1;
  }
  if (crl->crl->version == NULL) {
    crl->crl->version = ASN1_INTEGER_new();
    if (crl->crl->version == NULL) {
      return 0;
    }
  }
  /* Only v2 gets this far: the range check and the v1 branch have dealt with all other values. */
  return ASN1_INTEGER_set(crl->crl->version, X509_CRL_VERSION_2);
}

X509_NAME *X509_CRL_get_issuer(const X509_CRL *crl) { return crl->crl->issuer; }

STACK_OF(X509_REVOKED) *X509_CRL_get_REVOKED(X509_CRL *crl) { return crl->crl->revoked; }

const STACK_OF(X509_EXTENSION) *X509_CRL_get0_extensions(const X509_CRL *crl) {
  return crl->crl->extensions;
}

const ASN1_TIME *X509_CRL_get0_lastUpdate(const X509_CRL *crl) { return crl->crl->lastUpdate; }
ASN1_TIME *X509_CRL_get_lastUpdate(X509_CRL *crl) { return crl->crl->lastUpdate; }
/* nextUpdate is optional in a CRL, so callers must expect NULL. */
const ASN1_TIME *X509_CRL_get0_nextUpdate(const X509_CRL *crl) { return crl->crl->nextUpdate; }
ASN1_TIME *X509_CRL_get_nextUpdate(X509_CRL *crl) { return crl->crl->nextUpdate; }

int X509_CRL_set_issuer_name(X509_CRL *crl, X509_NAME *name) {
  return crl != NULL && X509_NAME_set(&crl->crl->issuer, name);
}

int X509_CRL_set1_lastUpdate(X509_CRL *crl, const ASN1_TIME *tm) {
  return crl != NULL && set_time(&crl->crl->lastUpdate, tm);
}

int X509_CRL_set1_nextUpdate(X509_CRL *crl, const ASN1_TIME *tm) {
  return crl != NULL && set_time(&crl->crl->nextUpdate, tm);
}

int X509_CRL_sort(X509_CRL *crl) {
  sk_X509_REVOKED_sort(crl->crl->revoked);
  /* The cached bytes still hold the old order, and the next encoding would repeat them. */
  asn1_encoding_clear(&crl->crl->enc);
  return 1;
}

void X509_CRL_get0_signature(const X509_CRL *crl, const ASN1_BIT_STRING **out_sig,
                             const X509_ALGOR **out_alg) {
  if (out_sig != NULL) {
    *out_sig = crl->signature;
  }
  if (out_alg != NULL) {
    *out_alg = crl->sig_alg;
  }
}

int X509_CRL_get_signature_nid(const X509_CRL *crl) {
  return OBJ_obj2nid(crl->sig_alg->algorithm);
}

/* A CRL names its algorithm twice, inside the signed part and beside the signature, and the two
   must agree. Each field owns its value, hence two copies. */
int X509_CRL_set1_signature_algo(X509_CRL *crl, const X509_ALGOR *algo) {
  X509_ALGOR *copy1 = X509_ALGOR_dup(algo);
  X509_ALGOR *copy2 = X509_ALGOR_dup(algo);
  /* Both copies exist before either field changes, so a failed allocation cannot leave the fields
     disagreeing. Freeing the copy that is NULL does nothing. */
  if (copy1 == NULL || copy2 == NULL) {
    X509_ALGOR_free(copy1);
    X509_ALGOR_free(copy2);
    return 0;
  }
  X509_ALGOR_free(crl->sig_alg);
  crl->sig_alg = copy1;
  X509_ALGOR_free(crl->crl->sig_alg);
  crl->crl->sig_alg = copy2;
  return 1;
}

int x509_set_bit_string_value(ASN1_BIT_STRING *str, const uint8_t *sig, size_t sig_len);

int X509_CRL_set1_signature_value(X509_CRL *crl, const uint8_t *sig, size_t sig_len) {
  return x509_set_bit_string_value(crl->signature, sig, sig_len);
}

/* Can return the bytes cached at parsing, which keeps a received signature verifiable. After a
   field change use i2d_re_X509_CRL_tbs. */
int i2d_X509_CRL_tbs(X509_CRL *crl, unsigned char **out) {
  return i2d_X509_CRL_INFO(crl->crl, out);
}

int i2d_re_X509_CRL_tbs(X509_CRL *crl, unsigned char **out) {
  /* Forces an encoding from the current fields, as needed before signing a modified CRL. */
  asn1_encoding_clear(&crl->crl->enc);
  return i2d_X509_CRL_INFO(crl->crl, out);
}

const ASN1_INTEGER *X509_REVOKED_get0_serialNumber(const X509_REVOKED *rev) {
  return rev->serialNumber;
}

const ASN1_TIME *X509_REVOKED_get0_revocationDate(const X509_REVOKED *rev) {
  return rev->revocationDate;
}

const STACK_OF(X509_EXTENSION) *X509_REVOKED_get0_extensions(const X509_REVOKED *rev) {
  return rev->extensions;
}

int X509_REVOKED_set_serialNumber(X509_REVOKED *rev, const ASN1_INTEGER *serial) {
  if (rev == NULL) {
    return 0;
  }
  return set_serial(&rev->serialNumber, serial);
}

int X509_REVOKED_set_revocationDate(X509_REVOKED *rev, const ASN1_TIME *tm) {
  return rev != NULL && set_time(&rev->revocationDate, tm);
}
