/* The value types of the built-in extensions and their text forms. */
#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "../asn1/internal.h"
#include "internal.h"

/* Templates. */

ASN1_SEQUENCE(BASIC_CONSTRAINTS) = {
    ASN1_OPT(BASIC_CONSTRAINTS, ca, ASN1_FBOOLEAN),
    ASN1_OPT(BASIC_CONSTRAINTS, pathlen, ASN1_INTEGER),
} ASN1_SEQUENCE_END(BASIC_CONSTRAINTS)

IMPLEMENT_ASN1_FUNCTIONS(BASIC_CONSTRAINTS)

ASN1_SEQUENCE(NOTICEREF) = {
    ASN1_SIMPLE(NOTICEREF, organization, DISPLAYTEXT),
    ASN1_SEQUENCE_OF(NOTICEREF, noticenos, ASN1_INTEGER),
} ASN1_SEQUENCE_END(NOTICEREF)

IMPLEMENT_ASN1_FUNCTIONS(NOTICEREF)

ASN1_SEQUENCE(USERNOTICE) = {
    ASN1_OPT(USERNOTICE, noticeref, NOTICEREF),
    ASN1_OPT(USERNOTICE, exptext, DISPLAYTEXT),
} ASN1_SEQUENCE_END(USERNOTICE)

IMPLEMENT_ASN1_FUNCTIONS(USERNOTICE)

static const ASN1_TEMPLATE policydefault_tt = ASN1_SIMPLE(POLICYQUALINFO, d.other, ASN1_ANY);

ASN1_ADB(POLICYQUALINFO) = {
    ADB_ENTRY(NID_id_qt_cps, ASN1_SIMPLE(POLICYQUALINFO, d.cpsuri, ASN1_IA5STRING)),
    ADB_ENTRY(NID_id_qt_unotice, ASN1_SIMPLE(POLICYQUALINFO, d.usernotice, USERNOTICE)),
} ASN1_ADB_END(POLICYQUALINFO, 0, pqualid, 0, &policydefault_tt, NULL);

ASN1_SEQUENCE(POLICYQUALINFO) = {
    ASN1_SIMPLE(POLICYQUALINFO, pqualid, ASN1_OBJECT),
    ASN1_ADB_OBJECT(POLICYQUALINFO),
} ASN1_SEQUENCE_END(POLICYQUALINFO)

IMPLEMENT_ASN1_FUNCTIONS(POLICYQUALINFO)

ASN1_SEQUENCE(POLICYINFO) = {
    ASN1_SIMPLE(POLICYINFO, policyid, ASN1_OBJECT),
    ASN1_SEQUENCE_OF_OPT(POLICYINFO, qualifiers, POLICYQUALINFO),
} ASN1_SEQUENCE_END(POLICYINFO)

IMPLEMENT_ASN1_FUNCTIONS(POLICYINFO)

ASN1_ITEM_TEMPLATE(CERTIFICATEPOLICIES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, CERTIFICATEPOLICIES, POLICYINFO)
ASN1_ITEM_TEMPLATE_END(CERTIFICATEPOLICIES)

IMPLEMENT_ASN1_FUNCTIONS(CERTIFICATEPOLICIES)

ASN1_SEQUENCE(DIST_POINT) = {
    ASN1_EXP_OPT(DIST_POINT, distpoint, DIST_POINT_NAME, 0),
    ASN1_IMP_OPT(DIST_POINT, reasons, ASN1_BIT_STRING, 1),
    ASN1_IMP_SEQUENCE_OF_OPT(DIST_POINT, CRLissuer, GENERAL_NAME, 2),
} ASN1_SEQUENCE_END(DIST_POINT)

IMPLEMENT_ASN1_FUNCTIONS(DIST_POINT)

ASN1_ITEM_TEMPLATE(CRL_DIST_POINTS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, CRLDistributionPoints, DIST_POINT)
ASN1_ITEM_TEMPLATE_END(CRL_DIST_POINTS)

IMPLEMENT_ASN1_FUNCTIONS(CRL_DIST_POINTS)

ASN1_ITEM_TEMPLATE(EXTENDED_KEY_USAGE) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, EXTENDED_KEY_USAGE, ASN1_OBJECT)
ASN1_ITEM_TEMPLATE_END(EXTENDED_KEY_USAGE)

IMPLEMENT_ASN1_FUNCTIONS(EXTENDED_KEY_USAGE)

ASN1_SEQUENCE(ACCESS_DESCRIPTION) = {
    ASN1_SIMPLE(ACCESS_DESCRIPTION, method, ASN1_OBJECT),
    ASN1_SIMPLE(ACCESS_DESCRIPTION, location, GENERAL_NAME),
} ASN1_SEQUENCE_END(ACCESS_DESCRIPTION)

IMPLEMENT_ASN1_FUNCTIONS(ACCESS_DESCRIPTION)

ASN1_ITEM_TEMPLATE(AUTHORITY_INFO_ACCESS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, GeneralNames, ACCESS_DESCRIPTION)
ASN1_ITEM_TEMPLATE_END(AUTHORITY_INFO_ACCESS)

IMPLEMENT_ASN1_FUNCTIONS(AUTHORITY_INFO_ACCESS)

ASN1_SEQUENCE(POLICY_CONSTRAINTS) = {
    ASN1_IMP_OPT(POLICY_CONSTRAINTS, requireExplicitPolicy, ASN1_INTEGER, 0),
    ASN1_IMP_OPT(POLICY_CONSTRAINTS, inhibitPolicyMapping, ASN1_INTEGER, 1),
} ASN1_SEQUENCE_END(POLICY_CONSTRAINTS)

IMPLEMENT_ASN1_FUNCTIONS(POLICY_CONSTRAINTS)

ASN1_SEQUENCE(POLICY_MAPPING) = {
    ASN1_SIMPLE(POLICY_MAPPING, issuerDomainPolicy, ASN1_OBJECT),
    ASN1_SIMPLE(POLICY_MAPPING, subjectDomainPolicy, ASN1_OBJECT),
} ASN1_SEQUENCE_END(POLICY_MAPPING)

IMPLEMENT_ASN1_FUNCTIONS(POLICY_MAPPING)

ASN1_ITEM_TEMPLATE(POLICY_MAPPINGS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, POLICY_MAPPINGS, POLICY_MAPPING)
ASN1_ITEM_TEMPLATE_END(POLICY_MAPPINGS)

/* Name tables. */

static BIT_STRING_BITNAME ns_cert_type_table[] = {
    {0, "SSL Client", "client"},  {1, "SSL Server", "server"},
    {2, "S/MIME", "email"},       {3, "Object Signing", "objsign"},
    {4, "Unused", "reserved"},    {5, "SSL CA", "sslCA"},
    {6, "S/MIME CA", "emailCA"},  {7, "Object Signing CA", "objCA"},
    {-1, NULL, NULL},
};

static BIT_STRING_BITNAME key_usage_type_table[] = {
    {0, "Digital Signature", "digitalSignature"},
    {1, "Non Repudiation", "nonRepudiation"},
    {2, "Key Encipherment", "keyEncipherment"},
    {3, "Data Encipherment", "dataEncipherment"},
    {4, "Key Agreement", "keyAgreement"},
    {5, "Certificate Sign", "keyCertSign"},
    {6, "CRL Sign", "cRLSign"},
    {7, "Encipher Only", "encipherOnly"},
    {8, "Decipher Only", "decipherOnly"},
    {-1, NULL, NULL},
};

static const BIT_STRING_BITNAME reason_flags[] = {
    {0, "Unused", "unused"},
    {1, "Key Compromise", "keyCompromise"},
    {2, "CA Compromise", "CACompromise"},
    {3, "Affiliation Changed", "affiliationChanged"},
    {4, "Superseded", "superseded"},
    {5, "Cessation Of Operation", "cessationOfOperation"},
    {6, "Certificate Hold", "certificateHold"},
    {7, "Privilege Withdrawn", "privilegeWithdrawn"},
    {8, "AA Compromise", "AACompromise"},
    {-1, NULL, NULL},
};

static ENUMERATED_NAMES crl_reasons[] = {
    {0, "Unspecified", "unspecified"},
    {1, "Key Compromise", "keyCompromise"},
    {2, "CA Compromise", "CACompromise"},
    {3, "Affiliation Changed", "affiliationChanged"},
    {4, "Superseded", "superseded"},
    {5, "Cessation Of Operation", "cessationOfOperation"},
    {6, "Certificate Hold", "certificateHold"},
    {8, "Remove From CRL", "removeFromCRL"},
    {9, "Privilege Withdrawn", "privilegeWithdrawn"},
    {10, "AA Compromise", "AACompromise"},
    {-1, NULL, NULL},
};

/* Simple text forms. */

char *i2s_ASN1_OCTET_STRING(const X509V3_EXT_METHOD *method, const ASN1_OCTET_STRING *oct) {
  (void)method;
  return x509v3_bytes_to_hex(oct->data, (size_t)oct->length);
}

ASN1_OCTET_STRING *s2i_ASN1_OCTET_STRING(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                         const char *str) {
  (void)method;
  (void)ctx;
  size_t len;
  uint8_t *data = x509v3_hex_to_bytes(str, &len);
  if (data == NULL) {
    return NULL;
  }
  if (len > 0x7fffffff) {
    OPENSSL_free(data);
    OPENSSL_PUT_ERROR(X509V3, ERR_R_OVERFLOW);
    return NULL;
  }
  ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
  if (oct == NULL) {
    OPENSSL_free(data);
    return NULL;
  }
  ASN1_STRING_set0(oct, data, (int)len);
  return oct;
}

char *i2s_ASN1_IA5STRING(const X509V3_EXT_METHOD *method, const ASN1_IA5STRING *ia5) {
  (void)method;
  if (ia5 == NULL || ia5->length <= 0) {
    return NULL;
  }
  return OPENSSL_strndup((const char *)ia5->data, (size_t)ia5->length);
}

ASN1_IA5STRING *s2i_ASN1_IA5STRING(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                   const char *str) {
  (void)method;
  (void)ctx;
  if (str == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
    return NULL;
  }
  ASN1_IA5STRING *ia5 = ASN1_IA5STRING_new();
  if (ia5 == NULL || !ASN1_STRING_set(ia5, str, (ossl_ssize_t)strlen(str))) {
    ASN1_IA5STRING_free(ia5);
    return NULL;
  }
  return ia5;
}

char *i2s_ASN1_ENUMERATED_TABLE(const X509V3_EXT_METHOD *method, const ASN1_ENUMERATED *e) {
  long value = ASN1_ENUMERATED_get(e);
  for (const ENUMERATED_NAMES *enam = method->table; enam->lname != NULL; enam++) {
    if (value == enam->bitnum) {
      return OPENSSL_strdup(enam->lname);
    }
  }
  return i2s_ASN1_ENUMERATED(method, e);
}

static char *i2s_integer(const X509V3_EXT_METHOD *method, void *value) {
  return i2s_ASN1_INTEGER(method, value);
}

static void *s2i_integer(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx, const char *str) {
  (void)ctx;
  return s2i_ASN1_INTEGER(method, str);
}

/* Bit strings. */

static STACK_OF(CONF_VALUE) *i2v_ASN1_BIT_STRING(const X509V3_EXT_METHOD *method, void *value,
                                                STACK_OF(CONF_VALUE) *ret) {
  const ASN1_BIT_STRING *bits = value;
  STACK_OF(CONF_VALUE) *list = ret;
  for (const BIT_STRING_BITNAME *bnam = method->table; bnam->lname != NULL; bnam++) {
    if (ASN1_BIT_STRING_get_bit(bits, bnam->bitnum) &&
        !X509V3_add_value(bnam->lname, NULL, &list)) {
      if (ret == NULL) {
        sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      }
      return NULL;
    }
  }
  return list;
}

/* Basic constraints. */

static STACK_OF(CONF_VALUE) *i2v_BASIC_CONSTRAINTS(const X509V3_EXT_METHOD *method, void *value,
                                                  STACK_OF(CONF_VALUE) *ret) {
  (void)method;
  const BASIC_CONSTRAINTS *bcons = value;
  STACK_OF(CONF_VALUE) *list = ret;
  if (!X509V3_add_value_bool("CA", bcons->ca, &list) ||
      !X509V3_add_value_int("pathlen", bcons->pathlen, &list)) {
    if (ret == NULL) {
      sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
    }
    return NULL;
  }
  return list;
}

/* Authority key identifier. */

static STACK_OF(CONF_VALUE) *i2v_AUTHORITY_KEYID(const X509V3_EXT_METHOD *method, void *value,
                                                STACK_OF(CONF_VALUE) *ret) {
  const AUTHORITY_KEYID *akeyid = value;
  STACK_OF(CONF_VALUE) *list = ret;
  if (akeyid->keyid != NULL) {
    char *tmp = x509v3_bytes_to_hex(akeyid->keyid->data, (size_t)akeyid->keyid->length);
    int ok = tmp != NULL && X509V3_add_value("keyid", tmp, &list);
    OPENSSL_free(tmp);
    if (!ok) {
      goto err;
    }
  }
  if (akeyid->issuer != NULL) {
    STACK_OF(CONF_VALUE) *tmp = i2v_GENERAL_NAMES(method, akeyid->issuer, list);
    if (tmp == NULL) {
      goto err;
    }
    list = tmp;
  }
  if (!X509V3_add_value_int("serial", akeyid->serial, &list)) {
    goto err;
  }
  return list;

err:
  if (ret == NULL) {
    sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
  }
  return NULL;
}

/* Extended key usage. */

static STACK_OF(CONF_VALUE) *i2v_EXTENDED_KEY_USAGE(const X509V3_EXT_METHOD *method, void *value,
                                                   STACK_OF(CONF_VALUE) *ret) {
  (void)method;
  const EXTENDED_KEY_USAGE *eku = value;
  STACK_OF(CONF_VALUE) *list = ret;
  for (size_t i = 0; i < sk_ASN1_OBJECT_num(eku); i++) {
    char buf[80];
    i2t_ASN1_OBJECT(buf, sizeof(buf), sk_ASN1_OBJECT_value(eku, i));
    if (!X509V3_add_value(NULL, buf, &list)) {
      if (ret == NULL) {
        sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      }
      return NULL;
    }
  }
  return list;
}

/* Information access. */

static STACK_OF(CONF_VALUE) *i2v_AUTHORITY_INFO_ACCESS(const X509V3_EXT_METHOD *method,
                                                      void *value, STACK_OF(CONF_VALUE) *ret) {
  const AUTHORITY_INFO_ACCESS *ainfo = value;
  STACK_OF(CONF_VALUE) *list = ret;
  for (size_t i = 0; i < sk_ACCESS_DESCRIPTION_num(ainfo); i++) {
    const ACCESS_DESCRIPTION *desc = sk_ACCESS_DESCRIPTION_value(ainfo, i);
    STACK_OF(CONF_VALUE) *tmp = i2v_GENERAL_NAME(method, desc->location, list);
    if (tmp == NULL) {
      goto err;
    }
    list = tmp;
    /* The entry just added is prefixed with the access method. */
    CONF_VALUE *vtmp = sk_CONF_VALUE_value(list, sk_CONF_VALUE_num(list) - 1);
    char objtmp[80];
    i2t_ASN1_OBJECT(objtmp, sizeof(objtmp), desc->method);
    size_t len = strlen(objtmp) + 3 + strlen(vtmp->name) + 1;
    char *name = OPENSSL_malloc(len);
    if (name == NULL) {
      goto err;
    }
    snprintf(name, len, "%s - %s", objtmp, vtmp->name);
    OPENSSL_free(vtmp->name);
    vtmp->name = name;
  }
  if (list == NULL) {
    return sk_CONF_VALUE_new_null();
  }
  return list;

err:
  if (ret == NULL) {
    sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
  }
  return NULL;
}

/* Policy constraints and mappings. */

static STACK_OF(CONF_VALUE) *i2v_POLICY_CONSTRAINTS(const X509V3_EXT_METHOD *method, void *value,
                                                   STACK_OF(CONF_VALUE) *ret) {
  (void)method;
  const POLICY_CONSTRAINTS *pcons = value;
  STACK_OF(CONF_VALUE) *list = ret;
  if (!X509V3_add_value_int("Require Explicit Policy", pcons->requireExplicitPolicy, &list) ||
      !X509V3_add_value_int("Inhibit Policy Mapping", pcons->inhibitPolicyMapping, &list)) {
    if (ret == NULL) {
      sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
    }
    return NULL;
  }
  return list;
}

static STACK_OF(CONF_VALUE) *i2v_POLICY_MAPPINGS(const X509V3_EXT_METHOD *method, void *value,
                                                STACK_OF(CONF_VALUE) *ret) {
  (void)method;
  const POLICY_MAPPINGS *pmaps = value;
  STACK_OF(CONF_VALUE) *list = ret;
  for (size_t i = 0; i < sk_POLICY_MAPPING_num(pmaps); i++) {
    const POLICY_MAPPING *pmap = sk_POLICY_MAPPING_value(pmaps, i);
    char obj_tmp1[80], obj_tmp2[80];
    i2t_ASN1_OBJECT(obj_tmp1, sizeof(obj_tmp1), pmap->issuerDomainPolicy);
    i2t_ASN1_OBJECT(obj_tmp2, sizeof(obj_tmp2), pmap->subjectDomainPolicy);
    if (!X509V3_add_value(obj_tmp1, obj_tmp2, &list)) {
      if (ret == NULL) {
        sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      }
      return NULL;
    }
  }
  return list;
}

/* Certificate policies. */

static void print_notice(BIO *out, const USERNOTICE *notice, int indent) {
  if (notice->noticeref != NULL) {
    const NOTICEREF *ref = notice->noticeref;
    BIO_printf(out, "%*sOrganization: %.*s\n", indent, "", ref->organization->length,
               ref->organization->data);
    BIO_printf(out, "%*sNumber%s: ", indent, "",
               sk_ASN1_INTEGER_num(ref->noticenos) > 1 ? "s" : "");
    for (size_t i = 0; i < sk_ASN1_INTEGER_num(ref->noticenos); i++) {
      char *tmp = i2s_ASN1_INTEGER(NULL, sk_ASN1_INTEGER_value(ref->noticenos, i));
      BIO_printf(out, "%s%s", i > 0 ? ", " : "", tmp != NULL ? tmp : "(null)");
      OPENSSL_free(tmp);
    }
    BIO_puts(out, "\n");
  }
  if (notice->exptext != NULL) {
    BIO_printf(out, "%*sExplicit Text: %.*s\n", indent, "", notice->exptext->length,
               notice->exptext->data);
  }
}

static void print_qualifiers(BIO *out, const STACK_OF(POLICYQUALINFO) *quals, int indent) {
  for (size_t i = 0; i < sk_POLICYQUALINFO_num(quals); i++) {
    const POLICYQUALINFO *qualinfo = sk_POLICYQUALINFO_value(quals, i);
    switch (OBJ_obj2nid(qualinfo->pqualid)) {
      case NID_id_qt_cps:
        BIO_printf(out, "%*sCPS: %.*s\n", indent, "", qualinfo->d.cpsuri->length,
                   qualinfo->d.cpsuri->data);
        break;
      case NID_id_qt_unotice:
        BIO_printf(out, "%*sUser Notice:\n", indent, "");
        print_notice(out, qualinfo->d.usernotice, indent + 2);
        break;
      default:
        BIO_printf(out, "%*sUnknown Qualifier: ", indent + 2, "");
        i2a_ASN1_OBJECT(out, qualinfo->pqualid);
        BIO_puts(out, "\n");
        break;
    }
  }
}

static int i2r_certpol(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  const CERTIFICATEPOLICIES *pol = value;
  for (size_t i = 0; i < sk_POLICYINFO_num(pol); i++) {
    const POLICYINFO *pinfo = sk_POLICYINFO_value(pol, i);
    BIO_printf(out, "%*sPolicy: ", indent, "");
    i2a_ASN1_OBJECT(out, pinfo->policyid);
    BIO_puts(out, "\n");
    if (pinfo->qualifiers != NULL) {
      print_qualifiers(out, pinfo->qualifiers, indent + 2);
    }
  }
  return 1;
}

/* Distribution points. */

static void print_gens(BIO *out, const GENERAL_NAMES *gens, int indent) {
  for (size_t i = 0; i < sk_GENERAL_NAME_num(gens); i++) {
    BIO_printf(out, "%*s", indent + 2, "");
    GENERAL_NAME_print(out, sk_GENERAL_NAME_value(gens, i));
    BIO_puts(out, "\n");
  }
}

static int print_distpoint(BIO *out, const DIST_POINT_NAME *dpn, int indent) {
  if (dpn->type == 0) {
    BIO_printf(out, "%*sFull Name:\n", indent, "");
    print_gens(out, dpn->name.fullname, indent);
  } else {
    X509_NAME ntmp;
    memset(&ntmp, 0, sizeof(ntmp));
    X509_NAME *name = X509_NAME_new();
    if (name == NULL) {
      return 0;
    }
    for (size_t i = 0; i < sk_X509_NAME_ENTRY_num(dpn->name.relativename); i++) {
      if (!X509_NAME_add_entry(name, sk_X509_NAME_ENTRY_value(dpn->name.relativename, i), -1,
                               i == 0 ? 0 : -1)) {
        X509_NAME_free(name);
        return 0;
      }
    }
    BIO_printf(out, "%*sRelative Name:\n%*s", indent, "", indent + 2, "");
    X509_NAME_print_ex(out, name, 0, 0x82031f);
    BIO_puts(out, "\n");
    X509_NAME_free(name);
  }
  return 1;
}

static int print_reasons(BIO *out, const char *rname, const ASN1_BIT_STRING *rflags,
                         int indent) {
  int first = 1;
  BIO_printf(out, "%*s%s:\n%*s", indent, "", rname, indent + 2, "");
  for (const BIT_STRING_BITNAME *pbn = reason_flags; pbn->lname != NULL; pbn++) {
    if (ASN1_BIT_STRING_get_bit(rflags, pbn->bitnum)) {
      if (!first) {
        BIO_puts(out, ", ");
      }
      first = 0;
      BIO_puts(out, pbn->lname);
    }
  }
  BIO_puts(out, first ? "<EMPTY>\n" : "\n");
  return 1;
}

static int i2r_crldp(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  const CRL_DIST_POINTS *crld = value;
  for (size_t i = 0; i < sk_DIST_POINT_num(crld); i++) {
    const DIST_POINT *point = sk_DIST_POINT_value(crld, i);
    BIO_puts(out, "\n");
    if (point->distpoint != NULL && !print_distpoint(out, point->distpoint, indent)) {
      return 0;
    }
    if (point->reasons != NULL) {
      print_reasons(out, "Reasons", point->reasons, indent);
    }
    if (point->CRLissuer != NULL) {
      BIO_printf(out, "%*sCRL Issuer:\n", indent, "");
      print_gens(out, point->CRLissuer, indent);
    }
  }
  return 1;
}

static int i2r_idp(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  const ISSUING_DIST_POINT *idp = value;
  if (idp->distpoint != NULL && !print_distpoint(out, idp->distpoint, indent)) {
    return 0;
  }
  if (idp->onlyuser > 0) {
    BIO_printf(out, "%*sOnly User Certificates\n", indent, "");
  }
  if (idp->onlyCA > 0) {
    BIO_printf(out, "%*sOnly CA Certificates\n", indent, "");
  }
  if (idp->indirectCRL > 0) {
    BIO_printf(out, "%*sIndirect CRL\n", indent, "");
  }
  if (idp->onlysomereasons != NULL) {
    print_reasons(out, "Only Some Reasons", idp->onlysomereasons, indent);
  }
  if (idp->onlyattr > 0) {
    BIO_printf(out, "%*sOnly Attribute Certificates\n", indent, "");
  }
  if (idp->distpoint == NULL && idp->onlyuser <= 0 && idp->onlyCA <= 0 &&
      idp->indirectCRL <= 0 && idp->onlysomereasons == NULL && idp->onlyattr <= 0) {
    BIO_printf(out, "%*s<EMPTY>\n", indent, "");
  }
  return 1;
}

/* Invalidity date, OCSP nonce and no-check. */

static int i2r_invalidity_date(const X509V3_EXT_METHOD *method, void *value, BIO *out,
                               int indent) {
  (void)method;
  return BIO_printf(out, "%*s", indent, "") >= 0 && ASN1_GENERALIZEDTIME_print(out, value);
}

static void *ocsp_nonce_new(void) { return ASN1_OCTET_STRING_new(); }

static void ocsp_nonce_free(void *value) { ASN1_OCTET_STRING_free(value); }

/* The nonce extension's value is the nonce bytes themselves, without an inner encoding. */
static void *d2i_ocsp_nonce(void *out, const unsigned char **inp, long len) {
  ASN1_OCTET_STRING **pos = out;
  ASN1_OCTET_STRING *os = (pos == NULL || *pos == NULL) ? ASN1_OCTET_STRING_new() : *pos;
  if (os == NULL || len < 0 || len > 0x7fffffff || !ASN1_OCTET_STRING_set(os, *inp, (int)len)) {
    if (pos == NULL || *pos != os) {
      ASN1_OCTET_STRING_free(os);
    }
    OPENSSL_PUT_ERROR(OCSP, ERR_R_MALLOC_FAILURE);
    return NULL;
  }
  *inp += len;
  if (pos != NULL) {
    *pos = os;
  }
  return os;
}

static int i2d_ocsp_nonce(void *value, unsigned char **outp) {
  const ASN1_OCTET_STRING *os = value;
  if (outp != NULL) {
    if (*outp == NULL) {
      *outp = OPENSSL_memdup(os->data, (size_t)os->length);
      if (*outp == NULL && os->length > 0) {
        return -1;
      }
    } else {
      memcpy(*outp, os->data, (size_t)os->length);
      *outp += os->length;
    }
  }
  return os->length;
}

static int i2r_ocsp_nonce(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  if (BIO_printf(out, "%*s", indent, "") <= 0 && indent > 0) {
    return 0;
  }
  return i2a_ASN1_STRING(out, value, V_ASN1_OCTET_STRING) >= 0;
}

static void *s2i_ocsp_nocheck(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                              const char *str) {
  (void)method;
  (void)ctx;
  (void)str;
  return ASN1_NULL_new();
}

static int i2r_ocsp_nocheck(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  (void)value;
  (void)out;
  (void)indent;
  return 1;
}

/* The methods. */

#define METHOD(nid_, flags_, item_, i2s_, s2i_, i2v_, v2i_, i2r_, r2i_, table_)              \
  {(nid_), (flags_), ASN1_ITEM_ref(item_), NULL, NULL, NULL, NULL, (X509V3_EXT_I2S)(i2s_), \
   (X509V3_EXT_S2I)(s2i_), (X509V3_EXT_I2V)(i2v_), (X509V3_EXT_V2I)(v2i_),                 \
   (X509V3_EXT_I2R)(i2r_), (X509V3_EXT_R2I)(r2i_), (table_)}

const X509V3_EXT_METHOD v3_nscert = METHOD(NID_nsCertType, 0, ASN1_BIT_STRING, NULL, NULL,
                                           i2v_ASN1_BIT_STRING, NULL, NULL, NULL,
                                           ns_cert_type_table);
const X509V3_EXT_METHOD v3_key_usage = METHOD(NID_keyUsage, 0, ASN1_BIT_STRING, NULL, NULL,
                                              i2v_ASN1_BIT_STRING, NULL, NULL, NULL,
                                              key_usage_type_table);

#define NS_IA5(nid) METHOD(nid, 0, ASN1_IA5STRING, i2s_ASN1_IA5STRING, s2i_ASN1_IA5STRING, \
                           NULL, NULL, NULL, NULL, NULL)
const X509V3_EXT_METHOD v3_ns_ia5_list[7] = {
    NS_IA5(NID_nsBaseUrl),         NS_IA5(NID_nsBaseUrl + 1), NS_IA5(NID_nsBaseUrl + 2),
    NS_IA5(NID_nsBaseUrl + 3),     NS_IA5(NID_nsBaseUrl + 4), NS_IA5(NID_nsBaseUrl + 5),
    NS_IA5(NID_nsComment),
};

const X509V3_EXT_METHOD v3_skey_id = METHOD(NID_subjectKeyIdentifier, 0, ASN1_OCTET_STRING,
                                            i2s_ASN1_OCTET_STRING, NULL, NULL, NULL, NULL, NULL,
                                            NULL);
const X509V3_EXT_METHOD v3_alt[3] = {
    METHOD(NID_subjectAltName, 0, GENERAL_NAMES, NULL, NULL, i2v_GENERAL_NAMES, NULL, NULL,
           NULL, NULL),
    METHOD(NID_issuerAltName, 0, GENERAL_NAMES, NULL, NULL, i2v_GENERAL_NAMES, NULL, NULL, NULL,
           NULL),
    METHOD(NID_certificateIssuer, 0, GENERAL_NAMES, NULL, NULL, i2v_GENERAL_NAMES, NULL, NULL,
           NULL, NULL),
};
const X509V3_EXT_METHOD v3_bcons = METHOD(NID_basicConstraints, 0, BASIC_CONSTRAINTS, NULL, NULL,
                                          i2v_BASIC_CONSTRAINTS, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_crl_num = METHOD(NID_crlNumber, 0, ASN1_INTEGER, i2s_integer, NULL,
                                            NULL, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_delta_crl = METHOD(NID_deltaCRL, 0, ASN1_INTEGER, i2s_integer, NULL,
                                              NULL, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_inhibit_anyp = METHOD(NID_inhibitAnyPolicy, 0, ASN1_INTEGER,
                                                 i2s_integer, s2i_integer, NULL, NULL, NULL,
                                                 NULL, NULL);
const X509V3_EXT_METHOD v3_cpols = METHOD(NID_certificatePolicies, 0, CERTIFICATEPOLICIES, NULL,
                                          NULL, NULL, NULL, i2r_certpol, NULL, NULL);
const X509V3_EXT_METHOD v3_akey_id = METHOD(NID_authorityKeyIdentifier, X509V3_EXT_MULTILINE,
                                            AUTHORITY_KEYID, NULL, NULL, i2v_AUTHORITY_KEYID,
                                            NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_crld = METHOD(NID_crlDistributionPoints, 0, CRL_DIST_POINTS, NULL,
                                         NULL, NULL, NULL, i2r_crldp, NULL, NULL);
const X509V3_EXT_METHOD v3_freshest_crl = METHOD(NID_freshestCRL, 0, CRL_DIST_POINTS, NULL, NULL,
                                                 NULL, NULL, i2r_crldp, NULL, NULL);
const X509V3_EXT_METHOD v3_idp = METHOD(NID_issuingDistributionPoint, X509V3_EXT_MULTILINE,
                                        ISSUING_DIST_POINT, NULL, NULL, NULL, NULL, i2r_idp, NULL,
                                        NULL);
const X509V3_EXT_METHOD v3_ext_ku = METHOD(NID_extendedKeyUsage, 0, EXTENDED_KEY_USAGE, NULL,
                                           NULL, i2v_EXTENDED_KEY_USAGE, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_crl_reason = METHOD(NID_CRLReason, 0, ASN1_ENUMERATED,
                                               i2s_ASN1_ENUMERATED_TABLE, NULL, NULL, NULL, NULL,
                                               NULL, crl_reasons);
const X509V3_EXT_METHOD v3_crl_invdate = METHOD(NID_invalidityDate, 0, ASN1_GENERALIZEDTIME,
                                                NULL, NULL, NULL, NULL, i2r_invalidity_date,
                                                NULL, NULL);
const X509V3_EXT_METHOD v3_info = METHOD(NID_authorityInfoAccess, X509V3_EXT_MULTILINE,
                                         AUTHORITY_INFO_ACCESS, NULL, NULL,
                                         i2v_AUTHORITY_INFO_ACCESS, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_sinfo = METHOD(NID_subjectInfoAccess, X509V3_EXT_MULTILINE,
                                          AUTHORITY_INFO_ACCESS, NULL, NULL,
                                          i2v_AUTHORITY_INFO_ACCESS, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_ocsp_nonce = {
    NID_Nonce, 0, NULL, ocsp_nonce_new, ocsp_nonce_free, d2i_ocsp_nonce, i2d_ocsp_nonce,
    NULL, NULL, NULL, NULL, i2r_ocsp_nonce, NULL, NULL};
const X509V3_EXT_METHOD v3_ocsp_nocheck = METHOD(NID_noCheck, 0, ASN1_NULL, NULL,
                                                 s2i_ocsp_nocheck, NULL, NULL, i2r_ocsp_nocheck,
                                                 NULL, NULL);
const X509V3_EXT_METHOD v3_policy_constraints = METHOD(NID_policyConstraints, 0,
                                                       POLICY_CONSTRAINTS, NULL, NULL,
                                                       i2v_POLICY_CONSTRAINTS, NULL, NULL, NULL,
                                                       NULL);
const X509V3_EXT_METHOD v3_policy_mappings = METHOD(NID_policyMappings, 0, POLICY_MAPPINGS, NULL,
                                                    NULL, i2v_POLICY_MAPPINGS, NULL, NULL, NULL,
                                                    NULL);
