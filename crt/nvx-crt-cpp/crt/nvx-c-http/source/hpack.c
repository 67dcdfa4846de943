/*
 * Compresses and expands HTTP/2 header lists in the HPACK format of RFC 7541. Encoder and decoder
 * each own a context whose dynamic table is a ring of recent headers, and both sides must insert,
 * evict and resize in the same order or their indices stop matching. Encoding takes a whole header
 * list and writes each header as an index or a literal, after any pending table-size update.
 * Decoding is a resumable state machine: input may stop at any byte, and progress is kept in the
 * decoder until the next call.
 */
#include <nvx/http/private/hpack.h>

#include <nvx/common/assert.h>
#include <nvx/common/math.h>
#include <nvx/http/http.h>

#include <string.h>

/* The text is pasted between string literals, so it has to be a literal itself, and at least one
   argument must follow it. HPACK_LOG meets both conditions by passing its message through "%s". */
#define HPACK_LOGF(level, ctx, text, ...)                                                                              \
    NVX_LOGF_##level((ctx)->log_subject, "id=%p [HPACK]: " text, (void *)(ctx)->log_id, __VA_ARGS__)
#define HPACK_LOG(level, ctx, text) HPACK_LOGF(level, ctx, "%s", text)

/* Encoder and decoder both start from this size, which is also HTTP/2's default for the header
   table setting. The two ends evict by size, so a different start would make them drop entries at
   different times. */
static const size_t s_hpack_dynamic_table_initial_size = 4096;
/* Also the ring size chosen when an insertion finds a ring of capacity 0. It counts slots, whereas
   the table's limit counts bytes. */
static const size_t s_hpack_dynamic_table_initial_elements = 512;
/* The two users of this cap treat it differently: nvx_hpack_resize_dynamic_table fails above it,
   while the encoder clamps the requested setting down to it. */
static const size_t s_hpack_dynamic_table_max_size = 16 * 1024 * 1024;
static const size_t s_hpack_decoder_scratch_initial_size = 512;
/* "Nothing pending" for the encoder's table-size updates. */
static const size_t s_size_update_none = SIZE_MAX;

/* These values index the two arrays below and are stored as the decoder's literal_type, so enum
   and arrays must keep the same order. */
enum hpack_entry_kind {
    HPACK_ENTRY_INDEXED,
    HPACK_ENTRY_LITERAL_INCREMENTAL_INDEXING,
    HPACK_ENTRY_LITERAL_WITHOUT_INDEXING,
    HPACK_ENTRY_LITERAL_NEVER_INDEXED,
    HPACK_ENTRY_SIZE_UPDATE,
};

/* High bits that mark each kind of entry on the wire. The integer that follows shares this first
   byte, using the low bits counted in the next array: a size update has 0x20 set and 5 bits left
   for the number. */
static const uint8_t s_hpack_entry_starting_bit_pattern[] = {0x80, 0x40, 0x00, 0x10, 0x20};
static const uint8_t s_hpack_entry_num_prefix_bits[] = {7, 6, 4, 4, 5};

/* The INIT state comes first in all three enums and so equals 0. The memset in
   nvx_hpack_decoder_init relies on that to put the integer, string and entry machines at their
   start. */
enum { INTEGER_STATE_INIT, INTEGER_STATE_VALUE };
enum { STRING_STATE_INIT, STRING_STATE_LENGTH, STRING_STATE_VALUE };
enum {
    ENTRY_STATE_INIT,
    ENTRY_STATE_INDEXED,
    ENTRY_STATE_LITERAL_BEGIN,
    ENTRY_STATE_LITERAL_NAME_STRING,
    ENTRY_STATE_LITERAL_VALUE_STRING,
    ENTRY_STATE_SIZE_UPDATE,
};

/* ---- Dynamic table ---- */

static uint64_t s_header_hash(const void *key) {
    const struct nvx_http_header *header = key;
    return nvx_hash_combine(nvx_hash_byte_cursor_ptr(&header->name), nvx_hash_byte_cursor_ptr(&header->value));
}

static bool s_header_eq(const void *a, const void *b) {
    const struct nvx_http_header *left = a;
    const struct nvx_http_header *right = b;
    return nvx_byte_cursor_eq(&left->name, &right->name) && nvx_byte_cursor_eq(&left->value, &right->value);
}

/* Sets up an empty table and, where memory allows, the two lookups that map a header or a name to
   its ring slot. It returns nothing: shortages are recorded in the context as a zero buffer
   capacity or as without_reverse_lookup, and the insert, evict and rebuild code checks for them. */
void nvx_hpack_context_init(
    struct nvx_hpack_context *context,
    struct nvx_allocator *allocator,
    nvx_log_subject_t log_subject,
    const void *log_id) {
    NVX_PRECONDITION(context && allocator);
    memset(context, 0, sizeof(*context));
    context->allocator = allocator;
    context->log_subject = log_subject;
    context->log_id = log_id;
    context->buffer_capacity = s_hpack_dynamic_table_initial_elements;
    context->buffer = nvx_mem_calloc(allocator, context->buffer_capacity, sizeof(struct nvx_http_header));
    if (!context->buffer) {
        /* The first insertion grows the ring again (and fails cleanly if memory is still short). */
        context->buffer_capacity = 0;
    }
    context->max_size = s_hpack_dynamic_table_initial_size;
    int result = nvx_hash_table_init(
        &context->reverse_lookup, allocator, s_hpack_dynamic_table_initial_elements, s_header_hash, s_header_eq, NULL,
        NULL);
    if (result == NVX_OP_SUCCESS) {
        result = nvx_hash_table_init(
            &context->reverse_lookup_name_only, allocator, s_hpack_dynamic_table_initial_elements,
            nvx_hash_byte_cursor_ptr, nvx_byte_cursor_eq_cb, NULL, NULL);
        /* The two lookups exist as a pair or not at all, so the first is undone when the second
           cannot be created. */
        if (result != NVX_OP_SUCCESS) {
            nvx_hash_table_clean_up(&context->reverse_lookup);
        }
    }
    if (result != NVX_OP_SUCCESS) {
        /* Without the lookups the encoder still writes valid blocks, only without dynamic-table references. */
        memset(&context->reverse_lookup, 0, sizeof(context->reverse_lookup));
        memset(&context->reverse_lookup_name_only, 0, sizeof(context->reverse_lookup_name_only));
        context->without_reverse_lookup = true;
    }
}

/* Once the flag is set, inserting, evicting and rebuilding skip the hash tables. The tables are
   emptied as well, because entries freed from now on would otherwise leave keys that point at
   released memory. */
void nvx_hpack_context_drop_reverse_lookup(struct nvx_hpack_context *context) {
    context->without_reverse_lookup = true;
    nvx_hash_table_clear(&context->reverse_lookup);
    nvx_hash_table_clear(&context->reverse_lookup_name_only);
}

/* Maps an entry's age, 0 being the newest, to its place in the ring. With capacity 512 and index_0
   at 510, age 3 lands in slot (510 + 3) % 512 = 1. The capacity must not be 0, which holds
   whenever the table has an entry. */
static struct nvx_http_header *s_slot(const struct nvx_hpack_context *context, size_t age) {
    return &context->buffer[(context->index_0 + age) % context->buffer_capacity];
}

static void s_free_entry(struct nvx_hpack_context *context, struct nvx_http_header *entry) {
    /* The name and value share one allocation that starts at the name, or at the value when the name is empty. */
    void *block = entry->name.len ? (void *)entry->name.ptr : (void *)entry->value.ptr;
    if (entry->name.len || entry->value.len) {
        nvx_mem_release(context->allocator, block);
    }
    memset(entry, 0, sizeof(*entry));
}

/* Releases each stored string block before the ring that holds the pointers to them. Only the
   occupied slots are visited, starting from the newest. The final memset leaves a context with no
   buffer and no elements. */
void nvx_hpack_context_clean_up(struct nvx_hpack_context *context) {
    if (context->buffer) {
        for (size_t i = 0; i < context->num_elements; ++i) {
            s_free_entry(context, s_slot(context, i));
        }
        nvx_mem_release(context->allocator, context->buffer);
    }
    nvx_hash_table_clean_up(&context->reverse_lookup);
    nvx_hash_table_clean_up(&context->reverse_lookup_name_only);
    memset(context, 0, sizeof(*context));
}

/* Size as RFC 7541 counts it, with a fixed 32 added per entry: a 10-byte name with a 5-byte value
   counts as 47. Both peers must use this same formula, since it decides when entries are evicted. */
size_t nvx_hpack_get_header_size(const struct nvx_http_header *header) {
    return header->name.len + header->value.len + 32;
}

size_t nvx_hpack_get_dynamic_table_num_elements(const struct nvx_hpack_context *context) {
    return context->num_elements;
}

size_t nvx_hpack_get_dynamic_table_max_size(const struct nvx_hpack_context *context) {
    return context->max_size;
}

/* Indices start at 1: the static table comes first, then the dynamic entries from newest to
   oldest. With the 61 static entries of RFC 7541, index 62 is the newest dynamic entry. Index 0
   and indices past the oldest entry raise an error and give NULL. The returned pointer refers to
   table storage, so a later insertion or resize can invalidate it. */
const struct nvx_http_header *nvx_hpack_get_header(const struct nvx_hpack_context *context, size_t index) {
    if (index == 0 || index > NVX_HPACK_STATIC_TABLE_SIZE + context->num_elements) {
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        return NULL;
    }
    if (index <= NVX_HPACK_STATIC_TABLE_SIZE) {
        return nvx_hpack_static_table_get(index);
    }
    return s_slot(context, index - NVX_HPACK_STATIC_TABLE_SIZE - 1);
}

/* Inverse of the lookup in nvx_hpack_get_header. The capacity is added before index_0 is
   subtracted so the unsigned value cannot wrap. With capacity 512 and index_0 at 510, slot 1 gives
   (1 + 512 - 510) % 512 = 3, the fourth newest entry, or index 65 after 61 static ones. */
static size_t s_slot_to_index(const struct nvx_hpack_context *context, size_t slot) {
    return NVX_HPACK_STATIC_TABLE_SIZE + 1 +
           (slot + context->buffer_capacity - context->index_0) % context->buffer_capacity;
}

/* Picks the best index for a header, or 0 if not even its name is known. With search_value set,
   the order is a static match on name and value, then a dynamic match on both, then a static name,
   then a dynamic name. Without it, only names are considered. The result shifts with each
   insertion, so it must be used before the table changes. */
size_t nvx_hpack_find_index(
    const struct nvx_hpack_context *context,
    const struct nvx_http_header *header,
    bool search_value,
    bool *found_value) {
    *found_value = false;
    struct nvx_hash_element *elem = NULL;
    size_t static_index = 0;
    if (search_value) {
        bool static_found_value = false;
        /* The static search may come back with an entry that shares only the name. The value is
           therefore compared below, and a name-only hit is kept in static_index as a fallback
           while the dynamic table is tried for a full match. */
        static_index = nvx_hpack_static_table_find(header, true, &static_found_value);
        if (static_index &&
            nvx_byte_cursor_eq(&nvx_hpack_static_table_get(static_index)->value, &header->value)) {
            *found_value = static_found_value;
            return static_index;
        }
        nvx_hash_table_find(&context->reverse_lookup, header, &elem);
        if (elem) {
            /* The hash element carries the slot number itself, stored in the pointer-sized value,
               and not an address. Slots are stored instead of indices because an entry keeps its
               slot while newer insertions change its index. */
            size_t slot = (size_t)(uintptr_t)elem->value;
            *found_value = context->buffer[slot].value.len > 0;
            return s_slot_to_index(context, slot);
        }
    } else {
        bool ignored = false;
        static_index = nvx_hpack_static_table_find(header, false, &ignored);
    }
    if (static_index) {
        return static_index;
    }
    nvx_hash_table_find(&context->reverse_lookup_name_only, &header->name, &elem);
    if (elem) {
        return s_slot_to_index(context, (size_t)(uintptr_t)elem->value);
    }
    return 0;
}

/* Evicts oldest entries until the table's size is at most the target. */
static int s_shrink(struct nvx_hpack_context *context, size_t target) {
    /* Size and element count fall together here, one oldest entry at a time. With a target of 0
       the loop runs until the table is empty, since each entry counts for at least 32. */
    while (context->size > target && context->num_elements > 0) {
        /* The oldest entry sits num_elements - 1 places after the newest. With index_0 at 510, 4
           entries and capacity 512, that is slot 1. */
        size_t slot = (context->index_0 + context->num_elements - 1) % context->buffer_capacity;
        struct nvx_http_header *entry = &context->buffer[slot];
        context->size -= nvx_hpack_get_header_size(entry);
        if (context->without_reverse_lookup) {
            s_free_entry(context, entry);
            context->num_elements--;
            continue;
        }
        /* Has to come before s_free_entry, because finding the key means reading the name and
           value that the entry still owns. */
        if (nvx_hash_table_remove(&context->reverse_lookup, entry, NULL, NULL)) {
            HPACK_LOG(ERROR, context, "Failed to remove header from the reverse lookup table");
            return NVX_OP_ERR;
        }
        struct nvx_hash_element *elem = NULL;
        nvx_hash_table_find(&context->reverse_lookup_name_only, &entry->name, &elem);
        /* Several entries can share a name, but the name lookup holds one slot per name. If that
           slot belongs to another entry, the mapping is still good and must survive this eviction. */
        if (elem && (size_t)(uintptr_t)elem->value == slot) {
            if (nvx_hash_table_remove_element(&context->reverse_lookup_name_only, elem)) {
                HPACK_LOG(ERROR, context, "Failed to remove header from the reverse lookup (name-only) table");
                return NVX_OP_ERR;
            }
        }
        s_free_entry(context, entry);
        context->num_elements--;
    }
    if (context->num_elements == 0) {
        context->index_0 = 0;
    }
    return NVX_OP_SUCCESS;
}

/* Moves the entries into a ring of new_capacity slots, newest at slot 0, and rebuilds both lookups. */
static int s_rebuild_ring(struct nvx_hpack_context *context, size_t new_capacity) {
    NVX_ASSERT(new_capacity >= context->num_elements);
    struct nvx_http_header *new_buffer = NULL;
    if (new_capacity > 0) {
        new_buffer = nvx_mem_calloc(context->allocator, new_capacity, sizeof(struct nvx_http_header));
        if (!new_buffer) {
            return NVX_OP_ERR;
        }
    }
    /* Only the cursor structs are copied. The string blocks stay where they are and now belong to
       the new ring, so they must not be freed along with the old one. */
    for (size_t i = 0; i < context->num_elements; ++i) {
        new_buffer[i] = *s_slot(context, i);
    }
    nvx_mem_release(context->allocator, context->buffer);
    context->buffer = new_buffer;
    context->buffer_capacity = new_capacity;
    context->index_0 = 0;
    if (context->without_reverse_lookup) {
        return NVX_OP_SUCCESS;
    }
    /* Keys in both lookups are pointers into the ring that was just replaced, and their values are
       old slot numbers. Both are wrong after the move, so the tables are refilled from the new
       ring, where slot and age are the same number. */
    nvx_hash_table_clear(&context->reverse_lookup);
    nvx_hash_table_clear(&context->reverse_lookup_name_only);
    for (size_t i = 0; i < context->num_elements; ++i) {
        if (nvx_hash_table_put(&context->reverse_lookup, &new_buffer[i], (void *)(uintptr_t)i, NULL) ||
            nvx_hash_table_put(&context->reverse_lookup_name_only, &new_buffer[i].name, (void *)(uintptr_t)i, NULL)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Adds a copy of the header as the newest entry, evicting old ones first to make room. The caller
   keeps ownership of its strings. The header must not point into this table, because eviction
   could free those strings before they are copied. Success does not mean the header was stored: a
   table of size 0 ignores it and an oversized one just empties the table. */
int nvx_hpack_insert_header(struct nvx_hpack_context *context, const struct nvx_http_header *header) {
    if (context->max_size == 0) {
        return NVX_OP_SUCCESS;
    }
    size_t entry_size = nvx_hpack_get_header_size(header);
    if (entry_size > context->max_size) {
        /* An entry larger than the whole table empties it (RFC 7541 section 4.4); not an error. */
        return s_shrink(context, 0);
    }
    /* The subtraction cannot wrap, since larger entries were handled above. For a 100-byte entry
       and a 4096 limit, the table is cut to at most 3996, so the new total stays within the limit. */
    if (s_shrink(context, context->max_size - entry_size)) {
        return NVX_OP_ERR;
    }
    /* Grows by half, rounded up: 512 becomes 768, and 1 becomes 2. Without the rounding a capacity
       of 1 would stay at 1 and the new entry would overwrite the old one. */
    if (context->num_elements == context->buffer_capacity) {
        size_t new_capacity = context->buffer_capacity == 0
                                  ? s_hpack_dynamic_table_initial_elements
                                  : context->buffer_capacity + (context->buffer_capacity + 1) / 2;
        if (s_rebuild_ring(context, new_capacity)) {
            return NVX_OP_ERR;
        }
    }
    size_t total = header->name.len + header->value.len;
    /* Acquired before index_0 and the counters move, so a failure here leaves the remaining
       entries consistent. A header with empty name and value needs no block, and then NULL is not
       an error. */
    uint8_t *block = total ? nvx_mem_acquire(context->allocator, total) : NULL;
    if (total && !block) {
        return NVX_OP_ERR;
    }
    /* New entries go into the slot before the current newest, wrapping from slot 0 to the last
       one. Existing entries do not move, so the slot numbers in the lookups stay correct. The
       first insertion into an empty ring of 512 uses slot 511. */
    context->index_0 = context->index_0 == 0 ? context->buffer_capacity - 1 : context->index_0 - 1;
    struct nvx_http_header *entry = &context->buffer[context->index_0];
    if (header->name.len) {
        memcpy(block, header->name.ptr, header->name.len);
    }
    if (header->value.len) {
        memcpy(block + header->name.len, header->value.ptr, header->value.len);
    }
    entry->name = nvx_byte_cursor_from_array(block, header->name.len);
    entry->value = nvx_byte_cursor_from_array(block ? block + header->name.len : NULL, header->value.len);
    entry->compression = header->compression;
    context->num_elements++;
    context->size += entry_size;
    if (context->without_reverse_lookup) {
        return NVX_OP_SUCCESS;
    }
    /* The lookup keys are the entry in the ring and its name, not the caller's header, so they
       live as long as the entry does. */
    void *slot = (void *)(uintptr_t)context->index_0;
    if (nvx_hash_table_put(&context->reverse_lookup, entry, slot, NULL) ||
        nvx_hash_table_put(&context->reverse_lookup_name_only, &entry->name, slot, NULL)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Evicts down to the new limit, then cuts the ring to exactly the number of entries left, so the
   next insertion has to grow it. A resize to 0 leaves no buffer at all. The new limit is recorded
   only after both steps succeed. */
int nvx_hpack_resize_dynamic_table(struct nvx_hpack_context *context, size_t new_max_size) {
    if (new_max_size == context->max_size) {
        return NVX_OP_SUCCESS;
    }
    if (new_max_size > s_hpack_dynamic_table_max_size) {
        HPACK_LOGF(
            ERROR, context, "New dynamic table max size %zu is greater than the supported max size (%zu)", new_max_size,
            s_hpack_dynamic_table_max_size);
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    if (s_shrink(context, new_max_size) || s_rebuild_ring(context, context->num_elements)) {
        return NVX_OP_ERR;
    }
    context->max_size = new_max_size;
    return NVX_OP_SUCCESS;
}

/* ---- Decoder ---- */

void nvx_hpack_decoder_init(struct nvx_hpack_decoder *decoder, struct nvx_allocator *allocator, const void *log_id) {
    memset(decoder, 0, sizeof(*decoder));
    decoder->log_id = log_id;
    nvx_hpack_huffman_decoder_reset(&decoder->huffman_decoder);
    nvx_hpack_context_init(&decoder->context, allocator, NVX_LS_HTTP_DECODER, log_id);
    /* A decoder only looks entries up by index: keeping the by-header lookups current would be wasted work. */
    nvx_hpack_context_drop_reverse_lookup(&decoder->context);
    decoder->dynamic_table_protocol_max_size_setting = decoder->context.max_size;
    decoder->max_header_list_size = 32768;
    nvx_byte_buf_init(&decoder->working_buffer, allocator, s_hpack_decoder_scratch_initial_size);
}

void nvx_hpack_decoder_clean_up(struct nvx_hpack_decoder *decoder) {
    nvx_hpack_context_clean_up(&decoder->context);
    nvx_byte_buf_clean_up(&decoder->working_buffer);
    memset(decoder, 0, sizeof(*decoder));
}

void nvx_hpack_decoder_set_max_header_list_size(struct nvx_hpack_decoder *decoder, uint32_t size) {
    decoder->max_header_list_size = size;
}

/* Changes only the limit against which later size updates are checked. The table itself keeps its
   size until the peer's encoder sends such an update, because evicting earlier would put the two
   tables out of step. */
void nvx_hpack_decoder_update_max_table_size(struct nvx_hpack_decoder *decoder, uint32_t setting_max_size) {
    decoder->dynamic_table_protocol_max_size_setting = setting_max_size;
}

/* Reads an integer whose low bits start in the first byte's last prefix_size bits. The caller must
   pass the same integer variable on each call until complete is set, as it holds the partial sum.
   With prefix 5, the bytes 0x3F 0xE1 0x1F give 31 + 97 + 31 * 128 = 4096. Running out of input is
   success with complete left false. */
int nvx_hpack_decode_integer(
    struct nvx_hpack_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    uint8_t prefix_size,
    uint64_t *integer,
    bool *complete) {
    NVX_PRECONDITION(prefix_size >= 1 && prefix_size <= 8);
    *complete = false;
    if (to_decode->len == 0) {
        return NVX_OP_SUCCESS;
    }
    const uint8_t prefix_mask = (uint8_t)((1u << prefix_size) - 1);
    if (decoder->progress_integer.state == INTEGER_STATE_INIT) {
        uint8_t byte = *to_decode->ptr;
        nvx_byte_cursor_advance(to_decode, 1);
        *integer = byte & prefix_mask;
        /* A prefix that is not all ones is the whole value. All ones means more bytes follow, even
           when they add nothing: with prefix 5, the value 31 is sent as 31 and then a 0 byte. */
        if (*integer < prefix_mask) {
            *complete = true;
            return NVX_OP_SUCCESS;
        }
        decoder->progress_integer.state = INTEGER_STATE_VALUE;
        decoder->progress_integer.bit_count = 0;
    }
    while (to_decode->len > 0) {
        uint8_t byte = *to_decode->ptr;
        nvx_byte_cursor_advance(to_decode, 1);
        /* Continuation bytes come lowest group first, 7 bits each, so each byte is shifted 7
           places further than the one before. The position is kept in the decoder because the next
           byte may arrive in a later call. */
        uint64_t addend = (uint64_t)(byte & 0x7f) << decoder->progress_integer.bit_count;
        uint64_t sum = *integer + addend;
        if (sum < *integer) {
            decoder->progress_integer.state = INTEGER_STATE_INIT;
            return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        }
        *integer = sum;
        if ((byte & 0x80) == 0) {
            decoder->progress_integer.state = INTEGER_STATE_INIT;
            *complete = true;
            return NVX_OP_SUCCESS;
        }
        decoder->progress_integer.bit_count = (uint8_t)(decoder->progress_integer.bit_count + 7);
        if (decoder->progress_integer.bit_count > 57) {
            /* A tenth continuation byte could only carry bits beyond 64. */
            decoder->progress_integer.state = INTEGER_STATE_INIT;
            return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        }
    }
    return NVX_OP_SUCCESS;
}

/* Returns the string machine to its start before raising the error, so a half-read string is not
   resumed. */
static int s_string_error(struct nvx_hpack_decoder *decoder, const char *text) {
    NVX_LOGF_ERROR(NVX_LS_HTTP_DECODER, "id=%p [HPACK]: %s", (void *)decoder->log_id, text);
    decoder->progress_string.state = STRING_STATE_INIT;
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* Appends the decoded string to output without clearing it, which is how nvx_hpack_decode gathers
   name and value in one buffer. Input may end anywhere, so the caller repeats the call with the
   same output until complete is set. */
int nvx_hpack_decode_string(
    struct nvx_hpack_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    struct nvx_byte_buf *output,
    bool *complete) {
    *complete = false;
    while (to_decode->len > 0) {
        switch (decoder->progress_string.state) {
            case STRING_STATE_INIT:
                /* The byte is only looked at, not consumed: its top bit is the Huffman flag and
                   its other 7 bits begin the length read in the next state. */
                decoder->progress_string.use_huffman = (*to_decode->ptr & 0x80) != 0;
                nvx_hpack_huffman_decoder_reset(&decoder->huffman_decoder);
                decoder->progress_string.length = 0;
                decoder->progress_string.state = STRING_STATE_LENGTH;
                break;
            case STRING_STATE_LENGTH: {
                bool length_complete = false;
                if (nvx_hpack_decode_integer(decoder, to_decode, 7, &decoder->progress_string.length, &length_complete)) {
                    decoder->progress_string.state = STRING_STATE_INIT;
                    return NVX_OP_ERR;
                }
                if (!length_complete) {
                    return NVX_OP_SUCCESS;
                }
                /* An empty string has no value bytes, so it has to finish here. Moving on to the
                   value state would make it wait for a byte that belongs to the next item. */
                if (decoder->progress_string.length == 0) {
                    decoder->progress_string.state = STRING_STATE_INIT;
                    *complete = true;
                    return NVX_OP_SUCCESS;
                }
                /* Checked as soon as the length is known, before bytes of the string are buffered.
                   The length is the encoded one, so a Huffman string can be longer once decoded. */
                if (decoder->progress_string.length > decoder->max_header_list_size) {
                    NVX_LOGF_ERROR(
                        NVX_LS_HTTP_DECODER, "id=%p [HPACK]: %s", (void *)decoder->log_id,
                        "HPACK string length exceeds SETTINGS_MAX_HEADER_LIST_SIZE");
                    decoder->progress_string.state = STRING_STATE_INIT;
                    return nvx_raise_error(NVX_ERROR_HTTP_PROTOCOL_ERROR);
                }
                decoder->progress_string.state = STRING_STATE_VALUE;
                break;
            }
            case STRING_STATE_VALUE: {
                /* Takes what is available but not past the end of the string, since the following
                   bytes belong to the next string or entry. For a 10-byte string with 4 bytes at
                   hand, 4 are taken and length drops to 6 for the next call. */
                size_t take = (size_t)nvx_min_size(to_decode->len, (size_t)decoder->progress_string.length);
                struct nvx_byte_cursor chunk = nvx_byte_cursor_advance(to_decode, take);
                if (!decoder->progress_string.use_huffman) {
                    if (nvx_byte_buf_append_dynamic(output, &chunk)) {
                        return NVX_OP_ERR;
                    }
                } else {
                    if (nvx_hpack_huffman_decode(&decoder->huffman_decoder, chunk, output)) {
                        int error = nvx_last_error();
                        NVX_LOGF_ERROR(
                            NVX_LS_HTTP_DECODER, "id=%p [HPACK]: Error from Huffman decoder: %s", (void *)decoder->log_id,
                            nvx_error_name(error));
                        decoder->progress_string.state = STRING_STATE_INIT;
                        return nvx_raise_error(error);
                    }
                }
                decoder->progress_string.length -= take;
                if (decoder->progress_string.length == 0) {
                    if (decoder->progress_string.use_huffman) {
                        /* Padding can be judged only after the last byte. A Huffman string is
                           filled up to a whole byte with the leading bits of the EOS code, so 8 or
                           more padding bits, or different ones, are an error. */
                        switch (nvx_hpack_huffman_decoder_check_padding(&decoder->huffman_decoder)) {
                            case NVX_HPACK_HUFFMAN_PADDING_OK:
                                break;
                            case NVX_HPACK_HUFFMAN_PADDING_TOO_LONG:
                                return s_string_error(decoder, "Huffman encoded string has more than 7 bits of padding");
                            case NVX_HPACK_HUFFMAN_PADDING_NOT_EOS:
                                return s_string_error(decoder, "Huffman encoded string padding does not match EOS bits");
                        }
                    }
                    decoder->progress_string.state = STRING_STATE_INIT;
                    *complete = true;
                    return NVX_OP_SUCCESS;
                }
                break;
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* Counterpart of the switch in s_encode_header. It carries the peer's indexing choice over to the
   decoded header, so that one marked as never indexed can be sent on with the same marking. */
static enum nvx_http_header_compression s_compression_of_kind(int kind) {
    switch (kind) {
        case HPACK_ENTRY_LITERAL_WITHOUT_INDEXING:
            return NVX_HTTP_HEADER_COMPRESSION_NO_CACHE;
        case HPACK_ENTRY_LITERAL_NEVER_INDEXED:
            return NVX_HTTP_HEADER_COMPRESSION_NO_FORWARD_CACHE;
        default:
            return NVX_HTTP_HEADER_COMPRESSION_USE_CACHE;
    }
}

/* Decodes at most one entry per call and leaves the rest in to_decode, so the caller loops while
   input remains. ONGOING means the input ran out inside an entry, or was empty. A returned header
   is borrowed: its strings lie in the dynamic table, the static table or working_buffer, and must
   be copied if they are needed after the next decode call. */
int nvx_hpack_decode(
    struct nvx_hpack_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    struct nvx_hpack_decode_result *result) {
    memset(result, 0, sizeof(*result));
    result->type = NVX_HPACK_DECODE_T_ONGOING;
    while (to_decode->len > 0) {
        bool complete = false;
        switch (decoder->progress_entry.state) {
            case ENTRY_STATE_INIT: {
                nvx_byte_buf_reset(&decoder->working_buffer, false);
                decoder->progress_entry.integer = 0;
                uint8_t first = *to_decode->ptr;
                /* The highest set bit decides the kind, so the tests must run from high to low.
                   For example 0x50 has both 0x40 and 0x10 set: it is a literal to be indexed with
                   name index 16, not a never-indexed one. The byte stays in the input because its
                   low bits start the integer. */
                if (first & 0x80) {
                    decoder->progress_entry.state = ENTRY_STATE_INDEXED;
                } else if (first & 0x40) {
                    decoder->progress_entry.literal_type = HPACK_ENTRY_LITERAL_INCREMENTAL_INDEXING;
                    decoder->progress_entry.state = ENTRY_STATE_LITERAL_BEGIN;
                } else if (first & 0x20) {
                    decoder->progress_entry.state = ENTRY_STATE_SIZE_UPDATE;
                } else if (first & 0x10) {
                    decoder->progress_entry.literal_type = HPACK_ENTRY_LITERAL_NEVER_INDEXED;
                    decoder->progress_entry.state = ENTRY_STATE_LITERAL_BEGIN;
                } else {
                    decoder->progress_entry.literal_type = HPACK_ENTRY_LITERAL_WITHOUT_INDEXING;
                    decoder->progress_entry.state = ENTRY_STATE_LITERAL_BEGIN;
                }
                break;
            }
            case ENTRY_STATE_INDEXED: {
                if (nvx_hpack_decode_integer(decoder, to_decode, 7, &decoder->progress_entry.integer, &complete)) {
                    return NVX_OP_ERR;
                }
                if (!complete) {
                    return NVX_OP_SUCCESS;
                }
                /* Index 0 has no meaning in this form, and nvx_hpack_get_header rejects it along
                   with indices past the end of the table. */
                const struct nvx_http_header *header =
                    nvx_hpack_get_header(&decoder->context, (size_t)decoder->progress_entry.integer);
                if (!header) {
                    return NVX_OP_ERR;
                }
                result->type = NVX_HPACK_DECODE_T_HEADER_FIELD;
                result->data.header_field = *header;
                decoder->progress_entry.state = ENTRY_STATE_INIT;
                return NVX_OP_SUCCESS;
            }
            case ENTRY_STATE_LITERAL_BEGIN: {
                uint8_t prefix = s_hpack_entry_num_prefix_bits[decoder->progress_entry.literal_type];
                if (nvx_hpack_decode_integer(decoder, to_decode, prefix, &decoder->progress_entry.integer, &complete)) {
                    return NVX_OP_ERR;
                }
                if (!complete) {
                    return NVX_OP_SUCCESS;
                }
                /* Name index 0 says that the name follows as a string. Other values refer to a
                   table entry whose name is reused, with only the value sent. */
                if (decoder->progress_entry.integer == 0) {
                    decoder->progress_entry.state = ENTRY_STATE_LITERAL_NAME_STRING;
                } else {
                    const struct nvx_http_header *header =
                        nvx_hpack_get_header(&decoder->context, (size_t)decoder->progress_entry.integer);
                    if (!header) {
                        return NVX_OP_ERR;
                    }
                    /* The name is copied out of the table because inserting the finished header
                       may evict the very entry it came from. */
                    if (nvx_byte_buf_append_dynamic(&decoder->working_buffer, &header->name)) {
                        return NVX_OP_ERR;
                    }
                    decoder->progress_entry.name_length = header->name.len;
                    decoder->progress_entry.state = ENTRY_STATE_LITERAL_VALUE_STRING;
                }
                break;
            }
            case ENTRY_STATE_LITERAL_NAME_STRING:
                if (nvx_hpack_decode_string(decoder, to_decode, &decoder->working_buffer, &complete)) {
                    return NVX_OP_ERR;
                }
                if (!complete) {
                    return NVX_OP_SUCCESS;
                }
                /* The split point is stored as a length, not a pointer, because appending the
                   value can move the buffer to a new address. */
                decoder->progress_entry.name_length = decoder->working_buffer.len;
                decoder->progress_entry.state = ENTRY_STATE_LITERAL_VALUE_STRING;
                break;
            case ENTRY_STATE_LITERAL_VALUE_STRING: {
                if (nvx_hpack_decode_string(decoder, to_decode, &decoder->working_buffer, &complete)) {
                    return NVX_OP_ERR;
                }
                if (!complete) {
                    return NVX_OP_SUCCESS;
                }
                size_t name_length = decoder->progress_entry.name_length;
                /* Both cursors are made only now that the buffer has stopped growing. They view
                   one run of bytes: a 4-byte name and a 6-byte value occupy offsets 0 to 3 and 4
                   to 9. */
                struct nvx_http_header header = {
                    .name = nvx_byte_cursor_from_array(decoder->working_buffer.buffer, name_length),
                    .value = nvx_byte_cursor_from_array(
                        decoder->working_buffer.buffer + name_length, decoder->working_buffer.len - name_length),
                    .compression = s_compression_of_kind(decoder->progress_entry.literal_type),
                };
                decoder->progress_entry.state = ENTRY_STATE_INIT;
                if (decoder->progress_entry.literal_type == HPACK_ENTRY_LITERAL_INCREMENTAL_INDEXING &&
                    nvx_hpack_insert_header(&decoder->context, &header)) {
                    return NVX_OP_ERR;
                }
                result->type = NVX_HPACK_DECODE_T_HEADER_FIELD;
                /* Hands out the working_buffer view and not the table's copy, since the insertion
                   stores nothing when the entry is larger than the table. */
                result->data.header_field = header;
                return NVX_OP_SUCCESS;
            }
            case ENTRY_STATE_SIZE_UPDATE: {
                if (nvx_hpack_decode_integer(decoder, to_decode, 5, &decoder->progress_entry.integer, &complete)) {
                    return NVX_OP_ERR;
                }
                if (!complete) {
                    return NVX_OP_SUCCESS;
                }
                uint64_t size = decoder->progress_entry.integer;
                decoder->progress_entry.state = ENTRY_STATE_INIT;
                /* The peer may choose a size up to and including the limit set by
                   nvx_hpack_decoder_update_max_table_size. Exceeding it is an error, not a value
                   to clamp, because the peer would go on using its own larger table. */
                if (size > decoder->dynamic_table_protocol_max_size_setting) {
                    NVX_LOGF_ERROR(
                        NVX_LS_HTTP_DECODER, "id=%p [HPACK]: %s", (void *)decoder->log_id,
                        "Dynamic table update size is larger than the protocol setting");
                    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
                }
                NVX_LOGF_TRACE(
                    NVX_LS_HTTP_DECODER, "id=%p [HPACK]: Dynamic table size update %zu", (void *)decoder->log_id,
                    (size_t)size);
                if (nvx_hpack_resize_dynamic_table(&decoder->context, (size_t)size)) {
                    return NVX_OP_ERR;
                }
                result->type = NVX_HPACK_DECODE_T_DYNAMIC_TABLE_RESIZE;
                result->data.dynamic_table_resize = (size_t)size;
                return NVX_OP_SUCCESS;
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* ---- Encoder ---- */

void nvx_hpack_encoder_init(struct nvx_hpack_encoder *encoder, struct nvx_allocator *allocator, const void *log_id) {
    memset(encoder, 0, sizeof(*encoder));
    encoder->log_id = log_id;
    nvx_huffman_encoder_init(&encoder->huffman_encoder, hpack_get_coder());
    /* HPACK pads the last byte of a Huffman string with ones, the leading bits of the EOS code.
       The padding check in nvx_hpack_decode_string rejects other bits. */
    encoder->huffman_encoder.eos_padding = 0xff;
    encoder->huffman_mode = NVX_HPACK_HUFFMAN_SMALLEST;
    nvx_hpack_context_init(&encoder->context, allocator, NVX_LS_HTTP_ENCODER, log_id);
    encoder->dynamic_table_size_update.latest_value = s_size_update_none;
    encoder->dynamic_table_size_update.smallest_value = s_size_update_none;
}

void nvx_hpack_encoder_clean_up(struct nvx_hpack_encoder *encoder) {
    nvx_hpack_context_clean_up(&encoder->context);
    memset(encoder, 0, sizeof(*encoder));
}

void nvx_hpack_encoder_set_huffman_mode(struct nvx_hpack_encoder *encoder, enum nvx_hpack_huffman_mode mode) {
    encoder->huffman_mode = mode;
}

/* Only records the change, since a size update has to be written at the start of a header block.
   The smallest value seen is kept beside the latest: settings of 0 and then 4096 between two
   blocks give smallest 0 and latest 4096, so the next block can tell the peer that the table was
   emptied in between. */
void nvx_hpack_encoder_update_max_table_size(struct nvx_hpack_encoder *encoder, uint32_t new_max_size) {
    size_t value = nvx_min_size(new_max_size, s_hpack_dynamic_table_max_size);
    encoder->dynamic_table_size_update.pending = true;
    encoder->dynamic_table_size_update.smallest_value =
        nvx_min_size(encoder->dynamic_table_size_update.smallest_value, value);
    encoder->dynamic_table_size_update.latest_value = value;
}

/* Makes room for extra bytes after the current length. Capacity at least doubles when it grows, so
   many short appends do not each reallocate. The exact need is used when doubling is not enough,
   as with a capacity of 0 or a doubled value that wrapped around. */
static int s_reserve_for(struct nvx_byte_buf *output, size_t extra) {
    size_t needed = 0;
    if (nvx_add_size_checked(output->len, extra, &needed)) {
        return NVX_OP_ERR;
    }
    if (needed <= output->capacity) {
        return NVX_OP_SUCCESS;
    }
    size_t doubled = output->capacity * 2;
    return nvx_byte_buf_reserve(output, doubled > needed ? doubled : needed);
}

/* Writes the form that nvx_hpack_decode_integer reads. The starting bits must lie above the
   prefix, or they would mix with the number. With prefix 5 and starting bits 0x20, 4096 becomes
   0x3F, then 4096 - 31 = 4065 is split into 0xE1 (97 with the continuation bit) and 0x1F (31). */
int nvx_hpack_encode_integer(uint64_t integer, uint8_t starting_bits, uint8_t prefix_size, struct nvx_byte_buf *output) {
    NVX_PRECONDITION(prefix_size >= 1 && prefix_size <= 8);
    const size_t original_len = output->len;
    const uint64_t prefix_mask = (UINT64_C(1) << prefix_size) - 1;
    /* 1 prefix byte and at most 10 groups of 7 bits. */
    if (s_reserve_for(output, 11)) {
        output->len = original_len;
        return NVX_OP_ERR;
    }
    /* Strictly less, because a prefix of all ones is reserved to say that more bytes follow. A
       value equal to the mask therefore takes the long form with a final 0 byte. */
    if (integer < prefix_mask) {
        output->buffer[output->len++] = (uint8_t)(starting_bits | integer);
        return NVX_OP_SUCCESS;
    }
    output->buffer[output->len++] = (uint8_t)(starting_bits | prefix_mask);
    integer -= prefix_mask;
    while (integer >= 0x80) {
        output->buffer[output->len++] = (uint8_t)(0x80 | (integer & 0x7f));
        integer >>= 7;
    }
    output->buffer[output->len++] = (uint8_t)integer;
    return NVX_OP_SUCCESS;
}

/* Writes the length with the Huffman flag in its top bit, then the bytes. The length is that of
   the encoded form, so it has to be computed before encoding. If a write fails, output goes back
   to its length at entry, so no length is left without its string. */
int nvx_hpack_encode_string(
    struct nvx_hpack_encoder *encoder,
    struct nvx_byte_cursor to_encode,
    struct nvx_byte_buf *output) {
    const size_t original_len = output->len;
    size_t huffman_length = nvx_huffman_get_encoded_length(&encoder->huffman_encoder, to_encode);
    bool use_huffman = false;
    switch (encoder->huffman_mode) {
        case NVX_HPACK_HUFFMAN_SMALLEST:
            /* On a tie the plain form is used, as Huffman coding would save nothing. An empty
               string thus becomes the single byte 0x00. */
            use_huffman = huffman_length < to_encode.len;
            break;
        case NVX_HPACK_HUFFMAN_NEVER:
            use_huffman = false;
            break;
        case NVX_HPACK_HUFFMAN_ALWAYS:
            use_huffman = true;
            break;
        default:
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    size_t length = use_huffman ? huffman_length : to_encode.len;
    if (nvx_hpack_encode_integer(length, use_huffman ? 0x80 : 0, 7, output)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_ENCODER, "id=%p [HPACK]: Error encoding HPACK integer: %s", (void *)encoder->log_id,
            nvx_error_name(nvx_last_error()));
        output->len = original_len;
        return NVX_OP_ERR;
    }
    if (!use_huffman) {
        if (s_reserve_for(output, to_encode.len)) {
            output->len = original_len;
            return NVX_OP_ERR;
        }
        if (to_encode.len) {
            memcpy(output->buffer + output->len, to_encode.ptr, to_encode.len);
            output->len += to_encode.len;
        }
        return NVX_OP_SUCCESS;
    }
    if (s_reserve_for(output, huffman_length) ||
        nvx_huffman_encode(&encoder->huffman_encoder, &to_encode, output)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_ENCODER, "id=%p [HPACK]: Error from Huffman encoder: %s", (void *)encoder->log_id,
            nvx_error_name(nvx_last_error()));
        output->len = original_len;
        /* A failed run can leave unfinished bits in the shared Huffman encoder, which would
           otherwise end up at the front of the next string. */
        nvx_huffman_encoder_reset(&encoder->huffman_encoder);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Resizes the encoder's own table as well as telling the peer, so that both evict the same entries
   before the next header is encoded. */
static int s_encode_size_update(struct nvx_hpack_encoder *encoder, size_t size, struct nvx_byte_buf *output) {
    if (nvx_hpack_resize_dynamic_table(&encoder->context, size)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_ENCODER, "id=%p [HPACK]: Dynamic table resize failed, size: %zu", (void *)encoder->log_id, size);
        return NVX_OP_ERR;
    }
    if (nvx_hpack_encode_integer(
            size, s_hpack_entry_starting_bit_pattern[HPACK_ENTRY_SIZE_UPDATE],
            s_hpack_entry_num_prefix_bits[HPACK_ENTRY_SIZE_UPDATE], output)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_ENCODER, "id=%p [HPACK]: Integer encoding failed for table size update entry, integer: %zu",
            (void *)encoder->log_id, size);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Writes a single index if name and value are both known, otherwise a literal that reuses a known
   name where it can. The insertion comes last: the index was computed for the table as it is
   before this header, and the decoder likewise inserts only after reading the value. */
static int s_encode_header(struct nvx_hpack_encoder *encoder, const struct nvx_http_header *header, struct nvx_byte_buf *output) {
    bool found_value = false;
    size_t index = nvx_hpack_find_index(&encoder->context, header, true, &found_value);
    /* Headers that must not be cached are sent as literals even when the whole header is in a
       table, so their marking reaches the peer. The index found is still used for the name. */
    if (header->compression != NVX_HTTP_HEADER_COMPRESSION_USE_CACHE) {
        found_value = false;
    }
    if (index && found_value) {
        return nvx_hpack_encode_integer(
            index, s_hpack_entry_starting_bit_pattern[HPACK_ENTRY_INDEXED], s_hpack_entry_num_prefix_bits[HPACK_ENTRY_INDEXED],
            output);
    }
    int kind;
    switch (header->compression) {
        case NVX_HTTP_HEADER_COMPRESSION_USE_CACHE:
            kind = HPACK_ENTRY_LITERAL_INCREMENTAL_INDEXING;
            break;
        case NVX_HTTP_HEADER_COMPRESSION_NO_CACHE:
            kind = HPACK_ENTRY_LITERAL_WITHOUT_INDEXING;
            break;
        case NVX_HTTP_HEADER_COMPRESSION_NO_FORWARD_CACHE:
            kind = HPACK_ENTRY_LITERAL_NEVER_INDEXED;
            break;
        default:
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (nvx_hpack_encode_integer(index, s_hpack_entry_starting_bit_pattern[kind], s_hpack_entry_num_prefix_bits[kind], output)) {
        return NVX_OP_ERR;
    }
    /* Index 0 was just written as the name index, which tells the decoder to expect the name as a
       string. With another index the name must be left out, or it would be read as the value. */
    if (index == 0 && nvx_hpack_encode_string(encoder, header->name, output)) {
        return NVX_OP_ERR;
    }
    if (nvx_hpack_encode_string(encoder, header->value, output)) {
        return NVX_OP_ERR;
    }
    if (kind == HPACK_ENTRY_LITERAL_INCREMENTAL_INDEXING) {
        return nvx_hpack_insert_header(&encoder->context, header);
    }
    return NVX_OP_SUCCESS;
}

/* Writes pending size updates first, then the headers in list order. Each header can change the
   dynamic table, so blocks must reach the peer in the order they were encoded. */
int nvx_hpack_encode_header_block(
    struct nvx_hpack_encoder *encoder,
    const struct nvx_http_headers *headers,
    struct nvx_byte_buf *output) {
    if (encoder->dynamic_table_size_update.pending) {
        size_t smallest = encoder->dynamic_table_size_update.smallest_value;
        size_t latest = encoder->dynamic_table_size_update.latest_value;
        /* Two updates are needed if the limit dipped and rose again. With smallest 0 and latest
           4096, the first evicts everything on both sides and the second restores the room. If the
           limit ended at its lowest point, one update says it all. */
        if (smallest != latest) {
            NVX_LOGF_TRACE(
                NVX_LS_HTTP_ENCODER, "id=%p [HPACK]: Encoding smallest dynamic table size update entry size: %zu",
                (void *)encoder->log_id, smallest);
            if (s_encode_size_update(encoder, smallest, output)) {
                return NVX_OP_ERR;
            }
        }
        NVX_LOGF_TRACE(
            NVX_LS_HTTP_ENCODER, "id=%p [HPACK]: Encoding last dynamic table size update entry size: %zu",
            (void *)encoder->log_id, latest);
        if (s_encode_size_update(encoder, latest, output)) {
            return NVX_OP_ERR;
        }
        /* Cleared only after the updates have been written, so a failure above leaves them pending
           for the next call. Resetting smallest to the largest possible value lets the next
           setting win the minimum. */
        encoder->dynamic_table_size_update.pending = false;
        encoder->dynamic_table_size_update.smallest_value = s_size_update_none;
        encoder->dynamic_table_size_update.latest_value = s_size_update_none;
    }
    const size_t count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_http_header header;
        nvx_http_headers_get_index(headers, i, &header);
        const size_t header_start = output->len;
        if (s_encode_header(encoder, &header, output)) {
            /* Drops the partial bytes of the failed header only. Headers before it stay in output,
               as they may already have been added to the dynamic table. */
            output->len = header_start;
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}
