/* Base64 coding. The mapping between 6-bit values and characters runs on masks and
 * selects only, since PEM carries private keys: no branch or table index depends on the
 * data. Lengths, validity and padding decide control flow. */

#include <openssl/base64.h>

#include <limits.h>

#include <openssl/mem.h>

#include "../internal.h"

/* Encodes and decodes Base64, in one shot or as a stream. A ct_mask is all ones or all zeros, and
   the character conversions use such masks to merge the candidate results. EVP_EncodeBlock and
   base64_decode_quad do the group work, while the Update functions collect input in the context
   until a full line or quad is there, so input may be split at any point. A context goes through
   Init, Update calls and Final, and serves one direction at a time, since both use data and
   data_used. */
typedef uint8_t ct_mask;

/* 0xff when a < b, else 0; a and b below 2^8. */
static inline ct_mask ct_lt(uint8_t a, uint8_t b) {
  /* For a = 3, b = 5 the difference wraps to 0xfffffffe, its top bit is 1, and 0 - 1 narrows to
     0xff. For a = 5, b = 3 it is 2 and the mask is 0. */
  return (ct_mask)(0u - (((uint32_t)a - (uint32_t)b) >> 31));
}

/* Both ends are inclusive. hi must be below 255, or hi + 1 wraps to 0 and nothing is in range. */
static inline ct_mask ct_in_range(uint8_t a, uint8_t lo, uint8_t hi) {
  return (ct_mask)(~ct_lt(a, lo) & ct_lt(a, (uint8_t)(hi + 1)));
}

static inline ct_mask ct_eq(uint8_t a, uint8_t b) {
  uint32_t x = (uint32_t)(a ^ b);
  /* Only x = 0 wraps to 0xffffffff and leaves a top bit of 1; a difference of 1 to 255 stays small
     and gives 0. */
  return (ct_mask)(((x - 1u) >> 31) * 0xffu);
}

/* m must be 0 or 0xff; another value would mix bits of a and b. */
static inline uint8_t ct_select(ct_mask m, uint8_t a, uint8_t b) {
  return (uint8_t)((m & a) | (~m & b));
}

static uint8_t conv_bin2ascii(uint8_t a) {
  /* Callers pass a shifted group cut to a byte, so the upper two bits may belong to the
     neighbouring character. */
  a &= 0x3f;
  /* Bounds are tested from the highest down and the last select that applies wins. For a = 27 the
     digit step gives 23, the lowercase step replaces it with 27 - 26 + 97 = 98, 'b', and the
     uppercase step does not apply. */
  uint8_t ret = ct_select(ct_eq(a, 62), '+', '/');
  ret = ct_select(ct_lt(a, 62), (uint8_t)(a - 52 + '0'), ret);
  ret = ct_select(ct_lt(a, 52), (uint8_t)(a - 26 + 'a'), ret);
  ret = ct_select(ct_lt(a, 26), (uint8_t)(a + 'A'), ret);
  return ret;
}

/* The 6-bit value of a character, or 0xff outside the alphabet. */
static uint8_t conv_ascii2bin(uint8_t a) {
  uint8_t ret = 0xff;
  /* The ranges do not overlap, so at most one select replaces 0xff. 'b' gives 98 - 97 + 26 = 27. */
  ret = ct_select(ct_in_range(a, 'A', 'Z'), (uint8_t)(a - 'A'), ret);
  ret = ct_select(ct_in_range(a, 'a', 'z'), (uint8_t)(a - 'a' + 26), ret);
  ret = ct_select(ct_in_range(a, '0', '9'), (uint8_t)(a - '0' + 52), ret);
  ret = ct_select(ct_eq(a, '+'), 62, ret);
  ret = ct_select(ct_eq(a, '/'), 63, ret);
  return ret;
}

/* Four characters for each started group of three bytes, plus the NUL: 4 bytes give (4 + 2) / 3 =
   2 groups and a length of 9. The newlines of the streaming encoder are not included. */
int EVP_EncodedLength(size_t *out_len, size_t len) {
  if (len + 2 < len) {
    return 0;
  }
  len += 2;
  len /= 3;
  /* Shifting back shows whether multiplying by four would lose bits. */
  if (((len << 2) >> 2) != len) {
    return 0;
  }
  len <<= 2;
  if (len + 1 < len) {
    return 0;
  }
  *out_len = len + 1;
  return 1;
}

/* The returned count leaves out the NUL, for which dst needs room too. Empty input writes only the
   NUL. */
size_t EVP_EncodeBlock(uint8_t *dst, const uint8_t *src, size_t src_len) {
  uint32_t l;
  size_t remaining = src_len, ret = 0;
  while (remaining) {
    if (remaining >= 3) {
      l = ((uint32_t)src[0] << 16) | ((uint32_t)src[1] << 8) | src[2];
      *dst++ = conv_bin2ascii((uint8_t)(l >> 18));
      *dst++ = conv_bin2ascii((uint8_t)(l >> 12));
      *dst++ = conv_bin2ascii((uint8_t)(l >> 6));
      *dst++ = conv_bin2ascii((uint8_t)l);
      remaining -= 3;
    } else {
      /* Missing bytes count as zero bits. The single byte 0x41 splits into 16 and 16 and becomes
         "QQ==". */
      l = (uint32_t)src[0] << 16;
      if (remaining == 2) {
        l |= (uint32_t)src[1] << 8;
      }
      *dst++ = conv_bin2ascii((uint8_t)(l >> 18));
      *dst++ = conv_bin2ascii((uint8_t)(l >> 12));
      *dst++ = remaining == 1 ? '=' : conv_bin2ascii((uint8_t)(l >> 6));
      *dst++ = '=';
      remaining = 0;
    }
    ret += 4;
    src += 3;
  }
  *dst = '\0';
  return ret;
}

EVP_ENCODE_CTX *EVP_ENCODE_CTX_new(void) { return OPENSSL_zalloc(sizeof(EVP_ENCODE_CTX)); }

void EVP_ENCODE_CTX_free(EVP_ENCODE_CTX *ctx) { OPENSSL_free(ctx); }

void EVP_EncodeInit(EVP_ENCODE_CTX *ctx) { OPENSSL_memset(ctx, 0, sizeof(EVP_ENCODE_CTX)); }

/* Output comes in whole lines, so a call can succeed with *out_len at 0. The result 0 stands for
   empty input as well as for a count that is too large. */
int EVP_EncodeUpdate(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len, const uint8_t *in,
                     size_t in_len) {
  size_t total = 0;
  *out_len = 0;
  if (in_len == 0) {
    return 0;
  }
  /* The comparison is strict: a buffer that is exactly filled gets encoded at once and does not
     wait for more input. */
  if (ctx->data_used + in_len < sizeof(ctx->data)) {
    OPENSSL_memcpy(&ctx->data[ctx->data_used], in, in_len);
    ctx->data_used += (unsigned)in_len;
    return 1;
  }
  if (ctx->data_used != 0) {
    /* The buffered bytes are topped up and encoded first, to keep the input order. */
    const size_t todo = sizeof(ctx->data) - ctx->data_used;
    OPENSSL_memcpy(&ctx->data[ctx->data_used], in, todo);
    in += todo;
    in_len -= todo;
    size_t encoded = EVP_EncodeBlock(out, ctx->data, sizeof(ctx->data));
    ctx->data_used = 0;
    out += encoded;
    *(out++) = '\n';
    *out = '\0';
    total = encoded + 1;
  }
  /* Further full lines are encoded straight from the input. The buffer size has to be a multiple
     of three, or padding would end up inside the stream. The next line overwrites the NUL, which
     is not counted. */
  while (in_len >= sizeof(ctx->data)) {
    size_t encoded = EVP_EncodeBlock(out, in, sizeof(ctx->data));
    in += sizeof(ctx->data);
    in_len -= sizeof(ctx->data);
    out += encoded;
    *(out++) = '\n';
    *out = '\0';
    if (total + encoded + 1 < total) {
      *out_len = 0;
      return 0;
    }
    total += encoded + 1;
  }
  if (in_len != 0) {
    OPENSSL_memcpy(ctx->data, in, in_len);
  }
  ctx->data_used = (unsigned)in_len;
  if (total > INT_MAX) {
    /* The count would not fit the int the caller gets. */
    *out_len = 0;
    return 0;
  }
  *out_len = (int)total;
  return 1;
}

/* Writes the short last line, the only one that can carry padding. A second call writes nothing,
   as the buffer is then empty. */
void EVP_EncodeFinal(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len) {
  if (ctx->data_used == 0) {
    *out_len = 0;
    return;
  }
  size_t encoded = EVP_EncodeBlock(out, ctx->data, ctx->data_used);
  out[encoded++] = '\n';
  out[encoded] = '\0';
  ctx->data_used = 0;
  *out_len = (int)encoded;
}

/* An upper bound that leaves padding out of account: 8 characters give 6, while the data may be
   one or two bytes shorter. */
int EVP_DecodedLength(size_t *out_len, size_t len) {
  if (len % 4 != 0) {
    return 0;
  }
  *out_len = (len / 4) * 3;
  return 1;
}

void EVP_DecodeInit(EVP_ENCODE_CTX *ctx) { OPENSSL_memset(ctx, 0, sizeof(EVP_ENCODE_CTX)); }

/* Decodes four characters into |out|; |*out_num_bytes| gets 1 to 3 by the padding. The
 * low bits of the last significant character are ignored. */
static int base64_decode_quad(uint8_t *out, size_t *out_num_bytes, const uint8_t *in) {
  /* "=" decodes as zero here; where it may stand is checked below. */
  const uint8_t a = ct_select(ct_eq(in[0], '='), 0, conv_ascii2bin(in[0]));
  const uint8_t b = ct_select(ct_eq(in[1], '='), 0, conv_ascii2bin(in[1]));
  const uint8_t c = ct_select(ct_eq(in[2], '='), 0, conv_ascii2bin(in[2]));
  const uint8_t d = ct_select(ct_eq(in[3], '='), 0, conv_ascii2bin(in[3]));
  /* Valid values end at 63, so bit 7 can come only from the 0xff of an invalid character. */
  if ((a | b | c | d) & 0x80) {
    return 0;
  }
  const uint32_t v = ((uint32_t)a << 18) | ((uint32_t)b << 12) | ((uint32_t)c << 6) | d;
  /* One bit for each position, the first character highest. "QQ==" gives binary 0011 = 3; "Q=Q="
     gives 0101 = 5 and is refused. */
  const unsigned padding_pattern = ((in[0] == '=') << 3) | ((in[1] == '=') << 2) |
                                   ((in[2] == '=') << 1) | (in[3] == '=');
  switch (padding_pattern) {
    case 0:
      *out_num_bytes = 3;
      out[0] = (uint8_t)(v >> 16);
      out[1] = (uint8_t)(v >> 8);
      out[2] = (uint8_t)v;
      break;
    case 1: /* xxx= */
      *out_num_bytes = 2;
      out[0] = (uint8_t)(v >> 16);
      out[1] = (uint8_t)(v >> 8);
      break;
    case 3: /* xx== */
      *out_num_bytes = 1;
      out[0] = (uint8_t)(v >> 16);
      break;
    default:
      return 0;
  }
  return 1;
}

static int is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Returns 1 while more data may come, 0 once a padded quad has been seen and -1 on error. Blanks
   are skipped even inside a quad. After an error *out_len is 0, though out may hold bytes of
   earlier quads. */
int EVP_DecodeUpdate(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len, const uint8_t *in,
                     size_t in_len) {
  *out_len = 0;
  /* An error sticks until the context is initialised again. */
  if (ctx->error_encountered) {
    return -1;
  }
  size_t bytes_out = 0;
  for (size_t i = 0; i < in_len; i++) {
    const uint8_t c = in[i];
    if (is_blank(c)) {
      continue;
    }
    if (ctx->eof_seen) {
      /* Nothing may follow a padded quad. */
      ctx->error_encountered = 1;
      return -1;
    }
    ctx->data[ctx->data_used++] = c;
    if (ctx->data_used == 4) {
      size_t num_bytes_resulting;
      if (!base64_decode_quad(out, &num_bytes_resulting, ctx->data)) {
        ctx->error_encountered = 1;
        return -1;
      }
      ctx->data_used = 0;
      bytes_out += num_bytes_resulting;
      out += num_bytes_resulting;
      /* Fewer than three bytes means padding, after which only blanks are accepted. */
      if (num_bytes_resulting < 3) {
        ctx->eof_seen = 1;
      }
    }
  }
  if (bytes_out > INT_MAX) {
    ctx->error_encountered = 1;
    *out_len = 0;
    return -1;
  }
  *out_len = (int)bytes_out;
  return ctx->eof_seen ? 0 : 1;
}

int EVP_DecodeFinal(EVP_ENCODE_CTX *ctx, uint8_t *out, int *out_len) {
  (void)out;
  *out_len = 0;
  /* Whole quads were already written by EVP_DecodeUpdate; characters left over here are a
     truncated quad. */
  if (ctx->error_encountered || ctx->data_used != 0) {
    return -1;
  }
  return 1;
}

/* Blanks are refused. max_out is checked against the size without padding, so "QQ==" needs room
   for 3 bytes although it yields 1. */
int EVP_DecodeBase64(uint8_t *out, size_t *out_len, size_t max_out, const uint8_t *in,
                     size_t in_len) {
  *out_len = 0;
  if (in_len % 4 != 0) {
    return 0;
  }
  size_t max_len;
  if (!EVP_DecodedLength(&max_len, in_len) || max_out < max_len) {
    return 0;
  }
  size_t i, bytes_out = 0;
  for (i = 0; i < in_len; i += 4) {
    size_t num_bytes_resulting;
    if (!base64_decode_quad(out, &num_bytes_resulting, &in[i])) {
      return 0;
    }
    bytes_out += num_bytes_resulting;
    out += num_bytes_resulting;
    /* Padding may only end the input. */
    if (num_bytes_resulting != 3 && i != in_len - 4) {
      return 0;
    }
  }
  *out_len = bytes_out;
  return 1;
}

int EVP_DecodeBlock(uint8_t *dst, const uint8_t *src, size_t src_len) {
  /* Only spaces and tabs are dropped in front, but line ends too at the back. Blanks in the middle
     make the decoding fail. */
  while (src_len > 0 && (src[0] == ' ' || src[0] == '\t')) {
    src++;
    src_len--;
  }
  while (src_len > 0 && is_blank(src[src_len - 1])) {
    src_len--;
  }
  if (src_len == 0) {
    return 0;
  }
  size_t dst_len;
  /* The limit keeps the result within an int: 0xaaaaaaa8 / 4 * 3 = 0x7ffffffe. */
  if (src_len > 0xaaaaaaa8u || !EVP_DecodedLength(&dst_len, src_len) ||
      !EVP_DecodeBase64(dst, &dst_len, dst_len, src, src_len)) {
    return -1;
  }
  /* Callers count in whole groups, so the padding is not reflected in the length. */
  while (dst_len % 3 != 0) {
    /* "QQ==" decodes to 1 byte, gets two zero bytes and returns 3, so the caller must take the
       padding off itself. */
    dst[dst_len++] = '\0';
  }
  return (int)dst_len;
}
