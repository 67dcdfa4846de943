#include "vrix/vrix_post_handshake.h"
#include "vrix/vrix_send.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_stuffer.h"

#define ONE_SECOND_IN_NANOS 1000000000ULL

int vrix_flush(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_BLOCKED_ON_WRITE;
    while (vrix_stuffer_data_available(&conn->out) > 0) {
        errno = 0;
        const int written = vrix_connection_send_stuffer(&conn->out, conn, vrix_stuffer_data_available(&conn->out));
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                VRIX_BAIL(VRIX_ERR_IO_BLOCKED);
            }
            VRIX_BAIL(VRIX_ERR_IO);
        }
        /* A transport that takes nothing now is full: report it like one that would block,
         * rather than asking it again and again. */
        VRIX_ENSURE(written > 0, VRIX_ERR_IO_BLOCKED);
        conn->wire_bytes_out += (uint64_t) written;
    }
    VRIX_GUARD(vrix_stuffer_rewrite(&conn->out));
    if (conn->reader_warning_out != 0) {
        VRIX_GUARD(vrix_alerts_write_warning(conn));
        conn->reader_warning_out = 0;
        VRIX_GUARD(vrix_flush(conn, blocked));
    }
    *blocked = VRIX_NOT_BLOCKED;
    return 0;
}

/* After a fatal failure nothing built for the peer before it may still leave: a ServerHello
 * queued ahead of a key exchange that failed would otherwise go out with the closing alert. The
 * queue holds whole records back to back from its start; the one the transport has begun to take
 * must be finished, or the peer could not read the alert that follows it. */
int vrix_drop_unsent_records(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *out = &conn->out;
    if (vrix_stuffer_data_available(out) == 0 || conn->quic_enabled) {
        return 0;
    }
    uint32_t keep = 0;
    while (keep < out->read_cursor) {
        if (out->write_cursor - keep < VRIX_TLS_RECORD_HEADER_LENGTH) {
            /* Not the records we laid out: leave it as it is. */
            return 0;
        }
        const uint8_t *header = out->blob.data + keep;
        uint32_t length = (uint32_t) header[3] << 8 | header[4];
        if (out->write_cursor - keep - VRIX_TLS_RECORD_HEADER_LENGTH < length) {
            return 0;
        }
        keep += VRIX_TLS_RECORD_HEADER_LENGTH + length;
    }
    return vrix_stuffer_wipe_n(out, out->write_cursor - keep);
}

int vrix_sendv_with_offset_total_size(const struct iovec *bufs, ssize_t count, ssize_t offs, ssize_t *total_size)
{
    VRIX_ENSURE_REF(total_size);
    VRIX_ENSURE(bufs != NULL || count <= 0, VRIX_ERR_NULL);
    VRIX_ENSURE(offs >= 0, VRIX_ERR_INVALID_ARGUMENT);
    size_t offset = (size_t) offs;
    size_t total = 0;
    for (ssize_t i = 0; i < count; i++) {
        size_t length = bufs[i].iov_len;
        const size_t skipped = offset < length ? offset : length;
        offset -= skipped;
        length -= skipped;
        VRIX_ENSURE(total + length >= total, VRIX_ERR_INVALID_ARGUMENT);
        total += length;
    }
    VRIX_ENSURE(offset == 0, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(total <= (size_t) SSIZE_MAX, VRIX_ERR_INVALID_ARGUMENT);
    *total_size = (ssize_t) total;
    return 0;
}

bool vrix_should_flush(struct vrix_connection *conn, ssize_t total_message_size)
{
    if (!conn->multirecord_send) {
        return true;
    }
    const ssize_t remaining = total_message_size - conn->request_bytes_taken;
    if (remaining <= 0) {
        return true;
    }
    uint16_t max_payload = 0;
    if (vrix_record_max_write_payload_size(conn, &max_payload) < 0) {
        return true;
    }
    const uint16_t payload = remaining < max_payload ? (uint16_t) remaining : max_payload;
    uint16_t record_size = 0;
    if (vrix_record_max_write_size(conn, payload, &record_size) < 0) {
        return true;
    }
    const uint32_t space = conn->out.blob.size - conn->out.write_cursor;
    return conn->out.blob.allocated > 0 && space < record_size;
}

/* The cipher this side writes with. */
static const struct vrix_cipher *writer_cipher(struct vrix_connection *conn)
{
    const struct vrix_crypto_parameters *writer = conn->mode == VRIX_CLIENT ? conn->client : conn->server;
    if (writer == NULL || writer->cipher_suite == NULL || writer->cipher_suite->record_alg == NULL) {
        return NULL;
    }
    return writer->cipher_suite->record_alg->cipher;
}

ssize_t vrix_sendv_with_offset_impl(struct vrix_connection *conn, const struct iovec *bufs, ssize_t count,
                                    ssize_t offs, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    VRIX_ENSURE(vrix_connection_check_io_status(conn, VRIX_IO_WRITABLE), VRIX_ERR_CLOSED);
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_UNSUPPORTED_WITH_QUIC);
    VRIX_GUARD(vrix_flush(conn, blocked));
    /* A due KeyUpdate or ticket goes before the data. */
    VRIX_GUARD(vrix_post_handshake_send(conn, blocked));
    /* Kernel TLS sending has no data path on this platform. */
    VRIX_ENSURE(!conn->ktls_send_enabled, VRIX_ERR_KTLS_UNSUPPORTED_PLATFORM);

    ssize_t flushed = conn->request_bytes_taken;
    *blocked = VRIX_BLOCKED_ON_WRITE;

    uint16_t max_payload = 0;
    VRIX_GUARD(vrix_record_max_write_payload_size(conn, &max_payload));
    ssize_t total = 0;
    VRIX_GUARD(vrix_sendv_with_offset_total_size(bufs, count, offs, &total));
    VRIX_ENSURE(total >= conn->request_bytes_taken, VRIX_ERR_SEND_SIZE);
    /* Early data is limited to 32-bit sizes: a larger request is over any limit. */
    const ssize_t pending = total - conn->request_bytes_taken;
    VRIX_GUARD(vrix_early_data_validate_send(conn, pending > (ssize_t) UINT32_MAX ? UINT32_MAX : (uint32_t) pending));

    if (conn->dynamic_record_timeout_threshold > 0) {
        uint64_t now = 0;
        VRIX_GUARD(vrix_config_monotonic_clock(conn->config, &now));
        const uint64_t elapsed = now - conn->write_timer;
        if (elapsed - conn->last_write_time > conn->dynamic_record_timeout_threshold * ONE_SECOND_IN_NANOS) {
            conn->burst_bytes_sent = 0;
        }
        conn->last_write_time = elapsed;
    }

    /* A TLS 1.0 CBC record's IV is the previous record's last block; a first record of one
     * byte makes the rest unpredictable to a chosen-plaintext attacker. */
    const struct vrix_cipher *cipher = writer_cipher(conn);
    bool split_pending = conn->mode == VRIX_CLIENT && conn->actual_protocol_version <= VRIX_TLS10 && cipher != NULL
            && (cipher->kind == VRIX_CBC || cipher->kind == VRIX_COMPOSITE);

    while (conn->request_bytes_taken < total) {
        ssize_t to_write = total - conn->request_bytes_taken;
        if (to_write > max_payload) {
            to_write = max_payload;
        }
        if (conn->burst_bytes_sent < conn->dynamic_record_resize_threshold) {
            uint16_t min_payload = 0;
            VRIX_GUARD(vrix_record_min_write_payload_size(conn, &min_payload));
            if (to_write > min_payload) {
                to_write = min_payload;
            }
        }
        if (split_pending && to_write > 1) {
            to_write = 1;
            split_pending = false;
        }
        const int taken = vrix_record_writev(conn, VRIX_TLS_APPLICATION_DATA, bufs, (int) count,
                                             (size_t) (conn->request_bytes_taken + offs), (size_t) to_write);
        VRIX_GUARD(taken);
        VRIX_ENSURE(taken > 0, VRIX_ERR_SAFETY);
        conn->request_bytes_taken += taken;
        conn->burst_bytes_sent += (uint64_t) taken;

        if (vrix_should_flush(conn, total)) {
            if (vrix_flush(conn, blocked) < 0) {
                if (vrix_errno == VRIX_ERR_IO_BLOCKED && flushed > 0) {
                    /* Part of the request is on the wire: report that much; the records
                     * already protected wait in the output buffer for the next call. */
                    conn->request_bytes_taken -= flushed;
                    *blocked = VRIX_BLOCKED_ON_WRITE;
                    return flushed;
                }
                return -1;
            }
            flushed = conn->request_bytes_taken;
        }
    }
    conn->request_bytes_taken = 0;
    *blocked = VRIX_NOT_BLOCKED;
    VRIX_GUARD(vrix_early_data_record_bytes(conn, total));
    return total;
}

ssize_t vrix_sendv_with_offset(struct vrix_connection *conn, const struct iovec *bufs, ssize_t count, ssize_t offs,
                               vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_BLOCKED_ON_WRITE;
    VRIX_ENSURE(!conn->send_busy, VRIX_ERR_REENTRANCY);
    conn->send_busy = 1;
    ssize_t result = vrix_sendv_with_offset_impl(conn, bufs, count, offs, blocked);
    if (vrix_connection_dynamic_free_out_buffer(conn) < 0) {
        result = -1;
    }
    conn->send_busy = 0;
    return result;
}

ssize_t vrix_sendv(struct vrix_connection *conn, const struct iovec *bufs, ssize_t count, vrix_blocked_status *blocked)
{
    return vrix_sendv_with_offset(conn, bufs, count, 0, blocked);
}

ssize_t vrix_send(struct vrix_connection *conn, const void *buf, ssize_t size, vrix_blocked_status *blocked)
{
    VRIX_ENSURE(size >= 0, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(buf != NULL || size == 0, VRIX_ERR_NULL);
    struct iovec iov = { .iov_base = (void *) buf, .iov_len = (size_t) size };
    return vrix_sendv_with_offset(conn, &iov, 1, 0, blocked);
}
