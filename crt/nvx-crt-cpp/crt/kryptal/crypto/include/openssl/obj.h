#ifndef KRYPTAL_HEADER_OBJ_H
#define KRYPTAL_HEADER_OBJ_H

/* Object numbers and names. */

#include <openssl/base.h>
#include <openssl/nid.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The short name of |nid|, or null for a number the table does not know. */
OPENSSL_EXPORT const char *OBJ_nid2sn(int nid);

/* The encoded content bytes of an object identifier and their count; null and 0 for a null
 * object. */
OPENSSL_EXPORT const uint8_t *OBJ_get0_data(const ASN1_OBJECT *obj);
OPENSSL_EXPORT size_t OBJ_length(const ASN1_OBJECT *obj);

#if defined(__cplusplus)
}
#endif

#endif
