/* The value types of the built-in extensions and their text forms. */
#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/sha.h>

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

/* The value stored in d depends on pqualid: a CPS id selects an IA5String, a user notice id
   selects a USERNOTICE, and an id with no entry falls back to policydefault_tt, which keeps the
   value as ASN1_ANY in d.other. Code that reads d must test pqualid first, as print_qualifiers
   does. */
ASN1_ADB(POLICYQUALINFO) = {
    ADB_ENTRY(NID_id_qt_cps, ASN1_SIMPLE(POLICYQUALINFO, d.cpsuri, ASN1_IA5STRING)),
    ADB_ENTRY(NID_id_qt_unotice, ASN1_SIMPLE(POLICYQUALINFO, d.usernotice, USERNOTICE)),
} ASN1_ADB_END(POLICYQUALINFO, 0, pqualid, 0, &policydefault_tt, NULL);

/* The identifier has to come before the ADB field, because the decoder needs pqualid filled in
   before it can choose the template for d. */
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

/* Columns are bit number, long name for output and short name for configuration; the loops stop at
   the NULL long name, not at -1. Bit 0 is the top bit of the first byte, so digitalSignature (0)
   with keyCertSign (5) gives 0x80 | 0x04 = 0x84, while decipherOnly (8) starts a second byte. */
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

/* Bit positions for the reasons field of distribution points, used directly by print_reasons and
   reason_cb and not through a method's table. The numbers differ from those in crl_reasons:
   Privilege Withdrawn is 7 here and 9 there, AA Compromise is 8 here and 10 there, so the two
   tables can't be merged. */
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

/* Enumerated values, not bit positions. There is no entry for 7, so i2s_ASN1_ENUMERATED_TABLE
   prints that value in its plain numeric form. */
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
  /* The result is a newly allocated string that the caller must free. */
  return x509v3_bytes_to_hex(oct->data, (size_t)oct->length);
}

/* Parses a hex string into a new octet string. The decoded buffer belongs to this function until
   ASN1_STRING_set0 takes it, so each failure before that point has to free it. */
ASN1_OCTET_STRING *s2i_ASN1_OCTET_STRING(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                         const char *str) {
  (void)method;
  (void)ctx;
  size_t len;
  uint8_t *data = x509v3_hex_to_bytes(str, &len);
  if (data == NULL) {
    return NULL;
  }
  /* An ASN1_STRING keeps its length in an int, so a larger size_t would not survive the cast
     further down. */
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
  /* Ownership of data moves to oct here without a copy; freeing data after this line would be a
     double free once oct is released. */
  ASN1_STRING_set0(oct, data, (int)len);
  return oct;
}

/* Returns NULL for a missing or empty string as well as for a failed allocation, so a caller can't
   tell these cases apart from the result alone. */
char *i2s_ASN1_IA5STRING(const X509V3_EXT_METHOD *method, const ASN1_IA5STRING *ia5) {
  (void)method;
  if (ia5 == NULL || ia5->length <= 0) {
    return NULL;
  }
  /* The copy is bounded by length because ASN.1 string data need not be treated as NUL-terminated;
     the copy itself is. */
  return OPENSSL_strndup((const char *)ia5->data, (size_t)ia5->length);
}

/* Copies the text without its terminator. The characters are not checked here against the IA5
   range. */
ASN1_IA5STRING *s2i_ASN1_IA5STRING(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                   const char *str) {
  (void)method;
  (void)ctx;
  if (str == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
    return NULL;
  }
  ASN1_IA5STRING *ia5 = ASN1_IA5STRING_new();
  /* Both failures share one exit, which works because ASN1_IA5STRING_free accepts NULL. */
  if (ia5 == NULL || !ASN1_STRING_set(ia5, str, (ossl_ssize_t)strlen(str))) {
    ASN1_IA5STRING_free(ia5);
    return NULL;
  }
  return ia5;
}

/* Looks the value up in the method's own table and returns a fresh copy of the long name, so the
   caller frees the result the same way whether it came from the table or from the numeric
   fallback. With crl_reasons, 1 gives "Key Compromise". */
char *i2s_ASN1_ENUMERATED_TABLE(const X509V3_EXT_METHOD *method, const ASN1_ENUMERATED *e) {
  long value = ASN1_ENUMERATED_get(e);
  for (const ENUMERATED_NAMES *enam = method->table; enam->lname != NULL; enam++) {
    if (value == enam->bitnum) {
      return OPENSSL_strdup(enam->lname);
    }
  }
  return i2s_ASN1_ENUMERATED(method, e);
}

/* Adapts i2s_ASN1_INTEGER to the void pointer signature that the method table expects. */
static char *i2s_integer(const X509V3_EXT_METHOD *method, void *value) {
  return i2s_ASN1_INTEGER(method, value);
}

/* Drops the context argument, which s2i_ASN1_INTEGER does not take. */
static void *s2i_integer(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx, const char *str) {
  (void)ctx;
  return s2i_ASN1_INTEGER(method, str);
}

/* Bit strings. */

static STACK_OF(CONF_VALUE) *i2v_ASN1_BIT_STRING(const X509V3_EXT_METHOD *method, void *value,
                                                STACK_OF(CONF_VALUE) *ret) {
  const ASN1_BIT_STRING *bits = value;
  /* Ownership rule shared by the i2v functions here: ret is the caller's list or NULL, and with
     NULL the first added value creates the list. On failure a list created here is freed, but a
     list passed in is left to the caller, possibly with some entries already appended. */
  STACK_OF(CONF_VALUE) *list = ret;
  /* Output follows the order of the table, and set bits that have no table entry are not shown.
     One function serves both key usage and Netscape certificate type because the table comes from
     the method. */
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
  /* The two calls are chained so that a failure of either reaches the same cleanup; "CA" is added
     first and so appears first in the text. */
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
  /* Each part of the identifier is optional in the structure, so keyid and issuer are tested
     before use. */
  if (akeyid->keyid != NULL) {
    char *tmp = x509v3_bytes_to_hex(akeyid->keyid->data, (size_t)akeyid->keyid->length);
    /* The result is saved in ok so that tmp can be freed on both paths; X509V3_add_value keeps its
       own copy of the string. */
    int ok = tmp != NULL && X509V3_add_value("keyid", tmp, &list);
    OPENSSL_free(tmp);
    if (!ok) {
      goto err;
    }
  }
  if (akeyid->issuer != NULL) {
    /* The result goes into tmp first. Assigning NULL straight to list would lose the entries
       gathered so far, and the cleanup at err could no longer free them. */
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
  /* Frees list only when this call created it; a list handed in through ret still belongs to the
     caller. */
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
  /* Each usage becomes an entry with no name, only a value. v2i_EXTENDED_KEY_USAGE accepts that
     shape, since it prefers the value over the name. */
  for (size_t i = 0; i < sk_ASN1_OBJECT_num(eku); i++) {
    char buf[80];
    /* i2t_ASN1_OBJECT writes at most the buffer size including the terminator, so an identifier
       whose text exceeds 79 characters is shown cut short. */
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
    /* Converts the location first and lets it append its own entry, which is then renamed below.
       Later entries in the list are not touched, so this relies on the location's entry being the
       last one. */
    STACK_OF(CONF_VALUE) *tmp = i2v_GENERAL_NAME(method, desc->location, list);
    if (tmp == NULL) {
      goto err;
    }
    list = tmp;
    /* The entry just added is prefixed with the access method. */
    CONF_VALUE *vtmp = sk_CONF_VALUE_value(list, sk_CONF_VALUE_num(list) - 1);
    char objtmp[80];
    i2t_ASN1_OBJECT(objtmp, sizeof(objtmp), desc->method);
    /* Room for both names, the three characters of " - " and the terminator. For "OCSP" and "URI"
       that is 4 + 3 + 3 + 1 = 11 bytes, holding "OCSP - URI". */
    size_t len = strlen(objtmp) + 3 + strlen(vtmp->name) + 1;
    char *name = OPENSSL_malloc(len);
    if (name == NULL) {
      goto err;
    }
    snprintf(name, len, "%s - %s", objtmp, vtmp->name);
    /* The old name can be freed only now, because snprintf has just read from it. The entry then
       owns the new buffer, and X509V3_conf_free will release it. */
    OPENSSL_free(vtmp->name);
    vtmp->name = name;
  }
  /* With no access descriptions and no list passed in, an empty stack is returned, so that NULL
     keeps its meaning of failure. */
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
  /* Both limits are optional in the structure. The labels are display text and differ from the
     configuration names read by v2i_POLICY_CONSTRAINTS. */
  if (!X509V3_add_value_int("Require Explicit Policy", pcons->requireExplicitPolicy, &list) ||
      !X509V3_add_value_int("Inhibit Policy Mapping", pcons->inhibitPolicyMapping, &list)) {
    if (ret == NULL) {
      sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
    }
    return NULL;
  }
  return list;
}

/* Turns each mapping into one entry with the issuer's policy as name and the subject's policy as
   value, the same way round as v2i_POLICY_MAPPINGS reads them. */
static STACK_OF(CONF_VALUE) *i2v_POLICY_MAPPINGS(const X509V3_EXT_METHOD *method, void *value,
                                                STACK_OF(CONF_VALUE) *ret) {
  (void)method;
  const POLICY_MAPPINGS *pmaps = value;
  STACK_OF(CONF_VALUE) *list = ret;
  for (size_t i = 0; i < sk_POLICY_MAPPING_num(pmaps); i++) {
    const POLICY_MAPPING *pmap = sk_POLICY_MAPPING_value(pmaps, i);
    /* Two buffers are needed because both texts must exist at once when the pair is added. */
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
  /* Prints the optional reference and the optional text independently. The "%*s" with an empty
     string yields indent spaces, and "%.*s" limits output to the stored length, since the string
     data carries its own length. */
  if (notice->noticeref != NULL) {
    const NOTICEREF *ref = notice->noticeref;
    BIO_printf(out, "%*sOrganization: %.*s\n", indent, "", ref->organization->length,
               ref->organization->data);
    /* The label is plural only for two or more numbers: one number gives "Number: 5", two give
       "Numbers: 5, 6". */
    BIO_printf(out, "%*sNumber%s: ", indent, "",
               sk_ASN1_INTEGER_num(ref->noticenos) > 1 ? "s" : "");
    for (size_t i = 0; i < sk_ASN1_INTEGER_num(ref->noticenos); i++) {
      char *tmp = i2s_ASN1_INTEGER(NULL, sk_ASN1_INTEGER_value(ref->noticenos, i));
      /* A number that can't be converted is printed as "(null)" so that the rest of the notice
         still appears; freeing the NULL afterwards is harmless. */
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
    /* The cases mirror the POLICYQUALINFO template: the id tells which member of d was decoded, so
       reading d.cpsuri or d.usernotice is valid only inside its own case. For other ids only the
       identifier is printed and the value in d.other is left alone. */
    switch (OBJ_obj2nid(qualinfo->pqualid)) {
      case NID_id_qt_cps:
        BIO_printf(out, "%*sCPS: %.*s\n", indent, "", qualinfo->d.cpsuri->length,
                   qualinfo->d.cpsuri->data);
        break;
      case NID_id_qt_unotice:
        BIO_printf(out, "%*sUser Notice:\n", indent, "");
        /* The notice is indented two columns deeper than its heading. */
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

/* Prints one "Policy:" line for each entry, with its qualifiers two columns deeper. With indent 4,
   the policy starts at column 4, a CPS line at 6 and the body of a user notice at 8. */
static int i2r_certpol(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  const CERTIFICATEPOLICIES *pol = value;
  for (size_t i = 0; i < sk_POLICYINFO_num(pol); i++) {
    const POLICYINFO *pinfo = sk_POLICYINFO_value(pol, i);
    BIO_printf(out, "%*sPolicy: ", indent, "");
    i2a_ASN1_OBJECT(out, pinfo->policyid);
    BIO_puts(out, "\n");
    /* Qualifiers are optional, and a policy without them has a NULL stack here. */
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

/* Shared by i2r_crldp and i2r_idp. The type field tells which union member is live: 0 is the full
   name, anything else is read as the relative name. Returns 0 when the temporary name can't be
   built. */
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
    /* A relative name is a bare set of entries, which the name printer can't take, so a temporary
       X509_NAME is built around it. Position -1 appends; set 0 makes the first entry open a new
       RDN and -1 makes the following ones join it, so that the entries stay a single RDN. */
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
    /* Releases only the temporary name; the entries in dpn still belong to the decoded extension. */
    X509_NAME_free(name);
  }
  return 1;
}

/* Prints the long names of the set bits, separated by commas, under the heading rname. Bits 1 and
   4 give "Key Compromise, Superseded". */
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
  /* first is still 1 when no listed bit was set, and this is reported as "<EMPTY>" so that the
     line is not left blank. */
  BIO_puts(out, first ? "<EMPTY>\n" : "\n");
  return 1;
}

static int i2r_crldp(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  const CRL_DIST_POINTS *crld = value;
  for (size_t i = 0; i < sk_DIST_POINT_num(crld); i++) {
    const DIST_POINT *point = sk_DIST_POINT_value(crld, i);
    /* A line break comes before each point, which also ends the heading line when this is the
       first one. */
    BIO_puts(out, "\n");
    /* The parts of a point are optional and are printed in the order name, reasons, issuer. Only a
       failure to print the name stops the output; what was written before it stays in out. */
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

/* Prints the fields that are present. A flag counts as set only when greater than zero, so both 0
   and a negative ASN1_BOOLEAN are treated as not set. */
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
  /* This condition is the exact negation of the tests above. A new field printed by this function
     must be added here too, or an extension holding just that field would also print "<EMPTY>". */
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
  /* Joined with && so that the date is attempted only after the indent was written, and either
     failure gives 0. */
  return BIO_printf(out, "%*s", indent, "") >= 0 && ASN1_GENERALIZEDTIME_print(out, value);
}

/* The nonce has no ASN.1 item in its method entry, so creation and release need functions with
   these generic signatures. */
static void *ocsp_nonce_new(void) { return ASN1_OCTET_STRING_new(); }

static void ocsp_nonce_free(void *value) { ASN1_OCTET_STRING_free(value); }

/* The nonce extension's value is the nonce bytes themselves, without an inner encoding. */
static void *d2i_ocsp_nonce(void *out, const unsigned char **inp, long len) {
  /* Follows the d2i calling convention: out may be NULL, may point to NULL, or may point to an
     existing object, which is then reused and overwritten. */
  ASN1_OCTET_STRING **pos = out;
  ASN1_OCTET_STRING *os = (pos == NULL || *pos == NULL) ? ASN1_OCTET_STRING_new() : *pos;
  /* The length arrives as a long but is stored as an int, so negative and too large values are
     refused before the cast. */
  if (os == NULL || len < 0 || len > 0x7fffffff || !ASN1_OCTET_STRING_set(os, *inp, (int)len)) {
    /* Frees the string only if it was allocated here. When the caller supplied the object through
       out, it stays with the caller even on failure. */
    if (pos == NULL || *pos != os) {
      ASN1_OCTET_STRING_free(os);
    }
    OPENSSL_PUT_ERROR(OCSP, ERR_R_MALLOC_FAILURE);
    return NULL;
  }
  *inp += len;
  /* The input pointer is advanced and out is updated only after success, so a failed call leaves
     both as they were. */
  if (pos != NULL) {
    *pos = os;
  }
  return os;
}

/* Writes the raw nonce with no tag or length and supports the three usual i2d modes. For a 16-byte
   nonce, a NULL outp just returns 16; a NULL *outp gets a new buffer and points to its start; an
   existing buffer is filled and *outp moves on by 16. */
static int i2d_ocsp_nonce(void *value, unsigned char **outp) {
  const ASN1_OCTET_STRING *os = value;
  if (outp != NULL) {
    if (*outp == NULL) {
      *outp = OPENSSL_memdup(os->data, (size_t)os->length);
      /* For an empty nonce a NULL copy is not an error, so only a nonzero length makes this a
         failure. */
      if (*outp == NULL && os->length > 0) {
        return -1;
      }
    } else {
      /* The caller's buffer must already have room for os->length bytes, which is what a first
         call with a NULL outp tells it. */
      memcpy(*outp, os->data, (size_t)os->length);
      *outp += os->length;
    }
  }
  return os->length;
}

static int i2r_ocsp_nonce(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  /* With indent 0 nothing is printed and BIO_printf returns 0, which must not count as an error;
     the second condition limits the failure to cases where output was expected. */
  if (BIO_printf(out, "%*s", indent, "") <= 0 && indent > 0) {
    return 0;
  }
  /* i2a_ASN1_STRING returns the number of characters written or a negative value, which is reduced
     here to the 1 or 0 that the printing callbacks return. */
  return i2a_ASN1_STRING(out, value, V_ASN1_OCTET_STRING) >= 0;
}

static void *s2i_ocsp_nocheck(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                              const char *str) {
  (void)method;
  (void)ctx;
  (void)str;
  /* The extension carries no data, so whatever text the configuration gives is ignored and an
     ASN.1 NULL is produced. */
  return ASN1_NULL_new();
}

static int i2r_ocsp_nocheck(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent) {
  (void)method;
  (void)value;
  (void)out;
  (void)indent;
  /* Reports success without output: the presence of the extension is the whole information, and
     returning 0 would signal a printing failure. */
  return 1;
}

/* Building values from configuration. */

static void add_pair_error(const CONF_VALUE *val) {
  /* The leading 6 is the number of strings that follow and must change along with them. Missing
     parts are replaced by empty strings, since each argument is read as a C string. Call this
     after OPENSSL_PUT_ERROR, because the text is attached to the latest error in the queue. */
  ERR_add_error_data(6, "section:", val->section != NULL ? val->section : "", ",name:",
                     val->name != NULL ? val->name : "", ",value:",
                     val->value != NULL ? val->value : "");
}

/* In test mode the builders below accept settings that depend on a certificate or request and
   return early with nothing added or with an empty value, so that a configuration can be checked
   without those objects. A NULL context is not test mode. */
static int is_test_mode(const X509V3_CTX *ctx) { return ctx != NULL && ctx->flags == 1; }

static void *v2i_BASIC_CONSTRAINTS(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                   const STACK_OF(CONF_VALUE) *values) {
  (void)method;
  (void)ctx;
  /* Starts from the template defaults, so a name left out of the configuration keeps them: an
     empty list gives a non-CA value with no path length. */
  BASIC_CONSTRAINTS *bcons = BASIC_CONSTRAINTS_new();
  if (bcons == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(values, i);
    /* Names are compared exactly, with case. An unknown name fails the whole extension, so a
       misspelling can't silently change its meaning. */
    if (strcmp(val->name, "CA") == 0) {
      if (!X509V3_get_value_bool(val, &bcons->ca)) {
        goto err;
      }
    } else if (strcmp(val->name, "pathlen") == 0) {
      if (!X509V3_get_value_int(val, &bcons->pathlen)) {
        goto err;
      }
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NAME);
      add_pair_error(val);
      goto err;
    }
  }
  return bcons;

err:
  BASIC_CONSTRAINTS_free(bcons);
  return NULL;
}

static void *v2i_ASN1_BIT_STRING(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                 const STACK_OF(CONF_VALUE) *values) {
  (void)ctx;
  /* The counterpart of i2v_ASN1_BIT_STRING, using the same method table. It accepts either the
     short or the long name, so both "keyCertSign" and "Certificate Sign" set bit 5. Repeating a
     name just sets the same bit again. */
  ASN1_BIT_STRING *bs = ASN1_BIT_STRING_new();
  if (bs == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(values, i);
    const BIT_STRING_BITNAME *bnam;
    for (bnam = method->table; bnam->lname != NULL; bnam++) {
      if (strcmp(bnam->sname, val->name) == 0 || strcmp(bnam->lname, val->name) == 0) {
        if (!ASN1_BIT_STRING_set_bit(bs, bnam->bitnum, 1)) {
          ASN1_BIT_STRING_free(bs);
          return NULL;
        }
        break;
      }
    }
    /* bnam rests on the terminating entry only if the search ended without a match; after a break
       it points to the matched entry. For this reason it is declared outside the inner loop. */
    if (bnam->lname == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT);
      add_pair_error(val);
      ASN1_BIT_STRING_free(bs);
      return NULL;
    }
  }
  return bs;
}

static void *v2i_EXTENDED_KEY_USAGE(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                    const STACK_OF(CONF_VALUE) *values) {
  (void)method;
  (void)ctx;
  EXTENDED_KEY_USAGE *eku = sk_ASN1_OBJECT_new_null();
  if (eku == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(values, i);
    /* A plain list such as "serverAuth,clientAuth" is parsed into names without values, so the
       name is the usage. If a value is present, as in a numbered section line "1 = serverAuth",
       the value is used and the name is ignored. */
    const char *extval = val->value != NULL ? val->value : val->name;
    /* The 0 lets OBJ_txt2obj accept registered names as well as dotted numbers. */
    ASN1_OBJECT *obj = OBJ_txt2obj(extval, 0);
    if (obj == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER);
      add_pair_error(val);
      sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
      return NULL;
    }
    /* The stack owns obj only after a successful push, so on failure obj is freed separately from
       the stack. */
    if (!sk_ASN1_OBJECT_push(eku, obj)) {
      ASN1_OBJECT_free(obj);
      sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
      return NULL;
    }
  }
  return eku;
}

/* Appends the subject's e-mail attributes as e-mail names, deleting them when asked to. */
static int copy_email(const X509V3_CTX *ctx, GENERAL_NAMES *gens, int move) {
  if (is_test_mode(ctx)) {
    return 1;
  }
  X509_NAME *nm;
  /* A certificate takes precedence over a request when the context has both; s2i_skey_id checks
     them in the opposite order. */
  if (ctx != NULL && ctx->subject != NULL) {
    nm = X509_get_subject_name(ctx->subject);
  } else if (ctx != NULL && ctx->request != NULL) {
    nm = X509_REQ_get_subject_name(ctx->request);
  } else {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_SUBJECT_DETAILS);
    return 0;
  }
  /* The search continues after index i, so -1 starts at the first entry. A subject without e-mail
     attributes is not an error: the loop doesn't run and nothing is added. */
  int i = -1;
  while ((i = X509_NAME_get_index_by_NID(nm, NID_emailAddress, i)) >= 0) {
    const ASN1_STRING *email = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nm, i));
    ASN1_IA5STRING *copy = ASN1_STRING_dup(email);
    GENERAL_NAME *gen = GENERAL_NAME_new();
    if (copy == NULL || gen == NULL) {
      ASN1_IA5STRING_free(copy);
      GENERAL_NAME_free(gen);
      return 0;
    }
    /* The attribute may be stored as another string type, while an e-mail general name is an
       IA5String, so the copy is relabelled. The bytes are not converted. */
    copy->type = V_ASN1_IA5STRING;
    GENERAL_NAME_set0_value(gen, GEN_EMAIL, copy);
    /* The general name owns copy from the previous line on, so freeing gen releases both. */
    if (!sk_GENERAL_NAME_push(gens, gen)) {
      GENERAL_NAME_free(gen);
      return 0;
    }
    if (move) {
      X509_NAME_ENTRY_free(X509_NAME_delete_entry(nm, i));
      /* Deleting shifts the later entries down by one. If index 2 is removed, the next entry is
         now at 2, so i goes back to 1 and the search resumes at 2; without this step an adjacent
         e-mail attribute would be skipped. */
      i--;
    }
  }
  return 1;
}

/* Appends copies of the issuer certificate's subject alternative names to gens. On failure the
   copies already appended stay in gens, and v2i_alt frees them together with the stack. */
static int copy_issuer(const X509V3_CTX *ctx, GENERAL_NAMES *gens) {
  if (is_test_mode(ctx)) {
    return 1;
  }
  if (ctx == NULL || ctx->issuer == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_ISSUER_DETAILS);
    return 0;
  }
  int i = X509_get_ext_by_NID(ctx->issuer, NID_subjectAltName, -1);
  /* An issuer without alternative names is accepted and adds nothing. */
  if (i < 0) {
    return 1;
  }
  GENERAL_NAMES *ialt = X509V3_EXT_d2i(X509_get_ext(ctx->issuer, i));
  /* The extension exists at this point, so NULL means that it couldn't be decoded and not that it
     was absent. */
  if (ialt == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_ISSUER_DECODE_ERROR);
    return 0;
  }
  int ok = 1;
  for (size_t j = 0; j < sk_GENERAL_NAME_num(ialt); j++) {
    /* The names are duplicated because ialt is freed as a whole at the end, whether the loop
       succeeded or not. */
    GENERAL_NAME *gen = GENERAL_NAME_dup(sk_GENERAL_NAME_value(ialt, j));
    if (gen == NULL || !sk_GENERAL_NAME_push(gens, gen)) {
      GENERAL_NAME_free(gen);
      ok = 0;
      break;
    }
  }
  GENERAL_NAMES_free(ialt);
  return ok;
}

/* Common builder for both alternative name extensions; subject selects the special forms allowed.
   "email:copy" and "email:move" are recognised only for the subject and "issuer:copy" only for the
   issuer. Anything else, including a special form used on the wrong side, goes to v2i_GENERAL_NAME
   as an ordinary name. */
static void *v2i_alt(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                     const STACK_OF(CONF_VALUE) *values, int subject) {
  GENERAL_NAMES *gens = sk_GENERAL_NAME_new_null();
  if (gens == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(values, i);
    int ok;
    if (subject && x509v3_conf_name_matches(cnf->name, "email") && cnf->value != NULL &&
        strcmp(cnf->value, "copy") == 0) {
      ok = copy_email(ctx, gens, 0);
    } else if (subject && x509v3_conf_name_matches(cnf->name, "email") && cnf->value != NULL &&
               strcmp(cnf->value, "move") == 0) {
      ok = copy_email(ctx, gens, 1);
    } else if (!subject && x509v3_conf_name_matches(cnf->name, "issuer") &&
               cnf->value != NULL && strcmp(cnf->value, "copy") == 0) {
      ok = copy_issuer(ctx, gens);
    } else {
      GENERAL_NAME *gen = v2i_GENERAL_NAME(method, ctx, cnf);
      /* ok is false both for a name that failed to parse and for a failed push. GENERAL_NAME_free
         accepts NULL, so one cleanup covers both. */
      ok = gen != NULL && sk_GENERAL_NAME_push(gens, gen);
      if (!ok) {
        GENERAL_NAME_free(gen);
      }
    }
    if (!ok) {
      sk_GENERAL_NAME_pop_free(gens, GENERAL_NAME_free);
      return NULL;
    }
  }
  return gens;
}

static void *v2i_subject_alt(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                             const STACK_OF(CONF_VALUE) *values) {
  return v2i_alt(method, ctx, values, 1);
}

static void *v2i_issuer_alt(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                            const STACK_OF(CONF_VALUE) *values) {
  return v2i_alt(method, ctx, values, 0);
}

static void *s2i_skey_id(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                         const char *str) {
  /* Text other than "hash" is taken as the identifier itself, written in hex. The comparison is
     exact, so "Hash" is passed to the hex parser. */
  if (strcmp(str, "hash") != 0) {
    return s2i_ASN1_OCTET_STRING(method, ctx, str);
  }
  if (is_test_mode(ctx)) {
    return ASN1_OCTET_STRING_new();
  }
  const ASN1_BIT_STRING *pk = NULL;
  /* The request's key is used if there is one, otherwise the key of the subject certificate. If
     neither yields a key, pk stays NULL and the error below is raised. */
  if (ctx != NULL && ctx->request != NULL) {
    pk = X509_PUBKEY_get0_public_key(ctx->request->req_info->pubkey);
  } else if (ctx != NULL && ctx->subject != NULL) {
    pk = X509_PUBKEY_get0_public_key(X509_get_X509_PUBKEY(ctx->subject));
  }
  if (pk == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_PUBLIC_KEY);
    return NULL;
  }
  uint8_t digest[SHA_DIGEST_LENGTH];
  /* The digest covers just the contents of the public key bit string, not the algorithm identifier
     around it. The result is a 20-byte identifier. */
  SHA1(pk->data, (size_t)pk->length, digest);
  ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
  if (oct == NULL || !ASN1_OCTET_STRING_set(oct, digest, sizeof(digest))) {
    ASN1_OCTET_STRING_free(oct);
    return NULL;
  }
  return oct;
}

static void *v2i_AUTHORITY_KEYID(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                 const STACK_OF(CONF_VALUE) *values) {
  (void)method;
  /* Levels for each part: 0 not requested, 1 wanted, 2 required by "always". If an option is
     repeated, the last occurrence decides. */
  int keyid = 0, issuer = 0;
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(values, i);
    int always = cnf->value != NULL && strcmp(cnf->value, "always") == 0;
    if (strcmp(cnf->name, "keyid") == 0) {
      keyid = always ? 2 : 1;
    } else if (strcmp(cnf->name, "issuer") == 0) {
      issuer = always ? 2 : 1;
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNKNOWN_OPTION);
      ERR_add_error_data(2, "name=", cnf->name);
      return NULL;
    }
  }
  /* Test mode is looked at only when there is no issuer certificate. With an issuer present the
     real value is built even in test mode. */
  if (ctx == NULL || ctx->issuer == NULL) {
    if (is_test_mode(ctx)) {
      return AUTHORITY_KEYID_new();
    }
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_ISSUER_CERTIFICATE);
    return NULL;
  }
  const X509 *cert = ctx->issuer;
  ASN1_OCTET_STRING *ikeyid = NULL;
  if (keyid) {
    int j = X509_get_ext_by_NID(cert, NID_subjectKeyIdentifier, -1);
    if (j >= 0) {
      ikeyid = X509V3_EXT_d2i(X509_get_ext(cert, j));
    }
    /* With plain "keyid" a missing or undecodable identifier is tolerated and ikeyid stays NULL,
       which can bring in the issuer details below. With "keyid:always" it is an error. */
    if (keyid == 2 && ikeyid == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNABLE_TO_GET_ISSUER_KEYID);
      return NULL;
    }
  }
  X509_NAME *isname = NULL;
  ASN1_INTEGER *serial = NULL;
  /* Plain "issuer" is a fallback for a missing key identifier. With "keyid,issuer" and an
     identifier found, issuer is 1 and ikeyid is set, so name and serial are left out;
     "keyid,issuer:always" includes all three. With "issuer" alone no identifier is looked up, so
     the details are included. */
  if (issuer == 2 || (issuer && ikeyid == NULL)) {
    /* This is the issuer name inside the issuer certificate, not its subject: together with that
       certificate's serial number it identifies the certificate. */
    isname = X509_NAME_dup(X509_get_issuer_name(cert));
    serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
    if (isname == NULL || serial == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_UNABLE_TO_GET_ISSUER_DETAILS);
      goto err;
    }
  }
  AUTHORITY_KEYID *akeyid = AUTHORITY_KEYID_new();
  if (akeyid == NULL) {
    goto err;
  }
  if (isname != NULL) {
    GENERAL_NAMES *gens = sk_GENERAL_NAME_new_null();
    GENERAL_NAME *gen = GENERAL_NAME_new();
    /* On failure gen is not in gens, so the two are freed separately. The objects not yet attached
       to akeyid, namely isname, serial and ikeyid, are released at err. */
    if (gens == NULL || gen == NULL || !sk_GENERAL_NAME_push(gens, gen)) {
      sk_GENERAL_NAME_free(gens);
      GENERAL_NAME_free(gen);
      AUTHORITY_KEYID_free(akeyid);
      goto err;
    }
    GENERAL_NAME_set0_value(gen, GEN_DIRNAME, isname);
    /* The general name owns isname now, so the local pointer is cleared to mark the transfer. */
    isname = NULL;
    akeyid->issuer = gens;
  }
  /* Ownership of both objects moves into akeyid; either may be NULL, which leaves that part out.
     Nothing can fail after this point, so err never sees objects that are already attached. */
  akeyid->keyid = ikeyid;
  akeyid->serial = serial;
  return akeyid;

err:
  X509_NAME_free(isname);
  ASN1_INTEGER_free(serial);
  ASN1_OCTET_STRING_free(ikeyid);
  return NULL;
}

static void *v2i_AUTHORITY_INFO_ACCESS(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                       const STACK_OF(CONF_VALUE) *values) {
  AUTHORITY_INFO_ACCESS *ainfo = sk_ACCESS_DESCRIPTION_new_null();
  if (ainfo == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(values, i);
    ACCESS_DESCRIPTION *acc = ACCESS_DESCRIPTION_new();
    /* The new element is pushed before it is filled in, so that later failures need to free only
       the stack, which releases the partly filled element with it. */
    if (acc == NULL || !sk_ACCESS_DESCRIPTION_push(ainfo, acc)) {
      ACCESS_DESCRIPTION_free(acc);
      goto err;
    }
    /* An entry has the form method;type:value. "OCSP;URI:x" arrives with name "OCSP;URI" and value
       "x", and the semicolon separates the access method from the type of the location. */
    const char *semi = strchr(cnf->name, ';');
    if (semi == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_SYNTAX);
      goto err;
    }
    /* A temporary view on the text after the semicolon, such as name "URI" with value "x". It
       borrows pointers from cnf, so it must not be freed. */
    CONF_VALUE ctmp = {NULL, (char *)semi + 1, cnf->value};
    if (v2i_GENERAL_NAME_ex(acc->location, method, ctx, &ctmp, 0) == NULL) {
      goto err;
    }
    /* The method name ends at the semicolon and not at a terminator, so it is copied to give
       OBJ_txt2obj a proper string. */
    char *objtmp = OPENSSL_strndup(cnf->name, (size_t)(semi - cnf->name));
    if (objtmp == NULL) {
      goto err;
    }
    acc->method = OBJ_txt2obj(objtmp, 0);
    if (acc->method == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_BAD_OBJECT);
      /* The error text has to be attached before objtmp is freed, since it is taken from that
         buffer. */
      ERR_add_error_data(2, "value=", objtmp);
      OPENSSL_free(objtmp);
      goto err;
    }
    OPENSSL_free(objtmp);
  }
  return ainfo;

err:
  sk_ACCESS_DESCRIPTION_pop_free(ainfo, ACCESS_DESCRIPTION_free);
  return NULL;
}

static void *v2i_POLICY_CONSTRAINTS(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                    const STACK_OF(CONF_VALUE) *values) {
  (void)method;
  (void)ctx;
  POLICY_CONSTRAINTS *pcons = POLICY_CONSTRAINTS_new();
  if (pcons == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(values, i);
    /* Each name fills its own integer, and an unknown name is an error. The order of the names in
       the configuration doesn't matter. */
    if (strcmp(val->name, "requireExplicitPolicy") == 0) {
      if (!X509V3_get_value_int(val, &pcons->requireExplicitPolicy)) {
        goto err;
      }
    } else if (strcmp(val->name, "inhibitPolicyMapping") == 0) {
      if (!X509V3_get_value_int(val, &pcons->inhibitPolicyMapping)) {
        goto err;
      }
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NAME);
      add_pair_error(val);
      goto err;
    }
  }
  /* An extension with neither limit would say nothing, so at least one of the two must be given. */
  if (pcons->inhibitPolicyMapping == NULL && pcons->requireExplicitPolicy == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_ILLEGAL_EMPTY_EXTENSION);
    goto err;
  }
  return pcons;

err:
  POLICY_CONSTRAINTS_free(pcons);
  return NULL;
}

static void *v2i_POLICY_MAPPINGS(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                                 const STACK_OF(CONF_VALUE) *values) {
  (void)method;
  (void)ctx;
  POLICY_MAPPINGS *pmaps = sk_POLICY_MAPPING_new_null();
  if (pmaps == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(values); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(values, i);
    /* Both sides of the mapping are needed: the name is the issuer's policy and the value the
       subject's policy. */
    if (val->name == NULL || val->value == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER);
      add_pair_error(val);
      goto err;
    }
    POLICY_MAPPING *pmap = POLICY_MAPPING_new();
    /* After the push pmaps owns pmap, so the failures below free it only through the stack. */
    if (pmap == NULL || !sk_POLICY_MAPPING_push(pmaps, pmap)) {
      POLICY_MAPPING_free(pmap);
      goto err;
    }
    pmap->issuerDomainPolicy = OBJ_txt2obj(val->name, 0);
    pmap->subjectDomainPolicy = OBJ_txt2obj(val->value, 0);
    /* Both identifiers are converted before either is tested, so one check covers the pair;
       whichever was created is released with the mapping. */
    if (pmap->issuerDomainPolicy == NULL || pmap->subjectDomainPolicy == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER);
      add_pair_error(val);
      goto err;
    }
  }
  return pmaps;

err:
  sk_POLICY_MAPPING_pop_free(pmaps, POLICY_MAPPING_free);
  return NULL;
}

/* Distribution points. */

static STACK_OF(GENERAL_NAME) *gnames_from_sectname(const X509V3_CTX *ctx, const char *sect) {
  /* Two pointers keep track of ownership: gnsect is what gets read, while gnsect_owned is set only
     when the list was parsed here. A section from the configuration is borrowed and must not be
     freed. */
  const STACK_OF(CONF_VALUE) *gnsect;
  STACK_OF(CONF_VALUE) *gnsect_owned = NULL;
  /* "@names" reads the section called "names"; any other text, such as "URI:x,DNS:y", is parsed in
     place as a list. */
  if (*sect == '@') {
    gnsect = X509V3_get_section(ctx, sect + 1);
  } else {
    gnsect = gnsect_owned = X509V3_parse_list(sect);
  }
  if (gnsect == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_SECTION_NOT_FOUND);
    return NULL;
  }
  STACK_OF(GENERAL_NAME) *gens = v2i_GENERAL_NAMES(NULL, ctx, gnsect);
  /* For a borrowed section gnsect_owned is NULL and this does nothing. It runs before gens is
     checked, so the parsed list is freed on failure as well. */
  sk_CONF_VALUE_pop_free(gnsect_owned, X509V3_conf_free);
  return gens;
}

/* Reads a "fullname" or "relativename" pair: 1 when used, 0 when not such a pair, -1 on error. */
static int set_dist_point_name(DIST_POINT_NAME **pdp, const X509V3_CTX *ctx,
                               const CONF_VALUE *cnf) {
  /* At most one of these is set, depending on the name of the pair. Both start as NULL so that the
     cleanup at err can free them without knowing which one was in use. */
  STACK_OF(GENERAL_NAME) *fnm = NULL;
  STACK_OF(X509_NAME_ENTRY) *rnm = NULL;
  /* Comparing nine characters includes the terminator after the eight letters, so this is an exact
     match and "fullnames" is not accepted. */
  if (strncmp(cnf->name, "fullname", 9) == 0) {
    if (cnf->value == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_MISSING_VALUE);
      return -1;
    }
    fnm = gnames_from_sectname(ctx, cnf->value);
    if (fnm == NULL) {
      goto err;
    }
  } else if (strcmp(cnf->name, "relativename") == 0) {
    if (cnf->value == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_MISSING_VALUE);
      return -1;
    }
    const STACK_OF(CONF_VALUE) *dnsect = X509V3_get_section(ctx, cnf->value);
    if (dnsect == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_SECTION_NOT_FOUND);
      return -1;
    }
    X509_NAME *nm = X509_NAME_new();
    if (nm == NULL) {
      return -1;
    }
    int ret = X509V3_NAME_from_section(nm, dnsect, MBSTRING_ASC);
    /* Takes the entries out of the temporary name. The field has to be cleared before
       X509_NAME_free, which would otherwise free the entries that rnm now holds. */
    rnm = nm->entries;
    nm->entries = NULL;
    X509_NAME_free(nm);
    /* An empty section is refused, which also guarantees that the last-entry lookup below has an
       entry to read. */
    if (!ret || sk_X509_NAME_ENTRY_num(rnm) == 0) {
      goto err;
    }
    /* All entries must form one RDN. */
    if (sk_X509_NAME_ENTRY_value(rnm, sk_X509_NAME_ENTRY_num(rnm) - 1)->set) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_MULTIPLE_RDNS);
      goto err;
    }
  } else {
    return 0;
  }
  /* A point has a single name, so a second "fullname" or "relativename" is refused, in whichever
     combination. The newly parsed value is freed at err and the earlier one stays with the caller. */
  if (*pdp != NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_DISTPOINT_ALREADY_SET);
    goto err;
  }
  *pdp = DIST_POINT_NAME_new();
  if (*pdp == NULL) {
    goto err;
  }
  /* The type must agree with the union member that is set, since print_distpoint and the template
     rely on it: 0 for the full name, 1 for the relative name. */
  if (fnm != NULL) {
    (*pdp)->type = 0;
    (*pdp)->name.fullname = fnm;
  } else {
    (*pdp)->type = 1;
    (*pdp)->name.relativename = rnm;
  }
  return 1;

err:
  sk_GENERAL_NAME_pop_free(fnm, GENERAL_NAME_free);
  sk_X509_NAME_ENTRY_pop_free(rnm, X509_NAME_ENTRY_free);
  return -1;
}

/* Called by CONF_parse_list for each element; returning 0 stops the parse and makes it fail. elem
   is not terminated at len, so the lengths are compared first. This also keeps a mere prefix such
   as "key" from matching "keyCompromise". */
static int reason_cb(const char *elem, size_t len, void *arg) {
  ASN1_BIT_STRING *bs = arg;
  for (const BIT_STRING_BITNAME *pbn = reason_flags; pbn->lname != NULL; pbn++) {
    if (strlen(pbn->sname) == len && strncmp(pbn->sname, elem, len) == 0) {
      return ASN1_BIT_STRING_set_bit(bs, pbn->bitnum, 1);
    }
  }
  return 0;
}

static int set_reasons(ASN1_BIT_STRING **preas, const char *value) {
  /* The field can be given once only; a second list is refused and not merged with the first. */
  if (*preas != NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_VALUE);
    return 0;
  }
  *preas = ASN1_BIT_STRING_new();
  if (*preas == NULL) {
    return 0;
  }
  /* Splits at commas, and the 1 drops white space around each element. On failure the partly
     filled bit string stays in *preas, to be freed with the structure that holds it. */
  return CONF_parse_list(value, ',', 1, reason_cb, *preas);
}

static DIST_POINT *crldp_from_section(const X509V3_CTX *ctx, const STACK_OF(CONF_VALUE) *nval) {
  DIST_POINT *point = DIST_POINT_new();
  if (point == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(nval); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(nval, i);
    /* Each pair is offered to set_dist_point_name first; only a result of 0, meaning that the pair
       is not a name, lets it reach the comparisons below. */
    int ret = set_dist_point_name(&point->distpoint, ctx, cnf);
    if (ret > 0) {
      continue;
    }
    if (ret < 0) {
      goto err;
    }
    if (strcmp(cnf->name, "reasons") == 0) {
      if (cnf->value == NULL || !set_reasons(&point->reasons, cnf->value)) {
        goto err;
      }
    } else if (strcmp(cnf->name, "CRLissuer") == 0) {
      if (cnf->value == NULL) {
        goto err;
      }
      point->CRLissuer = gnames_from_sectname(ctx, cnf->value);
      if (point->CRLissuer == NULL) {
        goto err;
      }
    }
  }
  return point;

err:
  /* Frees the point along with whatever fields were already attached to it. */
  DIST_POINT_free(point);
  return NULL;
}

static void *v2i_crld(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                      const STACK_OF(CONF_VALUE) *nval) {
  STACK_OF(DIST_POINT) *crld = sk_DIST_POINT_new_null();
  if (crld == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(nval); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(nval, i);
    DIST_POINT *point = NULL;
    /* An entry without a value names a section that describes a whole point. An entry with a
       value, such as "URI:x", is shorthand for a point with just that one full name. */
    if (cnf->value == NULL) {
      const STACK_OF(CONF_VALUE) *dpsect = X509V3_get_section(ctx, cnf->name);
      if (dpsect == NULL) {
        goto err;
      }
      point = crldp_from_section(ctx, dpsect);
    } else {
      GENERAL_NAME *gen = v2i_GENERAL_NAME(method, ctx, cnf);
      GENERAL_NAMES *gens = gen != NULL ? sk_GENERAL_NAME_new_null() : NULL;
      /* gen isn't in the stack if the push failed, so it is freed on its own and
         sk_GENERAL_NAME_free releases just the stack. */
      if (gens == NULL || !sk_GENERAL_NAME_push(gens, gen)) {
        GENERAL_NAME_free(gen);
        sk_GENERAL_NAME_free(gens);
        goto err;
      }
      point = DIST_POINT_new();
      /* gens is not attached to the point yet, so it is freed separately, here together with the
         name it contains. */
      if (point == NULL || (point->distpoint = DIST_POINT_NAME_new()) == NULL) {
        DIST_POINT_free(point);
        sk_GENERAL_NAME_pop_free(gens, GENERAL_NAME_free);
        goto err;
      }
      point->distpoint->type = 0;
      point->distpoint->name.fullname = gens;
    }
    /* Also catches a NULL from crldp_from_section; DIST_POINT_free accepts NULL, so both failures
       use the same lines. */
    if (point == NULL || !sk_DIST_POINT_push(crld, point)) {
      DIST_POINT_free(point);
      goto err;
    }
  }
  return crld;

err:
  sk_DIST_POINT_pop_free(crld, DIST_POINT_free);
  return NULL;
}

static void *v2i_idp(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                     const STACK_OF(CONF_VALUE) *nval) {
  (void)method;
  ISSUING_DIST_POINT *idp = ISSUING_DIST_POINT_new();
  if (idp == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(nval); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(nval, i);
    int ret = set_dist_point_name(&idp->distpoint, ctx, cnf);
    if (ret > 0) {
      continue;
    }
    if (ret < 0) {
      goto err;
    }
    /* The four yes/no options differ only in their target, so the chain just picks a field and the
       value is parsed once at the end. Branches that don't set flag must leave the iteration
       before that, as the reasons branch does with continue. */
    ASN1_BOOLEAN *flag = NULL;
    if (strcmp(cnf->name, "onlyuser") == 0) {
      flag = &idp->onlyuser;
    } else if (strcmp(cnf->name, "onlyCA") == 0) {
      flag = &idp->onlyCA;
    } else if (strcmp(cnf->name, "onlyAA") == 0) {
      flag = &idp->onlyattr;
    } else if (strcmp(cnf->name, "indirectCRL") == 0) {
      /* "onlyAA" sets the field named onlyattr, which i2r_idp prints as "Only Attribute
         Certificates". */
      flag = &idp->indirectCRL;
    } else if (strcmp(cnf->name, "onlysomereasons") == 0) {
      if (cnf->value == NULL || !set_reasons(&idp->onlysomereasons, cnf->value)) {
        goto err;
      }
      continue;
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NAME);
      add_pair_error(cnf);
      goto err;
    }
    if (!X509V3_get_value_bool(cnf, flag)) {
      goto err;
    }
  }
  return idp;

err:
  ISSUING_DIST_POINT_free(idp);
  return NULL;
}

/* Certificate policies from configuration. */

static int nref_nos(STACK_OF(ASN1_INTEGER) *nnums, const STACK_OF(CONF_VALUE) *nos) {
  for (size_t i = 0; i < sk_CONF_VALUE_num(nos); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(nos, i);
    ASN1_INTEGER *aint = s2i_ASN1_INTEGER(NULL, cnf->name);
    if (aint == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NUMBER);
      return 0;
    }
    if (!sk_ASN1_INTEGER_push(nnums, aint)) {
      ASN1_INTEGER_free(aint);
      return 0;
    }
  }
  return 1;
}

static POLICYQUALINFO *notice_section(const X509V3_CTX *ctx, const STACK_OF(CONF_VALUE) *unot,
                                      int ia5org) {
  POLICYQUALINFO *qual = POLICYQUALINFO_new();
  USERNOTICE *notice = USERNOTICE_new();
  /* notice is not attached to qual yet, so it is freed here by itself; later failures free it
     through qual. */
  if (qual == NULL || notice == NULL) {
    USERNOTICE_free(notice);
    goto err;
  }
  (void)ctx;
  /* The identifier is set together with the union member because POLICYQUALINFO_free uses pqualid
     to decide how d is released. */
  qual->pqualid = OBJ_nid2obj(NID_id_qt_unotice);
  qual->d.usernotice = notice;
  for (size_t i = 0; i < sk_CONF_VALUE_num(unot); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(unot, i);
    if (cnf->value == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OPTION);
      add_pair_error(cnf);
      goto err;
    }
    if (strcmp(cnf->name, "explicitText") == 0) {
      notice->exptext = ASN1_VISIBLESTRING_new();
      if (notice->exptext == NULL ||
          !ASN1_STRING_set(notice->exptext, cnf->value, (ossl_ssize_t)strlen(cnf->value))) {
        goto err;
      }
    } else if (strcmp(cnf->name, "organization") == 0) {
      /* "organization" and "noticeNumbers" may come in either order, so whichever is seen first
         creates the shared reference. */
      if (notice->noticeref == NULL && (notice->noticeref = NOTICEREF_new()) == NULL) {
        goto err;
      }
      NOTICEREF *nref = notice->noticeref;
      /* The string that the reference already holds, from its creation or from an earlier
         "organization" line, is released before being replaced. */
      ASN1_STRING_free(nref->organization);
      /* The string type follows the "ia5org" option of r2i_certpol: IA5String with it,
         VisibleString without. */
      nref->organization = ASN1_STRING_type_new(ia5org ? V_ASN1_IA5STRING : V_ASN1_VISIBLESTRING);
      if (nref->organization == NULL ||
          !ASN1_STRING_set(nref->organization, cnf->value, (ossl_ssize_t)strlen(cnf->value))) {
        goto err;
      }
    } else if (strcmp(cnf->name, "noticeNumbers") == 0) {
      if (notice->noticeref == NULL && (notice->noticeref = NOTICEREF_new()) == NULL) {
        goto err;
      }
      STACK_OF(CONF_VALUE) *nos = X509V3_parse_list(cnf->value);
      if (nos == NULL || sk_CONF_VALUE_num(nos) == 0) {
        sk_CONF_VALUE_pop_free(nos, X509V3_conf_free);
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_NUMBERS);
        add_pair_error(cnf);
        goto err;
      }
      int ok = nref_nos(notice->noticeref->noticenos, nos);
      /* The parsed list is freed before ok is tested, so it is released on both paths; the numbers
         were converted into separate objects. */
      sk_CONF_VALUE_pop_free(nos, X509V3_conf_free);
      if (!ok) {
        goto err;
      }
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OPTION);
      add_pair_error(cnf);
      goto err;
    }
  }
  /* The reference is optional, but once started it needs both a non-empty organization and at
     least one number. The check has to wait until the loop is done, since the two may come in
     either order. */
  if (notice->noticeref != NULL &&
      (sk_ASN1_INTEGER_num(notice->noticeref->noticenos) == 0 ||
       notice->noticeref->organization == NULL ||
       notice->noticeref->organization->length == 0)) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_NEED_ORGANIZATION_AND_NUMBERS);
    goto err;
  }
  return qual;

err:
  POLICYQUALINFO_free(qual);
  return NULL;
}

static POLICYINFO *policy_section(const X509V3_CTX *ctx, const STACK_OF(CONF_VALUE) *polstrs,
                                  int ia5org) {
  POLICYINFO *pol = POLICYINFO_new();
  if (pol == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(polstrs); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(polstrs, i);
    if (cnf->value == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OPTION);
      add_pair_error(cnf);
      goto err;
    }
    /* Two of the branches fill qual, and the code after the chain appends it. "policyIdentifier"
       produces no qualifier and continues with the next line instead. */
    POLICYQUALINFO *qual = NULL;
    if (strcmp(cnf->name, "policyIdentifier") == 0) {
      ASN1_OBJECT *pobj = OBJ_txt2obj(cnf->value, 0);
      if (pobj == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER);
        add_pair_error(cnf);
        goto err;
      }
      /* Replaces the identifier held so far, so if the line is repeated the last one counts. */
      ASN1_OBJECT_free(pol->policyid);
      pol->policyid = pobj;
      continue;
    } else if (x509v3_conf_name_matches(cnf->name, "CPS")) {
      qual = POLICYQUALINFO_new();
      if (qual == NULL) {
        goto err;
      }
      qual->pqualid = OBJ_nid2obj(NID_id_qt_cps);
      qual->d.cpsuri = ASN1_IA5STRING_new();
      if (qual->d.cpsuri == NULL ||
          !ASN1_STRING_set(qual->d.cpsuri, cnf->value, (ossl_ssize_t)strlen(cnf->value))) {
        POLICYQUALINFO_free(qual);
        goto err;
      }
    } else if (x509v3_conf_name_matches(cnf->name, "userNotice")) {
      /* A user notice has several fields, so the value must point to a section: "@notice" reads
         the section "notice". Inline text is refused. */
      if (*cnf->value != '@') {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_EXPECTED_A_SECTION_NAME);
        add_pair_error(cnf);
        goto err;
      }
      const STACK_OF(CONF_VALUE) *unot = X509V3_get_section(ctx, cnf->value + 1);
      if (unot == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_SECTION);
        add_pair_error(cnf);
        goto err;
      }
      qual = notice_section(ctx, unot, ia5org);
      if (qual == NULL) {
        goto err;
      }
    } else {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OPTION);
      add_pair_error(cnf);
      goto err;
    }
    /* The stack is created with the first qualifier, so a policy without qualifiers keeps a NULL
       stack and the optional field is left out of the encoding. */
    if (pol->qualifiers == NULL && (pol->qualifiers = sk_POLICYQUALINFO_new_null()) == NULL) {
      POLICYQUALINFO_free(qual);
      goto err;
    }
    if (!sk_POLICYQUALINFO_push(pol->qualifiers, qual)) {
      POLICYQUALINFO_free(qual);
      goto err;
    }
  }
  if (pol->policyid == NULL) {
    OPENSSL_PUT_ERROR(X509V3, X509V3_R_NO_POLICY_IDENTIFIER);
    goto err;
  }
  return pol;

err:
  POLICYINFO_free(pol);
  return NULL;
}

static void *r2i_certpol(const X509V3_EXT_METHOD *method, const X509V3_CTX *ctx,
                         const char *value) {
  (void)method;
  CERTIFICATEPOLICIES *pols = sk_POLICYINFO_new_null();
  STACK_OF(CONF_VALUE) *vals = X509V3_parse_list(value);
  int ia5org = 0;
  if (pols == NULL || vals == NULL) {
    goto err;
  }
  for (size_t i = 0; i < sk_CONF_VALUE_num(vals); i++) {
    const CONF_VALUE *cnf = sk_CONF_VALUE_value(vals, i);
    /* A policy element is a bare word, so one written with a value, like "a:b", is refused. */
    if (cnf->value != NULL || cnf->name == NULL) {
      OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_POLICY_IDENTIFIER);
      add_pair_error(cnf);
      goto err;
    }
    const char *pstr = cnf->name;
    POLICYINFO *pol;
    if (strcmp(pstr, "ia5org") == 0) {
      /* Affects only the sections that come later in the list, since each policy is built as it is
         reached; the option therefore belongs in front of them. */
      ia5org = 1;
      continue;
    } else if (*pstr == '@') {
      const STACK_OF(CONF_VALUE) *polsect = X509V3_get_section(ctx, pstr + 1);
      if (polsect == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_SECTION);
        add_pair_error(cnf);
        goto err;
      }
      /* polsect is borrowed from the configuration and is not freed here, unlike vals, which was
         parsed by this function. */
      pol = policy_section(ctx, polsect, ia5org);
    } else {
      ASN1_OBJECT *pobj = OBJ_txt2obj(cnf->name, 0);
      if (pobj == NULL) {
        OPENSSL_PUT_ERROR(X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER);
        add_pair_error(cnf);
        goto err;
      }
      pol = POLICYINFO_new();
      if (pol == NULL) {
        ASN1_OBJECT_free(pobj);
        goto err;
      }
      pol->policyid = pobj;
    }
    /* Only the section branch can arrive here with NULL; policy_section has already reported the
       reason and cleaned up. */
    if (pol == NULL) {
      goto err;
    }
    if (!sk_POLICYINFO_push(pols, pol)) {
      POLICYINFO_free(pol);
      goto err;
    }
  }
  sk_CONF_VALUE_pop_free(vals, X509V3_conf_free);
  return pols;

err:
  sk_CONF_VALUE_pop_free(vals, X509V3_conf_free);
  sk_POLICYINFO_pop_free(pols, POLICYINFO_free);
  return NULL;
}

/* The methods. */

#define METHOD(nid_, flags_, item_, i2s_, s2i_, i2v_, v2i_, i2r_, r2i_, table_)              \
  {(nid_), (flags_), ASN1_ITEM_ref(item_), NULL, NULL, NULL, NULL, (X509V3_EXT_I2S)(i2s_), \
   (X509V3_EXT_S2I)(s2i_), (X509V3_EXT_I2V)(i2v_), (X509V3_EXT_V2I)(v2i_),                 \
   (X509V3_EXT_I2R)(i2r_), (X509V3_EXT_R2I)(r2i_), (table_)}

/* METHOD takes its callbacks in the order i2s, s2i, i2v, v2i, i2r, r2i, then the table. The four
   older codec slots are left NULL because the ASN.1 item does that work. The macro casts each
   callback, so the compiler won't notice one placed in the wrong slot. */
const X509V3_EXT_METHOD v3_nscert = METHOD(NID_nsCertType, 0, ASN1_BIT_STRING, NULL, NULL,
                                           i2v_ASN1_BIT_STRING, v2i_ASN1_BIT_STRING, NULL, NULL,
                                           ns_cert_type_table);
/* Shares its callbacks with v3_nscert; only the table makes the names differ. */
const X509V3_EXT_METHOD v3_key_usage = METHOD(NID_keyUsage, 0, ASN1_BIT_STRING, NULL, NULL,
                                              i2v_ASN1_BIT_STRING, v2i_ASN1_BIT_STRING, NULL, NULL,
                                              key_usage_type_table);

#define NS_IA5(nid) METHOD(nid, 0, ASN1_IA5STRING, i2s_ASN1_IA5STRING, s2i_ASN1_IA5STRING, \
                           NULL, NULL, NULL, NULL, NULL)
/* The first six entries rely on the NIDs from NID_nsBaseUrl onwards being consecutive. The comment
   NID is given by name as the last entry. */
const X509V3_EXT_METHOD v3_ns_ia5_list[7] = {
    NS_IA5(NID_nsBaseUrl),         NS_IA5(NID_nsBaseUrl + 1), NS_IA5(NID_nsBaseUrl + 2),
    NS_IA5(NID_nsBaseUrl + 3),     NS_IA5(NID_nsBaseUrl + 4), NS_IA5(NID_nsBaseUrl + 5),
    NS_IA5(NID_nsComment),
};

/* Uses s2i_skey_id and not the plain octet string parser, so that "hash" works beside hex input. */
const X509V3_EXT_METHOD v3_skey_id = METHOD(NID_subjectKeyIdentifier, 0, ASN1_OCTET_STRING,
                                            i2s_ASN1_OCTET_STRING, s2i_skey_id, NULL, NULL, NULL,
                                            NULL, NULL);
/* The three share one item and one printer. The certificate issuer entry has no parser, so it can
   be shown but not built from configuration text. */
const X509V3_EXT_METHOD v3_alt[3] = {
    METHOD(NID_subjectAltName, 0, GENERAL_NAMES, NULL, NULL, i2v_GENERAL_NAMES,
           v2i_subject_alt, NULL, NULL, NULL),
    METHOD(NID_issuerAltName, 0, GENERAL_NAMES, NULL, NULL, i2v_GENERAL_NAMES,
           v2i_issuer_alt, NULL, NULL, NULL),
    METHOD(NID_certificateIssuer, 0, GENERAL_NAMES, NULL, NULL, i2v_GENERAL_NAMES, NULL, NULL,
           NULL, NULL),
};
const X509V3_EXT_METHOD v3_bcons = METHOD(NID_basicConstraints, 0, BASIC_CONSTRAINTS, NULL, NULL,
                                          i2v_BASIC_CONSTRAINTS, v2i_BASIC_CONSTRAINTS, NULL, NULL,
                                          NULL);
/* Can be printed only: there is no callback to build a CRL number from configuration, and the same
   holds for v3_delta_crl. v3_inhibit_anyp has one through s2i_integer. */
const X509V3_EXT_METHOD v3_crl_num = METHOD(NID_crlNumber, 0, ASN1_INTEGER, i2s_integer, NULL,
                                            NULL, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_delta_crl = METHOD(NID_deltaCRL, 0, ASN1_INTEGER, i2s_integer, NULL,
                                              NULL, NULL, NULL, NULL, NULL);
const X509V3_EXT_METHOD v3_inhibit_anyp = METHOD(NID_inhibitAnyPolicy, 0, ASN1_INTEGER,
                                                 i2s_integer, s2i_integer, NULL, NULL, NULL,
                                                 NULL, NULL);
/* The raw r2i form passes the unparsed string on, which lets r2i_certpol split the list itself and
   follow its "@section" references. */
const X509V3_EXT_METHOD v3_cpols = METHOD(NID_certificatePolicies, 0, CERTIFICATEPOLICIES, NULL,
                                          NULL, NULL, NULL, i2r_certpol, r2i_certpol, NULL);
const X509V3_EXT_METHOD v3_akey_id = METHOD(NID_authorityKeyIdentifier, X509V3_EXT_MULTILINE,
                                            AUTHORITY_KEYID, NULL, NULL, i2v_AUTHORITY_KEYID,
                                            v2i_AUTHORITY_KEYID, NULL, NULL, NULL);
/* The same item and callbacks serve v3_freshest_crl, so a change to v2i_crld or i2r_crldp affects
   both extensions. */
const X509V3_EXT_METHOD v3_crld = METHOD(NID_crlDistributionPoints, 0, CRL_DIST_POINTS, NULL,
                                         NULL, NULL, v2i_crld, i2r_crldp, NULL, NULL);
const X509V3_EXT_METHOD v3_freshest_crl = METHOD(NID_freshestCRL, 0, CRL_DIST_POINTS, NULL, NULL,
                                                 NULL, v2i_crld, i2r_crldp, NULL, NULL);
const X509V3_EXT_METHOD v3_idp = METHOD(NID_issuingDistributionPoint, X509V3_EXT_MULTILINE,
                                        ISSUING_DIST_POINT, NULL, NULL, NULL, v2i_idp, i2r_idp,
                                        NULL, NULL);
const X509V3_EXT_METHOD v3_ext_ku = METHOD(NID_extendedKeyUsage, 0, EXTENDED_KEY_USAGE, NULL,
                                           NULL, i2v_EXTENDED_KEY_USAGE, v2i_EXTENDED_KEY_USAGE, NULL,
                                           NULL, NULL);
/* The table is what i2s_ASN1_ENUMERATED_TABLE searches; it must be set, because that function
   reads method->table without a check. */
const X509V3_EXT_METHOD v3_crl_reason = METHOD(NID_CRLReason, 0, ASN1_ENUMERATED,
                                               i2s_ASN1_ENUMERATED_TABLE, NULL, NULL, NULL, NULL,
                                               NULL, crl_reasons);
const X509V3_EXT_METHOD v3_crl_invdate = METHOD(NID_invalidityDate, 0, ASN1_GENERALIZEDTIME,
                                                NULL, NULL, NULL, NULL, i2r_invalidity_date,
                                                NULL, NULL);
/* Shares its item and callbacks with v3_sinfo; the two entries differ only in their NID. */
const X509V3_EXT_METHOD v3_info = METHOD(NID_authorityInfoAccess, X509V3_EXT_MULTILINE,
                                         AUTHORITY_INFO_ACCESS, NULL, NULL,
                                         i2v_AUTHORITY_INFO_ACCESS, v2i_AUTHORITY_INFO_ACCESS, NULL,
                                         NULL, NULL);
const X509V3_EXT_METHOD v3_sinfo = METHOD(NID_subjectInfoAccess, X509V3_EXT_MULTILINE,
                                          AUTHORITY_INFO_ACCESS, NULL, NULL,
                                          i2v_AUTHORITY_INFO_ACCESS, v2i_AUTHORITY_INFO_ACCESS,
                                          NULL, NULL, NULL);
/* Written out without METHOD, which always leaves the codec slots NULL. The item is NULL here
   instead, so the four functions above create, free, decode and encode the value. */
const X509V3_EXT_METHOD v3_ocsp_nonce = {
    NID_Nonce, 0, NULL, ocsp_nonce_new, ocsp_nonce_free, d2i_ocsp_nonce, i2d_ocsp_nonce,
    NULL, NULL, NULL, NULL, i2r_ocsp_nonce, NULL, NULL};
/* Has both a parser and a printer, although neither handles any content: s2i_ocsp_nocheck returns
   an ASN.1 NULL and i2r_ocsp_nocheck just reports success. */
const X509V3_EXT_METHOD v3_ocsp_nocheck = METHOD(NID_noCheck, 0, ASN1_NULL, NULL,
                                                 s2i_ocsp_nocheck, NULL, NULL, i2r_ocsp_nocheck,
                                                 NULL, NULL);
const X509V3_EXT_METHOD v3_policy_constraints = METHOD(NID_policyConstraints, 0,
                                                       POLICY_CONSTRAINTS, NULL, NULL,
                                                       i2v_POLICY_CONSTRAINTS, v2i_POLICY_CONSTRAINTS, NULL,
                                                       NULL, NULL);
const X509V3_EXT_METHOD v3_policy_mappings = METHOD(NID_policyMappings, 0, POLICY_MAPPINGS, NULL,
                                                    NULL, i2v_POLICY_MAPPINGS, v2i_POLICY_MAPPINGS, NULL,
                                                    NULL, NULL);

