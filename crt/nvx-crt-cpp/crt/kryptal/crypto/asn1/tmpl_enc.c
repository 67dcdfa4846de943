/* Encoding values of an item as DER. */

#include <openssl/asn1t.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/stack.h>

#include "internal.h"

static int asn1_template_ex_i2d(ASN1_VALUE **pval, unsigned char **out,
                                const ASN1_TEMPLATE *tt, int tag, int iclass, int optional);
static int asn1_i2d_ex_primitive(ASN1_VALUE **pval, unsigned char **out,
                                 const ASN1_ITEM *it, int tag, int aclass, int optional);
static int asn1_ex_i2c(ASN1_VALUE **pval, unsigned char *cont, int *out_omit,
                       int *putype, const ASN1_ITEM *it);
static int asn1_set_seq_out(OPENSSL_STACK *sk, unsigned char **out, int skcontlen,
                            const ASN1_ITEM *item, int do_sort);

int ASN1_item_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it) {
  ASN1_VALUE *v = (ASN1_VALUE *)val;
  if (out != NULL && *out == NULL) {
    /* Measure, then write into a buffer of exactly that size. */
    int len = ASN1_item_ex_i2d(&v, NULL, it, /*tag=*/-1, /*aclass=*/0);
    if (len <= 0) {
      return len;
    }
    unsigned char *buf = OPENSSL_malloc((size_t)len);
    if (buf == NULL) {
      return -1;
    }
    unsigned char *p = buf;
    int len2 = ASN1_item_ex_i2d(&v, &p, it, /*tag=*/-1, /*aclass=*/0);
    if (len2 <= 0) {
      OPENSSL_free(buf);
      return len2;
    }
    *out = buf;
    return len;
  }
  return ASN1_item_ex_i2d(&v, out, it, /*tag=*/-1, /*aclass=*/0);
}

int ASN1_item_ex_i2d(ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                     int aclass) {
  int ret = asn1_item_ex_i2d_opt(pval, out, it, tag, aclass, /*optional=*/0);
  /* Without OPTIONAL an absent value is an error, never an empty encoding. */
  if (ret == 0) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  return ret;
}

/* Encodes |*pval| as |it|; returns the length, 0 for an absent OPTIONAL value, or -1. */
int asn1_item_ex_i2d_opt(ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it,
                         int tag, int aclass, int optional) {
  const ASN1_TEMPLATE *tt = NULL;
  int i, seqcontlen, seqlen;

  /* Pointer kinds may be absent; primitives check their own values. */
  if (it->kind != ASN1_ITYPE_PRIMITIVE && *pval == NULL) {
    if (optional) {
      return 0;
    }
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_VALUE);
    return -1;
  }

  switch (it->kind) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->members != NULL) {
        /* The template carries the tagging; OPTIONAL belongs to the enclosing one. */
        if ((it->members->flags & ASN1_TFLG_OPTIONAL) != 0) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
          return -1;
        }
        return asn1_template_ex_i2d(pval, out, it->members, tag, aclass, optional);
      }
      return asn1_i2d_ex_primitive(pval, out, it, tag, aclass, optional);

    case ASN1_ITYPE_MSTRING:
      /* A multi-type string takes its tag from its value. */
      if (tag != -1) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
        return -1;
      }
      return asn1_i2d_ex_primitive(pval, out, it, -1, 0, optional);

    case ASN1_ITYPE_CHOICE: {
      if (tag != -1) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
        return -1;
      }
      i = asn1_get_choice_selector(pval, it);
      if (i < 0 || i >= it->member_count) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NO_MATCHING_CHOICE_TYPE);
        return -1;
      }
      const ASN1_TEMPLATE *chtt = it->members + i;
      if (chtt->flags & ASN1_TFLG_OPTIONAL) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
        return -1;
      }
      ASN1_VALUE **pchval = asn1_get_field_ptr(pval, chtt);
      return asn1_template_ex_i2d(pchval, out, chtt, -1, 0, /*optional=*/0);
    }

    case ASN1_ITYPE_EXTERN: {
      const ASN1_EXTERN_FUNCS *ef = it->functions;
      int ret = ef->encode_value(pval, out, it, tag, aclass);
      if (ret == 0) {
        /* An extern type cannot be absent here. */
        OPENSSL_PUT_ERROR(ASN1, ERR_R_INTERNAL_ERROR);
        return -1;
      }
      return ret;
    }

    case ASN1_ITYPE_SEQUENCE: {
      i = asn1_enc_restore(&seqcontlen, out, pval, it);
      if (i < 0) {
        return -1;
      }
      if (i > 0) {
        return seqcontlen;
      }
      seqcontlen = 0;
      if (tag == -1) {
        tag = V_ASN1_SEQUENCE;
        aclass = V_ASN1_UNIVERSAL;
      }
      /* First measure every member. */
      long k;
      for (k = 0, tt = it->members; k < it->member_count; tt++, k++) {
        const ASN1_TEMPLATE *seqtt = asn1_do_adb(pval, tt, 1);
        if (seqtt == NULL) {
          return -1;
        }
        ASN1_VALUE **pseqval = asn1_get_field_ptr(pval, seqtt);
        int tmplen = asn1_template_ex_i2d(pseqval, NULL, seqtt, -1, 0, 0);
        if (tmplen == -1 || tmplen > INT_MAX - seqcontlen) {
          return -1;
        }
        seqcontlen += tmplen;
      }
      seqlen = ASN1_object_size(/*constructed=*/1, seqcontlen, tag);
      if (out == NULL || seqlen == -1) {
        return seqlen;
      }
      ASN1_put_object(out, /*constructed=*/1, seqcontlen, tag, aclass);
      for (k = 0, tt = it->members; k < it->member_count; tt++, k++) {
        const ASN1_TEMPLATE *seqtt = asn1_do_adb(pval, tt, 1);
        if (seqtt == NULL) {
          return -1;
        }
        ASN1_VALUE **pseqval = asn1_get_field_ptr(pval, seqtt);
        if (asn1_template_ex_i2d(pseqval, out, seqtt, -1, 0, 0) < 0) {
          return -1;
        }
      }
      return seqlen;
    }

    default:
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
      return -1;
  }
}

/* Encodes one field according to its template; returns the length, 0 when an OPTIONAL
 * field is absent, or -1. */
static int asn1_template_ex_i2d(ASN1_VALUE **pval, unsigned char **out,
                                const ASN1_TEMPLATE *tt, int tag, int iclass, int optional) {
  int i, ret, ttag, tclass;
  size_t j;
  uint32_t flags = tt->flags;

  /* A template with its own tag cannot take another from its caller. */
  if (flags & ASN1_TFLG_TAG_MASK) {
    if (tag != -1) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
      return -1;
    }
    ttag = tt->tag;
    tclass = flags & ASN1_TFLG_TAG_CLASS;
  } else if (tag != -1) {
    /* The caller's implicit tag applies to an untagged template. */
    ttag = tag;
    tclass = iclass & ASN1_TFLG_TAG_CLASS;
  } else {
    ttag = -1;
    tclass = 0;
  }
  /* The OPTIONAL flag of the template or of the caller. */
  optional = optional || (flags & ASN1_TFLG_OPTIONAL) != 0;

  if (flags & ASN1_TFLG_SK_MASK) {
    OPENSSL_STACK *sk = (OPENSSL_STACK *)*pval;
    int isset, sktag, skaclass;
    int skcontlen, sklen;
    if (sk == NULL) {
      if (optional) {
        return 0;
      }
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_VALUE);
      return -1;
    }
    isset = (flags & ASN1_TFLG_SET_OF) != 0;
    /* An IMPLICIT tag replaces the SET or SEQUENCE tag of the list. */
    if (ttag != -1 && !(flags & ASN1_TFLG_EXPTAG)) {
      sktag = ttag;
      skaclass = tclass;
    } else {
      skaclass = V_ASN1_UNIVERSAL;
      sktag = isset ? V_ASN1_SET : V_ASN1_SEQUENCE;
    }
    skcontlen = 0;
    for (j = 0; j < OPENSSL_sk_num(sk); j++) {
      ASN1_VALUE *skitem = OPENSSL_sk_value(sk, j);
      int tmplen = ASN1_item_ex_i2d(&skitem, NULL, tt->member_item, -1, 0);
      if (tmplen == -1 || skcontlen > INT_MAX - tmplen) {
        return -1;
      }
      skcontlen += tmplen;
    }
    sklen = ASN1_object_size(/*constructed=*/1, skcontlen, sktag);
    if (sklen == -1) {
      return -1;
    }
    /* An EXPLICIT tag wraps the whole list. */
    if (flags & ASN1_TFLG_EXPTAG) {
      ret = ASN1_object_size(/*constructed=*/1, sklen, ttag);
    } else {
      ret = sklen;
    }
    if (out == NULL || ret == -1) {
      return ret;
    }
    if (flags & ASN1_TFLG_EXPTAG) {
      ASN1_put_object(out, /*constructed=*/1, sklen, ttag, tclass);
    }
    ASN1_put_object(out, /*constructed=*/1, skcontlen, sktag, skaclass);
    if (!asn1_set_seq_out(sk, out, skcontlen, tt->member_item, isset)) {
      return -1;
    }
    return ret;
  }

  if (flags & ASN1_TFLG_EXPTAG) {
    /* Measure the inner value; absent and failing values pass through. */
    i = asn1_item_ex_i2d_opt(pval, NULL, tt->member_item, -1, 0, optional);
    if (i <= 0) {
      return i;
    }
    ret = ASN1_object_size(/*constructed=*/1, i, ttag);
    if (out != NULL && ret != -1) {
      ASN1_put_object(out, /*constructed=*/1, i, ttag, tclass);
      if (asn1_item_ex_i2d_opt(pval, out, tt->member_item, -1, 0, optional) < 0) {
        return -1;
      }
    }
    return ret;
  }

  /* Either IMPLICIT tagging or none. */
  return asn1_item_ex_i2d_opt(pval, out, tt->member_item, ttag, tclass, optional);
}

typedef struct {
  unsigned char *data;
  int length;
} DER_ENC;

static int der_cmp(const void *a, const void *b) {
  const DER_ENC *d1 = a, *d2 = b;
  int cmplen = d1->length < d2->length ? d1->length : d2->length;
  int i = memcmp(d1->data, d2->data, (size_t)cmplen);
  if (i) {
    return i;
  }
  return d1->length - d2->length;
}

/* Writes the elements of a list; a SET OF is written in DER order. */
static int asn1_set_seq_out(OPENSSL_STACK *sk, unsigned char **out, int skcontlen,
                            const ASN1_ITEM *item, int do_sort) {
  /* Nothing to sort with fewer than two elements. */
  if (!do_sort || OPENSSL_sk_num(sk) < 2) {
    for (size_t i = 0; i < OPENSSL_sk_num(sk); i++) {
      ASN1_VALUE *skitem = OPENSSL_sk_value(sk, i);
      if (ASN1_item_ex_i2d(&skitem, out, item, -1, 0) < 0) {
        return 0;
      }
    }
    return 1;
  }

  int ret = 0;
  unsigned char *const buf = OPENSSL_malloc((size_t)skcontlen);
  DER_ENC *encoded = OPENSSL_calloc(OPENSSL_sk_num(sk), sizeof(*encoded));
  if (buf == NULL || encoded == NULL) {
    goto err;
  }
  /* Encode every element into the scratch buffer, then sort the encodings. */
  unsigned char *p = buf;
  for (size_t i = 0; i < OPENSSL_sk_num(sk); i++) {
    ASN1_VALUE *skitem = OPENSSL_sk_value(sk, i);
    encoded[i].data = p;
    encoded[i].length = ASN1_item_ex_i2d(&skitem, &p, item, -1, 0);
    if (encoded[i].length < 0) {
      goto err;
    }
  }
  qsort(encoded, OPENSSL_sk_num(sk), sizeof(*encoded), der_cmp);
  p = *out;
  for (size_t i = 0; i < OPENSSL_sk_num(sk); i++) {
    memcpy(p, encoded[i].data, (size_t)encoded[i].length);
    p += encoded[i].length;
  }
  *out = p;
  ret = 1;

err:
  OPENSSL_free(encoded);
  OPENSSL_free(buf);
  return ret;
}

/* Writes a primitive (or a multi-type string, or ANY): header and contents. */
static int asn1_i2d_ex_primitive(ASN1_VALUE **pval, unsigned char **out,
                                 const ASN1_ITEM *it, int tag, int aclass, int optional) {
  int utype = it->type;
  int omit;
  /* Measure first, which also finds the type of ANY and multi-type strings. */
  int len = asn1_ex_i2c(pval, NULL, &omit, &utype, it);
  if (len < 0) {
    return -1;
  }
  if (omit) {
    if (optional) {
      return 0;
    }
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_VALUE);
    return -1;
  }
  /* SEQUENCE, SET and "other" values already hold the whole element. */
  int usetag =
      utype != V_ASN1_SEQUENCE && utype != V_ASN1_SET && utype != V_ASN1_OTHER;
  if (tag == -1) {
    tag = utype;
  }
  if (out != NULL) {
    if (usetag) {
      ASN1_put_object(out, /*constructed=*/0, len, tag, aclass);
    }
    int len2 = asn1_ex_i2c(pval, *out, &omit, &utype, it);
    if (len2 != len) {
      OPENSSL_PUT_ERROR(ASN1, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    *out += len;
  }
  if (usetag) {
    return ASN1_object_size(/*constructed=*/0, len, tag);
  }
  return len;
}

/* Writes the contents octets of a primitive into |cout| (or only measures with a null
 * |cout|); sets |*out_omit| for a value that is not written at all. */
static int asn1_ex_i2c(ASN1_VALUE **pval, unsigned char *cout, int *out_omit,
                       int *putype, const ASN1_ITEM *it) {
  ASN1_BOOLEAN *tbool = NULL;
  ASN1_STRING *strtmp;
  ASN1_OBJECT *otmp;
  int utype;
  const unsigned char *cont;
  unsigned char c;
  int len;

  *out_omit = 0;
  /* BOOLEAN values are stored in the slot; everything else is a pointer that may be
   * absent. */
  if (it->type != V_ASN1_BOOLEAN && *pval == NULL) {
    *out_omit = 1;
    return 0;
  }

  if (it->kind == ASN1_ITYPE_MSTRING) {
    /* The string's own type, without the negative flag. */
    strtmp = (ASN1_STRING *)*pval;
    utype = strtmp->type;
    if (utype < 0 && utype != V_ASN1_OTHER) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_TYPE);
      return -1;
    }
    if (utype == V_ASN1_NEG_INTEGER) {
      utype = V_ASN1_INTEGER;
    } else if (utype == V_ASN1_NEG_ENUMERATED) {
      utype = V_ASN1_ENUMERATED;
    }
    *putype = utype;
  } else if (it->type == V_ASN1_ANY) {
    /* The held value and its type. */
    ASN1_TYPE *typ = (ASN1_TYPE *)*pval;
    utype = typ->type;
    if (utype < 0 && utype != V_ASN1_OTHER) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_TYPE);
      return -1;
    }
    *putype = utype;
    pval = &typ->value.asn1_value; /* |pval| is now the held value's slot. */
    if (utype != V_ASN1_BOOLEAN && utype != V_ASN1_NULL && *pval == NULL) {
      *out_omit = 1;
      return 0;
    }
  } else {
    utype = *putype;
  }

  switch (utype) {
    case V_ASN1_OBJECT:
      otmp = (ASN1_OBJECT *)*pval;
      cont = otmp->data;
      len = otmp->length;
      if (len <= 0 || cont == NULL) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_OBJECT);
        return -1;
      }
      break;

    case V_ASN1_NULL:
      cont = NULL;
      len = 0;
      break;

    case V_ASN1_BOOLEAN:
      tbool = (ASN1_BOOLEAN *)pval;
      if (*tbool == -1) {
        *out_omit = 1;
        return 0;
      }
      /* Outside ANY, a value equal to the item's default is not written. */
      if (it->type != V_ASN1_ANY) {
        if (*tbool && it->size > 0) {
          *out_omit = 1;
          return 0;
        }
        if (!*tbool && it->size == 0) {
          *out_omit = 1;
          return 0;
        }
      }
      c = *tbool ? 0xff : 0x00;
      cont = &c;
      len = 1;
      break;

    case V_ASN1_BIT_STRING: {
      int ret = i2c_ASN1_BIT_STRING((ASN1_BIT_STRING *)*pval, cout != NULL ? &cout : NULL);
      /* A failing write is reported as a failing encoding. */
      return ret <= 0 ? -1 : ret;
    }

    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      /* The sign is stored in the type; the other type checks were done above. */
      int ret = i2c_ASN1_INTEGER((ASN1_INTEGER *)*pval, cout != NULL ? &cout : NULL);
      return ret <= 0 ? -1 : ret;
    }

    default:
      /* Everything else, SEQUENCE, SET and "other" included, is stored as its bytes. */
      strtmp = (ASN1_STRING *)*pval;
      cont = strtmp->data;
      len = strtmp->length;
      break;
  }
  if (cout != NULL && len > 0) {
    memcpy(cout, cont, (size_t)len);
  }
  return len;
}
