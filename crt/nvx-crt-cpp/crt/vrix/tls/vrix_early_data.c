/* TLS 1.3 early data (0-RTT). Early data can be replayed by anyone who recorded it, so a server
 * takes it only while its application is inside vrix_recv_early_data: a server driven by
 * vrix_negotiate alone always rejects it. */
#include "vrix/vrix_early_data.h"

#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_tls13.h"

/* Content type in the outer header of a TLS record; encrypted TLS 1.3 records carry it whatever
   they hold inside. It is not the handshake message type APPLICATION_DATA that handshake_running
   compares with. */
#define TLS_APPLICATION_DATA 23

/* The one state each state may be entered from. */
static const int valid_previous_states[VRIX_EARLY_DATA_STATES_COUNT] = {
    [VRIX_EARLY_DATA_REQUESTED] = VRIX_EARLY_DATA_STATE_UNKNOWN,
    [VRIX_EARLY_DATA_NOT_REQUESTED] = VRIX_EARLY_DATA_STATE_UNKNOWN,
    [VRIX_EARLY_DATA_ACCEPTED] = VRIX_EARLY_DATA_REQUESTED,
    [VRIX_EARLY_DATA_REJECTED] = VRIX_EARLY_DATA_REQUESTED,
    [VRIX_END_OF_EARLY_DATA] = VRIX_EARLY_DATA_ACCEPTED,
};

/* Setting the current state again succeeds and changes nothing, so a decision may be repeated. Any
   other step must follow valid_previous_states: REQUESTED to ACCEPTED passes, while REJECTED to
   ACCEPTED fails. */
int vrix_connection_set_early_data_state(struct vrix_connection *conn, int state)
{
    VRIX_ENSURE_REF(conn);
    if (conn->early_data_state == state) {
        return 0;
    }
    /* This check must come before the table lookup, since it makes state a valid index. It also
       keeps a connection from going back to UNKNOWN. */
    VRIX_ENSURE(state > VRIX_EARLY_DATA_STATE_UNKNOWN && state < VRIX_EARLY_DATA_STATES_COUNT,
                VRIX_ERR_INVALID_EARLY_DATA_STATE);
    VRIX_ENSURE(conn->early_data_state == valid_previous_states[state], VRIX_ERR_INVALID_EARLY_DATA_STATE);
    conn->early_data_state = state;
    return 0;
}

/* Marks that the application is inside vrix_send_early_data or vrix_recv_early_data. Both set the
   flag before they negotiate and clear it on the way out; early_data_state is not touched by
   either step. */
int vrix_connection_set_early_data_expected(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    conn->early_data_expected = 1;
    return 0;
}

int vrix_connection_set_end_of_early_data(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    conn->early_data_expected = 0;
    return 0;
}

bool vrix_connection_early_data_is_expected(struct vrix_connection *conn)
{
    return conn != NULL && conn->early_data_expected;
}

int vrix_config_set_server_max_early_data_size(struct vrix_config *config, uint32_t max_early_data_size)
{
    VRIX_ENSURE_REF(config);
    config->server_max_early_data_size = max_early_data_size;
    return 0;
}

/* The flag marks the override, not the value, so a limit of 0 set here still replaces the one in
   the config. */
int vrix_connection_set_server_max_early_data_size(struct vrix_connection *conn, uint32_t max_early_data_size)
{
    VRIX_ENSURE_REF(conn);
    conn->server_max_early_data_size = max_early_data_size;
    conn->server_max_early_data_size_overridden = 1;
    return 0;
}

int vrix_early_data_get_server_max_size(struct vrix_connection *conn, uint32_t *max_early_data_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(max_early_data_size);
    if (conn->server_max_early_data_size_overridden) {
        *max_early_data_size = conn->server_max_early_data_size;
        return 0;
    }
    VRIX_ENSURE_REF(conn->config);
    *max_early_data_size = conn->config->server_max_early_data_size;
    return 0;
}

int vrix_connection_set_server_early_data_context(struct vrix_connection *conn, const uint8_t *context,
                                                  uint16_t context_size)
{
    VRIX_ENSURE_REF(conn);
    if (context_size > 0) {
        VRIX_ENSURE_REF(context);
    }
    VRIX_GUARD(vrix_realloc(&conn->server_early_data_context, context_size));
    if (context_size > 0) {
        memcpy(conn->server_early_data_context.data, context, context_size);
    }
    return 0;
}

/* TLS 1.3 encrypts early data under the first PSK offered, so no other entry counts. A failed
   lookup is treated like an empty list. */
static struct vrix_psk *first_psk(struct vrix_connection *conn)
{
    if (conn->psk_params.psk_list.num_elements == 0) {
        return NULL;
    }
    void *element = NULL;
    if (vrix_array_get(&conn->psk_params.psk_list, 0, &element) != 0) {
        return NULL;
    }
    return element;
}

/* The limit comes from the first PSK. On a server whose own limit is 4096, a resumption PSK that
   allows 16384 gives 4096, while an external PSK that allows 16384 keeps 16384. */
int vrix_connection_get_max_early_data_size(struct vrix_connection *conn, uint32_t *max_early_data_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(max_early_data_size);
    *max_early_data_size = 0;

    uint32_t server_max = 0;
    VRIX_GUARD(vrix_early_data_get_server_max_size(conn, &server_max));

    struct vrix_psk *psk = first_psk(conn);
    if (psk == NULL) {
        /* Before it has seen a ClientHello a server can only tell its own limit. */
        if (conn->mode == VRIX_SERVER && !vrix_handshake_type_check_flag(conn, NEGOTIATED)) {
            *max_early_data_size = server_max;
        }
        return 0;
    }
    *max_early_data_size = psk->early_data_config.max_early_data_size;
    /* A ticket issued under a larger limit is held to the server's limit now; an external PSK
     * carries its own. */
    if (conn->mode == VRIX_SERVER && psk->type == VRIX_PSK_TYPE_RESUMPTION && server_max < *max_early_data_size) {
        *max_early_data_size = server_max;
    }
    return 0;
}

int vrix_connection_get_remaining_early_data_size(struct vrix_connection *conn, uint32_t *allowed_early_data_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(allowed_early_data_size);
    *allowed_early_data_size = 0;
    switch (conn->early_data_state) {
        case VRIX_EARLY_DATA_NOT_REQUESTED:
        case VRIX_EARLY_DATA_REJECTED:
        case VRIX_END_OF_EARLY_DATA:
            return 0;
        default:
            break;
    }
    uint32_t max_size = 0;
    VRIX_GUARD(vrix_connection_get_max_early_data_size(conn, &max_size));
    /* With a limit of 1000 and 400 bytes counted, 600 remain. The check keeps the subtraction from
       wrapping, and a count that passes it fits in 32 bits, so the cast loses nothing. */
    VRIX_ENSURE(conn->early_data_bytes <= max_size, VRIX_ERR_MAX_EARLY_DATA_SIZE);
    *allowed_early_data_size = max_size - (uint32_t) conn->early_data_bytes;
    return 0;
}

int vrix_connection_get_early_data_status(struct vrix_connection *conn, vrix_early_data_status_t *status)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(status);
    switch (conn->early_data_state) {
        /* OK also covers the states in which nothing is decided yet, so it does not mean that the
           server has accepted. */
        case VRIX_EARLY_DATA_STATE_UNKNOWN:
        case VRIX_EARLY_DATA_REQUESTED:
        case VRIX_EARLY_DATA_ACCEPTED:
            *status = VRIX_EARLY_DATA_STATUS_OK;
            return 0;
        case VRIX_EARLY_DATA_NOT_REQUESTED:
            *status = VRIX_EARLY_DATA_STATUS_NOT_REQUESTED;
            return 0;
        case VRIX_EARLY_DATA_REJECTED:
            *status = VRIX_EARLY_DATA_STATUS_REJECTED;
            return 0;
        case VRIX_END_OF_EARLY_DATA:
            *status = VRIX_EARLY_DATA_STATUS_END;
            return 0;
        default:
            VRIX_BAIL(VRIX_ERR_INVALID_EARLY_DATA_STATE);
    }
}

/* Per-PSK configuration */

int vrix_psk_configure_early_data(struct vrix_psk *psk, uint32_t max_early_data_size, uint8_t cipher_suite_first_byte,
                                  uint8_t cipher_suite_second_byte)
{
    VRIX_ENSURE_REF(psk);
    const uint8_t iana[VRIX_TLS_CIPHER_SUITE_LEN] = { cipher_suite_first_byte, cipher_suite_second_byte };
    struct vrix_cipher_suite *suite = NULL;
    VRIX_GUARD(vrix_cipher_suite_from_iana(iana, sizeof(iana), &suite));
    VRIX_ENSURE_REF(suite);
    /* TLS 1.3 derives the early keys with the suite's hash, so the PSK must use the same one: code
       point 0x13 0x01, TLS_AES_128_GCM_SHA256, needs a SHA-256 PSK. The fields are written after
       this check, so a refused suite leaves the PSK unchanged. */
    VRIX_ENSURE(suite->prf_alg == psk->hmac_alg, VRIX_ERR_INVALID_ARGUMENT);
    psk->early_data_config.max_early_data_size = max_early_data_size;
    psk->early_data_config.protocol_version = VRIX_TLS13;
    psk->early_data_config.cipher_suite = suite;
    return 0;
}

/* Copies the bytes, so the caller keeps its own buffer. Size 0 clears the blob, and data may then
   be null. */
static int replace_blob(struct vrix_blob *blob, const uint8_t *data, uint32_t size)
{
    if (size == 0) {
        return vrix_free(blob);
    }
    VRIX_ENSURE_REF(data);
    VRIX_GUARD(vrix_realloc(blob, size));
    memcpy(blob->data, data, size);
    return 0;
}

int vrix_psk_set_application_protocol(struct vrix_psk *psk, const uint8_t *application_protocol, uint8_t size)
{
    VRIX_ENSURE_REF(psk);
    return replace_blob(&psk->early_data_config.application_protocol, application_protocol, size);
}

int vrix_psk_set_early_data_context(struct vrix_psk *psk, const uint8_t *context, uint16_t size)
{
    VRIX_ENSURE_REF(psk);
    return replace_blob(&psk->early_data_config.context, context, size);
}

/* Releases just the two buffers. The struct is embedded in its PSK, and cipher_suite points to a
   suite the config does not own. */
int vrix_early_data_config_free(struct vrix_early_data_config *config)
{
    if (config == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_free(&config->application_protocol));
    VRIX_GUARD(vrix_free(&config->context));
    return 0;
}

/* The blobs are copied, so either PSK can be freed without harming the other, while the cipher
   suite pointer is shared. If a copy fails, the fields set before it stay changed. */
int vrix_early_data_config_clone(struct vrix_psk *new_psk, const struct vrix_early_data_config *old_config)
{
    VRIX_ENSURE_REF(new_psk);
    VRIX_ENSURE_REF(old_config);
    struct vrix_early_data_config *config = &new_psk->early_data_config;
    /* Copying a config onto itself would make replace_blob read from the very buffer it is
       resizing. */
    if (config == old_config) {
        return 0;
    }
    config->max_early_data_size = old_config->max_early_data_size;
    config->protocol_version = old_config->protocol_version;
    config->cipher_suite = old_config->cipher_suite;
    VRIX_GUARD(replace_blob(&config->application_protocol, old_config->application_protocol.data,
                            old_config->application_protocol.size));
    VRIX_GUARD(replace_blob(&config->context, old_config->context.data, old_config->context.size));
    return 0;
}

/* The server's decision */

int vrix_config_set_early_data_cb(struct vrix_config *config, vrix_early_data_cb cb)
{
    VRIX_ENSURE_REF(config);
    /* Kept under a general function type; vrix_early_data_accept_or_reject casts it back, as C
       requires a call through the function's own type. With NULL that function accepts valid early
       data without asking. */
    config->early_data_cb = (vrix_generic_callback) (void *) cb;
    return 0;
}

/* The PSK stores its protocol name with a terminating zero; a name stored bare matches too. */
static bool application_protocol_matches(const struct vrix_connection *conn, const struct vrix_blob *stored)
{
    size_t negotiated = strnlen(conn->application_protocol, sizeof(conn->application_protocol));
    uint32_t stored_size = stored->size;
    /* A stored "h2" with its zero has size 3; it drops to 2 here and so equals the negotiated
       length of 2. */
    if (stored_size > 0 && stored->data[stored_size - 1] == '\0') {
        stored_size--;
    }
    /* Having no protocol on both sides is a match; having one on a single side is not. */
    if (stored_size == 0 || negotiated == 0) {
        return stored_size == 0 && negotiated == 0;
    }
    return stored_size == negotiated
        && vrix_constant_time_equals(stored->data, (const uint8_t *) conn->application_protocol, stored_size);
}

/* With check_protocol false the application protocol is left out: a client reading the
 * ServerHello learns the negotiated protocol only from the EncryptedExtensions that follow,
 * whose early_data indication checks it then. */
static bool early_data_is_valid(struct vrix_connection *conn, bool check_protocol)
{
    if (conn == NULL || conn->secure == NULL) {
        return false;
    }
    const struct vrix_psk *psk = conn->psk_params.chosen_psk;
    /* TLS 1.3 allows early data only with the first PSK in the ClientHello, hence wire index 0:
       the client encrypted it before it knew the server's choice. */
    if (psk == NULL || conn->psk_params.chosen_psk_wire_index != 0) {
        return false;
    }
    const struct vrix_early_data_config *config = &psk->early_data_config;
    if (config->max_early_data_size == 0 || config->protocol_version != conn->actual_protocol_version) {
        return false;
    }
    /* Suites are compared by pointer, so the PSK must hold the very object that the connection
       negotiated. */
    if (config->cipher_suite == NULL || config->cipher_suite != conn->secure->cipher_suite) {
        return false;
    }
    return !check_protocol || application_protocol_matches(conn, &config->application_protocol);
}

bool vrix_early_data_is_valid_for_connection(struct vrix_connection *conn)
{
    return early_data_is_valid(conn, true);
}

/* vrix_establish_session calls this on each attempt. Once the state has left REQUESTED there is
   nothing to decide, which is how an answer given after the callback returned lets the handshake
   go on. */
int vrix_early_data_accept_or_reject(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (conn->early_data_state != VRIX_EARLY_DATA_REQUESTED) {
        return 0;
    }
    /* The application's callback has the offer and has not answered yet. */
    VRIX_ENSURE(conn->early_data_async_state.conn == NULL, VRIX_ERR_ASYNC_BLOCKED);

    if (!early_data_is_valid(conn, conn->mode == VRIX_SERVER)) {
        return vrix_connection_set_early_data_state(conn, VRIX_EARLY_DATA_REJECTED);
    }
    /* The state stays REQUESTED, because the server announces acceptance in its
       EncryptedExtensions and not in the ServerHello. */
    if (conn->mode == VRIX_CLIENT) {
        return 0;
    }
    if (!vrix_connection_early_data_is_expected(conn)) {
        return vrix_connection_set_early_data_state(conn, VRIX_EARLY_DATA_REJECTED);
    }
    VRIX_ENSURE_REF(conn->config);
    if (conn->config->early_data_cb == NULL) {
        return vrix_connection_set_early_data_state(conn, VRIX_EARLY_DATA_ACCEPTED);
    }
    /* Set before the callback runs, because accepting or rejecting reaches the connection through
       this field. It also marks the offer as handed over: a retry without an answer stops at the
       check above and does not call the callback twice. */
    conn->early_data_async_state.conn = conn;
    vrix_early_data_cb cb = (vrix_early_data_cb) (void *) conn->config->early_data_cb;
    /* A negative return cancels. A callback may answer at once, and the state has then left
       REQUESTED; if it returns without an answer, the call reports a block and the handshake must
       be retried after the answer. */
    VRIX_ENSURE(cb(conn, &conn->early_data_async_state) >= 0, VRIX_ERR_CANCELLED);
    VRIX_ENSURE(conn->early_data_state != VRIX_EARLY_DATA_REQUESTED, VRIX_ERR_ASYNC_BLOCKED);
    return 0;
}

int vrix_offered_early_data_get_context_length(struct vrix_offered_early_data *early_data, uint16_t *context_len)
{
    VRIX_ENSURE_REF(early_data);
    VRIX_ENSURE_REF(context_len);
    VRIX_ENSURE_REF(early_data->conn);
    const struct vrix_psk *psk = early_data->conn->psk_params.chosen_psk;
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE(psk->early_data_config.context.size <= UINT16_MAX, VRIX_ERR_SAFETY);
    *context_len = (uint16_t) psk->early_data_config.context.size;
    return 0;
}

int vrix_offered_early_data_get_context(struct vrix_offered_early_data *early_data, uint8_t *context,
                                        uint16_t max_length)
{
    VRIX_ENSURE_REF(early_data);
    VRIX_ENSURE_REF(context);
    VRIX_ENSURE_REF(early_data->conn);
    const struct vrix_psk *psk = early_data->conn->psk_params.chosen_psk;
    VRIX_ENSURE_REF(psk);
    const struct vrix_blob *stored = &psk->early_data_config.context;
    /* Either the whole context is copied or none of it. vrix_offered_early_data_get_context_length
       gives the size the buffer needs. */
    VRIX_ENSURE(stored->size <= max_length, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    if (stored->size > 0) {
        memcpy(context, stored->data, stored->size);
    }
    return 0;
}

int vrix_offered_early_data_reject(struct vrix_offered_early_data *early_data)
{
    VRIX_ENSURE_REF(early_data);
    VRIX_ENSURE_REF(early_data->conn);
    return vrix_connection_set_early_data_state(early_data->conn, VRIX_EARLY_DATA_REJECTED);
}

/* Repeating the same answer succeeds, but accepting after a rejection fails. This records the
   answer and does not move the handshake on, so after a late answer the caller must negotiate
   again. */
int vrix_offered_early_data_accept(struct vrix_offered_early_data *early_data)
{
    VRIX_ENSURE_REF(early_data);
    VRIX_ENSURE_REF(early_data->conn);
    return vrix_connection_set_early_data_state(early_data->conn, VRIX_EARLY_DATA_ACCEPTED);
}

/* Record checks */

static bool handshake_running(const struct vrix_connection *conn)
{
    return vrix_conn_get_current_message_type(conn) != APPLICATION_DATA;
}

/* Tells whether application data moving now belongs to early data. A client qualifies from
   REQUESTED on, as it sends before the server has answered. END_OF_EARLY_DATA still qualifies,
   because ordinary data has to wait until the handshake is over. */
static bool in_early_data_io(struct vrix_connection *conn)
{
    if (!handshake_running(conn)) {
        return false;
    }
    if (vrix_connection_early_data_is_expected(conn)) {
        return true;
    }
    if (conn->mode == VRIX_CLIENT && conn->early_data_state == VRIX_EARLY_DATA_REQUESTED) {
        return true;
    }
    return conn->early_data_state == VRIX_EARLY_DATA_ACCEPTED || conn->early_data_state == VRIX_END_OF_EARLY_DATA;
}

/* Adds bytes to the connection's early-data count, which may never pass its limit. */
static int count_early_data(struct vrix_connection *conn, uint64_t bytes)
{
    /* The count sticks at its maximum instead of wrapping to a small number, so later limit checks
       keep failing. */
    if (conn->early_data_bytes > UINT64_MAX - bytes) {
        conn->early_data_bytes = UINT64_MAX;
        VRIX_BAIL(VRIX_ERR_INTEGER_OVERFLOW);
    }
    /* The bytes are added before the limit is checked, so a count past the limit stays there and
       later calls fail too. */
    conn->early_data_bytes += bytes;
    uint32_t max_size = 0;
    VRIX_GUARD(vrix_connection_get_max_early_data_size(conn, &max_size));
    VRIX_ENSURE(conn->early_data_bytes <= max_size, VRIX_ERR_MAX_EARLY_DATA_SIZE);
    return 0;
}

int vrix_early_data_record_bytes(struct vrix_connection *conn, ssize_t data_len)
{
    VRIX_ENSURE_REF(conn);
    /* A negative data_len, as a failed read or write returns, counts nothing. */
    if (data_len < 0 || !in_early_data_io(conn)) {
        return 0;
    }
    return count_early_data(conn, (uint64_t) data_len);
}

/* A server that rejected early data drops the records it cannot decrypt, but only up to its
 * early-data limit: past it the peer is sending more than any early data it may send, and each
 * dropped record costs a trial decryption. A record's plaintext is at most its length less the
 * AEAD tag and the inner content type. */
int vrix_early_data_count_skipped_record(struct vrix_connection *conn, uint32_t record_length)
{
    VRIX_ENSURE_REF(conn);
    const uint32_t overhead = 16 + 1;
    /* A record of 1041 bytes counts as 1024. One of 17 bytes or fewer counts as 0, where a plain
       subtraction would wrap. */
    return count_early_data(conn, record_length > overhead ? record_length - overhead : 0);
}

/* An ordinary send during the handshake is refused while early data is in play. Inside
   vrix_send_early_data the whole of bytes_to_send must fit: with 600 bytes left, 601 are refused
   and not cut short. */
int vrix_early_data_validate_send(struct vrix_connection *conn, uint32_t bytes_to_send)
{
    VRIX_ENSURE_REF(conn);
    if (!handshake_running(conn)) {
        return 0;
    }
    if (!vrix_connection_early_data_is_expected(conn)) {
        VRIX_ENSURE(!in_early_data_io(conn), VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
        return 0;
    }
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    VRIX_ENSURE(conn->early_data_state == VRIX_EARLY_DATA_REQUESTED
                        || conn->early_data_state == VRIX_EARLY_DATA_ACCEPTED,
                VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    uint32_t remaining = 0;
    VRIX_GUARD(vrix_connection_get_remaining_early_data_size(conn, &remaining));
    VRIX_ENSURE(remaining >= bytes_to_send, VRIX_ERR_MAX_EARLY_DATA_SIZE);
    return 0;
}

int vrix_early_data_validate_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (!handshake_running(conn)) {
        return 0;
    }
    if (!vrix_connection_early_data_is_expected(conn)) {
        VRIX_ENSURE(!in_early_data_io(conn), VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
        return 0;
    }
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    VRIX_ENSURE(conn->early_data_state == VRIX_EARLY_DATA_ACCEPTED, VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    /* Early records come before EndOfEarlyData, so they may be read only while the handshake is
       waiting for that message. */
    VRIX_ENSURE(vrix_conn_get_current_message_type(conn) == END_OF_EARLY_DATA, VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    return 0;
}

/* After a rejection the client's early records are under keys the server does not read with, so a
   failed decryption need not be an error. Encrypted TLS 1.3 records have the outer type
   application data, so no other type qualifies. */
bool vrix_early_data_is_trial_decryption_allowed(struct vrix_connection *conn, uint8_t record_type)
{
    return conn != NULL && conn->mode == VRIX_SERVER && record_type == TLS_APPLICATION_DATA
        && conn->early_data_state == VRIX_EARLY_DATA_REJECTED && handshake_running(conn);
}

/* END_OF_EARLY_DATA */

int vrix_end_of_early_data_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (vrix_connection_early_data_is_expected(conn)) {
        /* The application is still sending: stop before this message until it is done. */
        VRIX_GUARD(vrix_stuffer_wipe(&conn->handshake.io));
        VRIX_BAIL(VRIX_ERR_EARLY_DATA_BLOCKED);
    }
    /* Reached once the application call has cleared its flag. The state table lets this step
       follow ACCEPTED only, so ending early data that was rejected fails. */
    return vrix_connection_set_early_data_state(conn, VRIX_END_OF_EARLY_DATA);
}

int vrix_end_of_early_data_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* QUIC ends early data by changing keys, never with this message. */
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_BAD_MESSAGE);
    return vrix_connection_set_early_data_state(conn, VRIX_END_OF_EARLY_DATA);
}

/* Application calls */

static bool remaining_is_zero(struct vrix_connection *conn)
{
    uint32_t remaining = 0;
    /* An error counts as nothing left, so both callers stop handling early data. */
    return vrix_connection_get_remaining_early_data_size(conn, &remaining) < 0 || remaining == 0;
}

/* Makes one round: advance the handshake, send what fits, report why the handshake stopped. A
   return of -1 can come with *data_sent above 0; those bytes are sent, and the caller must
   continue after them. */
static int send_early_data_impl(struct vrix_connection *conn, const uint8_t *data, ssize_t data_len,
                                ssize_t *data_sent, vrix_blocked_status *blocked)
{
    VRIX_ENSURE(data_len >= 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    VRIX_ENSURE_REF(data_sent);
    *blocked = VRIX_NOT_BLOCKED;
    *data_sent = 0;
    VRIX_ENSURE(conn->mode == VRIX_CLIENT, VRIX_ERR_SERVER_MODE);
    VRIX_ENSURE(vrix_connection_supports_tls13(conn), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);

    if (remaining_is_zero(conn)) {
        return 0;
    }

    /* Negotiating first sends the ClientHello, which must go ahead of early data. The outcome is
       saved because vrix_send can overwrite both vrix_errno and *blocked. */
    int negotiate_result = vrix_negotiate(conn, blocked);
    int negotiate_error = vrix_errno;
    vrix_blocked_status negotiate_blocked = *blocked;
    if (negotiate_result < 0) {
        if (vrix_error_get_type(negotiate_error) != VRIX_ERROR_TYPE_BLOCKED) {
            return -1;
        }
        /* Two stops are normal here: waiting for the server's answer, and
           vrix_end_of_early_data_send holding back its message. Any other block, such as on a
           write, returns before data is sent. */
        if (*blocked != VRIX_BLOCKED_ON_READ && *blocked != VRIX_BLOCKED_ON_EARLY_DATA) {
            return -1;
        }
    }

    /* Asked again because negotiating may have changed the state: after a rejection this gives 0
       and nothing is sent. With 4096 bytes left and 5000 offered, 4096 are sent and the rest stays
       with the caller. */
    uint32_t remaining = 0;
    VRIX_GUARD(vrix_connection_get_remaining_early_data_size(conn, &remaining));
    ssize_t to_send = data_len < (ssize_t) remaining ? data_len : (ssize_t) remaining;
    if (to_send > 0) {
        ssize_t sent = vrix_send(conn, data, to_send, blocked);
        VRIX_GUARD(sent);
        *data_sent = sent;
    }

    *blocked = VRIX_NOT_BLOCKED;
    /* The handshake is complete or waits only for the application to finish, so there is no server
       answer to wait for. */
    if (negotiate_result == 0 || negotiate_blocked == VRIX_BLOCKED_ON_EARLY_DATA) {
        return 0;
    }
    if (remaining_is_zero(conn)) {
        return 0;
    }
    /* More may be sent once the server has answered: wait for it and call again. */
    *blocked = negotiate_blocked;
    vrix_errno = negotiate_error;
    return -1;
}

int vrix_send_early_data(struct vrix_connection *conn, const uint8_t *data, ssize_t data_len, ssize_t *data_sent,
                         vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_set_early_data_expected(conn));
    int result = send_early_data_impl(conn, data, data_len, data_sent, blocked);
    /* Saved so that clearing the flag cannot replace the error the caller must see. The flag is
       cleared after a failure too; left set, it would make later vrix_negotiate calls hold back
       EndOfEarlyData. */
    int error = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    VRIX_GUARD(vrix_connection_set_end_of_early_data(conn));
    vrix_errno = error;
    _vrix_debug_info = info;
    return result;
}

/* Takes turns between vrix_negotiate and vrix_recv: the handshake runs until it blocks on early
   data, a read takes that data, and the handshake goes on. A return of -1 can come with
   *data_received above 0; use those bytes before calling again, as the next call restarts the
   count at 0. */
static int recv_early_data_impl(struct vrix_connection *conn, uint8_t *data, ssize_t max_data_len,
                                ssize_t *data_received, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    VRIX_ENSURE_REF(data_received);
    *blocked = VRIX_NOT_BLOCKED;
    *data_received = 0;
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_CLIENT_MODE);
    VRIX_ENSURE(max_data_len >= 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(data != NULL || max_data_len == 0, VRIX_ERR_NULL);

    if (remaining_is_zero(conn)) {
        return 0;
    }
    if (vrix_negotiate(conn, blocked) == 0) {
        return 0;
    }
    for (;;) {
        bool is_blocked = vrix_error_get_type(vrix_errno) == VRIX_ERROR_TYPE_BLOCKED;
        /* vrix_errno still holds the failure of the latest vrix_negotiate. A full buffer also
           returns here, so a max_data_len of 0 never reaches the read and data may be null. */
        if (!is_blocked || *data_received >= max_data_len) {
            return -1;
        }
        if (*blocked != VRIX_BLOCKED_ON_EARLY_DATA) {
            /* The handshake waits for something other than early data. That is a success if no
               more early data can come; otherwise the caller waits and calls again. */
            if (remaining_is_zero(conn)) {
                *blocked = VRIX_NOT_BLOCKED;
                return 0;
            }
            return -1;
        }
        ssize_t received = vrix_recv(conn, data + *data_received, max_data_len - *data_received, blocked);
        VRIX_GUARD(received);
        *data_received += received;
        if (vrix_negotiate(conn, blocked) == 0) {
            return 0;
        }
    }
}

int vrix_recv_early_data(struct vrix_connection *conn, uint8_t *data, ssize_t max_data_len, ssize_t *data_received,
                         vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    /* Must be set before the handshake runs, because vrix_early_data_accept_or_reject reads the
       flag while the ClientHello is handled. */
    VRIX_GUARD(vrix_connection_set_early_data_expected(conn));
    int result = recv_early_data_impl(conn, data, max_data_len, data_received, blocked);
    int error = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    VRIX_GUARD(vrix_connection_set_end_of_early_data(conn));
    vrix_errno = error;
    _vrix_debug_info = info;
    return result;
}
