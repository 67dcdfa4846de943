#ifndef KRYPTAL_CRYPTO_X509_INTERNAL_H
#define KRYPTAL_CRYPTO_X509_INTERNAL_H

#include <openssl/asn1t.h>
#include <openssl/buf.h>
#include <openssl/ex_data.h>
#include <openssl/thread.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct X509_val_st {
  ASN1_TIME *notBefore;
  ASN1_TIME *notAfter;
};

struct X509_pubkey_st {
  X509_ALGOR *algor;
  ASN1_BIT_STRING *public_key;
  EVP_PKEY *pkey; /* the decoded key, or null when it could not be parsed */
};

struct x509_attributes_st {
  ASN1_OBJECT *object;
  STACK_OF(ASN1_TYPE) *set;
};

struct X509_extension_st {
  ASN1_OBJECT *object;
  ASN1_BOOLEAN critical;
  ASN1_OCTET_STRING *value;
};

struct X509_name_entry_st {
  ASN1_OBJECT *object;
  ASN1_STRING *value;
  int set; /* the index of the RDN the entry belongs to */
};

struct X509_name_st {
  STACK_OF(X509_NAME_ENTRY) *entries;
  int modified; /* the caches are out of date */
  BUF_MEM *bytes;
  unsigned char *canon_enc;
  int canon_enclen;
};

struct x509_cinf_st {
  ASN1_INTEGER *version;
  ASN1_INTEGER *serialNumber;
  X509_ALGOR *signature;
  X509_NAME *issuer;
  X509_VAL *validity;
  X509_NAME *subject;
  X509_PUBKEY *key;
  ASN1_BIT_STRING *issuerUID;
  ASN1_BIT_STRING *subjectUID;
  STACK_OF(X509_EXTENSION) *extensions;
  ASN1_ENCODING enc;
};

struct x509_cert_aux_st {
  STACK_OF(ASN1_OBJECT) *trust;
  STACK_OF(ASN1_OBJECT) *reject;
  ASN1_UTF8STRING *alias;
  ASN1_OCTET_STRING *keyid;
};

typedef struct {
  int digest_nid;
  int pubkey_nid;
  int sec_bits;
  uint32_t flags;
} X509_SIG_INFO;

struct x509_st {
  X509_CINF *cert_info;
  X509_ALGOR *sig_alg;
  ASN1_BIT_STRING *signature;
  X509_SIG_INFO sig_info;
  CRYPTO_refcount_t references;
  CRYPTO_EX_DATA ex_data;
  /* The extension cache, filled once under |lock|. */
  int64_t ex_pathlen;
  uint32_t ex_flags;
  uint32_t ex_kusage;
  uint32_t ex_xkusage;
  uint32_t ex_nscert;
  ASN1_OCTET_STRING *skid;
  AUTHORITY_KEYID *akid;
  CRL_DIST_POINTS *crldp;
  GENERAL_NAMES *altname;
  NAME_CONSTRAINTS *nc;
  unsigned char cert_hash[32];
  X509_CERT_AUX *aux;
  CRYPTO_BUFFER *buf;
  CRYPTO_MUTEX lock;
};

struct x509_revoked_st {
  ASN1_INTEGER *serialNumber;
  ASN1_TIME *revocationDate;
  STACK_OF(X509_EXTENSION) *extensions;
  int reason;
};

struct X509_crl_info_st {
  ASN1_INTEGER *version;
  X509_ALGOR *sig_alg;
  X509_NAME *issuer;
  ASN1_TIME *lastUpdate;
  ASN1_TIME *nextUpdate;
  STACK_OF(X509_REVOKED) *revoked;
  STACK_OF(X509_EXTENSION) *extensions;
  ASN1_ENCODING enc;
};

struct X509_crl_st {
  X509_CRL_INFO *crl;
  X509_ALGOR *sig_alg;
  ASN1_BIT_STRING *signature;
  CRYPTO_refcount_t references;
  uint32_t flags;
  AUTHORITY_KEYID *akid;
  ISSUING_DIST_POINT *idp;
  uint32_t idp_flags;
  unsigned char crl_hash[32];
};

struct X509_req_info_st {
  ASN1_ENCODING enc;
  ASN1_INTEGER *version;
  X509_NAME *subject;
  X509_PUBKEY *pubkey;
  STACK_OF(X509_ATTRIBUTE) *attributes;
};

struct X509_req_st {
  X509_REQ_INFO *req_info;
  X509_ALGOR *sig_alg;
  ASN1_BIT_STRING *signature;
};

/* Extension-cache flags. */
#define EXFLAG_BCONS 0x1
#define EXFLAG_KUSAGE 0x2
#define EXFLAG_XKUSAGE 0x4
#define EXFLAG_NSCERT 0x8
#define EXFLAG_CA 0x10
#define EXFLAG_SI 0x20
#define EXFLAG_V1 0x40
#define EXFLAG_INVALID 0x80
#define EXFLAG_SET 0x100
#define EXFLAG_CRITICAL 0x200
#define EXFLAG_SS 0x2000

/* Issuing-distribution-point summary bits of a CRL. */
#define IDP_PRESENT 0x1
#define IDP_INVALID 0x2
#define IDP_ONLYUSER 0x4
#define IDP_ONLYCA 0x8
#define IDP_ONLYATTR 0x10
#define IDP_INDIRECT 0x20
#define IDP_REASONS 0x40

/* Key-usage bits. */
#define KU_KEY_CERT_SIGN 0x0004

/* Fills a certificate's extension cache once; 1 unless the certificate was marked invalid. */
int x509v3_cache_extensions(X509 *x);
/* Computes the signature summary of a certificate (run by the extension cache). */
int x509_init_signature_info(X509 *x);

/* Re-derives the decoded key of a public-key record from its fields. */
void x509_pubkey_changed(X509_PUBKEY *pub);

/* Digest-verify initialisation and signing-algorithm choice. */
int x509_digest_verify_init(EVP_MD_CTX *ctx, const X509_ALGOR *sigalg, EVP_PKEY *pkey);
int x509_digest_sign_algorithm(EVP_MD_CTX *ctx, X509_ALGOR *algor);
int x509_rsa_pss_to_ctx(EVP_MD_CTX *ctx, const X509_ALGOR *sigalg, EVP_PKEY *pkey);
int x509_rsa_ctx_to_pss(EVP_MD_CTX *ctx, X509_ALGOR *algor);

/* Decode and free a value through a method's template or explicit functions. */
void *x509v3_ext_d2i_with_method(const X509V3_EXT_METHOD *method, const unsigned char **inp,
                                 long len);
int x509v3_ext_free_with_method(const X509V3_EXT_METHOD *method, void *value);

/* A certificate purpose: the trust it defaults to and the check of a certificate for it. */
struct x509_purpose_st {
  int purpose;
  int trust;
  int flags;
  int (*check_purpose)(const struct x509_purpose_st *purpose, const X509 *x, int ca);
  const char *name;
  const char *sname;
};

/* Verification codes (X509_V_ERR_*) come from x509_vfy.h. */

/* Verification parameters. */
struct X509_VERIFY_PARAM_st {
  int64_t check_time;
  unsigned long flags;
  int purpose;
  int trust;
  int depth;
  STACK_OF(ASN1_OBJECT) *policies;
  OPENSSL_STACK *hosts; /* of NUL-terminated strings */
  unsigned int hostflags;
  char *email;
  size_t emaillen;
  unsigned char *ip;
  size_t iplen;
  unsigned char poisoned;
  uint64_t ec_explicit_params;
};

struct x509_object_st {
  int type; /* X509_LU_* */
  union {
    void *ptr;
    X509 *x509;
    X509_CRL *crl;
  } data;
};

struct x509_lookup_method_st {
  int (*new_item)(X509_LOOKUP *ctx);
  void (*free)(X509_LOOKUP *ctx);
  int (*ctrl)(X509_LOOKUP *ctx, int cmd, const char *argc, long argl, char **ret);
  int (*get_by_subject)(X509_LOOKUP *ctx, int type, X509_NAME *name, X509_OBJECT *ret);
};

struct x509_lookup_st {
  const X509_LOOKUP_METHOD *method;
  void *method_data;
  X509_STORE *store_ctx;
};

struct x509_store_st {
  STACK_OF(X509_OBJECT) *objs;
  CRYPTO_MUTEX objs_lock;
  STACK_OF(X509_LOOKUP) *get_cert_methods;
  X509_VERIFY_PARAM *param;
  X509_STORE_CTX_verify_cb verify_cb;
  X509_STORE_CTX_lookup_crls_fn lookup_crls;
  X509_STORE_CTX_get_crl_fn get_crl;
  X509_STORE_CTX_check_crl_fn check_crl;
  CRYPTO_refcount_t references;
  CRYPTO_EX_DATA ex_data;
};

struct x509_store_ctx_st {
  X509_STORE *ctx;
  X509 *cert;
  STACK_OF(X509) *untrusted;
  STACK_OF(X509_CRL) *crls;
  X509_VERIFY_PARAM *param;
  STACK_OF(X509) *trusted_stack;
  X509_STORE_CTX_verify_cb verify_cb;
  X509_STORE_CTX_lookup_crls_fn lookup_crls;
  X509_STORE_CTX_get_crl_fn get_crl;
  X509_STORE_CTX_check_crl_fn check_crl;
  X509_STORE_CTX_verify_crit_oids_cb verify_custom_crit_oids;
  int last_untrusted;
  STACK_OF(X509) *chain;
  int error_depth;
  int error;
  X509 *current_cert;
  X509 *current_issuer;
  X509_CRL *current_crl;
  int current_crl_score;
  STACK_OF(ASN1_OBJECT) *custom_crit_oids;
  CRYPTO_EX_DATA ex_data;
};

/* Verification internals shared by the store, the chain builder and the CRL checks. */
int x509_check_issued_with_callback(X509_STORE_CTX *ctx, X509 *x, X509 *issuer);
int x509_check_cert_time(X509_STORE_CTX *ctx, X509 *x, int suppress_error);
int64_t x509_verify_time(const X509_STORE_CTX *ctx);
int x509_verify_call_cb(X509_STORE_CTX *ctx, int ok);
int x509_check_revocation(X509_STORE_CTX *ctx);
int x509_default_get_crl(X509_STORE_CTX *ctx, X509_CRL **out_crl, X509 *x);
int x509_default_check_crl(X509_STORE_CTX *ctx, X509_CRL *crl);

/* The built-in extension methods. */
extern const X509V3_EXT_METHOD v3_nscert, v3_key_usage, v3_ns_ia5_list[7], v3_skey_id, v3_alt[3],
    v3_bcons, v3_crl_num, v3_delta_crl, v3_inhibit_anyp, v3_cpols, v3_akey_id, v3_crld,
    v3_freshest_crl, v3_idp, v3_ext_ku, v3_crl_reason, v3_crl_invdate, v3_info, v3_sinfo,
    v3_ocsp_nonce, v3_ocsp_nocheck, v3_policy_constraints, v3_policy_mappings,
    v3_name_constraints;

/* Hexadecimal text of bytes ("01:AB"), and back (colons between pairs are skipped). */
char *x509v3_bytes_to_hex(const uint8_t *in, size_t len);
uint8_t *x509v3_hex_to_bytes(const char *str, size_t *len);
int x509v3_add_value_asn1_string(const char *name, const ASN1_STRING *value,
                                 STACK_OF(CONF_VALUE) **extlist);

/* Whether a configuration name is the keyword itself or the keyword, '.', and anything. */
int x509v3_conf_name_matches(const char *name, const char *cmp);

/* Parses an IPv4 or IPv6 address text into |out|: 4 or 16, or 0 when it is neither. */
int x509v3_a2i_ipadd(unsigned char out[16], const char *ipasc);

#if defined(__cplusplus)
}
#endif

#endif
