/* Session resumption state: the serialized TLS 1.2 and TLS 1.3 sessions a client saves and a
 * server packs into tickets and cache entries, the client's session blob, and the small
 * resumption queries and settings around them. */
#include "vrix/vrix_resume.h"

#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer.h"

/* The wall clock counts in nanoseconds while the limits below are in seconds, so ages are divided
   down to whole seconds before they are compared. */
#define ONE_SEC_IN_NANOS 1000000000ull
#define MAX_TICKET_AGE_FUTURE_SECS 3600ull
#define MAX_TICKET_AGE_PAST_SECS 604800ull

/* The version the state describes: a client that loaded a session speaks of that session's
 * version until the hellos settle the real one. */
static uint8_t session_version(struct vrix_connection *conn)
{
    /* Before negotiation finishes, actual_protocol_version may not describe the loaded session, so
       a non-zero resume_protocol_version wins. The TLS 1.2 client loader is what sets that field
       here; zero means no such session was loaded. */
    if ((conn->handshake.handshake_type & VRIX_HS_NEGOTIATED) || conn->resume_protocol_version == 0) {
        return conn->actual_protocol_version;
    }
    return conn->resume_protocol_version;
}

/* The early data a ticket allows: a server's own limit now, or the limit the server's
 * NewSessionTicket gave a client. */
static uint32_t server_max_early_data(struct vrix_connection *conn)
{
    uint32_t max_size = 0;
    /* A failed lookup counts as zero, which the callers read as no early data, so the optional
       fields are neither written nor counted. */
    if (vrix_early_data_get_server_max_size(conn, &max_size) < 0) {
        return 0;
    }
    return max_size;
}

/* Accepts a ticket issued up to an hour ahead of the local clock, to tolerate clocks that
   disagree, or up to seven days behind it. Division drops the fraction: an age of 604800.9 seconds
   counts as 604800 and passes, while 604801 is refused. */
int vrix_validate_ticket_age(uint64_t now, uint64_t issue_time)
{
    /* The larger time must be the one subtracted from, because the values are unsigned: with now
       at 5 and issue_time at 8, now - issue_time would wrap to a huge age. */
    if (issue_time > now) {
        VRIX_ENSURE((issue_time - now) / ONE_SEC_IN_NANOS <= MAX_TICKET_AGE_FUTURE_SECS,
                    VRIX_ERR_INVALID_SESSION_TICKET);
        return 0;
    }
    VRIX_ENSURE((now - issue_time) / ONE_SEC_IN_NANOS <= MAX_TICKET_AGE_PAST_SECS, VRIX_ERR_INVALID_SESSION_TICKET);
    return 0;
}

int vrix_tls13_serialize_keying_material_expiration(struct vrix_connection *conn, uint64_t now,
                                                    struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    /* A client writes nothing here and still succeeds. tls13_build_psk reads the field in server
       mode only, so the two conditions must change together or every later field shifts by eight
       bytes. */
    if (conn->mode != VRIX_SERVER) {
        return 0;
    }
    /* The result is the earlier of two deadlines. With a lifetime of seven days and a resumed
       session that expires in two, the ticket gets two days, so a chain of resumptions cannot keep
       extending the original keying material. */
    uint64_t expiration = now + (uint64_t) conn->server_keying_material_lifetime * ONE_SEC_IN_NANOS;
    const struct vrix_psk *chosen = conn->psk_params.chosen_psk;
    /* A ticket issued from a resumed session may not outlive the session it came from. */
    if (chosen != NULL && chosen->type == VRIX_PSK_TYPE_RESUMPTION && chosen->keying_material_expiration < expiration) {
        expiration = chosen->keying_material_expiration;
    }
    return vrix_stuffer_write_uint64(out, expiration);
}

/* Writes the fields in the order the reader expects: format, version, suite, issue time, age add,
   secret with its length, expiration on a server, then early data.
   vrix_deserialize_resumption_state consumes the format byte and tls13_build_psk the rest, so a
   change of order or width needs a new format value. */
static int tls13_serialize(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->config);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    const struct vrix_blob *secret = &conn->tls13_ticket_session_secret;
    /* The secret's length travels in a single byte, so 255 is the most that can be written. An
       empty secret is refused here because the reader would reject it as well. */
    VRIX_ENSURE(secret->size > 0 && secret->size <= UINT8_MAX, VRIX_ERR_SAFETY);

    VRIX_GUARD(vrix_stuffer_write_uint8(out, VRIX_SERIALIZED_FORMAT_TLS13_V1));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, conn->actual_protocol_version));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->secure->cipher_suite->iana_value, VRIX_TLS_CIPHER_SUITE_LEN));
    VRIX_GUARD(vrix_stuffer_write_uint64(out, now));
    VRIX_GUARD(vrix_stuffer_write_uint32(out, conn->ticket_age_add));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) secret->size));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, secret->data, secret->size));
    VRIX_GUARD(vrix_tls13_serialize_keying_material_expiration(conn, now, out));

    uint32_t max_early_data = server_max_early_data(conn);
    VRIX_GUARD(vrix_stuffer_write_uint32(out, max_early_data));
    /* A size of zero ends the state. Otherwise the protocol follows with a one-byte length and the
       context with a two-byte length, and each may be empty. */
    if (max_early_data > 0) {
        size_t protocol_len = strlen(conn->application_protocol);
        VRIX_ENSURE(protocol_len <= UINT8_MAX, VRIX_ERR_SAFETY);
        VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) protocol_len));
        VRIX_GUARD(vrix_stuffer_write_bytes(out, (const uint8_t *) conn->application_protocol, (uint32_t) protocol_len));
        const struct vrix_blob *context = &conn->server_early_data_context;
        VRIX_ENSURE(context->size <= UINT16_MAX, VRIX_ERR_SAFETY);
        VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) context->size));
        VRIX_GUARD(vrix_stuffer_write_bytes(out, context->data, context->size));
    }
    return 0;
}

static int tls12_serialize(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->config);
    /* The room for the whole state is checked before the first write, so a fixed buffer that is
       too small fails without holding half a session. A growable stuffer passes because it can
       extend itself. */
    VRIX_ENSURE(vrix_stuffer_space_remaining(out) >= VRIX_TLS12_STATE_SIZE_IN_BYTES || out->growable,
                VRIX_ERR_STUFFER_IS_FULL);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, VRIX_SERIALIZED_FORMAT_TLS12_V3));
    /* A client can save a loaded session again before its handshake has settled a version, so the
       session's own version is written rather than the connection's current one. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, session_version(conn)));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->secure->cipher_suite->iana_value, VRIX_TLS_CIPHER_SUITE_LEN));
    VRIX_GUARD(vrix_stuffer_write_uint64(out, now));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->secrets.master_secret, VRIX_TLS_SECRET_LEN));
    return vrix_stuffer_write_uint8(out, conn->ems_negotiated ? 1 : 0);
}

int vrix_serialize_resumption_state(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    /* TLS 1.3 saves a per-ticket session secret and TLS 1.2 the master secret, so the version
       decides the layout. The leading format byte lets the reader choose without knowing the
       version. */
    if (session_version(conn) > VRIX_TLS12) {
        return tls13_serialize(conn, out);
    }
    return tls12_serialize(conn, out);
}

/* Reads what tls13_serialize wrote after a non-zero early data size. The buffers allocated here
   belong to the psk, so a failure halfway needs no cleanup in this function: the caller wipes the
   whole psk. */
static int read_early_data_fields(struct vrix_stuffer *in, struct vrix_psk *psk, const struct vrix_cipher_suite *suite,
                                  uint32_t max_early_data)
{
    struct vrix_early_data_config *early = &psk->early_data_config;
    early->max_early_data_size = max_early_data;
    early->protocol_version = VRIX_TLS13;
    early->cipher_suite = suite;

    uint8_t protocol_len = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &protocol_len));
    /* An empty protocol leaves the blob unallocated, and the context below is treated the same
       way. */
    if (protocol_len > 0) {
        VRIX_GUARD(vrix_realloc(&early->application_protocol, protocol_len));
        VRIX_GUARD(vrix_stuffer_read_bytes(in, early->application_protocol.data, protocol_len));
    }
    uint16_t context_len = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &context_len));
    if (context_len > 0) {
        VRIX_GUARD(vrix_realloc(&early->context, context_len));
        VRIX_GUARD(vrix_stuffer_read_bytes(in, early->context.data, context_len));
    }
    return 0;
}

/* Fills the psk field by field and returns at the first failure, leaving partial allocations
   behind. The caller must start from a zeroed psk and wipe it on error, as tls13_deserialize does. */
static int tls13_build_psk(struct vrix_connection *conn, const struct vrix_blob *ticket, struct vrix_stuffer *in,
                           struct vrix_psk *psk)
{
    psk->type = VRIX_PSK_TYPE_RESUMPTION;
    VRIX_ENSURE(ticket->size > 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    /* The ticket itself becomes the PSK identity. It is copied because the caller's blob may point
       into a buffer that is freed soon after, as in vrix_connection_set_session. */
    VRIX_GUARD(vrix_alloc(&psk->identity, ticket->size));
    memcpy(psk->identity.data, ticket->data, ticket->size);

    uint8_t version = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &version));
    VRIX_ENSURE(version >= VRIX_TLS13, VRIX_ERR_SAFETY);
    /* A server has already chosen its version and needs an exact match. A client loads the session
       before negotiation, so for it any version from TLS 1.3 up is enough. */
    if (conn->mode == VRIX_SERVER) {
        VRIX_ENSURE(version == conn->actual_protocol_version, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    }

    uint8_t iana[VRIX_TLS_CIPHER_SUITE_LEN] = { 0 };
    VRIX_GUARD(vrix_stuffer_read_bytes(in, iana, sizeof(iana)));
    struct vrix_cipher_suite *suite = NULL;
    if (vrix_cipher_suite_from_iana(iana, sizeof(iana), &suite) < 0 || suite == NULL) {
        VRIX_BAIL(VRIX_ERR_NULL);
    }
    /* A TLS 1.3 PSK is tied to the hash of the suite it was established with, so the algorithm is
       derived from the stored suite and not from the current connection. */
    psk->hmac_alg = suite->prf_alg;

    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    VRIX_GUARD(vrix_stuffer_read_uint64(in, &psk->ticket_issue_time));
    VRIX_GUARD(vrix_validate_ticket_age(now, psk->ticket_issue_time));
    VRIX_GUARD(vrix_stuffer_read_uint32(in, &psk->ticket_age_add));

    uint8_t secret_len = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &secret_len));
    /* The length comes from the input, so it is bounded before it sizes an allocation. */
    VRIX_ENSURE(secret_len <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    /* An empty secret would key the handshake with nothing at all. */
    VRIX_ENSURE(secret_len > 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    VRIX_GUARD(vrix_alloc(&psk->secret, secret_len));
    VRIX_GUARD(vrix_stuffer_read_bytes(in, psk->secret.data, secret_len));

    if (conn->mode == VRIX_SERVER) {
        /* This field exists only in state written by a server. The comparison is strict: keying
           material whose expiration equals the current time is already expired. */
        VRIX_GUARD(vrix_stuffer_read_uint64(in, &psk->keying_material_expiration));
        VRIX_ENSURE(now < psk->keying_material_expiration, VRIX_ERR_KEYING_MATERIAL_EXPIRED);
    }

    uint32_t max_early_data = 0;
    VRIX_GUARD(vrix_stuffer_read_uint32(in, &max_early_data));
    if (max_early_data > 0) {
        VRIX_GUARD(read_early_data_fields(in, psk, suite, max_early_data));
    }
    return 0;
}

static int tls13_deserialize(struct vrix_connection *conn, const struct vrix_blob *ticket, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(ticket);
    VRIX_ENSURE_REF(conn->config);
    /* The psk is built in a local variable so that malformed, stale or expired state is refused
       before the connection's existing PSKs are touched. */
    struct vrix_psk psk = { 0 };
    if (tls13_build_psk(conn, ticket, in, &psk) < 0) {
        int error = vrix_errno;
        (void) vrix_psk_wipe(&psk);
        /* Running out of bytes means the state was truncated, which callers should see as invalid
           session state and not as a buffer error. The error is saved first because the wipe may
           overwrite vrix_errno. */
        vrix_errno = error == VRIX_ERR_STUFFER_OUT_OF_DATA ? VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE : error;
        return -1;
    }
    /* The loaded session replaces the PSKs configured earlier. From this point a failure no longer
       leaves the old list intact. */
    if (vrix_connection_set_psk_type(conn, VRIX_PSK_TYPE_RESUMPTION) < 0
            || vrix_psk_parameters_wipe(&conn->psk_params) < 0) {
        int error = vrix_errno;
        (void) vrix_psk_wipe(&psk);
        vrix_errno = error;
        return -1;
    }
    /* Set again after the wipe, so the type does not depend on what the wipe leaves in the
       parameters. */
    conn->psk_params.type = VRIX_PSK_TYPE_RESUMPTION;
    struct vrix_psk *slot = NULL;
    /* Until the struct copy below, the local psk owns its buffers and each error path must wipe
       it. After the copy the list entry owns them, and wiping the local one would free memory
       still in use. */
    if (vrix_array_pushback(&conn->psk_params.psk_list, (void **) &slot) < 0 || slot == NULL) {
        int error = vrix_errno;
        (void) vrix_psk_wipe(&psk);
        vrix_errno = error;
        return -1;
    }
    *slot = psk;
    conn->session_state_loaded = 1;
    return 0;
}

/* Parses everything into locals, then tries the steps that can fail, and only then stores the
   secret, flag and ticket. The suite and version have to be changed early for the suite lookup, so
   they are saved and put back on failure. */
static int tls12_client_deserialize(struct vrix_connection *conn, const struct vrix_blob *ticket,
                                    struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn->secure);
    uint8_t version = 0;
    uint8_t iana[VRIX_TLS_CIPHER_SUITE_LEN] = { 0 };
    uint64_t issue_time = 0;
    uint8_t master[VRIX_TLS_SECRET_LEN] = { 0 };
    /* The trailing flag is optional. When the state ends before it, the connection keeps its
       current extended-master-secret setting. */
    uint8_t ems = conn->ems_negotiated;
    int rc = 0;
    if (vrix_stuffer_read_uint8(in, &version) < 0 || vrix_stuffer_read_bytes(in, iana, sizeof(iana)) < 0
            || vrix_stuffer_read_uint64(in, &issue_time) < 0 || vrix_stuffer_read_bytes(in, master, sizeof(master)) < 0) {
        rc = -1;
        vrix_errno = VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE;
    }
    if (rc == 0 && vrix_stuffer_data_available(in) > 0) {
        rc = vrix_stuffer_read_uint8(in, &ems);
        ems &= 1;
    }
    /* This layout describes TLS 1.2 and earlier. Zero is refused because session_version takes a
       zero resume_protocol_version to mean that no session is loaded. */
    if (rc == 0 && (version == 0 || version > VRIX_TLS12)) {
        rc = -1;
        vrix_errno = VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE;
    }

    /* The suite is chosen against the session's version; nothing is committed before it holds. */
    struct vrix_cipher_suite *old_suite = conn->secure->cipher_suite;
    uint8_t old_version = conn->resume_protocol_version;
    struct vrix_blob ticket_copy = { 0 };
    if (rc == 0) {
        conn->resume_protocol_version = version;
        rc = vrix_set_cipher_as_client(conn, iana);
    }
    /* A session restored by id comes with no ticket. The copy then stays empty, and storing it
       below clears whatever ticket the connection held. */
    if (rc == 0 && ticket != NULL && ticket->size > 0) {
        rc = vrix_alloc(&ticket_copy, ticket->size);
        if (rc == 0) {
            memcpy(ticket_copy.data, ticket->data, ticket->size);
        }
    }
    if (rc == 0) {
        /* The old ticket is released last among the steps that can fail, so an earlier failure,
           such as an unknown suite or a failed allocation, leaves it in place. */
        rc = vrix_free(&conn->client_ticket);
    }
    if (rc < 0) {
        int error = vrix_errno;
        conn->secure->cipher_suite = old_suite;
        conn->resume_protocol_version = old_version;
        (void) vrix_free(&ticket_copy);
        /* The stack copy of the master secret is cleared on failure and on success alike, with a
           call meant not to be optimized away. */
        vrix_secure_memset(master, 0, sizeof(master));
        vrix_errno = error;
        return -1;
    }
    memcpy(conn->secrets.master_secret, master, sizeof(master));
    vrix_secure_memset(master, 0, sizeof(master));
    conn->ems_negotiated = ems;
    /* Ownership of the copied ticket passes to the connection, so ticket_copy must not be freed
       after this. */
    conn->client_ticket = ticket_copy;
    conn->session_state_loaded = 1;
    return 0;
}

/* Restores a session into a handshake whose version and suite are already chosen, so both must
   equal the stored ones. These and the age are checked before the master secret is read into the
   connection. */
static int tls12_server_deserialize(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->config);
    /* The full size less two bytes: the dispatcher has already consumed the format byte, and the
       extended-master-secret flag at the end is optional. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= VRIX_TLS12_STATE_SIZE_IN_BYTES - 2,
                VRIX_ERR_STUFFER_OUT_OF_DATA);
    uint8_t version = 0;
    uint8_t iana[VRIX_TLS_CIPHER_SUITE_LEN] = { 0 };
    uint64_t issue_time = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &version));
    VRIX_GUARD(vrix_stuffer_read_bytes(in, iana, sizeof(iana)));
    VRIX_GUARD(vrix_stuffer_read_uint64(in, &issue_time));
    VRIX_ENSURE(version == conn->actual_protocol_version, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    VRIX_ENSURE(vrix_constant_time_equals(iana, conn->secure->cipher_suite->iana_value, sizeof(iana)),
                VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    /* This must come before the age is computed: the subtraction is unsigned, and an issue time in
       the future would wrap to an enormous age. */
    VRIX_ENSURE(issue_time <= now, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    VRIX_ENSURE(now - issue_time <= conn->config->session_state_lifetime_in_nanos,
                VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    VRIX_GUARD(vrix_stuffer_read_bytes(in, conn->secrets.master_secret, VRIX_TLS_SECRET_LEN));
    if (vrix_stuffer_data_available(in) > 0) {
        uint8_t ems = 0;
        VRIX_GUARD(vrix_stuffer_read_uint8(in, &ems));
        /* The session's extended-master-secret state must match this handshake's: the
         * handshake decides from the state left here whether to fall back or abort. */
        if ((ems & 1) != conn->ems_negotiated) {
            conn->ems_negotiated = ems & 1;
            VRIX_BAIL(VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
        }
    }
    /* Reached only when every check has passed, so this flag, and not the presence of a master
       secret, tells that a session was restored. */
    conn->session_state_loaded = 1;
    return 0;
}

/* The first byte selects the layout and the rest goes to the matching reader. The ticket may be
   null for TLS 1.2, where a session can be found by id, but TLS 1.3 needs it as the PSK identity. */
int vrix_deserialize_resumption_state(struct vrix_connection *conn, struct vrix_blob *ticket, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    uint8_t format = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &format) == 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    switch (format) {
        case VRIX_SERIALIZED_FORMAT_TLS13_V1:
            VRIX_ENSURE_REF(ticket);
            return tls13_deserialize(conn, ticket, in);
        case VRIX_SERIALIZED_FORMAT_TLS12_V3:
            if (conn->mode == VRIX_SERVER) {
                return tls12_server_deserialize(conn, in);
            }
            return tls12_client_deserialize(conn, ticket, in);
        default:
            VRIX_BAIL(VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    }
}

/* A stored ticket counts only while the configuration has tickets switched on. Otherwise the
   length and serializing functions below treat the connection as having none and turn to the
   session id. */
static bool has_client_ticket(struct vrix_connection *conn)
{
    return conn->config != NULL && conn->config->use_tickets && conn->client_ticket.size > 0;
}

/* Predicts how many bytes vrix_serialize_resumption_state will write. Callers size fixed buffers
   from it, so a field added to a serializer must be counted here too. */
int vrix_connection_get_session_state_size(struct vrix_connection *conn, uint64_t *size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(size);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    if (session_version(conn) <= VRIX_TLS12) {
        *size = VRIX_TLS12_STATE_SIZE_IN_BYTES;
        return 0;
    }
    uint8_t digest_size = 0;
    /* The TLS 1.3 session secret is as long as the output of the suite's hash, for example 32
       bytes with SHA-256 and 48 with SHA-384. */
    VRIX_GUARD(vrix_hmac_digest_size(conn->secure->cipher_suite->prf_alg, &digest_size));
    *size = VRIX_TLS13_STATE_SIZE_WITHOUT_SECRET + digest_size;
    /* The 3 covers the one-byte protocol length and the two-byte context length. Protocol "h2"
       with a 10-byte context adds 2 + 10 + 3 = 15 bytes. The size field itself is written even
       when it is zero, so it is not part of this sum. */
    if (server_max_early_data(conn) > 0) {
        *size += strlen(conn->application_protocol) + conn->server_early_data_context.size + 3;
    }
    return 0;
}

/* Returns zero when there is nothing to save and also when the size cannot be worked out, never a
   negative value. The choice between ticket and session id must match
   vrix_client_serialize_resumption_state. */
int vrix_connection_get_session_length(struct vrix_connection *conn)
{
    if (conn == NULL || conn->config == NULL || conn->secure == NULL || conn->secure->cipher_suite == NULL) {
        return 0;
    }
    uint64_t state_size = 0;
    if (has_client_ticket(conn)) {
        if (vrix_connection_get_session_state_size(conn, &state_size) < 0) {
            return 0;
        }
        /* The 3 is the kind byte plus the two-byte ticket length, so a 200-byte ticket takes 203
           bytes ahead of the state. The sum is kept in 64 bits so that a total too large for an
           int is detected instead of wrapping. */
        uint64_t total = 3 + (uint64_t) conn->client_ticket.size + state_size;
        return total > INT32_MAX ? 0 : (int) total;
    }
    if (conn->session_id_len > 0 && conn->actual_protocol_version <= VRIX_TLS12) {
        /* One byte for the kind and one for the id length, then the id and the fixed-size state.
           Resumption by session id ends with TLS 1.2, hence the version test above. */
        return conn->session_id_len + 1 + 1 + VRIX_TLS12_STATE_SIZE_IN_BYTES;
    }
    return 0;
}

int vrix_client_serialize_resumption_state(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(conn->config);
    if (has_client_ticket(conn)) {
        VRIX_ENSURE(conn->client_ticket.size <= UINT16_MAX, VRIX_ERR_SAFETY);
        VRIX_GUARD(vrix_stuffer_write_uint8(out, VRIX_CLIENT_BLOB_WITH_TICKET));
        VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) conn->client_ticket.size));
        VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->client_ticket.data, conn->client_ticket.size));
    } else {
        /* A caller that did not ask for the length first can arrive here with nothing to save, so
           the conditions for the session id form are enforced again. */
        VRIX_ENSURE(conn->actual_protocol_version <= VRIX_TLS12, VRIX_ERR_SAFETY);
        VRIX_ENSURE(conn->session_id_len > 0, VRIX_ERR_SAFETY);
        VRIX_GUARD(vrix_stuffer_write_uint8(out, VRIX_CLIENT_BLOB_WITH_SESSION_ID));
        VRIX_GUARD(vrix_stuffer_write_uint8(out, conn->session_id_len));
        VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->session_id, conn->session_id_len));
    }
    return vrix_serialize_resumption_state(conn, out);
}

/* Returns the number of bytes in the session, zero when there is none to save, or -1 on error. A
   buffer that is too small is an error and is left unwritten. */
int vrix_connection_get_session(struct vrix_connection *conn, uint8_t *session, size_t max_length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(session);
    if (conn->config == NULL) {
        return 0;
    }
    int length = vrix_connection_get_session_length(conn);
    if (length == 0) {
        return 0;
    }
    VRIX_ENSURE((size_t) length <= max_length, VRIX_ERR_SERIALIZED_SESSION_STATE_TOO_LONG);
    /* The whole returned length is cleared first, so bytes the serializer does not reach read as
       zero and not as the caller's old data. */
    memset(session, 0, (size_t) length);
    struct vrix_blob blob = { 0 };
    struct vrix_stuffer out = { 0 };
    VRIX_GUARD(vrix_blob_init(&blob, session, (uint32_t) length));
    VRIX_GUARD(vrix_stuffer_init(&out, &blob));
    if (vrix_client_serialize_resumption_state(conn, &out) < 0) {
        int error = vrix_errno;
        /* A failure can come after the secret has been written, so the caller's buffer is wiped
           before the error is returned. */
        vrix_secure_memset(session, 0, (size_t) length);
        vrix_errno = error;
        return -1;
    }
    return length;
}

static int set_session_from(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    uint8_t kind = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &kind) == 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    if (kind == VRIX_CLIENT_BLOB_WITH_TICKET) {
        uint16_t ticket_len = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint16(in, &ticket_len) == 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
        /* The length comes from the blob, so it is checked against what is left before a pointer
           into the buffer is built from it. */
        VRIX_ENSURE(ticket_len > 0 && ticket_len <= vrix_stuffer_data_available(in),
                    VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
        /* This blob borrows memory from the input and must not be freed. Whatever keeps the ticket
           makes its own copy. */
        struct vrix_blob ticket = { .data = in->blob.data + in->read_cursor, .size = ticket_len };
        VRIX_GUARD(vrix_stuffer_skip_read(in, ticket_len));
        return vrix_deserialize_resumption_state(conn, &ticket, in);
    }
    if (kind == VRIX_CLIENT_BLOB_WITH_SESSION_ID) {
        uint8_t id_len = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(in, &id_len) == 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
        /* The upper bound also protects the fixed-size id array below. */
        VRIX_ENSURE(id_len >= 1 && id_len <= VRIX_TLS_SESSION_ID_MAX_LEN && id_len <= vrix_stuffer_data_available(in),
                    VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
        uint8_t id[VRIX_TLS_SESSION_ID_MAX_LEN] = { 0 };
        VRIX_GUARD(vrix_stuffer_read_bytes(in, id, id_len));
        VRIX_GUARD(vrix_deserialize_resumption_state(conn, NULL, in));
        /* Only a session that restored keeps its id: a refused blob leaves the connection as it was. */
        memcpy(conn->session_id, id, id_len);
        conn->session_id_len = id_len;
        return 0;
    }
    VRIX_BAIL(VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
}

/* Parses a private copy, so the caller's const buffer is never handed to a writable stuffer. The
   copy is freed on both outcomes, which works because the readers copy out all they keep. */
int vrix_connection_set_session(struct vrix_connection *conn, const uint8_t *session, size_t length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(session);
    VRIX_ENSURE(length <= UINT32_MAX, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(length > 0, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    struct vrix_blob copy = { 0 };
    VRIX_GUARD(vrix_alloc(&copy, (uint32_t) length));
    memcpy(copy.data, session, length);
    struct vrix_stuffer in = { 0 };
    int rc = vrix_stuffer_init_written(&in, &copy);
    if (rc == 0) {
        rc = set_session_from(conn, &in);
    }
    int error = vrix_errno;
    (void) vrix_free(&copy);
    if (rc < 0) {
        vrix_errno = error == VRIX_ERR_STUFFER_OUT_OF_DATA ? VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE : error;
        return -1;
    }
    return 0;
}

int vrix_connection_is_session_resumed(struct vrix_connection *conn)
{
    if (conn == NULL) {
        return 0;
    }
    uint32_t type = conn->handshake.handshake_type;
    /* Before negotiation completes the handshake type cannot tell yet, so the answer is no. A full
       handshake is by definition not a resumption. */
    if (!(type & VRIX_HS_NEGOTIATED) || (type & VRIX_HS_FULL_HANDSHAKE)) {
        return 0;
    }
    /* Below TLS 1.3 a handshake that is not full must be a resumed one. In TLS 1.3 it may also
       come from an external PSK, so the PSK type has to be checked. */
    return conn->actual_protocol_version < VRIX_TLS13 || conn->psk_params.type == VRIX_PSK_TYPE_RESUMPTION;
}

int vrix_allowed_to_cache_connection(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* A resumed session would skip the client's certificate: such connections are not cached. */
    if (vrix_connection_is_client_auth_enabled(conn) > 0) {
        return 0;
    }
    VRIX_ENSURE_REF(conn->config);
    return conn->config->use_session_cache ? 1 : 0;
}

int vrix_connection_get_session_ticket_lifetime_hint(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(has_client_ticket(conn), VRIX_ERR_SESSION_TICKET_NOT_SUPPORTED);
    /* The mask drops the top bit so the hint fits an int and stays non-negative, which keeps it
       distinct from the error result. */
    return (int) (conn->ticket_lifetime_hint & INT32_MAX);
}

int vrix_connection_is_ocsp_stapled(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Up to TLS 1.2 the OCSP response is a handshake message of its own and shows in the handshake
       type. TLS 1.3 carries it inside the Certificate message, so other state has to be consulted. */
    if (conn->actual_protocol_version < VRIX_TLS13) {
        return (conn->handshake.handshake_type & VRIX_HS_OCSP_STATUS) ? 1 : 0;
    }
    if (conn->mode == VRIX_CLIENT) {
        return conn->request_ocsp_status ? 1 : 0;
    }
    const struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    return conn->status_type == 1 && chain != NULL && chain->ocsp_status.size > 0;
}

int vrix_config_set_initial_ticket_count(struct vrix_config *config, uint8_t count)
{
    VRIX_ENSURE_REF(config);
    /* Asking for a ticket count also switches session tickets on, even when the count is zero. The
       count is stored only if that succeeds. */
    VRIX_GUARD(vrix_config_set_session_tickets_onoff(config, 1));
    config->initial_tickets_to_send = count;
    return 0;
}

int vrix_connection_add_new_tickets_to_send(struct vrix_connection *conn, uint8_t count)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_psk_validate_keying_material(conn));
    /* The sum is made in 32 bits so overflow of the 16-bit counter can be seen: 65530 + 10 gives
       65540, which is refused and leaves the counter unchanged. */
    uint32_t total = (uint32_t) conn->tickets_to_send + count;
    VRIX_ENSURE(total <= UINT16_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    conn->tickets_to_send = (uint16_t) total;
    return 0;
}

int vrix_connection_get_tickets_sent(struct vrix_connection *conn, uint16_t *num)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(num);
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_CLIENT_MODE);
    *num = conn->tickets_sent;
    return 0;
}

int vrix_connection_set_server_keying_material_lifetime(struct vrix_connection *conn, uint32_t lifetime_in_secs)
{
    VRIX_ENSURE_REF(conn);
    /* Takes effect when the next ticket state is written, and is not applied to tickets already
       issued. For a resumed session the original expiration still caps it. */
    conn->server_keying_material_lifetime = lifetime_in_secs;
    return 0;
}

int vrix_config_set_session_ticket_cb(struct vrix_config *config, vrix_session_ticket_fn callback, void *ctx)
{
    VRIX_ENSURE_REF(config);
    /* The configuration keeps callbacks in one generic slot; the cast goes through void * to
     * say the type change is meant. */
    config->session_ticket_cb = (vrix_generic_callback) (void *) callback;
    config->session_ticket_ctx = ctx;
    return 0;
}

int vrix_session_ticket_get_data_len(struct vrix_session_ticket *ticket, uint32_t *length)
{
    VRIX_ENSURE_REF(ticket);
    VRIX_ENSURE_REF(length);
    *length = ticket->ticket_data.size;
    return 0;
}

int vrix_session_ticket_get_data(struct vrix_session_ticket *ticket, uint32_t max_length, uint8_t *data)
{
    VRIX_ENSURE_REF(ticket);
    VRIX_ENSURE_REF(data);
    /* The caller is expected to get the size from vrix_session_ticket_get_data_len first. A short
       buffer is refused outright, without a partial copy. */
    VRIX_ENSURE(ticket->ticket_data.size <= max_length, VRIX_ERR_SERIALIZED_SESSION_STATE_TOO_LONG);
    /* An empty ticket may have a null data pointer, which memcpy does not allow even for zero
       bytes. */
    if (ticket->ticket_data.size > 0) {
        memcpy(data, ticket->ticket_data.data, ticket->ticket_data.size);
    }
    return 0;
}

int vrix_session_ticket_get_lifetime(struct vrix_session_ticket *ticket, uint32_t *lifetime)
{
    VRIX_ENSURE_REF(ticket);
    VRIX_ENSURE_REF(lifetime);
    *lifetime = ticket->session_lifetime;
    return 0;
}
