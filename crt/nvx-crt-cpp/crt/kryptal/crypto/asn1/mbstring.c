/* Text in one of four encodings converted into the best-fitting string type. */

#include <openssl/asn1.h>

#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../bytestring/internal.h"
#include "internal.h"

/* Used when a caller passes mask 0: PrintableString, T61String, BMPString, UTF8String. */
#define DEFAULT_MASK (B_ASN1_PRINTABLESTRING | B_ASN1_T61STRING | B_ASN1_BMPSTRING | \
                      B_ASN1_UTF8STRING)

/* Chooses the simplest string type that can hold a text and converts the text to it.
   ASN1_mbstring_ncopy does the main work in two passes: the first decodes each character to narrow
   the mask of allowed types and to count, the second re-encodes for the chosen type.
   ASN1_STRING_to_UTF8 reuses it with a mask that allows UTF8String alone. UTF8_getc and UTF8_putc
   stand apart and code single characters with their own rules. */
int asn1_is_printable(uint32_t value) {
  if (value > 0x7f) {
    return 0;
  }
  return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') ||
         (value >= '0' && value <= '9') || value == ' ' || value == '\'' || value == '(' ||
         value == ')' || value == '+' || value == ',' || value == '-' || value == '.' ||
         value == '/' || value == ':' || value == '=' || value == '?';
}

int ASN1_mbstring_copy(ASN1_STRING **out, const unsigned char *in, ossl_ssize_t len,
                       int inform, unsigned long mask) {
  return ASN1_mbstring_ncopy(out, in, len, inform, mask, /*minsize=*/0, /*maxsize=*/0);
}

/* Returns the chosen V_ASN1_* type, or -1 on failure. The size limits count characters, not bytes,
   and a limit of 0 or less is not applied. When *out is set that string is refilled; otherwise a
   new one is stored there. */
int ASN1_mbstring_ncopy(ASN1_STRING **out, const unsigned char *in, ossl_ssize_t len,
                        int inform, unsigned long mask, ossl_ssize_t minsize,
                        ossl_ssize_t maxsize) {
  if (len < -1) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_FORMAT);
    return -1;
  }
  /* With -1 the input must be zero-terminated. Other lengths are taken as they are, so the text
     may then contain zero bytes. */
  if (len == -1) {
    len = (ossl_ssize_t)strlen((const char *)in);
  }
  if (mask == 0) {
    mask = DEFAULT_MASK;
  }

  /* The decoder and the error reported when it fails are chosen together from the input format. */
  int (*decode_func)(CBS *, uint32_t *);
  int error;
  switch (inform) {
    case MBSTRING_BMP:
      decode_func = cbs_get_ucs2_be;
      error = ASN1_R_INVALID_BMPSTRING;
      break;
    case MBSTRING_UNIV:
      decode_func = cbs_get_utf32_be;
      error = ASN1_R_INVALID_UNIVERSALSTRING;
      break;
    case MBSTRING_UTF8:
      decode_func = cbs_get_utf8;
      error = ASN1_R_INVALID_UTF8STRING;
      break;
    case MBSTRING_ASC:
      decode_func = cbs_get_latin1;
      error = ERR_R_INTERNAL_ERROR; /* Latin-1 never fails to decode. */
      break;
    default:
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_FORMAT);
      return -1;
  }

  /* Narrow the mask by the characters present, counting characters and UTF-8 bytes. */
  CBS cbs;
  CBS_init(&cbs, in, (size_t)len);
  size_t utf8_len = 0, nchar = 0;
  while (CBS_len(&cbs) != 0) {
    uint32_t c;
    if (!decode_func(&cbs, &c)) {
      OPENSSL_PUT_ERROR(ASN1, error);
      return -1;
    }
    if (nchar == 0 && (inform == MBSTRING_BMP || inform == MBSTRING_UNIV) && c == 0xfeff) {
      /* A byte-order mark would be read as part of the text. */
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_CHARACTERS);
      return -1;
    }
    /* Each test removes a type that cannot hold this character. With the default mask, U+00E9
       rules out PrintableString and leads to T61String, U+20AC also rules out T61String and leads
       to BMPString, and U+1F600 leaves only UTF8String. */
    if ((mask & B_ASN1_PRINTABLESTRING) && !asn1_is_printable(c)) {
      mask &= ~B_ASN1_PRINTABLESTRING;
    }
    if ((mask & B_ASN1_IA5STRING) && c > 0x7f) {
      mask &= ~B_ASN1_IA5STRING;
    }
    if ((mask & B_ASN1_T61STRING) && c > 0xff) {
      mask &= ~B_ASN1_T61STRING;
    }
    if ((mask & B_ASN1_BMPSTRING) && c > 0xffff) {
      mask &= ~B_ASN1_BMPSTRING;
    }
    /* UniversalString and UTF8String are not removed by the tests above, so a mask with either of
       them cannot run empty here. */
    if (!mask) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_CHARACTERS);
      return -1;
    }
    nchar++;
    utf8_len += cbb_get_utf8_len(c);
    /* Checking inside the loop stops an overlong text at the first character too many. */
    if (maxsize > 0 && nchar > (size_t)maxsize) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_STRING_TOO_LONG);
      ERR_add_error_dataf("maxsize=%zu", (size_t)maxsize);
      return -1;
    }
  }
  if (minsize > 0 && nchar < (size_t)minsize) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_STRING_TOO_SHORT);
    ERR_add_error_dataf("minsize=%zu", (size_t)minsize);
    return -1;
  }

  /* The output type by priority among what is left. */
  int str_type;
  /* These defaults serve the three one-byte types, which are all written as Latin-1; the wider
     types replace them in their own branches. */
  int (*encode_func)(CBB *, uint32_t) = cbb_add_latin1;
  size_t size_estimate = nchar;
  int outform = MBSTRING_ASC;
  if (mask & B_ASN1_PRINTABLESTRING) {
    str_type = V_ASN1_PRINTABLESTRING;
  } else if (mask & B_ASN1_IA5STRING) {
    str_type = V_ASN1_IA5STRING;
  } else if (mask & B_ASN1_T61STRING) {
    str_type = V_ASN1_T61STRING;
  } else if (mask & B_ASN1_BMPSTRING) {
    str_type = V_ASN1_BMPSTRING;
    outform = MBSTRING_BMP;
    encode_func = cbb_add_ucs2_be;
    size_estimate = 2 * nchar;
  } else if (mask & B_ASN1_UNIVERSALSTRING) {
    str_type = V_ASN1_UNIVERSALSTRING;
    encode_func = cbb_add_utf32_be;
    size_estimate = 4 * nchar;
    outform = MBSTRING_UNIV;
  } else if (mask & B_ASN1_UTF8STRING) {
    str_type = V_ASN1_UTF8STRING;
    outform = MBSTRING_UTF8;
    encode_func = cbb_add_utf8;
    size_estimate = utf8_len;
  } else {
    /* Reached when the mask still has bits, but none for a type this function can produce. */
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_CHARACTERS);
    return -1;
  }

  /* With no destination the call is a query: the text has been fully checked and only the type is
     reported. */
  if (out == NULL) {
    return str_type;
  }

  /* Records whether dest was allocated here, as the error path must not free a caller's string. */
  int free_dest = 0;
  ASN1_STRING *dest;
  if (*out != NULL) {
    dest = *out;
  } else {
    free_dest = 1;
    dest = ASN1_STRING_type_new(str_type);
    if (dest == NULL) {
      return -1;
    }
  }

  CBB cbb;
  /* Zeroing first lets the error path clean up the builder even when the jump comes before
     CBB_init. */
  CBB_zero(&cbb);
  /* The same encoding on both sides is copied unchanged. */
  if (inform == outform) {
    if (!ASN1_STRING_set(dest, in != NULL ? in : (const unsigned char *)"", len)) {
      goto err;
    }
    dest->type = str_type;
    *out = dest;
    return str_type;
  }
  if (!CBB_init(&cbb, size_estimate + 1)) {
    goto err;
  }
  CBS_init(&cbs, in, (size_t)len);
  /* The first pass already decoded this text and matched it to the type, so a failure now is
     reported as internal rather than as bad input. */
  while (CBS_len(&cbs) != 0) {
    uint32_t c;
    if (!decode_func(&cbs, &c) || !encode_func(&cbb, c)) {
      OPENSSL_PUT_ERROR(ASN1, ERR_R_INTERNAL_ERROR);
      goto err;
    }
  }
  uint8_t *data = NULL;
  size_t data_len;
  /* The extra zero byte terminates the text for C callers. It is part of data_len but is left out
     of the stored length, so two BMPString characters give data_len 5 and length 4. */
  if (!CBB_add_u8(&cbb, 0) || !CBB_finish(&cbb, &data, &data_len) || data_len < 1 ||
      data_len > INT_MAX) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_INTERNAL_ERROR);
    OPENSSL_free(data);
    goto err;
  }
  dest->type = str_type;
  /* Ownership of data passes to the string, which is why nothing is freed on this path. */
  ASN1_STRING_set0(dest, data, (int)(data_len - 1));
  *out = dest;
  return str_type;

err:
  if (free_dest) {
    ASN1_STRING_free(dest);
  }
  CBB_cleanup(&cbb);
  return -1;
}

int asn1_string_type_encoding(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
      return MBSTRING_UTF8;
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    /* T61String is read as plain Latin-1, matching how ASN1_mbstring_ncopy writes it. */
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_VISIBLESTRING:
      return MBSTRING_ASC;
    case V_ASN1_UNIVERSALSTRING:
      return MBSTRING_UNIV;
    case V_ASN1_BMPSTRING:
      return MBSTRING_BMP;
    default:
      return -1;
  }
}

/* Returns the length in bytes, without the terminator, or a negative value on failure. On success
   *out is a heap buffer that the caller must release with OPENSSL_free. */
int ASN1_STRING_to_UTF8(unsigned char **out, const ASN1_STRING *in) {
  if (in == NULL) {
    return -1;
  }
  int mbflag = asn1_string_type_encoding(in->type);
  if (mbflag == -1) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_TAG);
    return -1;
  }
  /* Pointing str at a local string makes the copy function fill it in place instead of allocating
     a string object. Only its data buffer outlives the call, handed over through *out. */
  ASN1_STRING stmp, *str = &stmp;
  stmp.data = NULL;
  stmp.length = 0;
  stmp.flags = 0;
  int ret = ASN1_mbstring_copy(&str, in->data, in->length, mbflag, B_ASN1_UTF8STRING);
  if (ret < 0) {
    return ret;
  }
  *out = stmp.data;
  if (*out == NULL) {
    /* An empty string still gives an allocated, terminated text. */
    *out = OPENSSL_zalloc(1);
    if (*out == NULL) {
      return -1;
    }
  }
  return stmp.length;
}

/* The legacy one-character UTF-8 coder, which accepts up to six bytes and checks neither
 * the range nor surrogates. */
int UTF8_getc(const unsigned char *str, int len, uint32_t *val) {
  /* The result is the number of bytes used, or 0 for no input. Failures are -1 for a cut-off
     sequence, -2 for a bad first byte, -3 for a bad continuation byte and -4 for a value that a
     shorter form could hold. */
  if (len <= 0) {
    return 0;
  }
  const unsigned char *p = str;
  uint32_t value;
  int ret;
  if ((*p & 0x80) == 0) {
    value = *p & 0x7f;
    ret = 1;
  } else if ((*p & 0xe0) == 0xc0) {
    if (len < 2) return -1;
    if ((p[1] & 0xc0) != 0x80) return -3;
    /* The first byte supplies the high 5 bits and the second the low 6: C3 A9 gives 3 << 6 | 0x29,
       which is 0xE9. */
    value = ((uint32_t)(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
    /* C1 81 would decode to 0x41, which fits in one byte, so it is refused as overlong. The longer
       forms make the same check with their own minimum. */
    if (value < 0x80) return -4;
    ret = 2;
  } else if ((*p & 0xf0) == 0xe0) {
    if (len < 3) return -1;
    if ((p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80) return -3;
    value = ((uint32_t)(p[0] & 0xf) << 12) | ((uint32_t)(p[1] & 0x3f) << 6) | (p[2] & 0x3f);
    if (value < 0x800) return -4;
    ret = 3;
  } else if ((*p & 0xf8) == 0xf0) {
    if (len < 4) return -1;
    if ((p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80 || (p[3] & 0xc0) != 0x80) return -3;
    value = ((uint32_t)(p[0] & 0x7) << 18) | ((uint32_t)(p[1] & 0x3f) << 12) |
            ((uint32_t)(p[2] & 0x3f) << 6) | (p[3] & 0x3f);
    if (value < 0x10000) return -4;
    ret = 4;
  } else if ((*p & 0xfc) == 0xf8) {
    if (len < 5) return -1;
    for (int i = 1; i < 5; i++) {
      if ((p[i] & 0xc0) != 0x80) return -3;
    }
    value = ((uint32_t)(p[0] & 0x3) << 24) | ((uint32_t)(p[1] & 0x3f) << 18) |
            ((uint32_t)(p[2] & 0x3f) << 12) | ((uint32_t)(p[3] & 0x3f) << 6) | (p[4] & 0x3f);
    if (value < 0x200000) return -4;
    ret = 5;
  } else if ((*p & 0xfe) == 0xfc) {
    if (len < 6) return -1;
    for (int i = 1; i < 6; i++) {
      if ((p[i] & 0xc0) != 0x80) return -3;
    }
    value = ((uint32_t)(p[0] & 0x1) << 30) | ((uint32_t)(p[1] & 0x3f) << 24) |
            ((uint32_t)(p[2] & 0x3f) << 18) | ((uint32_t)(p[3] & 0x3f) << 12) |
            ((uint32_t)(p[4] & 0x3f) << 6) | (p[5] & 0x3f);
    if (value < 0x4000000) return -4;
    ret = 6;
  } else {
    /* Continuation bytes 80 to BF and the values FE and FF cannot start a character. */
    return -2;
  }
  *val = value;
  return ret;
}

/* Returns the number of bytes needed or written. A null str only measures, and -1 means len is too
   small, in which case nothing is written. */
int UTF8_putc(unsigned char *str, int len, uint32_t value) {
  /* Entry i is the first value that no longer fits in i + 1 bytes; anything from the last entry up
     takes six. */
  static const uint32_t kLimits[] = {0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  int n = 6;
  for (int i = 0; i < 5; i++) {
    if (value < kLimits[i]) {
      n = i + 1;
      break;
    }
  }
  if (str == NULL) {
    return n;
  }
  if (len < n) {
    return -1;
  }
  if (n == 1) {
    str[0] = (unsigned char)value;
    return 1;
  }
  static const uint8_t kLead[] = {0, 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
  /* Continuation bytes are filled from the end, six bits at a time, and the rest goes into the
     first byte. 0x20AC needs three: AC, then 82, then E0 | 2, giving E2 82 AC. */
  for (int i = n - 1; i > 0; i--) {
    str[i] = (unsigned char)(0x80 | (value & 0x3f));
    value >>= 6;
  }
  str[0] = (unsigned char)(kLead[n] | value);
  return n;
}
