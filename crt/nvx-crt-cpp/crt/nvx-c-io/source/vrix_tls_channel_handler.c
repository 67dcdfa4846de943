#include <nvx/common/logging.h>

#include "tls_backends.h"

/*
 * The back end over the system's own TLS library is not part of this build: choosing it leaves every
 * context and handler request failing with NVX_ERROR_PLATFORM_NOT_SUPPORTED.
 */

static void s_init_static_state(struct nvx_allocator *allocator) {
    (void)allocator;
    NVX_LOGF_WARN(NVX_LS_IO_TLS, "static: the requested TLS implementation is not available on this platform.");
}

static void s_clean_up_static_state(void) {}

static bool s_is_alpn_available(void) {
    return false;
}

static bool s_is_cipher_pref_supported(enum nvx_tls_cipher_pref cipher_pref) {
    (void)cipher_pref;
    return false;
}

static int s_start_negotiation(struct nvx_channel_handler *handler) {
    (void)handler;
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

static struct nvx_byte_buf s_empty_buf(struct nvx_channel_handler *handler) {
    (void)handler;
    struct nvx_byte_buf empty = {0};
    return empty;
}

static struct nvx_channel_handler *s_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot) {
    (void)allocator;
    (void)options;
    (void)slot;
    nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    return NULL;
}

static struct nvx_tls_ctx *s_ctx_new(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options) {
    (void)alloc;
    (void)options;
    nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    return NULL;
}

static const struct nvx_tls_backend_vtable s_vrix_tls_vtable = {
    .init_static_state = s_init_static_state,
    .clean_up_static_state = s_clean_up_static_state,
    .is_alpn_available = s_is_alpn_available,
    .is_cipher_pref_supported = s_is_cipher_pref_supported,
    .client_handler_start_negotiation = s_start_negotiation,
    .handler_protocol = s_empty_buf,
    .handler_server_name = s_empty_buf,
    .client_handler_new = s_handler_new,
    .server_handler_new = s_handler_new,
    .server_ctx_new = s_ctx_new,
    .client_ctx_new = s_ctx_new,
};

void vrix_init_tls_vtable(struct nvx_tls_backend_vtable *destination) {
    *destination = s_vrix_tls_vtable;
}
