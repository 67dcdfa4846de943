/* Encoding and decoding through streams, copies, and values packed in OCTET STRINGs. */

#include <openssl/asn1t.h>

#include <limits.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Moves values between memory and streams by way of a complete temporary DER buffer. Writers
   encode first and then send the buffer; readers fetch one whole element and then decode it. The
   FILE variants wrap the stream in a short-lived BIO and call the BIO variants. Copies are made by
   encoding and decoding again, and pack and unpack do half of that each, with an ASN1_STRING
   holding the bytes. */
int ASN1_i2d_bio(i2d_of_void *i2d, BIO *out, const void *in) {
  if (i2d == NULL || out == NULL || in == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* A first call without a buffer only measures; the second one writes. */
  int size = i2d(in, NULL);
  if (size <= 0) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  unsigned char *buffer = OPENSSL_malloc((size_t)size);
  if (buffer == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  /* The encoder advances the pointer it is given, so a separate cursor keeps buffer valid for the
     write and the free. */
  unsigned char *outp = buffer;
  int ret = i2d(in, &outp);
  if (ret < 0 || ret > size) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_BUFFER_TOO_SMALL);
    OPENSSL_free(buffer);
    return 0;
  }
  ret = BIO_write_all(out, buffer, (size_t)size);
  OPENSSL_free(buffer);
  return ret;
}

int ASN1_item_i2d_bio(const ASN1_ITEM *it, BIO *out, const void *x) {
  unsigned char *b = NULL;
  /* Starting from a null pointer makes the encoder allocate the buffer, so a b that is still null
     means it failed. */
  int n = ASN1_item_i2d(x, &b, it);
  if (b == NULL) {
    return 0;
  }
  int ret = BIO_write_all(out, b, (size_t)n);
  OPENSSL_free(b);
  return ret;
}

int ASN1_item_i2d_fp(const ASN1_ITEM *it, FILE *out, const void *x) {
  /* BIO_NOCLOSE leaves the FILE open for the caller when the BIO is freed. */
  BIO *b = BIO_new_fp(out, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_BUF_LIB);
    return 0;
  }
  int ret = ASN1_item_i2d_bio(it, b, x);
  BIO_free(b);
  return ret;
}

void *ASN1_item_d2i_bio(const ASN1_ITEM *it, BIO *in, void *x) {
  uint8_t *data;
  size_t len;
  /* Reads one whole element, however the stream splits it. */
  if (!BIO_read_asn1(in, &data, &len, INT_MAX)) {
    return NULL;
  }
  const uint8_t *ptr = data;
  /* The INT_MAX limit on the read keeps len within range of the cast to long. */
  void *ret = ASN1_item_d2i(x, &ptr, (long)len, it);
  OPENSSL_free(data);
  return ret;
}

void *ASN1_item_d2i_fp(const ASN1_ITEM *it, FILE *in, void *x) {
  BIO *b = BIO_new_fp(in, BIO_NOCLOSE);
  if (b == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_BUF_LIB);
    return NULL;
  }
  void *ret = ASN1_item_d2i_bio(it, b, x);
  BIO_free(b);
  return ret;
}

/* The i2d callback must allocate when handed a null buffer pointer, because the buffer is freed
   here with OPENSSL_free. */
void *ASN1_dup(i2d_of_void *i2d, d2i_of_void *d2i, const void *input) {
  if (i2d == NULL || d2i == NULL || input == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  unsigned char *buf = NULL;
  int len = i2d(input, &buf);
  if (len < 0 || buf == NULL) {
    return NULL;
  }
  const unsigned char *p = buf;
  void *ret = d2i(NULL, &p, len);
  OPENSSL_free(buf);
  return ret;
}

void *ASN1_item_dup(const ASN1_ITEM *it, const void *x) {
  if (x == NULL) {
    return NULL;
  }
  unsigned char *b = NULL;
  long i = ASN1_item_i2d(x, &b, it);
  if (b == NULL) {
    return NULL;
  }
  const unsigned char *p = b;
  void *ret = ASN1_item_d2i(NULL, &p, i, it);
  OPENSSL_free(b);
  return ret;
}

void *ASN1_item_unpack(const ASN1_STRING *oct, const ASN1_ITEM *it) {
  const unsigned char *p = oct->data;
  void *ret = ASN1_item_d2i(NULL, &p, oct->length, it);
  /* The decoder stops after one element, so its cursor must be compared with the end to notice
     trailing bytes. */
  if (ret == NULL || p != oct->data + oct->length) {
    /* The value must use the whole string. */
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_DECODE_ERROR);
    ASN1_item_free(ret, it);
    return NULL;
  }
  return ret;
}

ASN1_STRING *ASN1_item_pack(void *obj, const ASN1_ITEM *it, ASN1_STRING **out) {
  uint8_t *new_data = NULL;
  int len = ASN1_item_i2d(obj, &new_data, it);
  if (len <= 0) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ENCODE_ERROR);
    return NULL;
  }
  ASN1_STRING *ret = NULL;
  if (out == NULL || *out == NULL) {
    ret = ASN1_STRING_new();
    if (ret == NULL) {
      OPENSSL_free(new_data);
      return NULL;
    }
  } else {
    ret = *out;
  }
  /* The string takes over new_data here, replacing its former contents, so the buffer must not be
     freed afterwards. */
  ASN1_STRING_set0(ret, new_data, len);
  if (out != NULL) {
    *out = ret;
  }
  return ret;
}
