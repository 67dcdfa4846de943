/*
 * Declares the TLS side of a channel: options that describe a context, the context built from
 * them, options for each connection, and the handler that sits in a channel slot. The path runs in
 * that order: one of the nvx_tls_ctx_options_init functions, the setters, nvx_tls_client_ctx_new
 * or nvx_tls_server_ctx_new, nvx_tls_connection_options_init_from_ctx, then a handler. One back
 * end, reached through nvx_tls_backend_vtable, supplies the handlers, contexts and key operations.
 * A private key can also stay outside the library, with its operations passed to an
 * nvx_custom_key_op_handler and answered through the nvx_tls_key_operation functions.
 */
#ifndef NVX_IO_TLS_CHANNEL_HANDLER_H
#define NVX_IO_TLS_CHANNEL_HANDLER_H

#include <nvx/io/channel.h>
#include <nvx/io/io.h>
#include <nvx/io/statistics.h>

#include <nvx/common/byte_buf.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>

NVX_EXTERN_C_BEGIN

struct nvx_channel_slot;
struct nvx_channel_handler;
struct nvx_pkcs11_lib;

/* The values rise with the protocol version from 0 to 4, while NVX_IO_TLS_VER_SYS_DEFAULTS lies
   apart at 128, so a comparison by size must handle it separately: 128 >= NVX_IO_TLS_VER_1_3 holds
   although it names no version. Zero is SSLv3, so a merely zeroed options structure does not ask
   for the system defaults here. */
enum nvx_tls_versions {
    NVX_IO_TLS_VER_SSLV3 = 0,
    NVX_IO_TLS_VER_1_0 = 1,
    NVX_IO_TLS_VER_1_1 = 2,
    NVX_IO_TLS_VER_1_2 = 3,
    NVX_IO_TLS_VER_1_3 = 4,
    NVX_IO_TLS_VER_SYS_DEFAULTS = 128,
};

enum nvx_tls_cipher_pref {
    NVX_IO_TLS_CIPHER_SYSTEM_DEFAULT = 0,
};

/* In this and the two enums below zero means unknown, so a zeroed value cannot pass for a real
   operation, signature or hash. The later members count up from it, which makes
   NVX_TLS_KEY_OPERATION_DECRYPT 2; a member put in the middle would renumber those after it. */
enum nvx_tls_key_operation_type {
    NVX_TLS_KEY_OPERATION_UNKNOWN = 0,
    NVX_TLS_KEY_OPERATION_SIGN,
    NVX_TLS_KEY_OPERATION_DECRYPT,
};
enum nvx_tls_signature_algorithm {
    NVX_TLS_SIGNATURE_UNKNOWN = 0,
    NVX_TLS_SIGNATURE_RSA,
    NVX_TLS_SIGNATURE_ECDSA,
};
enum nvx_tls_hash_algorithm {
    NVX_TLS_HASH_UNKNOWN = 0,
    NVX_TLS_HASH_SHA1,
    NVX_TLS_HASH_SHA224,
    NVX_TLS_HASH_SHA256,
    NVX_TLS_HASH_SHA384,
    NVX_TLS_HASH_SHA512,
};

struct nvx_tls_key_operation;
struct nvx_custom_key_op_handler;

struct nvx_custom_key_op_handler_vtable {
    /* Returns nothing, so the outcome has to travel through the operation itself:
       nvx_tls_key_operation_complete with the output bytes, or
       nvx_tls_key_operation_complete_with_error with a code. */
    void (*on_key_operation)(struct nvx_custom_key_op_handler *handler, struct nvx_tls_key_operation *operation);
};

struct nvx_custom_key_op_handler {
    void *impl;
    const struct nvx_custom_key_op_handler_vtable *vtable;
    struct nvx_ref_count ref_count;
};

struct nvx_secitem_options {
    struct nvx_string *certificate_label;
    struct nvx_string *key_label;
};

/* Gathers what a context is built from. It carries its own allocator, which is why the setters
   that have to make a string, such as nvx_tls_ctx_options_set_alpn_list, take none. Certificate
   and key may come in separate buffers, in one PKCS#12 bundle with its password, from the system's
   stores, or with the key left to custom_key_op_handler; the init functions below differ in which
   of these sources they take. */
struct nvx_tls_ctx_options {
    struct nvx_allocator *allocator;
    enum nvx_tls_versions minimum_tls_version;
    enum nvx_tls_cipher_pref cipher_pref;
    struct nvx_byte_buf ca_file;
    struct nvx_string *ca_path;
    struct nvx_string *alpn_list;
    struct nvx_byte_buf certificate;
    struct nvx_byte_buf private_key;
    struct nvx_byte_buf pkcs12;
    struct nvx_byte_buf pkcs12_password;
    struct nvx_secitem_options secitem_options;
    struct nvx_string *keychain_path;
    size_t max_fragment_size;
    bool verify_peer;
    /* An untyped pointer without a length or a destructor: the options can neither copy nor free
       what it points to, so whoever sets it must keep it alive as long as it is in use. */
    void *extension_data;
    struct nvx_custom_key_op_handler *custom_key_op_handler;
    bool no_certificate_revocation;
};

struct nvx_tls_ctx {
    struct nvx_allocator *alloc;
    void *impl;
    /* One context can serve many connections, so its life is counted: nvx_tls_ctx_acquire and
       nvx_tls_ctx_release must balance. */
    struct nvx_ref_count ref_count;
};

typedef void(nvx_tls_on_negotiation_result_fn)(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int error_code,
    void *user_data);
typedef void(nvx_tls_on_data_read_fn)(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_byte_buf *buffer,
    void *user_data);
typedef void(nvx_tls_on_error_fn)(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int err,
    const char *message,
    void *user_data);

/* Settings for a single connection on top of a shared context. No allocator is kept here, so the
   setters for the server name and the ALPN list each take one. */
struct nvx_tls_connection_options {
    struct nvx_string *alpn_list;
    struct nvx_string *server_name;
    nvx_tls_on_negotiation_result_fn *on_negotiation_result;
    nvx_tls_on_data_read_fn *on_data_read;
    nvx_tls_on_error_fn *on_error;
    /* One pointer serves all three callbacks, which is why
       nvx_tls_connection_options_set_callbacks takes them together. */
    void *user_data;
    struct nvx_tls_ctx *ctx;
    bool send_alpn_message;
    /* Milliseconds in 32 bits, while channel tasks are scheduled at a 64-bit time in nanoseconds.
       Widen before converting: 10000 ms is 10000000000 ns, which no longer fits in 32 bits. */
    uint32_t negotiation_timeout_ms;
};

/* The cursors only refer to the caller's memory, so the strings must last at least until the init
   call that takes this structure has returned. */
struct nvx_tls_ctx_pkcs11_options {
    struct nvx_pkcs11_lib *pkcs11_lib;
    struct nvx_byte_cursor user_pin;
    /* A pointer and not a value, so that null can mean that no slot was given; 0 is itself a
       possible slot id. */
    const uint64_t *slot_id;
    struct nvx_byte_cursor token_label;
    struct nvx_byte_cursor private_key_object_label;
    struct nvx_byte_cursor cert_file_path;
    struct nvx_byte_cursor cert_file_contents;
};

/* State every TLS handler keeps for the negotiation timeout and its statistics. */
struct nvx_tls_channel_handler_shared {
    uint32_t negotiation_timeout_ms;
    struct nvx_channel_handler *handler;
    /* Embedded, not allocated: once scheduled, the channel links this task into its lists by
       address, so the structure must neither move nor be freed until the task has run or been
       cancelled. */
    struct nvx_channel_task timeout_task;
    struct nvx_crt_statistics_tls stats;
};

/* The functions through which the one active TLS back end is reached. */
struct nvx_tls_backend_vtable {
    /* The back end gets the allocator only here; clean_up_static_state takes no argument, so a
       back end that allocates must remember it. */
    int (*init_static_state)(struct nvx_allocator *alloc);
    void (*clean_up_static_state)(void);
    bool (*is_alpn_available)(void);
    bool (*is_cipher_pref_supported)(enum nvx_tls_cipher_pref cipher_pref);
    /* The key operation entries exist because nvx_tls_key_operation is opaque: only the back end
       that created an operation knows its layout, so even the getters go through the table. */
    void (*key_operation_complete)(struct nvx_tls_key_operation *operation, struct nvx_byte_cursor output);
    void (*key_operation_complete_with_error)(struct nvx_tls_key_operation *operation, int error_code);
    struct nvx_byte_cursor (*key_operation_get_input)(const struct nvx_tls_key_operation *operation);
    enum nvx_tls_key_operation_type (*key_operation_get_type)(const struct nvx_tls_key_operation *operation);
    enum nvx_tls_signature_algorithm (*key_operation_get_signature_algorithm)(
        const struct nvx_tls_key_operation *operation);
    enum nvx_tls_hash_algorithm (*key_operation_get_digest_algorithm)(const struct nvx_tls_key_operation *operation);
    /* One entry makes both kinds of handler, told apart by server, whereas contexts have an entry
       for each side. */
    struct nvx_channel_handler *(*handler_new)(
        struct nvx_allocator *allocator,
        struct nvx_tls_connection_options *options,
        struct nvx_channel_slot *slot,
        bool server);
    struct nvx_tls_ctx *(*server_ctx_new)(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options);
    struct nvx_tls_ctx *(*client_ctx_new)(struct nvx_allocator *alloc, const struct nvx_tls_ctx_options *options);
};

/* The protocol a TLS handler negotiated, sent right as the data of a message tagged
 * NVX_TLS_PROTOCOL_MESSAGE_TAG. The bytes stay owned by the TLS handler. */
#define NVX_TLS_PROTOCOL_MESSAGE_TAG 1
/* The structure itself travels as the message's data, so the message length is sizeof(struct
   nvx_tls_protocol_message) whether the protocol is h2 or http/1.1. The name's own length is in
   protocol.len. */
struct nvx_tls_protocol_message {
    struct nvx_byte_buf protocol;
};

/* Returns the handler for the negotiated protocol, to be set on new_slot, or null to decline. */
typedef struct nvx_channel_handler *(nvx_tls_on_protocol_negotiated)(
    struct nvx_channel_slot *new_slot,
    struct nvx_tls_protocol_message *protocol_message,
    void *user_data);

/* A one-shot handler right of a client TLS handler that swaps itself for the negotiated protocol's handler. */
NVX_COMMON_API struct nvx_channel_handler *nvx_tls_alpn_handler_new(
    struct nvx_allocator *allocator,
    nvx_tls_on_protocol_negotiated on_protocol_negotiated,
    void *user_data);

/* Context options. */
NVX_COMMON_API void nvx_tls_ctx_options_init_default_client(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator);
/* Unlike nvx_tls_ctx_options_init_default_client, which returns nothing, the variants that take a
   certificate return an int: the result must be checked before the options are used. */
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *cert,
    const struct nvx_byte_cursor *pkey);
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_path,
    const char *pkey_path);
/* Takes a certificate but no private key: a signature or decryption that needs the key is put to
   custom as an nvx_tls_key_operation. */
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls_with_custom_key_operations(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_custom_key_op_handler *custom,
    struct nvx_byte_cursor *cert_file_contents);
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls_with_pkcs11(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const struct nvx_tls_ctx_pkcs11_options *pkcs11_options);
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls_pkcs12_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *pkcs12_path,
    const struct nvx_byte_cursor *pkcs_pwd);
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls_pkcs12(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *pkcs12,
    struct nvx_byte_cursor *pkcs_pwd);
NVX_COMMON_API int nvx_tls_ctx_options_init_default_server(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *cert,
    struct nvx_byte_cursor *pkey);
NVX_COMMON_API int nvx_tls_ctx_options_init_default_server_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_path,
    const char *pkey_path);
NVX_COMMON_API int nvx_tls_ctx_options_init_server_pkcs12(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor *pkcs12,
    struct nvx_byte_cursor *pkcs_password);
NVX_COMMON_API int nvx_tls_ctx_options_init_server_pkcs12_from_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *pkcs12_path,
    struct nvx_byte_cursor *pkcs_password);
NVX_COMMON_API int nvx_tls_ctx_options_init_client_mtls_from_system_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_reg_path);
NVX_COMMON_API int nvx_tls_ctx_options_init_default_server_from_system_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_allocator *allocator,
    const char *cert_reg_path);
/* Can fail because the list is kept as an nvx_string, which has to be made from the characters
   passed in; the setters that only store a flag or pointer return nothing. */
NVX_COMMON_API int nvx_tls_ctx_options_set_alpn_list(struct nvx_tls_ctx_options *options, const char *alpn_list);
NVX_COMMON_API void nvx_tls_ctx_options_set_verify_peer(struct nvx_tls_ctx_options *options, bool verify_peer);
NVX_COMMON_API void nvx_tls_ctx_options_set_no_certificate_revocation(struct nvx_tls_ctx_options *options, bool skip);
NVX_COMMON_API void nvx_tls_ctx_options_set_minimum_tls_version(
    struct nvx_tls_ctx_options *options,
    enum nvx_tls_versions minimum_tls_version);
NVX_COMMON_API void nvx_tls_ctx_options_set_tls_cipher_preference(
    struct nvx_tls_ctx_options *options,
    enum nvx_tls_cipher_pref cipher_pref);
NVX_COMMON_API void nvx_tls_ctx_options_set_extension_data(struct nvx_tls_ctx_options *options, void *extension_data);
NVX_COMMON_API int nvx_tls_ctx_options_set_keychain_path(
    struct nvx_tls_ctx_options *options,
    struct nvx_byte_cursor *keychain_path_cursor);
NVX_COMMON_API int nvx_tls_ctx_options_set_secitem_options(
    struct nvx_tls_ctx_options *options,
    const struct nvx_secitem_options *secitem_options);
NVX_COMMON_API int nvx_tls_ctx_options_override_default_trust_store_from_path(
    struct nvx_tls_ctx_options *options,
    const char *ca_path,
    const char *ca_file);
NVX_COMMON_API int nvx_tls_ctx_options_override_default_trust_store(
    struct nvx_tls_ctx_options *options,
    const struct nvx_byte_cursor *ca_file);
NVX_COMMON_API void nvx_tls_ctx_options_clean_up(struct nvx_tls_ctx_options *options);
NVX_COMMON_API void nvx_tls_secitem_options_clean_up(struct nvx_secitem_options *secitem_options);
NVX_COMMON_API bool nvx_tls_options_buf_is_set(const struct nvx_byte_buf *buf);

/* Contexts. */
NVX_COMMON_API struct nvx_tls_ctx *nvx_tls_client_ctx_new(
    struct nvx_allocator *alloc,
    const struct nvx_tls_ctx_options *options);
NVX_COMMON_API struct nvx_tls_ctx *nvx_tls_server_ctx_new(
    struct nvx_allocator *alloc,
    const struct nvx_tls_ctx_options *options);
NVX_COMMON_API struct nvx_tls_ctx *nvx_tls_ctx_acquire(struct nvx_tls_ctx *ctx);
/* Returns nothing, unlike nvx_custom_key_op_handler_release, so the caller has to clear its own
   pointer. */
NVX_COMMON_API void nvx_tls_ctx_release(struct nvx_tls_ctx *ctx);

/* Connection options. */
NVX_COMMON_API void nvx_tls_connection_options_init_from_ctx(
    struct nvx_tls_connection_options *conn_options,
    struct nvx_tls_ctx *ctx);
NVX_COMMON_API int nvx_tls_connection_options_copy(
    struct nvx_tls_connection_options *to,
    const struct nvx_tls_connection_options *from);
NVX_COMMON_API void nvx_tls_connection_options_clean_up(struct nvx_tls_connection_options *connection_options);
NVX_COMMON_API void nvx_tls_connection_options_set_callbacks(
    struct nvx_tls_connection_options *conn_options,
    nvx_tls_on_negotiation_result_fn *on_negotiation_result,
    nvx_tls_on_data_read_fn *on_data_read,
    nvx_tls_on_error_fn *on_error,
    void *user_data);
NVX_COMMON_API int nvx_tls_connection_options_set_server_name(
    struct nvx_tls_connection_options *conn_options,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *server_name);
NVX_COMMON_API int nvx_tls_connection_options_set_alpn_list(
    struct nvx_tls_connection_options *conn_options,
    struct nvx_allocator *allocator,
    const char *alpn_list);

/* Handlers. */
NVX_COMMON_API struct nvx_channel_handler *nvx_tls_client_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot);
NVX_COMMON_API struct nvx_channel_handler *nvx_tls_server_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_tls_connection_options *options,
    struct nvx_channel_slot *slot);
/* Only the client has a start call: in TLS the client speaks first, so a server handler has
   nothing to send until the client's hello arrives. */
NVX_COMMON_API int nvx_tls_client_handler_start_negotiation(struct nvx_channel_handler *handler);
NVX_COMMON_API struct nvx_byte_buf nvx_tls_handler_protocol(struct nvx_channel_handler *handler);
NVX_COMMON_API struct nvx_byte_buf nvx_tls_handler_server_name(struct nvx_channel_handler *handler);
NVX_COMMON_API bool nvx_tls_is_alpn_available(void);
NVX_COMMON_API bool nvx_tls_is_cipher_pref_supported(enum nvx_tls_cipher_pref cipher_pref);
NVX_COMMON_API int nvx_channel_setup_client_tls(
    struct nvx_channel_slot *right_of_slot,
    struct nvx_tls_connection_options *tls_options);

/* Key operations. */
NVX_COMMON_API void nvx_tls_key_operation_complete(
    struct nvx_tls_key_operation *operation,
    struct nvx_byte_cursor output);
NVX_COMMON_API void nvx_tls_key_operation_complete_with_error(struct nvx_tls_key_operation *operation, int error_code);
NVX_COMMON_API struct nvx_byte_cursor nvx_tls_key_operation_get_input(const struct nvx_tls_key_operation *operation);
NVX_COMMON_API enum nvx_tls_key_operation_type nvx_tls_key_operation_get_type(
    const struct nvx_tls_key_operation *operation);
NVX_COMMON_API enum nvx_tls_signature_algorithm nvx_tls_key_operation_get_signature_algorithm(
    const struct nvx_tls_key_operation *operation);
NVX_COMMON_API enum nvx_tls_hash_algorithm nvx_tls_key_operation_get_digest_algorithm(
    const struct nvx_tls_key_operation *operation);
NVX_COMMON_API const char *nvx_tls_hash_algorithm_str(enum nvx_tls_hash_algorithm hash);
NVX_COMMON_API const char *nvx_tls_signature_algorithm_str(enum nvx_tls_signature_algorithm signature);
NVX_COMMON_API const char *nvx_tls_key_operation_type_str(enum nvx_tls_key_operation_type operation_type);
NVX_COMMON_API const char *nvx_tls_version_to_string(enum nvx_tls_versions version);

NVX_COMMON_API struct nvx_custom_key_op_handler *nvx_custom_key_op_handler_acquire(
    struct nvx_custom_key_op_handler *key_op_handler);
NVX_COMMON_API struct nvx_custom_key_op_handler *nvx_custom_key_op_handler_release(
    struct nvx_custom_key_op_handler *key_op_handler);
NVX_COMMON_API void nvx_custom_key_op_handler_perform_operation(
    struct nvx_custom_key_op_handler *key_op_handler,
    struct nvx_tls_key_operation *operation);

/* Errors and the state shared by TLS handlers. */
NVX_COMMON_API bool nvx_error_code_is_tls(int error_code);
/* Comes before nvx_on_drive_tls_negotiation and nvx_on_tls_negotiation_completed, which receive
   only the shared structure and so depend on the handler and timeout put there. */
NVX_COMMON_API void nvx_tls_channel_handler_shared_init(
    struct nvx_tls_channel_handler_shared *tls_handler_shared,
    struct nvx_channel_handler *handler,
    struct nvx_tls_connection_options *options);
NVX_COMMON_API void nvx_tls_channel_handler_shared_clean_up(struct nvx_tls_channel_handler_shared *tls_handler_shared);
NVX_COMMON_API void nvx_on_drive_tls_negotiation(struct nvx_tls_channel_handler_shared *tls_handler_shared);
NVX_COMMON_API void nvx_on_tls_negotiation_completed(
    struct nvx_tls_channel_handler_shared *tls_handler_shared,
    int error_code);

/* Library set-up: the back end is chosen once per process from NVX_CRT_USE_NON_FIPS_TLS_13. */
NVX_COMMON_API void nvx_tls_init_vtable(void);
/* Needs nvx_tls_init_vtable to have run, because until a back end is chosen there is no table
   through which to reach its init_static_state. */
NVX_COMMON_API int nvx_tls_init_static_state(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_tls_clean_up_static_state(void);
NVX_COMMON_API void nvx_io_tracing_init(void);

NVX_EXTERN_C_END

#endif
