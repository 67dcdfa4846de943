#include <stdbool.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_send.h"

int vrix_shutdown_send(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_NOT_BLOCKED;
    /* A wiped connection has nobody to talk to. */
    if (conn->send == NULL && conn->recv == NULL) {
        return 0;
    }
    vrix_atomic_flag_set(&conn->write_closed);
    VRIX_GUARD(vrix_flush(conn, blocked));
    if (vrix_atomic_flag_test(&conn->error_alert_received) || conn->alert_sent) {
        return 0;
    }
    /* After a failure the peer learns of it only once the blinding delay is over. */
    VRIX_ENSURE(vrix_connection_get_delay(conn) == 0, VRIX_ERR_SHUTDOWN_PAUSED);
    VRIX_GUARD(vrix_alerts_write_error_or_close_notify(conn));
    conn->alert_sent = 1;
    VRIX_GUARD(vrix_flush(conn, blocked));
    return 0;
}

/* One record read while waiting for the peer's close_notify. */
static int read_closing_record(struct vrix_connection *conn)
{
    uint8_t record_type = 0;
    int is_sslv2 = 0;
    VRIX_GUARD(vrix_read_full_record(conn, &record_type, &is_sslv2));
    VRIX_ENSURE(!is_sslv2, VRIX_ERR_BAD_MESSAGE);
    if (record_type == VRIX_TLS_ALERT) {
        VRIX_GUARD(vrix_process_alert_fragment(conn));
    }
    /* Application data still in flight is dropped. */
    VRIX_GUARD(vrix_record_wipe(conn));
    return 0;
}

int vrix_shutdown(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_NOT_BLOCKED;
    VRIX_GUARD(vrix_shutdown_send(conn, blocked));

    /* No close_notify will come, or waiting for one is pointless. A connection that failed has
     * its read side closed whether or not blinding gave it a delay, as has one whose peer ended
     * the transport: nothing more is read from either. */
    if (vrix_atomic_flag_test(&conn->error_alert_received) || conn->reader_alert_out != 0
            || vrix_atomic_flag_test(&conn->read_closed) || !vrix_handshake_is_complete(conn)
            || conn->quic_enabled || conn->delay != 0) {
        VRIX_GUARD(vrix_connection_set_closed(conn));
        return 0;
    }

    *blocked = VRIX_BLOCKED_ON_READ;
    while (!vrix_atomic_flag_test(&conn->close_notify_received)) {
        if (read_closing_record(conn) < 0) {
            /* A record that fails here ends the wait as well: the next call closes at once
             * instead of reading on after it. */
            int error = vrix_errno;
            if (error != VRIX_ERR_IO_BLOCKED) {
                (void) vrix_connection_set_closed(conn);
            }
            vrix_errno = error;
            return -1;
        }
    }
    *blocked = VRIX_NOT_BLOCKED;
    return 0;
}

int vrix_config_enable_tls12_sideline(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    config->tls12_sideline_enabled = 1;
    return 0;
}

int vrix_connection_was_sidelined(struct vrix_connection *conn, bool *sidelined)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(sidelined);
    *sidelined = conn->handshake_params.sidelined_to_tls12;
    return 0;
}
