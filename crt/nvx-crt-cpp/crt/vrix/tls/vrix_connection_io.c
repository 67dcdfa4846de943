/*
 * Connects a connection to its transport and moves bytes between that transport and the stuffers.
 * Each direction has a callback and a context, supplied either by the application or by the
 * library over a file descriptor, and a managed flag per direction records whether the library
 * must free the context. Every setter here that replaces a callback or context first goes through
 * one release function that honours this flag. The send and receive loops then call whatever is
 * installed, retry interrupted calls and advance the stuffer by the bytes moved. The rest tunes
 * buffering and record size and reports descriptors, byte counts and the open or closed state.
 */
#include <errno.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_socket.h"

/* Frees one side's context if the library allocated it; an application's context is left alone.
   The managed flag is cleared along with it, so a repeated call does nothing. The sizes given here
   must match those used for the allocation in set_managed_fd. */
int vrix_connection_release_io_context(struct vrix_connection *conn, vrix_io_side side, bool clear_callback)
{
    VRIX_ENSURE_REF(conn);
    if (side == VRIX_IO_RECV && conn->managed_recv_io) {
        VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &conn->recv_io_context,
                                    sizeof(struct vrix_socket_read_context)));
        conn->managed_recv_io = 0;
        /* Pass true unless a new callback is about to be installed. Otherwise the library's socket
           callback would stay in place and run on a context that is not its own. */
        if (clear_callback) {
            conn->recv = NULL;
        }
    } else if (side == VRIX_IO_SEND && conn->managed_send_io) {
        VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &conn->send_io_context,
                                    sizeof(struct vrix_socket_write_context)));
        conn->managed_send_io = 0;
        if (clear_callback) {
            conn->send = NULL;
        }
    }
    return 0;
}

/* Releasing the library's context also clears the pointer to it, so a callback installed
 * now never receives freed memory. */
int vrix_connection_set_recv_cb(struct vrix_connection *conn, vrix_recv_fn recv)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_RECV, false));
    conn->recv = recv;
    return 0;
}

int vrix_connection_set_send_cb(struct vrix_connection *conn, vrix_send_fn send)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_SEND, false));
    conn->send = send;
    return 0;
}

/* Leaving a managed descriptor this way also removes the socket callback, so the application must
   install its own. A callback it had installed earlier stays, because the side is then no longer
   managed and the release does nothing. */
int vrix_connection_set_recv_ctx(struct vrix_connection *conn, void *ctx)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_RECV, true));
    conn->recv_io_context = ctx;
    return 0;
}

/* Send-side twin of vrix_connection_set_recv_ctx, with the same effect on the callback. */
int vrix_connection_set_send_ctx(struct vrix_connection *conn, void *ctx)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_SEND, true));
    conn->send_io_context = ctx;
    return 0;
}

/* Installs the library's socket callback for one side over a fresh context holding the
 * descriptor; both context kinds begin with the descriptor. */
static int set_managed_fd(struct vrix_connection *conn, vrix_io_side side, int fd)
{
    VRIX_ENSURE_REF(conn);
    uint32_t size = side == VRIX_IO_RECV ? sizeof(struct vrix_socket_read_context)
                                         : sizeof(struct vrix_socket_write_context);
    /* The new context is allocated and filled before the old one is released, so running out of
       memory leaves the present transport working. */
    uint8_t *ctx = NULL;
    VRIX_GUARD(vrix_alloc_object(&ctx, size));
    *(int *) (void *) ctx = fd;
    if (vrix_connection_release_io_context(conn, side, false) < 0) {
        (void) vrix_free_object(&ctx, size);
        return -1;
    }
    /* Once stored and flagged as managed, the context belongs to the connection. If the snapshot
       then fails, the error is returned but the descriptor stays installed, and a later release
       frees the context. */
    if (side == VRIX_IO_RECV) {
        conn->recv = vrix_socket_read;
        conn->recv_io_context = ctx;
        conn->managed_recv_io = 1;
        return vrix_socket_read_snapshot(conn);
    }
    conn->send = vrix_socket_write;
    conn->send_io_context = ctx;
    conn->managed_send_io = 1;
    return vrix_socket_write_snapshot(conn);
}

int vrix_connection_set_read_fd(struct vrix_connection *conn, int readfd)
{
    return set_managed_fd(conn, VRIX_IO_RECV, readfd);
}

int vrix_connection_set_write_fd(struct vrix_connection *conn, int writefd)
{
    VRIX_GUARD(set_managed_fd(conn, VRIX_IO_SEND, writefd));
    /* A new descriptor gets a fresh start: the mark left by a broken pipe on the old one would
       otherwise block every send. */
    conn->write_fd_broken = 0;
    return 0;
}

/* Uses one descriptor for both directions, with a separate context for each. If the write side
   fails, the read side stays switched to the new descriptor. */
int vrix_connection_set_fd(struct vrix_connection *conn, int fd)
{
    VRIX_GUARD(vrix_connection_set_read_fd(conn, fd));
    VRIX_GUARD(vrix_connection_set_write_fd(conn, fd));
    return 0;
}

/* Works only for a descriptor the library manages, since an application's context has an unknown
   layout. On error the output is not written. */
int vrix_connection_get_read_fd(struct vrix_connection *conn, int *readfd)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(readfd);
    VRIX_ENSURE(conn->managed_recv_io && conn->recv_io_context != NULL, VRIX_ERR_INVALID_STATE);
    *readfd = ((const struct vrix_socket_read_context *) conn->recv_io_context)->fd;
    return 0;
}

int vrix_connection_get_write_fd(struct vrix_connection *conn, int *writefd)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(writefd);
    VRIX_ENSURE(conn->managed_send_io && conn->send_io_context != NULL, VRIX_ERR_INVALID_STATE);
    *writefd = ((const struct vrix_socket_write_context *) conn->send_io_context)->fd;
    return 0;
}

/* Needs a managed send side, so the write descriptor has to be set first. */
int vrix_connection_use_corked_io(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->managed_send_io, VRIX_ERR_CORK_SET_ON_UNMANAGED);
    conn->corked_io = 1;
    return 0;
}

/* Returns 1 or 0, but an error value for a null connection, so callers should compare with 1
   instead of testing for non-zero. */
int vrix_connection_is_managed_corked(const struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return conn->managed_send_io && conn->corked_io;
}

/* Gives 0 once the kernel handles received records, because the library's own counter no longer
   sees that traffic. A null connection also gives 0. */
uint64_t vrix_connection_get_wire_bytes_in(struct vrix_connection *conn)
{
    if (conn == NULL || conn->ktls_recv_enabled) {
        return 0;
    }
    return conn->wire_bytes_in;
}

uint64_t vrix_connection_get_wire_bytes_out(struct vrix_connection *conn)
{
    if (conn == NULL || conn->ktls_send_enabled) {
        return 0;
    }
    return conn->wire_bytes_out;
}

/* Takes effect the next time one of the dynamic free functions below finds its buffer drained;
   nothing is released here. */
int vrix_connection_set_dynamic_buffers(struct vrix_connection *conn, bool enabled)
{
    VRIX_ENSURE_REF(conn);
    conn->dynamic_buffers = enabled;
    return 0;
}

/* The size threshold is checked before either value is stored, so a refused call changes neither. */
int vrix_connection_set_dynamic_record_threshold(struct vrix_connection *conn, uint32_t resize_threshold,
                                                 uint16_t timeout_threshold)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(resize_threshold <= VRIX_MAX_DYNAMIC_RECORD_THRESHOLD, VRIX_ERR_INVALID_DYNAMIC_THRESHOLD);
    conn->dynamic_record_resize_threshold = resize_threshold;
    conn->dynamic_record_timeout_threshold = timeout_threshold;
    return 0;
}

/* Asks for the largest fragment, but a fragment length negotiated with the peer still caps it. */
int vrix_connection_prefer_throughput(struct vrix_connection *conn)
{
    return vrix_connection_set_max_fragment_length(conn, VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH);
}

int vrix_connection_prefer_low_latency(struct vrix_connection *conn)
{
    return vrix_connection_set_max_fragment_length(conn, VRIX_LOW_LATENCY_FRAGMENT_LENGTH);
}

/* Refused once QUIC is enabled on the connection. */
int vrix_connection_set_recv_buffering(struct vrix_connection *conn, bool enabled)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_INVALID_STATE);
    conn->recv_buffering = enabled;
    return 0;
}

/* Makes one successful read of at most len bytes and returns its size, which may be less than len
   or 0. If the callback delivers 3 of 5 bytes, the write cursor moves by 3, and the caller decides
   whether to ask for the rest. */
int vrix_connection_recv_stuffer(struct vrix_stuffer *stuffer, struct vrix_connection *conn, uint32_t len)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(stuffer);
    VRIX_ENSURE_REF(conn->recv);
    /* The callback writes directly at the write cursor, so there must be room for len bytes before
       it runs. */
    VRIX_GUARD(vrix_stuffer_reserve_space(stuffer, len));
    for (;;) {
        /* Cleared on each pass, so a callback that fails without setting errno cannot be mistaken
           for an interrupted one and retried forever on a stale value. */
        errno = 0;
        int r = conn->recv(conn->recv_io_context, stuffer->blob.data + stuffer->write_cursor, len);
        if (r >= 0) {
            /* A callback that claims more than it was given room for would move the cursor
             * over bytes it never wrote. */
            VRIX_ENSURE((uint32_t) r <= len, VRIX_ERR_SAFETY);
            VRIX_GUARD(vrix_stuffer_skip_write(stuffer, (uint32_t) r));
            return r;
        }
        if (errno != EINTR) {
            VRIX_BAIL(VRIX_ERR_RECV_STUFFER_FROM_CONN);
        }
    }
}

/* Sends at most len bytes from the read cursor and returns how many were accepted. After a short
   write the unsent bytes stay in the stuffer for the next call. */
int vrix_connection_send_stuffer(struct vrix_stuffer *stuffer, struct vrix_connection *conn, uint32_t len)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(stuffer);
    VRIX_ENSURE_REF(conn->send);
    VRIX_ENSURE(!conn->write_fd_broken, VRIX_ERR_SEND_STUFFER_TO_CONN);
    /* Without this check the callback could be handed bytes beyond what was written to the
       stuffer. */
    VRIX_ENSURE(vrix_stuffer_data_available(stuffer) >= len, VRIX_ERR_STUFFER_OUT_OF_DATA);
    for (;;) {
        errno = 0;
        int w = conn->send(conn->send_io_context, stuffer->blob.data + stuffer->read_cursor, len);
        if (w >= 0) {
            VRIX_ENSURE((uint32_t) w <= len, VRIX_ERR_SAFETY);
            VRIX_GUARD(vrix_stuffer_skip_read(stuffer, (uint32_t) w));
            return w;
        }
        if (errno == EINTR) {
            continue;
        }
        /* A broken pipe does not heal, so it is remembered and later sends fail before reaching
           the callback. Setting a new write descriptor or wiping the connection clears the mark. */
        if (errno == EPIPE) {
            conn->write_fd_broken = 1;
        }
        VRIX_BAIL(VRIX_ERR_SEND_STUFFER_TO_CONN);
    }
}

/* Gives a buffer's memory back between records when dynamic buffers are on. A stuffer with unread
   bytes is kept, and a freed one is reset to empty and growable so that the next use can allocate
   again. */
static int release_if_drained(struct vrix_connection *conn, struct vrix_stuffer *stuffer)
{
    VRIX_ENSURE_REF(conn);
    if (conn->dynamic_buffers && vrix_stuffer_is_consumed(stuffer)) {
        VRIX_GUARD(vrix_stuffer_free_without_wipe(stuffer));
        *stuffer = (struct vrix_stuffer) { .owned = 1, .growable = 1 };
    }
    return 0;
}

int vrix_connection_dynamic_free_in_buffer(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return release_if_drained(conn, &conn->buffer_in);
}

int vrix_connection_dynamic_free_out_buffer(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return release_if_drained(conn, &conn->out);
}

/* Answers whether the connection is in the given state. TLS 1.3 lets each direction close by
   itself, while in earlier versions closing one ends both. With only the write side closed, TLS
   1.3 reports readable and not closed; TLS 1.2 reports closed and not readable. A null connection
   gives 0 for every status, closed included. */
int vrix_connection_check_io_status(struct vrix_connection *conn, vrix_io_status status)
{
    if (conn == NULL) {
        return 0;
    }
    /* Both flags are read once up front, so the answer comes from a single pair of values even if
       another thread closes a side meanwhile. */
    bool read_closed = vrix_atomic_flag_test(&conn->read_closed);
    bool write_closed = vrix_atomic_flag_test(&conn->write_closed);
    bool full_duplex = !read_closed && !write_closed;
    if (vrix_connection_get_protocol_version(conn) >= VRIX_TLS13) {
        switch (status) {
            case VRIX_IO_WRITABLE: return !write_closed;
            case VRIX_IO_READABLE: return !read_closed;
            case VRIX_IO_FULL_DUPLEX: return full_duplex;
            case VRIX_IO_CLOSED: return read_closed && write_closed;
        }
        return 0;
    }
    switch (status) {
        case VRIX_IO_WRITABLE:
        case VRIX_IO_READABLE:
        case VRIX_IO_FULL_DUPLEX:
            return full_duplex;
        case VRIX_IO_CLOSED:
            return !full_duplex;
    }
    return 0;
}
