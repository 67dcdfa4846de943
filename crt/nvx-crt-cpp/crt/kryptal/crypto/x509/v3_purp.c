/* Certificate purposes, the CA test, the issuer test and the authority key identifier match,
 * all answered from the extension cache. */
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "internal.h"

/* Decides what a certificate may be used for, whether it can act as a CA and whether it could have
   issued another one. X509_check_purpose turns an id into a row of xstandard and calls that row's
   function. The static checks read the ex_ fields without filling them, so x509v3_cache_extensions
   has to succeed first; X509_check_akid likewise leaves that to its caller. Mostly an absent usage
   extension sets no limit, but time stamping demands extended key usage. */
static int check_purpose_ssl_client(const X509_PURPOSE *xp, const X509 *x, int ca);
static int check_purpose_ssl_server(const X509_PURPOSE *xp, const X509 *x, int ca);
static int check_purpose_ns_ssl_server(const X509_PURPOSE *xp, const X509 *x, int ca);
static int check_purpose_smime_sign(const X509_PURPOSE *xp, const X509 *x, int ca);
static int check_purpose_smime_encrypt(const X509_PURPOSE *xp, const X509 *x, int ca);
static int check_purpose_crl_sign(const X509_PURPOSE *xp, const X509 *x, int ca);
static int check_purpose_timestamp_sign(const X509_PURPOSE *xp, const X509 *x, int ca);
static int no_check(const X509_PURPOSE *xp, const X509 *x, int ca);
static int ocsp_helper(const X509_PURPOSE *xp, const X509 *x, int ca);

/* Rows must stay in the order of their ids without gaps, because X509_PURPOSE_get_by_id computes
   the index by subtraction instead of searching. */
static const X509_PURPOSE xstandard[] = {
    {X509_PURPOSE_SSL_CLIENT, 2, 0, check_purpose_ssl_client, "SSL client", "sslclient"},
    {X509_PURPOSE_SSL_SERVER, 3, 0, check_purpose_ssl_server, "SSL server", "sslserver"},
    {X509_PURPOSE_NS_SSL_SERVER, 3, 0, check_purpose_ns_ssl_server, "Netscape SSL server",
     "nssslserver"},
    {X509_PURPOSE_SMIME_SIGN, 4, 0, check_purpose_smime_sign, "S/MIME signing", "smimesign"},
    {X509_PURPOSE_SMIME_ENCRYPT, 4, 0, check_purpose_smime_encrypt, "S/MIME encryption",
     "smimeencrypt"},
    {X509_PURPOSE_CRL_SIGN, 1, 0, check_purpose_crl_sign, "CRL signing", "crlsign"},
    {X509_PURPOSE_ANY, -1, 0, no_check, "Any Purpose", "any"},
    {X509_PURPOSE_OCSP_HELPER, 1, 0, ocsp_helper, "OCSP helper", "ocsphelper"},
    {X509_PURPOSE_TIMESTAMP_SIGN, 8, 0, check_purpose_timestamp_sign, "Time Stamp signing",
     "timestampsign"},
};

#define X509_PURPOSE_COUNT ((int)(sizeof(xstandard) / sizeof(xstandard[0])))

int X509_check_purpose(X509 *x, int id, int ca) {
  if (!x509v3_cache_extensions(x)) {
    return 0;
  }
  /* An id of -1 asks only whether the extensions could be cached, with no purpose tested. */
  if (id == -1) {
    return 1;
  }
  int idx = X509_PURPOSE_get_by_id(id);
  if (idx == -1) {
    return 0;
  }
  return xstandard[idx].check_purpose(&xstandard[idx], x, ca);
}

/* *p is written only for a known purpose and keeps its old value on failure. */
int X509_PURPOSE_set(int *p, int purpose) {
  if (X509_PURPOSE_get_by_id(purpose) == -1) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_PURPOSE);
    return 0;
  }
  *p = purpose;
  return 1;
}

int X509_PURPOSE_get_count(void) { return X509_PURPOSE_COUNT; }

const X509_PURPOSE *X509_PURPOSE_get0(int idx) {
  if (idx < 0 || idx >= X509_PURPOSE_COUNT) {
    return NULL;
  }
  return &xstandard[idx];
}

int X509_PURPOSE_get_by_sname(const char *sname) {
  for (int i = 0; i < X509_PURPOSE_COUNT; i++) {
    if (strcmp(xstandard[i].sname, sname) == 0) {
      return i;
    }
  }
  return -1;
}

/* Returns an index into xstandard, not an id: the first id maps to 0. The range test relies on the
   SSL client and time stamp ids being the lowest and highest in the table. */
int X509_PURPOSE_get_by_id(int purpose) {
  if (purpose >= X509_PURPOSE_SSL_CLIENT && purpose <= X509_PURPOSE_TIMESTAMP_SIGN) {
    return purpose - X509_PURPOSE_SSL_CLIENT;
  }
  return -1;
}

int X509_PURPOSE_get_id(const X509_PURPOSE *xp) { return xp->purpose; }

char *X509_PURPOSE_get0_name(const X509_PURPOSE *xp) { return (char *)xp->name; }

char *X509_PURPOSE_get0_sname(const X509_PURPOSE *xp) { return (char *)xp->sname; }

int X509_PURPOSE_get_trust(const X509_PURPOSE *xp) { return xp->trust; }

int X509_supported_extension(const X509_EXTENSION *ex) {
  /* Sorted by NID. */
  static const int kSupported[] = {
      NID_nsCertType,          NID_keyUsage,       NID_subjectAltName,
      NID_basicConstraints,    NID_certificatePolicies, NID_crlDistributionPoints,
      NID_extendedKeyUsage,    NID_policyConstraints,   NID_nameConstraints,
      NID_policyMappings,      NID_inhibitAnyPolicy,
  };
  int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ex));
  /* An extension without a known NID is unsupported, and leaving here keeps NID_undef out of the
     comparison. */
  if (nid == NID_undef) {
    return 0;
  }
  for (size_t i = 0; i < sizeof(kSupported) / sizeof(kSupported[0]); i++) {
    if (kSupported[i] == nid) {
      return 1;
    }
  }
  return 0;
}

/* These reject only when the extension is present and has none of the given bits. A mask of
   several bits therefore means any one of them: with KU_DIGITAL_SIGNATURE | KU_KEY_AGREEMENT,
   either bit is enough. */
#define ku_reject(x, usage) (((x)->ex_flags & EXFLAG_KUSAGE) && !((x)->ex_kusage & (usage)))
#define xku_reject(x, usage) (((x)->ex_flags & EXFLAG_XKUSAGE) && !((x)->ex_xkusage & (usage)))
#define ns_reject(x, usage) (((x)->ex_flags & EXFLAG_NSCERT) && !((x)->ex_nscert & (usage)))

/* The CA test on a filled cache. */
static int check_ca(const X509 *x) {
  /* Comes before the v1 exception, so a key usage without certificate signing rules out a CA in
     each case below. */
  if (ku_reject(x, KU_KEY_CERT_SIGN)) {
    return 0;
  }
  /* A v1 self-signed root predates basic constraints. */
  if ((x->ex_flags & EXFLAG_V1) && (x->ex_flags & EXFLAG_SS)) {
    return 1;
  }
  /* Basic constraints must be present and must also set the CA flag; either alone is not enough. */
  return (x->ex_flags & EXFLAG_BCONS) && (x->ex_flags & EXFLAG_CA);
}

int X509_check_ca(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return 0;
  }
  return check_ca(x);
}

static int check_purpose_ssl_client(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (xku_reject(x, XKU_SSL_CLIENT)) {
    return 0;
  }
  /* For a CA the end-entity key usage bits do not apply; check_ca looks for certificate signing
     instead. The extended key usage test above holds for both kinds. */
  if (ca) {
    return check_ca(x);
  }
  if (ku_reject(x, KU_DIGITAL_SIGNATURE | KU_KEY_AGREEMENT)) {
    return 0;
  }
  return !ns_reject(x, NS_SSL_CLIENT);
}

static int check_purpose_ssl_server(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (xku_reject(x, XKU_SSL_SERVER)) {
    return 0;
  }
  if (ca) {
    return check_ca(x);
  }
  if (ns_reject(x, NS_SSL_SERVER)) {
    return 0;
  }
  /* One bit is enough because TLS key exchanges differ: signing for ephemeral exchange,
     encipherment for RSA, agreement for static Diffie-Hellman. */
  return !ku_reject(x, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT);
}

static int check_purpose_ns_ssl_server(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (xku_reject(x, XKU_SSL_SERVER)) {
    return 0;
  }
  if (ca) {
    return check_ca(x);
  }
  if (ns_reject(x, NS_SSL_SERVER)) {
    return 0;
  }
  /* Stricter than the plain SSL server check: digital signature or key agreement alone does not
     pass, key encipherment has to be there. */
  return !ku_reject(x, KU_KEY_ENCIPHERMENT);
}

/* Common part of both S/MIME purposes. A CA is held to a different Netscape bit than an end
   entity, and then to check_ca. */
static int purpose_smime(const X509 *x, int ca) {
  if (xku_reject(x, XKU_SMIME)) {
    return 0;
  }
  if (ca) {
    if (ns_reject(x, NS_SMIME_CA)) {
      return 0;
    }
    return check_ca(x);
  }
  return !ns_reject(x, NS_SMIME);
}

static int check_purpose_smime_sign(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (!purpose_smime(x, ca)) {
    return 0;
  }
  /* purpose_smime has already run the CA test, and the signing bits below concern end entities
     only. */
  if (ca) {
    return 1;
  }
  return !ku_reject(x, KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION);
}

static int check_purpose_smime_encrypt(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (!purpose_smime(x, ca)) {
    return 0;
  }
  if (ca) {
    return 1;
  }
  return !ku_reject(x, KU_KEY_ENCIPHERMENT);
}

static int check_purpose_crl_sign(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (ca) {
    return check_ca(x);
  }
  return !ku_reject(x, KU_CRL_SIGN);
}

static int ocsp_helper(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  /* Whether the responder may sign is decided by the OCSP verifier. */
  if (ca) {
    return check_ca(x);
  }
  return 1;
}

static int check_purpose_timestamp_sign(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  if (ca) {
    return check_ca(x);
  }
  /* Only signing bits may be set when key usage is present. */
  if ((x->ex_flags & EXFLAG_KUSAGE) &&
      ((x->ex_kusage & ~(uint32_t)(KU_NON_REPUDIATION | KU_DIGITAL_SIGNATURE)) ||
       !(x->ex_kusage & (KU_NON_REPUDIATION | KU_DIGITAL_SIGNATURE)))) {
    return 0;
  }
  /* Exactly one critical extended key usage: time stamping. */
  if (!(x->ex_flags & EXFLAG_XKUSAGE) || x->ex_xkusage != XKU_TIMESTAMP) {
    return 0;
  }
  /* The cached usage bits do not say whether the extension was critical, so the extension itself
     is looked up, starting from the beginning with -1. */
  int i_ext = X509_get_ext_by_NID(x, NID_extendedKeyUsage, -1);
  if (i_ext < 0) {
    return 0;
  }
  return X509_EXTENSION_get_critical(X509_get_ext(x, i_ext));
}

static int no_check(const X509_PURPOSE *xp, const X509 *x, int ca) {
  (void)xp;
  (void)x;
  (void)ca;
  return 1;
}

/* Compares names, key identifiers and key usage only; no signature is verified here. Returns
   X509_V_OK or a verification error code, so zero means success, unlike the boolean checks above. */
int X509_check_issued(X509 *issuer, X509 *subject) {
  if (X509_NAME_cmp(X509_get_subject_name(issuer), X509_get_issuer_name(subject)) != 0) {
    return X509_V_ERR_SUBJECT_ISSUER_MISMATCH;
  }
  /* Both caches are needed from here on: akid comes from the subject, skid and the key usage from
     the issuer. */
  if (!x509v3_cache_extensions(issuer) || !x509v3_cache_extensions(subject)) {
    return X509_V_ERR_UNSPECIFIED;
  }
  if (subject->akid != NULL) {
    int ret = X509_check_akid(issuer, subject->akid);
    if (ret != X509_V_OK) {
      return ret;
    }
  }
  if (ku_reject(issuer, KU_KEY_CERT_SIGN)) {
    return X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
  }
  return X509_V_OK;
}

/* Each part of the identifier is compared only when present, so an empty one matches any issuer.
   This reads issuer->skid directly, so the issuer's cache should be filled beforehand, as
   X509_check_issued does. */
int X509_check_akid(X509 *issuer, const AUTHORITY_KEYID *akid) {
  if (akid == NULL) {
    return X509_V_OK;
  }
  /* A mismatch needs a key id on both sides; an issuer without a subject key id is not refused for
     that. */
  if (akid->keyid != NULL && issuer->skid != NULL &&
      ASN1_OCTET_STRING_cmp(akid->keyid, issuer->skid) != 0) {
    return X509_V_ERR_AKID_SKID_MISMATCH;
  }
  if (akid->serial != NULL &&
      ASN1_INTEGER_cmp(X509_get0_serialNumber(issuer), akid->serial) != 0) {
    return X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;
  }
  if (akid->issuer != NULL) {
    const X509_NAME *nm = NULL;
    for (size_t i = 0; i < sk_GENERAL_NAME_num(akid->issuer); i++) {
      const GENERAL_NAME *gen = sk_GENERAL_NAME_value(akid->issuer, i);
      if (gen->type == GEN_DIRNAME) {
        nm = gen->d.dirn;
        break;
      }
    }
    /* This field names the issuer of the issuing certificate, to go with its serial number, so it
       is compared with the issuer name of that certificate and not its subject. Only the first
       directory name in the list counts. */
    if (nm != NULL && X509_NAME_cmp(nm, X509_get_issuer_name(issuer)) != 0) {
      return X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;
    }
  }
  return X509_V_OK;
}

uint32_t X509_get_extension_flags(X509 *x) {
  x509v3_cache_extensions(x);
  return x->ex_flags;
}

/* An absent extension gives all bits set, so a caller testing one bit sees it as allowed. A cache
   failure gives 0, which allows nothing. */
uint32_t X509_get_key_usage(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return 0;
  }
  return (x->ex_flags & EXFLAG_KUSAGE) ? x->ex_kusage : UINT32_MAX;
}

/* Follows the convention of X509_get_key_usage: all bits for an absent extension, none on failure. */
uint32_t X509_get_extended_key_usage(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return 0;
  }
  return (x->ex_flags & EXFLAG_XKUSAGE) ? x->ex_xkusage : UINT32_MAX;
}

/* The result points into x and must not be freed or used after x is gone. Null means either a
   cache failure or no such identifier. */
const ASN1_OCTET_STRING *X509_get0_subject_key_id(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return NULL;
  }
  return x->skid;
}

/* Null covers three cases: a cache failure, no authority key identifier, or one without a key id. */
const ASN1_OCTET_STRING *X509_get0_authority_key_id(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return NULL;
  }
  return x->akid != NULL ? x->akid->keyid : NULL;
}

const GENERAL_NAMES *X509_get0_authority_issuer(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return NULL;
  }
  return x->akid != NULL ? x->akid->issuer : NULL;
}

const ASN1_INTEGER *X509_get0_authority_serial(X509 *x) {
  if (!x509v3_cache_extensions(x)) {
    return NULL;
  }
  return x->akid != NULL ? x->akid->serial : NULL;
}

/* Returns -1 when the cache fails or there are no basic constraints; otherwise the cached value is
   passed on as it is. */
long X509_get_pathlen(X509 *x) {
  if (!x509v3_cache_extensions(x) || !(x->ex_flags & EXFLAG_BCONS)) {
    return -1;
  }
  return (long)x->ex_pathlen;
}
