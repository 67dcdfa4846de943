/*
 * Creates, resets, frees and activates a cipher state: a cipher suite with a session key and a
 * record MAC state for the client and for the server direction. Creation ends in the same wipe
 * that readies an object for reuse, so new and reused objects both start on the null cipher suite.
 * A connection starts on its initial set, and the switch moves the pointer for its own role to the
 * secure set. The master secret getter stands apart and reads the connection's secrets.
 */
#include "vrix/vrix_crypto_parameters.h"

#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

static int crypto_parameters_free_contents(struct vrix_crypto_parameters *params)
{
    int rc = 0;
    /* Every release is tried even if an earlier one fails. A negative result sets the sign bit of
       rc, and later successes cannot clear it. */
    rc |= vrix_hmac_free(&params->client_record_mac);
    rc |= vrix_hmac_free(&params->server_record_mac);
    rc |= vrix_session_key_free(&params->client_key);
    rc |= vrix_session_key_free(&params->server_key);
    return rc < 0 ? -1 : 0;
}

/* *new_params must be NULL on entry, so that an object already held is not lost. It is set after
   the last step, so a failure leaves it NULL. */
int vrix_crypto_parameters_new(struct vrix_crypto_parameters **new_params)
{
    VRIX_ENSURE_REF(new_params);
    VRIX_ENSURE(*new_params == NULL, VRIX_ERR_SAFETY);
    struct vrix_crypto_parameters *params = NULL;
    VRIX_GUARD(vrix_alloc_object((uint8_t **) (void *) &params, sizeof(struct vrix_crypto_parameters)));
    /* The MAC states start as valid empty states, so each can be freed whatever fails next. */
    int rc = vrix_hmac_new(&params->client_record_mac);
    if (rc == 0) {
        rc = vrix_hmac_new(&params->server_record_mac);
    }
    if (rc == 0) {
        rc = vrix_session_key_alloc(&params->client_key);
    }
    if (rc == 0) {
        rc = vrix_session_key_alloc(&params->server_key);
    }
    if (rc == 0) {
        rc = vrix_crypto_parameters_wipe(params);
    }
    if (rc != 0) {
        (void) crypto_parameters_free_contents(params);
        (void) vrix_free_object((uint8_t **) (void *) &params, sizeof(struct vrix_crypto_parameters));
        return -1;
    }
    *new_params = params;
    return 0;
}

int vrix_crypto_parameters_wipe(struct vrix_crypto_parameters *params)
{
    VRIX_ENSURE_REF(params);
    /* The MAC states and key structs are copied out because the assignment below zeroes every
       field it does not name. Without the copies the key memory allocated at creation would be
       lost. */
    struct vrix_hmac_state client_mac = params->client_record_mac;
    struct vrix_hmac_state server_mac = params->server_record_mac;
    VRIX_GUARD(vrix_hmac_init(&client_mac, VRIX_HMAC_NONE, NULL, 0));
    VRIX_GUARD(vrix_hmac_init(&server_mac, VRIX_HMAC_NONE, NULL, 0));
    struct vrix_session_key client_key = params->client_key;
    struct vrix_session_key server_key = params->server_key;

    const struct vrix_cipher_suite *suite = params->cipher_suite;
    if (suite != NULL && suite->record_alg != NULL && suite->record_alg->cipher != NULL
            && suite->record_alg->cipher->destroy_key != NULL) {
        VRIX_GUARD(suite->record_alg->cipher->destroy_key(&params->client_key));
        VRIX_GUARD(suite->record_alg->cipher->destroy_key(&params->server_key));
    }

    *params = (struct vrix_crypto_parameters) {
        .cipher_suite = &vrix_null_cipher_suite,
        .client_key = client_key,
        .server_key = server_key,
        .client_record_mac = client_mac,
        .server_record_mac = server_mac,
    };
    return 0;
}

int vrix_crypto_parameters_free(struct vrix_crypto_parameters **params)
{
    if (params == NULL || *params == NULL) {
        return 0;
    }
    VRIX_GUARD(crypto_parameters_free_contents(*params));
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) params, sizeof(struct vrix_crypto_parameters)));
    return 0;
}

/* Moves one direction: conn->server on a server, conn->client on a client. TLS numbers records
   from zero under new keys, so the counter is cleared first. A second call finds the pointer
   already moved and does not reset a running counter. */
int vrix_crypto_parameters_switch(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->initial);
    if (conn->mode == VRIX_SERVER) {
        if (conn->server == conn->initial) {
            memset(conn->secure->server_sequence_number, 0, sizeof(conn->secure->server_sequence_number));
            conn->server = conn->secure;
        }
    } else if (conn->client == conn->initial) {
        memset(conn->secure->client_sequence_number, 0, sizeof(conn->secure->client_sequence_number));
        conn->client = conn->secure;
    }
    return 0;
}

int vrix_connection_get_master_secret(struct vrix_connection *conn, uint8_t *secret_bytes, size_t max_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(secret_bytes);
    VRIX_ENSURE(max_size >= VRIX_TLS_SECRET_LEN, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    /* Versions from TLS 1.3 on are refused, as their key schedule has no master secret shared by
       both directions in this form. */
    VRIX_ENSURE(conn->actual_protocol_version < VRIX_TLS13, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(vrix_handshake_is_complete(conn), VRIX_ERR_HANDSHAKE_NOT_COMPLETE);
    VRIX_ENSURE(conn->secrets.extract_secret_type == 0, VRIX_ERR_SAFETY);
    memcpy(secret_bytes, conn->secrets.master_secret, VRIX_TLS_SECRET_LEN);
    return 0;
}
