#ifndef NVX_AUTH_SIGNABLE_H
#define NVX_AUTH_SIGNABLE_H

#include <nvx/auth/auth.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_array_list;
struct nvx_http_message;
struct nvx_input_stream;
struct nvx_signable;
struct nvx_string;

/* One entry of a property list (headers or query parameters). */
struct nvx_signable_property_list_pair {
    struct nvx_byte_cursor name;
    struct nvx_byte_cursor value;
};

struct nvx_signable_vtable {
    int (*get_property)(const struct nvx_signable *signable, const struct nvx_string *name, struct nvx_byte_cursor *out_value);
    /* The list holds struct nvx_signable_property_list_pair items and stays the signable's. */
    int (*get_property_list)(
        const struct nvx_signable *signable,
        const struct nvx_string *name,
        struct nvx_array_list **out_list);
    int (*get_payload_stream)(const struct nvx_signable *signable, struct nvx_input_stream **out_input_stream);
    void (*destroy)(struct nvx_signable *signable);
};

/* An abstract source of what a signature covers. */
struct nvx_signable {
    struct nvx_allocator *allocator;
    void *impl;
    struct nvx_signable_vtable *vtable;
};

extern NVX_COMMON_API const struct nvx_string *g_nvx_http_uri_property_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_http_method_property_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_http_headers_property_list_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_http_query_params_property_list_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signature_property_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_previous_signature_property_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_canonical_request_property_name;

NVX_COMMON_API int nvx_signable_get_property(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_byte_cursor *out_value);
NVX_COMMON_API int nvx_signable_get_property_list(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_array_list **out_list);
NVX_COMMON_API int nvx_signable_get_payload_stream(
    const struct nvx_signable *signable,
    struct nvx_input_stream **out_input_stream);
NVX_COMMON_API void nvx_signable_destroy(struct nvx_signable *signable);

/* Over an HTTP request: "uri" (path and query as sent), "method", the "headers" list and the body stream. */
NVX_COMMON_API struct nvx_signable *nvx_signable_new_http_request(
    struct nvx_allocator *allocator,
    struct nvx_http_message *request);
/* Over a ready-made canonical request: only its "canonical-request" property. */
NVX_COMMON_API struct nvx_signable *nvx_signable_new_canonical_request(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor canonical_request);

NVX_EXTERN_C_END

#endif
