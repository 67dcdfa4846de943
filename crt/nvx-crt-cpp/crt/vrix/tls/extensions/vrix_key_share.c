/*
 * Writes, reads and matches TLS 1.3 key shares for ECDHE curves and for KEM groups. The client
 * sends up to one share of each kind; the server keeps its most preferred usable share of each
 * kind, selects between them or asks for a retry, and answers with a single share that the client
 * reads back. Everything passes through conn->kex_params, where the server's negotiated curve or
 * KEM group names the choice and the client's parameters hold its keys. A HelloRetryRequest
 * changes several of these steps, so the functions keep asking whether one is being handled or has
 * taken place.
 */
#include <openssl/evp.h>

#include <string.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"

/* key_share (TLS 1.3): the client's shares, the server's one answer and the group a
 * HelloRetryRequest asks for. A share is an ECDHE point, or a KEM group's ECDHE point and ML-KEM
 * part side by side in the group's order (a pure KEM group has only the ML-KEM part). */

static bool is_pure_kem_group(const struct vrix_kem_group *group)
{
    /* A group without an ECDHE part points at one shared sentinel curve, so comparing addresses is
       enough. */
    return group->curve == &vrix_ecc_curve_none;
}

/* Exact size of a client's share: an X25519 part of 32 bytes and an ML-KEM-768 key of 1184 make
   1216. For a pure group the sum relies on the sentinel curve's share_size being 0. */
static uint32_t kem_group_client_share_size(const struct vrix_kem_group *group)
{
    return (uint32_t) group->curve->share_size + group->kem->public_key_length;
}

/* Only resets the choice. No key is freed, so a caller whose parameters own key material has to
   free it first. */
static void clear_kem_group_choice(struct vrix_kem_group_params *params)
{
    params->kem_group = NULL;
    params->kem_params.kem = NULL;
    params->ecc_params.negotiated_curve = NULL;
}

int vrix_ecdhe_send_public_key(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(out);
    /* A key that is already there is kept. That is how the client can send the point it borrowed
       from its hybrid share; callers that want a new key free the old one first. */
    if (ecc_evp_params->evp_pkey == NULL) {
        VRIX_GUARD(vrix_ecc_evp_generate_ephemeral_key(ecc_evp_params));
    }
    VRIX_GUARD(vrix_ecc_evp_write_params_point(ecc_evp_params, out));
    return 0;
}

/* Writes one complete share: group id, point length, point. For X25519 that is 00 1d, 00 20 and 32
   bytes, 36 in all. The length comes from the curve before the point is written, so the point must
   have exactly share_size bytes. */
int vrix_ecdhe_parameters_send(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(out);
    const struct vrix_ecc_named_curve *curve = ecc_evp_params->negotiated_curve;
    VRIX_GUARD(vrix_stuffer_write_uint16(out, curve->iana_id));
    VRIX_GUARD(vrix_stuffer_write_uint16(out, curve->share_size));
    VRIX_GUARD(vrix_ecdhe_send_public_key(ecc_evp_params, out));
    return 0;
}

/* Writes the ECDHE half of a hybrid share from a fresh ephemeral key. */
static int send_hybrid_partial_ecc(struct vrix_ecc_evp_params *ecc_params, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(ecc_params->negotiated_curve);
    /* Freeing first makes the key fresh on each call. negotiated_curve has to survive the free,
       because generation needs it. */
    VRIX_GUARD(vrix_ecc_evp_params_free(ecc_params));
    VRIX_GUARD(vrix_ecc_evp_generate_ephemeral_key(ecc_params));
    VRIX_GUARD(vrix_ecc_evp_write_params_point(ecc_params, out));
    return 0;
}

/* Reads the ECDHE half of a hybrid share: a point of the group curve's size. */
static int recv_hybrid_partial_ecc(struct vrix_stuffer *in, struct vrix_ecc_evp_params *ecc_params)
{
    VRIX_ENSURE_REF(ecc_params->negotiated_curve);
    struct vrix_blob point = { 0 };
    /* The flag is restored before rc is checked, so reading the point leaves it unchanged on
       failure too. */
    unsigned was_tainted = in->tainted;
    int rc = vrix_ecc_evp_read_params_point(in, ecc_params->negotiated_curve->share_size, &point);
    in->tainted = was_tainted;
    VRIX_GUARD(rc);
    VRIX_GUARD(vrix_ecc_evp_parse_params_point(&point, ecc_params));
    return 0;
}

int vrix_client_key_share_recv_hybrid_partial_ecc(struct vrix_stuffer *in, struct vrix_kem_group_params *params)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(params);
    return recv_hybrid_partial_ecc(in, &params->ecc_params);
}

int vrix_server_key_share_recv_hybrid_partial_ecc(struct vrix_stuffer *in, struct vrix_kem_group_params *params)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(params);
    return recv_hybrid_partial_ecc(in, &params->ecc_params);
}

int vrix_server_key_share_send_hybrid_partial_ecc(struct vrix_stuffer *out, struct vrix_kem_group_params *params)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(params);
    return send_hybrid_partial_ecc(&params->ecc_params, out);
}

/* Writes a client's KEM-group share. Only params->kem_group has to be chosen beforehand; the KEM
   and the curve are set from it. The order of the parts must match the one read_client_kem_share
   expects, so both have to branch alike. */
int vrix_generate_pq_key_share(struct vrix_stuffer *out, struct vrix_kem_group_params *params)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE(vrix_pq_is_enabled(), VRIX_ERR_UNIMPLEMENTED);
    const struct vrix_kem_group *group = params->kem_group;
    VRIX_ENSURE_REF(group);
    VRIX_ENSURE_REF(group->kem);
    VRIX_ENSURE_REF(group->curve);
    params->kem_params.kem = group->kem;
    params->ecc_params.negotiated_curve = group->curve;

    VRIX_GUARD(vrix_stuffer_write_uint16(out, group->iana_id));
    struct vrix_stuffer_reservation length = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    if (is_pure_kem_group(group)) {
        VRIX_GUARD(vrix_kem_send_public_key(out, &params->kem_params));
    } else if (group->send_kem_first) {
        VRIX_GUARD(vrix_kem_send_public_key(out, &params->kem_params));
        VRIX_GUARD(send_hybrid_partial_ecc(&params->ecc_params, out));
    } else {
        VRIX_GUARD(send_hybrid_partial_ecc(&params->ecc_params, out));
        VRIX_GUARD(vrix_kem_send_public_key(out, &params->kem_params));
    }
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    return 0;
}

/* Disabled post-quantum support, absent preferences, a failed count and a count of 0 all mean the
   same: no KEM share. */
static bool pq_key_shares_usable(const struct vrix_kem_preferences *kems)
{
    uint32_t available = 0;
    return vrix_pq_is_enabled() && kems != NULL && vrix_kem_preferences_groups_available(kems, &available) == 0
           && available > 0;
}

static int client_send_kem_share(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &kems));
    VRIX_ENSURE_REF(kems);
    if (!pq_key_shares_usable(kems)) {
        return 0;
    }
    struct vrix_kem_group_params *client = &conn->kex_params.client_kem_group_params;
    struct vrix_kem_group_params *server = &conn->kex_params.server_kem_group_params;
    /* On a retry the server's choice replaces ours, and a null group means that it asked for a
       curve instead. */
    if (vrix_is_hello_retry_handshake(conn)) {
        if (server->kem_group == NULL) {
            return 0;
        }
        /* Key material made for another group must not be carried into the new one. */
        if (client->kem_group != server->kem_group) {
            VRIX_GUARD(vrix_kem_group_free(client));
        }
        client->kem_group = server->kem_group;
        client->kem_params.kem = server->kem_group->kem;
        client->ecc_params.negotiated_curve = server->kem_group->curve;
        return vrix_generate_pq_key_share(out, client);
    }
    /* The first hello offers a single KEM share, for the group that the preferences rank highest. */
    const struct vrix_kem_group *group = vrix_kem_preferences_get_highest_priority_group(kems);
    VRIX_ENSURE_REF(group);
    VRIX_GUARD(vrix_kem_group_free(client));
    client->kem_group = group;
    client->kem_params.kem = group->kem;
    client->ecc_params.negotiated_curve = group->curve;
    return vrix_generate_pq_key_share(out, client);
}

/* Writes the client's ECDHE share if there is one to send. A first hello offers only the first
   preferred curve; a retry offers the curve the server asked for, or nothing if it asked for a KEM
   group. */
static int client_send_ecdhe_share(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    const struct vrix_ecc_preferences *curves = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    VRIX_ENSURE_REF(curves);
    if (curves->count == 0) {
        return 0;
    }
    struct vrix_ecc_evp_params *client = &conn->kex_params.client_ecc_evp_params;
    if (vrix_is_hello_retry_handshake(conn)) {
        const struct vrix_ecc_named_curve *asked = conn->kex_params.server_ecc_evp_params.negotiated_curve;
        if (asked == NULL) {
            return 0;
        }
        if (client->negotiated_curve != asked) {
            VRIX_GUARD(vrix_ecc_evp_params_free(client));
        }
        client->negotiated_curve = asked;
        return vrix_ecdhe_parameters_send(client, out);
    }
    client->negotiated_curve = curves->ecc_curves[0];
    /* A hybrid share on the same curve lends its key, so both shares carry one point. */
    struct vrix_kem_group_params *kem_share = &conn->kex_params.client_kem_group_params;
    if (client->evp_pkey == NULL && kem_share->kem_group != NULL
        && kem_share->ecc_params.negotiated_curve == client->negotiated_curve
        && kem_share->ecc_params.evp_pkey != NULL) {
        /* Both parameter sets now point at the same key and each will free it, so the second one
           needs its own reference. */
        VRIX_ENSURE(EVP_PKEY_up_ref(kem_share->ecc_params.evp_pkey) == 1, VRIX_ERR_ECDHE_GEN_KEY);
        client->evp_pkey = kem_share->ecc_params.evp_pkey;
    }
    return vrix_ecdhe_parameters_send(client, out);
}

int vrix_client_key_share_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    struct vrix_kex_parameters *kex = &conn->kex_params;
    if (vrix_is_hello_retry_handshake(conn)) {
        /* A retry must ask for a group the client has not sent a share for already. */
        const struct vrix_ecc_named_curve *asked_curve = kex->server_ecc_evp_params.negotiated_curve;
        const struct vrix_kem_group *asked_group = kex->server_kem_group_params.kem_group;
        bool same_curve = asked_curve == kex->client_ecc_evp_params.negotiated_curve;
        bool same_group = asked_group == kex->client_kem_group_params.kem_group;
        /* Both can match by being null alone: a retry for a curve clears the client's KEM group,
           so null equals null there. This line therefore fails only if the curve matches as well. */
        VRIX_ENSURE(!(same_curve && same_group), VRIX_ERR_BAD_KEY_SHARE);
        /* A null asked value means that kind was not requested. Having sent X25519, a client
           accepts a retry for P-256 but refuses one for X25519. */
        VRIX_ENSURE(asked_curve == NULL || !same_curve, VRIX_ERR_BAD_KEY_SHARE);
        VRIX_ENSURE(asked_group == NULL || !same_group, VRIX_ERR_BAD_KEY_SHARE);
    }
    struct vrix_stuffer_reservation length = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    /* The KEM share goes first: the ECDHE share may reuse its key, which has to exist by then. */
    VRIX_GUARD(client_send_kem_share(conn, out));
    VRIX_GUARD(client_send_ecdhe_share(conn, out));
    uint32_t written = 0;
    VRIX_GUARD(vrix_stuffer_get_vector_size(&length, &written));
    /* An empty list is not sent: with no usable KEM group and no curve the hello fails here. */
    VRIX_ENSURE(written > 0, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    return 0;
}

/* Server side: offers one received share to the ECDHE matcher. Unusable shares are ignored. */
static int match_ecdhe_share(struct vrix_connection *conn, const struct vrix_ecc_preferences *curves, uint16_t group,
                             struct vrix_blob *share)
{
    /* Traced with our order X25519, P-256. If P-256 arrives first it is held, and a later X25519
       share matches at i = 0 and replaces it. If X25519 is held, a later P-256 share stops at i =
       0 and changes nothing. */
    struct vrix_ecc_evp_params *held = &conn->kex_params.client_ecc_evp_params;
    for (uint8_t i = 0; i < curves->count && i < VRIX_MAX_PREFERRED_CURVES; i++) {
        const struct vrix_ecc_named_curve *curve = curves->ecc_curves[i];
        if (held->negotiated_curve == curve) {
            /* A share for a less preferred curve never replaces one already held. */
            return 0;
        }
        /* mutually_supported_curves runs parallel to our curve list; a null entry marks a curve
           the client did not list. */
        if (conn->handshake_params.mutually_supported_curves[i] == NULL) {
            continue;
        }
        if (curve->iana_id != group) {
            continue;
        }
        /* The share we would use must be a point of its group: one that is not could only be
         * answered with a hello whose key exchange fails. */
        VRIX_ENSURE(share->size == curve->share_size, VRIX_ERR_BAD_MESSAGE);
        struct vrix_ecc_evp_params candidate = { .negotiated_curve = curve };
        if (vrix_ecc_evp_parse_params_point(share, &candidate) < 0) {
            vrix_ecc_evp_params_free(&candidate);
            VRIX_BAIL(VRIX_ERR_ECDHE_INVALID_PUBLIC_KEY);
        }
        /* The struct copy hands the candidate's key over to held, so the candidate is not freed
           afterwards and the old key must be released before it is overwritten. */
        VRIX_GUARD(vrix_ecc_evp_params_free(held));
        *held = candidate;
        return 0;
    }
    return 0;
}

/* Reads a client's KEM-group share into fresh parameters; false when it does not parse. */
static bool read_client_kem_share(const struct vrix_kem_group *group, struct vrix_blob *share,
                                  struct vrix_kem_group_params *candidate)
{
    /* These choices have to be set before parsing, since the ECDHE part takes its size from the
       curve. On false the candidate may be half filled, and the caller frees it. */
    candidate->kem_group = group;
    candidate->kem_params.kem = group->kem;
    candidate->ecc_params.negotiated_curve = group->curve;
    struct vrix_stuffer in = { 0 };
    if (vrix_stuffer_init_written(&in, share) < 0) {
        return false;
    }
    if (is_pure_kem_group(group)) {
        return vrix_kem_recv_public_key(&in, &candidate->kem_params) == 0;
    }
    if (group->send_kem_first) {
        return vrix_kem_recv_public_key(&in, &candidate->kem_params) == 0
               && vrix_client_key_share_recv_hybrid_partial_ecc(&in, candidate) == 0;
    }
    return vrix_client_key_share_recv_hybrid_partial_ecc(&in, candidate) == 0
           && vrix_kem_recv_public_key(&in, &candidate->kem_params) == 0;
}

/* KEM counterpart of match_ecdhe_share: groups are tried in our order, and reaching the held one
   first ends the search. Without post-quantum support every share is passed over. */
static int match_kem_share(struct vrix_connection *conn, const struct vrix_kem_preferences *kems, uint16_t group_id,
                           struct vrix_blob *share)
{
    if (!vrix_pq_is_enabled()) {
        return 0;
    }
    struct vrix_kem_group_params *held = &conn->kex_params.client_kem_group_params;
    for (uint8_t i = 0; i < kems->tls13_kem_group_count && i < VRIX_KEM_GROUPS_COUNT; i++) {
        const struct vrix_kem_group *group = kems->tls13_kem_groups[i];
        if (!vrix_kem_group_is_available(group)) {
            continue;
        }
        if (held->kem_group == group) {
            return 0;
        }
        if (conn->handshake_params.mutually_supported_kem_groups[i] == NULL || group->iana_id != group_id) {
            continue;
        }
        /* Requiring the exact size up front leaves no stray bytes for the parser, which does not
           look for any. */
        VRIX_ENSURE(share->size == kem_group_client_share_size(group), VRIX_ERR_BAD_MESSAGE);
        struct vrix_kem_group_params candidate = { 0 };
        if (!read_client_kem_share(group, share, &candidate)) {
            VRIX_GUARD(vrix_kem_group_free(&candidate));
            VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
        }
        VRIX_GUARD(vrix_kem_group_free(held));
        *held = candidate;
        return 0;
    }
    return 0;
}

/* Server side of the client's key_share. Walks the list, offers each entry to both matchers and,
   if neither kept one, asks for a HelloRetryRequest. An entry for a group we do not know matches
   nowhere and is skipped, though its framing is still checked. */
int vrix_client_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    const struct vrix_ecc_preferences *curves = NULL;
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    VRIX_ENSURE_REF(curves);
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &kems));
    VRIX_ENSURE_REF(kems);

    uint16_t list_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &list_length) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The list has to fill the extension exactly; a single X25519 share gives 36. */
    VRIX_ENSURE(list_length == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);

    struct vrix_kex_parameters *kex = &conn->kex_params;
    bool retry = vrix_is_hello_retry_handshake(conn);
    if (retry) {
        /* Shares of the first ClientHello are void once a retry asked for a new one. */
        VRIX_GUARD(vrix_ecc_evp_params_free(&kex->client_ecc_evp_params));
        /* The matchers take a set curve or group for a held share, so a leftover could make them
           turn the new share away. */
        kex->client_ecc_evp_params.negotiated_curve = NULL;
        VRIX_GUARD(vrix_kem_group_free(&kex->client_kem_group_params));
        clear_kem_group_choice(&kex->client_kem_group_params);
    }

    uint32_t shares = 0;
    /* One share per group: a second one for a group is refused, not quietly passed over. */
    uint8_t groups_seen[(UINT16_MAX + 1) / 8];
    memset(groups_seen, 0, sizeof(groups_seen));
    while (vrix_stuffer_data_available(in) > 0) {
        uint16_t group = 0;
        uint16_t share_length = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint16(in, &group) == 0, VRIX_ERR_BAD_MESSAGE);
        /* One bit for each of the 65536 possible groups, 8192 bytes in all. Group 29 is bit 5 of
           byte 3. */
        const uint8_t bit = (uint8_t) (1u << (group % 8));
        VRIX_ENSURE(!(groups_seen[group / 8] & bit), VRIX_ERR_BAD_MESSAGE);
        groups_seen[group / 8] |= bit;
        VRIX_ENSURE(vrix_stuffer_read_uint16(in, &share_length) == 0, VRIX_ERR_BAD_MESSAGE);
        VRIX_ENSURE(share_length <= vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
        /* Every entry carries a key, whatever its group: an empty one is malformed. */
        VRIX_ENSURE(share_length > 0, VRIX_ERR_BAD_MESSAGE);
        unsigned was_tainted = in->tainted;
        uint8_t *bytes = vrix_stuffer_raw_read(in, share_length);
        in->tainted = was_tainted;
        VRIX_ENSURE(bytes != NULL || share_length == 0, VRIX_ERR_BAD_MESSAGE);
        struct vrix_blob share = { .data = bytes, .size = share_length };
        shares++;
        VRIX_GUARD(match_ecdhe_share(conn, curves, group, &share));
        VRIX_GUARD(match_kem_share(conn, kems, group, &share));
    }

    if (retry) {
        VRIX_ENSURE(shares == 1, VRIX_ERR_BAD_MESSAGE);
    }
    /* An empty list also ends here on a first hello, since no share was kept. */
    if (kex->client_ecc_evp_params.negotiated_curve == NULL && kex->client_kem_group_params.kem_group == NULL) {
        VRIX_GUARD(vrix_set_hello_retry_required(conn));
    }
    return 0;
}

static bool client_sent_ecdhe_share(const struct vrix_connection *conn)
{
    const struct vrix_ecc_evp_params *client = &conn->kex_params.client_ecc_evp_params;
    return client->negotiated_curve != NULL && client->evp_pkey != NULL;
}

/* The first id of the policy's strongly preferred groups that is a mutually supported curve,
 * walking the curves in our order up to the first one the client did not list. */
static const struct vrix_ecc_named_curve *strongly_preferred_curve(struct vrix_connection *conn,
                                                                   const struct vrix_security_policy *policy,
                                                                   const struct vrix_ecc_preferences *curves)
{
    const struct vrix_supported_group_preferences *strong = policy->strong_preference_groups;
    if (strong == NULL || strong->iana_ids == NULL) {
        return NULL;
    }
    /* The policy's order outranks our curve order: with P-384 strongly preferred and X25519 and
       P-384 both mutual, P-384 is returned. */
    for (uint8_t s = 0; s < strong->count; s++) {
        for (uint8_t i = 0; i < curves->count && i < VRIX_MAX_PREFERRED_CURVES; i++) {
            const struct vrix_ecc_named_curve *mutual = conn->handshake_params.mutually_supported_curves[i];
            if (mutual == NULL) {
                break;
            }
            if (mutual->iana_id == strong->iana_ids[s]) {
                return mutual;
            }
        }
    }
    return NULL;
}

/* Settles the server's group once the ClientHello has been read. A KEM share wins over everything,
   then a KEM group chosen without a share leads to a retry, then the strongly preferred curve and
   the client's ECDHE share are weighed. Afterwards either the curve or the KEM group is set, not
   both, as vrix_server_key_share_send requires. */
int vrix_extensions_server_key_share_select(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_kex_parameters *kex = &conn->kex_params;
    bool curve_chosen = kex->server_ecc_evp_params.negotiated_curve != NULL;
    bool group_chosen = kex->server_kem_group_params.kem_group != NULL;
    /* Exactly one must have been chosen earlier; comparing the two flags with != is an exclusive
       or. */
    VRIX_ENSURE(curve_chosen != group_chosen, VRIX_ERR_INVALID_SUPPORTED_GROUP_STATE);
    const struct vrix_security_policy *policy = NULL;
    VRIX_ENSURE(vrix_connection_get_security_policy(conn, &policy) == 0 && policy != NULL, VRIX_ERR_NULL);

    struct vrix_kem_group_params *client_group = &kex->client_kem_group_params;
    if (client_group->kem_group != NULL) {
        VRIX_ENSURE_REF(client_group->kem_params.kem);
        /* The client's share decides, even if another group or a curve was picked before, since it
           avoids a further round trip. */
        kex->server_kem_group_params.kem_group = client_group->kem_group;
        kex->server_kem_group_params.kem_params.kem = client_group->kem_params.kem;
        kex->server_kem_group_params.ecc_params.negotiated_curve = client_group->kem_group->curve;
        kex->server_ecc_evp_params.negotiated_curve = NULL;
        return 0;
    }
    if (group_chosen) {
        /* We prefer a KEM group the client listed but sent no share for. */
        kex->server_ecc_evp_params.negotiated_curve = NULL;
        return vrix_set_hello_retry_required(conn);
    }

    const struct vrix_ecc_preferences *curves = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    VRIX_ENSURE_REF(curves);
    const struct vrix_ecc_named_curve *strong = strongly_preferred_curve(conn, policy, curves);
    bool has_share = client_sent_ecdhe_share(conn);
    if (strong != NULL) {
        /* The share is on a less wanted curve. Client sent X25519, policy strongly prefers P-384:
           the retry asks for P-384. */
        if (has_share && strong != kex->client_ecc_evp_params.negotiated_curve) {
            kex->server_ecc_evp_params.negotiated_curve = strong;
            clear_kem_group_choice(&kex->server_kem_group_params);
            return vrix_set_hello_retry_required(conn);
        }
        if (!has_share) {
            kex->server_ecc_evp_params.negotiated_curve = strong;
        }
    }
    if (has_share) {
        /* Using the curve of the share at hand saves a round trip, so it replaces whichever curve
           was chosen before. */
        kex->server_ecc_evp_params.negotiated_curve = kex->client_ecc_evp_params.negotiated_curve;
        clear_kem_group_choice(&kex->server_kem_group_params);
        return 0;
    }
    /* No share to work with; the retry names the strongly preferred curve if there is one,
       otherwise the curve chosen earlier. */
    return vrix_set_hello_retry_required(conn);
}

/* Makes sure that the chosen curve is the one the client sent a key for, as the server's point
   would be useless to it otherwise. */
int vrix_server_key_share_send_check_ecdhe(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_ecc_preferences *curves = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    VRIX_ENSURE_REF(curves);
    const struct vrix_ecc_evp_params *server = &conn->kex_params.server_ecc_evp_params;
    const struct vrix_ecc_evp_params *client = &conn->kex_params.client_ecc_evp_params;
    VRIX_ENSURE_REF(server->negotiated_curve);
    VRIX_ENSURE(server->negotiated_curve == client->negotiated_curve, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(client->evp_pkey != NULL, VRIX_ERR_BAD_KEY_SHARE);
    return 0;
}

int vrix_server_key_share_send_check_pq(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(vrix_pq_is_enabled(), VRIX_ERR_UNIMPLEMENTED);
    const struct vrix_kem_group_params *server = &conn->kex_params.server_kem_group_params;
    const struct vrix_kem_group_params *client = &conn->kex_params.client_kem_group_params;
    VRIX_ENSURE_REF(server->kem_group);
    VRIX_ENSURE_REF(server->kem_params.kem);
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &kems));
    VRIX_ENSURE(vrix_kem_preferences_includes_tls13_kem_group(kems, server->kem_group->iana_id),
                VRIX_ERR_KEM_UNSUPPORTED_PARAMS);
    VRIX_ENSURE(server->kem_group == client->kem_group, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(client->kem_params.kem == server->kem_group->kem, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(client->kem_params.public_key.data != NULL, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(client->kem_params.public_key.size == server->kem_group->kem->public_key_length,
                VRIX_ERR_BAD_KEY_SHARE);
    return 0;
}

/* Writes the server's answer, relying on the choice that vrix_extensions_server_key_share_select
   leaves behind: a curve or a KEM group, never both. */
int vrix_server_key_share_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    struct vrix_kex_parameters *kex = &conn->kex_params;
    const struct vrix_ecc_named_curve *curve = kex->server_ecc_evp_params.negotiated_curve;
    const struct vrix_kem_group *group = kex->server_kem_group_params.kem_group;
    VRIX_ENSURE((curve != NULL) != (group != NULL), VRIX_ERR_INVALID_SUPPORTED_GROUP_STATE);

    if (vrix_is_hello_retry_message(conn)) {
        /* A HelloRetryRequest holds only the two bytes of the wanted group, with no length and no
           key. */
        VRIX_GUARD(vrix_stuffer_write_uint16(out, curve != NULL ? curve->iana_id : group->iana_id));
        return 0;
    }
    if (curve != NULL) {
        VRIX_GUARD(vrix_server_key_share_send_check_ecdhe(conn));
        /* Drops a key from before, so that vrix_ecdhe_parameters_send makes a new one instead of
           reusing it; the curve stays set. */
        VRIX_GUARD(vrix_ecc_evp_params_free(&kex->server_ecc_evp_params));
        VRIX_GUARD(vrix_ecdhe_parameters_send(&kex->server_ecc_evp_params, out));
        return 0;
    }

    VRIX_GUARD(vrix_server_key_share_send_check_pq(conn));
    struct vrix_kem_group_params *server = &kex->server_kem_group_params;
    struct vrix_kem_group_params *client = &kex->client_kem_group_params;
    VRIX_GUARD(vrix_stuffer_write_uint16(out, group->iana_id));
    struct vrix_stuffer_reservation length = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &length));
    /* Encapsulating against the client's key leaves the KEM secret with the client's parameters,
     * where the key schedule reads it on either side. */
    if (is_pure_kem_group(group)) {
        VRIX_GUARD(vrix_kem_send_ciphertext(out, &client->kem_params));
    } else if (group->send_kem_first) {
        VRIX_GUARD(vrix_kem_send_ciphertext(out, &client->kem_params));
        VRIX_GUARD(vrix_server_key_share_send_hybrid_partial_ecc(out, server));
    } else {
        VRIX_GUARD(vrix_server_key_share_send_hybrid_partial_ecc(out, server));
        VRIX_GUARD(vrix_kem_send_ciphertext(out, &client->kem_params));
    }
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    return 0;
}

int vrix_extensions_server_key_share_send_size(struct vrix_connection *conn)
{
    if (conn == NULL) {
        return 0;
    }
    const struct vrix_ecc_named_curve *curve = conn->kex_params.server_ecc_evp_params.negotiated_curve;
    if (vrix_is_hello_retry_message(conn)) {
        /* 2 bytes of type, 2 of length and 2 of group id. */
        return 6;
    }
    if (curve != NULL) {
        /* The 8 bytes are type, extension length, group id and share length, 2 each. X25519 gives
           40. */
        return 8 + curve->share_size;
    }
    return 0;
}

static int client_recv_ecdhe(struct vrix_connection *conn, const struct vrix_ecc_named_curve *curve,
                             struct vrix_stuffer *in)
{
    struct vrix_kex_parameters *kex = &conn->kex_params;
    if (vrix_is_hello_retry_handshake(conn) && !vrix_is_hello_retry_message(conn)) {
        /* After a retry the ServerHello has to stay with the curve the HelloRetryRequest named. */
        VRIX_ENSURE(kex->server_ecc_evp_params.negotiated_curve == curve, VRIX_ERR_BAD_MESSAGE);
    }
    kex->server_ecc_evp_params.negotiated_curve = curve;
    kex->server_kem_group_params.ecc_params.negotiated_curve = NULL;
    /* Drops the KEM side of the client's offer, since the server settled on ECDHE. */
    kex->client_kem_group_params.kem_group = NULL;
    kex->client_kem_group_params.kem_params.kem = NULL;
    if (vrix_is_hello_retry_message(conn)) {
        return 0;
    }
    struct vrix_ecc_evp_params *client = &kex->client_ecc_evp_params;
    VRIX_ENSURE(client->negotiated_curve == curve && client->evp_pkey != NULL, VRIX_ERR_BAD_KEY_SHARE);
    uint16_t share_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &share_length) == 0, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(share_length <= vrix_stuffer_data_available(in), VRIX_ERR_BAD_KEY_SHARE);
    struct vrix_blob point = { 0 };
    VRIX_ENSURE(vrix_ecc_evp_read_params_point(in, share_length, &point) == 0, VRIX_ERR_BAD_KEY_SHARE);
    /* negotiated_curve was set above and has to outlive this free, because the parser below takes
       the curve from it. */
    VRIX_GUARD(vrix_ecc_evp_params_free(&kex->server_ecc_evp_params));
    VRIX_ENSURE(vrix_ecc_evp_parse_params_point(&point, &kex->server_ecc_evp_params) == 0, VRIX_ERR_BAD_KEY_SHARE);
    return 0;
}

static int client_recv_kem(struct vrix_connection *conn, const struct vrix_kem_group *group, struct vrix_stuffer *in)
{
    struct vrix_kex_parameters *kex = &conn->kex_params;
    struct vrix_kem_group_params *server = &kex->server_kem_group_params;
    struct vrix_kem_group_params *client = &kex->client_kem_group_params;
    /* Recorded before the early return, because client_send_kem_share picks the group for the
       second hello from here. */
    server->kem_group = group;
    server->kem_params.kem = group->kem;
    server->ecc_params.negotiated_curve = group->curve;
    if (vrix_is_hello_retry_message(conn)) {
        return 0;
    }
    VRIX_ENSURE(client->kem_params.private_key.data != NULL, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(client->kem_group == group, VRIX_ERR_BAD_KEY_SHARE);
    uint16_t share_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &share_length) == 0, VRIX_ERR_BAD_KEY_SHARE);
    VRIX_ENSURE(share_length == vrix_stuffer_data_available(in), VRIX_ERR_BAD_KEY_SHARE);
    /* Server and client shares differ in size: the ciphertext takes the place of the public key.
       With X25519 and ML-KEM-768 that is 32 + 1088 = 1120. The sum is made in 32 bits. */
    VRIX_ENSURE(share_length == (uint32_t) group->curve->share_size + group->kem->ciphertext_length,
                VRIX_ERR_BAD_KEY_SHARE);
    VRIX_GUARD(vrix_ecc_evp_params_free(&server->ecc_params));
    /* The ciphertext goes to the client's parameters, where the private key is, and the point to
       the server's. Collecting rc turns a failure of either part into VRIX_ERR_BAD_KEY_SHARE. */
    int rc = 0;
    if (is_pure_kem_group(group)) {
        rc = vrix_kem_recv_ciphertext(in, &client->kem_params);
    } else if (group->send_kem_first) {
        rc = vrix_kem_recv_ciphertext(in, &client->kem_params);
        if (rc == 0) {
            rc = vrix_server_key_share_recv_hybrid_partial_ecc(in, server);
        }
    } else {
        rc = vrix_server_key_share_recv_hybrid_partial_ecc(in, server);
        if (rc == 0) {
            rc = vrix_kem_recv_ciphertext(in, &client->kem_params);
        }
    }
    VRIX_ENSURE(rc == 0, VRIX_ERR_BAD_KEY_SHARE);
    return 0;
}

static int server_key_share_read(struct vrix_connection *conn, struct vrix_stuffer *in);

/* Keeps the trailing-byte check in one place for all the ways server_key_share_read can succeed. */
int vrix_server_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_GUARD(server_key_share_read(conn, in));
    /* The one share fills the extension. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_KEY_SHARE);
    return 0;
}

/* Client side: reads the group id and hands the rest to the ECDHE or KEM reader. A group in
   neither of our lists is an error, since the server may only name one we support. */
static int server_key_share_read(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= 2, VRIX_ERR_BAD_KEY_SHARE);
    uint16_t named_group = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &named_group));

    const struct vrix_ecc_preferences *curves = NULL;
    const struct vrix_kem_preferences *kems = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &curves));
    VRIX_ENSURE_REF(curves);
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &kems));
    VRIX_ENSURE_REF(kems);

    for (uint8_t i = 0; i < curves->count; i++) {
        if (curves->ecc_curves[i]->iana_id == named_group) {
            return client_recv_ecdhe(conn, curves->ecc_curves[i], in);
        }
    }
    for (uint8_t i = 0; kems->tls13_kem_groups != NULL && i < kems->tls13_kem_group_count; i++) {
        const struct vrix_kem_group *group = kems->tls13_kem_groups[i];
        if (group != NULL && group->iana_id == named_group) {
            VRIX_ENSURE(vrix_pq_is_enabled() && vrix_kem_group_is_available(group), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
            return client_recv_kem(conn, group, in);
        }
    }
    VRIX_BAIL(VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
}

/* The three functions from here on go through the generic code, so request tracking and the
   minimum version of 34 apply as they do in a list. */
int vrix_extensions_client_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return vrix_extension_recv(&vrix_client_key_share_extension, conn, in);
}

/* Fails with VRIX_ERR_UNSUPPORTED_EXTENSION if this side never sent a key_share. */
int vrix_extensions_server_key_share_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    return vrix_extension_recv(&vrix_server_key_share_extension, conn, in);
}

int vrix_extensions_server_key_share_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    return vrix_extension_send(&vrix_server_key_share_extension, conn, out);
}
