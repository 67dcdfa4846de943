/* Extension lists and the per-record wrappers over them. */
#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Searches, edits and builds X.509 extension lists, and offers the same operations on
   certificates, CRLs and revoked entries. The X509v3_ functions work on a bare stack, where NULL
   stands for an empty list and positions count from 0; the wrappers generated at the end pass in
   the stack held by their record. A search returns a position or -1, which can go on to the get
   and delete functions, or back in as lastpos to find the next match. Adding stores a copy,
   getting lends the stored record, and deleting hands it over to the caller. */
int X509v3_get_ext_count(const STACK_OF(X509_EXTENSION) *x) {
  return x == NULL ? 0 : (int)sk_X509_EXTENSION_num(x);
}

int X509v3_get_ext_by_OBJ(const STACK_OF(X509_EXTENSION) *sk, const ASN1_OBJECT *obj,
                          int lastpos) {
  if (sk == NULL) {
    return -1;
  }
  /* The search starts after lastpos, so a caller can pass back the last hit: -1 starts at 0, and 2
     resumes at 3. */
  lastpos = lastpos < 0 ? 0 : lastpos + 1;
  int n = (int)sk_X509_EXTENSION_num(sk);
  for (; lastpos < n; lastpos++) {
    if (OBJ_cmp(sk_X509_EXTENSION_value(sk, (size_t)lastpos)->object, obj) == 0) {
      return lastpos;
    }
  }
  return -1;
}

/* A NID with no known object gives -1, the same answer as an extension that is absent. */
int X509v3_get_ext_by_NID(const STACK_OF(X509_EXTENSION) *x, int nid, int lastpos) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    return -1;
  }
  return X509v3_get_ext_by_OBJ(x, obj, lastpos);
}

int X509v3_get_ext_by_critical(const STACK_OF(X509_EXTENSION) *sk, int crit, int lastpos) {
  if (sk == NULL) {
    return -1;
  }
  lastpos = lastpos < 0 ? 0 : lastpos + 1;
  /* X509_EXTENSION_get_critical returns exactly 0 or 1, so crit is reduced to that range first; a
     crit of 5 would otherwise match nothing. */
  crit = crit != 0;
  int n = (int)sk_X509_EXTENSION_num(sk);
  for (; lastpos < n; lastpos++) {
    const X509_EXTENSION *ex = sk_X509_EXTENSION_value(sk, (size_t)lastpos);
    if (X509_EXTENSION_get_critical(ex) == crit) {
      return lastpos;
    }
  }
  return -1;
}

X509_EXTENSION *X509v3_get_ext(const STACK_OF(X509_EXTENSION) *x, int loc) {
  if (x == NULL || loc < 0 || sk_X509_EXTENSION_num(x) <= (size_t)loc) {
    return NULL;
  }
  return sk_X509_EXTENSION_value(x, (size_t)loc);
}

/* The record is unlinked but not freed: the caller owns the result, and later extensions move down
   one position. */
X509_EXTENSION *X509v3_delete_ext(STACK_OF(X509_EXTENSION) *x, int loc) {
  if (x == NULL || loc < 0 || sk_X509_EXTENSION_num(x) <= (size_t)loc) {
    return NULL;
  }
  return sk_X509_EXTENSION_delete(x, (size_t)loc);
}

STACK_OF(X509_EXTENSION) *X509v3_add_ext(STACK_OF(X509_EXTENSION) **x,
                                         const X509_EXTENSION *ex, int loc) {
  if (x == NULL) {
    OPENSSL_PUT_ERROR(X509, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  /* The caller's pointer is written only after the insert succeeds, so a failure leaves a NULL *x
     as NULL. */
  STACK_OF(X509_EXTENSION) *sk = *x;
  int created = sk == NULL;
  X509_EXTENSION *copy = NULL;
  if (created && (sk = sk_X509_EXTENSION_new_null()) == NULL) {
    return NULL;
  }
  int n = (int)sk_X509_EXTENSION_num(sk);
  /* Out-of-range positions mean append: in a list of 3, a loc of -1 or 7 becomes 3, while 1 pushes
     the later entries up. */
  if (loc > n || loc < 0) {
    loc = n;
  }
  copy = X509_EXTENSION_dup(ex);
  if (copy == NULL || !sk_X509_EXTENSION_insert(sk, copy, (size_t)loc)) {
    X509_EXTENSION_free(copy);
    /* A list made here is still empty and unknown to the caller, so freeing the stack alone is
       enough. A list passed in stays as it was. */
    if (created) {
      sk_X509_EXTENSION_free(sk);
    }
    return NULL;
  }
  *x = sk;
  return sk;
}

X509_EXTENSION *X509_EXTENSION_create_by_OBJ(X509_EXTENSION **ex, const ASN1_OBJECT *obj,
                                             int crit, const ASN1_OCTET_STRING *data) {
  /* A record passed in through ex is updated in place; otherwise a new one is allocated. */
  X509_EXTENSION *ret = ex != NULL ? *ex : NULL;
  int created = ret == NULL;
  if (created && (ret = X509_EXTENSION_new()) == NULL) {
    return NULL;
  }
  if (!X509_EXTENSION_set_object(ret, obj) || !X509_EXTENSION_set_critical(ret, crit) ||
      !X509_EXTENSION_set_data(ret, data)) {
    /* Free only what was allocated here; a record passed in still belongs to the caller. */
    if (created) {
      X509_EXTENSION_free(ret);
    }
    return NULL;
  }
  /* With a NULL ex, the return value is the sole pointer to the new record. */
  if (created && ex != NULL) {
    *ex = ret;
  }
  return ret;
}

X509_EXTENSION *X509_EXTENSION_create_by_NID(X509_EXTENSION **ex, int nid, int crit,
                                             const ASN1_OCTET_STRING *data) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  if (obj == NULL) {
    /* Unlike the search by NID, which just returns -1, creation reports an unknown NID on the
       error queue. */
    OPENSSL_PUT_ERROR(X509, X509_R_UNKNOWN_NID);
    return NULL;
  }
  return X509_EXTENSION_create_by_OBJ(ex, obj, crit, data);
}

int X509_EXTENSION_set_object(X509_EXTENSION *ex, const ASN1_OBJECT *obj) {
  if (ex == NULL || obj == NULL) {
    return 0;
  }
  /* Copy before freeing the old object: a failed copy leaves the extension intact, and obj may
     even be the object it already holds. */
  ASN1_OBJECT *copy = OBJ_dup(obj);
  if (copy == NULL) {
    return 0;
  }
  ASN1_OBJECT_free(ex->object);
  ex->object = copy;
  return 1;
}

int X509_EXTENSION_set_critical(X509_EXTENSION *ex, int crit) {
  if (ex == NULL) {
    return 0;
  }
  /* DEFAULT FALSE: a non-critical extension leaves the field out. */
  ex->critical = crit ? 0xff : -1;
  return 1;
}

/* Copies the bytes into the value the extension already owns, so the caller keeps data, which must
   not be NULL. */
int X509_EXTENSION_set_data(X509_EXTENSION *ex, const ASN1_OCTET_STRING *data) {
  if (ex == NULL) {
    return 0;
  }
  return ASN1_OCTET_STRING_set(ex->value, data->data, data->length);
}

ASN1_OBJECT *X509_EXTENSION_get_object(const X509_EXTENSION *ex) {
  return ex == NULL ? NULL : ex->object;
}

ASN1_OCTET_STRING *X509_EXTENSION_get_data(const X509_EXTENSION *ex) {
  return ex == NULL ? NULL : ex->value;
}

/* The field holds -1 when left out and 0xff when set, so testing for above 0 turns both, and an
   explicit 0, into a plain 0 or 1. */
int X509_EXTENSION_get_critical(const X509_EXTENSION *ex) {
  return ex != NULL && ex->critical > 0;
}

/* The field argument may be a path, as x->field expands to x->cert_info->extensions. Adding passes
   its address because the list may have to be created. The record itself is dereferenced
   unchecked, so x must not be NULL. */
#define EXT_WRAPPERS(prefix, type, field)                                                   \
  int prefix##get_ext_count(const type *x) { return X509v3_get_ext_count(x->field); }       \
  int prefix##get_ext_by_NID(const type *x, int nid, int lastpos) {                         \
    return X509v3_get_ext_by_NID(x->field, nid, lastpos);                                   \
  }                                                                                         \
  int prefix##get_ext_by_OBJ(const type *x, const ASN1_OBJECT *obj, int lastpos) {          \
    return X509v3_get_ext_by_OBJ(x->field, obj, lastpos);                                   \
  }                                                                                         \
  int prefix##get_ext_by_critical(const type *x, int crit, int lastpos) {                   \
    return X509v3_get_ext_by_critical(x->field, crit, lastpos);                             \
  }                                                                                         \
  X509_EXTENSION *prefix##get_ext(const type *x, int loc) {                                 \
    return X509v3_get_ext(x->field, loc);                                                   \
  }                                                                                         \
  X509_EXTENSION *prefix##delete_ext(type *x, int loc) {                                    \
    return X509v3_delete_ext(x->field, loc);                                                \
  }                                                                                         \
  int prefix##add_ext(type *x, const X509_EXTENSION *ex, int loc) {                         \
    return X509v3_add_ext(&x->field, ex, loc) != NULL;                                      \
  }                                                                                         \
  void *prefix##get_ext_d2i(const type *x, int nid, int *out_critical, int *out_idx) {      \
    return X509V3_get_d2i(x->field, nid, out_critical, out_idx);                            \
  }                                                                                         \
  int prefix##add1_ext_i2d(type *x, int nid, void *value, int crit, unsigned long flags) {  \
    return X509V3_add1_i2d(&x->field, nid, value, crit, flags);                             \
  }

/* The prefix carries its own underscore, giving names such as X509_get_ext_count. */
EXT_WRAPPERS(X509_, X509, cert_info->extensions)
EXT_WRAPPERS(X509_CRL_, X509_CRL, crl->extensions)
EXT_WRAPPERS(X509_REVOKED_, X509_REVOKED, extensions)
