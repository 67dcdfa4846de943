/* NewSessionTicket: ticket lifetimes, the TLS 1.2 handshake message and the TLS 1.3
 * post-handshake messages, and the client's keeping of the tickets it is given. */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_post_handshake.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_keys.h"

/* Issues session tickets on the server and stores them on the client, for both message forms. A
   ticket's lifetime is the smallest of several limits, and under TLS 1.3 each ticket also gets its
   own secret, derived from a nonce taken from conn->tickets_sent. That counter drives the sending
   loop too, so it must go up once per ticket. On the client a ticket is stored in
   conn->client_ticket before the application's callback receives the serialized session. */
#define ONE_SEC_IN_NANOS 1000000000ULL
#define TICKET_NEW 2
#define TLS_NEW_SESSION_TICKET 4
/* Two bytes hold any 16-bit ticket count, which is what the nonce is made from. */
#define TICKET_NONCE_LEN 2
#define TICKET_AGE_ADD_LEN 4
#define TLS13_NST_OVERHEAD 112

/* Compares in 64 bits and cuts only the result, so a large value does not wrap to a small one:
   5,000,000,000 and 6,000,000,000 give 4,294,967,295. */
static uint32_t min_u32(uint64_t a, uint64_t b)
{
    uint64_t m = a < b ? a : b;
    return m > UINT32_MAX ? UINT32_MAX : (uint32_t) m;
}

/* Gives the lifetime in whole seconds, starting from what is left of the ticket key's life and
   lowering it with each further limit. It fails if the key is past its life or the clock stands
   before its introduction. */
int vrix_generate_ticket_lifetime(struct vrix_connection *conn, uint64_t key_intro_time, uint32_t *lifetime)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(lifetime);
    struct vrix_config *config = conn->config;
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(config, &now));
    /* The unsigned subtraction below would wrap to a huge age if the clock were behind. */
    VRIX_ENSURE(now >= key_intro_time, VRIX_ERR_SAFETY);
    const uint64_t key_age = now - key_intro_time;
    const uint64_t key_lifetime = config->encrypt_decrypt_key_lifetime_in_nanos + config->decrypt_key_lifetime_in_nanos;
    /* A sum smaller than one of its parts shows that the 64-bit addition wrapped. */
    VRIX_ENSURE(key_lifetime >= config->encrypt_decrypt_key_lifetime_in_nanos, VRIX_ERR_INTEGER_OVERFLOW);
    VRIX_ENSURE(key_age <= key_lifetime, VRIX_ERR_SAFETY);
    /* A key usable for 15 hours in all and now one hour old has 50,400 seconds left. With a
       session state lifetime of 54,000 seconds, the result is 50,400. */
    uint32_t result = min_u32((key_lifetime - key_age) / ONE_SEC_IN_NANOS,
                              config->session_state_lifetime_in_nanos / ONE_SEC_IN_NANOS);
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        /* Under TLS 1.3 the limit on the server's keying material applies as well, already in
           seconds. */
        result = min_u32(result, conn->server_keying_material_lifetime);
        const struct vrix_psk *psk = conn->psk_params.chosen_psk;
        if (psk != NULL && psk->type == VRIX_PSK_TYPE_RESUMPTION) {
            /* A ticket may not outlive the keying material it resumes; an external key has no
             * such end. */
            VRIX_ENSURE(psk->keying_material_expiration > now, VRIX_ERR_SAFETY);
            /* Cannot wrap, since the check above requires an expiration later than now. Less than
               a second left rounds down to 0. */
            result = min_u32(result, (psk->keying_material_expiration - now) / ONE_SEC_IN_NANOS);
        }
    }
    *lifetime = min_u32(result, VRIX_TLS13_MAX_TICKET_LIFETIME);
    return 0;
}

/* Reads the four random bytes as a big-endian number: 01 02 03 04 gives 0x01020304. */
int vrix_generate_ticket_age_add(struct vrix_blob *random_data, uint32_t *ticket_age_add)
{
    VRIX_ENSURE_REF(random_data);
    VRIX_ENSURE_REF(ticket_age_add);
    VRIX_ENSURE(random_data->size == TICKET_AGE_ADD_LEN && random_data->data != NULL, VRIX_ERR_SAFETY);
    const uint8_t *b = random_data->data;
    *ticket_age_add = (uint32_t) b[0] << 24 | (uint32_t) b[1] << 16 | (uint32_t) b[2] << 8 | b[3];
    return 0;
}

/* Writes the count in big-endian order, so 258 becomes 01 02. */
int vrix_generate_ticket_nonce(uint16_t value, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(output);
    VRIX_ENSURE(output->size == TICKET_NONCE_LEN && output->data != NULL, VRIX_ERR_SAFETY);
    output->data[0] = (uint8_t) (value >> 8);
    output->data[1] = (uint8_t) value;
    return 0;
}

/* Derives the ticket's secret from the resumption master secret and the nonce. Server and client
   both use it, and with the same nonce they reach the same secret. output is resized here and its
   memory belongs to the caller. */
int vrix_generate_session_secret(struct vrix_connection *conn, struct vrix_blob *nonce, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(nonce);
    VRIX_ENSURE_REF(output);
    struct vrix_tls13_keys keys = { 0 };
    int result = vrix_tls13_keys_from_conn(&keys, conn);
    if (result == 0) {
        struct vrix_blob master = { .data = conn->secrets.resumption_master_secret, .size = keys.size };
        result = vrix_realloc(output, keys.size);
        if (result == 0) {
            result = vrix_tls13_derive_session_ticket_secret(&keys, &master, nonce, output);
        }
    }
    /* Freeing the keys may itself set vrix_errno, so the cause of an earlier failure is saved and
       put back. */
    int saved = vrix_errno;
    vrix_tls13_keys_free(&keys);
    vrix_errno = saved;
    return result;
}

/* Fills ticket and lifetime_hint for TLS 1.2, or fails when no ticket is due or no key can encrypt
   one. The caller treats failure as having no ticket. */
int vrix_server_nst_write(struct vrix_connection *conn, uint32_t *lifetime_hint, struct vrix_stuffer *ticket)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(lifetime_hint);
    VRIX_ENSURE_REF(ticket);
    VRIX_ENSURE(conn->config->use_tickets && conn->session_ticket_status == TICKET_NEW, VRIX_ERR_SENDING_NST);
    const struct vrix_ticket_key *key = vrix_get_ticket_encrypt_decrypt_key(conn->config);
    VRIX_ENSURE(key != NULL, VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    VRIX_GUARD(vrix_generate_ticket_lifetime(conn, key->intro_timestamp, lifetime_hint));
    return vrix_resume_encrypt_session_ticket(conn, key, ticket);
}

/* Writes a message in either case, because the ticket is first built in a buffer of its own. A
   failure there leaves nothing half written in handshake.io. */
int vrix_server_nst_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *out = &conn->handshake.io;
    uint8_t ticket_bytes[VRIX_TLS_SESSION_TICKET_EXT_DATA_LEN] = { 0 };
    struct vrix_blob ticket_blob = { .data = ticket_bytes, .size = sizeof(ticket_bytes) };
    struct vrix_stuffer ticket = { 0 };
    VRIX_GUARD(vrix_stuffer_init(&ticket, &ticket_blob));
    uint32_t lifetime = 0;
    if (vrix_server_nst_write(conn, &lifetime, &ticket) < 0) {
        /* No ticket this time: the handshake goes on with the empty one. */
        VRIX_GUARD(vrix_stuffer_write_uint32(out, 0));
        VRIX_GUARD(vrix_stuffer_write_uint16(out, 0));
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_write_uint32(out, lifetime));
    VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) ticket.write_cursor));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, ticket_bytes, ticket.write_cursor));
    /* Only a real ticket counts; the empty one above leaves the counter alone. */
    conn->tickets_sent++;
    return 0;
}

/* Hands the application the session a ticket resumes, as a blob it can restore later. */
static int call_ticket_callback(struct vrix_connection *conn, uint32_t lifetime)
{
    if (conn->config->session_ticket_cb == NULL) {
        return 0;
    }
    int length = vrix_connection_get_session_length(conn);
    /* No session to hand over is not an error, so the callback is just skipped. */
    if (length <= 0) {
        return 0;
    }
    struct vrix_blob blob = { 0 };
    VRIX_GUARD(vrix_alloc(&blob, (uint32_t) length));
    int rc = vrix_connection_get_session(conn, blob.data, blob.size);
    if (rc > 0) {
        /* The data points into blob, which is freed below, so the callback must copy what it wants
           to keep. */
        struct vrix_session_ticket ticket = { .ticket_data = { .data = blob.data, .size = (uint32_t) rc },
                                              .session_lifetime = lifetime };
        vrix_session_ticket_fn cb = (vrix_session_ticket_fn) (void *) conn->config->session_ticket_cb;
        /* A negative return from the application fails the call as cancelled. */
        rc = cb(conn, conn->config->session_ticket_ctx, &ticket) < 0 ? -1 : 0;
        if (rc < 0) {
            vrix_errno = VRIX_ERR_CANCELLED;
        }
    }
    /* Keeps the error from the session export or the callback from being lost when the blob is
       freed. */
    int error = vrix_errno;
    (void) vrix_free(&blob);
    vrix_errno = error;
    return rc < 0 ? -1 : 0;
}

/* Replaces the stored ticket with the next length bytes of the message. Both callers have ruled
   out a length of zero. */
static int store_ticket(struct vrix_connection *conn, struct vrix_stuffer *in, uint16_t length)
{
    VRIX_GUARD(vrix_realloc(&conn->client_ticket, length));
    VRIX_ENSURE(vrix_stuffer_read_bytes(in, conn->client_ticket.data, length) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

/* Reads the TLS 1.2 message: lifetime hint, length, ticket. */
int vrix_server_nst_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    struct vrix_stuffer *in = &conn->handshake.io;
    uint32_t hint = 0;
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint32(in, &hint) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Must match exactly, since nothing follows the ticket in this form of the message. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == length, VRIX_ERR_BAD_MESSAGE);
    conn->ticket_lifetime_hint = hint;
    if (length == 0) {
        /* An empty ticket is how vrix_server_nst_send says it has none. The ticket already stored
           is left in place and the callback is not called. */
        return 0;
    }
    VRIX_GUARD(store_ticket(conn, in, length));
    return call_ticket_callback(conn, hint);
}

/* Decides whether this connection sends TLS 1.3 tickets at all: a server with tickets enabled and
   client authentication off. QUIC additionally needs the PSK mode with a Diffie-Hellman exchange. */
static bool tls13_tickets_wanted(struct vrix_connection *conn)
{
    if (conn->mode != VRIX_SERVER || conn->config == NULL || !conn->config->use_tickets) {
        return false;
    }
    if (vrix_connection_is_client_auth_enabled(conn)) {
        return false;
    }
    const bool quic = conn->quic_enabled || conn->config->quic_enabled;
    return !quic || conn->psk_params.psk_ke_mode == VRIX_PSK_DHE_KE;
}

/* One NewSessionTicket: the ticket seals the session state under a secret of its own, derived
 * from the resumption master secret and the ticket's nonce (the count of tickets sent so far). */
int vrix_tls13_server_nst_write(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(conn->mode == VRIX_SERVER && conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_SENDING_NST);
    /* Resumption must not start from keying material that has expired, so this comes before any
       work on the ticket. */
    VRIX_GUARD(vrix_psk_validate_keying_material(conn));
    const struct vrix_ticket_key *key = vrix_get_ticket_encrypt_decrypt_key(conn->config);
    VRIX_ENSURE(key != NULL, VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    uint32_t lifetime = 0;
    VRIX_GUARD(vrix_generate_ticket_lifetime(conn, key->intro_timestamp, &lifetime));

    uint8_t age_add_bytes[TICKET_AGE_ADD_LEN] = { 0 };
    struct vrix_blob age_add_blob = { .data = age_add_bytes, .size = sizeof(age_add_bytes) };
    /* A fresh random value for each ticket masks the ticket age that the client later reports. */
    VRIX_GUARD(vrix_get_private_random_data(&age_add_blob));
    VRIX_GUARD(vrix_generate_ticket_age_add(&age_add_blob, &conn->ticket_age_add));

    uint8_t nonce_bytes[TICKET_NONCE_LEN] = { 0 };
    struct vrix_blob nonce = { .data = nonce_bytes, .size = sizeof(nonce_bytes) };
    /* The counter gives each ticket of the connection a different nonce and so a different secret.
       It is raised only at the end, after the nonce has been used. */
    VRIX_GUARD(vrix_generate_ticket_nonce(conn->tickets_sent, &nonce));
    VRIX_GUARD(vrix_generate_session_secret(conn, &nonce, &conn->tls13_ticket_session_secret));

    VRIX_GUARD(vrix_handshake_write_header(out, TLS_NEW_SESSION_TICKET));
    VRIX_GUARD(vrix_stuffer_write_uint32(out, lifetime));
    VRIX_GUARD(vrix_stuffer_write_uint32(out, conn->ticket_age_add));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, TICKET_NONCE_LEN));
    VRIX_GUARD(vrix_stuffer_write(out, &nonce));
    struct vrix_stuffer_reservation ticket_length = { 0 };
    /* The ticket's size is known only after encryption, so two bytes are held back and filled in
       once the ticket stands behind them. */
    VRIX_GUARD(vrix_stuffer_reserve_uint16(out, &ticket_length));
    VRIX_GUARD(vrix_resume_encrypt_session_ticket(conn, key, out));
    VRIX_GUARD(vrix_stuffer_write_vector_size(&ticket_length));
    VRIX_GUARD(vrix_extension_list_send(VRIX_EXTENSIONS_NST, conn, out));
    /* Closes the message that the header call opened, so it must follow the last extension. */
    VRIX_GUARD(vrix_handshake_finish_header(out));
    /* The secret is in the ticket now; the connection need not keep it. */
    VRIX_GUARD(vrix_free(&conn->tls13_ticket_session_secret));
    /* A counter that wrapped to 0 would repeat nonces already used on this connection. */
    VRIX_ENSURE(conn->tickets_sent < UINT16_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    conn->tickets_sent++;
    return 0;
}

/* Sends tickets until tickets_sent reaches tickets_to_send. It can be called again, and goes on
   from the counter. */
int vrix_tls13_server_nst_send(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    VRIX_ENSURE(conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_SAFETY);
    *blocked = VRIX_NOT_BLOCKED;
    if (!tls13_tickets_wanted(conn)) {
        return 0;
    }
    if (conn->tickets_sent == conn->tickets_to_send) {
        /* With all tickets out, the handshake buffer has no more use here and its memory is given
           back. */
        return vrix_stuffer_resize(&conn->handshake.io, 0);
    }
    const struct vrix_psk *psk = conn->psk_params.chosen_psk;
    if (psk != NULL && psk->type == VRIX_PSK_TYPE_RESUMPTION && psk->keying_material_expiration != 0) {
        uint64_t now = 0;
        /* The margin of one second avoids tickets with no life: with 0.5 seconds left the lifetime
           would round down to 0. A clock that cannot be read stops the tickets in the same way. */
        if (vrix_config_wall_clock(conn->config, &now) < 0 || now + ONE_SEC_IN_NANOS >= psk->keying_material_expiration) {
            /* No ticket may extend keying material that has run out. */
            conn->tickets_to_send = conn->tickets_sent;
            return 0;
        }
    }
    /* The loop tests for less-than, so without this check a count already past the target would go
       unnoticed. */
    VRIX_ENSURE(conn->tickets_sent <= conn->tickets_to_send, VRIX_ERR_INTEGER_OVERFLOW);
    while (conn->tickets_sent < conn->tickets_to_send) {
        /* Each round starts with an empty buffer, so that it holds one ticket message only. */
        VRIX_GUARD(vrix_stuffer_wipe(&conn->handshake.io));
        if (vrix_tls13_server_nst_write(conn, &conn->handshake.io) < 0) {
            /* A ticket that cannot be written stops the tickets for now, not the connection. */
            return vrix_stuffer_wipe(&conn->handshake.io);
        }
        VRIX_GUARD(vrix_post_handshake_write_records(conn, blocked));
    }
    return 0;
}

/* Reads one ticket on the client. The fixed fields and the ticket's length are checked before
   anything on the connection changes. */
int vrix_tls13_server_nst_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(conn->mode == VRIX_CLIENT && conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    if (!conn->config->use_tickets) {
        /* A client that does not use tickets accepts the message and ignores its content. */
        return 0;
    }
    uint32_t lifetime = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint32(in, &lifetime) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(lifetime <= VRIX_TLS13_MAX_TICKET_LIFETIME, VRIX_ERR_BAD_MESSAGE);
    if (lifetime == 0) {
        /* The server withdraws the ticket: nothing to keep. */
        return 0;
    }
    uint32_t age_add = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint32(in, &age_add) == 0, VRIX_ERR_BAD_MESSAGE);
    uint8_t nonce_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &nonce_len) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The nonce is a view into the message, so it must be used while those bytes are still in
       place. */
    struct vrix_blob nonce = { .data = vrix_stuffer_raw_read(in, nonce_len), .size = nonce_len };
    VRIX_ENSURE(nonce.data != NULL, VRIX_ERR_BAD_MESSAGE);
    uint16_t ticket_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &ticket_len) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(ticket_len > 0, VRIX_ERR_SAFETY);
    /* At least, not exactly, this many bytes: the extensions follow the ticket. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= ticket_len, VRIX_ERR_BAD_MESSAGE);

    conn->ticket_lifetime_hint = lifetime;
    conn->ticket_age_add = age_add;
    /* Must be done before the callback at the end, which hands over a session that needs this
       secret to be resumed. */
    VRIX_GUARD(vrix_generate_session_secret(conn, &nonce, &conn->tls13_ticket_session_secret));
    VRIX_GUARD(store_ticket(conn, in, ticket_len));
    VRIX_GUARD(vrix_extension_list_recv(VRIX_EXTENSIONS_NST, conn, in));
    /* The extensions end the message. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    /* Comes last, so the application is given a session only after the whole message has proved
       well formed. */
    return call_ticket_callback(conn, lifetime);
}
