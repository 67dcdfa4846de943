/*
 * Plugs the vrix library into the channel pipeline as a TLS backend, with entry points handed out
 * as a table of function pointers. Static set-up prepares the library and finds the system trust
 * store; a context then turns the caller's options into one vrix configuration, which each
 * connection handler borrows for its own vrix connection. The shared handler core drives the
 * handshake, reads, writes and shutdown through a small operations table, and vrix fetches and
 * emits wire bytes through callbacks that lead back to the same core. When the private key lives
 * outside the library, the handshake pauses, a key operation goes to the custom handler, and a
 * channel task applies the result and resumes negotiation. Static set-up has to run before a
 * context is created, and a context before a handler.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/file.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>
#include <nvx/common/thread.h>
#include <nvx/io/channel.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/io.h>
#include <nvx/io/message_pool.h>
#include <nvx/io/tls_channel_handler.h>

#include <vrix/vrix_async_pkey.h>
#include <vrix/vrix_certificate.h>
#include <vrix/vrix_client_hello.h>
#include <vrix/vrix_config.h>
#include <vrix/vrix_connection.h>
#include <vrix/vrix_errno.h>
#include <vrix/vrix_init.h>
#include <vrix/vrix_mem.h>
#include <vrix/vrix_protocol_preferences.h>
#include <vrix/vrix_record.h>
#include <vrix/vrix_security_policy.h>
#include <vrix/vrix_send.h>

#include "tls_backends.h"

#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#define ALPN_MAX_NAMES 4
/* Room for one ALPN name with its terminating zero, so the longest accepted name is 127 bytes. */
#define ALPN_NAME_ROOM 128

/* The configuration side of a context, shared by the handlers created from it. It is reference
   counted through the embedded ctx, whose impl points back to this struct so that
   s_new_tls_handler can find the configuration. */
struct vrix_ctx {
    struct nvx_tls_ctx ctx;
    struct vrix_config *config;
    /* Kept for the log line s_negotiate writes after a handshake; the enforcement itself comes
       from the security policy chosen in s_tls_ctx_new. */
    enum nvx_tls_versions minimum_tls_version;
    /* Set only on the custom-key path. The context frees it itself, separately from the
       configuration that refers to it. */
    struct vrix_cert_chain_and_key *custom_cert_chain_and_key;
    struct nvx_custom_key_op_handler *custom_key_handler;
};

struct vrix_handler {
    /* Has to stay the first member: the operations below receive a pointer to the core and cast it
       straight to struct vrix_handler. */
    struct nvx_tls_handler_core core;
    struct vrix_connection *connection;
    struct vrix_ctx *vrix_ctx;
    /* Embedded rather than allocated, so scheduling the shutdown cannot fail for lack of memory;
       the handler must outlive the scheduled task. */
    struct nvx_channel_task delayed_shutdown_task;
};

/* One signature or decryption asked of the custom key handler. It is created in
   s_vrix_async_pkey_callback, completed once with output or with an error, and freed in
   s_key_operation_completion_task. It owns vrix_op and input. */
struct nvx_tls_key_operation {
    struct nvx_allocator *allocator;
    struct vrix_async_pkey_op *vrix_op;
    /* Not owned. The pointer stays usable because the operation keeps a hold on the handler's
       channel until its completion task has run. */
    struct vrix_handler *vrix_handler;
    enum nvx_tls_key_operation_type operation_type;
    /* Filled in for signing only. For a decryption both algorithm fields keep the zero that the
       zeroed allocation gave them. */
    enum nvx_tls_signature_algorithm signature_algorithm;
    enum nvx_tls_hash_algorithm digest_algorithm;
    struct nvx_byte_buf input;
    struct nvx_channel_task completion_task;
    /* Written before the completion task is scheduled and read by it: 0 means the output was
       stored in vrix_op, and a nonzero value becomes the channel's shutdown reason. */
    int error_code;
    /* Counts completions so that a second one is caught: the first caller sees a previous value of
       0, a second sees 1 and hits the fatal assertion. */
    atomic_size_t complete_count;
};

/* When the host program set up vrix before us, it also owns the tear-down, so this flag keeps
   s_tls_clean_up_static_state from pulling the library away from it. */
static bool s_vrix_initialized_externally = false;
/* Serves the memory callbacks, so it has to stay usable until vrix has released its last block. It
   is left untouched when vrix was initialized elsewhere, because the callbacks are then not
   installed. */
static struct nvx_allocator *s_library_allocator = NULL;
static const char *s_default_ca_dir = NULL;
static const char *s_default_ca_file = NULL;
/* Only the address matters: it is the unique key under which the event loop stores the marker
   below. The value is not read. */
static int s_tl_cleanup_key = 0;
/* A marker whose presence on an event loop says that the thread's vrix clean-up is already
   registered. One static instance serves every loop, since it carries no state and needs no
   removal callback. */
static struct nvx_event_loop_local_object s_tl_cleanup_object = {
    .key = &s_tl_cleanup_key,
    .object = NULL,
    .on_object_removed = NULL,
};

/* ---- process-wide set-up ---- */

static const char *s_first_existing(const char *const *paths, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        struct nvx_string *path = nvx_string_new_from_c_str(nvx_default_allocator(), paths[i]);
        bool exists = nvx_path_exists(path);
        nvx_string_destroy(path);
        if (exists) {
            return paths[i];
        }
    }
    return NULL;
}

const char *nvx_determine_default_pki_dir(void) {
    static const char *const dirs[] = {
        "/etc/ssl/certs",
        "/etc/pki/tls/certs",
        "/system/etc/security/cacerts",
        "/usr/local/share/certs",
        "/etc/openssl/certs",
    };
    return s_first_existing(dirs, sizeof(dirs) / sizeof(dirs[0]));
}

const char *nvx_determine_default_pki_ca_file(void) {
    static const char *const files[] = {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",
        "/etc/pki/tls/cacert.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
        "/etc/ssl/cert.pem",
    };
    return s_first_existing(files, sizeof(files) / sizeof(files[0]));
}

static int s_vrix_mem_init(void) {
    return 0;
}

static int s_vrix_mem_cleanup(void) {
    return 0;
}

/* Reports the granted size as exactly what was asked for, with no rounding up, so vrix does not
   count on spare room behind the block. */
static int s_vrix_mem_malloc(void **ptr, uint32_t requested, uint32_t *allocated) {
    *ptr = nvx_mem_acquire(s_library_allocator, requested);
    *allocated = requested;
    return 0;
}

/* Has to release to the same allocator that s_vrix_mem_malloc took from; the size is not needed
   for that. */
static int s_vrix_mem_free(void *ptr, uint32_t size) {
    (void)size;
    nvx_mem_release(s_library_allocator, ptr);
    return 0;
}

/* Both of vrix's out-of-memory codes become the common out-of-memory error, so callers can tell a
   shortage from a configuration problem; the rest is reported as a context error. */
static int s_vrix_init_error(int vrix_error) {
    return vrix_error == VRIX_ERR_ALLOC || vrix_error == VRIX_ERR_NOMEM ? NVX_ERROR_OOM : NVX_IO_TLS_CTX_ERROR;
}

static int s_tls_init_static_state(struct nvx_allocator *alloc) {
    NVX_FATAL_ASSERT(alloc);
    NVX_LOGF_INFO(NVX_LS_IO_TLS, "static: Initializing TLS using vrix.");
    /* This call doubles as the test for earlier initialization: it is refused once vrix is
       running. When it succeeds, vrix no longer cleans up at process exit, and
       s_tls_clean_up_static_state takes over that duty. */
    if (vrix_disable_atexit() != 0) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: vrix is already initialized");
        s_vrix_initialized_externally = true;
    } else {
        s_vrix_initialized_externally = false;
        /* The allocator comes first, because the callbacks use it, and the callbacks come before
           vrix_init, because a block obtained from one allocator must not later be released to
           another. */
        s_library_allocator = alloc;
        /* A failure (vrix_init can run out of memory) fails the I/O library's set-up, which is tried again. */
        if (vrix_mem_set_callbacks(s_vrix_mem_init, s_vrix_mem_cleanup, s_vrix_mem_malloc, s_vrix_mem_free) != 0) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: vrix_mem_set_callbacks() failed: %d", vrix_errno);
            return nvx_raise_error(s_vrix_init_error(vrix_errno));
        }
        if (vrix_init() != 0) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: vrix_init() failed: %d", vrix_errno);
            return nvx_raise_error(s_vrix_init_error(vrix_errno));
        }
    }

    s_default_ca_dir = nvx_determine_default_pki_dir();
    s_default_ca_file = nvx_determine_default_pki_ca_file();
    /* Only a warning at this point, as a context may bring its own anchors or skip verification. A
       context that does need the default store is refused later, in s_setup_verification. */
    if (s_default_ca_dir == NULL && s_default_ca_file == NULL) {
        NVX_LOGF_WARN(
            NVX_LS_IO_TLS,
            "Default TLS trust store not found on this system. TLS connections will fail unless trusted CA "
            "certificates are installed, or \"override default trust store\" is used while creating the TLS context.");
    } else {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS,
            "ctx: Based on OS, we detected the default PKI path as %s, and ca file as %s",
            s_default_ca_dir ? s_default_ca_dir : "(null)",
            s_default_ca_file ? s_default_ca_file : "(null)");
    }
    return NVX_OP_SUCCESS;
}

static void s_tls_clean_up_static_state(void) {
    if (!s_vrix_initialized_externally) {
        vrix_cleanup_final();
    }
}

static bool s_tls_is_alpn_available(void) {
    return true;
}

/* The accepted values mirror s_cipher_pref_policy: 7 to 11 each have a policy there, and 0 falls
   through to the base policy. A new preference has to be added in both places, or it is either
   refused here or silently given the base policy. */
static bool s_tls_is_cipher_pref_supported(enum nvx_tls_cipher_pref cipher_pref) {
    switch ((int)cipher_pref) {
        case 0:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            return true;
        default:
            return false;
    }
}

/* ---- clocks handed to every configuration ---- */

int vrix_wall_clock_time_nanoseconds(void *context, uint64_t *time_in_ns) {
    (void)context;
    /* The clock call returns nonzero on failure. The callback then reports -1 with a zeroed time,
       so that vrix is not left with an uninitialized value. */
    if (nvx_sys_clock_get_ticks(time_in_ns)) {
        *time_in_ns = 0;
        return -1;
    }
    return 0;
}

int vrix_monotonic_clock_time_nanoseconds(void *context, uint64_t *time_in_ns) {
    (void)context;
    if (nvx_high_res_clock_get_ticks(time_in_ns)) {
        *time_in_ns = 0;
        return -1;
    }
    return 0;
}

/* Reads vrix_errno, so call it straight after the failing vrix function, before another vrix call
   can replace the value. It returns the result of nvx_raise_error, which lets callers log, raise
   and leave in a single return statement. */
static int s_log_and_raise_vrix_errno(const char *message) {
    NVX_LOGF_ERROR(
        NVX_LS_IO_TLS,
        "%s: %s (%s)",
        message,
        vrix_strerror(vrix_errno, "EN"),
        vrix_strerror_debug(vrix_errno, "EN"));
    return nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
}

/*
 * The keychain of this platform holds no trust anchors of its own: the default locations above are the trust
 * store, so there is nothing to add here.
 */
void nvx_tls_vrix_load_macos_keychain_root_cas(struct vrix_config *config, struct nvx_allocator *allocator) {
    (void)config;
    (void)allocator;
}

/* ---- ALPN lists ---- */

static int s_parse_protocol_preferences(
    struct nvx_string *alpn_list,
    char protocols[ALPN_MAX_NAMES][ALPN_NAME_ROOM],
    size_t *count) {
    size_t room = *count;
    *count = 0;
    /* Clearing all slots also supplies the terminators: memcpy below copies the name alone, and a
       name of at most 127 bytes leaves at least one zero behind it. */
    memset(protocols, 0, (size_t)ALPN_MAX_NAMES * ALPN_NAME_ROOM);
    const char *list = nvx_string_c_str(alpn_list);
    size_t len = alpn_list->len;
    if (len == 0) {
        return nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
    }
    /* Check the whole list before copying anything: too many names, an empty one or a long one all fail. */
    size_t names = 0;
    size_t start = 0;
    /* The loop runs one step past the last byte so that the end of the list closes the final name.
       A trailing separator therefore counts as an empty name: "h2;" has length 3, start is 3 after
       the separator, and at i = 3 the name length is 0, which fails. */
    for (size_t i = 0; i <= len; ++i) {
        if (i == len || list[i] == ';') {
            size_t name_len = i - start;
            if (name_len == 0 || name_len >= ALPN_NAME_ROOM) {
                return nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
            }
            /* The fifth name is the first to fail, since names is raised before the comparison. */
            if (++names > ALPN_MAX_NAMES) {
                return nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
            }
            start = i + 1;
        }
    }
    start = 0;
    /* The second pass can copy without length checks because the first pass has vetted each name;
       the room test covers a caller that offers fewer slots than ALPN_MAX_NAMES. */
    for (size_t i = 0; i <= len && *count < room; ++i) {
        if (i == len || list[i] == ';') {
            memcpy(protocols[*count], list + start, i - start);
            ++*count;
            start = i + 1;
        }
    }
    return NVX_OP_SUCCESS;
}

/* vrix wants an array of string pointers, while the names sit in a two-dimensional array. The
   pointers refer to the caller's array, so that array must stay in scope until vrix has been given
   the list. */
static void s_protocol_pointers(char protocols[ALPN_MAX_NAMES][ALPN_NAME_ROOM], const char *pointers[ALPN_MAX_NAMES]) {
    for (size_t i = 0; i < ALPN_MAX_NAMES; ++i) {
        pointers[i] = protocols[i];
    }
}

/* ---- contexts ---- */

/*
 * SSLv3 is never negotiated: an SSLv3 minimum gets the TLS 1.0 policy, and a request without a minimum gets the
 * TLS 1.2 post-quantum policy rather than one that still allows TLS 1.0.
 * A key held outside the library signs only RSA PKCS#1 v1.5 and ECDSA: from TLS 1.1 on its policies offer no
 * RSA-PSS scheme, or a server that accepts PSS would get a signature the key handler cannot make.
 */
static const char *s_base_policy(enum nvx_tls_versions minimum, bool custom_key) {
    if (custom_key) {
        switch (minimum) {
            case NVX_IO_TLS_VER_SSLV3:
            case NVX_IO_TLS_VER_1_0:
                return "LB-TLS-CustomKey-1-0-2019-08";
            case NVX_IO_TLS_VER_1_2:
                return "LB-TLS-CustomKey-1-2-2019-08";
            /* Reached for a TLS 1.1 minimum and when no minimum was given. TLS 1.3 would land here
               too, which is why s_tls_ctx_new refuses that combination before using the result. */
            default:
                return "LB-TLS-CustomKey-1-1-2019-08";
        }
    }
    switch (minimum) {
        case NVX_IO_TLS_VER_SSLV3:
        case NVX_IO_TLS_VER_1_0:
            return "NVX-CRT-SDK-TLSv1.0-2023";
        case NVX_IO_TLS_VER_1_1:
            return "NVX-CRT-SDK-TLSv1.1-2023";
        case NVX_IO_TLS_VER_1_2:
            return "NVX-CRT-SDK-TLSv1.2-2025-PQ";
        case NVX_IO_TLS_VER_1_3:
            return "NVX-CRT-SDK-TLSv1.3-2025-PQ";
        default:
            return "NVX-CRT-SDK-TLSv1.2-2025-PQ";
    }
}

/* An explicit preference from 7 to 11 replaces the base policy as a whole instead of being merged
   with it; with any other value the policy from s_base_policy stands. */
static const char *s_cipher_pref_policy(enum nvx_tls_cipher_pref pref, const char *base) {
    switch ((int)pref) {
        case 7:
            return "NVX-CRT-SDK-TLSv1.2-2023-PQ";
        case 8:
            return "NVX-CRT-SDK-TLSv1.2-2025-PQ";
        case 9:
            return "NVX-CRT-SDK-TLSv1.2-2025";
        case 10:
        case 11:
            return "NVX-CRT-SDK-TLSv1.0-2023";
        default:
            return base;
    }
}

/* Also serves as the error path of s_tls_ctx_new, so it has to cope with a context that is only
   partly built: members not yet set are NULL from the zeroed allocation. */
static void s_vrix_ctx_free(struct vrix_ctx *ctx) {
    /* The configuration goes before the certificate chain, because its store still refers to the
       chain that s_setup_custom_key added. */
    if (ctx->config) {
        vrix_config_free(ctx->config);
    }
    if (ctx->custom_cert_chain_and_key) {
        vrix_cert_chain_and_key_free(ctx->custom_cert_chain_and_key);
    }
    nvx_custom_key_op_handler_release(ctx->custom_key_handler);
    nvx_mem_release(ctx->ctx.alloc, ctx);
}

static void s_vrix_ctx_destroy(void *user_data) {
    s_vrix_ctx_free(user_data);
}

/* The option buffers carry a length and no terminator, while the vrix calls that use these copies
   take C strings. One extra byte holds the zero, so an empty buffer yields an empty string. The
   caller owns the copy; NULL means the allocation failed. */
static char *s_terminated_copy(struct nvx_allocator *alloc, const struct nvx_byte_buf *buf) {
    char *copy = nvx_mem_acquire(alloc, buf->len + 1);
    if (!copy) {
        return NULL;
    }
    if (buf->len) {
        memcpy(copy, buf->buffer, buf->len);
    }
    copy[buf->len] = '\0';
    return copy;
}

/* Installs a certificate and a private key supplied as PEM text. Both are checked for encoding
   first, so that a binary file is rejected with a file validation error rather than an obscure
   parsing failure from vrix. */
static int s_setup_identity(struct vrix_ctx *ctx, const struct nvx_tls_ctx_options *options, vrix_mode mode) {
    struct nvx_allocator *alloc = ctx->ctx.alloc;
    {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "ctx: Certificate and key have been set, setting them up now.");
        if (!nvx_text_is_utf8(options->certificate.buffer, options->certificate.len)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import certificate, must be ASCII/UTF-8 encoded");
            return nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
        }
        if (!nvx_text_is_utf8(options->private_key.buffer, options->private_key.len)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: failed to import private key, must be ASCII/UTF-8 encoded");
            return nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
        }
        char *cert = s_terminated_copy(alloc, &options->certificate);
        char *key = s_terminated_copy(alloc, &options->private_key);
        if (!cert || !key) {
            nvx_mem_release(alloc, cert);
            if (key) {
                /* The copy holds the private key in the clear, so it is wiped, terminator
                   included, before its memory goes back to the allocator. The same is done after
                   vrix has taken the key below. */
                nvx_secure_zero(key, options->private_key.len + 1);
            }
            nvx_mem_release(alloc, key);
            return NVX_OP_ERR;
        }
        int rc = vrix_config_add_cert_chain_and_key(ctx->config, cert, key);
        nvx_mem_release(alloc, cert);
        nvx_secure_zero(key, options->private_key.len + 1);
        nvx_mem_release(alloc, key);
        if (rc != 0) {
            return s_log_and_raise_vrix_errno("ctx: Failed to add certificate and private key");
        }
        /* Having an identity makes client authentication mandatory for a client. A server's
           setting depends on verify_peer instead and is made in s_setup_verification. */
        if (mode == VRIX_CLIENT && vrix_config_set_client_auth_type(ctx->config, VRIX_CERT_AUTH_REQUIRED) != 0) {
            return s_log_and_raise_vrix_errno("ctx: failed to set client auth type");
        }
        return NVX_OP_SUCCESS;
    }
    return NVX_OP_SUCCESS;
}

static int s_vrix_async_pkey_callback(struct vrix_connection *connection, void *op);

/* Sets up an identity whose private key is not available to vrix: the store receives the public
   certificate alone, and each use of the key arrives at s_vrix_async_pkey_callback. */
static int s_setup_custom_key(struct vrix_ctx *ctx, const struct nvx_tls_ctx_options *options, vrix_mode mode) {
    if (vrix_config_set_async_pkey_callback(ctx->config, s_vrix_async_pkey_callback) != 0) {
        return s_log_and_raise_vrix_errno("ctx: failed to set private key callback");
    }
    /* Stored in the context at once, so that the failures below need no clean-up of their own:
       s_vrix_ctx_free releases the chain. */
    ctx->custom_cert_chain_and_key = vrix_cert_chain_and_key_new();
    if (ctx->custom_cert_chain_and_key == NULL) {
        return s_log_and_raise_vrix_errno("ctx: creation failed");
    }
    /* This loader takes a length, so the option buffer can be passed as it is, without a
       terminated copy. */
    if (vrix_cert_chain_and_key_load_public_pem_bytes(
            ctx->custom_cert_chain_and_key, options->certificate.buffer, (uint32_t)options->certificate.len) != 0) {
        return s_log_and_raise_vrix_errno("ctx: failed to load certificate");
    }
    if (vrix_config_add_cert_chain_and_key_to_store(ctx->config, ctx->custom_cert_chain_and_key) != 0) {
        return s_log_and_raise_vrix_errno("ctx: failed to add certificate to store");
    }
    if (mode == VRIX_CLIENT && vrix_config_set_client_auth_type(ctx->config, VRIX_CERT_AUTH_REQUIRED) != 0) {
        return s_log_and_raise_vrix_errno("ctx: failed to set client auth type");
    }
    return NVX_OP_SUCCESS;
}

/* Decides whom the connection trusts. The steps depend on one another: revocation support is tried
   first, then the anchors are loaded, and the opt-out from revocation comes after the anchors
   because loading them can turn the status request back on. */
static int s_setup_verification(struct vrix_ctx *ctx, const struct nvx_tls_ctx_options *options, vrix_mode mode) {
    /* Without peer verification only a client has something to switch off. A server simply returns
       early and so does not reach the last step, which would demand a client certificate. */
    if (!options->verify_peer) {
        if (mode == VRIX_CLIENT) {
            NVX_LOGF_WARN(
                NVX_LS_IO_TLS,
                "ctx: X.509 validation has been disabled. If this is not running in a test environment, this is "
                "likely a security vulnerability.");
            if (vrix_config_disable_x509_verification(ctx->config) != 0) {
                return s_log_and_raise_vrix_errno("ctx: failed to disable x509 verification");
            }
        }
        return NVX_OP_SUCCESS;
    }

    if (!options->no_certificate_revocation) {
        if (vrix_config_set_check_stapled_ocsp_response(ctx->config, 1) != 0) {
            /* A usage error is taken to mean that OCSP cannot be used with this library, and the
               context goes on without it. Any other kind of error ends the set-up. */
            if (vrix_error_get_type(vrix_errno) == VRIX_ERROR_TYPE_USAGE) {
                NVX_LOGF_INFO(NVX_LS_IO_TLS, "ctx: cannot enable ocsp stapling: %s", vrix_strerror(vrix_errno, "EN"));
            } else {
                return s_log_and_raise_vrix_errno("ctx: cannot enable ocsp stapling");
            }
        } else if (vrix_config_set_status_request_type(ctx->config, 1) != 0) {
            return s_log_and_raise_vrix_errno("ctx: ocsp status request cannot be set");
        }
    }

    if (options->ca_path || options->ca_file.len) {
        /* The configuration may already hold default anchors. Wiping them first means that the
           caller's directory and PEM text replace the system store instead of adding to it; when
           both are given, both are loaded. */
        if (vrix_config_wipe_trust_store(ctx->config) != 0) {
            return s_log_and_raise_vrix_errno("ctx: failed to wipe default trust store");
        }
        if (options->ca_path) {
            if (vrix_config_set_verification_ca_location(ctx->config, NULL, nvx_string_c_str(options->ca_path)) != 0) {
                s_log_and_raise_vrix_errno("ctx: configuration error");
                NVX_LOGF_ERROR(NVX_LS_IO_TLS, "Failed to set ca_path %s\n", nvx_string_c_str(options->ca_path));
                return NVX_OP_ERR;
            }
        }
        if (options->ca_file.len) {
            char *pem = s_terminated_copy(ctx->ctx.alloc, &options->ca_file);
            if (!pem) {
                return NVX_OP_ERR;
            }
            int rc = vrix_config_add_pem_to_trust_store(ctx->config, pem);
            nvx_mem_release(ctx->ctx.alloc, pem);
            if (rc != 0) {
                s_log_and_raise_vrix_errno("ctx: configuration error");
                /* The option holds the PEM text itself, not a file name: the line says which option failed. */
                NVX_LOGF_ERROR(NVX_LS_IO_TLS, "Failed to set ca_file %s\n", "(in-memory PEM)");
                return NVX_OP_ERR;
            }
        }
    } else {
        /* One of the two locations is enough, and the other may stay NULL. With neither, no peer
           could be verified, so creation fails now with a specific error instead of each handshake
           failing later. */
        if (s_default_ca_file == NULL && s_default_ca_dir == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS,
                "Default TLS trust store not found on this system. Install CA certificates, or \"override default "
                "trust store\".");
            return nvx_raise_error(NVX_IO_TLS_ERROR_DEFAULT_TRUST_STORE_NOT_FOUND);
        }
        if (vrix_config_set_verification_ca_location(ctx->config, s_default_ca_file, s_default_ca_dir) != 0) {
            s_log_and_raise_vrix_errno("ctx: configuration error");
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS,
                "Failed to set ca_path: %s and ca_file %s\n",
                s_default_ca_dir ? s_default_ca_dir : "(null)",
                s_default_ca_file ? s_default_ca_file : "(null)");
            return NVX_OP_ERR;
        }
        nvx_tls_vrix_load_macos_keychain_root_cas(ctx->config, ctx->ctx.alloc);
    }

    /* The library checks stapled responses, and asks for them once it has anchors, unless told not to: a caller
     * who turned revocation checks off gets neither the request nor the check. */
    if (options->no_certificate_revocation) {
        if (vrix_config_set_check_stapled_ocsp_response(ctx->config, 0) != 0 ||
            vrix_config_set_status_request_type(ctx->config, 0) != 0) {
            return s_log_and_raise_vrix_errno("ctx: ocsp status request cannot be set");
        }
    }

    /* For a server, verifying the peer means mutual TLS: clients have to present a certificate. */
    if (mode == VRIX_SERVER && vrix_config_set_client_auth_type(ctx->config, VRIX_CERT_AUTH_REQUIRED) != 0) {
        return s_log_and_raise_vrix_errno("ctx: failed to set client auth type");
    }
    return NVX_OP_SUCCESS;
}

/* Builds the context in the order the parts need: configuration, clocks, security policy,
   identity, trust, ALPN, fragment size. Any failure raises an error, jumps to the common exit and
   returns NULL. On success the caller holds the first reference. */
static struct nvx_tls_ctx *s_tls_ctx_new(
    struct nvx_allocator *alloc,
    const struct nvx_tls_ctx_options *options,
    vrix_mode mode) {
    struct vrix_ctx *ctx = nvx_mem_calloc(alloc, 1, sizeof(*ctx));
    if (!ctx) {
        return NULL;
    }
    ctx->ctx.alloc = alloc;
    ctx->ctx.impl = ctx;
    ctx->minimum_tls_version = options->minimum_tls_version;
    /* When the last reference is dropped, s_vrix_ctx_destroy receives ctx and frees the
       configuration, chain and key handler together. */
    nvx_ref_count_init(&ctx->ctx.ref_count, ctx, s_vrix_ctx_destroy);

    ctx->config = vrix_config_new();
    if (ctx->config == NULL) {
        s_log_and_raise_vrix_errno("ctx: creation failed");
        goto error;
    }
    if (vrix_config_set_wall_clock(ctx->config, vrix_wall_clock_time_nanoseconds, NULL) != 0) {
        s_log_and_raise_vrix_errno("ctx: failed to set wall clock");
        goto error;
    }
    if (vrix_config_set_monotonic_clock(ctx->config, vrix_monotonic_clock_time_nanoseconds, NULL) != 0) {
        s_log_and_raise_vrix_errno("ctx: failed to set monotonic clock");
        goto error;
    }

    bool custom_key = options->custom_key_op_handler != NULL;
    if (custom_key && options->minimum_tls_version == NVX_IO_TLS_VER_1_3) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "TLS 1.3 with PKCS#11 is not supported yet.");
        nvx_raise_error(NVX_IO_TLS_VERSION_UNSUPPORTED);
        goto error;
    }
    const char *policy =
        s_cipher_pref_policy(options->cipher_pref, s_base_policy(options->minimum_tls_version, custom_key));
    NVX_LOGF_DEBUG(
        NVX_LS_IO_TLS,
        "Set security policy to %s (minimum_tls_version: %d; cipher_pref: %d)",
        policy,
        (int)options->minimum_tls_version,
        (int)options->cipher_pref);
    if (vrix_config_set_cipher_preferences(ctx->config, policy) != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS,
            "ctx: Failed setting security policy '%s' (newer VRIX required?): %s (%s)",
            policy,
            vrix_strerror(vrix_errno, "EN"),
            vrix_strerror_debug(vrix_errno, "EN"));
        nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
        goto error;
    }

    /* Key material in the options takes precedence: the custom handler is acquired only if the
       certificate or the private key is empty. In the custom-key case the certificate still has to
       be present, as s_setup_custom_key loads it. */
    if (options->certificate.len && options->private_key.len) {
        if (s_setup_identity(ctx, options, mode)) {
            goto error;
        }
    } else if (custom_key) {
        /* The context takes its own reference before anything else can fail, so the release in
           s_vrix_ctx_free balances it on the error path as well as at the normal end. */
        ctx->custom_key_handler = nvx_custom_key_op_handler_acquire(options->custom_key_op_handler);
        if (s_setup_custom_key(ctx, options, mode)) {
            goto error;
        }
    }

    if (s_setup_verification(ctx, options, mode)) {
        goto error;
    }

    if (options->alpn_list) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "ctx: Setting ALPN list %s", nvx_string_c_str(options->alpn_list));
        char protocols[ALPN_MAX_NAMES][ALPN_NAME_ROOM];
        const char *pointers[ALPN_MAX_NAMES];
        size_t count = ALPN_MAX_NAMES;
        if (s_parse_protocol_preferences(options->alpn_list, protocols, &count)) {
            s_log_and_raise_vrix_errno("ctx: Failed to parse ALPN list");
            goto error;
        }
        s_protocol_pointers(protocols, pointers);
        if (vrix_config_set_protocol_preferences(ctx->config, pointers, (int)count) != 0) {
            s_log_and_raise_vrix_errno("ctx: Failed to set protocol preferences");
            goto error;
        }
    }

    /* Only these four sizes can be expressed in the TLS extension. Any other value, 0 included,
       sends no request and leaves the record size to the library. */
    switch (options->max_fragment_size) {
        case 512:
            vrix_config_send_max_fragment_length(ctx->config, VRIX_TLS_MAX_FRAG_LEN_512);
            break;
        case 1024:
            vrix_config_send_max_fragment_length(ctx->config, VRIX_TLS_MAX_FRAG_LEN_1024);
            break;
        case 2048:
            vrix_config_send_max_fragment_length(ctx->config, VRIX_TLS_MAX_FRAG_LEN_2048);
            break;
        case 4096:
            vrix_config_send_max_fragment_length(ctx->config, VRIX_TLS_MAX_FRAG_LEN_4096);
            break;
        default:
            break;
    }
    return &ctx->ctx;

error:
    s_vrix_ctx_free(ctx);
    return NULL;
}

/* The initialization check matters because the context relies on what static set-up leaves behind:
   a running vrix library and the default trust store locations. */
static struct nvx_tls_ctx *s_tls_client_ctx_new(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options) {
    nvx_io_fatal_assert_library_initialized();
    return s_tls_ctx_new(alloc, options, VRIX_CLIENT);
}

static struct nvx_tls_ctx *s_tls_server_ctx_new(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options) {
    nvx_io_fatal_assert_library_initialized();
    return s_tls_ctx_new(alloc, options, VRIX_SERVER);
}

/* ---- connection I/O ---- */

static int s_vrix_handler_recv(void *io_context, uint8_t *buf, uint32_t len) {
    struct vrix_handler *h = io_context;
    size_t written = nvx_tls_handler_core_pull_input(&h->core, buf, len);
    if (written == 0) {
        errno = EAGAIN;
        return -1;
    }
    return (int)written;
}

/* Called by vrix with finished wire bytes. The core may accept fewer than len, and the returned
   count tells vrix how many went out. Apart from the empty buffer, failures use error numbers that
   do not mean "try again", so vrix treats them as lasting. */
static int s_vrix_handler_send(void *io_context, const uint8_t *buf, uint32_t len) {
    struct vrix_handler *h = io_context;
    if (len == 0) {
        errno = EAGAIN;
        return -1;
    }
    size_t sent = 0;
    switch (nvx_tls_handler_core_push_output(&h->core, buf, len, &sent)) {
        case NVX_TLS_PUSH_OK:
            return (int)sent;
        case NVX_TLS_PUSH_NO_MEMORY:
            errno = ENOMEM;
            return -1;
        default:
            errno = EPIPE;
            return -1;
    }
}

/* ---- negotiation ---- */

static const char *s_version_name(int vrix_version) {
    /* vrix's numbers 30 to 34 line up with the first five values of nvx_tls_versions: 33 becomes
       3, while 29 or 35 becomes -1 and is logged as unrecognized. */
    int version = vrix_version >= 30 && vrix_version <= 34 ? vrix_version - 30 : -1;
    if (version < 0) {
        return "unrecognized";
    }
    return nvx_tls_version_to_string((enum nvx_tls_versions)version);
}

/* Pushes the handshake as far as it can go and reports whether it finished, has to wait or failed.
   The core calls it again when there is something new to work with, either more input or a
   completed key operation. */
static enum nvx_tls_step s_negotiate(struct nvx_tls_handler_core *core) {
    struct vrix_handler *h = (void *)core;
    void *id = &core->handler;
    for (;;) {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        int rc = vrix_negotiate(h->connection, &blocked);
        /* Saved at once, because the calls made further down while logging could overwrite
           vrix_errno. */
        int vrix_error = vrix_errno;
        if (rc == 0) {
            const char *protocol = vrix_get_application_protocol(h->connection);
            if (protocol) {
                NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Alpn protocol negotiated as %s", id, protocol);
                core->protocol = nvx_byte_buf_from_c_str(protocol);
            }
            NVX_LOGF_DEBUG(
                NVX_LS_IO_TLS,
                "id=%p: (vrix) Negotiated TLS version %s (client max supported %s, server max supported %s, locally "
                "configured minimum %s)",
                id,
                s_version_name(vrix_connection_get_actual_protocol_version(h->connection)),
                s_version_name(vrix_connection_get_client_protocol_version(h->connection)),
                s_version_name(vrix_connection_get_server_protocol_version(h->connection)),
                nvx_tls_version_to_string(h->vrix_ctx->minimum_tls_version));
            const char *server_name = vrix_get_server_name(h->connection);
            if (server_name) {
                NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Remote server name is %s", id, server_name);
                core->server_name = nvx_byte_buf_from_c_str(server_name);
            }
            return NVX_TLS_STEP_DONE;
        }
        if (vrix_error_get_type(vrix_error) == VRIX_ERROR_TYPE_BLOCKED) {
            /* A blocked error with a direction set means waiting for an outside event, so control
               returns to the core. With no direction set there is nothing to wait for, and the
               loop simply tries again. */
            if (blocked != VRIX_NOT_BLOCKED) {
                return NVX_TLS_STEP_BLOCKED;
            }
            continue;
        }
        NVX_LOGF_WARN(
            NVX_LS_IO_TLS,
            "id=%p: negotiation failed with error %s (%s)",
            id,
            vrix_strerror(vrix_error, "EN"),
            vrix_strerror_debug(vrix_error, "EN"));
        if (vrix_error_get_type(vrix_error) == VRIX_ERROR_TYPE_ALERT) {
            NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Alert code %d", id, vrix_connection_get_alert(h->connection));
        }
        return NVX_TLS_STEP_FAILED;
    }
}

/* ---- records ---- */

static enum nvx_tls_step s_read(struct nvx_tls_handler_core *core, uint8_t *buffer, size_t capacity, size_t *read) {
    struct vrix_handler *h = (void *)core;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ssize_t n = vrix_recv(h->connection, buffer, (ssize_t)capacity, &blocked);
    int vrix_error = vrix_errno;
    *read = n > 0 ? (size_t)n : 0;
    if (n > 0) {
        return NVX_TLS_STEP_DONE;
    }
    if (n == 0) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS, "id=%p: Alert code %d", (void *)&core->handler, vrix_connection_get_alert(h->connection));
        return NVX_TLS_STEP_CLOSED;
    }
    if (vrix_error_get_type(vrix_error) == VRIX_ERROR_TYPE_BLOCKED) {
        return NVX_TLS_STEP_BLOCKED;
    }
    NVX_LOGF_ERROR(
        NVX_LS_IO_TLS,
        "id=%p: VRIX failed to read with error: %s (%s)",
        (void *)&core->handler,
        vrix_strerror(vrix_error, "EN"),
        vrix_strerror_debug(vrix_error, "EN"));
    return NVX_TLS_STEP_FAILED;
}

/* Encrypts and sends the whole of data or reports failure; there is no partial success to resume.
   The send callback gives EAGAIN only for an empty buffer, so a short count here is not an
   ordinary wait. */
static bool s_write(struct nvx_tls_handler_core *core, const uint8_t *data, size_t len) {
    struct vrix_handler *h = (void *)core;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ssize_t written = vrix_send(h->connection, data, (ssize_t)len, &blocked);
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: Bytes written: %llu", (void *)&core->handler, (unsigned long long)written);
    /* The sign is tested first: cast to size_t, a result of -1 would become a huge positive
       number. */
    if (written >= 0 && (size_t)written == len) {
        return true;
    }
    NVX_LOGF_ERROR(
        NVX_LS_IO_TLS,
        "id=%p: write failed with error %s (%s)",
        (void *)&core->handler,
        vrix_strerror(vrix_errno, "EN"),
        vrix_strerror_debug(vrix_errno, "EN"));
    return false;
}

/* ---- shutdown ---- */

static void s_delayed_shutdown_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct vrix_handler *h = arg;
    if (status == NVX_TASK_STATUS_RUN_READY) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Delayed shut down in write direction", (void *)&h->core.handler);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        vrix_shutdown(h->connection, &blocked);
    }
    nvx_channel_slot_on_handler_shutdown_complete(
        h->core.slot, NVX_CHANNEL_DIR_WRITE, h->core.shutdown_error_code, false);
}

/* The closing alert waits for the connection's blinding delay, so a failed peer learns nothing from timing. */
static bool s_shutdown_write(struct nvx_tls_handler_core *core, int error_code) {
    struct vrix_handler *h = (void *)core;
    NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: Scheduling delayed write direction shutdown", (void *)&core->handler);
    /* Kept in the core because the task runs later and has to pass the same code on to the slot. */
    core->shutdown_error_code = error_code;
    uint64_t delay = vrix_connection_get_delay(h->connection);
    uint64_t now = 0;
    /* On a clock failure nothing has been scheduled, and false tells the core that no later
       completion will come from the task. True means that the task will report it. */
    if (nvx_channel_current_clock_time(core->slot->channel, &now) != NVX_OP_SUCCESS) {
        return false;
    }
    nvx_channel_task_init(&h->delayed_shutdown_task, s_delayed_shutdown_task, h, "vrix_delayed_shutdown");
    /* The run time is the current channel time plus the delay, so a delay of 0 gives a task that
       is due at once. The saturating sum stops at the largest value; a wrapped one would lie in
       the past and cancel the delay. */
    nvx_channel_schedule_task_future(core->slot->channel, &h->delayed_shutdown_task, nvx_add_u64_saturating(now, delay));
    return true;
}

/* Frees the connection only. It may be NULL when s_new_tls_handler failed before vrix could create
   one. */
static void s_destroy(struct nvx_tls_handler_core *core) {
    struct vrix_handler *h = (void *)core;
    if (h->connection) {
        vrix_connection_free(h->connection);
    }
}

static const struct nvx_tls_handler_ops s_vrix_handler_ops = {
    .negotiate = s_negotiate,
    .read = s_read,
    .write = s_write,
    .shutdown_write = s_shutdown_write,
    .destroy = s_destroy,
};

/* ---- handler creation ---- */

static void s_nvx_cleanup_vrix_thread_local_state(void *user_data) {
    (void)user_data;
    vrix_cleanup_thread();
}

/* Creates the handler for one connection and returns the generic channel handler embedded in it,
   or NULL with an error raised. The context behind options must already exist, since its
   configuration is attached here. */
static struct nvx_channel_handler *s_new_tls_handler(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot,
    bool server) {
    vrix_mode mode = server ? VRIX_SERVER : VRIX_CLIENT;
    struct vrix_handler *h = nvx_mem_calloc(allocator, 1, sizeof(*h));
    if (!h) {
        return NULL;
    }
    /* Comes before every step that can fail, because the error exit destroys the handler through
       the core and needs its allocator and operations table in place. */
    nvx_tls_handler_core_init(&h->core, allocator, options, slot, &s_vrix_handler_ops);
    h->vrix_ctx = options->ctx->impl;
    h->connection = vrix_connection_new(mode);
    if (h->connection == NULL) {
        nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
        goto error;
    }

    if (options->server_name && vrix_set_server_name(h->connection, nvx_string_c_str(options->server_name)) != 0) {
        nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
        goto error;
    }

    /* The handler itself is the argument of both I/O callbacks. It is also set as the connection's
       general context, which is how s_vrix_async_pkey_callback gets from a connection back to its
       handler. */
    vrix_connection_set_recv_cb(h->connection, s_vrix_handler_recv);
    vrix_connection_set_recv_ctx(h->connection, h);
    vrix_connection_set_send_cb(h->connection, s_vrix_handler_send);
    vrix_connection_set_send_ctx(h->connection, h);
    vrix_connection_set_ctx(h->connection, h);
    /* With self-service blinding vrix does not sleep after a failure but leaves the waiting to the
       application. s_shutdown_write does this with a scheduled task, so the event-loop thread is
       not held up. */
    vrix_connection_set_blinding(h->connection, VRIX_SELF_SERVICE_BLINDING);

    /* A list given for this connection is set on the connection itself and takes the place of the
       one in the shared configuration, which stays unchanged for other connections. */
    if (options->alpn_list) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS, "id=%p: Setting ALPN list %s", (void *)&h->core.handler, nvx_string_c_str(options->alpn_list));
        char protocols[ALPN_MAX_NAMES][ALPN_NAME_ROOM];
        const char *pointers[ALPN_MAX_NAMES];
        size_t count = ALPN_MAX_NAMES;
        if (s_parse_protocol_preferences(options->alpn_list, protocols, &count)) {
            nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
            goto error;
        }
        s_protocol_pointers(protocols, pointers);
        if (vrix_connection_set_protocol_preferences(h->connection, pointers, (int)count) != 0) {
            nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
            goto error;
        }
    }

    if (vrix_connection_set_config(h->connection, h->vrix_ctx->config) != 0) {
        NVX_LOGF_WARN(
            NVX_LS_IO_TLS,
            "id=%p: configuration error %s (%s)",
            (void *)&h->core.handler,
            vrix_strerror(vrix_errno, "EN"),
            vrix_strerror_debug(vrix_errno, "EN"));
        nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
        goto error;
    }
    /* Full-size records: the messages written to us hold up to a whole record's payload, and the library's
     * smaller starting size would cut each into three records and three socket writes. A negotiated maximum
     * fragment length still caps it. */
    if (vrix_connection_prefer_throughput(h->connection) != 0) {
        nvx_raise_error(NVX_IO_TLS_CTX_ERROR);
        goto error;
    }

    if (slot && slot->channel) {
        struct nvx_event_loop_local_object existing;
        /* A nonzero result means the marker is absent, so this is the loop's first TLS handler.
           The marker is stored and the thread's clean-up registered; later handlers on the same
           loop find the marker and skip both, which keeps the clean-up from being registered once
           per connection. Registration applies to the calling thread, so the handler has to be
           created on the channel's own thread. */
        if (nvx_channel_fetch_local_object(slot->channel, &s_tl_cleanup_key, &existing)) {
            if (nvx_channel_put_local_object(slot->channel, &s_tl_cleanup_key, &s_tl_cleanup_object)) {
                goto error;
            }
            nvx_thread_current_at_exit(s_nvx_cleanup_vrix_thread_local_state, NULL);
        }
    }
    return &h->core.handler;

error:
    nvx_tls_handler_core_destroy(&h->core.handler);
    return NULL;
}

/* ---- asynchronous private-key operations ---- */

static void s_key_operation_free(struct nvx_tls_key_operation *operation) {
    if (operation->vrix_op) {
        vrix_async_pkey_op_free(operation->vrix_op);
    }
    nvx_byte_buf_clean_up(&operation->input);
    nvx_mem_release(operation->allocator, operation);
}

/* Called by vrix in the middle of a handshake when the private key is needed. It collects the
   input and algorithms into an operation, hands that to the custom key handler and returns 0,
   leaving the handshake blocked until the completion task applies the result. Returning -1 makes
   the negotiation fail. */
static int s_vrix_async_pkey_callback(struct vrix_connection *connection, void *op) {
    struct vrix_async_pkey_op *vrix_op = op;
    struct vrix_handler *h = vrix_connection_get_ctx(connection);
    struct nvx_channel_handler *handler = &h->core.handler;
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: vrix async pkey callback received", (void *)handler);

    struct nvx_tls_key_operation *operation = nvx_mem_calloc(handler->alloc, 1, sizeof(*operation));
    if (!operation) {
        /* Ownership of the vrix operation passes to this callback. Here no wrapper exists to carry
           it, so it is freed directly; from the next lines on, s_key_operation_free does that. */
        vrix_async_pkey_op_free(vrix_op);
        return -1;
    }
    operation->allocator = handler->alloc;
    operation->vrix_op = vrix_op;
    operation->vrix_handler = h;
    atomic_init(&operation->complete_count, 0);

    uint32_t input_size = 0;
    if (vrix_async_pkey_op_get_input_size(vrix_op, &input_size) != 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed querying vrix async pkey op size", (void *)handler);
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        goto error;
    }
    /* An empty input still gets a one-byte buffer, so the allocation size is not zero; the length
       set below remains 0. */
    if (nvx_byte_buf_init(&operation->input, handler->alloc, input_size ? input_size : 1)) {
        goto error;
    }
    if (vrix_async_pkey_op_get_input(vrix_op, operation->input.buffer, input_size) != 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed querying vrix async pkey input", (void *)handler);
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        goto error;
    }
    operation->input.len = input_size;

    vrix_async_pkey_op_type type = VRIX_ASYNC_DECRYPT;
    if (vrix_async_pkey_op_get_op_type(vrix_op, &type) != 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed querying vrix async pkey op type", (void *)handler);
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        goto error;
    }
    if (type == VRIX_ASYNC_DECRYPT) {
        operation->operation_type = NVX_TLS_KEY_OPERATION_DECRYPT;
    } else if (type == VRIX_ASYNC_SIGN) {
        operation->operation_type = NVX_TLS_KEY_OPERATION_SIGN;
        vrix_tls_signature_algorithm signature = 0;
        if (vrix_connection_get_selected_client_cert_signature_algorithm(connection, &signature) != 0) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed getting vrix client cert signature algorithm", (void *)handler);
            nvx_raise_error(NVX_ERROR_INVALID_STATE);
            goto error;
        }
        /* Only these two signature kinds can be passed to the key handler. The policies for custom
           keys are chosen to match, so another value ends the handshake with an
           unsupported-algorithm error. */
        if ((int)signature == 1) {
            operation->signature_algorithm = NVX_TLS_SIGNATURE_RSA;
        } else if ((int)signature == 3) {
            operation->signature_algorithm = NVX_TLS_SIGNATURE_ECDSA;
        } else {
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS,
                "id=%p: Cannot sign with vrix_tls_signature_algorithm=%d. Algorithm currently unsupported",
                (void *)handler,
                (int)signature);
            nvx_raise_error(NVX_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED);
            goto error;
        }
        vrix_tls_hash_algorithm digest = 0;
        if (vrix_connection_get_selected_client_cert_digest_algorithm(connection, &digest) != 0) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed getting vrix client cert digest algorithm", (void *)handler);
            nvx_raise_error(NVX_ERROR_INVALID_STATE);
            goto error;
        }
        /* The two enumerations list the digests in the same order but one apart: vrix's 2 to 6
           become 1 to 5, so 4 turns into 3. Values outside that range have no counterpart and are
           refused. */
        if ((int)digest >= 2 && (int)digest <= 6) {
            operation->digest_algorithm = (enum nvx_tls_hash_algorithm)((int)digest - 1);
        } else {
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS,
                "id=%p: Cannot sign digest created with vrix_tls_hash_algorithm=%d. Algorithm currently unsupported",
                (void *)handler,
                (int)digest);
            nvx_raise_error(NVX_IO_TLS_DIGEST_ALGORITHM_UNSUPPORTED);
            goto error;
        }
    } else {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Unknown vrix async pkey op type:%d", (void *)handler, (int)type);
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        goto error;
    }

    /* The key handler may answer much later. The hold keeps the channel, and with it the handler
       and connection, alive until then; s_key_operation_completion_task releases it. It is taken
       after the last step that can fail, so the error exit has no hold to give back. */
    nvx_channel_acquire_hold(h->core.slot->channel);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_TLS,
        "id=%p: Begin TLS key operation. type=%s input_data.len=%zu signature=%s digest=%s",
        (void *)operation,
        nvx_tls_key_operation_type_str(operation->operation_type),
        operation->input.len,
        nvx_tls_signature_algorithm_str(operation->signature_algorithm),
        nvx_tls_hash_algorithm_str(operation->digest_algorithm));
    /* From this call on the operation belongs to the key handler and may be completed and freed at
       any moment, even before the call returns, so it must not be touched afterwards. */
    nvx_custom_key_op_handler_perform_operation(h->vrix_ctx->custom_key_handler, operation);
    return 0;

error:
    s_key_operation_free(operation);
    return -1;
}

/* Runs as a channel task, which brings the result back to the thread that owns the connection.
   Whatever the outcome, it ends by freeing the operation and releasing the hold, in that order. */
static void s_key_operation_completion_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nvx_tls_key_operation *operation = arg;
    struct vrix_handler *h = operation->vrix_handler;
    /* Read up front because the operation, through which the channel is reached, is freed before
       the hold is released. */
    struct nvx_channel *channel = h->core.slot->channel;
    /* If the task was cancelled or the handler has left the negotiating state, for example because
       the channel is shutting down, the result is no longer wanted and is dropped without an
       error. */
    if (status == NVX_TASK_STATUS_RUN_READY && h->core.state == NVX_TLS_HANDLER_NEGOTIATING) {
        if (operation->error_code) {
            nvx_channel_shutdown(channel, operation->error_code);
        } else if (vrix_async_pkey_op_apply(operation->vrix_op, h->connection) != 0) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed applying vrix async pkey op", (void *)operation);
            nvx_channel_shutdown(channel, NVX_ERROR_INVALID_STATE);
        } else if (nvx_tls_handler_core_drive_negotiation(&h->core)) {
            nvx_channel_shutdown(channel, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
        }
    }
    s_key_operation_free(operation);
    /* Has to be the last step: dropping the hold can let the channel and its handler be destroyed. */
    nvx_channel_release_hold(channel);
}

/* Hands the result over to the channel instead of applying it on the spot. The key handler may
   complete on another thread, or from inside s_vrix_async_pkey_callback while vrix is still in the
   middle of negotiating. */
static void s_schedule_key_operation_completion(struct nvx_tls_key_operation *operation) {
    nvx_channel_task_init(
        &operation->completion_task,
        s_key_operation_completion_task,
        operation,
        "tls_key_operation_completion_task");
    nvx_channel_schedule_task_now(operation->vrix_handler->core.slot->channel, &operation->completion_task);
}

/* Called by the key handler with the signature or the decrypted bytes. The caller is not told if
   vrix rejects the output: the failure is kept in error_code, and the completion task shuts the
   channel down with it. */
static void s_tls_key_operation_complete(struct nvx_tls_key_operation *operation, struct nvx_byte_cursor output) {
    if (operation == NULL) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "Operation complete: operation is null and therefore cannot be set to complete!");
        return;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_TLS, "id=%p: TLS key operation complete with %zu bytes of output data", (void *)operation, output.len);
    /* The atomic addition lets exactly one caller see 0, even if two threads complete at the same
       time. A second completion would schedule the same task again and free the operation twice,
       so it stops the process. */
    size_t previous = atomic_fetch_add(&operation->complete_count, 1);
    NVX_FATAL_ASSERT_TEXT_(previous == 0, "TLS key operation marked complete multiple times");
    if (vrix_async_pkey_op_set_output(operation->vrix_op, output.ptr, (uint32_t)output.len) != 0) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "id=%p: Failed setting output on vrix async pkey op", (void *)operation);
        operation->error_code = NVX_ERROR_INVALID_STATE;
    } else {
        operation->error_code = 0;
    }
    s_schedule_key_operation_completion(operation);
}

static void s_tls_key_operation_complete_with_error(struct nvx_tls_key_operation *operation, int error_code) {
    if (operation == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS, "Operation complete with error: operation is null and therefore cannot be set to complete!");
        return;
    }
    /* The completion task reads 0 as success and would apply an operation that never received any
       output, so a missing code is replaced by a generic error. */
    if (error_code == 0) {
        error_code = NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            NVX_LS_IO_TLS,
            "id=%p: TLS key operation completed with error, but no error-code set. Using %s",
            (void *)operation,
            nvx_error_name(error_code));
    }
    NVX_LOGF_ERROR(
        NVX_LS_IO_TLS, "id=%p: TLS key operation complete with error %s", (void *)operation, nvx_error_name(error_code));
    size_t previous = atomic_fetch_add(&operation->complete_count, 1);
    NVX_FATAL_ASSERT_TEXT_(previous == 0, "TLS key operation marked complete multiple times");
    operation->error_code = error_code;
    s_schedule_key_operation_completion(operation);
}

/* The returned cursor points into the operation's own buffer, so it is valid only until the
   operation is completed. */
static struct nvx_byte_cursor s_tls_key_operation_get_input(const struct nvx_tls_key_operation *operation) {
    return nvx_byte_cursor_from_buf(&operation->input);
}

static enum nvx_tls_key_operation_type s_tls_key_operation_get_type(const struct nvx_tls_key_operation *operation) {
    return operation->operation_type;
}

static enum nvx_tls_signature_algorithm s_tls_key_operation_get_signature_algorithm(
    const struct nvx_tls_key_operation *operation) {
    return operation->signature_algorithm;
}

static enum nvx_tls_hash_algorithm s_tls_key_operation_get_digest_algorithm(
    const struct nvx_tls_key_operation *operation) {
    return operation->digest_algorithm;
}

static const struct nvx_tls_backend_vtable s_vrix_tls_vtable = {
    .init_static_state = s_tls_init_static_state,
    .clean_up_static_state = s_tls_clean_up_static_state,
    .is_alpn_available = s_tls_is_alpn_available,
    .is_cipher_pref_supported = s_tls_is_cipher_pref_supported,
    .key_operation_complete = s_tls_key_operation_complete,
    .key_operation_complete_with_error = s_tls_key_operation_complete_with_error,
    .key_operation_get_input = s_tls_key_operation_get_input,
    .key_operation_get_type = s_tls_key_operation_get_type,
    .key_operation_get_signature_algorithm = s_tls_key_operation_get_signature_algorithm,
    .key_operation_get_digest_algorithm = s_tls_key_operation_get_digest_algorithm,
    .handler_new = s_new_tls_handler,
    .server_ctx_new = s_tls_server_ctx_new,
    .client_ctx_new = s_tls_client_ctx_new,
};

/* Fills in the caller's table by plain structure copy, so later changes to that table do not
   affect the constant one here. */
void vrix_init_tls_vtable(struct nvx_tls_backend_vtable *destination) {
    *destination = s_vrix_tls_vtable;
}
