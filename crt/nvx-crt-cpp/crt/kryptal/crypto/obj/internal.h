#ifndef KRYPTAL_CRYPTO_OBJ_INTERNAL_H
#define KRYPTAL_CRYPTO_OBJ_INTERNAL_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* An object identifier: its number (0 for an object built from bare OID bytes), names and
 * encoded content bytes. */
struct asn1_object_st {
  const char *sn, *ln;
  int nid;
  int length;
  const unsigned char *data;
  int flags;
};

#if defined(__cplusplus)
}
#endif

#endif
