/* Small copy-out accessors for applications and their callbacks: the raw ClientHello pieces, the
 * TLS 1.2 session id, the QUIC transport parameters to send, the release of idle I/O buffers and
 * a readable name of the negotiated handshake type.
 *
 * Two copy-out conventions: the ClientHello getters truncate to the caller's buffer and return
 * the number of bytes copied; the session-id getter fails when the buffer is too small. */
#include <stdio.h>
#include <string.h>

#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_quic_support.h"
#include "vrix/vrix_stuffer.h"

/* ---- ClientHello pieces (truncating copies) ---- */

static ssize_t copy_truncated(const struct vrix_blob *from, uint8_t *out, uint32_t max_length)
{
    uint32_t n = from->size < max_length ? from->size : max_length;
    if (n > 0) {
        memcpy(out, from->data, n);
    }
    return n;
}

ssize_t vrix_client_hello_get_raw_message(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    return copy_truncated(&ch->raw_message, out, max_length);
}

ssize_t vrix_client_hello_get_cipher_suites(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(ch->cipher_suites.data);
    return copy_truncated(&ch->cipher_suites, out, max_length);
}

ssize_t vrix_client_hello_get_extensions(struct vrix_client_hello *ch, uint8_t *out, uint32_t max_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(ch->extensions.raw.data);
    return copy_truncated(&ch->extensions.raw, out, max_length);
}

ssize_t vrix_client_hello_get_extension_by_id(struct vrix_client_hello *ch, uint16_t extension_type, uint8_t *out,
                                              uint32_t max_length)
{
    VRIX_ENSURE_REF(ch);
    VRIX_ENSURE_REF(out);
    /* An extension the library does not know cannot have been kept: nothing to copy. */
    if (vrix_extension_iana_value_to_id(extension_type) == VRIX_UNSUPPORTED_EXTENSION) {
        return 0;
    }
    /* Absent and empty both copy nothing; the thread's error code tells them apart. */
    struct vrix_parsed_extension *slot = NULL;
    if (vrix_client_hello_get_parsed_extension(extension_type, &ch->extensions, &slot) < 0) {
        return 0;
    }
    return copy_truncated(&slot->extension, out, max_length);
}

/* ---- connection ---- */

int vrix_connection_get_session_id(struct vrix_connection *conn, uint8_t *session_id, size_t max_length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(session_id);
    /* TLS 1.3 has no session id of its own: the legacy echo means nothing to an application. */
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        return 0;
    }
    const size_t length = conn->session_id_len;
    VRIX_ENSURE(length <= sizeof(conn->session_id), VRIX_ERR_SAFETY);
    VRIX_ENSURE(length <= max_length, VRIX_ERR_SESSION_ID_TOO_LONG);
    if (length > 0) {
        memcpy(session_id, conn->session_id, length);
    }
    return (int) length;
}

int vrix_connection_set_quic_transport_parameters(struct vrix_connection *conn, const uint8_t *data,
                                                  uint16_t length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(data != NULL || length == 0, VRIX_ERR_NULL);
    VRIX_GUARD(vrix_free(&conn->our_quic_transport_parameters));
    if (length > 0) {
        VRIX_GUARD(vrix_alloc(&conn->our_quic_transport_parameters, length));
        memcpy(conn->our_quic_transport_parameters.data, data, length);
    }
    return 0;
}

int vrix_connection_release_buffers(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Every check comes before any release, so a refused call frees nothing. */
    VRIX_ENSURE(vrix_stuffer_is_consumed(&conn->out), VRIX_ERR_STUFFER_HAS_UNPROCESSED_DATA);
    VRIX_ENSURE(vrix_stuffer_is_consumed(&conn->in), VRIX_ERR_STUFFER_HAS_UNPROCESSED_DATA);
    VRIX_ENSURE(vrix_stuffer_is_consumed(&conn->post_handshake.in), VRIX_ERR_STUFFER_HAS_UNPROCESSED_DATA);

    VRIX_GUARD(vrix_stuffer_resize(&conn->out, 0));
    /* Bytes read ahead from the socket belong to the next record, and a record still viewed in
     * place pins the buffer: keep it in both cases. */
    if (vrix_stuffer_is_consumed(&conn->buffer_in) && !conn->buffer_in.tainted) {
        VRIX_GUARD(vrix_stuffer_resize(&conn->buffer_in, 0));
    }
    return vrix_stuffer_free(&conn->post_handshake.in);
}

/* ---- handshake-type names ---- */

#define HANDSHAKE_TYPE_NAME_MAX 142
#define HANDSHAKE_TYPE_COUNT 256

static const char *const tls12ish_flag_names[8] = {
    "NEGOTIATED",
    "FULL_HANDSHAKE",
    "CLIENT_AUTH",
    "NO_CLIENT_CERT",
    "TLS12_PERFECT_FORWARD_SECRECY",
    "OCSP_STATUS",
    "WITH_SESSION_TICKET",
    "WITH_NPN",
};

static const char *const tls13_flag_names[8] = {
    "NEGOTIATED",
    "FULL_HANDSHAKE",
    "CLIENT_AUTH",
    "NO_CLIENT_CERT",
    "HELLO_RETRY_REQUEST",
    "MIDDLEBOX_COMPAT",
    "WITH_EARLY_DATA",
    "EARLY_CLIENT_CCS",
};

/* Filled once by vrix_handshake_type_names_init at library start-up, read-only afterwards, so
 * any number of threads may ask for names at once. */
static char handshake_type_str_tls12ish[HANDSHAKE_TYPE_COUNT][HANDSHAKE_TYPE_NAME_MAX];
static char handshake_type_str_tls13[HANDSHAKE_TYPE_COUNT][HANDSHAKE_TYPE_NAME_MAX];
static bool handshake_type_names_built;

static int build_name(char *entry, const char *const names[8], uint32_t flags)
{
    size_t used = 0;
    entry[0] = '\0';
    for (int bit = 0; bit < 8; bit++) {
        if ((flags & (1u << bit)) == 0) {
            continue;
        }
        const int n = snprintf(entry + used, HANDSHAKE_TYPE_NAME_MAX - used, "%s%s", used > 0 ? "|" : "", names[bit]);
        VRIX_ENSURE(n > 0 && (size_t) n < HANDSHAKE_TYPE_NAME_MAX - used, VRIX_ERR_SAFETY);
        used += (size_t) n;
    }
    return 0;
}

int vrix_handshake_type_names_init(void)
{
    if (handshake_type_names_built) {
        return 0;
    }
    for (uint32_t flags = 0; flags < HANDSHAKE_TYPE_COUNT; flags++) {
        VRIX_GUARD(build_name(handshake_type_str_tls12ish[flags], tls12ish_flag_names, flags));
        VRIX_GUARD(build_name(handshake_type_str_tls13[flags], tls13_flag_names, flags));
    }
    handshake_type_names_built = true;
    return 0;
}

const char *vrix_connection_get_handshake_type_name(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE_PTR(vrix_stuffer_validate(&conn->handshake.io) == 0, VRIX_ERR_SAFETY);
    const uint32_t flags = conn->handshake.handshake_type;
    if (flags == 0) {
        return "INITIAL";
    }
    VRIX_ENSURE_PTR(flags < HANDSHAKE_TYPE_COUNT, VRIX_ERR_SAFETY);
    VRIX_ENSURE_PTR(handshake_type_names_built, VRIX_ERR_NOT_INITIALIZED);
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        return handshake_type_str_tls13[flags];
    }
    return handshake_type_str_tls12ish[flags];
}
