/* The handshake type: the flags that pick a row of the message sequences, and the decision
 * that turns the hello exchange into them. */
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13.h"
#include "vrix/vrix_tls13_secrets.h"

/* These values are compared with the connection's early_data_state, and the ticket values below
   with its session_ticket_status, so they have to match what is stored there. */
#define EARLY_DATA_REQUESTED 1
#define EARLY_DATA_ACCEPTED 3
#define EARLY_DATA_REJECTED 4
#define TICKET_DECRYPT 1
#define TICKET_NEW 2
/* Facts about messages already exchanged or settled before the final type is known. set_tls13_type
   keeps them and works out the remaining flags afresh. */
#define TLS13_KEPT_FLAGS (VRIX_HS_HELLO_RETRY_REQUEST | VRIX_HS_MIDDLEBOX_COMPAT | VRIX_HS_EARLY_CLIENT_CCS)
#define EXTENDED_MASTER_SECRET_IANA 23
#define STATUS_TYPE_OCSP 1

static bool is_tls13(struct vrix_connection *conn)
{
    return vrix_connection_get_protocol_version(conn) >= VRIX_TLS13;
}

/* No version check here, so it suits flags whose bit means the same in both versions, such as
   NO_CLIENT_CERT. */
int vrix_handshake_type_set_flag(struct vrix_connection *conn, uint32_t flag)
{
    VRIX_ENSURE_REF(conn);
    conn->handshake.handshake_type |= flag;
    return 0;
}

/* Setting a version-specific flag also commits the connection to that version's state machine,
   because the same bit would select different messages in the other one. */
int vrix_handshake_type_set_tls12_flag(struct vrix_connection *conn, uint32_t flag)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(!is_tls13(conn), VRIX_ERR_HANDSHAKE_STATE);
    conn->handshake.handshake_type |= flag;
    return vrix_conn_choose_state_machine(conn, VRIX_TLS12);
}

/* Clearing a flag leaves the state machine alone, unlike setting one. */
int vrix_handshake_type_unset_tls12_flag(struct vrix_connection *conn, uint32_t flag)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(!is_tls13(conn), VRIX_ERR_HANDSHAKE_STATE);
    conn->handshake.handshake_type &= ~flag;
    return 0;
}

/* A null connection or a TLS 1.3 one gives false, so a bit reused by TLS 1.3 is not mistaken for
   its TLS 1.2 meaning. With several bits in flag, one match is enough. */
bool vrix_handshake_type_check_tls12_flag(struct vrix_connection *conn, uint32_t flag)
{
    return conn != NULL && !is_tls13(conn) && (conn->handshake.handshake_type & flag) != 0;
}

int vrix_handshake_type_set_tls13_flag(struct vrix_connection *conn, uint32_t flag)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(is_tls13(conn), VRIX_ERR_HANDSHAKE_STATE);
    conn->handshake.handshake_type |= flag;
    return vrix_conn_choose_state_machine(conn, VRIX_TLS13);
}

bool vrix_handshake_type_check_tls13_flag(struct vrix_connection *conn, uint32_t flag)
{
    return conn != NULL && is_tls13(conn) && (conn->handshake.handshake_type & flag) != 0;
}

/* Clears the flags but not the chosen state machine, so a reset connection still cannot change
   over to the other version's machine. */
int vrix_handshake_type_reset(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    conn->handshake.handshake_type = 0;
    return 0;
}

/* The choice is one-way: repeating it is harmless, but moving from one machine to the other is an
   error. The message number indexes a row of the chosen machine, so a switch midway would give it
   another meaning. */
int vrix_conn_choose_state_machine(struct vrix_connection *conn, uint8_t protocol_version)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(protocol_version != VRIX_UNKNOWN_PROTOCOL_VERSION, VRIX_ERR_SAFETY);
    uint8_t *machine = &conn->handshake.state_machine;
    if (protocol_version == VRIX_TLS13) {
        VRIX_ENSURE(*machine != VRIX_STATE_MACHINE_TLS12, VRIX_ERR_SAFETY);
        *machine = VRIX_STATE_MACHINE_TLS13;
    } else {
        VRIX_ENSURE(*machine != VRIX_STATE_MACHINE_TLS13, VRIX_ERR_SAFETY);
        *machine = VRIX_STATE_MACHINE_TLS12;
    }
    return 0;
}

/* Going on without a client certificate is allowed just for optional authentication; with the
   required kind this is where the handshake fails. */
int vrix_conn_set_handshake_no_client_cert(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    vrix_cert_auth_type auth = VRIX_CERT_AUTH_NONE;
    VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &auth));
    VRIX_ENSURE(auth == VRIX_CERT_AUTH_OPTIONAL, VRIX_ERR_MISSING_CLIENT_CERT);
    return vrix_handshake_type_set_flag(conn, VRIX_HS_NO_CLIENT_CERT);
}

/* Needs TLS 1.3 to be the actual version. Early data that was requested becomes rejected, which
   keeps set_tls13_type from later joining WITH_EARLY_DATA to the retry flag, a pair that has no
   message row. */
int vrix_set_hello_retry_required(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_INVALID_HELLO_RETRY);
    VRIX_GUARD(vrix_handshake_type_set_tls13_flag(conn, VRIX_HS_HELLO_RETRY_REQUEST));
    if (conn->early_data_state == EARLY_DATA_REQUESTED) {
        conn->early_data_state = EARLY_DATA_REJECTED;
    }
    return 0;
}

/* Does nothing on a client. On a server it replaces the session id with a random one of full
   length, and the length is stored once the random bytes have been obtained. */
int vrix_generate_new_client_session_id(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (conn->mode == VRIX_CLIENT) {
        return 0;
    }
    struct vrix_blob id = { .data = conn->session_id, .size = VRIX_TLS_SESSION_ID_MAX_LEN };
    VRIX_GUARD(vrix_get_public_random_data(&id));
    conn->session_id_len = VRIX_TLS_SESSION_ID_MAX_LEN;
    return 0;
}

int vrix_validate_ems_status(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(EXTENDED_MASTER_SECRET_IANA, &id));
    /* Each side looks at what its peer sent: a server at the requests, a client at the responses.
       The bit for an extension is in byte id / 8 at position id % 8, so id 10 is bit 2 of byte 1. */
    const uint8_t *received = conn->mode == VRIX_SERVER ? conn->extension_requests_received
                                                        : conn->extension_responses_received;
    bool ems_received = (received[id / 8] >> (id % 8)) & 1;
    /* A session agreed with the extended master secret may not resume without it. */
    VRIX_ENSURE(!(conn->ems_negotiated && !ems_received), VRIX_ERR_MISSING_EXTENSION);
    conn->ems_negotiated = ems_received;
    return 0;
}

/* Can run again after a hello retry, since it starts from the kept flags. A kept retry with no
   pre-shared key, no client authentication and compatibility enabled gives 16+1+2+32 = 51. */
static int set_tls13_type(struct vrix_connection *conn)
{
    uint32_t *type = &conn->handshake.handshake_type;
    *type &= TLS13_KEPT_FLAGS;
    *type |= VRIX_HS_NEGOTIATED;
    /* A chosen pre-shared key authenticates the handshake, so certificates are needed just when
       there is none. */
    if (conn->psk_params.chosen_psk == NULL) {
        *type |= VRIX_HS_FULL_HANDSHAKE;
    }
    if (conn->early_data_state == EARLY_DATA_ACCEPTED) {
        *type |= VRIX_HS_WITH_EARLY_DATA;
    }
    vrix_cert_auth_type auth = VRIX_CERT_AUTH_NONE;
    VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &auth));
    /* A client counts on a certificate request when it requires authentication; a server also
       plans one when authentication is optional. */
    bool wants_auth = conn->mode == VRIX_CLIENT ? auth == VRIX_CERT_AUTH_REQUIRED : auth != VRIX_CERT_AUTH_NONE;
    /* Client authentication goes with full handshakes, because tls13_defined refuses CLIENT_AUTH
       without FULL_HANDSHAKE and the row would be empty. */
    if ((*type & VRIX_HS_FULL_HANDSHAKE) && wants_auth) {
        *type |= VRIX_HS_CLIENT_AUTH;
    }
    if (vrix_is_middlebox_compat_enabled(conn)) {
        *type |= VRIX_HS_MIDDLEBOX_COMPAT;
    }
    return 0;
}

/* The ticket a TLS 1.2 client presented, opened into this connection. */
static int resume_from_ticket(struct vrix_connection *conn)
{
    struct vrix_stuffer *ticket = &conn->client_ticket_to_decrypt;
    VRIX_GUARD(vrix_stuffer_reread(ticket));
    return vrix_resume_decrypt_session(conn, ticket);
}

/* Tries the ways to resume in order: ticket, server cache, then a session the client has already
   resumed. The first that succeeds returns without FULL_HANDSHAKE; falling through all of them
   leads to a full handshake. The type is rebuilt from NEGOTIATED, so flags from an earlier run do
   not linger. */
static int set_tls12_type(struct vrix_connection *conn)
{
    uint32_t *type = &conn->handshake.handshake_type;
    *type = VRIX_HS_NEGOTIATED;
    vrix_cert_auth_type auth = VRIX_CERT_AUTH_NONE;
    VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &auth));
    bool wants_auth = conn->mode == VRIX_CLIENT ? auth == VRIX_CERT_AUTH_REQUIRED : auth != VRIX_CERT_AUTH_NONE;
    if (wants_auth) {
        *type |= VRIX_HS_CLIENT_AUTH;
    }
    if (conn->npn_negotiated) {
        *type |= VRIX_HS_WITH_NPN;
    }

    /* Stays set even when the ticket cannot be opened, so a client that offered a ticket is not
       looked up in the session cache as well. */
    bool ticket_presented = false;
    if (conn->config != NULL && conn->config->use_tickets) {
        if (conn->session_ticket_status == TICKET_NEW) {
            *type |= VRIX_HS_WITH_SESSION_TICKET;
        } else if (conn->session_ticket_status == TICKET_DECRYPT) {
            ticket_presented = true;
            if (resume_from_ticket(conn) == 0) {
                /* An abbreviated handshake: the session's master secret is back. */
                static const uint8_t zeros[VRIX_TLS_SECRET_LEN] = { 0 };
                VRIX_ENSURE(!vrix_constant_time_equals(conn->secrets.master_secret, zeros, VRIX_TLS_SECRET_LEN),
                            VRIX_ERR_KEY_CHECK);
                return 0;
            }
            VRIX_GUARD(vrix_validate_ems_status(conn));
            /* The ticket was no use, but if a key to encrypt with is available the full handshake
               hands out a new one. */
            if (vrix_config_is_encrypt_key_available(conn->config) == 0) {
                conn->session_ticket_status = TICKET_NEW;
                *type |= VRIX_HS_WITH_SESSION_TICKET;
            }
        }
    }
    if (!ticket_presented && conn->actual_protocol_version <= VRIX_TLS12 && conn->mode == VRIX_SERVER
            && vrix_allowed_to_cache_connection(conn) == 1) {
        /* Any failure other than a blocked lookup counts as a miss and leads on to the full
           handshake. */
        if (vrix_resume_from_cache(conn) == 0) {
            return 0;
        }
        /* The application's cache answers later: the decision is taken again then. */
        VRIX_ENSURE(vrix_error_get_type(vrix_errno) != VRIX_ERROR_TYPE_BLOCKED, vrix_errno);
        VRIX_GUARD(vrix_validate_ems_status(conn));
    }

    if (conn->mode == VRIX_CLIENT && conn->client_session_resumed) {
        /* No abbreviated handshake carries a CertificateRequest: a client that insists on
         * authenticating cannot resume. */
        VRIX_ENSURE(!(*type & VRIX_HS_CLIENT_AUTH), VRIX_ERR_MISSING_CERT_REQUEST);
        return 0;
    }

    /* This overwrites the session id on a server, so it has to come after the attempts to resume. */
    VRIX_GUARD(vrix_generate_new_client_session_id(conn));
    *type |= VRIX_HS_FULL_HANDSHAKE;
    bool ephemeral = false;
    VRIX_ENSURE_REF(conn->secure->cipher_suite->key_exchange_alg);
    /* The key exchange of the negotiated suite decides whether a server key message is sent, so
       the suite must be settled before the type. */
    VRIX_GUARD(vrix_kex_is_ephemeral(conn->secure->cipher_suite->key_exchange_alg, &ephemeral));
    if (ephemeral) {
        *type |= VRIX_HS_TLS12_PERFECT_FORWARD_SECRECY;
    }
    /* A server staples only what it has: without a response for its chosen chain it sends no
     * CertificateStatus even when asked. */
    if (conn->status_type == STATUS_TYPE_OCSP) {
        const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
        /* A client cannot see what the server has, so it goes by the status type alone. */
        if (conn->mode == VRIX_CLIENT || (chain != NULL && chain->ocsp_status.size > 0)) {
            *type |= VRIX_HS_OCSP_STATUS;
        }
    }
    return 0;
}

/* Entry point once version and cipher suite are known. The state machine is settled first, since
   it decides which meaning the flag bits take. On an error the type may be partly built and should
   not be used to pick messages. */
int vrix_conn_set_handshake_type(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_GUARD(vrix_conn_choose_state_machine(conn, conn->actual_protocol_version));
    if (conn->handshake.state_machine == VRIX_STATE_MACHINE_TLS13) {
        return set_tls13_type(conn);
    }
    return set_tls12_type(conn);
}
