#pragma once

/* QUIC mode: the TLS 1.3 handshake without the record layer. Handshake messages travel bare
 * (type, 3-byte length, body) through the connection's transport callbacks, and the traffic
 * secrets go to the connection's secret callback instead of record protection. */

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receive and output buffers start this large in QUIC mode. */
#define VRIX_QUIC_BUFFER_INITIAL_SIZE 8087
/* The largest handshake message body accepted from the peer. */
#define VRIX_QUIC_MAX_HANDSHAKE_BODY 65535

int vrix_config_enable_quic(struct vrix_config *config);
bool vrix_connection_is_quic_enabled(struct vrix_connection *conn);
bool vrix_connection_are_session_tickets_enabled(struct vrix_connection *conn);
int vrix_connection_get_quic_transport_parameters(struct vrix_connection *conn, const uint8_t **data,
                                                  uint16_t *length);
/* Replaces the transport parameters this side sends; length 0 leaves none. */
int vrix_connection_set_quic_transport_parameters(struct vrix_connection *conn, const uint8_t *data,
                                                  uint16_t length);

/* Reads one whole handshake message: its header into the handshake buffer and its body as the
 * record input. A blocked transport keeps what arrived for the next call. */
int vrix_quic_read_handshake_message(struct vrix_connection *conn, uint8_t *message_type);
/* Copies the unread bytes of the handshake buffer, unframed, to the output buffer. */
int vrix_quic_write_handshake_message(struct vrix_connection *conn);
/* After the handshake: reads and processes one NewSessionTicket; anything else is refused. */
int vrix_recv_quic_post_handshake_message(struct vrix_connection *conn, vrix_blocked_status *blocked);

#ifdef __cplusplus
}
#endif
