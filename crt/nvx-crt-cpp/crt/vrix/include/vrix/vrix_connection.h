/* One TLS endpoint, client or server, from creation to release. */
#ifndef VRIX_CONNECTION_H
#define VRIX_CONNECTION_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_x509_validator.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_security_policy;
struct vrix_cipher_preferences;
struct vrix_kem_preferences;
struct vrix_signature_preferences;
struct vrix_ecc_preferences;
struct vrix_signature_scheme;
struct vrix_cert_chain_and_key;
struct vrix_dh_params;
struct vrix_async_offload_op;
struct evp_pkey_st;

typedef enum {
    VRIX_ENCRYPTED = 0,
    VRIX_PLAINTEXT = 1
} vrix_record_status;

typedef enum {
    VRIX_SSLv2 = 20,
    VRIX_SSLv3 = 30,
    VRIX_TLS10 = 31,
    VRIX_TLS11 = 32,
    VRIX_TLS12 = 33,
    VRIX_TLS13 = 34,
    VRIX_UNKNOWN_PROTOCOL_VERSION = 0
} vrix_tls_version;

#define VRIX_HIGHEST_PROTOCOL_VERSION VRIX_TLS13

typedef enum {
    VRIX_BUILT_IN_BLINDING = 0,
    VRIX_SELF_SERVICE_BLINDING = 1
} vrix_blinding;

typedef enum {
    VRIX_NOT_BLOCKED = 0,
    VRIX_BLOCKED_ON_READ = 1,
    VRIX_BLOCKED_ON_WRITE = 2,
    VRIX_BLOCKED_ON_APPLICATION_INPUT = 3,
    VRIX_BLOCKED_ON_EARLY_DATA = 4
} vrix_blocked_status;
#define VRIX_BLOCKED_ON_APPLICATION_DATA VRIX_BLOCKED_ON_EARLY_DATA

typedef enum {
    VRIX_IO_WRITABLE = 0,
    VRIX_IO_READABLE = 1,
    VRIX_IO_FULL_DUPLEX = 2,
    VRIX_IO_CLOSED = 3
} vrix_io_status;

typedef enum {
    VRIX_SNI_NONE = 1,
    VRIX_SNI_EXACT_MATCH = 2,
    VRIX_SNI_WILDCARD_MATCH = 3,
    VRIX_SNI_NO_MATCH = 4
} vrix_cert_sni_match;

typedef enum {
    VRIX_TLS_HASH_NONE = 0,
    VRIX_TLS_HASH_MD5 = 1,
    VRIX_TLS_HASH_SHA1 = 2,
    VRIX_TLS_HASH_SHA224 = 3,
    VRIX_TLS_HASH_SHA256 = 4,
    VRIX_TLS_HASH_SHA384 = 5,
    VRIX_TLS_HASH_SHA512 = 6,
    VRIX_TLS_HASH_MD5_SHA1 = 224
} vrix_tls_hash_algorithm;

typedef enum {
    VRIX_TLS_SIGNATURE_ANONYMOUS = 0,
    VRIX_TLS_SIGNATURE_RSA = 1,
    VRIX_TLS_SIGNATURE_ECDSA = 3,
    VRIX_TLS_SIGNATURE_MLDSA = 9,
    VRIX_TLS_SIGNATURE_RSA_PSS_RSAE = 224,
    VRIX_TLS_SIGNATURE_RSA_PSS_PSS = 225
} vrix_tls_signature_algorithm;

typedef int (*vrix_send_fn)(void *io_context, const uint8_t *buf, uint32_t len);
typedef int (*vrix_recv_fn)(void *io_context, uint8_t *buf, uint32_t len);
typedef ssize_t (*vrix_ktls_sendmsg_fn)(void *io_context, const void *msg);
typedef ssize_t (*vrix_ktls_recvmsg_fn)(void *io_context, void *msg);
struct vrix_connection;
typedef int (*vrix_secret_cb)(void *context, struct vrix_connection *conn, uint32_t secret_type,
                              uint8_t *secret, uint8_t secret_size);
typedef int (*vrix_setsockopt_fn)(int fd, int level, int optname, const void *optval, uint32_t optlen);

#define VRIX_TLS_SECRET_LEN 48
#define VRIX_TLS_RANDOM_DATA_LEN 32
#define VRIX_TLS13_SECRET_MAX_LEN 48
#define VRIX_TLS_SESSION_ID_MAX_LEN 32
#define VRIX_TLS_RECORD_HEADER_LENGTH 5
#define VRIX_ALERT_LENGTH 2
#define VRIX_MAX_SERVER_NAME 255
#define VRIX_APPLICATION_PROTOCOL_MAX_LEN 255
#define VRIX_TLS_MAXIMUM_RECORD_LENGTH 17413
#define VRIX_TLS_SESSION_TICKET_EXT_DATA_LEN 138
#define VRIX_DEFAULT_FRAGMENT_LENGTH 8087
#define VRIX_TLS13_SERVER_KEYING_MATERIAL_LIFETIME 604800
#define VRIX_TLS_MAX_FRAG_LEN_EXT_COUNT 5
#define VRIX_TLS_PROTECTED_FRAGMENT_OVERHEAD_PRE_NEGOTIATION 1029
#define VRIX_TLS13_PROTECTED_FRAGMENT_OVERHEAD 261
#define VRIX_LOW_LATENCY_FRAGMENT_LENGTH 1435
#define VRIX_MAX_DYNAMIC_RECORD_THRESHOLD (8u * 1024u * 1024u)

struct vrix_ecc_evp_params {
    const struct vrix_ecc_named_curve *negotiated_curve;
    struct evp_pkey_st *evp_pkey;
};

struct vrix_kem_group_params {
    const struct vrix_kem_group *kem_group;
    struct vrix_kem_params kem_params;
    struct vrix_ecc_evp_params ecc_params;
};

struct vrix_kex_parameters {
    struct vrix_dh_params *server_dh_params;
    struct vrix_ecc_evp_params server_ecc_evp_params;
    struct vrix_ecc_evp_params client_ecc_evp_params;
    struct vrix_kem_group_params server_kem_group_params;
    struct vrix_kem_group_params client_kem_group_params;
    struct vrix_kem_params kem_params;
    /* The ClientKeyExchange message, kept for the hybrid master secret. */
    struct vrix_blob client_key_exchange_message;
    /* The client's TLS 1.2 post-quantum KEM ids, a view into its ClientHello. */
    struct vrix_blob client_pq_kem_extension;
};

/* The most curves a preference list holds. */
#define VRIX_MAX_PREFERRED_CURVES 8

struct vrix_handshake_parameters {
    struct vrix_pkey server_public_key;
    struct vrix_pkey client_public_key;
    struct vrix_blob client_cert_chain;
    const struct vrix_signature_scheme *server_cert_sig_scheme;
    const struct vrix_signature_scheme *client_cert_sig_scheme;
    struct vrix_sig_scheme_list peer_sig_scheme_list;
    struct vrix_cert_chain_and_key *our_chain_and_key;
    uint8_t exact_sni_match_exists;
    uint8_t wildcard_sni_match_exists;
    /* The certificates registered for the requested server name, or for its wildcard form, by
     * key type. */
    struct vrix_cert_chain_and_key *exact_sni_matches[VRIX_CERT_TYPE_COUNT];
    struct vrix_cert_chain_and_key *wildcard_sni_matches[VRIX_CERT_TYPE_COUNT];
    /* The peer's supported_groups, each at its position in our own preference lists. */
    const struct vrix_ecc_named_curve *mutually_supported_curves[VRIX_MAX_PREFERRED_CURVES];
    const struct vrix_kem_group *mutually_supported_kem_groups[VRIX_KEM_GROUPS_COUNT];
    /* A server that could not negotiate TLS 1.3 and continued at TLS 1.2. */
    unsigned sidelined_to_tls12 : 1;
    /* The key type of the client certificate: the own one on a client, the peer's on a server. */
    int client_cert_pkey_type;
};

struct vrix_secrets {
    uint8_t master_secret[VRIX_TLS_SECRET_LEN];
    uint8_t client_random[VRIX_TLS_RANDOM_DATA_LEN];
    uint8_t server_random[VRIX_TLS_RANDOM_DATA_LEN];
    /* Which TLS 1.3 extract secret `extract_secret` holds: 0 none, 1 early, 2 handshake, 3 master. */
    uint8_t extract_secret_type;
    uint8_t extract_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t client_early_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t client_handshake_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t server_handshake_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t client_app_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t server_app_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t resumption_master_secret[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t exporter_master_secret[VRIX_TLS13_SECRET_MAX_LEN];
};

struct vrix_client_hello {
    /* The body as received, the random zeroed once parsed; the views below point into it. */
    struct vrix_blob raw_message;
    uint8_t random[VRIX_TLS_RANDOM_DATA_LEN];
    struct vrix_parsed_extensions_list extensions;
    struct vrix_blob cipher_suites;
    struct vrix_blob session_id;
    struct vrix_blob compression_methods;
    uint8_t legacy_version;
    /* client_version exactly as the hello carried it: an RSA pre-master secret repeats it. */
    uint8_t legacy_version_wire[2];
    /* The version of the first record header the connection read, kept once. */
    uint8_t legacy_record_version;
    unsigned record_version_recorded : 1;
    unsigned callback_invoked : 1;
    unsigned callback_async_blocked : 1;
    unsigned callback_async_done : 1;
    unsigned parsed : 1;
    unsigned sslv2 : 1;
    /* Made by vrix_client_hello_parse_message, not embedded in a connection. */
    unsigned alloced : 1;
};

struct vrix_post_handshake {
    /* One message: normally over header_in_data, grown into an allocation only when a client
     * must buffer a body that spans records. */
    struct vrix_stuffer in;
    uint8_t header_in_data[4];
};

/* Early data a client offered, handed to the server's early-data callback: the application
 * accepts or rejects through it, then or later. */
struct vrix_offered_early_data {
    struct vrix_connection *conn;
};

struct vrix_connection {
    /* flags */
    unsigned corked_io : 1;
    unsigned quic_enabled : 1;
    unsigned server_name_used : 1;
    unsigned write_fd_broken : 1;
    unsigned managed_send_io : 1;
    unsigned managed_recv_io : 1;
    unsigned psk_mode_overridden : 1;
    unsigned multirecord_send : 1;
    unsigned dynamic_buffers : 1;
    unsigned ktls_send_enabled : 1;
    unsigned ktls_recv_enabled : 1;
    unsigned request_ocsp_status : 1;
    unsigned x509_intent_verification_disabled : 1;
    unsigned recv_buffering : 1;
    unsigned secure_renegotiation : 1;
    unsigned ems_negotiated : 1;
    unsigned ec_point_formats : 1;
    unsigned client_session_resumed : 1;
    unsigned npn_negotiated : 1;
    unsigned actual_protocol_version_established : 1;
    /* Set while vrix_recv runs, to catch a nested call on the same connection. */
    unsigned recv_in_use : 1;

    struct vrix_config *config;
    const struct vrix_security_policy *security_policy_override;
    void *context;
    vrix_send_fn send;
    vrix_recv_fn recv;
    void *send_io_context;
    void *recv_io_context;
    vrix_mode mode;

    vrix_blinding blinding;
    uint64_t write_timer;
    uint64_t delay;

    uint8_t session_id[VRIX_TLS_SESSION_ID_MAX_LEN];
    uint8_t session_id_len;

    uint8_t client_protocol_version;
    uint8_t server_protocol_version;
    uint8_t actual_protocol_version;
    /* The version of the session a client resumes by session id. */
    uint8_t resume_protocol_version;

    struct vrix_crypto_parameters *initial;
    struct vrix_crypto_parameters *secure;
    struct vrix_secrets secrets;
    struct vrix_crypto_parameters *client;
    struct vrix_crypto_parameters *server;

    struct vrix_kex_parameters kex_params;
    struct vrix_handshake_parameters handshake_params;
    struct vrix_psk_parameters psk_params;
    struct vrix_prf_working_space *prf_space;

    uint8_t client_cert_auth_type_overridden;
    vrix_cert_auth_type client_cert_auth_type;

    uint8_t header_in_data[VRIX_TLS_RECORD_HEADER_LENGTH];
    struct vrix_stuffer header_in;
    struct vrix_stuffer buffer_in;
    struct vrix_stuffer in;
    struct vrix_stuffer out;
    /* Whether `in` holds a decrypted record not yet used up. */
    uint8_t in_status;

    uint8_t alert_in_data[VRIX_ALERT_LENGTH];
    struct vrix_stuffer alert_in;
    uint8_t reader_alert_out;
    uint8_t reader_warning_out;
    unsigned alert_sent : 1;
    vrix_atomic_flag close_notify_received;
    vrix_atomic_flag close_notify_queued;
    vrix_atomic_flag error_alert_received;

    /* Extensions by internal id: requests this side sent, requests and responses received. */
    uint8_t extension_requests_sent[3];
    uint8_t extension_requests_received[3];
    uint8_t extension_responses_received[3];

    struct vrix_handshake handshake;

    uint16_t max_outgoing_fragment_length;
    uint32_t dynamic_record_resize_threshold;
    uint16_t dynamic_record_timeout_threshold;
    uint8_t negotiated_mfl_code;
    /* The send path: bytes of the current request already protected into records (kept across a
     * blocked call), the re-entry guard, and the burst state of dynamic record sizing. */
    int64_t request_bytes_taken;
    uint8_t send_busy;
    uint64_t burst_bytes_sent;
    uint64_t last_write_time;

    uint64_t wire_bytes_in;
    uint64_t wire_bytes_out;
    uint64_t early_data_bytes;

    vrix_atomic_flag read_closed;
    vrix_atomic_flag write_closed;

    char server_name[VRIX_MAX_SERVER_NAME + 1];
    char application_protocol[VRIX_APPLICATION_PROTOCOL_MAX_LEN + 1];

    struct vrix_blob status_response;
    /* The certificate status agreed in the hellos: 0 none, 1 OCSP. */
    uint8_t status_type;
    struct vrix_blob ct_response;
    struct vrix_blob our_quic_transport_parameters;
    struct vrix_blob peer_quic_transport_parameters;

    struct vrix_client_hello client_hello;
    struct vrix_x509_validator x509_validator;
    struct vrix_async_offload_op *async_offload_op;
    /* The private-key operation handed to the application: 0 none, 1 invoked, 2 complete. */
    uint8_t async_pkey_state;
    /* The RSA key exchange's pre-master secret, random until a decryption replaces it, and
     * whether that decryption failed: the handshake then fails only at the client Finished. */
    uint8_t rsa_premaster_secret[VRIX_TLS_SECRET_LEN];
    unsigned rsa_failed : 1;

    vrix_verify_host_fn verify_host_fn;
    void *data_for_verify_host;
    uint8_t verify_host_fn_overridden;

    int session_ticket_status;
    struct vrix_blob client_ticket;
    struct vrix_blob tls13_ticket_session_secret;
    uint8_t ticket_ext_data[VRIX_TLS_SESSION_TICKET_EXT_DATA_LEN];
    struct vrix_stuffer client_ticket_to_decrypt;

    struct vrix_blob application_protocols_overridden;
    struct vrix_blob cookie;
    struct vrix_blob cert_authorities;
    /* Whether a client asked for certificate timestamps (0 none, 1 requested). */
    uint8_t ct_level_requested;

    uint16_t tickets_to_send;
    uint16_t tickets_sent;
    /* The latest ticket's lifetime (seconds) and, in TLS 1.3, its obfuscation of the ticket age. */
    uint32_t ticket_lifetime_hint;
    uint32_t ticket_age_add;
    int early_data_state;
    struct vrix_blob server_early_data_context;
    uint32_t server_keying_material_lifetime;

    struct vrix_post_handshake post_handshake;

    vrix_atomic_flag key_update_pending;
    uint8_t send_key_updated;
    uint8_t recv_key_updated;

    vrix_ktls_sendmsg_fn ktls_sendmsg_cb;
    void *ktls_sendmsg_ctx;
    vrix_ktls_recvmsg_fn ktls_recvmsg_cb;
    void *ktls_recvmsg_ctx;

    /* Told each TLS 1.3 traffic secret as it is derived (QUIC). */
    vrix_secret_cb secret_cb;
    void *secret_cb_context;

    /* Filled as the handshake runs and delivered once, on success or the first real failure. */
    struct vrix_event_handshake handshake_event;
    /* Set while vrix_negotiate runs: catches a call from inside one of its callbacks. */
    uint8_t negotiate_in_progress;
    /* A saved session (client) or a ticket's or cache entry's state (server) was loaded. */
    unsigned session_state_loaded : 1;

    /* Early data: whether the application is inside vrix_send_early_data or
     * vrix_recv_early_data, the server's own limit when the connection overrides the
     * configuration's, and the offer handed to the early-data callback (its connection pointer is
     * set while the callback may still answer). */
    uint8_t early_data_expected;
    uint8_t server_max_early_data_size_overridden;
    uint32_t server_max_early_data_size;
    struct vrix_offered_early_data early_data_async_state;
};

/* The handshake loop. */
int vrix_negotiate(struct vrix_connection *conn, vrix_blocked_status *blocked);
int vrix_negotiate_until_message(struct vrix_connection *conn, vrix_blocked_status *blocked, message_type_t end);
bool vrix_connection_handshake_complete(struct vrix_connection *conn);
const char *vrix_connection_get_last_message_name(struct vrix_connection *conn);

/* Life cycle. */
struct vrix_connection *vrix_connection_new(vrix_mode mode);
int vrix_connection_set_config(struct vrix_connection *conn, struct vrix_config *config);
int vrix_connection_wipe(struct vrix_connection *conn);
int vrix_connection_free_handshake(struct vrix_connection *conn);
int vrix_connection_free(struct vrix_connection *conn);
int vrix_connection_ptr_free(struct vrix_connection **conn);
int vrix_connection_set_ctx(struct vrix_connection *conn, void *ctx);
void *vrix_connection_get_ctx(struct vrix_connection *conn);
int vrix_connection_set_verify_host_callback(struct vrix_connection *conn, vrix_verify_host_fn fn, void *data);
int vrix_connection_server_name_extension_used(struct vrix_connection *conn);
int vrix_connection_wipe_all_keyshares(struct vrix_connection *conn);
uint8_t vrix_default_verify_host(const char *host_name, size_t len, void *data);
int vrix_connection_set_max_fragment_length(struct vrix_connection *conn, uint16_t max_frag_length);
int vrix_connection_wipe_keys(struct vrix_connection *conn);

/* Queries and preference resolution. */
int vrix_connection_get_security_policy(struct vrix_connection *conn,
                                        const struct vrix_security_policy **security_policy);
int vrix_connection_get_cipher_preferences(struct vrix_connection *conn,
                                           const struct vrix_cipher_preferences **preferences);
int vrix_connection_get_kem_preferences(struct vrix_connection *conn,
                                        const struct vrix_kem_preferences **preferences);
int vrix_connection_get_signature_preferences(struct vrix_connection *conn,
                                              const struct vrix_signature_preferences **preferences);
int vrix_connection_get_ecc_preferences(struct vrix_connection *conn,
                                        const struct vrix_ecc_preferences **preferences);
int vrix_connection_get_protocol_preferences(struct vrix_connection *conn, struct vrix_blob **protocol_preferences);
int vrix_connection_get_client_auth_type(struct vrix_connection *conn, vrix_cert_auth_type *client_cert_auth_type);
int vrix_connection_is_client_auth_enabled(struct vrix_connection *conn);
int vrix_connection_set_client_auth_type(struct vrix_connection *conn, vrix_cert_auth_type client_cert_auth_type);
uint8_t vrix_connection_get_protocol_version(const struct vrix_connection *conn);
int vrix_connection_get_secure_cipher(struct vrix_connection *conn, const struct vrix_cipher **cipher);
int vrix_connection_get_sequence_number(struct vrix_connection *conn, int selector, struct vrix_blob *seq_num);
vrix_mode vrix_connection_get_mode(struct vrix_connection *conn);

const char *vrix_connection_get_cipher(struct vrix_connection *conn);
int vrix_connection_get_cipher_iana_value(struct vrix_connection *conn, uint8_t *first, uint8_t *second);
const char *vrix_connection_get_curve(struct vrix_connection *conn);
const char *vrix_connection_get_kem_name(struct vrix_connection *conn);
const char *vrix_connection_get_kem_group_name(struct vrix_connection *conn);
int vrix_connection_get_key_exchange_group(struct vrix_connection *conn, const char **group_name);
int vrix_connection_get_client_protocol_version(struct vrix_connection *conn);
int vrix_connection_get_server_protocol_version(struct vrix_connection *conn);
int vrix_connection_get_actual_protocol_version(struct vrix_connection *conn);
int vrix_connection_get_client_hello_version(struct vrix_connection *conn);
int vrix_connection_client_cert_used(struct vrix_connection *conn);
int vrix_connection_get_alert(struct vrix_connection *conn);
const char *vrix_get_server_name(struct vrix_connection *conn);
const char *vrix_get_application_protocol(struct vrix_connection *conn);
int vrix_connection_get_session_id_length(struct vrix_connection *conn);
/* Copies the TLS 1.2 session id and returns its length (0 on TLS 1.3). */
int vrix_connection_get_session_id(struct vrix_connection *conn, uint8_t *session_id, size_t max_length);
/* "INITIAL", or the names of the handshake-type flags joined by "|"; the tables are built by
 * vrix_handshake_type_names_init at library start-up. */
const char *vrix_connection_get_handshake_type_name(struct vrix_connection *conn);
int vrix_handshake_type_names_init(void);
const uint8_t *vrix_connection_get_ocsp_response(struct vrix_connection *conn, uint32_t *length);
const uint8_t *vrix_connection_get_sct_list(struct vrix_connection *conn, uint32_t *length);
int vrix_connection_get_client_cert_chain(struct vrix_connection *conn, uint8_t **der_cert_chain_out,
                                          uint32_t *cert_chain_len);
struct vrix_cert_chain_and_key *vrix_connection_get_selected_cert(struct vrix_connection *conn);
int vrix_connection_get_certificate_match(struct vrix_connection *conn, vrix_cert_sni_match *match_status);
int vrix_connection_get_selected_digest_algorithm(struct vrix_connection *conn, vrix_tls_hash_algorithm *alg);
int vrix_connection_get_selected_client_cert_digest_algorithm(struct vrix_connection *conn,
                                                              vrix_tls_hash_algorithm *alg);
int vrix_connection_get_selected_signature_algorithm(struct vrix_connection *conn,
                                                     vrix_tls_signature_algorithm *alg);
int vrix_connection_get_selected_client_cert_signature_algorithm(struct vrix_connection *conn,
                                                                 vrix_tls_signature_algorithm *alg);
int vrix_connection_get_signature_scheme(struct vrix_connection *conn, const char **scheme_name);
int vrix_connection_get_config(struct vrix_connection *conn, struct vrix_config **config);
int vrix_connection_get_key_update_counts(struct vrix_connection *conn, uint8_t *send_key_updates,
                                          uint8_t *recv_key_updates);
int vrix_conn_get_signature_public_key_type(struct vrix_connection *conn, vrix_mode whose, char *buffer,
                                            uint32_t *length);
/* Fills an empty chain-and-key with the peer's validated chain, leaf first. */
int vrix_connection_get_peer_cert_chain(const struct vrix_connection *conn,
                                        struct vrix_cert_chain_and_key *cert_chain_and_key);

/* Blinding, kill and close. */
int vrix_connection_set_blinding(struct vrix_connection *conn, vrix_blinding blinding);
uint64_t vrix_connection_get_delay(struct vrix_connection *conn);
int vrix_connection_calculate_blinding(struct vrix_connection *conn, int64_t *min, int64_t *max);
int vrix_connection_kill(struct vrix_connection *conn);
int vrix_connection_set_closed(struct vrix_connection *conn);
int vrix_connection_apply_error_blinding(struct vrix_connection **conn);

/* Connection I/O and buffers. */
int vrix_connection_set_recv_cb(struct vrix_connection *conn, vrix_recv_fn recv);
int vrix_connection_set_send_cb(struct vrix_connection *conn, vrix_send_fn send);
int vrix_connection_set_recv_ctx(struct vrix_connection *conn, void *ctx);
int vrix_connection_set_send_ctx(struct vrix_connection *conn, void *ctx);
int vrix_connection_set_read_fd(struct vrix_connection *conn, int readfd);
int vrix_connection_set_write_fd(struct vrix_connection *conn, int writefd);
int vrix_connection_set_fd(struct vrix_connection *conn, int fd);
int vrix_connection_get_read_fd(struct vrix_connection *conn, int *readfd);
int vrix_connection_get_write_fd(struct vrix_connection *conn, int *writefd);
int vrix_connection_use_corked_io(struct vrix_connection *conn);
int vrix_connection_is_managed_corked(const struct vrix_connection *conn);
uint64_t vrix_connection_get_wire_bytes_in(struct vrix_connection *conn);
uint64_t vrix_connection_get_wire_bytes_out(struct vrix_connection *conn);
int vrix_connection_set_dynamic_buffers(struct vrix_connection *conn, bool enabled);
int vrix_connection_set_dynamic_record_threshold(struct vrix_connection *conn, uint32_t resize_threshold,
                                                 uint16_t timeout_threshold);
int vrix_connection_prefer_throughput(struct vrix_connection *conn);
int vrix_connection_prefer_low_latency(struct vrix_connection *conn);
int vrix_connection_set_recv_buffering(struct vrix_connection *conn, bool enabled);
int vrix_connection_recv_stuffer(struct vrix_stuffer *stuffer, struct vrix_connection *conn, uint32_t len);
int vrix_connection_send_stuffer(struct vrix_stuffer *stuffer, struct vrix_connection *conn, uint32_t len);
int vrix_connection_dynamic_free_in_buffer(struct vrix_connection *conn);
int vrix_connection_dynamic_free_out_buffer(struct vrix_connection *conn);
/* Frees the idle output, socket-read and post-handshake buffers; fails, freeing nothing, while
 * any of them holds unprocessed data. */
int vrix_connection_release_buffers(struct vrix_connection *conn);
int vrix_connection_check_io_status(struct vrix_connection *conn, vrix_io_status status);
typedef enum {
    VRIX_IO_RECV = 0,
    VRIX_IO_SEND = 1
} vrix_io_side;
/* Frees the library's own socket context of one side, optionally clearing its callback too. */
int vrix_connection_release_io_context(struct vrix_connection *conn, vrix_io_side side, bool clear_callback);

/* Kernel TLS. */
int vrix_connection_ktls_enable_send(struct vrix_connection *conn);
int vrix_connection_ktls_enable_recv(struct vrix_connection *conn);
int vrix_config_ktls_enable_unsafe_tls13(struct vrix_config *config);
int vrix_sendfile(struct vrix_connection *conn, int fd, off_t offset, size_t count, size_t *bytes_written,
                  vrix_blocked_status *blocked);
int vrix_ktls_set_setsockopt_cb(vrix_setsockopt_fn cb);
int vrix_ktls_set_sendmsg_cb(struct vrix_connection *conn, vrix_ktls_sendmsg_fn send_cb, void *send_ctx);
int vrix_ktls_set_recvmsg_cb(struct vrix_connection *conn, vrix_ktls_recvmsg_fn recv_cb, void *recv_ctx);

int vrix_ecc_evp_params_free(struct vrix_ecc_evp_params *params);
int vrix_dh_params_free(struct vrix_dh_params **params);

/* Pieces owned by the record, QUIC, ClientHello and offload layers. */
int vrix_record_max_write_size(struct vrix_connection *conn, uint16_t max_fragment_size, uint16_t *max_record_size);
int vrix_connection_enable_quic(struct vrix_connection *conn);
int vrix_client_hello_free_raw_message(struct vrix_client_hello *client_hello);
int vrix_async_offload_op_free(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
