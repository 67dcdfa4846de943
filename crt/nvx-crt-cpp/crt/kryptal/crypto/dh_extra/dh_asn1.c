/* The PKCS #3 DHparameter encoding: SEQUENCE { prime, base, privateValueLength OPTIONAL }. */

#include <openssl/dh.h>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>

#include "../fipsmodule/dh/internal.h"

/* Converts between DH objects and DER, with d2i_DHparams and i2d_DHparams wrapping the CBS and CBB
   routines. parse_integer stores the new number in the DH field before parsing into it, so when
   parsing fails, freeing the DH releases it too. Decoded parameters must also pass
   dh_check_params_fast before a caller sees them. */
static int parse_integer(CBS *cbs, BIGNUM **out) {
  *out = BN_new();
  if (*out == NULL) {
    return 0;
  }
  return BN_parse_asn1_unsigned(cbs, *out);
}

DH *DH_parse_parameters(CBS *cbs) {
  DH *ret = DH_new();
  if (ret == NULL) {
    return NULL;
  }
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->p) ||
      !parse_integer(&child, &ret->g)) {
    goto err;
  }
  uint64_t priv_length;
  if (CBS_len(&child) != 0) {
    if (!CBS_get_asn1_uint64(&child, &priv_length) || priv_length > UINT32_MAX) {
      goto err;
    }
    /* An absent length leaves the field as DH_new set it; DH_marshal_parameters treats 0 as absent
       and omits the element. */
    ret->priv_length = (unsigned)priv_length;
  }
  if (CBS_len(&child) != 0 || !dh_check_params_fast(ret)) {
    goto err;
  }
  return ret;

err:
  OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
  DH_free(ret);
  return NULL;
}

int DH_marshal_parameters(CBB *cbb, const DH *dh) {
  if (dh->p == NULL || dh->g == NULL) {
    OPENSSL_PUT_ERROR(DH, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, dh->p) ||
      !BN_marshal_asn1(&child, dh->g) ||
      (dh->priv_length != 0 && !CBB_add_asn1_uint64(&child, dh->priv_length)) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DH, DH_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

DH *d2i_DHparams(DH **out, const uint8_t **inp, long len) {
  if (len < 0) {
    return NULL;
  }
  CBS cbs;
  CBS_init(&cbs, *inp, (size_t)len);
  DH *ret = DH_parse_parameters(&cbs);
  if (ret == NULL) {
    return NULL;
  }
  if (out != NULL) {
    /* Reached only after a successful parse, so on failure the caller's object and input pointer
       are both untouched. */
    DH_free(*out);
    *out = ret;
  }
  *inp = CBS_data(&cbs);
  return ret;
}

int i2d_DHparams(const DH *dh, uint8_t **outp) {
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !DH_marshal_parameters(&cbb, dh)) {
    CBB_cleanup(&cbb);
    return -1;
  }
  return CBB_finish_i2d(&cbb, outp);
}
