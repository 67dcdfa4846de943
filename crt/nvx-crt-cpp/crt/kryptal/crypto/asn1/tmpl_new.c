/* Creating values of an item with their defaults. */

#include <openssl/asn1t.h>

#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "internal.h"

static int asn1_item_ex_combine_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int combine);
static int asn1_template_new(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt);
static void asn1_template_clear(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt);
static void asn1_item_clear(ASN1_VALUE **pval, const ASN1_ITEM *it);
static int asn1_primitive_new(ASN1_VALUE **pval, const ASN1_ITEM *it);

ASN1_VALUE *ASN1_item_new(const ASN1_ITEM *it) {
  ASN1_VALUE *ret = NULL;
  if (ASN1_item_ex_new(&ret, it) > 0) {
    return ret;
  }
  return NULL;
}

int ASN1_item_ex_new(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  return asn1_item_ex_combine_new(pval, it, 0);
}

/* Runs the new-before callback and allocates a SEQUENCE or CHOICE structure: 1 to go on,
 * 2 when the callback did the work, 0 on failure. */
static int new_structure(ASN1_VALUE **pval, const ASN1_ITEM *it, ASN1_aux_cb *asn1_cb,
                         int combine) {
  if (asn1_cb) {
    int i = asn1_cb(ASN1_OP_NEW_PRE, pval, it, NULL);
    if (!i) {
      OPENSSL_PUT_ERROR(ASN1, ASN1_R_AUX_ERROR);
      return 0;
    }
    if (i == 2) {
      return 2;
    }
  }
  if (!combine) {
    *pval = OPENSSL_zalloc((size_t)it->size);
    if (*pval == NULL) {
      return 0;
    }
  }
  return 1;
}

static int asn1_item_ex_combine_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int combine) {
  const ASN1_TEMPLATE *tt;
  const ASN1_EXTERN_FUNCS *ef;
  const ASN1_AUX *aux = it->functions;
  ASN1_aux_cb *asn1_cb = NULL;
  if (aux != NULL && aux->callback != NULL &&
      (it->kind == ASN1_ITYPE_SEQUENCE || it->kind == ASN1_ITYPE_CHOICE)) {
    asn1_cb = aux->callback;
  }

  switch (it->kind) {
    case ASN1_ITYPE_EXTERN:
      ef = it->functions;
      if (ef != NULL && ef->new_value != NULL) {
        if (!ef->new_value(pval, it)) {
          goto err;
        }
      }
      break;

    case ASN1_ITYPE_PRIMITIVE:
      if (it->members != NULL) {
        if (!asn1_template_new(pval, it->members)) {
          goto err;
        }
      } else if (!asn1_primitive_new(pval, it)) {
        goto err;
      }
      break;

    case ASN1_ITYPE_MSTRING:
      if (!asn1_primitive_new(pval, it)) {
        goto err;
      }
      break;

    case ASN1_ITYPE_CHOICE: {
      int i = new_structure(pval, it, asn1_cb, combine);
      if (i != 1) {
        return i == 2;
      }
      asn1_set_choice_selector(pval, -1, it);
      if (asn1_cb && !asn1_cb(ASN1_OP_NEW_POST, pval, it, NULL)) {
        goto auxerr2;
      }
      break;
    }

    case ASN1_ITYPE_SEQUENCE: {
      int made = new_structure(pval, it, asn1_cb, combine);
      if (made != 1) {
        return made == 2;
      }
      asn1_refcount_set_one(pval, it);
      asn1_enc_init(pval, it);
      long i;
      for (i = 0, tt = it->members; i < it->member_count; tt++, i++) {
        ASN1_VALUE **pseqval = asn1_get_field_ptr(pval, tt);
        if (!asn1_template_new(pseqval, tt)) {
          goto err2;
        }
      }
      if (asn1_cb && !asn1_cb(ASN1_OP_NEW_POST, pval, it, NULL)) {
        goto auxerr2;
      }
      break;
    }
  }
  return 1;

err2:
  asn1_item_combine_free(pval, it, combine);
err:
  return 0;

auxerr2:
  asn1_item_combine_free(pval, it, combine);
  OPENSSL_PUT_ERROR(ASN1, ASN1_R_AUX_ERROR);
  return 0;
}

static void asn1_item_clear(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  switch (it->kind) {
    case ASN1_ITYPE_EXTERN:
      *pval = NULL;
      break;
    case ASN1_ITYPE_PRIMITIVE:
      if (it->members != NULL) {
        asn1_template_clear(pval, it->members);
      } else {
        /* An absent BOOLEAN keeps its default. */
        if (it->type == V_ASN1_BOOLEAN) {
          *(ASN1_BOOLEAN *)pval = (ASN1_BOOLEAN)it->size;
        } else {
          *pval = NULL;
        }
      }
      break;
    case ASN1_ITYPE_MSTRING:
    case ASN1_ITYPE_CHOICE:
    case ASN1_ITYPE_SEQUENCE:
      *pval = NULL;
      break;
  }
}

static int asn1_template_new(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt) {
  const ASN1_ITEM *it = tt->member_item;
  /* Optional fields start absent. */
  if (tt->flags & ASN1_TFLG_OPTIONAL) {
    asn1_template_clear(pval, tt);
    return 1;
  }
  /* An ANY DEFINED BY field is filled in when decoding. */
  if (tt->flags & ASN1_TFLG_ADB_MASK) {
    *pval = NULL;
    return 1;
  }
  /* Lists start empty. */
  if (tt->flags & ASN1_TFLG_SK_MASK) {
    OPENSSL_STACK *skval = OPENSSL_sk_new_null();
    if (skval == NULL) {
      return 0;
    }
    *pval = (ASN1_VALUE *)skval;
    return 1;
  }
  return asn1_item_ex_combine_new(pval, it, tt->flags & ASN1_TFLG_COMBINE);
}

static void asn1_template_clear(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt) {
  /* Lists and ANY DEFINED BY fields become null; others according to their item. */
  if (tt->flags & (ASN1_TFLG_ADB_MASK | ASN1_TFLG_SK_MASK)) {
    *pval = NULL;
  } else {
    asn1_item_clear(pval, tt->member_item);
  }
}

static int asn1_primitive_new(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  if (it == NULL) {
    return 0;
  }
  /* A multi-type string starts untyped. */
  if (it->kind == ASN1_ITYPE_MSTRING) {
    ASN1_STRING *str = ASN1_STRING_type_new(-1);
    if (str == NULL) {
      return 0;
    }
    *pval = (ASN1_VALUE *)str;
    return 1;
  }
  switch (it->type) {
    case V_ASN1_OBJECT:
      *pval = (ASN1_VALUE *)OBJ_get_undef();
      return 1;
    case V_ASN1_BOOLEAN:
      *(ASN1_BOOLEAN *)pval = (ASN1_BOOLEAN)it->size;
      return 1;
    case V_ASN1_NULL:
      *pval = (ASN1_VALUE *)1;
      return 1;
    case V_ASN1_ANY: {
      ASN1_TYPE *typ = OPENSSL_zalloc(sizeof(ASN1_TYPE));
      if (typ == NULL) {
        return 0;
      }
      typ->value.ptr = NULL;
      typ->type = -1;
      *pval = (ASN1_VALUE *)typ;
      return 1;
    }
    default: {
      ASN1_STRING *str = ASN1_STRING_type_new(it->type);
      if (str == NULL) {
        return 0;
      }
      *pval = (ASN1_VALUE *)str;
      return 1;
    }
  }
}
