#include <nvx/io/keychain_import.h>

#include <nvx/common/cf_allocator.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/io/message_pool.h>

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

/* The optional ALPN calls are linked in, never looked up by name, so no other library's copy is taken; the
 * platform table says whether the system has them. */
static void s_nvx_tls_init_static_state(struct nvx_allocator *alloc) {
    (void)alloc;
    NVX_LOGF_INFO(NVX_LS_IO_TLS, "static: initializing TLS implementation as Apple SecureTransport.");
    if (SSLGetTable()->SSLSetALPNProtocols != NULL) {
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
    return SSLGetTable()->SSLCopyALPNProtocols != NULL;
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
    /* This back end can only sign with a key it holds itself: a context whose key lives behind a key-operation
     * handler (a PKCS#11 token) would hand out no client certificate at all. Refuse it here instead. */
    if (options->custom_key_op_handler) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS,
            "static: The Secure Transport TLS back end cannot use a private key held by a key-operation handler "
            "(PKCS#11 or custom key operations); set NVX_CRT_USE_NON_FIPS_TLS_13=1 to use the vrix back end.");
        nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
        return NULL;
    }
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
        struct nvx_byte_cursor cert_chain = nvx_byte_cursor_from_buf(&options->certificate);
        struct nvx_byte_cursor private_key = nvx_byte_cursor_from_buf(&options->private_key);
        if (nvx_import_public_and_private_keys_to_identity(
                alloc, ctx->wrapped_allocator, &cert_chain, &private_key, &ctx->certs, options->keychain_path)) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS, "static: failed to import certificate and private key with error %d.", nvx_last_error());
            goto error;
        }
        ctx->certs_owned_individually = true;
    } else if (nvx_tls_options_buf_is_set(&options->pkcs12)) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: a pkcs#12 certificate and key has been set, setting up for secKeychain now.");
        struct nvx_byte_cursor pkcs12 = nvx_byte_cursor_from_buf(&options->pkcs12);
        struct nvx_byte_cursor password = nvx_byte_cursor_from_buf(&options->pkcs12_password);
        if (nvx_import_pkcs12_to_identity(ctx->wrapped_allocator, &pkcs12, &password, &ctx->certs)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import pkcs#12 certificate with error %d.", nvx_last_error());
            goto error;
        }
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


#define EST_TLS_RECORD_OVERHEAD 53
#define EST_HANDSHAKE_SIZE (7 * 1024)
#define MAX_RECORD_SIZE (16 * 1024)

enum read_state {
    READ_STATE_OPEN = 0,
    READ_STATE_SHUTTING_DOWN = 1,
    READ_STATE_SHUT_DOWN = 2,
};

struct secure_transport_handler {
    struct nvx_channel_handler handler;
    struct nvx_tls_channel_handler_shared shared;
    SSLContextRef ctx;
    CFAllocatorRef wrapped_allocator;
    struct nvx_linked_list input_queue;
    struct nvx_channel_slot *parent_slot;
    struct nvx_byte_buf protocol;
    enum nvx_tls_versions minimum_tls_version;
    struct nvx_string *server_name;
    nvx_channel_on_message_write_completed_fn *latest_message_on_completion;
    void *latest_message_completion_user_data;
    CFArrayRef ca_certs;
    struct nvx_channel_task read_task;
    nvx_tls_on_negotiation_result_fn *on_negotiation_result;
    nvx_tls_on_data_read_fn *on_data_read;
    nvx_tls_on_error_fn *on_error;
    void *user_data;
    bool send_alpn_message;
    bool negotiation_finished;
    bool verify_peer;
    bool read_task_pending;
    enum read_state read_state;
    int delayed_shutdown_error;
};

static OSStatus s_read_cb(SSLConnectionRef conn, void *data, size_t *len) {
    struct secure_transport_handler *h = (void *)conn;
    size_t written = 0;
    while (!nvx_linked_list_empty(&h->input_queue) && written < *len) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&h->input_queue);
        struct nvx_io_message *message = NVX_CONTAINER_OF(node, struct nvx_io_message, queueing_handle);
        size_t remaining_message = message->message_data.len - message->consumed_bytes;
        size_t remaining_request = *len - written;
        size_t to_write = remaining_message < remaining_request ? remaining_message : remaining_request;
        memcpy((uint8_t *)data + written, message->message_data.buffer + message->consumed_bytes, to_write);
        message->consumed_bytes += to_write;
        written += to_write;
        if (message->consumed_bytes == message->message_data.len) {
            nvx_mem_release(message->allocator, message);
        } else {
            nvx_linked_list_push_front(&h->input_queue, &message->queueing_handle);
        }
    }
    if (*len == written) {
        return 0;
    }
    *len = written;
    return errSSLWouldBlock;
}

static OSStatus s_write_cb(SSLConnectionRef conn, const void *data, size_t *len) {
    struct secure_transport_handler *h = (void *)conn;
    struct nvx_byte_cursor buffer = nvx_byte_cursor_from_array(data, *len);
    size_t processed = 0;
    while (buffer.len) {
        size_t overhead = nvx_channel_slot_upstream_message_overhead(h->parent_slot);
        struct nvx_io_message *message = nvx_channel_acquire_message_from_pool(
            h->parent_slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, buffer.len + overhead);
        if (!message || message->message_data.capacity <= overhead) {
            if (message) {
                nvx_mem_release(message->allocator, message);
            }
            return errSecMemoryError;
        }
        size_t available = message->message_data.capacity - overhead;
        size_t to_write = available < buffer.len ? available : buffer.len;
        struct nvx_byte_cursor chunk = nvx_byte_cursor_advance(&buffer, to_write);
        if (!nvx_byte_buf_write_from_whole_cursor(&message->message_data, chunk)) {
            nvx_mem_release(message->allocator, message);
            return errSecBufferTooSmall;
        }
        processed += message->message_data.len;
        if (processed == *len) {
            /* The application's completion rides on the message that finishes its write. */
            message->on_completion = h->latest_message_on_completion;
            message->user_data = h->latest_message_completion_user_data;
            h->latest_message_on_completion = NULL;
            h->latest_message_completion_user_data = NULL;
        }
        if (nvx_channel_slot_send_message(h->parent_slot, message, NVX_CHANNEL_DIR_WRITE)) {
            nvx_mem_release(message->allocator, message);
            return errSSLClosedNoNotify;
        }
    }
    if (*len == processed) {
        return 0;
    }
    *len = processed;
    return errSSLWouldBlock;
}

static void s_destroy(struct nvx_channel_handler *handler) {
    struct secure_transport_handler *h = handler->impl;
    if (h->ctx) {
        CFRelease(h->ctx);
    }
    if (h->protocol.buffer) {
        nvx_byte_buf_clean_up(&h->protocol);
    }
    nvx_tls_channel_handler_shared_clean_up(&h->shared);
    nvx_string_destroy(h->server_name);
    nvx_mem_release(handler->alloc, h);
}

static const char *s_protocol_name(SSLProtocol protocol) {
    switch (protocol) {
        case kSSLProtocol3:
            return nvx_tls_version_to_string(NVX_IO_TLS_VER_SSLV3);
        case kTLSProtocol1:
            return nvx_tls_version_to_string(NVX_IO_TLS_VER_1_0);
        case kTLSProtocol11:
            return nvx_tls_version_to_string(NVX_IO_TLS_VER_1_1);
        case kTLSProtocol12:
            return nvx_tls_version_to_string(NVX_IO_TLS_VER_1_2);
        case kTLSProtocol13:
            return nvx_tls_version_to_string(NVX_IO_TLS_VER_1_3);
        default:
            return "unrecognized";
    }
}

static int s_negotiation_failed(struct secure_transport_handler *h) {
    nvx_on_tls_negotiation_completed(&h->shared, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
    if (h->on_negotiation_result) {
        h->on_negotiation_result(&h->handler, h->parent_slot, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, h->user_data);
    }
    return nvx_raise_error(NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
}

/* Checks the peer's chain against the context's anchors only; false ends the handshake. */
static bool s_peer_trusted(struct secure_transport_handler *h) {
    SecTrustRef trust = NULL;
    if (SSLCopyPeerTrust(h->ctx, &trust) != 0 || !trust || !h->ca_certs) {
        nvx_cf_release(trust);
        return false;
    }
    SecPolicyRef policy = NULL;
    if (h->server_name) {
        CFStringRef host = CFStringCreateWithCString(h->wrapped_allocator, nvx_string_c_str(h->server_name), kCFStringEncodingUTF8);
        policy = host ? SecPolicyCreateSSL(true, host) : NULL;
        nvx_cf_release(host);
    } else {
        policy = SecPolicyCreateBasicX509();
    }
    OSStatus status = policy ? SecTrustSetPolicies(trust, policy) : errSecAllocate;
    nvx_cf_release(policy);
    if (status != 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed to set trust policy %d\n", (void *)&h->handler, (int)status);
        CFRelease(trust);
        return false;
    }
    status = SecTrustSetAnchorCertificates(trust, h->ca_certs);
    if (status != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS, "id=%p: Failed to set anchor certificate with OSStatus %d\n", (void *)&h->handler, (int)status);
        CFRelease(trust);
        return false;
    }
    status = SecTrustSetAnchorCertificatesOnly(trust, true);
    if (status != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS, "id=%p: Failed to ignore system anchors with OSStatus %d\n", (void *)&h->handler, (int)status);
        CFRelease(trust);
        return false;
    }
    SecTrustResultType result = kSecTrustResultInvalid;
    status = SecTrustEvaluate(trust, &result);
    CFRelease(trust);
    if (status == 0 && (result == kSecTrustResultProceed || result == kSecTrustResultUnspecified)) {
        return true;
    }
    NVX_LOGF_WARN(
        NVX_LS_IO_TLS,
        "id=%p: Using custom CA, certificate validation failed with OSStatus %d and Trust Eval %d.",
        (void *)&h->handler,
        (int)status,
        (int)result);
    return false;
}

static int s_drive_negotiation(struct nvx_channel_handler *handler) {
    struct secure_transport_handler *h = handler->impl;
    nvx_on_drive_tls_negotiation(&h->shared);
    while (true) {
        OSStatus status = SSLHandshake(h->ctx);
        if (status == errSSLPeerAuthCompleted) {
            if (!h->verify_peer) {
                /* Validation was turned off on purpose: the server is accepted as it is. */
                continue;
            }
            if (!s_peer_trusted(h)) {
                return s_negotiation_failed(h);
            }
            continue;
        }
        if (status == errSSLWouldBlock) {
            return NVX_OP_SUCCESS;
        }
        if (status != 0) {
            NVX_LOGF_WARN(NVX_LS_IO_TLS, "id=%p: negotiation failed with OSStatus %d.", (void *)handler, (int)status);
            h->negotiation_finished = false;
            return s_negotiation_failed(h);
        }

        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: negotiation succeeded", (void *)handler);
        h->negotiation_finished = true;
        SSLProtocol version = kSSLProtocolUnknown;
        SSLGetNegotiatedProtocolVersion(h->ctx, &version);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS,
            "id=%p: (SecureTransport) Negotiated TLS version %s (locally configured minimum %s)",
            (void *)handler,
            s_protocol_name(version),
            nvx_tls_version_to_string(h->minimum_tls_version));

        const SSLSecureTransportTable *table = SSLGetTable();
        if (table->SSLCopyALPNProtocols) {
            CFArrayRef protocols = NULL;
            if (table->SSLCopyALPNProtocols(h->ctx, &protocols) == 0 && protocols && CFArrayGetCount(protocols) > 0) {
                CFStringRef protocol = CFArrayGetValueAtIndex(protocols, 0);
                size_t length = (size_t)CFStringGetLength(protocol);
                if (nvx_byte_buf_init(&h->protocol, handler->alloc, length + 1)) {
                    CFRelease(protocols);
                    return s_negotiation_failed(h);
                }
                memset(h->protocol.buffer, 0, h->protocol.capacity);
                CFStringGetCString(protocol, (char *)h->protocol.buffer, (CFIndex)h->protocol.capacity, kCFStringEncodingASCII);
                h->protocol.len = h->protocol.capacity - 1;
                NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: negotiated protocol: %s", (void *)handler, (char *)h->protocol.buffer);
            }
            nvx_cf_release(protocols);
        }
        if (h->server_name) {
            NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Remote Server Name: %s", (void *)handler, nvx_string_c_str(h->server_name));
        }
        if (h->protocol.len && h->send_alpn_message && h->parent_slot->adj_right) {
            struct nvx_io_message *message = nvx_channel_acquire_message_from_pool(
                h->parent_slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, sizeof(struct nvx_tls_protocol_message));
            message->message_tag = NVX_TLS_PROTOCOL_MESSAGE_TAG;
            struct nvx_tls_protocol_message protocol_message = {.protocol = h->protocol};
            memcpy(message->message_data.buffer, &protocol_message, sizeof(protocol_message));
            message->message_data.len = sizeof(protocol_message);
            if (nvx_channel_slot_send_message(h->parent_slot, message, NVX_CHANNEL_DIR_READ)) {
                nvx_mem_release(message->allocator, message);
                nvx_channel_shutdown(h->parent_slot->channel, nvx_last_error());
                return NVX_OP_SUCCESS;
            }
        }
        nvx_on_tls_negotiation_completed(&h->shared, NVX_ERROR_SUCCESS);
        if (h->on_negotiation_result) {
            h->on_negotiation_result(handler, h->parent_slot, NVX_ERROR_SUCCESS, h->user_data);
        }
        return NVX_OP_SUCCESS;
    }
}

static void s_negotiation_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    struct nvx_channel_handler *handler = arg;
    if (status == NVX_TASK_STATUS_RUN_READY) {
        s_drive_negotiation(handler);
    }
    nvx_mem_release(handler->alloc, task);
}

static int s_tls_client_handler_start_negotiation(struct nvx_channel_handler *handler) {
    struct secure_transport_handler *h = handler->impl;
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p, starting TLS negotiation", (void *)handler);
    if (nvx_channel_thread_is_callers_thread(h->parent_slot->channel)) {
        return s_drive_negotiation(handler);
    }
    struct nvx_channel_task *task = nvx_mem_calloc(handler->alloc, 1, sizeof(*task));
    nvx_channel_task_init(task, s_negotiation_task, handler, "secure_transport_channel_handler_start_negotiation");
    nvx_channel_schedule_task_now(h->parent_slot->channel, task);
    return NVX_OP_SUCCESS;
}

static void s_clear_input_queue(struct secure_transport_handler *h) {
    while (!nvx_linked_list_empty(&h->input_queue)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&h->input_queue);
        struct nvx_io_message *message = NVX_CONTAINER_OF(node, struct nvx_io_message, queueing_handle);
        nvx_mem_release(message->allocator, message);
    }
}

static void s_complete_read_shutdown(struct secure_transport_handler *h, int error_code) {
    h->read_state = READ_STATE_SHUT_DOWN;
    s_clear_input_queue(h);
    nvx_channel_slot_on_handler_shutdown_complete(h->parent_slot, NVX_CHANNEL_DIR_READ, error_code, false);
}

static void s_schedule_read(struct secure_transport_handler *h, const char *tag);

static int s_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    struct secure_transport_handler *h = handler->impl;
    if (h->read_state == READ_STATE_SHUT_DOWN) {
        if (message) {
            nvx_mem_release(message->allocator, message);
        }
        return NVX_OP_SUCCESS;
    }
    if (message) {
        nvx_linked_list_push_back(&h->input_queue, &message->queueing_handle);
        if (!h->negotiation_finished) {
            size_t message_len = message->message_data.len;
            if (s_drive_negotiation(handler)) {
                nvx_channel_shutdown(slot->channel, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
            } else {
                nvx_channel_slot_increment_read_window(slot, message_len);
                /* Records that came in the same read as the handshake's end would else wait for the peer's next
                 * bytes, which may never come. */
                if (h->negotiation_finished && !nvx_linked_list_empty(&h->input_queue)) {
                    s_schedule_read(h, "secure_transport_channel_handler_read_after_negotiation");
                }
            }
            return NVX_OP_SUCCESS;
        }
    }

    size_t downstream_window = SIZE_MAX;
    if (slot->adj_right) {
        downstream_window = nvx_channel_slot_downstream_read_window(slot);
    }
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: downstream window is %llu", (void *)handler, (unsigned long long)downstream_window);
    size_t processed = 0;
    int shutdown_error_code = 0;
    bool stop_with_error = false;
    while (processed < downstream_window) {
        size_t wanted = downstream_window - processed;
        struct nvx_io_message *outgoing =
            nvx_channel_acquire_message_from_pool(slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, wanted);
        size_t read = 0;
        OSStatus status = SSLRead(h->ctx, outgoing->message_data.buffer, outgoing->message_data.capacity, &read);
        NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: bytes read %llu", (void *)handler, (unsigned long long)read);
        if (read > 0) {
            processed += read;
            outgoing->message_data.len = read;
            if (h->on_data_read) {
                h->on_data_read(handler, slot, &outgoing->message_data, h->user_data);
            }
            if (slot->adj_right) {
                if (nvx_channel_slot_send_message(slot, outgoing, NVX_CHANNEL_DIR_READ)) {
                    nvx_mem_release(outgoing->allocator, outgoing);
                    shutdown_error_code = nvx_last_error_or_unknown_error();
                    stop_with_error = true;
                    break;
                }
            } else {
                nvx_mem_release(outgoing->allocator, outgoing);
            }
        } else {
            nvx_mem_release(outgoing->allocator, outgoing);
        }
        if (status == errSSLClosedGraceful) {
            NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: connection shutting down gracefully.", (void *)handler);
            stop_with_error = true;
            break;
        }
        if (status == errSSLWouldBlock) {
            if (h->read_state == READ_STATE_SHUTTING_DOWN) {
                s_complete_read_shutdown(h, h->delayed_shutdown_error);
                return NVX_OP_SUCCESS;
            }
            break;
        }
        if (status != 0) {
            NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: read message processed with OSStatus %d.", (void *)handler, (int)status);
            shutdown_error_code = nvx_raise_error(NVX_IO_TLS_ERROR_READ_FAILURE) ? NVX_IO_TLS_ERROR_READ_FAILURE : 0;
            stop_with_error = true;
            break;
        }
    }
    if (stop_with_error) {
        if (h->read_state == READ_STATE_SHUTTING_DOWN) {
            s_complete_read_shutdown(h, h->delayed_shutdown_error ? h->delayed_shutdown_error : shutdown_error_code);
        } else {
            nvx_channel_shutdown(slot->channel, shutdown_error_code);
        }
        return NVX_OP_SUCCESS;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_TLS,
        "id=%p, Remaining window for this event-loop tick: %llu",
        (void *)handler,
        (unsigned long long)(downstream_window - processed));
    return NVX_OP_SUCCESS;
}

static int s_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    (void)slot;
    struct secure_transport_handler *h = handler->impl;
    if (!h->negotiation_finished) {
        return nvx_raise_error(NVX_IO_TLS_ERROR_NOT_NEGOTIATED);
    }
    h->latest_message_on_completion = message->on_completion;
    h->latest_message_completion_user_data = message->user_data;
    size_t processed = 0;
    OSStatus status = SSLWrite(h->ctx, message->message_data.buffer, message->message_data.len, &processed);
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: bytes written: %llu", (void *)handler, (unsigned long long)processed);
    if (status == 0) {
        nvx_mem_release(message->allocator, message);
        return NVX_OP_SUCCESS;
    }
    /* The caller keeps the message, and with it its completion. */
    h->latest_message_on_completion = NULL;
    h->latest_message_completion_user_data = NULL;
    NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: SSLWrite failed with OSStatus error code %d.", (void *)handler, (int)status);
    return nvx_raise_error(NVX_IO_TLS_ERROR_WRITE_FAILURE);
}

static void s_run_read(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    struct nvx_channel_handler *handler = arg;
    struct secure_transport_handler *h = handler->impl;
    h->read_task_pending = false;
    s_process_read_message(handler, h->parent_slot, NULL);
}

static void s_schedule_read(struct secure_transport_handler *h, const char *tag) {
    if (h->read_task_pending) {
        return;
    }
    h->read_task_pending = true;
    nvx_channel_task_init(&h->read_task, s_run_read, &h->handler, tag);
    nvx_channel_schedule_task_now(h->parent_slot->channel, &h->read_task);
}

static int s_handle_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    struct secure_transport_handler *h = handler->impl;
    if (dir == NVX_CHANNEL_DIR_READ) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: shutting down read direction with error %d.", (void *)handler, error_code);
        if (!free_scarce_resources_immediately && h->negotiation_finished && !nvx_linked_list_empty(&h->input_queue) &&
            slot->adj_right) {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_TLS,
                "id=%p: TLS handler still have pending data to be delivered during shutdown. Wait until downstream "
                "reads the data.",
                (void *)handler);
            if (nvx_channel_slot_downstream_read_window(slot) == 0) {
                NVX_LOGF_WARN(
                    NVX_LS_IO_TLS,
                    "id=%p: TLS shutdown delayed. Pending data cannot be processed until the flow-control window "
                    "opens.  Your application may hang if the read window never opens",
                    (void *)handler);
            }
            h->read_state = READ_STATE_SHUTTING_DOWN;
            h->delayed_shutdown_error = error_code;
            s_schedule_read(h, "darwin_channel_handler_read_on_delay_shutdown");
            return NVX_OP_SUCCESS;
        }
        h->read_state = READ_STATE_SHUT_DOWN;
    } else if (error_code != NVX_IO_SOCKET_CLOSED && !free_scarce_resources_immediately) {
        NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: shutting down write direction.", (void *)handler);
        SSLClose(h->ctx);
    }
    s_clear_input_queue(h);
    return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

static int s_increment_read_window(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, size_t size) {
    struct secure_transport_handler *h = handler->impl;
    if (h->read_state == READ_STATE_SHUT_DOWN) {
        return NVX_OP_SUCCESS;
    }
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: increment read window message received %llu", (void *)handler, (unsigned long long)size);
    size_t downstream = nvx_channel_slot_downstream_read_window(slot);
    /* Records are decrypted whole: the window always holds at least one, else a reader whose window is smaller
     * than a record would wait for ever. The output stays within the reader's window all the same. */
    if (downstream < MAX_RECORD_SIZE) {
        downstream = MAX_RECORD_SIZE;
    }
    size_t records = downstream / MAX_RECORD_SIZE + (downstream % MAX_RECORD_SIZE ? 1 : 0);
    size_t desired = nvx_add_u64_saturating(downstream, nvx_mul_u64_saturating(records, EST_TLS_RECORD_OVERHEAD));
    size_t current = nvx_add_u64_saturating(slot->window_size, slot->pending_window_increment);
    if (desired > current) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_TLS,
            "id=%p: Propagating read window increment of size %llu",
            (void *)handler,
            (unsigned long long)(desired - current));
        nvx_channel_slot_increment_read_window(slot, desired - current);
    }
    if (h->negotiation_finished) {
        s_schedule_read(h, "secure_transport_channel_handler_read_on_window_increment");
    }
    return NVX_OP_SUCCESS;
}

static size_t s_initial_window_size(struct nvx_channel_handler *handler) {
    (void)handler;
    return EST_HANDSHAKE_SIZE;
}

static size_t s_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return EST_TLS_RECORD_OVERHEAD;
}

static void s_reset_statistics(struct nvx_channel_handler *handler) {
    struct secure_transport_handler *h = handler->impl;
    nvx_crt_statistics_tls_reset(&h->shared.stats);
}

static void s_gather_statistics(struct nvx_channel_handler *handler, struct nvx_array_list *stats) {
    struct secure_transport_handler *h = handler->impl;
    void *stats_base = &h->shared.stats;
    nvx_array_list_push_back(stats, &stats_base);
}

static struct nvx_channel_handler_vtable s_secure_transport_handler_vtable = {
    .process_read_message = s_process_read_message,
    .process_write_message = s_process_write_message,
    .increment_read_window = s_increment_read_window,
    .shutdown = s_handle_shutdown,
    .initial_window_size = s_initial_window_size,
    .message_overhead = s_message_overhead,
    .destroy = s_destroy,
    .reset_statistics = s_reset_statistics,
    .gather_statistics = s_gather_statistics,
};

/* The ALPN list as the platform's array of protocol names, split at each ';'. */
static CFArrayRef s_alpn_array(CFAllocatorRef allocator, const char *list) {
    CFMutableArrayRef protocols = CFArrayCreateMutable(allocator, 0, &kCFTypeArrayCallBacks);
    if (!protocols) {
        return NULL;
    }
    const char *start = list;
    while (true) {
        const char *end = strchr(start, ';');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        CFStringRef protocol =
            CFStringCreateWithBytes(allocator, (const uint8_t *)start, (CFIndex)length, kCFStringEncodingASCII, false);
        if (!protocol) {
            CFRelease(protocols);
            return NULL;
        }
        CFArrayAppendValue(protocols, protocol);
        CFRelease(protocol);
        if (!end) {
            return protocols;
        }
        start = end + 1;
    }
}

static struct nvx_channel_handler *s_tls_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot,
    SSLProtocolSide side) {
    struct nvx_secure_transport_ctx *ctx = options->ctx->impl;
    struct secure_transport_handler *h = nvx_mem_calloc(allocator, 1, sizeof(*h));
    h->handler.alloc = allocator;
    h->handler.impl = h;
    h->handler.vtable = &s_secure_transport_handler_vtable;
    h->handler.slot = slot;
    h->parent_slot = slot;
    h->wrapped_allocator = ctx->wrapped_allocator;
    h->on_negotiation_result = options->on_negotiation_result;
    h->on_data_read = options->on_data_read;
    h->on_error = options->on_error;
    h->user_data = options->user_data;
    h->send_alpn_message = options->send_alpn_message;
    h->minimum_tls_version = ctx->minimum_tls_version;
    h->verify_peer = ctx->verify_peer;
    nvx_linked_list_init(&h->input_queue);
    nvx_tls_channel_handler_shared_init(&h->shared, &h->handler, options);

    h->ctx = SSLCreateContext(ctx->wrapped_allocator, side, kSSLStreamType);
    if (!h->ctx) {
        goto context_error;
    }
    SSLProtocol min_version = kSSLProtocolUnknown;
    switch (ctx->minimum_tls_version) {
        case NVX_IO_TLS_VER_SSLV3:
            min_version = kSSLProtocol3;
            break;
        case NVX_IO_TLS_VER_1_0:
            min_version = kTLSProtocol1;
            break;
        case NVX_IO_TLS_VER_1_1:
            min_version = kTLSProtocol11;
            break;
        case NVX_IO_TLS_VER_1_2:
            min_version = kTLSProtocol12;
            break;
        case NVX_IO_TLS_VER_1_3:
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS,
                "static: Minimum TLS version has been set to TLS 1.3, which is not supported on this device. If "
                "minimum TLS version is not set or NVX_IO_TLS_VER_SYS_DEFAULTS is used, the latest supported version "
                "of TLS will be used automatically.");
            nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
            goto error;
        default:
            min_version = kSSLProtocolUnknown;
            break;
    }
    if (min_version != kSSLProtocolUnknown) {
        SSLSetProtocolVersionMin(h->ctx, min_version);
    }
    if (SSLSetIOFuncs(h->ctx, s_read_cb, s_write_cb) != 0 || SSLSetConnection(h->ctx, h) != 0) {
        goto context_error;
    }
    if (side == kSSLClientSide && !h->verify_peer) {
        NVX_LOGF_WARN(
            NVX_LS_IO_TLS,
            "id=%p: x.509 validation has been disabled. If this is not running in a test environment, this is likely "
            "a security vulnerability.",
            (void *)&h->handler);
        SSLSetSessionOption(h->ctx, kSSLSessionOptionBreakOnServerAuth, true);
    }
    if (ctx->certs) {
        SSLSetCertificate(h->ctx, ctx->certs);
    }
    if (ctx->ca_cert) {
        h->ca_certs = ctx->ca_cert;
        if (h->verify_peer) {
            SSLSetSessionOption(
                h->ctx,
                side == kSSLClientSide ? kSSLSessionOptionBreakOnServerAuth : kSSLSessionOptionBreakOnClientAuth,
                true);
        }
    }
    if (options->server_name) {
        h->server_name = nvx_string_new_from_string(allocator, options->server_name);
        SSLSetPeerDomainName(h->ctx, nvx_string_c_str(h->server_name), h->server_name->len);
    }
    struct nvx_string *alpn_list = NULL;
    if (options->alpn_list) {
        alpn_list = options->alpn_list;
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: setting ALPN list %s", (void *)&h->handler, nvx_string_c_str(alpn_list));
    } else {
        alpn_list = ctx->alpn_list;
    }
    const SSLSecureTransportTable *table = SSLGetTable();
    if (alpn_list && table->SSLSetALPNProtocols) {
        CFArrayRef protocols = s_alpn_array(ctx->wrapped_allocator, nvx_string_c_str(alpn_list));
        if (protocols) {
            table->SSLSetALPNProtocols(h->ctx, protocols);
            CFRelease(protocols);
        }
    }
    return &h->handler;

context_error:
    NVX_LOGF_FATAL(NVX_LS_IO_TLS, "id=%p: failed to initialize an SSL Context.", (void *)&h->handler);
    nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
error:
    s_destroy(&h->handler);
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

static struct nvx_byte_buf s_tls_handler_protocol(struct nvx_channel_handler *handler) {
    struct secure_transport_handler *h = handler->impl;
    return h->protocol;
}

static struct nvx_byte_buf s_tls_handler_server_name(struct nvx_channel_handler *handler) {
    struct secure_transport_handler *h = handler->impl;
    struct nvx_byte_buf name = {0};
    if (h->server_name) {
        name = nvx_byte_buf_from_array(nvx_string_bytes(h->server_name), h->server_name->len);
    }
    return name;
}

static const struct nvx_tls_backend_vtable s_secure_transport_tls_vtable = {
    .init_static_state = s_nvx_tls_init_static_state,
    .clean_up_static_state = s_tls_clean_up_static_state,
    .is_alpn_available = s_tls_is_alpn_available,
    .is_cipher_pref_supported = s_tls_is_cipher_pref_supported,
    .client_handler_start_negotiation = s_tls_client_handler_start_negotiation,
    .handler_protocol = s_tls_handler_protocol,
    .handler_server_name = s_tls_handler_server_name,
    .client_handler_new = s_tls_client_handler_new,
    .server_handler_new = s_tls_server_handler_new,
    .server_ctx_new = s_tls_ctx_new,
    .client_ctx_new = s_tls_ctx_new,
};

void secure_transport_init_tls_vtable(struct nvx_tls_backend_vtable *destination) {
    *destination = s_secure_transport_tls_vtable;
}
