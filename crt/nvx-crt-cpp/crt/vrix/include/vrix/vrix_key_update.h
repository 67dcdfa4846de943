/* TLS 1.3 key update and the key log of connection secrets. */
#ifndef VRIX_KEY_UPDATE_H
#define VRIX_KEY_UPDATE_H

#include <stddef.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;

#define VRIX_TLS_KEY_UPDATE 24
#define VRIX_KEY_UPDATE_MESSAGE_LENGTH 5

typedef enum {
    VRIX_KEY_UPDATE_NOT_REQUESTED = 0,
    VRIX_KEY_UPDATE_REQUESTED = 1
} vrix_peer_key_update;

/* The shape a configuration's key-log callback (vrix_config_set_key_log_cb) is called with: one
 * NSS key-log line, without a terminator. Its result is not used. */
typedef int (*vrix_key_log_fn)(void *ctx, struct vrix_connection *conn, uint8_t *logline, size_t len);

/* Asks for this side's keys to be replaced on the next send or negotiate call. Only
 * VRIX_KEY_UPDATE_NOT_REQUESTED is accepted. */
int vrix_connection_request_key_update(struct vrix_connection *conn, vrix_peer_key_update peer_request);

int vrix_key_update_send(struct vrix_connection *conn, vrix_blocked_status *blocked);
int vrix_key_update_recv(struct vrix_connection *conn, struct vrix_stuffer *request);
int vrix_check_record_limit(struct vrix_connection *conn, struct vrix_blob *sequence_number);
int vrix_key_update_write(struct vrix_blob *out);

int vrix_key_log_tls13_secret(struct vrix_connection *conn, const struct vrix_blob *secret, int secret_type);
int vrix_key_log_tls12_secret(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
