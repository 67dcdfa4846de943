/*
 * Builds the client's group offer and turns a received offer into one pre-selected key exchange
 * group. On the receiving path the list framing is checked first, then each offered id is matched
 * against the local preferences and stored in conn->handshake_params, and last the stored slots
 * are scanned to fill conn->kex_params. Since the scan runs over the slots, the local order
 * decides and the client's order has no influence. When nothing is shared, or the extension never
 * came, control passes to the step that may lower the connection to TLS 1.2.
 */
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"

#include <string.h>

/* supported_groups: the client lists its KEM groups and curves; the server records the ones it
 * shares, each at its own preference position, and pre-selects one before the key shares. */

int vrix_connection_attempt_sideline_to_tls12(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    const struct vrix_security_policy *policy = NULL;
    if (vrix_connection_get_security_policy(conn, &policy) < 0 || policy == NULL) {
        VRIX_BAIL(VRIX_ERR_NULL);
    }
    /* All three conditions must hold: the config opts in, the connection is at TLS 1.3 or above,
       and the policy still permits TLS 1.2. Otherwise the function returns 0 and changes nothing,
       so a return of 0 does not tell the caller that the version was lowered. */
    bool falls_back = conn->config->tls12_sideline_enabled
                      && vrix_connection_get_protocol_version(conn) >= VRIX_TLS13
                      && policy->minimum_protocol_version <= VRIX_TLS12;
    if (!falls_back) {
        return 0;
    }
    /* Only a server chooses the version; a client never lowers its own. */
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_SAFETY);
    /* Both versions drop together, and the flag records that the fallback, not the client's offer,
       set them. */
    conn->client_protocol_version = VRIX_TLS12;
    conn->actual_protocol_version = VRIX_TLS12;
    conn->handshake_params.sidelined_to_tls12 = 1;
    return 0;
}

static bool pq_groups_in_use(struct vrix_connection *conn)
{
    return vrix_pq_is_enabled() && vrix_connection_get_protocol_version(conn) >= VRIX_TLS13;
}

int vrix_client_supported_groups_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    const struct vrix_ecc_preferences *curves = NULL;
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_ENSURE(vrix_connection_get_ecc_preferences(conn, &curves) == 0 && curves != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE(vrix_connection_get_kem_preferences(conn, &kems) == 0 && kems != NULL, VRIX_ERR_NULL);

    struct vrix_stuffer_reservation length = { 0 };
    /* The byte length is unknown until the availability checks below have run, so two bytes are
       held back here and filled in at the end. */
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    /* KEM groups go first, so a server that takes the first shared group picks a hybrid one. */
    if (pq_groups_in_use(conn)) {
        for (uint8_t i = 0; i < kems->tls13_kem_group_count; i++) {
            const struct vrix_kem_group *group = kems->tls13_kem_groups[i];
            /* A preferred group that cannot be used at present is left out, because the peer could
               otherwise choose one we are unable to complete. */
            if (group != NULL && vrix_kem_group_is_available(group)) {
                VRIX_GUARD(vrix_stuffer_write_uint16(out, group->iana_id));
            }
        }
    }
    for (uint8_t i = 0; i < curves->count; i++) {
        VRIX_GUARD(vrix_stuffer_write_uint16(out, curves->ecc_curves[i]->iana_id));
    }
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    return 0;
}

/* Turns the list's byte length into a number of two-byte ids and leaves the reader at the first
   id: a length of 6 gives a count of 3. Bytes after the list are tolerated here;
   vrix_client_supported_groups_recv is the stricter entry point. */
int vrix_supported_groups_parse_count(struct vrix_stuffer *in, uint16_t *count)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(count);
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_INVALID_PARSED_EXTENSIONS);
    VRIX_ENSURE(length <= vrix_stuffer_data_available(in), VRIX_ERR_INVALID_PARSED_EXTENSIONS);
    VRIX_ENSURE(length % 2 == 0, VRIX_ERR_INVALID_PARSED_EXTENSIONS);
    *count = length / 2;
    return 0;
}

/* Stores a match at its index in our own list, so a repeated id rewrites the same slot and an
   unknown id is dropped. With curves A, B preferred locally, a client sending B, A fills slots 0
   and 1, and A is still chosen later. The second bound in each loop keeps the index inside the
   fixed-size arrays. */
static void record_group(struct vrix_connection *conn, uint16_t iana_id, const struct vrix_ecc_preferences *curves,
                         const struct vrix_kem_preferences *kems)
{
    struct vrix_handshake_parameters *params = &conn->handshake_params;
    for (uint8_t i = 0; i < curves->count && i < VRIX_MAX_PREFERRED_CURVES; i++) {
        if (curves->ecc_curves[i]->iana_id == iana_id) {
            params->mutually_supported_curves[i] = curves->ecc_curves[i];
            return;
        }
    }
    if (!pq_groups_in_use(conn)) {
        return;
    }
    for (uint8_t i = 0; i < kems->tls13_kem_group_count && i < VRIX_KEM_GROUPS_COUNT; i++) {
        const struct vrix_kem_group *group = kems->tls13_kem_groups[i];
        if (group != NULL && group->iana_id == iana_id && vrix_kem_group_is_available(group)) {
            params->mutually_supported_kem_groups[i] = group;
            return;
        }
    }
}

int vrix_recv_client_supported_groups(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    const struct vrix_ecc_preferences *curves = NULL;
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_ENSURE(vrix_connection_get_ecc_preferences(conn, &curves) == 0 && curves != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE(vrix_connection_get_kem_preferences(conn, &kems) == 0 && kems != NULL, VRIX_ERR_NULL);

    uint16_t count = 0;
    VRIX_GUARD(vrix_supported_groups_parse_count(in, &count));
    for (uint16_t i = 0; i < count; i++) {
        uint16_t iana_id = 0;
        VRIX_GUARD(vrix_stuffer_read_uint16(in, &iana_id));
        record_group(conn, iana_id, curves, kems);
    }

    /* Pre-selection: a shared KEM group in our order beats any shared curve. */
    struct vrix_kex_parameters *kex = &conn->kex_params;
    /* Earlier choices are cleared first, so at most one of the hybrid group and the plain curve is
       set on return, and both stay NULL when nothing is shared. */
    kex->server_ecc_evp_params.negotiated_curve = NULL;
    kex->server_kem_group_params.kem_group = NULL;
    kex->server_kem_group_params.kem_params.kem = NULL;
    kex->server_kem_group_params.ecc_params.negotiated_curve = NULL;
    for (uint8_t i = 0; i < VRIX_KEM_GROUPS_COUNT; i++) {
        const struct vrix_kem_group *group = conn->handshake_params.mutually_supported_kem_groups[i];
        if (group != NULL && vrix_kem_group_is_available(group)) {
            kex->server_kem_group_params.kem_group = group;
            kex->server_kem_group_params.kem_params.kem = group->kem;
            kex->server_kem_group_params.ecc_params.negotiated_curve = group->curve;
            return 0;
        }
    }
    for (uint8_t i = 0; i < VRIX_MAX_PREFERRED_CURVES; i++) {
        if (conn->handshake_params.mutually_supported_curves[i] != NULL) {
            kex->server_ecc_evp_params.negotiated_curve = conn->handshake_params.mutually_supported_curves[i];
            return 0;
        }
    }
    /* Success here can still leave no group selected, when the fallback does not apply. */
    return vrix_connection_attempt_sideline_to_tls12(conn);
}

int vrix_client_supported_groups_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* A list that names no group or does not fill its extension is malformed. */
    uint16_t length = 0;
    /* Reading from a copy leaves the caller's position untouched, so the real parse below starts
       at the length field again. */
    struct vrix_stuffer peek = *in;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&peek, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(length > 0 && length % 2 == 0 && length == vrix_stuffer_data_available(&peek), VRIX_ERR_BAD_MESSAGE);
    return vrix_recv_client_supported_groups(conn, in);
}

/* With no list from the client there is nothing to record or select, so only the fallback decision
   remains. */
int vrix_client_supported_groups_if_missing(struct vrix_connection *conn)
{
    return vrix_connection_attempt_sideline_to_tls12(conn);
}
