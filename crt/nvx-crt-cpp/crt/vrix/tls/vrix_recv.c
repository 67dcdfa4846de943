#include <errno.h>
#include <string.h>

#include "vrix/vrix_post_handshake.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_socket.h"

/* Runs a step; on failure blinds the connection (the error stays as it was) and fails. */
#define WITH_ERROR_BLINDING(conn, x)                                  \
    do {                                                              \
        if ((x) < 0) {                                                \
            struct vrix_connection *blinded_conn = (conn);            \
            (void) vrix_connection_apply_error_blinding(&blinded_conn); \
            return -1;                                                \
        }                                                             \
    } while (0)

static int read_loop(struct vrix_connection *conn, struct vrix_stuffer *output, uint32_t length, bool buffering)
{
    while (vrix_stuffer_data_available(output) < length) {
        uint32_t wanted = length - vrix_stuffer_data_available(output);
        if (buffering) {
            uint32_t space = vrix_stuffer_space_remaining(output);
            if (space > wanted) {
                wanted = space;
            }
        }
        errno = 0;
        int r = vrix_connection_recv_stuffer(output, conn, wanted);
        if (r == 0) {
            vrix_atomic_flag_set(&conn->read_closed);
        }
        if (r <= 0) {
            /* The transport callback reports its failures through errno, as a socket does. */
            VRIX_GUARD(vrix_io_check_read_result(r < 0 ? -1 : 0));
        }
        conn->wire_bytes_in += (uint64_t) r;
    }
    return 0;
}

int vrix_recv_buffer_in(struct vrix_connection *conn, size_t min_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(min_size <= UINT32_MAX, VRIX_ERR_SAFETY);
    struct vrix_stuffer *in = &conn->buffer_in;
    if (in->blob.allocated == 0) {
        VRIX_GUARD(vrix_stuffer_resize_if_empty(in, VRIX_RECV_BUFFER_SIZE));
    }
    uint32_t have = vrix_stuffer_data_available(in);
    if (have >= min_size) {
        return 0;
    }
    uint32_t missing = (uint32_t) min_size - have;
    if (vrix_stuffer_space_remaining(in) < missing) {
        VRIX_GUARD(vrix_stuffer_shift(in));
    }
    return read_loop(conn, in, (uint32_t) min_size, conn->recv_buffering);
}

int vrix_read_in_bytes(struct vrix_connection *conn, struct vrix_stuffer *output, uint32_t length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(output);
    return read_loop(conn, output, length, conn->recv_buffering);
}

int vrix_recv_in_init(struct vrix_connection *conn, uint32_t already_read, uint32_t fragment_length)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *buffer = &conn->buffer_in;
    VRIX_ENSURE(already_read <= fragment_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(fragment_length - already_read <= vrix_stuffer_space_remaining(buffer), VRIX_ERR_SAFETY);
    uint8_t *data = vrix_stuffer_raw_read(buffer, already_read);
    VRIX_ENSURE_REF(data);
    VRIX_GUARD(vrix_stuffer_free(&conn->in));
    struct vrix_blob view = { 0 };
    VRIX_GUARD(vrix_blob_init(&view, data, fragment_length));
    VRIX_GUARD(vrix_stuffer_init(&conn->in, &view));
    VRIX_GUARD(vrix_stuffer_skip_write(&conn->in, already_read));
    return 0;
}

/* The longest record the peer may send now: a plaintext fragment while its direction is
 * unprotected (and for TLS 1.3's unprotected change_cipher_spec and alerts), else the
 * ciphertext bound of the version. A longer announcement is refused before it is waited for. */
static uint32_t record_length_limit(struct vrix_connection *conn, uint8_t content_type)
{
    const struct vrix_crypto_parameters *peer = conn->mode == VRIX_CLIENT ? conn->server : conn->client;
    const bool tls13 = conn->actual_protocol_version >= VRIX_TLS13;
    const bool unprotected = peer == NULL || peer->cipher_suite == NULL || peer->cipher_suite->record_alg == NULL
            || peer->cipher_suite->record_alg->cipher == &vrix_null_cipher
            || (tls13 && content_type != VRIX_TLS_APPLICATION_DATA && !vrix_handshake_is_complete(conn));
    if (unprotected) {
        return VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH;
    }
    return VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH + (tls13 ? 256 : 2048);
}

int vrix_read_full_record(struct vrix_connection *conn, uint8_t *record_type, int *is_sslv2)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(record_type);
    VRIX_ENSURE_REF(is_sslv2);
    *is_sslv2 = 0;
    if (conn->in_status == VRIX_PLAINTEXT) {
        *record_type = VRIX_TLS_APPLICATION_DATA;
        return 0;
    }

    struct vrix_stuffer *header = &conn->header_in;
    VRIX_GUARD(vrix_stuffer_reread(header));
    uint32_t header_have = vrix_stuffer_data_available(header);
    if (header_have < VRIX_TLS_RECORD_HEADER_LENGTH) {
        uint32_t missing = VRIX_TLS_RECORD_HEADER_LENGTH - header_have;
        int rc = vrix_recv_buffer_in(conn, missing);
        /* Keep whatever arrived, so a partial header survives a blocked read. */
        uint32_t take = vrix_stuffer_data_available(&conn->buffer_in);
        if (take > missing) {
            take = missing;
        }
        VRIX_GUARD(vrix_stuffer_copy(&conn->buffer_in, header, take));
        VRIX_GUARD(rc);
        VRIX_ENSURE(vrix_stuffer_data_available(header) == VRIX_TLS_RECORD_HEADER_LENGTH, VRIX_ERR_SAFETY);
    }

    uint16_t fragment_length = 0;
    if (header->blob.data[0] & 0x80) {
        *is_sslv2 = 1;
        uint8_t client_version = 0;
        WITH_ERROR_BLINDING(conn, vrix_sslv2_record_header_parse(conn, record_type, &client_version,
                                                                 &fragment_length));
        conn->client_protocol_version = client_version;
    } else {
        struct vrix_record_header h = { 0 };
        WITH_ERROR_BLINDING(conn, vrix_record_header_parse(conn, &h));
        *record_type = h.content_type;
        fragment_length = h.length;
        VRIX_ENSURE(fragment_length <= record_length_limit(conn, h.content_type), VRIX_ERR_RECORD_LIMIT);
    }

    uint32_t present = vrix_stuffer_data_available(&conn->in);
    if (present < fragment_length || fragment_length == 0) {
        /* Give the bytes already viewed back, and view the fragment once it is all here. */
        VRIX_GUARD(vrix_stuffer_rewind_read(&conn->buffer_in, present));
        VRIX_GUARD(vrix_stuffer_free(&conn->in));
        conn->buffer_in.tainted = 0;
        int rc = vrix_recv_buffer_in(conn, fragment_length);
        uint32_t available = vrix_stuffer_data_available(&conn->buffer_in);
        VRIX_GUARD(vrix_recv_in_init(conn, available < fragment_length ? available : fragment_length,
                                     fragment_length));
        VRIX_GUARD(rc);
    }

    if (*is_sslv2) {
        return 0;
    }
    if (vrix_early_data_is_trial_decryption_allowed(conn, *record_type)) {
        /* Early data the server rejected arrives under keys it does not have: the caller drops
         * such a record rather than failing the connection. */
        if (vrix_record_parse(conn) < 0) {
            VRIX_BAIL(VRIX_ERR_EARLY_DATA_TRIAL_DECRYPT);
        }
    } else {
        WITH_ERROR_BLINDING(conn, vrix_record_parse(conn));
    }
    if (conn->actual_protocol_version >= VRIX_TLS13 && *record_type == VRIX_TLS_APPLICATION_DATA) {
        WITH_ERROR_BLINDING(conn, vrix_tls13_parse_record_type(&conn->in, record_type));
    } else {
        VRIX_ENSURE(vrix_stuffer_data_available(&conn->in) <= VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH, VRIX_ERR_RECORD_LIMIT);
    }
    return 0;
}

int vrix_record_wipe(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_stuffer_wipe(&conn->header_in));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->in));
    conn->in_status = VRIX_ENCRYPTED;
    VRIX_GUARD(vrix_stuffer_free(&conn->in));
    conn->buffer_in.tainted = 0;
    if (vrix_stuffer_data_available(&conn->buffer_in) == 0) {
        VRIX_GUARD(vrix_stuffer_rewrite(&conn->buffer_in));
    }
    return 0;
}

uint32_t vrix_peek(struct vrix_connection *conn)
{
    if (conn == NULL || conn->in_status != VRIX_PLAINTEXT) {
        return 0;
    }
    return vrix_stuffer_data_available(&conn->in);
}

uint32_t vrix_peek_buffered(struct vrix_connection *conn)
{
    if (conn == NULL) {
        return 0;
    }
    return vrix_stuffer_data_available(&conn->buffer_in);
}

static ssize_t recv_impl(struct vrix_connection *conn, void *buf, ssize_t size, vrix_blocked_status *blocked)
{
    VRIX_ENSURE(size >= 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(blocked);
    VRIX_ENSURE(buf != NULL || size == 0, VRIX_ERR_NULL);
    *blocked = VRIX_BLOCKED_ON_READ;
    if (!vrix_connection_check_io_status(conn, VRIX_IO_READABLE)) {
        if (vrix_atomic_flag_test(&conn->close_notify_received)) {
            *blocked = VRIX_NOT_BLOCKED;
            return 0;
        }
        VRIX_BAIL(VRIX_ERR_CLOSED);
    }
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_UNSUPPORTED_WITH_QUIC);
    VRIX_GUARD(vrix_early_data_validate_recv(conn));

    ssize_t bytes = 0;
    uint8_t *out = buf;
    while (size > 0 && vrix_connection_check_io_status(conn, VRIX_IO_READABLE)) {
        /* Reading early data, the handshake loop reads the records: only the early data it left
         * decrypted is handed over here, never a handshake message that follows it. */
        if (vrix_connection_early_data_is_expected(conn) && vrix_conn_get_current_message_type(conn) != APPLICATION_DATA
            && conn->in_status != VRIX_PLAINTEXT) {
            break;
        }
        uint8_t record_type = 0;
        int is_sslv2 = 0;
        if (vrix_read_full_record(conn, &record_type, &is_sslv2) < 0) {
            int error = vrix_errno;
            if (bytes > 0 && (error == VRIX_ERR_CLOSED || error == VRIX_ERR_IO_BLOCKED)) {
                break;
            }
            if (error != VRIX_ERR_IO_BLOCKED && vrix_allowed_to_cache_connection(conn) > 0 && conn->session_id_len > 0) {
                (void) conn->config->cache_delete(conn, conn->config->cache_delete_data, conn->session_id,
                                                  conn->session_id_len);
                vrix_errno = error;
            }
            return -1;
        }
        VRIX_ENSURE(!is_sslv2, VRIX_ERR_BAD_MESSAGE);

        if (record_type == VRIX_TLS_HANDSHAKE) {
            /* A message that goes on in the next record stays buffered: read on. */
            if (vrix_post_handshake_recv(conn) < 0 && vrix_errno != VRIX_ERR_IO_BLOCKED) {
                WITH_ERROR_BLINDING(conn, -1);
            }
            VRIX_GUARD(vrix_record_wipe(conn));
            continue;
        }
        /* A message split over records may not have other records in between: not even after
         * its header alone, which is read already but still begins a message. */
        VRIX_ENSURE(conn->post_handshake.in.write_cursor == 0, VRIX_ERR_BAD_MESSAGE);
        if (conn->post_handshake.in.blob.allocated > 0) {
            VRIX_GUARD(vrix_stuffer_free(&conn->post_handshake.in));
        }
        switch (record_type) {
            case VRIX_TLS_CHANGE_CIPHER_SPEC:
                /* Keys change only inside a handshake: once it is over, the record is out of
                 * place (before, it can only be TLS 1.3's compatibility record, read beside
                 * early data). */
                if (vrix_handshake_is_complete(conn)) {
                    (void) vrix_queue_reader_unexpected_message_alert(conn);
                    VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
                }
                VRIX_GUARD(vrix_record_wipe(conn));
                continue;
            case VRIX_TLS_ALERT: {
                int rc = vrix_process_alert_fragment(conn);
                int error = vrix_errno;
                VRIX_GUARD(vrix_record_wipe(conn));
                if (rc < 0) {
                    vrix_errno = error;
                    return -1;
                }
                continue;
            }
            case VRIX_TLS_APPLICATION_DATA:
                break;
            default:
                VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
        }

        uint32_t available = vrix_stuffer_data_available(&conn->in);
        uint32_t take = (size_t) size < available ? (uint32_t) size : available;
        VRIX_GUARD(vrix_stuffer_erase_and_read_bytes(&conn->in, out, take));
        out += take;
        size -= take;
        bytes += take;
        if (vrix_stuffer_data_available(&conn->in) == 0) {
            VRIX_GUARD(vrix_record_wipe(conn));
        }
        if (bytes > 0 && !(conn->config->recv_multi_record && size > 0)) {
            break;
        }
    }
    if (vrix_stuffer_data_available(&conn->in) == 0) {
        *blocked = VRIX_NOT_BLOCKED;
    }
    return bytes;
}

/* The in-use mark is cleared on every return: a failed read must not turn every later read
 * into a re-entrancy error. */
ssize_t vrix_recv(struct vrix_connection *conn, void *buf, ssize_t size, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(!conn->recv_in_use, VRIX_ERR_REENTRANCY);
    conn->recv_in_use = 1;
    ssize_t result = recv_impl(conn, buf, size, blocked);
    if (result < 0) {
        /* A record the peer should not have sent ends the connection, whether or not its
         * refusal was blinded: nothing after it is read, not even by shutdown. (A rejected
         * early-data record is dropped, not refused.) */
        int error = vrix_errno;
        int type = vrix_error_get_type(error);
        if ((type == VRIX_ERROR_TYPE_PROTO || type == VRIX_ERROR_TYPE_ALERT)
                && error != VRIX_ERR_EARLY_DATA_TRIAL_DECRYPT) {
            (void) vrix_connection_set_closed(conn);
            vrix_errno = error;
        }
    }
    if (result >= 0 && vrix_early_data_record_bytes(conn, result) < 0) {
        result = -1;
    }
    if (result >= 0 && vrix_connection_dynamic_free_in_buffer(conn) < 0) {
        result = -1;
    }
    conn->recv_in_use = 0;
    return result;
}
