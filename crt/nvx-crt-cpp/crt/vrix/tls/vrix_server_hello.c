/* ServerHello and HelloRetryRequest: the server's answer to a ClientHello, and the client's
 * reading of it (version, downgrade sentinels, TLS 1.2 resumption, the suite). */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_secrets.h"

/* Builds the server's hello or retry request in conn->handshake.io and, on the client, turns the
   received bytes into a version, session id and suite on the connection. Both sending paths share
   one body writer and differ in the random they leave in conn->secrets.server_random. The client
   reads the fixed fields first, then the extensions, and only then branches on
   server_protocol_version into the TLS 1.2 or the TLS 1.3 rules. Early data, the handshake type
   and finally the retry checks or the key expansion follow, and they depend on the version and
   suite settled before them. */
#define EARLY_DATA_REQUESTED 1
#define EARLY_DATA_REJECTED 4
#define TLS_EXTENSION_SUPPORTED_VERSIONS 43
#define DOWNGRADE_SENTINEL_LEN 8

/* SHA-256 of "HelloRetryRequest". */
const uint8_t hello_retry_req_random[VRIX_TLS_RANDOM_LEN] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C,
};
/* The two sentinels differ in the last byte alone: 0x01 marks a choice of TLS 1.2, 0x00 a choice
   of anything lower. */
const uint8_t tls12_downgrade_protection_bytes[DOWNGRADE_SENTINEL_LEN] = { 'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01 };
const uint8_t tls11_downgrade_protection_bytes[DOWNGRADE_SENTINEL_LEN] = { 'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00 };

/* Points into server_random itself, not at a copy, so a write through it changes the random. With
   a 32-byte random and an 8-byte sentinel it addresses bytes 24 to 31. */
static uint8_t *random_tail(struct vrix_connection *conn)
{
    return conn->secrets.server_random + VRIX_TLS_RANDOM_LEN - DOWNGRADE_SENTINEL_LEN;
}

/* Writes the part common to a ServerHello and a retry, up to but not including the extensions. The
   caller must have put the right random into conn->secrets.server_random and settled the suite
   beforehand. */
int vrix_server_hello_write_message(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    struct vrix_stuffer *out = &conn->handshake.io;
    /* The legacy field stops at TLS 1.2, so a TLS 1.3 hello also says TLS 1.2 here. A version is
       held as major times ten plus minor: TLS 1.2 is 33 and goes out as the bytes 3 and 3, TLS 1.1
       is 32 and goes out as 3 and 2. */
    uint8_t legacy = conn->actual_protocol_version < VRIX_TLS12 ? conn->actual_protocol_version : VRIX_TLS12;
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (legacy / 10)));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (legacy % 10)));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->secrets.server_random, VRIX_TLS_RANDOM_LEN));
    /* The length goes into a one-byte prefix and also bounds the copy out of conn->session_id, so
       it is checked before either use. */
    VRIX_ENSURE(conn->session_id_len <= VRIX_TLS_SESSION_ID_MAX_LEN, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint8(out, conn->session_id_len));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->session_id, conn->session_id_len));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, conn->secure->cipher_suite->iana_value, VRIX_TLS_CIPHER_SUITE_LEN));
    /* Compression method zero, meaning none; the reader in this file refuses any other value. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 0));
    return 0;
}

/* Draws the random, marks it if needed, then writes the body and the extensions in wire order.
   After a retry this also replaces the fixed retry random left in server_random. */
int vrix_server_hello_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_blob random = { .data = conn->secrets.server_random, .size = VRIX_TLS_RANDOM_LEN };
    /* The whole random must be drawn before the sentinel is set, because drawing it afterwards
       would overwrite the last eight bytes. */
    VRIX_GUARD(vrix_get_public_random_data(&random));
    /* A server able to speak TLS 1.3 marks a lower version, so that a TLS 1.3 client can tell a
     * downgrade by an attacker from a real older server. A connection the server itself moved
     * to TLS 1.2 keeps its random unmarked. */
    if (conn->server_protocol_version > VRIX_TLS12) {
        if (conn->actual_protocol_version == VRIX_TLS12 && !conn->handshake_params.sidelined_to_tls12) {
            memcpy(random_tail(conn), tls12_downgrade_protection_bytes, DOWNGRADE_SENTINEL_LEN);
        } else if (conn->actual_protocol_version < VRIX_TLS12) {
            memcpy(random_tail(conn), tls11_downgrade_protection_bytes, DOWNGRADE_SENTINEL_LEN);
        }
    }
    VRIX_GUARD(vrix_server_hello_write_message(conn));
    VRIX_GUARD(vrix_server_extensions_send(conn, &conn->handshake.io));
    /* The handshake secret needs no transcript: taking the client's share into it now, with our
     * own share made, finds a share that gives no secret before this hello can leave. */
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        VRIX_GUARD(vrix_tls13_extract_secret(conn, VRIX_HANDSHAKE_SECRET));
    }
    /* Set only once the hello and, for TLS 1.3, the handshake secret have succeeded, so a failure
       above leaves the version unestablished. */
    conn->actual_protocol_version_established = 1;
    return 0;
}

/* A retry is a ServerHello with a fixed random, so the body writer and the extension sender are
   reused and only the random differs. */
int vrix_server_hello_retry_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    memcpy(conn->secrets.server_random, hello_retry_req_random, VRIX_TLS_RANDOM_LEN);
    VRIX_GUARD(vrix_server_hello_write_message(conn));
    VRIX_GUARD(vrix_server_extensions_send(conn, &conn->handshake.io));
    /* The transcript is rebuilt after the retry message has been written to handshake.io and
       before the second ClientHello is awaited. */
    VRIX_GUARD(vrix_server_hello_retry_recreate_transcript(conn));
    /* The second ClientHello is read as a new one. */
    conn->handshake.client_hello_received = 0;
    conn->client_hello.parsed = 0;
    /* Left set, these bits would make extensions of the first ClientHello look as if they had come
       with the second. */
    memset(conn->extension_requests_received, 0, sizeof(conn->extension_requests_received));
    return 0;
}

/* Looks for the sentinel that vrix_server_hello_send leaves in the last bytes of the random. It
   relies on server_random and server_protocol_version being set already, and is meant for an
   answer below TLS 1.3. */
int vrix_client_detect_downgrade_mechanism(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* A client that did not offer TLS 1.3 may well see the marker from a newer server, and for it
       that is no downgrade. */
    if (conn->client_protocol_version < VRIX_TLS13) {
        return 0;
    }
    /* A server at TLS 1.2 is checked for the ending 0x01, and any other version for 0x00. */
    const uint8_t *sentinel = conn->server_protocol_version == VRIX_TLS12 ? tls12_downgrade_protection_bytes
                                                                            : tls11_downgrade_protection_bytes;
    VRIX_ENSURE(!vrix_constant_time_equals(random_tail(conn), sentinel, DOWNGRADE_SENTINEL_LEN),
                VRIX_ERR_PROTOCOL_DOWNGRADE_DETECTED);
    return 0;
}

/* Either switch is enough: the connection's own flag or that of its config, which may be NULL. */
static bool quic_enabled(const struct vrix_connection *conn)
{
    return conn->quic_enabled || (conn->config != NULL && conn->config->quic_enabled);
}

/* True only for a handshake that is negotiated and not full. The answer has meaning once
   vrix_conn_set_handshake_type has set the flags. */
static bool session_resumed(const struct vrix_connection *conn)
{
    return vrix_handshake_type_check_flag(conn, NEGOTIATED) && !vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE);
}

/* Looks the extension up in the bitmap of received responses, so it must run after the extensions
   have been read. An extension without an id counts as not received. */
static bool supported_versions_received(struct vrix_connection *conn)
{
    uint8_t id = 0;
    if (vrix_extension_supported_iana_value_to_id(TLS_EXTENSION_SUPPORTED_VERSIONS, &id) < 0) {
        return false;
    }
    /* One bit per extension id: id 10 would be bit 2 of byte 1. */
    return (conn->extension_responses_received[id / 8] >> (id % 8)) & 1;
}

/* Compares addresses, not curve ids, so both sides must point to the same curve object. An empty
   list offers nothing. */
static bool curve_offered(const struct vrix_ecc_preferences *curves, const struct vrix_ecc_named_curve *curve)
{
    for (uint8_t i = 0; i < curves->count; i++) {
        if (curves->ecc_curves[i] == curve) {
            return true;
        }
    }
    return false;
}

/* Being in the preference list is not enough: the group must also be available at run time, or it
   counts as not offered. */
static bool kem_group_offered(const struct vrix_kem_preferences *kems, const struct vrix_kem_group *group)
{
    for (uint8_t i = 0; i < kems->tls13_kem_group_count; i++) {
        if (kems->tls13_kem_groups[i] == group) {
            return vrix_kem_group_is_available(group);
        }
    }
    return false;
}

/* Checks that the group the server asks for is one this client offered and did not already send a
   share for, then readies the connection for a second ClientHello. The retry's extensions must
   have been read before, as they supply the server's curve or KEM group. */
int vrix_server_hello_retry_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_INVALID_HELLO_RETRY);
    const struct vrix_ecc_preferences *curves = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    VRIX_ENSURE_REF(curves);
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &kems));
    VRIX_ENSURE_REF(kems);

    const struct vrix_ecc_named_curve *curve = conn->kex_params.server_ecc_evp_params.negotiated_curve;
    const struct vrix_kem_group *group = conn->kex_params.server_kem_group_params.kem_group;
    /* Exactly one of the two must be set. Neither would leave nothing to retry with, and both
       would make the request ambiguous. */
    VRIX_ENSURE((curve != NULL) != (group != NULL), VRIX_ERR_INVALID_HELLO_RETRY);

    bool offered = false;
    if (curve != NULL) {
        offered = curve_offered(curves, curve);
        /* Asking again for the share the client already sent is a protocol error. */
        VRIX_ENSURE(curve != conn->kex_params.client_ecc_evp_params.negotiated_curve, VRIX_ERR_INVALID_HELLO_RETRY);
    } else {
        offered = kem_group_offered(kems, group);
        /* The rule for curves holds here too: a retry must ask for a different KEM group from the
           one already sent. */
        VRIX_ENSURE(group != conn->kex_params.client_kem_group_params.kem_group, VRIX_ERR_INVALID_HELLO_RETRY);
    }
    VRIX_ENSURE(offered, VRIX_ERR_INVALID_HELLO_RETRY);

    /* Comes after all the checks, so that a refused retry leaves the transcript as it was. */
    VRIX_GUARD(vrix_server_hello_retry_recreate_transcript(conn));
    /* The second ClientHello sends its extensions afresh, so the record of those sent with the
       first one is cleared. */
    memset(conn->extension_requests_sent, 0, sizeof(conn->extension_requests_sent));
    return 0;
}

/* The server's suite, which must belong to the version it negotiated. */
static int set_server_suite(struct vrix_connection *conn, uint8_t *suite)
{
    /* Sets conn->secure->cipher_suite, which the version checks below read. */
    VRIX_GUARD(vrix_set_cipher_as_client(conn, suite));
    const uint8_t minimum = conn->secure->cipher_suite->minimum_required_tls_version;
    VRIX_ENSURE(conn->actual_protocol_version >= minimum, VRIX_ERR_CIPHER_NOT_SUPPORTED);
    /* The check above stops a TLS 1.3 suite at TLS 1.2 but not the reverse. A TLS 1.2 suite at TLS
       1.3 passes it, and fails here because the left side is true and the right side false. */
    VRIX_ENSURE((conn->actual_protocol_version >= VRIX_TLS13) == (minimum >= VRIX_TLS13), VRIX_ERR_CIPHER_NOT_SUPPORTED);
    return 0;
}

/* The client's suite choice at TLS 1.2 and below, where no extension fixed the version. */
static int tls12_server_hello(struct vrix_connection *conn, uint8_t legacy_version, bool session_ids_match,
                              const uint8_t *session_id, uint8_t session_id_len, uint8_t *suite)
{
    /* The downgrade check on the next line reads this field, so it must be set first. */
    conn->server_protocol_version = legacy_version;
    VRIX_GUARD(vrix_client_detect_downgrade_mechanism(conn));
    /* QUIC and early data both need TLS 1.3, and a server that has sent a retry has already
       committed to it, so none of the three can go with a lower version. */
    VRIX_ENSURE(!quic_enabled(conn), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    VRIX_ENSURE(conn->early_data_state != EARLY_DATA_REQUESTED, VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    VRIX_ENSURE(!vrix_is_hello_retry_handshake(conn), VRIX_ERR_BAD_MESSAGE);

    uint8_t minimum = 0;
    VRIX_GUARD(vrix_connection_get_minimum_supported_version(conn, &minimum));
    /* The version must lie between the client's minimum and the highest one it offered, both
       included. The alert is queued before failing so that the peer can learn the reason. */
    if (conn->server_protocol_version < minimum || conn->server_protocol_version > conn->client_protocol_version) {
        VRIX_GUARD(vrix_queue_reader_unsupported_protocol_version_alert(conn));
        VRIX_BAIL(VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    }
    conn->actual_protocol_version = conn->server_protocol_version;

    if (session_ids_match) {
        /* An abbreviated handshake must keep the session's version and suite. */
        VRIX_ENSURE(conn->resume_protocol_version == conn->actual_protocol_version, VRIX_ERR_BAD_MESSAGE);
        /* At this point the suite is still the one restored with the offered session; nothing in
           this function has replaced it yet. */
        VRIX_ENSURE_REF(conn->secure->cipher_suite);
        VRIX_ENSURE(vrix_constant_time_equals(suite, conn->secure->cipher_suite->iana_value, VRIX_TLS_CIPHER_SUITE_LEN),
                    VRIX_ERR_BAD_MESSAGE);
        conn->client_session_resumed = 1;
        return 0;
    }
    /* A full handshake takes the server's session id. Its length was checked against the maximum
       in vrix_server_hello_recv. */
    memcpy(conn->session_id, session_id, session_id_len);
    conn->session_id_len = session_id_len;
    VRIX_GUARD(set_server_suite(conn, suite));
    /* The server declined the offered session, so its master secret and ticket must not carry over
       into the new one. */
    memset(conn->secrets.master_secret, 0, sizeof(conn->secrets.master_secret));
    VRIX_GUARD(vrix_free(&conn->client_ticket));
    return 0;
}

/* Reads either kind of hello. Truncated fixed fields are reported as a bad message, not as a
   stuffer error. */
int vrix_server_hello_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    struct vrix_stuffer *in = &conn->handshake.io;

    uint8_t legacy_bytes[2] = { 0 };
    VRIX_ENSURE(vrix_stuffer_read_bytes(in, legacy_bytes, 2) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_stuffer_read_bytes(in, conn->secrets.server_random, VRIX_TLS_RANDOM_LEN) == 0,
                VRIX_ERR_BAD_MESSAGE);
    /* Folds the two bytes into the internal form: 3 and 3 become 33, which is TLS 1.2. */
    uint8_t legacy_version = (uint8_t) (legacy_bytes[0] * 10 + legacy_bytes[1]);

    /* The fixed random is the only thing that tells a retry from an ordinary ServerHello. A second
       retry on the same connection is refused, as is one to a client that did not offer TLS 1.3. */
    bool retry = vrix_constant_time_equals(conn->secrets.server_random, hello_retry_req_random, VRIX_TLS_RANDOM_LEN);
    if (retry) {
        VRIX_ENSURE(!vrix_is_hello_retry_handshake(conn), VRIX_ERR_INVALID_HELLO_RETRY);
        VRIX_ENSURE(legacy_version == VRIX_TLS12, VRIX_ERR_INVALID_HELLO_RETRY);
        VRIX_ENSURE(conn->client_protocol_version >= VRIX_TLS13, VRIX_ERR_INVALID_HELLO_RETRY);
    }

    uint8_t session_id_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &session_id_len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Must precede the read below, which fills an array of exactly this maximum size. */
    VRIX_ENSURE(session_id_len <= VRIX_TLS_SESSION_ID_MAX_LEN, VRIX_ERR_BAD_MESSAGE);
    uint8_t session_id[VRIX_TLS_SESSION_ID_MAX_LEN] = { 0 };
    VRIX_ENSURE(vrix_stuffer_read_bytes(in, session_id, session_id_len) == 0, VRIX_ERR_BAD_MESSAGE);
    uint8_t suite[VRIX_TLS_CIPHER_SUITE_LEN] = { 0 };
    VRIX_ENSURE(vrix_stuffer_read_bytes(in, suite, VRIX_TLS_CIPHER_SUITE_LEN) == 0, VRIX_ERR_BAD_MESSAGE);
    uint8_t compression = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &compression) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(compression == 0, VRIX_ERR_BAD_MESSAGE);

    /* An empty id never counts as a match, so two empty ids do not look like a resumed session. */
    bool session_ids_match = session_id_len != 0 && session_id_len == conn->session_id_len
                             && vrix_constant_time_equals(session_id, conn->session_id, session_id_len);
    if (!session_ids_match) {
        /* Must come before the extensions are read, so that this hello and not the offered session
           decides the flag. */
        conn->ems_negotiated = 0;
    }

    if (retry) {
        /* Only TLS 1.3 retries: the extensions of a retry are read as TLS 1.3 ones, and the retry
         * flag must be up before them. */
        conn->actual_protocol_version = VRIX_TLS13;
        VRIX_GUARD(vrix_set_hello_retry_required(conn));
    }
    VRIX_GUARD(vrix_server_extensions_recv(conn, in));
    if (retry) {
        /* With the version forced to TLS 1.3 above, this makes sure the server really named one in
           the extension. */
        VRIX_ENSURE(supported_versions_received(conn), VRIX_ERR_MISSING_EXTENSION);
    }

    if (conn->server_protocol_version < VRIX_TLS13) {
        VRIX_GUARD(tls12_server_hello(conn, legacy_version, session_ids_match, session_id, session_id_len, suite));
    } else {
        /* TLS 1.3 has no renegotiation, so a renegotiating connection cannot move up to it. */
        VRIX_ENSURE(!vrix_handshake_is_renegotiation(conn), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
        /* A TLS 1.3 ServerHello names its version in supported_versions alone; its legacy field
         * is always TLS 1.2's. */
        if (legacy_bytes[0] != 3 || legacy_bytes[1] != 3) {
            VRIX_GUARD(vrix_queue_reader_unsupported_protocol_version_alert(conn));
            VRIX_BAIL(VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
        }
        /* TLS 1.3 echoes the client's legacy session id. */
        VRIX_ENSURE(session_ids_match || (session_id_len == 0 && conn->session_id_len == 0), VRIX_ERR_BAD_MESSAGE);
        conn->actual_protocol_version = conn->server_protocol_version;
        VRIX_GUARD(set_server_suite(conn, suite));
        VRIX_GUARD(vrix_free(&conn->client_ticket));
    }

    /* A server that chose another PSK or suite than early data went out under has rejected it. */
    VRIX_GUARD(vrix_early_data_accept_or_reject(conn));
    /* The early secrets were derived for a PSK or suite that no longer applies, so the key
       schedule starts over. */
    if (conn->early_data_state == EARLY_DATA_REJECTED) {
        VRIX_GUARD(vrix_tls13_key_schedule_reset(conn));
    }
    conn->actual_protocol_version_established = 1;
    /* Sets the flags that session_resumed tests below, and needs the version and the resumption
       result from above. */
    VRIX_GUARD(vrix_conn_set_handshake_type(conn));

    if (retry) {
        return vrix_server_hello_retry_recv(conn);
    }
    /* An abbreviated handshake has no key exchange to wait for: the master secret comes from the
       session, so the record keys can be expanded now. */
    if (conn->actual_protocol_version < VRIX_TLS13 && session_resumed(conn)) {
        VRIX_GUARD(vrix_prf_key_expansion(conn));
    }
    /* Left until the version and suite are final; a retry returns earlier and does not reach it. */
    VRIX_GUARD(vrix_conn_update_required_handshake_hashes(conn));
    return 0;
}
