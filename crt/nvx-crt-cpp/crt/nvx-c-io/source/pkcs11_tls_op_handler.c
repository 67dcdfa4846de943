/*
 * The key-operation handler over a PKCS#11 token: one logged-in session and one private key, shared
 * by every connection of the TLS contexts that hold the handler. Operations are serialised on the
 * session, which a token never shares between concurrent operations.
 */
#include <nvx/io/pkcs11.h>

#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/io/tls_channel_handler.h>

/* Allocated zeroed and destroyed through the reference count in base; callers hold &base, and
   base.impl leads back to this object. A session_handle of 0 means that no session was opened,
   which is what the destructor tests. */
struct nvx_pkcs11_tls_op_handler {
    struct nvx_custom_key_op_handler base;
    struct nvx_allocator *alloc;
    struct nvx_pkcs11_lib *lib;
    /* Held around each sign or decrypt call: PKCS#11 keeps the state of a running operation in the
       session, so two interleaved operations would disturb each other. */
    struct nvx_mutex session_lock;
    unsigned long session_handle;
    unsigned long private_key_handle;
    unsigned long private_key_type;
};

/* Runs the token call on the calling thread, so the caller waits for the token and for operations
   ahead of it on the lock. The operation is then completed once, with the output or with the saved
   error. */
static void s_nvx_pkcs11_tls_op_handler_do_operation(
    struct nvx_custom_key_op_handler *handler,
    struct nvx_tls_key_operation *operation) {
    struct nvx_pkcs11_tls_op_handler *pkcs11_handler = handler->impl;
    struct nvx_byte_buf output;
    /* Initialised before the switch so that the clean-up at the end is valid even when no library
       call has run. */
    nvx_byte_buf_init(&output, pkcs11_handler->alloc, 0);
    /* Starts as a failure, so the default branch, which leaves rc alone, ends in the error
       completion. */
    int rc = NVX_OP_ERR;

    nvx_mutex_lock(&pkcs11_handler->session_lock);
    enum nvx_tls_key_operation_type type = nvx_tls_key_operation_get_type(operation);
    switch (type) {
        case NVX_TLS_KEY_OPERATION_SIGN:
            rc = nvx_pkcs11_lib_sign(
                pkcs11_handler->lib,
                pkcs11_handler->session_handle,
                pkcs11_handler->private_key_handle,
                pkcs11_handler->private_key_type,
                nvx_tls_key_operation_get_input(operation),
                pkcs11_handler->alloc,
                nvx_tls_key_operation_get_digest_algorithm(operation),
                nvx_tls_key_operation_get_signature_algorithm(operation),
                &output);
            break;
        case NVX_TLS_KEY_OPERATION_DECRYPT:
            rc = nvx_pkcs11_lib_decrypt(
                pkcs11_handler->lib,
                pkcs11_handler->session_handle,
                pkcs11_handler->private_key_handle,
                pkcs11_handler->private_key_type,
                nvx_tls_key_operation_get_input(operation),
                pkcs11_handler->alloc,
                &output);
            break;
        default:
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKCS11, "PKCS11 Handler %p: Unknown TLS key operation with value of %u", (void *)handler,
                (unsigned)type);
            nvx_raise_error(NVX_ERROR_INVALID_STATE);
            break;
    }
    /* The error is read before the unlock and the completion, as later calls on this thread could
       replace the last error. */
    int error = rc ? nvx_last_error() : 0;
    /* The lock is dropped before completing, so work set off by the completion does not hold up
       other connections or meet a lock its own thread holds. */
    nvx_mutex_unlock(&pkcs11_handler->session_lock);

    if (rc == NVX_OP_SUCCESS) {
        /* The cursor points into output, so the buffer may be cleaned up only after this call. */
        nvx_tls_key_operation_complete(operation, nvx_byte_cursor_from_buf(&output));
    } else {
        nvx_tls_key_operation_complete_with_error(operation, error);
    }
    /* Decrypted key material (a premaster secret) must not linger in freed memory. */
    nvx_byte_buf_clean_up_secure(&output);
}

static const struct nvx_custom_key_op_handler_vtable s_nvx_custom_key_op_handler_vtable = {
    .on_key_operation = s_nvx_pkcs11_tls_op_handler_do_operation,
};

/* Runs when the last reference goes, and also for a handler whose construction failed halfway. The
   session is closed first, because closing it goes through handler->lib. */
static void s_nvx_custom_key_op_handler_destroy(void *user_data) {
    struct nvx_pkcs11_tls_op_handler *handler = user_data;
    if (handler->session_handle != 0) {
        nvx_pkcs11_lib_close_session(handler->lib, handler->session_handle);
    }
    nvx_mutex_clean_up(&handler->session_lock);
    nvx_pkcs11_lib_release(handler->lib);
    nvx_mem_release(handler->alloc, handler);
}

/* Gives NULL when the cursor or its pointer is null, meaning "not specified". A zero-length cursor
   with a non-null pointer still goes on to make a string. The caller owns the result. */
static struct nvx_string *s_optional_string(struct nvx_allocator *allocator, const struct nvx_byte_cursor *cursor) {
    if (cursor == NULL || cursor->ptr == NULL) {
        return NULL;
    }
    return nvx_string_new_from_cursor(allocator, cursor);
}

/* Returns a handler with one reference for the caller, or NULL with an error raised. The slot,
   session, login and key are all settled here, so later operations only use the stored handles. */
struct nvx_custom_key_op_handler *nvx_pkcs11_tls_op_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_pkcs11_lib *pkcs11_lib,
    const struct nvx_byte_cursor *user_pin,
    const struct nvx_byte_cursor *match_token_label,
    const struct nvx_byte_cursor *match_private_key_label,
    const uint64_t *match_slot_id) {
    struct nvx_pkcs11_tls_op_handler *handler = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_pkcs11_tls_op_handler));
    if (!handler) {
        return NULL;
    }
    handler->base.impl = handler;
    handler->base.vtable = &s_nvx_custom_key_op_handler_vtable;
    /* Set up before the first failure path, since those paths dispose of the handler by releasing
       this count. */
    nvx_ref_count_init(&handler->base.ref_count, handler, s_nvx_custom_key_op_handler_destroy);
    handler->alloc = allocator;
    nvx_mutex_init(&handler->session_lock);
    if (pkcs11_lib == NULL) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKCS11, "PKCS11 Handler %p new: PKCS11 library is null", (void *)handler);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        nvx_custom_key_op_handler_release(&handler->base);
        return NULL;
    }
    /* The handler takes its own library reference, which the destructor gives back. */
    handler->lib = nvx_pkcs11_lib_acquire(pkcs11_lib);

    /* The PIN is wiped when its copy is freed; it never reaches a log line. */
    struct nvx_string *pin = s_optional_string(allocator, user_pin);
    struct nvx_string *token_label = s_optional_string(allocator, match_token_label);
    struct nvx_string *key_label = s_optional_string(allocator, match_private_key_label);

    unsigned long slot = 0;
    /* Each step needs the one before it, and && stops at the first failure. Login precedes the key
       search because a token hides private objects from a session that is not logged in. If login
       fails, for example, session_handle is already set and the release below closes that session. */
    bool ok = nvx_pkcs11_lib_find_slot_with_token(handler->lib, match_slot_id, token_label, &slot) == NVX_OP_SUCCESS &&
              nvx_pkcs11_lib_open_session(handler->lib, slot, &handler->session_handle) == NVX_OP_SUCCESS &&
              nvx_pkcs11_lib_login_user(handler->lib, handler->session_handle, pin) == NVX_OP_SUCCESS &&
              nvx_pkcs11_lib_find_private_key(
                  handler->lib,
                  handler->session_handle,
                  key_label,
                  &handler->private_key_handle,
                  &handler->private_key_type) == NVX_OP_SUCCESS;

    nvx_string_destroy_secure(pin);
    nvx_string_destroy(token_label);
    nvx_string_destroy(key_label);
    if (!ok) {
        /* Releasing the handler runs the whole teardown, which may change the last error, so the
           cause is saved and raised again afterwards. */
        int error = nvx_last_error();
        nvx_custom_key_op_handler_release(&handler->base);
        nvx_raise_error(error);
        return NULL;
    }
    return &handler->base;
}
