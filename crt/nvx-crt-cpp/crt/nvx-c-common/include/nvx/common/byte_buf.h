/*
 * Declares length-counted byte handling built on two types: a buffer that is written to and a
 * cursor that views bytes held elsewhere. Writes and appends add at the buffer's used length,
 * either within its fixed capacity or by growing it through its allocator. Reads and parsing work
 * from the front of a cursor, and searching, splitting and trimming yield smaller cursors over the
 * same memory. A cursor therefore stays usable only while the memory under it does, which a
 * growing append to the underlying buffer can end.
 */
#ifndef NVX_COMMON_BYTE_BUF_H
#define NVX_COMMON_BYTE_BUF_H

#include <nvx/common/common.h>

#include <string.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
/* The split calls only need a pointer to this type, so its header is not pulled in; code that
   creates the list must include it. */
struct nvx_array_list;

/* An owned (allocator set) or borrowed (allocator null) byte region with a used length. */
struct nvx_byte_buf {
    /* Counts used bytes from the start of buffer and must not exceed capacity; new data goes in at
       buffer + len. */
    size_t len;
    uint8_t *buffer;
    /* The free room is capacity - len: with capacity 16 and len 10, six more bytes fit. */
    size_t capacity;
    /* Also what the growing appends and reserves draw on, so they cannot enlarge a buffer where
       this is null. */
    struct nvx_allocator *allocator;
};

/* A borrowed view of bytes; shares its first two fields' layout with nvx_byte_buf. */
struct nvx_byte_cursor {
    /* Must stay first and be followed by the pointer, in step with nvx_byte_buf; reordering either
       struct breaks the shared layout. */
    size_t len;
    /* Not const, yet it may point at a string literal, whose bytes must not be written. The bytes
       need not end in a zero, so C string functions cannot be used on them directly. */
    uint8_t *ptr;
};

/* The character class functions above all have a matching signature and can be passed straight to
   the trim and satisfies_pred calls. */
typedef bool(nvx_byte_predicate_fn)(uint8_t value);

/* Expands to two printf arguments, the precision and the pointer, to pair with PRInSTR. A length
   too big for int can turn negative, and printf treats a negative precision as absent and would
   read on to a zero byte, so it is clamped to 0: 3000000000 becomes -1294967296 in a 32-bit int
   and prints nothing. The argument is evaluated more than once, so it must have no side effects. */
#define NVX_BYTE_CURSOR_PRI(C) ((int)(C).len < 0 ? 0 : (int)(C).len), (const char *)(C).ptr
#define NVX_BYTE_BUF_PRI(B) ((int)(B).len < 0 ? 0 : (int)(B).len), (const char *)(B).buffer
/* The precision limits how many bytes are read, which lets text without a terminator be printed;
   output still stops early at a zero byte. */
#define PRInSTR "%.*s"

/* Static cursor over a string literal. */
#define NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(literal) {.ptr = (uint8_t *)(const char *)(literal), .len = sizeof(literal) - 1}

/* Lookup tables and character classes (ASCII only). */
NVX_COMMON_API const uint8_t *nvx_lookup_table_to_lower_get(void);
NVX_COMMON_API const uint8_t *nvx_lookup_table_hex_to_num_get(void);
NVX_COMMON_API bool nvx_isalnum(uint8_t ch);
NVX_COMMON_API bool nvx_isalpha(uint8_t ch);
NVX_COMMON_API bool nvx_isdigit(uint8_t ch);
NVX_COMMON_API bool nvx_isxdigit(uint8_t ch);
NVX_COMMON_API bool nvx_isspace(uint8_t ch);
NVX_COMMON_API bool nvx_char_is_space(uint8_t c);

/* Buffers: creation and life cycle. */
NVX_COMMON_API int nvx_byte_buf_init(struct nvx_byte_buf *buf, struct nvx_allocator *allocator, size_t capacity);
/* The copy gets memory of its own from allocator, so dest needs its own clean-up and does not
   depend on src afterwards. */
NVX_COMMON_API int nvx_byte_buf_init_copy(
    struct nvx_byte_buf *dest,
    struct nvx_allocator *allocator,
    const struct nvx_byte_buf *src);
NVX_COMMON_API int nvx_byte_buf_init_copy_from_cursor(
    struct nvx_byte_buf *dest,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor src);
/* Variadic list of struct nvx_byte_cursor * ending with NULL. */
NVX_COMMON_API int nvx_byte_buf_init_cache_and_update_cursors(
    struct nvx_byte_buf *dest,
    struct nvx_allocator *allocator,
    ...);
/* No allocator is involved: the result borrows the string, which must outlive it. */
NVX_COMMON_API struct nvx_byte_buf nvx_byte_buf_from_c_str(const char *c_str);
NVX_COMMON_API struct nvx_byte_buf nvx_byte_buf_from_array(const void *bytes, size_t len);
/* Starts with nothing used and the whole array free, whereas nvx_byte_buf_from_array treats its
   len bytes as already filled. For a 32-byte array that is len 0 here and len 32 there. */
NVX_COMMON_API struct nvx_byte_buf nvx_byte_buf_from_empty_array(void *bytes, size_t capacity);
NVX_COMMON_API bool nvx_byte_buf_is_valid(const struct nvx_byte_buf *buf);
/* Keeps the memory for reuse; zero_contents decides whether the old bytes are wiped as well. */
NVX_COMMON_API void nvx_byte_buf_reset(struct nvx_byte_buf *buf, bool zero_contents);
/* Use this for sensitive data instead of memset, which a compiler may drop when it sees that the
   memory is not read again. */
NVX_COMMON_API void nvx_byte_buf_secure_zero(struct nvx_byte_buf *buf);
NVX_COMMON_API void nvx_byte_buf_clean_up(struct nvx_byte_buf *buf);
/* Wipes before releasing, because freed memory otherwise keeps its old contents. */
NVX_COMMON_API void nvx_byte_buf_clean_up_secure(struct nvx_byte_buf *buf);

/* Cursors. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_from_c_str(const char *c_str);
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_from_array(const void *bytes, size_t len);
/* Covers the used bytes, not the spare capacity, and does not follow later changes: after an
   append its len is out of date, and after a reallocation so is its ptr. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_from_buf(const struct nvx_byte_buf *buf);
NVX_COMMON_API bool nvx_byte_cursor_is_valid(const struct nvx_byte_cursor *cursor);
/* Splits the view in two: the result covers the first len bytes and the cursor moves past them.
   Taking 4 from a 10-byte cursor returns bytes 0 to 3 and leaves 6. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_advance(struct nvx_byte_cursor *cursor, size_t len);
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_advance_nospec(struct nvx_byte_cursor *cursor, size_t len);
/* Expresses the bounds check as a value to mask with instead of a branch, so a mispredicted branch
   cannot let the processor speculate with an index outside the bound. */
NVX_COMMON_API size_t nvx_nospec_mask(size_t index, size_t bound);

/* Comparison. The _byte_buf forms are the cursor forms applied to a buffer's used bytes. */
NVX_COMMON_API bool nvx_byte_cursor_eq(const struct nvx_byte_cursor *a, const struct nvx_byte_cursor *b);
NVX_COMMON_API bool nvx_byte_cursor_eq_ignore_case(const struct nvx_byte_cursor *a, const struct nvx_byte_cursor *b);
NVX_COMMON_API bool nvx_byte_cursor_eq_byte_buf(const struct nvx_byte_cursor *a, const struct nvx_byte_buf *b);
NVX_COMMON_API bool nvx_byte_cursor_eq_byte_buf_ignore_case(const struct nvx_byte_cursor *a, const struct nvx_byte_buf *b);
NVX_COMMON_API bool nvx_byte_cursor_eq_c_str(const struct nvx_byte_cursor *cursor, const char *c_str);
NVX_COMMON_API bool nvx_byte_cursor_eq_c_str_ignore_case(const struct nvx_byte_cursor *cursor, const char *c_str);
NVX_COMMON_API bool nvx_byte_buf_eq(const struct nvx_byte_buf *a, const struct nvx_byte_buf *b);
NVX_COMMON_API bool nvx_byte_buf_eq_ignore_case(const struct nvx_byte_buf *a, const struct nvx_byte_buf *b);
NVX_COMMON_API bool nvx_byte_buf_eq_c_str(const struct nvx_byte_buf *buf, const char *c_str);
NVX_COMMON_API bool nvx_byte_buf_eq_c_str_ignore_case(const struct nvx_byte_buf *buf, const char *c_str);
/* Hash-table equality callbacks over pointers to cursors. */
NVX_COMMON_API bool nvx_byte_cursor_eq_cb(const void *a, const void *b);
/* Pair it with nvx_hash_byte_cursor_ptr_ignore_case. With a case-sensitive hash, "Host" and "host"
   would compare equal but usually land in different places and miss each other. */
NVX_COMMON_API bool nvx_byte_cursor_eq_ignore_case_cb(const void *a, const void *b);
NVX_COMMON_API bool nvx_array_eq(const void *array_a, size_t len_a, const void *array_b, size_t len_b);
NVX_COMMON_API bool nvx_array_eq_ignore_case(const void *array_a, size_t len_a, const void *array_b, size_t len_b);
NVX_COMMON_API bool nvx_array_eq_c_str(const void *array, size_t array_len, const char *c_str);
NVX_COMMON_API bool nvx_array_eq_c_str_ignore_case(const void *array, size_t array_len, const char *c_str);
/* Both parameters have the same type, so swapping input and prefix compiles without complaint. */
NVX_COMMON_API bool nvx_byte_cursor_starts_with(const struct nvx_byte_cursor *input, const struct nvx_byte_cursor *prefix);
NVX_COMMON_API bool nvx_byte_cursor_starts_with_ignore_case(
    const struct nvx_byte_cursor *input,
    const struct nvx_byte_cursor *prefix);
NVX_COMMON_API bool nvx_byte_cursor_satisfies_pred(const struct nvx_byte_cursor *source, nvx_byte_predicate_fn *predicate);
/* Gives an order instead of a yes or no, with the sign of the result telling which side comes
   first. */
NVX_COMMON_API int nvx_byte_cursor_compare_lexical(const struct nvx_byte_cursor *lhs, const struct nvx_byte_cursor *rhs);
/* Bytes are mapped through the table before they are compared. As any byte value can be an index,
   the table needs 256 entries; the lower-case table gives an order that ignores case. */
NVX_COMMON_API int nvx_byte_cursor_compare_lookup(
    const struct nvx_byte_cursor *lhs,
    const struct nvx_byte_cursor *rhs,
    const uint8_t *lookup_table);

/* Case-insensitive FNV-1a hashes. */
NVX_COMMON_API uint64_t nvx_hash_array_ignore_case(const void *array, size_t len);
/* Hashes the bytes the cursor refers to, not the struct, so equal text in different places gets
   the same hash. */
NVX_COMMON_API uint64_t nvx_hash_byte_cursor_ptr_ignore_case(const void *item);

/* Searching, splitting, trimming. */
NVX_COMMON_API int nvx_byte_cursor_find_exact(
    const struct nvx_byte_cursor *input_str,
    const struct nvx_byte_cursor *to_find,
    struct nvx_byte_cursor *first_find);
/* The input is const and there is no separate iterator, so substr carries the position from one
   call to the next and must not be changed in between. Loop until the result is false. */
NVX_COMMON_API bool nvx_byte_cursor_next_split(
    const struct nvx_byte_cursor *input_str,
    char split_on,
    struct nvx_byte_cursor *substr);
NVX_COMMON_API bool nvx_byte_cursor_next_split_on_cursor(
    const struct nvx_byte_cursor *input_str,
    const struct nvx_byte_cursor *split_on,
    struct nvx_byte_cursor *substr);
/* Appends struct nvx_byte_cursor items to an array list; n == 0 means no limit. */
NVX_COMMON_API int nvx_byte_cursor_split_on_char_n(
    const struct nvx_byte_cursor *input_str,
    char split_on,
    size_t n,
    struct nvx_array_list *output);
/* The list must have been set up with sizeof(struct nvx_byte_cursor) as its item size. The pieces
   are views into the input, not copies, so the input's memory must outlive them. */
NVX_COMMON_API int nvx_byte_cursor_split_on_char(
    const struct nvx_byte_cursor *input_str,
    char split_on,
    struct nvx_array_list *output);
/* The source is left as it is; the returned view starts later and is shorter. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_left_trim_pred(
    const struct nvx_byte_cursor *source,
    nvx_byte_predicate_fn *predicate);
/* Only the length shrinks here; the start of the view stays put. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_right_trim_pred(
    const struct nvx_byte_cursor *source,
    nvx_byte_predicate_fn *predicate);
/* With nvx_isspace, "  ab " becomes "ab", still pointing into the source's memory. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_trim_pred(
    const struct nvx_byte_cursor *source,
    nvx_byte_predicate_fn *predicate);

/* Fixed-capacity writes: false leaves the buffer unchanged. */
NVX_COMMON_API bool nvx_byte_buf_write(struct nvx_byte_buf *buf, const uint8_t *src, size_t len);
NVX_COMMON_API bool nvx_byte_buf_write_from_whole_buffer(struct nvx_byte_buf *buf, struct nvx_byte_buf src);
NVX_COMMON_API bool nvx_byte_buf_write_from_whole_cursor(struct nvx_byte_buf *buf, struct nvx_byte_cursor src);
NVX_COMMON_API bool nvx_byte_buf_write_u8(struct nvx_byte_buf *buf, uint8_t c);
/* Handy for padding: the value c is repeated count times. */
NVX_COMMON_API bool nvx_byte_buf_write_u8_n(struct nvx_byte_buf *buf, uint8_t c, size_t count);
/* The high byte goes first whatever the host's own order: 0x1234 is written as 12 34. */
NVX_COMMON_API bool nvx_byte_buf_write_be16(struct nvx_byte_buf *buf, uint16_t x);
/* Only the low 24 bits have a place in the output, so x should be at most 0xFFFFFF; 0x010203 is
   written as 01 02 03. */
NVX_COMMON_API bool nvx_byte_buf_write_be24(struct nvx_byte_buf *buf, uint32_t x);
NVX_COMMON_API bool nvx_byte_buf_write_be32(struct nvx_byte_buf *buf, uint32_t x);
NVX_COMMON_API bool nvx_byte_buf_write_be64(struct nvx_byte_buf *buf, uint64_t x);
/* Stores the bit pattern, not a rounded integer: 1.0 becomes 3F 80 00 00. */
NVX_COMMON_API bool nvx_byte_buf_write_float_be32(struct nvx_byte_buf *buf, float x);
NVX_COMMON_API bool nvx_byte_buf_write_float_be64(struct nvx_byte_buf *buf, double x);
/* Unlike the other writes this one may be partial: it copies what fits, returns a view of that
   part and moves the cursor past it. With 4 bytes free and 10 waiting, 4 are written and 6 stay in
   the cursor for the next buffer. */
NVX_COMMON_API struct nvx_byte_cursor nvx_byte_buf_write_to_capacity(
    struct nvx_byte_buf *buf,
    struct nvx_byte_cursor *advancing_cursor);
/* Hands len bytes of the buffer's free room to output without copying. Both then share memory, so
   output must not outlive the buffer. */
NVX_COMMON_API bool nvx_byte_buf_advance(struct nvx_byte_buf *buffer, struct nvx_byte_buf *output, size_t len);

/* Fixed-capacity appends: NVX_ERROR_DEST_COPY_TOO_SMALL when the bytes do not fit. */
NVX_COMMON_API int nvx_byte_buf_append(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from);
/* Afterwards the cursor points at the copy inside the buffer, so the original bytes may go away.
   If the buffer is later reallocated, the cursor dangles. */
NVX_COMMON_API int nvx_byte_buf_append_and_update(struct nvx_byte_buf *to, struct nvx_byte_cursor *from_and_update);
/* Translates each byte on the way in; with the lower-case table "AB" is stored as "ab". */
NVX_COMMON_API int nvx_byte_buf_append_with_lookup(
    struct nvx_byte_buf *to,
    const struct nvx_byte_cursor *from,
    const uint8_t *lookup_table);
/* Variadic list of `number_of_args` struct nvx_byte_buf *. */
NVX_COMMON_API int nvx_byte_buf_cat(struct nvx_byte_buf *dest, size_t number_of_args, ...);

/* Growing appends: the buffer needs an allocator. */
NVX_COMMON_API int nvx_byte_buf_append_dynamic(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from);
/* Growing can move the contents to a new block; the secure form wipes the old one so that no copy
   is left behind. */
NVX_COMMON_API int nvx_byte_buf_append_dynamic_secure(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from);
NVX_COMMON_API int nvx_byte_buf_append_byte_dynamic(struct nvx_byte_buf *buffer, uint8_t value);
NVX_COMMON_API int nvx_byte_buf_append_byte_dynamic_secure(struct nvx_byte_buf *buffer, uint8_t value);
/* Needed before the contents go to a function that expects a C string, since len alone marks the
   end here. */
NVX_COMMON_API int nvx_byte_buf_append_null_terminator(struct nvx_byte_buf *buf);
NVX_COMMON_API int nvx_byte_buf_append_auto(struct nvx_byte_buf *to, const struct nvx_byte_cursor *from);

/* Capacity reservation. */
NVX_COMMON_API int nvx_byte_buf_reserve(struct nvx_byte_buf *buffer, size_t requested_capacity);
/* Counts from the used length, not from the capacity: with len 10, asking for 20 more means a
   capacity of at least 30. */
NVX_COMMON_API int nvx_byte_buf_reserve_relative(struct nvx_byte_buf *buffer, size_t additional_length);
NVX_COMMON_API int nvx_byte_buf_reserve_smart(struct nvx_byte_buf *buffer, size_t requested_capacity);
NVX_COMMON_API int nvx_byte_buf_reserve_smart_relative(struct nvx_byte_buf *buffer, size_t additional_length);

/* Bounds-hardened reads: false leaves the cursor (and the output) unchanged. */
NVX_COMMON_API bool nvx_byte_cursor_read(struct nvx_byte_cursor *cur, void *dest, size_t len);
/* Takes no length: the capacity of dest decides how many bytes are needed. */
NVX_COMMON_API bool nvx_byte_cursor_read_and_fill_buffer(struct nvx_byte_cursor *cur, struct nvx_byte_buf *dest);
NVX_COMMON_API bool nvx_byte_cursor_read_u8(struct nvx_byte_cursor *cur, uint8_t *var);
NVX_COMMON_API bool nvx_byte_cursor_read_be16(struct nvx_byte_cursor *cur, uint16_t *var);
/* The low byte comes first: 12 34 reads as 0x3412, where the be16 form gives 0x1234. */
NVX_COMMON_API bool nvx_byte_cursor_read_le16(struct nvx_byte_cursor *cur, uint16_t *var);
/* The result lies between 0 and 0xFFFFFF, because three bytes fill a 32-bit variable. */
NVX_COMMON_API bool nvx_byte_cursor_read_be24(struct nvx_byte_cursor *cur, uint32_t *var);
NVX_COMMON_API bool nvx_byte_cursor_read_be32(struct nvx_byte_cursor *cur, uint32_t *var);
NVX_COMMON_API bool nvx_byte_cursor_read_le32(struct nvx_byte_cursor *cur, uint32_t *var);
/* The bits are taken as two's complement, so FF FF FF FE reads as -2. */
NVX_COMMON_API bool nvx_byte_cursor_read_be_i32(struct nvx_byte_cursor *cur, int32_t *var);
NVX_COMMON_API bool nvx_byte_cursor_read_le_i32(struct nvx_byte_cursor *cur, int32_t *var);
NVX_COMMON_API bool nvx_byte_cursor_read_float_be32(struct nvx_byte_cursor *cur, float *var);
NVX_COMMON_API bool nvx_byte_cursor_read_be64(struct nvx_byte_cursor *cur, uint64_t *var);
NVX_COMMON_API bool nvx_byte_cursor_read_float_be64(struct nvx_byte_cursor *cur, double *var);
/* Consumes two characters for one byte: the text "7F" gives 0x7F. */
NVX_COMMON_API bool nvx_byte_cursor_read_hex_u8(struct nvx_byte_cursor *cur, uint8_t *var);

/* Integer parsing: the whole cursor must be consumed. */
NVX_COMMON_API int nvx_byte_cursor_utf8_parse_u64(struct nvx_byte_cursor cursor, uint64_t *dst);
/* The cursor is passed by value, so the caller's own cursor does not move. */
NVX_COMMON_API int nvx_byte_cursor_utf8_parse_i64(struct nvx_byte_cursor cursor, int64_t *dst);
NVX_COMMON_API int nvx_byte_cursor_utf8_parse_u64_hex(struct nvx_byte_cursor cursor, uint64_t *dst);

NVX_EXTERN_C_END

#endif
