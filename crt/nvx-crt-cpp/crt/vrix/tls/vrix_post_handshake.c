/* Handshake messages after the handshake: assembling and dispatching what arrives, sending what
 * is due; plus the TLS 1.2 next-protocol and certificate-status messages. */
#include "vrix/vrix_post_handshake.h"

#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_key_update.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"

#define HEADER_LENGTH 4
#define TLS_HELLO_REQUEST 0
#define TLS_NEW_SESSION_TICKET 4
#define NPN_BLOCK 32
#define STATUS_TYPE_OCSP 1

static int post_handshake_dispatch(struct vrix_connection *conn, struct vrix_stuffer *in, uint8_t message_type)
{
    switch (message_type) {
        case TLS_HELLO_REQUEST:
            /* An empty message. */
            VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
            return vrix_client_hello_request_recv(conn);
        case TLS_NEW_SESSION_TICKET: return vrix_tls13_server_nst_recv(conn, in);
        case VRIX_TLS_KEY_UPDATE: return vrix_key_update_recv(conn, in);
        default:
            /* Post-handshake client authentication (CertificateRequest) is not offered. */
            VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
    }
}

int vrix_post_handshake_process(struct vrix_connection *conn, struct vrix_stuffer *in, uint8_t message_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_GUARD(post_handshake_dispatch(conn, in, message_type));
    /* A message ends with its last field; a ticket a client does not keep is left unread, and
     * one it keeps is checked as it is parsed. */
    VRIX_ENSURE(message_type == TLS_NEW_SESSION_TICKET || vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

static uint32_t min_u32(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

int vrix_post_handshake_message_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *record = &conn->in;
    struct vrix_stuffer *message = &conn->post_handshake.in;

    if (message->blob.data == NULL) {
        struct vrix_blob header = { 0 };
        VRIX_GUARD(vrix_blob_init(&header, conn->post_handshake.header_in_data, HEADER_LENGTH));
        VRIX_GUARD(vrix_stuffer_init(message, &header));
    }
    VRIX_GUARD(vrix_stuffer_reread(message));

    if (message->write_cursor < HEADER_LENGTH) {
        const uint32_t missing = HEADER_LENGTH - message->write_cursor;
        VRIX_GUARD(vrix_stuffer_copy(record, message, min_u32(missing, vrix_stuffer_data_available(record))));
    }
    VRIX_ENSURE(message->write_cursor >= HEADER_LENGTH, VRIX_ERR_IO_BLOCKED);

    uint8_t type = 0;
    uint32_t length = 0;
    VRIX_GUARD(vrix_handshake_parse_header(message, &type, &length));
    VRIX_ENSURE(length <= VRIX_POST_HANDSHAKE_MAX_MESSAGE, VRIX_ERR_BAD_MESSAGE);
    const uint32_t buffered = message->write_cursor - HEADER_LENGTH;
    if (length > buffered) {
        VRIX_ENSURE(vrix_stuffer_data_available(record) > 0, VRIX_ERR_IO_BLOCKED);
    }

    /* The whole body in this record: handle it where it lies. */
    if (buffered == 0 && vrix_stuffer_data_available(record) >= length) {
        struct vrix_blob body_blob = { 0 };
        struct vrix_stuffer body = { 0 };
        uint8_t *body_data = vrix_stuffer_raw_read(record, length);
        VRIX_ENSURE(body_data != NULL || length == 0, VRIX_ERR_NULL);
        VRIX_GUARD(vrix_blob_init(&body_blob, body_data, length));
        VRIX_GUARD(vrix_stuffer_init(&body, &body_blob));
        VRIX_GUARD(vrix_stuffer_skip_write(&body, length));
        return vrix_post_handshake_process(conn, &body, type);
    }

    if (message->blob.size < length + HEADER_LENGTH) {
        /* Only a client keeps a partial message between records (tickets can be large); a
         * server has nothing that big to receive. */
        VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_BAD_MESSAGE);
        if (!message->owned) {
            struct vrix_stuffer grown = { 0 };
            VRIX_GUARD(vrix_stuffer_growable_alloc(&grown, length + HEADER_LENGTH));
            VRIX_GUARD(vrix_stuffer_write_bytes(&grown, conn->post_handshake.header_in_data, HEADER_LENGTH));
            VRIX_GUARD(vrix_stuffer_skip_read(&grown, HEADER_LENGTH));
            *message = grown;
        } else {
            VRIX_GUARD(vrix_stuffer_resize(message, length + HEADER_LENGTH));
        }
    }
    const uint32_t missing = length - (message->write_cursor - HEADER_LENGTH);
    VRIX_GUARD(vrix_stuffer_copy(record, message, min_u32(missing, vrix_stuffer_data_available(record))));
    VRIX_ENSURE(message->write_cursor - HEADER_LENGTH == length, VRIX_ERR_IO_BLOCKED);
    return vrix_post_handshake_process(conn, message, type);
}

int vrix_post_handshake_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    while (vrix_stuffer_data_available(&conn->in) > 0) {
        VRIX_GUARD(vrix_post_handshake_message_recv(conn));
        /* The peer's keys changed with its KeyUpdate: nothing after it came under them. */
        bool keys_changed = conn->post_handshake.in.write_cursor >= HEADER_LENGTH
                && conn->post_handshake.in.blob.data[0] == VRIX_TLS_KEY_UPDATE;
        VRIX_ENSURE(!keys_changed || vrix_stuffer_data_available(&conn->in) == 0, VRIX_ERR_BAD_MESSAGE);
        /* A complete message: the next one starts over the fixed header buffer again. */
        if (conn->post_handshake.in.owned) {
            VRIX_GUARD(vrix_stuffer_free(&conn->post_handshake.in));
        } else {
            VRIX_GUARD(vrix_stuffer_wipe(&conn->post_handshake.in));
        }
    }
    return 0;
}

int vrix_post_handshake_write_records(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    VRIX_GUARD(vrix_flush(conn, blocked));
    struct vrix_stuffer *message = &conn->handshake.io;
    while (vrix_stuffer_data_available(message) > 0) {
        uint16_t max_payload = 0;
        VRIX_GUARD(vrix_record_max_write_payload_size(conn, &max_payload));
        const uint32_t chunk = min_u32(vrix_stuffer_data_available(message), max_payload);
        struct vrix_blob piece = { .data = vrix_stuffer_raw_read(message, chunk), .size = chunk };
        VRIX_ENSURE_REF(piece.data);
        VRIX_GUARD(vrix_record_write(conn, VRIX_TLS_HANDSHAKE, &piece));
        /* Without multi-record sending the output holds one record at a time: a message longer
         * than the fragment limit goes out record by record. A blocked flush keeps the rest of
         * the message for the next call; the last record is flushed below, once the message is
         * wiped, so a finished message is never left behind. */
        if (!conn->multirecord_send && vrix_stuffer_data_available(message) > 0) {
            VRIX_GUARD(vrix_flush(conn, blocked));
        }
    }
    VRIX_GUARD(vrix_stuffer_wipe(message));
    return vrix_flush(conn, blocked);
}

int vrix_post_handshake_send(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_NOT_BLOCKED;
    if (conn->actual_protocol_version < VRIX_TLS13) {
        return 0;
    }
    VRIX_GUARD(vrix_flush(conn, blocked));
    /* A message an earlier call could not finish goes first. */
    if (vrix_stuffer_data_available(&conn->handshake.io) > 0) {
        VRIX_GUARD(vrix_post_handshake_write_records(conn, blocked));
    }
    VRIX_GUARD(vrix_key_update_send(conn, blocked));
    VRIX_GUARD(vrix_tls13_server_nst_send(conn, blocked));
    if (conn->handshake.io.growable) {
        VRIX_GUARD(vrix_stuffer_resize(&conn->handshake.io, 0));
    }
    return 0;
}

/* ---- next protocol (TLS 1.2) ---- */

int vrix_calculate_padding(uint8_t protocol_length, uint8_t *padding_length)
{
    VRIX_ENSURE_REF(padding_length);
    *padding_length = (uint8_t) (NPN_BLOCK - ((protocol_length + 2) % NPN_BLOCK));
    return 0;
}

int vrix_write_npn_protocol(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    const size_t text_length = strnlen(conn->application_protocol, VRIX_APPLICATION_PROTOCOL_MAX_LEN);
    const uint8_t protocol_length = (uint8_t) text_length;
    VRIX_GUARD(vrix_stuffer_write_uint8(out, protocol_length));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, (const uint8_t *) conn->application_protocol, protocol_length));
    uint8_t padding_length = 0;
    VRIX_GUARD(vrix_calculate_padding(protocol_length, &padding_length));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, padding_length));
    uint8_t *padding = vrix_stuffer_raw_write(out, padding_length);
    VRIX_ENSURE_REF(padding);
    memset(padding, 0, padding_length);
    return 0;
}

int vrix_read_npn_protocol(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    uint8_t protocol_length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &protocol_length));
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= protocol_length, VRIX_ERR_BAD_MESSAGE);
    if (protocol_length > 0) {
        uint8_t *protocol = vrix_stuffer_raw_read(in, protocol_length);
        VRIX_ENSURE_REF(protocol);
        memcpy(conn->application_protocol, protocol, protocol_length);
    }
    conn->application_protocol[protocol_length] = '\0';

    uint8_t expected = 0;
    VRIX_GUARD(vrix_calculate_padding(protocol_length, &expected));
    uint8_t padding_length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &padding_length));
    VRIX_ENSURE(padding_length == expected, VRIX_ERR_SAFETY);
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= padding_length, VRIX_ERR_BAD_MESSAGE);
    uint8_t *padding = vrix_stuffer_raw_read(in, padding_length);
    VRIX_ENSURE_REF(padding);
    static const uint8_t zeros[NPN_BLOCK] = { 0 };
    VRIX_ENSURE(vrix_constant_time_equals(padding, zeros, padding_length), VRIX_ERR_SAFETY);
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_SAFETY);
    return 0;
}

int vrix_next_protocol_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version < VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_write_npn_protocol(conn, &conn->handshake.io));
    /* This message follows the client's ChangeCipherSpec: the first one under the new keys. */
    return vrix_crypto_parameters_switch(conn);
}

int vrix_next_protocol_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version < VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    return vrix_read_npn_protocol(conn, &conn->handshake.io);
}

/* ---- certificate status (TLS 1.2) ---- */

int vrix_server_status_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    if (conn->mode != VRIX_SERVER || conn->status_type != STATUS_TYPE_OCSP || chain == NULL
            || chain->ocsp_status.size == 0) {
        return 0;
    }
    return vrix_cert_status_send(conn, &conn->handshake.io);
}

int vrix_server_status_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return vrix_cert_status_recv(conn, &conn->handshake.io);
}
