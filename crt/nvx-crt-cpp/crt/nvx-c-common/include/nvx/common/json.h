/*
 * Builds, reads, edits and prints JSON trees. A tree comes from the parser or is assembled from
 * new nodes that are added to objects and arrays, after which the root alone is destroyed. Getters
 * and type tests work on a node of any kind, lookups return child nodes, and iteration passes
 * members or elements to a callback. Functions with a c_str ending do the same work for
 * null-terminated text in place of a byte cursor.
 */
#ifndef NVX_COMMON_JSON_H
#define NVX_COMMON_JSON_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/* An opaque JSON node; a container owns its children, destroying a node destroys its subtree. */
struct nvx_json_value;

NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_string(struct nvx_allocator *allocator, struct nvx_byte_cursor string);
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_string_from_c_str(struct nvx_allocator *allocator, const char *string);
/* Numbers are doubles, so integers above 2^53 may be rounded: 9007199254740993 is stored as
   9007199254740992. Identifiers of that size are better kept as strings. */
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_number(struct nvx_allocator *allocator, double number);
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_array(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_boolean(struct nvx_allocator *allocator, bool boolean);
/* JSON null is a node of its own and must not be confused with a null pointer. */
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_null(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_object(struct nvx_allocator *allocator);
/* The parsed tree of text holding exactly one JSON value (RFC 8259, UTF-8, nothing after it but white space), or
 * null with NVX_ERROR_INVALID_ARGUMENT. */
NVX_COMMON_API struct nvx_json_value *nvx_json_value_new_from_string(struct nvx_allocator *allocator, struct nvx_byte_cursor string);
/* The copy is a separate tree with its own lifetime, so it needs its own destroy call. */
NVX_COMMON_API struct nvx_json_value *nvx_json_value_duplicate(const struct nvx_json_value *value);

/* The int result is the status and the value goes through output, so check the status before using
   output. */
NVX_COMMON_API int nvx_json_value_get_string(const struct nvx_json_value *value, struct nvx_byte_cursor *output);
NVX_COMMON_API int nvx_json_value_get_number(const struct nvx_json_value *value, double *output);
NVX_COMMON_API int nvx_json_value_get_boolean(const struct nvx_json_value *value, bool *output);
NVX_COMMON_API bool nvx_json_value_is_string(const struct nvx_json_value *value);
NVX_COMMON_API bool nvx_json_value_is_number(const struct nvx_json_value *value);
NVX_COMMON_API bool nvx_json_value_is_array(const struct nvx_json_value *value);
NVX_COMMON_API bool nvx_json_value_is_boolean(const struct nvx_json_value *value);
NVX_COMMON_API bool nvx_json_value_is_null(const struct nvx_json_value *value);
NVX_COMMON_API bool nvx_json_value_is_object(const struct nvx_json_value *value);
NVX_COMMON_API bool nvx_json_value_compare(const struct nvx_json_value *a, const struct nvx_json_value *b, bool is_case_sensitive);

/* Keys match without regard to ASCII case. Adding an existing key fails with -1 and the value stays the caller's. */
NVX_COMMON_API int nvx_json_value_add_to_object(struct nvx_json_value *object, struct nvx_byte_cursor key, struct nvx_json_value *value);
/* In an object that already has "Id", adding "ID" fails as a duplicate, and the caller still has
   to destroy the value. */
NVX_COMMON_API int nvx_json_value_add_to_object_c_str(struct nvx_json_value *object, const char *key, struct nvx_json_value *value);
/* The node found still belongs to the object: do not destroy it, and do not use it after the
   object is destroyed or the key removed. */
NVX_COMMON_API struct nvx_json_value *nvx_json_value_get_from_object(const struct nvx_json_value *object, struct nvx_byte_cursor key);
NVX_COMMON_API struct nvx_json_value *nvx_json_value_get_from_object_c_str(const struct nvx_json_value *object, const char *key);
NVX_COMMON_API bool nvx_json_value_has_key(const struct nvx_json_value *object, struct nvx_byte_cursor key);
NVX_COMMON_API bool nvx_json_value_has_key_c_str(const struct nvx_json_value *object, const char *key);
NVX_COMMON_API int nvx_json_value_remove_from_object(struct nvx_json_value *object, struct nvx_byte_cursor key);
NVX_COMMON_API int nvx_json_value_remove_from_object_c_str(struct nvx_json_value *object, const char *key);

/* There are two separate signals: the int return reports success or failure, while
   out_should_continue tells whether to go on to the next member. A callback can thus end the
   iteration early without making it an error. */
typedef int(nvx_json_on_member_encountered_const_fn)(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data);
NVX_COMMON_API int nvx_json_const_iterate_object(
    const struct nvx_json_value *object,
    nvx_json_on_member_encountered_const_fn *on_member,
    void *user_data);

/* Although value is const here, the array becomes its owner. Do not destroy it afterwards or add
   the same node to a second container, since both would destroy it. */
NVX_COMMON_API int nvx_json_value_add_array_element(struct nvx_json_value *array, const struct nvx_json_value *value);
/* The element remains the array's property, so it is borrowed and must not be destroyed by the
   caller. */
NVX_COMMON_API struct nvx_json_value *nvx_json_get_array_element(const struct nvx_json_value *array, size_t index);
NVX_COMMON_API size_t nvx_json_get_array_size(const struct nvx_json_value *array);
NVX_COMMON_API int nvx_json_value_remove_array_element(struct nvx_json_value *array, size_t index);

typedef int(nvx_json_on_value_encountered_const_fn)(
    size_t index,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data);
NVX_COMMON_API int nvx_json_const_iterate_array(
    const struct nvx_json_value *array,
    nvx_json_on_value_encountered_const_fn *on_value,
    void *user_data);

/* Text is appended, so whatever output already holds stays in front of it. */
NVX_COMMON_API int nvx_byte_buf_append_json_string(const struct nvx_json_value *value, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_byte_buf_append_json_string_formatted(const struct nvx_json_value *value, struct nvx_byte_buf *output);
/* Meant for a root or a node not yet added to a container; destroying an attached child would
   leave its parent with a dangling pointer. */
NVX_COMMON_API void nvx_json_value_destroy(struct nvx_json_value *value);

/* Brackets the use of the other JSON functions: call it before them, and the cleanup after the
   last of them. */
NVX_COMMON_API void nvx_json_module_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_json_module_cleanup(void);

NVX_EXTERN_C_END

#endif
