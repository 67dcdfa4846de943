/* The configuration a TLS endpoint is created with, shared by any number of connections. */
#ifndef VRIX_CONFIG_H
#define VRIX_CONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vrix/vrix_array.h"
#include "vrix/vrix_blob.h"
#include "vrix/vrix_map.h"
#include "vrix/vrix_x509_validator.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the settings object that connections point to, together with the callback types and the
   functions that fill it. An application creates a config, sets its policies, certificates, clocks
   and callbacks, and then attaches it to connections. Because connections share the object, a
   later change reaches all of them. Several settings, such as client authentication, host
   verification and early data size, can be overridden on a single connection. A config carries no
   reference count here, so it has to outlive the connections that use it. */
struct vrix_connection;
struct vrix_security_policy;
struct vrix_cert_chain_and_key;
struct vrix_dh_params;
struct stack_st_ASN1_OBJECT;

/* The server is 0, so zeroed memory reads as a server; compare against the names rather than
   testing for truth. */
typedef enum {
    VRIX_SERVER = 0,
    VRIX_CLIENT = 1
} vrix_mode;

/* The values are not ordered by strictness, since OPTIONAL is 2 and REQUIRED is 1. Compare for
   equality, never with less-than or greater-than. */
typedef enum {
    VRIX_CERT_AUTH_NONE = 0,
    VRIX_CERT_AUTH_REQUIRED = 1,
    VRIX_CERT_AUTH_OPTIONAL = 2
} vrix_cert_auth_type;

/* Failing on warnings is the zero value, so a zero-filled config gets the stricter behavior. */
typedef enum {
    VRIX_ALERT_FAIL_ON_WARNINGS = 0,
    VRIX_ALERT_IGNORE_WARNINGS = 1
} vrix_alert_behavior;

/* In non-blocking mode the callback may return before its work is finished, and the application
   reports completion with vrix_client_hello_cb_done. */
typedef enum {
    VRIX_CLIENT_HELLO_CB_BLOCKING = 0,
    VRIX_CLIENT_HELLO_CB_NONBLOCKING = 1
} vrix_client_hello_cb_mode;

typedef enum {
    VRIX_ASYNC_PKEY_VALIDATION_FAST = 0,
    VRIX_ASYNC_PKEY_VALIDATION_STRICT = 1
} vrix_async_pkey_validation_mode;

/* Records which side has to free the certificate objects. A config has one such value for all its
   certificates, so objects of both kinds could not be told apart at release: one kind would leak
   or be freed twice. */
typedef enum {
    VRIX_CERT_OWNERSHIP_NONE = 0,
    VRIX_CERT_OWNERSHIP_APPLICATION = 1,
    VRIX_CERT_OWNERSHIP_LIBRARY = 2
} vrix_cert_ownership;

/* These are the wire codes of the max_fragment_length extension and must not be renumbered. Code n
   stands for 2^(8+n) bytes: 1 gives 2^9 = 512 and 4 gives 2^12 = 4096. */
typedef enum {
    VRIX_TLS_MAX_FRAG_LEN_EXT_NONE = 0,
    VRIX_TLS_MAX_FRAG_LEN_512 = 1,
    VRIX_TLS_MAX_FRAG_LEN_1024 = 2,
    VRIX_TLS_MAX_FRAG_LEN_2048 = 3,
    VRIX_TLS_MAX_FRAG_LEN_4096 = 4
} vrix_max_frag_len;

typedef enum {
    VRIX_VERIFY_AFTER_SIGN_DISABLED = 0,
    VRIX_VERIFY_AFTER_SIGN_ENABLED = 1
} vrix_verify_after_sign;

typedef enum {
    VRIX_SERIALIZED_CONN_NONE = 0,
    VRIX_SERIALIZED_CONN_V1 = 1
} vrix_serialization_version;

/* Sizes the per-type arrays here and in the connection's handshake parameters, so a key type used
   as an index must be 0 to 3. */
#define VRIX_CERT_TYPE_COUNT 4
/* vrix_config_wipe_expired_ticket_crypto_keys takes its index as int8_t, which reaches only 127; a
   limit above 128 would need a wider type there. */
#define VRIX_MAX_TICKET_KEYS 48
#define VRIX_TICKET_KEY_NAME_LEN 16
#define VRIX_AES256_GCM_KEY_LEN 32
#define VRIX_TICKET_AAD_IMPLICIT_LEN 12
/* The TLS limit on the plaintext of one record, 2^14 bytes. */
#define VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH 16384
#define VRIX_MIN_SEND_BUFFER_SIZE 1034

/* The time goes to the out parameter in nanoseconds, and the return value carries only the status. */
typedef int (*vrix_clock_time_nanoseconds)(void *context, uint64_t *nanoseconds);
/* host_name comes with an explicit length, so an implementation should compare by length and not
   count on a terminator. */
typedef uint8_t (*vrix_verify_host_fn)(const char *host_name, size_t host_name_len, void *data);
/* The time to live is in seconds, while the config keeps its lifetimes in nanoseconds. */
typedef int (*vrix_cache_store_callback)(struct vrix_connection *conn, void *ctx, uint64_t ttl_in_seconds,
                                         const void *key, uint64_t key_size, const void *value, uint64_t value_size);
/* value_size is a pointer, unlike in the store callback, so that the callback can report how long
   the found entry is. */
typedef int (*vrix_cache_retrieve_callback)(struct vrix_connection *conn, void *ctx, const void *key,
                                            uint64_t key_size, void *value, uint64_t *value_size);
typedef int (*vrix_cache_delete_callback)(struct vrix_connection *conn, void *ctx, const void *key,
                                          uint64_t key_size);
typedef int (*vrix_client_hello_fn)(struct vrix_connection *conn, void *ctx);
/* Stands in for callbacks whose parameters are not spelled out here. C lets a function pointer be
   stored under another function type, but it must be converted back to its true type before the
   call, or the behavior is undefined. */
typedef int (*vrix_generic_callback)(void);
typedef int (*vrix_async_offload_cb)(struct vrix_connection *conn, void *op, void *ctx);
typedef int (*vrix_async_pkey_fn)(struct vrix_connection *conn, void *op);
/* Settles which certificate is kept when two of them claim the same name; the name is passed with
   its length. */
typedef struct vrix_cert_chain_and_key *(*vrix_cert_tiebreak_callback)(struct vrix_cert_chain_and_key *existing,
                                                                       struct vrix_cert_chain_and_key *candidate,
                                                                       uint8_t *name, uint32_t name_len);

/* The connection embeds one of these, fills it as the handshake runs and delivers it once. The
   text members are pointers, so copying the struct does not copy the strings. */
struct vrix_event_handshake {
    int protocol_version;
    const char *cipher;
    const char *group;
    const char *security_policy;
    uint64_t negotiate_duration;
    uint64_t start;
    uint64_t end;
    int error;
};

struct vrix_event_checkpoint {
    const char *name;
    uint8_t mode;
    uint64_t timestamp;
};

typedef int (*vrix_event_handshake_callback)(struct vrix_connection *conn, void *subscriber,
                                             struct vrix_event_handshake *event);
typedef int (*vrix_event_checkpoint_callback)(struct vrix_connection *conn, void *subscriber,
                                              struct vrix_event_checkpoint *event);

/* One ticket key: the record the ticket-key store keeps, 72 bytes. */
struct vrix_ticket_key {
    uint8_t key_name[VRIX_TICKET_KEY_NAME_LEN];
    uint8_t aes_key[VRIX_AES256_GCM_KEY_LEN];
    uint8_t implicit_aad[VRIX_TICKET_AAD_IMPLICIT_LEN];
    /* The arrays above end at byte 60 (16 + 32 + 12). Eight-byte alignment moves this field to 64,
       so 4 bytes of padding precede it and the record comes to 72. */
    uint64_t intro_timestamp;
};

/* The leading flags are adjacent bit-fields sharing storage, so writing one rewrites its
   neighbours. Two threads setting different flags still race, so finish configuring before
   connections on other threads use the object. */
struct vrix_config {
    unsigned tls12_sideline_enabled : 1;
    unsigned use_tickets : 1;
    unsigned quic_enabled : 1;
    unsigned default_certs_are_explicit : 1;
    unsigned use_session_cache : 1;
    unsigned accept_mfl : 1;
    unsigned check_ocsp : 1;
    unsigned disable_x509_time_verification : 1;
    unsigned disable_x509_intent_verification : 1;
    unsigned disable_x509_verification : 1;
    /* Needed beside max_verify_cert_chain_depth, because a plain uint16_t has no spare value to
       mean that no limit was chosen. */
    unsigned max_verify_depth_set : 1;
    unsigned cert_req_dss_legacy_compat_enabled : 1;
    unsigned is_rsa_cert_configured : 1;
    unsigned no_signing_key : 1;
    unsigned verify_after_sign : 1;
    unsigned npn_supported : 1;
    unsigned recv_multi_record : 1;
    /* Kept apart from the library's own request in the next bit, so that the two reasons for
       asking can be told apart. */
    unsigned ocsp_status_requested_by_user : 1;
    unsigned ocsp_status_requested_by_vrix : 1;
    unsigned ktls_tls13_enabled : 1;
    /* Tells a max_blinding the application chose from the default, whatever its value. */
    unsigned custom_blinding_set : 1;
    unsigned ticket_forward_secrecy : 1;

    struct vrix_dh_params *dhparams;
    /* Maps a host name to its certificates by key type. vrix_find_cert_matches queries such a map,
       once for the exact name and once for the wildcard form. */
    struct vrix_map *domain_name_to_cert_map;
    struct vrix_cert_chain_and_key *default_certs_by_type[VRIX_CERT_TYPE_COUNT];
    struct vrix_blob application_protocols;
    /* Wall time can be compared with calendar dates such as certificate validity, but it may jump.
       Elapsed time is therefore measured with the separate monotonic clock. */
    vrix_clock_time_nanoseconds wall_clock;
    vrix_clock_time_nanoseconds monotonic_clock;
    const struct vrix_security_policy *security_policy;
    void *sys_clock_ctx;
    void *monotonic_clock_ctx;

    vrix_client_hello_fn client_hello_cb;
    vrix_client_hello_cb_mode client_hello_cb_mode;
    uint32_t max_blinding;
    void *client_hello_cb_ctx;

    /* Stored in nanoseconds but set in seconds: 7200 s becomes 7,200,000,000,000. A uint64_t holds
       about 18.4 billion seconds in this unit, and larger inputs would overflow the conversion. */
    uint64_t session_state_lifetime_in_nanos;
    struct vrix_array *ticket_keys;
    /* A ticket key first both encrypts and decrypts for this long, and then only decrypts for the
       following period, so tickets issued late in the first phase can still be opened. */
    uint64_t encrypt_decrypt_key_lifetime_in_nanos;
    uint64_t decrypt_key_lifetime_in_nanos;

    vrix_cache_store_callback cache_store;
    void *cache_store_data;
    vrix_cache_retrieve_callback cache_retrieve;
    void *cache_retrieve_data;
    vrix_cache_delete_callback cache_delete;
    void *cache_delete_data;

    uint32_t ct_type;
    /* VRIX_CERT_AUTH_NONE is 0 and also a real choice, so the type field alone cannot show whether
       the application set it. */
    uint8_t client_cert_auth_type_overridden;
    vrix_cert_auth_type client_cert_auth_type;
    vrix_alert_behavior alert_behavior;
    vrix_verify_host_fn verify_host_fn;
    void *data_for_verify_host;
    unsigned allow_ip_in_cn : 1;

    vrix_generic_callback crl_lookup_cb;
    void *crl_lookup_ctx;
    vrix_generic_callback cert_validation_cb;
    void *cert_validation_ctx;
    struct stack_st_ASN1_OBJECT *custom_x509_extension_oids;
    vrix_cert_tiebreak_callback cert_tiebreak_cb;

    /* This is the extension code and the next field a byte count: code 2 corresponds to 1024
       bytes. */
    uint8_t mfl_code;
    uint16_t max_fragment_length;
    uint8_t initial_tickets_to_send;
    struct vrix_x509_trust_store trust_store;
    uint16_t max_verify_cert_chain_depth;

    vrix_async_offload_cb async_offload_cb;
    uint32_t async_offload_allowed_ops;
    void *async_offload_ctx;
    vrix_async_pkey_fn async_pkey_cb;

    vrix_generic_callback psk_selection_cb;
    void *psk_selection_ctx;
    vrix_generic_callback key_log_cb;
    void *key_log_ctx;
    vrix_generic_callback session_ticket_cb;
    void *session_ticket_ctx;
    vrix_generic_callback cert_request_cb;
    void *cert_request_cb_ctx;

    vrix_generic_callback early_data_cb;
    /* A connection whose server_max_early_data_size_overridden is set uses its own limit instead
       of this one. */
    uint32_t server_max_early_data_size;
    int psk_mode;

    vrix_async_pkey_validation_mode async_pkey_validation_mode;
    void *subscriber;
    vrix_event_handshake_callback on_handshake_event;
    vrix_event_checkpoint_callback timing_checkpoint_cb;
    void *context;
    vrix_cert_ownership cert_ownership;
    uint32_t send_buffer_size_override;
    void *renegotiate_request_ctx;
    vrix_generic_callback renegotiate_request_cb;
    vrix_serialization_version serialized_connection_version;
    struct vrix_blob cert_authorities;
};

struct vrix_config *vrix_config_new(void);
struct vrix_config *vrix_config_new_minimal(void);
/* Works on a struct that already exists, as its counterpart vrix_config_cleanup does, which suits
   configs in static storage; vrix_config_free is for configs obtained from the constructors. */
int vrix_config_init(struct vrix_config *config);
int vrix_config_cleanup(struct vrix_config *config);
int vrix_config_free(struct vrix_config *config);
/* Takes the address of the caller's pointer, so that the pointer itself can be cleared along with
   the config. */
int vrix_config_ptr_free(struct vrix_config **config);
int vrix_config_defaults_init(void);
int vrix_wipe_static_configs(void);
struct vrix_config *vrix_fetch_default_config(void);
int vrix_config_set_unsafe_for_testing(struct vrix_config *config);

int vrix_config_set_client_auth_type(struct vrix_config *config, vrix_cert_auth_type client_auth_type);
int vrix_config_get_client_auth_type(struct vrix_config *config, vrix_cert_auth_type *client_auth_type);
int vrix_config_set_ct_support_level(struct vrix_config *config, uint32_t level);
int vrix_config_set_alert_behavior(struct vrix_config *config, vrix_alert_behavior behavior);
int vrix_config_set_verify_host_callback(struct vrix_config *config, vrix_verify_host_fn fn, void *data);
int vrix_config_set_wall_clock(struct vrix_config *config, vrix_clock_time_nanoseconds clock_fn, void *ctx);
int vrix_config_set_monotonic_clock(struct vrix_config *config, vrix_clock_time_nanoseconds clock_fn, void *ctx);
int vrix_config_set_cache_store_callback(struct vrix_config *config, vrix_cache_store_callback cb, void *data);
int vrix_config_set_cache_retrieve_callback(struct vrix_config *config, vrix_cache_retrieve_callback cb, void *data);
int vrix_config_set_cache_delete_callback(struct vrix_config *config, vrix_cache_delete_callback cb, void *data);
int vrix_config_set_client_hello_cb(struct vrix_config *config, vrix_client_hello_fn cb, void *ctx);
int vrix_config_set_client_hello_cb_mode(struct vrix_config *config, vrix_client_hello_cb_mode mode);
/* Three separate controls: this one makes a client request a size by its code, the next lets a
   server agree to such a request, and the third sets the endpoint's own limit in bytes. */
int vrix_config_send_max_fragment_length(struct vrix_config *config, vrix_max_frag_len mfl_code);
int vrix_config_accept_max_fragment_length(struct vrix_config *config);
int vrix_config_set_max_fragment_length(struct vrix_config *config, uint16_t length);
int vrix_config_set_session_state_lifetime(struct vrix_config *config, uint64_t lifetime_in_secs);
int vrix_config_set_session_tickets_onoff(struct vrix_config *config, uint8_t enabled);
int vrix_config_set_session_cache_onoff(struct vrix_config *config, uint8_t enabled);
int vrix_config_set_ticket_encrypt_decrypt_key_lifetime(struct vrix_config *config, uint64_t lifetime_in_secs);
int vrix_config_set_ticket_decrypt_key_lifetime(struct vrix_config *config, uint64_t lifetime_in_secs);
/* key, unlike name, is not const, so pass writable memory. The introduction time is in seconds
   since the epoch, not in the nanoseconds the clocks return. */
int vrix_config_add_ticket_crypto_key(struct vrix_config *config, const uint8_t *name, uint32_t name_len,
                                      uint8_t *key, uint32_t key_len, uint64_t intro_time_in_seconds_from_epoch);
int vrix_config_require_ticket_forward_secrecy(struct vrix_config *config, bool enabled);
int vrix_config_set_cert_request_callback(struct vrix_config *config, vrix_generic_callback cb, void *ctx);
int vrix_config_enable_cert_req_dss_legacy_compat(struct vrix_config *config);
int vrix_config_set_psk_selection_callback(struct vrix_config *config, vrix_generic_callback cb, void *ctx);
int vrix_config_set_key_log_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx);
int vrix_config_set_async_pkey_callback(struct vrix_config *config, vrix_async_pkey_fn fn);
int vrix_config_set_async_offload_callback(struct vrix_config *config, uint32_t allow_list, vrix_async_offload_cb fn,
                                           void *ctx);
int vrix_config_set_async_pkey_validation_mode(struct vrix_config *config, vrix_async_pkey_validation_mode mode);
int vrix_config_set_ctx(struct vrix_config *config, void *ctx);
int vrix_config_get_ctx(struct vrix_config *config, void **ctx);
int vrix_config_set_send_buffer_size(struct vrix_config *config, uint32_t size);
int vrix_config_set_verify_after_sign(struct vrix_config *config, vrix_verify_after_sign mode);
int vrix_config_set_renegotiate_request_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx);
int vrix_config_set_serialization_version(struct vrix_config *config, vrix_serialization_version version);
int vrix_config_set_npn(struct vrix_config *config, uint8_t enable);
int vrix_config_set_crl_lookup_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx);
int vrix_config_set_recv_multi_record(struct vrix_config *config, bool enabled);
int vrix_config_set_cert_validation_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx);
int vrix_config_set_max_blinding_delay(struct vrix_config *config, uint32_t seconds);
int vrix_config_set_subscriber(struct vrix_config *config, void *subscriber);
int vrix_config_set_handshake_event(struct vrix_config *config, vrix_event_handshake_callback callback);
int vrix_config_set_timing_checkpoint_cb(struct vrix_config *config, vrix_event_checkpoint_callback callback);
int vrix_config_get_supported_groups(struct vrix_config *config, uint16_t *groups, uint16_t groups_count_max,
                                     uint16_t *groups_count);

/* Reads the time through the configured callback and its context, so code that needs the time
   should call this and respect an application's own clock. */
int vrix_config_wall_clock(struct vrix_config *config, uint64_t *output);
int vrix_config_monotonic_clock(struct vrix_config *config, uint64_t *output);
int vrix_config_init_session_ticket_keys(struct vrix_config *config);
int vrix_config_free_session_ticket_keys(struct vrix_config *config);

/* Certificates and trust. */
int vrix_config_get_num_default_certs(const struct vrix_config *config);
/* Meaningful only with exactly one default certificate; vrix_config_get_num_default_certs gives
   the count. */
struct vrix_cert_chain_and_key *vrix_config_get_single_default_cert(struct vrix_config *config);
int vrix_config_add_cert_chain_and_key(struct vrix_config *config, const char *cert_chain_pem,
                                       const char *private_key_pem);
/* Adds a chain without its private key, so signatures have to come from elsewhere, such as the
   async_pkey_cb callback. The PEM is counted, not terminated as in the call above. */
int vrix_config_add_cert_chain(struct vrix_config *config, uint8_t *cert_chain_pem, uint32_t cert_chain_pem_size);
int vrix_config_add_cert_chain_and_key_to_store(struct vrix_config *config, struct vrix_cert_chain_and_key *cert);
/* The config has one default slot per key type, so no more than 4 certificates can serve, each of
   a different type. */
int vrix_config_set_cert_chain_and_key_defaults(struct vrix_config *config, struct vrix_cert_chain_and_key **certs,
                                                uint32_t count);
int vrix_config_free_cert_chain_and_key(struct vrix_config *config);
int vrix_config_build_domain_name_to_cert_map(struct vrix_config *config, struct vrix_cert_chain_and_key *cert);
int vrix_config_set_extension_data(struct vrix_config *config, int type, const uint8_t *data, uint32_t length);
int vrix_config_set_cert_tiebreak_callback(struct vrix_config *config, vrix_cert_tiebreak_callback cb);
int vrix_config_load_system_certs(struct vrix_config *config);
/* Call this before adding CAs when only those should count, since system certificates may already
   be loaded and additions do not replace them. */
int vrix_config_wipe_trust_store(struct vrix_config *config);
int vrix_config_add_pem_to_trust_store(struct vrix_config *config, const char *pem);
int vrix_config_set_verification_ca_location(struct vrix_config *config, const char *ca_pem_filename,
                                             const char *ca_dir);
/* This switch and the two after it are one-way: no function declared here turns a check back on.
   The narrower two drop only the validity-time or the intended-use check. */
int vrix_config_disable_x509_verification(struct vrix_config *config);
int vrix_config_disable_x509_time_verification(struct vrix_config *config);
int vrix_config_disable_x509_intent_verification(struct vrix_config *config);
int vrix_config_allow_ip_in_cn(struct vrix_config *config);
int vrix_config_set_max_cert_chain_depth(struct vrix_config *config, uint16_t max_depth);
int vrix_config_set_check_stapled_ocsp_response(struct vrix_config *config, uint8_t check_ocsp);
int vrix_config_set_status_request_type(struct vrix_config *config, int type);
int vrix_config_add_dhparams(struct vrix_config *config, const char *dhparams_pem);
int vrix_config_free_dhparams(struct vrix_config *config);
int vrix_config_add_custom_x509_extension(struct vrix_config *config, const uint8_t *extension_oid,
                                          uint32_t extension_oid_len);
int vrix_config_free_custom_x509_extensions(struct vrix_config *config);
/* Takes the policy as an argument and the config as const, so certificates can be checked against
   a policy before the config adopts it. */
int vrix_config_validate_loaded_certificates(const struct vrix_config *config,
                                              const struct vrix_security_policy *policy);

/* Ticket keys. */
int vrix_config_store_ticket_key(struct vrix_config *config, struct vrix_ticket_key *key);
/* Every slot below VRIX_MAX_TICKET_KEYS (48) fits in int8_t, and negative values lie outside the
   range of slots. */
int vrix_config_wipe_expired_ticket_crypto_keys(struct vrix_config *config, int8_t expired_key_index);

/* Library switches. */
bool vrix_use_default_tls13_config(void);
/* Takes no config, so it changes the whole process; a test that calls it should undo it with
   vrix_disable_tls13_in_test, or later tests inherit the setting. */
int vrix_enable_tls13_in_test(void);
int vrix_disable_tls13_in_test(void);
bool vrix_is_in_fips_mode(void);

#ifdef __cplusplus
}
#endif

#endif
