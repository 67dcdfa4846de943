/* The server's ClientHello step, its choice of certificates by the requested server name, and
 * queries over curve-preference lists. */
#include <ctype.h>
#include <string.h>

#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_map.h"

#define HOSTNAME_BUFFER_LEN 256

/* The early data decision comes before the handshake type is set. While the application has not
   answered, the guard returns here, and the next attempt goes straight back to that decision. */
int vrix_establish_session(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* A handshake resumed after an asynchronous pause must not read the ClientHello again. */
    if (!conn->handshake.client_hello_received) {
        VRIX_GUARD(vrix_client_hello_recv(conn));
        /* Set after the receive has succeeded, so one that blocks part-way is tried again. */
        conn->handshake.client_hello_received = 1;
    }
    VRIX_GUARD(vrix_early_data_accept_or_reject(conn));
    VRIX_GUARD(vrix_conn_set_handshake_type(conn));
    /* An SSLv2-form ClientHello went into every transcript hash: none may be dropped. */
    if (!conn->client_hello.sslv2) {
        VRIX_GUARD(vrix_conn_update_required_handshake_hashes(conn));
    }
    return 0;
}

/* A miss touches neither matches nor *found, so the caller must have cleared them beforehand. The
   map value is an array with one chain pointer for each certificate type; the pointers are copied,
   not the chains. */
static int find_cert_matches(struct vrix_map *map, struct vrix_blob *name,
                             struct vrix_cert_chain_and_key *matches[VRIX_CERT_TYPE_COUNT], uint8_t *found)
{
    struct vrix_blob value = { 0 };
    bool hit = false;
    VRIX_GUARD(vrix_map_lookup(map, name, &value, &hit));
    if (!hit) {
        return 0;
    }
    /* Keeps the copy within matches, which has exactly this many entries. */
    VRIX_ENSURE(value.size == sizeof(struct vrix_cert_chain_and_key *) * VRIX_CERT_TYPE_COUNT, VRIX_ERR_SAFETY);
    memcpy(matches, value.data, value.size);
    *found = 1;
    return 0;
}

int vrix_find_cert_matches(struct vrix_map *map, struct vrix_blob *name,
                           struct vrix_cert_chain_and_key *matches[VRIX_CERT_TYPE_COUNT], uint8_t *found)
{
    VRIX_ENSURE_REF(map);
    VRIX_ENSURE_REF(name);
    VRIX_ENSURE_REF(matches);
    VRIX_ENSURE_REF(found);
    return find_cert_matches(map, name, matches, found);
}

int vrix_create_wildcard_hostname(struct vrix_stuffer *hostname, struct vrix_stuffer *output)
{
    VRIX_ENSURE_REF(hostname);
    VRIX_ENSURE_REF(output);
    uint32_t length = vrix_stuffer_data_available(hostname);
    const uint8_t *name = hostname->blob.data + hostname->read_cursor;
    const uint8_t *dot = length > 0 ? memchr(name, '.', length) : NULL;
    /* A name without a dot has no wildcard form: the output stays empty. */
    if (dot == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_write_uint8(output, '*'));
    return vrix_stuffer_write_bytes(output, dot, (uint32_t) (length - (uint32_t) (dot - name)));
}

/* Tries the full name and then, if that is not registered, its wildcard form. A missing server
   name or a miss on both is a success that sets nothing, and
   vrix_get_compatible_cert_chain_and_key then uses the default certificates. */
int vrix_conn_find_name_matching_certs(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    size_t length = strnlen(conn->server_name, sizeof(conn->server_name));
    if (length == 0) {
        return 0;
    }
    VRIX_ENSURE(length < HOSTNAME_BUFFER_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(conn->config);
    struct vrix_map *map = conn->config->domain_name_to_cert_map;
    VRIX_ENSURE_REF(map);
    struct vrix_handshake_parameters *params = &conn->handshake_params;

    uint8_t lower[HOSTNAME_BUFFER_LEN] = { 0 };
    for (size_t i = 0; i < length; i++) {
        lower[i] = (uint8_t) tolower((unsigned char) conn->server_name[i]);
    }
    struct vrix_blob name = { 0 };
    VRIX_GUARD(vrix_blob_init(&name, lower, (uint32_t) length));
    VRIX_GUARD(find_cert_matches(map, &name, params->exact_sni_matches, &params->exact_sni_match_exists));

    if (!params->exact_sni_match_exists) {
        uint8_t wildcard[HOSTNAME_BUFFER_LEN] = { 0 };
        struct vrix_blob wildcard_blob = { 0 };
        struct vrix_stuffer name_in = { 0 };
        struct vrix_stuffer wildcard_out = { 0 };
        VRIX_GUARD(vrix_stuffer_init_written(&name_in, &name));
        /* The wildcard form is at most one byte longer than the name, which happens when the name
           starts with a dot. The name has at most 255 bytes here, so 256 are enough. */
        VRIX_GUARD(vrix_blob_init(&wildcard_blob, wildcard, sizeof(wildcard)));
        VRIX_GUARD(vrix_stuffer_init(&wildcard_out, &wildcard_blob));
        VRIX_GUARD(vrix_create_wildcard_hostname(&name_in, &wildcard_out));
        if (wildcard_out.write_cursor == 0) {
            return 0;
        }
        struct vrix_blob wildcard_name = { 0 };
        VRIX_GUARD(vrix_blob_init(&wildcard_name, wildcard, wildcard_out.write_cursor));
        VRIX_GUARD(find_cert_matches(map, &wildcard_name, params->wildcard_sni_matches,
                                     &params->wildcard_sni_match_exists));
    }
    if (params->exact_sni_match_exists || params->wildcard_sni_match_exists) {
        conn->server_name_used = 1;
    }
    return 0;
}

struct vrix_cert_chain_and_key *vrix_get_compatible_cert_chain_and_key(struct vrix_connection *conn, int cert_type)
{
    if (conn == NULL || cert_type < 0 || cert_type >= VRIX_CERT_TYPE_COUNT) {
        return NULL;
    }
    const struct vrix_handshake_parameters *params = &conn->handshake_params;
    /* A name registered exactly decides alone, even where it has no chain of this type. */
    if (params->exact_sni_match_exists) {
        return params->exact_sni_matches[cert_type];
    }
    /* The same holds for a wildcard match: NULL is returned where it has no chain of this type.
       The defaults serve only connections whose name matched neither way, and callers must be
       ready for NULL. */
    if (params->wildcard_sni_match_exists) {
        return params->wildcard_sni_matches[cert_type];
    }
    return conn->config != NULL ? conn->config->default_certs_by_type[cert_type] : NULL;
}

/* Compares identifiers and not pointers, so a curve defined elsewhere passes if its number is
   supported. An empty list passes, while a null entry is an error. */
int vrix_check_ecc_preferences_curves_list(const struct vrix_ecc_preferences *preferences)
{
    VRIX_ENSURE_REF(preferences);
    for (uint8_t i = 0; i < preferences->count; i++) {
        const struct vrix_ecc_named_curve *curve = preferences->ecc_curves[i];
        VRIX_ENSURE_REF(curve);
        bool supported = false;
        for (uint8_t j = 0; j < vrix_all_supported_curves_list_len; j++) {
            if (vrix_all_supported_curves_list[j]->iana_id == curve->iana_id) {
                supported = true;
                break;
            }
        }
        VRIX_ENSURE(supported, VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    }
    return 0;
}

/* A null list or entry counts as not included here, where the check above reports an error for it. */
bool vrix_ecc_preferences_includes_curve(const struct vrix_ecc_preferences *preferences, uint16_t iana_id)
{
    if (preferences == NULL || preferences->ecc_curves == NULL) {
        return false;
    }
    for (uint8_t i = 0; i < preferences->count; i++) {
        if (preferences->ecc_curves[i] != NULL && preferences->ecc_curves[i]->iana_id == iana_id) {
            return true;
        }
    }
    return false;
}
