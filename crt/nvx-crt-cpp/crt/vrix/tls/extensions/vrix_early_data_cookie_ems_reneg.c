/* early_data, cookie, extended_master_secret and renegotiation_info: small bodies that steer
 * the handshake (which messages follow, which master secret, whether renegotiation is safe). */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_tls13.h"

/* Early-data states of a connection. */
enum {
    /* These values are passed to vrix_connection_set_early_data_state and compared with
       conn->early_data_state, so their numbers must agree with the ones the connection uses. */
    EARLY_DATA_REQUESTED = 1,
    EARLY_DATA_NOT_REQUESTED = 2,
    EARLY_DATA_ACCEPTED = 3,
    EARLY_DATA_REJECTED = 4,
};

/* Early data is tied to the first PSK offered, so the others in the list are not considered. An
   empty list and a failed lookup both give NULL. */
static struct vrix_psk *first_psk(struct vrix_connection *conn)
{
    if (conn->psk_params.psk_list.num_elements == 0) {
        return NULL;
    }
    void *element = NULL;
    if (vrix_array_get(&conn->psk_params.psk_list, 0, &element) != 0) {
        return NULL;
    }
    return element;
}

/* The client calls this when it sends early_data and the server when it reads it, so both ends
   plan for the same extra messages. In compatibility mode a client offering early data sends its
   ChangeCipherSpec right after the first ClientHello, hence the second flag. With the mode off
   nothing is changed. */
static int set_middlebox_flags(struct vrix_connection *conn)
{
    if (vrix_is_middlebox_compat_enabled(conn)) {
        VRIX_GUARD(vrix_handshake_type_set_tls13_flag(conn, VRIX_HS_MIDDLEBOX_COMPAT));
        VRIX_GUARD(vrix_handshake_type_set_tls13_flag(conn, VRIX_HS_EARLY_CLIENT_CCS));
    }
    return 0;
}

/* early_data in the ClientHello */

bool vrix_client_early_data_indication_should_send(struct vrix_connection *conn)
{
    /* The limits stored with the first PSK must all hold for this connection: a non-zero size,
       then version, cipher suite and application protocol. A failed lookup counts as a limit not
       met, so the extension is left out and the handshake goes on without early data. */
    struct vrix_psk *psk = first_psk(conn);
    if (psk == NULL || psk->early_data_config.max_early_data_size == 0) {
        return false;
    }
    uint8_t version = vrix_connection_get_protocol_version(conn);
    /* The PSK's own version is one floor and TLS 1.3 the other; a PSK configured with a lower
       version still cannot bring early data below TLS 1.3. */
    if (version < psk->early_data_config.protocol_version || version < VRIX_TLS13) {
        return false;
    }
    const struct vrix_cipher_preferences *prefs = NULL;
    if (vrix_connection_get_cipher_preferences(conn, &prefs) != 0 || prefs == NULL) {
        return false;
    }
    bool suite_found = false;
    for (uint16_t i = 0; i < prefs->count; i++) {
        /* Pointers are compared, not suite contents, so the PSK and the preferences must refer to
           the same suite object. */
        if (prefs->suites[i] == psk->early_data_config.cipher_suite) {
            suite_found = true;
            break;
        }
    }
    if (!suite_found) {
        return false;
    }
    /* A PSK without an application protocol puts no condition on the protocols offered. */
    if (psk->early_data_config.application_protocol.size > 0) {
        struct vrix_blob *protocols = NULL;
        if (vrix_connection_get_protocol_preferences(conn, &protocols) != 0 || protocols == NULL) {
            return false;
        }
        /* The stored name carries its terminating zero; the list holds the bare name. */
        struct vrix_blob name = psk->early_data_config.application_protocol;
        /* The size is known to be above zero here, so the index is valid. Only the local copy of
           the blob is shortened: h2 with its zero goes from 3 to 2, and the PSK keeps its 3. */
        if (name.data[name.size - 1] == '\0') {
            name.size--;
        }
        bool contains = false;
        if (vrix_protocol_preferences_contain(protocols, &name, &contains) != 0 || !contains) {
            return false;
        }
    }
    /* A retried ClientHello may not carry early data, and since the data is protected with a PSK,
       the offer makes sense only if the PSK extension goes out as well. */
    return vrix_connection_early_data_is_expected(conn) && !vrix_is_hello_retry_handshake(conn)
        && vrix_client_psk_should_send(conn);
}

/* The body is empty; the work lies in the changes to the connection. The first PSK is looked up
   again here, so the PSK list must not change after the should_send check that approved it. */
int vrix_client_early_data_indication_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) out;
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_GUARD(set_middlebox_flags(conn));
    VRIX_GUARD(vrix_connection_set_early_data_state(conn, EARLY_DATA_REQUESTED));
    struct vrix_psk *psk = first_psk(conn);
    VRIX_ENSURE_REF(psk);
    /* Early data is protected with the PSK's suite before the server has chosen one. */
    conn->secure->cipher_suite = (struct vrix_cipher_suite *) psk->early_data_config.cipher_suite;
    return 0;
}

int vrix_client_early_data_indiction_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* The request carries nothing. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Early data belongs to the first flight only: never in the ClientHello after a retry. */
    VRIX_ENSURE(conn->handshake.message_number == 0, VRIX_ERR_UNSUPPORTED_EXTENSION);
    VRIX_GUARD(set_middlebox_flags(conn));
    VRIX_GUARD(vrix_connection_set_early_data_state(conn, EARLY_DATA_REQUESTED));
    return 0;
}

int vrix_client_early_data_indication_is_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* A rejection already recorded must survive: a later ClientHello without the extension does
       not turn it into early data that was never requested. */
    if (conn->early_data_state != EARLY_DATA_REJECTED) {
        VRIX_GUARD(vrix_connection_set_early_data_state(conn, EARLY_DATA_NOT_REQUESTED));
    }
    return 0;
}

/* early_data in EncryptedExtensions */

bool vrix_server_early_data_indication_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->early_data_state == EARLY_DATA_ACCEPTED;
}

int vrix_server_early_data_indication_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) conn;
    (void) out;
    return 0;
}

int vrix_server_early_data_indication_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* Accepting early data, the server says no more than that. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The check stands before both changes, so an acceptance that does not fit this connection
       alters neither the early-data state nor the handshake type. */
    VRIX_ENSURE(vrix_early_data_is_valid_for_connection(conn), VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    VRIX_GUARD(vrix_connection_set_early_data_state(conn, EARLY_DATA_ACCEPTED));
    VRIX_GUARD(vrix_handshake_type_set_tls13_flag(conn, VRIX_HS_WITH_EARLY_DATA));
    return 0;
}

int vrix_server_early_data_indication_is_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Silence from the server after a request means refusal. In other states there is no open
       request to refuse, so they are kept. */
    if (conn->early_data_state == EARLY_DATA_REQUESTED) {
        VRIX_GUARD(vrix_connection_set_early_data_state(conn, EARLY_DATA_REJECTED));
    }
    return 0;
}

/* early_data in NewSessionTicket */

bool vrix_nst_early_data_indication_should_send(struct vrix_connection *conn)
{
    /* A limit of zero sends no extension, and the receiver's missing handler records the same
       zero. A failed lookup also suppresses the extension. */
    uint32_t max_size = 0;
    return conn != NULL && vrix_early_data_get_server_max_size(conn, &max_size) == 0 && max_size > 0;
}

int vrix_nst_early_data_indication_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    uint32_t max_size = 0;
    VRIX_GUARD(vrix_early_data_get_server_max_size(conn, &max_size));
    VRIX_GUARD(vrix_stuffer_write_uint32(out, max_size));
    return 0;
}

int vrix_nst_early_data_indiction_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    uint32_t max_size = 0;
    VRIX_GUARD(vrix_stuffer_read_uint32(in, &max_size));
    VRIX_GUARD(vrix_connection_set_server_max_early_data_size(conn, max_size));
    return 0;
}

int vrix_nst_early_data_indication_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Without the extension the ticket allows no early data, so the limit is set to zero
       explicitly and one left from an earlier ticket cannot apply. */
    VRIX_GUARD(vrix_connection_set_server_max_early_data_size(conn, 0));
    return 0;
}

/* cookie */

bool vrix_client_cookie_should_send(struct vrix_connection *conn)
{
    /* The cookie gets its bytes in vrix_server_cookie_recv, so a first ClientHello has none to
       send and the one after a retry returns what the server gave. */
    return conn != NULL && conn->cookie.size > 0;
}

/* The server never asks for a cookie. */
bool vrix_server_cookie_should_send(struct vrix_connection *conn)
{
    (void) conn;
    return false;
}

int vrix_cookie_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->cookie.size <= UINT16_MAX, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) conn->cookie.size));
    VRIX_GUARD(vrix_stuffer_write(out, &conn->cookie));
    return 0;
}

int vrix_client_cookie_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    (void) conn;
    (void) in;
    /* The server hands out no cookies, so a client has none to return: the extension is refused
       without being read. */
    VRIX_BAIL(VRIX_ERR_UNSUPPORTED_EXTENSION);
}

int vrix_server_cookie_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    /* A cookie is accepted only in a retry request; in an ordinary ServerHello it is an error. */
    VRIX_ENSURE(vrix_is_hello_retry_handshake(conn), VRIX_ERR_UNSUPPORTED_EXTENSION);
    uint16_t size = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &size) == 0, VRIX_ERR_BAD_MESSAGE);
    /* A cookie of at least one byte that fills the extension. */
    VRIX_ENSURE(size > 0 && size == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    /* The blob is resized to exactly the announced size, so a cookie from before is fully
       replaced. As size comes from a two-byte field, the bound in vrix_cookie_send holds for it. */
    VRIX_GUARD(vrix_realloc(&conn->cookie, size));
    VRIX_GUARD(vrix_stuffer_read_bytes(in, conn->cookie.data, size));
    return 0;
}

/* extended_master_secret */

bool vrix_client_ems_should_send(struct vrix_connection *conn)
{
    /* The extension is held back in one case only: a session is being resumed
       (resume_protocol_version is not 0) and it was made without the extended master secret. A new
       handshake offers it, and so does a resumption of a session that used it. */
    if (conn == NULL) {
        return false;
    }
    /* A resumed session keeps the master secret it was made with. */
    return !(conn->resume_protocol_version != 0 && !conn->ems_negotiated);
}

bool vrix_server_ems_should_send(struct vrix_connection *conn)
{
    /* TLS 1.3 derives its secrets from the transcript in any case, so the extension is answered
       only below that version. */
    return conn != NULL && conn->actual_protocol_version < VRIX_TLS13;
}

static int ems_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    /* The extension is a bare flag, and a body of even one byte is refused before the flag is set. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_UNSUPPORTED_EXTENSION);
    conn->ems_negotiated = 1;
    return 0;
}

int vrix_client_ems_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return ems_recv(conn, in);
}

int vrix_server_ems_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return ems_recv(conn, in);
}

int vrix_server_ems_if_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* The session being resumed used the extended master secret: the server must keep it. */
    VRIX_ENSURE(!conn->ems_negotiated, VRIX_ERR_MISSING_EXTENSION);
    return 0;
}

/* renegotiation_info */

bool vrix_client_renegotiation_should_send(struct vrix_connection *conn)
{
    return conn != NULL && vrix_handshake_is_renegotiation(conn);
}

int vrix_client_renegotiation_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    /* The flag was set when the server's renegotiation_info was accepted in the earlier handshake.
       Without it the new handshake could not be bound to the old one, so the client stops here. */
    VRIX_ENSURE(conn->secure_renegotiation, VRIX_ERR_NO_RENEGOTIATION);
    uint8_t len = conn->handshake.finished_len;
    /* A length of zero means that no Finished data from an earlier handshake is at hand to prove
       the link. */
    VRIX_ENSURE(len > 0, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint8(out, len));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->handshake.client_finished, len));
    return 0;
}

int vrix_client_renegotiation_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    uint8_t len = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &len));
    /* Only the form of an initial handshake is accepted, a single zero byte. A client that
       renegotiates sends its verify_data here and is turned away. */
    VRIX_ENSURE(len == 0 && vrix_stuffer_data_available(in) == 0, VRIX_ERR_NON_EMPTY_RENEGOTIATION_INFO);
    conn->secure_renegotiation = 1;
    return 0;
}

int vrix_client_renegotiation_if_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* The flag is cleared explicitly, which also keeps vrix_renegotiation_info_should_send from
       answering. */
    conn->secure_renegotiation = 0;
    return 0;
}

bool vrix_renegotiation_info_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->secure_renegotiation && vrix_connection_get_protocol_version(conn) < VRIX_TLS13;
}

int vrix_renegotiation_info_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) conn;
    /* The answer is the one of an initial handshake: a zero length and no verify_data. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 0));
    return 0;
}

static int renegotiation_info_recv_renegotiation(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    /* The expected size comes from the earlier handshake and not from the message. With a
       finished_len of 12, len must be 24 and 24 bytes must remain. The product is computed as an
       int, so 128 would give 256, which no one-byte len can equal, instead of wrapping to 0. */
    uint8_t finished_len = conn->handshake.finished_len;
    VRIX_ENSURE(finished_len > 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(conn->secure_renegotiation, VRIX_ERR_NO_RENEGOTIATION);
    uint8_t len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Both verify_data, filling the extension. */
    VRIX_ENSURE(len == 2 * finished_len && len == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    /* The order is fixed by the protocol: the client's verify_data first, then the server's. With
       12 bytes each they are bytes 0 to 11 and 12 to 23. */
    uint8_t *client_data = vrix_stuffer_raw_read(in, finished_len);
    VRIX_ENSURE(client_data != NULL, VRIX_ERR_BAD_MESSAGE);
    uint8_t *server_data = vrix_stuffer_raw_read(in, finished_len);
    VRIX_ENSURE(server_data != NULL, VRIX_ERR_BAD_MESSAGE);
    bool client_ok = vrix_constant_time_equals(client_data, conn->handshake.client_finished, finished_len);
    bool server_ok = vrix_constant_time_equals(server_data, conn->handshake.server_finished, finished_len);
    /* Both comparisons have finished before their results are joined, and one error covers both,
       so a failure does not show which half differed. */
    VRIX_ENSURE(client_ok & server_ok, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

/* The server's renegotiation_info as the client reads it in the ServerHello. */
int vrix_renegotiation_info_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    /* During a renegotiation the zero-length form must not be accepted, as it would drop the link
       to the earlier handshake. Hence this branch comes before the plain parse. */
    if (conn->mode == VRIX_CLIENT && vrix_handshake_is_renegotiation(conn)) {
        return renegotiation_info_recv_renegotiation(conn, in);
    }
    uint8_t len = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &len));
    VRIX_ENSURE(len == 0 && vrix_stuffer_data_available(in) == 0, VRIX_ERR_NON_EMPTY_RENEGOTIATION_INFO);
    conn->secure_renegotiation = 1;
    return 0;
}

int vrix_renegotiation_info_if_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* In a renegotiation the missing extension ends the handshake. In an initial one it only
       clears the flag, and the client then cannot renegotiate later, because
       vrix_client_renegotiation_send requires it. */
    if (conn->mode == VRIX_CLIENT && vrix_handshake_is_renegotiation(conn)) {
        VRIX_BAIL(VRIX_ERR_NO_RENEGOTIATION);
    }
    conn->secure_renegotiation = 0;
    return 0;
}

int vrix_recv_server_renegotiation_info_ext(struct vrix_connection *conn, struct vrix_stuffer *extension)
{
    /* The extension goes through the general receive path with its descriptor, instead of a direct
       call to the parser above. */
    return vrix_extension_recv(&vrix_server_renegotiation_info_extension, conn, extension);
}
