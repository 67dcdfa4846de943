/* The byte-string reader. Readers never push errors: the caller decides what to report. */

#include <openssl/bytestring.h>

#include <openssl/mem.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "../internal.h"
#include "internal.h"

/* Reads bytes through a view made of a pointer and a length, which does not own the memory it
   points to. Consuming data moves the pointer and shortens the length, and the views handed out
   point into the same bytes, so those must outlive them. Plain integers and byte ranges rest on
   one bounds-checked step, and the ASN.1 readers on one element parser that checks tag and length
   before the typed readers look at the contents. Readers made of several steps may leave the view
   partly consumed on failure. The later code turns object identifiers into text, checks times and
   decodes characters. */
void CBS_init(CBS *cbs, const uint8_t *data, size_t len) {
  cbs->data = data;
  cbs->len = len;
}

/* The length is compared before anything moves, so a short input leaves the view and *p untouched. */
static int cbs_get(CBS *cbs, const uint8_t **p, size_t n) {
  if (cbs->len < n) {
    return 0;
  }
  *p = cbs->data;
  cbs->data += n;
  cbs->len -= n;
  return 1;
}

int CBS_skip(CBS *cbs, size_t len) {
  const uint8_t *dummy;
  return cbs_get(cbs, &dummy, len);
}

const uint8_t *CBS_data(const CBS *cbs) { return cbs->data; }

size_t CBS_len(const CBS *cbs) { return cbs->len; }

/* Frees whatever *out_ptr held, so it must be NULL or an earlier allocation. Empty input succeeds
   with a NULL pointer and length 0. */
int CBS_stow(const CBS *cbs, uint8_t **out_ptr, size_t *out_len) {
  OPENSSL_free(*out_ptr);
  *out_ptr = NULL;
  *out_len = 0;
  if (cbs->len == 0) {
    return 1;
  }
  *out_ptr = OPENSSL_memdup(cbs->data, cbs->len);
  if (*out_ptr == NULL) {
    return 0;
  }
  *out_len = cbs->len;
  return 1;
}

int CBS_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) {
  if (len != cbs->len) {
    return 0;
  }
  /* The comparison time does not depend on where the bytes differ, which matters when they are
     secret; the length check above does return early. */
  return CRYPTO_memcmp(cbs->data, data, len) == 0;
}

/* Folds bytes in from the most significant end: 01 02 gives 0x0102. Callers pass at most 8, since
   more would push the first bytes out of the result. */
static int cbs_get_u(CBS *cbs, uint64_t *out, size_t len) {
  const uint8_t *data;
  if (!cbs_get(cbs, &data, len)) {
    return 0;
  }
  uint64_t result = 0;
  for (size_t i = 0; i < len; i++) {
    result = (result << 8) | data[i];
  }
  *out = result;
  return 1;
}

int CBS_get_u8(CBS *cbs, uint8_t *out) {
  const uint8_t *v;
  if (!cbs_get(cbs, &v, 1)) {
    return 0;
  }
  *out = *v;
  return 1;
}

int CBS_get_u16(CBS *cbs, uint16_t *out) {
  uint64_t v;
  if (!cbs_get_u(cbs, &v, 2)) {
    return 0;
  }
  *out = (uint16_t)v;
  return 1;
}

int CBS_get_u32(CBS *cbs, uint32_t *out) {
  uint64_t v;
  if (!cbs_get_u(cbs, &v, 4)) {
    return 0;
  }
  *out = (uint32_t)v;
  return 1;
}

int CBS_get_bytes(CBS *cbs, CBS *out, size_t len) {
  const uint8_t *v;
  if (!cbs_get(cbs, &v, len)) {
    return 0;
  }
  /* The new view aliases the input; nothing is copied. */
  CBS_init(out, v, len);
  return 1;
}

int CBS_copy_bytes(CBS *cbs, uint8_t *out, size_t len) {
  const uint8_t *v;
  if (!cbs_get(cbs, &v, len)) {
    return 0;
  }
  OPENSSL_memcpy(out, v, len);
  return 1;
}

/* Reads a base-128 number of a high tag number, refusing a leading zero digit and values
 * that would leave 64 bits. */
static int parse_base128_integer(CBS *cbs, uint64_t *out) {
  uint64_t v = 0;
  uint8_t b;
  do {
    if (!CBS_get_u8(cbs, &b)) {
      return 0;
    }
    /* The top seven bits must be clear before the shift, or they would be lost. */
    if ((v >> (64 - 7)) != 0) {
      return 0;
    }
    /* A first digit of 0x80 adds nothing to the value, so the number would have a longer second
       spelling. */
    if (v == 0 && b == 0x80) {
      return 0;
    }
    v = (v << 7) | (b & 0x7f);
  } while (b & 0x80);
  *out = v;
  return 1;
}

/* Puts the class and constructed bits at the top of the tag value and the number in the low bits,
   matching the layout CBB_add_asn1 takes apart. */
static int parse_asn1_tag(CBS *cbs, CBS_ASN1_TAG *out, int universal_tag_ok) {
  uint8_t tag_byte;
  if (!CBS_get_u8(cbs, &tag_byte)) {
    return 0;
  }
  CBS_ASN1_TAG tag = ((CBS_ASN1_TAG)tag_byte & 0xe0) << CBS_ASN1_TAG_SHIFT;
  CBS_ASN1_TAG tag_number = tag_byte & 0x1f;
  if (tag_number == 0x1f) {
    uint64_t v;
    /* Numbers below 31 must use the one-byte form, so the long form is refused for them; numbers
       too large for the mask would run into the class bits. */
    if (!parse_base128_integer(cbs, &v) || v > CBS_ASN1_TAG_NUMBER_MASK || v < 0x1f) {
      return 0;
    }
    tag_number = (CBS_ASN1_TAG)v;
  }
  tag |= tag_number;
  /* [UNIVERSAL 0] is reserved for the end-of-contents marker. */
  if (!universal_tag_ok && (tag & ~CBS_ASN1_CONSTRUCTED) == 0) {
    return 0;
  }
  *out = tag;
  return 1;
}

/* The one element reader behind every public one. |ber_ok| also accepts indefinite lengths
 * on constructed elements and non-minimal lengths, reporting them; |universal_tag_ok| lets
 * [UNIVERSAL 0] through, which only the template decoder's framing wants. The caller's
 * reader changes only on success. */
int cbs_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                             size_t *out_header_len, int *out_ber_found,
                             int *out_indefinite, int ber_ok, int universal_tag_ok) {
  /* Parsing works on a copy, and the caller's view moves only in the final CBS_get_bytes. */
  CBS header = *cbs;
  CBS throwaway;
  if (out == NULL) {
    out = &throwaway;
  }
  if (ber_ok) {
    if (out_ber_found != NULL) {
      *out_ber_found = 0;
    }
    *out_indefinite = 0;
  }
  CBS_ASN1_TAG tag;
  uint8_t length_byte;
  if (!parse_asn1_tag(&header, &tag, universal_tag_ok) ||
      !CBS_get_u8(&header, &length_byte)) {
    return 0;
  }
  /* Up to here the header is the tag bytes plus one length byte; the long form adds its extra
     bytes further down. */
  size_t header_len = CBS_len(cbs) - CBS_len(&header);
  size_t len;
  if ((length_byte & 0x80) == 0) {
    /* Short form: the byte is the content length itself. 04 03 has header_len 2, so the whole
       element is 5 bytes. */
    len = (size_t)length_byte + header_len;
  } else {
    const size_t num_bytes = length_byte & 0x7f;
    if (ber_ok && (tag & CBS_ASN1_CONSTRUCTED) != 0 && num_bytes == 0) {
      /* Indefinite length: the element runs to an end-of-contents marker. */
      if (out_ber_found != NULL) {
        *out_ber_found = 1;
      }
      *out_indefinite = 1;
      if (out_tag != NULL) {
        *out_tag = tag;
      }
      if (out_header_len != NULL) {
        *out_header_len = header_len;
      }
      /* Only the header is consumed here, so the caller reads on through the contents to the
         marker itself. */
      return CBS_get_bytes(cbs, out, header_len);
    }
    uint64_t len64;
    /* Outside the indefinite case 0x80 is invalid, and lengths of more than four bytes are not
       supported. */
    if (num_bytes == 0 || num_bytes > 4 || !cbs_get_u(&header, &len64, num_bytes)) {
      return 0;
    }
    /* A length below 128 or with a leading zero byte could have been written shorter. */
    if (len64 < 128 || (len64 >> ((num_bytes - 1) * 8)) == 0) {
      if (!ber_ok) {
        return 0;
      }
      if (out_ber_found != NULL) {
        *out_ber_found = 1;
      }
    }
    len = (size_t)len64;
    /* Guards against wraparound where size_t is 32 bits wide, which would let a huge length look
       small. */
    if (len + header_len + num_bytes < len) {
      return 0;
    }
    len += header_len + num_bytes;
    header_len += num_bytes;
  }
  /* The element must lie wholly inside the input; this also ensures that the read at the end
     succeeds once the outputs are set. */
  if (len > CBS_len(cbs)) {
    return 0;
  }
  if (out_tag != NULL) {
    *out_tag = tag;
  }
  if (out_header_len != NULL) {
    *out_header_len = header_len;
  }
  return CBS_get_bytes(cbs, out, len);
}

int CBS_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                             size_t *out_header_len) {
  return cbs_get_any_asn1_element(cbs, out, out_tag, out_header_len, NULL, NULL,
                                  /*ber_ok=*/0, /*universal_tag_ok=*/0);
}

int CBS_get_any_ber_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                                 size_t *out_header_len, int *out_ber_found,
                                 int *out_indefinite) {
  /* Gives the parser somewhere to report BER when the caller does not ask. out_indefinite has no
     such stand-by and must not be NULL. */
  int ber_found_temp;
  return cbs_get_any_asn1_element(cbs, out, out_tag, out_header_len,
                                  out_ber_found != NULL ? out_ber_found : &ber_found_temp,
                                  out_indefinite, /*ber_ok=*/1, /*universal_tag_ok=*/0);
}

/* Gives the contents only, by dropping the header from the element view. */
int CBS_get_any_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag) {
  size_t header_len;
  if (!CBS_get_any_asn1_element(cbs, out, out_tag, &header_len)) {
    return 0;
  }
  if (!CBS_skip(out, header_len)) {
    return 0;
  }
  return 1;
}

static int cbs_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value, int skip_header) {
  size_t header_len;
  CBS_ASN1_TAG tag;
  CBS throwaway;
  if (out == NULL) {
    out = &throwaway;
  }
  /* Working on a copy lets a caller try another tag after a mismatch, though out may already have
     been overwritten. */
  CBS copy = *cbs;
  if (!CBS_get_any_asn1_element(&copy, out, &tag, &header_len) || tag != tag_value) {
    return 0;
  }
  if (skip_header && !CBS_skip(out, header_len)) {
    return 0;
  }
  *cbs = copy;
  return 1;
}

int CBS_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value) {
  return cbs_get_asn1(cbs, out, tag_value, 1);
}

int CBS_get_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value) {
  return cbs_get_asn1(cbs, out, tag_value, 0);
}

/* Looks at the tag alone, so a match does not mean that the length or contents are well formed.
   Empty input simply does not match. */
int CBS_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag_value) {
  CBS copy = *cbs;
  CBS_ASN1_TAG actual;
  return parse_asn1_tag(&copy, &actual, 0) && actual == tag_value;
}

/* Checks contents without the header. Empty contents are invalid and a single byte is always
   minimal. 00 80 is valid as 128, but 00 7f is not, since 7f alone says the same. */
int CBS_is_valid_asn1_integer(const CBS *cbs, int *out_is_negative) {
  CBS copy = *cbs;
  uint8_t first_byte, second_byte;
  if (!CBS_get_u8(&copy, &first_byte)) {
    return 0;
  }
  if (out_is_negative != NULL) {
    *out_is_negative = (first_byte & 0x80) != 0;
  }
  if (!CBS_get_u8(&copy, &second_byte)) {
    return 1;
  }
  /* The first nine bits may not all be equal: that would be a redundant sign byte. */
  if ((first_byte == 0x00 && (second_byte & 0x80) == 0) ||
      (first_byte == 0xff && (second_byte & 0x80) != 0)) {
    return 0;
  }
  return 1;
}

int CBS_is_unsigned_asn1_integer(const CBS *cbs) {
  int is_negative;
  return CBS_is_valid_asn1_integer(cbs, &is_negative) && !is_negative;
}

/* memchr, which may not be given a null pointer even for an empty range. */
static const uint8_t *cbs_memchr(const uint8_t *p, uint8_t c, size_t n) {
  return n == 0 ? NULL : (const uint8_t *)memchr(p, c, n);
}

/* Frees the old string first, as CBS_stow does. The copy is a C string, so a caller that must keep
   the full length should check CBS_contains_zero_byte beforehand. */
int CBS_strdup(const CBS *cbs, char **out_ptr) {
  OPENSSL_free(*out_ptr);
  *out_ptr = OPENSSL_strndup((const char *)cbs->data, cbs->len);
  return *out_ptr != NULL;
}

int CBS_contains_zero_byte(const CBS *cbs) {
  return cbs_memchr(cbs->data, 0, cbs->len) != NULL;
}

/* Walks from the last byte to the first, so 01 02 gives 0x0201. */
static int cbs_get_u_le(CBS *cbs, uint64_t *out, size_t len) {
  const uint8_t *data;
  if (!cbs_get(cbs, &data, len)) {
    return 0;
  }
  uint64_t result = 0;
  for (size_t i = len; i > 0; i--) {
    result = (result << 8) | data[i - 1];
  }
  *out = result;
  return 1;
}

int CBS_get_u16le(CBS *cbs, uint16_t *out) {
  uint64_t v;
  if (!cbs_get_u_le(cbs, &v, 2)) {
    return 0;
  }
  *out = (uint16_t)v;
  return 1;
}

int CBS_get_u24(CBS *cbs, uint32_t *out) {
  uint64_t v;
  if (!cbs_get_u(cbs, &v, 3)) {
    return 0;
  }
  *out = (uint32_t)v;
  return 1;
}

int CBS_get_u32le(CBS *cbs, uint32_t *out) {
  uint64_t v;
  if (!cbs_get_u_le(cbs, &v, 4)) {
    return 0;
  }
  *out = (uint32_t)v;
  return 1;
}

int CBS_get_u64(CBS *cbs, uint64_t *out) { return cbs_get_u(cbs, out, 8); }

int CBS_get_u64le(CBS *cbs, uint64_t *out) { return cbs_get_u_le(cbs, out, 8); }

/* Takes from the end by shortening the length; the start pointer stays where it is. */
int CBS_get_last_u8(CBS *cbs, uint8_t *out) {
  if (cbs->len == 0) {
    return 0;
  }
  *out = cbs->data[cbs->len - 1];
  cbs->len--;
  return 1;
}

/* The separator itself stays in the input as its next byte. If it does not occur, nothing is
   consumed. */
int CBS_get_until_first(CBS *cbs, CBS *out, uint8_t c) {
  const uint8_t *split = cbs_memchr(CBS_data(cbs), c, CBS_len(cbs));
  if (split == NULL) {
    return 0;
  }
  return CBS_get_bytes(cbs, out, (size_t)(split - CBS_data(cbs)));
}

/* The prefix stays consumed when the body is too short, so a failed view should not be read
   further. */
static int cbs_get_length_prefixed(CBS *cbs, CBS *out, size_t len_len) {
  uint64_t len;
  if (!cbs_get_u(cbs, &len, len_len)) {
    return 0;
  }
  return CBS_get_bytes(cbs, out, (size_t)len);
}

int CBS_get_u8_length_prefixed(CBS *cbs, CBS *out) { return cbs_get_length_prefixed(cbs, out, 1); }

int CBS_get_u16_length_prefixed(CBS *cbs, CBS *out) {
  return cbs_get_length_prefixed(cbs, out, 2);
}

int CBS_get_u24_length_prefixed(CBS *cbs, CBS *out) {
  return cbs_get_length_prefixed(cbs, out, 3);
}

static int cbs_is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

/* Stops at the first non-digit and leaves it unread, which lets the dotted-text parser check for
   the "." next. "0" is accepted and "01" is refused; on failure the digits looked at are already
   consumed. */
int CBS_get_u64_decimal(CBS *cbs, uint64_t *out) {
  uint64_t v = 0;
  int seen_digit = 0;
  while (CBS_len(cbs) != 0) {
    const uint8_t c = CBS_data(cbs)[0];
    if (!cbs_is_digit(c)) {
      break;
    }
    CBS_skip(cbs, 1);
    if (/* A digit after a leading zero. */ (seen_digit && v == 0) ||
        /* The value would pass 2^64 - 1. */ v > UINT64_MAX / 10 ||
        v * 10 > UINT64_MAX - (uint64_t)(c - '0')) {
      return 0;
    }
    v = v * 10 + (uint64_t)(c - '0');
    seen_digit = 1;
  }
  *out = v;
  return seen_digit;
}

/* An absent element is a success that reads nothing and leaves out unset, so callers need
   out_present to tell the cases apart. A matching tag with a malformed element is still an error. */
int CBS_get_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag) {
  int present = 0;
  if (CBS_peek_asn1_tag(cbs, tag)) {
    if (!CBS_get_asn1(cbs, out, tag)) {
      return 0;
    }
    present = 1;
  }
  if (out_present != NULL) {
    *out_present = present;
  }
  return 1;
}

int CBS_get_asn1_uint64(CBS *cbs, uint64_t *out) {
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&bytes)) {
    return 0;
  }
  *out = 0;
  /* Nine bytes can still be valid when the first is the zero sign byte, so the loop tests the
     value and not the length: 00 followed by eight ff bytes is the largest number accepted. */
  const uint8_t *data = CBS_data(&bytes);
  const size_t len = CBS_len(&bytes);
  for (size_t i = 0; i < len; i++) {
    if ((*out >> 56) != 0) {
      /* Too large to shift in another byte. */
      return 0;
    }
    *out = (*out << 8) | data[i];
  }
  return 1;
}

/* Contents are minimal once checked, so more than eight bytes cannot fit in 64 bits. */
int CBS_get_asn1_int64(CBS *cbs, int64_t *out) {
  int is_negative;
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) ||
      !CBS_is_valid_asn1_integer(&bytes, &is_negative)) {
    return 0;
  }
  const uint8_t *data = CBS_data(&bytes);
  const size_t len = CBS_len(&bytes);
  if (len > sizeof(int64_t)) {
    return 0;
  }
  uint8_t sign_extend[sizeof(int64_t)];
  /* Prefilling with the sign makes short negatives come out right: the single byte fe becomes
     ff..fe, which is -2. */
  OPENSSL_memset(sign_extend, is_negative ? 0xff : 0, sizeof(sign_extend));
  /* Place the big-endian contents at the low end of the value. */
  for (size_t i = 0; i < len; i++) {
    sign_extend[i] = data[len - i - 1];
  }
  uint64_t v = 0;
  for (size_t i = sizeof(sign_extend); i > 0; i--) {
    v = (v << 8) | sign_extend[i - 1];
  }
  *out = (int64_t)v;
  return 1;
}

int CBS_get_asn1_bool(CBS *cbs, int *out) {
  CBS bytes;
  uint8_t value;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_BOOLEAN) || CBS_len(&bytes) != 1) {
    return 0;
  }
  value = CBS_data(&bytes)[0];
  /* DER permits only 00 and ff; other non-zero bytes count as true in BER but are refused here. */
  if (value != 0 && value != 0xff) {
    return 0;
  }
  *out = value != 0;
  return 1;
}

/* The tag is an explicit wrapper around an OCTET STRING, which must fill it completely. When it is
   absent, out becomes an empty view. */
int CBS_get_optional_asn1_octet_string(CBS *cbs, CBS *out, int *out_present,
                                       CBS_ASN1_TAG tag) {
  CBS child;
  int present;
  if (!CBS_get_optional_asn1(cbs, &child, &present, tag)) {
    return 0;
  }
  if (present) {
    if (!CBS_get_asn1(&child, out, CBS_ASN1_OCTETSTRING) || CBS_len(&child) != 0) {
      return 0;
    }
  } else {
    CBS_init(out, NULL, 0);
  }
  if (out_present != NULL) {
    *out_present = present;
  }
  return 1;
}

/* Here too the tag wraps a complete INTEGER, and trailing bytes inside the wrapper are an error.
   The default applies only when the wrapper is absent, not when it is malformed. */
int CBS_get_optional_asn1_uint64(CBS *cbs, uint64_t *out, CBS_ASN1_TAG tag,
                                 uint64_t default_value) {
  CBS child;
  int present;
  if (!CBS_get_optional_asn1(cbs, &child, &present, tag)) {
    return 0;
  }
  if (present) {
    if (!CBS_get_asn1_uint64(&child, out) || CBS_len(&child) != 0) {
      return 0;
    }
  } else {
    *out = default_value;
  }
  return 1;
}

int CBS_get_optional_asn1_int64(CBS *cbs, int64_t *out, CBS_ASN1_TAG tag,
                                int64_t default_value) {
  CBS child;
  int present;
  if (!CBS_get_optional_asn1(cbs, &child, &present, tag)) {
    return 0;
  }
  if (present) {
    if (!CBS_get_asn1_int64(&child, out) || CBS_len(&child) != 0) {
      return 0;
    }
  } else {
    *out = default_value;
  }
  return 1;
}

int CBS_get_optional_asn1_bool(CBS *cbs, int *out, CBS_ASN1_TAG tag, int default_value) {
  CBS child;
  int present;
  if (!CBS_get_optional_asn1(cbs, &child, &present, tag)) {
    return 0;
  }
  if (present) {
    if (!CBS_get_asn1_bool(&child, out) || CBS_len(&child) != 0) {
      return 0;
    }
  } else {
    *out = default_value;
  }
  return 1;
}

/* The first content byte gives the number of unused low bits in the last byte. With 4 unused bits
   the mask is 0x0f, so f0 is valid and f1 is not. */
int CBS_is_valid_asn1_bitstring(const CBS *cbs) {
  CBS in = *cbs;
  uint8_t num_unused_bits;
  if (!CBS_get_u8(&in, &num_unused_bits) || num_unused_bits > 7) {
    return 0;
  }
  if (num_unused_bits == 0) {
    return 1;
  }
  /* Unused bits need a data byte to live in, and must be zero there. */
  uint8_t last;
  if (!CBS_get_last_u8(&in, &last) || (last & ((1u << num_unused_bits) - 1)) != 0) {
    return 0;
  }
  return 1;
}

int CBS_asn1_bitstring_has_bit(const CBS *cbs, unsigned bit) {
  if (!CBS_is_valid_asn1_bitstring(cbs)) {
    return 0;
  }
  /* Bit 0 is the top bit of the first data byte, and the added 1 skips the unused-bits byte. Bit 9
     is therefore byte 2 with mask 0x40. */
  const unsigned byte_num = (bit >> 3) + 1;
  const unsigned bit_num = 7 - (bit & 7);
  /* Unused bits are zero, so they read as unset without a further check. */
  return byte_num < CBS_len(cbs) && (CBS_data(cbs)[byte_num] & (1u << bit_num)) != 0;
}

/* Looks at digit boundaries only, without limiting the size of a sub-identifier. A last byte with
   its top bit set means the final one was cut short. */
int CBS_is_valid_asn1_oid(const CBS *cbs) {
  if (CBS_len(cbs) == 0) {
    return 0;
  }
  CBS copy = *cbs;
  uint8_t v, prev = 0;
  while (CBS_get_u8(&copy, &v)) {
    /* A sub-identifier may not start with a zero base-128 digit. */
    if ((prev & 0x80) == 0 && v == 0x80) {
      return 0;
    }
    prev = v;
  }
  return (prev & 0x80) == 0;
}

static int add_decimal(CBB *out, uint64_t v) {
  /* The largest 64-bit value has 20 digits, so it fits with its terminator. */
  char buf[24];
  int n = snprintf(buf, sizeof(buf), "%llu", (unsigned long long)v);
  return n > 0 && CBB_add_bytes(out, (const uint8_t *)buf, (size_t)n);
}

/* Returns a string the caller must free, or NULL. A sub-identifier above 64 bits fails here even
   if CBS_is_valid_asn1_oid accepts it. */
char *CBS_asn1_oid_to_text(const CBS *cbs) {
  CBB cbb;
  if (!CBB_init(&cbb, 32)) {
    goto err;
  }
  CBS copy = *cbs;
  uint64_t v;
  if (!parse_base128_integer(&copy, &v)) {
    goto err;
  }
  /* The first sub-identifier holds the first two arcs. */
  if (v >= 80) {
    if (!CBB_add_bytes(&cbb, (const uint8_t *)"2.", 2) || !add_decimal(&cbb, v - 80)) {
      goto err;
    }
  } else if (!add_decimal(&cbb, v / 40) || !CBB_add_u8(&cbb, '.') ||
             !add_decimal(&cbb, v % 40)) {
    goto err;
  }
  while (CBS_len(&copy) != 0) {
    if (!parse_base128_integer(&copy, &v) || !CBB_add_u8(&cbb, '.') ||
        !add_decimal(&cbb, v)) {
      goto err;
    }
  }
  uint8_t *txt;
  size_t txt_len;
  /* The terminator is written as an ordinary byte before finishing, which makes the buffer a C
     string. */
  if (!CBB_add_u8(&cbb, '\0') || !CBB_finish(&cbb, &txt, &txt_len)) {
    goto err;
  }
  return (char *)txt;

err:
  CBB_cleanup(&cbb);
  return NULL;
}

/* Both characters must be digits, so signs and spaces are refused; 0 to 99 is the full range. */
static int cbs_get_two_digits(CBS *cbs, int *out) {
  uint8_t first, second;
  if (!CBS_get_u8(cbs, &first) || !cbs_is_digit(first) || !CBS_get_u8(cbs, &second) ||
      !cbs_is_digit(second)) {
    return 0;
  }
  *out = (first - '0') * 10 + (second - '0');
  return 1;
}

static int is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int is_valid_day(int year, int month, int day) {
  if (day < 1) {
    return 0;
  }
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return day <= 31;
    case 4: case 6: case 9: case 11:
      return day <= 30;
    case 2:
      return day <= (is_leap_year(year) ? 29 : 28);
    default:
      return 0;
  }
}

/* Days from 0000-03-01 style civil-date arithmetic: the day number of a proleptic
 * Gregorian date counted from 1970-01-01, and back. */
static int64_t days_from_civil(int64_t y, int m, int d) {
  /* Years are counted from March, which puts the leap day at the end. January and February thus
     belong to the year before. */
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  /* 146097 is the number of days in 400 years, and 719468 shifts the origin to 1970. For
     1970-01-01, era is 4 and doe 135080, and 584388 + 135080 - 719468 = 0. */
  return era * 146097 + doe - 719468;
}

static void civil_from_days(int64_t z, int64_t *y, int *m, int *d) {
  /* Undoes the steps above: find the 400-year block, the year within it, the day of the
     March-based year, then month and day. */
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

/* Moves a broken-down UTC time by |offset_sec| seconds, keeping it within years 0000 to
 * 9999. */
static int cbs_tm_adjust(struct tm *tm, int64_t offset_sec) {
  int64_t secs = days_from_civil(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday) * 86400 +
                 tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec + offset_sec;
  /* Rounds down for times before 1970 too, so that rem is never negative: -1 second is day -1 with
     rem 86399, or 23:59:59. */
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  int64_t year;
  int month, day;
  civil_from_days(days, &year, &month, &day);
  if (year < 0 || year > 9999) {
    return 0;
  }
  tm->tm_year = (int)(year - 1900);
  tm->tm_mon = month - 1;
  tm->tm_mday = day;
  tm->tm_hour = (int)(rem / 3600);
  tm->tm_min = (int)(rem / 60 % 60);
  tm->tm_sec = (int)(rem % 60);
  return 1;
}

/* Expects every field down to the seconds, then Z or an offset; fractions are refused. With a NULL
   out_tm it only validates, and an offset that would move the year out of range goes unnoticed. */
static int cbs_parse_rfc5280_time(const CBS *cbs, int is_gentime, int allow_timezone_offset,
                                  struct tm *out_tm) {
  int year, month, day, hour, min, sec, tmp;
  CBS copy = *cbs;
  uint8_t tz;

  if (is_gentime) {
    if (!cbs_get_two_digits(&copy, &tmp)) {
      return 0;
    }
    year = tmp * 100;
    if (!cbs_get_two_digits(&copy, &tmp)) {
      return 0;
    }
    year += tmp;
  } else {
    year = 1900;
    if (!cbs_get_two_digits(&copy, &tmp)) {
      return 0;
    }
    year += tmp;
    /* Two-digit years cover 1950 to 2049: 50 stays 1950, while 49 becomes 1949 and then 2049. */
    if (year < 1950) {
      year += 100;
    }
  }
  /* The day check relies on the year and month already read, because February depends on both.
     Second 60 is refused, so leap seconds are not representable. */
  if (!cbs_get_two_digits(&copy, &month) || month < 1 || month > 12 ||
      !cbs_get_two_digits(&copy, &day) || !is_valid_day(year, month, day) ||
      !cbs_get_two_digits(&copy, &hour) || hour > 23 ||
      !cbs_get_two_digits(&copy, &min) || min > 59 ||
      !cbs_get_two_digits(&copy, &sec) || sec > 59 || !CBS_get_u8(&copy, &tz)) {
    return 0;
  }

  int offset_sign = 0;
  switch (tz) {
    case 'Z':
      break;
    case '+':
      offset_sign = 1;
      break;
    case '-':
      offset_sign = -1;
      break;
    default:
      return 0;
  }
  int64_t offset_seconds = 0;
  if (offset_sign != 0) {
    int offset_hours, offset_minutes;
    if (!allow_timezone_offset || !cbs_get_two_digits(&copy, &offset_hours) ||
        offset_hours > 23 || !cbs_get_two_digits(&copy, &offset_minutes) ||
        offset_minutes > 59) {
      return 0;
    }
    /* Adding the offset turns local time into UTC. */
    offset_seconds = -offset_sign * (offset_hours * 3600 + offset_minutes * 60);
  }
  if (CBS_len(&copy) != 0) {
    return 0;
  }
  if (out_tm != NULL) {
    /* struct tm counts years from 1900 and months from 0. The weekday, day-of-year and
       daylight-saving fields are left as the caller had them. */
    out_tm->tm_year = year - 1900;
    out_tm->tm_mon = month - 1;
    out_tm->tm_mday = day;
    out_tm->tm_hour = hour;
    out_tm->tm_min = min;
    out_tm->tm_sec = sec;
    if (offset_seconds != 0 && !cbs_tm_adjust(out_tm, offset_seconds)) {
      return 0;
    }
  }
  return 1;
}

int CBS_parse_generalized_time(const CBS *cbs, struct tm *out_tm, int allow_timezone_offset) {
  return cbs_parse_rfc5280_time(cbs, 1, allow_timezone_offset, out_tm);
}

int CBS_parse_utc_time(const CBS *cbs, struct tm *out_tm, int allow_timezone_offset) {
  return cbs_parse_rfc5280_time(cbs, 0, allow_timezone_offset, out_tm);
}

/* Besides values above 0x10ffff and the surrogates, this refuses the Unicode noncharacters: fdd0
   to fdef and the last two code points of each plane, such as 1fffe and 1ffff. */
static int is_valid_code_point(uint32_t cp) {
  return cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff) && (cp < 0xfdd0 || cp > 0xfdef) &&
         (cp & 0xfffe) != 0xfffe;
}

int cbs_is_valid_code_point(uint32_t cp) { return is_valid_code_point(cp); }

int cbs_get_utf8(CBS *cbs, uint32_t *out) {
  uint8_t c;
  if (!CBS_get_u8(cbs, &c)) {
    return 0;
  }
  if (c <= 0x7f) {
    *out = c;
    return 1;
  }
  /* The lead byte gives the number of continuation bytes and the lowest value that really needs
     that many. */
  uint32_t v, lower_bound;
  size_t len;
  if ((c & 0xe0) == 0xc0) {
    v = c & 0x1f;
    len = 1;
    lower_bound = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    v = c & 0x0f;
    len = 2;
    lower_bound = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    v = c & 0x07;
    len = 3;
    lower_bound = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 0; i < len; i++) {
    if (!CBS_get_u8(cbs, &c) || (c & 0xc0) != 0x80) {
      return 0;
    }
    v = (v << 6) | (c & 0x3f);
  }
  /* The lower bound rejects overlong forms: c0 80 decodes to 0, which is below 0x80 and belongs in
     one byte. */
  if (v < lower_bound || !is_valid_code_point(v)) {
    return 0;
  }
  *out = v;
  return 1;
}

int cbs_get_latin1(CBS *cbs, uint32_t *out) {
  uint8_t c;
  if (!CBS_get_u8(cbs, &c)) {
    return 0;
  }
  *out = c;
  return 1;
}

/* Each unit stands alone, so surrogate pairs are refused instead of being combined. */
int cbs_get_ucs2_be(CBS *cbs, uint32_t *out) {
  uint16_t c;
  if (!CBS_get_u16(cbs, &c) || !is_valid_code_point(c)) {
    return 0;
  }
  *out = c;
  return 1;
}

/* *out is written before the check, so its value must not be used after a failure. */
int cbs_get_utf32_be(CBS *cbs, uint32_t *out) {
  return CBS_get_u32(cbs, out) && is_valid_code_point(*out);
}
