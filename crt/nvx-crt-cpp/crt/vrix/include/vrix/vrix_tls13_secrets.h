/* The TLS 1.3 key schedule's secrets on a connection, the shared secret, binder keys and the exporter. */
#ifndef VRIX_TLS13_SECRETS_H
#define VRIX_TLS13_SECRETS_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_connection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes a connection through the TLS 1.3 key schedule. Early, handshake and master secrets are
   extracted in that order, with the shared secret entering at the handshake stage, and traffic
   secrets are derived from a stage's secret and the transcript digest. The key-schedule functions
   then turn traffic secrets into the key and IV of each side's records. Because each stage builds
   on the one before and on the messages so far, the calls depend on the progress of the handshake. */
struct vrix_connection;
struct vrix_psk;

/* The values rise with the stages, so they can be compared to see how far the schedule has come; 0
   stands before the first extraction. */
typedef enum {
    VRIX_NONE_SECRET = 0,
    VRIX_EARLY_SECRET = 1,
    VRIX_HANDSHAKE_SECRET = 2,
    VRIX_MASTER_SECRET = 3
} vrix_extract_secret_type_t;

/* Secret kinds as callbacks and the key log see them. */
typedef enum {
    /* Not interchangeable with vrix_extract_secret_type_t: 1 is the client handshake traffic
       secret here but the early secret there, and C converts between the two enums silently. */
    VRIX_CLIENT_EARLY_TRAFFIC_SECRET = 0,
    VRIX_CLIENT_HANDSHAKE_TRAFFIC_SECRET = 1,
    VRIX_SERVER_HANDSHAKE_TRAFFIC_SECRET = 2,
    VRIX_CLIENT_APPLICATION_TRAFFIC_SECRET = 3,
    VRIX_SERVER_APPLICATION_TRAFFIC_SECRET = 4,
    VRIX_EXPORTER_SECRET = 5
} vrix_secret_type_t;

/* The step from one extracted secret to the next hashes an empty transcript. That digest depends
   only on the hash, so it can be shared by all connections and must be ready before the first
   handshake. */
int vrix_tls13_empty_transcripts_init(void);
int vrix_tls13_secrets_update(struct vrix_connection *conn);
int vrix_tls13_secrets_get(struct vrix_connection *conn, vrix_extract_secret_type_t secret_type, vrix_mode mode,
                           struct vrix_blob *secret);
int vrix_tls13_secrets_clean(struct vrix_connection *conn);
int vrix_tls13_extract_secret(struct vrix_connection *conn, vrix_extract_secret_type_t secret_type);
/* `mode` names the side whose traffic the secret protects, not the side running the code: each
   endpoint needs both, one to send and one to receive. */
int vrix_tls13_derive_secret(struct vrix_connection *conn, vrix_extract_secret_type_t secret_type, vrix_mode mode,
                             struct vrix_blob *secret);
/* The moment matters. Handshake traffic secrets cover the transcript up to ServerHello,
   application traffic secrets up to the server's Finished; a digest taken one message off gives
   keys the peer does not have. */
int vrix_calculate_transcript_digest(struct vrix_connection *conn);
int vrix_extract_early_secret(struct vrix_psk *psk);
/* Builds on the early secret of the PSK, so vrix_extract_early_secret comes first. */
int vrix_derive_binder_key(struct vrix_psk *psk, struct vrix_blob *output);
int vrix_call_secret_callbacks(struct vrix_connection *conn, const struct vrix_blob *secret,
                               vrix_secret_type_t secret_type);
/* In TLS 1.3 an empty context gives the same output as none. The output length is part of the
   derivation, so a shorter request is not a prefix of a longer one. */
int vrix_connection_tls_exporter(struct vrix_connection *conn, const uint8_t *label, uint32_t label_length,
                                 const uint8_t *context, uint32_t context_length, uint8_t *output,
                                 uint32_t output_length);

int vrix_connection_set_secret_callback(struct vrix_connection *conn, vrix_secret_cb cb, void *context);

/* The (EC)DHE or hybrid input of the handshake secret; the caller wipes and frees it. */
int vrix_tls13_compute_shared_secret(struct vrix_connection *conn, struct vrix_blob *shared_secret);
int vrix_tls13_compute_ecc_shared_secret(struct vrix_connection *conn, struct vrix_blob *shared_secret);
/* A hybrid secret joins the KEM part and the elliptic-curve part, so it holds as long as either of
   them does. */
int vrix_tls13_compute_pq_shared_secret(struct vrix_connection *conn, struct vrix_blob *shared_secret);
bool vrix_tls13_pq_hybrid_supported(struct vrix_connection *conn);
int vrix_psk_parameters_wipe_secrets(struct vrix_psk_parameters *params);

/* The record keys of each direction through the handshake, and key updates. Key-update
 * direction: 0 sending, 1 receiving. */
int vrix_tls13_key_schedule_update(struct vrix_connection *conn);
int vrix_server_key_schedule(struct vrix_connection *conn);
int vrix_client_key_schedule(struct vrix_connection *conn);
int vrix_tls13_key_schedule_set_key(struct vrix_connection *conn, vrix_extract_secret_type_t stage, vrix_mode mode);
int vrix_tls13_key_schedule_get_keying_material(struct vrix_connection *conn, vrix_extract_secret_type_t stage,
                                                vrix_mode mode, struct vrix_blob *iv, struct vrix_blob *key);
int vrix_tls13_key_schedule_reset(struct vrix_connection *conn);
struct vrix_key_material;
int vrix_tls13_key_schedule_generate_key_material(struct vrix_connection *conn, vrix_mode mode,
                                                  struct vrix_key_material *key_material);
/* `mode` says whose traffic secret moves on and `direction` how this endpoint uses it: a client
   renewing its sending keys passes the client mode with 0, and the server mode with 1 for what it
   receives. */
int vrix_update_application_traffic_keys(struct vrix_connection *conn, vrix_mode mode, uint8_t direction);
/* The record nonce is the IV XORed with the sequence number, and each new key starts counting from
   0. Keeping the old count would make the first record under the new key fail at the peer. */
int vrix_zero_sequence_number(struct vrix_connection *conn, vrix_mode mode);

#ifdef __cplusplus
}
#endif

#endif
