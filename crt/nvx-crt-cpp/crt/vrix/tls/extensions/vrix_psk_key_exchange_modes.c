/* psk_key_exchange_modes: the client names the ways it would use a pre-shared key; this side
 * only ever offers, and only ever takes, PSK with (EC)DHE. */
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_safety.h"

/* The mode's value on the wire (psk_dhe_ke). */
#define PSK_DHE_KE_WIRE 1

bool vrix_psk_key_exchange_modes_should_send(struct vrix_connection *conn)
{
    if (conn == NULL) {
        return false;
    }
    return (conn->config != NULL && conn->config->use_tickets) || conn->psk_params.psk_list.num_elements > 0;
}

int vrix_psk_key_exchange_modes_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 1));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, PSK_DHE_KE_WIRE));
    return 0;
}

int vrix_psk_key_exchange_modes_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    uint8_t length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &length));
    /* An empty or overlong list offers nothing: the extension is ignored. */
    if (length == 0 || length > vrix_stuffer_data_available(in)) {
        return 0;
    }
    for (uint8_t i = 0; i < length; i++) {
        uint8_t mode = 0;
        VRIX_GUARD(vrix_stuffer_read_uint8(in, &mode));
        if (mode == PSK_DHE_KE_WIRE) {
            conn->psk_params.psk_ke_mode = VRIX_PSK_DHE_KE;
            return 0;
        }
    }
    return 0;
}
