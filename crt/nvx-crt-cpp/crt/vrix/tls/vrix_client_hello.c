/* The ClientHello: the client writes it, the server collects, parses, compares (after a
 * HelloRetryRequest), shows to the application's callback and processes it. Also the client's
 * handling of a HelloRequest. */
#include "vrix/vrix_client_hello.h"

#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_tls13.h"

/* Builds the client's hello into conn->handshake.io and, on the server, turns a received one into
   negotiated parameters. The server side runs through vrix_client_hello_recv, which can be called
   again after a block: the parsed and callback flags in conn->client_hello make it skip the steps
   already done. Parsing first copies the message into raw_message, and the session id, cipher
   suites, compression methods and extensions are then views into that copy, so they last only as
   long as it does. After a HelloRetryRequest the first hello is kept just long enough to compare
   it with the second. A message can also be parsed on its own, without a connection, by the same
   raw parser. */
#define CLIENT_HELLO_MESSAGE_TYPE 1
#define MAX_CLIENT_HELLO_MESSAGE 65536
#define SSLV2_CIPHER_SPEC_LEN 3
#define IANA_SUPPORTED_GROUPS 10
#define IANA_PRE_SHARED_KEY 41
#define IANA_EARLY_DATA 42
#define IANA_SUPPORTED_VERSIONS 43
#define IANA_COOKIE 44
#define IANA_KEY_SHARE 51
/* The early-data states: unknown, and not requested. */
#define EARLY_DATA_UNKNOWN 0
#define EARLY_DATA_NOT_REQUESTED 2

static uint8_t min_u8(uint8_t a, uint8_t b)
{
    return a < b ? a : b;
}

/* Whether the server asked for a second ClientHello. The flag's bit means something else in
 * the TLS 1.2 tables, so the TLS 1.3 tables must be in force too. */
static bool hello_retry(struct vrix_connection *conn)
{
    return vrix_handshake_type_check_tls13_flag(conn, VRIX_HS_HELLO_RETRY_REQUEST);
}

/* Whether the ClientHello carries the extension at all (an empty body counts). */
static bool hello_has_extension(const struct vrix_client_hello *ch, uint16_t iana)
{
    uint8_t id = 0;
    /* An extension type the library does not know is reported as absent, not as an error. */
    if (vrix_extension_supported_iana_value_to_id(iana, &id) < 0) {
        return false;
    }
    return ch->extensions.parsed_extensions[id].extension.data != NULL;
}

/* ---- sending ---- */

int vrix_cipher_suite_validate_available(struct vrix_connection *conn, const struct vrix_cipher_suite *suite)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE(suite->available, VRIX_ERR_SAFETY);
    /* A suite that needs a newer version than the client offers could never be negotiated, so it
       is not usable here. */
    VRIX_ENSURE(suite->minimum_required_tls_version <= conn->client_protocol_version, VRIX_ERR_SAFETY);
    if (conn->quic_enabled) {
        /* QUIC runs over TLS 1.3 only, which rules out every suite that an older version could
           use. */
        VRIX_ENSURE(suite->minimum_required_tls_version > VRIX_TLS12, VRIX_ERR_SAFETY);
    }
    return 0;
}

static bool client_wants_session_id(struct vrix_connection *conn)
{
    /* Before TLS 1.3, a client using tickets sends an id of its own so that it can recognise a
       resumed session when the server echoes it. */
    if (conn->client_protocol_version < VRIX_TLS13) {
        return conn->config->use_tickets;
    }
    /* A resumed session brings its own id, so only middlebox compatibility asks for one here. */
    return vrix_is_middlebox_compat_enabled(conn);
}

static int write_session_id(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    /* An id already present is kept. This covers a resumed session and also a second ClientHello,
       which therefore repeats the id generated for the first. */
    if (conn->session_id_len == 0 && client_wants_session_id(conn)) {
        /* Reached only when an id would have to be generated, which QUIC does not allow. */
        VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_UNSUPPORTED_WITH_QUIC);
        struct vrix_blob id = { 0 };
        VRIX_GUARD(vrix_blob_init(&id, conn->session_id, VRIX_TLS_SESSION_ID_MAX_LEN));
        VRIX_GUARD(vrix_get_public_random_data(&id));
        conn->session_id_len = VRIX_TLS_SESSION_ID_MAX_LEN;
    }
    VRIX_GUARD(vrix_stuffer_write_uint8(out, conn->session_id_len));
    return vrix_stuffer_write_bytes(out, conn->session_id, conn->session_id_len);
}

static int write_cipher_suites(struct vrix_connection *conn, const struct vrix_cipher_preferences *prefs,
                               struct vrix_stuffer *out)
{
    struct vrix_stuffer_reservation length = { 0 };
    /* The list's byte length is known only after filtering, so two bytes are held back here and
       filled in at the end. */
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    bool tls12_possible = false;
    uint32_t written = 0;
    for (uint16_t i = 0; i < prefs->count; i++) {
        const struct vrix_cipher_suite *suite = prefs->suites[i];
        /* A suite that fails the check is left out quietly; the failure does not end the hello. */
        if (vrix_cipher_suite_validate_available(conn, suite) < 0) {
            continue;
        }
        VRIX_GUARD(vrix_stuffer_write_bytes(out, suite->iana_value, VRIX_TLS_CIPHER_SUITE_LEN));
        written++;
        if (suite->minimum_required_tls_version <= VRIX_TLS12) {
            tls12_possible = true;
        }
    }
    /* The value 0x00FF is not a real suite: it signals support for secure renegotiation. It is
       left out during a renegotiation and when only TLS 1.3 suites were written, as it has no
       meaning there. */
    if (tls12_possible && !vrix_handshake_is_renegotiation(conn)) {
        const uint8_t empty_renegotiation_info[] = { 0x00, 0xFF };
        VRIX_GUARD(vrix_stuffer_write_bytes(out, empty_renegotiation_info, sizeof(empty_renegotiation_info)));
        written++;
    }
    /* The signalling value is added only after a real suite has been written, so a count above
       zero proves that at least one real suite is offered. */
    VRIX_ENSURE(written > 0, VRIX_ERR_INVALID_CIPHER_PREFERENCES);
    return vrix_stuffer_write_vector_size(&length);
}

int vrix_client_hello_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(policy->cipher_preferences);
    VRIX_ENSURE_REF(conn->config);

    /* Both the connection and the policy must allow TLS 1.3. Otherwise the versions are capped
       before anything is written, because the version field, session id and suite filter all
       depend on them. */
    if (!vrix_connection_supports_tls13(conn) || !vrix_security_policy_supports_tls13(policy)) {
        conn->client_protocol_version = min_u8(conn->client_protocol_version, VRIX_TLS12);
        conn->actual_protocol_version = min_u8(conn->actual_protocol_version, VRIX_TLS12);
    }

    struct vrix_stuffer *out = &conn->handshake.io;
    struct vrix_client_hello *ch = &conn->client_hello;
    /* The field stops at TLS 1.2 even when TLS 1.3 is offered. Versions are held as major times
       ten plus minor, so TLS 1.2 is 33 and goes out as the bytes 3 and 3. */
    uint8_t legacy = min_u8(conn->client_protocol_version, VRIX_TLS12);
    ch->legacy_version = legacy;
    ch->legacy_version_wire[0] = legacy / 10;
    ch->legacy_version_wire[1] = legacy % 10;
    VRIX_GUARD(vrix_stuffer_write_uint8(out, legacy / 10));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, legacy % 10));

    /* The second ClientHello after a HelloRetryRequest repeats the first one's random. */
    if (!hello_retry(conn)) {
        struct vrix_blob random = { 0 };
        VRIX_GUARD(vrix_blob_init(&random, ch->random, sizeof(ch->random)));
        VRIX_GUARD(vrix_get_public_random_data(&random));
    }
    /* Copied on a retry too, so the secrets and the message always hold the same random. */
    memcpy(conn->secrets.client_random, ch->random, sizeof(ch->random));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, ch->random, sizeof(ch->random)));

    VRIX_GUARD(write_session_id(conn, out));
    VRIX_GUARD(write_cipher_suites(conn, policy->cipher_preferences, out));

    /* One compression method: null. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 1));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 0));

    VRIX_GUARD(vrix_extension_list_send(VRIX_EXTENSIONS_CLIENT_HELLO, conn, out));
    /* The binders cover the whole message, so every length must be final first. */
    VRIX_GUARD(vrix_finish_psk_extension(conn));
    /* A state set earlier, for instance while the extensions were written, is kept; only an
       undecided one becomes not requested. */
    if (conn->early_data_state == EARLY_DATA_UNKNOWN) {
        VRIX_GUARD(vrix_connection_set_early_data_state(conn, EARLY_DATA_NOT_REQUESTED));
    }
    return 0;
}

/* ---- parsing ---- */

int vrix_collect_client_hello(struct vrix_blob *raw_message, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(raw_message);
    VRIX_ENSURE_REF(in);
    uint32_t size = vrix_stuffer_data_available(in);
    /* An empty message is refused before the allocation. What remains in the stuffer becomes the
       connection's own copy, independent of the handshake buffer. */
    VRIX_ENSURE(size > 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_realloc(raw_message, size));
    return vrix_stuffer_read_bytes(in, raw_message->data, size);
}

/* Takes n bytes of the raw message as a view, failing as a malformed message. */
static int take_view(struct vrix_stuffer *in, uint32_t n, struct vrix_blob *view)
{
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= n, VRIX_ERR_BAD_MESSAGE);
    uint8_t *data = vrix_stuffer_raw_read(in, n);
    VRIX_ENSURE(data != NULL || n == 0, VRIX_ERR_BAD_MESSAGE);
    /* An empty field is stored as a null pointer with size zero, so callers must test the size
       before copying from it. */
    view->data = n > 0 ? data : NULL;
    view->size = n;
    /* The view does not own its bytes; they belong to the raw message and are released with it. */
    view->allocated = 0;
    view->growable = 0;
    return 0;
}

int vrix_client_hello_parse_raw(struct vrix_client_hello *ch)
{
    VRIX_ENSURE_REF(ch);
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &ch->raw_message));

    uint8_t version[2] = { 0 };
    VRIX_ENSURE(vrix_stuffer_read_bytes(&in, version, sizeof(version)) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The wire bytes are kept beside the combined code because different pairs can give the same
       code: 3 and 3 make 33, but so do 2 and 13. */
    memcpy(ch->legacy_version_wire, version, sizeof(version));
    /* A version past any we know stays past them, never wrapping round to an old one. */
    unsigned code = version[0] * 10u + version[1];
    /* For example, 26 and 0 give 260, which is held at 255; cut to eight bits it would have become
       4. */
    ch->legacy_version = (uint8_t) (code > UINT8_MAX ? UINT8_MAX : code);

    VRIX_ENSURE(vrix_stuffer_data_available(&in) >= VRIX_TLS_RANDOM_DATA_LEN, VRIX_ERR_BAD_MESSAGE);
    uint8_t *random = vrix_stuffer_raw_read(&in, VRIX_TLS_RANDOM_DATA_LEN);
    VRIX_ENSURE(random != NULL, VRIX_ERR_BAD_MESSAGE);
    memcpy(ch->random, random, VRIX_TLS_RANDOM_DATA_LEN);
    /* The copy an application can read carries no random: it would be a fingerprint. */
    memset(random, 0, VRIX_TLS_RANDOM_DATA_LEN);

    uint8_t session_id_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(&in, &session_id_len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* This bound also protects the later copy into conn->session_id, which relies on it and makes
       no check of its own. */
    VRIX_ENSURE(session_id_len <= VRIX_TLS_SESSION_ID_MAX_LEN, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(take_view(&in, session_id_len, &ch->session_id));

    uint16_t suites_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &suites_len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Each suite takes two bytes, so an odd length would leave half a suite at the end. */
    VRIX_ENSURE(suites_len > 0 && suites_len % 2 == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(take_view(&in, suites_len, &ch->cipher_suites));

    uint8_t compression_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(&in, &compression_len) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(take_view(&in, compression_len, &ch->compression_methods));
    /* Every ClientHello offers the null method. */
    VRIX_ENSURE(compression_len > 0 && memchr(ch->compression_methods.data, 0, compression_len) != NULL,
                VRIX_ERR_BAD_MESSAGE);

    VRIX_GUARD(vrix_extension_list_parse(&in, &ch->extensions));
    /* The extensions end the message. */
    VRIX_ENSURE(vrix_stuffer_data_available(&in) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

int vrix_sslv2_client_hello_parse(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_client_hello *ch = &conn->client_hello;
    /* Zero means no version was recorded for this hello, and the connection's own client version
       stands in for it. */
    if (ch->legacy_version == 0) {
        ch->legacy_version = conn->client_protocol_version;
    }
    ch->legacy_version_wire[0] = ch->legacy_version / 10;
    ch->legacy_version_wire[1] = ch->legacy_version % 10;
    conn->client_protocol_version = min_u8(ch->legacy_version, VRIX_TLS12);

    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &ch->raw_message));
    uint16_t specs_len = 0;
    uint16_t session_id_len = 0;
    uint16_t challenge_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &specs_len) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &session_id_len) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &challenge_len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* SSLv2-style specs take three bytes each, so 9 bytes hold three suites and 10 bytes are
       malformed. */
    VRIX_ENSURE(specs_len > 0 && specs_len % SSLV2_CIPHER_SPEC_LEN == 0, VRIX_ERR_BAD_MESSAGE);
    /* The challenge is written at the random's length minus its own: 16 bytes start at offset 32 -
       16 = 16. A challenge longer than the random would start before the array. */
    VRIX_ENSURE(challenge_len <= VRIX_TLS_RANDOM_DATA_LEN, VRIX_ERR_BAD_MESSAGE);

    VRIX_GUARD(take_view(&in, specs_len, &ch->cipher_suites));
    VRIX_GUARD(take_view(&in, session_id_len, &ch->session_id));
    /* An id too long for the connection's buffer stays visible as a view but is not copied into
       the connection. */
    if (session_id_len > 0 && session_id_len <= VRIX_TLS_SESSION_ID_MAX_LEN) {
        memcpy(conn->session_id, ch->session_id.data, session_id_len);
        conn->session_id_len = (uint8_t) session_id_len;
    }
    /* The challenge fills the end of the random; what comes before it stays as it was. */
    VRIX_ENSURE(vrix_stuffer_read_bytes(&in, ch->random + VRIX_TLS_RANDOM_DATA_LEN - challenge_len, challenge_len) == 0,
                VRIX_ERR_BAD_MESSAGE);
    memcpy(conn->secrets.client_random, ch->random, VRIX_TLS_RANDOM_DATA_LEN);
    return 0;
}

/* Whether the second ClientHello after a HelloRetryRequest changed only what it may change. */
static int check_second_client_hello(const struct vrix_client_hello *first, const struct vrix_client_hello *second)
{
    VRIX_ENSURE(first->legacy_version == second->legacy_version
                        && memcmp(first->legacy_version_wire, second->legacy_version_wire, 2) == 0,
                VRIX_ERR_BAD_MESSAGE);
    /* The sizes must match first, since the comparison that follows takes a single length for both
       buffers. */
    VRIX_ENSURE(first->compression_methods.size == second->compression_methods.size, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_constant_time_equals(first->compression_methods.data, second->compression_methods.data,
                                          first->compression_methods.size),
                VRIX_ERR_BAD_MESSAGE);
    if (vrix_in_test()) {
        VRIX_ENSURE(vrix_constant_time_equals(first->random, second->random, VRIX_TLS_RANDOM_DATA_LEN),
                    VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(first->session_id.size == second->session_id.size, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_constant_time_equals(first->session_id.data, second->session_id.data, first->session_id.size),
                    VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(first->cipher_suites.size == second->cipher_suites.size, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_constant_time_equals(first->cipher_suites.data, second->cipher_suites.data,
                                              first->cipher_suites.size),
                    VRIX_ERR_BAD_MESSAGE);
    }
    /* Slot i holds the same extension in both hellos, so their order on the wire does not matter. */
    for (int i = 0; i < VRIX_SUPPORTED_EXTENSIONS_COUNT; i++) {
        const struct vrix_parsed_extension *a = &first->extensions.parsed_extensions[i];
        const struct vrix_parsed_extension *b = &second->extensions.parsed_extensions[i];
        uint16_t type = 0;
        /* The type comes from whichever hello carries the extension, so one added to or dropped
           from the second hello is still examined. Slots empty in both are skipped. */
        if (a->extension.data != NULL) {
            type = a->extension_type;
        } else if (b->extension.data != NULL) {
            type = b->extension_type;
        } else {
            continue;
        }
        /* These change by design; their own parsers check them. */
        if (type == IANA_KEY_SHARE || type == IANA_PRE_SHARED_KEY || type == IANA_COOKIE
            || type == IANA_SUPPORTED_VERSIONS) {
            continue;
        }
        if (type == IANA_EARLY_DATA) {
            /* Early data may be offered in the first hello but must be gone from the second, so
               its absence there is not a mismatch. */
            VRIX_ENSURE(b->extension.data == NULL, VRIX_ERR_BAD_MESSAGE);
            continue;
        }
        /* Any other extension must be present in both hellos with identical contents. */
        VRIX_ENSURE(a->extension.data != NULL && b->extension.data != NULL, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(a->extension.size == b->extension.size, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_constant_time_equals(a->extension.data, b->extension.data, a->extension.size),
                    VRIX_ERR_BAD_MESSAGE);
    }
    return 0;
}

static int parse_client_hello_body(struct vrix_connection *conn, const struct vrix_client_hello *previous,
                                   bool retry)
{
    struct vrix_client_hello *ch = &conn->client_hello;
    VRIX_GUARD(vrix_collect_client_hello(&ch->raw_message, &conn->handshake.io));
    /* The SSLv2-style body has its own layout, and its parser fills in the connection's session
       id, version and random itself. */
    if (ch->sslv2) {
        return vrix_sslv2_client_hello_parse(conn);
    }
    VRIX_GUARD(vrix_client_hello_parse_raw(ch));
    /* Capped at TLS 1.2 because this field cannot announce TLS 1.3; newer versions are offered
       through an extension. */
    conn->client_protocol_version = min_u8(ch->legacy_version, VRIX_TLS12);
    /* An empty id has a null data pointer, which must not reach memcpy even for zero bytes. */
    if (ch->session_id.size > 0) {
        memcpy(conn->session_id, ch->session_id.data, ch->session_id.size);
    }
    conn->session_id_len = (uint8_t) ch->session_id.size;
    memcpy(conn->secrets.client_random, ch->random, VRIX_TLS_RANDOM_DATA_LEN);
    if (!retry) {
        return 0;
    }
    return check_second_client_hello(previous, ch);
}

int vrix_parse_client_hello(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_client_hello *ch = &conn->client_hello;
    bool retry = hello_retry(conn);
    /* A HelloRetryRequest exists only in TLS 1.3, so the hello that answers it cannot be in SSLv2
       form. */
    VRIX_ENSURE(!(retry && ch->sslv2), VRIX_ERR_BAD_MESSAGE);

    /* The first ClientHello's record, whose views stay valid until its raw message is freed. */
    struct vrix_client_hello previous = *ch;
    if (retry) {
        /* Clears every parsed field so that nothing from the first hello shows through in the
           second. The record version and callback state are then restored because they belong to
           the handshake as a whole. The old raw message is now reachable only through the local
           copy. */
        memset(ch, 0, sizeof(*ch));
        ch->legacy_record_version = previous.legacy_record_version;
        ch->record_version_recorded = previous.record_version_recorded;
        ch->callback_invoked = previous.callback_invoked;
        ch->callback_async_done = previous.callback_async_done;
    } else {
        /* A raw message left from an earlier handshake on this connection is replaced. */
        memset(&ch->raw_message, 0, sizeof(ch->raw_message));
    }
    int rc = parse_client_hello_body(conn, &previous, retry);
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    /* The old message is freed whether or not parsing worked, and only after the comparison has
       finished with its views. A failed free is reported only when parsing succeeded, so it never
       hides a parse error. */
    if (vrix_free(&previous.raw_message) < 0 && rc == 0) {
        return -1;
    }
    vrix_errno = saved;
    _vrix_debug_info = info;
    return rc;
}

/* ---- processing ---- */

static int default_curve(struct vrix_connection *conn, const struct vrix_security_policy *policy)
{
    const struct vrix_ecc_preferences *curves = policy->ecc_preferences;
    VRIX_ENSURE_REF(curves);
    const struct vrix_ecc_named_curve *chosen = NULL;
    /* Prefers secp256r1 when the policy lists it and otherwise takes the policy's first curve.
       With an empty list the curve is set to null. */
    if (curves->count > 0) {
        chosen = vrix_ecc_preferences_includes_curve(curves, vrix_ecc_curve_secp256r1.iana_id)
                         ? &vrix_ecc_curve_secp256r1
                         : curves->ecc_curves[0];
    }
    conn->kex_params.server_ecc_evp_params.negotiated_curve = chosen;
    return 0;
}

int vrix_process_client_hello(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);

    if (!vrix_connection_supports_tls13(conn) || !vrix_security_policy_supports_tls13(policy)) {
        /* Caps the server before the extensions are processed, so that they are handled under the
           version it can really use. */
        conn->server_protocol_version = min_u8(conn->server_protocol_version, VRIX_TLS12);
        conn->actual_protocol_version = conn->server_protocol_version;
    }
    VRIX_GUARD(default_curve(conn, policy));

    struct vrix_client_hello *ch = &conn->client_hello;
    /* Runs after the default curve is set and before the version and suite are settled, since both
       depend on what the extensions establish. */
    VRIX_GUARD(vrix_extension_list_process(VRIX_EXTENSIONS_CLIENT_HELLO, conn, &ch->extensions));

    if (conn->actual_protocol_version < VRIX_TLS13) {
        /* Below TLS 1.3 the lower of the two versions wins: a server at 33 and a client at 32
           settle on 32. */
        conn->actual_protocol_version = min_u8(conn->server_protocol_version, conn->client_protocol_version);
    } else {
        VRIX_GUARD(vrix_extensions_server_key_share_select(conn));
        /* The version is read again because key share selection may have changed it; if it is now
           below TLS 1.3, the older rule applies. */
        if (conn->actual_protocol_version < VRIX_TLS13) {
            conn->actual_protocol_version = min_u8(conn->server_protocol_version, conn->client_protocol_version);
        }
    }

    /* A client_version below SSLv3 ends the handshake whatever supported_versions offers: no
     * TLS client sends one. Nor does a client that offers versions by supported_versions send
     * SSLv3's: such a hello is refused even though the versions it lists are good ones. */
    bool below_sslv3 = !ch->sslv2 && ch->legacy_version_wire[0] < 3;
    /* Uses the wire bytes and not the combined code, which cannot tell some pairs apart. A hello
       in SSLv2 form is exempt from both tests. */
    bool sslv3_with_versions = !ch->sslv2 && ch->legacy_version_wire[0] == 3 && ch->legacy_version_wire[1] == 0
            && hello_has_extension(ch, IANA_SUPPORTED_VERSIONS);
    if (conn->client_protocol_version < policy->minimum_protocol_version || below_sslv3 || sslv3_with_versions) {
        /* The alert is queued before the error is raised, so the client can be told why the
           handshake ends. */
        VRIX_GUARD(vrix_queue_reader_unsupported_protocol_version_alert(conn));
        VRIX_BAIL(VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    }
    VRIX_ENSURE(!conn->quic_enabled || conn->actual_protocol_version >= VRIX_TLS13,
                VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    /* A TLS 1.3 hello that names groups carries its shares for them (an empty list of shares
     * asks for a HelloRetryRequest), and one with shares names its groups. */
    if (!ch->sslv2 && conn->actual_protocol_version >= VRIX_TLS13) {
        /* Comparing the two answers catches either extension arriving without the other; having
           both or neither passes. */
        VRIX_ENSURE(hello_has_extension(ch, IANA_SUPPORTED_GROUPS) == hello_has_extension(ch, IANA_KEY_SHARE),
                    VRIX_ERR_MISSING_EXTENSION);
    }
    /* TLS 1.3 knows only the null method, offered alone. */
    VRIX_ENSURE(ch->sslv2 || conn->actual_protocol_version < VRIX_TLS13 || ch->compression_methods.size == 1,
                VRIX_ERR_BAD_MESSAGE);

    VRIX_GUARD(vrix_conn_find_name_matching_certs(conn));

    uint8_t previous_suite[VRIX_TLS_CIPHER_SUITE_LEN];
    /* Copied by value because the selection below can replace the connection's cipher suite. */
    memcpy(previous_suite, conn->secure->cipher_suite->iana_value, sizeof(previous_suite));
    /* The two hello forms differ in entry size, so the same 6 bytes mean two suites in SSLv2 form
       and three in TLS form. */
    if (ch->sslv2) {
        VRIX_GUARD(vrix_set_cipher_as_sslv2_server(conn, ch->cipher_suites.data,
                                                   (uint16_t) (ch->cipher_suites.size / SSLV2_CIPHER_SPEC_LEN)));
    } else {
        VRIX_GUARD(vrix_set_cipher_as_tls_server(conn, ch->cipher_suites.data,
                                                 (uint16_t) (ch->cipher_suites.size / VRIX_TLS_CIPHER_SUITE_LEN)));
    }
    /* After a retry, the suite chosen for the second hello must be the one already announced to
       the client. The message number keeps this test away from the handshake's very first message. */
    if (hello_retry(conn) && conn->handshake.message_number > 0) {
        VRIX_ENSURE(vrix_constant_time_equals(previous_suite, conn->secure->cipher_suite->iana_value,
                                              VRIX_TLS_CIPHER_SUITE_LEN),
                    VRIX_ERR_BAD_MESSAGE);
    }

    /* A chosen pre-shared key authenticates the server, so no signature algorithm or certificate
       is needed. */
    if (conn->psk_params.chosen_psk != NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_signature_algorithm_select(conn));
    struct vrix_cert_chain_and_key *chosen = NULL;
    return vrix_select_certs_for_server_auth(conn, &chosen);
}

static int call_client_hello_callback(struct vrix_connection *conn)
{
    struct vrix_client_hello *ch = &conn->client_hello;
    /* Set before the callback runs, so a call resumed after a block does not invoke it again. */
    ch->callback_invoked = 1;
    VRIX_ENSURE(conn->config != NULL, VRIX_ERR_CONFIG_NULL_BEFORE_CH_CALLBACK);
    struct vrix_config *config = conn->config;
    if (config->client_hello_cb == NULL) {
        return 0;
    }
    int rc = config->client_hello_cb(conn, config->client_hello_cb_ctx);
    if (rc < 0) {
        VRIX_GUARD(vrix_queue_reader_handshake_failure_alert(conn));
        VRIX_BAIL(VRIX_ERR_CANCELLED);
    }
    /* The callback may have swapped the configuration: read the mode from the one in force. */
    VRIX_ENSURE(conn->config != NULL, VRIX_ERR_CONFIG_NULL_BEFORE_CH_CALLBACK);
    switch (conn->config->client_hello_cb_mode) {
    case VRIX_CLIENT_HELLO_CB_NONBLOCKING:
        /* The application may have called vrix_client_hello_cb_done from inside the callback, in
           which case there is nothing to wait for. */
        if (ch->callback_async_done) {
            return 0;
        }
        /* Further receive calls fail as blocked until vrix_client_hello_cb_done clears this. */
        ch->callback_async_blocked = 1;
        VRIX_BAIL(VRIX_ERR_ASYNC_BLOCKED);
    case VRIX_CLIENT_HELLO_CB_BLOCKING:
        /* In blocking mode a positive result reports that the server name was used; zero merely
           lets the handshake continue. */
        if (rc > 0) {
            conn->server_name_used = 1;
        }
        return 0;
    default:
        VRIX_GUARD(vrix_queue_reader_handshake_failure_alert(conn));
        VRIX_BAIL(VRIX_ERR_CANCELLED);
    }
}

int vrix_client_hello_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_client_hello *ch = &conn->client_hello;
    /* Checked first, so that repeated calls do no work while the application is still deciding. */
    VRIX_ENSURE(!ch->callback_async_blocked, VRIX_ERR_ASYNC_BLOCKED);
    /* The message is consumed from the handshake buffer by parsing, so a resumed call must not
       parse again. */
    if (!ch->parsed) {
        VRIX_GUARD(vrix_parse_client_hello(conn));
        ch->parsed = 1;
    }
    /* The callback sees the first ClientHello of a handshake only. */
    if (!ch->callback_invoked && !hello_retry(conn)) {
        VRIX_GUARD(call_client_hello_callback(conn));
    }
    return vrix_process_client_hello(conn);
}

int vrix_client_hello_cb_done(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(conn->config->client_hello_cb_mode == VRIX_CLIENT_HELLO_CB_NONBLOCKING, VRIX_ERR_INVALID_STATE);
    struct vrix_client_hello *ch = &conn->client_hello;
    VRIX_ENSURE(ch->callback_invoked, VRIX_ERR_ASYNC_NOT_PERFORMED);
    VRIX_ENSURE(ch->parsed, VRIX_ERR_INVALID_STATE);
    /* Clears the wait and records completion; the handshake moves on only when receive is called
       again. */
    ch->callback_async_blocked = 0;
    ch->callback_async_done = 1;
    return 0;
}

static int parse_message_into(struct vrix_client_hello *ch, const uint8_t *raw_message, uint32_t length)
{
    struct vrix_stuffer in = { 0 };
    /* A scratch copy lets the stuffer functions read the caller's constant buffer. The body is
       copied once more into raw_message, so the scratch is released on success and failure alike. */
    VRIX_GUARD(vrix_stuffer_alloc(&in, length));
    int rc = -1;
    uint8_t type = 0;
    uint32_t body_length = 0;
    if (vrix_stuffer_write_bytes(&in, raw_message, length) < 0) {
        goto done;
    }
    if (vrix_handshake_parse_header(&in, &type, &body_length) < 0) {
        vrix_raise_at(VRIX_ERR_BAD_MESSAGE, VRIX_LOCATION);
        goto done;
    }
    /* The announced body must fill the rest exactly: with the 4-byte header, a 200-byte message
       has to announce 196. Trailing bytes are refused as well as missing ones. */
    if (type != CLIENT_HELLO_MESSAGE_TYPE || body_length != vrix_stuffer_data_available(&in)) {
        vrix_raise_at(VRIX_ERR_BAD_MESSAGE, VRIX_LOCATION);
        goto done;
    }
    if (vrix_collect_client_hello(&ch->raw_message, &in) < 0 || vrix_client_hello_parse_raw(ch) < 0) {
        goto done;
    }
    rc = 0;
done:
    (void) vrix_stuffer_free(&in);
    return rc;
}

struct vrix_client_hello *vrix_client_hello_parse_message(const uint8_t *raw_message, uint32_t raw_message_length)
{
    VRIX_ENSURE_PTR(raw_message != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE_PTR(raw_message_length <= MAX_CLIENT_HELLO_MESSAGE, VRIX_ERR_INVALID_ARGUMENT);
    uint8_t *mem = NULL;
    if (vrix_alloc_object(&mem, sizeof(struct vrix_client_hello)) < 0) {
        return NULL;
    }
    struct vrix_client_hello *ch = (struct vrix_client_hello *) (void *) mem;
    memset(ch, 0, sizeof(*ch));
    /* Marks the structure itself as heap memory, unlike the one embedded in a connection. */
    ch->alloced = 1;
    if (parse_message_into(ch, raw_message, raw_message_length) < 0) {
        /* The cleanup may overwrite the error details, so the parse failure is saved and restored
           for the caller. */
        int saved = vrix_errno;
        struct vrix_debug_info info = _vrix_debug_info;
        (void) vrix_client_hello_free(&ch);
        vrix_errno = saved;
        _vrix_debug_info = info;
        return NULL;
    }
    /* The result belongs to the caller and does not refer to the input buffer, which may be
       reused. */
    ch->parsed = 1;
    return ch;
}

/* ---- HelloRequest (client) ---- */

int vrix_client_hello_request_validate(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Until negotiation is complete the version is not settled, so the TLS 1.3 ban on HelloRequest
       is applied only after it. */
    if (vrix_handshake_type_check_flag(conn, NEGOTIATED)) {
        VRIX_ENSURE(conn->actual_protocol_version < VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    }
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

typedef int (*renegotiate_request_fn)(struct vrix_connection *conn, void *context, int *response);
#define RENEGOTIATE_REJECT 1

int vrix_client_hello_request_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_GUARD(vrix_client_hello_request_validate(conn));
    /* Without a callback the request is simply ignored, which TLS permits. */
    if (conn->config->renegotiate_request_cb == NULL) {
        return 0;
    }
    /* Renegotiation without the secure extension is declined by an alert before the application is
       asked; the connection itself goes on. */
    if (!conn->secure_renegotiation) {
        return vrix_queue_reader_no_renegotiation_alert(conn);
    }
    renegotiate_request_fn cb = (renegotiate_request_fn) (void (*)(void)) conn->config->renegotiate_request_cb;
    /* Starts as a refusal, so a callback that succeeds without setting a response declines the
       request. */
    int response = RENEGOTIATE_REJECT;
    VRIX_ENSURE(cb(conn, conn->config->renegotiate_request_ctx, &response) == 0, VRIX_ERR_CANCELLED);
    if (response == RENEGOTIATE_REJECT) {
        return vrix_queue_reader_no_renegotiation_alert(conn);
    }
    /* An accepted request only returns success; no new handshake is started here. */
    return 0;
}

/* ---- the client's server name ---- */

int vrix_set_server_name(struct vrix_connection *conn, const char *server_name)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(server_name);
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_CLIENT_MODE);
    size_t length = strlen(server_name);
    VRIX_ENSURE(length <= VRIX_MAX_SERVER_NAME, VRIX_ERR_SERVER_NAME_TOO_LONG);
    /* The whole buffer is cleared first, so an 8-character name set after a 20-character one
       leaves none of the old characters behind. */
    memset(conn->server_name, 0, sizeof(conn->server_name));
    memcpy(conn->server_name, server_name, length);
    return 0;
}
