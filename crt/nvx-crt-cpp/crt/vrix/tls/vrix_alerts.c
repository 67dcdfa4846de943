/*
 * Turns received alert records into connection state and sends this side's own alerts. An incoming
 * alert is copied to alert_in and then closes the read side, is dropped as ignorable, or ends the
 * connection with VRIX_ERR_ALERT. Outgoing alerts take two steps: a queue function stores a
 * description in reader_alert_out or reader_warning_out, and a write function later puts it in a
 * record. Library error codes are mapped to alert descriptions separately, and the result is
 * handed back to the caller without being queued. Connections that use QUIC neither accept nor
 * write alert records here.
 */
#include "vrix/vrix_errno.h"
#include "vrix/vrix_record.h"

#define ALERT_WARNING 1
#define ALERT_FATAL 2

/* Because close_notify is 0, the queue fields can use 0 for "nothing queued"; a close_notify is
   written when no fatal alert waits. */
#define ALERT_CLOSE_NOTIFY 0
#define ALERT_UNEXPECTED_MESSAGE 10
#define ALERT_HANDSHAKE_FAILURE 40
#define ALERT_BAD_CERTIFICATE 42
#define ALERT_UNSUPPORTED_CERTIFICATE 43
#define ALERT_CERTIFICATE_REVOKED 44
#define ALERT_CERTIFICATE_EXPIRED 45
#define ALERT_CERTIFICATE_UNKNOWN 46
#define ALERT_ACCESS_DENIED 49
#define ALERT_DECRYPT_ERROR 51
#define ALERT_PROTOCOL_VERSION 70
#define ALERT_INTERNAL_ERROR 80
#define ALERT_USER_CANCELED 90
#define ALERT_NO_RENEGOTIATION 100
#define ALERT_MISSING_EXTENSION 109
#define ALERT_CERTIFICATE_REQUIRED 116

int vrix_process_alert_fragment(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* The record must hold exactly one whole alert, a level byte and a description byte; a split
       alert or two in one record is refused. */
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->in) == VRIX_ALERT_LENGTH, VRIX_ERR_BAD_MESSAGE);
    /* A complete alert still held in alert_in means that an earlier one, such as a close_notify,
       was never wiped, so a second is refused. */
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->alert_in) != VRIX_ALERT_LENGTH, VRIX_ERR_ALERT_PRESENT);
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_stuffer_copy(&conn->in, &conn->alert_in, VRIX_ALERT_LENGTH));

    uint8_t level = conn->alert_in.blob.data[0];
    uint8_t description = conn->alert_in.blob.data[1];
    /* Tested before the level, so a close_notify counts as an orderly end whatever level it
       carries. Only reading is closed here. */
    if (description == ALERT_CLOSE_NOTIFY) {
        vrix_atomic_flag_set(&conn->read_closed);
        vrix_atomic_flag_set(&conn->close_notify_received);
        return 0;
    }
    bool ignorable;
    /* The version must be established as well, since before that it may be only a proposed one and
       the older warning rules still apply. */
    if (vrix_connection_get_protocol_version(conn) >= VRIX_TLS13 && conn->actual_protocol_version_established) {
        /* TLS 1.3 has no warnings: every alert but user_canceled ends the connection. */
        ignorable = description == ALERT_USER_CANCELED;
    } else {
        ignorable = level == ALERT_WARNING && conn->config != NULL
                && conn->config->alert_behavior == VRIX_ALERT_IGNORE_WARNINGS;
    }
    if (ignorable) {
        /* Emptying alert_in is what allows the next alert in; otherwise it would fail as
           VRIX_ERR_ALERT_PRESENT. */
        VRIX_GUARD(vrix_stuffer_wipe(&conn->alert_in));
        return 0;
    }
    /* A session that ended in an error alert should not be resumed, so it leaves the cache. The
       result is ignored because the connection fails either way. */
    if (vrix_allowed_to_cache_connection(conn) > 0 && conn->session_id_len > 0) {
        (void) conn->config->cache_delete(conn, conn->config->cache_delete_data, conn->session_id,
                                          conn->session_id_len);
    }
    VRIX_GUARD(vrix_connection_set_closed(conn));
    vrix_atomic_flag_set(&conn->error_alert_received);
    VRIX_BAIL(VRIX_ERR_ALERT);
}

static void queue_fatal(struct vrix_connection *conn, uint8_t description)
{
    /* The first fatal alert wins; later ones are dropped, so the peer learns the original cause. */
    if (conn->reader_alert_out == 0) {
        conn->reader_alert_out = description;
    }
}

int vrix_queue_reader_unsupported_protocol_version_alert(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    queue_fatal(conn, ALERT_PROTOCOL_VERSION);
    return 0;
}

int vrix_queue_reader_unexpected_message_alert(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    queue_fatal(conn, ALERT_UNEXPECTED_MESSAGE);
    return 0;
}

int vrix_queue_reader_handshake_failure_alert(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    queue_fatal(conn, ALERT_HANDSHAKE_FAILURE);
    return 0;
}

int vrix_queue_reader_no_renegotiation_alert(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (conn->actual_protocol_version == VRIX_SSLv3) {
        /* SSLv3 has no no_renegotiation warning. */
        queue_fatal(conn, ALERT_HANDSHAKE_FAILURE);
        /* Unlike the warning path, SSLv3 also fails the call, which stops the caller as well as
           queuing the alert. */
        VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
    }
    if (conn->reader_warning_out == 0) {
        conn->reader_warning_out = ALERT_NO_RENEGOTIATION;
    }
    return 0;
}

static int write_alert(struct vrix_connection *conn, uint8_t level, uint8_t description)
{
    uint8_t alert[VRIX_ALERT_LENGTH] = { level, description };
    struct vrix_blob blob = { 0 };
    VRIX_GUARD(vrix_blob_init(&blob, alert, sizeof(alert)));
    return vrix_record_write(conn, VRIX_TLS_ALERT, &blob);
}

int vrix_alerts_write_error_or_close_notify(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (conn->quic_enabled) {
        return 0;
    }
    if (conn->reader_alert_out != 0) {
        VRIX_GUARD(write_alert(conn, ALERT_FATAL, conn->reader_alert_out));
    } else {
        /* With no fatal alert queued, the peer gets an orderly close instead. */
        VRIX_GUARD(write_alert(conn, ALERT_WARNING, ALERT_CLOSE_NOTIFY));
    }
    conn->alert_sent = 1;
    return 0;
}

/* Writes whatever reader_warning_out holds, so a warning must have been queued first; with 0 there
   the record would read as a close_notify. */
int vrix_alerts_write_warning(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (conn->quic_enabled) {
        return 0;
    }
    return write_alert(conn, ALERT_WARNING, conn->reader_warning_out);
}

/* Looks at the error's type first and at the exact code only for protocol errors. When it fails,
   *alert is left unwritten. */
int vrix_error_get_alert(int error, uint8_t *alert)
{
    VRIX_ENSURE_REF(alert);
    int type = vrix_error_get_type(error);
    switch (type) {
        case VRIX_ERROR_TYPE_OK:
        case VRIX_ERROR_TYPE_CLOSED:
        case VRIX_ERROR_TYPE_BLOCKED:
        case VRIX_ERROR_TYPE_ALERT:
        case VRIX_ERROR_TYPE_USAGE:
            VRIX_BAIL(VRIX_ERR_NO_ALERT);
        case VRIX_ERROR_TYPE_PROTO:
            break;
        /* Error types not listed above, internal ones for example, tell the peer no more than
           internal_error. */
        default:
            *alert = ALERT_INTERNAL_ERROR;
            return 0;
    }
    VRIX_ENSURE(error >= VRIX_ERR_ENCRYPT && error < VRIX_ERR_T_PROTO_END, VRIX_ERR_UNIMPLEMENTED);
    switch (error) {
        case VRIX_ERR_BAD_MESSAGE:
        case VRIX_ERR_UNEXPECTED_CERT_REQUEST:
        case VRIX_ERR_MISSING_CERT_REQUEST:
        case VRIX_ERR_KTLS_KEYUPDATE:
            *alert = ALERT_UNEXPECTED_MESSAGE;
            return 0;
        case VRIX_ERR_MISSING_CLIENT_CERT:
            *alert = ALERT_CERTIFICATE_REQUIRED;
            return 0;
        case VRIX_ERR_DECODE_CERTIFICATE:
        case VRIX_ERR_CERT_INVALID:
        case VRIX_ERR_CERT_MAX_CHAIN_DEPTH_EXCEEDED:
            *alert = ALERT_BAD_CERTIFICATE;
            return 0;
        case VRIX_ERR_NO_VALID_SIGNATURE_SCHEME:
        case VRIX_ERR_NO_RENEGOTIATION:
            *alert = ALERT_HANDSHAKE_FAILURE;
            return 0;
        case VRIX_ERR_CERT_UNTRUSTED:
        case VRIX_ERR_CERT_INVALID_HOSTNAME:
        case VRIX_ERR_CERT_UNHANDLED_CRITICAL_EXTENSION:
            *alert = ALERT_CERTIFICATE_UNKNOWN;
            return 0;
        case VRIX_ERR_CERT_REVOKED:
            *alert = ALERT_CERTIFICATE_REVOKED;
            return 0;
        case VRIX_ERR_CERT_NOT_YET_VALID:
        case VRIX_ERR_CERT_EXPIRED:
            *alert = ALERT_CERTIFICATE_EXPIRED;
            return 0;
        case VRIX_ERR_CERT_TYPE_UNSUPPORTED:
            *alert = ALERT_UNSUPPORTED_CERTIFICATE;
            return 0;
        case VRIX_ERR_CERT_REJECTED:
            *alert = ALERT_ACCESS_DENIED;
            return 0;
        case VRIX_ERR_MISSING_EXTENSION:
            *alert = ALERT_MISSING_EXTENSION;
            return 0;
        case VRIX_ERR_BAD_FINISHED:
        case VRIX_ERR_BAD_PSK_BINDER:
            *alert = ALERT_DECRYPT_ERROR;
            return 0;
        /* A protocol error without a mapping is reported as VRIX_ERR_NO_ALERT, so a new error code
           needs a case here to get an alert of its own. */
        default:
            VRIX_BAIL(VRIX_ERR_NO_ALERT);
    }
}
