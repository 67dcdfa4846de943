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

#if defined(__cplusplus)
}
#endif

#endif
