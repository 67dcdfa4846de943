/* Freeing values of an item. */

#include <openssl/asn1t.h>

#include <openssl/mem.h>
#include <openssl/stack.h>

#include "internal.h"

void ASN1_item_free(ASN1_VALUE *val, const ASN1_ITEM *it) {
  asn1_item_combine_free(&val, it, 0);
}

void ASN1_item_ex_free(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  asn1_item_combine_free(pval, it, 0);
}

void asn1_item_combine_free(ASN1_VALUE **pval, const ASN1_ITEM *it, int combine) {
  if (pval == NULL || it == NULL) {
    return;
  }
  /* BOOLEAN fields are ints in the slot itself; every other kind holds a pointer. */
  if (it->kind != ASN1_ITYPE_PRIMITIVE && *pval == NULL) {
    return;
  }
  const ASN1_TEMPLATE *tt = NULL, *seqtt;
  const ASN1_EXTERN_FUNCS *ef;
  const ASN1_AUX *aux = it->functions;
  ASN1_aux_cb *asn1_cb = NULL;
  if ((it->kind == ASN1_ITYPE_SEQUENCE || it->kind == ASN1_ITYPE_CHOICE) && aux != NULL) {
    asn1_cb = aux->callback;
  }

  switch (it->kind) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->members != NULL) {
        ASN1_template_free(pval, it->members);
      } else {
        ASN1_primitive_free(pval, it);
      }
      break;

    case ASN1_ITYPE_MSTRING:
      ASN1_primitive_free(pval, it);
      break;

    case ASN1_ITYPE_CHOICE: {
      if (asn1_cb) {
        int i = asn1_cb(ASN1_OP_FREE_PRE, pval, it, NULL);
        if (i == 2) {
          return;
        }
      }
      int i = asn1_get_choice_selector(pval, it);
      if (i >= 0 && i < it->member_count) {
        tt = it->members + i;
        ASN1_VALUE **pchval = asn1_get_field_ptr(pval, tt);
        ASN1_template_free(pchval, tt);
      }
      if (asn1_cb) {
        asn1_cb(ASN1_OP_FREE_POST, pval, it, NULL);
      }
      if (!combine) {
        OPENSSL_free(*pval);
        *pval = NULL;
      }
      break;
    }

    case ASN1_ITYPE_EXTERN:
      ef = it->functions;
      if (ef != NULL && ef->free_value != NULL) {
        ef->free_value(pval, it);
      }
      break;

    case ASN1_ITYPE_SEQUENCE: {
      if (!asn1_refcount_dec_and_test_zero(pval, it)) {
        return;
      }
      if (asn1_cb) {
        int i = asn1_cb(ASN1_OP_FREE_PRE, pval, it, NULL);
        if (i == 2) {
          return;
        }
      }
      asn1_enc_free(pval, it);
      /* Free in reverse order, so that an ANY DEFINED BY field is freed before the
       * selector that decides its type. */
      tt = it->members + it->member_count;
      for (long i = 0; i < it->member_count; i++) {
        tt--;
        seqtt = asn1_do_adb(pval, tt, 0);
        if (seqtt == NULL) {
          continue;
        }
        ASN1_VALUE **pseqval = asn1_get_field_ptr(pval, seqtt);
        ASN1_template_free(pseqval, seqtt);
      }
      if (asn1_cb) {
        asn1_cb(ASN1_OP_FREE_POST, pval, it, NULL);
      }
      if (!combine) {
        OPENSSL_free(*pval);
        *pval = NULL;
      }
      break;
    }
  }
}

void ASN1_template_free(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt) {
  if (tt->flags & ASN1_TFLG_SK_MASK) {
    OPENSSL_STACK *sk = (OPENSSL_STACK *)*pval;
    for (size_t i = 0; i < OPENSSL_sk_num(sk); i++) {
      ASN1_VALUE *vtmp = OPENSSL_sk_value(sk, i);
      asn1_item_combine_free(&vtmp, tt->member_item, 0);
    }
    OPENSSL_sk_free(sk);
    *pval = NULL;
  } else {
    asn1_item_combine_free(pval, tt->member_item, tt->flags & ASN1_TFLG_COMBINE);
  }
}

void ASN1_primitive_free(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  /* BOOLEAN values are reset to their default rather than freed. */
  if (it->kind == ASN1_ITYPE_PRIMITIVE && it->type == V_ASN1_BOOLEAN) {
    *(ASN1_BOOLEAN *)pval = (ASN1_BOOLEAN)it->size;
    return;
  }
  if (*pval == NULL) {
    return;
  }
  if (it->kind == ASN1_ITYPE_MSTRING) {
    ASN1_STRING_free((ASN1_STRING *)*pval);
    *pval = NULL;
    return;
  }
  switch (it->type) {
    case V_ASN1_OBJECT:
      ASN1_OBJECT_free((ASN1_OBJECT *)*pval);
      break;
    case V_ASN1_NULL:
      break;
    case V_ASN1_ANY: {
      ASN1_TYPE *typ = (ASN1_TYPE *)*pval;
      asn1_type_cleanup(typ);
      OPENSSL_free(typ);
      break;
    }
    default:
      ASN1_STRING_free((ASN1_STRING *)*pval);
      break;
  }
  *pval = NULL;
}
