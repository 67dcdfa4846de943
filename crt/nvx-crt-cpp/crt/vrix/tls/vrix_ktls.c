/* This platform has no kernel TLS: the interface reports so, and every record stays with the
 * library's own record layer. */
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"

/* Only a connection already using kernel TLS in that direction could succeed, and none can. */
static int ktls_enable(struct vrix_connection *conn, bool already_enabled)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    if (already_enabled) {
        return 0;
    }
    VRIX_BAIL(VRIX_ERR_KTLS_UNSUPPORTED_PLATFORM);
}

int vrix_connection_ktls_enable_send(struct vrix_connection *conn)
{
    return ktls_enable(conn, conn != NULL && conn->ktls_send_enabled);
}

int vrix_connection_ktls_enable_recv(struct vrix_connection *conn)
{
    return ktls_enable(conn, conn != NULL && conn->ktls_recv_enabled);
}

int vrix_config_ktls_enable_unsafe_tls13(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    config->ktls_tls13_enabled = 1;
    return 0;
}

int vrix_sendfile(struct vrix_connection *conn, int fd, off_t offset, size_t count, size_t *bytes_written,
                  vrix_blocked_status *blocked)
{
    (void) fd;
    (void) offset;
    (void) count;
    VRIX_ENSURE_REF(blocked);
    *blocked = VRIX_BLOCKED_ON_WRITE;
    VRIX_ENSURE_REF(bytes_written);
    *bytes_written = 0;
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->ktls_send_enabled, VRIX_ERR_KTLS_UNSUPPORTED_CONN);
    VRIX_BAIL(VRIX_ERR_KTLS_UNSUPPORTED_PLATFORM);
}

static vrix_setsockopt_fn ktls_setsockopt;

int vrix_ktls_set_setsockopt_cb(vrix_setsockopt_fn cb)
{
    VRIX_ENSURE_REF(cb);
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    ktls_setsockopt = cb;
    return 0;
}

int vrix_ktls_set_sendmsg_cb(struct vrix_connection *conn, vrix_ktls_sendmsg_fn send_cb, void *send_ctx)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(send_cb);
    VRIX_ENSURE_REF(send_ctx);
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    conn->ktls_sendmsg_cb = send_cb;
    conn->ktls_sendmsg_ctx = send_ctx;
    return 0;
}

int vrix_ktls_set_recvmsg_cb(struct vrix_connection *conn, vrix_ktls_recvmsg_fn recv_cb, void *recv_ctx)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(recv_cb);
    VRIX_ENSURE_REF(recv_ctx);
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    conn->ktls_recvmsg_cb = recv_cb;
    conn->ktls_recvmsg_ctx = recv_ctx;
    return 0;
}
