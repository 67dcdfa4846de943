/* The byte-string builder. */

#include <openssl/bytestring.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* Builds a byte string in one buffer that a top-level builder and its nested children share.
   Opening a child reserves room for its length prefix and records it as the parent's pending
   child; the next flush of the parent, which the add functions perform first, measures what the
   child wrote and fills the prefix in. A failed flag in the shared buffer makes later flushes and
   writes fail too, so one error spoils the whole tree. Finishing flushes and hands the bytes to
   the caller, while cleanup frees them after a failure. The typed writers for integers, strings,
   object identifiers and code points are all layered on these steps. */
void CBB_zero(CBB *cbb) { OPENSSL_memset(cbb, 0, sizeof(CBB)); }

static void cbb_init(CBB *cbb, uint8_t *buf, size_t cap, int growable) {
  cbb->pending_child = NULL;
  cbb->is_child = 0;
  cbb->u.base.bytes = buf;
  cbb->u.base.length = 0;
  cbb->u.base.capacity = cap;
  cbb->u.base.growable = growable ? 1 : 0;
  cbb->u.base.failed = 0;
}

/* Zeroing comes before the allocation, so a builder whose allocation failed can still be passed to
   CBB_cleanup. A capacity of 0 allocates nothing until the first write. */
int CBB_init(CBB *cbb, size_t initial_capacity) {
  CBB_zero(cbb);
  uint8_t *buf = NULL;
  if (initial_capacity > 0) {
    buf = OPENSSL_malloc(initial_capacity);
    if (buf == NULL) {
      return 0;
    }
  }
  cbb_init(cbb, buf, initial_capacity, /*growable=*/1);
  return 1;
}

/* The caller keeps ownership of buf: cleanup does not free it, and a write past len fails instead
   of reallocating. */
int CBB_init_fixed(CBB *cbb, uint8_t *buf, size_t len) {
  CBB_zero(cbb);
  cbb_init(cbb, buf, len, /*growable=*/0);
  return 1;
}

void CBB_cleanup(CBB *cbb) {
  /* Children share their parent's buffer; only the top level owns it. */
  if (cbb->is_child) {
    return;
  }
  if (cbb->u.base.growable) {
    OPENSSL_free(cbb->u.base.bytes);
  }
  /* With the pointer cleared, a second cleanup frees nothing. */
  cbb->u.base.bytes = NULL;
}

/* Makes room for len more bytes without counting them as written. An overflow, a full fixed buffer
   or a failed allocation sets the failed flag. The pointer given back lasts only until the next
   growth, because reallocation may move the bytes. */
static int cbb_buffer_reserve(struct cbb_buffer_st *base, uint8_t **out, size_t len) {
  if (base == NULL || base->failed) {
    return 0;
  }
  size_t newlen = base->length + len;
  if (newlen < base->length) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    goto err;
  }
  if (newlen > base->capacity) {
    if (!base->growable) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      goto err;
    }
    /* Doubling keeps repeated small writes cheap. When doubling wraps round or is still too small,
       the exact need is used: a capacity of 0 with 5 bytes wanted becomes 5. */
    size_t newcap = base->capacity * 2;
    if (newcap < base->capacity || newcap < newlen) {
      newcap = newlen;
    }
    uint8_t *newbuf = OPENSSL_realloc(base->bytes, newcap);
    if (newbuf == NULL) {
      goto err;
    }
    base->bytes = newbuf;
    base->capacity = newcap;
  }
  if (out) {
    *out = base->bytes + base->length;
  }
  return 1;

err:
  base->failed = 1;
  return 0;
}

/* Unlike a plain reserve, this advances the length, so the caller must fill the bytes it was
   given. */
static int cbb_buffer_add(struct cbb_buffer_st *base, uint8_t **out, size_t len) {
  if (!cbb_buffer_reserve(base, out, len)) {
    return 0;
  }
  base->length += len;
  return 1;
}

/* Gives NULL for a child that its parent has already flushed or discarded, which is how later
   writes to such a child get refused. */
static struct cbb_buffer_st *cbb_get_base(CBB *cbb) {
  return cbb->is_child ? cbb->u.child.buffer : &cbb->u.base;
}

/* Dropping the pending child matters because several writers here keep the child in a local
   variable, and the pointer would dangle once they return. */
static void cbb_on_error(CBB *cbb) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  if (base != NULL) {
    base->failed = 1;
  }
  cbb->pending_child = NULL;
}

/* Only a top-level builder can be finished. For a fixed buffer both outputs are optional, since
   the caller already holds the bytes. */
int CBB_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) {
  if (cbb->is_child) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!CBB_flush(cbb)) {
    return 0;
  }
  if (cbb->u.base.growable && (out_data == NULL || out_len == NULL)) {
    /* The caller must take ownership of a growable buffer. */
    return 0;
  }
  if (out_data != NULL) {
    *out_data = cbb->u.base.bytes;
  }
  if (out_len != NULL) {
    *out_len = cbb->u.base.length;
  }
  /* Ownership has passed to the caller, so the pointer is cleared before cleanup could free it. */
  cbb->u.base.bytes = NULL;
  CBB_cleanup(cbb);
  return 1;
}

/* Closes the pending child, if there is one, by writing its length into the reserved prefix.
   Grandchildren are closed first through recursion, because widening their prefixes changes this
   child's length. Afterwards the child is detached and can no longer be written through. */
int CBB_flush(CBB *cbb) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  if (base == NULL || base->failed) {
    return 0;
  }
  if (cbb->pending_child == NULL) {
    return 1;
  }
  CBB *child = cbb->pending_child;
  struct cbb_child_st *c = &child->u.child;
  /* Contents begin right after the prefix, and everything from there to the end of the buffer
     belongs to the child. */
  size_t child_start = c->prefix_offset + c->prefix_size;
  if (!CBB_flush(child) || child_start < c->prefix_offset || base->length < child_start) {
    goto err;
  }
  size_t len = base->length - child_start;

  if (c->prefix_is_asn1) {
    /* One length byte was reserved; widen it to the minimal DER length. */
    uint8_t len_len;
    uint8_t initial_length_byte;
    /* Lengths up to 127 fit in the single reserved byte. Longer ones need a first byte of 0x80
       plus the number of length bytes that follow: 200 becomes 81 c8 and 300 becomes 82 01 2c. */
    if (len > 0xfffffffe) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      goto err;
    } else if (len > 0xffffff) {
      len_len = 5;
      initial_length_byte = 0x80 | 4;
    } else if (len > 0xffff) {
      len_len = 4;
      initial_length_byte = 0x80 | 3;
    } else if (len > 0xff) {
      len_len = 3;
      initial_length_byte = 0x80 | 2;
    } else if (len > 0x7f) {
      len_len = 2;
      initial_length_byte = 0x80 | 1;
    } else {
      len_len = 1;
      initial_length_byte = (uint8_t)len;
      /* The length is already held in the first byte; zeroing it lets the check for leftover bits
         below pass. */
      len = 0;
    }
    if (len_len != 1) {
      size_t extra_bytes = len_len - 1;
      /* This may move the buffer, so the addresses for the shift are taken from base->bytes only
         afterwards. The regions overlap, hence memmove. */
      if (!cbb_buffer_add(base, NULL, extra_bytes)) {
        goto err;
      }
      OPENSSL_memmove(base->bytes + child_start + extra_bytes, base->bytes + child_start,
                      len);
    }
    /* Steps past the first length byte so that the loop below fills just the remaining ones, and
       none at all for the short form. */
    base->bytes[c->prefix_offset++] = initial_length_byte;
    c->prefix_size = len_len - 1;
  }

  /* Writes the length big-endian from the last byte back. The index is unsigned, so stepping below
     0 wraps to a huge value and ends the loop; a prefix size of 0 ends it at once for the same
     reason. */
  for (size_t i = c->prefix_size - 1; i < c->prefix_size; i--) {
    base->bytes[c->prefix_offset + i] = (uint8_t)len;
    len >>= 8;
  }
  /* Bits left over mean the contents outgrew a fixed-size prefix, such as 256 bytes under a
     one-byte length. */
  if (len != 0) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    goto err;
  }

  c->buffer = NULL;
  cbb->pending_child = NULL;
  return 1;

err:
  cbb_on_error(cbb);
  return 0;
}

/* The pointer goes stale when the buffer grows. For a child it must be read before the parent is
   flushed, as flushing clears the child's buffer pointer. */
const uint8_t *CBB_data(const CBB *cbb) {
  if (cbb->is_child) {
    return cbb->u.child.buffer->bytes + cbb->u.child.prefix_offset +
           cbb->u.child.prefix_size;
  }
  return cbb->u.base.bytes;
}

size_t CBB_len(const CBB *cbb) {
  if (cbb->is_child) {
    return cbb->u.child.buffer->length - cbb->u.child.prefix_offset -
           cbb->u.child.prefix_size;
  }
  return cbb->u.base.length;
}

/* The parent must have been flushed already, since the pending child is overwritten here. The
   parent keeps a pointer to out_child, so that object must stay in place until the next flush or
   discard. */
static int cbb_add_child(CBB *cbb, CBB *out_child, uint8_t len_len, int is_asn1) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  /* An offset is stored rather than a pointer because the buffer may move as it grows. */
  size_t offset = base->length;
  uint8_t *prefix_bytes;
  if (!cbb_buffer_add(base, &prefix_bytes, len_len)) {
    return 0;
  }
  OPENSSL_memset(prefix_bytes, 0, len_len);
  CBB_zero(out_child);
  out_child->is_child = 1;
  out_child->u.child.buffer = base;
  out_child->u.child.prefix_offset = offset;
  out_child->u.child.prefix_size = len_len;
  out_child->u.child.prefix_is_asn1 = is_asn1 ? 1 : 0;
  cbb->pending_child = out_child;
  return 1;
}

static int cbb_add_length_prefixed(CBB *cbb, CBB *out_contents, uint8_t len_len) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  return cbb_add_child(cbb, out_contents, len_len, /*is_asn1=*/0);
}

int CBB_add_u8_length_prefixed(CBB *cbb, CBB *out_contents) {
  return cbb_add_length_prefixed(cbb, out_contents, 1);
}

int CBB_add_u16_length_prefixed(CBB *cbb, CBB *out_contents) {
  return cbb_add_length_prefixed(cbb, out_contents, 2);
}

/* Writes seven bits per byte, highest group first, with the top bit set on all but the last byte.
   For example, 300 = 2 * 128 + 44 is written as 82 2c, and 0 still takes one byte. */
static int add_base128_integer(CBB *cbb, uint64_t v) {
  unsigned len_len = 0;
  uint64_t copy = v;
  while (copy > 0) {
    len_len++;
    copy >>= 7;
  }
  if (len_len == 0) {
    len_len = 1;
  }
  for (unsigned i = len_len - 1; i < len_len; i--) {
    uint8_t byte = (uint8_t)((v >> (7 * i)) & 0x7f);
    if (i != 0) {
      byte |= 0x80;
    }
    if (!CBB_add_u8(cbb, byte)) {
      return 0;
    }
  }
  return 1;
}

int CBB_add_asn1(CBB *cbb, CBB *out_contents, CBS_ASN1_TAG tag) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  /* The top three bits of the first byte carry the class and the constructed flag. Tag numbers
     below 31 share that byte; larger ones put 0x1f there and follow in base 128. */
  uint8_t tag_bits = (uint8_t)((tag >> CBS_ASN1_TAG_SHIFT) & 0xe0);
  CBS_ASN1_TAG tag_number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  if (tag_number >= 0x1f) {
    if (!CBB_add_u8(cbb, tag_bits | 0x1f) || !add_base128_integer(cbb, tag_number)) {
      return 0;
    }
  } else if (!CBB_add_u8(cbb, tag_bits | (uint8_t)tag_number)) {
    return 0;
  }
  /* One byte is reserved for the length, and the flush widens it if the contents turn out longer. */
  return cbb_add_child(cbb, out_contents, 1, /*is_asn1=*/1);
}

int CBB_add_bytes(CBB *cbb, const uint8_t *data, size_t len) {
  uint8_t *out;
  if (!CBB_add_space(cbb, &out, len)) {
    return 0;
  }
  OPENSSL_memcpy(out, data, len);
  return 1;
}

int CBB_add_zeros(CBB *cbb, size_t len) {
  uint8_t *out;
  if (!CBB_add_space(cbb, &out, len)) {
    return 0;
  }
  OPENSSL_memset(out, 0, len);
  return 1;
}

/* The space counts as written at once, and the caller must fill it before the next write, which
   may move the buffer. */
int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len) {
  if (!CBB_flush(cbb) || !cbb_buffer_add(cbb_get_base(cbb), out_data, len)) {
    return 0;
  }
  return 1;
}

/* Pairs with CBB_did_write: reserve an upper bound, write into it, then report how many bytes were
   really used. */
int CBB_reserve(CBB *cbb, uint8_t **out_data, size_t len) {
  if (!CBB_flush(cbb) || !cbb_buffer_reserve(cbb_get_base(cbb), out_data, len)) {
    return 0;
  }
  return 1;
}

/* Refuses a count beyond the reserved capacity, or one given while a child is open, since those
   bytes would be taken for the child's contents. */
int CBB_did_write(CBB *cbb, size_t len) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  size_t newlen = base->length + len;
  if (cbb->pending_child != NULL || newlen < base->length || newlen > base->capacity) {
    return 0;
  }
  base->length = newlen;
  return 1;
}

/* Appends the low |len| bytes of |v| in either byte order; a value that does not fit
 * fails the builder. */
static int cbb_add_u_ordered(CBB *cbb, uint64_t v, size_t len, int little_endian) {
  uint8_t *buf;
  if (!CBB_add_space(cbb, &buf, len)) {
    return 0;
  }
  for (size_t i = 0; i < len; i++) {
    buf[little_endian ? i : len - 1 - i] = (uint8_t)v;
    v >>= 8;
  }
  /* Anything left after len bytes did not fit: 0x1000000 written as three bytes leaves 1 and fails
     the builder. */
  if (v != 0) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

static int cbb_add_u(CBB *cbb, uint64_t v, size_t len) { return cbb_add_u_ordered(cbb, v, len, 0); }

int CBB_add_u8(CBB *cbb, uint8_t value) { return cbb_add_u(cbb, value, 1); }

int CBB_add_u16(CBB *cbb, uint16_t value) { return cbb_add_u(cbb, value, 2); }

int CBB_add_u32(CBB *cbb, uint32_t value) { return cbb_add_u(cbb, value, 4); }

int CBB_add_asn1_uint64(CBB *cbb, uint64_t value) {
  return CBB_add_asn1_uint64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

/* Writes the shortest big-endian form by skipping leading zero bytes. 127 becomes 7f, 128 becomes
   00 80, and 0 is a single 00. */
int CBB_add_asn1_uint64_with_tag(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, tag)) {
    goto err;
  }
  int started = 0;
  for (size_t i = 0; i < 8; i++) {
    uint8_t byte = (uint8_t)(value >> 8 * (7 - i));
    if (!started) {
      if (byte == 0) {
        continue;
      }
      /* A set top bit would read as negative: put a zero byte first. */
      if ((byte & 0x80) && !CBB_add_u8(&child, 0)) {
        goto err;
      }
      started = 1;
    }
    if (!CBB_add_u8(&child, byte)) {
      goto err;
    }
  }
  if (!started && !CBB_add_u8(&child, 0)) {
    goto err;
  }
  /* The child is a local variable, so it has to be closed before returning. */
  return CBB_flush(cbb);

err:
  cbb_on_error(cbb);
  return 0;
}

/* Returns the length or -1, and consumes the builder in both cases. A NULL outp asks for the
   length alone. If *outp is NULL it receives the new allocation; otherwise the bytes are copied to
   *outp, which must have room for them, and the pointer moves past them. */
int CBB_finish_i2d(CBB *cbb, uint8_t **outp) {
  uint8_t *der;
  size_t der_len;
  if (!CBB_finish(cbb, &der, &der_len)) {
    CBB_cleanup(cbb);
    return -1;
  }
  if (der_len > INT_MAX) {
    OPENSSL_free(der);
    return -1;
  }
  if (outp != NULL) {
    if (*outp == NULL) {
      *outp = der;
      /* Clearing der keeps the free below from releasing what the caller now owns. */
      der = NULL;
    } else {
      OPENSSL_memcpy(*outp, der, der_len);
      *outp += der_len;
    }
  }
  OPENSSL_free(der);
  return (int)der_len;
}

int CBB_add_u24_length_prefixed(CBB *cbb, CBB *out_contents) {
  return cbb_add_length_prefixed(cbb, out_contents, 3);
}

/* Cuts the buffer back to where the child's prefix began. For an ASN.1 child the tag bytes were
   written before that point, so they stay. */
void CBB_discard_child(CBB *cbb) {
  if (cbb->pending_child == NULL) {
    return;
  }
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  base->length = cbb->pending_child->u.child.prefix_offset;
  cbb->pending_child->u.child.buffer = NULL;
  cbb->pending_child = NULL;
}

int CBB_add_u24(CBB *cbb, uint32_t value) { return cbb_add_u(cbb, value, 3); }

int CBB_add_u64(CBB *cbb, uint64_t value) { return cbb_add_u(cbb, value, 8); }

static int cbb_add_u_le(CBB *cbb, uint64_t v, size_t len) {
  return cbb_add_u_ordered(cbb, v, len, 1);
}

int CBB_add_u16le(CBB *cbb, uint16_t value) { return cbb_add_u_le(cbb, value, 2); }

int CBB_add_u32le(CBB *cbb, uint32_t value) { return cbb_add_u_le(cbb, value, 4); }

int CBB_add_u64le(CBB *cbb, uint64_t value) { return cbb_add_u_le(cbb, value, 8); }

int CBB_add_asn1_int64(CBB *cbb, int64_t value) {
  return CBB_add_asn1_int64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

/* Non-negative values share the unsigned writer, which adds the sign byte where needed. Negative
   ones are cut down to the shortest two's complement form. */
int CBB_add_asn1_int64_with_tag(CBB *cbb, int64_t value, CBS_ASN1_TAG tag) {
  if (value >= 0) {
    return CBB_add_asn1_uint64_with_tag(cbb, (uint64_t)value, tag);
  }
  uint8_t bytes[sizeof(int64_t)];
  uint64_t u = (uint64_t)value;
  for (size_t i = 0; i < sizeof(bytes); i++) {
    bytes[sizeof(bytes) - 1 - i] = (uint8_t)(u >> (8 * i));
  }
  /* Drop leading 0xff bytes while the next byte still carries the sign. */
  size_t start = 0;
  /* -128 shrinks to 80, while -129 stays ff 7f because dropping the ff would turn it positive. The
     last byte is kept, so -1 is ff. */
  while (start < sizeof(bytes) - 1 && bytes[start] == 0xff && (bytes[start + 1] & 0x80)) {
    start++;
  }
  CBB child;
  if (!CBB_add_asn1(cbb, &child, tag) ||
      !CBB_add_bytes(&child, bytes + start, sizeof(bytes) - start) || !CBB_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

int CBB_add_asn1_octet_string(CBB *cbb, const uint8_t *data, size_t data_len) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&child, data, data_len) || !CBB_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

/* DER allows just 0xff for true, so other non-zero values are normalised to it. */
int CBB_add_asn1_bool(CBB *cbb, int value) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_BOOLEAN) ||
      !CBB_add_u8(&child, value != 0 ? 0xff : 0) || !CBB_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

/* Reads one dotted-decimal arc: digits followed by the end of the text or by a "." with
 * more text after it. */
static int parse_dotted_decimal(CBS *cbs, uint64_t *out) {
  if (!CBS_get_u64_decimal(cbs, out)) {
    return 0;
  }
  uint8_t dot;
  return CBS_len(cbs) == 0 || (CBS_get_u8(cbs, &dot) && dot == '.' && CBS_len(cbs) != 0);
}

/* Writes only the contents, so the caller opens the OBJECT IDENTIFIER element around it. "1.2.840"
   gives 2a for 40 * 1 + 2, then 86 48 for 840. At least two arcs are needed, and arcs written
   before a bad one remain in the builder. */
int CBB_add_asn1_oid_from_text(CBB *cbb, const char *text, size_t len) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  if (len >= 32768) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, (const uint8_t *)text, len);
  uint64_t a, b;
  if (!parse_dotted_decimal(&cbs, &a) || CBS_len(&cbs) == 0 ||
      !parse_dotted_decimal(&cbs, &b)) {
    return 0;
  }
  /* The first two arcs share one sub-identifier, 40 * a + b. */
  if (a > 2 || (a < 2 && b > 39) || b > UINT64_MAX - 80 ||
      !add_base128_integer(cbb, 40u * a + b)) {
    return 0;
  }
  while (CBS_len(&cbs) > 0) {
    if (!parse_dotted_decimal(&cbs, &a) || !add_base128_integer(cbb, a)) {
      return 0;
    }
  }
  return 1;
}

/* Orders by bytes first; when one element is a prefix of the other, the shorter comes first. */
static int compare_set_of_element(const void *a_ptr, const void *b_ptr) {
  const CBS *a = a_ptr, *b = b_ptr;
  const size_t a_len = CBS_len(a), b_len = CBS_len(b);
  const size_t min_len = a_len < b_len ? a_len : b_len;
  int ret = min_len == 0 ? 0 : memcmp(CBS_data(a), CBS_data(b), min_len);
  if (ret != 0) {
    return ret;
  }
  if (a_len == b_len) {
    return 0;
  }
  return a_len < b_len ? -1 : 1;
}

/* DER wants the elements of a SET OF sorted by their encodings. One pass counts the elements and
   checks that each parses; the second records where they lie in a copy and sorts those views. */
int CBB_flush_asn1_set_of(CBB *cbb) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  CBS cbs;
  size_t num_children = 0;
  CBS_init(&cbs, CBB_data(cbb), CBB_len(cbb));
  while (CBS_len(&cbs) != 0) {
    if (!CBS_get_any_asn1_element(&cbs, NULL, NULL, NULL)) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return 0;
    }
    num_children++;
  }
  if (num_children < 2) {
    return 1;
  }
  int ret = 0;
  size_t buf_len = CBB_len(cbb);
  /* The views must point into a copy, because writing the sorted elements back overwrites the
     originals. */
  uint8_t *buf = OPENSSL_memdup(CBB_data(cbb), buf_len);
  CBS *children = OPENSSL_calloc(num_children, sizeof(CBS));
  if (buf == NULL || children == NULL) {
    goto err;
  }
  CBS_init(&cbs, buf, buf_len);
  for (size_t i = 0; i < num_children; i++) {
    if (!CBS_get_any_asn1_element(&cbs, &children[i], NULL, NULL)) {
      goto err;
    }
  }
  qsort(children, num_children, sizeof(CBS), compare_set_of_element);
  /* Write the sorted elements back over the same bytes. */
  uint8_t *out = (uint8_t *)CBB_data(cbb);
  size_t offset = 0;
  for (size_t i = 0; i < num_children; i++) {
    OPENSSL_memcpy(out + offset, CBS_data(&children[i]), CBS_len(&children[i]));
    offset += CBS_len(&children[i]);
  }
  ret = 1;

err:
  OPENSSL_free(buf);
  OPENSSL_free(children);
  return ret;
}

size_t cbb_get_utf8_len(uint32_t u) {
  if (u < 0x80) {
    return 1;
  }
  if (u < 0x800) {
    return 2;
  }
  if (u < 0x10000) {
    return 3;
  }
  return 4;
}

/* The lead byte carries the length marker and the top bits, and each later byte carries six more.
   U+20AC takes three bytes: e2 82 ac. */
int cbb_add_utf8(CBB *cbb, uint32_t u) {
  if (!cbs_is_valid_code_point(u)) {
    return 0;
  }
  const size_t len = cbb_get_utf8_len(u);
  if (len == 1) {
    return CBB_add_u8(cbb, (uint8_t)u);
  }
  static const uint8_t kLead[5] = {0, 0, 0xc0, 0xe0, 0xf0};
  uint8_t buf[4];
  buf[0] = (uint8_t)(kLead[len] | (u >> (6 * (len - 1))));
  for (size_t i = 1; i < len; i++) {
    buf[i] = (uint8_t)(0x80 | ((u >> (6 * (len - 1 - i))) & 0x3f));
  }
  return CBB_add_bytes(cbb, buf, len);
}

int cbb_add_latin1(CBB *cbb, uint32_t u) {
  if (u > 0xff) {
    return 0;
  }
  return CBB_add_u8(cbb, (uint8_t)u);
}

/* Two bytes cannot hold code points above 0xffff, and surrogates are refused rather than written
   as pairs. */
int cbb_add_ucs2_be(CBB *cbb, uint32_t u) {
  if (u > 0xffff || !cbs_is_valid_code_point(u)) {
    return 0;
  }
  return CBB_add_u16(cbb, (uint16_t)u);
}

int cbb_add_utf32_be(CBB *cbb, uint32_t u) {
  if (!cbs_is_valid_code_point(u)) {
    return 0;
  }
  return CBB_add_u32(cbb, u);
}
