#ifndef KRYPTAL_HEADER_X509V3_H
#define KRYPTAL_HEADER_X509V3_H

/* Certificate and CRL extension values: general names and the decoded extension records. */

#include <openssl/x509.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct otherName_st {
  ASN1_OBJECT *type_id;
  ASN1_TYPE *value;
} OTHERNAME;

typedef struct EDIPartyName_st {
  ASN1_STRING *nameAssigner;
  ASN1_STRING *partyName;
} EDIPARTYNAME;

#define GEN_OTHERNAME 0
#define GEN_EMAIL 1
#define GEN_DNS 2
#define GEN_X400 3
#define GEN_DIRNAME 4
#define GEN_EDIPARTY 5
#define GEN_URI 6
#define GEN_IPADD 7
#define GEN_RID 8

typedef struct GENERAL_NAME_st {
  int type;
  union {
    char *ptr;
    OTHERNAME *otherName;
    ASN1_IA5STRING *rfc822Name;
    ASN1_IA5STRING *dNSName;
    ASN1_STRING *x400Address;
    X509_NAME *directoryName;
    EDIPARTYNAME *ediPartyName;
    ASN1_IA5STRING *uniformResourceIdentifier;
    ASN1_OCTET_STRING *iPAddress;
    ASN1_OBJECT *registeredID;
    ASN1_OCTET_STRING *ip;
    X509_NAME *dirn;
    ASN1_IA5STRING *ia5;
    ASN1_OBJECT *rid;
  } d;
} GENERAL_NAME;

DEFINE_STACK_OF(GENERAL_NAME)
typedef STACK_OF(GENERAL_NAME) GENERAL_NAMES;

typedef struct AUTHORITY_KEYID_st {
  ASN1_OCTET_STRING *keyid;
  GENERAL_NAMES *issuer;
  ASN1_INTEGER *serial;
} AUTHORITY_KEYID;

typedef struct DIST_POINT_NAME_st {
  int type; /* 0 full name, 1 name relative to the CRL issuer */
  union {
    GENERAL_NAMES *fullname;
    STACK_OF(X509_NAME_ENTRY) *relativename;
  } name;
  X509_NAME *dpname;
} DIST_POINT_NAME;

typedef struct ISSUING_DIST_POINT_st {
  DIST_POINT_NAME *distpoint;
  ASN1_BOOLEAN onlyuser;
  ASN1_BOOLEAN onlyCA;
  ASN1_BIT_STRING *onlysomereasons;
  ASN1_BOOLEAN indirectCRL;
  ASN1_BOOLEAN onlyattr;
} ISSUING_DIST_POINT;

DECLARE_ASN1_FUNCTIONS(OTHERNAME)
DECLARE_ASN1_FUNCTIONS(EDIPARTYNAME)
DECLARE_ASN1_FUNCTIONS(GENERAL_NAME)
DECLARE_ASN1_DUP_FUNCTION(GENERAL_NAME)
DECLARE_ASN1_FUNCTIONS_name(GENERAL_NAMES, GENERAL_NAMES)
DECLARE_ASN1_FUNCTIONS(AUTHORITY_KEYID)
DECLARE_ASN1_FUNCTIONS(DIST_POINT_NAME)
DECLARE_ASN1_FUNCTIONS(ISSUING_DIST_POINT)

/* An extension method: how one extension type's value is decoded and encoded. Until the full
 * registry is in place only the template-coded slot is used. */
typedef struct v3_ext_method {
  int ext_nid;
  int ext_flags;
  const ASN1_ITEM *it;
} X509V3_EXT_METHOD;

OPENSSL_EXPORT const X509V3_EXT_METHOD *X509V3_EXT_get_nid(int nid);
OPENSSL_EXPORT const X509V3_EXT_METHOD *X509V3_EXT_get(const X509_EXTENSION *ext);
OPENSSL_EXPORT X509_EXTENSION *X509V3_EXT_i2d(int ext_nid, int crit, void *ext_struc);

#define X509V3_ADD_OP_MASK 0xfL
#define X509V3_ADD_DEFAULT 0L
#define X509V3_ADD_APPEND 1L
#define X509V3_ADD_REPLACE 2L
#define X509V3_ADD_REPLACE_EXISTING 3L
#define X509V3_ADD_KEEP_EXISTING 4L
#define X509V3_ADD_DELETE 5L
#define X509V3_ADD_SILENT 0x10

/* Reasons of the extension library used here. */
#define X509V3_R_EXTENSION_EXISTS 112
#define X509V3_R_EXTENSION_NOT_FOUND 114
#define X509V3_R_INVALID_OPTION 130
#define X509V3_R_UNSUPPORTED_OPTION 160
#define X509V3_R_ERROR_CREATING_EXTENSION 109
#define X509V3_R_UNKNOWN_EXTENSION 157
#define X509V3_R_TRAILING_DATA_IN_EXTENSION 164

#if defined(__cplusplus)
}
#endif

#endif
