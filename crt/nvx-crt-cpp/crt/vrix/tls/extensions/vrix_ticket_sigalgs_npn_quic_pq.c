/* session_ticket, signature_algorithms, next_protocol_negotiation, quic_transport_parameters
 * and the TLS 1.2 post-quantum KEM list: handlers that move a blob between the connection and
 * the wire or set a flag. */
#include <string.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_signature_scheme.h"

/* The two values that the handlers below store in session_ticket_status: TICKET_DECRYPT when the
   client sent a ticket to open, TICKET_NEW when a new ticket is due. Both sides use the same
   field, the server on the client's request and the client on the server's acknowledgement. */
#define TICKET_DECRYPT 1
#define TICKET_NEW 2

/* session_ticket */

bool vrix_client_session_ticket_should_send(struct vrix_connection *conn)
{
    if (conn == NULL || conn->config == NULL) {
        return false;
    }
    /* A TLS 1.2 ticket and TLS 1.3 PSKs are never offered together. */
    return conn->config->use_tickets && !conn->config->ticket_forward_secrecy && !vrix_client_psk_should_send(conn);
}

/* Writes the stored ticket as the whole extension body, with no length field of its own. An empty
   client_ticket gives an empty body, which vrix_client_session_ticket_recv takes as a request for
   a new ticket. */
int vrix_client_session_ticket_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_stuffer_write(out, &conn->client_ticket));
    return 0;
}

/* The client's session_ticket as the server reads it. */
int vrix_client_session_ticket_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    /* Returning success here leaves session_ticket_status alone, so the offered ticket has no
       effect and the handshake goes on. */
    if (!conn->config->use_tickets || conn->config->ticket_forward_secrecy || conn->actual_protocol_version > VRIX_TLS12
        || vrix_connection_is_client_auth_enabled(conn) == 1) {
        return 0;
    }
    uint32_t size = vrix_stuffer_data_available(in);
    /* Only the length tells a ticket from a request. A body of exactly
       VRIX_TLS_SESSION_TICKET_EXT_DATA_LEN bytes is kept for decryption; one byte more or less
       falls through to the new-ticket branch instead of failing. */
    if (size == VRIX_TLS_SESSION_TICKET_EXT_DATA_LEN) {
        conn->session_ticket_status = TICKET_DECRYPT;
        VRIX_GUARD(vrix_stuffer_rewrite(&conn->client_ticket_to_decrypt));
        VRIX_GUARD(vrix_stuffer_copy(in, &conn->client_ticket_to_decrypt, size));
        return 0;
    }
    /* Anything else, the empty request included, asks for a new ticket. */
    if (vrix_config_is_encrypt_key_available(conn->config) == 0) {
        /* Without a usable encryption key the status stays as it was, so this handler does not
           lead the server to promise a ticket it could not encrypt. */
        conn->session_ticket_status = TICKET_NEW;
    }
    return 0;
}

/* Relies on vrix_client_session_ticket_recv having set TICKET_NEW, so the client's extension must
   be processed before this is asked. */
bool vrix_session_ticket_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->config != NULL && conn->config->use_tickets
        && conn->session_ticket_status == TICKET_NEW
        && vrix_connection_get_protocol_version(conn) <= VRIX_TLS12 && !conn->config->ticket_forward_secrecy;
}

/* The server's empty acknowledgement: a NewSessionTicket follows. */
int vrix_session_ticket_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* The server's promise of a ticket is empty; the ticket comes in its own message. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    conn->session_ticket_status = TICKET_NEW;
    return 0;
}

int vrix_recv_server_session_ticket_ext(struct vrix_connection *conn, struct vrix_stuffer *extension)
{
    return vrix_extension_recv(&vrix_server_session_ticket_extension, conn, extension);
}

/* signature_algorithms */

bool vrix_client_signature_algorithms_should_send(struct vrix_connection *conn)
{
    return conn != NULL && vrix_connection_get_protocol_version(conn) >= VRIX_TLS12;
}

/* Both public send functions end here, as both receive functions end in signature_algorithms_recv,
   so a change to the list format reaches all four. */
static int signature_algorithms_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_signature_algorithms_supported_list_send(conn, out));
    return 0;
}

static int signature_algorithms_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_recv_supported_sig_scheme_list(in, &conn->handshake_params.peer_sig_scheme_list));
    /* The list fills the extension exactly. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

int vrix_client_signature_algorithms_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    return signature_algorithms_send(conn, out);
}

int vrix_client_signature_algorithms_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return signature_algorithms_recv(conn, in);
}

int vrix_signature_algorithms_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    return signature_algorithms_send(conn, out);
}

int vrix_signature_algorithms_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return signature_algorithms_recv(conn, in);
}

/* next_protocol_negotiation */

static bool has_protocols(struct vrix_connection *conn)
{
    /* A failed lookup counts as having no protocols, since the callers need a plain yes or no. */
    struct vrix_blob *protocols = NULL;
    return vrix_connection_get_protocol_preferences(conn, &protocols) == 0 && protocols != NULL && protocols->size > 0;
}

bool vrix_npn_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->config != NULL && has_protocols(conn) && conn->config->npn_supported
        && !vrix_handshake_is_renegotiation(conn);
}

/* The client's NPN request as the server reads it: never an error. */
int vrix_client_npn_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    (void) in;
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    /* application_protocol is an empty string until a protocol is chosen. If one is already set,
       for instance by ALPN, the NPN request is ignored, so ALPN must be settled before this runs
       in order to win. */
    if (has_protocols(conn) && conn->config->npn_supported && !vrix_handshake_is_renegotiation(conn)
        && conn->application_protocol[0] == '\0') {
        /* No protocol is chosen yet. The flag makes vrix_server_npn_should_send answer true, and
           the client then picks from the server's list. */
        conn->npn_negotiated = 1;
    }
    return 0;
}

bool vrix_server_npn_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->npn_negotiated;
}

int vrix_server_npn_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    struct vrix_blob *protocols = NULL;
    VRIX_GUARD(vrix_connection_get_protocol_preferences(conn, &protocols));
    VRIX_ENSURE_REF(protocols);
    /* The preference list is already in wire form, each name behind a one-byte length, so it goes
       out whole. */
    VRIX_GUARD(vrix_stuffer_write(out, protocols));
    return 0;
}

/* The server's protocol list as the client reads it. */
int vrix_server_npn_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_blob *own = NULL;
    VRIX_GUARD(vrix_connection_get_protocol_preferences(conn, &own));
    VRIX_ENSURE_REF(own);
    /* A client with no protocols has nothing to name: it returns success and leaves npn_negotiated
       unset. */
    if (own->size == 0) {
        return 0;
    }
    if (vrix_stuffer_data_available(in) > 0) {
        VRIX_GUARD(vrix_select_server_preference_protocol(conn, in, own));
        /* An empty name after the selection means that the lists had nothing in common, which
           leads to the fallback below. */
        if (conn->application_protocol[0] != '\0') {
            conn->npn_negotiated = 1;
            return 0;
        }
    }
    /* No overlap: the client names its own first protocol. */
    struct vrix_stuffer list = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&list, own));
    uint8_t len = 0;
    /* A list that starts with the bytes 2, 'h', '2' gives len 2 and the name "h2"; later entries
       are not looked at. A length that runs past the end of the list fails at the null check. */
    VRIX_GUARD(vrix_stuffer_read_uint8(&list, &len));
    uint8_t *name = vrix_stuffer_raw_read(&list, len);
    VRIX_ENSURE_REF(name);
    memcpy(conn->application_protocol, name, len);
    /* len is at most 255, so the name and its terminator take up to 256 bytes of
       application_protocol. */
    conn->application_protocol[len] = '\0';
    conn->npn_negotiated = 1;
    return 0;
}

/* quic_transport_parameters */

bool vrix_quic_transport_params_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->quic_enabled;
}

int vrix_quic_transport_params_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    /* The extension itself depends on quic_enabled alone; with no parameters set it still goes
       out, with an empty body. */
    if (conn->our_quic_transport_parameters.size > 0) {
        VRIX_GUARD(vrix_stuffer_write(out, &conn->our_quic_transport_parameters));
    }
    return 0;
}

int vrix_quic_transport_params_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(conn->quic_enabled, VRIX_ERR_UNSUPPORTED_EXTENSION);
    uint32_t size = vrix_stuffer_data_available(in);
    if (size > 0) {
        /* Releases the blob from an earlier call before allocating, so a repeated extension
           replaces it without a leak. The new blob has exactly the size of the data, and the read
           below fills it. An empty body skips all this and keeps the old value. */
        VRIX_GUARD(vrix_free(&conn->peer_quic_transport_parameters));
        VRIX_GUARD(vrix_alloc(&conn->peer_quic_transport_parameters, size));
        VRIX_GUARD(vrix_stuffer_read(in, &conn->peer_quic_transport_parameters));
    }
    return 0;
}

/* The counterpart of the receive handler: QUIC makes the extension mandatory, so its absence is an
   error exactly when quic_enabled is set. */
int vrix_quic_transport_params_if_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_MISSING_EXTENSION);
    return 0;
}

/* TLS 1.2 post-quantum KEM list */

bool vrix_client_pq_kem_should_send(struct vrix_connection *conn)
{
    const struct vrix_security_policy *policy = NULL;
    return conn != NULL && vrix_connection_get_security_policy(conn, &policy) == 0 && policy != NULL
        && vrix_pq_kem_is_extension_required(policy) && vrix_pq_is_enabled();
}

int vrix_client_pq_kem_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);
    const struct vrix_kem_preferences *prefs = policy->kem_preferences;
    VRIX_ENSURE_REF(prefs);
    /* The list length is in bytes, not entries, and each id takes two. Three KEMs give a length of
       6 followed by three ids, 8 bytes in all. */
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) (prefs->kem_count * 2)));
    for (uint8_t i = 0; i < prefs->kem_count; i++) {
        VRIX_GUARD(vrix_stuffer_write_uint16(out, prefs->kems[i]->kem_extension_id));
    }
    return 0;
}

int vrix_client_pq_kem_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    /* Checked before anything is read, so with post-quantum support off even a malformed body
       passes unnoticed. */
    if (!vrix_pq_is_enabled()) {
        return 0;
    }
    uint16_t size = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &size));
    /* A length of 5 is odd and cannot hold whole ids; a length of 6 with 4 bytes left runs past
       the end. Both leave client_pq_kem_extension untouched. */
    if (size % 2 != 0 || size > vrix_stuffer_data_available(in)) {
        /* A malformed list offers nothing. */
        return 0;
    }
    uint8_t *ids = vrix_stuffer_raw_read(in, size);
    VRIX_ENSURE_REF(ids);
    /* The ids are not copied here: the blob is built on the pointer that the raw read returned, so
       it owns no memory and depends on the stuffer's buffer staying in place. */
    VRIX_GUARD(vrix_blob_init(&conn->kex_params.client_pq_kem_extension, ids, size));
    return 0;
}
