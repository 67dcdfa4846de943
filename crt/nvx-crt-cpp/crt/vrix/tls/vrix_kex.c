#include "vrix/vrix_kex.h"

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_prf.h"

/* Certificate key types as the configuration files its default chains. */
#define CERT_TYPE_RSA 0
#define CERT_TYPE_ECDSA 1

static int kex_configure_noop(const struct vrix_cipher_suite *suite, struct vrix_connection *conn)
{
    (void) suite;
    (void) conn;
    return 0;
}

static int kex_read_unimplemented(struct vrix_connection *conn, struct vrix_blob *data, void *raw)
{
    (void) conn;
    (void) data;
    (void) raw;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

static int kex_parse_unimplemented(struct vrix_connection *conn, void *raw)
{
    (void) conn;
    (void) raw;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

static int kex_io_unimplemented(struct vrix_connection *conn, struct vrix_blob *blob)
{
    (void) conn;
    (void) blob;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

/* The chain a server would present for a key type, given the name the client asked for. */
static const struct vrix_cert_chain_and_key *compatible_chain(struct vrix_connection *conn, int cert_type)
{
    return vrix_get_compatible_cert_chain_and_key(conn, cert_type);
}

static int check_rsa_key(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(supported);
    *supported = compatible_chain(conn, CERT_TYPE_RSA) != NULL;
    return 0;
}

static int check_dhe(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(supported);
    *supported = conn->config != NULL && conn->config->dhparams != NULL;
    return 0;
}

static int check_ecdhe(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(supported);
    *supported = conn->kex_params.server_ecc_evp_params.negotiated_curve != NULL;
    return 0;
}

static int check_tls13(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported)
{
    (void) suite;
    VRIX_ENSURE_REF(supported);
    *supported = conn != NULL && vrix_connection_get_protocol_version(conn) >= VRIX_TLS13;
    return 0;
}

/* The message exchanges arrive with the key-exchange messages; the master-secret step is here. */
#define KEX_UNAVAILABLE_EXCHANGE                            \
    .server_key_recv_read_data = kex_read_unimplemented,    \
    .server_key_recv_parse_data = kex_parse_unimplemented,  \
    .server_key_send = kex_io_unimplemented,                \
    .client_key_recv = kex_io_unimplemented,                \
    .client_key_send = kex_io_unimplemented
#define KEX_UNAVAILABLE_IO KEX_UNAVAILABLE_EXCHANGE, .prf = kex_io_unimplemented
#define KEX_UNAVAILABLE_SERVER_KEY                          \
    .server_key_recv_read_data = kex_read_unimplemented,    \
    .server_key_recv_parse_data = kex_parse_unimplemented,  \
    .server_key_send = kex_io_unimplemented

const struct vrix_kex vrix_rsa = {
    .is_ephemeral = false,
    .connection_supported = check_rsa_key,
    .configure_connection = kex_configure_noop,
    KEX_UNAVAILABLE_SERVER_KEY,
    .client_key_recv = vrix_rsa_client_key_recv,
    .client_key_send = vrix_rsa_client_key_send,
    .prf = vrix_prf_calculate_master_secret,
};

const struct vrix_kex vrix_dhe = {
    .is_ephemeral = true,
    .connection_supported = check_dhe,
    .configure_connection = kex_configure_noop,
    .server_key_recv_read_data = vrix_dhe_server_key_recv_read_data,
    .server_key_recv_parse_data = vrix_dhe_server_key_recv_parse_data,
    .server_key_send = vrix_dhe_server_key_send,
    .client_key_recv = vrix_dhe_client_key_recv,
    .client_key_send = vrix_dhe_client_key_send,
    .prf = vrix_prf_calculate_master_secret,
};

const struct vrix_kex vrix_ecdhe = {
    .is_ephemeral = true,
    .connection_supported = check_ecdhe,
    .configure_connection = kex_configure_noop,
    .server_key_recv_read_data = vrix_ecdhe_server_key_recv_read_data,
    .server_key_recv_parse_data = vrix_ecdhe_server_key_recv_parse_data,
    .server_key_send = vrix_ecdhe_server_key_send,
    .client_key_recv = vrix_ecdhe_client_key_recv,
    .client_key_send = vrix_ecdhe_client_key_send,
    .prf = vrix_prf_calculate_master_secret,
};

const struct vrix_kex vrix_kem = {
    .is_ephemeral = true,
    .connection_supported = vrix_check_kem,
    .configure_connection = kex_configure_noop,
    KEX_UNAVAILABLE_SERVER_KEY,
    .prf = kex_io_unimplemented,
    .client_key_recv = vrix_kem_client_key_recv,
    .client_key_send = vrix_kem_client_key_send,
};

const struct vrix_kex vrix_hybrid_ecdhe_kem = {
    .is_ephemeral = true,
    .hybrid = { &vrix_ecdhe, &vrix_kem },
    .connection_supported = vrix_check_kem,
    .configure_connection = kex_configure_noop,
    KEX_UNAVAILABLE_SERVER_KEY,
    .client_key_recv = vrix_hybrid_client_key_recv,
    .client_key_send = vrix_hybrid_client_key_send,
    .prf = vrix_prf_hybrid_master_secret,
};

const struct vrix_kex vrix_tls13_kex = {
    .is_ephemeral = true,
    .connection_supported = check_tls13,
    .configure_connection = kex_configure_noop,
    KEX_UNAVAILABLE_IO,
};

int vrix_kex_supported(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(suite->key_exchange_alg);
    VRIX_ENSURE_REF(suite->key_exchange_alg->connection_supported);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(supported);
    return suite->key_exchange_alg->connection_supported(suite, conn, supported);
}

int vrix_configure_kex(const struct vrix_cipher_suite *suite, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(suite->key_exchange_alg);
    VRIX_ENSURE_REF(suite->key_exchange_alg->configure_connection);
    VRIX_ENSURE_REF(conn);
    return suite->key_exchange_alg->configure_connection(suite, conn);
}

int vrix_kex_is_ephemeral(const struct vrix_kex *kex, bool *is_ephemeral)
{
    VRIX_ENSURE_REF(kex);
    VRIX_ENSURE_REF(is_ephemeral);
    *is_ephemeral = kex->is_ephemeral;
    return 0;
}

bool vrix_kex_includes(const struct vrix_kex *kex, const struct vrix_kex *query)
{
    if (kex == query) {
        return true;
    }
    if (kex == NULL || query == NULL || kex->hybrid[0] == NULL || kex->hybrid[1] == NULL) {
        return false;
    }
    return kex->hybrid[0] == query || kex->hybrid[1] == query;
}

int vrix_kex_tls_prf(const struct vrix_kex *kex, struct vrix_connection *conn, struct vrix_blob *premaster_secret)
{
    VRIX_ENSURE_REF(kex);
    VRIX_ENSURE_REF(kex->prf);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(premaster_secret);
    return kex->prf(conn, premaster_secret);
}

bool vrix_pq_is_enabled(void)
{
    return true;
}
