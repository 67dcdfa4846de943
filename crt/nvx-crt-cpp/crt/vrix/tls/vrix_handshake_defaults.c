/* Handshake steps whose full forms live with the PSK, early-data, session-cache and key-log
 * layers. These weak definitions do what a handshake without those
 * features does; a layer's own definition replaces its entries when it is linked in. */
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"

#define WEAK __attribute__((weak))

/* No PSK is offered, so there are no binders to fill in. */
WEAK int vrix_finish_psk_extension(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return 0;
}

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

WEAK int vrix_key_log_tls12_secret(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return 0;
}
