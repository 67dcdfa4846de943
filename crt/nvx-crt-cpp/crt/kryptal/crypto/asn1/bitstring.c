/* BIT STRING values. */

#include <openssl/asn1.h>

#include <limits.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

int ASN1_BIT_STRING_set(ASN1_BIT_STRING *x, const unsigned char *d, ossl_ssize_t len) {
  return ASN1_STRING_set(x, d, len);
}

int asn1_bit_string_length(const ASN1_BIT_STRING *str, uint8_t *out_padding_bits) {
  int len = str->length;
  if (str->flags & ASN1_STRING_FLAG_BITS_LEFT) {
    /* The count was given explicitly; an empty string has none. */
    *out_padding_bits = len == 0 ? 0 : (uint8_t)(str->flags & 0x07);
    return len;
  }
  /* Otherwise trailing zero bytes are dropped and the count follows from the last byte. */
  while (len > 0 && str->data[len - 1] == 0) {
    len--;
  }
  uint8_t padding_bits = 0;
  if (len > 0) {
    uint8_t last = str->data[len - 1];
    for (; padding_bits < 7; padding_bits++) {
      if (last & (1u << padding_bits)) {
        break;
      }
    }
  }
  *out_padding_bits = padding_bits;
  return len;
}

int ASN1_BIT_STRING_num_bytes(const ASN1_BIT_STRING *str, size_t *out) {
  uint8_t padding_bits;
  int len = asn1_bit_string_length(str, &padding_bits);
  if (padding_bits != 0) {
    return 0;
  }
  *out = (size_t)len;
  return 1;
}

int i2c_ASN1_BIT_STRING(const ASN1_BIT_STRING *a, unsigned char **pp) {
  if (a == NULL) {
    return 0;
  }
  uint8_t bits;
  int len = asn1_bit_string_length(a, &bits);
  if (len > INT_MAX - 1) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_OVERFLOW);
    return 0;
  }
  int ret = 1 + len;
  if (pp == NULL) {
    return ret;
  }
  uint8_t *p = *pp;
  *(p++) = bits;
  if (len > 0) {
    memcpy(p, a->data, (size_t)len);
    p += len;
    /* The unused bits are written as zero. */
    p[-1] &= (uint8_t)(0xff << bits);
  }
  *pp = p;
  return ret;
}

ASN1_BIT_STRING *c2i_ASN1_BIT_STRING(ASN1_BIT_STRING **out, const unsigned char **inp,
                                     long len) {
  if (len < 1) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_STRING_TOO_SHORT);
    return NULL;
  }
  if (len > INT_MAX) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_STRING_TOO_LONG);
    return NULL;
  }
  const uint8_t *p = *inp;
  uint8_t padding = *(p++);
  len--;
  if (padding > 7) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
    return NULL;
  }
  /* Unused bits must be zero, and there are none without a data byte. */
  if (padding != 0 && (len == 0 || (p[len - 1] & ((1u << padding) - 1)) != 0)) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_BIT_STRING_PADDING);
    return NULL;
  }

  ASN1_BIT_STRING *ret;
  if (out == NULL || *out == NULL) {
    ret = ASN1_BIT_STRING_new();
    if (ret == NULL) {
      return NULL;
    }
  } else {
    ret = *out;
  }
  uint8_t *s = NULL;
  if (len > 0) {
    s = OPENSSL_memdup(p, (size_t)len);
    if (s == NULL) {
      if (out == NULL || *out != ret) {
        ASN1_BIT_STRING_free(ret);
      }
      return NULL;
    }
  }
  ret->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  ret->flags |= ASN1_STRING_FLAG_BITS_LEFT | padding;
  ret->type = V_ASN1_BIT_STRING;
  ASN1_STRING_set0(ret, s, (int)len);
  *inp = p + len;
  if (out != NULL) {
    *out = ret;
  }
  return ret;
}

int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING *a, int n, int value) {
  if (a == NULL || n < 0) {
    return 0;
  }
  int w = n / 8;
  uint8_t v = (uint8_t)(1u << (7 - (n & 0x07)));
  uint8_t iv = (uint8_t)~v;
  if (!value) {
    v = 0;
  }
  /* From now on the count of unused bits is derived from the data. */
  a->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);

  if (a->length < w + 1 || a->data == NULL) {
    if (!value) {
      return 1; /* Clearing a bit beyond the data changes nothing. */
    }
    uint8_t *c = OPENSSL_realloc(a->data, (size_t)w + 1);
    if (c == NULL) {
      return 0;
    }
    if (w + 1 - a->length > 0) {
      memset(c + a->length, 0, (size_t)(w + 1 - a->length));
    }
    a->data = c;
    a->length = w + 1;
  }
  a->data[w] = (uint8_t)((a->data[w] & iv) | v);
  while (a->length > 0 && a->data[a->length - 1] == 0) {
    a->length--;
  }
  return 1;
}

int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING *a, int n) {
  if (a == NULL || a->data == NULL || n < 0) {
    return 0;
  }
  int w = n / 8;
  uint8_t v = (uint8_t)(1u << (7 - (n & 0x07)));
  if (a->length < w + 1) {
    return 0;
  }
  return (a->data[w] & v) != 0;
}

int ASN1_BIT_STRING_check(const ASN1_BIT_STRING *a, const unsigned char *flags,
                          int flags_len) {
  if (a == NULL || a->data == NULL) {
    return 1;
  }
  /* Every bit set in |a| must be set in |flags|; bits past |flags_len| count as clear. */
  for (int i = 0; i < a->length; i++) {
    uint8_t mask = i < flags_len ? flags[i] : 0;
    if ((a->data[i] & ~mask) != 0) {
      return 0;
    }
  }
  return 1;
}
