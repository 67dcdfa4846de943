/* QUIC mode: the TLS 1.3 handshake with its messages carried bare by the QUIC layer. */
#include "vrix/vrix_quic_support.h"

#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_tls13.h"

#define NEW_SESSION_TICKET_TYPE 4

int vrix_config_enable_quic(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    config->quic_enabled = 1;
    return 0;
}

int vrix_connection_enable_quic(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_validate_tls13_support(conn));
    /* Read-ahead buffering would swallow bytes that belong to the QUIC layer's next frame. */
    VRIX_ENSURE(!conn->recv_buffering, VRIX_ERR_INVALID_STATE);
    conn->quic_enabled = 1;
    return 0;
}

bool vrix_connection_is_quic_enabled(struct vrix_connection *conn)
{
    if (conn == NULL) {
        return false;
    }
    return conn->quic_enabled || (conn->config != NULL && conn->config->quic_enabled);
}

bool vrix_connection_are_session_tickets_enabled(struct vrix_connection *conn)
{
    return conn != NULL && conn->config != NULL && conn->config->use_tickets;
}

int vrix_connection_get_quic_transport_parameters(struct vrix_connection *conn, const uint8_t **data,
                                                  uint16_t *length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(data);
    VRIX_ENSURE_REF(length);
    /* The extension reader bounds the blob by its u16 length field. */
    VRIX_ENSURE(conn->peer_quic_transport_parameters.size <= UINT16_MAX, VRIX_ERR_SAFETY);
    *data = conn->peer_quic_transport_parameters.data;
    *length = (uint16_t) conn->peer_quic_transport_parameters.size;
    return 0;
}

int vrix_quic_read_handshake_message(struct vrix_connection *conn, uint8_t *message_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(message_type);
    VRIX_ENSURE(!conn->recv_buffering, VRIX_ERR_INVALID_STATE);
    VRIX_GUARD(vrix_stuffer_resize_if_empty(&conn->buffer_in, VRIX_QUIC_BUFFER_INITIAL_SIZE));

    struct vrix_stuffer *io = &conn->handshake.io;
    VRIX_GUARD(vrix_read_in_bytes(conn, io, 4));
    uint32_t length = 0;
    VRIX_GUARD(vrix_handshake_parse_header(io, message_type, &length));
    /* The handshake code parses the header again from the start. */
    VRIX_GUARD(vrix_stuffer_reread(io));
    VRIX_ENSURE(length <= VRIX_QUIC_MAX_HANDSHAKE_BODY, VRIX_ERR_BAD_MESSAGE);
    /* No TLS 1.3 message allowed over QUIC has an empty body; taking one would leave a
     * header with nothing to deliver, and the handshake would spin on it. */
    VRIX_ENSURE(length > 0, VRIX_ERR_BAD_MESSAGE);

    VRIX_GUARD(vrix_read_in_bytes(conn, &conn->buffer_in, length));
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->buffer_in) == length, VRIX_ERR_SAFETY);
    /* The body becomes the record input, as if it had been a decrypted record. */
    VRIX_GUARD(vrix_recv_in_init(conn, length, length));
    return 0;
}

int vrix_quic_write_handshake_message(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *out = &conn->out;
    if (out->blob.data == NULL) {
        VRIX_GUARD(vrix_stuffer_growable_alloc(out, VRIX_QUIC_BUFFER_INITIAL_SIZE));
    }
    struct vrix_stuffer *io = &conn->handshake.io;
    VRIX_GUARD(vrix_stuffer_copy(io, out, vrix_stuffer_data_available(io)));
    return 0;
}

int vrix_recv_quic_post_handshake_message(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_BLOCKED_ON_READ;
    uint8_t message_type = 0;
    VRIX_GUARD(vrix_quic_read_handshake_message(conn, &message_type));
    /* QUIC has its own key update; tickets are the only message it leaves to TLS. */
    if (message_type != NEW_SESSION_TICKET_TYPE) {
        (void) vrix_stuffer_wipe(&conn->handshake.io);
        (void) vrix_record_wipe(conn);
        VRIX_BAIL(VRIX_ERR_UNSUPPORTED_WITH_QUIC);
    }
    int rc = vrix_tls13_server_nst_recv(conn, &conn->in);
    VRIX_GUARD(vrix_stuffer_wipe(&conn->handshake.io));
    VRIX_GUARD(vrix_record_wipe(conn));
    VRIX_GUARD(rc);
    *blocked = VRIX_NOT_BLOCKED;
    return 0;
}
