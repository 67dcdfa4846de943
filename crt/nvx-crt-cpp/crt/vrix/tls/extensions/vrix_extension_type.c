/*
 * Maps extension wire values to small internal ids and runs one extension's send, receive or
 * missing step behind common checks. The id picks a bit in the connection's sets of requests sent,
 * requests received and responses received. Those sets tie the two directions together: a response
 * is sent only after its request was received, and accepted only after its request was sent.
 * vrix_extension_type_init has to run before the lookup table is used. The remaining functions are
 * ready-made handlers that extension records plug in.
 */
#include <string.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"

/* Wire values in internal-id order; the id is the index. */
static const uint16_t supported_ianas[VRIX_SUPPORTED_EXTENSIONS_COUNT] = {
    65281, 65025, 0, 1, 5, 10, 11, 13, 16, 18, 35, 43, 51, 44, 57, 45, 41, 42, 23, 13172, 47,
};

/* Indexed by wire value. Until the init has filled it the entries are all 0, which is itself a
   valid id. */
uint8_t vrix_extension_ianas_to_ids[VRIX_EXTENSION_IANA_TABLE_SIZE];

int vrix_extension_type_init(void)
{
    memset(vrix_extension_ianas_to_ids, VRIX_UNSUPPORTED_EXTENSION, sizeof(vrix_extension_ianas_to_ids));
    for (uint8_t id = 0; id < VRIX_SUPPORTED_EXTENSIONS_COUNT; id++) {
        if (supported_ianas[id] < VRIX_EXTENSION_IANA_TABLE_SIZE) {
            /* Position 11 of supported_ianas holds 43, so entry 43 becomes 11. */
            vrix_extension_ianas_to_ids[supported_ianas[id]] = id;
        }
    }
    return 0;
}

uint8_t vrix_extension_iana_value_to_id(uint16_t iana_value)
{
    if (iana_value < VRIX_EXTENSION_IANA_TABLE_SIZE) {
        return vrix_extension_ianas_to_ids[iana_value];
    }
    /* Values too large for the table. Each number returned must equal the value's position in
       supported_ianas, so moving a row there means changing it here too. */
    switch (iana_value) {
        case 13172: return 19;
        case 65025: return 1;
        case 65281: return 0;
        default: return VRIX_UNSUPPORTED_EXTENSION;
    }
}

int vrix_extension_supported_iana_value_to_id(uint16_t iana_value, uint8_t *internal_id)
{
    VRIX_ENSURE_REF(internal_id);
    *internal_id = vrix_extension_iana_value_to_id(iana_value);
    VRIX_ENSURE(*internal_id != VRIX_UNSUPPORTED_EXTENSION, VRIX_ERR_UNRECOGNIZED_EXTENSION);
    return 0;
}

static bool bit_test(const uint8_t *set, uint8_t id)
{
    /* Eight ids share a byte, lowest bit first: id 19 is bit 3 of byte 2. */
    return (set[id / 8] >> (id % 8)) & 1;
}

static void bit_set(uint8_t *set, uint8_t id)
{
    set[id / 8] |= (uint8_t) (1 << (id % 8));
}

int vrix_extension_send(const struct vrix_extension_type *type, struct vrix_connection *conn,
                        struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(type);
    VRIX_ENSURE_REF(type->send);
    VRIX_ENSURE_REF(type->should_send);
    VRIX_ENSURE_REF(conn);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(type->iana_value, &id));
    /* Skipping counts as success, so a list goes on with its next extension. */
    if (type->is_response && !bit_test(conn->extension_requests_received, id)) {
        return 0;
    }
    if (conn->actual_protocol_version < type->minimum_version) {
        return 0;
    }
    if (!type->should_send(conn)) {
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_write_uint16(out, type->iana_value));
    struct vrix_stuffer_reservation length = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    VRIX_GUARD(type->send(conn, out));
    out->tainted = 0;
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    /* Only a request that was fully written is recorded, since this bit is what later lets
       vrix_extension_recv accept the response. */
    if (!type->is_response) {
        bit_set(conn->extension_requests_sent, id);
    }
    return 0;
}

int vrix_extension_recv(const struct vrix_extension_type *type, struct vrix_connection *conn,
                        struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(type);
    VRIX_ENSURE_REF(type->recv);
    VRIX_ENSURE_REF(conn);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(type->iana_value, &id));
    /* A response to something this side never asked for. */
    VRIX_ENSURE(!type->is_response || bit_test(conn->extension_requests_sent, id), VRIX_ERR_UNSUPPORTED_EXTENSION);
    /* Ignored without setting a bit, so this request does not open the way for a response either. */
    if (conn->actual_protocol_version < type->minimum_version) {
        return 0;
    }
    VRIX_GUARD(type->recv(conn, in));
    bit_set(type->is_response ? conn->extension_responses_received : conn->extension_requests_received, id);
    return 0;
}

int vrix_extension_is_missing(const struct vrix_extension_type *type, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(type);
    VRIX_ENSURE_REF(type->if_missing);
    VRIX_ENSURE_REF(conn);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(type->iana_value, &id));
    /* A response that was never asked for cannot be missing. */
    if (type->is_response && !bit_test(conn->extension_requests_sent, id)) {
        return 0;
    }
    if (conn->actual_protocol_version < type->minimum_version) {
        return 0;
    }
    return type->if_missing(conn);
}

/* vrix_extension_send still writes the type and a length of 0, so an extension using this goes out
   with an empty body. */
int vrix_extension_send_noop(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) conn;
    (void) out;
    return 0;
}

int vrix_extension_recv_noop(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    (void) conn;
    (void) in;
    return 0;
}

int vrix_extension_send_unimplemented(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    (void) conn;
    (void) out;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

int vrix_extension_recv_unimplemented(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    (void) conn;
    (void) in;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

/* Only drops the per-extension condition; the response and version checks in vrix_extension_send
   still apply. */
bool vrix_extension_always_send(struct vrix_connection *conn)
{
    (void) conn;
    return true;
}

bool vrix_extension_never_send(struct vrix_connection *conn)
{
    (void) conn;
    return false;
}

bool vrix_extension_send_if_tls13_connection(struct vrix_connection *conn)
{
    return vrix_connection_get_protocol_version(conn) >= VRIX_TLS13;
}

/* Reached through vrix_extension_is_missing only when the response and version checks there have
   passed. */
int vrix_extension_error_if_missing(struct vrix_connection *conn)
{
    (void) conn;
    VRIX_BAIL(VRIX_ERR_MISSING_EXTENSION);
}

int vrix_extension_noop_if_missing(struct vrix_connection *conn)
{
    (void) conn;
    return 0;
}

/* A QUIC connection needs the transport parameters, which are not built yet; any other
 * connection goes on without them. */
int vrix_extension_if_missing_unless_quic(struct vrix_connection *conn)
{
    VRIX_ENSURE(conn == NULL || !conn->quic_enabled, VRIX_ERR_UNIMPLEMENTED);
    return 0;
}

int vrix_extension_if_missing_unimplemented(struct vrix_connection *conn)
{
    (void) conn;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}
