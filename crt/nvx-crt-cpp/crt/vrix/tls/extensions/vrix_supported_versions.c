/*
 * Writes and reads the version offer and the version answer, and handles the point format list.
 * Both directions take their lower bound from one helper, which combines the security policy with
 * the QUIC requirement. A server reduces the client's list to two results, the highest version the
 * client knows and the highest both sides accept, and stores them on the connection only once both
 * are found. A client checks the single version in the answer against its own range before storing
 * it, and that stored value is what a later ServerHello is compared with after a retry.
 */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"

#include <stdbool.h>
#include <stdint.h>

/* supported_versions carries TLS 1.3 version negotiation; ec_point_formats announces
 * uncompressed points below TLS 1.3. Version codes are the one-byte codes (33 = TLS 1.2,
 * 34 = TLS 1.3), written on the wire as (code / 10, code % 10). */

int vrix_connection_get_minimum_supported_version(struct vrix_connection *conn, uint8_t *min_version)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(min_version);
    const struct vrix_security_policy *policy = NULL;
    if (vrix_connection_get_security_policy(conn, &policy) < 0 || policy == NULL) {
        VRIX_BAIL(VRIX_ERR_NULL);
    }
    /* The raised floor reaches the offer, its size and both receiving paths, as they all ask this
       function. With QUIC on and a policy minimum of 33 the result is 34. */
    uint8_t minimum = policy->minimum_protocol_version;
    /* QUIC runs over TLS 1.3 only. */
    if (conn->quic_enabled && minimum < VRIX_TLS13) {
        minimum = VRIX_TLS13;
    }
    *min_version = minimum;
    return 0;
}

bool vrix_extension_should_send_if_ecc_enabled(struct vrix_connection *conn)
{
    const struct vrix_security_policy *policy = NULL;
    if (conn == NULL || vrix_connection_get_security_policy(conn, &policy) < 0 || policy == NULL) {
        return false;
    }
    return vrix_ecc_is_extension_required(policy);
}

/* ---- supported_versions ---- */

int vrix_extensions_client_supported_versions_size(struct vrix_connection *conn)
{
    uint8_t minimum = 0;
    if (vrix_connection_get_minimum_supported_version(conn, &minimum) < 0) {
        return -1;
    }
    if (conn->client_protocol_version < minimum) {
        return -1;
    }
    /* The 5 is two bytes of extension type, two of extension length and one of list length; each
       version adds two more. For versions 33 to 34 that is 5 + 2 * 2 = 9. This must stay in step
       with what vrix_client_supported_versions_send writes. */
    return 5 + 2 * (conn->client_protocol_version - minimum + 1);
}

int vrix_extensions_server_supported_versions_size(struct vrix_connection *conn)
{
    (void) conn;
    /* Four bytes of extension type and length, then the two bytes of the one chosen version. */
    return 6;
}

int vrix_client_supported_versions_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    uint8_t highest = conn->client_protocol_version;
    uint8_t minimum = 0;
    VRIX_GUARD(vrix_connection_get_minimum_supported_version(conn, &minimum));
    VRIX_ENSURE(highest >= minimum, VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);

    /* The length counts bytes, not versions. With highest 34 and minimum 33 the output is 4, then
       3 4, then 3 3, newest first. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (2 * (highest - minimum + 1))));
    /* The counter is an int so that it can pass below a minimum of 0 and end the loop; a uint8_t
       would wrap to 255. */
    for (int version = highest; version >= minimum; version--) {
        VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (version / 10)));
        VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (version % 10)));
    }
    return 0;
}

/* Reports results through the out parameters and leaves the connection's versions alone, so the
   caller decides what to store. A result of 0 means no match: an empty list, or one with only
   unknown entries, still returns success with both at 0. */
int vrix_extensions_client_supported_versions_process(struct vrix_connection *conn, struct vrix_stuffer *in,
                                                      uint8_t *client_version_out, uint8_t *actual_version_out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(client_version_out);
    VRIX_ENSURE_REF(actual_version_out);

    uint8_t minimum = 0;
    VRIX_GUARD(vrix_connection_get_minimum_supported_version(conn, &minimum));

    uint8_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(length == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    /* Entries are read in pairs, so an odd length would leave half a version at the end. */
    VRIX_ENSURE(length % 2 == 0, VRIX_ERR_BAD_MESSAGE);

    uint8_t client_version = 0;
    uint8_t actual_version = 0;
    for (uint8_t i = 0; i < length; i += 2) {
        uint8_t major = 0;
        uint8_t minor = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(in, &major) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_stuffer_read_uint8(in, &minor) == 0, VRIX_ERR_BAD_MESSAGE);
        /* Drafts, GREASE values and versions we do not know are skipped. */
        if (major != 3 || minor >= 5) {
            continue;
        }
        /* Only minors 0 to 4 get this far, so the code lies between 30 and 34; the pair 3 3
           becomes 33. */
        uint8_t code = (uint8_t) (30 + minor);
        if (code > client_version) {
            client_version = code;
        }
        /* The list may come in any order, since the highest acceptable code is kept rather than
           the first. With a minimum of 33 and a server version of 34, an offer of 32, 33 gives 33
           for both results. */
        if (code >= minimum && code <= conn->server_protocol_version && code > actual_version) {
            actual_version = code;
        }
    }
    *client_version_out = client_version;
    *actual_version_out = actual_version;
    return 0;
}

static int server_process_versions(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    uint8_t client_version = 0;
    uint8_t actual_version = 0;
    VRIX_GUARD(vrix_extensions_client_supported_versions_process(conn, in, &client_version, &actual_version));
    /* The two zero cases fail differently: no version we recognise at all, against recognised
       versions that all fall outside our range. */
    VRIX_ENSURE(client_version != 0, VRIX_ERR_UNKNOWN_PROTOCOL_VERSION);
    VRIX_ENSURE(actual_version != 0, VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    conn->client_protocol_version = client_version;
    conn->actual_protocol_version = actual_version;
    return 0;
}

int vrix_client_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* Below TLS 1.3 the extension is ignored without being read, so even a malformed one causes no
       error here. */
    if (vrix_connection_get_protocol_version(conn) < VRIX_TLS13) {
        return 0;
    }

    if (server_process_versions(conn, in) < 0) {
        /* The error is saved before the alert is queued, so that nothing done there can replace
           the cause reported below. */
        int error = vrix_errno;
        /* Zero marks the versions as not negotiated, so the values held before the failure do not
           linger. */
        conn->client_protocol_version = 0;
        conn->actual_protocol_version = 0;
        /* The alert is best effort: the version failure is what the caller must see. */
        vrix_queue_reader_unsupported_protocol_version_alert(conn);
        if (error == VRIX_ERR_SAFETY) {
            error = VRIX_ERR_BAD_MESSAGE;
        }
        VRIX_BAIL(error);
    }

    /* The second ClientHello of a retried handshake must stay at TLS 1.3. */
    if (vrix_is_hello_retry_handshake(conn)) {
        VRIX_ENSURE(conn->client_protocol_version == VRIX_TLS13 && conn->actual_protocol_version == VRIX_TLS13,
                    VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    }
    return 0;
}

int vrix_server_supported_versions_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (conn->server_protocol_version / 10)));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) (conn->server_protocol_version % 10)));
    return 0;
}

static int client_read_server_version(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    uint8_t minimum = 0;
    VRIX_GUARD(vrix_connection_get_minimum_supported_version(conn, &minimum));
    VRIX_ENSURE(conn->client_protocol_version >= minimum, VRIX_ERR_BAD_MESSAGE);

    uint8_t major = 0;
    uint8_t minor = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &major));
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &minor));
    /* Computed as unsigned because two arbitrary bytes can reach 255 * 10 + 255 = 2805. The bounds
       below bring it within a uint8_t before the cast; cast first, a large value could wrap into
       the accepted range. */
    unsigned version = major * 10u + minor;

    /* A ServerHello after a HelloRetryRequest must repeat the version the retry named. */
    if (vrix_is_hello_retry_handshake(conn) && !vrix_is_hello_retry_message(conn)) {
        VRIX_ENSURE(version == conn->server_protocol_version, VRIX_ERR_BAD_MESSAGE);
    }
    /* This extension only ever selects TLS 1.3 or later; an older version is negotiated without
       it, so seeing one here is an error. */
    VRIX_ENSURE(version >= VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(version <= conn->client_protocol_version, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(version >= minimum, VRIX_ERR_BAD_MESSAGE);
    conn->server_protocol_version = (uint8_t) version;
    return 0;
}

int vrix_server_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    if (vrix_connection_get_protocol_version(conn) < VRIX_TLS13) {
        return 0;
    }
    if (client_read_server_version(conn, in) < 0) {
        /* Every failure in the helper, a short read included, surfaces as the same error. */
        VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
    }
    /* The one version fills the extension. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

int vrix_extensions_client_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return vrix_client_supported_versions_recv(conn, in);
}

int vrix_extensions_server_supported_versions_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return vrix_server_supported_versions_recv(conn, in);
}

/* ---- ec_point_formats ---- */

int vrix_ec_point_format_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) conn;
    VRIX_ENSURE_REF(out);
    /* One format: uncompressed. */
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 1));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, 0));
    return 0;
}

int vrix_ec_point_format_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* A list of at least one format filling the extension, uncompressed among them. */
    uint8_t count = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &count) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The count must match the remaining bytes exactly: 3 0 1 2 passes, while 3 0 1 fails for
       being short. */
    VRIX_ENSURE(count > 0 && count == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    const uint8_t *formats = vrix_stuffer_raw_read(in, count);
    VRIX_ENSURE_REF(formats);
    /* Format 0 is uncompressed and may stand anywhere in the list. */
    VRIX_ENSURE(memchr(formats, 0, count) != NULL, VRIX_ERR_BAD_MESSAGE);
    conn->ec_point_formats = 1;
    return 0;
}

bool vrix_server_ec_point_format_should_send(struct vrix_connection *conn)
{
    /* Until a cipher suite has been chosen there is nothing to base the answer on, so the
       extension is withheld. */
    if (conn == NULL || conn->secure == NULL || conn->secure->cipher_suite == NULL) {
        return false;
    }
    return vrix_cipher_suite_requires_ecc_extension(conn->secure->cipher_suite);
}
