/* A small language for generating ASN.1 values from text ("IMP:0,OCT:abc"), used for raw
 * extension values and other names. */
#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "internal.h"

/* Turns a line of text into one DER value and returns it as an ASN1_TYPE. ASN1_generate_v3 owns
   the output buffer and calls generate, which reads modifiers from left to right and, at a type
   name, hands the remaining text to gen_value. Wrappers open a child element and call generate for
   what follows, while SEQ and SET call it for each entry of a config section. Both kinds of
   recursion raise the depth. The helpers return 1 on success and 0 on failure. */
#define ASN1_GEN_FORMAT_ASCII 1
#define ASN1_GEN_FORMAT_UTF8 2
#define ASN1_GEN_FORMAT_HEX 3
#define ASN1_GEN_FORMAT_BITLIST 4

/* Bounds the nesting of wrappers and section references, so a section that refers to itself
 * fails instead of recursing without end. */
#define ASN1_GEN_MAX_DEPTH 50
/* Caps the finished encoding in bytes, the contents of a SEQUENCE or SET while it is being built,
   and the characters of a string value. */
#define ASN1_GEN_MAX_OUTPUT 65536

/* Accepts the space and character codes 9 to 13, whatever the locale. */
static int is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Parses a tag: a decimal number below 2^29 and an optional class letter. */
static int parse_tag(const char *s, size_t len, CBS_ASN1_TAG *out) {
  uint64_t num = 0;
  size_t i = 0;
  while (i < len && s[i] >= '0' && s[i] <= '9') {
    num = num * 10 + (uint64_t)(s[i] - '0');
    /* Checking after every digit keeps a long number from wrapping the 64-bit value. The limit
       also keeps the number clear of the constructed and class bits, which lie above it in a
       CBS_ASN1_TAG. */
    if (num >= (1u << 29)) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
      return 0;
    }
    i++;
  }
  if (i == 0) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
    return 0;
  }
  /* Without a letter the tag is context-specific, so "3" and "3C" mean the same, while "3A" is
     application tag 3. */
  CBS_ASN1_TAG tag_class = CBS_ASN1_CONTEXT_SPECIFIC;
  if (i < len) {
    switch (s[i]) {
      case 'U':
        tag_class = CBS_ASN1_UNIVERSAL;
        break;
      case 'A':
        tag_class = CBS_ASN1_APPLICATION;
        break;
      case 'C':
        tag_class = CBS_ASN1_CONTEXT_SPECIFIC;
        break;
      case 'P':
        tag_class = CBS_ASN1_PRIVATE;
        break;
      default:
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_MODIFIER);
        return 0;
    }
    /* The class letter must end the text: "3CA" is rejected. */
    if (i + 1 != len) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_MODIFIER);
      return 0;
    }
  }
  /* Universal tag 0 would come out as the plain value 0, which the generator uses to mean that no
     implicit tag was given. */
  if (tag_class == CBS_ASN1_UNIVERSAL && num == 0) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
    return 0;
  }
  *out = tag_class | (CBS_ASN1_TAG)num;
  return 1;
}

typedef struct {
  const char *name;
  CBS_ASN1_TAG tag;
} GEN_TYPE;

/* Names match exactly and in this letter case. Several names may share a tag, but none has tag 0,
   which generate uses to mean that the name was not found. */
static const GEN_TYPE kTypes[] = {
    {"BOOL", CBS_ASN1_BOOLEAN},
    {"BOOLEAN", CBS_ASN1_BOOLEAN},
    {"NULL", CBS_ASN1_NULL},
    {"INT", CBS_ASN1_INTEGER},
    {"INTEGER", CBS_ASN1_INTEGER},
    {"ENUM", CBS_ASN1_ENUMERATED},
    {"ENUMERATED", CBS_ASN1_ENUMERATED},
    {"OID", CBS_ASN1_OBJECT},
    {"OBJECT", CBS_ASN1_OBJECT},
    {"UTCTIME", CBS_ASN1_UTCTIME},
    {"UTC", CBS_ASN1_UTCTIME},
    {"GENERALIZEDTIME", CBS_ASN1_GENERALIZEDTIME},
    {"GENTIME", CBS_ASN1_GENERALIZEDTIME},
    {"OCT", CBS_ASN1_OCTETSTRING},
    {"OCTETSTRING", CBS_ASN1_OCTETSTRING},
    {"BITSTR", CBS_ASN1_BITSTRING},
    {"BITSTRING", CBS_ASN1_BITSTRING},
    {"UNIVERSALSTRING", CBS_ASN1_UNIVERSALSTRING},
    {"UNIV", CBS_ASN1_UNIVERSALSTRING},
    {"IA5", CBS_ASN1_IA5STRING},
    {"IA5STRING", CBS_ASN1_IA5STRING},
    {"UTF8", CBS_ASN1_UTF8STRING},
    {"UTF8String", CBS_ASN1_UTF8STRING},
    {"BMP", CBS_ASN1_BMPSTRING},
    {"BMPSTRING", CBS_ASN1_BMPSTRING},
    {"PRINTABLESTRING", CBS_ASN1_PRINTABLESTRING},
    {"PRINTABLE", CBS_ASN1_PRINTABLESTRING},
    {"T61", CBS_ASN1_T61STRING},
    {"T61STRING", CBS_ASN1_T61STRING},
    {"TELETEXSTRING", CBS_ASN1_T61STRING},
    {"SEQUENCE", CBS_ASN1_SEQUENCE},
    {"SEQ", CBS_ASN1_SEQUENCE},
    {"SET", CBS_ASN1_SET},
};

/* The text at s runs on past len, so the lengths must agree first; otherwise "INT" would match the
   start of "INTEGER". */
static int name_is(const char *s, size_t len, const char *name) {
  return strlen(name) == len && strncmp(s, name, len) == 0;
}

static int generate(CBB *cbb, const char *str, const X509V3_CTX *cnf, int depth);

/* Writes |der| (one universal element) under |tag|, keeping the constructed bit. */
static int add_retagged(CBB *cbb, const uint8_t *der, size_t len, CBS_ASN1_TAG implicit) {
  /* Tag 0 stands for no override, and the element is copied unchanged. */
  if (implicit == 0) {
    return CBB_add_bytes(cbb, der, len);
  }
  CBS cbs, contents;
  CBS_ASN1_TAG tag;
  size_t header;
  CBS_init(&cbs, der, len);
  if (!CBS_get_any_asn1_element(&cbs, &contents, &tag, &header) ||
      !CBS_skip(&contents, header)) {
    return 0;
  }
  CBB child;
  /* Only the header is replaced. INTEGER 5 is 02 01 05, and under context tag 0 it becomes 80 01
     05. Carrying over the constructed bit keeps the form of the contents readable from the new
     tag. */
  return CBB_add_asn1(cbb, &child, implicit | (tag & CBS_ASN1_CONSTRUCTED)) &&
         CBB_add_bytes(&child, CBS_data(&contents), CBS_len(&contents)) && CBB_flush(cbb);
}

/* Appends the item i2d wrote. */
static int add_i2d(CBB *cbb, int len, uint8_t *der, CBS_ASN1_TAG implicit) {
  /* The i2d functions report failure with a length of zero or less. der is freed on both paths, so
     the caller gives up ownership. */
  int ok = len > 0 && add_retagged(cbb, der, (size_t)len, implicit);
  OPENSSL_free(der);
  return ok;
}

/* Called by CONF_parse_list for each element of a bit list; an empty element arrives as NULL and
   is refused. */
static int bitlist_cb(const char *elem, size_t len, void *arg) {
  ASN1_BIT_STRING *bits = arg;
  if (elem == NULL || len == 0 || len > 3) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
    return 0;
  }
  /* At most three digits get this far, so n stays at 999 or below and cannot overflow. */
  int n = 0;
  for (size_t i = 0; i < len; i++) {
    if (elem[i] < '0' || elem[i] > '9') {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
      return 0;
    }
    n = n * 10 + (elem[i] - '0');
  }
  /* Bits count from the top of the first byte: the list "1,5" sets 0x40 and 0x04, giving the byte
     0x44. The upper bound keeps one large number from allocating a long string. */
  if (n > 256 || !ASN1_BIT_STRING_set_bit(bits, n, 1)) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
    return 0;
  }
  return 1;
}

/* Encodes one value of the given type. Types with an i2d function, NULL and BOOLEAN are built with
   their own tag and then retagged; strings and SEQUENCE or SET open their element with the final
   tag directly. An implicit tag of 0 keeps the type's own tag. */
static int gen_value(CBB *cbb, CBS_ASN1_TAG type, const char *value, int format,
                     CBS_ASN1_TAG implicit, const X509V3_CTX *cnf, int depth) {
  uint8_t *der = NULL;
  switch (type) {
    case CBS_ASN1_NULL:
      if (*value != '\0') {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_NULL_VALUE);
        return 0;
      }
      /* NULL has a fixed encoding, tag 5 with length 0, so the implicit tag is the only thing that
         can vary. */
      return add_retagged(cbb, (const uint8_t *)"\x05\x00", 2, implicit);
    case CBS_ASN1_BOOLEAN: {
      if (format != ASN1_GEN_FORMAT_ASCII) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NOT_ASCII_FORMAT);
        return 0;
      }
      ASN1_BOOLEAN b;
      if (!X509V3_bool_from_string(value, &b)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_BOOLEAN);
        return 0;
      }
      /* DER allows only 0xff for true, not just any nonzero byte. */
      uint8_t enc[3] = {0x01, 0x01, b ? 0xff : 0x00};
      return add_retagged(cbb, enc, 3, implicit);
    }
    case CBS_ASN1_INTEGER:
    case CBS_ASN1_ENUMERATED: {
      if (format != ASN1_GEN_FORMAT_ASCII) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_INTEGER_NOT_ASCII_FORMAT);
        return 0;
      }
      ASN1_INTEGER *aint = s2i_ASN1_INTEGER(NULL, value);
      if (aint == NULL) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_INTEGER);
        return 0;
      }
      int len;
      if (type == CBS_ASN1_ENUMERATED) {
        /* The sign is held in the type field, so the change to ENUMERATED has to pick the negative
           variant for a negative number. */
        aint->type = aint->type == V_ASN1_NEG_INTEGER ? V_ASN1_NEG_ENUMERATED : V_ASN1_ENUMERATED;
        len = i2d_ASN1_ENUMERATED(aint, &der);
      } else {
        len = i2d_ASN1_INTEGER(aint, &der);
      }
      ASN1_INTEGER_free(aint);
      return add_i2d(cbb, len, der, implicit);
    }
    case CBS_ASN1_OBJECT: {
      if (format != ASN1_GEN_FORMAT_ASCII) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_OBJECT_NOT_ASCII_FORMAT);
        return 0;
      }
      ASN1_OBJECT *obj = OBJ_txt2obj(value, 0);
      if (obj == NULL) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_OBJECT);
        return 0;
      }
      int len = i2d_ASN1_OBJECT(obj, &der);
      ASN1_OBJECT_free(obj);
      return add_i2d(cbb, len, der, implicit);
    }
    case CBS_ASN1_UTCTIME:
    case CBS_ASN1_GENERALIZEDTIME: {
      if (format != ASN1_GEN_FORMAT_ASCII) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_TIME_NOT_ASCII_FORMAT);
        return 0;
      }
      /* Starting at -1 lets a failed allocation, a rejected time string and a failed encoding all
         end in the same error check below. */
      int len = -1;
      if (type == CBS_ASN1_UTCTIME) {
        ASN1_UTCTIME *t = ASN1_UTCTIME_new();
        if (t != NULL && ASN1_UTCTIME_set_string(t, value)) {
          len = i2d_ASN1_UTCTIME(t, &der);
        }
        ASN1_UTCTIME_free(t);
      } else {
        ASN1_GENERALIZEDTIME *t = ASN1_GENERALIZEDTIME_new();
        if (t != NULL && ASN1_GENERALIZEDTIME_set_string(t, value)) {
          len = i2d_ASN1_GENERALIZEDTIME(t, &der);
        }
        ASN1_GENERALIZEDTIME_free(t);
      }
      if (len <= 0) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_TIME_VALUE);
        return 0;
      }
      return add_i2d(cbb, len, der, implicit);
    }
    case CBS_ASN1_UNIVERSALSTRING:
    case CBS_ASN1_IA5STRING:
    case CBS_ASN1_UTF8STRING:
    case CBS_ASN1_BMPSTRING:
    case CBS_ASN1_PRINTABLESTRING:
    case CBS_ASN1_T61STRING: {
      int inform;
      if (format == ASN1_GEN_FORMAT_ASCII) {
        inform = MBSTRING_ASC;
      } else if (format == ASN1_GEN_FORMAT_UTF8) {
        inform = MBSTRING_UTF8;
      } else {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_FORMAT);
        return 0;
      }
      ASN1_STRING *str = NULL;
      /* The mask allows just the requested string type, so a character that type cannot hold makes
         the call fail instead of selecting another type. The size limit counts characters, not
         bytes: a BMPSTRING takes two bytes for each, and the byte limit is applied in
         ASN1_generate_v3. */
      if (ASN1_mbstring_ncopy(&str, (const uint8_t *)value, -1, inform,
                              ASN1_tag2bit((int)type), 0, ASN1_GEN_MAX_OUTPUT) <= 0) {
        return 0;
      }
      CBB child;
      int ok = CBB_add_asn1(cbb, &child, implicit != 0 ? implicit : type) &&
               CBB_add_bytes(&child, str->data, (size_t)str->length) && CBB_flush(cbb);
      ASN1_STRING_free(str);
      return ok;
    }
    case CBS_ASN1_BITSTRING:
    case CBS_ASN1_OCTETSTRING: {
      if (type == CBS_ASN1_BITSTRING && format == ASN1_GEN_FORMAT_BITLIST) {
        ASN1_BIT_STRING *bits = ASN1_BIT_STRING_new();
        if (bits == NULL) {
          return 0;
        }
        /* CONF_parse_list splits at commas and trims spaces around each number before bitlist_cb
           sees it. */
        if (!CONF_parse_list(value, ',', 1, bitlist_cb, bits)) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_LIST_ERROR);
          ASN1_BIT_STRING_free(bits);
          return 0;
        }
        int len = i2d_ASN1_BIT_STRING(bits, &der);
        ASN1_BIT_STRING_free(bits);
        return add_i2d(cbb, len, der, implicit);
      }
      uint8_t *data;
      size_t len;
      if (format == ASN1_GEN_FORMAT_HEX) {
        data = x509v3_hex_to_bytes(value, &len);
        if (data == NULL) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_HEX);
          return 0;
        }
      } else if (format == ASN1_GEN_FORMAT_ASCII) {
        len = strlen(value);
        /* An empty value copies its terminator so that the allocation is not zero bytes long; len
           stays 0, so no content byte is written. */
        data = OPENSSL_memdup(value, len > 0 ? len : 1);
        if (data == NULL) {
          return 0;
        }
      } else {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_BITSTRING_FORMAT);
        return 0;
      }
      CBB child;
      /* BIT STRING contents begin with the number of unused bits in the last byte. It is 0 here
         because the data consists of whole bytes. */
      int ok = CBB_add_asn1(cbb, &child, implicit != 0 ? implicit : type) &&
               (type != CBS_ASN1_BITSTRING || CBB_add_u8(&child, 0)) &&
               CBB_add_bytes(&child, data, len) && CBB_flush(cbb);
      OPENSSL_free(data);
      return ok;
    }
    case CBS_ASN1_SEQUENCE:
    case CBS_ASN1_SET: {
      CBB child;
      /* The implicit tag carries no constructed bit, while the universal SEQUENCE and SET
         constants already include it. With IMP:0 the tag byte is therefore a0, not 80. */
      CBS_ASN1_TAG tag = implicit != 0 ? (implicit | CBS_ASN1_CONSTRUCTED) : type;
      if (!CBB_add_asn1(cbb, &child, tag)) {
        return 0;
      }
      /* An empty value gives an empty SEQUENCE or SET and needs no config. Any other value names a
         section. */
      if (*value != '\0') {
        const STACK_OF(CONF_VALUE) *section = NULL;
        if (cnf != NULL) {
          section = X509V3_get_section(cnf, value);
          ERR_clear_error();
        }
        if (section == NULL) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_SEQUENCE_OR_SET_NEEDS_CONFIG);
          return 0;
        }
        for (size_t i = 0; i < sk_CONF_VALUE_num(section); i++) {
          const CONF_VALUE *v = sk_CONF_VALUE_value(section, i);
          /* Only the value of each entry is used, in section order; its name has no effect on the
             output. */
          if (!generate(&child, v->value, cnf, depth + 1)) {
            return 0;
          }
          /* Checking after every entry stops sections that refer to others many times from
             building a huge buffer before the final size check. */
          if (CBB_len(&child) > ASN1_GEN_MAX_OUTPUT) {
            OPENSSL_PUT_ERROR(ASN1, ASN1_R_TOO_LONG);
            return 0;
          }
        }
      }
      /* DER wants the elements of a SET OF sorted by their encoding, so the section order is not
         kept here. */
      if (type == CBS_ASN1_SET && !CBB_flush_asn1_set_of(&child)) {
        return 0;
      }
      return CBB_flush(cbb);
    }
  }
  OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_TAG);
  return 0;
}

/* Handles one item per pass. FORMAT and IMP only record state and loop on, whereas wrappers and
   the final type return from inside the loop. */
static int generate(CBB *cbb, const char *str, const X509V3_CTX *cnf, int depth) {
  if (depth > ASN1_GEN_MAX_DEPTH) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_NESTED_TAGGING);
    return 0;
  }
  int format = ASN1_GEN_FORMAT_ASCII;
  CBS_ASN1_TAG implicit = 0;
  const char *p = str;
  for (;;) {
    while (is_space(*p)) {
      p++;
    }
    const char *comma = strchr(p, ',');
    const char *colon = strchr(p, ':');
    /* The name runs to the first ':' or ','. */
    size_t name_len = strcspn(p, ":,");
    const char *name = p;
    int is_modifier = 0;
    const char *vstart = NULL;
    size_t vlen = 0;
    /* A colon belongs to this item only if it comes before the next comma. In "SEQWRAP,INT:5" the
       colon is part of INT, so SEQWRAP has no value. */
    if (colon != NULL && (comma == NULL || colon < comma)) {
      vstart = colon + 1;
      /* The value stops at the comma, and trailing spaces are cut, so "IMP:0 ,OCT:abc" still gives
         "0" to parse_tag. */
      vlen = comma != NULL ? (size_t)(comma - vstart) : strlen(vstart);
      while (vlen > 0 && is_space(vstart[vlen - 1])) {
        vlen--;
      }
    }
    size_t trimmed = name_len;
    while (trimmed > 0 && is_space(name[trimmed - 1])) {
      trimmed--;
    }
    const char *rest = comma != NULL ? comma + 1 : p + strlen(p);
    if (name_is(name, trimmed, "FORMAT") || name_is(name, trimmed, "FORM")) {
      is_modifier = 1;
      if (vstart == NULL) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_FORMAT);
        return 0;
      }
      if (name_is(vstart, vlen, "ASCII")) {
        format = ASN1_GEN_FORMAT_ASCII;
      } else if (name_is(vstart, vlen, "UTF8")) {
        format = ASN1_GEN_FORMAT_UTF8;
      } else if (name_is(vstart, vlen, "HEX")) {
        format = ASN1_GEN_FORMAT_HEX;
      } else if (name_is(vstart, vlen, "BITLIST")) {
        format = ASN1_GEN_FORMAT_BITLIST;
      } else {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_FORMAT);
        return 0;
      }
    } else if (name_is(name, trimmed, "IMP") || name_is(name, trimmed, "IMPLICIT")) {
      is_modifier = 1;
      /* One element can have only one implicit tag. A wrapper uses up the pending tag, so another
         IMP may follow it for the inner element. */
      if (implicit != 0) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_NESTED_TAGGING);
        return 0;
      }
      if (vstart == NULL || !parse_tag(vstart, vlen, &implicit)) {
        if (vstart == NULL) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
        }
        return 0;
      }
    } else if (name_is(name, trimmed, "EXP") || name_is(name, trimmed, "EXPLICIT")) {
      /* An implicit tag directly before EXP is refused rather than merged with the explicit one. */
      if (implicit != 0) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_NESTED_TAGGING);
        return 0;
      }
      CBS_ASN1_TAG tag;
      if (vstart == NULL || !parse_tag(vstart, vlen, &tag)) {
        if (vstart == NULL) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_NUMBER);
        }
        return 0;
      }
      CBB child;
      /* An explicit tag surrounds a complete element and is therefore always constructed:
         "EXP:1,INT:5" gives a1 03 02 01 05. */
      return CBB_add_asn1(cbb, &child, tag | CBS_ASN1_CONSTRUCTED) &&
             generate(&child, rest, cnf, depth + 1) && CBB_flush(cbb);
    } else if (name_is(name, trimmed, "OCTWRAP") || name_is(name, trimmed, "BITWRAP") ||
               name_is(name, trimmed, "SEQWRAP") || name_is(name, trimmed, "SETWRAP")) {
      CBS_ASN1_TAG tag;
      int constructed = 0;
      if (name_is(name, trimmed, "OCTWRAP")) {
        tag = CBS_ASN1_OCTETSTRING;
      } else if (name_is(name, trimmed, "BITWRAP")) {
        tag = CBS_ASN1_BITSTRING;
      } else if (name_is(name, trimmed, "SEQWRAP")) {
        tag = CBS_ASN1_SEQUENCE;
        constructed = 1;
      } else {
        tag = CBS_ASN1_SET;
        constructed = 1;
      }
      /* A pending implicit tag replaces the wrapper's own tag, and the constructed bit must then
         be added for SEQWRAP and SETWRAP. The inner element is not affected. */
      if (implicit != 0) {
        tag = implicit | (constructed ? CBS_ASN1_CONSTRUCTED : 0);
      }
      CBB child;
      /* BITWRAP writes a zero count of unused bits before the nested element, which always fills
         whole bytes. */
      return CBB_add_asn1(cbb, &child, tag) &&
             (!name_is(name, trimmed, "BITWRAP") || CBB_add_u8(&child, 0)) &&
             generate(&child, rest, cnf, depth + 1) && CBB_flush(cbb);
    }
    if (is_modifier) {
      /* A modifier has to be followed by something to act on, so text that ends here, such as
         "IMP:0", is an error. */
      if (comma == NULL) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_TAG);
        return 0;
      }
      p = comma + 1;
      continue;
    }
    /* The type: its value runs to the end of the text, commas included. */
    size_t type_len = strcspn(p, ":");
    /* Spaces before the colon are dropped from the type name, but the value after it is passed on
       as written. */
    size_t tl = type_len;
    while (tl > 0 && is_space(p[tl - 1])) {
      tl--;
    }
    CBS_ASN1_TAG type = 0;
    for (size_t i = 0; i < sizeof(kTypes) / sizeof(kTypes[0]); i++) {
      if (name_is(p, tl, kTypes[i].name)) {
        type = kTypes[i].tag;
        break;
      }
    }
    if (type == 0) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNKNOWN_TAG);
      return 0;
    }
    /* A missing colon means an empty value, which is how "NULL" and a bare "SEQ" are written. In
       "FORMAT:BITLIST,BITSTR:1,5" the value is "1,5", since this split ignores commas. */
    const char *value = p[type_len] == ':' ? p + type_len + 1 : "";
    return gen_value(cbb, type, value, format, implicit, cnf, depth);
  }
}

/* Returns a new ASN1_TYPE that the caller must free, or NULL on failure. cnf may be NULL as long
   as no SEQ or SET names a section. */
ASN1_TYPE *ASN1_generate_v3(const char *str, const X509V3_CTX *cnf) {
  CBB cbb;
  if (str == NULL || !CBB_init(&cbb, 64)) {
    return NULL;
  }
  uint8_t *der = NULL;
  size_t len;
  if (!generate(&cbb, str, cnf, 0) || !CBB_finish(&cbb, &der, &len)) {
    /* CBB_finish hands the buffer over only when it succeeds, so any failure up to that point must
       release it through the CBB. */
    CBB_cleanup(&cbb);
    return NULL;
  }
  ASN1_TYPE *ret = NULL;
  /* Repeats the limit for the whole encoding, because outer headers, wrappers and plain values are
     not measured while they are written. It also keeps the cast to long below in range. */
  if (len > ASN1_GEN_MAX_OUTPUT) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_TOO_LONG);
  } else {
    const uint8_t *p = der;
    /* Parsing the bytes again yields the typed object and rejects an encoding the parser does not
       accept, in which case ret stays NULL. p is a separate cursor because d2i advances it, while
       der must keep the start for freeing. */
    ret = d2i_ASN1_TYPE(NULL, &p, (long)len);
  }
  OPENSSL_free(der);
  return ret;
}
