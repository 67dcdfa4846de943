/* Handshake steps whose full forms live with the key-share, authentication, PSK, early-data,
 * session-cache and key-log layers. These weak definitions do what a handshake without those
 * features does; a layer's own definition replaces its entries when it is linked in. */
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"

#define WEAK __attribute__((weak))

/* Without the key-share layer no TLS 1.3 share can be chosen: the server continues at TLS 1.2
 * when the client allows it, as it does when no group is shared. */
WEAK int vrix_extensions_server_key_share_select(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

static int cert_type_for_scheme(const struct vrix_signature_scheme *scheme)
{
    switch (scheme->sig_alg) {
    case VRIX_SIGNATURE_ECDSA:
        return VRIX_PKEY_TYPE_ECDSA;
    case VRIX_SIGNATURE_RSA_PSS_PSS:
        return VRIX_PKEY_TYPE_RSA_PSS;
    case VRIX_SIGNATURE_MLDSA:
        return VRIX_PKEY_TYPE_MLDSA;
    default:
        /* RSA signatures, and the null scheme of RSA key exchange, need an RSA certificate. */
        return VRIX_PKEY_TYPE_RSA;
    }
}

WEAK int vrix_select_certs_for_server_auth(struct vrix_connection *conn, struct vrix_cert_chain_and_key **chosen_certs)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(chosen_certs);
    const struct vrix_signature_scheme *scheme = conn->handshake_params.server_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);
    struct vrix_cert_chain_and_key *chain = vrix_get_compatible_cert_chain_and_key(conn, cert_type_for_scheme(scheme));
    VRIX_ENSURE(chain != NULL, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    *chosen_certs = chain;
    conn->handshake_params.our_chain_and_key = chain;
    return 0;
}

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

WEAK int vrix_store_to_cache(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return 0;
}

WEAK int vrix_key_log_tls12_secret(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return 0;
}

/* No TLS 1.2 suite negotiates a KEM until the KEM layer offers one. */
WEAK int vrix_kem_recv_ciphertext(struct vrix_stuffer *in, struct vrix_kem_params *kem_params)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(kem_params);
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

WEAK int vrix_kem_send_ciphertext(struct vrix_stuffer *out, struct vrix_kem_params *kem_params)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(kem_params);
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}
