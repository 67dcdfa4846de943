/*
 * Holds the TLS code shared by both back ends. A function table chosen once at set-up dispatches
 * contexts, handlers and key operations to one of them. Context options gather certificates, keys
 * and trust settings as owned copies, a context is made from them, and connection options hold a
 * reference to that context. The handler core then runs on the channel: incoming records queue up,
 * the back end pulls them for its handshake or decryption, plaintext goes right within the
 * reader's window, and output goes left. Negotiation must finish before application data can be
 * written.
 */
#include <nvx/io/tls_channel_handler.h>
#include <nvx/io/pkcs11.h>

#include <nvx/io/channel.h>
#include <nvx/io/message_pool.h>
#include <nvx/io/pem.h>
#include <nvx/io/socket.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/environment.h>
#include <nvx/common/file.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>

#include "io_private.h"
#include "tls_backends.h"

#include <stdlib.h>
#include <string.h>

/* The active back end: written once during library set-up, read-only afterwards. */
static struct nvx_tls_backend_vtable s_tls_channel_handler_vtable;
static bool s_tls_vtable_initialized = false;

/* Must run before any function that goes through the table, because the entries are null until a
   back end fills them. Later calls return at once, so changing the environment variable after the
   first call has no effect. */
void nvx_tls_init_vtable(void) {
    if (s_tls_vtable_initialized) {
        return;
    }
    s_tls_vtable_initialized = true;
    /* Read in place: a copy that could not be made would choose the other implementation. */
    const char *use_vrix = getenv("NVX_CRT_USE_NON_FIPS_TLS_13");
    /* Only an unset or empty variable selects Secure Transport. The text itself is not
       interpreted, so a value of "0" selects the other back end just as "1" does. */
    if (use_vrix == NULL || use_vrix[0] == '\0') {
        secure_transport_init_tls_vtable(&s_tls_channel_handler_vtable);
    } else {
        vrix_init_tls_vtable(&s_tls_channel_handler_vtable);
    }
}

int nvx_tls_init_static_state(struct nvx_allocator *allocator) {
    return s_tls_channel_handler_vtable.init_static_state(allocator);
}

void nvx_tls_clean_up_static_state(void) {
    s_tls_channel_handler_vtable.clean_up_static_state();
}

/* Tracing is off: there is nothing to record into. */
void nvx_io_tracing_init(void) {}

/* ---- Context options ---- */

bool nvx_tls_options_buf_is_set(const struct nvx_byte_buf *buf) {
    /* An allocator marks a buffer as filled, so zeroed options read as holding nothing. The
       clean-up functions and the trust store checks depend on this. */
    return buf->allocator != NULL;
}

/* Zeroing the whole struct afterwards also clears the allocator, so the buffer counts as unset
   again and may be filled or cleaned up once more. */
static void s_buf_clean_up_secure(struct nvx_byte_buf *buf) {
    if (nvx_tls_options_buf_is_set(buf)) {
        nvx_byte_buf_clean_up_secure(buf);
    }
    memset(buf, 0, sizeof(*buf));
}

/* Every other initialiser builds on these defaults. Zeroing first means that each pointer and
   buffer not set here reads as unset, so clean-up can run however far a later step got. */
void nvx_tls_ctx_options_init_default_client(struct nvx_tls_ctx_options *options, struct nvx_allocator *allocator) {
    memset(options, 0, sizeof(*options));
    options->allocator = allocator;
    options->minimum_tls_version = NVX_IO_TLS_VER_SYS_DEFAULTS;
    options->cipher_pref = NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT;
    options->verify_peer = true;
    options->max_fragment_size = g_nvx_channel_max_fragment_size;
    /* The default labels are owned copies. Without Secitem both stay NULL, and
       nvx_tls_ctx_options_set_secitem_options refuses to set them. */
    if (nvx_is_using_secitem()) {
        options->secitem_options.certificate_label =
            nvx_string_new_from_c_str(allocator, "nvx-crt-default-certificate-label");
        options->secitem_options.key_label = nvx_string_new_from_c_str(allocator, "nvx-crt-default-key-label");
    }
}

/* Works on options that are only partly filled, which the failing initialisers rely on. The
   private key, the PKCS#12 data and its password go through the secure variant, while the
   certificate and CA texts use the plain one. The final memset makes a repeated call find nothing
   to free. */
void nvx_tls_ctx_options_clean_up(struct nvx_tls_ctx_options *options) {
    if (nvx_tls_options_buf_is_set(&options->ca_file)) {
        nvx_byte_buf_clean_up(&options->ca_file);
    }
    if (nvx_tls_options_buf_is_set(&options->certificate)) {
        nvx_byte_buf_clean_up(&options->certificate);
    }
    s_buf_clean_up_secure(&options->private_key);
    s_buf_clean_up_secure(&options->pkcs12);
    s_buf_clean_up_secure(&options->pkcs12_password);
    nvx_string_destroy(options->ca_path);
    nvx_string_destroy(options->alpn_list);
    nvx_tls_secitem_options_clean_up(&options->secitem_options);
    nvx_string_destroy(options->keychain_path);
    nvx_custom_key_op_handler_release(options->custom_key_op_handler);
    memset(options, 0, sizeof(*options));
}

/* Frees only the two labels, not the struct, which may sit inside larger options. Setting them to
   NULL keeps a second call from freeing them again. */
void nvx_tls_secitem_options_clean_up(struct nvx_secitem_options *secitem_options) {
    if (!secitem_options) {
        return;
    }
    nvx_string_destroy(secitem_options->certificate_label);
    nvx_string_destroy(secitem_options->key_label);
    secitem_options->certificate_label = NULL;
    secitem_options->key_label = NULL;
}

/* Copies a PEM text into the buffer and keeps only its blocks. */
static int s_copy_sanitized(struct nvx_byte_buf *to, struct nvx_allocator *allocator, struct nvx_byte_cursor from) {
    /* When sanitising fails after the copy was made, the buffer is left to the caller, and each
       caller cleans it up on its error path. */
    if (nvx_byte_buf_init_copy_from_cursor(to, allocator, from)) {
        return NVX_OP_ERR;
    }
    return nvx_sanitize_pem(to, allocator);
}

/* Copies and sanitises both texts, so the caller may free its own as soon as this returns. On
   failure everything gathered so far is released and the options end up zeroed. */
static int s_init_mtls(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor cert,
    struct nvx_byte_cursor pkey) {
    nvx_tls_ctx_options_init_default_client(options, allocator);
    if (s_copy_sanitized(&options->certificate, allocator, cert)) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid certificate. File must contain PEM encoded data");
        goto error;
    }
    if (s_copy_sanitized(&options->private_key, allocator, pkey)) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid private key. File must contain PEM encoded data");
        goto error;
    }
    return NVX_OP_SUCCESS;
error:
    nvx_tls_ctx_options_clean_up(options);
    return NVX_OP_ERR;
}

int nvx_tls_ctx_options_init_client_mtls(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *cert,
    const struct nvx_byte_cursor *pkey) {
    return s_init_mtls(options, allocator, *cert, *pkey);
}

int nvx_tls_ctx_options_init_client_mtls_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_path,
    const char *pkey_path) {
    /* The file reads below can fail before s_init_mtls has touched the options. Zeroing them here
       means a caller may run the clean-up after that failure too. */
    memset(options, 0, sizeof(*options));
    struct nvx_byte_buf cert;
    struct nvx_byte_buf pkey;
    if (nvx_byte_buf_init_from_file(&cert, allocator, cert_path)) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid certificate. File must contain PEM encoded data");
        return NVX_OP_ERR;
    }
    if (nvx_byte_buf_init_from_file(&pkey, allocator, pkey_path)) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid private key. File must contain PEM encoded data");
        nvx_byte_buf_clean_up(&cert);
        return NVX_OP_ERR;
    }
    int rc = s_init_mtls(options, allocator, nvx_byte_cursor_from_buf(&cert), nvx_byte_cursor_from_buf(&pkey));
    /* s_init_mtls made its own copies, so both file buffers go whether it succeeded or not. The
       key's buffer is wiped as well as freed. */
    nvx_byte_buf_clean_up(&cert);
    nvx_byte_buf_clean_up_secure(&pkey);
    return rc;
}

int nvx_tls_ctx_options_init_client_mtls_with_custom_key_operations(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_custom_key_op_handler *custom,
    struct nvx_byte_cursor *cert_file_contents) {
    nvx_tls_ctx_options_init_default_client(options, allocator);
    /* The options take a reference of their own, released by nvx_tls_ctx_options_clean_up; the
       caller's reference is not used up. It is taken before the certificate is checked, so the
       failure path below gives it back. */
    options->custom_key_op_handler = nvx_custom_key_op_handler_acquire(custom);
    if (s_copy_sanitized(&options->certificate, allocator, *cert_file_contents)) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid certificate. File must contain PEM encoded data");
        nvx_tls_ctx_options_clean_up(options);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_tls_ctx_options_init_client_mtls_with_pkcs11(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const struct nvx_tls_ctx_pkcs11_options *pkcs11_options) {
    memset(options, 0, sizeof(*options));
    struct nvx_custom_key_op_handler *handler = nvx_pkcs11_tls_op_handler_new(
        allocator,
        pkcs11_options->pkcs11_lib,
        &pkcs11_options->user_pin,
        &pkcs11_options->token_label,
        &pkcs11_options->private_key_object_label,
        pkcs11_options->slot_id);
    if (handler == NULL) {
        return NVX_OP_ERR;
    }
    /* Starting from an error means that each path that never reaches the initialiser, such as the
       double certificate or an unreadable file, ends in the clean-up below without setting rc
       itself. */
    int rc = NVX_OP_ERR;
    if (pkcs11_options->cert_file_contents.ptr != NULL) {
        if (pkcs11_options->cert_file_path.ptr != NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_TLS, "static: Cannot use certificate AND certificate file path, only one can be set");
            nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            goto done;
        }
        struct nvx_byte_cursor contents = pkcs11_options->cert_file_contents;
        rc = nvx_tls_ctx_options_init_client_mtls_with_custom_key_operations(options, allocator, handler, &contents);
    } else {
        /* Without certificate contents the path is used. The cursor is copied into a string first
           because the file function needs a terminated C string. */
        struct nvx_string *path = nvx_string_new_from_cursor(allocator, &pkcs11_options->cert_file_path);
        struct nvx_byte_buf file;
        if (nvx_byte_buf_init_from_file(&file, allocator, nvx_string_c_str(path)) == NVX_OP_SUCCESS) {
            struct nvx_byte_cursor contents = nvx_byte_cursor_from_buf(&file);
            rc = nvx_tls_ctx_options_init_client_mtls_with_custom_key_operations(
                options, allocator, handler, &contents);
            nvx_byte_buf_clean_up(&file);
        }
        nvx_string_destroy(path);
    }
done:
    if (rc != NVX_OP_SUCCESS) {
        /* The inner initialiser may already have cleaned up after its own failure; this second
           call then meets only zeroed fields. */
        nvx_tls_ctx_options_clean_up(options);
    }
    /* Drops the reference that came with creating the handler. After a success the options hold
       their own, which keeps it alive. */
    nvx_custom_key_op_handler_release(handler);
    return rc;
}

/* Copies the container and its password without parsing either, so a wrong password or damaged
   data is not noticed here. */
static int s_init_pkcs12(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor pkcs12,
    struct nvx_byte_cursor password) {
    nvx_tls_ctx_options_init_default_client(options, allocator);
    if (nvx_byte_buf_init_copy_from_cursor(&options->pkcs12, allocator, pkcs12)) {
        nvx_tls_ctx_options_clean_up(options);
        return NVX_OP_ERR;
    }
    if (nvx_byte_buf_init_copy_from_cursor(&options->pkcs12_password, allocator, password)) {
        nvx_tls_ctx_options_clean_up(options);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_tls_ctx_options_init_client_mtls_pkcs12(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *pkcs12,
    struct nvx_byte_cursor *pkcs_pwd) {
    return s_init_pkcs12(options, allocator, *pkcs12, *pkcs_pwd);
}

int nvx_tls_ctx_options_init_client_mtls_pkcs12_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *pkcs12_path,
    const struct nvx_byte_cursor *pkcs_pwd) {
    /* As with the PEM variant, the options must be in a state that can be cleaned up even if the
       file cannot be read. */
    memset(options, 0, sizeof(*options));
    struct nvx_byte_buf file;
    if (nvx_byte_buf_init_from_file(&file, allocator, pkcs12_path)) {
        return NVX_OP_ERR;
    }
    int rc = s_init_pkcs12(options, allocator, nvx_byte_cursor_from_buf(&file), *pkcs_pwd);
    /* The container can hold a private key, so the temporary copy is wiped rather than merely
       freed. */
    nvx_byte_buf_clean_up_secure(&file);
    return rc;
}

/* The client initialisers turn verify_peer on, so the server's default has to be applied after
   them. A failed initialiser has already emptied the options, and its result is passed on
   unchanged. */
static int s_server_side(int rc, struct nvx_tls_ctx_options *options) {
    if (rc == NVX_OP_SUCCESS) {
        options->verify_peer = false;
    }
    return rc;
}

int nvx_tls_ctx_options_init_default_server(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *cert,
    struct nvx_byte_cursor *pkey) {
    return s_server_side(nvx_tls_ctx_options_init_client_mtls(options, allocator, cert, pkey), options);
}

int nvx_tls_ctx_options_init_default_server_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_path,
    const char *pkey_path) {
    return s_server_side(nvx_tls_ctx_options_init_client_mtls_from_path(options, allocator, cert_path, pkey_path), options);
}

int nvx_tls_ctx_options_init_server_pkcs12(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *pkcs12,
    struct nvx_byte_cursor *pkcs_password) {
    return s_server_side(nvx_tls_ctx_options_init_client_mtls_pkcs12(options, allocator, pkcs12, pkcs_password), options);
}

int nvx_tls_ctx_options_init_server_pkcs12_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *pkcs12_path,
    struct nvx_byte_cursor *pkcs_password) {
    return s_server_side(
        nvx_tls_ctx_options_init_client_mtls_pkcs12_from_path(options, allocator, pkcs12_path, pkcs_password), options);
}

static int s_system_path_unsupported(struct nvx_tls_ctx_options *options) {
    /* The options are zeroed even though the call is refused, so that a caller which cleans up
       after every failure meets valid empty fields. */
    memset(options, 0, sizeof(*options));
    NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: System certificate path can only be set on Windows.");
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

int nvx_tls_ctx_options_init_client_mtls_from_system_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_reg_path) {
    (void)allocator;
    (void)cert_reg_path;
    return s_system_path_unsupported(options);
}

int nvx_tls_ctx_options_init_default_server_from_system_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_reg_path) {
    (void)allocator;
    (void)cert_reg_path;
    return s_system_path_unsupported(options);
}

/* The copy is made before the old string is freed. A failed allocation therefore keeps the old
   value, and the new value may even be a view of the string being replaced. */
static int s_replace_string(struct nvx_string **slot, struct nvx_allocator *allocator, struct nvx_byte_cursor value) {
    struct nvx_string *copy = nvx_string_new_from_cursor(allocator, &value);
    if (!copy) {
        return NVX_OP_ERR;
    }
    nvx_string_destroy(*slot);
    *slot = copy;
    return NVX_OP_SUCCESS;
}

/* Uses the allocator stored in the options, so one of the initialisers must have succeeded before
   this or any other setter that copies. */
int nvx_tls_ctx_options_set_alpn_list(struct nvx_tls_ctx_options *options, const char *alpn_list) {
    return s_replace_string(&options->alpn_list, options->allocator, nvx_byte_cursor_from_c_str(alpn_list));
}

void nvx_tls_ctx_options_set_verify_peer(struct nvx_tls_ctx_options *options, bool verify_peer) {
    options->verify_peer = verify_peer;
}

void nvx_tls_ctx_options_set_no_certificate_revocation(struct nvx_tls_ctx_options *options, bool skip) {
    options->no_certificate_revocation = skip;
}

void nvx_tls_ctx_options_set_minimum_tls_version(
    struct nvx_tls_ctx_options *options,
    enum nvx_tls_versions minimum_tls_version) {
    options->minimum_tls_version = minimum_tls_version;
}

void nvx_tls_ctx_options_set_tls_cipher_preference(
    struct nvx_tls_ctx_options *options,
    enum nvx_tls_cipher_pref cipher_pref) {
    options->cipher_pref = cipher_pref;
}

void nvx_tls_ctx_options_set_extension_data(struct nvx_tls_ctx_options *options, void *extension_data) {
    options->extension_data = extension_data;
}

int nvx_tls_ctx_options_set_keychain_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_byte_cursor *keychain_path_cursor) {
    /* The keychain path and the Secitem labels exclude each other: this setter refuses when
       Secitem is in use, and the Secitem setter refuses when it is not. */
    if (nvx_is_using_secitem()) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Keychain path cannot be set when using Secitem.");
        return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    }
    NVX_LOGF_WARN(NVX_LS_IO_TLS, "static: Keychain path is deprecated.");
    return s_replace_string(&options->keychain_path, options->allocator, *keychain_path_cursor);
}

int nvx_tls_ctx_options_set_secitem_options(
    struct nvx_tls_ctx_options *options,
    const struct nvx_secitem_options *secitem_options) {
    if (!nvx_is_using_secitem()) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "Secitem options can only be set when using Secitem.");
        return NVX_OP_ERR;
    }
    /* A NULL label means leave the present one alone, so passing only a key label keeps the
       default certificate label set at initialisation. */
    if (secitem_options->certificate_label) {
        if (s_replace_string(
                &options->secitem_options.certificate_label,
                options->allocator,
                nvx_byte_cursor_from_string(secitem_options->certificate_label))) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Secitem option certificate label is invalid.");
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: Secitem option certificate label set.");
    }
    if (secitem_options->key_label) {
        if (s_replace_string(
                &options->secitem_options.key_label,
                options->allocator,
                nvx_byte_cursor_from_string(secitem_options->key_label))) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Secitem option key label is invalid.");
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "static: Secitem option key label set.");
    }
    return NVX_OP_SUCCESS;
}

static int s_trust_store_twice(void) {
    NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: cannot override trust store multiple times");
    return nvx_raise_error(NVX_ERROR_INVALID_STATE);
}

int nvx_tls_ctx_options_override_default_trust_store(
    struct nvx_tls_ctx_options *options,
    const struct nvx_byte_cursor *ca_file) {
    /* A CA text can be set only once, whether it came from memory or from a file, because both
       routes fill the same buffer. */
    if (nvx_tls_options_buf_is_set(&options->ca_file)) {
        return s_trust_store_twice();
    }
    if (s_copy_sanitized(&options->ca_file, options->allocator, *ca_file)) {
        NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid CA buffer. Buffer must contain PEM encoded data");
        /* Returning the buffer to the unset state lets the caller try again with another text;
           otherwise the check above would refuse it. */
        s_buf_clean_up_secure(&options->ca_file);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_tls_ctx_options_override_default_trust_store_from_path(
    struct nvx_tls_ctx_options *options,
    const char *ca_path,
    const char *ca_file) {
    /* Both values are prepared in locals and stored only when everything has succeeded. A bad CA
       file therefore does not leave a new ca_path behind in the options. */
    struct nvx_string *path_copy = NULL;
    struct nvx_byte_buf file_copy = {0};
    if (ca_path) {
        /* The directory and the file are tracked separately, so one call may set ca_path and a
           later one ca_file; only setting the same one twice is refused. */
        if (options->ca_path) {
            return s_trust_store_twice();
        }
        path_copy = nvx_string_new_from_c_str(options->allocator, ca_path);
        if (!path_copy) {
            return NVX_OP_ERR;
        }
    }
    if (ca_file) {
        if (nvx_tls_options_buf_is_set(&options->ca_file)) {
            nvx_string_destroy_secure(path_copy);
            return s_trust_store_twice();
        }
        if (nvx_byte_buf_init_from_file(&file_copy, options->allocator, ca_file)) {
            nvx_string_destroy_secure(path_copy);
            return NVX_OP_ERR;
        }
        if (nvx_sanitize_pem(&file_copy, options->allocator)) {
            NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: Invalid CA file. File must contain PEM encoded data");
            nvx_string_destroy_secure(path_copy);
            nvx_byte_buf_clean_up_secure(&file_copy);
            return NVX_OP_ERR;
        }
    }
    if (path_copy) {
        options->ca_path = path_copy;
    }
    if (ca_file) {
        options->ca_file = file_copy;
    }
    return NVX_OP_SUCCESS;
}

/* ---- Contexts ---- */

/* A back end offers only the cipher preferences it can honour; any other is refused before it sees the options. */
static bool s_cipher_pref_refused(const struct nvx_tls_ctx_options *options) {
    if (s_tls_channel_handler_vtable.is_cipher_pref_supported(options->cipher_pref)) {
        return false;
    }
    nvx_raise_error(NVX_IO_TLS_CIPHER_PREF_UNSUPPORTED);
    NVX_LOGF_ERROR(NVX_LS_IO_TLS, "static: TLS Cipher Preference is not supported: %d.", (int)options->cipher_pref);
    return true;
}

/* The preference is checked before the back end is called, so a NULL result means either a refused
   preference or a failure in the back end. The last error tells them apart. */
struct nvx_tls_ctx *nvx_tls_client_ctx_new(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options) {
    if (s_cipher_pref_refused(options)) {
        return NULL;
    }
    return s_tls_channel_handler_vtable.client_ctx_new(alloc, options);
}

struct nvx_tls_ctx *nvx_tls_server_ctx_new(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options) {
    if (s_cipher_pref_refused(options)) {
        return NULL;
    }
    return s_tls_channel_handler_vtable.server_ctx_new(alloc, options);
}

/* Accepts NULL and returns its argument, so a reference can be taken in the same statement that
   stores the pointer, as the connection options and the handler core do. */
struct nvx_tls_ctx *nvx_tls_ctx_acquire(struct nvx_tls_ctx *ctx) {
    if (ctx) {
        nvx_ref_count_acquire(&ctx->ref_count);
    }
    return ctx;
}

void nvx_tls_ctx_release(struct nvx_tls_ctx *ctx) {
    if (ctx) {
        nvx_ref_count_release(&ctx->ref_count);
    }
}

/* ---- Connection options ---- */

void nvx_tls_connection_options_init_from_ctx(
    struct nvx_tls_connection_options *conn_options,
    struct nvx_tls_ctx *ctx) {
    /* Overwrites without freeing, so options already in use must be cleaned up first. */
    memset(conn_options, 0, sizeof(*conn_options));
    conn_options->ctx = nvx_tls_ctx_acquire(ctx);
    /* Ten seconds, counted from the first handshake step. A value of 0 turns the timer off. */
    conn_options->negotiation_timeout_ms = 10000;
}

int nvx_tls_connection_options_copy(
    struct nvx_tls_connection_options *to,
    const struct nvx_tls_connection_options *from) {
    /* Frees what the destination held, so it must be initialised or zeroed beforehand, and it must
       not be the source itself, whose fields would be wiped before they were copied. */
    nvx_tls_connection_options_clean_up(to);
    *to = *from;
    /* The struct assignment copied the source's string pointers. They are cleared before anything
       can fail, or else cleaning up the destination after an error would free strings the source
       still owns. */
    to->alpn_list = NULL;
    to->server_name = NULL;
    /* The assignment duplicated only the pointer; this adds the reference that the destination's
       clean-up will release. */
    nvx_tls_ctx_acquire(to->ctx);
    if (from->alpn_list) {
        to->alpn_list = nvx_string_new_from_string(from->alpn_list->allocator, from->alpn_list);
        if (!to->alpn_list) {
            return NVX_OP_ERR;
        }
    }
    if (from->server_name) {
        to->server_name = nvx_string_new_from_string(from->server_name->allocator, from->server_name);
        if (!to->server_name) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

void nvx_tls_connection_options_clean_up(struct nvx_tls_connection_options *connection_options) {
    nvx_tls_ctx_release(connection_options->ctx);
    nvx_string_destroy(connection_options->alpn_list);
    nvx_string_destroy(connection_options->server_name);
    /* After zeroing, the same options can be cleaned up again or used as the destination of a
       copy. */
    memset(connection_options, 0, sizeof(*connection_options));
}

void nvx_tls_connection_options_set_callbacks(
    struct nvx_tls_connection_options *conn_options,
    nvx_tls_on_negotiation_result_fn *on_negotiation_result,
    nvx_tls_on_data_read_fn *on_data_read,
    nvx_tls_on_error_fn *on_error,
    void *user_data) {
    conn_options->on_negotiation_result = on_negotiation_result;
    conn_options->on_data_read = on_data_read;
    conn_options->on_error = on_error;
    conn_options->user_data = user_data;
}

/* Connection options store no allocator, so one is passed in. A later copy takes its allocator
   from the string itself. */
int nvx_tls_connection_options_set_server_name(
    struct nvx_tls_connection_options *conn_options,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *server_name) {
    return s_replace_string(&conn_options->server_name, allocator, *server_name);
}

int nvx_tls_connection_options_set_alpn_list(
    struct nvx_tls_connection_options *conn_options,
    struct nvx_allocator *allocator,
    const char *alpn_list) {
    return s_replace_string(&conn_options->alpn_list, allocator, nvx_byte_cursor_from_c_str(alpn_list));
}

/* ---- Handlers ---- */

struct nvx_channel_handler *nvx_tls_client_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot) {
    /* The last argument tells the back end which side to play: false for a client, true for a
       server. */
    return s_tls_channel_handler_vtable.handler_new(allocator, options, slot, false);
}

struct nvx_channel_handler *nvx_tls_server_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot) {
    return s_tls_channel_handler_vtable.handler_new(allocator, options, slot, true);
}

int nvx_tls_client_handler_start_negotiation(struct nvx_channel_handler *handler) {
    return nvx_tls_handler_core_start_negotiation(handler);
}

struct nvx_byte_buf nvx_tls_handler_protocol(struct nvx_channel_handler *handler) {
    return nvx_tls_handler_core_protocol(handler);
}

struct nvx_byte_buf nvx_tls_handler_server_name(struct nvx_channel_handler *handler) {
    return nvx_tls_handler_core_server_name(handler);
}

bool nvx_tls_is_alpn_available(void) {
    return s_tls_channel_handler_vtable.is_alpn_available();
}

bool nvx_tls_is_cipher_pref_supported(enum nvx_tls_cipher_pref cipher_pref) {
    return s_tls_channel_handler_vtable.is_cipher_pref_supported(cipher_pref);
}

/* Puts a TLS client handler directly to the right of the given slot and starts its handshake.
   Success means only that negotiation has begun; its outcome arrives through
   on_negotiation_result. */
int nvx_channel_setup_client_tls(
    struct nvx_channel_slot *right_of_slot,
    struct nvx_tls_connection_options *tls_options) {
    NVX_FATAL_ASSERT(right_of_slot != NULL);
    struct nvx_channel *channel = right_of_slot->channel;
    struct nvx_allocator *allocator = right_of_slot->alloc;
    struct nvx_channel_slot *tls_slot = nvx_channel_slot_new(channel);
    if (!tls_slot) {
        return NVX_OP_ERR;
    }
    struct nvx_channel_handler *tls_handler = nvx_tls_client_handler_new(allocator, tls_options, tls_slot);
    if (!tls_handler) {
        /* The slot is not linked into the channel yet, so it is released directly. Once it has
           been inserted below, the error paths no longer free it here. */
        nvx_mem_release(allocator, tls_slot);
        return NVX_OP_ERR;
    }
    /* The slot must be in place before negotiation starts, since the first handshake output is
       sent through it to the left. */
    nvx_channel_slot_insert_right(right_of_slot, tls_slot);
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "id=%p: Setting up client TLS with handler %p on slot %p",
        (void *)channel,
        (void *)tls_handler,
        (void *)tls_slot);
    if (nvx_channel_slot_set_handler(tls_slot, tls_handler) != NVX_OP_SUCCESS) {
        return NVX_OP_ERR;
    }
    if (nvx_tls_client_handler_start_negotiation(tls_handler) != NVX_OP_SUCCESS) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* ---- Key operations ---- */

void nvx_tls_key_operation_complete(struct nvx_tls_key_operation *operation, struct nvx_byte_cursor output) {
    /* A back end may leave the key operation entries empty. Completions then do nothing, and the
       getters below return an empty cursor or their unknown value. */
    if (s_tls_channel_handler_vtable.key_operation_complete) {
        s_tls_channel_handler_vtable.key_operation_complete(operation, output);
    }
}

void nvx_tls_key_operation_complete_with_error(struct nvx_tls_key_operation *operation, int error_code) {
    if (s_tls_channel_handler_vtable.key_operation_complete_with_error) {
        s_tls_channel_handler_vtable.key_operation_complete_with_error(operation, error_code);
    }
}

struct nvx_byte_cursor nvx_tls_key_operation_get_input(const struct nvx_tls_key_operation *operation) {
    if (s_tls_channel_handler_vtable.key_operation_get_input) {
        return s_tls_channel_handler_vtable.key_operation_get_input(operation);
    }
    struct nvx_byte_cursor empty = {0};
    return empty;
}

enum nvx_tls_key_operation_type nvx_tls_key_operation_get_type(const struct nvx_tls_key_operation *operation) {
    if (s_tls_channel_handler_vtable.key_operation_get_type) {
        return s_tls_channel_handler_vtable.key_operation_get_type(operation);
    }
    return NVX_TLS_KEY_OPERATION_UNKNOWN;
}

enum nvx_tls_signature_algorithm nvx_tls_key_operation_get_signature_algorithm(
    const struct nvx_tls_key_operation *operation) {
    if (s_tls_channel_handler_vtable.key_operation_get_signature_algorithm) {
        return s_tls_channel_handler_vtable.key_operation_get_signature_algorithm(operation);
    }
    return NVX_TLS_SIGNATURE_UNKNOWN;
}

enum nvx_tls_hash_algorithm nvx_tls_key_operation_get_digest_algorithm(const struct nvx_tls_key_operation *operation) {
    if (s_tls_channel_handler_vtable.key_operation_get_digest_algorithm) {
        return s_tls_channel_handler_vtable.key_operation_get_digest_algorithm(operation);
    }
    return NVX_TLS_HASH_UNKNOWN;
}

/* Names of enumerations numbered from 1; 0 and anything past the table give the unknown text. */
static const char *s_name_of(const char *const *names, size_t count, int value, const char *unknown) {
    /* The hash table has 6 entries, so value 3 gives "SHA256" while 6 gives the unknown text. The
       check on 0 also keeps the NULL placeholder at index 0 from being returned. */
    if (value > 0 && (size_t)value < count) {
        return names[value];
    }
    return unknown;
}

const char *nvx_tls_hash_algorithm_str(enum nvx_tls_hash_algorithm hash) {
    static const char *const names[] = {NULL, "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    return s_name_of(names, sizeof(names) / sizeof(names[0]), (int)hash, "<UNKNOWN HASH ALGORITHM>");
}

const char *nvx_tls_signature_algorithm_str(enum nvx_tls_signature_algorithm signature) {
    static const char *const names[] = {NULL, "RSA", "ECDSA"};
    return s_name_of(names, sizeof(names) / sizeof(names[0]), (int)signature, "<UNKNOWN SIGNATURE ALGORITHM>");
}

const char *nvx_tls_key_operation_type_str(enum nvx_tls_key_operation_type operation_type) {
    static const char *const names[] = {NULL, "SIGN", "DECRYPT"};
    return s_name_of(names, sizeof(names) / sizeof(names[0]), (int)operation_type, "<UNKNOWN OPERATION TYPE>");
}

const char *nvx_tls_version_to_string(enum nvx_tls_versions version) {
    switch (version) {
        case NVX_IO_TLS_VER_SSLV3:
            return "SSLv3";
        case NVX_IO_TLS_VER_1_0:
            return "TLS1.0";
        case NVX_IO_TLS_VER_1_1:
            return "TLS1.1";
        case NVX_IO_TLS_VER_1_2:
            return "TLS1.2";
        case NVX_IO_TLS_VER_1_3:
            return "TLS1.3";
        case NVX_IO_TLS_VER_SYS_DEFAULTS:
            return "system defaults";
        default:
            return "unrecognized";
    }
}

struct nvx_custom_key_op_handler *nvx_custom_key_op_handler_acquire(struct nvx_custom_key_op_handler *key_op_handler) {
    if (key_op_handler) {
        nvx_ref_count_acquire(&key_op_handler->ref_count);
    }
    return key_op_handler;
}

struct nvx_custom_key_op_handler *nvx_custom_key_op_handler_release(struct nvx_custom_key_op_handler *key_op_handler) {
    if (key_op_handler) {
        nvx_ref_count_release(&key_op_handler->ref_count);
    }
    return NULL;
}

/* Needs a real handler with a vtable, unlike acquire and release, which accept NULL. */
void nvx_custom_key_op_handler_perform_operation(
    struct nvx_custom_key_op_handler *key_op_handler,
    struct nvx_tls_key_operation *operation) {
    key_op_handler->vtable->on_key_operation(key_op_handler, operation);
}

/* ---- Errors and shared handler state ---- */

bool nvx_error_code_is_tls(int error_code) {
    /* The two ranges depend on the numeric order of the error codes. A new TLS code placed between
       the end points is covered without a change, while one placed elsewhere must be listed here. */
    return (error_code >= NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE && error_code <= NVX_IO_TLS_CIPHER_PREF_UNSUPPORTED) ||
           error_code == NVX_IO_TLS_NEGOTIATION_TIMEOUT || error_code == NVX_IO_TLS_ALERT_NOT_GRACEFUL ||
           error_code == NVX_IO_TLS_DIGEST_ALGORITHM_UNSUPPORTED ||
           error_code == NVX_IO_TLS_SIGNATURE_ALGORITHM_UNSUPPORTED || error_code == NVX_IO_TLS_ERROR_READ_FAILURE ||
           (error_code >= NVX_IO_TLS_UNKNOWN_ROOT_CERTIFICATE && error_code <= NVX_IO_TLS_HOST_NAME_MISMATCH);
}

static void s_tls_timeout_task_fn(struct nvx_channel_task *channel_task, void *arg, enum nvx_task_status status) {
    (void)channel_task;
    /* A cancelled task returns before it looks at the shared state. */
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    struct nvx_tls_channel_handler_shared *shared = arg;
    /* Finishing the handshake does not cancel the timer, so it still fires later; the status shows
       that there is nothing left to time out. */
    if (shared->stats.handshake_status != NVX_TLS_NEGOTIATION_STATUS_ONGOING) {
        return;
    }
    nvx_channel_shutdown(shared->handler->slot->channel, NVX_IO_TLS_NEGOTIATION_TIMEOUT);
}

void nvx_tls_channel_handler_shared_init(
    struct nvx_tls_channel_handler_shared *tls_handler_shared,
    struct nvx_channel_handler *handler,
    struct nvx_tls_connection_options *options) {
    tls_handler_shared->handler = handler;
    tls_handler_shared->negotiation_timeout_ms = options->negotiation_timeout_ms;
    nvx_crt_statistics_tls_init(&tls_handler_shared->stats);
    /* The task is only prepared here and is scheduled when the handshake starts. It keeps pointers
       to the shared struct and to the handler, so neither may move in memory afterwards. */
    nvx_channel_task_init(&tls_handler_shared->timeout_task, s_tls_timeout_task_fn, tls_handler_shared, "tls_timeout");
}

void nvx_tls_channel_handler_shared_clean_up(struct nvx_tls_channel_handler_shared *tls_handler_shared) {
    (void)tls_handler_shared;
}

void nvx_on_drive_tls_negotiation(struct nvx_tls_channel_handler_shared *tls_handler_shared) {
    /* The core calls this on every handshake step. Only the first call records the start time and
       sets the timer, so further steps do not extend the deadline. */
    if (tls_handler_shared->stats.handshake_status != NVX_TLS_NEGOTIATION_STATUS_NONE) {
        return;
    }
    tls_handler_shared->stats.handshake_status = NVX_TLS_NEGOTIATION_STATUS_ONGOING;
    struct nvx_channel *channel = tls_handler_shared->handler->slot->channel;
    uint64_t now = 0;
    nvx_channel_current_clock_time(channel, &now);
    tls_handler_shared->stats.handshake_start_ns = now;
    if (tls_handler_shared->negotiation_timeout_ms > 0) {
        uint64_t timeout_ns = nvx_timestamp_convert(
            tls_handler_shared->negotiation_timeout_ms, NVX_TIMESTAMP_MILLIS, NVX_TIMESTAMP_NANOS, NULL);
        /* The default of 10000 ms becomes 10,000,000,000 ns. The saturating sum turns an enormous
           timeout into the latest possible time instead of letting it wrap round into the past. */
        nvx_channel_schedule_task_future(channel, &tls_handler_shared->timeout_task, nvx_add_u64_saturating(now, timeout_ns));
    }
}

/* Leaving the ongoing status is also what disarms the timeout task, so each end of a handshake has
   to be recorded here. */
void nvx_on_tls_negotiation_completed(struct nvx_tls_channel_handler_shared *tls_handler_shared, int error_code) {
    tls_handler_shared->stats.handshake_status =
        error_code == 0 ? NVX_TLS_NEGOTIATION_STATUS_SUCCESS : NVX_TLS_NEGOTIATION_STATUS_FAILURE;
    nvx_channel_current_clock_time(tls_handler_shared->handler->slot->channel, &tls_handler_shared->stats.handshake_end_ns);
}

/* ---- The handler core both back ends share ---- */

/* Room for a whole handshake flight before the caller's window takes over. */
#define EST_HANDSHAKE_SIZE (7 * 1024)
/* Header, padding and tag of one record: what the left side must allow beyond the plaintext. */
#define EST_TLS_RECORD_OVERHEAD 53
/* The largest plaintext one TLS record carries. The read window below is calculated in units of
   this size. */
#define MAX_RECORD_SIZE (16 * 1024)

static struct nvx_channel_handler_vtable s_tls_handler_core_vtable;

/* Copies across message boundaries and frees each message once it is used up. With 5 and 10 bytes
   queued and len 8, it takes all 5, then 3 of the second message, and returns 8; that message
   keeps consumed_bytes at 3. An empty queue gives 0. */
size_t nvx_tls_handler_core_pull_input(struct nvx_tls_handler_core *core, uint8_t *buffer, size_t len) {
    size_t written = 0;
    while (!nvx_linked_list_empty(&core->input_queue) && written < len) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&core->input_queue);
        struct nvx_io_message *message = NVX_CONTAINER_OF(node, struct nvx_io_message, queueing_handle);
        size_t remaining = message->message_data.len - message->consumed_bytes;
        size_t to_copy = remaining < len - written ? remaining : len - written;
        memcpy(buffer + written, message->message_data.buffer + message->consumed_bytes, to_copy);
        message->consumed_bytes += to_copy;
        written += to_copy;
        if (message->consumed_bytes == message->message_data.len) {
            nvx_mem_release(message->allocator, message);
        } else {
            /* A partly used message goes back to the front, not the end, so that the library sees
               the bytes in the order they arrived. */
            nvx_linked_list_push_front(&core->input_queue, &message->queueing_handle);
        }
    }
    return written;
}

enum nvx_tls_push_result nvx_tls_handler_core_push_output(
    struct nvx_tls_handler_core *core,
    const uint8_t *data,
    size_t len,
    size_t *sent) {
    size_t processed = 0;
    *sent = 0;
    while (processed < len) {
        size_t overhead = nvx_channel_slot_upstream_message_overhead(core->slot);
        size_t left = len - processed;
        /* The pool may hand out less than was asked for, hence the loop. With no overhead and a
           capacity of 16384, 40000 bytes leave as 16384, 16384 and 7232. */
        struct nvx_io_message *message = nvx_channel_acquire_message_from_pool(
            core->slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, nvx_add_u64_saturating(overhead, left));
        if (message == NULL) {
            return NVX_TLS_PUSH_NO_MEMORY;
        }
        /* A message that the overhead fills leaves no room for data. Going on would make the
           subtraction below wrap, or send empty messages without end. */
        if (message->message_data.capacity <= overhead) {
            nvx_mem_release(message->allocator, message);
            return NVX_TLS_PUSH_NO_MEMORY;
        }
        size_t room = message->message_data.capacity - overhead;
        size_t piece = room < left ? room : left;
        memcpy(message->message_data.buffer, data + processed, piece);
        message->message_data.len = piece;
        processed += piece;
        if (processed == len) {
            /* The application's completion rides on the message that finishes its write. */
            message->on_completion = core->latest_message_on_completion;
            message->user_data = core->latest_message_completion_user_data;
            /* Cleared once handed over, so that output the library produces later on its own
               account does not carry the same completion again. */
            core->latest_message_on_completion = NULL;
            core->latest_message_completion_user_data = NULL;
        }
        if (nvx_channel_slot_send_message(core->slot, message, NVX_CHANNEL_DIR_WRITE)) {
            /* A refused message still belongs to this function. *sent has not yet been advanced,
               so it counts only the pieces that were accepted. */
            nvx_mem_release(message->allocator, message);
            return NVX_TLS_PUSH_SEND_FAILED;
        }
        *sent = processed;
    }
    return NVX_TLS_PUSH_OK;
}

static void s_clear_input_queue(struct nvx_tls_handler_core *core) {
    while (!nvx_linked_list_empty(&core->input_queue)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&core->input_queue);
        struct nvx_io_message *message = NVX_CONTAINER_OF(node, struct nvx_io_message, queueing_handle);
        nvx_mem_release(message->allocator, message);
    }
}

static int s_negotiation_failed(struct nvx_tls_handler_core *core) {
    /* A back end that ran out of memory says so (the step is reset below): that is the failure, not the peer. */
    int error = nvx_last_error() == NVX_ERROR_OOM ? NVX_ERROR_OOM : NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE;
    /* The state changes before the callback runs, so a callback that calls back into the handler
       already finds it failed. */
    core->state = NVX_TLS_HANDLER_FAILED;
    nvx_on_tls_negotiation_completed(&core->shared, error);
    if (core->on_negotiation_result) {
        core->on_negotiation_result(&core->handler, core->slot, error, core->user_data);
    }
    /* Raised after the callback, which may have changed the last error itself. */
    return nvx_raise_error(error);
}

/* Called for the start and again for each message that arrives while negotiating. Must run on the
   channel's thread. */
int nvx_tls_handler_core_drive_negotiation(struct nvx_tls_handler_core *core) {
    nvx_on_drive_tls_negotiation(&core->shared);
    /* Clears any older error, since s_negotiation_failed would otherwise take a leftover
       out-of-memory code for the cause of this failure. */
    nvx_reset_error();
    switch (core->ops->negotiate(core)) {
        /* Waiting for the peer is not an error; the next message from the left resumes the
           handshake. */
        case NVX_TLS_STEP_BLOCKED:
            return NVX_OP_SUCCESS;
        case NVX_TLS_STEP_DONE:
            break;
        default:
            return s_negotiation_failed(core);
    }

    /* Set before the protocol message goes out, because a handler to the right may answer it with
       a write at once, and writes are refused in any other state. */
    core->state = NVX_TLS_HANDLER_NEGOTIATED;
    if (core->protocol.len && core->send_alpn_message && core->slot->adj_right) {
        struct nvx_io_message *message = nvx_channel_acquire_message_from_pool(
            core->slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, sizeof(struct nvx_tls_protocol_message));
        if (message == NULL) {
            /* The handshake itself succeeded, so this ends the channel with the real cause.
               Returning an error would make the read path report a negotiation failure instead. */
            nvx_channel_shutdown(core->slot->channel, nvx_last_error_or_unknown_error());
            return NVX_OP_SUCCESS;
        }
        message->message_tag = NVX_TLS_PROTOCOL_MESSAGE_TAG;
        /* The message carries a copy of the buffer struct, not of the protocol's text. The
           receiver reads the text through the back end's view and must not free it. */
        struct nvx_tls_protocol_message protocol_message = {.protocol = core->protocol};
        memcpy(message->message_data.buffer, &protocol_message, sizeof(protocol_message));
        message->message_data.len = sizeof(protocol_message);
        if (nvx_channel_slot_send_message(core->slot, message, NVX_CHANNEL_DIR_READ)) {
            nvx_mem_release(message->allocator, message);
            nvx_channel_shutdown(core->slot->channel, nvx_last_error());
            return NVX_OP_SUCCESS;
        }
    }
    /* The application hears of success only after the protocol message has been delivered, so the
       handler to the right has had its chance to set itself up. */
    nvx_on_tls_negotiation_completed(&core->shared, NVX_ERROR_SUCCESS);
    if (core->on_negotiation_result) {
        core->on_negotiation_result(&core->handler, core->slot, NVX_ERROR_SUCCESS, core->user_data);
    }
    return NVX_OP_SUCCESS;
}

static void s_negotiation_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nvx_tls_handler_core *core = arg;
    /* By the time the task runs, the handshake may have been driven to its end by incoming bytes,
       or the channel may have shut the handler down. Both change the state, and the step is then
       skipped. */
    if (status == NVX_TASK_STATUS_RUN_READY && core->state == NVX_TLS_HANDLER_NEGOTIATING) {
        nvx_tls_handler_core_drive_negotiation(core);
    }
}

int nvx_tls_handler_core_start_negotiation(struct nvx_channel_handler *handler) {
    struct nvx_tls_handler_core *core = handler->impl;
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: Kicking off TLS negotiation.", (void *)handler);
    /* On the channel's own thread the first step runs at once and its failure is returned. From
       another thread it is queued, so success means only that it was scheduled, and a failure is
       reported through on_negotiation_result. */
    if (nvx_channel_thread_is_callers_thread(core->slot->channel)) {
        if (core->state == NVX_TLS_HANDLER_NEGOTIATING) {
            return nvx_tls_handler_core_drive_negotiation(core);
        }
        return NVX_OP_SUCCESS;
    }
    nvx_channel_task_init(&core->negotiation_task, s_negotiation_task, core, "tls_channel_handler_start_negotiation");
    nvx_channel_schedule_task_now(core->slot->channel, &core->negotiation_task);
    return NVX_OP_SUCCESS;
}

struct nvx_byte_buf nvx_tls_handler_core_protocol(struct nvx_channel_handler *handler) {
    struct nvx_tls_handler_core *core = handler->impl;
    return core->protocol;
}

struct nvx_byte_buf nvx_tls_handler_core_server_name(struct nvx_channel_handler *handler) {
    struct nvx_tls_handler_core *core = handler->impl;
    return core->server_name;
}

static void s_schedule_read(struct nvx_tls_handler_core *core, const char *tag);

/* Ends the read direction: completes a delayed read shutdown, or else shuts the channel down. */
static void s_finish_read(struct nvx_tls_handler_core *core, int error_code) {
    if (core->read_state == NVX_TLS_HANDLER_READ_SHUTTING_DOWN) {
        core->read_state = NVX_TLS_HANDLER_READ_SHUT_DOWN;
        /* The code given when the shutdown was requested wins. If that was 0 and a read then
           fails, the read's error is reported instead. */
        int code = core->shutdown_error_code ? core->shutdown_error_code : error_code;
        s_clear_input_queue(core);
        nvx_channel_slot_on_handler_shutdown_complete(core->slot, NVX_CHANNEL_DIR_READ, code, false);
    } else {
        /* With no shutdown waiting, the handler cannot complete the direction on its own; it asks
           the channel, whose shutdown then reaches s_core_shutdown. */
        nvx_channel_shutdown(core->slot->channel, error_code);
    }
}

/* Accepts records from the left and passes plaintext to the right. A NULL message means run again
   on what is already queued, as the read task does. Returning success means the message was taken
   over; the one error return happens before it is queued, so the caller still owns it then. */
static int s_core_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    struct nvx_tls_handler_core *core = handler->impl;
    /* Records that arrive after the read direction has closed are freed and reported as handled. */
    if (core->read_state == NVX_TLS_HANDLER_READ_SHUT_DOWN) {
        if (message) {
            nvx_mem_release(message->allocator, message);
        }
        return NVX_OP_SUCCESS;
    }
    if (core->state == NVX_TLS_HANDLER_FAILED) {
        return nvx_raise_error(NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
    }
    if (message) {
        /* Saved before queueing because the handshake may use up and free the message before the
           length is needed. */
        size_t message_len = message->message_data.len;
        nvx_linked_list_push_back(&core->input_queue, &message->queueing_handle);
        if (core->state == NVX_TLS_HANDLER_NEGOTIATING) {
            if (nvx_tls_handler_core_drive_negotiation(core)) {
                /* The message already belongs to the queue, so an error return would leave two
                   owners. The failure therefore goes to the channel and the call reports success. */
                nvx_channel_shutdown(slot->channel, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE);
            } else {
                /* During the handshake no reader opens the window, so the bytes received are given
                   back one for one. Without this, a handshake longer than the initial window would
                   stall. */
                nvx_channel_slot_increment_read_window(slot, message_len);
                /* Records that came in the same read as the handshake's end would else wait for the peer's next
                 * bytes, which may never come. */
                if (core->state == NVX_TLS_HANDLER_NEGOTIATED && !nvx_linked_list_empty(&core->input_queue)) {
                    s_schedule_read(core, "tls_channel_handler_read_after_negotiation");
                }
            }
            return NVX_OP_SUCCESS;
        }
    }
    if (core->state != NVX_TLS_HANDLER_NEGOTIATED) {
        return NVX_OP_SUCCESS;
    }

    /* As the last handler there is no reader to respect: the window is unlimited, plaintext goes
       only to on_data_read, and the message is then freed. */
    size_t window = slot->adj_right ? nvx_channel_slot_downstream_read_window(slot) : SIZE_MAX;
    NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: downstream window is %llu", (void *)handler, (unsigned long long)window);
    size_t processed = 0;
    /* Each pass delivers at most one pooled message. A window of 20000 with messages of 16384
       allows 16384 bytes, then 3616. Whatever remains once the window is used up stays queued
       until the window is opened again. */
    while (processed < window) {
        size_t wanted = window - processed;
        struct nvx_io_message *outgoing =
            nvx_channel_acquire_message_from_pool(slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, wanted);
        if (outgoing == NULL) {
            /* Stopping quietly would leave decrypted bytes behind with nothing to read them again. */
            s_finish_read(core, nvx_last_error_or_unknown_error());
            return NVX_OP_SUCCESS;
        }
        size_t room = outgoing->message_data.capacity < wanted ? outgoing->message_data.capacity : wanted;
        size_t read = 0;
        enum nvx_tls_step step = core->ops->read(core, outgoing->message_data.buffer, room, &read);
        NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: bytes read %llu", (void *)handler, (unsigned long long)read);
        /* Bytes are delivered before the step is examined, because the last plaintext can come
           together with a close, a block or a failure. */
        if (read > 0) {
            processed += read;
            outgoing->message_data.len = read;
            /* The callback must see the data before it is sent on, since the message belongs to
               the next handler after a successful send. */
            if (core->on_data_read) {
                core->on_data_read(handler, slot, &outgoing->message_data, core->user_data);
            }
            if (slot->adj_right) {
                if (nvx_channel_slot_send_message(slot, outgoing, NVX_CHANNEL_DIR_READ)) {
                    nvx_mem_release(outgoing->allocator, outgoing);
                    s_finish_read(core, nvx_last_error_or_unknown_error());
                    return NVX_OP_SUCCESS;
                }
            } else {
                nvx_mem_release(outgoing->allocator, outgoing);
            }
        } else {
            nvx_mem_release(outgoing->allocator, outgoing);
        }
        switch (step) {
            case NVX_TLS_STEP_DONE:
                /* This continue applies to the while loop. Leaving the switch by break instead
                   reaches the break below and ends the loop. */
                continue;
            case NVX_TLS_STEP_CLOSED:
                NVX_LOGF_TRACE(NVX_LS_IO_TLS, "id=%p: connection shutting down gracefully.", (void *)handler);
                s_finish_read(core, NVX_ERROR_SUCCESS);
                return NVX_OP_SUCCESS;
            case NVX_TLS_STEP_BLOCKED:
                /* During a delayed shutdown, blocking means that no further plaintext can be made
                   from what was received, so the wait is over and the direction can complete. */
                if (core->read_state == NVX_TLS_HANDLER_READ_SHUTTING_DOWN) {
                    s_finish_read(core, NVX_ERROR_SUCCESS);
                    return NVX_OP_SUCCESS;
                }
                break;
            default:
                nvx_raise_error(NVX_IO_TLS_ERROR_READ_FAILURE);
                s_finish_read(core, NVX_IO_TLS_ERROR_READ_FAILURE);
                return NVX_OP_SUCCESS;
        }
        break;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_TLS,
        "id=%p: Remaining window for this event-loop tick: %llu",
        (void *)handler,
        (unsigned long long)(window - processed));
    return NVX_OP_SUCCESS;
}

static void s_run_read(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    /* A task that is cancelled does not touch the core. */
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    struct nvx_tls_handler_core *core = arg;
    /* Cleared before the work starts, so that a window update or a shutdown during the read can
       schedule the task again. */
    core->read_task_pending = false;
    s_core_process_read_message(&core->handler, core->slot, NULL);
}

static void s_schedule_read(struct nvx_tls_handler_core *core, const char *tag) {
    /* There is a single task struct, so it must not be queued twice. One pending run is enough,
       because it reads everything the window allows at that time. */
    if (core->read_task_pending) {
        return;
    }
    core->read_task_pending = true;
    nvx_channel_task_init(&core->read_task, s_run_read, core, tag);
    nvx_channel_schedule_task_now(core->slot->channel, &core->read_task);
}

static int s_core_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    (void)slot;
    struct nvx_tls_handler_core *core = handler->impl;
    if (core->state != NVX_TLS_HANDLER_NEGOTIATED) {
        return nvx_raise_error(NVX_IO_TLS_ERROR_NOT_NEGOTIATED);
    }
    /* The back end's write ends in nvx_tls_handler_core_push_output, which picks the completion up
       from here and attaches it to the last encrypted message. It has to be stored before the
       write begins. */
    core->latest_message_on_completion = message->on_completion;
    core->latest_message_completion_user_data = message->user_data;
    if (core->ops->write(core, message->message_data.buffer, message->message_data.len)) {
        /* The plaintext message has done its work once the encrypted output was accepted, and its
           completion has moved on to that output. */
        nvx_mem_release(message->allocator, message);
        return NVX_OP_SUCCESS;
    }
    /* The caller keeps the message, and with it its completion. */
    core->latest_message_on_completion = NULL;
    core->latest_message_completion_user_data = NULL;
    return nvx_raise_error(NVX_IO_TLS_ERROR_WRITE_FAILURE);
}

/* The increment's size is only logged. The wanted window is worked out afresh from the downstream
   window, so repeated calls do not add up to more than is needed. */
static int s_core_increment_read_window(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, size_t size) {
    struct nvx_tls_handler_core *core = handler->impl;
    if (core->read_state == NVX_TLS_HANDLER_READ_SHUT_DOWN) {
        return NVX_OP_SUCCESS;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_TLS, "id=%p: Increment read window message received %llu", (void *)handler, (unsigned long long)size);
    size_t downstream = nvx_channel_slot_downstream_read_window(slot);
    /* Records are decrypted whole: the window always admits at least one, else a reader whose window is smaller
     * than a record would wait for ever. What is passed on still stays within the reader's window. */
    if (downstream < MAX_RECORD_SIZE) {
        downstream = MAX_RECORD_SIZE;
    }
    /* Rounds up to whole records, each allowed its overhead. A downstream window of 20000 needs 2
       records, so 20000 + 2 * 53 = 20106 is wanted; if 16437 is already granted, the increment is
       3669. */
    size_t records = downstream / MAX_RECORD_SIZE + (downstream % MAX_RECORD_SIZE ? 1 : 0);
    size_t wanted = nvx_add_u64_saturating(downstream, nvx_mul_u64_saturating(records, EST_TLS_RECORD_OVERHEAD));
    /* Increments that are still pending count as granted, or two calls in quick succession would
       ask for the same bytes twice. */
    size_t current = nvx_add_u64_saturating(slot->window_size, slot->pending_window_increment);
    if (wanted > current) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_TLS,
            "id=%p: Propagating read window increment of size %llu",
            (void *)handler,
            (unsigned long long)(wanted - current));
        nvx_channel_slot_increment_read_window(slot, wanted - current);
    }
    /* Records may have been waiting in the queue because the window was closed, and no new message
       from the left need arrive to wake them. */
    if (core->state == NVX_TLS_HANDLER_NEGOTIATED) {
        s_schedule_read(core, "tls_channel_handler_read_on_window_increment");
    }
    return NVX_OP_SUCCESS;
}

/* Closes one direction at a time. Each may finish later than this call: reading waits while queued
   records can still be delivered, and writing waits if the back end says it will complete the
   direction itself. */
static int s_core_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    struct nvx_tls_handler_core *core = handler->impl;
    if (dir == NVX_CHANNEL_DIR_READ) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_TLS, "id=%p: Shutting down read direction with error code %d", (void *)handler, error_code);
        /* Marking an unfinished handshake as failed keeps a negotiation task that is already
           queued from starting it again. Nothing can be decrypted then, so the queue is not waited
           for. */
        if (core->state == NVX_TLS_HANDLER_NEGOTIATING) {
            core->state = NVX_TLS_HANDLER_FAILED;
        } else if (
            core->state == NVX_TLS_HANDLER_NEGOTIATED && !free_scarce_resources_immediately &&
            !nvx_linked_list_empty(&core->input_queue) && slot->adj_right) {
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
            /* Returning without reporting completion holds the channel's shutdown open.
               s_finish_read reports it, with the code saved here, once the read blocks, closes or
               fails. */
            core->read_state = NVX_TLS_HANDLER_READ_SHUTTING_DOWN;
            core->shutdown_error_code = error_code;
            /* If the window is closed this run delivers nothing, and the next window increment
               schedules another. */
            s_schedule_read(core, "tls_channel_handler_read_on_delay_shutdown");
            return NVX_OP_SUCCESS;
        }
        core->read_state = NVX_TLS_HANDLER_READ_SHUT_DOWN;
    } else if (error_code != NVX_IO_SOCKET_CLOSED && !free_scarce_resources_immediately) {
        NVX_LOGF_DEBUG(NVX_LS_IO_TLS, "id=%p: shutting down write direction.", (void *)handler);
        /* Skipped when the socket is already closed or resources must go at once, as there is then
           nobody to send a closing message to or no time for it. */
        if (core->ops->shutdown_write(core, error_code)) {
            return NVX_OP_SUCCESS;
        }
    }
    /* Reached only when the direction ends now; received records that were not decrypted are
       discarded. */
    s_clear_input_queue(core);
    return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

static size_t s_core_initial_window_size(struct nvx_channel_handler *handler) {
    (void)handler;
    return EST_HANDSHAKE_SIZE;
}

static size_t s_core_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return EST_TLS_RECORD_OVERHEAD;
}

/* Accepts NULL. The back end's part goes before the context reference, because its connection
   borrows the context's certificates and settings. The last release frees the back end's whole
   struct, since the core and the embedded handler lie at its start. */
void nvx_tls_handler_core_destroy(struct nvx_channel_handler *handler) {
    if (handler == NULL) {
        return;
    }
    struct nvx_tls_handler_core *core = handler->impl;
    s_clear_input_queue(core);
    core->ops->destroy(core);
    nvx_tls_channel_handler_shared_clean_up(&core->shared);
    nvx_tls_ctx_release(core->ctx);
    nvx_mem_release(handler->alloc, handler->impl);
}

static void s_core_reset_statistics(struct nvx_channel_handler *handler) {
    struct nvx_tls_handler_core *core = handler->impl;
    nvx_crt_statistics_tls_reset(&core->shared.stats);
}

static void s_core_gather_statistics(struct nvx_channel_handler *handler, struct nvx_array_list *stats) {
    struct nvx_tls_handler_core *core = handler->impl;
    /* The list receives the address of the live counters, not a copy, so its entries may be read
       only while the handler exists. */
    void *stats_base = &core->shared.stats;
    nvx_array_list_push_back(stats, &stats_base);
}

static struct nvx_channel_handler_vtable s_tls_handler_core_vtable = {
    .process_read_message = s_core_process_read_message,
    .process_write_message = s_core_process_write_message,
    .increment_read_window = s_core_increment_read_window,
    .shutdown = s_core_shutdown,
    .initial_window_size = s_core_initial_window_size,
    .message_overhead = s_core_message_overhead,
    .destroy = nvx_tls_handler_core_destroy,
    .reset_statistics = s_core_reset_statistics,
    .gather_statistics = s_core_gather_statistics,
};

/* Leaves some fields alone, among them read_task_pending, shutdown_error_code and the protocol
   views, so the back end must pass in zeroed memory. The core has to come first in the back end's
   struct, because handler.impl is set to the core and later freed as the whole. */
void nvx_tls_handler_core_init(
    struct nvx_tls_handler_core *core,
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot,
    const struct nvx_tls_handler_ops *ops) {
    core->handler.alloc = allocator;
    core->handler.vtable = &s_tls_handler_core_vtable;
    core->handler.slot = slot;
    core->handler.impl = core;
    core->ops = ops;
    /* Held until nvx_tls_handler_core_destroy, so the caller may clean up its connection options
       once the handler exists. */
    core->ctx = nvx_tls_ctx_acquire(options->ctx);
    core->slot = slot;
    nvx_linked_list_init(&core->input_queue);
    core->on_negotiation_result = options->on_negotiation_result;
    core->on_data_read = options->on_data_read;
    core->on_error = options->on_error;
    core->user_data = options->user_data;
    core->send_alpn_message = options->send_alpn_message;
    core->state = NVX_TLS_HANDLER_NEGOTIATING;
    core->read_state = NVX_TLS_HANDLER_READ_OPEN;
    nvx_tls_channel_handler_shared_init(&core->shared, &core->handler, options);
}
