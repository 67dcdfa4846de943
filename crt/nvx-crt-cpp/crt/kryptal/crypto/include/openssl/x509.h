/*
 * Declares the X.509 object model and the operations around it, from parsing to signing to
 * printing. A certificate, CRL or request has a signed inner part, an algorithm and a signature;
 * setters change the inner part, signing encodes and signs it, and verification checks the
 * signature over that encoding. Each kind of record gets its coding functions, typed stacks and
 * stream wrappers from macros, so their names follow a fixed pattern. Ownership also follows the
 * names: get0 lends, set0 and add0 take over, set1 and add1 copy or add a reference. Fields must
 * be final before signing, since a later change leaves the signature out of step with the content.
 */
#ifndef KRYPTAL_HEADER_X509_H
#define KRYPTAL_HEADER_X509_H

/* X.509 certificates, revocation lists and certificate requests: their records and DER coding,
 * distinguished names, field accessors, extension lists, trust settings, signing and
 * verification, stream wrappers and text forms. */

#include <stdio.h>

#include <openssl/asn1.h>
#include <openssl/base.h>
#include <openssl/bio.h>
#include <openssl/dh.h>
#include <openssl/digest.h>
#include <openssl/dsa.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/obj.h>
#include <openssl/pool.h>
#include <openssl/rsa.h>
#include <openssl/stack.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Several of these names stay incomplete in this header, X509 itself among them, so code that
   includes only it must use the accessors. Those with a body below can be read field by field. */
typedef struct x509_st X509;
typedef struct x509_cinf_st X509_CINF;
typedef struct X509_val_st X509_VAL;
typedef struct X509_pubkey_st X509_PUBKEY;
typedef struct X509_algor_st X509_ALGOR;
typedef struct x509_attributes_st X509_ATTRIBUTE;
typedef struct X509_extension_st X509_EXTENSION;
typedef struct X509_crl_st X509_CRL;
typedef struct X509_crl_info_st X509_CRL_INFO;
typedef struct x509_revoked_st X509_REVOKED;
typedef struct X509_req_st X509_REQ;
typedef struct X509_req_info_st X509_REQ_INFO;
typedef struct X509_sig_st X509_SIG;
typedef struct Netscape_spkac_st NETSCAPE_SPKAC;
typedef struct Netscape_spki_st NETSCAPE_SPKI;
typedef struct x509_cert_aux_st X509_CERT_AUX;
typedef struct X509_name_entry_st X509_NAME_ENTRY;
typedef struct X509_name_st X509_NAME;
typedef struct rsa_pss_params_st RSA_PSS_PARAMS;
typedef struct x509_trust_st X509_TRUST;

DEFINE_STACK_OF(X509)
DEFINE_STACK_OF(X509_CRL)
DEFINE_STACK_OF(X509_REVOKED)
DEFINE_STACK_OF(X509_EXTENSION)
DEFINE_STACK_OF(X509_ATTRIBUTE)
DEFINE_STACK_OF(X509_NAME_ENTRY)
DEFINE_STACK_OF(X509_NAME)
DEFINE_STACK_OF(X509_ALGOR)
DEFINE_STACK_OF(X509_TRUST)
typedef STACK_OF(X509_EXTENSION) X509_EXTENSIONS;

/* The record fields that callers read directly. */
struct X509_algor_st {
  /* The object identifier that names the algorithm and decides how parameter is to be read. */
  ASN1_OBJECT *algorithm;
  /* Optional. A null pointer means the field is absent, which differs in DER from a present value
     of type NULL; some algorithms require one form and some the other. */
  ASN1_TYPE *parameter;
};

struct X509_sig_st {
  /* Names the hash when the record is a DigestInfo, and the encryption scheme when it carries an
     encrypted PKCS8 key. */
  X509_ALGOR *algor;
  /* The matching octets: a digest in the first case, ciphertext in the second. */
  ASN1_OCTET_STRING *digest;
};

struct rsa_pss_params_st {
  /* Absent means the standard's default, SHA-1. The fields of this record are optional in DER, so
     a null pointer is a meaningful value here and not an error. */
  X509_ALGOR *hashAlgorithm;
  /* Absent means MGF1 with SHA-1. When present, its parameter holds a nested algorithm identifier
     naming the hash of the mask function. */
  X509_ALGOR *maskGenAlgorithm;
  /* Salt length in bytes; absent means 20. */
  ASN1_INTEGER *saltLength;
  /* Absent means 1, the one value the standard defines. */
  ASN1_INTEGER *trailerField;
  /* Kept for layout compatibility; freed with the record and otherwise unused. */
  X509_ALGOR *maskHash;
};

struct Netscape_spkac_st {
  /* The key the requester wants certified; the signature of the outer record proves possession of
     its private half. */
  X509_PUBKEY *pubkey;
  /* Text supplied by the party that asked for the key, signed along with it so that an old answer
     cannot be replayed for a new challenge. */
  ASN1_IA5STRING *challenge;
};

struct Netscape_spki_st {
  /* The part that is signed. Its DER encoding is the input to the signature below, so changing it
     requires signing again. */
  NETSCAPE_SPKAC *spkac;
  X509_ALGOR *sig_algor;
  ASN1_BIT_STRING *signature;
};

struct x509_trust_st {
  /* The trust id of this row, one of the X509_TRUST ids defined further down. It is not the row's
     position in the table. */
  int trust;
  int flags;
  /* Receives its own row as the first argument, so one function can serve several ids and read
     what it needs from arg1 and arg2. */
  int (*check_trust)(const X509_TRUST *trust, X509 *x, int flags);
  char *name;
  /* Parameters for check_trust; their meaning is private to that function. */
  int arg1;
  void *arg2;
};

/* Reasons of the X.509 library. */
#define X509_R_AKID_MISMATCH 100
/* Reason codes run upwards from 100 without gaps and must stay unique within the library, since
   callers compare them against the error queue. */
#define X509_R_BAD_PKCS7_VERSION 101
#define X509_R_BAD_X509_FILETYPE 102
#define X509_R_BASE64_DECODE_ERROR 103
#define X509_R_CANT_CHECK_DH_KEY 104
#define X509_R_CERT_ALREADY_IN_HASH_TABLE 105
#define X509_R_CRL_ALREADY_DELTA 106
#define X509_R_CRL_VERIFY_FAILURE 107
#define X509_R_IDP_MISMATCH 108
#define X509_R_INVALID_BIT_STRING_BITS_LEFT 109
#define X509_R_INVALID_DIRECTORY 110
#define X509_R_INVALID_FIELD_NAME 111
#define X509_R_INVALID_PSS_PARAMETERS 112
#define X509_R_INVALID_TRUST 113
#define X509_R_ISSUER_MISMATCH 114
#define X509_R_KEY_TYPE_MISMATCH 115
#define X509_R_KEY_VALUES_MISMATCH 116
#define X509_R_LOADING_CERT_DIR 117
#define X509_R_LOADING_DEFAULTS 118
#define X509_R_NEWER_CRL_NOT_NEWER 119
#define X509_R_NOT_PKCS7_SIGNED_DATA 120
#define X509_R_NO_CERTIFICATES_INCLUDED 121
#define X509_R_NO_CERT_SET_FOR_US_TO_VERIFY 122
#define X509_R_NO_CRLS_INCLUDED 123
#define X509_R_NO_CRL_NUMBER 124
#define X509_R_PUBLIC_KEY_DECODE_ERROR 125
#define X509_R_PUBLIC_KEY_ENCODE_ERROR 126
#define X509_R_SHOULD_RETRY 127
#define X509_R_UNKNOWN_KEY_TYPE 128
#define X509_R_UNKNOWN_NID 129
#define X509_R_UNKNOWN_PURPOSE_ID 130
#define X509_R_UNKNOWN_TRUST_ID 131
#define X509_R_UNSUPPORTED_ALGORITHM 132
#define X509_R_WRONG_LOOKUP_TYPE 133
#define X509_R_WRONG_TYPE 134
#define X509_R_NAME_TOO_LONG 135
#define X509_R_INVALID_PARAMETER 136
/* The algorithm is written twice in a signed object, inside the signed part and beside the
   signature, and the two must agree. */
#define X509_R_SIGNATURE_ALGORITHM_MISMATCH 137
#define X509_R_DELTA_CRL_WITHOUT_CRL_NUMBER 138
/* For fields that an older version does not allow, such as extensions in a version 1 certificate. */
#define X509_R_INVALID_FIELD_FOR_VERSION 139
#define X509_R_INVALID_VERSION 140
#define X509_R_NO_CERTIFICATE_FOUND 141
#define X509_R_NO_CERTIFICATE_OR_CRL_FOUND 142
#define X509_R_NO_CRL_FOUND 143
#define X509_R_INVALID_POLICY_EXTENSION 144
/* The highest code so far; a new reason would take 146. */
#define X509_R_UNKNOWN_SIGID_ALGS 145

/* Version numbers as stored (one less than the name). */
#define X509_VERSION_1 0
/* A version 2 certificate therefore stores 1. Passing the printed number instead of these
   constants would be off by one. */
#define X509_VERSION_2 1
/* Needed for extensions, which exist only from version 3 on, stored as 2. */
#define X509_VERSION_3 2
#define X509_CRL_VERSION_1 0
/* A CRL needs this version to carry extensions, whether on the list or on its entries. */
#define X509_CRL_VERSION_2 1
/* The one version defined for requests, stored as 0. */
#define X509_REQ_VERSION_1 0

/* Coding families. */
DECLARE_ASN1_FUNCTIONS(X509)
DECLARE_ASN1_DUP_FUNCTION(X509)
DECLARE_ASN1_FUNCTIONS(X509_CINF)
DECLARE_ASN1_FUNCTIONS(X509_VAL)
DECLARE_ASN1_FUNCTIONS(X509_PUBKEY)
DECLARE_ASN1_FUNCTIONS(X509_ALGOR)
DECLARE_ASN1_DUP_FUNCTION(X509_ALGOR)
DECLARE_ASN1_FUNCTIONS(X509_ATTRIBUTE)
DECLARE_ASN1_DUP_FUNCTION(X509_ATTRIBUTE)
DECLARE_ASN1_FUNCTIONS(X509_EXTENSION)
DECLARE_ASN1_DUP_FUNCTION(X509_EXTENSION)
DECLARE_ASN1_ENCODE_FUNCTIONS_const(X509_EXTENSIONS, X509_EXTENSIONS)
DECLARE_ASN1_FUNCTIONS(X509_REVOKED)
DECLARE_ASN1_DUP_FUNCTION(X509_REVOKED)
DECLARE_ASN1_FUNCTIONS(X509_CRL)
DECLARE_ASN1_DUP_FUNCTION(X509_CRL)
DECLARE_ASN1_FUNCTIONS(X509_CRL_INFO)
DECLARE_ASN1_FUNCTIONS(X509_REQ)
DECLARE_ASN1_DUP_FUNCTION(X509_REQ)
DECLARE_ASN1_FUNCTIONS(X509_REQ_INFO)
DECLARE_ASN1_FUNCTIONS(X509_SIG)
DECLARE_ASN1_FUNCTIONS(NETSCAPE_SPKAC)
DECLARE_ASN1_FUNCTIONS(NETSCAPE_SPKI)
DECLARE_ASN1_FUNCTIONS(X509_CERT_AUX)
DECLARE_ASN1_FUNCTIONS(X509_NAME_ENTRY)
DECLARE_ASN1_DUP_FUNCTION(X509_NAME_ENTRY)
DECLARE_ASN1_FUNCTIONS(X509_NAME)
DECLARE_ASN1_DUP_FUNCTION(X509_NAME)
DECLARE_ASN1_FUNCTIONS(RSA_PSS_PARAMS)

/* Certificates. */
OPENSSL_EXPORT X509 *X509_parse_from_buffer(CRYPTO_BUFFER *buf);
/* Adds a reference instead of copying. Every successful call must be balanced by one X509_free,
   and the holders share one object, so a change made by one is seen by all. */
OPENSSL_EXPORT int X509_up_ref(X509 *x);
OPENSSL_EXPORT int X509_CRL_up_ref(X509_CRL *crl);
/* Reserves a slot for all certificates and returns its index, or -1 on failure. Call it once and
   keep the result, as a further call reserves another slot. */
OPENSSL_EXPORT int X509_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                         CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func);
/* idx must come from X509_get_ex_new_index. The pointer is stored as it is, and the free callback
   registered for the slot is what cleans it up. */
OPENSSL_EXPORT int X509_set_ex_data(X509 *x, int idx, void *arg);
OPENSSL_EXPORT void *X509_get_ex_data(X509 *x, int idx);
/* Reads a certificate followed by the optional auxiliary trust record, where the plain decoder
   would stop after the certificate. in is advanced past what was consumed. */
OPENSSL_EXPORT X509 *d2i_X509_AUX(X509 **out, const unsigned char **in, long len);
/* Appends the auxiliary record to the certificate, so the output is not plain X.509 DER when one
   is present. */
OPENSSL_EXPORT int i2d_X509_AUX(X509 *x, unsigned char **out);
/* Gives the signed part as it was decoded or last signed, using the kept encoding. Verification
   needs these exact bytes, because encoding again could produce different ones. */
OPENSSL_EXPORT int i2d_X509_tbs(X509 *x, unsigned char **out);
/* Drops the kept encoding and encodes the signed part afresh. Use this after setters, when the old
   bytes no longer match the fields. */
OPENSSL_EXPORT int i2d_re_X509_tbs(X509 *x, unsigned char **out);
/* First step of signing with an outside signer: set the algorithm here, encode with
   i2d_re_X509_tbs, sign those bytes elsewhere, then store the result with
   X509_set1_signature_value. The algorithm comes first because it is itself part of the signed
   bytes. */
OPENSSL_EXPORT int X509_set1_signature_algo(X509 *x, const X509_ALGOR *algo);
/* Copies sig into the bit string as whole bytes, so sig may be released afterwards. It does not
   touch the signed part. */
OPENSSL_EXPORT int X509_set1_signature_value(X509 *x, const uint8_t *sig, size_t sig_len);
/* Lends pointers into x, valid while x lives. The outputs come first and x last, whereas the CRL
   and request versions take the object first. */
OPENSSL_EXPORT void X509_get0_signature(const ASN1_BIT_STRING **out_sig,
                                        const X509_ALGOR **out_alg, const X509 *x);
OPENSSL_EXPORT int X509_get_signature_nid(const X509 *x);

/* Takes ownership of obj and param_value on success, so the caller must not free them then.
   param_type is an ASN.1 type tag, and the undefined type leaves the parameter out altogether. */
OPENSSL_EXPORT int X509_ALGOR_set0(X509_ALGOR *alg, ASN1_OBJECT *obj, int param_type,
                                   void *param_value);
/* Lends the identifier and parameter; the reported type must be checked before out_param_value is
   cast to anything. */
OPENSSL_EXPORT void X509_ALGOR_get0(const ASN1_OBJECT **out_obj, int *out_param_type,
                                    const void **out_param_value, const X509_ALGOR *alg);
OPENSSL_EXPORT void X509_ALGOR_set_md(X509_ALGOR *alg, const EVP_MD *md);
/* Zero means equal. The parameters count too, so the same object identifier with an absent and
   with a NULL parameter compares as different. */
OPENSSL_EXPORT int X509_ALGOR_cmp(const X509_ALGOR *a, const X509_ALGOR *b);

/* Encodes pkey into a new record and replaces *x with it, which is why it takes a pointer to the
   pointer. Pointers into the former record are no longer valid. */
OPENSSL_EXPORT int X509_PUBKEY_set(X509_PUBKEY **x, EVP_PKEY *pkey);
/* Lends the decoded key, which must not be freed. Null means the key could not be decoded, for
   instance because its algorithm is unknown. */
OPENSSL_EXPORT EVP_PKEY *X509_PUBKEY_get0(const X509_PUBKEY *key);
/* The same key with a reference added, which the caller must release with EVP_PKEY_free. */
OPENSSL_EXPORT EVP_PKEY *X509_PUBKEY_get(const X509_PUBKEY *key);
/* Takes over obj, param_value and the key buffer on success, so key must come from the library's
   allocator and not from the stack or a constant. */
OPENSSL_EXPORT int X509_PUBKEY_set0_param(X509_PUBKEY *pub, ASN1_OBJECT *obj, int param_type,
                                          void *param_value, uint8_t *key, int key_len);
/* Lends pointers into pub. out_key and out_key_len describe the raw key bits, without the
   algorithm that is needed to interpret them. */
OPENSSL_EXPORT int X509_PUBKEY_get0_param(ASN1_OBJECT **out_obj, const uint8_t **out_key,
                                          int *out_key_len, X509_ALGOR **out_alg,
                                          X509_PUBKEY *pub);
OPENSSL_EXPORT const ASN1_BIT_STRING *X509_PUBKEY_get0_public_key(const X509_PUBKEY *pub);

/* Read-only view of both halves, while the getm form below lends them for modification. */
OPENSSL_EXPORT void X509_SIG_get0(const X509_SIG *sig, const X509_ALGOR **out_alg,
                                  const ASN1_OCTET_STRING **out_digest);
OPENSSL_EXPORT void X509_SIG_getm(X509_SIG *sig, X509_ALGOR **out_alg,
                                  ASN1_OCTET_STRING **out_digest);

/* Takes over rev on success. New entries go to the end, so X509_CRL_sort belongs after the last
   one when order by serial is wanted. */
OPENSSL_EXPORT int X509_CRL_add0_revoked(X509_CRL *crl, X509_REVOKED *rev);
/* Has the shape a typed stack comparator needs, pointers to element pointers, so it can be handed
   directly to sk_X509_REVOKED_new. */
OPENSSL_EXPORT int X509_REVOKED_cmp(const X509_REVOKED *const *a,
                                    const X509_REVOKED *const *b);
/* Compares whole certificates, not just names or keys; zero means the same certificate. */
OPENSSL_EXPORT int X509_cmp(const X509 *a, const X509 *b);
/* Compares complete CRLs, unlike X509_CRL_cmp further down, which looks at the issuer names only. */
OPENSSL_EXPORT int X509_CRL_match(const X509_CRL *a, const X509_CRL *b);

/* The alias is kept in the auxiliary record, outside the signed part, so setting it does not
   disturb the signature. */
OPENSSL_EXPORT int X509_alias_set1(X509 *x, const uint8_t *name, ossl_ssize_t len);
OPENSSL_EXPORT int X509_keyid_set1(X509 *x, const uint8_t *id, ossl_ssize_t len);
/* Lends bytes that come with a length in out_len; do not treat them as a terminated string. */
OPENSSL_EXPORT const uint8_t *X509_alias_get0(const X509 *x, int *out_len);
OPENSSL_EXPORT const uint8_t *X509_keyid_get0(const X509 *x, int *out_len);
/* Copies obj into the list of accepted uses in the auxiliary record. Like the alias it is local
   information and not part of the certificate proper. */
OPENSSL_EXPORT int X509_add1_trust_object(X509 *x, const ASN1_OBJECT *obj);
OPENSSL_EXPORT int X509_add1_reject_object(X509 *x, const ASN1_OBJECT *obj);
/* Removes the accepted uses only; the rejected ones have their own call below. */
OPENSSL_EXPORT void X509_trust_clear(X509 *x);
OPENSSL_EXPORT void X509_reject_clear(X509 *x);

/* Distinguished names. */
OPENSSL_EXPORT int X509_NAME_set(X509_NAME **xn, X509_NAME *name);
/* Lends the encoding held by the name, valid until the name is changed or freed. name is not const
   because the kept encoding may have to be rebuilt first. */
OPENSSL_EXPORT int X509_NAME_get0_der(X509_NAME *name, const uint8_t **out_der,
                                      size_t *out_der_len);
/* Compares a normalised form, so differences in letter case or repeated spaces do not make two
   names unequal. Beyond zero for equal, the sign gives a consistent order for sorting, not an
   alphabetical one. */
OPENSSL_EXPORT int X509_NAME_cmp(const X509_NAME *a, const X509_NAME *b);
/* Hash of the normalised name, as used for file names in certificate directories. It is a lookup
   aid: equal hashes still need a comparison of the names. */
OPENSSL_EXPORT uint32_t X509_NAME_hash(X509_NAME *name);
/* The earlier scheme over the plain encoding. It gives other values than X509_NAME_hash, so a
   directory must be searched with the scheme it was built with. */
OPENSSL_EXPORT uint32_t X509_NAME_hash_old(X509_NAME *name);
OPENSSL_EXPORT int X509_issuer_name_cmp(const X509 *a, const X509 *b);
OPENSSL_EXPORT int X509_subject_name_cmp(const X509 *a, const X509 *b);
OPENSSL_EXPORT int X509_CRL_cmp(const X509_CRL *a, const X509_CRL *b);
OPENSSL_EXPORT uint32_t X509_issuer_name_hash(X509 *x);
OPENSSL_EXPORT uint32_t X509_subject_name_hash(X509 *x);
OPENSSL_EXPORT uint32_t X509_issuer_name_hash_old(X509 *x);
OPENSSL_EXPORT uint32_t X509_subject_name_hash_old(X509 *x);
/* Counts attribute entries and not the sets they are grouped in. */
OPENSSL_EXPORT int X509_NAME_entry_count(const X509_NAME *name);
/* Lends the entry at loc, or null when loc is out of range. */
OPENSSL_EXPORT X509_NAME_ENTRY *X509_NAME_get_entry(const X509_NAME *name, int loc);
/* Searching starts after lastpos, so begin with -1 and pass each result back in. For entries C, O,
   OU, OU and a search for OU, -1 gives 2, then 2 gives 3, then 3 gives -1 for no more. */
OPENSSL_EXPORT int X509_NAME_get_index_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj,
                                              int lastpos);
/* Looks up the object for nid first; an unknown nid gives -2, so test for a negative result and
   not just for -1. */
OPENSSL_EXPORT int X509_NAME_get_index_by_NID(const X509_NAME *name, int nid, int lastpos);
/* Finds the first match only, so repeated attributes go unnoticed. len includes the terminating
   zero, which means a 10-byte buffer holds at most 9 characters. */
OPENSSL_EXPORT int X509_NAME_get_text_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj,
                                             char *buf, int len);
OPENSSL_EXPORT int X509_NAME_get_text_by_NID(const X509_NAME *name, int nid, char *buf,
                                             int len);
/* Hands the removed entry to the caller, who must free it. Later entries move down by one, so
   positions kept from a search are stale. */
OPENSSL_EXPORT X509_NAME_ENTRY *X509_NAME_delete_entry(X509_NAME *name, int loc);
/* Copies entry. loc is the position, with -1 for the end, and set chooses the grouping: 0 starts a
   new set, -1 joins the previous entry's set and 1 joins that of the entry now at loc. */
OPENSSL_EXPORT int X509_NAME_add_entry(X509_NAME *name, const X509_NAME_ENTRY *entry, int loc,
                                       int set);
/* Builds a temporary entry from the parts and adds it with the same loc and set rules. type is
   either an ASN.1 string type or one of the multi-byte text flags that let the library pick a
   string type. */
OPENSSL_EXPORT int X509_NAME_add_entry_by_OBJ(X509_NAME *name, const ASN1_OBJECT *obj,
                                              int type, const uint8_t *bytes,
                                              ossl_ssize_t len, int loc, int set);
OPENSSL_EXPORT int X509_NAME_add_entry_by_NID(X509_NAME *name, int nid, int type,
                                              const uint8_t *bytes, ossl_ssize_t len,
                                              int loc, int set);
/* field may be a short name, a long name or a dotted object identifier, and an unrecognised text
   makes the call fail. */
OPENSSL_EXPORT int X509_NAME_add_entry_by_txt(X509_NAME *name, const char *field, int type,
                                              const uint8_t *bytes, ossl_ssize_t len,
                                              int loc, int set);
/* If ne points to an existing entry, that entry is filled and returned; otherwise a new one is
   made, which the caller owns. */
OPENSSL_EXPORT X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_OBJ(X509_NAME_ENTRY **ne,
                                                              const ASN1_OBJECT *obj,
                                                              int type, const uint8_t *bytes,
                                                              ossl_ssize_t len);
OPENSSL_EXPORT X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_NID(X509_NAME_ENTRY **ne, int nid,
                                                              int type, const uint8_t *bytes,
                                                              ossl_ssize_t len);
OPENSSL_EXPORT X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_txt(X509_NAME_ENTRY **ne,
                                                              const char *field, int type,
                                                              const uint8_t *bytes,
                                                              ossl_ssize_t len);
OPENSSL_EXPORT int X509_NAME_ENTRY_set_object(X509_NAME_ENTRY *ne, const ASN1_OBJECT *obj);
/* type governs how bytes are read, so text in another encoding than the type implies is stored
   wrongly or refused. */
OPENSSL_EXPORT int X509_NAME_ENTRY_set_data(X509_NAME_ENTRY *ne, int type,
                                            const uint8_t *bytes, ossl_ssize_t len);
/* Lends the attribute type; the value has its own accessor below. */
OPENSSL_EXPORT ASN1_OBJECT *X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY *ne);
OPENSSL_EXPORT ASN1_STRING *X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY *ne);
/* Number of the set the entry belongs to. Neighbours with the same number form one multi-valued
   component, for example 0, 1, 1, 2 for four entries in three sets. */
OPENSSL_EXPORT int X509_NAME_ENTRY_set(const X509_NAME_ENTRY *ne);
/* With a null buf the text is allocated and the caller frees it with OPENSSL_free; otherwise at
   most size bytes are written, so a long name is cut short. The format is ambiguous for unusual
   characters and is meant for display, not for comparing names. */
OPENSSL_EXPORT char *X509_NAME_oneline(const X509_NAME *name, char *buf, int size);
OPENSSL_EXPORT int X509_NAME_print(BIO *bp, const X509_NAME *name, int obase);
/* flags combines the XN_FLAG values below with the string-escaping flags of the ASN.1 printer,
   which occupy the lower bits. */
OPENSSL_EXPORT int X509_NAME_print_ex(BIO *out, const X509_NAME *nm, int indent,
                                      unsigned long flags);
OPENSSL_EXPORT int X509_NAME_print_ex_fp(FILE *fp, const X509_NAME *nm, int indent,
                                         unsigned long flags);

/* Name printing flags. */
#define XN_FLAG_SEP_MASK (0xf << 16)
/* Zero in the separator field selects the old single-line format instead of a separator. */
#define XN_FLAG_COMPAT 0
/* The separators are numbers in a four-bit field and not independent bits. 3 << 16 equals (1 <<
   16) | (2 << 16), so mask with XN_FLAG_SEP_MASK and compare instead of testing a bit. */
#define XN_FLAG_SEP_COMMA_PLUS (1 << 16)
#define XN_FLAG_SEP_CPLUS_SPC (2 << 16)
#define XN_FLAG_SEP_SPLUS_SPC (3 << 16)
/* One attribute per line instead of a single-line form. */
#define XN_FLAG_SEP_MULTILINE (4 << 16)
/* Prints the entries last to first, the order that the LDAP string form of names uses. */
#define XN_FLAG_DN_REV (1 << 20)
/* Another packed field, two bits wide, for how attribute types are shown. It must also be masked
   out and compared, as 3 << 21 is the union of the two values before it. */
#define XN_FLAG_FN_MASK (0x3 << 21)
#define XN_FLAG_FN_SN 0
#define XN_FLAG_FN_LN (1 << 21)
#define XN_FLAG_FN_OID (2 << 21)
/* Leaves out the attribute types altogether, so the output can no longer be turned back into a
   name. */
#define XN_FLAG_FN_NONE (3 << 21)
#define XN_FLAG_SPC_EQ (1 << 23)
/* Dumps values of unrecognised attribute types in hexadecimal, since their string type cannot be
   relied on to be readable. */
#define XN_FLAG_DUMP_UNKNOWN_FIELDS (1 << 24)
#define XN_FLAG_FN_ALIGN (1 << 25)

/* Certificate fields. */
OPENSSL_EXPORT long X509_get_version(const X509 *x);
/* Expects the stored number, so pass X509_VERSION_3, which is 2, and not 3. */
OPENSSL_EXPORT int X509_set_version(X509 *x, long version);
/* Lends the field for modification, while the get0 form gives a read-only view of the same
   integer. */
OPENSSL_EXPORT ASN1_INTEGER *X509_get_serialNumber(X509 *x);
OPENSSL_EXPORT const ASN1_INTEGER *X509_get0_serialNumber(const X509 *x);
/* Copies serial, so the caller keeps its own. Serials must be unique per issuer, as a revocation
   list identifies certificates by them. */
OPENSSL_EXPORT int X509_set_serialNumber(X509 *x, const ASN1_INTEGER *serial);
/* Lends the name inside x, neither copied nor to be freed. */
OPENSSL_EXPORT X509_NAME *X509_get_issuer_name(const X509 *x);
OPENSSL_EXPORT X509_NAME *X509_get_subject_name(const X509 *x);
/* Stores a copy of name, so the same name object can be set as issuer and subject. */
OPENSSL_EXPORT int X509_set_issuer_name(X509 *x, X509_NAME *name);
OPENSSL_EXPORT int X509_set_subject_name(X509 *x, X509_NAME *name);
/* Three spellings read one field: get0 for a read-only view, getm for a modifiable one, and the
   plain get, which yields a modifiable pointer even from a const certificate. */
OPENSSL_EXPORT const ASN1_TIME *X509_get0_notBefore(const X509 *x);
OPENSSL_EXPORT ASN1_TIME *X509_getm_notBefore(X509 *x);
OPENSSL_EXPORT ASN1_TIME *X509_get_notBefore(const X509 *x);
OPENSSL_EXPORT const ASN1_TIME *X509_get0_notAfter(const X509 *x);
OPENSSL_EXPORT ASN1_TIME *X509_getm_notAfter(X509 *x);
OPENSSL_EXPORT ASN1_TIME *X509_get_notAfter(const X509 *x);
/* Copies tm. The start and the end of validity are set separately, so when both change the range
   can be briefly inverted in between. */
OPENSSL_EXPORT int X509_set1_notBefore(X509 *x, const ASN1_TIME *tm);
OPENSSL_EXPORT int X509_set_notBefore(X509 *x, const ASN1_TIME *tm);
OPENSSL_EXPORT int X509_set1_notAfter(X509 *x, const ASN1_TIME *tm);
OPENSSL_EXPORT int X509_set_notAfter(X509 *x, const ASN1_TIME *tm);
/* Either output may come back null, since both identifiers are optional and rarely present. */
OPENSSL_EXPORT void X509_get0_uids(const X509 *x, const ASN1_BIT_STRING **out_issuer_uid,
                                   const ASN1_BIT_STRING **out_subject_uid);
/* Stores the public part of pkey, so a full key pair may be passed without its private half
   entering the certificate. */
OPENSSL_EXPORT int X509_set_pubkey(X509 *x, EVP_PKEY *pkey);
OPENSSL_EXPORT X509_PUBKEY *X509_get_X509_PUBKEY(const X509 *x);
/* Null when the certificate has no extensions, so check before walking the list. */
OPENSSL_EXPORT const STACK_OF(X509_EXTENSION) *X509_get0_extensions(const X509 *x);
/* The copy inside the signed part, which the signature protects. The other one, from
   X509_get0_signature, lies outside and must match it. */
OPENSSL_EXPORT const X509_ALGOR *X509_get0_tbs_sigalg(const X509 *x);
/* Lends the key held by the certificate, to be used only while x lives; X509_get_pubkey returns a
   reference that must be freed. */
OPENSSL_EXPORT EVP_PKEY *X509_get0_pubkey(const X509 *x);
OPENSSL_EXPORT EVP_PKEY *X509_get_pubkey(const X509 *x);
/* Just the key bits, without the algorithm identifier, which is the input commonly used for key
   identifiers. */
OPENSSL_EXPORT ASN1_BIT_STRING *X509_get0_pubkey_bitstr(const X509 *x);
/* Compares the public halves, so it shows that pkey belongs to this certificate without making a
   signature. */
OPENSSL_EXPORT int X509_check_private_key(const X509 *x, const EVP_PKEY *pkey);
/* Makes a new stack and adds a reference to every certificate in it. The copy can therefore be
   released with a pop_free using X509_free, independently of chain. */
OPENSSL_EXPORT STACK_OF(X509) *X509_chain_up_ref(STACK_OF(X509) *chain);
/* Issuer and serial together identify a certificate. The result is lent by the stack, without a
   reference of its own. */
OPENSSL_EXPORT X509 *X509_find_by_issuer_and_serial(const STACK_OF(X509) *sk,
                                                    X509_NAME *name,
                                                    const ASN1_INTEGER *serial);
/* Returns the first match, though several certificates can share a subject, for example after a
   key change. */
OPENSSL_EXPORT X509 *X509_find_by_subject(const STACK_OF(X509) *sk, X509_NAME *name);

/* CRL and revoked-entry fields. */
OPENSSL_EXPORT long X509_CRL_get_version(const X509_CRL *crl);
/* Set X509_CRL_VERSION_2 before adding extensions, as version 1 has no place for them. */
OPENSSL_EXPORT int X509_CRL_set_version(X509_CRL *crl, long version);
OPENSSL_EXPORT X509_NAME *X509_CRL_get_issuer(const X509_CRL *crl);
/* Lends the list itself, not a copy, and gives null when nothing is revoked. */
OPENSSL_EXPORT STACK_OF(X509_REVOKED) *X509_CRL_get_REVOKED(X509_CRL *crl);
OPENSSL_EXPORT const STACK_OF(X509_EXTENSION) *X509_CRL_get0_extensions(const X509_CRL *crl);
OPENSSL_EXPORT const ASN1_TIME *X509_CRL_get0_lastUpdate(const X509_CRL *crl);
OPENSSL_EXPORT ASN1_TIME *X509_CRL_get_lastUpdate(X509_CRL *crl);
/* Optional in the format, so null is a normal result that callers must handle. */
OPENSSL_EXPORT const ASN1_TIME *X509_CRL_get0_nextUpdate(const X509_CRL *crl);
OPENSSL_EXPORT ASN1_TIME *X509_CRL_get_nextUpdate(X509_CRL *crl);
OPENSSL_EXPORT int X509_CRL_set_issuer_name(X509_CRL *crl, X509_NAME *name);
/* Copies tm; like other changes to the signed part, it calls for signing again. */
OPENSSL_EXPORT int X509_CRL_set1_lastUpdate(X509_CRL *crl, const ASN1_TIME *tm);
OPENSSL_EXPORT int X509_CRL_set1_nextUpdate(X509_CRL *crl, const ASN1_TIME *tm);
/* Orders the entries by serial number. As entry order is part of the signed encoding, do this
   before signing. */
OPENSSL_EXPORT int X509_CRL_sort(X509_CRL *crl);
/* Takes the object first and the outputs after it, unlike X509_get0_signature, where the object
   comes last. */
OPENSSL_EXPORT void X509_CRL_get0_signature(const X509_CRL *crl, const ASN1_BIT_STRING **out_sig,
                                            const X509_ALGOR **out_alg);
OPENSSL_EXPORT int X509_CRL_get_signature_nid(const X509_CRL *crl);
/* The CRL counterpart of the outside-signer steps: set the algorithm, encode with
   i2d_re_X509_CRL_tbs, sign, then store the value with the next call. */
OPENSSL_EXPORT int X509_CRL_set1_signature_algo(X509_CRL *crl, const X509_ALGOR *algo);
OPENSSL_EXPORT int X509_CRL_set1_signature_value(X509_CRL *crl, const uint8_t *sig,
                                                 size_t sig_len);
/* Uses the kept encoding, and the re form after it encodes from the current fields, with the same
   distinction as for certificates. */
OPENSSL_EXPORT int i2d_X509_CRL_tbs(X509_CRL *crl, unsigned char **out);
OPENSSL_EXPORT int i2d_re_X509_CRL_tbs(X509_CRL *crl, unsigned char **out);
/* Lends the matching entry through out. A serial is unique only within its issuer, so the CRL must
   come from the issuer of the certificate in question. */
OPENSSL_EXPORT int X509_CRL_get0_by_serial(X509_CRL *crl, X509_REVOKED **out,
                                           const ASN1_INTEGER *serial);
/* Takes the serial from x and also considers its issuer, which matters for indirect CRLs that list
   certificates of several issuers. */
OPENSSL_EXPORT int X509_CRL_get0_by_cert(X509_CRL *crl, X509_REVOKED **out, X509 *x);
OPENSSL_EXPORT const ASN1_INTEGER *X509_REVOKED_get0_serialNumber(const X509_REVOKED *rev);
OPENSSL_EXPORT const ASN1_TIME *X509_REVOKED_get0_revocationDate(const X509_REVOKED *rev);
/* Null when the entry has none; a reason code, when given, is one of these extensions. */
OPENSSL_EXPORT const STACK_OF(X509_EXTENSION) *X509_REVOKED_get0_extensions(
    const X509_REVOKED *rev);
/* Copies serial into the entry. Set it before the entry is handed to X509_CRL_add0_revoked. */
OPENSSL_EXPORT int X509_REVOKED_set_serialNumber(X509_REVOKED *rev, const ASN1_INTEGER *serial);
OPENSSL_EXPORT int X509_REVOKED_set_revocationDate(X509_REVOKED *rev, const ASN1_TIME *tm);
/* The cached reason code of a revoked entry, -1 when it has none. */
OPENSSL_EXPORT int X509_REVOKED_get_reason_code(const X509_REVOKED *rev);
/* The cached issuing-distribution-point summary of a CRL. */
OPENSSL_EXPORT uint32_t X509_CRL_get_idp_flags(const X509_CRL *crl);
OPENSSL_EXPORT uint32_t X509_CRL_get_extension_flags(const X509_CRL *crl);

/* Extension lists. */
OPENSSL_EXPORT int X509v3_get_ext_count(const STACK_OF(X509_EXTENSION) *x);
/* Same search protocol as for name entries: start with -1, pass the last result back in, and stop
   on a negative value. */
OPENSSL_EXPORT int X509v3_get_ext_by_NID(const STACK_OF(X509_EXTENSION) *x, int nid,
                                         int lastpos);
OPENSSL_EXPORT int X509v3_get_ext_by_OBJ(const STACK_OF(X509_EXTENSION) *x,
                                         const ASN1_OBJECT *obj, int lastpos);
/* crit selects critical extensions when nonzero and the others when zero. A verifier can use it to
   find critical ones it does not understand, which it has to reject. */
OPENSSL_EXPORT int X509v3_get_ext_by_critical(const STACK_OF(X509_EXTENSION) *x, int crit,
                                              int lastpos);
OPENSSL_EXPORT X509_EXTENSION *X509v3_get_ext(const STACK_OF(X509_EXTENSION) *x, int loc);
/* The removed extension passes to the caller, who must free it, and later ones move down by one. */
OPENSSL_EXPORT X509_EXTENSION *X509v3_delete_ext(STACK_OF(X509_EXTENSION) *x, int loc);
/* Works on a pointer to the list so that it can create the list when *x is null. ex is copied, and
   loc of -1 appends. */
OPENSSL_EXPORT STACK_OF(X509_EXTENSION) *X509v3_add_ext(STACK_OF(X509_EXTENSION) **x,
                                                        const X509_EXTENSION *ex, int loc);
/* data must already be the DER of the extension value, as it is stored without being interpreted.
   ex may point to an extension to reuse, otherwise a new one is returned to the caller. */
OPENSSL_EXPORT X509_EXTENSION *X509_EXTENSION_create_by_NID(X509_EXTENSION **ex, int nid,
                                                            int crit,
                                                            const ASN1_OCTET_STRING *data);
OPENSSL_EXPORT X509_EXTENSION *X509_EXTENSION_create_by_OBJ(X509_EXTENSION **ex,
                                                            const ASN1_OBJECT *obj, int crit,
                                                            const ASN1_OCTET_STRING *data);
OPENSSL_EXPORT int X509_EXTENSION_set_object(X509_EXTENSION *ex, const ASN1_OBJECT *obj);
/* The format's default is not critical, and DER leaves default values out, so clearing the flag
   removes the field from the encoding. */
OPENSSL_EXPORT int X509_EXTENSION_set_critical(X509_EXTENSION *ex, int crit);
OPENSSL_EXPORT int X509_EXTENSION_set_data(X509_EXTENSION *ex, const ASN1_OCTET_STRING *data);
OPENSSL_EXPORT ASN1_OBJECT *X509_EXTENSION_get_object(const X509_EXTENSION *ex);
/* Lends the octet string, whose content is itself DER; use X509V3_EXT_d2i to get a decoded
   structure. */
OPENSSL_EXPORT ASN1_OCTET_STRING *X509_EXTENSION_get_data(const X509_EXTENSION *ne);
OPENSSL_EXPORT int X509_EXTENSION_get_critical(const X509_EXTENSION *ex);

/* Declares the same nine extension functions for a type that holds an extension list. The prefix
   is pasted on, so X509_CRL_ and get_ext become X509_CRL_get_ext. In get_ext_d2i the result is a
   newly decoded structure whose type depends on nid, and the caller must free it with the matching
   function. A null result can mean absent, repeated or undecodable, and out_critical tells these
   apart. */
#define X509_DECLARE_EXT_WRAPPERS(prefix, type)                                             \
  OPENSSL_EXPORT int prefix##get_ext_count(const type *x);                                  \
  OPENSSL_EXPORT int prefix##get_ext_by_NID(const type *x, int nid, int lastpos);           \
  OPENSSL_EXPORT int prefix##get_ext_by_OBJ(const type *x, const ASN1_OBJECT *obj,          \
                                            int lastpos);                                   \
  OPENSSL_EXPORT int prefix##get_ext_by_critical(const type *x, int crit, int lastpos);     \
  OPENSSL_EXPORT X509_EXTENSION *prefix##get_ext(const type *x, int loc);                   \
  OPENSSL_EXPORT X509_EXTENSION *prefix##delete_ext(type *x, int loc);                      \
  OPENSSL_EXPORT int prefix##add_ext(type *x, const X509_EXTENSION *ex, int loc);           \
  OPENSSL_EXPORT void *prefix##get_ext_d2i(const type *x, int nid, int *out_critical,       \
                                           int *out_idx);                                   \
  OPENSSL_EXPORT int prefix##add1_ext_i2d(type *x, int nid, void *value, int crit,          \
                                          unsigned long flags);
X509_DECLARE_EXT_WRAPPERS(X509_, X509)
X509_DECLARE_EXT_WRAPPERS(X509_CRL_, X509_CRL)
X509_DECLARE_EXT_WRAPPERS(X509_REVOKED_, X509_REVOKED)

/* Trust. */
#define X509_TRUST_DEFAULT 0
#define X509_TRUST_COMPAT 1
#define X509_TRUST_SSL_CLIENT 2
#define X509_TRUST_SSL_SERVER 3
#define X509_TRUST_EMAIL 4
#define X509_TRUST_OBJECT_SIGN 5
#define X509_TRUST_TSA 8
#define X509_TRUST_TRUSTED 1
#define X509_TRUST_REJECTED 2
#define X509_TRUST_UNTRUSTED 3
OPENSSL_EXPORT int X509_check_trust(X509 *x, int id, int flags);
/* The number of rows, to be walked by index from 0. Indexes are not ids: the ids above go from 5
   to 8, so the two cannot be used for one another. */
OPENSSL_EXPORT int X509_TRUST_get_count(void);
/* Lends the row at an index; the row belongs to the table. */
OPENSSL_EXPORT const X509_TRUST *X509_TRUST_get0(int idx);
/* Turns an id into an index for X509_TRUST_get0, with -1 for an unknown id, so check before using
   it. */
OPENSSL_EXPORT int X509_TRUST_get_by_id(int id);
/* Checks that trust is a known id before storing it in *t, so a failed call leaves the old value
   in place. */
OPENSSL_EXPORT int X509_TRUST_set(int *t, int trust);
OPENSSL_EXPORT int X509_TRUST_get_flags(const X509_TRUST *xp);
OPENSSL_EXPORT char *X509_TRUST_get0_name(const X509_TRUST *xp);
/* Gives the id of the row, the reverse of X509_TRUST_get_by_id. */
OPENSSL_EXPORT int X509_TRUST_get_trust(const X509_TRUST *xp);
OPENSSL_EXPORT void X509_TRUST_cleanup(void);

OPENSSL_EXPORT const char *X509_verify_cert_error_string(long err);

/* Signing, verifying and digests. */
OPENSSL_EXPORT int ASN1_item_sign(const ASN1_ITEM *it, X509_ALGOR *algor1, X509_ALGOR *algor2,
                                  ASN1_BIT_STRING *signature, void *data, EVP_PKEY *pkey,
                                  const EVP_MD *type);
/* As below a caller's plain key and digest, but here the context already holds both, which allows
   options such as RSA-PSS padding to be set first. algor1 and algor2 receive the chosen algorithm
   and either may be null; two are needed because certificates record it twice. */
OPENSSL_EXPORT int ASN1_item_sign_ctx(const ASN1_ITEM *it, X509_ALGOR *algor1,
                                      X509_ALGOR *algor2, ASN1_BIT_STRING *signature,
                                      void *asn, EVP_MD_CTX *ctx);
/* Encodes data through it and checks signature over the result. A failure can mean a bad signature
   or an unsupported algorithm, and the error queue tells which. */
OPENSSL_EXPORT int ASN1_item_verify(const ASN1_ITEM *it, const X509_ALGOR *algor,
                                    const ASN1_BIT_STRING *signature, void *data,
                                    EVP_PKEY *pkey);
/* Writes the algorithm to both places, encodes the signed part afresh and stores the signature. On
   success it returns the signature length, not 1, so test for a positive value. */
OPENSSL_EXPORT int X509_sign(X509 *x, EVP_PKEY *pkey, const EVP_MD *md);
OPENSSL_EXPORT int X509_sign_ctx(X509 *x, EVP_MD_CTX *ctx);
/* Checks the signature against pkey and nothing else: validity dates, names, extensions and trust
   belong to chain verification. */
OPENSSL_EXPORT int X509_verify(X509 *x, EVP_PKEY *pkey);
OPENSSL_EXPORT int X509_REQ_sign(X509_REQ *req, EVP_PKEY *pkey, const EVP_MD *md);
OPENSSL_EXPORT int X509_REQ_sign_ctx(X509_REQ *req, EVP_MD_CTX *ctx);
/* Checked with the key from the request itself, this proves that the requester holds the private
   half. It says nothing about whether the subject name is true. */
OPENSSL_EXPORT int X509_REQ_verify(X509_REQ *req, EVP_PKEY *pkey);
OPENSSL_EXPORT int X509_CRL_sign(X509_CRL *crl, EVP_PKEY *pkey, const EVP_MD *md);
OPENSSL_EXPORT int X509_CRL_sign_ctx(X509_CRL *crl, EVP_MD_CTX *ctx);
/* pkey is the key of the CRL issuer. Whether the list is current has to be checked separately. */
OPENSSL_EXPORT int X509_CRL_verify(X509_CRL *crl, EVP_PKEY *pkey);
OPENSSL_EXPORT int NETSCAPE_SPKI_sign(NETSCAPE_SPKI *spki, EVP_PKEY *pkey, const EVP_MD *md);
OPENSSL_EXPORT int NETSCAPE_SPKI_verify(NETSCAPE_SPKI *spki, EVP_PKEY *pkey);
/* Reports the hash, the key type and an estimate of strength in bits. Not every algorithm has a
   separate hash, so look at the flags before using the fields. */
OPENSSL_EXPORT int X509_get_signature_info(X509 *x, int *out_md_nid, int *out_pubkey_nid,
                                           int *out_sec_bits, uint32_t *out_flags);
/* The other outputs mean something only when this bit is set. */
#define X509_SIG_INFO_VALID 0x1
/* A separate bit, so test it with a mask; it marks algorithms suited to TLS. */
#define X509_SIG_INFO_TLS 0x2
/* The raw i2d function is called through a generic type, so data must be of the type that i2d
   encodes. md needs room for the digest of type, at most EVP_MAX_MD_SIZE bytes. */
OPENSSL_EXPORT int ASN1_digest(i2d_of_void *i2d, const EVP_MD *type, char *data,
                               unsigned char *md, unsigned int *len);
OPENSSL_EXPORT int ASN1_item_digest(const ASN1_ITEM *it, const EVP_MD *type, void *data,
                                    unsigned char *md, unsigned int *len);
/* Hashes the complete DER, signature included, which is the usual certificate fingerprint. Two
   certificates for the same key thus have different digests. */
OPENSSL_EXPORT int X509_digest(const X509 *x, const EVP_MD *md, uint8_t *out,
                               unsigned *out_len);
OPENSSL_EXPORT int X509_CRL_digest(const X509_CRL *crl, const EVP_MD *md, uint8_t *out,
                                   unsigned *out_len);
OPENSSL_EXPORT int X509_REQ_digest(const X509_REQ *req, const EVP_MD *md, uint8_t *out,
                                   unsigned *out_len);
/* Hashes the encoding of the name as it stands, so names that compare equal but are written
   differently give different digests. */
OPENSSL_EXPORT int X509_NAME_digest(const X509_NAME *name, const EVP_MD *md, uint8_t *out,
                                    unsigned *out_len);
/* Hashes only the key bits and not the algorithm identifier, so it differs from a digest over the
   full public key record. */
OPENSSL_EXPORT int X509_pubkey_digest(const X509 *x, const EVP_MD *md, uint8_t *out,
                                      unsigned *out_len);

/* Stream and file wrappers. */
#define X509_DECLARE_IO(name, type)                                      \
  OPENSSL_EXPORT type *d2i_##name##_bio(BIO *bp, type **obj);            \
  OPENSSL_EXPORT int i2d_##name##_bio(BIO *bp, type *obj);               \
  OPENSSL_EXPORT type *d2i_##name##_fp(FILE *fp, type **obj);            \
  OPENSSL_EXPORT int i2d_##name##_fp(FILE *fp, type *obj);
/* One use declares four functions: X509 with X509 gives d2i_X509_bio, i2d_X509_bio, d2i_X509_fp
   and i2d_X509_fp. The first argument forms the name and the second the object type, which is why
   RSA and EC_KEY appear more than once below. */
X509_DECLARE_IO(X509, X509)
X509_DECLARE_IO(X509_CRL, X509_CRL)
X509_DECLARE_IO(X509_REQ, X509_REQ)
X509_DECLARE_IO(RSAPrivateKey, RSA)
X509_DECLARE_IO(RSAPublicKey, RSA)
X509_DECLARE_IO(RSA_PUBKEY, RSA)
X509_DECLARE_IO(DSA_PUBKEY, DSA)
X509_DECLARE_IO(DSAPrivateKey, DSA)
X509_DECLARE_IO(EC_PUBKEY, EC_KEY)
X509_DECLARE_IO(ECPrivateKey, EC_KEY)
X509_DECLARE_IO(PKCS8, X509_SIG)
X509_DECLARE_IO(PrivateKey, EVP_PKEY)
X509_DECLARE_IO(PUBKEY, EVP_PKEY)
OPENSSL_EXPORT DH *d2i_DHparams_bio(BIO *bp, DH **dh);
OPENSSL_EXPORT int i2d_DHparams_bio(BIO *bp, DH *dh);
/* Writes the private key unencrypted, whereas the PKCS8 pair above handles the X509_SIG record
   that holds an encrypted key. */
OPENSSL_EXPORT int i2d_PKCS8PrivateKeyInfo_bio(BIO *bp, EVP_PKEY *key);
OPENSSL_EXPORT int i2d_PKCS8PrivateKeyInfo_fp(FILE *fp, EVP_PKEY *key);
/* With a null outp it only reports the length. Otherwise it writes at *outp and advances that
   pointer past the output, so keep a separate copy of the start. */
OPENSSL_EXPORT int i2d_PrivateKey(const EVP_PKEY *key, uint8_t **outp);

/* Printing. */
#define X509_FLAG_COMPAT 0
/* These flags switch parts off, and 0 prints everything. They are single bits and can be joined:
   X509_FLAG_NO_PUBKEY | X509_FLAG_NO_SIGDUMP is 0x80 | 0x200 = 0x280. */
#define X509_FLAG_NO_HEADER 1L
#define X509_FLAG_NO_VERSION (1L << 1)
#define X509_FLAG_NO_SERIAL (1L << 2)
#define X509_FLAG_NO_SIGNAME (1L << 3)
#define X509_FLAG_NO_ISSUER (1L << 4)
#define X509_FLAG_NO_VALIDITY (1L << 5)
#define X509_FLAG_NO_SUBJECT (1L << 6)
#define X509_FLAG_NO_PUBKEY (1L << 7)
#define X509_FLAG_NO_EXTENSIONS (1L << 8)
#define X509_FLAG_NO_SIGDUMP (1L << 9)
#define X509_FLAG_NO_AUX (1L << 10)
/* Applies to requests, which have attributes where certificates do not. */
#define X509_FLAG_NO_ATTRIBUTES (1L << 11)
#define X509_FLAG_NO_IDS (1L << 12)
/* nmflag takes the XN_FLAG values for the names, and cflag the X509_FLAG values for choosing
   sections. Both are unsigned long, so the compiler does not notice when they are swapped. */
OPENSSL_EXPORT int X509_print_ex(BIO *bp, X509 *x, unsigned long nmflag, unsigned long cflag);
OPENSSL_EXPORT int X509_print(BIO *bp, X509 *x);
OPENSSL_EXPORT int X509_print_ex_fp(FILE *fp, X509 *x, unsigned long nmflag,
                                    unsigned long cflag);
OPENSSL_EXPORT int X509_print_fp(FILE *fp, X509 *x);
OPENSSL_EXPORT int X509_signature_dump(BIO *bp, const ASN1_STRING *sig, int indent);
/* Prints the algorithm and then the signature bytes, where X509_signature_dump prints the bytes
   alone. */
OPENSSL_EXPORT int X509_signature_print(BIO *bp, const X509_ALGOR *alg,
                                        const ASN1_STRING *sig);
OPENSSL_EXPORT int X509_CERT_AUX_print(BIO *out, const X509_CERT_AUX *aux, int indent);
/* flag decides what happens with an extension that has no printer or cannot be decoded; indent is
   in columns. */
OPENSSL_EXPORT int X509V3_EXT_print(BIO *out, const X509_EXTENSION *ext, unsigned long flag,
                                    int indent);
OPENSSL_EXPORT int X509V3_EXT_print_fp(FILE *out, const X509_EXTENSION *ext, unsigned long flag,
                                       int indent);
OPENSSL_EXPORT int X509V3_extensions_print(BIO *out, const char *title,
                                           const STACK_OF(X509_EXTENSION) *exts,
                                           unsigned long flag, int indent);

/* Certificate requests. */
OPENSSL_EXPORT long X509_REQ_get_version(const X509_REQ *req);
OPENSSL_EXPORT int X509_REQ_set_version(X509_REQ *req, long version);
OPENSSL_EXPORT X509_NAME *X509_REQ_get_subject_name(const X509_REQ *req);
OPENSSL_EXPORT int X509_REQ_set_subject_name(X509_REQ *req, X509_NAME *name);
/* Returns a reference the caller must free, while the get0 form beside it lends the key. */
OPENSSL_EXPORT EVP_PKEY *X509_REQ_get_pubkey(X509_REQ *req);
OPENSSL_EXPORT EVP_PKEY *X509_REQ_get0_pubkey(X509_REQ *req);
OPENSSL_EXPORT int X509_REQ_set_pubkey(X509_REQ *req, EVP_PKEY *pkey);
/* Compares the public halves, as for certificates, and does not check the signature on the
   request. */
OPENSSL_EXPORT int X509_REQ_check_private_key(X509_REQ *req, EVP_PKEY *pkey);
OPENSSL_EXPORT void X509_REQ_get0_signature(const X509_REQ *req,
                                            const ASN1_BIT_STRING **out_sig,
                                            const X509_ALGOR **out_alg);
OPENSSL_EXPORT int X509_REQ_get_signature_nid(const X509_REQ *req);
/* Starts the outside-signer sequence for requests, which continues with i2d_re_X509_REQ_tbs, the
   signature itself and the call below. */
OPENSSL_EXPORT int X509_REQ_set1_signature_algo(X509_REQ *req, const X509_ALGOR *algo);
OPENSSL_EXPORT int X509_REQ_set1_signature_value(X509_REQ *req, const uint8_t *sig,
                                                 size_t sig_len);
OPENSSL_EXPORT int i2d_re_X509_REQ_tbs(X509_REQ *req, uint8_t **outp);
/* Tells whether nid is an attribute type that carries requested extensions. More than one type is
   in use for this, so compare through this call. */
OPENSSL_EXPORT int X509_REQ_extension_nid(int nid);
/* Requests have no extension field, so the list is decoded from an attribute. The result is a new
   list, which the caller frees together with its elements. */
OPENSSL_EXPORT STACK_OF(X509_EXTENSION) *X509_REQ_get_extensions(X509_REQ *req);
/* Encodes the whole list as the value of a single attribute of type nid. Collect the extensions
   first and add them once, since a second call adds a second attribute. */
OPENSSL_EXPORT int X509_REQ_add_extensions_nid(X509_REQ *req,
                                               const STACK_OF(X509_EXTENSION) *exts, int nid);
OPENSSL_EXPORT int X509_REQ_add_extensions(X509_REQ *req, const STACK_OF(X509_EXTENSION) *exts);
OPENSSL_EXPORT int X509_REQ_get_attr_count(const X509_REQ *req);
/* Uses the same lastpos protocol as names and extensions, starting from -1. */
OPENSSL_EXPORT int X509_REQ_get_attr_by_NID(const X509_REQ *req, int nid, int lastpos);
OPENSSL_EXPORT int X509_REQ_get_attr_by_OBJ(const X509_REQ *req, const ASN1_OBJECT *obj,
                                            int lastpos);
OPENSSL_EXPORT X509_ATTRIBUTE *X509_REQ_get_attr(const X509_REQ *req, int loc);
/* Removes the attribute and passes it to the caller to free. */
OPENSSL_EXPORT X509_ATTRIBUTE *X509_REQ_delete_attr(X509_REQ *req, int loc);
/* Copies attr, so the caller keeps and frees its own. */
OPENSSL_EXPORT int X509_REQ_add1_attr(X509_REQ *req, const X509_ATTRIBUTE *attr);
/* Builds the attribute from its parts and adds it, with the rules for attrtype, data and len that
   X509_ATTRIBUTE_set1_data has. */
OPENSSL_EXPORT int X509_REQ_add1_attr_by_OBJ(X509_REQ *req, const ASN1_OBJECT *obj,
                                             int attrtype, const unsigned char *data,
                                             int len);
OPENSSL_EXPORT int X509_REQ_add1_attr_by_NID(X509_REQ *req, int nid, int attrtype,
                                             const unsigned char *data, int len);
OPENSSL_EXPORT int X509_REQ_add1_attr_by_txt(X509_REQ *req, const char *attrname,
                                             int attrtype, const unsigned char *data,
                                             int len);
/* Takes over value on success, whereas the create_by functions below copy their data. */
OPENSSL_EXPORT X509_ATTRIBUTE *X509_ATTRIBUTE_create(int nid, int attrtype, void *value);
/* Reuses *attr if there is one and otherwise returns a new attribute that the caller owns. */
OPENSSL_EXPORT X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_NID(X509_ATTRIBUTE **attr, int nid,
                                                            int attrtype, const void *data,
                                                            int len);
OPENSSL_EXPORT X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_OBJ(X509_ATTRIBUTE **attr,
                                                            const ASN1_OBJECT *obj,
                                                            int attrtype, const void *data,
                                                            int len);
OPENSSL_EXPORT X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_txt(X509_ATTRIBUTE **attr,
                                                            const char *attrname,
                                                            int type,
                                                            const unsigned char *bytes,
                                                            int len);
OPENSSL_EXPORT int X509_ATTRIBUTE_set1_object(X509_ATTRIBUTE *attr, const ASN1_OBJECT *obj);
/* attrtype decides how data is read: a multi-byte text flag converts len bytes of text, and an
   ASN.1 type stores the value as that type. An attribute holds a set of values, so a call adds a
   value and does not replace earlier ones. */
OPENSSL_EXPORT int X509_ATTRIBUTE_set1_data(X509_ATTRIBUTE *attr, int attrtype,
                                            const void *data, int len);
/* Lends the value at idx only if its type is attrtype, and gives null otherwise, so the cast of
   the result is sound once it is not null. */
OPENSSL_EXPORT void *X509_ATTRIBUTE_get0_data(X509_ATTRIBUTE *attr, int idx, int attrtype,
                                              void *unused);
/* Number of values in the attribute, which bounds idx for the accessors around it. */
OPENSSL_EXPORT int X509_ATTRIBUTE_count(const X509_ATTRIBUTE *attr);
OPENSSL_EXPORT ASN1_OBJECT *X509_ATTRIBUTE_get0_object(X509_ATTRIBUTE *attr);
OPENSSL_EXPORT ASN1_TYPE *X509_ATTRIBUTE_get0_type(X509_ATTRIBUTE *attr, int idx);

/* The least of the extension method registry that the records here decode through. */
OPENSSL_EXPORT void *X509V3_get_d2i(const STACK_OF(X509_EXTENSION) *extensions, int nid,
                                    int *out_critical, int *out_idx);
/* Picks the decoder by the extension's object identifier. The caller must know the resulting type
   and free it accordingly; null means no decoder is known or the content is malformed. */
OPENSSL_EXPORT void *X509V3_EXT_d2i(const X509_EXTENSION *ext);
/* Encodes value and adds it to the list, creating the list if *x is null. flags decides what
   happens when an extension with this nid already exists, such as failing, replacing or appending.
   value is only read, so the caller still frees it. */
OPENSSL_EXPORT int X509V3_add1_i2d(STACK_OF(X509_EXTENSION) **x, int nid, void *value,
                                   int crit, unsigned long flags);

#if defined(__cplusplus)
}
#endif

/* Trust stores and chain verification. */
#include <openssl/x509_vfy.h>

#endif
