/*
 * Creates, compares and destroys length-counted byte strings. The creation functions end in one
 * routine that makes a single allocation for header, bytes and a closing zero, and stores the
 * allocator in the string so that destroying it needs no other argument. A null allocator marks a
 * static string, which is shared instead of cloned and never released. The equality helpers settle
 * null arguments themselves before passing bytes and lengths on: two nulls are equal, and one null
 * equals nothing, not even an empty value.
 */
#include <nvx/common/string.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>

/* Writable view of the string layout, used only while a new string is filled in. */
struct s_string_header {
    struct nvx_allocator *allocator;
    size_t len;
    uint8_t bytes[];
};

/* Returns NULL when the allocation fails. A null bytes pointer is accepted only with len 0, which
   gives an empty string. */
struct nvx_string *nvx_string_new_from_array(struct nvx_allocator *allocator, const uint8_t *bytes, size_t len) {
    NVX_PRECONDITION(allocator);
    NVX_PRECONDITION(bytes || len == 0);
    /* Keeps the size sum below from wrapping round to a small allocation. */
    NVX_FATAL_ASSERT(len < SIZE_MAX - sizeof(struct s_string_header) - 1);
    /* The extra byte is for the terminator: 5 bytes of text need the header plus 6. */
    struct s_string_header *str = nvx_mem_acquire(allocator, sizeof(struct s_string_header) + len + 1);
    if (!str) {
        return NULL;
    }
    str->allocator = allocator;
    str->len = len;
    /* memcpy must not be given a null pointer, even for zero bytes. */
    if (len > 0) {
        memcpy(str->bytes, bytes, len);
    }
    /* The terminator is not counted in len, so C functions can read bytes directly, though they
       stop early at a zero inside the data. */
    str->bytes[len] = '\0';
    return (struct nvx_string *)str;
}

struct nvx_string *nvx_string_new_from_c_str(struct nvx_allocator *allocator, const char *c_str) {
    NVX_PRECONDITION(c_str);
    return nvx_string_new_from_array(allocator, (const uint8_t *)c_str, strlen(c_str));
}

/* The source must not be NULL; its length and bytes are read at once. */
struct nvx_string *nvx_string_new_from_string(struct nvx_allocator *allocator, const struct nvx_string *str) {
    return nvx_string_new_from_array(allocator, str->bytes, str->len);
}

struct nvx_string *nvx_string_new_from_cursor(struct nvx_allocator *allocator, const struct nvx_byte_cursor *cursor) {
    return nvx_string_new_from_array(allocator, cursor->ptr, cursor->len);
}

struct nvx_string *nvx_string_new_from_buf(struct nvx_allocator *allocator, const struct nvx_byte_buf *buf) {
    return nvx_string_new_from_array(allocator, buf->buffer, buf->len);
}

/* The caller may pass the result to nvx_string_destroy in both cases, since destroying a shared
   static string does nothing. */
struct nvx_string *nvx_string_clone_or_reuse(struct nvx_allocator *allocator, const struct nvx_string *str) {
    if (str->allocator == NULL) {
        /* Static strings live for the whole process: share them. */
        return (struct nvx_string *)str;
    }
    return nvx_string_new_from_string(allocator, str);
}

/* Accepts NULL, and leaves strings without an allocator alone. */
void nvx_string_destroy(struct nvx_string *str) {
    if (str && str->allocator) {
        nvx_mem_release(str->allocator, str);
    }
}

void nvx_string_destroy_secure(struct nvx_string *str) {
    if (str) {
        /* Has to come before the release, after which the bytes may no longer be touched. */
        nvx_secure_zero((void *)str->bytes, str->len);
        if (str->allocator) {
            nvx_mem_release(str->allocator, str);
        }
    }
}

/* Orders by unsigned bytes, then by length, with NULL before any string. "ab" sorts before "abc"
   because the first 2 bytes tie and it is shorter; "b" sorts after "abc" on the first byte. */
int nvx_string_compare(const struct nvx_string *a, const struct nvx_string *b) {
    if (a == b) {
        return 0;
    }
    if (a == NULL) {
        return -1;
    }
    if (b == NULL) {
        return 1;
    }
    size_t len_a = a->len;
    size_t len_b = b->len;
    size_t min_len = len_a < len_b ? len_a : len_b;
    int ret = min_len ? memcmp(a->bytes, b->bytes, min_len) : 0;
    if (ret) {
        /* memcmp promises only a sign, so the result is brought to -1 or 1. */
        return ret < 0 ? -1 : 1;
    }
    if (len_a == len_b) {
        return 0;
    }
    return len_a > len_b ? 1 : -1;
}

/* Takes pointers to list elements that are themselves string pointers, hence the extra
   dereference. Null elements are left to nvx_string_compare. */
int nvx_array_list_comparator_string(const void *a, const void *b) {
    if (a == b) {
        return 0;
    }
    if (a == NULL) {
        return -1;
    }
    if (b == NULL) {
        return 1;
    }
    const struct nvx_string *str_a = *(const struct nvx_string *const *)a;
    const struct nvx_string *str_b = *(const struct nvx_string *const *)b;
    return nvx_string_compare(str_a, str_b);
}

/* The pointer test covers both the same string and two nulls, so the next test finds exactly one
   null. */
bool nvx_string_eq(const struct nvx_string *a, const struct nvx_string *b) {
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL) {
        return false;
    }
    return nvx_array_eq(a->bytes, a->len, b->bytes, b->len);
}

bool nvx_string_eq_ignore_case(const struct nvx_string *a, const struct nvx_string *b) {
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL) {
        return false;
    }
    return nvx_array_eq_ignore_case(a->bytes, a->len, b->bytes, b->len);
}

/* The arguments have different types, so there is no same-object shortcut and both nulls are
   tested for explicitly. */
bool nvx_string_eq_byte_cursor(const struct nvx_string *str, const struct nvx_byte_cursor *cur) {
    if (str == NULL && cur == NULL) {
        return true;
    }
    if (str == NULL || cur == NULL) {
        return false;
    }
    return nvx_array_eq(str->bytes, str->len, cur->ptr, cur->len);
}

bool nvx_string_eq_byte_cursor_ignore_case(const struct nvx_string *str, const struct nvx_byte_cursor *cur) {
    if (str == NULL && cur == NULL) {
        return true;
    }
    if (str == NULL || cur == NULL) {
        return false;
    }
    return nvx_array_eq_ignore_case(str->bytes, str->len, cur->ptr, cur->len);
}

bool nvx_string_eq_byte_buf(const struct nvx_string *str, const struct nvx_byte_buf *buf) {
    if (str == NULL && buf == NULL) {
        return true;
    }
    if (str == NULL || buf == NULL) {
        return false;
    }
    return nvx_array_eq(str->bytes, str->len, buf->buffer, buf->len);
}

bool nvx_string_eq_byte_buf_ignore_case(const struct nvx_string *str, const struct nvx_byte_buf *buf) {
    if (str == NULL && buf == NULL) {
        return true;
    }
    if (str == NULL || buf == NULL) {
        return false;
    }
    return nvx_array_eq_ignore_case(str->bytes, str->len, buf->buffer, buf->len);
}

/* A NULL c_str matches only a NULL string; "" is a value and does not match NULL. */
bool nvx_string_eq_c_str(const struct nvx_string *str, const char *c_str) {
    if (str == NULL && c_str == NULL) {
        return true;
    }
    if (str == NULL || c_str == NULL) {
        return false;
    }
    return nvx_array_eq_c_str(str->bytes, str->len, c_str);
}

bool nvx_string_eq_c_str_ignore_case(const struct nvx_string *str, const char *c_str) {
    if (str == NULL && c_str == NULL) {
        return true;
    }
    if (str == NULL || c_str == NULL) {
        return false;
    }
    return nvx_array_eq_c_str_ignore_case(str->bytes, str->len, c_str);
}

/* NULL becomes a zeroed cursor, so callers need not test first. */
struct nvx_byte_cursor nvx_byte_cursor_from_string(const struct nvx_string *str) {
    if (str == NULL) {
        return (struct nvx_byte_cursor){0};
    }
    return nvx_byte_cursor_from_array(str->bytes, str->len);
}

/* False means either a null argument or a failed write. */
bool nvx_byte_buf_write_from_whole_string(struct nvx_byte_buf *buf, const struct nvx_string *src) {
    if (buf == NULL || src == NULL) {
        return false;
    }
    return nvx_byte_buf_write(buf, src->bytes, src->len);
}

/* Looks at no more than max_read_len bytes, and the terminator must be among them. "abc" gives 3
   with a limit of 4, but an error with a limit of 3. On error *str_len is left unchanged. */
int nvx_secure_strlen(const char *str, size_t max_read_len, size_t *str_len) {
    if (str == NULL || str_len == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    const char *null_char_ptr = memchr(str, '\0', max_read_len);
    if (null_char_ptr == NULL) {
        return nvx_raise_error(NVX_ERROR_C_STRING_BUFFER_NOT_NULL_TERMINATED);
    }
    *str_len = (size_t)(null_char_ptr - str);
    return NVX_OP_SUCCESS;
}
