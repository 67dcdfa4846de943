/* Socket I/O for connections given plain descriptors, corking, timers and events. */
#ifndef VRIX_SOCKET_H
#define VRIX_SOCKET_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include "vrix/vrix_connection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs a connection over plain file descriptors. The read and write functions take an untyped
   io_context, with one context struct for each direction holding the descriptor. The snapshot,
   cork and restore calls work on socket options around that I/O, and the context keeps the earlier
   value so that it can be put back. Timers hold a single clock reading, against which elapsed time
   is measured. */
#define VRIX_EVENT_DELIVERED ((uint64_t) INT64_MIN)

struct vrix_socket_write_context {
    int fd;
    /* Says whether saved_value was really read from the socket. A saved 0 is a valid option value,
       so without this bit a restore could not tell it from nothing saved. */
    unsigned saved : 1;
    int saved_value;
};

struct vrix_socket_read_context {
    int fd;
    unsigned quickack : 1;
    unsigned saved : 1;
    int saved_value;
};

struct vrix_timer {
    uint64_t time;
};

/* Only the result is passed in, so errno must still be as the system call left it; call this
   before anything that may overwrite it. */
int vrix_io_check_write_result(ssize_t result);
int vrix_io_check_read_result(ssize_t result);

int vrix_socket_read(void *io_context, uint8_t *buf, uint32_t len);
int vrix_socket_write(void *io_context, const uint8_t *buf, uint32_t len);
/* Whether a read of the connection's own socket would find input now, without waiting; false for
 * I/O the application provides. */
bool vrix_socket_input_waiting(struct vrix_connection *conn);
int vrix_socket_write_snapshot(struct vrix_connection *conn);
int vrix_socket_read_snapshot(struct vrix_connection *conn);
int vrix_socket_write_restore(struct vrix_connection *conn);
int vrix_socket_read_restore(struct vrix_connection *conn);
int vrix_socket_write_cork(struct vrix_connection *conn);
int vrix_socket_write_uncork(struct vrix_connection *conn);
int vrix_socket_was_corked(struct vrix_connection *conn);

int vrix_default_monotonic_clock(void *context, uint64_t *nanoseconds);
int vrix_timer_start(struct vrix_config *config, struct vrix_timer *timer);
int vrix_timer_elapsed(struct vrix_config *config, struct vrix_timer *timer, uint64_t *nanoseconds);
/* Gives the interval like vrix_timer_elapsed but also moves the start mark, so successive calls
   measure back-to-back spans. */
int vrix_timer_reset(struct vrix_config *config, struct vrix_timer *timer, uint64_t *nanoseconds);

int vrix_event_handshake_populate(struct vrix_connection *conn, struct vrix_event_handshake *event);
int vrix_event_handshake_send(struct vrix_connection *conn, struct vrix_event_handshake *event);
int vrix_event_checkpoint_send(struct vrix_connection *conn, const char *name, uint8_t mode);

#ifdef __cplusplus
}
#endif

#endif
