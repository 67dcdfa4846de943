#include "vrix/vrix_psk.h"

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

int vrix_psk_wipe(struct vrix_psk *psk)
{
    if (psk == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_free(&psk->early_secret));
    VRIX_GUARD(vrix_free(&psk->identity));
    VRIX_GUARD(vrix_free(&psk->secret));
    VRIX_GUARD(vrix_free(&psk->early_data_config.application_protocol));
    VRIX_GUARD(vrix_free(&psk->early_data_config.context));
    return 0;
}

int vrix_psk_parameters_init(struct vrix_psk_parameters *params)
{
    VRIX_ENSURE_REF(params);
    *params = (struct vrix_psk_parameters) { .type = VRIX_PSK_TYPE_RESUMPTION };
    VRIX_GUARD(vrix_array_init(&params->psk_list, sizeof(struct vrix_psk)));
    return 0;
}

int vrix_psk_parameters_wipe(struct vrix_psk_parameters *params)
{
    VRIX_ENSURE_REF(params);
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        VRIX_GUARD(vrix_psk_wipe(psk));
    }
    VRIX_GUARD(vrix_free(&params->psk_list.mem));
    return vrix_psk_parameters_init(params);
}

int vrix_config_set_psk_mode(struct vrix_config *config, vrix_psk_mode mode)
{
    VRIX_ENSURE_REF(config);
    config->psk_mode = mode;
    return 0;
}

int vrix_connection_set_psk_type(struct vrix_connection *conn, vrix_psk_type type)
{
    VRIX_ENSURE_REF(conn);
    if (conn->psk_params.psk_list.num_elements > 0) {
        VRIX_ENSURE(conn->psk_params.type == type, VRIX_ERR_PSK_MODE);
    }
    conn->psk_params.type = type;
    return 0;
}

int vrix_connection_set_psk_mode(struct vrix_connection *conn, vrix_psk_mode mode)
{
    VRIX_ENSURE_REF(conn);
    vrix_psk_type type = VRIX_PSK_TYPE_RESUMPTION;
    switch (mode) {
        case VRIX_PSK_MODE_RESUMPTION:
            type = VRIX_PSK_TYPE_RESUMPTION;
            break;
        case VRIX_PSK_MODE_EXTERNAL:
            type = VRIX_PSK_TYPE_EXTERNAL;
            break;
        default:
            VRIX_BAIL(VRIX_ERR_INVALID_ARGUMENT);
    }
    VRIX_GUARD(vrix_connection_set_psk_type(conn, type));
    conn->psk_mode_overridden = 1;
    return 0;
}

/* New tickets from a resumed session may not outlive the keying material they would resume. */
int vrix_psk_validate_keying_material(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_psk *chosen = conn->psk_params.chosen_psk;
    if (chosen == NULL || chosen->type != VRIX_PSK_TYPE_RESUMPTION) {
        return 0;
    }
    VRIX_ENSURE_REF(conn->config);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    VRIX_ENSURE(now + 1000000000ull < chosen->keying_material_expiration, VRIX_ERR_KEYING_MATERIAL_EXPIRED);
    return 0;
}
