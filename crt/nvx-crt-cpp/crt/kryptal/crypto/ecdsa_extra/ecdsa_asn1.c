/* The DER form of an ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }, and its largest
 * size for an order of a given length. */

#include <openssl/ecdsa.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/ec/internal.h"

/* Reads, writes and sizes DER signatures. ECDSA_SIG_parse and ECDSA_SIG_marshal do the format
   work, and the bytes, d2i and i2d functions wrap them for plain buffers. ECDSA_size feeds the
   byte length of the key's order to ECDSA_SIG_max_len, where 0 means no size could be given. */
size_t ECDSA_size(const EC_KEY *key) {
  if (key == NULL) {
    return 0;
  }
  const EC_GROUP *group = EC_KEY_get0_group(key);
  if (group == NULL) {
    return 0;
  }
  return ECDSA_SIG_max_len((size_t)BN_num_bytes(EC_GROUP_get0_order(group)));
}

ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs) {
  ECDSA_SIG *ret = ECDSA_SIG_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !BN_parse_asn1_unsigned(&child, ret->r) ||
      !BN_parse_asn1_unsigned(&child, ret->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(ret);
    return NULL;
  }
  return ret;
}

/* Unlike ECDSA_SIG_parse and d2i_ECDSA_SIG, this requires the signature to fill the whole input. */
ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  ECDSA_SIG *ret = ECDSA_SIG_parse(&cbs);
  if (ret == NULL || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(ret);
    return NULL;
  }
  return ret;
}

int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, sig->r) ||
      !BN_marshal_asn1(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len, const ECDSA_SIG *sig) {
  CBB cbb;
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !ECDSA_SIG_marshal(&cbb, sig) ||
      !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

/* The bytes of a DER length field for a length of |len|. */
static size_t der_len_len(size_t len) {
  if (len < 0x80) {
    return 1;
  }
  /* Long form: one leading byte plus one per byte of the length, so 0x80 takes 2 and 0x100 takes
     3. */
  size_t ret = 1;
  while (len > 0) {
    ret++;
    len >>= 8;
  }
  return ret;
}

/* The largest value of the signed size type. */
static const size_t kMaxSignedSize = ((size_t)-1) >> 1;

size_t ECDSA_SIG_max_len(size_t order_len) {
  /* Each integer may carry one leading zero byte. */
  if (order_len >= kMaxSignedSize - 16) {
    return 0;
  }
  /* For a 32-byte order this is 1 + 1 + 1 + 32 = 35. Two of them make 70, and the SEQUENCE header
     adds 2, giving 72. A 66-byte order gives 138 plus a 3-byte header, 141. */
  size_t integer_len = 1 /* tag */ + der_len_len(order_len + 1) + 1 + order_len;
  if (integer_len < order_len || integer_len > kMaxSignedSize / 2) {
    return 0;
  }
  size_t value_len = 2 * integer_len;
  size_t ret = 1 /* tag */ + der_len_len(value_len);
  if (ret + value_len < ret) {
    return 0;
  }
  return ret + value_len;
}

/* Moves *inp and replaces *out only on success. */
ECDSA_SIG *d2i_ECDSA_SIG(ECDSA_SIG **out, const uint8_t **inp, long len) {
  if (len < 0) {
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  ECDSA_SIG *ret = ECDSA_SIG_parse(&cbs);
  if (ret == NULL) {
    return NULL;
  }
  if (out != NULL) {
    ECDSA_SIG_free(*out);
    *out = ret;
  }
  *inp = CBS_data(&cbs);
  return ret;
}

int i2d_ECDSA_SIG(const ECDSA_SIG *sig, uint8_t **outp) {
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !ECDSA_SIG_marshal(&cbb, sig)) {
    CBB_cleanup(&cbb);
    return -1;
  }
  return CBB_finish_i2d(&cbb, outp);
}
