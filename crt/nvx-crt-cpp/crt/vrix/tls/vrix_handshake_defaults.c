/* Handshake steps whose full forms live with the PSK, early-data and session-cache
 * layers. These weak definitions do what a handshake without those
 * features does; a layer's own definition replaces its entries when it is linked in. */
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"

#define WEAK __attribute__((weak))

WEAK int vrix_connection_set_early_data_state(struct vrix_connection *conn, int state)
{
    VRIX_ENSURE_REF(conn);
    conn->early_data_state = state;
    return 0;
}

/* No early data is ever accepted. */
WEAK int vrix_early_data_accept_or_reject(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return 0;
}

/* Without the early-data layer no early data is ever expected, valid or allowed. */
WEAK bool vrix_early_data_is_valid_for_connection(struct vrix_connection *conn)
{
    (void) conn;
    return false;
}

WEAK bool vrix_connection_early_data_is_expected(struct vrix_connection *conn)
{
    (void) conn;
    return false;
}

WEAK int vrix_early_data_get_server_max_size(struct vrix_connection *conn, uint32_t *max_early_data_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(max_early_data_size);
    *max_early_data_size = 0;
    return 0;
}

WEAK int vrix_connection_set_server_max_early_data_size(struct vrix_connection *conn, uint32_t max_early_data_size)
{
    (void) max_early_data_size;
    VRIX_ENSURE_REF(conn);
    return 0;
}
