/*
 * Declares the interface for checking a certificate chain against trusted certificates and CRLs.
 * Trust material goes into a store, either added directly or found by lookups that read files and
 * directories. A context ties one store to one leaf certificate and its untrusted helper
 * certificates for a verification run. Call order matters: fill the store, initialise the context,
 * adjust its parameters, run X509_verify_cert, then read the error code, depth and chain before
 * cleaning up. Parameters such as flags, time, depth and expected host can sit on the store or on
 * the context, and callbacks can overrule or replace single steps.
 */
#ifndef KRYPTAL_HEADER_X509_VFY_H
#define KRYPTAL_HEADER_X509_VFY_H

/* Trust stores, their lookups, verification parameters and chain verification. */

#include <openssl/base.h>
#include <openssl/ex_data.h>
#include <openssl/stack.h>
#include <openssl/x509.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The structures are named here but not laid out, so callers hold pointers and go through the
   functions below. Fields can then change without breaking code compiled against this header. */
typedef struct x509_store_st X509_STORE;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct x509_object_st X509_OBJECT;
typedef struct x509_lookup_st X509_LOOKUP;
typedef struct x509_lookup_method_st X509_LOOKUP_METHOD;
typedef struct X509_VERIFY_PARAM_st X509_VERIFY_PARAM;

DEFINE_STACK_OF(X509_OBJECT)
DEFINE_STACK_OF(X509_LOOKUP)

/* Object types. */
#define X509_LU_NONE 0
#define X509_LU_X509 1
#define X509_LU_CRL 2

/* Lookup control commands and file types. */
#define X509_L_FILE_LOAD 1
#define X509_L_ADD_DIR 2
#define X509_FILETYPE_PEM 1
#define X509_FILETYPE_ASN1 2
#define X509_FILETYPE_DEFAULT 3

/* Verification results. */
#define X509_V_OK 0
#define X509_V_ERR_UNSPECIFIED 1
#define X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT 2
#define X509_V_ERR_UNABLE_TO_GET_CRL 3
#define X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE 4
#define X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE 5
#define X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY 6
#define X509_V_ERR_CERT_SIGNATURE_FAILURE 7
#define X509_V_ERR_CRL_SIGNATURE_FAILURE 8
#define X509_V_ERR_CERT_NOT_YET_VALID 9
#define X509_V_ERR_CERT_HAS_EXPIRED 10
#define X509_V_ERR_CRL_NOT_YET_VALID 11
#define X509_V_ERR_CRL_HAS_EXPIRED 12
#define X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD 13
#define X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD 14
#define X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD 15
#define X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD 16
#define X509_V_ERR_OUT_OF_MEM 17
#define X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT 18
#define X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN 19
#define X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY 20
#define X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE 21
#define X509_V_ERR_CERT_CHAIN_TOO_LONG 22
#define X509_V_ERR_CERT_REVOKED 23
#define X509_V_ERR_INVALID_CA 24
#define X509_V_ERR_PATH_LENGTH_EXCEEDED 25
#define X509_V_ERR_INVALID_PURPOSE 26
#define X509_V_ERR_CERT_UNTRUSTED 27
#define X509_V_ERR_CERT_REJECTED 28
#define X509_V_ERR_SUBJECT_ISSUER_MISMATCH 29
#define X509_V_ERR_AKID_SKID_MISMATCH 30
#define X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH 31
#define X509_V_ERR_KEYUSAGE_NO_CERTSIGN 32
#define X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER 33
#define X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION 34
#define X509_V_ERR_KEYUSAGE_NO_CRL_SIGN 35
#define X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION 36
#define X509_V_ERR_INVALID_NON_CA 37
#define X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED 38
#define X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE 39
#define X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED 40
#define X509_V_ERR_INVALID_EXTENSION 41
#define X509_V_ERR_INVALID_POLICY_EXTENSION 42
#define X509_V_ERR_NO_EXPLICIT_POLICY 43
#define X509_V_ERR_DIFFERENT_CRL_SCOPE 44
#define X509_V_ERR_UNSUPPORTED_EXTENSION_FEATURE 45
#define X509_V_ERR_UNNESTED_RESOURCE 46
#define X509_V_ERR_PERMITTED_VIOLATION 47
#define X509_V_ERR_EXCLUDED_VIOLATION 48
#define X509_V_ERR_SUBTREE_MINMAX 49
#define X509_V_ERR_APPLICATION_VERIFICATION 50
#define X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE 51
#define X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX 52
#define X509_V_ERR_UNSUPPORTED_NAME_SYNTAX 53
#define X509_V_ERR_CRL_PATH_VALIDATION_ERROR 54
#define X509_V_ERR_HOSTNAME_MISMATCH 62
#define X509_V_ERR_EMAIL_MISMATCH 63
#define X509_V_ERR_IP_ADDRESS_MISMATCH 64
#define X509_V_ERR_INVALID_CALL 65
#define X509_V_ERR_STORE_LOOKUP 66
#define X509_V_ERR_NAME_CONSTRAINTS_WITHOUT_SANS 67
#define X509_V_ERR_UNABLE_TO_GET_LEAF_PUBKEY 71
#define X509_V_ERR_EC_KEY_EXPLICIT_PARAMS 72

/* Verification flags. */
#define X509_V_FLAG_CB_ISSUER_CHECK 0x1
#define X509_V_FLAG_USE_CHECK_TIME 0x2
#define X509_V_FLAG_CRL_CHECK 0x4
#define X509_V_FLAG_CRL_CHECK_ALL 0x8
#define X509_V_FLAG_IGNORE_CRITICAL 0x10
#define X509_V_FLAG_X509_STRICT 0x00
#define X509_V_FLAG_ALLOW_PROXY_CERTS 0x40
#define X509_V_FLAG_POLICY_CHECK 0x80
#define X509_V_FLAG_EXPLICIT_POLICY 0x100
#define X509_V_FLAG_INHIBIT_ANY 0x200
#define X509_V_FLAG_INHIBIT_MAP 0x400
#define X509_V_FLAG_NOTIFY_POLICY 0x800
#define X509_V_FLAG_EXTENDED_CRL_SUPPORT 0x1000
#define X509_V_FLAG_USE_DELTAS 0x2000
#define X509_V_FLAG_CHECK_SS_SIGNATURE 0x4000
#define X509_V_FLAG_TRUSTED_FIRST 0x8000
#define X509_V_FLAG_PARTIAL_CHAIN 0x80000
#define X509_V_FLAG_NO_ALT_CHAINS 0x100000
#define X509_V_FLAG_NO_CHECK_TIME 0x200000
#define X509_V_FLAG_POLICY_MASK \
  (X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_EXPLICIT_POLICY | X509_V_FLAG_INHIBIT_ANY | \
   X509_V_FLAG_INHIBIT_MAP)

/* Option bit of the parameters: certificates whose EC key has explicit curve parameters. */
#define X509_V_EC_KEY_EXPLICIT_PARAMS_ALLOW 0x1

typedef int (*X509_STORE_CTX_verify_cb)(int ok, X509_STORE_CTX *ctx);
/* Replacement for the search of CRLs by issuer name. Following the get1 convention, the returned
   stack and its references belong to the receiver, so an implementation must not hand out a stack
   it still keeps. */
typedef STACK_OF(X509_CRL) *(*X509_STORE_CTX_lookup_crls_fn)(X509_STORE_CTX *ctx,
                                                             X509_NAME *name);
/* Finds a CRL for certificate x and delivers it through *crl, while the int result tells whether
   the search worked. */
typedef int (*X509_STORE_CTX_get_crl_fn)(X509_STORE_CTX *ctx, X509_CRL **crl, X509 *x);
typedef int (*X509_STORE_CTX_check_crl_fn)(X509_STORE_CTX *ctx, X509_CRL *crl);
/* Receives the critical extension OIDs that need the application's judgement for one certificate.
   It serves together with X509_STORE_CTX_add_custom_crit_oid, which names the OIDs the application
   claims to understand. */
typedef int (*X509_STORE_CTX_verify_crit_oids_cb)(X509_STORE_CTX *ctx, X509 *x509,
                                                   STACK_OF(ASN1_OBJECT) *oids);

/* Verification parameters. */
OPENSSL_EXPORT X509_VERIFY_PARAM *X509_VERIFY_PARAM_new(void);
OPENSSL_EXPORT void X509_VERIFY_PARAM_free(X509_VERIFY_PARAM *param);
/* Fills values that are still unset in |to| from |from|, so settings already made in |to| survive.
   X509_VERIFY_PARAM_set1 works the other way: values set in |from| override those in |to|. */
OPENSSL_EXPORT int X509_VERIFY_PARAM_inherit(X509_VERIFY_PARAM *to,
                                             const X509_VERIFY_PARAM *from);
OPENSSL_EXPORT int X509_VERIFY_PARAM_set1(X509_VERIFY_PARAM *to, const X509_VERIFY_PARAM *from);
/* Adds bits to those already set; turning a bit off takes X509_VERIFY_PARAM_clear_flags. Checking
   CRLs for the whole chain needs both CRL_CHECK and CRL_CHECK_ALL, 0x4 | 0x8 = 0xC, because
   CRL_CHECK_ALL has no effect without CRL_CHECK. */
OPENSSL_EXPORT int X509_VERIFY_PARAM_set_flags(X509_VERIFY_PARAM *param, unsigned long flags);
OPENSSL_EXPORT int X509_VERIFY_PARAM_clear_flags(X509_VERIFY_PARAM *param, unsigned long flags);
OPENSSL_EXPORT unsigned long X509_VERIFY_PARAM_get_flags(const X509_VERIFY_PARAM *param);
/* Takes an X509_PURPOSE_* identifier from x509v3.h, not an index into the purpose table; the two
   numberings differ. */
OPENSSL_EXPORT int X509_VERIFY_PARAM_set_purpose(X509_VERIFY_PARAM *param, int purpose);
OPENSSL_EXPORT int X509_VERIFY_PARAM_set_trust(X509_VERIFY_PARAM *param, int trust);
/* Limits the intermediates between the leaf and the trust anchor, counting neither end. With depth
   0 the leaf must be issued directly by the anchor; with 1, a single intermediate may stand
   between them. */
OPENSSL_EXPORT void X509_VERIFY_PARAM_set_depth(X509_VERIFY_PARAM *param, int depth);
OPENSSL_EXPORT int X509_VERIFY_PARAM_get_depth(const X509_VERIFY_PARAM *param);
/* Fixes the moment at which validity periods are judged and turns on X509_V_FLAG_USE_CHECK_TIME.
   Without that flag the current time is used. The int64_t form does not depend on the width of the
   platform's time_t. */
OPENSSL_EXPORT void X509_VERIFY_PARAM_set_time_posix(X509_VERIFY_PARAM *param, int64_t t);
OPENSSL_EXPORT void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM *param, time_t t);
/* Takes ownership of |policy| on success, so the caller must not free it afterwards.
   X509_VERIFY_PARAM_set1_policies copies its list instead and leaves the caller's stack alone. */
OPENSSL_EXPORT int X509_VERIFY_PARAM_add0_policy(X509_VERIFY_PARAM *param, ASN1_OBJECT *policy);
OPENSSL_EXPORT int X509_VERIFY_PARAM_set1_policies(X509_VERIFY_PARAM *param,
                                                   const STACK_OF(ASN1_OBJECT) *policies);
/* Replaces the list of expected host names, whereas X509_VERIFY_PARAM_add1_host extends it. With
   several names in the list, a match with one of them is enough. */
OPENSSL_EXPORT int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *param, const char *name,
                                               size_t namelen);
OPENSSL_EXPORT int X509_VERIFY_PARAM_add1_host(X509_VERIFY_PARAM *param, const char *name,
                                               size_t namelen);
OPENSSL_EXPORT void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM *param,
                                                    unsigned int flags);
OPENSSL_EXPORT unsigned int X509_VERIFY_PARAM_get_hostflags(const X509_VERIFY_PARAM *param);
OPENSSL_EXPORT int X509_VERIFY_PARAM_set1_email(X509_VERIFY_PARAM *param, const char *email,
                                                size_t emaillen);
/* Expects the raw address in network byte order: 4 bytes for IPv4 or 16 for IPv6. Text goes
   through X509_VERIFY_PARAM_set1_ip_asc. */
OPENSSL_EXPORT int X509_VERIFY_PARAM_set1_ip(X509_VERIFY_PARAM *param, const unsigned char *ip,
                                             size_t iplen);
OPENSSL_EXPORT int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *param, const char *ipasc);
/* Returns a shared, predefined parameter set such as "ssl_server", or null for an unknown name.
   The result must be neither changed nor freed; copy from it with inherit or set1. */
OPENSSL_EXPORT const X509_VERIFY_PARAM *X509_VERIFY_PARAM_lookup(const char *name);
OPENSSL_EXPORT int X509_VERIFY_PARAM_enable_ec_key_explicit_params(X509_VERIFY_PARAM *param);
OPENSSL_EXPORT int X509_VERIFY_PARAM_disable_ec_key_explicit_params(X509_VERIFY_PARAM *param);

/* Store objects. */
OPENSSL_EXPORT X509_OBJECT *X509_OBJECT_new(void);
OPENSSL_EXPORT void X509_OBJECT_free(X509_OBJECT *obj);
/* Releases the certificate or CRL held by the object but not the object itself, which suits an
   X509_OBJECT filled in by X509_STORE_CTX_get_by_subject. */
OPENSSL_EXPORT void X509_OBJECT_free_contents(X509_OBJECT *obj);
OPENSSL_EXPORT int X509_OBJECT_get_type(const X509_OBJECT *obj);
/* Returns a borrowed pointer, or null when the object holds something other than a certificate.
   Take a reference before keeping it longer than the object. */
OPENSSL_EXPORT X509 *X509_OBJECT_get0_X509(const X509_OBJECT *obj);
OPENSSL_EXPORT X509_CRL *X509_OBJECT_get0_X509_CRL(const X509_OBJECT *obj);
OPENSSL_EXPORT int X509_OBJECT_set1_X509(X509_OBJECT *obj, X509 *x509);
OPENSSL_EXPORT int X509_OBJECT_set1_X509_CRL(X509_OBJECT *obj, X509_CRL *crl);

/* Stores. */
OPENSSL_EXPORT X509_STORE *X509_STORE_new(void);
/* Stores are reference counted: each successful call here needs its own X509_STORE_free, and the
   store goes away with the last reference. */
OPENSSL_EXPORT int X509_STORE_up_ref(X509_STORE *store);
OPENSSL_EXPORT void X509_STORE_free(X509_STORE *store);
OPENSSL_EXPORT int X509_STORE_lock(X509_STORE *store);
OPENSSL_EXPORT int X509_STORE_unlock(X509_STORE *store);
/* Returns the store's own list, not a copy. Lookups can add objects while another thread verifies,
   so hold X509_STORE_lock while walking it. */
OPENSSL_EXPORT STACK_OF(X509_OBJECT) *X509_STORE_get0_objects(X509_STORE *store);
/* The store takes its own reference, so the caller still frees |x509|. Whatever is added here
   becomes a candidate trust anchor for contexts using this store. */
OPENSSL_EXPORT int X509_STORE_add_cert(X509_STORE *store, X509 *x509);
OPENSSL_EXPORT int X509_STORE_add_crl(X509_STORE *store, X509_CRL *crl);
OPENSSL_EXPORT int X509_STORE_set_flags(X509_STORE *store, unsigned long flags);
OPENSSL_EXPORT int X509_STORE_set_depth(X509_STORE *store, int depth);
OPENSSL_EXPORT int X509_STORE_set_purpose(X509_STORE *store, int purpose);
OPENSSL_EXPORT int X509_STORE_set_trust(X509_STORE *store, int trust);
OPENSSL_EXPORT int X509_STORE_set1_param(X509_STORE *store, const X509_VERIFY_PARAM *param);
OPENSSL_EXPORT X509_VERIFY_PARAM *X509_STORE_get0_param(X509_STORE *store);
/* The callback gets ok = 0 when a check failed, with the details readable from the context.
   Returning non-zero lets verification go on despite the error, so a callback that returns 1
   unconditionally disables the checks; returning |ok| keeps the normal outcome. */
OPENSSL_EXPORT void X509_STORE_set_verify_cb(X509_STORE *store, X509_STORE_CTX_verify_cb cb);
OPENSSL_EXPORT X509_STORE_CTX_verify_cb X509_STORE_get_verify_cb(X509_STORE *store);
OPENSSL_EXPORT void X509_STORE_set_lookup_crls(X509_STORE *store,
                                               X509_STORE_CTX_lookup_crls_fn fn);
OPENSSL_EXPORT X509_STORE_CTX_lookup_crls_fn X509_STORE_get_lookup_crls(X509_STORE *store);
OPENSSL_EXPORT void X509_STORE_set_get_crl(X509_STORE *store, X509_STORE_CTX_get_crl_fn fn);
OPENSSL_EXPORT void X509_STORE_set_check_crl(X509_STORE *store, X509_STORE_CTX_check_crl_fn fn);
/* Reserves a slot for application data in stores and returns its index, or -1 on failure. The
   index is valid for all stores, so reserve it once and share it instead of calling this per
   store. */
OPENSSL_EXPORT int X509_STORE_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                               CRYPTO_EX_dup *dup_unused,
                                               CRYPTO_EX_free *free_func);
OPENSSL_EXPORT int X509_STORE_set_ex_data(X509_STORE *store, int idx, void *data);
OPENSSL_EXPORT void *X509_STORE_get_ex_data(X509_STORE *store, int idx);
/* Adds a file lookup and a hashed directory lookup in one call. Either path may be null, but
   giving neither is a failure. */
OPENSSL_EXPORT int X509_STORE_load_locations(X509_STORE *store, const char *file,
                                             const char *dir);
/* Uses the built-in certificate file and directory, unless the environment variables named by the
   *_env functions below point elsewhere. */
OPENSSL_EXPORT int X509_STORE_set_default_paths(X509_STORE *store);

/* Lookups. */
OPENSSL_EXPORT const X509_LOOKUP_METHOD *X509_LOOKUP_hash_dir(void);
/* The file method reads its certificates when the file is loaded. X509_LOOKUP_hash_dir instead
   searches its directories during verification, by a hash of the subject name, so its files must
   be named by that hash. */
OPENSSL_EXPORT const X509_LOOKUP_METHOD *X509_LOOKUP_file(void);
/* The returned lookup belongs to the store and is freed with it, so callers must not pass it to
   X509_LOOKUP_free. */
OPENSSL_EXPORT X509_LOOKUP *X509_STORE_add_lookup(X509_STORE *store,
                                                  const X509_LOOKUP_METHOD *method);
OPENSSL_EXPORT void X509_LOOKUP_free(X509_LOOKUP *lookup);
/* Common entry point behind the two helpers that follow: loading a file uses command
   X509_L_FILE_LOAD, adding a directory X509_L_ADD_DIR, with the path in |argc| and the
   X509_FILETYPE_* value in |argl|. */
OPENSSL_EXPORT int X509_LOOKUP_ctrl(X509_LOOKUP *lookup, int cmd, const char *argc, long argl,
                                    char **ret);
OPENSSL_EXPORT int X509_LOOKUP_add_dir(X509_LOOKUP *lookup, const char *path, int type);
OPENSSL_EXPORT int X509_LOOKUP_load_file(X509_LOOKUP *lookup, const char *file, int type);
/* Returns the number of certificates loaded, 0 on failure, so test for a positive value and not
   for 1. A PEM file may hold several certificates; an ASN1 file holds one. */
OPENSSL_EXPORT int X509_load_cert_file(X509_LOOKUP *lookup, const char *file, int type);
OPENSSL_EXPORT int X509_load_crl_file(X509_LOOKUP *lookup, const char *file, int type);
OPENSSL_EXPORT int X509_load_cert_crl_file(X509_LOOKUP *lookup, const char *file, int type);
OPENSSL_EXPORT const char *X509_get_default_cert_file_env(void);
OPENSSL_EXPORT const char *X509_get_default_cert_file(void);
OPENSSL_EXPORT const char *X509_get_default_cert_dir_env(void);
OPENSSL_EXPORT const char *X509_get_default_cert_dir(void);

/* Searches of a context's store. */
OPENSSL_EXPORT int X509_STORE_CTX_get_by_subject(X509_STORE_CTX *ctx, int type, X509_NAME *name,
                                                 X509_OBJECT *ret);
/* On success returns 1 and gives the caller a reference in *out that must be freed. Compare with 1
   explicitly, since a negative result reports an error and would pass a plain truth test. */
OPENSSL_EXPORT int X509_STORE_CTX_get1_issuer(X509 **out, X509_STORE_CTX *ctx, X509 *x);
OPENSSL_EXPORT STACK_OF(X509) *X509_STORE_CTX_get1_certs(X509_STORE_CTX *ctx, X509_NAME *name);
OPENSSL_EXPORT STACK_OF(X509_CRL) *X509_STORE_CTX_get1_crls(X509_STORE_CTX *ctx,
                                                            X509_NAME *name);

/* Verification contexts. */
OPENSSL_EXPORT X509_STORE_CTX *X509_STORE_CTX_new(void);
OPENSSL_EXPORT void X509_STORE_CTX_free(X509_STORE_CTX *ctx);
/* The store, leaf and |chain| must outlive the verification. |chain| offers untrusted certificates
   for path building; being listed there gives a certificate no trust. */
OPENSSL_EXPORT int X509_STORE_CTX_init(X509_STORE_CTX *ctx, X509_STORE *store, X509 *x509,
                                       STACK_OF(X509) *chain);
OPENSSL_EXPORT void X509_STORE_CTX_cleanup(X509_STORE_CTX *ctx);
/* Returns 1 when the chain verified. Zero and negative values both mean failure, so test with ">
   0" or "== 1"; the reason comes from X509_STORE_CTX_get_error. */
OPENSSL_EXPORT int X509_verify_cert(X509_STORE_CTX *ctx);
OPENSSL_EXPORT X509_STORE *X509_STORE_CTX_get0_store(X509_STORE_CTX *ctx);
OPENSSL_EXPORT int X509_STORE_CTX_get_error(X509_STORE_CTX *ctx);
OPENSSL_EXPORT void X509_STORE_CTX_set_error(X509_STORE_CTX *ctx, int err);
/* Gives the position in the chain the error refers to: 0 is the leaf, 1 its issuer, and so on
   upwards. */
OPENSSL_EXPORT int X509_STORE_CTX_get_error_depth(X509_STORE_CTX *ctx);
OPENSSL_EXPORT X509 *X509_STORE_CTX_get_current_cert(X509_STORE_CTX *ctx);
OPENSSL_EXPORT X509 *X509_STORE_CTX_get0_current_issuer(X509_STORE_CTX *ctx);
OPENSSL_EXPORT X509_CRL *X509_STORE_CTX_get0_current_crl(X509_STORE_CTX *ctx);
OPENSSL_EXPORT X509 *X509_STORE_CTX_get0_cert(X509_STORE_CTX *ctx);
OPENSSL_EXPORT STACK_OF(X509) *X509_STORE_CTX_get0_untrusted(X509_STORE_CTX *ctx);
OPENSSL_EXPORT X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(X509_STORE_CTX *ctx);
OPENSSL_EXPORT STACK_OF(X509) *X509_STORE_CTX_get0_chain(X509_STORE_CTX *ctx);
/* Same borrowed chain as X509_STORE_CTX_get0_chain despite the missing 0 in its name.
   X509_STORE_CTX_get1_chain returns a new stack with its own references, which is the one to use
   when the chain must survive cleanup. */
OPENSSL_EXPORT STACK_OF(X509) *X509_STORE_CTX_get_chain(X509_STORE_CTX *ctx);
OPENSSL_EXPORT STACK_OF(X509) *X509_STORE_CTX_get1_chain(X509_STORE_CTX *ctx);
/* Non-null when this context was created inside another one, to validate the path of a CRL's
   issuer. */
OPENSSL_EXPORT X509_STORE_CTX *X509_STORE_CTX_get0_parent_ctx(X509_STORE_CTX *ctx);
OPENSSL_EXPORT void X509_STORE_CTX_set_cert(X509_STORE_CTX *ctx, X509 *x);
/* Despite the 0 in its name this only borrows the stack: the caller keeps ownership and must keep
   it alive until verification ends. The CRL and trusted stack setters below behave alike. */
OPENSSL_EXPORT void X509_STORE_CTX_set0_untrusted(X509_STORE_CTX *ctx, STACK_OF(X509) *sk);
OPENSSL_EXPORT void X509_STORE_CTX_set_chain(X509_STORE_CTX *ctx, STACK_OF(X509) *sk);
OPENSSL_EXPORT void X509_STORE_CTX_set0_crls(X509_STORE_CTX *ctx, STACK_OF(X509_CRL) *sk);
/* Makes |sk| the source of trusted issuers in place of the store's certificates. */
OPENSSL_EXPORT void X509_STORE_CTX_set0_trusted_stack(X509_STORE_CTX *ctx, STACK_OF(X509) *sk);
OPENSSL_EXPORT void X509_STORE_CTX_trusted_stack(X509_STORE_CTX *ctx, STACK_OF(X509) *sk);
/* Unlike the stack setters, this does take ownership: the context frees |param|, and the
   parameters it held before are released. */
OPENSSL_EXPORT void X509_STORE_CTX_set0_param(X509_STORE_CTX *ctx, X509_VERIFY_PARAM *param);
/* Looks |name| up among the predefined parameter sets and inherits from it, so values already set
   on the context stay. */
OPENSSL_EXPORT int X509_STORE_CTX_set_default(X509_STORE_CTX *ctx, const char *name);
OPENSSL_EXPORT void X509_STORE_CTX_set_flags(X509_STORE_CTX *ctx, unsigned long flags);
OPENSSL_EXPORT void X509_STORE_CTX_set_depth(X509_STORE_CTX *ctx, int depth);
OPENSSL_EXPORT void X509_STORE_CTX_set_time(X509_STORE_CTX *ctx, unsigned long flags, time_t t);
OPENSSL_EXPORT void X509_STORE_CTX_set_time_posix(X509_STORE_CTX *ctx, unsigned long flags,
                                                  int64_t t);
OPENSSL_EXPORT int X509_STORE_CTX_set_purpose(X509_STORE_CTX *ctx, int purpose);
OPENSSL_EXPORT int X509_STORE_CTX_set_trust(X509_STORE_CTX *ctx, int trust);
OPENSSL_EXPORT void X509_STORE_CTX_set_verify_cb(X509_STORE_CTX *ctx,
                                                 X509_STORE_CTX_verify_cb verify_cb);
OPENSSL_EXPORT int X509_STORE_CTX_add_custom_crit_oid(X509_STORE_CTX *ctx, ASN1_OBJECT *oid);
/* Installs the callback that judges OIDs registered with X509_STORE_CTX_add_custom_crit_oid. A
   critical extension nobody handles has to fail the certificate, which is what
   X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION reports. */
OPENSSL_EXPORT void X509_STORE_CTX_set_verify_crit_oids(
    X509_STORE_CTX *ctx, X509_STORE_CTX_verify_crit_oids_cb verify_custom_crit_oids);
OPENSSL_EXPORT int X509_STORE_CTX_get_ex_new_index(long argl, void *argp,
                                                   CRYPTO_EX_unused *unused,
                                                   CRYPTO_EX_dup *dup_unused,
                                                   CRYPTO_EX_free *free_func);
OPENSSL_EXPORT int X509_STORE_CTX_set_ex_data(X509_STORE_CTX *ctx, int idx, void *data);
OPENSSL_EXPORT void *X509_STORE_CTX_get_ex_data(X509_STORE_CTX *ctx, int idx);

/* Time comparisons and adjustments. */
OPENSSL_EXPORT int X509_cmp_time(const ASN1_TIME *s, const time_t *t);
/* Negative means |s| is at or before |t|, positive means later, and 0 signals an unparsable time,
   not equality. Code that treats 0 as "equal" would accept a malformed date. */
OPENSSL_EXPORT int X509_cmp_time_posix(const ASN1_TIME *s, int64_t t);
OPENSSL_EXPORT int X509_cmp_current_time(const ASN1_TIME *s);
OPENSSL_EXPORT ASN1_TIME *X509_gmtime_adj(ASN1_TIME *s, long offset_sec);
OPENSSL_EXPORT ASN1_TIME *X509_time_adj(ASN1_TIME *s, long offset_sec, const time_t *t);
/* Splits the offset into days and seconds because a 32-bit long runs out after 2147483647 / 86400
   = 24855 days, about 68 years. A null |s| makes the function allocate the result. */
OPENSSL_EXPORT ASN1_TIME *X509_time_adj_ex(ASN1_TIME *s, int offset_day, long offset_sec,
                                           const time_t *t);

/* Certificate policy processing over a built chain: 0, or a verification error code with the
 * certificate concerned in |*out_current_cert| (null when none applies). */
OPENSSL_EXPORT int X509_policy_check(const STACK_OF(X509) *certs,
                                     const STACK_OF(ASN1_OBJECT) *user_policies,
                                     unsigned long flags, X509 **out_current_cert);

#if defined(__cplusplus)
}
#endif

#endif
