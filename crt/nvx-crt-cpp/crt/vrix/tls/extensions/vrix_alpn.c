/*
 * Writes the client's protocol offer, lets the server choose from it, and carries the chosen name
 * back to the client. The offer is the connection's preference list, already in wire form with a
 * length byte before each name, so sending adds only the two-byte total. Both receivers run
 * check_protocol_list first, on a copy of the stuffer, and then read the same bytes again.
 * conn->application_protocol is a zero-terminated string in which an empty value means no
 * protocol: the server's answer is written from it, and the client fills it from that answer.
 */
#include "vrix/vrix_blob.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_stuffer.h"

#include <string.h>

/* application_layer_protocol_negotiation (RFC 7301): the client's side and the server's answer.
 * The server's choice among the client's offers comes with the protocol preferences. */

bool vrix_client_alpn_should_send(struct vrix_connection *conn)
{
    struct vrix_blob *preferences = NULL;
    if (conn == NULL || vrix_connection_get_protocol_preferences(conn, &preferences) < 0 || preferences == NULL) {
        return false;
    }
    return preferences->size > 0;
}

int vrix_client_alpn_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    struct vrix_blob *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_protocol_preferences(conn, &preferences));
    VRIX_ENSURE_REF(preferences);
    /* The bound has to come before the cast below: a size of 65536 would be announced as 0 while
       all its bytes still followed. */
    VRIX_ENSURE(preferences->size <= UINT16_MAX, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) preferences->size));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, preferences->data, preferences->size));
    return 0;
}

/* A list of non-empty names that fills the extension exactly. */
static int check_protocol_list(const struct vrix_stuffer *extension)
{
    /* Reading a copy leaves the caller's cursor in place, so the caller can parse the list again
       from its start. For the bytes 00 03 02 68 32 the total is 3, the one name takes 1 + 2 bytes,
       and nothing is left over. */
    struct vrix_stuffer in = *extension;
    uint16_t list_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &list_length) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(list_length > 0 && list_length == vrix_stuffer_data_available(&in), VRIX_ERR_BAD_MESSAGE);
    while (vrix_stuffer_data_available(&in) > 0) {
        uint8_t length = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(&in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(length > 0 && length <= vrix_stuffer_data_available(&in), VRIX_ERR_BAD_MESSAGE);
        VRIX_GUARD(vrix_stuffer_skip_read(&in, length));
    }
    return 0;
}

/* The server reads the client's offer and picks by its own order. */
int vrix_client_alpn_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* The check comes before the look at the server's own preferences, so a malformed offer is an
       error even for a server with no protocols configured, which ignores a well-formed one. */
    VRIX_GUARD(check_protocol_list(in));
    struct vrix_blob *ours = NULL;
    if (vrix_connection_get_protocol_preferences(conn, &ours) < 0 || ours == NULL || ours->size == 0) {
        return 0;
    }
    uint16_t list_length = 0;
    if (vrix_stuffer_read_uint16(in, &list_length) < 0 || list_length < 3
        || list_length > vrix_stuffer_data_available(in)) {
        return 0;
    }
    /* The mark is saved and put back around the raw read, so borrowing the bytes leaves the
       stuffer's tainted state as it was. */
    unsigned was_tainted = in->tainted;
    uint8_t *offer = vrix_stuffer_raw_read(in, list_length);
    in->tainted = was_tainted;
    VRIX_ENSURE_REF(offer);
    struct vrix_blob client_list = { .data = offer, .size = list_length };
    /* Only the pointer and size are copied here; the preference bytes remain those of the
       connection's list. */
    struct vrix_blob server_view = *ours;
    struct vrix_stuffer server_list = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&server_list, &server_view));
    VRIX_GUARD(vrix_select_server_preference_protocol(conn, &server_list, &client_list));
    return 0;
}

bool vrix_server_alpn_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->application_protocol[0] != '\0';
}

int vrix_alpn_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    size_t length = strnlen(conn->application_protocol, sizeof(conn->application_protocol));
    VRIX_ENSURE(length <= VRIX_APPLICATION_PROTOCOL_MAX_LEN, VRIX_ERR_SAFETY);
    /* The total counts the length byte as well: for h2 the body is 00 03 02 68 32. */
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) (length + 1)));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, (uint8_t) length));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, (const uint8_t *) conn->application_protocol, (uint32_t) length));
    return 0;
}

/* Whether `protocol` is one of the entries of a wire-form list (u8 length, bytes, ...). */
static bool list_holds(const struct vrix_blob *list, const uint8_t *protocol, uint8_t length)
{
    /* Offset stands on a length byte at the top of each round. For 02 h2 08 http/1.1, 12 bytes in
       all, it goes 0, 3, 12, and the second entry just fits because 3 + 1 + 8 = 12. An entry that
       runs past the end stops the search as not found. */
    uint32_t offset = 0;
    while (list != NULL && offset < list->size) {
        uint8_t entry = list->data[offset];
        if (offset + 1 + entry > list->size) {
            return false;
        }
        if (entry == length && memcmp(list->data + offset + 1, protocol, length) == 0) {
            return true;
        }
        offset += 1u + entry;
    }
    return false;
}

int vrix_alpn_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_GUARD(check_protocol_list(in));
    uint16_t list_length = 0;
    if (vrix_stuffer_read_uint16(in, &list_length) < 0 || list_length < 3
        || list_length > vrix_stuffer_data_available(in)) {
        return 0;
    }
    uint8_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &length) == 0, VRIX_ERR_NULL);
    const uint8_t *protocol = vrix_stuffer_raw_read(in, length);
    VRIX_ENSURE(protocol != NULL || length == 0, VRIX_ERR_NULL);
    /* The server names exactly one protocol. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    /* A server may only pick one of the protocols this client offered. */
    if (length > 0) {
        struct vrix_blob *offered = NULL;
        VRIX_GUARD(vrix_connection_get_protocol_preferences(conn, &offered));
        VRIX_ENSURE(list_holds(offered, protocol, length), VRIX_ERR_INVALID_APPLICATION_PROTOCOL);
    }
    if (length > 0) {
        memcpy(conn->application_protocol, protocol, length);
    }
    /* The name is stored only after the checks above, so a refused answer leaves the earlier value
       alone. The terminator matters because other code here tests the first byte and measures with
       strnlen. */
    conn->application_protocol[length] = '\0';
    return 0;
}
