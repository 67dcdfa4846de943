/* Client renegotiation: reset an established TLS 1.2 connection for a new handshake and drive it,
 * handing out application data that arrives meanwhile. */
#include "vrix/vrix_renegotiate.h"

#include <string.h>

#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_stuffer.h"

static int check_client_with_secure_renegotiation(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_NO_RENEGOTIATION);
    VRIX_ENSURE(conn->secure_renegotiation, VRIX_ERR_NO_RENEGOTIATION);
    return 0;
}

int vrix_renegotiate_validate(struct vrix_connection *conn)
{
    VRIX_GUARD(check_client_with_secure_renegotiation(conn));
    VRIX_ENSURE(conn->handshake.renegotiation, VRIX_ERR_INVALID_STATE);
    return 0;
}

/* What survives the reset. */
struct kept {
    struct vrix_stuffer buffer_in;
    struct vrix_crypto_parameters *secure;
    uint16_t max_fragment_length;
    uint8_t client_finished[VRIX_TLS_MAX_FINISHED_LEN];
    uint8_t server_finished[VRIX_TLS_MAX_FINISHED_LEN];
    uint8_t finished_len;
    uint8_t actual_protocol_version;
    uint8_t client_protocol_version;
    uint8_t server_protocol_version;
    uint64_t wire_bytes_in;
    uint64_t wire_bytes_out;
    vrix_send_fn send;
    vrix_recv_fn recv;
    void *send_io_context;
    void *recv_io_context;
    unsigned managed_send_io : 1;
    unsigned managed_recv_io : 1;
};

static int restore(struct vrix_connection *conn, struct kept *kept)
{
    /* The old session's keys protect the new handshake until its ChangeCipherSpec, as the
     * plaintext parameters protect a first one: they take the initial parameters' place, and the
     * new handshake derives its keys into the fresh secure set the wipe left. Deriving them into
     * the set that still protects the records would send the ClientKeyExchange under keys the
     * server does not have yet. */
    VRIX_GUARD(vrix_crypto_parameters_free(&conn->initial));
    conn->initial = kept->secure;
    kept->secure = NULL;
    conn->client = conn->initial;
    conn->server = conn->initial;
    VRIX_GUARD(vrix_connection_set_max_fragment_length(conn, kept->max_fragment_length));
    memcpy(conn->handshake.client_finished, kept->client_finished, sizeof(kept->client_finished));
    memcpy(conn->handshake.server_finished, kept->server_finished, sizeof(kept->server_finished));
    conn->handshake.finished_len = kept->finished_len;
    conn->actual_protocol_version = kept->actual_protocol_version;
    conn->client_protocol_version = kept->client_protocol_version;
    conn->server_protocol_version = kept->server_protocol_version;
    conn->wire_bytes_in = kept->wire_bytes_in;
    conn->wire_bytes_out = kept->wire_bytes_out;
    conn->send = kept->send;
    conn->recv = kept->recv;
    conn->send_io_context = kept->send_io_context;
    conn->recv_io_context = kept->recv_io_context;
    conn->managed_send_io = kept->managed_send_io;
    conn->managed_recv_io = kept->managed_recv_io;
    conn->secure_renegotiation = 1;
    VRIX_GUARD(vrix_stuffer_free(&conn->buffer_in));
    conn->buffer_in = kept->buffer_in;
    kept->buffer_in = (struct vrix_stuffer) { 0 };
    return 0;
}

int vrix_renegotiate_wipe(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_NO_RENEGOTIATION);
    /* Nothing half-read, unread or unsent may be lost by the reset. */
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->header_in) == 0, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->in) == 0, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->out) == 0, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(conn->actual_protocol_version <= VRIX_TLS12, VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    VRIX_ENSURE(conn->secure_renegotiation, VRIX_ERR_NO_RENEGOTIATION);
    VRIX_ENSURE_REF(conn->secure);

    struct kept kept = {
        .buffer_in = conn->buffer_in,
        .secure = conn->secure,
        .max_fragment_length = conn->max_outgoing_fragment_length,
        .finished_len = conn->handshake.finished_len,
        .actual_protocol_version = conn->actual_protocol_version,
        .client_protocol_version = conn->client_protocol_version,
        .server_protocol_version = conn->server_protocol_version,
        .wire_bytes_in = conn->wire_bytes_in,
        .wire_bytes_out = conn->wire_bytes_out,
        .send = conn->send,
        .recv = conn->recv,
        .send_io_context = conn->send_io_context,
        .recv_io_context = conn->recv_io_context,
        .managed_send_io = conn->managed_send_io,
        .managed_recv_io = conn->managed_recv_io,
    };
    memcpy(kept.client_finished, conn->handshake.client_finished, sizeof(kept.client_finished));
    memcpy(kept.server_finished, conn->handshake.server_finished, sizeof(kept.server_finished));

    /* The wipe must neither discard the received bytes nor the old keys, nor release the
     * application's I/O contexts. */
    conn->buffer_in = (struct vrix_stuffer) { 0 };
    conn->buffer_in.growable = 1;
    if (conn->client == conn->secure) {
        conn->client = conn->initial;
    }
    if (conn->server == conn->secure) {
        conn->server = conn->initial;
    }
    conn->secure = NULL;
    conn->managed_send_io = 0;
    conn->managed_recv_io = 0;

    int rc = vrix_connection_wipe(conn);
    if (rc == 0) {
        rc = restore(conn, &kept);
    }
    if (rc != 0) {
        /* The connection keeps no reference to what could not be put back. */
        const int error = vrix_errno;
        if (kept.secure != NULL) {
            (void) vrix_crypto_parameters_free(&kept.secure);
        }
        (void) vrix_stuffer_free(&kept.buffer_in);
        vrix_errno = error;
        return -1;
    }
    conn->handshake.renegotiation = 1;
    return 0;
}

int vrix_renegotiate(struct vrix_connection *conn, uint8_t *app_data_buf, ssize_t app_data_buf_size,
                     ssize_t *app_data_size, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_BLOCKED_ON_READ;
    VRIX_GUARD(vrix_renegotiate_validate(conn));
    VRIX_ENSURE_REF(app_data_size);
    *app_data_size = 0;

    if (vrix_peek(conn) == 0) {
        const int result = vrix_negotiate(conn, blocked);
        if (result == 0 || vrix_errno != VRIX_ERR_APP_DATA_BLOCKED) {
            return result;
        }
    }
    const ssize_t read = vrix_recv(conn, app_data_buf, app_data_buf_size, blocked);
    if (read < 0) {
        return -1;
    }
    *app_data_size = read;
    *blocked = VRIX_BLOCKED_ON_APPLICATION_DATA;
    VRIX_BAIL(VRIX_ERR_APP_DATA_BLOCKED);
}
