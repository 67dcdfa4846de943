/*
 * Maps byte-string keys to byte-string values in an open-addressed hash table that owns copies of
 * both. A key's SHA-256 digest picks its first slot, and collisions move on to the next slot,
 * wrapping at the end; a key size of 0 marks an empty slot. Use alternates between two phases:
 * pairs are stored while the map is mutable, and lookups and iteration work only after
 * vrix_map_complete. vrix_map_unlock returns to the storing phase. When more than half the slots
 * are taken, the next store first rebuilds the table at twice the capacity.
 */
#include "vrix/vrix_map.h"

#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

#define MAP_DEFAULT_CAPACITY 1024

static int map_slot(const struct vrix_map *map, const struct vrix_blob *key, uint32_t *slot)
{
    VRIX_ENSURE(map->capacity != 0, VRIX_ERR_SAFETY);
    struct vrix_hash_state hash = { 0 };
    uint8_t digest[32];
    /* The result is held in rc so that the hash state is freed on failure as well as on success. */
    int rc = -1;
    if (vrix_hash_new(&hash) == 0 && vrix_hash_init(&hash, VRIX_HASH_SHA256) == 0
            && vrix_hash_update(&hash, key->data, key->size) == 0
            && vrix_hash_digest(&hash, digest, sizeof(digest)) == 0) {
        rc = 0;
    }
    vrix_hash_free(&hash);
    VRIX_GUARD(rc);
    /* Builds the number from the lowest byte up, so the slot does not depend on the machine's byte
       order. Digest bytes 5, 1, 0, 0 give 261, which is slot 5 at capacity 16. */
    uint32_t v = (uint32_t) digest[0] | (uint32_t) digest[1] << 8 | (uint32_t) digest[2] << 16
            | (uint32_t) digest[3] << 24;
    *slot = v % map->capacity;
    return 0;
}

static bool same_key(const struct vrix_blob *a, const struct vrix_blob *b)
{
    /* The size test keeps memcmp away from empty blobs, whose data may be null. */
    return a->size == b->size && (a->size == 0 || memcmp(a->data, b->data, a->size) == 0);
}

static int free_entry(struct vrix_map_entry *entry)
{
    VRIX_GUARD(vrix_free(&entry->key));
    return vrix_free(&entry->value);
}

static int table_alloc(struct vrix_map_entry **table, uint32_t capacity)
{
    uint32_t bytes = 0;
    VRIX_GUARD(vrix_mul_overflow(capacity, sizeof(struct vrix_map_entry), &bytes));
    struct vrix_blob mem = { 0 };
    VRIX_GUARD(vrix_alloc(&mem, bytes));
    /* Zeroed entries are what mark slots as empty, and they are also valid input for free_entry. */
    memset(mem.data, 0, bytes);
    *table = (struct vrix_map_entry *) (void *) mem.data;
    return 0;
}

/* The capacity must be the one the table was allocated with, as the size is worked out again from
   it. table_alloc already checked that this product fits. */
static int table_free(struct vrix_map_entry **table, uint32_t capacity)
{
    return vrix_free_object((uint8_t **) table, capacity * (uint32_t) sizeof(struct vrix_map_entry));
}

static int map_store(struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value, bool replace);

/* Slots depend on the capacity, so each pair is hashed again and copied into a fresh table. The
   old table is released only after all copies succeed; a failed copy leaves the map as it was. On
   a zeroed map this simply creates the first table. */
static int map_rebuild(struct vrix_map *map, uint32_t capacity)
{
    VRIX_ENSURE(!map->immutable, VRIX_ERR_MAP_IMMUTABLE);
    struct vrix_map fresh = { .capacity = capacity };
    VRIX_GUARD(table_alloc(&fresh.table, capacity));
    for (uint32_t i = 0; i < map->capacity; i++) {
        struct vrix_map_entry *entry = &map->table[i];
        if (entry->key.size == 0) {
            continue;
        }
        if (map_store(&fresh, &entry->key, &entry->value, false) < 0) {
            for (uint32_t j = 0; j < fresh.capacity; j++) {
                free_entry(&fresh.table[j]);
            }
            table_free(&fresh.table, fresh.capacity);
            return -1;
        }
    }
    for (uint32_t i = 0; i < map->capacity; i++) {
        VRIX_GUARD(free_entry(&map->table[i]));
    }
    if (map->table != NULL) {
        VRIX_GUARD(table_free(&map->table, map->capacity));
    }
    map->table = fresh.table;
    map->capacity = fresh.capacity;
    map->size = fresh.size;
    map->immutable = false;
    return 0;
}

/* Shared by add and put; replace decides whether an existing key is an error or is overwritten.
   The key and value must not point into this map's own entries, since a rebuild or a replacement
   frees those before the new copies are made. An empty key or value fails, because vrix_dup
   refuses empty sources. */
static int map_store(struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value, bool replace)
{
    VRIX_ENSURE_REF(map);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(value);
    VRIX_ENSURE(!map->immutable, VRIX_ERR_MAP_IMMUTABLE);
    /* At capacity 4 the third pair still fits, as 4 < 2 * 2 is false. The fourth finds 4 < 2 * 3
       and doubles the table to 8 first. */
    if ((uint64_t) map->capacity < 2 * (uint64_t) map->size) {
        uint32_t doubled = 0;
        VRIX_GUARD(vrix_mul_overflow(map->capacity, 2, &doubled));
        VRIX_GUARD(map_rebuild(map, doubled));
    }
    uint32_t slot = 0;
    VRIX_GUARD(map_slot(map, key, &slot));
    for (uint32_t probes = 0; map->table[slot].key.size != 0; probes++) {
        /* A full table cannot take the pair (only reachable when the table cannot grow). */
        VRIX_ENSURE(probes < map->capacity, VRIX_ERR_MAP_INVALID_MAP_SIZE);
        if (same_key(&map->table[slot].key, key)) {
            VRIX_ENSURE(replace, VRIX_ERR_MAP_DUPLICATE);
            VRIX_GUARD(free_entry(&map->table[slot]));
            /* Balances the increment at the end, so replacing a pair leaves the count unchanged. */
            map->size--;
            break;
        }
        slot = (slot + 1) % map->capacity;
    }
    VRIX_GUARD(vrix_dup(key, &map->table[slot].key));
    if (vrix_dup(value, &map->table[slot].value) < 0) {
        /* No key without its value: the slot goes back to empty. */
        vrix_free(&map->table[slot].key);
        return -1;
    }
    map->size++;
    return 0;
}

struct vrix_map *vrix_map_new_with_initial_capacity(uint32_t capacity)
{
    /* Slots are taken modulo the capacity, so it cannot be 0. */
    VRIX_ENSURE_PTR(capacity != 0, VRIX_ERR_MAP_INVALID_MAP_SIZE);
    struct vrix_blob mem = { 0 };
    VRIX_GUARD_PTR(vrix_alloc(&mem, sizeof(struct vrix_map)));
    struct vrix_map *map = (struct vrix_map *) (void *) mem.data;
    *map = (struct vrix_map) { 0 };
    if (map_rebuild(map, capacity) < 0) {
        vrix_free(&mem);
        return NULL;
    }
    return map;
}

struct vrix_map *vrix_map_new(void)
{
    return vrix_map_new_with_initial_capacity(MAP_DEFAULT_CAPACITY);
}

int vrix_map_add(struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value)
{
    return map_store(map, key, value, false);
}

int vrix_map_put(struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value)
{
    return map_store(map, key, value, true);
}

int vrix_map_complete(struct vrix_map *map)
{
    VRIX_ENSURE_REF(map);
    map->immutable = true;
    return 0;
}

int vrix_map_unlock(struct vrix_map *map)
{
    VRIX_ENSURE_REF(map);
    map->immutable = false;
    return 0;
}

/* On a hit, value becomes a view of the map's own copy: the caller must not free it or use it
   after the map changes or is freed. A miss is not an error; it returns 0 with key_found false and
   leaves value untouched. */
int vrix_map_lookup(const struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value, bool *key_found)
{
    VRIX_ENSURE_REF(map);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(value);
    VRIX_ENSURE_REF(key_found);
    VRIX_ENSURE(map->immutable, VRIX_ERR_MAP_MUTABLE);
    uint32_t slot = 0;
    VRIX_GUARD(map_slot(map, key, &slot));
    *key_found = false;
    uint32_t start = slot;
    while (map->table[slot].key.size != 0) {
        if (same_key(&map->table[slot].key, key)) {
            VRIX_GUARD(vrix_blob_init(value, map->table[slot].value.data, map->table[slot].value.size));
            *key_found = true;
            return 0;
        }
        slot = (slot + 1) % map->capacity;
        /* Back at the first slot: the table is full and the key is not in it. */
        if (slot == start) {
            break;
        }
    }
    return 0;
}

int vrix_map_size(const struct vrix_map *map, uint32_t *size)
{
    VRIX_ENSURE_REF(map);
    VRIX_ENSURE_REF(size);
    *size = map->size;
    return 0;
}

/* Works in either phase and accepts null. The entries go first, since they are reached through the
   table, and the record goes last. */
int vrix_map_free(struct vrix_map *map)
{
    if (map == NULL) {
        return 0;
    }
    for (uint32_t i = 0; i < map->capacity && map->table != NULL; i++) {
        VRIX_GUARD(free_entry(&map->table[i]));
    }
    if (map->table != NULL) {
        VRIX_GUARD(table_free(&map->table, map->capacity));
    }
    uint8_t *record = (uint8_t *) map;
    return vrix_free_object(&record, sizeof(struct vrix_map));
}

/* Keeps the iterator's invariant: index rests on an occupied slot, or done is set. */
static void iterator_advance(struct vrix_map_iterator *iter)
{
    const struct vrix_map *map = iter->map;
    while (iter->index < map->capacity && map->table[iter->index].key.size == 0) {
        iter->index++;
    }
    if (iter->index >= map->capacity) {
        iter->done = true;
    }
}

/* Values come out in slot order, not in the order they were stored. Do not carry an iterator
   across an unlock, because a rebuild moves pairs to other slots. */
int vrix_map_iterator_init(struct vrix_map_iterator *iter, const struct vrix_map *map)
{
    VRIX_ENSURE_REF(iter);
    VRIX_ENSURE_REF(map);
    VRIX_ENSURE(map->immutable, VRIX_ERR_MAP_MUTABLE);
    *iter = (struct vrix_map_iterator) { .map = map, .index = 0 };
    /* Skips leading empty slots, so has_next is right at once, even for an empty map. */
    iterator_advance(iter);
    return 0;
}

bool vrix_map_iterator_has_next(const struct vrix_map_iterator *iter)
{
    return iter != NULL && !iter->done;
}

int vrix_map_iterator_next(struct vrix_map_iterator *iter, struct vrix_blob *value)
{
    VRIX_ENSURE_REF(iter);
    VRIX_ENSURE_REF(iter->map);
    VRIX_ENSURE_REF(value);
    VRIX_ENSURE(iter->map->immutable, VRIX_ERR_MAP_MUTABLE);
    VRIX_ENSURE(!iter->done && iter->index < iter->map->capacity, VRIX_ERR_ARRAY_INDEX_OOB);
    const struct vrix_map_entry *entry = &iter->map->table[iter->index];
    VRIX_GUARD(vrix_blob_init(value, entry->value.data, entry->value.size));
    iter->index++;
    iterator_advance(iter);
    return 0;
}
