/* ASN1_parse: a structural dump of DER or BER, one line per element. */

#include <openssl/asn1.h>

#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Deeper input is refused rather than recursed into. */
#define ASN1_PARSE_MAX_DEPTH 128

/* Results of one level: failure, success, or success ended by an end-of-contents marker. */
#define PARSE_FAIL 0
#define PARSE_OK 1
#define PARSE_EOC 2

/* A zero length writes nothing and succeeds. The octets 0A FF come out as "0AFF". */
static int write_hex_pairs(BIO *bp, const unsigned char *data, long len) {
  for (long i = 0; i < len; i++) {
    if (BIO_printf(bp, "%02X", data[i]) <= 0) {
      return 0;
    }
  }
  return 1;
}

/* ":BAD <what>:[hex]" for contents that do not decode. */
static int write_bad(BIO *bp, const char *what, const unsigned char *data, long len) {
  return BIO_printf(bp, ":BAD %s:[", what) > 0 && write_hex_pairs(bp, data, len) &&
         BIO_write(bp, "]", 1) == 1;
}

/* The decoder splits a value into a sign, kept as a bit in the type, and a magnitude, so the
   contents octet FF (minus one) prints as ":-01". Contents that do not decode are printed raw and
   still count as success; 0 means that a write failed. */
static int print_integer(BIO *bp, int tag, const unsigned char *data, long len) {
  /* Decoding must not leave errors behind: the dump reports bad contents itself. */
  ERR_set_mark();
  /* The decoder advances the pointer it is given, so it gets a copy and data still marks the start
     for write_bad. */
  const unsigned char *p = data;
  ASN1_INTEGER *bs = c2i_ASN1_INTEGER(NULL, &p, len);
  ERR_pop_to_mark();
  if (bs == NULL) {
    return write_bad(bp, tag == V_ASN1_INTEGER ? "INTEGER" : "ENUMERATED", data, len);
  }
  int ok = BIO_write(bp, ":", 1) == 1;
  if (ok && (bs->type & V_ASN1_NEG)) {
    ok = BIO_write(bp, "-", 1) == 1;
  }
  if (ok) {
    /* A value with no stored octets is written as "00", so that digits follow the colon. */
    ok = bs->length == 0 ? BIO_write(bp, "00", 2) == 2
                         : write_hex_pairs(bp, bs->data, bs->length);
  }
  ASN1_INTEGER_free(bs);
  return ok;
}

/* Contents that do not decode give ":BAD OBJECT:[hex]" and a successful return, so the dump goes
   on with the next element. */
static int print_object(BIO *bp, const unsigned char *data, long len) {
  ERR_set_mark();
  const unsigned char *p = data;
  ASN1_OBJECT *o = c2i_ASN1_OBJECT(NULL, &p, len);
  ERR_pop_to_mark();
  if (o == NULL) {
    return write_bad(bp, "OBJECT", data, len);
  }
  int ok = BIO_write(bp, ":", 1) == 1 && i2a_ASN1_OBJECT(bp, o) >= 0;
  ASN1_OBJECT_free(o);
  return ok;
}

/* Tab, line feed and carriage return count as text. One octet outside this set turns the whole
   OCTET STRING into a hex dump. */
static int is_printable_octet(unsigned char c) {
  return (c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r';
}

/* Writes what follows the tag of a primitive universal element; 0 on failure. */
static int print_primitive(BIO *bp, int tag, const unsigned char *data, long len) {
  switch (tag) {
    case V_ASN1_BOOLEAN:
      /* A wrong length is reported, but the first octet is still shown if there is one: contents
         01 02 give ":BAD BOOLEAN:1", empty contents give ":BAD BOOLEAN", and a single FF gives
         ":255". */
      if (len != 1 && BIO_puts(bp, ":BAD BOOLEAN") <= 0) {
        return 0;
      }
      if (len > 0 && BIO_printf(bp, ":%u", data[0]) <= 0) {
        return 0;
      }
      return 1;
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED:
      return print_integer(bp, tag, data, len);
    case V_ASN1_OBJECT:
      return print_object(bp, data, len);
    case V_ASN1_OCTET_STRING: {
      /* Empty contents print nothing at all, not even the colon. */
      if (len == 0) {
        return 1;
      }
      int printable = 1;
      for (long i = 0; i < len; i++) {
        if (!is_printable_octet(data[i])) {
          printable = 0;
          break;
        }
      }
      if (printable) {
        return BIO_write(bp, ":", 1) == 1 && BIO_write(bp, data, (int)len) == (int)len;
      }
      return BIO_puts(bp, "[HEX DUMP]:") > 0 && write_hex_pairs(bp, data, len);
    }
    case V_ASN1_BMPSTRING:
      /* Not printable as text: the dump stops here. */
      return 0;
    default:
      /* The one-byte-per-character and UTF-8 text types are written as they are. */
      if (asn1_string_type_encoding(tag) == MBSTRING_ASC ||
          asn1_string_type_encoding(tag) == MBSTRING_UTF8) {
        return BIO_write(bp, ":", 1) == 1 &&
               (len == 0 || BIO_write(bp, data, (int)len) == (int)len);
      }
      /* Types without such an encoding show just their header and tag name, which is not a
         failure. */
      return 1;
  }
}

/* Dumps the sibling elements found in length octets from *pp, and calls itself for the contents of
   constructed ones. The offset is the position of *pp within the outermost input, so nested lines
   show absolute positions. On success *pp is moved past what was consumed; on failure it is left
   alone. */
static int asn1_parse2(BIO *bp, const unsigned char **pp, long length, long offset,
                       int depth, int indent) {
  if (length < 0 || offset < 0 || depth < 0 || indent < 0) {
    return PARSE_FAIL;
  }
  /* The outermost level is 0, so depth 128 is still dumped and 129 is refused. */
  if (depth > ASN1_PARSE_MAX_DEPTH) {
    BIO_puts(bp, "BAD RECURSION DEPTH\n");
    return PARSE_FAIL;
  }
  const unsigned char *const start = *pp;
  const unsigned char *p = start;
  const unsigned char *const tot = start + length;
  while (p < tot) {
    /* ASN1_get_object moves p to the contents, so op keeps the start of the header. For 30 03 02
       01 05 the outer element has hl=2 and l=3, and the INTEGER inside is listed at offset 2. */
    const unsigned char *op = p;
    long len;
    int tag, xclass;
    int j = ASN1_get_object(&p, &len, &tag, &xclass, tot - p);
    if (j & 0x80) {
      BIO_puts(bp, "Error in encoding\n");
      return PARSE_FAIL;
    }
    long hl = (long)(p - op);
    long remaining = (long)(tot - p);
    long element_offset = offset + (long)(op - start);
    if (BIO_printf(bp, "%5ld:", element_offset) <= 0) {
      return PARSE_FAIL;
    }
    /* Bit 0 marks an indefinite length, for which len says nothing useful. Both forms of the
       length field are seven characters wide, so the columns stay aligned. */
    if (j & 1) {
      if (BIO_printf(bp, "d=%-2d hl=%ld l=inf  ", depth, hl) <= 0) {
        return PARSE_FAIL;
      }
    } else if (BIO_printf(bp, "d=%-2d hl=%ld l=%4ld ", depth, hl, len) <= 0) {
      return PARSE_FAIL;
    }
    if (BIO_puts(bp, (j & V_ASN1_CONSTRUCTED) ? "cons: " : "prim: ") <= 0) {
      return PARSE_FAIL;
    }
    if (indent && !BIO_indent(bp, (unsigned)depth, ASN1_PARSE_MAX_DEPTH)) {
      return PARSE_FAIL;
    }
    char str[32];
    /* The private class has both class bits set, so it must be compared in full and tested first.
       The single-bit tests below would otherwise claim it as context-specific. */
    if ((xclass & V_ASN1_PRIVATE) == V_ASN1_PRIVATE) {
      snprintf(str, sizeof(str), "priv [ %d ] ", tag);
    } else if (xclass & V_ASN1_CONTEXT_SPECIFIC) {
      snprintf(str, sizeof(str), "cont [ %d ]", tag);
    } else if (xclass & V_ASN1_APPLICATION) {
      snprintf(str, sizeof(str), "appl [ %d ]", tag);
    } else if (tag > 30) {
      /* ASN1_tag2str has names up to tag 30, so higher universal tags are shown by number. */
      snprintf(str, sizeof(str), "<ASN1 %d>", tag);
    } else {
      snprintf(str, sizeof(str), "%s", ASN1_tag2str(tag));
    }
    if (BIO_printf(bp, "%-18s", str) <= 0) {
      return PARSE_FAIL;
    }

    if (j & V_ASN1_CONSTRUCTED) {
      /* The nested call is bounded by len and p is later moved by it, so a length running past
         this level has to stop the dump here. */
      if (len > remaining) {
        BIO_printf(bp, "length is greater than %ld\n", remaining);
        return PARSE_FAIL;
      }
      if (BIO_write(bp, "\n", 1) != 1) {
        return PARSE_FAIL;
      }
      const unsigned char *inner = p;
      long inner_offset = offset + (long)(p - start);
      if (j & 1) {
        /* An indefinite length runs to its end-of-contents marker, or to the end. */
        if (asn1_parse2(bp, &inner, remaining, inner_offset, depth + 1, indent) ==
            PARSE_FAIL) {
          return PARSE_FAIL;
        }
        /* The nested level reports where it stopped through inner, which is how the size of an
           indefinite-length element becomes known. Both PARSE_OK and PARSE_EOC are accepted. */
        p = inner;
      } else {
        /* Empty contents need no nested level. With a definite length p moves by the declared len,
           wherever inner stopped. */
        if (len > 0 &&
            asn1_parse2(bp, &inner, len, inner_offset, depth + 1, indent) == PARSE_FAIL) {
          return PARSE_FAIL;
        }
        p += len;
      }
    } else {
      /* A tag number tells how to read the contents in the universal class alone; for the other
         classes just the header is printed. */
      if (xclass == V_ASN1_UNIVERSAL && !print_primitive(bp, tag, p, len)) {
        return PARSE_FAIL;
      }
      if (BIO_write(bp, "\n", 1) != 1) {
        return PARSE_FAIL;
      }
      p += len;
      /* The marker is exactly the two octets 00 00. It has already been printed as a line of its
         own, and p is past it, so the enclosing level resumes right after it. */
      if (tag == V_ASN1_EOC && xclass == V_ASN1_UNIVERSAL && len == 0 && hl == 2) {
        /* An end-of-contents marker ends this level. */
        *pp = p;
        return PARSE_EOC;
      }
    }
  }
  *pp = p;
  return PARSE_OK;
}

/* Returns 1 when the dump succeeds and 0 on failure. An end-of-contents marker at the top level
   also counts as success, and what follows it is not dumped. Zero len succeeds with no output;
   negative len or indent fails. Lines already written stay in bp after a failure. */
int ASN1_parse(BIO *bp, const unsigned char *pp, long len, int indent) {
  if (bp == NULL || pp == NULL) {
    ERR_put_error(ERR_LIB_CRYPTO, 0, ERR_R_PASSED_NULL_PARAMETER, __FILE__, __LINE__);
    return 0;
  }
  return asn1_parse2(bp, &pp, len, 0, 0, indent) != PARSE_FAIL;
}
