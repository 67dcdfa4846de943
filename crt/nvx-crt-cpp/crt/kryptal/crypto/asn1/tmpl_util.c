/* Shared helpers of the template codec: fields, CHOICE selectors, reference counts, the
 * encoding cache and ANY DEFINED BY resolution. */

#include <openssl/asn1t.h>

#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/thread.h>

#include "internal.h"

/* Reads and writes the bookkeeping that the codec keeps inside a structure, at byte offsets taken
   from the item description. The item's aux data tells whether a reference count or an encoding
   cache exists; two static lookups return NULL if not, and their callers then fall back to a
   default. asn1_enc_save fills the cache and asn1_enc_restore copies it out again. The last two
   functions turn a template into the storage or the concrete template to use. */
int asn1_get_choice_selector(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  /* For a CHOICE, it->type holds the byte offset of the selector rather than a tag. *pval must not
     be null. */
  int *sel = (int *)((char *)*pval + it->type);
  return *sel;
}

int asn1_set_choice_selector(ASN1_VALUE **pval, int value, const ASN1_ITEM *it) {
  int *sel = (int *)((char *)*pval + it->type);
  int ret = *sel;
  *sel = value;
  return ret;
}

static CRYPTO_refcount_t *asn1_get_references(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  if (it->kind != ASN1_ITYPE_SEQUENCE && it->kind != ASN1_ITYPE_CHOICE) {
    return NULL;
  }
  const ASN1_AUX *aux = it->functions;
  if (aux == NULL || (aux->aux_flags & ASN1_AFLG_REFCOUNT) == 0) {
    return NULL;
  }
  return (CRYPTO_refcount_t *)((char *)*pval + aux->refcount_offset);
}

void asn1_refcount_set_one(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  CRYPTO_refcount_t *references = asn1_get_references(pval, it);
  if (references != NULL) {
    *references = 1;
  }
}

int asn1_refcount_dec_and_test_zero(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  CRYPTO_refcount_t *references = asn1_get_references(pval, it);
  if (references != NULL) {
    return CRYPTO_refcount_dec_and_test_zero(references);
  }
  /* An uncounted structure has a single owner, so this release is the last one. */
  return 1;
}

static ASN1_ENCODING *asn1_get_enc_ptr(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  if (pval == NULL || *pval == NULL || it->kind != ASN1_ITYPE_SEQUENCE) {
    return NULL;
  }
  const ASN1_AUX *aux = it->functions;
  if (aux == NULL || (aux->aux_flags & ASN1_AFLG_ENCODING) == 0) {
    return NULL;
  }
  return (ASN1_ENCODING *)((char *)*pval + aux->encoding_offset);
}

void asn1_enc_init(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  ASN1_ENCODING *enc = asn1_get_enc_ptr(pval, it);
  if (enc != NULL) {
    enc->cached_der = NULL;
    enc->cached_length = 0;
    enc->aliased = 0;
    enc->alias_next_parse = 0;
  }
}

void asn1_enc_free(ASN1_VALUE **pval, const ASN1_ITEM *it) {
  ASN1_ENCODING *enc = asn1_get_enc_ptr(pval, it);
  if (enc != NULL) {
    asn1_encoding_clear(enc);
  }
}

/* Borrowed bytes are dropped without a free. alias_next_parse survives, being a request for the
   next save and not part of the cached state. */
void asn1_encoding_clear(ASN1_ENCODING *enc) {
  if (!enc->aliased) {
    OPENSSL_free(enc->cached_der);
  }
  enc->cached_der = NULL;
  enc->cached_length = 0;
  enc->aliased = 0;
}

int asn1_enc_save(ASN1_VALUE **pval, const unsigned char *in, size_t in_len,
                  const ASN1_ITEM *it) {
  ASN1_ENCODING *enc = asn1_get_enc_ptr(pval, it);
  if (enc == NULL) {
    /* A type without a cache counts as success; 0 is left for a failed copy. */
    return 1;
  }
  int alias = enc->alias_next_parse;
  asn1_encoding_clear(enc);
  /* Aliasing saves the copy, but the input must then outlive the cache. One save uses up the
     request. */
  if (alias) {
    enc->cached_der = (unsigned char *)in;
    enc->aliased = 1;
    enc->alias_next_parse = 0;
  } else {
    enc->cached_der = OPENSSL_memdup(in, in_len);
    /* cached_length is still 0 from the clear, so a later restore finds no cache. */
    if (enc->cached_der == NULL) {
      return 0;
    }
  }
  enc->cached_length = (long)in_len;
  return 1;
}

int asn1_enc_restore(int *len, unsigned char **out, ASN1_VALUE **pval, const ASN1_ITEM *it) {
  ASN1_ENCODING *enc = asn1_get_enc_ptr(pval, it);
  /* The fields are not compared with the cache, so it must be cleared after they change, or the
     old bytes come back. */
  if (enc == NULL || enc->cached_length == 0) {
    return 0;
  }
  /* With out null only the length is reported; otherwise *out needs room for cached_length bytes
     and is moved past them. */
  if (out != NULL) {
    memcpy(*out, enc->cached_der, (size_t)enc->cached_length);
    *out += enc->cached_length;
  }
  if (len != NULL) {
    *len = (int)enc->cached_length;
  }
  return 1;
}

ASN1_VALUE **asn1_get_field_ptr(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt) {
  /* A combined field has no slot of its own and shares the parent's pointer. */
  if (tt->flags & ASN1_TFLG_COMBINE) {
    return pval;
  }
  return (ASN1_VALUE **)((char *)*pval + tt->offset);
}

/* The selector field must be filled in before this call. nullerr only decides whether an error is
   queued; an unresolved field gives NULL either way. */
const ASN1_TEMPLATE *asn1_do_adb(ASN1_VALUE **pval, const ASN1_TEMPLATE *tt, int nullerr) {
  if (!(tt->flags & ASN1_TFLG_ADB_MASK)) {
    return tt;
  }
  const ASN1_ADB *adb = tt->member_item;
  ASN1_VALUE **sfld = (ASN1_VALUE **)((char *)*pval + adb->selector_offset);
  const ASN1_TEMPLATE *ret;
  if (*sfld == NULL) {
    ret = adb->absent_member;
  } else {
    /* Only OBJECT IDENTIFIER selectors are supported. */
    long selector = OBJ_obj2nid((const ASN1_OBJECT *)*sfld);
    /* The default stands unless an entry matches, and the first match wins. */
    ret = adb->default_member;
    for (long i = 0; i < adb->entry_count; i++) {
      if (adb->entries[i].value == selector) {
        ret = &adb->entries[i].tt;
        break;
      }
    }
  }
  if (ret == NULL && nullerr) {
    OPENSSL_PUT_ERROR(ASN1, ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
  }
  return ret;
}
