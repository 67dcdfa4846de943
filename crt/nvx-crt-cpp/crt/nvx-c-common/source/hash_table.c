/*
 * Implements a hash table with open addressing and Robin Hood probing in one block of memory: a
 * header followed by a power-of-two array of slots. A key's hash, masked, gives its home slot;
 * entries that collide move on to the following slots, and their cached hash tells how far they
 * have strayed. Lookup, insertion, removal and iteration all depend on that distance order, and on
 * at least one slot staying empty. Growth allocates a new block and re-places the entries. Keys
 * and values are stored as pointers, and optional destroy callbacks release them.
 */
#include <nvx/common/hash_table.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>

#include <string.h>

/* lookup3 hashlittle2 (little-endian byte order), read byte by byte so alignment never matters. */
#define HASH_ROT(x, k) (((x) << (k)) | ((x) >> (32 - (k))))
/* The arguments are modified and evaluated several times, so they must be plain uint32_t
   variables. Unsigned wrap-around is part of the algorithm. */
#define HASH_MIX(a, b, c)                                                                                              \
    do {                                                                                                               \
        a -= c;                                                                                                        \
        a ^= HASH_ROT(c, 4);                                                                                           \
        c += b;                                                                                                        \
        b -= a;                                                                                                        \
        b ^= HASH_ROT(a, 6);                                                                                           \
        a += c;                                                                                                        \
        c -= b;                                                                                                        \
        c ^= HASH_ROT(b, 8);                                                                                           \
        b += a;                                                                                                        \
        a -= c;                                                                                                        \
        a ^= HASH_ROT(c, 16);                                                                                          \
        c += b;                                                                                                        \
        b -= a;                                                                                                        \
        b ^= HASH_ROT(a, 19);                                                                                          \
        a += c;                                                                                                        \
        c -= b;                                                                                                        \
        c ^= HASH_ROT(b, 4);                                                                                           \
        b += a;                                                                                                        \
    } while (0)
#define HASH_FINAL(a, b, c)                                                                                            \
    do {                                                                                                               \
        c ^= b;                                                                                                        \
        c -= HASH_ROT(b, 14);                                                                                          \
        a ^= c;                                                                                                        \
        a -= HASH_ROT(c, 11);                                                                                          \
        b ^= a;                                                                                                        \
        b -= HASH_ROT(a, 25);                                                                                          \
        c ^= b;                                                                                                        \
        c -= HASH_ROT(b, 16);                                                                                          \
        a ^= c;                                                                                                        \
        a -= HASH_ROT(c, 4);                                                                                           \
        b ^= a;                                                                                                        \
        b -= HASH_ROT(a, 14);                                                                                          \
        c ^= b;                                                                                                        \
        c -= HASH_ROT(b, 24);                                                                                          \
    } while (0)

/* Exposed (not in a public header) so tests can check it against the published lookup3 vectors. */
void nvx_common_private_hashlittle2(const void *key, size_t length, uint32_t *pc, uint32_t *pb);

void nvx_common_private_hashlittle2(const void *key, size_t length, uint32_t *pc, uint32_t *pb) {
    uint32_t a, b, c;
    /* Both seeds enter at the start, through pc and pb, and the same two variables carry the
       results out again. */
    a = b = c = 0xdeadbeef + ((uint32_t)length) + *pc;
    c += *pb;

    const uint8_t *k = key;
    /* Stops with 1 to 12 bytes left for any non-empty key, so a key of exactly 12 bytes goes
       straight to the switch and the last block gets the final mixing. */
    while (length > 12) {
        a += k[0] + ((uint32_t)k[1] << 8) + ((uint32_t)k[2] << 16) + ((uint32_t)k[3] << 24);
        b += k[4] + ((uint32_t)k[5] << 8) + ((uint32_t)k[6] << 16) + ((uint32_t)k[7] << 24);
        c += k[8] + ((uint32_t)k[9] << 8) + ((uint32_t)k[10] << 16) + ((uint32_t)k[11] << 24);
        HASH_MIX(a, b, c);
        length -= 12;
        k += 12;
    }

    /* Each case adds one byte and falls through to the lower ones, so no byte past the end of the
       key is read. With 6 bytes left, bytes 5 and 4 go into b and bytes 3 to 0 into a. */
    switch (length) {
        case 12:
            c += ((uint32_t)k[11]) << 24;
            /* fall through */
        case 11:
            c += ((uint32_t)k[10]) << 16;
            /* fall through */
        case 10:
            c += ((uint32_t)k[9]) << 8;
            /* fall through */
        case 9:
            c += k[8];
            /* fall through */
        case 8:
            b += ((uint32_t)k[7]) << 24;
            /* fall through */
        case 7:
            b += ((uint32_t)k[6]) << 16;
            /* fall through */
        case 6:
            b += ((uint32_t)k[5]) << 8;
            /* fall through */
        case 5:
            b += k[4];
            /* fall through */
        case 4:
            a += ((uint32_t)k[3]) << 24;
            /* fall through */
        case 3:
            a += ((uint32_t)k[2]) << 16;
            /* fall through */
        case 2:
            a += ((uint32_t)k[1]) << 8;
            /* fall through */
        case 1:
            a += k[0];
            break;
        case 0:
            /* Nothing left to mix: the seeds alone decide. */
            *pc = c;
            *pb = b;
            return;
    }
    HASH_FINAL(a, b, c);
    *pc = c;
    *pb = b;
}

/* Joins the two 32-bit results into one 64-bit hash, with c as the low half. The table masks off
   the low bits, so c decides the home slot. */
static uint64_t s_hash_bytes(const void *bytes, size_t len, uint32_t first_seed, uint32_t second_seed) {
    uint32_t c = first_seed;
    uint32_t b = second_seed;
    nvx_common_private_hashlittle2(bytes, len, &c, &b);
    return ((uint64_t)b << 32) | c;
}

uint64_t nvx_hash_c_string(const void *item) {
    const char *str = item;
    return s_hash_bytes(str, strlen(str), 0x885a308d, 0x3243f6a8);
}

/* Uses the same seeds as the C string and byte cursor versions, so equal bytes hash alike in all
   three forms. */
uint64_t nvx_hash_string(const void *item) {
    const struct nvx_string *str = item;
    return s_hash_bytes(str->bytes, str->len, 0x885a308d, 0x3243f6a8);
}

uint64_t nvx_hash_byte_cursor_ptr(const void *item) {
    const struct nvx_byte_cursor *cur = item;
    return s_hash_bytes(cur->ptr, cur->len, 0x885a308d, 0x3243f6a8);
}

uint64_t nvx_hash_ptr(const void *item) {
    /* Hashes the address held in item, not the memory it points to. Two equal objects at different
       addresses are therefore different keys, which matches nvx_ptr_eq. */
    return s_hash_bytes(&item, sizeof(item), 0x28aed2a6, 0x2b7e1516);
}

uint64_t nvx_hash_combine(uint64_t item1, uint64_t item2) {
    /* One value is hashed as data and the other supplies the seeds, so the order of the arguments
       matters. */
    return s_hash_bytes(&item1, sizeof(item1), (uint32_t)(item2 >> 32), (uint32_t)item2);
}

bool nvx_hash_callback_c_str_eq(const void *a, const void *b) {
    return strcmp(a, b) == 0;
}

bool nvx_hash_callback_string_eq(const void *a, const void *b) {
    return nvx_string_eq(a, b);
}

void nvx_hash_callback_string_destroy(void *a) {
    nvx_string_destroy(a);
}

bool nvx_ptr_eq(const void *a, const void *b) {
    return a == b;
}

bool nvx_hash_compare_uint64_t_eq(const void *a, const void *b) {
    /* Compares the numbers behind the pointers, so both keys must point to readable uint64_t
       values. */
    return *(const uint64_t *)a == *(const uint64_t *)b;
}

/* ---- table ---- */

struct hash_table_entry {
    struct nvx_hash_element element;
    uint64_t hash_code; /* 0 marks an empty slot */
};

/* The size field is the number of slots, a power of two, and mask is size - 1, so that masking
   replaces a division. The max_load field is the number of entries allowed before the table grows. */
struct hash_table_state {
    nvx_hash_fn *hash_fn;
    nvx_hash_callback_eq_fn *equals_fn;
    nvx_hash_callback_destroy_fn *destroy_key_fn;
    nvx_hash_callback_destroy_fn *destroy_value_fn;
    struct nvx_allocator *alloc;
    size_t size;
    size_t entry_count;
    size_t max_load;
    size_t mask;
    double max_load_factor;
    struct hash_table_entry slots[];
};

static int s_required_bytes(size_t size, size_t *required_bytes) {
    size_t slot_bytes = 0;
    if (nvx_mul_size_checked(size, sizeof(struct hash_table_entry), &slot_bytes)) {
        return NVX_OP_ERR;
    }
    return nvx_add_size_checked(slot_bytes, sizeof(struct hash_table_state), required_bytes);
}

static void s_update_template_size(struct hash_table_state *state, size_t size) {
    state->size = size;
    size_t by_factor = (size_t)((double)size * state->max_load_factor);
    /* Capping the load at size - 1 keeps one slot empty, which is what ends the probe loops. Size
       2 allows min(1, 1) = 1 entry, and size 64 allows min(60, 63) = 60. */
    state->max_load = by_factor < size - 1 ? by_factor : size - 1;
    state->mask = size - 1;
}

static uint64_t s_hash_for(const struct hash_table_state *state, const void *key) {
    if (key == NULL) {
        /* A null key gets a fixed hash, so the user's hash function is not called with null. A
           real key with the same hash is still told apart by s_safe_eq_check. */
        return 42;
    }
    uint64_t hash_code = state->hash_fn(key);
    /* Zero marks an empty slot, so a key that hashes to 0 is stored under 1 instead. */
    return hash_code ? hash_code : 1;
}

/* Settles identical pointers and a null on one side by itself, so the callback sees two different
   non-null pointers. The callback cannot make a key unequal to itself. */
static bool s_safe_eq_check(nvx_hash_callback_eq_fn *equals_fn, const void *a, const void *b) {
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL) {
        return false;
    }
    return equals_fn(a, b);
}

static bool s_hash_keys_eq(const struct hash_table_state *state, const void *a, const void *b) {
    return s_safe_eq_check(state->equals_fn, a, b);
}

static size_t s_index_for(const struct hash_table_state *state, const struct hash_table_entry *entry) {
    return (size_t)(entry - state->slots);
}

/* Probe distance of the entry in slot index from its home slot. */
static size_t s_distance(const struct hash_table_state *state, size_t index) {
    /* The mask makes the subtraction work across the end of the array: with 8 slots, home 6 and
       index 1, the result is (1 - 6) & 7 = 3 steps. */
    return (index - (size_t)(state->slots[index].hash_code & state->mask)) & state->mask;
}

int nvx_hash_table_init(
    struct nvx_hash_table *map,
    struct nvx_allocator *alloc,
    size_t size,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn) {
    NVX_FATAL_PRECONDITION(map != NULL);
    NVX_FATAL_PRECONDITION(alloc != NULL);
    NVX_FATAL_PRECONDITION(hash_fn != NULL);
    NVX_FATAL_PRECONDITION(equals_fn != NULL);

    size_t slot_count = 0;
    /* The size asked for counts slots, not entries, and is rounded up: 5 becomes 8. The minimum of
       2 is needed because one slot must stay empty. */
    if (nvx_round_up_to_power_of_two(size < 2 ? 2 : size, &slot_count)) {
        return NVX_OP_ERR;
    }
    size_t required_bytes = 0;
    if (s_required_bytes(slot_count, &required_bytes)) {
        return NVX_OP_ERR;
    }
    /* Zeroed memory makes every slot empty, since a hash of 0 means unused. */
    struct hash_table_state *state = nvx_mem_calloc(alloc, 1, required_bytes);
    if (!state) {
        /* Clean-up of a table whose set-up failed does nothing. */
        map->p_impl = NULL;
        return NVX_OP_ERR;
    }
    state->hash_fn = hash_fn;
    state->equals_fn = equals_fn;
    state->destroy_key_fn = destroy_key_fn;
    state->destroy_value_fn = destroy_value_fn;
    state->alloc = alloc;
    state->max_load_factor = 0.95;
    s_update_template_size(state, slot_count);
    map->p_impl = state;
    return NVX_OP_SUCCESS;
}

void nvx_hash_table_clean_up(struct nvx_hash_table *map) {
    struct hash_table_state *state = map->p_impl;
    if (!state) {
        return;
    }
    /* The entries must be cleared while the block is still there, because the destroy callbacks
       and slots live in it. Setting p_impl to null afterwards makes a second clean-up harmless. */
    nvx_hash_table_clear(map);
    nvx_mem_release(state->alloc, state);
    map->p_impl = NULL;
}

/* Exchanges whole tables, including their callbacks and allocators, without touching an entry.
   Element pointers stay valid but now belong to the other map. */
void nvx_hash_table_swap(struct nvx_hash_table *a, struct nvx_hash_table *b) {
    struct hash_table_state *tmp = a->p_impl;
    a->p_impl = b->p_impl;
    b->p_impl = tmp;
}

void nvx_hash_table_clear(struct nvx_hash_table *map) {
    struct hash_table_state *state = map->p_impl;
    if (!state) {
        /* A table whose set-up ran out of memory holds nothing. */
        return;
    }
    /* The slots are walked only if there is something to destroy. The table still lists the
       destroyed entries until the memset below, so the callbacks must not use it. */
    if (state->destroy_key_fn || state->destroy_value_fn) {
        for (size_t i = 0; i < state->size; ++i) {
            struct hash_table_entry *entry = &state->slots[i];
            if (!entry->hash_code) {
                continue;
            }
            if (state->destroy_key_fn) {
                state->destroy_key_fn((void *)entry->element.key);
            }
            if (state->destroy_value_fn) {
                state->destroy_value_fn(entry->element.value);
            }
        }
    }
    /* The slot array keeps its size, so refilling the table to the same level needs no new memory. */
    memset(state->slots, 0, sizeof(*state->slots) * state->size);
    state->entry_count = 0;
}

size_t nvx_hash_table_get_entry_count(const struct nvx_hash_table *map) {
    return map->p_impl ? map->p_impl->entry_count : 0;
}

size_t nvx_hash_table_get_slot_count(const struct nvx_hash_table *map) {
    return map->p_impl->size;
}

/* The entry holding the key, or null. */
static struct hash_table_entry *s_find_entry(struct hash_table_state *state, uint64_t hash_code, const void *key) {
    size_t index = (size_t)(hash_code & state->mask);
    size_t probe_distance = 0;
    while (true) {
        struct hash_table_entry *entry = &state->slots[index];
        if (entry->hash_code == 0) {
            return NULL;
        }
        /* The stored hash is compared first, which avoids most calls to the equality callback for
           keys that merely share a slot. */
        if (entry->hash_code == hash_code && s_hash_keys_eq(state, key, entry->element.key)) {
            return entry;
        }
        /* Insertion never leaves an entry behind one that is closer to its home. With 8 slots and
           a key whose home is 2, meeting an entry of distance 0 in slot 4 after two steps proves
           that the key is absent. */
        if (s_distance(state, index) < probe_distance) {
            /* A richer resident: the key would have been placed before it. */
            return NULL;
        }
        index = (index + 1) & state->mask;
        probe_distance++;
        if (probe_distance > state->size) {
            return NULL;
        }
    }
}

/* Reports success whether or not the key exists; a null *p_elem means it was not found. The
   returned pointer leads into the slot array, so a later insertion or removal may move or
   overwrite what it refers to. */
int nvx_hash_table_find(const struct nvx_hash_table *map, const void *key, struct nvx_hash_element **p_elem) {
    struct hash_table_state *state = map->p_impl;
    if (!state) {
        *p_elem = NULL;
        return NVX_OP_SUCCESS;
    }
    uint64_t hash_code = s_hash_for(state, key);
    struct hash_table_entry *entry = s_find_entry(state, hash_code, key);
    *p_elem = entry ? &entry->element : NULL;
    return NVX_OP_SUCCESS;
}

/* Robin Hood placement; returns the slot where the new entry first landed. */
static struct hash_table_entry *s_emplace_item(
    struct hash_table_state *state,
    struct hash_table_entry entry,
    size_t probe_idx) {
    struct hash_table_entry *rval = NULL;
    size_t index = (size_t)(entry.hash_code & state->mask);
    (void)probe_idx;
    size_t distance = 0;
    /* Relies on an empty slot to end the loop, so callers must make room first. The key must not
       be in the table already, since no equality check is made here. */
    while (state->slots[index].hash_code != 0) {
        size_t resident_distance = s_distance(state, index);
        /* The entry farther from home takes the slot, and the displaced one travels on. Suppose
           slots 1 and 2 hold entries at home and the new one also has home 1: it reaches slot 2
           with distance 1, evicts the entry of distance 0, and that one moves to slot 3. On a tie
           the resident stays. */
        if (resident_distance < distance) {
            struct hash_table_entry victim = state->slots[index];
            state->slots[index] = entry;
            /* Set once only, because later swaps place displaced entries and the caller wants the
               slot of its own. */
            if (!rval) {
                rval = &state->slots[index];
            }
            entry = victim;
            distance = resident_distance;
        }
        index = (index + 1) & state->mask;
        distance++;
    }
    state->slots[index] = entry;
    if (!rval) {
        rval = &state->slots[index];
    }
    return rval;
}

/* Doubles the slot array in a fresh block and swaps it in once all entries have been placed.
   Element pointers handed out earlier become invalid, as the old block is released. */
static int s_expand_table(struct nvx_hash_table *map) {
    struct hash_table_state *old_state = map->p_impl;
    size_t new_size = 0;
    if (nvx_mul_size_checked(old_state->size, 2, &new_size)) {
        return NVX_OP_ERR;
    }
    size_t required_bytes = 0;
    if (s_required_bytes(new_size, &required_bytes)) {
        return NVX_OP_ERR;
    }
    struct hash_table_state *new_state = nvx_mem_calloc(old_state->alloc, 1, required_bytes);
    if (!new_state) {
        /* The table stays as it was, entries and all. */
        return NVX_OP_ERR;
    }
    *new_state = *old_state;
    /* The assignment above copies the header but not the slots, so callbacks, allocator and entry
       count carry over. Size, mask and load limit must be renewed before the first placement,
       which depends on the new mask. */
    s_update_template_size(new_state, new_size);
    for (size_t i = 0; i < old_state->size; ++i) {
        struct hash_table_entry entry = old_state->slots[i];
        if (entry.hash_code) {
            /* The cached hash is reused, so growth calls neither the hash function nor the
               equality callback. */
            s_emplace_item(new_state, entry, 0);
        }
    }
    map->p_impl = new_state;
    nvx_mem_release(new_state->alloc, old_state);
    return NVX_OP_SUCCESS;
}

/* Finds the key or adds it with a null value, and hands back the element so the caller can fill it
   in. For an existing key the stored key pointer is left alone and no destroy callback runs. */
int nvx_hash_table_create(
    struct nvx_hash_table *map,
    const void *key,
    struct nvx_hash_element **p_elem,
    int *was_created) {
    struct hash_table_state *state = map->p_impl;
    if (!state) {
        /* Its set-up failed: nothing can be added until it is set up again. */
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    uint64_t hash_code = s_hash_for(state, key);

    /* Looking first means that asking for an existing key never makes the table grow. */
    struct hash_table_entry *entry = s_find_entry(state, hash_code, key);
    if (entry) {
        if (p_elem) {
            *p_elem = &entry->element;
        }
        if (was_created) {
            *was_created = 0;
        }
        return NVX_OP_SUCCESS;
    }

    if (state->entry_count == SIZE_MAX) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    /* Room is made before the entry is counted, so a failed growth leaves the count correct. A
       table of 2 slots has a limit of 1, and its second entry makes it grow to 4. */
    if (state->entry_count + 1 > state->max_load) {
        if (s_expand_table(map)) {
            return NVX_OP_ERR;
        }
        /* Growth released the old block, so the state must be read again from the map. */
        state = map->p_impl;
    }
    state->entry_count++;

    struct hash_table_entry new_entry = {.element = {.key = key, .value = NULL}, .hash_code = hash_code};
    entry = s_emplace_item(state, new_entry, 0);
    if (p_elem) {
        *p_elem = &entry->element;
    }
    if (was_created) {
        *was_created = 1;
    }
    return NVX_OP_SUCCESS;
}

int nvx_hash_table_put(struct nvx_hash_table *map, const void *key, void *value, int *was_created) {
    struct nvx_hash_element *p_elem = NULL;
    int was_created_fallback = 0;
    if (!was_created) {
        /* A local variable stands in when the caller passes null, because the test after the
           creation needs the answer. */
        was_created = &was_created_fallback;
    }
    if (nvx_hash_table_create(map, key, &p_elem, was_created)) {
        return NVX_OP_ERR;
    }
    if (!*was_created) {
        struct hash_table_state *state = map->p_impl;
        /* The old key is destroyed only if it is a different pointer, since the same pointer is
           about to be stored again. The table then holds the new key pointer, even though both
           keys compare equal. */
        if (p_elem->key != key && state->destroy_key_fn) {
            state->destroy_key_fn((void *)p_elem->key);
        }
        if (state->destroy_value_fn) {
            state->destroy_value_fn(p_elem->value);
        }
    }
    p_elem->key = key;
    p_elem->value = value;
    return NVX_OP_SUCCESS;
}

/* Backward-shift deletion; returns the index of the slot finally cleared. */
static size_t s_remove_entry(struct hash_table_state *state, struct hash_table_entry *entry) {
    state->entry_count--;
    size_t replace_index = s_index_for(state, entry);
    /* Pulls the following entries back by one slot until it meets an empty slot or an entry
       already at home, which must not move in front of its home. If slots 2, 3 and 4 hold homes 2,
       2 and 3 and slot 5 is empty, removing slot 2 shifts the other two back and clears slot 4.
       This keeps the probe order intact without deletion markers. */
    while (true) {
        size_t next_index = (replace_index + 1) & state->mask;
        if (state->slots[next_index].hash_code == 0 || s_distance(state, next_index) == 0) {
            break;
        }
        state->slots[replace_index] = state->slots[next_index];
        replace_index = next_index;
    }
    memset(&state->slots[replace_index], 0, sizeof(state->slots[replace_index]));
    return replace_index;
}

int nvx_hash_table_remove(
    struct nvx_hash_table *map,
    const void *key,
    struct nvx_hash_element *p_value,
    int *was_present) {
    struct hash_table_state *state = map->p_impl;
    int ignored;
    if (!was_present) {
        was_present = &ignored;
    }
    /* A table whose set-up failed (or that was cleaned up) holds nothing, as find already answers. */
    if (!state) {
        *was_present = 0;
        return NVX_OP_SUCCESS;
    }
    uint64_t hash_code = s_hash_for(state, key);
    struct hash_table_entry *entry = s_find_entry(state, hash_code, key);
    if (!entry) {
        *was_present = 0;
        return NVX_OP_SUCCESS;
    }
    *was_present = 1;
    /* With p_value the key and value pass to the caller and no destroy callback runs. Without it
       the callbacks run now, before the shift overwrites the slot. */
    if (p_value) {
        *p_value = entry->element;
    } else {
        if (state->destroy_key_fn) {
            state->destroy_key_fn((void *)entry->element.key);
        }
        if (state->destroy_value_fn) {
            state->destroy_value_fn(entry->element.value);
        }
    }
    s_remove_entry(state, entry);
    return NVX_OP_SUCCESS;
}

int nvx_hash_table_remove_element(struct nvx_hash_table *map, struct nvx_hash_element *p_value) {
    struct hash_table_state *state = map->p_impl;
    /* Computes the slot from the element's address, so p_value must be the pointer given by find
       or create, not a copy such as the one in an iterator. The destroy callbacks are not run. */
    struct hash_table_entry *entry = NVX_CONTAINER_OF(p_value, struct hash_table_entry, element);
    s_remove_entry(state, entry);
    return NVX_OP_SUCCESS;
}

int nvx_hash_table_foreach(
    struct nvx_hash_table *map,
    int (*callback)(void *context, struct nvx_hash_element *p_element),
    void *context) {
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(map); !nvx_hash_iter_done(&iter); nvx_hash_iter_next(&iter)) {
        /* The callback receives the iterator's copy of the element, so assigning to its key or
           value does not change the table. */
        int rv = callback(context, &iter.element);
        if (rv & NVX_COMMON_HASH_TABLE_ITER_ERROR) {
            int error = nvx_last_error();
            /* An error code already recorded is kept; the unknown code is raised only if none is
               set. */
            if (error == NVX_ERROR_SUCCESS) {
                nvx_raise_error(NVX_ERROR_UNKNOWN);
            }
            return NVX_OP_ERR;
        }
        if (rv & NVX_COMMON_HASH_TABLE_ITER_DELETE) {
            /* Contents are not destroyed here, so a callback that asks for deletion keeps
               responsibility for the key and value. */
            nvx_hash_iter_delete(&iter, false);
        }
        /* Deletion and continuation are separate flags: returning the delete flag alone removes
           the element and ends the loop, still with success. */
        if (!(rv & NVX_COMMON_HASH_TABLE_ITER_CONTINUE)) {
            break;
        }
    }
    return NVX_OP_SUCCESS;
}

bool nvx_hash_table_eq(
    const struct nvx_hash_table *a,
    const struct nvx_hash_table *b,
    nvx_hash_callback_eq_fn *value_eq) {
    /* Keys are unique within a table, so with equal counts it is enough that each entry of a is
       found in b. The lookup uses the hash and equality functions of b, so the two tables should
       agree on them. */
    if (nvx_hash_table_get_entry_count(a) != nvx_hash_table_get_entry_count(b)) {
        return false;
    }
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(a); !nvx_hash_iter_done(&iter); nvx_hash_iter_next(&iter)) {
        struct nvx_hash_element *b_element = NULL;
        nvx_hash_table_find(b, iter.element.key, &b_element);
        if (!b_element) {
            return false;
        }
        if (!s_safe_eq_check(value_eq, iter.element.value, b_element->value)) {
            return false;
        }
    }
    return true;
}

/* Moves to the next occupied slot at or after iter->slot (below the limit). */
static void s_get_next_element(struct nvx_hash_iter *iter, size_t start_slot) {
    struct hash_table_state *state = iter->map->p_impl;
    size_t limit = iter->limit;
    for (size_t i = start_slot; i < limit; i++) {
        struct hash_table_entry *entry = &state->slots[i];
        if (entry->hash_code) {
            /* The iterator carries a copy, so the key and value can still be read from it after
               the slot has been overwritten by a deletion. */
            iter->element = entry->element;
            iter->slot = i;
            iter->status = NVX_HASH_ITER_STATUS_READY_FOR_USE;
            return;
        }
    }
    iter->element.key = NULL;
    iter->element.value = NULL;
    iter->slot = iter->limit;
    iter->status = NVX_HASH_ITER_STATUS_DONE;
}

struct nvx_hash_iter nvx_hash_iter_begin(const struct nvx_hash_table *map) {
    struct hash_table_state *state = map->p_impl;
    struct nvx_hash_iter iter;
    memset(&iter, 0, sizeof(iter));
    iter.map = map;
    if (!state) {
        iter.status = NVX_HASH_ITER_STATUS_DONE; /* a table never set up holds nothing */
        return iter;
    }
    /* The slot count is taken once, at the start. Inserting during an iteration is therefore not
       supported: growth would rearrange the entries, and a swap could move one across the current
       position. */
    iter.limit = state->size;
    s_get_next_element(&iter, 0);
    return iter;
}

bool nvx_hash_iter_done(const struct nvx_hash_iter *iter) {
    return iter->status == NVX_HASH_ITER_STATUS_DONE;
}

void nvx_hash_iter_next(struct nvx_hash_iter *iter) {
    /* After a delete the slot was stepped back, so slot + 1 re-examines the shifted entry. */
    s_get_next_element(iter, iter->slot + 1);
}

void nvx_hash_iter_delete(struct nvx_hash_iter *iter, bool destroy_contents) {
    /* Needs a current element, so after one deletion nvx_hash_iter_next must be called before the
       next. */
    NVX_PRECONDITION(iter->status == NVX_HASH_ITER_STATUS_READY_FOR_USE);
    struct hash_table_state *state = iter->map->p_impl;
    if (destroy_contents) {
        if (state->destroy_key_fn) {
            state->destroy_key_fn((void *)iter->element.key);
        }
        if (state->destroy_value_fn) {
            state->destroy_value_fn(iter->element.value);
        }
    }
    size_t last_index = s_remove_entry(state, &state->slots[iter->slot]);

    /*
     * When the shift wrapped around the end of the array, the entry from slot 0 moved to the last slot: it was
     * (or will be) visited already, so the scan stops one slot earlier.
     */
    if (last_index < iter->slot || last_index >= iter->limit) {
        iter->limit--;
    }

    /* Step back so the next call re-examines this slot, which now holds the shifted entry. */
    iter->slot--;
    iter->status = NVX_HASH_ITER_STATUS_DELETE_CALLED;
}

bool nvx_hash_table_is_valid(const struct nvx_hash_table *map) {
    if (!map || !map->p_impl) {
        return false;
    }
    const struct hash_table_state *state = map->p_impl;
    /* Checks the relations the probing code depends on, from the header alone and without looking
       at the slots. Comparing the load factor exactly works because it is assigned from the same
       constant and afterwards only copied. */
    return state->size > 1 && nvx_is_power_of_two(state->size) && state->mask == state->size - 1 &&
           state->entry_count <= state->max_load && state->max_load < state->size &&
           state->max_load_factor == 0.95 && state->hash_fn && state->equals_fn && state->alloc;
}

bool nvx_hash_iter_is_valid(const struct nvx_hash_iter *iter) {
    if (!iter || !iter->map || !iter->map->p_impl) {
        return false;
    }
    const struct hash_table_state *state = iter->map->p_impl;
    /* What counts as valid depends on the status: a ready iterator must stand on an occupied slot,
       and a finished one must stand exactly at its limit. */
    switch (iter->status) {
        case NVX_HASH_ITER_STATUS_READY_FOR_USE:
            return iter->slot < state->size && state->slots[iter->slot].hash_code != 0;
        case NVX_HASH_ITER_STATUS_DELETE_CALLED:
            /* The slot may have stepped back below 0 (wrapping to SIZE_MAX) when slot 0 was deleted. */
            return iter->slot == SIZE_MAX || iter->slot <= iter->limit;
        case NVX_HASH_ITER_STATUS_DONE:
            return iter->slot == iter->limit;
    }
    return false;
}
