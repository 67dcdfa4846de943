/* Stream utilities: reading one ASN.1 element, hex dumps, formatted printing and
 * indentation. */

#include <openssl/bio.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"

/* Helpers that work on a BIO: they read one tag-length-value element into a heap buffer, and write
   spaces, hex dumps and formatted text. BIO_read_asn1 parses the header, then reads either a body
   of known length or, through bio_read_all, the rest of the stream; the buffer goes to the caller
   on success and is freed here on failure. A dump keeps its line state in a hexdump_ctx, so
   hexdump_finish must follow hexdump_write or a partial last line loses its text. BIO_dump renders
   into a memory BIO first and sends the result on in one write. */
#define ASN1_R_DECODE_ERROR 109
#define ASN1_R_HEADER_TOO_LONG 123
#define ASN1_R_NOT_ENOUGH_DATA 162
#define ASN1_R_TOO_LONG 177

/* Reads exactly |len| bytes, looping over short reads. */
static int bio_read_full(BIO *bio, uint8_t *out, int *out_eof_on_first_read, size_t len) {
  /* Tells a stream that ended before its first byte from one that broke off partway. */
  int first_read = 1;
  *out_eof_on_first_read = 0;
  while (len > 0) {
    /* BIO_read takes an int count, so longer requests are split. */
    const int todo = len <= INT_MAX ? (int)len : INT_MAX;
    const int ret = BIO_read(bio, out, todo);
    if (ret <= 0) {
      if (first_read && out_eof_on_first_read != NULL && ret == 0) {
        *out_eof_on_first_read = 1;
      }
      return 0;
    }
    out += ret;
    len -= (size_t)ret;
    first_read = 0;
  }
  return 1;
}

/* Reads the rest of the stream after the header of an indefinite-length element. */
static int bio_read_all(BIO *bio, uint8_t **out, size_t *out_len, const uint8_t *prefix,
                        size_t prefix_len, size_t max_len) {
  static const size_t kChunkSize = 4096;
  size_t len = prefix_len + kChunkSize;
  if (len > max_len) {
    len = max_len;
  }
  /* Catches a max_len smaller than the prefix, and a wrapped sum, before the copy below could
     overrun the allocation. */
  if (len < prefix_len) {
    return 0;
  }
  *out = OPENSSL_malloc(len);
  if (*out == NULL) {
    return 0;
  }
  OPENSSL_memcpy(*out, prefix, prefix_len);
  size_t done = prefix_len;
  for (;;) {
    /* The growth step below leaves free space while len is under max_len, so a full buffer means
       the limit is reached. A stream that ends exactly at max_len fails too, because its end has
       not been seen yet. */
    if (done == len) {
      OPENSSL_free(*out);
      return 0;
    }
    size_t todo = len - done;
    if (todo > INT_MAX) {
      todo = INT_MAX;
    }
    const int n = BIO_read(bio, *out + done, (int)todo);
    if (n == 0) {
      *out_len = done;
      return 1;
    }
    if (n < 0) {
      OPENSSL_free(*out);
      return 0;
    }
    done += (size_t)n;
    /* Grows once less than half a chunk is free. With a two-byte prefix the buffer starts at 4098
       bytes and becomes 8194 once done passes 2050. */
    if (len < max_len && len - done < kChunkSize / 2) {
      len += kChunkSize;
      if (len < kChunkSize || len > max_len) {
        len = max_len;
      }
      uint8_t *new_buf = OPENSSL_realloc(*out, len);
      if (new_buf == NULL) {
        OPENSSL_free(*out);
        return 0;
      }
      *out = new_buf;
    }
  }
}

/* Returns 1 with a buffer that holds header and body and belongs to the caller; max_len limits the
   two together. Bytes consumed before a failure are not put back into the stream. */
int BIO_read_asn1(BIO *bio, uint8_t **out, size_t *out_len, size_t max_len) {
  /* Two fixed bytes plus at most four length bytes. */
  uint8_t header[6];
  static const size_t kInitialHeaderLen = 2;
  int eof_on_first_read;
  if (!bio_read_full(bio, header, &eof_on_first_read, kInitialHeaderLen)) {
    /* An end of stream before the first byte gets its own reason code, so a caller can tell it
       from a truncated header. */
    OPENSSL_PUT_ERROR(ASN1, eof_on_first_read ? ASN1_R_HEADER_TOO_LONG : ASN1_R_NOT_ENOUGH_DATA);
    return 0;
  }
  const uint8_t tag = header[0];
  const uint8_t length_byte = header[1];
  if ((tag & 0x1f) == 0x1f) {
    /* High tag numbers are not supported here. */
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_DECODE_ERROR);
    return 0;
  }
  size_t len, header_len;
  if ((length_byte & 0x80) == 0) {
    len = length_byte;
    header_len = kInitialHeaderLen;
  } else {
    const size_t num_bytes = length_byte & 0x7f;
    if ((tag & 0x20) != 0 && num_bytes == 0) {
      /* Indefinite length: the element is the rest of the stream. */
      if (max_len <= kInitialHeaderLen ||
          !bio_read_all(bio, out, out_len, header, kInitialHeaderLen, max_len)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NOT_ENOUGH_DATA);
        return 0;
      }
      return 1;
    }
    /* Zero here is the indefinite form on a primitive tag. More than four bytes would fit neither
       header nor len32. */
    if (num_bytes == 0 || num_bytes > 4) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_DECODE_ERROR);
      return 0;
    }
    if (!bio_read_full(bio, header + kInitialHeaderLen, &eof_on_first_read, num_bytes)) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NOT_ENOUGH_DATA);
      return 0;
    }
    /* For the bytes 30 82 01 00, num_bytes is 2, header_len becomes 4 and len32 becomes 0x0100, so
       the element is 260 bytes in total. */
    header_len = kInitialHeaderLen + num_bytes;
    uint32_t len32 = 0;
    for (size_t i = 0; i < num_bytes; i++) {
      len32 = (len32 << 8) | header[kInitialHeaderLen + i];
    }
    if (len32 < 128 || header[kInitialHeaderLen] == 0) {
      /* Not minimal: DER would have used fewer length bytes. */
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_DECODE_ERROR);
      return 0;
    }
    len = len32;
  }
  /* The wrap test has to come before the comparison with max_len, since a wrapped sum would look
     small. */
  if (len > INT_MAX || len + header_len < len || len + header_len > max_len) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_TOO_LONG);
    return 0;
  }
  const size_t total = len + header_len;
  /* Grow with what actually arrives, so that a large declared length with little data
   * behind it costs little memory. */
  size_t cap = header_len + 16384;
  if (cap > total) {
    cap = total;
  }
  uint8_t *buf = OPENSSL_malloc(cap);
  if (buf == NULL) {
    return 0;
  }
  OPENSSL_memcpy(buf, header, header_len);
  size_t done = header_len;
  while (done < total) {
    if (done == cap) {
      /* Doubles up to the exact total. An element of 50000 bytes with a four-byte header goes
         through 16388, 32776 and 50000. */
      size_t new_cap = cap * 2;
      if (new_cap > total || new_cap < cap) {
        new_cap = total;
      }
      uint8_t *new_buf = OPENSSL_realloc(buf, new_cap);
      if (new_buf == NULL) {
        OPENSSL_free(buf);
        return 0;
      }
      buf = new_buf;
      cap = new_cap;
    }
    size_t todo = cap - done;
    if (todo > INT_MAX) {
      todo = INT_MAX;
    }
    const int n = BIO_read(bio, buf + done, (int)todo);
    /* End of stream counts as failure here as well, because the declared length has not arrived. */
    if (n <= 0) {
      OPENSSL_free(buf);
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NOT_ENOUGH_DATA);
      return 0;
    }
    done += (size_t)n;
  }
  *out = buf;
  *out_len = total;
  return 1;
}

/* Writes the spaces one at a time and stops at the first failure, so part of the indentation may
   already be out when it returns 0. */
int BIO_indent(BIO *bio, unsigned indent, unsigned max_indent) {
  if (indent > max_indent) {
    indent = max_indent;
  }
  while (indent-- > 0) {
    if (BIO_puts(bio, " ") != 1) {
      return 0;
    }
  }
  return 1;
}

/* The hex dump: 16 bytes a line, offset, hex columns with a gap after eight, and the text
 * between bars. */
struct hexdump_ctx {
  BIO *bio;
  /* Sixteen text characters, the closing bar and the newline. */
  char right_chars[18];
  /* Bytes on the current line; it wraps to 0 at sixteen, so 0 means that no line is open. */
  unsigned used;
  /* Bytes dumped so far. The low 32 bits are printed as the offset that starts a line. */
  size_t n;
  unsigned indent;
};

static char to_hex_char(uint8_t b) { return (char)(b < 10 ? '0' + b : 'a' + b - 10); }

static int hexdump_write(struct hexdump_ctx *ctx, const uint8_t *data, size_t len) {
  char buf[10];
  for (size_t i = 0; i < len; i++) {
    if (ctx->used == 0) {
      BIO_indent(ctx->bio, ctx->indent, UINT_MAX);
      buf[0] = to_hex_char((ctx->n >> 28) & 15);
      buf[1] = to_hex_char((ctx->n >> 24) & 15);
      buf[2] = to_hex_char((ctx->n >> 20) & 15);
      buf[3] = to_hex_char((ctx->n >> 16) & 15);
      buf[4] = to_hex_char((ctx->n >> 12) & 15);
      buf[5] = to_hex_char((ctx->n >> 8) & 15);
      buf[6] = to_hex_char((ctx->n >> 4) & 15);
      buf[7] = to_hex_char(ctx->n & 15);
      buf[8] = ' ';
      buf[9] = ' ';
      if (BIO_write(ctx->bio, buf, 10) < 0) {
        return 0;
      }
    }
    buf[0] = to_hex_char(data[i] >> 4);
    buf[1] = to_hex_char(data[i] & 15);
    buf[2] = ' ';
    int l = 3;
    /* The eighth byte is followed by one extra space, the sixteenth by a space and the bar that
       opens the text column. */
    if (ctx->used == 7) {
      buf[3] = ' ';
      l = 4;
    } else if (ctx->used == 15) {
      buf[3] = ' ';
      buf[4] = '|';
      l = 5;
    }
    if (BIO_write(ctx->bio, buf, l) < 0) {
      return 0;
    }
    ctx->right_chars[ctx->used] = (data[i] >= 32 && data[i] <= 126) ? (char)data[i] : '.';
    ctx->used++;
    ctx->n++;
    if (ctx->used == 16) {
      ctx->right_chars[16] = '|';
      ctx->right_chars[17] = '\n';
      if (BIO_write(ctx->bio, ctx->right_chars, sizeof(ctx->right_chars)) < 0) {
        return 0;
      }
      ctx->used = 0;
    }
  }
  return 1;
}

static int hexdump_finish(struct hexdump_ctx *ctx) {
  if (ctx->used == 0) {
    return 1;
  }
  /* The padding loop advances used to 16, so the real byte count is saved for placing the end of
     the text. */
  const unsigned n = ctx->used;
  const char spaces[] = "    ";
  /* Pads with the same column widths as hexdump_write, so the text column lines up with full
     lines. After 3 bytes, 13 blank columns follow. */
  for (; ctx->used < 16; ctx->used++) {
    int l = 3;
    if (ctx->used == 7) {
      l = 4;
    } else if (ctx->used == 15) {
      l = 5;
    }
    /* The last column is five wide: four spaces and then the bar. */
    if (BIO_write(ctx->bio, spaces, l == 5 ? 4 : l) < 0 ||
        (l == 5 && BIO_write(ctx->bio, "|", 1) < 0)) {
      return 0;
    }
  }
  ctx->right_chars[n] = '|';
  ctx->right_chars[n + 1] = '\n';
  return BIO_write(ctx->bio, ctx->right_chars, (int)n + 2) >= 0;
}

int BIO_hexdump(BIO *bio, const uint8_t *data, size_t len, unsigned indent) {
  struct hexdump_ctx ctx;
  OPENSSL_memset(&ctx, 0, sizeof(ctx));
  ctx.bio = bio;
  ctx.indent = indent;
  return hexdump_write(&ctx, data, len) && hexdump_finish(&ctx);
}

/* Returns -1 for bad arguments or a failed rendering, otherwise whatever the single BIO_write
   returns. */
int BIO_dump(BIO *bio, const void *data, int len) {
  if (bio == NULL || data == NULL || len < 0) {
    return -1;
  }
  BIO *mem = BIO_new(BIO_s_mem());
  if (mem == NULL) {
    return -1;
  }
  int ret = -1;
  const uint8_t *contents;
  size_t contents_len;
  if (BIO_hexdump(mem, data, (size_t)len, 0) &&
      BIO_mem_contents(mem, &contents, &contents_len) && contents_len <= INT_MAX) {
    ret = BIO_write(bio, contents, (int)contents_len);
  }
  /* Freed after the write because contents points into this BIO's buffer. */
  BIO_free(mem);
  return ret;
}

int BIO_printf(BIO *bio, const char *format, ...) {
  va_list args;
  char buf[256], *out, *out_malloced = NULL;
  va_start(args, format);
  int out_len = vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  if (out_len < 0) {
    return -1;
  }
  /* vsnprintf returns the length the full text needs without its NUL, so 255 characters still fit
     and 256 do not. */
  if ((size_t)out_len >= sizeof(buf)) {
    /* Too long for the stack buffer: format again into one of the right size. */
    const size_t requested_len = (size_t)out_len;
    out_malloced = OPENSSL_malloc(requested_len + 1);
    if (out_malloced == NULL) {
      return -1;
    }
    /* The first pass used up the argument list, so it has to be started again. */
    va_start(args, format);
    out_len = vsnprintf(out_malloced, requested_len + 1, format, args);
    va_end(args);
    if (out_len < 0 || (size_t)out_len != requested_len) {
      OPENSSL_free(out_malloced);
      return -1;
    }
    out = out_malloced;
  } else {
    out = buf;
  }
  const int ret = BIO_write(bio, out, out_len);
  /* Still NULL when the stack buffer was enough, and freeing NULL does nothing. */
  OPENSSL_free(out_malloced);
  return ret;
}
