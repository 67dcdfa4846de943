/*
 * Runs TLS for a channel on Apple's Secure Transport. A context imports certificates, anchors and
 * settings once; each handler made from it borrows those and sets up its own session. The handler
 * core drives the session through an ops table, and the session fetches and sends encrypted bytes
 * through two I/O callbacks that lead back into the core. With custom anchors, or with validation
 * turned off on a client, the handshake pauses at the peer's certificate and is resumed by calling
 * it again. The context must outlive its handlers, as they hold plain pointers into it.
 */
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
    /* The impl pointer in this header leads back to the whole struct, which is how
       s_tls_handler_new finds the settings. */
    struct nvx_tls_ctx ctx;
    CFAllocatorRef wrapped_allocator;
    /* The identity from PEM or PKCS#12; null when neither was configured, and then no certificate
       is set on the session. */
    CFArrayRef certs;
    /* True only after the PEM import, where each array element carries a reference of its own that
       must be dropped besides the array's. */
    bool certs_owned_individually;
    /* Custom anchors. When this is null and verification is on, the platform's own certificate
       check decides. */
    CFArrayRef ca_cert;
    enum nvx_tls_versions minimum_tls_version;
    /* Own copy of the protocol list, used by connections that bring none. */
    struct nvx_string *alpn_list;
    bool verify_peer;
};

/* The optional ALPN calls are linked in, never looked up by name, so no other library's copy is taken; the
 * platform table says whether the system has them. */
static int s_nvx_tls_init_static_state(struct nvx_allocator *alloc) {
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
    return NVX_OP_SUCCESS;
}

static void s_tls_clean_up_static_state(void) {}

/* Looks at the call that reads the negotiated protocol, while s_tls_handler_new tests the one that
   sets the list; each is tested before its own use. */
static bool s_tls_is_alpn_available(void) {
    return SSLGetTable()->SSLCopyALPNProtocols != NULL;
}

static bool s_tls_is_cipher_pref_supported(enum nvx_tls_cipher_pref cipher_pref) {
    /* No cipher suites are ever set on a session here, so a specific preference could not be
       honoured and is refused. */
    return cipher_pref == NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT;
}

/*
 * PEM texts must be ASCII or UTF-8 with a byte-order mark; UTF-16 and UTF-32 marks are refused, and any
 * other byte at or above 0x80 fails.
 */
static bool s_is_ascii_or_utf8_bom(const struct nvx_byte_buf *text) {
    const uint8_t *b = text->buffer;
    size_t n = text->len;
    /* Empty text passes; whether it is usable is left to the import. */
    if (n == 0) {
        return true;
    }
    /* With the UTF-8 mark the rest is accepted unscanned, so later bytes of 0x80 and above are
       fine in this case only. */
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return true;
    }
    /* The UTF-32 marks, little-endian FF FE 00 00 and big-endian 00 00 FE FF. The first one begins
       with the UTF-16 mark tested next. */
    if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                   (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))) {
        return false;
    }
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        return false;
    }
    /* Without a mark, a single byte such as 0xC3, which starts an accented letter in UTF-8,
       refuses the whole text. */
    for (size_t i = 0; i < n; ++i) {
        if (b[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

/* Runs when the last reference goes, and directly from s_tls_ctx_new when setup fails, so certs
   and ca_cert may still be null here. */
static void s_nvx_secure_transport_ctx_destroy(void *object) {
    struct nvx_secure_transport_ctx *ctx = object;
    if (ctx->certs) {
        if (ctx->certs_owned_individually) {
            /* The elements go first, while the array can still be read. After a PKCS#12 import
               only the array is released. */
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
    /* Comes after certs and ca_cert, whose memory may have been taken from this allocator. */
    nvx_wrapped_cf_allocator_destroy(ctx->wrapped_allocator);
    nvx_mem_release(ctx->ctx.alloc, ctx);
}

/* Builds a context for either side: settings first, then the identity, then the anchors. On
   failure it returns null and frees what was built so far. */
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

    /* The memory must be zeroed, because the error path tells what was created by testing pointers
       for null. */
    struct nvx_secure_transport_ctx *ctx = nvx_mem_calloc(alloc, 1, sizeof(*ctx));
    if (!ctx) {
        return NULL;
    }
    ctx->wrapped_allocator = nvx_wrapped_cf_allocator_new(alloc);
    if (!ctx->wrapped_allocator) {
        /* Freed by hand, since the destroy callback relies on the wrapped allocator and on
           ctx.alloc, and neither is set yet. */
        nvx_mem_release(alloc, ctx);
        return NULL;
    }
    /* The destroy callback frees the context through this field, so it is set before the first
       jump to error. */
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

    /* A PEM certificate and key count only as a pair, and the pair wins over PKCS#12. With just
       one of them set, the PKCS#12 branch is tried; if that is not set either, the context has no
       identity. */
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

    /* Independent of the identity above: a context may have both, either or neither. A CA file
       that fails to load ends the setup, so the context never falls back to the system's anchors
       unnoticed. */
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
    /* Called directly instead of dropping a reference, as nobody else has seen the context yet. */
    s_nvx_secure_transport_ctx_destroy(ctx);
    return NULL;
}

/* One TLS session in a channel slot. Secure Transport is given its address as the connection, so
   the struct must stay in place as long as the session is in use. */
struct secure_transport_handler {
    /* Must stay the first member: the ops functions cast the core's pointer straight to this
       struct. */
    struct nvx_tls_handler_core core;
    /* The session, owned here; null until SSLCreateContext succeeds. */
    SSLContextRef ctx;
    /* Borrowed from the context, like ca_certs below. */
    CFAllocatorRef wrapped_allocator;
    /* The negotiated protocol, owned here; the core's protocol views it. */
    struct nvx_byte_buf protocol;
    enum nvx_tls_versions minimum_tls_version;
    /* Own copy, or null when the caller named no server; core.server_name points into it. */
    struct nvx_string *server_name;
    CFArrayRef ca_certs;
    bool verify_peer;
};

/* Gives the session encrypted input taken from the core. Secure Transport wants the count in *len,
   and errSSLWouldBlock whenever it gets less than it asked for: with 5 bytes wanted and 3 on hand,
   *len becomes 3 and the operation has to be tried again when more arrives. */
static OSStatus s_read_cb(SSLConnectionRef conn, void *data, size_t *len) {
    struct secure_transport_handler *h = (void *)conn;
    size_t written = nvx_tls_handler_core_pull_input(&h->core, data, *len);
    if (*len == written) {
        return 0;
    }
    *len = written;
    return errSSLWouldBlock;
}

/* Passes encrypted output to the core and turns its answer into a status. Lack of memory has its
   own code; any other failure is reported as a connection closed without notice. */
static OSStatus s_write_cb(SSLConnectionRef conn, const void *data, size_t *len) {
    struct secure_transport_handler *h = (void *)conn;
    size_t sent = 0;
    switch (nvx_tls_handler_core_push_output(&h->core, data, *len, &sent)) {
        case NVX_TLS_PUSH_OK:
            return 0;
        case NVX_TLS_PUSH_NO_MEMORY:
            return errSecMemoryError;
        default:
            return errSSLClosedNoNotify;
    }
}

/* Copes with a handler whose setup stopped midway: the session and the protocol buffer are
   released only if they exist. The anchors and the allocator belong to the context and are left
   alone. */
static void s_destroy(struct nvx_tls_handler_core *core) {
    struct secure_transport_handler *h = (void *)core;
    if (h->ctx) {
        CFRelease(h->ctx);
    }
    if (h->protocol.buffer) {
        nvx_byte_buf_clean_up(&h->protocol);
    }
    nvx_string_destroy(h->server_name);
}

/* Used for logging. A version not listed, kSSLProtocolUnknown included, still gives a printable
   text. */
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

/* Checks the peer's chain against the context's anchors only; false ends the handshake. */
static bool s_peer_trusted(struct secure_transport_handler *h) {
    SecTrustRef trust = NULL;
    /* Without a trust object or anchors there is nothing to judge by, so the peer is refused. The
       copy may or may not have succeeded on this path, so trust can be null or owned. */
    if (SSLCopyPeerTrust(h->ctx, &trust) != 0 || !trust || !h->ca_certs) {
        nvx_cf_release(trust);
        return false;
    }
    SecPolicyRef policy = NULL;
    /* With a server name the policy also checks that the certificate was issued for that host;
       without one only the chain itself is judged. */
    if (h->server_name) {
        CFStringRef host = CFStringCreateWithCString(h->wrapped_allocator, nvx_string_c_str(h->server_name), kCFStringEncodingUTF8);
        policy = host ? SecPolicyCreateSSL(true, host) : NULL;
        nvx_cf_release(host);
    } else {
        policy = SecPolicyCreateBasicX509();
    }
    /* A policy that could not be created becomes errSecAllocate, so it takes the same way out as
       one that could not be set. */
    OSStatus status = policy ? SecTrustSetPolicies(trust, policy) : errSecAllocate;
    /* The trust object retains the policy it accepted, so the local reference can go whatever the
       status. */
    nvx_cf_release(policy);
    if (status != 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed to set trust policy %d\n", (void *)&h->core.handler, (int)status);
        CFRelease(trust);
        return false;
    }
    status = SecTrustSetAnchorCertificates(trust, h->ca_certs);
    if (status != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS, "id=%p: Failed to set anchor certificate with OSStatus %d\n", (void *)&h->core.handler, (int)status);
        CFRelease(trust);
        return false;
    }
    /* States outright that the system's roots do not count: a server signed by a public authority
       is refused unless that authority is covered by ca_certs. */
    status = SecTrustSetAnchorCertificatesOnly(trust, true);
    if (status != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS, "id=%p: Failed to ignore system anchors with OSStatus %d\n", (void *)&h->core.handler, (int)status);
        CFRelease(trust);
        return false;
    }
    SecTrustResultType result = kSecTrustResultInvalid;
    /* The status tells whether the evaluation ran and the result what it found, so both are
       needed. Proceed means the user explicitly trusts the certificate, Unspecified that the chain
       is valid and the user has set nothing about it; other results are refusals. */
    status = SecTrustEvaluate(trust, &result);
    CFRelease(trust);
    if (status == 0 && (result == kSecTrustResultProceed || result == kSecTrustResultUnspecified)) {
        return true;
    }
    NVX_LOGF_WARN(
        NVX_LS_IO_TLS,
        "id=%p: Using custom CA, certificate validation failed with OSStatus %d and Trust Eval %d.",
        (void *)&h->core.handler,
        (int)status,
        (int)result);
    return false;
}

/* Copies the protocol the handshake chose, if any; false when there is no room for it. */
static bool s_take_protocol(struct secure_transport_handler *h) {
    const SSLSecureTransportTable *table = SSLGetTable();
    if (!table->SSLCopyALPNProtocols) {
        return true;
    }
    CFArrayRef protocols = NULL;
    bool ok = true;
    /* Having no agreed protocol is not an error: a failed call or an empty array leaves
       core.protocol as it was, and the handshake still succeeds. */
    if (table->SSLCopyALPNProtocols(h->ctx, &protocols) == 0 && protocols && CFArrayGetCount(protocols) > 0) {
        CFStringRef protocol = CFArrayGetValueAtIndex(protocols, 0);
        size_t length = (size_t)CFStringGetLength(protocol);
        /* One byte more than the name, for the closing NUL. For h2 the length is 2, the capacity 3
           and len ends up as 2, so the buffer can be logged as a C string while its length leaves
           the NUL out. */
        if (nvx_byte_buf_init(&h->protocol, h->core.handler.alloc, length + 1)) {
            ok = false;
        } else {
            memset(h->protocol.buffer, 0, h->protocol.capacity);
            CFStringGetCString(protocol, (char *)h->protocol.buffer, (CFIndex)h->protocol.capacity, kCFStringEncodingASCII);
            h->protocol.len = h->protocol.capacity - 1;
            h->core.protocol = h->protocol;
            NVX_LOGF_DEBUG(
                NVX_LS_IO_TLS, "id=%p: negotiated protocol: %s", (void *)&h->core.handler, (char *)h->protocol.buffer);
        }
    }
    nvx_cf_release(protocols);
    return ok;
}

/* Advances the handshake as far as the available input allows. BLOCKED asks to be called again
   when more bytes have come; DONE is returned after the negotiated protocol has been copied. */
static enum nvx_tls_step s_negotiate(struct nvx_tls_handler_core *core) {
    struct secure_transport_handler *h = (void *)core;
    void *id = &core->handler;
    while (true) {
        OSStatus status = SSLHandshake(h->ctx);
        /* The break option set in s_tls_handler_new stops SSLHandshake here, before it has
           finished. Calling it again lets it carry on, so a refused peer must leave the loop
           instead. */
        if (status == errSSLPeerAuthCompleted) {
            /* With validation turned off on purpose the server is accepted as it is. */
            if (h->verify_peer && !s_peer_trusted(h)) {
                return NVX_TLS_STEP_FAILED;
            }
            continue;
        }
        if (status == errSSLWouldBlock) {
            return NVX_TLS_STEP_BLOCKED;
        }
        if (status != 0) {
            NVX_LOGF_WARN(NVX_LS_IO_TLS, "id=%p: negotiation failed with OSStatus %d.", id, (int)status);
            /* Running out of memory is raised as an error of its own; for other statuses nothing
               is raised here. */
            if (status == errSecAllocate) {
                nvx_raise_error(NVX_ERROR_OOM);
            }
            return NVX_TLS_STEP_FAILED;
        }

        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: negotiation succeeded", id);
        SSLProtocol version = kSSLProtocolUnknown;
        /* The status is not tested: on failure version keeps kSSLProtocolUnknown, and only the log
           line is affected. */
        SSLGetNegotiatedProtocolVersion(h->ctx, &version);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS,
            "id=%p: (SecureTransport) Negotiated TLS version %s (locally configured minimum %s)",
            id,
            s_protocol_name(version),
            nvx_tls_version_to_string(h->minimum_tls_version));
        if (!s_take_protocol(h)) {
            return NVX_TLS_STEP_FAILED;
        }
        if (h->server_name) {
            NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Remote Server Name: %s", id, nvx_string_c_str(h->server_name));
        }
        return NVX_TLS_STEP_DONE;
    }
}

/* Decrypts into buffer, with the session pulling the input it needs through s_read_cb.
   errSSLWouldBlock can come with some bytes already stored, so *read matters whichever step is
   returned. */
static enum nvx_tls_step s_read(struct nvx_tls_handler_core *core, uint8_t *buffer, size_t capacity, size_t *read) {
    struct secure_transport_handler *h = (void *)core;
    OSStatus status = SSLRead(h->ctx, buffer, capacity, read);
    switch (status) {
        case 0:
            return NVX_TLS_STEP_DONE;
        case errSSLWouldBlock:
            return NVX_TLS_STEP_BLOCKED;
        /* The peer ended the session with a proper close notice, which is kept apart from a
           failure. */
        case errSSLClosedGraceful:
            return NVX_TLS_STEP_CLOSED;
        default:
            NVX_LOGF_TRACE(
                NVX_LS_IO_TLS, "id=%p: read message processed with OSStatus %d.", (void *)&core->handler, (int)status);
            return NVX_TLS_STEP_FAILED;
    }
}

/* Encrypts data, which leaves through s_write_cb. Any status but 0 counts as failure, would-block
   included. */
static bool s_write(struct nvx_tls_handler_core *core, const uint8_t *data, size_t len) {
    struct secure_transport_handler *h = (void *)core;
    size_t processed = 0;
    OSStatus status = SSLWrite(h->ctx, data, len, &processed);
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: bytes written: %llu", (void *)&core->handler, (unsigned long long)processed);
    if (status != 0) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS, "id=%p: SSLWrite failed with OSStatus error code %d.", (void *)&core->handler, (int)status);
        return false;
    }
    return true;
}

static bool s_shutdown_write(struct nvx_tls_handler_core *core, int error_code) {
    (void)error_code;
    struct secure_transport_handler *h = (void *)core;
    /* Sends the close notice through s_write_cb, so the core must still be able to take output at
       this point. */
    SSLClose(h->ctx);
    return false;
}

static const struct nvx_tls_handler_ops s_secure_transport_handler_ops = {
    .negotiate = s_negotiate,
    .read = s_read,
    .write = s_write,
    .shutdown_write = s_shutdown_write,
    .destroy = s_destroy,
};

/* The ALPN list as the platform's array of protocol names, split at each ';'. */
static CFArrayRef s_alpn_array(CFAllocatorRef allocator, const char *list) {
    CFMutableArrayRef protocols = CFArrayCreateMutable(allocator, 0, &kCFTypeArrayCallBacks);
    if (!protocols) {
        return NULL;
    }
    const char *start = list;
    while (true) {
        /* For the list h2;http/1.1 the first turn takes the 2 bytes before the separator and the
           second the remaining 8, where no separator is found and the array is returned. */
        const char *end = strchr(start, ';');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        CFStringRef protocol =
            CFStringCreateWithBytes(allocator, (const uint8_t *)start, (CFIndex)length, kCFStringEncodingASCII, false);
        if (!protocol) {
            CFRelease(protocols);
            return NULL;
        }
        CFArrayAppendValue(protocols, protocol);
        /* The array retained the name through kCFTypeArrayCallBacks, so it stays valid after this
           reference is dropped. */
        CFRelease(protocol);
        /* The array is tested after each append, and a failed test gives up the whole list; the
           caller reports the null as out of memory. */
        if (!PlatformCollectionIsComplete(protocols)) {
            CFRelease(protocols);
            return NULL;
        }
        if (!end) {
            return protocols;
        }
        start = end + 1;
    }
}

/* Sets up one session from the context's settings and the connection's options. On success the
   caller gets the generic handler inside the core; on failure it gets null, and a half-built
   handler has been destroyed. */
static struct nvx_channel_handler *s_tls_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot,
    bool server) {
    SSLProtocolSide side = server ? kSSLServerSide : kSSLClientSide;
    struct nvx_secure_transport_ctx *ctx = options->ctx->impl;
    OSStatus status = 0; /* of the setting that failed: errSecAllocate is the memory error */
    /* Clears an error left by earlier work, because context_error reads nvx_last_error to spot a
       memory failure during this setup. */
    nvx_reset_error();
    struct secure_transport_handler *h = nvx_mem_calloc(allocator, 1, sizeof(*h));
    if (!h) {
        return NULL;
    }
    /* Comes before any jump to error, as that path destroys the handler through the core. */
    nvx_tls_handler_core_init(&h->core, allocator, options, slot, &s_secure_transport_handler_ops);
    h->wrapped_allocator = ctx->wrapped_allocator;
    h->minimum_tls_version = ctx->minimum_tls_version;
    h->verify_peer = ctx->verify_peer;

    h->ctx = SSLCreateContext(ctx->wrapped_allocator, side, kSSLStreamType);
    /* The status is still 0 here, so this is reported as a memory error only if nvx_last_error
       already says so. */
    if (!h->ctx) {
        goto context_error;
    }
    SSLProtocol min_version = kSSLProtocolUnknown;
    /* Maps the floor to the platform's value. kSSLProtocolUnknown stands for no floor, in which
       case SSLSetProtocolVersionMin is skipped and the platform's default holds. */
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
            /* The reason has been logged and raised, so this goes to error and past the general
               message at context_error. */
            nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
            goto error;
        default:
            min_version = kSSLProtocolUnknown;
            break;
    }
    /* Every setting below fails the handler when it does not take: a connection made without one (the floor,
     * the peer's name to check, the client certificate, verification) would be less than the caller asked for. */
    if (min_version != kSSLProtocolUnknown && (status = SSLSetProtocolVersionMin(h->ctx, min_version)) != 0) {
        goto context_error;
    }
    /* The session hands h back to both callbacks as its connection, which is how they reach the
       core. */
    if (SSLSetIOFuncs(h->ctx, s_read_cb, s_write_cb) != 0 || SSLSetConnection(h->ctx, h) != 0) {
        goto context_error;
    }
    /* The break option makes the handshake return before it judges the server, and s_negotiate
       then carries on without a check. Without the option Secure Transport would validate the
       certificate itself. */
    if (side == kSSLClientSide && !h->verify_peer) {
        NVX_LOGF_WARN(
            NVX_LS_IO_TLS,
            "id=%p: x.509 validation has been disabled. If this is not running in a test environment, this is likely "
            "a security vulnerability.",
            (void *)&h->core.handler);
        if ((status = SSLSetSessionOption(h->ctx, kSSLSessionOptionBreakOnServerAuth, true)) != 0) {
            goto context_error;
        }
    }
    if (ctx->certs && (status = SSLSetCertificate(h->ctx, ctx->certs)) != 0) {
        goto context_error;
    }
    /* Here the break serves the opposite purpose: it leaves the decision to s_peer_trusted, which
       uses the custom anchors. A client pauses for the server's certificate, a server for the
       client's. */
    if (ctx->ca_cert) {
        h->ca_certs = ctx->ca_cert;
        if (h->verify_peer &&
            (status = SSLSetSessionOption(
                 h->ctx,
                 side == kSSLClientSide ? kSSLSessionOptionBreakOnServerAuth : kSSLSessionOptionBreakOnClientAuth,
                 true)) != 0) {
            goto context_error;
        }
    }
    if (options->server_name) {
        h->server_name = nvx_string_new_from_string(allocator, options->server_name);
        if (!h->server_name) {
            goto error; /* NVX_ERROR_OOM: without the name the server's certificate would be checked for none */
        }
        if ((status = SSLSetPeerDomainName(h->ctx, nvx_string_c_str(h->server_name), h->server_name->len)) != 0) {
            goto context_error;
        }
        /* Points at the handler's own copy, so it holds only as long as that string does. */
        h->core.server_name = nvx_byte_buf_from_array(nvx_string_bytes(h->server_name), h->server_name->len);
    }
    /* The connection's list replaces the context's and is not merged with it. If both are null, no
       ALPN list is set. */
    struct nvx_string *alpn_list = NULL;
    if (options->alpn_list) {
        alpn_list = options->alpn_list;
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: setting ALPN list %s", (void *)&h->core.handler, nvx_string_c_str(alpn_list));
    } else {
        alpn_list = ctx->alpn_list;
    }
    const SSLSecureTransportTable *table = SSLGetTable();
    /* Without platform support the list is passed over and the connection goes on without ALPN. */
    if (alpn_list && table->SSLSetALPNProtocols) {
        CFArrayRef protocols = s_alpn_array(ctx->wrapped_allocator, nvx_string_c_str(alpn_list));
        if (!protocols) {
            nvx_raise_error(NVX_ERROR_OOM);
            goto error;
        }
        status = table->SSLSetALPNProtocols(h->ctx, protocols);
        /* Released before the status is tested, so that neither outcome leaks the array. */
        CFRelease(protocols);
        if (status != 0) {
            goto context_error;
        }
    }
    return &h->core.handler;

context_error:
    NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: failed to initialize an SSL Context.", (void *)&h->core.handler);
    /* The platform says errSecAllocate when it ran out of memory: that stays the memory error. */
    nvx_raise_error(
        status == errSecAllocate || nvx_last_error() == NVX_ERROR_OOM ? NVX_ERROR_OOM : NVX_IO_TLS_CTX_ERROR);
error:
    nvx_tls_handler_core_destroy(&h->core.handler);
    return NULL;
}

/* Server and client contexts are built alike; the side is picked later, by the server flag of
   s_tls_handler_new. */
static const struct nvx_tls_backend_vtable s_secure_transport_tls_vtable = {
    .init_static_state = s_nvx_tls_init_static_state,
    .clean_up_static_state = s_tls_clean_up_static_state,
    .is_alpn_available = s_tls_is_alpn_available,
    .is_cipher_pref_supported = s_tls_is_cipher_pref_supported,
    .handler_new = s_tls_handler_new,
    .server_ctx_new = s_tls_ctx_new,
    .client_ctx_new = s_tls_ctx_new,
};

void secure_transport_init_tls_vtable(struct nvx_tls_backend_vtable *destination) {
    *destination = s_secure_transport_tls_vtable;
}
