/* Sending application data, draining the output buffer and closing a connection. */
#ifndef VRIX_SEND_H
#define VRIX_SEND_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "vrix/vrix_connection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each returns the bytes accepted, or -1. After -1 with VRIX_ERR_IO_BLOCKED the caller repeats
 * the call with the same data; after a partial return n, with the data advanced by n. */
ssize_t vrix_send(struct vrix_connection *conn, const void *buf, ssize_t size, vrix_blocked_status *blocked);
ssize_t vrix_sendv(struct vrix_connection *conn, const struct iovec *bufs, ssize_t count,
                   vrix_blocked_status *blocked);
ssize_t vrix_sendv_with_offset(struct vrix_connection *conn, const struct iovec *bufs, ssize_t count,
                               ssize_t offs, vrix_blocked_status *blocked);
ssize_t vrix_sendv_with_offset_impl(struct vrix_connection *conn, const struct iovec *bufs, ssize_t count,
                                    ssize_t offs, vrix_blocked_status *blocked);
int vrix_sendv_with_offset_total_size(const struct iovec *bufs, ssize_t count, ssize_t offs, ssize_t *total_size);
int vrix_flush(struct vrix_connection *conn, vrix_blocked_status *blocked);
/* Drops the queued records that have not begun to leave; a record partly sent is kept whole. */
int vrix_drop_unsent_records(struct vrix_connection *conn);
bool vrix_should_flush(struct vrix_connection *conn, ssize_t total_message_size);

int vrix_shutdown_send(struct vrix_connection *conn, vrix_blocked_status *blocked);
int vrix_shutdown(struct vrix_connection *conn, vrix_blocked_status *blocked);

int vrix_config_enable_tls12_sideline(struct vrix_config *config);
int vrix_connection_was_sidelined(struct vrix_connection *conn, bool *sidelined);

#ifdef __cplusplus
}
#endif

#endif
