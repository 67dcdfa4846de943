#ifndef KRYPTAL_HEADER_X509V3_H
#define KRYPTAL_HEADER_X509V3_H

/* Certificate and CRL extension values: general names and the decoded extension records. */

#include <openssl/conf.h>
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

struct v3_ext_method;
struct v3_ext_ctx;
typedef struct v3_ext_ctx X509V3_CTX;

typedef void *(*X509V3_EXT_NEW)(void);
typedef void (*X509V3_EXT_FREE)(void *value);
typedef void *(*X509V3_EXT_D2I)(void *out, const unsigned char **inp, long len);
typedef int (*X509V3_EXT_I2D)(void *value, unsigned char **outp);
typedef STACK_OF(CONF_VALUE) *(*X509V3_EXT_I2V)(const struct v3_ext_method *method, void *value,
                                                STACK_OF(CONF_VALUE) *list);
typedef void *(*X509V3_EXT_V2I)(const struct v3_ext_method *method, const X509V3_CTX *ctx,
                                const STACK_OF(CONF_VALUE) *values);
typedef char *(*X509V3_EXT_I2S)(const struct v3_ext_method *method, void *value);
typedef void *(*X509V3_EXT_S2I)(const struct v3_ext_method *method, const X509V3_CTX *ctx,
                                const char *str);
typedef int (*X509V3_EXT_I2R)(const struct v3_ext_method *method, void *value, BIO *out,
                              int indent);
typedef void *(*X509V3_EXT_R2I)(const struct v3_ext_method *method, const X509V3_CTX *ctx,
                                const char *str);

/* An extension method: how one extension type's value is decoded, encoded, shown as text and
 * built from configuration text. The explicit value functions are used only when `item` is
 * null (the OCSP nonce). */
typedef struct v3_ext_method {
  int nid;
  int flags;
  const ASN1_ITEM *item;
  X509V3_EXT_NEW new_value;
  X509V3_EXT_FREE free_value;
  X509V3_EXT_D2I d2i;
  X509V3_EXT_I2D i2d;
  X509V3_EXT_I2S i2s;
  X509V3_EXT_S2I s2i;
  X509V3_EXT_I2V i2v;
  X509V3_EXT_V2I v2i;
  X509V3_EXT_I2R i2r;
  X509V3_EXT_R2I r2i;
  void *table;
} X509V3_EXT_METHOD;

DEFINE_STACK_OF(X509V3_EXT_METHOD)

/* The i2v list of the method prints one entry per line. */
#define X509V3_EXT_MULTILINE 0x4

/* The context extensions are built in: the certificates, request or CRL they belong to and the
 * configuration database that section references are read from. */
struct v3_ext_ctx {
  int flags;
  const X509 *issuer;
  const X509 *subject;
  const X509_REQ *request;
  const X509_CRL *crl;
  const CONF *config;
};

#define X509V3_CTX_REPLACE 0x2

OPENSSL_EXPORT void X509V3_set_ctx(X509V3_CTX *ctx, const X509 *issuer, const X509 *subject,
                                   const X509_REQ *req, const X509_CRL *crl, int flags);
OPENSSL_EXPORT void X509V3_set_nconf(X509V3_CTX *ctx, const CONF *conf);
OPENSSL_EXPORT const STACK_OF(CONF_VALUE) *X509V3_get_section(const X509V3_CTX *ctx,
                                                              const char *section);

OPENSSL_EXPORT const X509V3_EXT_METHOD *X509V3_EXT_get_nid(int nid);
OPENSSL_EXPORT const X509V3_EXT_METHOD *X509V3_EXT_get(const X509_EXTENSION *ext);
OPENSSL_EXPORT int X509V3_EXT_add(X509V3_EXT_METHOD *method);
OPENSSL_EXPORT int X509V3_EXT_add_alias(int nid_to, int nid_from);
OPENSSL_EXPORT int X509V3_add_standard_extensions(void);
OPENSSL_EXPORT int X509V3_EXT_free(int nid, void *value);
OPENSSL_EXPORT X509_EXTENSION *X509V3_EXT_i2d(int ext_nid, int crit, void *ext_struc);

/* General names. */
OPENSSL_EXPORT int GENERAL_NAME_cmp(const GENERAL_NAME *a, const GENERAL_NAME *b);
OPENSSL_EXPORT void GENERAL_NAME_set0_value(GENERAL_NAME *a, int type, void *value);
OPENSSL_EXPORT void *GENERAL_NAME_get0_value(const GENERAL_NAME *a, int *out_type);
OPENSSL_EXPORT int GENERAL_NAME_set0_othername(GENERAL_NAME *gen, ASN1_OBJECT *oid,
                                               ASN1_TYPE *value);
OPENSSL_EXPORT int GENERAL_NAME_get0_otherName(const GENERAL_NAME *gen, ASN1_OBJECT **out_oid,
                                               ASN1_TYPE **out_value);
OPENSSL_EXPORT int GENERAL_NAME_print(BIO *out, const GENERAL_NAME *gen);
OPENSSL_EXPORT STACK_OF(CONF_VALUE) *i2v_GENERAL_NAME(const X509V3_EXT_METHOD *method,
                                                      const GENERAL_NAME *gen,
                                                      STACK_OF(CONF_VALUE) *ret);
OPENSSL_EXPORT STACK_OF(CONF_VALUE) *i2v_GENERAL_NAMES(const X509V3_EXT_METHOD *method,
                                                       const GENERAL_NAMES *gen,
                                                       STACK_OF(CONF_VALUE) *ret);
OPENSSL_EXPORT GENERAL_NAME *v2i_GENERAL_NAME(const X509V3_EXT_METHOD *method,
                                              const X509V3_CTX *ctx, const CONF_VALUE *cnf);
OPENSSL_EXPORT GENERAL_NAME *v2i_GENERAL_NAME_ex(GENERAL_NAME *out,
                                                 const X509V3_EXT_METHOD *method,
                                                 const X509V3_CTX *ctx, const CONF_VALUE *cnf,
                                                 int is_nc);
OPENSSL_EXPORT GENERAL_NAMES *v2i_GENERAL_NAMES(const X509V3_EXT_METHOD *method,
                                                const X509V3_CTX *ctx,
                                                const STACK_OF(CONF_VALUE) *nval);
OPENSSL_EXPORT int X509V3_NAME_from_section(X509_NAME *nm, const STACK_OF(CONF_VALUE) *dn_sk,
                                            int chtype);

/* Name/value lists. */
OPENSSL_EXPORT int X509V3_add_value(const char *name, const char *value,
                                    STACK_OF(CONF_VALUE) **extlist);
OPENSSL_EXPORT void X509V3_conf_free(CONF_VALUE *val);

/* Host name, e-mail and IP address matching. */
#define X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT 0x1
#define X509_CHECK_FLAG_NO_WILDCARDS 0x2
#define X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS 0x4
#define X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS 0x8
#define X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS 0x10
#define X509_CHECK_FLAG_NEVER_CHECK_SUBJECT 0x20

OPENSSL_EXPORT int X509_check_host(X509 *x, const char *chk, size_t chklen, unsigned int flags,
                                   char **out_peername);
OPENSSL_EXPORT int X509_check_email(X509 *x, const char *chk, size_t chklen, unsigned int flags);
OPENSSL_EXPORT int X509_check_ip(X509 *x, const unsigned char *chk, size_t chklen,
                                 unsigned int flags);
OPENSSL_EXPORT int X509_check_ip_asc(X509 *x, const char *ipasc, unsigned int flags);
OPENSSL_EXPORT ASN1_OCTET_STRING *a2i_IPADDRESS(const char *ipasc);
OPENSSL_EXPORT ASN1_OCTET_STRING *a2i_IPADDRESS_NC(const char *ipasc);

#define X509V3_ADD_OP_MASK 0xfL
#define X509V3_ADD_DEFAULT 0L
#define X509V3_ADD_APPEND 1L
#define X509V3_ADD_REPLACE 2L
#define X509V3_ADD_REPLACE_EXISTING 3L
#define X509V3_ADD_KEEP_EXISTING 4L
#define X509V3_ADD_DELETE 5L
#define X509V3_ADD_SILENT 0x10

/* Reasons of the extension library used here. */
#define X509V3_R_BAD_IP_ADDRESS 100
#define X509V3_R_BAD_OBJECT 101
#define X509V3_R_CANNOT_FIND_FREE_FUNCTION 104
#define X509V3_R_DIRNAME_ERROR 105
#define X509V3_R_MISSING_VALUE 137
#define X509V3_R_OPERATION_NOT_DEFINED 147
#define X509V3_R_OTHERNAME_ERROR 148
#define X509V3_R_SECTION_NOT_FOUND 153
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
