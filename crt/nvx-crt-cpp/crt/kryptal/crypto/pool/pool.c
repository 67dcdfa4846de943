/* CRYPTO_BUFFER and its pool. */

#include <openssl/pool.h>

#include <stdlib.h>
#include <sys/random.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/siphash.h>
#include <openssl/thread.h>

#include "../internal.h"

/* A counted, immutable-by-convention byte string. It starts with one reference, held by whoever
   created it; the pool's table holds none, so a pooled buffer goes away with its last outside
   holder, and CRYPTO_BUFFER_free takes it out of the table. */
struct crypto_buffer_st {
  /* NULL for an unpooled buffer. Otherwise a plain pointer that does not keep the pool alive, so
     the pool must outlive the buffer. */
  CRYPTO_BUFFER_POOL *pool;
  uint8_t *data;
  size_t len;
  CRYPTO_refcount_t references;
  /* Nonzero when data is borrowed from the caller and must not be freed with the buffer. */
  int data_is_static;
};

/* The pool's table: separate chaining, buckets doubled as it fills. */
struct pool_node {
  CRYPTO_BUFFER *buf;
  struct pool_node *next;
};

struct crypto_buffer_pool_st {
  struct pool_node **buckets;
  size_t num_buckets;
  size_t num_items;
  /* Guards the table and its counts. The reference count of a pooled buffer also drops only under
     the write lock, so a lookup under the read lock cannot find a buffer whose count has reached
     zero. */
  CRYPTO_MUTEX lock;
  uint64_t hash_key[2];
};

/* The SipHash key must be unpredictable so that nobody can aim buffers at one bucket. */
static void pool_draw_key(uint64_t key[2]) { RAND_bytes((uint8_t *)key, 2 * sizeof(uint64_t)); }

static uint64_t pool_hash_bytes(const CRYPTO_BUFFER_POOL *pool, const uint8_t *data,
                                size_t len) {
  return SIPHASH_24(pool->hash_key, data, len);
}

/* Keeps the low 32 bits of the hash. Since the key belongs to the pool, equal bytes in two
   different pools will normally hash differently. */
uint32_t CRYPTO_BUFFER_hash(const CRYPTO_BUFFER *buf) {
  if (buf->pool == NULL) {
    /* An unpooled buffer has no key; hash it under an all-zero one. */
    static const uint64_t kZeroKey[2] = {0, 0};
    return (uint32_t)SIPHASH_24(kZeroKey, buf->data, buf->len);
  }
  return (uint32_t)pool_hash_bytes(buf->pool, buf->data, buf->len);
}

/* Zero means equal. A length mismatch gives 1 whichever side is longer, so the result cannot serve
   as a sort order. */
int CRYPTO_BUFFER_cmp(const CRYPTO_BUFFER *a, const CRYPTO_BUFFER *b) {
  if (a->len != b->len) {
    return 1;
  }
  if (a->len == 0) {
    return 0;
  }
  return memcmp(a->data, b->data, a->len);
}

CRYPTO_BUFFER_POOL *CRYPTO_BUFFER_POOL_new(void) {
  CRYPTO_BUFFER_POOL *pool = OPENSSL_zalloc(sizeof(CRYPTO_BUFFER_POOL));
  if (pool == NULL) {
    return NULL;
  }
  pool->num_buckets = 16;
  pool->buckets = OPENSSL_calloc(pool->num_buckets, sizeof(struct pool_node *));
  if (pool->buckets == NULL) {
    OPENSSL_free(pool);
    return NULL;
  }
  CRYPTO_MUTEX_init(&pool->lock);
  pool_draw_key(pool->hash_key);
  return pool;
}

/* Frees the nodes and the table but not the buffers they point to. Buffers still held would keep a
   pointer to this pool and lock it when freed, so they must be released first. */
void CRYPTO_BUFFER_POOL_free(CRYPTO_BUFFER_POOL *pool) {
  if (pool == NULL) {
    return;
  }
  for (size_t i = 0; i < pool->num_buckets; i++) {
    struct pool_node *node = pool->buckets[i];
    while (node != NULL) {
      struct pool_node *next = node->next;
      OPENSSL_free(node);
      node = next;
    }
  }
  OPENSSL_free(pool->buckets);
  CRYPTO_MUTEX_cleanup(&pool->lock);
  OPENSSL_free(pool);
}

/* Returns the link that points at the matching node or, without a match, the NULL link ending the
   chain. Insertion can therefore write through it to append, and removal can unlink without
   tracking a predecessor. The caller holds the lock, and the link is stale once the table grows. */
static struct pool_node **pool_find(CRYPTO_BUFFER_POOL *pool, const uint8_t *data, size_t len) {
  const size_t index = (size_t)(pool_hash_bytes(pool, data, len) % pool->num_buckets);
  struct pool_node **slot = &pool->buckets[index];
  while (*slot != NULL) {
    const CRYPTO_BUFFER *b = (*slot)->buf;
    if (b->len == len && (len == 0 || memcmp(b->data, data, len) == 0)) {
      return slot;
    }
    slot = &(*slot)->next;
  }
  return slot;
}

static void pool_grow(CRYPTO_BUFFER_POOL *pool) {
  const size_t new_num = pool->num_buckets * 2;
  /* A table that cannot grow still works, so a failed growth is not the caller's error and
   * must neither reach nor clear the caller's error queue. */
  ERR_suppress_errors_begin();
  struct pool_node **new_buckets = OPENSSL_calloc(new_num, sizeof(struct pool_node *));
  ERR_suppress_errors_end();
  if (new_buckets == NULL) {
    return;
  }
  /* Nodes are moved, not copied, so nothing can fail past this point. The bucket has to be
     computed afresh because the modulus changed: a hash of 21 sits in bucket 5 of 16 but in bucket
     21 of 32. */
  for (size_t i = 0; i < pool->num_buckets; i++) {
    struct pool_node *node = pool->buckets[i];
    while (node != NULL) {
      struct pool_node *next = node->next;
      const size_t index =
          (size_t)(pool_hash_bytes(pool, node->buf->data, node->buf->len) % new_num);
      node->next = new_buckets[index];
      new_buckets[index] = node;
      node = next;
    }
  }
  OPENSSL_free(pool->buckets);
  pool->buckets = new_buckets;
  pool->num_buckets = new_num;
}

/* Inserts |buf|, displacing an equal entry (which stays alive for its holders). */
static int pool_insert(CRYPTO_BUFFER_POOL *pool, CRYPTO_BUFFER *buf) {
  struct pool_node **slot = pool_find(pool, buf->data, buf->len);
  if (*slot != NULL) {
    (*slot)->buf = buf;
    return 1;
  }
  struct pool_node *node = OPENSSL_malloc(sizeof(struct pool_node));
  if (node == NULL) {
    return 0;
  }
  node->buf = buf;
  node->next = NULL;
  *slot = node;
  pool->num_items++;
  /* Growth starts above an average of two nodes per bucket: with 16 buckets, the 33rd item doubles
     them to 32. Displacing an equal entry returns earlier, as it adds no node. */
  if (pool->num_items > 2 * pool->num_buckets) {
    pool_grow(pool);
  }
  return 1;
}

static void crypto_buffer_free_object(CRYPTO_BUFFER *buf) {
  if (!buf->data_is_static) {
    OPENSSL_free(buf->data);
  }
  OPENSSL_free(buf);
}

/* A found buffer is shared unless the caller asks for static data and it is not static. */
static int pool_can_reuse(const CRYPTO_BUFFER *found, int data_is_static) {
  /* A caller passing static data expects a buffer that borrows it, so a heap copy will not do; a
     caller wanting a copy can share either kind. */
  return found != NULL && (!data_is_static || found->data_is_static);
}

/* Looks up under the read lock first, so a hit costs no allocation and does not exclude other
   readers. On a miss the buffer is built with no lock held, then the lookup is repeated under the
   write lock before inserting. */
static CRYPTO_BUFFER *crypto_buffer_new(const uint8_t *data, size_t len, int data_is_static,
                                        CRYPTO_BUFFER_POOL *pool) {
  if (pool != NULL) {
    CRYPTO_MUTEX_lock_read(&pool->lock);
    struct pool_node **slot = pool_find(pool, data, len);
    CRYPTO_BUFFER *found = *slot != NULL ? (*slot)->buf : NULL;
    if (pool_can_reuse(found, data_is_static)) {
      /* The reference must be taken before unlocking; otherwise the last holder could free the
         buffer in between. */
      CRYPTO_refcount_inc(&found->references);
      CRYPTO_MUTEX_unlock_read(&pool->lock);
      return found;
    }
    CRYPTO_MUTEX_unlock_read(&pool->lock);
  }

  CRYPTO_BUFFER *buf = OPENSSL_zalloc(sizeof(CRYPTO_BUFFER));
  if (buf == NULL) {
    return NULL;
  }
  if (data_is_static) {
    /* The bytes are not copied, so they must stay valid and unchanged for as long as the buffer
       lives. */
    buf->data = (uint8_t *)data;
    buf->data_is_static = 1;
  } else {
    buf->data = OPENSSL_memdup(data, len);
    /* A NULL copy is a failure only for nonempty data; an empty buffer may carry a NULL pointer. */
    if (len != 0 && buf->data == NULL) {
      OPENSSL_free(buf);
      return NULL;
    }
  }
  buf->len = len;
  buf->references = 1;

  if (pool == NULL) {
    return buf;
  }

  buf->pool = pool;
  CRYPTO_MUTEX_lock_write(&pool->lock);
  /* Another thread may have inserted the same bytes since the read lock was dropped. If so, its
     buffer is shared and the new one discarded, which keeps one node per distinct content. */
  struct pool_node **slot = pool_find(pool, data, len);
  CRYPTO_BUFFER *found = *slot != NULL ? (*slot)->buf : NULL;
  if (pool_can_reuse(found, data_is_static)) {
    CRYPTO_refcount_inc(&found->references);
    CRYPTO_MUTEX_unlock_write(&pool->lock);
    crypto_buffer_free_object(buf);
    return found;
  }
  const int inserted = pool_insert(pool, buf);
  CRYPTO_MUTEX_unlock_write(&pool->lock);
  if (!inserted) {
    /* The buffer never entered the table and nobody else has seen it, so it is destroyed directly,
       without going through the reference count. */
    crypto_buffer_free_object(buf);
    return NULL;
  }
  return buf;
}

CRYPTO_BUFFER *CRYPTO_BUFFER_new(const uint8_t *data, size_t len, CRYPTO_BUFFER_POOL *pool) {
  return crypto_buffer_new(data, len, /*data_is_static=*/0, pool);
}

CRYPTO_BUFFER *CRYPTO_BUFFER_new_from_static_data_unsafe(const uint8_t *data, size_t len,
                                                         CRYPTO_BUFFER_POOL *pool) {
  return crypto_buffer_new(data, len, /*data_is_static=*/1, pool);
}

/* Gives the caller writable storage to fill through out_data. The buffer stays out of any pool,
   because a pool places buffers by contents that do not exist yet here. */
CRYPTO_BUFFER *CRYPTO_BUFFER_alloc(uint8_t **out_data, size_t len) {
  CRYPTO_BUFFER *buf = OPENSSL_zalloc(sizeof(CRYPTO_BUFFER));
  if (buf == NULL) {
    return NULL;
  }
  buf->data = OPENSSL_malloc(len);
  if (buf->data == NULL) {
    OPENSSL_free(buf);
    return NULL;
  }
  buf->len = len;
  buf->references = 1;
  *out_data = buf->data;
  return buf;
}

void CRYPTO_BUFFER_free(CRYPTO_BUFFER *buf) {
  if (buf == NULL) {
    return;
  }
  CRYPTO_BUFFER_POOL *const pool = buf->pool;
  if (pool == NULL) {
    if (CRYPTO_refcount_dec_and_test_zero(&buf->references)) {
      crypto_buffer_free_object(buf);
    }
    return;
  }

  /* The lock is taken before the count drops, so that reaching zero and leaving the table are one
     step to other threads. */
  CRYPTO_MUTEX_lock_write(&pool->lock);
  if (!CRYPTO_refcount_dec_and_test_zero(&buf->references)) {
    CRYPTO_MUTEX_unlock_write(&pool->lock);
    return;
  }
  /* A buffer displaced by a static one finds its replacement here and leaves it alone. */
  struct pool_node **slot = pool_find(pool, buf->data, buf->len);
  if (*slot != NULL && (*slot)->buf == buf) {
    struct pool_node *node = *slot;
    *slot = node->next;
    OPENSSL_free(node);
    pool->num_items--;
  }
  CRYPTO_MUTEX_unlock_write(&pool->lock);
  crypto_buffer_free_object(buf);
}

/* Takes no lock: the caller must already hold a reference, which keeps the count above zero. */
int CRYPTO_BUFFER_up_ref(CRYPTO_BUFFER *buf) {
  CRYPTO_refcount_inc(&buf->references);
  return 1;
}

const uint8_t *CRYPTO_BUFFER_data(const CRYPTO_BUFFER *buf) { return buf->data; }

size_t CRYPTO_BUFFER_len(const CRYPTO_BUFFER *buf) { return buf->len; }

CRYPTO_BUFFER *CRYPTO_BUFFER_new_from_CBS(const CBS *cbs, CRYPTO_BUFFER_POOL *pool) {
  return CRYPTO_BUFFER_new(CBS_data(cbs), CBS_len(cbs), pool);
}

/* The CBS borrows the buffer's bytes, so it is valid only while a reference to the buffer is held. */
void CRYPTO_BUFFER_init_CBS(const CRYPTO_BUFFER *buf, CBS *out) {
  CBS_init(out, buf->data, buf->len);
}
