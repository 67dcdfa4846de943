/* The chained hash table. It grows when chains average three nodes and shrinks when it has
 * more buckets than items, never below 16 buckets, and never while an iteration runs. */

#include <openssl/lhash.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"

#include <limits.h>

/* Keeps caller-owned pointers in chains of nodes hung off a bucket array, the bucket being the
   element's 32-bit hash modulo the bucket count. Insert, delete and plain retrieve share one
   search that yields the link to the wanted node, or the empty link at the chain's end, so adding
   and removing are each one write through that link. Insert and delete then consider a resize,
   which is put off while an iteration is running. Elements are never freed here and nothing is
   locked, so callers that share a table must serialise changes themselves. */
#define kMinNumBuckets 16u
#define kMaxAverageChainLength 3u

/* One chain node. The hash is kept so that moving a node to a new bucket array needs no call to
   the hash function. */
typedef struct lhash_item_st {
  void *data;
  struct lhash_item_st *next;
  uint32_t hash;
} LHASH_ITEM;

/* The bucket count stays at 16 or more, so the modulo never divides by zero. The depth is a
   counter rather than a flag because iterations can nest. */
struct lhash_st {
  size_t num_items;
  LHASH_ITEM **buckets;
  size_t num_buckets;
  unsigned callback_depth;
  lhash_cmp_func comp;
  lhash_hash_func hash;
};

_LHASH *OPENSSL_lh_new(lhash_hash_func hash, lhash_cmp_func comp) {
  _LHASH *ret = OPENSSL_zalloc(sizeof(_LHASH));
  if (ret == NULL) {
    return NULL;
  }
  ret->num_buckets = kMinNumBuckets;
  ret->buckets = OPENSSL_calloc(ret->num_buckets, sizeof(LHASH_ITEM *));
  if (ret->buckets == NULL) {
    OPENSSL_free(ret);
    return NULL;
  }
  ret->comp = comp;
  ret->hash = hash;
  return ret;
}

/* Releases nodes and buckets but not the elements, which the caller must dispose of first. Each
   next link is read before its node is freed. */
void OPENSSL_lh_free(_LHASH *lh) {
  if (lh == NULL) {
    return;
  }
  for (size_t i = 0; i < lh->num_buckets; i++) {
    LHASH_ITEM *next;
    for (LHASH_ITEM *n = lh->buckets[i]; n != NULL; n = next) {
      next = n->next;
      OPENSSL_free(n);
    }
  }
  OPENSSL_free(lh->buckets);
  OPENSSL_free(lh);
}

size_t OPENSSL_lh_num_items(const _LHASH *lh) { return lh->num_items; }

size_t OPENSSL_lh_num_buckets(const _LHASH *lh) { return lh->num_buckets; }

/* The link pointing at the node equal to |data|, or at the chain's end. */
static LHASH_ITEM **get_next_ptr_and_hash(const _LHASH *lh, uint32_t *out_hash,
                                          const void *data,
                                          lhash_hash_func_helper call_hash_func,
                                          lhash_cmp_func_helper call_cmp_func) {
  const uint32_t hash = call_hash_func(lh->hash, data);
  if (out_hash != NULL) {
    *out_hash = hash;
  }
  /* Walking a pointer to the link, not to the node, lets head and inner nodes be handled alike.
     With 16 buckets, hash 35 starts at bucket 3. */
  LHASH_ITEM **ret = &lh->buckets[hash % lh->num_buckets];
  for (LHASH_ITEM *cur = *ret; cur != NULL; cur = *ret) {
    if (call_cmp_func(lh->comp, cur->data, data) == 0) {
      break;
    }
    ret = &cur->next;
  }
  return ret;
}

void *OPENSSL_lh_retrieve(const _LHASH *lh, const void *data,
                          lhash_hash_func_helper call_hash_func,
                          lhash_cmp_func_helper call_cmp_func) {
  LHASH_ITEM **next_ptr = get_next_ptr_and_hash(lh, NULL, data, call_hash_func, call_cmp_func);
  return *next_ptr == NULL ? NULL : (*next_ptr)->data;
}

/* Searches without building an element. The key hash must equal what the table's hash function
   gives for the matching element, or the wrong chain is searched. */
void *OPENSSL_lh_retrieve_key(const _LHASH *lh, const void *key, uint32_t key_hash,
                              int (*cmp_key)(const void *key, const void *value)) {
  for (LHASH_ITEM *cur = lh->buckets[key_hash % lh->num_buckets]; cur != NULL; cur = cur->next) {
    if (cmp_key(key, cur->data) == 0) {
      return cur->data;
    }
  }
  return NULL;
}

static void lh_rebucket(_LHASH *lh, size_t new_num_buckets) {
  /* A table that cannot resize still works: the failure is nobody's error. */
  ERR_suppress_errors_begin();
  LHASH_ITEM **new_buckets = OPENSSL_calloc(new_num_buckets, sizeof(LHASH_ITEM *));
  ERR_suppress_errors_end();
  if (new_buckets == NULL) {
    /* Keeping the old buckets only costs speed. */
    return;
  }
  /* Nodes are relinked, not copied, so nothing can fail from here on. Each one is pushed at the
     head of its new chain, which may change the order within chains. */
  for (size_t i = 0; i < lh->num_buckets; i++) {
    LHASH_ITEM *next;
    for (LHASH_ITEM *cur = lh->buckets[i]; cur != NULL; cur = next) {
      const size_t new_bucket = cur->hash % new_num_buckets;
      next = cur->next;
      cur->next = new_buckets[new_bucket];
      new_buckets[new_bucket] = cur;
    }
  }
  OPENSSL_free(lh->buckets);
  lh->num_buckets = new_num_buckets;
  lh->buckets = new_buckets;
}

static void lh_maybe_resize(_LHASH *lh) {
  if (lh->callback_depth > 0) {
    return;
  }
  /* With 16 buckets, the 48th item gives 48 / 16 = 3 and the table doubles to 32. */
  const size_t avg_chain_length = lh->num_items / lh->num_buckets;
  if (avg_chain_length >= kMaxAverageChainLength) {
    const size_t new_num_buckets = lh->num_buckets * 2;
    /* A doubled count that wrapped around would not be larger, and the table then keeps its size. */
    if (new_num_buckets > lh->num_buckets) {
      lh_rebucket(lh, new_num_buckets);
    }
  } else if (lh->num_items < lh->num_buckets && lh->num_buckets > kMinNumBuckets) {
    /* At 32 buckets, dropping to 31 items halves the table to 16; the average is then 1, well
       short of growing again. */
    size_t new_num_buckets = lh->num_buckets / 2;
    if (new_num_buckets < kMinNumBuckets) {
      new_num_buckets = kMinNumBuckets;
    }
    lh_rebucket(lh, new_num_buckets);
  }
}

int OPENSSL_lh_insert(_LHASH *lh, void **old_data, void *data,
                      lhash_hash_func_helper call_hash_func,
                      lhash_cmp_func_helper call_cmp_func) {
  uint32_t hash;
  *old_data = NULL;
  LHASH_ITEM **next_ptr = get_next_ptr_and_hash(lh, &hash, data, call_hash_func, call_cmp_func);
  if (*next_ptr != NULL) {
    /* An equal element is replaced in place. */
    *old_data = (*next_ptr)->data;
    (*next_ptr)->data = data;
    /* The item count and stored hash stay as they are, which relies on equal elements having equal
       hashes. The displaced element goes back to the caller through the out parameter. */
    return 1;
  }
  LHASH_ITEM *item = OPENSSL_malloc(sizeof(LHASH_ITEM));
  if (item == NULL) {
    return 0;
  }
  item->data = data;
  item->hash = hash;
  item->next = NULL;
  *next_ptr = item;
  lh->num_items++;
  /* Resizing comes after the new node is linked, because the link found above may lie in the
     bucket array that a resize frees. */
  lh_maybe_resize(lh);
  return 1;
}

void *OPENSSL_lh_delete(_LHASH *lh, const void *data, lhash_hash_func_helper call_hash_func,
                        lhash_cmp_func_helper call_cmp_func) {
  LHASH_ITEM **next_ptr = get_next_ptr_and_hash(lh, NULL, data, call_hash_func, call_cmp_func);
  if (*next_ptr == NULL) {
    return NULL;
  }
  LHASH_ITEM *item = *next_ptr;
  *next_ptr = item->next;
  void *ret = item->data;
  OPENSSL_free(item);
  lh->num_items--;
  lh_maybe_resize(lh);
  return ret;
}

/* The callback may delete the element it is given, since the next link is saved beforehand, but
   deleting the following element would leave that saved link dangling. */
void OPENSSL_lh_doall_arg(_LHASH *lh, void (*func)(void *, void *), void *arg) {
  if (lh == NULL) {
    return;
  }
  /* A raised depth keeps the bucket array in place while the loops below index it. */
  if (lh->callback_depth < UINT_MAX) {
    lh->callback_depth++;
  }
  for (size_t i = 0; i < lh->num_buckets; i++) {
    LHASH_ITEM *next;
    for (LHASH_ITEM *cur = lh->buckets[i]; cur != NULL; cur = next) {
      next = cur->next;
      func(cur->data, arg);
    }
  }
  if (lh->callback_depth < UINT_MAX) {
    lh->callback_depth--;
  }
  /* Resizing waited for the iteration to end. */
  lh_maybe_resize(lh);
}
