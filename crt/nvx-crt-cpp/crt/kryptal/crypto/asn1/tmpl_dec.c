/* Decoding values of an item from DER, accepting BER framing: indefinite lengths and
 * constructed strings. Nesting is bounded so that hostile input cannot exhaust the stack. */

#include <openssl/asn1t.h>

#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/stack.h>

#include "internal.h"

/* A chain of at most this many items is decoded. */
#define ASN1_MAX_CONSTRUCTED_NEST 30
/* Constructed string pieces may nest this many levels below the string. */
#define ASN1_MAX_STRING_NEST 5

/* Decodes DER or BER into C structures by walking ASN1_ITEM and ASN1_TEMPLATE descriptions. The
   item decoder dispatches on kind; for SEQUENCE and CHOICE it calls the template decoders for each
   member, which handle explicit tags and lists and call back into the item decoder. Leaf values go
   through the primitive decoder, which isolates the contents and has asn1_ex_c2i convert them.
   Internal decoders return 1, 0 for failure or -1 for an absent optional value, and move |*in|
   only on success. |depth| counts nested items along the way. */
static int asn1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                            const ASN1_ITEM *it, int tag, int aclass, char opt, int depth);
static int asn1_template_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                                const ASN1_TEMPLATE *tt, char opt, int depth);
static int asn1_template_noexp_d2i(ASN1_VALUE **val, const unsigned char **in, long len,
                                   const ASN1_TEMPLATE *tt, char opt, int depth);
static int asn1_d2i_ex_primitive(ASN1_VALUE **pval, const unsigned char **in, long len,
                                 const ASN1_ITEM *it, int tag, int aclass, char opt);
static int asn1_ex_c2i(ASN1_VALUE **pval, const unsigned char *cont, long len, int utype,
                       const ASN1_ITEM *it);
static int asn1_check_tlen(long *olen, int *otag, unsigned char *oclass, char *inf,
                           char *cst, const unsigned char **in, long len, int exptag,
                           int expclass, char opt);
static int asn1_collect(CBB *cbb, const unsigned char **in, long len, char inf, int depth);
static int asn1_find_end(const unsigned char **in, long len, char inf);

/* Decodes one value with its natural tag. With a null |pval| the result is kept in a local pointer
   and returned, and the caller owns it. Bytes after the value are not an error: |*in| is left just
   past it. */
ASN1_VALUE *ASN1_item_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                          const ASN1_ITEM *it) {
  ASN1_VALUE *ptmpval = NULL;
  if (pval == NULL) {
    pval = &ptmpval;
  }
  if (asn1_item_ex_d2i(pval, in, len, it, -1, 0, 0, 0) > 0) {
    return *pval;
  }
  return NULL;
}

/* Also exposes the -1 result for an absent optional value, so callers must test for a positive
   result rather than for non-zero. */
int ASN1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                     const ASN1_ITEM *it, int tag, int aclass, char opt, void *ctx) {
  (void)ctx;
  /* Extern decoders start counting the depth again. */
  return asn1_item_ex_d2i(pval, in, len, it, tag, aclass, opt, 0);
}

/* Consumes an end-of-contents marker if one is next. */
static int asn1_check_eoc(const unsigned char **in, long len) {
  const unsigned char *p = *in;
  /* Both zero octets must lie within |len|; a single trailing zero is not a marker. */
  if (len >= 2 && p[0] == 0 && p[1] == 0) {
    *in += 2;
    return 1;
  }
  return 0;
}

/* |tag| is -1 for the item's own tag, otherwise an implicit tag of class |aclass|. |*pval| may
   hold an earlier value, which is reused; on failure a SEQUENCE or CHOICE is freed unless it is
   combined into its parent. */
static int asn1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                            const ASN1_ITEM *it, int tag, int aclass, char opt, int depth) {
  const ASN1_TEMPLATE *tt, *errtt = NULL;
  const unsigned char *p = NULL, *q;
  unsigned char oclass;
  char seq_eoc, seq_nolen, cst, isopt;
  int otag, ret = 0;
  long i;
  ASN1_VALUE **pchptr;
  /* The combine flag arrives packed into the class and must be stripped before the class is
     compared with a header. */
  int combine = aclass & ASN1_TFLG_COMBINE;
  aclass &= ~ASN1_TFLG_COMBINE;
  if (pval == NULL || it == NULL) {
    return 0;
  }
  /* Longer lengths are rejected by the header reader anyway. */
  if (len > 0x3fffffff) {
    len = 0x3fffffff;
  }
  const ASN1_AUX *aux = it->functions;
  ASN1_aux_cb *asn1_cb = NULL;
  /* |functions| points to an ASN1_AUX only for these kinds; for an extern item it is an
     ASN1_EXTERN_FUNCS, so the callback must not be read there. */
  if ((it->kind == ASN1_ITYPE_SEQUENCE || it->kind == ASN1_ITYPE_CHOICE) && aux != NULL) {
    asn1_cb = aux->callback;
  }

  /* The outermost item has depth 0, so depths 0 to 29 are decoded and depth 30 fails. The test
     comes before anything is read or allocated. */
  if (depth >= ASN1_MAX_CONSTRUCTED_NEST) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_TOO_DEEP);
    goto err;
  }

  switch (it->kind) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->members != NULL) {
        /* The template carries the tagging; the item itself takes none. */
        if (tag != -1 || opt) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_OPTIONS_ON_ITEM_TEMPLATE);
          goto err_primitive;
        }
        /* Items that merely wrap a template count as a level too, so a chain of them also meets
           the limit. */
        return asn1_template_ex_d2i(pval, in, len, it->members, opt, depth + 1);
      }
      return asn1_d2i_ex_primitive(pval, in, len, it, tag, aclass, opt);

    case ASN1_ITYPE_MSTRING:
      /* The tag of the value picks its type; implicit tagging is not allowed. */
      if (tag != -1) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
        goto err_primitive;
      }
      /* Looks at the header through a copy, since the primitive decoder has to read it again from
         |*in|. */
      p = *in;
      ret = asn1_check_tlen(NULL, &otag, &oclass, NULL, NULL, &p, len, -1, 0, 1);
      if (!ret) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        goto err_primitive;
      }
      if (oclass != V_ASN1_UNIVERSAL) {
        if (opt) {
          return -1;
        }
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_MSTRING_NOT_UNIVERSAL);
        goto err_primitive;
      }
      /* ASN1_tag2bit turns the tag number into a mask bit, and |type| holds the mask of the string
         types allowed here. */
      if (!(ASN1_tag2bit(otag) & (unsigned long)it->type)) {
        if (opt) {
          return -1;
        }
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_MSTRING_WRONG_TAG);
        goto err_primitive;
      }
      /* The tag found is passed on as the value's type. Optional is 0, as the tag is already known
         to match. */
      return asn1_d2i_ex_primitive(pval, in, len, it, otag, 0, 0);

    case ASN1_ITYPE_EXTERN: {
      const ASN1_EXTERN_FUNCS *ef = it->functions;
      return ef->decode_value(pval, in, len, it, tag, aclass, opt, NULL);
    }

    case ASN1_ITYPE_CHOICE: {
      /* An implicit tag would replace the very tag that tells the members apart. */
      if (tag != -1) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_TEMPLATE);
        goto err;
      }
      if (asn1_cb && !asn1_cb(ASN1_OP_D2I_PRE, pval, it, NULL)) {
        goto auxerr;
      }
      if (*pval != NULL) {
        /* Free the member chosen before, if any. */
        int sel = asn1_get_choice_selector(pval, it);
        /* The selector is -1 when nothing is chosen, and an out-of-range value must not index the
           member array. */
        if (sel >= 0 && sel < it->member_count) {
          tt = it->members + sel;
          pchptr = asn1_get_field_ptr(pval, tt);
          ASN1_template_free(pchptr, tt);
        }
        /* Clears the choice before decoding, so that a failure below does not free through a stale
           selector. */
        asn1_set_choice_selector(pval, -1, it);
      } else if (!ASN1_item_ex_new(pval, it)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        goto err;
      }
      /* Try each member as OPTIONAL: the first that matches is the choice. */
      p = *in;
      for (i = 0, tt = it->members; i < it->member_count; i++, tt++) {
        pchptr = asn1_get_field_ptr(pval, tt);
        /* A result of -1 leaves |p| at the start of the value, so the next member is tried on the
           same bytes. */
        ret = asn1_template_ex_d2i(pchptr, &p, len, tt, 1, depth + 1);
        if (ret == -1) {
          continue;
        }
        if (ret > 0) {
          break;
        }
        errtt = tt;
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        goto err;
      }
      if (i == it->member_count) {
        /* An optional CHOICE that matches nothing counts as absent, so the structure prepared
           above is released first. */
        if (opt) {
          asn1_item_combine_free(pval, it, combine);
          return -1;
        }
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NO_MATCHING_CHOICE_TYPE);
        goto err;
      }
      /* Recorded only once the member is decoded, and before the callback, which may look at the
         choice. */
      asn1_set_choice_selector(pval, (int)i, it);
      if (asn1_cb && !asn1_cb(ASN1_OP_D2I_POST, pval, it, NULL)) {
        goto auxerr;
      }
      *in = p;
      return 1;
    }

    case ASN1_ITYPE_SEQUENCE: {
      /* An implicit tag replaces the SEQUENCE tag in the header; the contents are read the same
         way. */
      if (tag == -1) {
        tag = V_ASN1_SEQUENCE;
        aclass = V_ASN1_UNIVERSAL;
      }
      p = *in;
      /* From here |len| counts the contents still unread and |p| stands on the first member, while
         |*in| stays at the header. */
      ret = asn1_check_tlen(&len, NULL, NULL, &seq_eoc, &cst, &p, len, tag, aclass, opt);
      if (!ret) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        goto err;
      } else if (ret == -1) {
        return -1;
      }
      seq_nolen = seq_eoc; /* an indefinite length runs to the end of the input */
      if (!cst) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_SEQUENCE_NOT_CONSTRUCTED);
        goto err;
      }
      /* A structure passed in is reused, and its members are overwritten or freed one by one
         below. */
      if (*pval == NULL && !ASN1_item_ex_new(pval, it)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        goto err;
      }
      if (asn1_cb && !asn1_cb(ASN1_OP_D2I_PRE, pval, it, NULL)) {
        goto auxerr;
      }

      /* ANY DEFINED BY members resolved from a previous value must not leak. */
      for (i = 0, tt = it->members; i < it->member_count; i++, tt++) {
        if (tt->flags & ASN1_TFLG_ADB_MASK) {
          /* The last argument 0 keeps an unresolved selector from being an error; with no earlier
             choice there is nothing to free. */
          const ASN1_TEMPLATE *seqtt = asn1_do_adb(pval, tt, 0);
          if (seqtt == NULL) {
            continue;
          }
          ASN1_template_free(asn1_get_field_ptr(pval, seqtt), seqtt);
        }
      }

      for (i = 0, tt = it->members; i < it->member_count; i++, tt++) {
        /* Resolved inside the loop, because the selector may be a member decoded in an earlier
           round. */
        const ASN1_TEMPLATE *seqtt = asn1_do_adb(pval, tt, 1);
        if (seqtt == NULL) {
          goto err;
        }
        ASN1_VALUE **pseqval = asn1_get_field_ptr(pval, seqtt);
        if (!len) {
          break;
        }
        q = p;
        if (asn1_check_eoc(&p, len)) {
          /* Only an indefinite length may be closed by a marker; inside a definite one it is
             malformed. */
          if (!seq_eoc) {
            OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNEXPECTED_EOC);
            goto err;
          }
          len -= p - q;
          /* Records that the marker has been consumed. |seq_nolen| stays set, so bytes that follow
             the sequence are not taken for a length mismatch. */
          seq_eoc = 0;
          break;
        }
        /* ANY cannot be decoded as OPTIONAL, so the last member is read as required: an
         * optional ANY is then possible in that position. */
        if (i == it->member_count - 1) {
          isopt = 0;
        } else {
          isopt = (char)(seqtt->flags & ASN1_TFLG_OPTIONAL);
        }
        ret = asn1_template_ex_d2i(pseqval, &p, len, seqtt, isopt, depth + 1);
        if (!ret) {
          errtt = seqtt;
          goto err;
        } else if (ret == -1) {
          /* Absent: make sure the field holds no stale value. */
          ASN1_template_free(pseqval, seqtt);
          continue;
        }
        /* Takes off what the member used, header included: a 5-byte INTEGER in 12 bytes leaves 7. */
        len -= p - q;
      }

      /* All members were read without meeting the marker, so it has to come next. */
      if (seq_eoc) {
        if (!asn1_check_eoc(&p, len)) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_EOC);
          goto err;
        }
      } else if (!seq_nolen && len) {
        /* Bytes left in a definite length belong to no member. */
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_SEQUENCE_LENGTH_MISMATCH);
        goto err;
      }

      /* The input ran out: every remaining member must be OPTIONAL. */
      for (; i < it->member_count; tt++, i++) {
        /* |i| and |tt| go on from where the first loop stopped, so nothing happens here when that
           loop reached the end. */
        const ASN1_TEMPLATE *seqtt = asn1_do_adb(pval, tt, 1);
        if (seqtt == NULL) {
          goto err;
        }
        if (seqtt->flags & ASN1_TFLG_OPTIONAL) {
          ASN1_template_free(asn1_get_field_ptr(pval, seqtt), seqtt);
        } else {
          errtt = seqtt;
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_FIELD_MISSING);
          goto err;
        }
      }
      /* Keeps the encoding as received, header included, for items that cache it. |*in| must still
         point at the start here, so it is advanced only afterwards. */
      if (!asn1_enc_save(pval, *in, (size_t)(p - *in), it)) {
        goto auxerr;
      }
      if (asn1_cb && !asn1_cb(ASN1_OP_D2I_POST, pval, it, NULL)) {
        goto auxerr;
      }
      *in = p;
      return 1;
    }

    default:
      return 0;
  }

auxerr:
  OPENSSL_PUT_ERROR(ASN1, ASN1_R_AUX_ERROR);
err:
  /* A combined item has its fields inside the parent's structure, so freeing is left to the
     parent. */
  if (!combine && (it->kind == ASN1_ITYPE_SEQUENCE || it->kind == ASN1_ITYPE_CHOICE)) {
    ASN1_item_ex_free(pval, it);
  }
/* Failures that happen before any value is built join here and skip the free. */
err_primitive:
  /* Names the failing member as well when one is known, so that the error queue shows the path
     through nested types. */
  if (errtt != NULL) {
    ERR_add_error_data(4, "Field=", errtt->member_name, ", Type=", it->type_name);
  } else {
    ERR_add_error_data(2, "Type=", it->type_name);
  }
  return 0;
}

/* Decodes one field, unwrapping an EXPLICIT tag; returns 1, 0 (failure) or -1 (an
 * OPTIONAL field is absent). */
static int asn1_template_ex_d2i(ASN1_VALUE **val, const unsigned char **in, long inlen,
                                const ASN1_TEMPLATE *tt, char opt, int depth) {
  if (val == NULL) {
    return 0;
  }
  uint32_t flags = tt->flags;
  int aclass = flags & ASN1_TFLG_TAG_CLASS;
  const unsigned char *p = *in, *q;
  /* Without an explicit tag there is no outer header to unwrap. */
  if (!(flags & ASN1_TFLG_EXPTAG)) {
    return asn1_template_noexp_d2i(val, in, inlen, tt, opt, depth);
  }

  long len;
  char exp_eoc, cst;
  /* An absent optional field is detected by the outer tag alone. */
  int ret = asn1_check_tlen(&len, NULL, NULL, &exp_eoc, &cst, &p, inlen, tt->tag, aclass, opt);
  /* Marks the start of the inner value, to measure how much of |len| it uses. */
  q = p;
  if (!ret) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
    return 0;
  } else if (ret == -1) {
    return -1;
  }
  /* An explicit tag wraps a complete element, so its encoding must be constructed. */
  if (!cst) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED);
    return 0;
  }
  /* The inner value is required once the outer tag is present. */
  ret = asn1_template_noexp_d2i(val, &p, len, tt, 0, depth);
  if (!ret) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
    return 0;
  }
  len -= p - q;
  if (exp_eoc) {
    /* With an indefinite outer length, |len| reaches to the end of the input, so only the marker
       shows where the wrapper ends. */
    if (!asn1_check_eoc(&p, len)) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_EOC);
      goto err;
    }
  } else if (len) {
    /* The inner value must fill the outer element exactly. */
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_EXPLICIT_LENGTH_MISMATCH);
    goto err;
  }
  *in = p;
  return 1;

err:
  /* The inner value was decoded in full but its wrapper is malformed, so it has to be released
     here. */
  ASN1_template_free(val, tt);
  return 0;
}

/* Decodes a field after any explicit tag has been removed: either a whole list or a single item. A
   failure past the list header frees the field, including a value that was there before. */
static int asn1_template_noexp_d2i(ASN1_VALUE **val, const unsigned char **in, long len,
                                   const ASN1_TEMPLATE *tt, char opt, int depth) {
  if (val == NULL) {
    return 0;
  }
  uint32_t flags = tt->flags;
  int aclass = flags & ASN1_TFLG_TAG_CLASS;
  const unsigned char *p = *in, *q;
  int ret;

  if (flags & ASN1_TFLG_SK_MASK) {
    /* SET OF or SEQUENCE OF, possibly with an implicit tag. */
    int sktag, skaclass;
    char sk_eoc;
    if (flags & ASN1_TFLG_IMPTAG) {
      sktag = tt->tag;
      skaclass = aclass;
    } else {
      skaclass = V_ASN1_UNIVERSAL;
      sktag = (flags & ASN1_TFLG_SET_OF) ? V_ASN1_SET : V_ASN1_SEQUENCE;
    }
    /* On success |len| becomes the length of the list contents, and |p| points at the first
       element. */
    ret = asn1_check_tlen(&len, NULL, NULL, &sk_eoc, NULL, &p, len, sktag, skaclass, opt);
    if (!ret) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
      return 0;
    } else if (ret == -1) {
      return -1;
    }
    OPENSSL_STACK *sk = (OPENSSL_STACK *)*val;
    if (sk == NULL) {
      sk = OPENSSL_sk_new_null();
      if (sk == NULL) {
        goto err;
      }
      *val = (ASN1_VALUE *)sk;
    } else {
      /* Empty a reused list. */
      while (OPENSSL_sk_num(sk) > 0) {
        ASN1_VALUE *vtmp = OPENSSL_sk_pop(sk);
        /* Popped elements no longer belong to the list, so each must be freed here. */
        ASN1_item_ex_free(&vtmp, tt->member_item);
      }
    }
    /* Elements stay in input order: a SET OF is not checked for DER order. */
    while (len > 0) {
      q = p;
      if (asn1_check_eoc(&p, len)) {
        /* As in a SEQUENCE, a marker is valid only under an indefinite length. */
        if (!sk_eoc) {
          OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNEXPECTED_EOC);
          goto err;
        }
        len -= p - q;
        /* Cleared to show the marker was found; if the input runs out first, the check after the
           loop fails. */
        sk_eoc = 0;
        break;
      }
      ASN1_VALUE *skfield = NULL;
      /* Elements carry their natural tag and are never optional, so the result is 1 or 0. Each
         starts from a null pointer and is therefore a fresh value. */
      if (!asn1_item_ex_d2i(&skfield, &p, len, tt->member_item, -1, 0, 0, depth)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        goto err;
      }
      len -= p - q;
      if (!OPENSSL_sk_push(sk, skfield)) {
        /* The element did not get into the list, so freeing the list would miss it. */
        ASN1_item_ex_free(&skfield, tt->member_item);
        goto err;
      }
    }
    if (sk_eoc) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_EOC);
      goto err;
    }
  } else {
    /* An IMPLICIT tag, or none; the combine bit travels with the class. */
    int tag = (flags & ASN1_TFLG_IMPTAG) ? tt->tag : -1;
    int tclass = (flags & ASN1_TFLG_IMPTAG) ? aclass : 0;
    /* |tag| is -1 without an implicit tag, which lets the item choose its own. */
    ret = asn1_item_ex_d2i(val, &p, len, tt->member_item, tag,
                           tclass | (int)(flags & ASN1_TFLG_COMBINE), opt, depth);
    if (!ret) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
      goto err;
    } else if (ret == -1) {
      return -1;
    }
  }
  *in = p;
  return 1;

err:
  ASN1_template_free(val, tt);
  return 0;
}

/* Works out the type, reads the header, isolates the contents and hands them to asn1_ex_c2i. The
   contents are the input itself, or a joined copy for constructed strings. */
static int asn1_d2i_ex_primitive(ASN1_VALUE **pval, const unsigned char **in, long inlen,
                                 const ASN1_ITEM *it, int tag, int aclass, char opt) {
  int ret = 0, utype;
  long plen;
  char cst, inf;
  const unsigned char *p;
  const unsigned char *cont = NULL;
  long len;
  CBB pieces;
  /* Zeroed up front so that the cleanup at the end is valid even when no pieces are collected. */
  CBB_zero(&pieces);
  uint8_t *joined = NULL;

  if (pval == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_NULL);
    return 0;
  }
  /* For a multi-string item |tag| carries the type found by the caller, not an implicit tag, so it
     is moved to |utype| and cleared. */
  if (it->kind == ASN1_ITYPE_MSTRING) {
    utype = tag;
    tag = -1;
  } else {
    utype = it->type;
  }

  if (utype == V_ASN1_ANY) {
    /* The value's own tag gives its type. */
    unsigned char oclass;
    /* An implicit tag would hide the type, which can be learned only from the value's own tag. */
    if (tag >= 0) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_TAGGED_ANY);
      return 0;
    }
    /* Any tag matches, so absence could not be recognised. */
    if (opt) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_ILLEGAL_OPTIONAL_ANY);
      return 0;
    }
    p = *in;
    /* Only the tag is wanted here; |p| is reset and the header is read again below. */
    ret = asn1_check_tlen(NULL, &utype, &oclass, NULL, NULL, &p, inlen, -1, 0, 0);
    if (!ret) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
      return 0;
    }
    /* A value of another class has no universal type, so it is kept as an opaque element. */
    if (oclass != V_ASN1_UNIVERSAL) {
      utype = V_ASN1_OTHER;
    } else if (utype == V_ASN1_EOC) {
      /* [UNIVERSAL 0] marks the end of contents: held as a value it could be written back
       * as a marker that ends the enclosing element early. */
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_OBJECT_HEADER);
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
      return 0;
    }
  }
  if (tag == -1) {
    /* With no implicit tag, the header must carry the universal tag of the type. */
    tag = utype;
    aclass = V_ASN1_UNIVERSAL;
  }
  p = *in;
  /* "Other" values take any tag. */
  ret = asn1_check_tlen(&plen, NULL, NULL, &inf, &cst, &p, inlen,
                        utype == V_ASN1_OTHER ? -1 : tag, aclass, opt);
  if (!ret) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
    return 0;
  } else if (ret == -1) {
    return -1;
  }
  /* The header check left a positive value, which the exits below would otherwise return as
     success. */
  ret = 0;
  if (utype == V_ASN1_SEQUENCE || utype == V_ASN1_SET || utype == V_ASN1_OTHER) {
    /* Stored as the whole element, header included. */
    if (utype != V_ASN1_OTHER && !cst) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_TYPE_NOT_CONSTRUCTED);
      return 0;
    }
    cont = *in;
    if (inf) {
      /* Moves |p| past the closing marker, so the stored bytes include it. */
      if (!asn1_find_end(&p, plen, inf)) {
        goto err;
      }
      len = p - cont;
    } else {
      /* Header plus contents: for 30 03 02 01 05 the header is 2 bytes and |plen| is 3, so |len|
         is 5. */
      len = p - cont + plen;
      p += plen;
    }
  } else if (cst) {
    /* These types have no constructed form; only string types may be split into pieces. */
    if (utype == V_ASN1_NULL || utype == V_ASN1_BOOLEAN || utype == V_ASN1_OBJECT ||
        utype == V_ASN1_INTEGER || utype == V_ASN1_ENUMERATED) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_TYPE_NOT_PRIMITIVE);
      return 0;
    }
    /* A constructed string is the concatenation of its primitive pieces. */
    size_t joined_len;
    /* 24 07 04 02 61 62 04 01 63 joins to 61 62 63. The added zero byte terminates the buffer and
       keeps it non-empty even when there are no pieces. */
    if (!CBB_init(&pieces, 0) || !asn1_collect(&pieces, &p, plen, inf, 0) ||
        !CBB_add_u8(&pieces, 0) || !CBB_finish(&pieces, &joined, &joined_len)) {
      goto err;
    }
    /* Leaves out the added terminator, so the example has length 3. */
    len = (long)joined_len - 1;
    cont = joined;
  } else {
    cont = p;
    len = plen;
    p += plen;
  }

  /* The conversion has to copy what it keeps, because |joined| is freed on the way out. */
  if (!asn1_ex_c2i(pval, cont, len, utype, it)) {
    goto err;
  }
  *in = p;
  ret = 1;

err:
  /* Success passes through here too. After CBB_finish the buffer belongs to |joined|, so the two
     releases do not overlap. */
  CBB_cleanup(&pieces);
  OPENSSL_free(joined);
  return ret;
}

/* Converts contents octets into the value of |utype| in |*pval|. */
static int asn1_ex_c2i(ASN1_VALUE **pval, const unsigned char *cont, long len, int utype,
                       const ASN1_ITEM *it) {
  ASN1_VALUE **opval = NULL;
  ASN1_STRING *stmp;
  ASN1_TYPE *typ = NULL;
  int created_typ = 0;
  int ret = 0;
  CBS cbs;
  CBS_init(&cbs, cont, (size_t)len);

  /* An ANY value holds the decoded value inside an ASN1_TYPE. */
  if (it->kind == ASN1_ITYPE_PRIMITIVE && it->type == V_ASN1_ANY) {
    if (*pval == NULL) {
      typ = ASN1_TYPE_new();
      if (typ == NULL) {
        goto err;
      }
      *pval = (ASN1_VALUE *)typ;
      created_typ = 1;
    } else {
      typ = (ASN1_TYPE *)*pval;
    }
    /* Sets the new type and drops a value of the old one, so the cases below do not reuse an
       object of the wrong kind. */
    if (utype != typ->type) {
      ASN1_TYPE_set(typ, utype, NULL);
    }
    /* Keeps the outer pointer for the error path, since |pval| is redirected to the value inside
       the ASN1_TYPE. */
    opval = pval;
    pval = &typ->value.asn1_value;
  }

  switch (utype) {
    case V_ASN1_OBJECT:
      if (!c2i_ASN1_OBJECT((ASN1_OBJECT **)pval, &cont, len)) {
        goto err;
      }
      break;

    case V_ASN1_NULL:
      if (len) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NULL_IS_WRONG_LENGTH);
        goto err;
      }
      /* A plain NULL field uses a non-null marker pointer to mean present; it must not be
         dereferenced. Inside an ANY the type alone says so. */
      if (typ == NULL) {
        *pval = (ASN1_VALUE *)1;
      }
      break;

    case V_ASN1_BOOLEAN:
      /* Also ensures that the single byte read below exists. */
      if (len != 1) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BOOLEAN_IS_WRONG_LENGTH);
        goto err;
      } else {
        /* Any non-zero byte counts as true; it is written back as FF. */
        ASN1_BOOLEAN *tbool = (ASN1_BOOLEAN *)pval;
        *tbool = *cont;
      }
      break;

    case V_ASN1_BIT_STRING:
      if (!c2i_ASN1_BIT_STRING((ASN1_BIT_STRING **)pval, &cont, len)) {
        goto err;
      }
      break;

    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      ASN1_INTEGER **tint = (ASN1_INTEGER **)pval;
      if (!c2i_ASN1_INTEGER(tint, &cont, len)) {
        goto err;
      }
      /* The item's type, keeping the sign. */
      (*tint)->type = utype | ((*tint)->type & V_ASN1_NEG);
      break;
    }

    default:
      /* A BMPString holds two bytes per character, so an odd length would cut one in half. */
      if (utype == V_ASN1_BMPSTRING && (len & 1)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_BMPSTRING_IS_WRONG_LENGTH);
        goto err;
      }
      /* A UniversalString holds four bytes per character. */
      if (utype == V_ASN1_UNIVERSALSTRING && (len & 3)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH);
        goto err;
      }
      if (utype == V_ASN1_GENERALIZEDTIME &&
          !CBS_parse_generalized_time(&cbs, NULL, /*allow_timezone_offset=*/0)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_TIME_FORMAT);
        goto err;
      }
      /* Offsets are tolerated in UTCTime but not in GeneralizedTime, matching the two check
         functions for these types. */
      if (utype == V_ASN1_UTCTIME &&
          !CBS_parse_utc_time(&cbs, NULL, /*allow_timezone_offset=*/1)) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_INVALID_TIME_FORMAT);
        goto err;
      }
      /* Also stores SEQUENCE, SET and other-class values, whose contents are the whole element. */
      if (*pval == NULL) {
        stmp = ASN1_STRING_type_new(utype);
        if (stmp == NULL) {
          goto err;
        }
        if (!ASN1_STRING_set(stmp, cont, len)) {
          ASN1_STRING_free(stmp);
          goto err;
        }
        *pval = (ASN1_VALUE *)stmp;
      } else {
        /* Reuses the existing string object; its type is changed only after the new contents are
           in place. */
        stmp = (ASN1_STRING *)*pval;
        if (!ASN1_STRING_set(stmp, cont, len)) {
          goto err;
        }
        stmp->type = utype;
      }
      break;
  }
  ret = 1;

err:
  /* Only a wrapper made in this call is freed, and the caller's pointer is cleared so that it does
     not dangle. */
  if (!ret && created_typ) {
    ASN1_TYPE_free(typ);
    *opval = NULL;
  }
  return ret;
}

/* Finds the end of an indefinite-length element by counting end-of-contents markers. */
static int asn1_find_end(const unsigned char **in, long len, char inf) {
  /* A definite length needs no search: the end is known. */
  if (!inf) {
    *in += len;
    return 1;
  }
  /* Starts at 1 because the header of the outer element has already been read. */
  uint32_t expected_eoc = 1;
  const unsigned char *p = *in, *q;
  long plen;
  while (len > 0) {
    if (asn1_check_eoc(&p, len)) {
      /* For 30 80 05 00 00 00 00 00 inside the element, the count goes 1, 2, 1 and 0, and the last
         marker ends it. */
      expected_eoc--;
      if (expected_eoc == 0) {
        break;
      }
      len -= 2;
      continue;
    }
    q = p;
    if (!asn1_check_tlen(&plen, NULL, NULL, &inf, NULL, &p, len, -1, 0, 0)) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
      return 0;
    }
    /* The contents of an indefinite element are walked in this same loop, without recursion; a
       definite one is skipped whole. */
    if (inf) {
      /* Stops the count from wrapping round to 0, which would look like the end. */
      if (expected_eoc == UINT32_MAX) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
        return 0;
      }
      expected_eoc++;
    } else {
      p += plen;
    }
    len -= p - q;
  }
  /* The input ended while some element was still open. */
  if (expected_eoc) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_EOC);
    return 0;
  }
  *in = p;
  return 1;
}

/* Appends the contents of the primitive pieces of a constructed string to |cbb|. */
static int asn1_collect(CBB *cbb, const unsigned char **in, long len, char inf, int depth) {
  const unsigned char *p = *in, *q;
  long plen;
  char cst, ininf;
  /* Keeps the lowest bit only, so |inf| is a plain 0 or 1. */
  inf &= 1;
  while (len > 0) {
    q = p;
    if (asn1_check_eoc(&p, len)) {
      if (!inf) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNEXPECTED_EOC);
        return 0;
      }
      /* Marks the indefinite length as closed; if the loop ends without this, the marker is
         missing. */
      inf = 0;
      break;
    }
    if (!asn1_check_tlen(&plen, NULL, NULL, &ininf, &cst, &p, len, -1, 0, 0)) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_ERROR);
      return 0;
    }
    if (cst) {
      /* The outermost call has depth 0, so recursion reaches depth 5 and a constructed piece found
         there fails. */
      if (depth >= ASN1_MAX_STRING_NEST) {
        OPENSSL_PUT_ERROR(ASN1, ASN1_R_NESTED_ASN1_STRING);
        return 0;
      }
      /* A constructed piece contributes its own primitive pieces in order; the call moves |p| past
         it, marker included. */
      if (!asn1_collect(cbb, &p, plen, ininf, depth + 1)) {
        return 0;
      }
    } else {
      /* Empty pieces are valid and add nothing. */
      if (plen > 0 && !CBB_add_bytes(cbb, p, (size_t)plen)) {
        return 0;
      }
      p += plen;
    }
    len -= p - q;
  }
  if (inf) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_MISSING_EOC);
    return 0;
  }
  *in = p;
  return 1;
}

/* Reads a header and checks its tag. Returns 1 (with |*in| past the header), 0 on a bad
 * header or a wrong tag, or -1 when |opt| is set and the tag does not match. */
static int asn1_check_tlen(long *olen, int *otag, unsigned char *oclass, char *inf,
                           char *cst, const unsigned char **in, long len, int exptag,
                           int expclass, char opt) {
  const unsigned char *p = *in, *q = p;
  long plen;
  int pclass, ptag;
  /* The result is a set of flags: 0x80 for a bad header, which includes a length beyond |len|, 1
     for an indefinite length, plus the constructed bit. */
  int i = ASN1_get_object(&p, &plen, &ptag, &pclass, len);
  if (i & 0x80) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_BAD_OBJECT_HEADER);
    return 0;
  }
  /* An |exptag| of -1 accepts any tag, and then |expclass| is ignored. */
  if (exptag >= 0 && (exptag != ptag || expclass != pclass)) {
    /* |*in| and the outputs are untouched here, so the caller can try another field on the same
       bytes. */
    if (opt) {
      return -1;
    }
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_WRONG_TAG);
    return 0;
  }
  if (i & 1) {
    /* An indefinite length runs to the end of the input. */
    plen = len - (p - q);
  }
  /* Each output is optional; callers pass NULL for what they do not need. */
  if (inf != NULL) {
    *inf = (char)(i & 1);
  }
  if (cst != NULL) {
    *cst = (char)(i & V_ASN1_CONSTRUCTED);
  }
  if (olen != NULL) {
    *olen = plen;
  }
  if (oclass != NULL) {
    *oclass = (unsigned char)pclass;
  }
  if (otag != NULL) {
    *otag = ptag;
  }
  *in = p;
  return 1;
}
