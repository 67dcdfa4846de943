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

/* |flags| bits: what of the record is heap-owned. Built-in records have none. */
#define ASN1_OBJECT_FLAG_DYNAMIC 0x01
#define ASN1_OBJECT_FLAG_DYNAMIC_STRINGS 0x04
#define ASN1_OBJECT_FLAG_DYNAMIC_DATA 0x08

#if defined(__cplusplus)
}
#endif

#endif
