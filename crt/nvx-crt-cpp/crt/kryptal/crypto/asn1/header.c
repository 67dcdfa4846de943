/* Identifier and length octets: reading and writing the header of one element. */

#include <openssl/asn1.h>

#include <limits.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>

#include "../bytestring/internal.h"
#include "internal.h"

/* Parses and builds the tag and length bytes that precede an element's contents. Reading goes
   through the CBS parser and hands back length, tag and class separately, moving the caller's
   pointer to the contents only on success. Writing is a two-step affair: ASN1_object_size gives
   the total to allocate, then ASN1_put_object fills in the header without any bounds check. An
   element written with constructed equal to 2 has no length and must be closed by ASN1_put_eoc. */
int ASN1_get_object(const unsigned char **inp, long *out_len, int *out_tag, int *out_class,
                    long in_len) {
  if (in_len < 0) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_HEADER_TOO_LONG);
    return 0x80;
  }
  /* End-of-contents markers (tag 0) and indefinite lengths are allowed: only the header is
   * consumed, so the whole contents of an indefinite element need not be present. */
  CBS_ASN1_TAG tag;
  /* The body covers header and contents together, which is why header_len is subtracted from its
     length and added to its start. */
  CBS cbs, body;
  CBS_init(&cbs, *inp, (size_t)in_len);
  size_t header_len;
  int indefinite;
  if (!cbs_get_any_asn1_element(&cbs, &body, &tag, &header_len, /*out_ber_found=*/NULL,
                                &indefinite, /*ber_ok=*/1, /*universal_tag_ok=*/1) ||
      CBS_len(&body) - header_len >= 0x40000000 /* keeps lengths far from overflow */) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_HEADER_TOO_LONG);
    return 0x80;
  }
  int tag_class = (int)((tag & CBS_ASN1_CLASS_MASK) >> CBS_ASN1_TAG_SHIFT);
  int constructed = (int)((tag & CBS_ASN1_CONSTRUCTED) >> CBS_ASN1_TAG_SHIFT);
  int tag_number = (int)(tag & CBS_ASN1_TAG_NUMBER_MASK);
  /* Universal tag numbers above 255 name no type. */
  if (tag_class == V_ASN1_UNIVERSAL && tag_number > 0xff) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_HEADER_TOO_LONG);
    return 0x80;
  }
  if (indefinite) {
    *out_len = 0;
  } else {
    *out_len = (long)(CBS_len(&body) - header_len);
  }
  *inp = CBS_data(&body) + header_len;
  *out_tag = tag_number;
  *out_class = tag_class;
  /* A primitive element gives 0, a constructed one 0x20 and an indefinite one 0x21, so a caller
     can test bit 0x80 for failure. */
  return constructed | (indefinite ? 1 : 0);
}

/* Lengths up to 127 take one byte. Longer ones take a count byte with the top bit set, then the
   big-endian length: 300 is 0x012C and becomes 82 01 2C. */
static void asn1_put_length(unsigned char **pp, int length) {
  unsigned char *p = *pp;
  if (length <= 127) {
    *(p++) = (unsigned char)length;
  } else {
    int len = 0;
    for (int l = length; l > 0; l >>= 8) {
      len++;
    }
    *(p++) = (unsigned char)(len | 0x80);
    int i = len;
    while (i-- > 0) {
      p[i] = (unsigned char)(length & 0xff);
      length >>= 8;
    }
    p += len;
  }
  *pp = p;
}

void ASN1_put_object(unsigned char **pp, int constructed, int length, int tag, int xclass) {
  unsigned char *p = *pp;
  int i = (constructed ? V_ASN1_CONSTRUCTED : 0) | (xclass & V_ASN1_PRIVATE);
  if (tag < 31) {
    *(p++) = (unsigned char)(i | (tag & V_ASN1_PRIMITIVE_TAG));
  } else {
    *(p++) = (unsigned char)(i | V_ASN1_PRIMITIVE_TAG);
    /* High tag numbers are split into 7-bit groups, most significant first, with 0x80 set on all
       but the last. Tag 201 gives ttag 2 and the bytes 81 49 after the leading byte. */
    int ttag = 0;
    for (int t = tag; t > 0; t >>= 7) {
      ttag++;
    }
    i = ttag;
    while (i-- > 0) {
      p[i] = (unsigned char)(tag & 0x7f);
      if (i != ttag - 1) {
        p[i] |= 0x80;
      }
      tag >>= 7;
    }
    p += ttag;
  }
  if (constructed == 2) {
    *(p++) = 0x80;
  } else {
    asn1_put_length(&p, length);
  }
  *pp = p;
}

int ASN1_put_eoc(unsigned char **pp) {
  unsigned char *p = *pp;
  *p++ = 0;
  *p++ = 0;
  *pp = p;
  return 2;
}

/* The sums here must match what ASN1_put_object writes. For tag 16 and length 300 the header is 1
   + 1 + 2 bytes, so the result is 304. */
int ASN1_object_size(int constructed, int length, int tag) {
  if (length < 0) {
    return -1;
  }
  int ret = 1;
  if (tag >= 31) {
    while (tag > 0) {
      tag >>= 7;
      ret++;
    }
  }
  if (constructed == 2) {
    ret += 3; /* 0x80 and the end-of-contents marker */
  } else {
    ret++;
    if (length > 127) {
      for (int tmplen = length; tmplen > 0; tmplen >>= 8) {
        ret++;
      }
    }
  }
  /* Comparing against INT_MAX - length avoids overflowing the addition itself. */
  if (ret >= INT_MAX - length) {
    return -1;
  }
  return ret + length;
}

unsigned long ASN1_tag2bit(int tag) {
  static const unsigned long kTag2Bit[31] = {
      0 /* EOC */,
      0 /* BOOLEAN */,
      0 /* INTEGER */,
      B_ASN1_BIT_STRING,
      B_ASN1_OCTET_STRING,
      0 /* NULL */,
      0 /* OBJECT */,
      B_ASN1_UNKNOWN /* OBJECT DESCRIPTOR */,
      B_ASN1_UNKNOWN /* EXTERNAL */,
      B_ASN1_UNKNOWN /* REAL */,
      B_ASN1_UNKNOWN /* ENUMERATED */,
      B_ASN1_UNKNOWN /* tag 11 */,
      B_ASN1_UTF8STRING,
      B_ASN1_UNKNOWN /* tag 13 */,
      B_ASN1_UNKNOWN /* tag 14 */,
      B_ASN1_UNKNOWN /* tag 15 */,
      B_ASN1_SEQUENCE,
      0 /* SET */,
      B_ASN1_NUMERICSTRING,
      B_ASN1_PRINTABLESTRING,
      B_ASN1_T61STRING,
      B_ASN1_VIDEOTEXSTRING,
      B_ASN1_IA5STRING,
      B_ASN1_UTCTIME,
      B_ASN1_GENERALIZEDTIME,
      B_ASN1_GRAPHICSTRING,
      B_ASN1_ISO64STRING,
      B_ASN1_GENERALSTRING,
      B_ASN1_UNIVERSALSTRING,
      B_ASN1_UNKNOWN /* tag 29 */,
      B_ASN1_BMPSTRING,
  };
  /* Zero is also the table's answer for some valid tags, so it does not by itself mean out of
     range. */
  if (tag < 0 || tag > 30) {
    return 0;
  }
  return kTag2Bit[tag];
}
