/* Handshake messages after the handshake, and the TLS 1.2 next-protocol and certificate-status
 * messages. */
#ifndef VRIX_POST_HANDSHAKE_H
#define VRIX_POST_HANDSHAKE_H

#include <stdint.h>

#include "vrix/vrix_send.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the handling of messages that arrive or leave once the handshake is over, plus the NPN
   and OCSP status messages. Receiving goes from whole messages to a dispatch on message_type, and
   sending reports through blocked what it waits for. */
struct vrix_connection;

/* A handshake header has a 24-bit length, up to 16777215, so a lower bound of 64 KiB limits what a
   peer can make this side buffer. */
#define VRIX_POST_HANDSHAKE_MAX_MESSAGE 65536

int vrix_post_handshake_recv(struct vrix_connection *conn);
int vrix_post_handshake_message_recv(struct vrix_connection *conn);
int vrix_post_handshake_process(struct vrix_connection *conn, struct vrix_stuffer *in, uint8_t message_type);
int vrix_post_handshake_send(struct vrix_connection *conn, vrix_blocked_status *blocked);
int vrix_post_handshake_write_records(struct vrix_connection *conn, vrix_blocked_status *blocked);

/* NPN pads its message to a multiple of 32 bytes, counting two length bytes: 32 - ((length + 2) %
   32). An 8-byte name gives 22, a 30-byte name gives 32. */
int vrix_calculate_padding(uint8_t protocol_length, uint8_t *padding_length);
int vrix_write_npn_protocol(struct vrix_connection *conn, struct vrix_stuffer *out);
int vrix_read_npn_protocol(struct vrix_connection *conn, struct vrix_stuffer *in);
int vrix_next_protocol_send(struct vrix_connection *conn);
int vrix_next_protocol_recv(struct vrix_connection *conn);
int vrix_server_status_send(struct vrix_connection *conn);
int vrix_server_status_recv(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
