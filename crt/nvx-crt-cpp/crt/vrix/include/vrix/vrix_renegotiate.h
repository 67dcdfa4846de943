/* Client renegotiation of a TLS 1.2 connection whose server supports secure renegotiation. */
#ifndef VRIX_RENEGOTIATE_H
#define VRIX_RENEGOTIATE_H

#include <stdint.h>
#include <sys/types.h>

#include "vrix/vrix_connection.h"

#ifdef __cplusplus
extern "C" {
#endif

int vrix_renegotiate_validate(struct vrix_connection *conn);
/* Resets an established connection for a new handshake, keeping the old session's keys (which
 * protect the new handshake), the Finished data, versions, byte totals and I/O callbacks. */
int vrix_renegotiate_wipe(struct vrix_connection *conn);
/* Drives the new handshake; application data arriving meanwhile is handed out through
 * app_data_buf with VRIX_ERR_APP_DATA_BLOCKED. */
int vrix_renegotiate(struct vrix_connection *conn, uint8_t *app_data_buf, ssize_t app_data_buf_size,
                     ssize_t *app_data_size, vrix_blocked_status *blocked);

#ifdef __cplusplus
}
#endif

#endif
