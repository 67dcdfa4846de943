#include <nvx/io/keychain_import.h>

#include <nvx/common/cf_allocator.h>
#include <nvx/common/logging.h>

#include <platform/securetransport.h>

#include "tls_backends.h"

#include <string.h>

/* The back end's context: the generic header first, then what every handler of it borrows. */
struct nvx_secure_transport_ctx {
    struct nvx_tls_ctx ctx;
    CFAllocatorRef wrapped_allocator;
    CFArrayRef certs;
    bool certs_owned_individually;
    CFArrayRef ca_cert;
    enum nvx_tls_versions minimum_tls_version;
    struct nvx_string *alpn_list;
    bool verify_peer;
};

static bool s_alpn_set_available = false;
static bool s_alpn_copy_available = false;

static void s_nvx_tls_init_static_state(struct nvx_allocator *alloc) {
    (void)alloc;
    const SSLSecureTransportTable *table = SSLGetTable();
    s_alpn_set_available = table->SSLSetALPNProtocols != NULL;
    s_alpn_copy_available = table->SSLCopyALPNProtocols != NULL;
    NVX_LOGF_INFO(NVX_LS_IO_TLS, "static: initializing TLS implementation as Apple SecureTransport.");
    if (s_alpn_set_available) {
        NVX_LOGF_INFO(NVX_LS_IO_TLS, "static: ALPN support detected.");
    } else {
        NVX_LOGF_WARN(
            NVX_LS_IO_TLS,
            "static: ALPN isn't supported on your apple device, you can improve support and performance by "
            "upgrading.");
    }
}

static void s_tls_clean_up_static_state(void) {}

static bool s_tls_is_alpn_available(void) {
    return s_alpn_copy_available;
}

static bool s_tls_is_cipher_pref_supported(enum nvx_tls_cipher_pref cipher_pref) {
    return cipher_pref == NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT;
}

/*
 * PEM texts must be ASCII or UTF-8 with a byte-order mark; UTF-16 and UTF-32 marks are refused, and any
 * other byte at or above 0x80 fails.
 */
static bool s_is_ascii_or_utf8_bom(const struct nvx_byte_buf *text) {
    const uint8_t *b = text->buffer;
    size_t n = text->len;
    if (n == 0) {
        return true;
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return true;
    }
    if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                   (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))) {
        return false;
    }
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (b[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

static void s_nvx_secure_transport_ctx_destroy(void *object) {
    struct nvx_secure_transport_ctx *ctx = object;
    if (ctx->certs) {
        if (ctx->certs_owned_individually) {
            for (CFIndex i = 0; i < CFArrayGetCount(ctx->certs); ++i) {
                CFRelease(CFArrayGetValueAtIndex(ctx->certs, i));
            }
        }
        CFRelease(ctx->certs);
    }
    if (ctx->ca_cert) {
        CFRelease(ctx->ca_cert);
    }
    nvx_string_destroy(ctx->alpn_list);
    nvx_wrapped_cf_allocator_destroy(ctx->wrapped_allocator);
    nvx_mem_release(ctx->ctx.alloc, ctx);
}

static struct nvx_tls_ctx *s_tls_ctx_new(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options) {
    if (!s_tls_is_cipher_pref_supported(options->cipher_pref)) {
        nvx_raise_error(NVX_IO_TLS_CIPHER_PREF_UNSUPPORTED);
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: TLS Cipher Preference is not supported: %d.", (int)options->cipher_pref);
        return NULL;
    }

    struct nvx_secure_transport_ctx *ctx = nvx_mem_calloc(alloc, 1, sizeof(*ctx));
    ctx->wrapped_allocator = nvx_wrapped_cf_allocator_new(alloc);
    ctx->ctx.alloc = alloc;
    ctx->ctx.impl = ctx;
    ctx->minimum_tls_version = options->minimum_tls_version;
    ctx->verify_peer = options->verify_peer;
    nvx_ref_count_init(&ctx->ctx.ref_count, ctx, s_nvx_secure_transport_ctx_destroy);
    if (options->alpn_list) {
        ctx->alpn_list = nvx_string_new_from_string(alloc, options->alpn_list);
        if (!ctx->alpn_list) {
            goto error;
        }
    }

    if (nvx_tls_options_buf_is_set(&options->certificate) && nvx_tls_options_buf_is_set(&options->private_key)) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: certificate and key have been set, setting them up now.");
        if (!s_is_ascii_or_utf8_bom(&options->certificate)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import certificate, must be ASCII/UTF-8 encoded");
            nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
            goto error;
        }
        if (!s_is_ascii_or_utf8_bom(&options->private_key)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import private key, must be ASCII/UTF-8 encoded");
            nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
            goto error;
        }
        /* Keychain import of identities is not part of this build yet. */
        nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import certificate and private key with error %d.", nvx_last_error());
        goto error;
    } else if (nvx_tls_options_buf_is_set(&options->pkcs12)) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: a pkcs#12 certificate and key has been set, setting up for secKeychain now.");
        nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import pkcs#12 certificate with error %d.", nvx_last_error());
        goto error;
    }

    if (nvx_tls_options_buf_is_set(&options->ca_file)) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: loading custom CA file.");
        struct nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_buf(&options->ca_file);
        if (nvx_import_trusted_certificates(alloc, ctx->wrapped_allocator, &ca_cursor, &ctx->ca_cert)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import custom CA with error %d", nvx_last_error());
            goto error;
        }
    }
    return &ctx->ctx;

error:
    s_nvx_secure_transport_ctx_destroy(ctx);
    return NULL;
}

static struct nvx_channel_handler *s_tls_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot,
    SSLProtocolSide side) {
    (void)allocator;
    (void)slot;
    struct nvx_secure_transport_ctx *ctx = options->ctx->impl;
    SSLContextRef ssl = SSLCreateContext(ctx->wrapped_allocator, side, kSSLStreamType);
    if (!ssl) {
        NVX_LOGF_FATAL(NVX_LS_IO_TLS, "id=%p: failed to initialize an SSL Context.", (void *)slot);
        nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
        return NULL;
    }
    /* The session handler itself is not part of this build yet. */
    nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
    return NULL;
}

static struct nvx_channel_handler *s_tls_client_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot) {
    return s_tls_handler_new(allocator, options, slot, kSSLClientSide);
}

static struct nvx_channel_handler *s_tls_server_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot) {
    return s_tls_handler_new(allocator, options, slot, kSSLServerSide);
}

static int s_tls_client_handler_start_negotiation(struct nvx_channel_handler *handler) {
    (void)handler;
    return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
}

static struct nvx_byte_buf s_empty_buf(struct nvx_channel_handler *handler) {
    (void)handler;
    struct nvx_byte_buf empty = {0};
    return empty;
}

static const struct nvx_tls_backend_vtable s_secure_transport_tls_vtable = {
    .init_static_state = s_nvx_tls_init_static_state,
    .clean_up_static_state = s_tls_clean_up_static_state,
    .is_alpn_available = s_tls_is_alpn_available,
    .is_cipher_pref_supported = s_tls_is_cipher_pref_supported,
    .client_handler_start_negotiation = s_tls_client_handler_start_negotiation,
    .handler_protocol = s_empty_buf,
    .handler_server_name = s_empty_buf,
    .client_handler_new = s_tls_client_handler_new,
    .server_handler_new = s_tls_server_handler_new,
    .server_ctx_new = s_tls_ctx_new,
    .client_ctx_new = s_tls_ctx_new,
};

void secure_transport_init_tls_vtable(struct nvx_tls_backend_vtable *destination) {
    *destination = s_secure_transport_tls_vtable;
}
