/* Trust settings evaluated by chain verification, and the texts of the verification codes. */
#include <openssl/err.h>

#include "internal.h"

/* Decides whether a certificate may act as trust anchor for a given use, and turns verification
   codes into text. X509_check_trust maps an id to a row of a constant table and calls that row's
   function: trust_1oid asks the certificate's auxiliary lists through obj_trust, or falls back to
   trust_compat when there are none. Ids outside the table are taken as NIDs and looked up in those
   lists directly. The table is never modified, so X509_TRUST_cleanup has nothing to release. */
static int trust_1oid(const X509_TRUST *trust, X509 *x, int flags);
static int trust_compat(const X509_TRUST *trust, X509 *x, int flags);

/* X509_TRUST_get_by_id searches the first column, so a row's position need not equal its id.
   X509_TRUST_get0 takes positions, not ids. */
static const X509_TRUST kTrustTable[] = {
    {X509_TRUST_COMPAT, 0, trust_compat, (char *)"compatible", NID_undef, NULL},
    {X509_TRUST_SSL_CLIENT, 0, trust_1oid, (char *)"SSL Client", NID_clientAuth, NULL},
    {X509_TRUST_SSL_SERVER, 0, trust_1oid, (char *)"SSL Server", NID_serverAuth, NULL},
    {X509_TRUST_EMAIL, 0, trust_1oid, (char *)"S/MIME email", NID_emailProtection, NULL},
    {X509_TRUST_OBJECT_SIGN, 0, trust_1oid, (char *)"Object Signer", NID_codeSigning, NULL},
    {X509_TRUST_TSA, 0, trust_1oid, (char *)"TSA server", NID_timeStamping, NULL},
};

/* Cast to int so that comparing it with a negative index stays a signed comparison. */
#define TRUST_COUNT ((int)(sizeof(kTrustTable) / sizeof(kTrustTable[0])))

/* Untrusted here means that the certificate has no opinion on |id|, either for lack of auxiliary
   data or because neither list names it. It is not a rejection. */
static int obj_trust(int id, X509 *x) {
  const X509_CERT_AUX *ax = x->aux;
  if (ax == NULL) {
    return X509_TRUST_UNTRUSTED;
  }
  /* The reject list is read first, so a use found on both lists is rejected. */
  for (size_t i = 0; i < sk_ASN1_OBJECT_num(ax->reject); i++) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(ax->reject, i)) == id) {
      return X509_TRUST_REJECTED;
    }
  }
  for (size_t i = 0; i < sk_ASN1_OBJECT_num(ax->trust); i++) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(ax->trust, i)) == id) {
      return X509_TRUST_TRUSTED;
    }
  }
  return X509_TRUST_UNTRUSTED;
}

/* Trusts self-signed certificates and no others. |trust| is not read, which lets X509_check_trust
   pass NULL. */
static int trust_compat(const X509_TRUST *trust, X509 *x, int flags) {
  (void)trust;
  (void)flags;
  /* Fills ex_flags, so it must come before the flag is read. */
  if (!x509v3_cache_extensions(x)) {
    return X509_TRUST_UNTRUSTED;
  }
  return (x->ex_flags & EXFLAG_SS) ? X509_TRUST_TRUSTED : X509_TRUST_UNTRUSTED;
}

static int trust_1oid(const X509_TRUST *trust, X509 *x, int flags) {
  /* Once a certificate carries either list, the lists alone decide. A self-signed root trusted
     just for emailProtection is therefore untrusted as SSL server, though trust_compat would
     accept it. */
  if (x->aux != NULL && (x->aux->trust != NULL || x->aux->reject != NULL)) {
    return obj_trust(trust->arg1, x);
  }
  return trust_compat(trust, x, flags);
}

/* An |id| of -1 accepts any certificate, 0 applies the default rule, a table id runs its row, and
   another number is treated as a NID. */
int X509_check_trust(X509 *x, int id, int flags) {
  if (id == -1) {
    return X509_TRUST_TRUSTED;
  }
  if (id == 0) {
    /* An explicit entry for any usage wins; only without one does the self-signed rule decide. */
    int rv = obj_trust(NID_anyExtendedKeyUsage, x);
    if (rv != X509_TRUST_UNTRUSTED) {
      return rv;
    }
    return trust_compat(NULL, x, 0);
  }
  int idx = X509_TRUST_get_by_id(id);
  if (idx == -1) {
    /* There is no self-signed fallback on this path: a certificate without a matching entry is
       untrusted. */
    return obj_trust(id, x);
  }
  const X509_TRUST *pt = &kTrustTable[idx];
  return pt->check_trust(pt, x, flags);
}

int X509_TRUST_get_count(void) { return TRUST_COUNT; }

const X509_TRUST *X509_TRUST_get0(int idx) {
  if (idx < 0 || idx >= TRUST_COUNT) {
    return NULL;
  }
  return &kTrustTable[idx];
}

/* Returns a table position for X509_TRUST_get0, or -1 for an unknown id. */
int X509_TRUST_get_by_id(int id) {
  for (int i = 0; i < TRUST_COUNT; i++) {
    if (kTrustTable[i].trust == id) {
      return i;
    }
  }
  return -1;
}

/* *t is written only when |trust| is in the table. */
int X509_TRUST_set(int *t, int trust) {
  if (X509_TRUST_get_by_id(trust) == -1) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_TRUST);
    return 0;
  }
  *t = trust;
  return 1;
}

int X509_TRUST_get_flags(const X509_TRUST *xp) { return xp->flags; }

char *X509_TRUST_get0_name(const X509_TRUST *xp) { return xp->name; }

int X509_TRUST_get_trust(const X509_TRUST *xp) { return xp->trust; }

void X509_TRUST_cleanup(void) {}

/* Indexed by verification code, so an entry must not be moved or dropped: 10 is "certificate has
   expired". The NULL entries hold the places of codes without a text, so that 62 still lands on
   "Hostname mismatch". The last index is 72. */
static const char *const kVerifyErrors[] = {
    "ok",
    "unknown certificate verification error",
    "unable to get issuer certificate",
    "unable to get certificate CRL",
    "unable to decrypt certificate's signature",
    "unable to decrypt CRL's signature",
    "unable to decode issuer public key",
    "certificate signature failure",
    "CRL signature failure",
    "certificate is not yet valid",
    "certificate has expired",
    "CRL is not yet valid",
    "CRL has expired",
    "format error in certificate's notBefore field",
    "format error in certificate's notAfter field",
    "format error in CRL's lastUpdate field",
    "format error in CRL's nextUpdate field",
    "out of memory",
    "self signed certificate",
    "self signed certificate in certificate chain",
    "unable to get local issuer certificate",
    "unable to verify the first certificate",
    "certificate chain too long",
    "certificate revoked",
    "invalid CA certificate",
    "path length constraint exceeded",
    "unsupported certificate purpose",
    "certificate not trusted",
    "certificate rejected",
    "subject issuer mismatch",
    "authority and subject key identifier mismatch",
    "authority and issuer serial number mismatch",
    "key usage does not include certificate signing",
    "unable to get CRL issuer certificate",
    "unhandled critical extension",
    "key usage does not include CRL signing",
    "unhandled critical CRL extension",
    "invalid non-CA certificate (has CA markings)",
    "proxy path length constraint exceeded",
    "key usage does not include digital signature",
    "proxy certificates not allowed, please set the appropriate flag",
    "invalid or inconsistent certificate extension",
    "invalid or inconsistent certificate policy extension",
    "no explicit policy",
    "Different CRL scope",
    "Unsupported extension feature",
    "RFC 3779 resource not subset of parent's resources",
    "permitted subtree violation",
    "excluded subtree violation",
    "name constraints minimum and maximum not supported",
    "application verification failure",
    "unsupported name constraint type",
    "unsupported or invalid name constraint syntax",
    "unsupported or invalid name syntax",
    "CRL path validation error",
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, /* 55 to 61 */
    "Hostname mismatch",
    "Email address mismatch",
    "IP address mismatch",
    "Invalid certificate verification context",
    "Issuer certificate lookup error",
    NULL, NULL, NULL, NULL, /* 67 to 70 */
    "Unable to get leaf certificate's public key",
    "Certificate public key has explicit ECC parameters",
};

const char *X509_verify_cert_error_string(long err) {
  /* Negative codes, codes above 72 and gaps such as 55 get the generic text, so the result is
     never NULL. */
  if (err >= 0 && err < (long)(sizeof(kVerifyErrors) / sizeof(kVerifyErrors[0])) &&
      kVerifyErrors[err] != NULL) {
    return kVerifyErrors[err];
  }
  return "unknown certificate verification error";
}
