/* Open-addressing hash table from byte strings to byte strings, read-only once completed. */
#ifndef VRIX_MAP_H
#define VRIX_MAP_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pairs of byte blobs sit in a single table array, and the immutable flag splits a map's life into
   filling and reading. Callers fill it through vrix_map_add or vrix_map_put, complete it, then use
   vrix_map_lookup or walk it with vrix_map_iterator; vrix_map_unlock is the way back to filling. */
struct vrix_map_entry {
    struct vrix_blob key;
    struct vrix_blob value;
};

struct vrix_map {
    uint32_t capacity;
    uint32_t size;
    bool immutable;
    struct vrix_map_entry *table;
};

struct vrix_map_iterator {
    /* Borrowed through a const pointer, so the map has to outlive the iterator. */
    const struct vrix_map *map;
    uint32_t index;
    bool done;
};

struct vrix_map *vrix_map_new(void);
struct vrix_map *vrix_map_new_with_initial_capacity(uint32_t capacity);
int vrix_map_add(struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value);
int vrix_map_put(struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value);
int vrix_map_complete(struct vrix_map *map);
int vrix_map_unlock(struct vrix_map *map);
/* Absence is told through key_found, apart from the int result. */
int vrix_map_lookup(const struct vrix_map *map, struct vrix_blob *key, struct vrix_blob *value, bool *key_found);
int vrix_map_size(const struct vrix_map *map, uint32_t *size);
int vrix_map_free(struct vrix_map *map);
int vrix_map_iterator_init(struct vrix_map_iterator *iter, const struct vrix_map *map);
bool vrix_map_iterator_has_next(const struct vrix_map_iterator *iter);
int vrix_map_iterator_next(struct vrix_map_iterator *iter, struct vrix_blob *value);

#ifdef __cplusplus
}
#endif

#endif
