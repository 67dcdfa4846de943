#ifndef NVX_COMMON_STRING_H
#define NVX_COMMON_STRING_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/*
 * An immutable, length-prefixed, zero-terminated text in one block. Static strings have a null allocator and are
 * never freed.
 */
struct nvx_string {
    struct nvx_allocator *const allocator;
    const size_t len;
    /* len + 1 bytes follow (text and terminator). */
    const uint8_t bytes[];
};

/* Static string with a given C identifier over a literal. */
#define NVX_STATIC_STRING_FROM_LITERAL(name, literal)                                                                 \
    static const struct {                                                                                              \
        struct nvx_allocator *const allocator;                                                                         \
        const size_t len;                                                                                              \
        const uint8_t bytes[sizeof(literal)];                                                                          \
    } name##_s = {NULL, sizeof(literal) - 1, literal};                                                                 \
    static const struct nvx_string *name = (const struct nvx_string *)(&name##_s)

NVX_COMMON_API struct nvx_string *nvx_string_new_from_c_str(struct nvx_allocator *allocator, const char *c_str);
NVX_COMMON_API struct nvx_string *nvx_string_new_from_array(
    struct nvx_allocator *allocator,
    const uint8_t *bytes,
    size_t len);
NVX_COMMON_API struct nvx_string *nvx_string_new_from_string(struct nvx_allocator *allocator, const struct nvx_string *str);
NVX_COMMON_API struct nvx_string *nvx_string_new_from_cursor(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *cursor);
NVX_COMMON_API struct nvx_string *nvx_string_new_from_buf(struct nvx_allocator *allocator, const struct nvx_byte_buf *buf);
NVX_COMMON_API struct nvx_string *nvx_string_clone_or_reuse(struct nvx_allocator *allocator, const struct nvx_string *str);

NVX_COMMON_API void nvx_string_destroy(struct nvx_string *str);
NVX_COMMON_API void nvx_string_destroy_secure(struct nvx_string *str);

NVX_COMMON_API int nvx_string_compare(const struct nvx_string *a, const struct nvx_string *b);
/* Comparator for nvx_array_list_sort over a list of struct nvx_string *. */
NVX_COMMON_API int nvx_array_list_comparator_string(const void *a, const void *b);

NVX_COMMON_API bool nvx_string_eq(const struct nvx_string *a, const struct nvx_string *b);
NVX_COMMON_API bool nvx_string_eq_ignore_case(const struct nvx_string *a, const struct nvx_string *b);
NVX_COMMON_API bool nvx_string_eq_byte_cursor(const struct nvx_string *str, const struct nvx_byte_cursor *cur);
NVX_COMMON_API bool nvx_string_eq_byte_cursor_ignore_case(const struct nvx_string *str, const struct nvx_byte_cursor *cur);
NVX_COMMON_API bool nvx_string_eq_byte_buf(const struct nvx_string *str, const struct nvx_byte_buf *buf);
NVX_COMMON_API bool nvx_string_eq_byte_buf_ignore_case(const struct nvx_string *str, const struct nvx_byte_buf *buf);
NVX_COMMON_API bool nvx_string_eq_c_str(const struct nvx_string *str, const char *c_str);
NVX_COMMON_API bool nvx_string_eq_c_str_ignore_case(const struct nvx_string *str, const char *c_str);

NVX_COMMON_API struct nvx_byte_cursor nvx_byte_cursor_from_string(const struct nvx_string *str);
NVX_COMMON_API bool nvx_byte_buf_write_from_whole_string(struct nvx_byte_buf *buf, const struct nvx_string *src);

/* The text bytes of a string (terminated). */
static inline const char *nvx_string_c_str(const struct nvx_string *str) {
    return str ? (const char *)str->bytes : NULL;
}
static inline const uint8_t *nvx_string_bytes(const struct nvx_string *str) {
    return str->bytes;
}
static inline bool nvx_string_is_valid(const struct nvx_string *str) {
    return str && str->bytes[str->len] == 0;
}

/* Length of a zero-terminated text within max_read_len bytes. */
NVX_COMMON_API int nvx_secure_strlen(const char *str, size_t max_read_len, size_t *str_len);

/* True when the bytes form valid UTF-8. */
NVX_COMMON_API bool nvx_text_is_utf8(const uint8_t *bytes, size_t size);

NVX_EXTERN_C_END

#endif
