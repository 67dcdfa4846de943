/*
 * Declares the decoded forms of X.509 extensions and the operations on them. A numeric identifier
 * selects an extension method, whose ASN.1 item or callbacks turn the DER value into one of the
 * structures below, print it, or build it from configuration text. Text input first becomes
 * CONF_VALUE name/value lists, with an X509V3_CTX supplying the certificates and configuration
 * that a value may refer to. General names recur through many of the structures, and the
 * certificate checks for purpose, issuer, name constraints, host, e-mail and address draw on the
 * same decoded data.
 */
#ifndef KRYPTAL_HEADER_X509V3_H
#define KRYPTAL_HEADER_X509V3_H

/* Certificate and CRL extension values: general names and the decoded extension records. */

#include <openssl/conf.h>
#include <openssl/x509.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Declared early because prototypes below mention both structs before they are defined. In C, a
   struct first named inside a parameter list is local to that prototype and would not match the
   later definition. */
struct v3_ext_method;
struct v3_ext_ctx;

/* A name form identified by an OID: type_id determines how the value has to be interpreted. */
typedef struct otherName_st {
  ASN1_OBJECT *type_id;
  ASN1_TYPE *value;
} OTHERNAME;

typedef struct EDIPartyName_st {
  ASN1_STRING *nameAssigner;
  ASN1_STRING *partyName;
} EDIPARTYNAME;

/* These values equal the context-specific tag numbers of the GeneralName CHOICE in RFC 5280, so
   they cannot be renumbered. */
#define GEN_OTHERNAME 0
#define GEN_EMAIL 1
#define GEN_DNS 2
#define GEN_X400 3
#define GEN_DIRNAME 4
#define GEN_EDIPARTY 5
#define GEN_URI 6
#define GEN_IPADD 7
#define GEN_RID 8

/* Tagged union: |type| holds a GEN_* value and decides which member of |d| may be read. Reading
   another member reinterprets the pointer as the wrong type. */
typedef struct GENERAL_NAME_st {
  int type;
  union {
    /* Untyped view of whichever pointer is stored. */
    char *ptr;
    OTHERNAME *otherName;
    ASN1_IA5STRING *rfc822Name;
    ASN1_IA5STRING *dNSName;
    ASN1_STRING *x400Address;
    X509_NAME *directoryName;
    EDIPARTYNAME *ediPartyName;
    ASN1_IA5STRING *uniformResourceIdentifier;
    /* Raw bytes, not text: 4 or 16 in an ordinary name, but 8 or 32 inside name constraints, where
       a mask of equal length follows the address. */
    ASN1_OCTET_STRING *iPAddress;
    ASN1_OBJECT *registeredID;
    /* From here on the members are shorter names for the same storage. For GEN_DNS, for example,
       d.dNSName and d.ia5 are the same pointer, so setting one sets the other and it must be freed
       once. */
    ASN1_OCTET_STRING *ip;
    X509_NAME *dirn;
    ASN1_IA5STRING *ia5;
    ASN1_OBJECT *rid;
  } d;
} GENERAL_NAME;

DEFINE_STACK_OF(GENERAL_NAME)
typedef STACK_OF(GENERAL_NAME) GENERAL_NAMES;

/* Identifies the issuer's key by key identifier, by issuer name plus serial number, or by both.
   Fields left out of the extension are null, and issuer and serial are meant to appear together. */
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
  /* Not part of the encoding. For type 1 it holds the complete name, made by appending the
     relative part to the CRL issuer's name, so that it can be compared with full names. */
  X509_NAME *dpname;
} DIST_POINT_NAME;

/* States which certificates a CRL covers. Ignoring a restriction here would let a CRL of limited
   scope pass as proof that an uncovered certificate is not revoked. */
typedef struct ISSUING_DIST_POINT_st {
  DIST_POINT_NAME *distpoint;
  ASN1_BOOLEAN onlyuser;
  ASN1_BOOLEAN onlyCA;
  /* Null when the CRL covers all revocation reasons. */
  ASN1_BIT_STRING *onlysomereasons;
  /* Set when the CRL may list certificates of issuers other than the one that signed it. */
  ASN1_BOOLEAN indirectCRL;
  ASN1_BOOLEAN onlyattr;
} ISSUING_DIST_POINT;

typedef struct BASIC_CONSTRAINTS_st {
  ASN1_BOOLEAN ca;
  /* Null means no limit. Otherwise it is the number of further intermediates allowed below this
     CA: with 0 it may issue end-entity certificates but no usable sub-CA. It has meaning only when
     |ca| is set. */
  ASN1_INTEGER *pathlen;
} BASIC_CONSTRAINTS;

typedef struct NOTICEREF_st {
  ASN1_STRING *organization;
  STACK_OF(ASN1_INTEGER) *noticenos;
} NOTICEREF;

typedef struct USERNOTICE_st {
  NOTICEREF *noticeref;
  ASN1_STRING *exptext;
} USERNOTICE;

/* pqualid selects the union member: cpsuri for a CPS pointer, usernotice for a user notice, and
   other for an unrecognised qualifier. */
typedef struct POLICYQUALINFO_st {
  ASN1_OBJECT *pqualid;
  union {
    ASN1_IA5STRING *cpsuri;
    USERNOTICE *usernotice;
    ASN1_TYPE *other;
  } d;
} POLICYQUALINFO;

DEFINE_STACK_OF(POLICYQUALINFO)

typedef struct POLICYINFO_st {
  ASN1_OBJECT *policyid;
  STACK_OF(POLICYQUALINFO) *qualifiers;
} POLICYINFO;

DEFINE_STACK_OF(POLICYINFO)
typedef STACK_OF(POLICYINFO) CERTIFICATEPOLICIES;

typedef struct DIST_POINT_st {
  DIST_POINT_NAME *distpoint;
  /* Null means the CRL found here covers all reasons; otherwise several distribution points may be
     needed to cover them all. */
  ASN1_BIT_STRING *reasons;
  /* Null when the certificate's own issuer signs the CRL; otherwise it names the separate CRL
     issuer. */
  GENERAL_NAMES *CRLissuer;
} DIST_POINT;

DEFINE_STACK_OF(DIST_POINT)
typedef STACK_OF(DIST_POINT) CRL_DIST_POINTS;

typedef STACK_OF(ASN1_OBJECT) EXTENDED_KEY_USAGE;

/* The method OID tells what the location is for, such as OCSP or the issuer's certificate.
   X509_get1_ocsp picks out the OCSP locations that are URIs. */
typedef struct ACCESS_DESCRIPTION_st {
  ASN1_OBJECT *method;
  GENERAL_NAME *location;
} ACCESS_DESCRIPTION;

DEFINE_STACK_OF(ACCESS_DESCRIPTION)
typedef STACK_OF(ACCESS_DESCRIPTION) AUTHORITY_INFO_ACCESS;

/* Both numbers count the certificates that may still follow in the path before the rule takes
   effect; 0 applies it at once, and null means the rule was not given. */
typedef struct POLICY_CONSTRAINTS_st {
  ASN1_INTEGER *requireExplicitPolicy;
  ASN1_INTEGER *inhibitPolicyMapping;
} POLICY_CONSTRAINTS;

/* Declares that the issuer's policy and the subject's policy count as equivalent while policies
   are processed along the chain. */
typedef struct POLICY_MAPPING_st {
  ASN1_OBJECT *issuerDomainPolicy;
  ASN1_OBJECT *subjectDomainPolicy;
} POLICY_MAPPING;

DEFINE_STACK_OF(POLICY_MAPPING)
typedef STACK_OF(POLICY_MAPPING) POLICY_MAPPINGS;

/* A named bit of a bit string, or a named value of an enumeration. */
typedef struct BIT_STRING_BITNAME_st {
  int bitnum;
  /* lname is the readable form used for printing, sname the short form used in configuration text. */
  const char *lname;
  const char *sname;
} BIT_STRING_BITNAME;

typedef BIT_STRING_BITNAME ENUMERATED_NAMES;

/* RFC 5280 requires minimum to be 0 and maximum to be absent. Other settings correspond to
   X509_V_ERR_SUBTREE_MINMAX in x509_vfy.h. */
typedef struct GENERAL_SUBTREE_st {
  GENERAL_NAME *base;
  ASN1_INTEGER *minimum;
  ASN1_INTEGER *maximum;
} GENERAL_SUBTREE;

DEFINE_STACK_OF(GENERAL_SUBTREE)

typedef struct NAME_CONSTRAINTS_st {
  /* A null list places no restriction of its kind. When permitted subtrees exist for a name type,
     names of that type must fall inside one of them, and a match in the excluded list rejects the
     name even if it is also permitted. */
  STACK_OF(GENERAL_SUBTREE) *permittedSubtrees;
  STACK_OF(GENERAL_SUBTREE) *excludedSubtrees;
} NAME_CONSTRAINTS;

DECLARE_ASN1_FUNCTIONS(GENERAL_SUBTREE)
DECLARE_ASN1_FUNCTIONS(NAME_CONSTRAINTS)
DECLARE_ASN1_FUNCTIONS(BASIC_CONSTRAINTS)
DECLARE_ASN1_FUNCTIONS(CERTIFICATEPOLICIES)
DECLARE_ASN1_FUNCTIONS(POLICYINFO)
DECLARE_ASN1_FUNCTIONS(POLICYQUALINFO)
DECLARE_ASN1_FUNCTIONS(USERNOTICE)
DECLARE_ASN1_FUNCTIONS(NOTICEREF)
DECLARE_ASN1_FUNCTIONS(CRL_DIST_POINTS)
DECLARE_ASN1_FUNCTIONS(DIST_POINT)
DECLARE_ASN1_FUNCTIONS(EXTENDED_KEY_USAGE)
DECLARE_ASN1_FUNCTIONS(AUTHORITY_INFO_ACCESS)
DECLARE_ASN1_FUNCTIONS(ACCESS_DESCRIPTION)
DECLARE_ASN1_FUNCTIONS(POLICY_CONSTRAINTS)
DECLARE_ASN1_FUNCTIONS(POLICY_MAPPING)
DECLARE_ASN1_ITEM(POLICY_MAPPINGS)

OPENSSL_EXPORT char *i2s_ASN1_OCTET_STRING(const struct v3_ext_method *method,
                                           const ASN1_OCTET_STRING *ia5);
/* Reads hexadecimal digits, with optional colons between bytes, not the characters themselves:
   "0A:FF" gives two bytes. The result belongs to the caller. */
OPENSSL_EXPORT ASN1_OCTET_STRING *s2i_ASN1_OCTET_STRING(const struct v3_ext_method *method,
                                                       const struct v3_ext_ctx *ctx,
                                                       const char *str);
OPENSSL_EXPORT char *i2s_ASN1_IA5STRING(const struct v3_ext_method *method,
                                        const ASN1_IA5STRING *ia5);
OPENSSL_EXPORT ASN1_IA5STRING *s2i_ASN1_IA5STRING(const struct v3_ext_method *method,
                                                 const struct v3_ext_ctx *ctx, const char *str);
/* Maps the number to its name through the method's table of ENUMERATED_NAMES. The returned string
   is allocated and belongs to the caller. */
OPENSSL_EXPORT char *i2s_ASN1_ENUMERATED_TABLE(const struct v3_ext_method *method,
                                               const ASN1_ENUMERATED *aint);

DECLARE_ASN1_FUNCTIONS(OTHERNAME)
DECLARE_ASN1_FUNCTIONS(EDIPARTYNAME)
DECLARE_ASN1_FUNCTIONS(GENERAL_NAME)
DECLARE_ASN1_DUP_FUNCTION(GENERAL_NAME)
DECLARE_ASN1_FUNCTIONS_name(GENERAL_NAMES, GENERAL_NAMES)
DECLARE_ASN1_FUNCTIONS(AUTHORITY_KEYID)
DECLARE_ASN1_FUNCTIONS(DIST_POINT_NAME)
DECLARE_ASN1_FUNCTIONS(ISSUING_DIST_POINT)

typedef struct v3_ext_ctx X509V3_CTX;

/* Four callback types deal with the DER value and receive no method pointer; the text callbacks
   after them do receive it, which lets one function serve several extensions through the method's
   data. */
typedef void *(*X509V3_EXT_NEW)(void);
typedef void (*X509V3_EXT_FREE)(void *value);
/* Follows the d2i convention: on success *inp moves past the bytes consumed, so pass a copy of the
   pointer if the start is still needed. */
typedef void *(*X509V3_EXT_D2I)(void *out, const unsigned char **inp, long len);
/* Follows the i2d convention: returns the encoded length, and a null |outp| asks for that length
   without writing. */
typedef int (*X509V3_EXT_I2D)(void *value, unsigned char **outp);
/* Appends to |list| and returns it; a null |list| starts a new one. */
typedef STACK_OF(CONF_VALUE) *(*X509V3_EXT_I2V)(const struct v3_ext_method *method, void *value,
                                                STACK_OF(CONF_VALUE) *list);
typedef void *(*X509V3_EXT_V2I)(const struct v3_ext_method *method, const X509V3_CTX *ctx,
                                const STACK_OF(CONF_VALUE) *values);
typedef char *(*X509V3_EXT_I2S)(const struct v3_ext_method *method, void *value);
typedef void *(*X509V3_EXT_S2I)(const struct v3_ext_method *method, const X509V3_CTX *ctx,
                                const char *str);
/* Writes straight to |out| instead of returning text, for values that do not fit a single string
   or a flat list. */
typedef int (*X509V3_EXT_I2R)(const struct v3_ext_method *method, void *value, BIO *out,
                              int indent);
typedef void *(*X509V3_EXT_R2I)(const struct v3_ext_method *method, const X509V3_CTX *ctx,
                                const char *str);

/* An extension method: how one extension type's value is decoded, encoded, shown as text and
 * built from configuration text. The explicit value functions are used only when `item` is
 * null (the OCSP nonce). */
typedef struct v3_ext_method {
  /* Key under which the method is found by X509V3_EXT_get_nid. */
  int nid;
  int flags;
  /* When set, it drives allocation, decoding, encoding and freeing, and the next four callbacks
     are not consulted. */
  const ASN1_ITEM *item;
  X509V3_EXT_NEW new_value;
  X509V3_EXT_FREE free_value;
  X509V3_EXT_D2I d2i;
  X509V3_EXT_I2D i2d;
  /* Text conversion comes in three styles: a single string (i2s, s2i), a name/value list (i2v,
     v2i) and raw output or input (i2r, r2i). A method fills in those it supports and leaves the
     others null. */
  X509V3_EXT_I2S i2s;
  X509V3_EXT_S2I s2i;
  X509V3_EXT_I2V i2v;
  X509V3_EXT_V2I v2i;
  X509V3_EXT_I2R i2r;
  X509V3_EXT_R2I r2i;
  /* Extra data for the method's own callbacks, such as a table of bit or enumeration names. Its
     real type is known only to the callbacks that read it. */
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
  /* Set through X509V3_set_nconf. Values that refer to a section cannot be resolved without it,
     the case X509V3_R_NO_CONFIG_DATABASE stands for. */
  const CONF *config;
};

/* Makes the add_nconf functions drop existing extensions of the same type before adding the new
   one, instead of leaving both. */
#define X509V3_CTX_REPLACE 0x2

/* Carries no configuration, so call X509V3_set_nconf after it when section references are
   expected. The context keeps plain pointers; the objects must stay alive while it is used. */
OPENSSL_EXPORT void X509V3_set_ctx(X509V3_CTX *ctx, const X509 *issuer, const X509 *subject,
                                   const X509_REQ *req, const X509_CRL *crl, int flags);
OPENSSL_EXPORT void X509V3_set_nconf(X509V3_CTX *ctx, const CONF *conf);
/* The list belongs to the configuration and must not be freed. */
OPENSSL_EXPORT const STACK_OF(CONF_VALUE) *X509V3_get_section(const X509V3_CTX *ctx,
                                                              const char *section);

/* Extensions from configuration text. */
OPENSSL_EXPORT X509_EXTENSION *X509V3_EXT_nconf(const CONF *conf, const X509V3_CTX *ctx,
                                                const char *name, const char *value);
OPENSSL_EXPORT X509_EXTENSION *X509V3_EXT_nconf_nid(const CONF *conf, const X509V3_CTX *ctx,
                                                    int ext_nid, const char *value);
/* Builds an extension from each entry of |section| and appends it to *sk. The three functions
   after it do the same for a certificate, a CRL and a request. */
OPENSSL_EXPORT int X509V3_EXT_add_nconf_sk(const CONF *conf, const X509V3_CTX *ctx,
                                           const char *section, STACK_OF(X509_EXTENSION) **sk);
OPENSSL_EXPORT int X509V3_EXT_add_nconf(const CONF *conf, const X509V3_CTX *ctx,
                                        const char *section, X509 *cert);
OPENSSL_EXPORT int X509V3_EXT_CRL_add_nconf(const CONF *conf, const X509V3_CTX *ctx,
                                            const char *section, X509_CRL *crl);
OPENSSL_EXPORT int X509V3_EXT_REQ_add_nconf(const CONF *conf, const X509V3_CTX *ctx,
                                            const char *section, X509_REQ *req);

/* Generates one ASN.1 value from the generation language ("IMP:0,OCT:abc"); sections named
 * by SEQUENCE and SET values are read from |cnf|'s configuration. */
OPENSSL_EXPORT ASN1_TYPE *ASN1_generate_v3(const char *str, const X509V3_CTX *cnf);

OPENSSL_EXPORT const X509V3_EXT_METHOD *X509V3_EXT_get_nid(int nid);
/* Resolves the extension's OID to its identifier and searches by that; null means the type has no
   registered method. */
OPENSSL_EXPORT const X509V3_EXT_METHOD *X509V3_EXT_get(const X509_EXTENSION *ext);
/* Registers the pointer, not a copy, so the method must live as long as the library may use it.
   Register before other threads start looking methods up. */
OPENSSL_EXPORT int X509V3_EXT_add(X509V3_EXT_METHOD *method);
/* Makes nid_to handled by the callbacks of nid_from, for extensions that share a syntax under
   different OIDs. */
OPENSSL_EXPORT int X509V3_EXT_add_alias(int nid_to, int nid_from);
OPENSSL_EXPORT int X509V3_add_standard_extensions(void);
/* Frees |value| by the method of |nid|, so the identifier must match the structure's real type; a
   wrong one would free it with the wrong layout. */
OPENSSL_EXPORT int X509V3_EXT_free(int nid, void *value);
/* Encodes the structure and wraps the DER in a new extension. |ext_struc| stays with the caller,
   and its type must be the one that belongs to ext_nid. */
OPENSSL_EXPORT X509_EXTENSION *X509V3_EXT_i2d(int ext_nid, int crit, void *ext_struc);

/* General names. */
OPENSSL_EXPORT int GENERAL_NAME_cmp(const GENERAL_NAME *a, const GENERAL_NAME *b);
/* Transfers ownership of |value| to the name and does not release what was there before, so use it
   on a fresh GENERAL_NAME. |type| must agree with the pointer's real type. */
OPENSSL_EXPORT void GENERAL_NAME_set0_value(GENERAL_NAME *a, int type, void *value);
/* Returns a borrowed pointer; cast it according to *out_type. */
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
/* With |is_nc| set the text is read as a name constraint, so an address must carry a mask and is
   parsed as by a2i_IPADDRESS_NC. A null |out| asks for a new GENERAL_NAME. */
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
OPENSSL_EXPORT int X509V3_add_value_bool(const char *name, int asn1_bool,
                                         STACK_OF(CONF_VALUE) **extlist);
/* Converts the number to text and adds it under |name|, allocating *extlist if it is still null. */
OPENSSL_EXPORT int X509V3_add_value_int(const char *name, const ASN1_INTEGER *aint,
                                        STACK_OF(CONF_VALUE) **extlist);
OPENSSL_EXPORT void X509V3_conf_free(CONF_VALUE *val);
OPENSSL_EXPORT char *i2s_ASN1_INTEGER(const X509V3_EXT_METHOD *method, const ASN1_INTEGER *aint);
OPENSSL_EXPORT char *i2s_ASN1_ENUMERATED(const X509V3_EXT_METHOD *method,
                                         const ASN1_ENUMERATED *aint);
/* Accepts decimal or 0x-prefixed hexadecimal text with an optional minus sign, and returns a new
   integer or null. */
OPENSSL_EXPORT ASN1_INTEGER *s2i_ASN1_INTEGER(const X509V3_EXT_METHOD *method, const char *value);
/* The return value tells whether the text was recognised; the boolean itself is in *out_bool.
   Mixing them up would read a valid "false" as true. */
OPENSSL_EXPORT int X509V3_bool_from_string(const char *str, ASN1_BOOLEAN *out_bool);
OPENSSL_EXPORT int X509V3_get_value_bool(const CONF_VALUE *value, ASN1_BOOLEAN *out_bool);
OPENSSL_EXPORT int X509V3_get_value_int(const CONF_VALUE *value, ASN1_INTEGER **aint);
/* Splits a comma-separated line into entries: "CA:TRUE,pathlen:0" gives CA with value TRUE and
   pathlen with value 0. An item without a colon gets a null value. */
OPENSSL_EXPORT STACK_OF(CONF_VALUE) *X509V3_parse_list(const char *line);

/* Collected addresses: sorted, without duplicates. */
OPENSSL_EXPORT STACK_OF(char) *X509_get1_email(const X509 *x);
OPENSSL_EXPORT STACK_OF(char) *X509_REQ_get1_email(const X509_REQ *req);
OPENSSL_EXPORT STACK_OF(char) *X509_get1_ocsp(const X509 *x);
/* Frees the strings as well as the stack, as required for the lists returned by the three
   functions above. */
OPENSSL_EXPORT void X509_email_free(STACK_OF(char) *sk);

/* Name constraints: a verification code, 0 when every name is allowed. */
OPENSSL_EXPORT int NAME_CONSTRAINTS_check(X509 *x, NAME_CONSTRAINTS *nc);
OPENSSL_EXPORT int NAME_CONSTRAINTS_check_CN(X509 *x, NAME_CONSTRAINTS *nc);

/* The extension cache and certificate purposes. */
#define EXFLAG_BCONS 0x1
/* EXFLAG_* are independent bits in the result of X509_get_extension_flags. This one and the next
   tell whether the usage extensions are present, which a mask of zero could not show. */
#define EXFLAG_KUSAGE 0x2
#define EXFLAG_XKUSAGE 0x4
#define EXFLAG_NSCERT 0x8
#define EXFLAG_CA 0x10
#define EXFLAG_SI 0x20
#define EXFLAG_V1 0x40
/* Set when an extension could not be parsed or is inconsistent; the other cached values are then
   not to be relied on. */
#define EXFLAG_INVALID 0x80
#define EXFLAG_SET 0x100
/* Marks a critical extension the library does not handle, which verification rejects unless told
   otherwise. */
#define EXFLAG_CRITICAL 0x200
/* Self-signed, as far as names and key identifiers show, whereas EXFLAG_SI means only that subject
   and issuer names are equal. */
#define EXFLAG_SS 0x2000

/* ASN.1 numbers bits from the top of the first byte, so bit n is 0x80 >> n: keyCertSign is bit 5,
   0x80 >> 5 = 0x04. The second byte is shifted up by 8, which puts bit 8, decipherOnly, at 0x80 <<
   8 = 0x8000. */
#define KU_DIGITAL_SIGNATURE 0x0080
#define KU_NON_REPUDIATION 0x0040
#define KU_KEY_ENCIPHERMENT 0x0020
#define KU_DATA_ENCIPHERMENT 0x0010
#define KU_KEY_AGREEMENT 0x0008
#define KU_KEY_CERT_SIGN 0x0004
#define KU_CRL_SIGN 0x0002
#define KU_ENCIPHER_ONLY 0x0001
#define KU_DECIPHER_ONLY 0x8000

#define NS_SSL_CLIENT 0x80
#define NS_SSL_SERVER 0x40
#define NS_SMIME 0x20
#define NS_OBJSIGN 0x10
#define NS_SSL_CA 0x04
#define NS_SMIME_CA 0x02
#define NS_OBJSIGN_CA 0x01

/* Bits of the library's own, one per recognised key purpose OID. They do not mirror an encoding,
   since extended key usage is a list of OIDs. */
#define XKU_SSL_SERVER 0x1
#define XKU_SSL_CLIENT 0x2
#define XKU_SMIME 0x4
#define XKU_CODE_SIGN 0x8
#define XKU_SGC 0x10
#define XKU_OCSP_SIGN 0x20
#define XKU_TIMESTAMP 0x40
#define XKU_DVCS 0x80
#define XKU_ANYEKU 0x100

/* Identifiers, not bits: they must not be combined with |, as 1 | 2 would give 3, a different
   purpose. */
#define X509_PURPOSE_SSL_CLIENT 1
#define X509_PURPOSE_SSL_SERVER 2
#define X509_PURPOSE_NS_SSL_SERVER 3
#define X509_PURPOSE_SMIME_SIGN 4
#define X509_PURPOSE_SMIME_ENCRYPT 5
#define X509_PURPOSE_CRL_SIGN 6
#define X509_PURPOSE_ANY 7
#define X509_PURPOSE_OCSP_HELPER 8
#define X509_PURPOSE_TIMESTAMP_SIGN 9

typedef struct x509_purpose_st X509_PURPOSE;

/* Non-zero |ca| asks whether |x| may act as a CA for the purpose, zero whether it may be the leaf.
   An |id| of -1 checks no purpose and merely parses and caches the extensions. */
OPENSSL_EXPORT int X509_check_purpose(X509 *x, int id, int ca);
OPENSSL_EXPORT int X509_check_ca(X509 *x);
/* Returns a verification code, so 0 (X509_V_OK) means |issuer| could have issued |subject|. It
   compares names, key identifiers and key usage but does not verify the signature. */
OPENSSL_EXPORT int X509_check_issued(X509 *issuer, X509 *subject);
OPENSSL_EXPORT int X509_check_akid(X509 *issuer, const AUTHORITY_KEYID *akid);
OPENSSL_EXPORT int X509_supported_extension(const X509_EXTENSION *ex);
OPENSSL_EXPORT int X509_PURPOSE_get_count(void);
OPENSSL_EXPORT const X509_PURPOSE *X509_PURPOSE_get0(int idx);
/* Returns an index for X509_PURPOSE_get0, or -1 if unknown. The identifier itself is not an index:
   identifiers start at 1, indexes at 0. */
OPENSSL_EXPORT int X509_PURPOSE_get_by_id(int id);
OPENSSL_EXPORT int X509_PURPOSE_get_by_sname(const char *sname);
OPENSSL_EXPORT int X509_PURPOSE_get_id(const X509_PURPOSE *xp);
OPENSSL_EXPORT char *X509_PURPOSE_get0_name(const X509_PURPOSE *xp);
OPENSSL_EXPORT char *X509_PURPOSE_get0_sname(const X509_PURPOSE *xp);
OPENSSL_EXPORT int X509_PURPOSE_get_trust(const X509_PURPOSE *xp);
/* Stores |purpose| in *p only if it is a known purpose; otherwise returns 0 and leaves *p alone. */
OPENSSL_EXPORT int X509_PURPOSE_set(int *p, int purpose);
OPENSSL_EXPORT uint32_t X509_get_extension_flags(X509 *x);
/* Returns all bits set when the extension is absent, since absence means no restriction. A test
   for a single bit therefore passes; consult EXFLAG_KUSAGE to tell the cases apart. */
OPENSSL_EXPORT uint32_t X509_get_key_usage(X509 *x);
OPENSSL_EXPORT uint32_t X509_get_extended_key_usage(X509 *x);
OPENSSL_EXPORT const ASN1_OCTET_STRING *X509_get0_subject_key_id(X509 *x);
OPENSSL_EXPORT const ASN1_OCTET_STRING *X509_get0_authority_key_id(X509 *x);
OPENSSL_EXPORT const GENERAL_NAMES *X509_get0_authority_issuer(X509 *x);
OPENSSL_EXPORT const ASN1_INTEGER *X509_get0_authority_serial(X509 *x);
/* Returns -1 when no path length applies, which keeps it distinct from a real limit of 0. */
OPENSSL_EXPORT long X509_get_pathlen(X509 *x);

/* Host name, e-mail and IP address matching. */
#define X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT 0x1
/* Treats a star in the certificate as a literal character, while the next flag rejects only stars
   that fill part of a label. */
#define X509_CHECK_FLAG_NO_WILDCARDS 0x2
#define X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS 0x4
/* Lets a leading star label stand for several labels; by default it stands for exactly one. */
#define X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS 0x8
#define X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS 0x10
/* Stops the fallback to the subject's common name when the certificate has no matching type of
   alternative name. */
#define X509_CHECK_FLAG_NEVER_CHECK_SUBJECT 0x20

OPENSSL_EXPORT int X509_check_host(X509 *x, const char *chk, size_t chklen, unsigned int flags,
                                   char **out_peername);
/* Returns 1 for a match and 0 for none, but negative values for errors, so test for 1 as with the
   host and address checks. */
OPENSSL_EXPORT int X509_check_email(X509 *x, const char *chk, size_t chklen, unsigned int flags);
OPENSSL_EXPORT int X509_check_ip(X509 *x, const unsigned char *chk, size_t chklen,
                                 unsigned int flags);
OPENSSL_EXPORT int X509_check_ip_asc(X509 *x, const char *ipasc, unsigned int flags);
OPENSSL_EXPORT ASN1_OCTET_STRING *a2i_IPADDRESS(const char *ipasc);
/* Parses address and mask separated by a slash into one string: 4 + 4 = 8 bytes for IPv4 or 16 +
   16 = 32 for IPv6, the form name constraints use. */
OPENSSL_EXPORT ASN1_OCTET_STRING *a2i_IPADDRESS_NC(const char *ipasc);

/* The low four bits choose one operation and the rest are modifiers. For flags 0x12, 0x12 & 0xf =
   2 selects REPLACE, and the remaining 0x10 is X509V3_ADD_SILENT. */
#define X509V3_ADD_OP_MASK 0xfL
#define X509V3_ADD_DEFAULT 0L
/* Adds without looking for an existing extension, so duplicates can arise; X509V3_ADD_DEFAULT
   fails when one is present. */
#define X509V3_ADD_APPEND 1L
#define X509V3_ADD_REPLACE 2L
/* Requires an extension to replace and fails without one, whereas X509V3_ADD_REPLACE adds it in
   that case. */
#define X509V3_ADD_REPLACE_EXISTING 3L
#define X509V3_ADD_KEEP_EXISTING 4L
#define X509V3_ADD_DELETE 5L
/* Keeps failures of the operation off the error queue; the return value still reports them. */
#define X509V3_ADD_SILENT 0x10

/* Reasons of the extension library. */
#define X509V3_R_BAD_IP_ADDRESS 100
#define X509V3_R_BAD_OBJECT 101
#define X509V3_R_BN_DEC2BN_ERROR 102
#define X509V3_R_BN_TO_ASN1_INTEGER_ERROR 103
#define X509V3_R_CANNOT_FIND_FREE_FUNCTION 104
#define X509V3_R_DIRNAME_ERROR 105
#define X509V3_R_DISTPOINT_ALREADY_SET 106
#define X509V3_R_DUPLICATE_ZONE_ID 107
#define X509V3_R_ERROR_CONVERTING_ZONE 108
#define X509V3_R_ERROR_CREATING_EXTENSION 109
#define X509V3_R_ERROR_IN_EXTENSION 110
#define X509V3_R_EXPECTED_A_SECTION_NAME 111
#define X509V3_R_EXTENSION_EXISTS 112
#define X509V3_R_EXTENSION_NAME_ERROR 113
#define X509V3_R_EXTENSION_NOT_FOUND 114
#define X509V3_R_EXTENSION_SETTING_NOT_SUPPORTED 115
#define X509V3_R_EXTENSION_VALUE_ERROR 116
#define X509V3_R_ILLEGAL_EMPTY_EXTENSION 117
#define X509V3_R_ILLEGAL_HEX_DIGIT 118
#define X509V3_R_INCORRECT_POLICY_SYNTAX_TAG 119
#define X509V3_R_INVALID_BOOLEAN_STRING 120
#define X509V3_R_INVALID_EXTENSION_STRING 121
#define X509V3_R_INVALID_MULTIPLE_RDNS 122
#define X509V3_R_INVALID_NAME 123
#define X509V3_R_INVALID_NULL_ARGUMENT 124
#define X509V3_R_INVALID_NULL_NAME 125
#define X509V3_R_INVALID_NULL_VALUE 126
#define X509V3_R_INVALID_NUMBER 127
#define X509V3_R_INVALID_NUMBERS 128
#define X509V3_R_INVALID_OBJECT_IDENTIFIER 129
#define X509V3_R_INVALID_OPTION 130
#define X509V3_R_INVALID_POLICY_IDENTIFIER 131
#define X509V3_R_INVALID_PROXY_POLICY_SETTING 132
#define X509V3_R_INVALID_PURPOSE 133
#define X509V3_R_INVALID_SECTION 134
#define X509V3_R_INVALID_SYNTAX 135
#define X509V3_R_ISSUER_DECODE_ERROR 136
#define X509V3_R_MISSING_VALUE 137
#define X509V3_R_NEED_ORGANIZATION_AND_NUMBERS 138
#define X509V3_R_NO_CONFIG_DATABASE 139
#define X509V3_R_NO_ISSUER_CERTIFICATE 140
#define X509V3_R_NO_ISSUER_DETAILS 141
#define X509V3_R_NO_POLICY_IDENTIFIER 142
#define X509V3_R_NO_PROXY_CERT_POLICY_LANGUAGE_DEFINED 143
#define X509V3_R_NO_PUBLIC_KEY 144
#define X509V3_R_NO_SUBJECT_DETAILS 145
#define X509V3_R_ODD_NUMBER_OF_DIGITS 146
#define X509V3_R_OPERATION_NOT_DEFINED 147
#define X509V3_R_OTHERNAME_ERROR 148
#define X509V3_R_POLICY_LANGUAGE_ALREADY_DEFINED 149
#define X509V3_R_POLICY_PATH_LENGTH 150
#define X509V3_R_POLICY_PATH_LENGTH_ALREADY_DEFINED 151
#define X509V3_R_POLICY_WHEN_PROXY_LANGUAGE_REQUIRES_NO_POLICY 152
#define X509V3_R_SECTION_NOT_FOUND 153
#define X509V3_R_UNABLE_TO_GET_ISSUER_DETAILS 154
#define X509V3_R_UNABLE_TO_GET_ISSUER_KEYID 155
#define X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT 156
#define X509V3_R_UNKNOWN_EXTENSION 157
#define X509V3_R_UNKNOWN_EXTENSION_NAME 158
#define X509V3_R_UNKNOWN_OPTION 159
#define X509V3_R_UNSUPPORTED_OPTION 160
#define X509V3_R_UNSUPPORTED_TYPE 161
#define X509V3_R_USER_TOO_LONG 162
/* The codes up to 162 follow name order, but this one and the next do not. Numbers must stay
   unique within the library, so a new reason takes the next free one. */
#define X509V3_R_INVALID_VALUE 163
#define X509V3_R_TRAILING_DATA_IN_EXTENSION 164

#if defined(__cplusplus)
}
#endif

#endif
