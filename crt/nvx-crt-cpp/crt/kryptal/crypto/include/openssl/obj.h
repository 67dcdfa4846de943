#ifndef KRYPTAL_HEADER_OBJ_H
#define KRYPTAL_HEADER_OBJ_H

/* The object-identifier table: numbers (NIDs), short and long names and OIDs of the known
 * objects, objects registered at run time, and the signature-algorithm triples. */

#include <openssl/base.h>
#include <openssl/bytestring.h>
#include <openssl/nid.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define OBJ_R_UNKNOWN_NID 100
#define OBJ_R_INVALID_OID_STRING 101

/* Lookups between the four forms. */
OPENSSL_EXPORT ASN1_OBJECT *OBJ_nid2obj(int nid);
OPENSSL_EXPORT const ASN1_OBJECT *OBJ_get_undef(void);
OPENSSL_EXPORT const char *OBJ_nid2sn(int nid);
OPENSSL_EXPORT const char *OBJ_nid2ln(int nid);
OPENSSL_EXPORT int OBJ_nid2cbb(CBB *out, int nid);
OPENSSL_EXPORT int OBJ_obj2nid(const ASN1_OBJECT *obj);
OPENSSL_EXPORT int OBJ_cbs2nid(const CBS *cbs);
OPENSSL_EXPORT int OBJ_sn2nid(const char *short_name);
OPENSSL_EXPORT int OBJ_ln2nid(const char *long_name);
OPENSSL_EXPORT int OBJ_txt2nid(const char *s);

/* Text forms. */
OPENSSL_EXPORT ASN1_OBJECT *OBJ_txt2obj(const char *s, int dont_search_names);
OPENSSL_EXPORT int OBJ_obj2txt(char *out, int out_len, const ASN1_OBJECT *obj,
                               int always_return_oid);

/* Records. */
OPENSSL_EXPORT ASN1_OBJECT *OBJ_dup(const ASN1_OBJECT *obj);
OPENSSL_EXPORT int OBJ_cmp(const ASN1_OBJECT *a, const ASN1_OBJECT *b);
/* The encoded content bytes of an object identifier and their count; null and 0 for a null
 * object. */
OPENSSL_EXPORT const uint8_t *OBJ_get0_data(const ASN1_OBJECT *obj);
OPENSSL_EXPORT size_t OBJ_length(const ASN1_OBJECT *obj);

/* Run-time registration. */
OPENSSL_EXPORT int OBJ_create(const char *oid, const char *short_name, const char *long_name);
OPENSSL_EXPORT void OBJ_cleanup(void);

/* Signature algorithms as digest and key type. */
OPENSSL_EXPORT int OBJ_find_sigid_algs(int sign_nid, int *out_digest_nid, int *out_pkey_nid);
OPENSSL_EXPORT int OBJ_find_sigid_by_algs(int *out_sign_nid, int digest_nid, int pkey_nid);

#if defined(__cplusplus)
}
#endif

#endif
