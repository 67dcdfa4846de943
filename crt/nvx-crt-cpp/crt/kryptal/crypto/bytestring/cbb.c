/* The byte-string builder. */

#include <openssl/bytestring.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"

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
  cbb->u.base.bytes = NULL;
}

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

static int cbb_buffer_add(struct cbb_buffer_st *base, uint8_t **out, size_t len) {
  if (!cbb_buffer_reserve(base, out, len)) {
    return 0;
  }
  base->length += len;
  return 1;
}

static struct cbb_buffer_st *cbb_get_base(CBB *cbb) {
  return cbb->is_child ? cbb->u.child.buffer : &cbb->u.base;
}

static void cbb_on_error(CBB *cbb) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  if (base != NULL) {
    base->failed = 1;
  }
  cbb->pending_child = NULL;
}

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
  cbb->u.base.bytes = NULL;
  CBB_cleanup(cbb);
  return 1;
}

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
  size_t child_start = c->prefix_offset + c->prefix_size;
  if (!CBB_flush(child) || child_start < c->prefix_offset || base->length < child_start) {
    goto err;
  }
  size_t len = base->length - child_start;

  if (c->prefix_is_asn1) {
    /* One length byte was reserved; widen it to the minimal DER length. */
    uint8_t len_len;
    uint8_t initial_length_byte;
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
      len = 0;
    }
    if (len_len != 1) {
      size_t extra_bytes = len_len - 1;
      if (!cbb_buffer_add(base, NULL, extra_bytes)) {
        goto err;
      }
      OPENSSL_memmove(base->bytes + child_start + extra_bytes, base->bytes + child_start,
                      len);
    }
    base->bytes[c->prefix_offset++] = initial_length_byte;
    c->prefix_size = len_len - 1;
  }

  for (size_t i = c->prefix_size - 1; i < c->prefix_size; i--) {
    base->bytes[c->prefix_offset + i] = (uint8_t)len;
    len >>= 8;
  }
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

static int cbb_add_child(CBB *cbb, CBB *out_child, uint8_t len_len, int is_asn1) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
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
  uint8_t tag_bits = (uint8_t)((tag >> CBS_ASN1_TAG_SHIFT) & 0xe0);
  CBS_ASN1_TAG tag_number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  if (tag_number >= 0x1f) {
    if (!CBB_add_u8(cbb, tag_bits | 0x1f) || !add_base128_integer(cbb, tag_number)) {
      return 0;
    }
  } else if (!CBB_add_u8(cbb, tag_bits | (uint8_t)tag_number)) {
    return 0;
  }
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

int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len) {
  if (!CBB_flush(cbb) || !cbb_buffer_add(cbb_get_base(cbb), out_data, len)) {
    return 0;
  }
  return 1;
}

int CBB_reserve(CBB *cbb, uint8_t **out_data, size_t len) {
  if (!CBB_flush(cbb) || !cbb_buffer_reserve(cbb_get_base(cbb), out_data, len)) {
    return 0;
  }
  return 1;
}

int CBB_did_write(CBB *cbb, size_t len) {
  struct cbb_buffer_st *base = cbb_get_base(cbb);
  size_t newlen = base->length + len;
  if (cbb->pending_child != NULL || newlen < base->length || newlen > base->capacity) {
    return 0;
  }
  base->length = newlen;
  return 1;
}

static int cbb_add_u(CBB *cbb, uint64_t v, size_t len_len) {
  uint8_t *buf;
  if (!CBB_add_space(cbb, &buf, len_len)) {
    return 0;
  }
  for (size_t i = len_len - 1; i < len_len; i--) {
    buf[i] = (uint8_t)v;
    v >>= 8;
  }
  return 1;
}

int CBB_add_u8(CBB *cbb, uint8_t value) { return cbb_add_u(cbb, value, 1); }

int CBB_add_u16(CBB *cbb, uint16_t value) { return cbb_add_u(cbb, value, 2); }

int CBB_add_u32(CBB *cbb, uint32_t value) { return cbb_add_u(cbb, value, 4); }

int CBB_add_asn1_uint64(CBB *cbb, uint64_t value) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_INTEGER)) {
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
  return CBB_flush(cbb);

err:
  cbb_on_error(cbb);
  return 0;
}
