/* ASN1_STRING: the value of every string-like universal type. */

#include <openssl/asn1.h>

#include <limits.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

ASN1_STRING *ASN1_STRING_new(void) { return ASN1_STRING_type_new(V_ASN1_OCTET_STRING); }

/* The new string has NULL data and zero length and flags; the buffer is allocated when a value is
   set. */
ASN1_STRING *ASN1_STRING_type_new(int type) {
  ASN1_STRING *ret = OPENSSL_zalloc(sizeof(ASN1_STRING));
  if (ret == NULL) {
    return NULL;
  }
  ret->type = type;
  return ret;
}

void ASN1_STRING_free(ASN1_STRING *str) {
  if (str == NULL) {
    return;
  }
  OPENSSL_free(str->data);
  OPENSSL_free(str);
}

void ASN1_STRING_clear_free(ASN1_STRING *str) {
  /* The allocator wipes every block it frees. */
  ASN1_STRING_free(str);
}

/* Stores a copy of the value with a terminating zero that length does not count. A negative len_s
   means that the source is a C string. NULL data with a length of zero or more sets the length and
   makes room, but writes no contents. On failure the string is unchanged. */
int ASN1_STRING_set(ASN1_STRING *str, const void *_data, ossl_ssize_t len_s) {
  const char *data = _data;
  size_t len;
  if (len_s < 0) {
    if (data == NULL) {
      return 0;
    }
    len = strlen(data);
  } else {
    len = (size_t)len_s;
  }
  if (len > ASN1_STRING_MAX_LEN) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_OVERFLOW);
    return 0;
  }
  /* The source may lie in the string's own buffer, which growing can move. */
  const int from_self = data != NULL && str->data != NULL && str->length >= 0 &&
                        (const unsigned char *)data >= str->data &&
                        (const unsigned char *)data <= str->data + str->length;
  const size_t self_offset = from_self ? (size_t)((const unsigned char *)data - str->data) : 0;
  /* An equal length also reallocates, because the terminator needs one more octet. A shorter value
     reuses the buffer: 4 octets and a terminator fit where 5 octets were. */
  if (str->data == NULL || str->length < 0 || (size_t)str->length <= len) {
    unsigned char *c = OPENSSL_realloc(str->data, len + 1);
    if (c == NULL) {
      return 0;
    }
    str->data = c;
    if (from_self) {
      data = (const char *)c + self_offset;
    }
  }
  str->length = (int)len;
  if (data != NULL) {
    /* The source can overlap the destination when it comes from the same buffer, so memcpy would
       not do. */
    memmove(str->data, data, len);
    str->data[len] = '\0';
  }
  return 1;
}

/* Takes ownership of data without copying it, so it must come from the OPENSSL allocator, which
   frees it later. No terminator is added, and the type stays as it was. */
void ASN1_STRING_set0(ASN1_STRING *str, void *data, int len) {
  OPENSSL_free(str->data);
  str->data = data;
  str->length = len;
}

int ASN1_STRING_copy(ASN1_STRING *dst, const ASN1_STRING *str) {
  if (str == NULL) {
    return 0;
  }
  if (!ASN1_STRING_set(dst, str->data, str->length)) {
    return 0;
  }
  /* Set after the contents were copied, so a failed copy leaves dst with its old type and flags. */
  dst->type = str->type;
  dst->flags = str->flags;
  return 1;
}

ASN1_STRING *ASN1_STRING_dup(const ASN1_STRING *str) {
  if (str == NULL) {
    return NULL;
  }
  /* Starts out as an OCTET STRING; ASN1_STRING_copy then gives it the type of the source. */
  ASN1_STRING *ret = ASN1_STRING_new();
  if (ret == NULL) {
    return NULL;
  }
  if (!ASN1_STRING_copy(ret, str)) {
    ASN1_STRING_free(ret);
    return NULL;
  }
  return ret;
}

/* Orders by length first, then unused bits, contents and type, so this is not dictionary order:
   the single octet 02 sorts before 01 01. */
int ASN1_STRING_cmp(const ASN1_STRING *a, const ASN1_STRING *b) {
  /* Bit strings compare by their encoded form, so that the unused bits count. */
  int a_length = a->length, b_length = b->length;
  uint8_t a_padding = 0, b_padding = 0;
  if (a->type == V_ASN1_BIT_STRING) {
    a_length = asn1_bit_string_length(a, &a_padding);
  }
  if (b->type == V_ASN1_BIT_STRING) {
    b_length = asn1_bit_string_length(b, &b_padding);
  }
  if (a_length < b_length) {
    return -1;
  }
  if (a_length > b_length) {
    return 1;
  }
  /* More unused bits means fewer bits in the string. */
  if (a_padding > b_padding) {
    return -1;
  }
  if (a_padding < b_padding) {
    return 1;
  }
  /* An empty string may have NULL data, which must not reach memcmp. */
  int ret = a_length == 0 ? 0 : memcmp(a->data, b->data, (size_t)a_length);
  if (ret != 0) {
    return ret;
  }
  /* The type decides last, so equal contents of different types do not compare as equal. */
  if (a->type < b->type) {
    return -1;
  }
  if (a->type > b->type) {
    return 1;
  }
  return 0;
}

int ASN1_STRING_length(const ASN1_STRING *str) { return str->length; }
int ASN1_STRING_type(const ASN1_STRING *str) { return str->type; }
/* The buffer still belongs to the string, and setting a new value can move or free it. */
unsigned char *ASN1_STRING_data(ASN1_STRING *str) { return str->data; }
const unsigned char *ASN1_STRING_get0_data(const ASN1_STRING *str) { return str->data; }

ASN1_OCTET_STRING *ASN1_OCTET_STRING_dup(const ASN1_OCTET_STRING *x) {
  return ASN1_STRING_dup(x);
}

int ASN1_OCTET_STRING_cmp(const ASN1_OCTET_STRING *a, const ASN1_OCTET_STRING *b) {
  return ASN1_STRING_cmp(a, b);
}

/* Follows ASN1_STRING_set, so a negative len reads d as a C string. */
int ASN1_OCTET_STRING_set(ASN1_OCTET_STRING *x, const unsigned char *d, int len) {
  return ASN1_STRING_set(x, d, len);
}
