/*
 * Maps untyped keys to untyped values, with hashing, equality and destruction supplied by the
 * caller as function pointers at init. Entries can be reached by key, by a callback over the whole
 * table, or by an iterator. The lower part of the header offers ready-made callbacks for common
 * key types, and the hash and equality functions chosen have to agree with each other.
 */
#ifndef NVX_COMMON_HASH_TABLE_H
#define NVX_COMMON_HASH_TABLE_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

/* The three flags are separate bits so that a foreach callback can combine them in its return
   value: CONTINUE | DELETE is 1 | 2 = 3. A return of 0 sets none of them. */
#define NVX_COMMON_HASH_TABLE_ITER_CONTINUE (1 << 0)
#define NVX_COMMON_HASH_TABLE_ITER_DELETE (1 << 1)
#define NVX_COMMON_HASH_TABLE_ITER_ERROR (1 << 2)
#define NVX_HASH_TABLE_ITER_CONTINUE NVX_COMMON_HASH_TABLE_ITER_CONTINUE
#define NVX_HASH_TABLE_ITER_DELETE NVX_COMMON_HASH_TABLE_ITER_DELETE
#define NVX_HASH_TABLE_ITER_ERROR NVX_COMMON_HASH_TABLE_ITER_ERROR

/* Open addressing with Robin Hood insertion and backward-shift deletion. */
struct nvx_hash_table {
    /* The struct holds just this pointer, so a plain assignment makes two tables share one state;
       cleaning up both would act on the same state twice. */
    struct hash_table_state *p_impl;
};

/* A key and value inside a slot. Callers may change value in place, never key. */
struct nvx_hash_element {
    /* The slot depends on the key's hash, so a key altered in place could no longer be found by
       lookup. */
    const void *key;
    void *value;
};

enum nvx_hash_iter_status {
    NVX_HASH_ITER_STATUS_DONE = 0,
    NVX_HASH_ITER_STATUS_DELETE_CALLED = 1,
    NVX_HASH_ITER_STATUS_READY_FOR_USE = 2,
};

struct nvx_hash_iter {
    const struct nvx_hash_table *map;
    /* Held by value, unlike the pointer that find hands out: assigning to element.value here
       changes the iterator's copy and not the slot. */
    struct nvx_hash_element element;
    size_t slot;
    size_t limit;
    enum nvx_hash_iter_status status;
};

/* Keys that the equality function calls equal must give the same hash, or a lookup can miss an
   entry that is present. */
typedef uint64_t(nvx_hash_fn)(const void *key);
typedef bool(nvx_hash_callback_eq_fn)(const void *a, const void *b);
typedef void(nvx_hash_callback_destroy_fn)(void *key_or_value);

NVX_COMMON_API int nvx_hash_table_init(
    struct nvx_hash_table *map,
    struct nvx_allocator *alloc,
    size_t size,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn);
NVX_COMMON_API void nvx_hash_table_clean_up(struct nvx_hash_table *map);
NVX_COMMON_API void nvx_hash_table_swap(struct nvx_hash_table *a, struct nvx_hash_table *b);
NVX_COMMON_API void nvx_hash_table_clear(struct nvx_hash_table *map);
NVX_COMMON_API size_t nvx_hash_table_get_entry_count(const struct nvx_hash_table *map);
/* Number of slots (for tests and diagnostics). */
NVX_COMMON_API size_t nvx_hash_table_get_slot_count(const struct nvx_hash_table *map);

/* The element pointer leads into a slot. Robin Hood insertion and backward-shift deletion both
   move entries between slots, so do not keep it across a later insert or removal. */
NVX_COMMON_API int nvx_hash_table_find(const struct nvx_hash_table *map, const void *key, struct nvx_hash_element **p_elem);
/* Takes no value, so a caller that adds a key this way stores the value through p_elem. */
NVX_COMMON_API int nvx_hash_table_create(
    struct nvx_hash_table *map,
    const void *key,
    struct nvx_hash_element **p_elem,
    int *was_created);
NVX_COMMON_API int nvx_hash_table_put(struct nvx_hash_table *map, const void *key, void *value, int *was_created);
NVX_COMMON_API int nvx_hash_table_remove(
    struct nvx_hash_table *map,
    const void *key,
    struct nvx_hash_element *p_value,
    int *was_present);
NVX_COMMON_API int nvx_hash_table_remove_element(struct nvx_hash_table *map, struct nvx_hash_element *p_value);
NVX_COMMON_API int nvx_hash_table_foreach(
    struct nvx_hash_table *map,
    int (*callback)(void *context, struct nvx_hash_element *p_element),
    void *context);
NVX_COMMON_API bool nvx_hash_table_eq(
    const struct nvx_hash_table *a,
    const struct nvx_hash_table *b,
    nvx_hash_callback_eq_fn *value_eq);

/* Returned by value, so it needs no clean-up call. The usual loop begins here, runs while
   nvx_hash_iter_done is false and advances with nvx_hash_iter_next. */
NVX_COMMON_API struct nvx_hash_iter nvx_hash_iter_begin(const struct nvx_hash_table *map);
NVX_COMMON_API bool nvx_hash_iter_done(const struct nvx_hash_iter *iter);
NVX_COMMON_API void nvx_hash_iter_next(struct nvx_hash_iter *iter);
NVX_COMMON_API void nvx_hash_iter_delete(struct nvx_hash_iter *iter, bool destroy_contents);

NVX_COMMON_API bool nvx_hash_table_is_valid(const struct nvx_hash_table *map);
NVX_COMMON_API bool nvx_hash_iter_is_valid(const struct nvx_hash_iter *iter);

/* Standard hash functions. */
NVX_COMMON_API uint64_t nvx_hash_c_string(const void *item);
NVX_COMMON_API uint64_t nvx_hash_string(const void *item);
NVX_COMMON_API uint64_t nvx_hash_byte_cursor_ptr(const void *item);
NVX_COMMON_API uint64_t nvx_hash_ptr(const void *item);
NVX_COMMON_API uint64_t nvx_hash_combine(uint64_t item1, uint64_t item2);

/* Standard equality and destroy functions. */
NVX_COMMON_API bool nvx_hash_callback_c_str_eq(const void *a, const void *b);
NVX_COMMON_API bool nvx_hash_callback_string_eq(const void *a, const void *b);
NVX_COMMON_API void nvx_hash_callback_string_destroy(void *a);
NVX_COMMON_API bool nvx_ptr_eq(const void *a, const void *b);
NVX_COMMON_API bool nvx_hash_compare_uint64_t_eq(const void *a, const void *b);

NVX_EXTERN_C_END

#endif
