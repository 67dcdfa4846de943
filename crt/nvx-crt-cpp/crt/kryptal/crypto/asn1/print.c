/* Text forms of ASN.1 values: escaped strings, times, hexadecimal integers and strings. */

#include <openssl/asn1.h>

#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <time.h>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../bytestring/internal.h"
#include "internal.h"

/* The table is indexed by tag number, so its 31 entries must stay in order, with placeholders for
   the unnamed tags. The result is a static string that must not be freed. */
const char *ASN1_tag2str(int tag) {
  static const char *const tag2str[] = {
      "EOC",           "BOOLEAN",         "INTEGER",         "BIT STRING",
      "OCTET STRING",  "NULL",            "OBJECT",          "OBJECT DESCRIPTOR",
      "EXTERNAL",      "REAL",            "ENUMERATED",      "<ASN1 11>",
      "UTF8STRING",    "<ASN1 13>",       "<ASN1 14>",       "<ASN1 15>",
      "SEQUENCE",      "SET",             "NUMERICSTRING",   "PRINTABLESTRING",
      "T61STRING",     "VIDEOTEXSTRING",  "IA5STRING",       "UTCTIME",
      "GENERALIZEDTIME", "GRAPHICSTRING", "VISIBLESTRING",   "GENERALSTRING",
      "UNIVERSALSTRING", "<ASN1 29>",     "BMPSTRING",
  };
  /* The internal types for negative values carry an extra bit that would put them past the table.
     It is removed first, so they read as INTEGER and ENUMERATED. */
  if (tag == V_ASN1_NEG_INTEGER || tag == V_ASN1_NEG_ENUMERATED) {
    tag &= ~V_ASN1_NEG;
  }
  if (tag < 0 || tag > 30) {
    return "(unknown)";
  }
  return tag2str[tag];
}

/* ---- ASN1_STRING_print_ex ---- */

#define ESC_FLAGS \
  (ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_QUOTE | ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB)

static int maybe_write(BIO *out, const void *buf, int len) {
  /* With no stream the output is only measured. */
  return out == NULL || BIO_write(out, buf, len) == len;
}

static int is_control_character(unsigned char c) { return c < 32 || c == 127; }

/* Writes one character with the escaping the flags ask for; returns the characters written
 * or -1. |*do_quotes| is set when the whole value must be quoted instead. */
static int do_esc_char(uint32_t c, unsigned long flags, char *do_quotes, BIO *out,
                       int is_first, int is_last) {
  /* The longest form is a backslash, "W", eight digits and the terminator: 11 characters. */
  char buf[16];
  /* The wide characters are dealt with first, so u8 equals c wherever it is used. */
  unsigned char u8 = (unsigned char)c;
  /* Characters above 0xFF have no single-octet form, so they are escaped whatever the flags say:
     0x20AC becomes "\U20AC". */
  if (c > 0xffff) {
    snprintf(buf, sizeof(buf), "\\W%08X", (unsigned)c);
  } else if (c > 0xff) {
    snprintf(buf, sizeof(buf), "\\U%04X", (unsigned)c);
  } else if ((flags & ASN1_STRFLGS_ESC_MSB) && c > 0x7f) {
    snprintf(buf, sizeof(buf), "\\%02X", (unsigned)c);
  } else if ((flags & ASN1_STRFLGS_ESC_CTRL) && is_control_character(u8)) {
    /* Control characters take the two-digit form, so a line feed becomes "\0A". */
    snprintf(buf, sizeof(buf), "\\%02X", (unsigned)c);
  } else if (flags & ASN1_STRFLGS_ESC_2253) {
    /* Backslash and double quote are always escaped; the other specials are escaped, or
     * the value quoted instead. */
    if (c == '\\' || c == '"') {
      snprintf(buf, sizeof(buf), "\\%c", (int)c);
    } else if (c == ',' || c == '+' || c == '<' || c == '>' || c == ';' ||
               (is_first && (c == ' ' || c == '#')) || (is_last && c == ' ')) {
      /* With quoting allowed, "a,b" keeps its comma bare and the value is put in quotes; otherwise
         it becomes "a\,b". A space matters at either end, and "#" just at the start. */
      if (flags & ASN1_STRFLGS_ESC_QUOTE) {
        /* The writing pass gives NULL here, because the measuring pass has already settled the
           question of quotes. */
        if (do_quotes != NULL) {
          *do_quotes = 1;
        }
        return maybe_write(out, &u8, 1) ? 1 : -1;
      }
      snprintf(buf, sizeof(buf), "\\%c", (int)c);
    } else {
      return maybe_write(out, &u8, 1) ? 1 : -1;
    }
  } else if ((flags & (ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_QUOTE)) &&
             c == '\\') {
    /* Escaping is active, so the escape character itself must be escaped. */
    snprintf(buf, sizeof(buf), "\\\\");
  } else {
    return maybe_write(out, &u8, 1) ? 1 : -1;
  }
  int len = (int)strlen(buf);
  return maybe_write(out, buf, len) ? len : -1;
}

/* The character loop: decodes |buf| in |encoding| and escapes each character. */
static int do_buf(const unsigned char *buf, int buflen, int encoding, unsigned long flags,
                  char *quotes, BIO *out) {
  /* The loop ends when p equals q exactly, so wide encodings must hold whole units. Six octets of
     UniversalString would otherwise step over the end. */
  switch (encoding) {
    case MBSTRING_UNIV:
      if (buflen & 3) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_UNIVERSALSTRING);
        return -1;
      }
      break;
    case MBSTRING_BMP:
      if (buflen & 1) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_BMPSTRING);
        return -1;
      }
      break;
  }
  const unsigned char *p = buf;
  const unsigned char *q = buf + buflen;
  int outlen = 0;
  while (p != q) {
    /* Taken before p moves, while is_last is taken after; together they mark the two ends of the
       value for do_esc_char. */
    const int is_first = p == buf;
    uint32_t c;
    switch (encoding) {
      case MBSTRING_UNIV:
        c = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        p += 4;
        break;
      case MBSTRING_BMP:
        c = ((uint32_t)p[0] << 8) | p[1];
        p += 2;
        break;
      case MBSTRING_ASC:
        c = *p++;
        break;
      case MBSTRING_UTF8: {
        int consumed = UTF8_getc(p, (int)(q - p), &c);
        if (consumed < 0) {
          return -1; /* malformed UTF-8 */
        }
        p += consumed;
        break;
      }
      default:
        return -1;
    }
    const int is_last = p == q;
    /* Each character is encoded again and its octets are escaped one by one: 0xE9 becomes C3 A9,
       written as "\C3\A9" under ASN1_STRFLGS_ESC_MSB. The first and last marks apply to the outer
       octets alone, not to the whole character. */
    if (flags & ASN1_STRFLGS_UTF8_CONVERT) {
      unsigned char utfbuf[6];
      int utflen = UTF8_putc(utfbuf, sizeof(utfbuf), c);
      for (int i = 0; i < utflen; i++) {
        int len = do_esc_char(utfbuf[i], flags, quotes, out, is_first && i == 0,
                              is_last && i == utflen - 1);
        if (len < 0) {
          return -1;
        }
        outlen += len;
      }
    } else {
      int len = do_esc_char(c, flags, quotes, out, is_first, is_last);
      if (len < 0) {
        return -1;
      }
      outlen += len;
    }
  }
  return outlen;
}

/* Writes "#" and the hexadecimal of the contents, or of the whole DER element. */
static int do_dump(unsigned long flags, BIO *out, const ASN1_STRING *str) {
  if (!maybe_write(out, "#", 1)) {
    return -1;
  }
  if (!(flags & ASN1_STRFLGS_DUMP_DER)) {
    /* This is the largest length for which the result still fits in an int: 1 + 2 * 0x3fffffff is
       INT_MAX. */
    if (str->length > 0x3fffffff) {
      OPENSSL_PUT_ERROR(ASN1, ERR_R_OVERFLOW);
      return -1;
    }
    for (int i = 0; i < str->length; i++) {
      char hex[3];
      snprintf(hex, sizeof(hex), "%02X", str->data[i]);
      if (!maybe_write(out, hex, 2)) {
        return -1;
      }
    }
    /* The count covers the "#" too. Contents 01 02 give "#0102" and 5; dumped as the DER of an
       OCTET STRING they give "#04020102" and 9. */
    return 1 + 2 * str->length;
  }
  /* The value as an ANY element: a BIT STRING's own encoding keeps its unused bits. */
  ASN1_TYPE t;
  memset(&t, 0, sizeof(t));
  /* t merely borrows str and is never freed, so the string still belongs to the caller. The cast
     drops const to fit the setter. */
  asn1_type_set0_string(&t, (ASN1_STRING *)str);
  unsigned char *der_buf = NULL;
  /* A NULL der_buf makes the encoder allocate the buffer, which is released below whether or not
     the writes succeed. */
  int der_len = i2d_ASN1_TYPE(&t, &der_buf);
  if (der_len < 0) {
    return -1;
  }
  int ret = -1;
  if (der_len > 0x3fffffff) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_OVERFLOW);
  } else {
    ret = 1 + 2 * der_len;
    for (int i = 0; i < der_len; i++) {
      char hex[3];
      snprintf(hex, sizeof(hex), "%02X", der_buf[i]);
      if (!maybe_write(out, hex, 2)) {
        ret = -1;
        break;
      }
    }
  }
  OPENSSL_free(der_buf);
  return ret;
}

/* Returns the number of characters written, or -1. With a NULL out nothing is written and the
   count is what would have been. A failure during output can leave part of the text in the stream. */
int ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str, unsigned long flags) {
  int type = str->type;
  int outlen = 0;
  if (flags & ASN1_STRFLGS_SHOW_TYPE) {
    const char *tagname = ASN1_tag2str(type);
    outlen += (int)strlen(tagname);
    /* outlen holds just the length of the name at this point, so it serves as the write length;
       the colon is counted afterwards. */
    if (!maybe_write(out, tagname, outlen) || !maybe_write(out, ":", 1)) {
      return -1;
    }
    outlen++;
  }

  int encoding;
  /* -1 stands for "dump as hexadecimal". ASN1_STRFLGS_DUMP_ALL is tested first and so wins over
     ASN1_STRFLGS_IGNORE_TYPE. */
  if (flags & ASN1_STRFLGS_DUMP_ALL) {
    encoding = -1;
  } else if (flags & ASN1_STRFLGS_IGNORE_TYPE) {
    encoding = MBSTRING_ASC;
  } else {
    encoding = asn1_string_type_encoding(type);
    /* A type with no known character encoding stays at -1 if the caller asked for such types to be
       dumped; otherwise each octet is read as one character. */
    if (encoding == -1 && (flags & ASN1_STRFLGS_DUMP_UNKNOWN) == 0) {
      encoding = MBSTRING_ASC;
    }
  }

  if (encoding == -1) {
    int len = do_dump(flags, out, str);
    if (len < 0 || len > INT_MAX - outlen) {
      return -1;
    }
    return outlen + len;
  }

  /* UTF-8 text is taken as Latin-1 when converting, so that it is not converted twice. */
  if ((flags & ASN1_STRFLGS_UTF8_CONVERT) && encoding == MBSTRING_UTF8) {
    encoding = MBSTRING_ASC;
    /* If the flag stayed set, the octets C3 A9 would be encoded a second time, as C3 83 C2 A9. */
    flags &= ~(unsigned long)ASN1_STRFLGS_UTF8_CONVERT;
  }
  /* Measure first, which also says whether quoting is needed. */
  char quotes = 0;
  int len = do_buf(str->data, str->length, encoding, flags, &quotes, NULL);
  /* The 2 keeps room for the quotes, so neither addition below can overflow. */
  if (len < 0 || len > INT_MAX - 2 - outlen) {
    return -1;
  }
  if (quotes) {
    len += 2;
  }
  if (out == NULL) {
    return outlen + len;
  }
  /* The second pass uses the same flags and encoding as the first, so the measured len is also the
     length written. The quotes are not part of what do_buf counts. */
  if ((quotes && !maybe_write(out, "\"", 1)) ||
      do_buf(str->data, str->length, encoding, flags, NULL, out) < 0 ||
      (quotes && !maybe_write(out, "\"", 1))) {
    return -1;
  }
  return outlen + len;
}

/* A NULL fp measures without writing. BIO_NOCLOSE leaves fp open when the wrapper is freed, since
   the caller owns it. */
int ASN1_STRING_print_ex_fp(FILE *fp, const ASN1_STRING *str, unsigned long flags) {
  if (fp == NULL) {
    return ASN1_STRING_print_ex(NULL, str, flags);
  }
  BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);
  if (bio == NULL) {
    return -1;
  }
  int ret = ASN1_STRING_print_ex(bio, str, flags);
  BIO_free(bio);
  return ret;
}

/* Writes the octets as they are, with "." for those that are not printable; line feed and carriage
   return are kept, but a tab becomes ".". The result is 1 or 0, not a count, and an empty string
   succeeds without output. */
int ASN1_STRING_print(BIO *bp, const ASN1_STRING *v) {
  if (v == NULL) {
    return 0;
  }
  char buf[80];
  int n = 0;
  const unsigned char *p = v->data;
  for (int i = 0; i < v->length; i++) {
    if ((p[i] > '~') || ((p[i] < ' ') && (p[i] != '\n') && (p[i] != '\r'))) {
      buf[n] = '.';
    } else {
      buf[n] = (char)p[i];
    }
    n++;
    /* The buffer is full at 80, so it must be emptied before the next character is stored. What
       remains is written after the loop. */
    if (n >= 80) {
      if (BIO_write(bp, buf, n) <= 0) {
        return 0;
      }
      n = 0;
    }
  }
  if (n > 0 && BIO_write(bp, buf, n) <= 0) {
    return 0;
  }
  return 1;
}

/* ---- Times ---- */

static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/* tm_mon indexes the month table and so must be 0-11. The day is padded with a space, as in "Jan
   2 03:04:05 2024 GMT". */
static int print_tm(BIO *bp, const struct tm *tm) {
  return BIO_printf(bp, "%s %2d %02d:%02d:%02d %d GMT", kMonths[tm->tm_mon], tm->tm_mday,
                    tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_year + 1900) > 0;
}

/* Returns 0 so that callers can pass the result straight on as their failure. */
static int print_bad_time(BIO *bp) {
  BIO_write(bp, "Bad time value", 14);
  return 0;
}

/* The format is chosen by the type argument, not by t->type, so ASN1_UTCTIME_print and
   ASN1_GENERALIZEDTIME_print each insist on their own format. */
static int print_time_as(BIO *bp, const ASN1_STRING *t, int type) {
  CBS cbs;
  /* A negative length is read as empty, which then fails to parse and is reported as a bad time. */
  CBS_init(&cbs, t->data, t->length > 0 ? (size_t)t->length : 0);
  struct tm tm;
  /* Times with a zone offset are refused in both formats, which is why print_tm can write "GMT"
     without converting. */
  int ok = type == V_ASN1_UTCTIME ? CBS_parse_utc_time(&cbs, &tm, /*allow_offset=*/0)
                                  : CBS_parse_generalized_time(&cbs, &tm, /*offset=*/0);
  if (!ok) {
    return print_bad_time(bp);
  }
  return print_tm(bp, &tm);
}

int ASN1_TIME_print(BIO *bp, const ASN1_TIME *tm) {
  /* Here the string's own type picks the format, so types other than the two time types must be
     turned away first. */
  if (tm->type != V_ASN1_UTCTIME && tm->type != V_ASN1_GENERALIZEDTIME) {
    return print_bad_time(bp);
  }
  return print_time_as(bp, tm, tm->type);
}

int ASN1_UTCTIME_print(BIO *bp, const ASN1_UTCTIME *tm) {
  return print_time_as(bp, tm, V_ASN1_UTCTIME);
}

int ASN1_GENERALIZEDTIME_print(BIO *bp, const ASN1_GENERALIZEDTIME *tm) {
  return print_time_as(bp, tm, V_ASN1_GENERALIZEDTIME);
}

/* ---- Hexadecimal forms ---- */

/* Writes |len| bytes as hexadecimal pairs, breaking the line after every 70 digits. */
static int write_hex_lines(BIO *bp, const unsigned char *data, int len, int *count) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < len; i++) {
    /* 35 octets make 70 digits. The break comes before the next octet, so a value of exactly 35
       octets has none at its end; 36 octets add 72 + 2 = 74 to the count. The backslash is what
       a2i_ASN1_INTEGER takes as "more follows". */
    if (i != 0 && i % 35 == 0) {
      if (BIO_write(bp, "\\\n", 2) != 2) {
        return 0;
      }
      *count += 2;
    }
    char buf[2] = {kHex[(data[i] >> 4) & 0x0f], kHex[data[i] & 0x0f]};
    if (BIO_write(bp, buf, 2) != 2) {
      return 0;
    }
    *count += 2;
  }
  return 1;
}

/* Returns the characters written, 0 for a NULL value, or -1 if a write fails. The sign is in the
   type and the data is the magnitude, so minus one gives "-01" and 3. */
static int i2a_integer(BIO *bp, const ASN1_STRING *a) {
  if (a == NULL) {
    return 0;
  }
  int n = 0;
  if ((a->type & V_ASN1_NEG) && BIO_write(bp, "-", 1) != 1) {
    return -1;
  }
  if (a->type & V_ASN1_NEG) {
    n = 1;
  }
  /* Zero can be held with no octets at all, and still needs digits. */
  if (a->length == 0) {
    if (BIO_write(bp, "00", 2) != 2) {
      return -1;
    }
    return n + 2;
  }
  if (!write_hex_lines(bp, a->data, a->length, &n)) {
    return -1;
  }
  return n;
}

int i2a_ASN1_INTEGER(BIO *bp, const ASN1_INTEGER *a) { return i2a_integer(bp, a); }

int i2a_ASN1_ENUMERATED(BIO *bp, const ASN1_ENUMERATED *a) { return i2a_integer(bp, a); }

int i2a_ASN1_STRING(BIO *bp, const ASN1_STRING *a, int type) {
  (void)type;
  if (a == NULL) {
    return 0;
  }
  /* An empty string is written as a single "0", unlike an integer without octets, which gives
     "00". */
  if (a->length == 0) {
    if (BIO_write(bp, "0", 1) != 1) {
      return -1;
    }
    return 1;
  }
  int n = 0;
  if (!write_hex_lines(bp, a->data, a->length, &n)) {
    return -1;
  }
  return n;
}

/* Reads hexadecimal lines, joined by a trailing backslash, into bs. The caller lends buf as the
   line buffer, and its contents are overwritten. The octets gather in s, so on failure bs keeps
   its old data and length, though its type is already V_ASN1_INTEGER. A minus sign is not a digit,
   so a line starting with one fails. */
int a2i_ASN1_INTEGER(BIO *bp, ASN1_INTEGER *bs, char *buf, int size) {
  unsigned char *s = NULL;
  size_t num = 0;
  int first = 1;
  bs->type = V_ASN1_INTEGER;
  for (;;) {
    int bufsize = BIO_gets(bp, buf, size);
    if (bufsize < 1) {
      /* The input ended before a final line. */
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_SHORT_LINE);
      goto err;
    }
    int len = (int)strlen(buf);
    /* The line feed goes first, then the carriage return before it, so both kinds of line ending
       are accepted. */
    if (len > 0 && buf[len - 1] == '\n') {
      buf[--len] = '\0';
    }
    if (len > 0 && buf[len - 1] == '\r') {
      buf[--len] = '\0';
    }
    if (len == 0) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_SHORT_LINE);
      goto err;
    }
    /* This must be noted now, because cutting the line after its digits removes the backslash. */
    int again = buf[len - 1] == '\\';
    /* The digits end at the first other character. */
    int digits = 0;
    while (digits < len && OPENSSL_isxdigit((unsigned char)buf[digits])) {
      digits++;
    }
    buf[digits] = '\0';
    if (digits < 2) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_SHORT_LINE);
      goto err;
    }
    char *bufp = buf;
    if (first) {
      first = 0;
      /* One leading "00" is dropped, on the first line alone. "00FF" becomes the single octet FF,
         and "00" by itself leaves no octets, which is how zero is stored. Zeros that open a
         continuation line belong to the value and are kept. */
      if (bufp[0] == '0' && bufp[1] == '0') {
        bufp += 2;
        digits -= 2;
      }
    }
    /* Two digits make one octet, and a pair cannot be split across lines, so each line needs an
       even count. */
    if (digits % 2 != 0) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_ODD_NUMBER_OF_CHARS);
      goto err;
    }
    size_t add = (size_t)digits / 2;
    /* The total is stored in an int length at the end. */
    if (num + add > INT_MAX) {
      OPENSSL_PUT_ERROR(ASN1, ERR_R_OVERFLOW);
      goto err;
    }
    if (add > 0) {
      /* The result goes into a separate pointer, because a failed realloc leaves s allocated and
         the err path has to free it. */
      unsigned char *sp = OPENSSL_realloc(s, num + add);
      if (sp == NULL) {
        OPENSSL_PUT_ERROR(ASN1, ERR_R_MALLOC_FAILURE);
        goto err;
      }
      s = sp;
      for (size_t j = 0; j < add; j++) {
        uint8_t hi, lo;
        /* The scan above accepted hexadecimal digits alone, so the conversions cannot fail. */
        OPENSSL_fromxdigit(&hi, (unsigned char)bufp[2 * j]);
        OPENSSL_fromxdigit(&lo, (unsigned char)bufp[2 * j + 1]);
        s[num + j] = (unsigned char)((hi << 4) | lo);
      }
      num += add;
    }
    if (!again) {
      break;
    }
  }
  /* The old contents are released just when the new ones are complete, and bs takes over ownership
     of s. */
  OPENSSL_free(bs->data);
  bs->length = (int)num;
  bs->data = s;
  return 1;

err:
  OPENSSL_free(s);
  return 0;
}
