/*
 * Connects a connection to its socket descriptors, its clock and its event callbacks. The read and
 * write callbacks take their descriptor from an I/O context, and the result checkers turn a raw
 * return value plus errno into a library error. Socket options follow a snapshot, change, restore
 * order, with the old value kept in the same context. Timers go through the clock set in the
 * config, and events are handed to callbacks in the config if these are set.
 */
#include "vrix/vrix_socket.h"

#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_security_policy.h"

static int check_failed_io(void)
{
    /* Relies on errno from the failed call, so nothing that may change errno can run between that
       call and this check. */
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        VRIX_BAIL(VRIX_ERR_IO_BLOCKED);
    }
    VRIX_BAIL(VRIX_ERR_IO);
}

int vrix_io_check_write_result(ssize_t result)
{
    return result >= 0 ? 0 : check_failed_io();
}

int vrix_io_check_read_result(ssize_t result)
{
    if (result > 0) {
        return 0;
    }
    /* Zero means the peer closed the stream. It is handled before the errno check because an end
       of stream does not set errno. */
    VRIX_ENSURE(result != 0, VRIX_ERR_CLOSED);
    return check_failed_io();
}

static int fd_result(ssize_t result)
{
    /* The I/O callbacks return int while read and send return ssize_t, so a count that would not
       survive the narrowing is refused. */
    VRIX_ENSURE(result >= INT_MIN && result <= INT_MAX, VRIX_ERR_SAFETY);
    return (int) result;
}

int vrix_socket_read(void *io_context, uint8_t *buf, uint32_t len)
{
    struct vrix_socket_read_context *ctx = io_context;
    VRIX_ENSURE_REF(ctx);
    if (ctx->fd < 0) {
        errno = EBADF;
        VRIX_BAIL(VRIX_ERR_BAD_FD);
    }
    /* Cleared before the read, so it is reset whatever the read returns, but not when the
       descriptor is rejected above. */
    ctx->quickack = 0;
    return fd_result(read(ctx->fd, buf, len));
}

bool vrix_socket_input_waiting(struct vrix_connection *conn)
{
    if (conn == NULL || !conn->managed_recv_io || conn->recv_io_context == NULL) {
        return false;
    }
    const struct vrix_socket_read_context *ctx = conn->recv_io_context;
    if (ctx->fd < 0) {
        return false;
    }
    /* A timeout of 0 makes this a pure query that never waits. Hangup and error count as waiting
       input too, because a read would then return at once rather than block. */
    struct pollfd p = { .fd = ctx->fd, .events = POLLIN };
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int vrix_socket_write(void *io_context, const uint8_t *buf, uint32_t len)
{
    struct vrix_socket_write_context *ctx = io_context;
    VRIX_ENSURE_REF(ctx);
    if (ctx->fd < 0) {
        errno = EBADF;
        VRIX_BAIL(VRIX_ERR_BAD_FD);
    }
    /* A peer that left must give EPIPE, not a SIGPIPE that ends the process. */
    ssize_t w = send(ctx->fd, buf, len, MSG_NOSIGNAL);
    /* send works only on sockets. For another kind of descriptor, such as a pipe, it fails with
       ENOTSOCK and the same bytes go through write. */
    if (w < 0 && errno == ENOTSOCK) {
        w = write(ctx->fd, buf, len);
    }
    return fd_result(w);
}

static struct vrix_socket_write_context *write_context(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL && conn->send_io_context != NULL, VRIX_ERR_NULL);
    return conn->send_io_context;
}

static struct vrix_socket_read_context *read_context(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL && conn->recv_io_context != NULL, VRIX_ERR_NULL);
    return conn->recv_io_context;
}

static int snapshot(int fd, int level, int option, int *value)
{
    socklen_t len = sizeof(*value);
    (void) getsockopt(fd, level, option, value, &len);
    VRIX_ENSURE(len == sizeof(*value), VRIX_ERR_SAFETY);
    return 0;
}

int vrix_socket_write_snapshot(struct vrix_connection *conn)
{
    struct vrix_socket_write_context *ctx = write_context(conn);
    VRIX_ENSURE(ctx != NULL, VRIX_ERR_NULL);
    VRIX_GUARD(snapshot(ctx->fd, IPPROTO_TCP, TCP_NODELAY, &ctx->saved_value));
    /* Set only after the snapshot succeeded; restore does nothing while this is 0. */
    ctx->saved = 1;
    return 0;
}

int vrix_socket_read_snapshot(struct vrix_connection *conn)
{
    struct vrix_socket_read_context *ctx = read_context(conn);
    VRIX_ENSURE(ctx != NULL, VRIX_ERR_NULL);
    VRIX_GUARD(snapshot(ctx->fd, SOL_SOCKET, SO_RCVLOWAT, &ctx->saved_value));
    ctx->saved = 1;
    return 0;
}

int vrix_socket_write_restore(struct vrix_connection *conn)
{
    struct vrix_socket_write_context *ctx = write_context(conn);
    VRIX_ENSURE(ctx != NULL, VRIX_ERR_NULL);
    if (ctx->saved) {
        (void) setsockopt(ctx->fd, IPPROTO_TCP, TCP_NODELAY, &ctx->saved_value, sizeof(ctx->saved_value));
        /* Dropping the mark makes a second restore a no-op, so it cannot overwrite an option
           changed since then. A new snapshot arms it again. */
        ctx->saved = 0;
    }
    return 0;
}

int vrix_socket_read_restore(struct vrix_connection *conn)
{
    struct vrix_socket_read_context *ctx = read_context(conn);
    VRIX_ENSURE(ctx != NULL, VRIX_ERR_NULL);
    /* Works like the write side, but on the receive low-water mark, the number of bytes that must
       arrive before a read wakes up. */
    if (ctx->saved) {
        (void) setsockopt(ctx->fd, SOL_SOCKET, SO_RCVLOWAT, &ctx->saved_value, sizeof(ctx->saved_value));
        ctx->saved = 0;
    }
    return 0;
}

static int set_nodelay(struct vrix_connection *conn, int value)
{
    /* A value of 0 lets the kernel hold back and merge small writes, and 1 sends them at once. The
       setsockopt result is dropped, so a descriptor without this TCP option does not make the call
       fail. */
    struct vrix_socket_write_context *ctx = write_context(conn);
    VRIX_ENSURE(ctx != NULL, VRIX_ERR_NULL);
    (void) setsockopt(ctx->fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
    return 0;
}

int vrix_socket_write_cork(struct vrix_connection *conn)
{
    return set_nodelay(conn, 0);
}

int vrix_socket_write_uncork(struct vrix_connection *conn)
{
    return set_nodelay(conn, 1);
}

int vrix_socket_was_corked(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (!conn->managed_send_io || conn->send == NULL) {
        return 0;
    }
    struct vrix_socket_write_context *ctx = write_context(conn);
    VRIX_ENSURE(ctx != NULL, VRIX_ERR_NULL);
    return ctx->saved_value;
}

/* ---- timers ---- */

int vrix_default_monotonic_clock(void *context, uint64_t *nanoseconds)
{
    (void) context;
    VRIX_ENSURE_REF(nanoseconds);
    struct timespec ts;
    /* The monotonic clock is not moved by changes to the wall time, so differences between
       readings are usable as durations. A reading of 2 s and 5 ns becomes 2000000005. */
    VRIX_ENSURE(clock_gettime(CLOCK_MONOTONIC, &ts) == 0, VRIX_ERR_SAFETY);
    *nanoseconds = (uint64_t) ts.tv_sec * 1000000000ull + (uint64_t) ts.tv_nsec;
    return 0;
}

static int config_now(struct vrix_config *config, uint64_t *now)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(config->monotonic_clock);
    /* The clock callback signals failure with a negative value; whatever its cause, it is reported
       as cancelled. */
    VRIX_ENSURE(config->monotonic_clock(config->monotonic_clock_ctx, now) >= 0, VRIX_ERR_CANCELLED);
    return 0;
}

int vrix_timer_start(struct vrix_config *config, struct vrix_timer *timer)
{
    VRIX_ENSURE_REF(timer);
    VRIX_GUARD(config_now(config, &timer->time));
    return 0;
}

int vrix_timer_elapsed(struct vrix_config *config, struct vrix_timer *timer, uint64_t *nanoseconds)
{
    VRIX_ENSURE_REF(timer);
    VRIX_ENSURE_REF(nanoseconds);
    uint64_t now = 0;
    /* The start time stays as it was, so repeated calls all measure from the same start. */
    VRIX_GUARD(config_now(config, &now));
    *nanoseconds = now - timer->time;
    return 0;
}

int vrix_timer_reset(struct vrix_config *config, struct vrix_timer *timer, uint64_t *nanoseconds)
{
    VRIX_ENSURE_REF(timer);
    VRIX_ENSURE_REF(nanoseconds);
    uint64_t now = 0;
    /* One reading both ends the old interval and starts the new one, so no time is lost between
       them. A timer started at 100 and reset at 250 and 400 reports 150 twice. */
    VRIX_GUARD(config_now(config, &now));
    *nanoseconds = now - timer->time;
    timer->time = now;
    return 0;
}

/* ---- events ---- */

int vrix_event_handshake_populate(struct vrix_connection *conn, struct vrix_event_handshake *event)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(event);
    event->protocol_version = vrix_connection_get_actual_protocol_version(conn);
    event->cipher = vrix_connection_get_cipher(conn);
    const char *group = NULL;
    /* The group and the policy are optional: if a lookup fails, the field keeps what the caller
       put there and the function still returns 0. */
    if (vrix_connection_get_key_exchange_group(conn, &group) == 0) {
        event->group = group;
    }
    const struct vrix_security_policy *policy = NULL;
    if (vrix_connection_get_security_policy(conn, &policy) == 0) {
        event->security_policy = vrix_find_version_from_security_policy(policy);
    }
    return 0;
}

int vrix_event_handshake_send(struct vrix_connection *conn, struct vrix_event_handshake *event)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(event);
    VRIX_ENSURE_REF(conn->config);
    struct vrix_config *config = conn->config;
    /* Without a subscriber or callback the event is not marked as delivered, so a later send can
       still deliver it. */
    if (config->subscriber == NULL || config->on_handshake_event == NULL || event->start == VRIX_EVENT_DELIVERED) {
        return 0;
    }
    config->on_handshake_event(conn, config->subscriber, event);
    /* Marked after the callback returns, so sending the same event again does nothing. */
    event->start = VRIX_EVENT_DELIVERED;
    return 0;
}

int vrix_event_checkpoint_send(struct vrix_connection *conn, const char *name, uint8_t mode)
{
    VRIX_ENSURE_REF(conn);
    if (conn->config == NULL || conn->config->timing_checkpoint_cb == NULL) {
        return 0;
    }
    struct vrix_event_checkpoint checkpoint = { .name = name, .mode = mode };
    /* Uses the default clock even if the config has its own, so these timestamps should not be
       compared with readings from a custom clock. */
    VRIX_GUARD(vrix_default_monotonic_clock(NULL, &checkpoint.timestamp));
    conn->config->timing_checkpoint_cb(conn, conn->config->subscriber, &checkpoint);
    return 0;
}
