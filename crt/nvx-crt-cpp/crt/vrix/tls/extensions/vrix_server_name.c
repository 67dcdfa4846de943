#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_stuffer.h"

#include <string.h>

/* server_name and max_fragment_length (RFC 6066). */

#define SERVER_NAME_TYPE_HOST_NAME 0

/* Fragment length of each maximum-fragment-length code; code 0 stands for our default. */
static const uint16_t mfl_lengths[VRIX_TLS_MAX_FRAG_LEN_EXT_COUNT] = { 8087, 512, 1024, 2048, 4096 };

bool vrix_client_server_name_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->server_name[0] != '\0';
}

int vrix_client_server_name_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    size_t length = strnlen(conn->server_name, sizeof(conn->server_name));
    struct vrix_stuffer_reservation list = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &list));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, SERVER_NAME_TYPE_HOST_NAME));
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) length));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, (const uint8_t *) conn->server_name, (uint32_t) length));
    VRIX_GUARD(vrix_stuffer_write_vector_size(&list));
    return 0;
}

int vrix_client_server_name_parse(struct vrix_stuffer *in, struct vrix_blob *name)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(name);
    uint16_t list_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &list_length) == 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(list_length <= vrix_stuffer_data_available(in), VRIX_ERR_SAFETY);
    uint8_t type = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &type) == 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(type == SERVER_NAME_TYPE_HOST_NAME, VRIX_ERR_SAFETY);
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(length <= vrix_stuffer_data_available(in), VRIX_ERR_SAFETY);
    uint8_t *data = vrix_stuffer_raw_read(in, length);
    VRIX_ENSURE(data != NULL || length == 0, VRIX_ERR_SAFETY);
    name->data = data;
    name->size = length;
    return 0;
}

/* The list fills the extension and its entries fill the list, with at most one name of each
 * type; a host name is at least one byte long and holds no zero byte (no DNS name does, and the
 * stored text would end at it). Whether the name is one we serve is the reader's to judge. */
static int check_name_list(const struct vrix_stuffer *extension)
{
    struct vrix_stuffer in = *extension;
    uint16_t list_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &list_length) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(list_length == vrix_stuffer_data_available(&in), VRIX_ERR_BAD_MESSAGE);
    /* A client with no name to give sends no extension: an empty list is malformed. */
    VRIX_ENSURE(list_length > 0, VRIX_ERR_BAD_MESSAGE);
    uint8_t types_seen[256 / 8] = { 0 };
    while (vrix_stuffer_data_available(&in) > 0) {
        uint8_t type = 0;
        uint16_t length = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(&in, &type) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(vrix_stuffer_read_uint16(&in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(length <= vrix_stuffer_data_available(&in), VRIX_ERR_BAD_MESSAGE);
        const uint8_t bit = (uint8_t) (1u << (type % 8));
        VRIX_ENSURE(!(types_seen[type / 8] & bit), VRIX_ERR_BAD_MESSAGE);
        types_seen[type / 8] |= bit;
        const uint8_t *name = vrix_stuffer_raw_read(&in, length);
        VRIX_ENSURE(name != NULL || length == 0, VRIX_ERR_BAD_MESSAGE);
        if (type == SERVER_NAME_TYPE_HOST_NAME) {
            VRIX_ENSURE(length > 0 && memchr(name, 0, length) == NULL, VRIX_ERR_BAD_MESSAGE);
        }
    }
    return 0;
}

int vrix_client_server_name_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_GUARD(check_name_list(in));
    /* A name the application set before the handshake stands. */
    if (conn->server_name[0] != '\0') {
        return 0;
    }
    struct vrix_blob name = { 0 };
    if (vrix_client_server_name_parse(in, &name) < 0) {
        return 0;
    }
    if (name.size == 0 || name.size > VRIX_MAX_SERVER_NAME) {
        return 0;
    }
    /* A zero byte would cut the stored text short of the name the client sent. */
    if (memchr(name.data, 0, name.size) != NULL) {
        return 0;
    }
    memcpy(conn->server_name, name.data, name.size);
    conn->server_name[name.size] = '\0';
    return 0;
}

bool vrix_server_name_should_send(struct vrix_connection *conn)
{
    if (conn == NULL || !conn->server_name_used) {
        return false;
    }
    /* A resumed session chose no certificate, so there is nothing to acknowledge. */
    return !vrix_handshake_type_check_flag(conn, NEGOTIATED) || vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE);
}

int vrix_server_name_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) conn;
    (void) out;
    return 0;
}

int vrix_server_name_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* The server's acknowledgement carries nothing. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    conn->server_name_used = 1;
    return 0;
}

/* ---- max_fragment_length ---- */

bool vrix_client_max_frag_len_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->config != NULL && conn->config->mfl_code != 0;
}

int vrix_client_max_frag_len_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    return vrix_stuffer_write_uint8(out, conn->config->mfl_code);
}

int vrix_client_max_frag_len_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* One code byte, whether or not this server honours it. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 1, VRIX_ERR_BAD_MESSAGE);
    if (conn->config == NULL || !conn->config->accept_mfl) {
        return 0;
    }
    uint8_t code = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &code));
    if (code >= VRIX_TLS_MAX_FRAG_LEN_EXT_COUNT || mfl_lengths[code] > 16384) {
        return 0;
    }
    conn->negotiated_mfl_code = code;
    uint16_t length = conn->max_outgoing_fragment_length;
    if (length > mfl_lengths[code]) {
        length = mfl_lengths[code];
    }
    return vrix_connection_set_max_fragment_length(conn, length);
}

bool vrix_max_fragment_length_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->negotiated_mfl_code != 0;
}

int vrix_max_fragment_length_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    return vrix_stuffer_write_uint8(out, conn->negotiated_mfl_code);
}

int vrix_max_fragment_length_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 1, VRIX_ERR_BAD_MESSAGE);
    uint8_t code = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &code));
    VRIX_ENSURE(code == conn->config->mfl_code, VRIX_ERR_MAX_FRAG_LEN_MISMATCH);
    conn->negotiated_mfl_code = code;
    return vrix_connection_set_max_fragment_length(conn, conn->max_outgoing_fragment_length);
}
