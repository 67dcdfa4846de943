#ifndef NVX_AUTH_SIGNING_RESULT_H
#define NVX_AUTH_SIGNING_RESULT_H

#include <nvx/auth/auth.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/hash_table.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_array_list;
struct nvx_http_message;
struct nvx_string;

/* One pair of a result list; both strings are the result's. */
struct nvx_signing_result_property {
    struct nvx_string *name;
    struct nvx_string *value;
};

/* Named values and named lists that a signing produces (headers and query parameters to add, the signature). */
struct nvx_signing_result {
    struct nvx_allocator *allocator;
    struct nvx_hash_table properties;
    struct nvx_hash_table property_lists;
};

NVX_COMMON_API int nvx_signing_result_init(struct nvx_signing_result *result, struct nvx_allocator *allocator);
/* Values may be secrets: every string is zeroed before it is freed. */
NVX_COMMON_API void nvx_signing_result_clean_up(struct nvx_signing_result *result);

NVX_COMMON_API int nvx_signing_result_set_property(
    struct nvx_signing_result *result,
    const struct nvx_string *property_name,
    const struct nvx_byte_cursor *property_value);
NVX_COMMON_API int nvx_signing_result_get_property(
    const struct nvx_signing_result *result,
    const struct nvx_string *property_name,
    struct nvx_string **out_property_value);
NVX_COMMON_API int nvx_signing_result_append_property_list(
    struct nvx_signing_result *result,
    const struct nvx_string *list_name,
    const struct nvx_byte_cursor *property_name,
    const struct nvx_byte_cursor *property_value);
/* The list holds struct nvx_signing_result_property items, or is null when absent. */
NVX_COMMON_API void nvx_signing_result_get_property_list(
    const struct nvx_signing_result *result,
    const struct nvx_string *list_name,
    struct nvx_array_list **out_list);
NVX_COMMON_API void nvx_signing_result_get_property_value_in_property_list(
    const struct nvx_signing_result *result,
    const struct nvx_string *list_name,
    const struct nvx_string *property_name,
    struct nvx_string **out_value);

/* Appends the "params" pairs to the request's query and adds the "headers" pairs as new headers. */
NVX_COMMON_API int nvx_apply_signing_result_to_http_request(
    struct nvx_http_message *request,
    struct nvx_allocator *allocator,
    const struct nvx_signing_result *result);

NVX_EXTERN_C_END

#endif
