/* Session resumption state: serialized sessions, the client's session blob and the resumption
 * queries and settings. */
#ifndef VRIX_RESUME_H
#define VRIX_RESUME_H

#include <stddef.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format bytes of a serialized state, and kind bytes of a client session blob. */
#define VRIX_SERIALIZED_FORMAT_TLS13_V1 2
#define VRIX_SERIALIZED_FORMAT_TLS12_V3 4
#define VRIX_CLIENT_BLOB_WITH_SESSION_ID 0
#define VRIX_CLIENT_BLOB_WITH_TICKET 1

/* A TLS 1.2 state: format, version, suite, time, master secret, extended-master-secret flag. */
#define VRIX_TLS12_STATE_SIZE_IN_BYTES 61
/* A TLS 1.3 state before its secret: format, version, suite, time, age add, secret length,
 * maximum early data size. */
#define VRIX_TLS13_STATE_SIZE_WITHOUT_SECRET 21

struct vrix_connection;
struct vrix_config;

int vrix_serialize_resumption_state(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_deserialize_resumption_state(struct vrix_connection *conn, struct vrix_blob *ticket, struct vrix_stuffer *in);
int vrix_validate_ticket_age(uint64_t now, uint64_t issue_time);
int vrix_tls13_serialize_keying_material_expiration(struct vrix_connection *conn, uint64_t now,
                                                    struct vrix_stuffer *out);
int vrix_client_serialize_resumption_state(struct vrix_connection *conn, struct vrix_stuffer *out);

int vrix_connection_get_session(struct vrix_connection *conn, uint8_t *session, size_t max_length);
int vrix_connection_get_session_length(struct vrix_connection *conn);
int vrix_connection_set_session(struct vrix_connection *conn, const uint8_t *session, size_t length);
int vrix_connection_get_session_state_size(struct vrix_connection *conn, uint64_t *size);
int vrix_connection_get_session_ticket_lifetime_hint(struct vrix_connection *conn);
int vrix_connection_is_session_resumed(struct vrix_connection *conn);
int vrix_connection_is_ocsp_stapled(struct vrix_connection *conn);

int vrix_config_set_initial_ticket_count(struct vrix_config *config, uint8_t count);
int vrix_connection_add_new_tickets_to_send(struct vrix_connection *conn, uint8_t count);
int vrix_connection_get_tickets_sent(struct vrix_connection *conn, uint16_t *num);
int vrix_connection_set_server_keying_material_lifetime(struct vrix_connection *conn, uint32_t lifetime_in_secs);
int vrix_config_set_session_ticket_cb(struct vrix_config *config, vrix_session_ticket_fn callback, void *ctx);

/* Session tickets: format 1, key name, 32 info bytes, 12-byte nonce, sealed state, 16-byte tag. */
#define VRIX_TICKET_FORMAT 1
#define VRIX_TICKET_INFO_LEN 32
#define VRIX_TICKET_NONCE_LEN 12
#define VRIX_TICKET_TAG_LEN 16
#define VRIX_TICKET_AAD_LEN (VRIX_TICKET_AAD_IMPLICIT_LEN + VRIX_TICKET_KEY_NAME_LEN)
#define VRIX_TICKET_OVERHEAD (1 + VRIX_TICKET_KEY_NAME_LEN + VRIX_TICKET_INFO_LEN + VRIX_TICKET_NONCE_LEN + VRIX_TICKET_TAG_LEN)
#define VRIX_TLS12_TICKET_SIZE_IN_BYTES (VRIX_TICKET_OVERHEAD + VRIX_TLS12_STATE_SIZE_IN_BYTES)
/* What a cache retrieve callback returns while its answer is pending. */
#define VRIX_CALLBACK_BLOCKED (-2)

struct vrix_ticket_key;

/* The inputs and output of one ticket's key derivation. */
struct vrix_unique_ticket_key {
    const uint8_t *initial_key;
    uint8_t info[VRIX_TICKET_INFO_LEN];
    uint8_t output[32];
};

int vrix_resume_generate_unique_ticket_key(struct vrix_unique_ticket_key *params);
int vrix_resume_encrypt_session_ticket(struct vrix_connection *conn, const struct vrix_ticket_key *key,
                                       struct vrix_stuffer *out);
int vrix_resume_decrypt_session(struct vrix_connection *conn, struct vrix_stuffer *in);
struct vrix_ticket_key *vrix_get_ticket_encrypt_decrypt_key(struct vrix_config *config);
struct vrix_ticket_key *vrix_find_ticket_key(struct vrix_config *config, const uint8_t *name);
int vrix_config_is_encrypt_key_available(struct vrix_config *config);
int vrix_compute_weight_of_encrypt_decrypt_keys(struct vrix_config *config, const uint8_t *indexes, uint32_t count,
                                                uint64_t now);
int vrix_store_to_cache(struct vrix_connection *conn);
int vrix_resume_from_cache(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
