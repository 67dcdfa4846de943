/* BIGNUM values as hexadecimal and decimal text, printed to streams, and in the MPI format. */

#include <openssl/bn.h>

#include <limits.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/bn/internal.h"

/* Converts BIGNUM values to and from hexadecimal and decimal text and a length-prefixed binary
   form, and writes them as fixed-width bytes or to a stream. Text parsing goes through bn_x2bn,
   which handles sign, digit count and allocation and leaves the digits to decode_hex or
   decode_dec. Parsers take a pointer to a BIGNUM pointer: NULL inside it asks for a new number,
   otherwise the existing one is overwritten. Words are stored least significant first, so printing
   walks them from the top and skips leading zeros. */
int BN_bn2cbb_padded(CBB *out, size_t len, const BIGNUM *in) {
  uint8_t *ptr;
  return CBB_add_space(out, &ptr, len) && BN_bn2bin_padded(ptr, len, in);
}

static const char hextable[] = "0123456789ABCDEF";

/* Prints whole bytes, so 10 becomes 0A and the digit count is even except for zero, which is a
   single 0. The caller frees the string with OPENSSL_free. */
char *BN_bn2hex(const BIGNUM *bn) {
  const int width = bn_minimal_width(bn);
  char *buf = OPENSSL_zalloc(1 /* sign */ + 1 /* zero */ + width * BN_BYTES * 2 + 1);
  if (buf == NULL) {
    return NULL;
  }
  char *p = buf;
  if (bn->negative) {
    *(p++) = '-';
  }
  if (BN_is_zero(bn)) {
    *(p++) = '0';
  }
  int z = 0;
  for (int i = width - 1; i >= 0; i--) {
    for (int j = BN_BITS2 - 8; j >= 0; j -= 8) {
      const int v = (int)((bn->words[i] >> j) & 0xff);
      if (z || v != 0) {
        *(p++) = hextable[v >> 4];
        *(p++) = hextable[v & 0x0f];
        z = 1;
      }
    }
  }
  *p = '\0';
  return buf;
}

/* Reads |in_len| hexadecimal digits into |bn|, the last sixteen into word 0. */
static int decode_hex(BIGNUM *bn, const char *in, int in_len) {
  /* Each digit takes four bits, and this keeps the bit count within an int. */
  if (in_len > INT_MAX / 4) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!bn_expand(bn, (size_t)in_len * 4)) {
    return 0;
  }
  int i = 0;
  while (in_len > 0) {
    int todo = BN_BYTES * 2;
    if (todo > in_len) {
      todo = in_len;
    }
    BN_ULONG word = 0;
    for (int j = todo; j > 0; j--) {
      uint8_t hex = 0;
      OPENSSL_fromxdigit(&hex, in[in_len - j]);
      word = (word << 4) | hex;
    }
    bn->words[i++] = word;
    in_len -= todo;
  }
  bn->width = i;
  return 1;
}

/* Reads |in_len| decimal digits into |bn| in chunks of up to nineteen. */
static int decode_dec(BIGNUM *bn, const char *in, int in_len) {
  /* The first chunk takes the odd digits so that the later ones have exactly nineteen: 20 digits
     split into 1 and 19. */
  int j = in_len % 19;
  if (j == 0) {
    j = 19;
  }
  BN_ULONG l = 0;
  for (int i = 0; i < in_len; i++) {
    l *= 10;
    l += (BN_ULONG)(in[i] - '0');
    if (--j == 0) {
      /* Shifts the earlier chunks up by nineteen decimal places before adding this one, so bn must
         be zero on entry. */
      if (!BN_mul_word(bn, 10000000000000000000ULL) || !BN_add_word(bn, l)) {
        return 0;
      }
      l = 0;
      j = 19;
    }
  }
  return 1;
}

typedef int (*decode_func)(BIGNUM *bn, const char *in, int in_len);
typedef int (*char_test_func)(int c);

/* Returns the number of characters used, minus sign included, or 0 on failure. Parsing stops at
   the first other character without an error, so a caller that wants the whole string must compare
   the count. */
static int bn_x2bn(BIGNUM **outp, const char *in, decode_func decode, char_test_func want_char) {
  if (in == NULL || *in == '\0') {
    return 0;
  }
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int i;
  for (i = 0; want_char((unsigned char)in[i]) && i + neg < INT_MAX; i++) {
  }
  const int num = i + neg;
  if (i == 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  /* Without an output pointer the call only measures the number. */
  if (outp == NULL) {
    return num;
  }

  BIGNUM *ret;
  if (*outp == NULL) {
    ret = BN_new();
    if (ret == NULL) {
      return 0;
    }
  } else {
    ret = *outp;
    /* An existing number loses its old value here, even if decoding fails later. */
    BN_zero(ret);
  }
  if (!decode(ret, in, i)) {
    if (*outp == NULL) {
      BN_free(ret);
    }
    return 0;
  }
  bn_set_minimal_width(ret);
  /* Zero keeps a clear sign, so "-0" does not give a negative zero. */
  if (!BN_is_zero(ret)) {
    ret->negative = neg;
  }
  *outp = ret;
  return num;
}

int BN_hex2bn(BIGNUM **outp, const char *in) {
  return bn_x2bn(outp, in, decode_hex, OPENSSL_isxdigit);
}

int BN_dec2bn(BIGNUM **outp, const char *in) {
  return bn_x2bn(outp, in, decode_dec, OPENSSL_isdigit);
}

char *BN_bn2dec(const BIGNUM *a) {
  /* Digits are produced least significant first and the text reversed at the end. */
  BIGNUM *copy = NULL;
  CBB cbb;
  /* The terminator goes in first because the reversal moves it to the end. */
  if (!CBB_init(&cbb, 16) || !CBB_add_u8(&cbb, 0 /* trailing NUL */)) {
    goto err;
  }
  if (BN_is_zero(a)) {
    if (!CBB_add_u8(&cbb, '0')) {
      goto err;
    }
  } else {
    copy = BN_dup(a);
    if (copy == NULL) {
      goto err;
    }
    while (!BN_is_zero(copy)) {
      BN_ULONG word = BN_div_word(copy, 10000000000000000000ULL);
      if (word == (BN_ULONG)-1) {
        goto err;
      }
      /* Checked after the division: if a quotient remains, this chunk is not the top one and must
         fill nineteen digits. For 10^19 the first chunk gives nineteen zeros and the second gives
         1. */
      const int add_leading_zeros = !BN_is_zero(copy);
      for (int i = 0; i < 19 && (add_leading_zeros || word != 0); i++) {
        if (!CBB_add_u8(&cbb, '0' + word % 10)) {
          goto err;
        }
        word /= 10;
      }
    }
  }
  /* Added last, so that it comes first after the reversal. */
  if (BN_is_negative(a) && !CBB_add_u8(&cbb, '-')) {
    goto err;
  }

  uint8_t *data;
  size_t len;
  if (!CBB_finish(&cbb, &data, &len)) {
    goto err;
  }
  for (size_t i = 0; i < len / 2; i++) {
    const uint8_t tmp = data[i];
    data[i] = data[len - 1 - i];
    data[len - 1 - i] = tmp;
  }
  BN_free(copy);
  return (char *)data;

err:
  BN_free(copy);
  CBB_cleanup(&cbb);
  return NULL;
}

/* Accepts an optional minus sign and then decimal, or hexadecimal after 0x: "-0x1F" gives -31. The
   sign is taken off here because it stands before the prefix, and it is put back at the end. */
int BN_asc2bn(BIGNUM **outp, const char *in) {
  if (in == NULL) {
    return 0;
  }
  const char *const orig_in = in;
  if (*in == '-') {
    in++;
  }
  if (in[0] == '0' && (in[1] == 'X' || in[1] == 'x')) {
    if (!BN_hex2bn(outp, in + 2)) {
      return 0;
    }
  } else if (!BN_dec2bn(outp, in)) {
    return 0;
  }
  if (*orig_in == '-' && !BN_is_zero(*outp)) {
    (*outp)->negative = 1;
  }
  return 1;
}

/* Works digit by digit, so 10 prints as A, without the padding zero that BN_bn2hex gives. */
int BN_print(BIO *bp, const BIGNUM *a) {
  if (a->negative && BIO_write(bp, "-", 1) != 1) {
    return 0;
  }
  if (BN_is_zero(a) && BIO_write(bp, "0", 1) != 1) {
    return 0;
  }
  int z = 0;
  for (int i = bn_minimal_width(a) - 1; i >= 0; i--) {
    for (int j = BN_BITS2 - 4; j >= 0; j -= 4) {
      /* Leading zero digits are skipped. */
      const int v = (int)((a->words[i] >> j) & 0x0f);
      if (z || v != 0) {
        if (BIO_write(bp, &hextable[v], 1) != 1) {
          return 0;
        }
        z = 1;
      }
    }
  }
  return 1;
}

int BN_print_fp(FILE *fp, const BIGNUM *a) {
  /* BIO_NOCLOSE leaves fp open when the temporary BIO is freed. */
  BIO *b = BIO_new_fp(fp, BIO_NOCLOSE);
  if (b == NULL) {
    return 0;
  }
  const int ret = BN_print(b, a);
  BIO_free(b);
  return ret;
}

/* Writes a four-byte big-endian length and then the magnitude, with the sign in the top bit. With
   out NULL it returns just the size needed, so callers can allocate first. The value 128 becomes
   00 00 00 02 00 80. */
size_t BN_bn2mpi(const BIGNUM *in, uint8_t *out) {
  const size_t bits = BN_num_bits(in);
  const size_t bytes = (bits + 7) / 8;
  /* A magnitude whose top bit is set needs a zero byte so the sign bit stays free. */
  const int extend = bits != 0 && (bits & 0x07) == 0;
  const size_t len = bytes + (size_t)extend;
  if (out == NULL) {
    return 4 + len;
  }
  out[0] = (uint8_t)(len >> 24);
  out[1] = (uint8_t)(len >> 16);
  out[2] = (uint8_t)(len >> 8);
  out[3] = (uint8_t)len;
  if (extend) {
    out[4] = 0;
  }
  BN_bn2bin(in, out + 4 + extend);
  /* Zero has no magnitude byte to carry a sign. For -128 the extra byte takes it, giving 00 00 00
     02 80 80. */
  if (in->negative && len > 0) {
    out[4] |= 0x80;
  }
  return len + 4;
}

BIGNUM *BN_mpi2bn(const uint8_t *in, size_t len, BIGNUM *out) {
  if (len < 4) {
    OPENSSL_PUT_ERROR(BN, BN_R_BAD_ENCODING);
    return NULL;
  }
  const size_t in_len = ((size_t)in[0] << 24) | ((size_t)in[1] << 16) | ((size_t)in[2] << 8) |
                        ((size_t)in[3]);
  /* The stated length must match the input exactly; trailing bytes are rejected. */
  if (in_len != len - 4) {
    OPENSSL_PUT_ERROR(BN, BN_R_BAD_ENCODING);
    return NULL;
  }

  int out_is_alloced = 0;
  if (out == NULL) {
    out = BN_new();
    if (out == NULL) {
      return NULL;
    }
    out_is_alloced = 1;
  }

  if (in_len == 0) {
    BN_zero(out);
    return out;
  }

  in += 4;
  if (BN_bin2bn(in, in_len, out) == NULL) {
    /* Only a number allocated here is freed; one passed in stays with the caller. */
    if (out_is_alloced) {
      BN_free(out);
    }
    return NULL;
  }
  /* The top bit of the first byte is the sign but was read as part of the magnitude. For the bytes
     80 80 the value is first 0x8080, and clearing bit 15 leaves -128. */
  out->negative = (in[0] & 0x80) != 0;
  if (out->negative) {
    /* Clearing the sign bit also trims, so 0x80 alone reads as a non-negative zero. */
    BN_clear_bit(out, (int)BN_num_bits(out) - 1);
  }
  return out;
}
