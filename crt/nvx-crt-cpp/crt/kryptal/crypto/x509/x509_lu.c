/* The trust store: its objects (certificates and CRLs, sorted lazily by name), its lookups
 * (which load more objects on demand) and the searches the chain verifier makes through a
 * verification context. Objects only ever enter a store; they leave when it is freed. */
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

/* Keeps a reference-counted store of certificates and CRLs and answers searches by name for chain
   verification. Adding wraps the item in an object with its own reference and pushes it unless an
   equal one is present. A search sorts the stack, finds the first object of the wanted type and
   name, and looks on through its equal neighbours. If nothing is cached, and for CRLs in any case,
   the registered lookups are asked too. Searches take the write lock because sorting reorders the
   shared stack. */
static CRYPTO_EX_DATA_CLASS g_store_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

/* Objects. */

static void x509_object_release(X509_OBJECT *obj) {
  /* The type says which union member is live. Other types own nothing, so an emptied object can be
     released again without effect. */
  switch (obj->type) {
    case X509_LU_X509:
      X509_free(obj->data.x509);
      break;
    case X509_LU_CRL:
      X509_CRL_free(obj->data.crl);
      break;
  }
}

X509_OBJECT *X509_OBJECT_new(void) { return OPENSSL_zalloc(sizeof(X509_OBJECT)); }

void X509_OBJECT_free(X509_OBJECT *obj) {
  if (obj == NULL) {
    return;
  }
  x509_object_release(obj);
  OPENSSL_free(obj);
}

/* Drops the reference but keeps the struct, which suits objects on the stack and lets one be
   refilled. X509_OBJECT_free also frees the struct itself. */
void X509_OBJECT_free_contents(X509_OBJECT *obj) {
  x509_object_release(obj);
  obj->type = X509_LU_NONE;
  obj->data.ptr = NULL;
}

int X509_OBJECT_get_type(const X509_OBJECT *obj) { return obj->type; }

/* The certificate is borrowed from the object: a caller who needs it for longer takes a reference. */
X509 *X509_OBJECT_get0_X509(const X509_OBJECT *obj) {
  if (obj == NULL || obj->type != X509_LU_X509) {
    return NULL;
  }
  return obj->data.x509;
}

X509_CRL *X509_OBJECT_get0_X509_CRL(const X509_OBJECT *obj) {
  if (obj == NULL || obj->type != X509_LU_CRL) {
    return NULL;
  }
  return obj->data.crl;
}

int X509_OBJECT_set1_X509(X509_OBJECT *obj, X509 *x509) {
  /* Take the new reference before dropping the old one: if the object already holds this
     certificate, the reverse order could free it. A failure here leaves the object unchanged. */
  if (obj == NULL || !X509_up_ref(x509)) {
    return 0;
  }
  X509_OBJECT_free_contents(obj);
  obj->type = X509_LU_X509;
  obj->data.x509 = x509;
  return 1;
}

int X509_OBJECT_set1_X509_CRL(X509_OBJECT *obj, X509_CRL *crl) {
  /* Same order as for certificates, so setting the CRL already held is harmless. */
  if (obj == NULL || !X509_CRL_up_ref(crl)) {
    return 0;
  }
  X509_OBJECT_free_contents(obj);
  obj->type = X509_LU_CRL;
  obj->data.crl = crl;
  return 1;
}

static int x509_object_up_ref(X509_OBJECT *obj) {
  switch (obj->type) {
    case X509_LU_X509:
      return X509_up_ref(obj->data.x509);
    case X509_LU_CRL:
      return X509_CRL_up_ref(obj->data.crl);
  }
  /* An object with neither a certificate nor a CRL has nothing to count, and that is a success. */
  return 1;
}

static int x509_object_cmp(const X509_OBJECT *a, const X509_OBJECT *b) {
  /* Type comes first, so certificates and CRLs form separate runs in the sorted stack. Within a
     run only names are compared, which puts objects of the same name side by side;
     x509_object_idx_cnt depends on that. */
  if (a->type != b->type) {
    return a->type < b->type ? -1 : 1;
  }
  switch (a->type) {
    case X509_LU_X509:
      return X509_subject_name_cmp(a->data.x509, b->data.x509);
    case X509_LU_CRL:
      return X509_CRL_cmp(a->data.crl, b->data.crl);
  }
  return 0;
}

static int x509_object_cmp_sk(const X509_OBJECT *const *a, const X509_OBJECT *const *b) {
  return x509_object_cmp(*a, *b);
}

/* Index of the first object of |type| named |name|, or -1. Call with the lock held for
 * writing: the stack is sorted first. */
static int x509_object_idx_cnt(STACK_OF(X509_OBJECT) *h, int type, X509_NAME *name, int *pnmatch) {
  X509_OBJECT stmp;
  X509 x509_s;
  X509_CINF cinf_s;
  X509_CRL crl_s;
  X509_CRL_INFO crl_info_s;

  /* Build a search key on the C stack with just the type and the name filled in. The other fields
     are uninitialised, so the comparison must not read anything beyond the subject or issuer, and
     the key must never be released. */
  stmp.type = type;
  switch (type) {
    case X509_LU_X509:
      stmp.data.x509 = &x509_s;
      x509_s.cert_info = &cinf_s;
      cinf_s.subject = name;
      break;
    case X509_LU_CRL:
      stmp.data.crl = &crl_s;
      crl_s.crl = &crl_info_s;
      crl_info_s.issuer = name;
      break;
    default:
      return -1;
  }

  /* Pushing leaves the stack unsorted, so order is restored here, on the next search. An index is
     therefore good only while the lock stays held. */
  sk_X509_OBJECT_sort(h);
  size_t idx;
  if (!sk_X509_OBJECT_find(h, &idx, &stmp)) {
    return -1;
  }
  if (pnmatch != NULL) {
    *pnmatch = 1;
    /* Count the run of equals after the first hit. For subjects A, B, B, C and name B, idx is 1,
       position 2 raises the count to 2, and position 3 ends the loop. When nothing is found,
       *pnmatch is not written. */
    for (size_t tidx = idx + 1; tidx < sk_X509_OBJECT_num(h); tidx++) {
      const X509_OBJECT *tobj = sk_X509_OBJECT_value(h, tidx);
      if (x509_object_cmp(tobj, &stmp) != 0) {
        break;
      }
      (*pnmatch)++;
    }
  }
  return (int)idx;
}

static X509_OBJECT *x509_object_retrieve_by_subject(STACK_OF(X509_OBJECT) *h, int type,
                                                    X509_NAME *name) {
  int idx = x509_object_idx_cnt(h, type, name, NULL);
  if (idx < 0) {
    return NULL;
  }
  /* The object still belongs to the store, and no reference is taken. */
  return sk_X509_OBJECT_value(h, (size_t)idx);
}

/* Stores. */

X509_STORE *X509_STORE_new(void) {
  X509_STORE *ret = OPENSSL_zalloc(sizeof(X509_STORE));
  if (ret == NULL) {
    return NULL;
  }
  /* The count, lock and extra data are set up before the allocations are checked, because
     X509_STORE_free relies on them when it cleans up a half-built store. */
  ret->references = 1;
  CRYPTO_MUTEX_init(&ret->objs_lock);
  CRYPTO_new_ex_data(&ret->ex_data);
  ret->objs = sk_X509_OBJECT_new(x509_object_cmp_sk);
  ret->get_cert_methods = sk_X509_LOOKUP_new_null();
  ret->param = X509_VERIFY_PARAM_new();
  if (ret->objs == NULL || ret->get_cert_methods == NULL || ret->param == NULL) {
    X509_STORE_free(ret);
    return NULL;
  }
  return ret;
}

int X509_STORE_up_ref(X509_STORE *store) {
  CRYPTO_refcount_inc(&store->references);
  return 1;
}

void X509_STORE_free(X509_STORE *store) {
  /* Only the holder that brings the count to zero goes on to tear the store down. */
  if (store == NULL || !CRYPTO_refcount_dec_and_test_zero(&store->references)) {
    return;
  }
  CRYPTO_MUTEX_cleanup(&store->objs_lock);
  CRYPTO_free_ex_data(&g_store_ex_data_class, store, &store->ex_data);
  /* Lookups go before the store itself, since each one points back to it through store_ctx without
     holding a reference. */
  sk_X509_LOOKUP_pop_free(store->get_cert_methods, X509_LOOKUP_free);
  sk_X509_OBJECT_pop_free(store->objs, X509_OBJECT_free);
  X509_VERIFY_PARAM_free(store->param);
  OPENSSL_free(store);
}

/* Pairs with X509_STORE_unlock. The add and search functions take this same lock themselves, so
   calling them between the two would deadlock. */
int X509_STORE_lock(X509_STORE *store) {
  if (store == NULL) {
    return 0;
  }
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  return 1;
}

int X509_STORE_unlock(X509_STORE *store) {
  if (store == NULL) {
    return 0;
  }
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);
  return 1;
}

/* Returns the live stack, with neither a copy nor the lock. Hold X509_STORE_lock while walking it
   if other threads may use the store, as a search can reorder it. */
STACK_OF(X509_OBJECT) *X509_STORE_get0_objects(X509_STORE *store) { return store->objs; }

/* Here x is an X509_CRL if is_crl is set and an X509 if not. The store takes its own reference and
   the caller keeps theirs. */
static int x509_store_add(X509_STORE *store, void *x, int is_crl) {
  if (x == NULL) {
    return 0;
  }
  X509_OBJECT *const obj = X509_OBJECT_new();
  if (obj == NULL) {
    return 0;
  }
  int ok = is_crl ? X509_OBJECT_set1_X509_CRL(obj, x) : X509_OBJECT_set1_X509(obj, x);
  if (!ok) {
    X509_OBJECT_free(obj);
    return 0;
  }

  int added = 0, duplicate = 0;
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  X509_NAME *name = is_crl ? X509_CRL_get_issuer(x) : X509_get_subject_name(x);
  int num = 0;
  /* The duplicate check and the push share one locked section, so two threads adding the same item
     can't both find it absent. */
  int idx = x509_object_idx_cnt(store->objs, obj->type, name, &num);
  for (int i = 0; idx >= 0 && i < num; i++) {
    const X509_OBJECT *other = sk_X509_OBJECT_value(store->objs, (size_t)(idx + i));
    /* The search matched by name alone, so each candidate is now compared as a whole. Different
       certificates with one subject, or successive CRLs of one issuer, are all kept. */
    if (is_crl ? X509_CRL_match(other->data.crl, x) == 0 : X509_cmp(other->data.x509, x) == 0) {
      duplicate = 1;
      break;
    }
  }
  if (!duplicate) {
    added = sk_X509_OBJECT_push(store->objs, obj) != 0;
  }
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);

  /* If the object did not go into the stack, it is freed along with the reference it took. */
  if (duplicate || !added) {
    X509_OBJECT_free(obj);
  }
  /* An item already present counts as success, so adding it twice is not an error. */
  return duplicate || added;
}

int X509_STORE_add_cert(X509_STORE *store, X509 *x509) {
  return x509_store_add(store, x509, /*is_crl=*/0);
}

int X509_STORE_add_crl(X509_STORE *store, X509_CRL *crl) {
  return x509_store_add(store, crl, /*is_crl=*/1);
}

int X509_STORE_set_flags(X509_STORE *store, unsigned long flags) {
  return X509_VERIFY_PARAM_set_flags(store->param, flags);
}

/* Reports success in every case, as the setter's outcome is not examined. */
int X509_STORE_set_depth(X509_STORE *store, int depth) {
  X509_VERIFY_PARAM_set_depth(store->param, depth);
  return 1;
}

int X509_STORE_set_purpose(X509_STORE *store, int purpose) {
  return X509_VERIFY_PARAM_set_purpose(store->param, purpose);
}

int X509_STORE_set_trust(X509_STORE *store, int trust) {
  return X509_VERIFY_PARAM_set_trust(store->param, trust);
}

int X509_STORE_set1_param(X509_STORE *store, const X509_VERIFY_PARAM *param) {
  return X509_VERIFY_PARAM_set1(store->param, param);
}

X509_VERIFY_PARAM *X509_STORE_get0_param(X509_STORE *store) { return store->param; }

void X509_STORE_set_verify_cb(X509_STORE *store, X509_STORE_CTX_verify_cb cb) {
  store->verify_cb = cb;
}

X509_STORE_CTX_verify_cb X509_STORE_get_verify_cb(X509_STORE *store) { return store->verify_cb; }

void X509_STORE_set_lookup_crls(X509_STORE *store, X509_STORE_CTX_lookup_crls_fn fn) {
  store->lookup_crls = fn;
}

X509_STORE_CTX_lookup_crls_fn X509_STORE_get_lookup_crls(X509_STORE *store) {
  return store->lookup_crls;
}

void X509_STORE_set_get_crl(X509_STORE *store, X509_STORE_CTX_get_crl_fn fn) {
  store->get_crl = fn;
}

void X509_STORE_set_check_crl(X509_STORE *store, X509_STORE_CTX_check_crl_fn fn) {
  store->check_crl = fn;
}

int X509_STORE_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  /* Failure becomes -1, so a caller must check the index before using it with the ex_data
     functions. */
  if (!CRYPTO_get_ex_new_index(&g_store_ex_data_class, &index, argl, argp, free_func)) {
    return -1;
  }
  return index;
}

int X509_STORE_set_ex_data(X509_STORE *store, int idx, void *data) {
  return CRYPTO_set_ex_data(&store->ex_data, idx, data);
}

void *X509_STORE_get_ex_data(X509_STORE *store, int idx) {
  return CRYPTO_get_ex_data(&store->ex_data, idx);
}

/* The field ctx of the context is its store, which may be NULL; the searches below check for that. */
X509_STORE *X509_STORE_CTX_get0_store(X509_STORE_CTX *ctx) { return ctx->ctx; }

/* Lookups. */

X509_LOOKUP *X509_STORE_add_lookup(X509_STORE *store, const X509_LOOKUP_METHOD *method) {
  STACK_OF(X509_LOOKUP) *sk = store->get_cert_methods;
  /* There is at most one lookup per method: a repeated call returns the existing one, so callers
     can use this as find-or-create. The store owns the result. */
  for (size_t i = 0; i < sk_X509_LOOKUP_num(sk); i++) {
    X509_LOOKUP *lu = sk_X509_LOOKUP_value(sk, i);
    if (lu->method == method) {
      return lu;
    }
  }
  X509_LOOKUP *lu = OPENSSL_zalloc(sizeof(X509_LOOKUP));
  if (lu == NULL) {
    return NULL;
  }
  lu->method = method;
  lu->store_ctx = store;
  if (method->new_item != NULL && !method->new_item(lu)) {
    /* When new_item fails, only the struct is freed and the method's own free hook is not run.
       Once new_item has succeeded, cleanup must go through X509_LOOKUP_free. */
    OPENSSL_free(lu);
    return NULL;
  }
  if (!sk_X509_LOOKUP_push(store->get_cert_methods, lu)) {
    X509_LOOKUP_free(lu);
    return NULL;
  }
  return lu;
}

void X509_LOOKUP_free(X509_LOOKUP *lookup) {
  if (lookup == NULL) {
    return;
  }
  if (lookup->method != NULL && lookup->method->free != NULL) {
    lookup->method->free(lookup);
  }
  OPENSSL_free(lookup);
}

int X509_LOOKUP_ctrl(X509_LOOKUP *lookup, int cmd, const char *argc, long argl, char **ret) {
  /* A lookup without a method gives -1, while a method without a ctrl hook gives 1. Callers
     therefore compare with 1, as a plain truth test would take -1 for success. */
  if (lookup->method == NULL) {
    return -1;
  }
  if (lookup->method->ctrl == NULL) {
    return 1;
  }
  return lookup->method->ctrl(lookup, cmd, argc, argl, ret);
}

int X509_LOOKUP_add_dir(X509_LOOKUP *lookup, const char *path, int type) {
  return X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, path, type, NULL);
}

int X509_LOOKUP_load_file(X509_LOOKUP *lookup, const char *file, int type) {
  return X509_LOOKUP_ctrl(lookup, X509_L_FILE_LOAD, file, type, NULL);
}

/* Needs at least one of the two locations, and each one given must load. The file comes first, so
   what it added stays in the store even if the directory then fails. */
int X509_STORE_load_locations(X509_STORE *store, const char *file, const char *path) {
  if (file == NULL && path == NULL) {
    return 0;
  }
  if (file != NULL) {
    X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == NULL || X509_LOOKUP_load_file(lookup, file, X509_FILETYPE_PEM) != 1) {
      return 0;
    }
  }
  if (path != NULL) {
    X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == NULL || X509_LOOKUP_add_dir(lookup, path, X509_FILETYPE_PEM) != 1) {
      return 0;
    }
  }
  return 1;
}

int X509_STORE_set_default_paths(X509_STORE *store) {
  X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (lookup == NULL) {
    return 0;
  }
  /* The result is ignored on purpose, here and for the directory below; only failing to register a
     lookup makes this function fail. */
  X509_LOOKUP_load_file(lookup, NULL, X509_FILETYPE_DEFAULT);
  lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup == NULL) {
    return 0;
  }
  X509_LOOKUP_add_dir(lookup, NULL, X509_FILETYPE_DEFAULT);
  /* Missing default locations are normal (a system may have only one of them). */
  ERR_clear_error();
  return 1;
}

/* Searches. */

int X509_STORE_CTX_get_by_subject(X509_STORE_CTX *vs, int type, X509_NAME *name,
                                  X509_OBJECT *ret) {
  /* Anything already in ret is overwritten without being released, so pass an empty object. After
     success the caller owns one reference and drops it with X509_OBJECT_free_contents. */
  X509_STORE *store = vs->ctx;
  if (store == NULL) {
    return 0;
  }
  X509_OBJECT stmp, *tmp = NULL;
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  tmp = x509_object_retrieve_by_subject(store->objs, type, name);
  /* Hold a reference across the unlocked lookups below; objects never leave the store while it
   * lives, but the pointer is copied out either way. */
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);

  /* A cached CRL does not end the search, because a lookup may have a newer one; if none answers,
     the cached CRL is used. The lock is already released, since a lookup that adds to this store
     needs to take it. */
  if (tmp == NULL || type == X509_LU_CRL) {
    for (size_t i = 0; i < sk_X509_LOOKUP_num(store->get_cert_methods); i++) {
      X509_LOOKUP *lu = sk_X509_LOOKUP_value(store->get_cert_methods, i);
      if (lu->method == NULL || lu->method->get_by_subject == NULL) {
        continue;
      }
      /* The first lookup to return a positive value wins, and its answer replaces a cached CRL.
         Zero and negative results both move on to the next lookup. */
      if (lu->method->get_by_subject(lu, type, name, &stmp) > 0) {
        tmp = &stmp;
        break;
      }
    }
    if (tmp == NULL) {
      return 0;
    }
  }

  ret->type = tmp->type;
  ret->data.ptr = tmp->data.ptr;
  /* The type and pointer were copied without counting, so the caller's reference is taken now. If
     that fails, ret is emptied so that releasing it later does not drop a reference it never had. */
  if (!x509_object_up_ref(ret)) {
    ret->type = X509_LU_NONE;
    ret->data.ptr = NULL;
    return 0;
  }
  return 1;
}

/* Returns a new stack with a reference on each certificate of that subject, to be freed with
   sk_X509_pop_free and X509_free. NULL means no match, no store or no memory. */
STACK_OF(X509) *X509_STORE_CTX_get1_certs(X509_STORE_CTX *ctx, X509_NAME *name) {
  X509_STORE *store = ctx->ctx;
  if (store == NULL) {
    return NULL;
  }
  int cnt = 0;
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  int idx = x509_object_idx_cnt(store->objs, X509_LU_X509, name, &cnt);
  if (idx < 0) {
    /* Nothing cached: let the lookups load matching files, then look again. */
    CRYPTO_MUTEX_unlock_write(&store->objs_lock);
    X509_OBJECT xobj = {0};
    if (!X509_STORE_CTX_get_by_subject(ctx, X509_LU_X509, name, &xobj)) {
      return NULL;
    }
    /* The object was wanted only for the loading it caused. Its reference is dropped and the whole
       run is read from the store instead. */
    X509_OBJECT_free_contents(&xobj);
    CRYPTO_MUTEX_lock_write(&store->objs_lock);
    /* The earlier result can't be reused: the stack may have grown and been sorted again while
       unlocked. */
    idx = x509_object_idx_cnt(store->objs, X509_LU_X509, name, &cnt);
    if (idx < 0) {
      CRYPTO_MUTEX_unlock_write(&store->objs_lock);
      return NULL;
    }
  }
  STACK_OF(X509) *sk = sk_X509_new_null();
  for (int i = 0; sk != NULL && i < cnt; i++) {
    X509 *x = sk_X509_OBJECT_value(store->objs, (size_t)(idx + i))->data.x509;
    /* Push first, count second: if the push fails, this certificate has gained no reference, and
       the cleanup drops just those already in the stack. */
    if (!sk_X509_push(sk, x)) {
      sk_X509_pop_free(sk, X509_free);
      sk = NULL;
      break;
    }
    X509_up_ref(x);
  }
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);
  return sk;
}

STACK_OF(X509_CRL) *X509_STORE_CTX_get1_crls(X509_STORE_CTX *ctx, X509_NAME *name) {
  X509_STORE *store = ctx->ctx;
  if (store == NULL) {
    return NULL;
  }
  /* Always ask the lookups first, so CRL files that appeared since are loaded. */
  X509_OBJECT xobj = {0};
  /* This fails when neither the cache nor a lookup has a CRL for the name, and the result is then
     NULL, not an empty stack. */
  if (!X509_STORE_CTX_get_by_subject(ctx, X509_LU_CRL, name, &xobj)) {
    return NULL;
  }
  X509_OBJECT_free_contents(&xobj);

  int cnt = 0;
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  int idx = x509_object_idx_cnt(store->objs, X509_LU_CRL, name, &cnt);
  STACK_OF(X509_CRL) *sk = NULL;
  /* A lookup may answer without adding its CRL to the store. The index is then -1 and NULL is
     returned. */
  if (idx >= 0) {
    sk = sk_X509_CRL_new_null();
    for (int i = 0; sk != NULL && i < cnt; i++) {
      X509_CRL *crl = sk_X509_OBJECT_value(store->objs, (size_t)(idx + i))->data.crl;
      /* As with certificates, the reference is added after the push so that cleanup stays
         balanced. */
      if (!sk_X509_CRL_push(sk, crl)) {
        sk_X509_CRL_pop_free(sk, X509_CRL_free);
        sk = NULL;
        break;
      }
      X509_CRL_up_ref(crl);
    }
  }
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);
  return sk;
}

/* Returns 1 with a reference in *out_issuer, or 0 with it set to NULL. The subject of the issuer
   must equal the issuer name of x. */
int X509_STORE_CTX_get1_issuer(X509 **out_issuer, X509_STORE_CTX *ctx, X509 *x) {
  *out_issuer = NULL;
  X509_NAME *xn = X509_get_issuer_name(x);
  X509_OBJECT obj = {0};
  if (!X509_STORE_CTX_get_by_subject(ctx, X509_LU_X509, xn, &obj)) {
    return 0;
  }
  /* The first match is the usual answer. */
  if (x509_check_issued_with_callback(ctx, x, obj.data.x509) &&
      x509_check_cert_time(ctx, obj.data.x509, /*suppress_error=*/1)) {
    *out_issuer = obj.data.x509;
    /* The reference held by obj passes to the caller, so obj is not released on this path. */
    return 1;
  }
  X509_OBJECT_free_contents(&obj);

  /* Otherwise the first issuing candidate valid in time, or failing that the last issuing one. */
  int ret = 0;
  X509_STORE *store = ctx->ctx;
  CRYPTO_MUTEX_lock_write(&store->objs_lock);
  int idx = x509_object_idx_cnt(store->objs, X509_LU_X509, xn, NULL);
  if (idx >= 0) {
    /* The scan begins again at the first match, which may have failed just on time and can still
       serve as the fallback. It stops where the type or subject changes, the end of the run. */
    for (size_t i = (size_t)idx; i < sk_X509_OBJECT_num(store->objs); i++) {
      X509_OBJECT *pobj = sk_X509_OBJECT_value(store->objs, i);
      if (pobj->type != X509_LU_X509 ||
          X509_NAME_cmp(xn, X509_get_subject_name(pobj->data.x509)) != 0) {
        break;
      }
      if (x509_check_issued_with_callback(ctx, x, pobj->data.x509)) {
        *out_issuer = pobj->data.x509;
        ret = 1;
        /* Each issuing candidate replaces the one before, and one valid in time ends the search.
           With A expired and B valid, the answer is B; with both expired, it is still B, as the
           last one seen. */
        if (x509_check_cert_time(ctx, *out_issuer, /*suppress_error=*/1)) {
          break;
        }
      }
    }
  }
  CRYPTO_MUTEX_unlock_write(&store->objs_lock);
  if (*out_issuer != NULL) {
    X509_up_ref(*out_issuer);
  }
  return ret;
}
