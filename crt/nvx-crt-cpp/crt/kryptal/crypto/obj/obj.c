/* The object table: for now the cipher objects the cipher descriptors name. */

#include <openssl/obj.h>

#include <stddef.h>

#include "internal.h"

typedef struct {
  int nid;
  const char *short_name;
} obj_entry;

/* Sorted by number. */
static const obj_entry kObjects[] = {
    {NID_aes_128_ecb, SN_aes_128_ecb},     {NID_aes_128_cbc, SN_aes_128_cbc},
    {NID_aes_128_ofb128, SN_aes_128_ofb128}, {NID_aes_192_ecb, SN_aes_192_ecb},
    {NID_aes_192_cbc, SN_aes_192_cbc},     {NID_aes_192_ofb128, SN_aes_192_ofb128},
    {NID_aes_256_ecb, SN_aes_256_ecb},     {NID_aes_256_cbc, SN_aes_256_cbc},
    {NID_aes_256_ofb128, SN_aes_256_ofb128}, {NID_id_aes256_wrap, SN_id_aes256_wrap},
    {NID_aes_128_gcm, SN_aes_128_gcm},     {NID_aes_192_gcm, SN_aes_192_gcm},
    {NID_aes_256_gcm, SN_aes_256_gcm},     {NID_aes_128_ctr, SN_aes_128_ctr},
    {NID_aes_192_ctr, SN_aes_192_ctr},     {NID_aes_256_ctr, SN_aes_256_ctr},
};

const char *OBJ_nid2sn(int nid) {
  size_t lo = 0, hi = sizeof(kObjects) / sizeof(kObjects[0]);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (kObjects[mid].nid == nid) {
      return kObjects[mid].short_name;
    }
    if (kObjects[mid].nid < nid) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return NULL;
}

const uint8_t *OBJ_get0_data(const ASN1_OBJECT *obj) {
  if (obj == NULL) {
    return NULL;
  }
  return obj->data;
}

size_t OBJ_length(const ASN1_OBJECT *obj) {
  if (obj == NULL || obj->length < 0) {
    return 0;
  }
  return (size_t)obj->length;
}
