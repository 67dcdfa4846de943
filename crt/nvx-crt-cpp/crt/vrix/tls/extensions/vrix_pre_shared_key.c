/* pre_shared_key: the client's offered identities and binders, and the server's answer naming
 * the identity it took. The binders cover the whole ClientHello, so the client writes
 * placeholders here and fills them in once every other byte of the message is final. */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_safety.h"

/* Negotiates pre-shared keys for both ends of a handshake. The client writes its identities and
   sizes the space for the binders, then turns the index in the server's answer back into one of
   its own PSKs. The server reads the identities, picks one through a callback or a built-in
   search, and checks the binder at the same index before answering. The two directions meet in
   conn->psk_params, where chosen_psk and chosen_psk_wire_index must describe the same PSK.
   Identities have to be handled before binders, because the choice decides which binder is
   verified. */
#define KEY_SHARE_IANA 51
#define PSK_KEY_EXCHANGE_MODES_IANA 45
#define PRE_SHARED_KEY_IANA 41
#define EARLY_DATA_REQUESTED 1
/* A server tries no more tickets than this before it settles for a full handshake. */
#define MAX_TICKETS_TRIED 3
#define MAX_TICKET_AGE_NANOS (((uint64_t) UINT32_MAX + 1) * 1000000ull)

/* Tests one bit of an extension set, indexed by the internal id rather than the IANA value: id 10
   lives in byte 1, bit 2. An extension that has no internal id counts as not received. */
static bool received(const uint8_t *set, uint16_t iana)
{
    uint8_t id = 0;
    if (vrix_extension_supported_iana_value_to_id(iana, &id) < 0) {
        return false;
    }
    return (set[id / 8] >> (id % 8)) & 1;
}

/* ---- client ---- */

bool vrix_client_psk_should_send(struct vrix_connection *conn)
{
    if (conn == NULL || conn->secure == NULL) {
        return false;
    }
    struct vrix_psk_parameters *params = &conn->psk_params;
    /* One offerable PSK is enough. This is the same test that vrix_client_psk_send filters with,
       so the two must stay in step or the extension could go out with an empty identity list. */
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        if (vrix_array_get(&params->psk_list, i, (void **) &psk) < 0) {
            return false;
        }
        if (vrix_psk_is_offered_in_this_hello(conn, psk)) {
            return true;
        }
    }
    return false;
}

/* Gives the age in milliseconds plus ticket_age_add, modulo 2^32; the wrap is expected. For
   example, an age of 5000 with an add of 4294967000 yields 4704. PSKs that are not resumption
   tickets report 0. */
static int obfuscated_ticket_age(struct vrix_connection *conn, const struct vrix_psk *psk, uint32_t *age)
{
    *age = 0;
    if (psk->type != VRIX_PSK_TYPE_RESUMPTION) {
        return 0;
    }
    VRIX_ENSURE_REF(conn->config);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    /* The subtraction below is unsigned, so a clock that reads earlier than the issue time would
       otherwise turn into an enormous age. */
    VRIX_ENSURE(now >= psk->ticket_issue_time, VRIX_ERR_SAFETY);
    uint64_t age_nanos = now - psk->ticket_issue_time;
    VRIX_ENSURE(age_nanos < MAX_TICKET_AGE_NANOS, VRIX_ERR_SAFETY);
    *age = (uint32_t) (age_nanos / 1000000ull) + psk->ticket_age_add;
    return 0;
}

int vrix_client_psk_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(conn->secure);
    struct vrix_psk_parameters *params = &conn->psk_params;
    struct vrix_stuffer_reservation identities = { 0 };
    /* The length of the identity list is unknown until the loop has filtered the PSKs, so its two
       bytes are reserved here and filled in afterwards. */
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &identities));
    /* Starts at 2 for the length prefix of the binder list itself. Each offered PSK then adds one
       length byte plus its digest, so two PSKs with 32-byte digests give 2 + 33 + 33 = 68. */
    uint32_t binders_size = 2;
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        if (!vrix_psk_is_offered_in_this_hello(conn, psk)) {
            continue;
        }
        /* The size goes out as a uint16, so a larger identity would be truncated on the wire; an
           empty one is refused too. */
        VRIX_ENSURE(psk->identity.size > 0 && psk->identity.size <= UINT16_MAX, VRIX_ERR_SAFETY);
        VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) psk->identity.size));
        VRIX_GUARD(vrix_stuffer_write(out, &psk->identity));
        uint32_t age = 0;
        VRIX_GUARD(obfuscated_ticket_age(conn, psk, &age));
        VRIX_GUARD(vrix_stuffer_write_uint32(out, age));
        uint8_t digest = 0;
        VRIX_GUARD(vrix_hmac_digest_size(psk->hmac_alg, &digest));
        binders_size += 1 + digest;
    }
    VRIX_ENSURE(binders_size <= UINT16_MAX, VRIX_ERR_OFFERED_PSKS_TOO_LONG);
    /* Must come before the binder space is skipped, since the reserved length covers what has been
       written after it and would otherwise count the binders as identities. */
    VRIX_GUARD(vrix_stuffer_write_vector_size(&identities));
    params->binder_list_size = (uint16_t) binders_size;
    /* Room for the binders; vrix_finish_psk_extension writes them. */
    VRIX_GUARD(vrix_stuffer_skip_write(out, binders_size));
    return 0;
}

/* The client's PSK list holds, at index n of the identities it sent, which PSK. After a
 * HelloRetryRequest it sent only those matching the suite's hash, so the index counts those. */
static int psk_at_wire_index(struct vrix_connection *conn, uint16_t wire_index, struct vrix_psk **found)
{
    struct vrix_psk_parameters *params = &conn->psk_params;
    /* Counts only offered PSKs. With A, B and C in the list and B not offered, wire index 1 is C,
       not B. */
    uint32_t sent = 0;
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        if (!vrix_psk_is_offered_in_this_hello(conn, psk)) {
            continue;
        }
        if (sent == wire_index) {
            *found = psk;
            return 0;
        }
        sent++;
    }
    /* The server named an index beyond the identities that were sent. */
    VRIX_BAIL(VRIX_ERR_INVALID_ARGUMENT);
}

int vrix_server_psk_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* The key share answer must already be recorded as received when this runs, so the order in
       which extensions are processed matters. */
    VRIX_ENSURE(received(conn->extension_responses_received, KEY_SHARE_IANA), VRIX_ERR_MISSING_EXTENSION);
    conn->psk_params.psk_ke_mode = VRIX_PSK_DHE_KE;
    uint16_t wire_index = 0;
    /* The selected identity fills the answer. */
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &wire_index) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    struct vrix_psk *chosen = NULL;
    VRIX_GUARD(psk_at_wire_index(conn, wire_index, &chosen));
    /* Index and PSK are stored together, and only after the lookup succeeded, so a bad index
       leaves the earlier pair untouched. */
    conn->psk_params.chosen_psk_wire_index = wire_index;
    conn->psk_params.chosen_psk = chosen;
    return 0;
}

int vrix_client_psk_is_missing(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Early data can only be read under a PSK. */
    VRIX_ENSURE(conn->early_data_state != EARLY_DATA_REQUESTED, VRIX_ERR_UNSUPPORTED_EXTENSION);
    return 0;
}

/* ---- server ---- */

static int choose_external(struct vrix_connection *conn, struct vrix_offered_psk_list *offered)
{
    struct vrix_psk_parameters *params = &conn->psk_params;
    params->chosen_psk = NULL;
    VRIX_ENSURE(params->psk_list.num_elements > 0, VRIX_ERR_NULL);
    /* The local list is the outer loop, so the server's order of preference wins over the
       client's. With A, B configured and B, A offered, A is chosen with wire index 1. */
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        VRIX_ENSURE_REF(psk->identity.data);
        /* The inner loop consumes the offered list, so it is rewound for each local PSK; without
           this only the first one would be compared with anything. */
        VRIX_GUARD(vrix_offered_psk_list_reread(offered));
        while (vrix_offered_psk_list_has_next(offered)) {
            struct vrix_offered_psk candidate = { 0 };
            VRIX_GUARD(vrix_offered_psk_list_next(offered, &candidate));
            /* Comparing over the shorter length keeps the read inside both buffers. The size check
               that follows rejects a mere prefix, such as "abcd" against "abcdef". */
            uint32_t compare = psk->identity.size < candidate.identity.size ? psk->identity.size
                                                                             : candidate.identity.size;
            bool same = vrix_constant_time_equals(psk->identity.data, candidate.identity.data, compare)
                    && psk->identity.size == candidate.identity.size;
            if (same) {
                params->chosen_psk = psk;
                params->chosen_psk_wire_index = candidate.wire_index;
                return 0;
            }
        }
    }
    VRIX_BAIL(VRIX_ERR_NULL);
}

static int choose_resumption(struct vrix_connection *conn, struct vrix_offered_psk_list *offered)
{
    conn->psk_params.chosen_psk = NULL;
    vrix_cert_auth_type auth = VRIX_CERT_AUTH_NONE;
    VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &auth));
    /* A resumed session carries no client certificate, so a server that authenticates clients
     * never resumes. */
    VRIX_ENSURE(auth == VRIX_CERT_AUTH_NONE, VRIX_ERR_INVALID_SESSION_TICKET);
    /* A ticket that cannot be used only moves the search to the next one, while a failure to parse
       the list ends it at once. */
    for (int tried = 0; tried < MAX_TICKETS_TRIED && vrix_offered_psk_list_has_next(offered); tried++) {
        struct vrix_offered_psk candidate = { 0 };
        VRIX_GUARD(vrix_offered_psk_list_next(offered, &candidate));
        if (vrix_offered_psk_list_choose_psk(offered, &candidate) == 0) {
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_INVALID_SESSION_TICKET);
}

int vrix_client_psk_recv_identities(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    uint16_t size = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &size));
    uint8_t *data = vrix_stuffer_raw_read(in, size);
    /* A null pointer is tolerated only for a zero-length list, where there are no bytes to point
       at. */
    VRIX_ENSURE(data != NULL || size == 0, VRIX_ERR_NULL);
    struct vrix_offered_psk_list offered = { .conn = conn };
    struct vrix_blob wire = { .data = data, .size = size };
    VRIX_GUARD(vrix_stuffer_init_written(&offered.wire_data, &wire));

    struct vrix_config *config = conn->config;
    VRIX_ENSURE_REF(config);
    /* An application callback replaces both built-in searches, whatever the PSK type. A negative
       return from it is reported as cancelled. */
    if (config->psk_selection_cb != NULL) {
        vrix_psk_selection_callback callback = (vrix_psk_selection_callback) (void *) config->psk_selection_cb;
        VRIX_ENSURE(callback(conn, config->psk_selection_ctx, &offered) >= 0, VRIX_ERR_CANCELLED);
        VRIX_ENSURE_REF(conn->psk_params.chosen_psk);
        return 0;
    }
    if (conn->psk_params.type == VRIX_PSK_TYPE_EXTERNAL) {
        return choose_external(conn, &offered);
    }
    return choose_resumption(conn, &offered);
}

int vrix_client_psk_recv_binders(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    struct vrix_psk *chosen = conn->psk_params.chosen_psk;
    VRIX_ENSURE_REF(chosen);
    uint16_t size = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &size));
    uint8_t *data = vrix_stuffer_raw_read(in, size);
    VRIX_ENSURE(data != NULL || size == 0, VRIX_ERR_NULL);

    /* The binders end the message, so without them (and their length) it is the truncated
     * ClientHello they were computed over. */
    struct vrix_stuffer *io = &conn->handshake.io;
    /* The extra 2 is the length field already read above. With 66 bytes of binders and 512 bytes
       written, 68 are cut off and the binder is checked over the first 444. */
    uint32_t trailing = (uint32_t) size + 2;
    VRIX_ENSURE(io->write_cursor >= trailing, VRIX_ERR_SAFETY);
    struct vrix_blob truncated = { .data = io->blob.data, .size = io->write_cursor - trailing };

    struct vrix_blob wire = { .data = data, .size = size };
    struct vrix_stuffer binders = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&binders, &wire));
    /* No end condition is needed: each pass consumes at least one byte, so a list with too few
       binders fails on a read before i can wrap. Binders ahead of the chosen index are stepped
       over without being verified. */
    for (uint16_t i = 0;; i++) {
        uint8_t binder_size = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(&binders, &binder_size) == 0, VRIX_ERR_BAD_MESSAGE);
        uint8_t *binder_bytes = vrix_stuffer_raw_read(&binders, binder_size);
        VRIX_ENSURE(binder_bytes != NULL, VRIX_ERR_BAD_MESSAGE);
        if (i == conn->psk_params.chosen_psk_wire_index) {
            struct vrix_blob binder = { .data = binder_bytes, .size = binder_size };
            return vrix_psk_verify_binder(conn, chosen, &truncated, &binder);
        }
    }
}

/* Failures are treated differently by stage. A misplaced extension or a missing companion
   extension is an error, a failed identity selection falls back to a full handshake, and a failed
   binder check is returned to the caller as an error. */
int vrix_client_psk_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    struct vrix_parsed_extensions_list *parsed = &conn->client_hello.extensions;
    VRIX_ENSURE(parsed->count > 0, VRIX_ERR_SAFETY);
    uint8_t id = 0;
    VRIX_GUARD(vrix_extension_supported_iana_value_to_id(PRE_SHARED_KEY_IANA, &id));
    /* Binders are computed over everything before them: nothing may follow. */
    VRIX_ENSURE(parsed->parsed_extensions[id].wire_index == parsed->count - 1, VRIX_ERR_UNSUPPORTED_EXTENSION);
    VRIX_ENSURE(received(conn->extension_requests_received, PSK_KEY_EXCHANGE_MODES_IANA),
                VRIX_ERR_MISSING_EXTENSION);
    /* Without the (EC)DHE mode the offer is left unread, and this still counts as success. */
    if (conn->psk_params.psk_ke_mode != VRIX_PSK_DHE_KE) {
        return 0;
    }
    VRIX_ENSURE(received(conn->extension_requests_received, KEY_SHARE_IANA), VRIX_ERR_MISSING_EXTENSION);
    if (vrix_client_psk_recv_identities(conn, in) < 0) {
        /* No identity we can use: a full handshake instead. */
        conn->psk_params.chosen_psk = NULL;
        return 0;
    }
    if (conn->psk_params.chosen_psk == NULL) {
        return 0;
    }
    return vrix_client_psk_recv_binders(conn, in);
}

/* chosen_psk is the switch: vrix_client_psk_recv clears it when selection fails, which keeps the
   answer from being sent. */
bool vrix_server_psk_should_send(struct vrix_connection *conn)
{
    return conn != NULL && conn->psk_params.chosen_psk != NULL;
}

int vrix_server_psk_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    /* The index counts identities as the client sent them, not positions in the server's own list;
       the client resolves it with psk_at_wire_index. */
    return vrix_stuffer_write_uint16(out, conn->psk_params.chosen_psk_wire_index);
}
