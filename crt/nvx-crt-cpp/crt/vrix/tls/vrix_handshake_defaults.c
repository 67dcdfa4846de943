/* Handshake steps whose full forms live with the PSK and session-cache
 * layers. These weak definitions do what a handshake without those
 * features does; a layer's own definition replaces its entries when it is linked in. */
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"

#define WEAK __attribute__((weak))

/* No PSK is offered, so there are no binders to fill in. */
WEAK int vrix_finish_psk_extension(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return 0;
}

/* Without the PSK layer no pre_shared_key is offered. */
WEAK bool vrix_client_psk_should_send(struct vrix_connection *conn)
{
    (void) conn;
    return false;
}
