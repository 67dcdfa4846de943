#include <nvx/auth/signable.h>

#include <nvx/auth/private/global_string.h>
#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/http/request_response.h>
#include <nvx/io/stream.h>

#include <string.h>

NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_http_uri_property_name, "uri");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_http_method_property_name, "method");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_http_headers_property_list_name, "headers");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_http_query_params_property_list_name, "params");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signature_property_name, "signature");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_previous_signature_property_name, "previous-signature");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_canonical_request_property_name, "canonical-request");

int nvx_signable_get_property(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_byte_cursor *out_value) {
    return signable->vtable->get_property(signable, name, out_value);
}

int nvx_signable_get_property_list(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_array_list **out_list) {
    return signable->vtable->get_property_list(signable, name, out_list);
}

int nvx_signable_get_payload_stream(const struct nvx_signable *signable, struct nvx_input_stream **out_input_stream) {
    return signable->vtable->get_payload_stream(signable, out_input_stream);
}

void nvx_signable_destroy(struct nvx_signable *signable) {
    if (signable != NULL && signable->vtable != NULL) {
        signable->vtable->destroy(signable);
    }
}

/* ---- over an HTTP request ---- */

struct nvx_signable_http_request_impl {
    struct nvx_http_message *request;
    /* Cursors into the message's headers, in message order, taken at creation. */
    struct nvx_array_list headers;
};

static int s_http_get_property(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_byte_cursor *out_value) {
    struct nvx_signable_http_request_impl *impl = signable->impl;
    *out_value = (struct nvx_byte_cursor){0};
    if (nvx_string_eq(name, g_nvx_http_uri_property_name)) {
        return nvx_http_message_get_request_path(impl->request, out_value);
    }
    if (nvx_string_eq(name, g_nvx_http_method_property_name)) {
        return nvx_http_message_get_request_method(impl->request, out_value);
    }
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

static int s_http_get_property_list(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_array_list **out_list) {
    struct nvx_signable_http_request_impl *impl = signable->impl;
    *out_list = NULL;
    if (nvx_string_eq(name, g_nvx_http_headers_property_list_name)) {
        *out_list = &impl->headers;
        return NVX_OP_SUCCESS;
    }
    return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
}

static int s_http_get_payload_stream(const struct nvx_signable *signable, struct nvx_input_stream **out_input_stream) {
    struct nvx_signable_http_request_impl *impl = signable->impl;
    *out_input_stream = nvx_http_message_get_body_stream(impl->request);
    return NVX_OP_SUCCESS;
}

static void s_http_destroy(struct nvx_signable *signable) {
    struct nvx_signable_http_request_impl *impl = signable->impl;
    nvx_http_message_release(impl->request);
    nvx_array_list_clean_up(&impl->headers);
    nvx_mem_release(signable->allocator, signable);
}

static struct nvx_signable_vtable s_signable_http_request_vtable = {
    .get_property = s_http_get_property,
    .get_property_list = s_http_get_property_list,
    .get_payload_stream = s_http_get_payload_stream,
    .destroy = s_http_destroy,
};

struct nvx_signable *nvx_signable_new_http_request(struct nvx_allocator *allocator, struct nvx_http_message *request) {
    struct nvx_signable *signable = NULL;
    struct nvx_signable_http_request_impl *impl = NULL;
    if (!nvx_mem_acquire_many(allocator, 2, &signable, sizeof(struct nvx_signable), &impl, sizeof(*impl))) {
        return NULL;
    }
    memset(signable, 0, sizeof(*signable));
    memset(impl, 0, sizeof(*impl));

    size_t header_count = nvx_http_message_get_header_count(request);
    if (nvx_array_list_init_dynamic(
            &impl->headers, allocator, header_count, sizeof(struct nvx_signable_property_list_pair))) {
        nvx_mem_release(allocator, signable);
        return NULL;
    }
    for (size_t i = 0; i < header_count; ++i) {
        struct nvx_http_header header;
        if (nvx_http_message_get_header(request, &header, i) == NVX_OP_SUCCESS) {
            struct nvx_signable_property_list_pair pair = {.name = header.name, .value = header.value};
            nvx_array_list_push_back(&impl->headers, &pair);
        }
    }
    signable->allocator = allocator;
    signable->impl = impl;
    signable->vtable = &s_signable_http_request_vtable;
    impl->request = nvx_http_message_acquire(request);
    return signable;
}

/* ---- over a ready-made canonical request ---- */

struct nvx_signable_canonical_request_impl {
    struct nvx_string *canonical_request;
};

static int s_canonical_get_property(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_byte_cursor *out_value) {
    struct nvx_signable_canonical_request_impl *impl = signable->impl;
    *out_value = (struct nvx_byte_cursor){0};
    if (nvx_string_eq(name, g_nvx_canonical_request_property_name)) {
        *out_value = nvx_byte_cursor_from_string(impl->canonical_request);
        return NVX_OP_SUCCESS;
    }
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

static int s_canonical_get_property_list(
    const struct nvx_signable *signable,
    const struct nvx_string *name,
    struct nvx_array_list **out_list) {
    (void)signable;
    (void)name;
    *out_list = NULL;
    return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
}

static int s_canonical_get_payload_stream(
    const struct nvx_signable *signable,
    struct nvx_input_stream **out_input_stream) {
    (void)signable;
    *out_input_stream = NULL;
    return NVX_OP_SUCCESS;
}

static void s_canonical_destroy(struct nvx_signable *signable) {
    struct nvx_signable_canonical_request_impl *impl = signable->impl;
    nvx_string_destroy_secure(impl->canonical_request);
    nvx_mem_release(signable->allocator, signable);
}

static struct nvx_signable_vtable s_signable_canonical_request_vtable = {
    .get_property = s_canonical_get_property,
    .get_property_list = s_canonical_get_property_list,
    .get_payload_stream = s_canonical_get_payload_stream,
    .destroy = s_canonical_destroy,
};

struct nvx_signable *nvx_signable_new_canonical_request(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor canonical_request) {
    struct nvx_signable *signable = NULL;
    struct nvx_signable_canonical_request_impl *impl = NULL;
    if (!nvx_mem_acquire_many(allocator, 2, &signable, sizeof(struct nvx_signable), &impl, sizeof(*impl))) {
        return NULL;
    }
    memset(signable, 0, sizeof(*signable));
    memset(impl, 0, sizeof(*impl));
    impl->canonical_request = nvx_string_new_from_cursor(allocator, &canonical_request);
    if (impl->canonical_request == NULL) {
        nvx_mem_release(allocator, signable);
        return NULL;
    }
    signable->allocator = allocator;
    signable->impl = impl;
    signable->vtable = &s_signable_canonical_request_vtable;
    return signable;
}
