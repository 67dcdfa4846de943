/* The (EC)DHE input of the TLS 1.3 handshake secret: a classic ECDHE secret, or an ECDHE secret
 * and an ML-KEM secret joined in the group's order. */
#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_tls13_secrets.h"

/* Chooses between two key agreements and clears the inputs once a result exists.
   vrix_tls13_compute_shared_secret is the entry point: a non-null server kem_group, which the
   predicate here tests, sends it to the hybrid path, and otherwise it takes the plain curve path.
   Both paths pick the local and the peer share by conn->mode, so each end combines its own share
   with the other's. Keyshares are wiped only after a path has succeeded, because the paths read
   them from conn->kex_params. */
bool vrix_tls13_pq_hybrid_supported(struct vrix_connection *conn)
{
    return conn != NULL && conn->kex_params.server_kem_group_params.kem_group != NULL;
}

int vrix_tls13_compute_ecc_shared_secret(struct vrix_connection *conn, struct vrix_blob *shared_secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_secret);
    const struct vrix_ecc_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &preferences));
    VRIX_ENSURE_REF(preferences);
    struct vrix_ecc_evp_params *server = &conn->kex_params.server_ecc_evp_params;
    struct vrix_ecc_evp_params *client = &conn->kex_params.client_ecc_evp_params;
    VRIX_ENSURE_REF(server->negotiated_curve);
    VRIX_ENSURE_REF(client->negotiated_curve);
    /* Curves are compared by address, so both sides must point at the same curve object; an equal
       copy would be refused. */
    VRIX_ENSURE(server->negotiated_curve == client->negotiated_curve, VRIX_ERR_SAFETY);
    if (conn->mode == VRIX_CLIENT) {
        return vrix_ecc_evp_compute_shared_secret_from_params(client, server, shared_secret);
    }
    return vrix_ecc_evp_compute_shared_secret_from_params(server, client, shared_secret);
}

/* From the ECDHE step on, errors travel in rc instead of returning at once, so that ecdhe_secret
   is freed on success and failure alike. */
int vrix_tls13_compute_pq_shared_secret(struct vrix_connection *conn, struct vrix_blob *shared_secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_secret);
    /* A hybrid handshake may not also hold a classic server curve or key; finding one means the
       connection state mixes both kinds of exchange. */
    VRIX_ENSURE(conn->kex_params.server_ecc_evp_params.negotiated_curve == NULL, VRIX_ERR_SAFETY);
    VRIX_ENSURE(conn->kex_params.server_ecc_evp_params.evp_pkey == NULL, VRIX_ERR_SAFETY);

    struct vrix_kem_group_params *server = &conn->kex_params.server_kem_group_params;
    struct vrix_kem_group_params *client = &conn->kex_params.client_kem_group_params;
    /* The KEM secret is read from the client's parameters in both roles, unlike the ECDHE shares,
       which swap with the mode. */
    struct vrix_blob *kem_secret = &client->kem_params.shared_secret;
    VRIX_ENSURE_REF(kem_secret->data);
    const struct vrix_kem_group *group = server->kem_group;
    VRIX_ENSURE_REF(group);
    VRIX_ENSURE_REF(group->kem);

    struct vrix_blob ecdhe_secret = { 0 };
    int rc = 0;
    /* A group without a curve leaves ecdhe_secret empty, so the KEM secret alone makes up the
       result. */
    if (group->curve != &vrix_ecc_curve_none) {
        struct vrix_ecc_evp_params *own = conn->mode == VRIX_CLIENT ? &client->ecc_params : &server->ecc_params;
        struct vrix_ecc_evp_params *peer = conn->mode == VRIX_CLIENT ? &server->ecc_params : &client->ecc_params;
        rc = vrix_ecc_evp_compute_shared_secret_from_params(own, peer, &ecdhe_secret);
    }
    if (rc == 0 && kem_secret->size != group->kem->shared_secret_key_length) {
        vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
        rc = -1;
    }
    if (rc == 0) {
        /* The size is the plain sum: a 32-byte X25519 secret and a 32-byte ML-KEM secret give 64
           bytes, and a 48-byte P-384 secret gives 80. */
        rc = vrix_alloc(shared_secret, ecdhe_secret.size + kem_secret->size);
    }
    if (rc == 0) {
        struct vrix_stuffer out = { 0 };
        /* Both peers must join the parts in the same order, or they derive different handshake
           secrets. */
        struct vrix_blob *first = group->send_kem_first ? kem_secret : &ecdhe_secret;
        struct vrix_blob *second = group->send_kem_first ? &ecdhe_secret : kem_secret;
        rc = vrix_stuffer_init(&out, shared_secret);
        if (rc == 0) {
            rc = vrix_stuffer_write(&out, first);
        }
        if (rc == 0) {
            rc = vrix_stuffer_write(&out, second);
        }
    }
    if (vrix_free(&ecdhe_secret) < 0) {
        rc = -1;
    }
    return rc;
}

int vrix_tls13_compute_shared_secret(struct vrix_connection *conn, struct vrix_blob *shared_secret)
{
    VRIX_ENSURE_REF(conn);
    if (vrix_tls13_pq_hybrid_supported(conn)) {
        VRIX_GUARD(vrix_tls13_compute_pq_shared_secret(conn, shared_secret));
    } else {
        VRIX_GUARD(vrix_tls13_compute_ecc_shared_secret(conn, shared_secret));
    }
    /* The ephemeral shares and PSK secrets have served their purpose. */
    VRIX_GUARD(vrix_connection_wipe_all_keyshares(conn));
    VRIX_GUARD(vrix_psk_parameters_wipe_secrets(&conn->psk_params));
    return 0;
}

/* Wipes the secrets of every offered or chosen PSK; identities and settings stay. */
int vrix_psk_parameters_wipe_secrets(struct vrix_psk_parameters *params)
{
    VRIX_ENSURE_REF(params);
    uint32_t count = 0;
    /* A list that was never filled has no memory; count then stays 0 and the loop is skipped. */
    if (params->psk_list.mem.data != NULL) {
        VRIX_GUARD(vrix_array_num_elements(&params->psk_list, &count));
    }
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        VRIX_GUARD(vrix_free(&psk->early_secret));
        VRIX_GUARD(vrix_free(&psk->secret));
    }
    return 0;
}
