/*
 * Implements two byte containers for building and reading data: a buffer, which has storage, a
 * length and a capacity, and a cursor, which is a borrowed view. A buffer with an allocator owns
 * its storage and can grow; one with a null allocator wraps outside memory and has a fixed size.
 * Readers consume a cursor from the front by advancing it, while writes and appends extend a
 * buffer at its length. Growing a buffer may move its storage, so cursors taken from it earlier
 * must not be used afterwards. The append functions raise an error on failure, whereas the write
 * and read functions just return false.
 */
#include <nvx/common/byte_buf.h>

#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <stdarg.h>

/* Indexed by an unsigned byte, so the 256 entries cover the whole range and lookups need no bounds
   check. The case-insensitive comparisons and the hash share it, which keeps them consistent with
   each other. */
static const uint8_t s_tolower_table[256] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,
    22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,
    44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  'a',
    'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w',
    'x', 'y', 'z', 91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131,
    132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153,
    154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197,
    198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219,
    220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241,
    242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255};

/* An entry of 255 marks a byte that is not a hex digit; the parsers here test for it before they
   combine digits. */
static const uint8_t s_hex_to_num_table[256] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   255, 255, 255, 255, 255, 255, 255, 10,
    11,  12,  13,  14,  15,  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 10,  11,  12,  13,  14,  15,  255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

const uint8_t *nvx_lookup_table_to_lower_get(void) {
    return s_tolower_table;
}

const uint8_t *nvx_lookup_table_hex_to_num_get(void) {
    return s_hex_to_num_table;
}

bool nvx_isalpha(uint8_t ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

bool nvx_isdigit(uint8_t ch) {
    return ch >= '0' && ch <= '9';
}

bool nvx_isalnum(uint8_t ch) {
    return nvx_isalpha(ch) || nvx_isdigit(ch);
}

bool nvx_isxdigit(uint8_t ch) {
    return nvx_isdigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

bool nvx_isspace(uint8_t ch) {
    switch (ch) {
        case 0x20:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
            return true;
        default:
            return false;
    }
}

bool nvx_char_is_space(uint8_t c) {
    return nvx_isspace(c);
}

/* ---- buffers: creation and life cycle ---- */

int nvx_byte_buf_init(struct nvx_byte_buf *buf, struct nvx_allocator *allocator, size_t capacity) {
    NVX_PRECONDITION(buf);
    NVX_PRECONDITION(allocator);
    /* A capacity of 0 allocates nothing but still records the allocator below, so the first
       growing append can allocate. */
    buf->buffer = capacity == 0 ? NULL : nvx_mem_acquire(allocator, capacity);
    if (capacity != 0 && !buf->buffer) {
        /* Left a valid empty buffer: clean-up is harmless and a later dynamic append tries again. */
        *buf = (struct nvx_byte_buf){.allocator = allocator};
        return NVX_OP_ERR;
    }
    buf->len = 0;
    buf->capacity = capacity;
    buf->allocator = allocator;
    return NVX_OP_SUCCESS;
}

/* Two states are valid: the empty one, with null storage and both sizes 0, and one with storage, a
   positive capacity and a length within it. The allocator is not looked at, so wrapped memory
   passes too. */
bool nvx_byte_buf_is_valid(const struct nvx_byte_buf *buf) {
    if (!buf) {
        return false;
    }
    if (buf->capacity == 0 && buf->len == 0 && buf->buffer == NULL) {
        return true;
    }
    return buf->capacity > 0 && buf->len <= buf->capacity && buf->buffer != NULL;
}

bool nvx_byte_cursor_is_valid(const struct nvx_byte_cursor *cursor) {
    return cursor && (cursor->len == 0 || cursor->ptr != NULL);
}

/* Gives dest its own storage with the same capacity as src, so spare room is kept, but copies just
   the first len bytes. The new storage comes from the allocator passed in, not from the source's. */
int nvx_byte_buf_init_copy(struct nvx_byte_buf *dest, struct nvx_allocator *allocator, const struct nvx_byte_buf *src) {
    NVX_PRECONDITION(allocator);
    NVX_PRECONDITION(dest);
    if (!nvx_byte_buf_is_valid(src)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (!src->buffer) {
        *dest = (struct nvx_byte_buf){0};
        dest->allocator = allocator;
        return NVX_OP_SUCCESS;
    }
    *dest = *src;
    dest->allocator = allocator;
    dest->buffer = nvx_mem_acquire(allocator, src->capacity);
    if (!dest->buffer) {
        *dest = (struct nvx_byte_buf){.allocator = allocator};
        return NVX_OP_ERR;
    }
    memcpy(dest->buffer, src->buffer, src->len);
    return NVX_OP_SUCCESS;
}

int nvx_byte_buf_init_copy_from_cursor(
    struct nvx_byte_buf *dest,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor src) {
    NVX_PRECONDITION(allocator);
    NVX_PRECONDITION(dest);
    if (src.len > 0 && src.ptr == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *dest = (struct nvx_byte_buf){0};
    dest->allocator = allocator;
    if (src.len == 0) {
        return NVX_OP_SUCCESS;
    }
    dest->buffer = nvx_mem_acquire(allocator, src.len);
    if (!dest->buffer) {
        *dest = (struct nvx_byte_buf){.allocator = allocator};
        return NVX_OP_ERR;
    }
    dest->len = src.len;
    dest->capacity = src.len;
    memcpy(dest->buffer, src.ptr, src.len);
    return NVX_OP_SUCCESS;
}

/* Packs several cursors into one allocation. The arguments after allocator are cursor pointers
   ended by NULL; without that end marker the loops would read past the list. One pass adds up the
   lengths and a second copies the bytes and points each cursor at its copy. With abc and de the
   capacity is 5 and the cursors end up at offsets 0 and 3, valid as long as dest keeps that
   storage. */
int nvx_byte_buf_init_cache_and_update_cursors(struct nvx_byte_buf *dest, struct nvx_allocator *allocator, ...) {
    NVX_PRECONDITION(allocator);
    NVX_PRECONDITION(dest);
    size_t total_len = 0;
    va_list args;
    va_start(args, allocator);
    struct nvx_byte_cursor *cursor_i = NULL;
    while ((cursor_i = va_arg(args, struct nvx_byte_cursor *)) != NULL) {
        if (nvx_add_size_checked(total_len, cursor_i->len, &total_len)) {
            va_end(args);
            return NVX_OP_ERR;
        }
    }
    va_end(args);

    nvx_byte_buf_init(dest, allocator, total_len);

    va_start(args, allocator);
    while ((cursor_i = va_arg(args, struct nvx_byte_cursor *)) != NULL) {
        /* Cannot fail: the capacity is the exact sum. */
        nvx_byte_buf_append_and_update(dest, cursor_i);
    }
    va_end(args);
    return NVX_OP_SUCCESS;
}

/* Wraps the string without copying or owning it. The length excludes the terminator and the
   capacity equals it, so the buffer counts as full. NULL gives an empty buffer. */
struct nvx_byte_buf nvx_byte_buf_from_c_str(const char *c_str) {
    struct nvx_byte_buf buf;
    buf.len = c_str ? strlen(c_str) : 0;
    buf.capacity = buf.len;
    buf.buffer = buf.capacity > 0 ? (uint8_t *)c_str : NULL;
    buf.allocator = NULL;
    return buf;
}

struct nvx_byte_buf nvx_byte_buf_from_array(const void *bytes, size_t len) {
    struct nvx_byte_buf buf;
    buf.buffer = len > 0 ? (uint8_t *)bytes : NULL;
    buf.len = len;
    buf.capacity = len;
    buf.allocator = NULL;
    return buf;
}

/* Wraps memory like nvx_byte_buf_from_array, but with length 0, so the bytes are free space to
   write into and not existing content. */
struct nvx_byte_buf nvx_byte_buf_from_empty_array(void *bytes, size_t capacity) {
    struct nvx_byte_buf buf;
    buf.buffer = capacity > 0 ? (uint8_t *)bytes : NULL;
    buf.len = 0;
    buf.capacity = capacity;
    buf.allocator = NULL;
    return buf;
}

/* Keeps the storage for reuse. Zeroing covers the whole capacity, since bytes of an earlier,
   longer content can remain beyond the current length. */
void nvx_byte_buf_reset(struct nvx_byte_buf *buf, bool zero_contents) {
    if (zero_contents && buf->buffer) {
        nvx_secure_zero(buf->buffer, buf->capacity);
    }
    buf->len = 0;
}

void nvx_byte_buf_secure_zero(struct nvx_byte_buf *buf) {
    if (buf->buffer) {
        nvx_secure_zero(buf->buffer, buf->capacity);
    }
    buf->len = 0;
}

/* Releases storage only when an allocator is set, so wrapped memory is left alone. The fields are
   cleared afterwards, which makes a second call do nothing. */
void nvx_byte_buf_clean_up(struct nvx_byte_buf *buf) {
    if (buf->allocator && buf->buffer) {
        nvx_mem_release(buf->allocator, buf->buffer);
    }
    buf->allocator = NULL;
    buf->buffer = NULL;
    buf->len = 0;
    buf->capacity = 0;
}

void nvx_byte_buf_clean_up_secure(struct nvx_byte_buf *buf) {
    /* Zeroing must come first, as the clean-up drops the pointer and capacity it needs. */
    nvx_byte_buf_secure_zero(buf);
    nvx_byte_buf_clean_up(buf);
}

/* ---- cursors ---- */

struct nvx_byte_cursor nvx_byte_cursor_from_c_str(const char *c_str) {
    struct nvx_byte_cursor cur;
    cur.ptr = (uint8_t *)c_str;
    cur.len = c_str ? strlen(c_str) : 0;
    return cur;
}

struct nvx_byte_cursor nvx_byte_cursor_from_array(const void *bytes, size_t len) {
    struct nvx_byte_cursor cur;
    cur.ptr = (uint8_t *)bytes;
    cur.len = len;
    return cur;
}

/* Covers the used bytes and not the spare capacity. The length is a snapshot, so later appends to
   the buffer do not show in the cursor. */
struct nvx_byte_cursor nvx_byte_cursor_from_buf(const struct nvx_byte_buf *buf) {
    struct nvx_byte_cursor cur;
    cur.ptr = buf->buffer;
    cur.len = buf->len;
    return cur;
}

/* The subtraction wraps and sets the top bit when index is smaller, and the two AND steps clear
   that bit if either input has it set itself. The shift then spreads the bit over the word. For 3
   and 5 the difference is -2 and the mask is all ones; for 5 and 5 it is 0 and the mask is 0. */
size_t nvx_nospec_mask(size_t index, size_t bound) {
    /* All ones when index < bound and both are below 2^63; computed without a branch. */
    size_t negative_mask = index - bound;
    negative_mask &= ~index;
    negative_mask &= ~bound;
    return (size_t)((int64_t)negative_mask >> 63);
}

/* Cuts the first len bytes off the cursor and returns them as a view. Taking 2 from hello returns
   he and leaves llo. A request beyond the length returns a null, empty cursor and changes nothing.
   Sizes above half the range of size_t are refused, which catches a small negative number that was
   converted to size_t. */
struct nvx_byte_cursor nvx_byte_cursor_advance(struct nvx_byte_cursor *cursor, size_t len) {
    struct nvx_byte_cursor rv;
    if (cursor->len > (SIZE_MAX >> 1) || len > (SIZE_MAX >> 1) || len > cursor->len) {
        rv.ptr = NULL;
        rv.len = 0;
    } else {
        rv.ptr = cursor->ptr;
        rv.len = len;
        cursor->ptr = cursor->ptr ? cursor->ptr + len : NULL;
        cursor->len -= len;
    }
    return rv;
}

struct nvx_byte_cursor nvx_byte_cursor_advance_nospec(struct nvx_byte_cursor *cursor, size_t len) {
    struct nvx_byte_cursor rv;
    if (len <= cursor->len && len <= (SIZE_MAX >> 1) && cursor->len <= (SIZE_MAX >> 1)) {
        /* A mispredicted check above still cannot move past the end: the mask forces null and zero. */
        uintptr_t mask = nvx_nospec_mask(len, cursor->len + 1);
        /* The bound is the length plus one because taking the whole cursor, len equal to
           cursor->len, is allowed. The masks are applied before the pointer is handed out or
           moved. */
        len = len & mask;
        cursor->ptr = (uint8_t *)((uintptr_t)cursor->ptr & mask);
        cursor->len = cursor->len & mask;
        rv.ptr = cursor->ptr;
        rv.len = len;
        cursor->ptr = cursor->ptr ? cursor->ptr + len : NULL;
        cursor->len -= len;
    } else {
        rv.ptr = NULL;
        rv.len = 0;
    }
    return rv;
}

/* ---- comparison ---- */

bool nvx_array_eq(const void *const array_a, const size_t len_a, const void *const array_b, const size_t len_b) {
    if (len_a != len_b) {
        return false;
    }
    /* Two empty arrays are equal whatever their pointers; returning here keeps a null pointer away
       from memcmp. */
    if (len_a == 0) {
        return true;
    }
    return memcmp(array_a, array_b, len_a) == 0;
}

bool nvx_array_eq_ignore_case(const void *array_a, size_t len_a, const void *array_b, size_t len_b) {
    if (len_a != len_b) {
        return false;
    }
    const uint8_t *a = array_a;
    const uint8_t *b = array_b;
    for (size_t i = 0; i < len_a; ++i) {
        if (s_tolower_table[a[i]] != s_tolower_table[b[i]]) {
            return false;
        }
    }
    return true;
}

/* Compares a counted array with a terminated string without calling strlen. The loop stops at the
   terminator, so it does not read past a shorter string, and the last line rejects a longer one:
   ab against abc passes the loop and then finds c. An array containing a zero byte cannot match. */
bool nvx_array_eq_c_str(const void *array, size_t array_len, const char *c_str) {
    const uint8_t *array_bytes = array;
    const uint8_t *str_bytes = (const uint8_t *)c_str;
    for (size_t i = 0; i < array_len; ++i) {
        uint8_t s = str_bytes[i];
        if (s == '\0' || s != array_bytes[i]) {
            return false;
        }
    }
    return str_bytes[array_len] == '\0';
}

bool nvx_array_eq_c_str_ignore_case(const void *array, size_t array_len, const char *c_str) {
    const uint8_t *array_bytes = array;
    const uint8_t *str_bytes = (const uint8_t *)c_str;
    for (size_t i = 0; i < array_len; ++i) {
        uint8_t s = str_bytes[i];
        if (s == '\0' || s_tolower_table[s] != s_tolower_table[array_bytes[i]]) {
            return false;
        }
    }
    return str_bytes[array_len] == '\0';
}

bool nvx_byte_cursor_eq(const struct nvx_byte_cursor *a, const struct nvx_byte_cursor *b) {
    return nvx_array_eq(a->ptr, a->len, b->ptr, b->len);
}

bool nvx_byte_cursor_eq_ignore_case(const struct nvx_byte_cursor *a, const struct nvx_byte_cursor *b) {
    return nvx_array_eq_ignore_case(a->ptr, a->len, b->ptr, b->len);
}

bool nvx_byte_cursor_eq_byte_buf(const struct nvx_byte_cursor *a, const struct nvx_byte_buf *b) {
    return nvx_array_eq(a->ptr, a->len, b->buffer, b->len);
}

bool nvx_byte_cursor_eq_byte_buf_ignore_case(const struct nvx_byte_cursor *a, const struct nvx_byte_buf *b) {
    return nvx_array_eq_ignore_case(a->ptr, a->len, b->buffer, b->len);
}

bool nvx_byte_cursor_eq_c_str(const struct nvx_byte_cursor *cursor, const char *c_str) {
    return nvx_array_eq_c_str(cursor->ptr, cursor->len, c_str);
}

bool nvx_byte_cursor_eq_c_str_ignore_case(const struct nvx_byte_cursor *cursor, const char *c_str) {
    return nvx_array_eq_c_str_ignore_case(cursor->ptr, cursor->len, c_str);
}

bool nvx_byte_buf_eq(const struct nvx_byte_buf *a, const struct nvx_byte_buf *b) {
    return nvx_array_eq(a->buffer, a->len, b->buffer, b->len);
}

bool nvx_byte_buf_eq_ignore_case(const struct nvx_byte_buf *a, const struct nvx_byte_buf *b) {
    return nvx_array_eq_ignore_case(a->buffer, a->len, b->buffer, b->len);
}

bool nvx_byte_buf_eq_c_str(const struct nvx_byte_buf *buf, const char *c_str) {
    return nvx_array_eq_c_str(buf->buffer, buf->len, c_str);
}

bool nvx_byte_buf_eq_c_str_ignore_case(const struct nvx_byte_buf *buf, const char *c_str) {
    return nvx_array_eq_c_str_ignore_case(buf->buffer, buf->len, c_str);
}

/* Takes void pointers so that it can be passed as a generic equality callback; both arguments must
   point to cursors. */
bool nvx_byte_cursor_eq_cb(const void *a, const void *b) {
    return nvx_byte_cursor_eq(a, b);
}

bool nvx_byte_cursor_eq_ignore_case_cb(const void *a, const void *b) {
    return nvx_byte_cursor_eq_ignore_case(a, b);
}

bool nvx_byte_cursor_starts_with(const struct nvx_byte_cursor *input, const struct nvx_byte_cursor *prefix) {
    if (input->len < prefix->len) {
        return false;
    }
    return prefix->len == 0 || memcmp(input->ptr, prefix->ptr, prefix->len) == 0;
}

bool nvx_byte_cursor_starts_with_ignore_case(
    const struct nvx_byte_cursor *input,
    const struct nvx_byte_cursor *prefix) {
    if (input->len < prefix->len) {
        return false;
    }
    return nvx_array_eq_ignore_case(input->ptr, prefix->len, prefix->ptr, prefix->len);
}

bool nvx_byte_cursor_satisfies_pred(const struct nvx_byte_cursor *source, nvx_byte_predicate_fn *predicate) {
    for (size_t i = 0; i < source->len; ++i) {
        if (!predicate(source->ptr[i])) {
            return false;
        }
    }
    return true;
}

/* Compares as unsigned bytes over the shared length; if that part is equal, the shorter cursor
   sorts first, so ab comes before abc. The memcmp result is reduced to -1 or 1, since C defines
   only its sign. */
int nvx_byte_cursor_compare_lexical(const struct nvx_byte_cursor *lhs, const struct nvx_byte_cursor *rhs) {
    size_t common = lhs->len < rhs->len ? lhs->len : rhs->len;
    if (common > 0) {
        int result = memcmp(lhs->ptr, rhs->ptr, common);
        if (result != 0) {
            return result < 0 ? -1 : 1;
        }
    }
    if (lhs->len == rhs->len) {
        return 0;
    }
    return lhs->len > rhs->len ? 1 : -1;
}

/* Orders by the mapped bytes, not the raw ones, so a lower-casing table gives a case-insensitive
   order. The table must have 256 entries, as any byte value can be an index. */
int nvx_byte_cursor_compare_lookup(
    const struct nvx_byte_cursor *lhs,
    const struct nvx_byte_cursor *rhs,
    const uint8_t *lookup_table) {
    if (lhs->len == 0) {
        return rhs->len == 0 ? 0 : -1;
    }
    if (rhs->len == 0) {
        return 1;
    }
    const uint8_t *lhs_curr = lhs->ptr;
    const uint8_t *lhs_end = lhs->ptr + lhs->len;
    const uint8_t *rhs_curr = rhs->ptr;
    const uint8_t *rhs_end = rhs->ptr + rhs->len;
    while (lhs_curr < lhs_end && rhs_curr < rhs_end) {
        uint8_t l = lookup_table[*lhs_curr];
        uint8_t r = lookup_table[*rhs_curr];
        if (l < r) {
            return -1;
        }
        if (l > r) {
            return 1;
        }
        lhs_curr++;
        rhs_curr++;
    }
    if (lhs_curr < lhs_end) {
        return 1;
    }
    if (rhs_curr < rhs_end) {
        return -1;
    }
    return 0;
}

/* This is 64-bit FNV-1a: XOR the byte first, then multiply. Bytes are lower-cased before mixing,
   so inputs equal under nvx_array_eq_ignore_case hash alike and the pair can serve one hash table.
   A null array gives the same value as an empty one. */
uint64_t nvx_hash_array_ignore_case(const void *array, size_t len) {
    const uint64_t fnv_offset_basis = 0xcbf29ce484222325ULL;
    const uint64_t fnv_prime = 0x100000001b3ULL;
    const uint8_t *i = array;
    uint64_t hash = fnv_offset_basis;
    if (!i) {
        return hash;
    }
    const uint8_t *end = i + len;
    while (i != end) {
        hash ^= s_tolower_table[*i++];
        hash *= fnv_prime;
    }
    return hash;
}

uint64_t nvx_hash_byte_cursor_ptr_ignore_case(const void *item) {
    const struct nvx_byte_cursor *cursor = item;
    return nvx_hash_array_ignore_case(cursor->ptr, cursor->len);
}

/* ---- searching, splitting, trimming ---- */

int nvx_byte_cursor_find_exact(
    const struct nvx_byte_cursor *input_str,
    const struct nvx_byte_cursor *to_find,
    struct nvx_byte_cursor *first_find) {
    if (to_find->len > input_str->len) {
        return nvx_raise_error(NVX_ERROR_STRING_MATCH_NOT_FOUND);
    }
    /* An empty search string is a separate error and not a match at the start. On every failure
       first_find is left unwritten. */
    if (to_find->len < 1) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    /* memchr jumps to the next candidate for the first byte and memcmp then checks the full
       string. Looking for lo in hello lot, the first l fails, the search moves on by one byte, and
       the second l matches. The result runs from the match to the end of the input, here lo lot,
       and not just over the match. */
    struct nvx_byte_cursor working_cur = *input_str;
    while (working_cur.len >= to_find->len) {
        uint8_t *first_char_location = memchr(working_cur.ptr, (char)*to_find->ptr, working_cur.len);
        if (!first_char_location) {
            return nvx_raise_error(NVX_ERROR_STRING_MATCH_NOT_FOUND);
        }
        nvx_byte_cursor_advance(&working_cur, (size_t)(first_char_location - working_cur.ptr));
        if (working_cur.len < to_find->len) {
            return nvx_raise_error(NVX_ERROR_STRING_MATCH_NOT_FOUND);
        }
        if (memcmp(working_cur.ptr, to_find->ptr, to_find->len) == 0) {
            *first_find = working_cur;
            return NVX_OP_SUCCESS;
        }
        nvx_byte_cursor_advance(&working_cur, 1);
    }
    return nvx_raise_error(NVX_ERROR_STRING_MATCH_NOT_FOUND);
}

/* Produces one piece per call, with substr as both result and iteration state: a null pointer in
   it means the start, otherwise it must still hold the previous piece. The input "a,b," gives a, b
   and an empty piece, because a trailing separator leaves an empty last one. */
static bool s_next_split(
    const struct nvx_byte_cursor *input_str,
    const struct nvx_byte_cursor *split_on,
    struct nvx_byte_cursor *substr) {
    if (input_str->ptr == NULL) {
        /* One empty piece for a null input, then the end. */
        if (substr->ptr == NULL) {
            substr->ptr = (uint8_t *)"";
            substr->len = 0;
            return true;
        }
        *substr = (struct nvx_byte_cursor){0};
        return false;
    }

    const uint8_t *input_end = input_str->ptr + input_str->len;
    if (substr->ptr == NULL) {
        *substr = *input_str;
    } else {
        /* Move past the previous piece and its separator. */
        size_t offset = (size_t)(substr->ptr - input_str->ptr) + substr->len + split_on->len;
        /* The last piece reaches the end of the input, so adding the separator length goes beyond
           it: for "a,b" the offset after b is 2 + 1 + 1 = 4, above 3. */
        if (offset > input_str->len) {
            *substr = (struct nvx_byte_cursor){0};
            return false;
        }
        substr->ptr = input_str->ptr + offset;
        substr->len = (size_t)(input_end - substr->ptr);
    }

    struct nvx_byte_cursor found;
    /* Finding no further separator is normal here, yet the search raises an error for it. The
       caller's last error is put back so that iteration leaves no trace in it. */
    int saved_error = nvx_last_error();
    if (substr->len >= split_on->len && nvx_byte_cursor_find_exact(substr, split_on, &found) == NVX_OP_SUCCESS) {
        substr->len = (size_t)(found.ptr - substr->ptr);
    } else {
        nvx_restore_error(saved_error);
    }
    return true;
}

bool nvx_byte_cursor_next_split(
    const struct nvx_byte_cursor *input_str,
    char split_on,
    struct nvx_byte_cursor *substr) {
    uint8_t separator = (uint8_t)split_on;
    struct nvx_byte_cursor split_cursor = {.len = 1, .ptr = &separator};
    return s_next_split(input_str, &split_cursor, substr);
}

bool nvx_byte_cursor_next_split_on_cursor(
    const struct nvx_byte_cursor *input_str,
    const struct nvx_byte_cursor *split_on,
    struct nvx_byte_cursor *substr) {
    /* With an empty separator the offset would stop advancing at the end of the input, so the
       iteration would not finish. */
    NVX_PRECONDITION(split_on->len > 0);
    return s_next_split(input_str, split_on, substr);
}

/* Here n limits the splits and not the pieces, so up to n + 1 cursors are pushed; 0 means no
   limit. With n = 1, "a,b,c" gives "a" and "b,c". For a non-null input the pieces point into it,
   and those pushed before a failed push stay in output. */
int nvx_byte_cursor_split_on_char_n(
    const struct nvx_byte_cursor *input_str,
    char split_on,
    size_t n,
    struct nvx_array_list *output) {
    NVX_PRECONDITION(output->item_size >= sizeof(struct nvx_byte_cursor));
    size_t max_splits = n > 0 ? n : SIZE_MAX;
    size_t split_count = 0;
    struct nvx_byte_cursor substr = {0};
    while (split_count <= max_splits && nvx_byte_cursor_next_split(input_str, split_on, &substr)) {
        if (split_count == max_splits && input_str->ptr) {
            /* The last piece allowed takes the rest of the input. */
            substr.len = input_str->len - (size_t)(substr.ptr - input_str->ptr);
        }
        if (nvx_array_list_push_back(output, &substr)) {
            return NVX_OP_ERR;
        }
        ++split_count;
        /* Without a limit max_splits is SIZE_MAX and the loop condition holds for any count; this
           stops a counter that has wrapped. */
        if (split_count == 0) {
            break;
        }
    }
    return NVX_OP_SUCCESS;
}

int nvx_byte_cursor_split_on_char(
    const struct nvx_byte_cursor *input_str,
    char split_on,
    struct nvx_array_list *output) {
    return nvx_byte_cursor_split_on_char_n(input_str, split_on, 0, output);
}

/* Returns a narrowed view and leaves source unchanged. If all bytes match, the result is empty
   with its pointer at the end. */
struct nvx_byte_cursor nvx_byte_cursor_left_trim_pred(
    const struct nvx_byte_cursor *source,
    nvx_byte_predicate_fn *predicate) {
    struct nvx_byte_cursor trimmed = *source;
    while (trimmed.len > 0 && predicate(*trimmed.ptr)) {
        --trimmed.len;
        ++trimmed.ptr;
    }
    return trimmed;
}

struct nvx_byte_cursor nvx_byte_cursor_right_trim_pred(
    const struct nvx_byte_cursor *source,
    nvx_byte_predicate_fn *predicate) {
    struct nvx_byte_cursor trimmed = *source;
    while (trimmed.len > 0 && predicate(trimmed.ptr[trimmed.len - 1])) {
        --trimmed.len;
    }
    return trimmed;
}

struct nvx_byte_cursor nvx_byte_cursor_trim_pred(
    const struct nvx_byte_cursor *source,
    nvx_byte_predicate_fn *predicate) {
    struct nvx_byte_cursor left_trimmed = nvx_byte_cursor_left_trim_pred(source, predicate);
    return nvx_byte_cursor_right_trim_pred(&left_trimmed, predicate);
}

/* ---- fixed-capacity writes ---- */

static bool s_has_room(const struct nvx_byte_buf *buf, size_t len) {
    /* Comparing the free space avoids the sum of both lengths, which could wrap. The first test
       keeps the subtraction from wrapping when the length exceeds the capacity. */
    return buf->capacity >= buf->len && buf->capacity - buf->len >= len;
}

/* All or nothing: without enough room it returns false and leaves the buffer as it was. The
   integer and float writers build on this, so a value is not written in part. */
bool nvx_byte_buf_write(struct nvx_byte_buf *buf, const uint8_t *src, size_t len) {
    if (len == 0) {
        return true;
    }
    if (!s_has_room(buf, len) || !buf->buffer) {
        return false;
    }
    memcpy(buf->buffer + buf->len, src, len);
    buf->len += len;
    return true;
}

bool nvx_byte_buf_write_from_whole_buffer(struct nvx_byte_buf *buf, struct nvx_byte_buf src) {
    return nvx_byte_buf_write(buf, src.buffer, src.len);
}

bool nvx_byte_buf_write_from_whole_cursor(struct nvx_byte_buf *buf, struct nvx_byte_cursor src) {
    return nvx_byte_buf_write(buf, src.ptr, src.len);
}

bool nvx_byte_buf_write_u8(struct nvx_byte_buf *buf, uint8_t c) {
    return nvx_byte_buf_write(buf, &c, 1);
}

bool nvx_byte_buf_write_u8_n(struct nvx_byte_buf *buf, uint8_t c, size_t count) {
    if (count == 0) {
        return true;
    }
    if (!s_has_room(buf, count) || !buf->buffer) {
        return false;
    }
    memset(buf->buffer + buf->len, c, count);
    buf->len += count;
    return true;
}

/* Shifts pick out the bytes, so the order is the same on little- and big-endian machines: 0x1234
   is written as 12 34. */
bool nvx_byte_buf_write_be16(struct nvx_byte_buf *buf, uint16_t x) {
    uint8_t bytes[2] = {(uint8_t)(x >> 8), (uint8_t)x};
    return nvx_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool nvx_byte_buf_write_be24(struct nvx_byte_buf *buf, uint32_t x) {
    /* A value above 24 bits is refused, as dropping its top byte would silently change it. */
    if (x > 0xFFFFFF) {
        return false;
    }
    uint8_t bytes[3] = {(uint8_t)(x >> 16), (uint8_t)(x >> 8), (uint8_t)x};
    return nvx_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool nvx_byte_buf_write_be32(struct nvx_byte_buf *buf, uint32_t x) {
    uint8_t bytes[4] = {(uint8_t)(x >> 24), (uint8_t)(x >> 16), (uint8_t)(x >> 8), (uint8_t)x};
    return nvx_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool nvx_byte_buf_write_be64(struct nvx_byte_buf *buf, uint64_t x) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = (uint8_t)(x >> (56 - 8 * i));
    }
    return nvx_byte_buf_write(buf, bytes, sizeof(bytes));
}

bool nvx_byte_buf_write_float_be32(struct nvx_byte_buf *buf, float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof(bits));
    return nvx_byte_buf_write_be32(buf, bits);
}

bool nvx_byte_buf_write_float_be64(struct nvx_byte_buf *buf, double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof(bits));
    return nvx_byte_buf_write_be64(buf, bits);
}

/* Writes as much as fits and moves the source cursor past it, so the caller can empty the buffer
   and continue with the rest. With 3 bytes free and hello as source, hel is written and returned,
   and lo remains. */
struct nvx_byte_cursor nvx_byte_buf_write_to_capacity(
    struct nvx_byte_buf *buf,
    struct nvx_byte_cursor *advancing_cursor) {
    size_t available = buf->capacity - buf->len;
    size_t write_size = available < advancing_cursor->len ? available : advancing_cursor->len;
    struct nvx_byte_cursor write_cursor = nvx_byte_cursor_advance(advancing_cursor, write_size);
    nvx_byte_buf_write_from_whole_cursor(buf, write_cursor);
    return write_cursor;
}

/* Hands out the next len bytes of the buffer as a separate empty buffer. Both share the storage:
   output has no allocator and does not own it, and the region already counts as used in buffer,
   whether or not output gets filled. On failure output is emptied and buffer stays as it was. */
bool nvx_byte_buf_advance(struct nvx_byte_buf *buffer, struct nvx_byte_buf *output, size_t len) {
    if (s_has_room(buffer, len) && (len == 0 || buffer->buffer)) {
        *output = nvx_byte_buf_from_empty_array(len ? buffer->buffer + buffer->len : NULL, len);
        buffer->len += len;
        output->len = 0;
        return true;
    }
    *output = (struct nvx_byte_buf){0};
    return false;
}

/* ---- fixed-capacity appends ---- */

int nvx_byte_buf_append(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from) {
    /* Unlike nvx_byte_buf_write, this raises an error when the room is short, and it does not grow
       the buffer even if it has an allocator. */
    if (!s_has_room(to, from->len)) {
        return nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
    }
    if (from->len > 0) {
        memcpy(to->buffer + to->len, from->ptr, from->len);
        to->len += from->len;
    }
    return NVX_OP_SUCCESS;
}

/* After the append the cursor refers to the copy inside the buffer, so it no longer depends on the
   original bytes. */
int nvx_byte_buf_append_and_update(struct nvx_byte_buf *to, struct nvx_byte_cursor *from_and_update) {
    if (nvx_byte_buf_append(to, from_and_update)) {
        return NVX_OP_ERR;
    }
    from_and_update->ptr = to->buffer ? to->buffer + (to->len - from_and_update->len) : NULL;
    return NVX_OP_SUCCESS;
}

int nvx_byte_buf_append_with_lookup(
    struct nvx_byte_buf *to,
    const struct nvx_byte_cursor *from,
    const uint8_t *lookup_table) {
    if (!s_has_room(to, from->len)) {
        return nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
    }
    for (size_t i = 0; i < from->len; ++i) {
        to->buffer[to->len + i] = lookup_table[from->ptr[i]];
    }
    to->len += from->len;
    return NVX_OP_SUCCESS;
}

/* number_of_args must equal the number of buffer pointers that follow, since the list has no end
   marker. Buffers appended before one that does not fit remain in dest. */
int nvx_byte_buf_cat(struct nvx_byte_buf *dest, size_t number_of_args, ...) {
    va_list ap;
    va_start(ap, number_of_args);
    for (size_t i = 0; i < number_of_args; ++i) {
        struct nvx_byte_buf *buffer = va_arg(ap, struct nvx_byte_buf *);
        struct nvx_byte_cursor cursor = nvx_byte_cursor_from_buf(buffer);
        if (nvx_byte_buf_append(dest, &cursor)) {
            va_end(ap);
            return NVX_OP_ERR;
        }
    }
    va_end(ap);
    return NVX_OP_SUCCESS;
}

/* ---- growing appends ---- */

static int s_append_dynamic(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from, bool clear_released_memory) {
    /* Wrapped memory has no allocator to grow with and is refused here, even when the bytes would
       fit. */
    if (to->allocator == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (to->capacity - to->len >= from->len) {
        if (from->len > 0) {
            memcpy(to->buffer + to->len, from->ptr, from->len);
        }
        to->len += from->len;
        return NVX_OP_SUCCESS;
    }

    /* Growth takes the larger of the exact need and double the capacity, so that repeated small
       appends do not copy each time. With capacity 8, length 6 and 5 new bytes, 3 are missing, the
       need is 11 and the new capacity is 16; with 20 new bytes it is 8 + 18 = 26. */
    size_t missing_capacity = from->len - (to->capacity - to->len);
    size_t required_capacity = 0;
    if (nvx_add_size_checked(to->capacity, missing_capacity, &required_capacity)) {
        return NVX_OP_ERR;
    }
    size_t growth_capacity = nvx_mul_u64_saturating(to->capacity, 2);
    size_t new_capacity = required_capacity > growth_capacity ? required_capacity : growth_capacity;

    /* A fresh block is used instead of a reallocation, so the old one stays readable until both
       copies are made; from may therefore point into this same buffer. It also lets the old bytes
       be wiped before release. */
    uint8_t *new_buffer = nvx_mem_acquire(to->allocator, new_capacity);
    if (!new_buffer) {
        /* The buffer keeps what it held. */
        return NVX_OP_ERR;
    }
    if (to->len > 0) {
        memcpy(new_buffer, to->buffer, to->len);
    }
    if (from->len > 0) {
        memcpy(new_buffer + to->len, from->ptr, from->len);
    }
    if (clear_released_memory && to->buffer) {
        nvx_secure_zero(to->buffer, to->capacity);
    }
    if (to->buffer) {
        nvx_mem_release(to->allocator, to->buffer);
    }
    to->buffer = new_buffer;
    to->capacity = new_capacity;
    to->len += from->len;
    return NVX_OP_SUCCESS;
}

int nvx_byte_buf_append_dynamic(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from) {
    return s_append_dynamic(to, from, false);
}

int nvx_byte_buf_append_dynamic_secure(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from) {
    return s_append_dynamic(to, from, true);
}

int nvx_byte_buf_append_byte_dynamic(struct nvx_byte_buf *buffer, uint8_t value) {
    struct nvx_byte_cursor cursor = {.len = 1, .ptr = &value};
    return s_append_dynamic(buffer, &cursor, false);
}

int nvx_byte_buf_append_byte_dynamic_secure(struct nvx_byte_buf *buffer, uint8_t value) {
    struct nvx_byte_cursor cursor = {.len = 1, .ptr = &value};
    return s_append_dynamic(buffer, &cursor, true);
}

/* The terminator counts toward the length, so a later append lands after it and not over it. */
int nvx_byte_buf_append_null_terminator(struct nvx_byte_buf *buf) {
    return nvx_byte_buf_append_byte_dynamic(buf, 0);
}

int nvx_byte_buf_append_auto(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from) {
    return to->allocator ? nvx_byte_buf_append_dynamic(to, from) : nvx_byte_buf_append(to, from);
}

/* ---- reservation ---- */

int nvx_byte_buf_reserve(struct nvx_byte_buf *buffer, size_t requested_capacity) {
    if (!buffer->allocator || !nvx_byte_buf_is_valid(buffer)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (buffer->buffer == NULL && buffer->capacity == 0 && buffer->len == 0) {
        if (requested_capacity == 0) {
            return NVX_OP_SUCCESS;
        }
        return nvx_byte_buf_init(buffer, buffer->allocator, requested_capacity);
    }
    if (requested_capacity <= buffer->capacity) {
        return NVX_OP_SUCCESS;
    }
    if (nvx_mem_realloc(buffer->allocator, (void **)&buffer->buffer, buffer->capacity, requested_capacity)) {
        return NVX_OP_ERR;
    }
    buffer->capacity = requested_capacity;
    return NVX_OP_SUCCESS;
}

/* The extra room is counted from the length and not from the capacity: length 4, capacity 16 and 8
   more ask for 12, which is already there. */
int nvx_byte_buf_reserve_relative(struct nvx_byte_buf *buffer, size_t additional_length) {
    if (!buffer->allocator || !nvx_byte_buf_is_valid(buffer)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    size_t requested_capacity = 0;
    if (nvx_add_size_checked(buffer->len, additional_length, &requested_capacity)) {
        return NVX_OP_ERR;
    }
    return nvx_byte_buf_reserve(buffer, requested_capacity);
}

/* Asks for at least double the capacity, to keep repeated reservations cheap. A request that
   already fits succeeds before the allocator is checked, so it works for wrapped memory too. */
int nvx_byte_buf_reserve_smart(struct nvx_byte_buf *buffer, size_t requested_capacity) {
    if (requested_capacity <= buffer->capacity) {
        return NVX_OP_SUCCESS;
    }
    size_t double_capacity = nvx_mul_u64_saturating(buffer->capacity, 2);
    return nvx_byte_buf_reserve(buffer, requested_capacity > double_capacity ? requested_capacity : double_capacity);
}

int nvx_byte_buf_reserve_smart_relative(struct nvx_byte_buf *buffer, size_t additional_length) {
    size_t requested_capacity = 0;
    if (nvx_add_size_checked(buffer->len, additional_length, &requested_capacity)) {
        return NVX_OP_ERR;
    }
    return nvx_byte_buf_reserve_smart(buffer, requested_capacity);
}

/* ---- bounds-hardened reads ---- */

bool nvx_byte_cursor_read(struct nvx_byte_cursor *cur, void *dest, size_t len) {
    if (len == 0) {
        return true;
    }
    /* When too few bytes are left the cursor does not move, so the caller can still see where the
       short read began. */
    struct nvx_byte_cursor slice = nvx_byte_cursor_advance_nospec(cur, len);
    if (slice.ptr) {
        memcpy(dest, slice.ptr, len);
        return true;
    }
    return false;
}

/* Reads as many bytes as dest has capacity and overwrites its content from the start. With too few
   bytes left, the length of dest stays as it was. */
bool nvx_byte_cursor_read_and_fill_buffer(struct nvx_byte_cursor *cur, struct nvx_byte_buf *dest) {
    if (dest->capacity == 0) {
        dest->len = 0;
        return true;
    }
    if (nvx_byte_cursor_read(cur, dest->buffer, dest->capacity)) {
        dest->len = dest->capacity;
        return true;
    }
    return false;
}

bool nvx_byte_cursor_read_u8(struct nvx_byte_cursor *cur, uint8_t *var) {
    return nvx_byte_cursor_read(cur, var, 1);
}

/* Assembling from single bytes fixes the order whatever the host's byte order and needs no aligned
   input. Bytes 12 34 give 0x1234. On a short read var is not written; the wider readers below work
   the same way. */
bool nvx_byte_cursor_read_be16(struct nvx_byte_cursor *cur, uint16_t *var) {
    uint8_t bytes[2];
    if (!nvx_byte_cursor_read(cur, bytes, 2)) {
        return false;
    }
    *var = (uint16_t)((bytes[0] << 8) | bytes[1]);
    return true;
}

bool nvx_byte_cursor_read_le16(struct nvx_byte_cursor *cur, uint16_t *var) {
    uint8_t bytes[2];
    if (!nvx_byte_cursor_read(cur, bytes, 2)) {
        return false;
    }
    *var = (uint16_t)((bytes[1] << 8) | bytes[0]);
    return true;
}

bool nvx_byte_cursor_read_be24(struct nvx_byte_cursor *cur, uint32_t *var) {
    uint8_t bytes[3];
    if (!nvx_byte_cursor_read(cur, bytes, 3)) {
        return false;
    }
    *var = ((uint32_t)bytes[0] << 16) | ((uint32_t)bytes[1] << 8) | bytes[2];
    return true;
}

bool nvx_byte_cursor_read_be32(struct nvx_byte_cursor *cur, uint32_t *var) {
    uint8_t bytes[4];
    if (!nvx_byte_cursor_read(cur, bytes, 4)) {
        return false;
    }
    *var = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
    return true;
}

bool nvx_byte_cursor_read_le32(struct nvx_byte_cursor *cur, uint32_t *var) {
    uint8_t bytes[4];
    if (!nvx_byte_cursor_read(cur, bytes, 4)) {
        return false;
    }
    *var = ((uint32_t)bytes[3] << 24) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[1] << 8) | bytes[0];
    return true;
}

bool nvx_byte_cursor_read_be_i32(struct nvx_byte_cursor *cur, int32_t *var) {
    uint32_t value;
    if (!nvx_byte_cursor_read_be32(cur, &value)) {
        return false;
    }
    /* Copying the bits turns the unsigned value into a signed one without a conversion that
       depends on the implementation: 0xFFFFFFFF becomes -1. */
    memcpy(var, &value, sizeof(value));
    return true;
}

bool nvx_byte_cursor_read_le_i32(struct nvx_byte_cursor *cur, int32_t *var) {
    uint32_t value;
    if (!nvx_byte_cursor_read_le32(cur, &value)) {
        return false;
    }
    memcpy(var, &value, sizeof(value));
    return true;
}

bool nvx_byte_cursor_read_float_be32(struct nvx_byte_cursor *cur, float *var) {
    uint32_t value;
    if (!nvx_byte_cursor_read_be32(cur, &value)) {
        return false;
    }
    memcpy(var, &value, sizeof(value));
    return true;
}

bool nvx_byte_cursor_read_be64(struct nvx_byte_cursor *cur, uint64_t *var) {
    uint8_t bytes[8];
    if (!nvx_byte_cursor_read(cur, bytes, 8)) {
        return false;
    }
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    *var = value;
    return true;
}

bool nvx_byte_cursor_read_float_be64(struct nvx_byte_cursor *cur, double *var) {
    uint64_t value;
    if (!nvx_byte_cursor_read_be64(cur, &value)) {
        return false;
    }
    memcpy(var, &value, sizeof(value));
    return true;
}

/* Both digits are checked before the cursor moves, so a bad digit leaves it in place. The text 2f
   gives 2 * 16 + 15 = 47. */
bool nvx_byte_cursor_read_hex_u8(struct nvx_byte_cursor *cur, uint8_t *var) {
    if (cur->len < 2 || cur->len > (SIZE_MAX >> 1)) {
        return false;
    }
    uint8_t hi = s_hex_to_num_table[cur->ptr[0]];
    uint8_t lo = s_hex_to_num_table[cur->ptr[1]];
    if (hi == 255 || lo == 255) {
        return false;
    }
    *var = (uint8_t)((hi << 4) | lo);
    nvx_byte_cursor_advance(cur, 2);
    return true;
}

/* ---- integer parsing ---- */

int nvx_byte_cursor_utf8_parse_u64(struct nvx_byte_cursor cursor, uint64_t *dst) {
    *dst = 0;
    /* The zero stored above stays in dst on each failure path, so a partial number is not seen.
       Signs and spaces are not accepted. */
    if (cursor.len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    uint64_t value = 0;
    for (size_t i = 0; i < cursor.len; ++i) {
        uint8_t c = cursor.ptr[i];
        if (!nvx_isdigit(c)) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        /* Both steps are checked: for 18446744073709551616 the multiplication still fits at
           18446744073709551610, and adding 6 overflows. */
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, (uint64_t)(c - '0'), &value)) {
            return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        }
    }
    *dst = value;
    return NVX_OP_SUCCESS;
}

/* Accepts a leading minus but no plus. Unlike the unsigned parsers, it leaves dst unwritten on
   failure. */
int nvx_byte_cursor_utf8_parse_i64(struct nvx_byte_cursor cursor, int64_t *dst) {
    bool negative = false;
    if (cursor.len > 0 && cursor.ptr[0] == '-') {
        negative = true;
        nvx_byte_cursor_advance(&cursor, 1);
    }
    if (cursor.len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    uint64_t magnitude = 0;
    for (size_t i = 0; i < cursor.len; ++i) {
        uint8_t c = cursor.ptr[i];
        if (!nvx_isdigit(c)) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        if (__builtin_mul_overflow(magnitude, 10, &magnitude) ||
            __builtin_add_overflow(magnitude, (uint64_t)(c - '0'), &magnitude)) {
            return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        }
    }
    /* The magnitude is collected unsigned because 2^63, valid with a minus sign, does not fit
       int64_t. That value is mapped directly to INT64_MIN below instead of being negated. */
    const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
    if (magnitude > limit) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    if (negative) {
        *dst = magnitude == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
    } else {
        *dst = (int64_t)magnitude;
    }
    return NVX_OP_SUCCESS;
}

/* Takes bare hex digits in either case; a 0x prefix is refused, since x is not a digit. The text
   1f gives 1 * 16 + 15 = 31. */
int nvx_byte_cursor_utf8_parse_u64_hex(struct nvx_byte_cursor cursor, uint64_t *dst) {
    *dst = 0;
    if (cursor.len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    uint64_t value = 0;
    for (size_t i = 0; i < cursor.len; ++i) {
        uint8_t digit = s_hex_to_num_table[cursor.ptr[i]];
        if (digit == 255) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        /* If any of the top four bits is set, the next shift would push it out. Leading zeros do
           not trip this, so the length of the text alone is no limit. */
        if (value >> 60) {
            return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        }
        value = (value << 4) | digit;
    }
    *dst = value;
    return NVX_OP_SUCCESS;
}
