/* The negotiate loop: reads and writes handshake messages through the record layer around the
 * message handlers, keeps the transcript and the position in the message sequence, and reports
 * blocking, completion and the handshake event. */
#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include "vrix/vrix_post_handshake.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_quic_support.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_socket.h"
#include "vrix/vrix_tls13.h"
#include "vrix/vrix_tls13_secrets.h"

/* The first four values are record types and the next three are handshake message types. 22
   appears in both groups, so a test for TLS_CERT_STATUS also has to check the record type. */
#define TLS_CHANGE_CIPHER_SPEC 20
#define TLS_ALERT 21
#define TLS_HANDSHAKE 22
#define TLS_APPLICATION_DATA 23
#define TLS_HELLO_REQUEST 0
#define TLS_CERTIFICATE_REQUEST 13
#define TLS_CERT_STATUS 22
/* The three-byte length field could announce almost 16 MB; this caps what
   handshake_message_process will gather for one message. */
#define MAX_HANDSHAKE_MESSAGE_LEN 65536
/* Relies on APPLICATION_DATA being the last value of the message enum. The tables below are sized
   by it. */
#define MESSAGE_COUNT (APPLICATION_DATA + 1)

/* What the sequence expects at one position. The writer is 'C' for client, 'S' for server or 'B'
   for both, and 'B' ends the negotiate loop. A change cipher spec has no handshake header, so its
   message type is 0 and is not compared. */
struct handshake_action {
    uint8_t record_type;
    uint8_t message_type;
    char writer;
};

/* Filled by position, unlike the tables below, so the names must stay in the order of the message
   enum. */
static const char *const message_names[MESSAGE_COUNT] = {
    "CLIENT_HELLO", "SERVER_HELLO", "SERVER_CERT", "SERVER_NEW_SESSION_TICKET", "SERVER_CERT_STATUS",
    "SERVER_KEY", "SERVER_CERT_REQ", "SERVER_HELLO_DONE", "CLIENT_CERT", "CLIENT_KEY",
    "CLIENT_CERT_VERIFY", "CLIENT_CHANGE_CIPHER_SPEC", "CLIENT_NPN", "CLIENT_FINISHED",
    "SERVER_CHANGE_CIPHER_SPEC", "SERVER_FINISHED", "ENCRYPTED_EXTENSIONS", "SERVER_CERT_VERIFY",
    "HELLO_RETRY_MSG", "END_OF_EARLY_DATA", "APPLICATION_DATA",
};

/* Messages not listed are left all zero. Their writer then matches neither side, so
   handshake_message_process refuses input at such a position. */
static const struct handshake_action state_machine[MESSAGE_COUNT] = {
    [CLIENT_HELLO] = { 22, 1, 'C' },
    [SERVER_HELLO] = { 22, 2, 'S' },
    [SERVER_CERT] = { 22, 11, 'S' },
    [SERVER_NEW_SESSION_TICKET] = { 22, 4, 'S' },
    [SERVER_CERT_STATUS] = { 22, 22, 'S' },
    [SERVER_KEY] = { 22, 12, 'S' },
    [SERVER_CERT_REQ] = { 22, 13, 'S' },
    [SERVER_HELLO_DONE] = { 22, 14, 'S' },
    [CLIENT_CERT] = { 22, 11, 'C' },
    [CLIENT_KEY] = { 22, 16, 'C' },
    [CLIENT_CERT_VERIFY] = { 22, 15, 'C' },
    [CLIENT_CHANGE_CIPHER_SPEC] = { 20, 0, 'C' },
    [CLIENT_NPN] = { 22, 67, 'C' },
    [CLIENT_FINISHED] = { 22, 20, 'C' },
    [SERVER_CHANGE_CIPHER_SPEC] = { 20, 0, 'S' },
    [SERVER_FINISHED] = { 22, 20, 'S' },
    [APPLICATION_DATA] = { 23, 0, 'B' },
};

/* HELLO_RETRY_MSG has the same type as SERVER_HELLO because TLS 1.3 sends a retry request in the
   form of a ServerHello. */
static const struct handshake_action tls13_state_machine[MESSAGE_COUNT] = {
    [CLIENT_HELLO] = { 22, 1, 'C' },
    [SERVER_HELLO] = { 22, 2, 'S' },
    [SERVER_CERT] = { 22, 11, 'S' },
    [SERVER_CERT_REQ] = { 22, 13, 'S' },
    [CLIENT_CERT] = { 22, 11, 'C' },
    [CLIENT_CERT_VERIFY] = { 22, 15, 'C' },
    [CLIENT_CHANGE_CIPHER_SPEC] = { 20, 0, 'C' },
    [CLIENT_FINISHED] = { 22, 20, 'C' },
    [SERVER_CHANGE_CIPHER_SPEC] = { 20, 0, 'S' },
    [SERVER_FINISHED] = { 22, 20, 'S' },
    [ENCRYPTED_EXTENSIONS] = { 22, 8, 'S' },
    [SERVER_CERT_VERIFY] = { 22, 15, 'S' },
    [HELLO_RETRY_MSG] = { 22, 2, 'S' },
    [END_OF_EARLY_DATA] = { 22, 5, 'C' },
    [APPLICATION_DATA] = { 23, 0, 'B' },
};

/* Handlers whose messages are built elsewhere and not linked in yet. */
static int handler_unimplemented(struct vrix_connection *conn)
{
    (void) conn;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

/* Fills the APPLICATION_DATA slot of the handler choice. The negotiate loop stops at writer 'B'
   before it would call this. */
int vrix_always_fail_send(struct vrix_connection *conn)
{
    (void) conn;
    VRIX_BAIL(VRIX_ERR_HANDSHAKE_UNREACHABLE);
}

int vrix_always_fail_recv(struct vrix_connection *conn)
{
    (void) conn;
    VRIX_BAIL(VRIX_ERR_HANDSHAKE_UNREACHABLE);
}

/* [tls13][message][mode]; mode 0 server, 1 client. */
static vrix_handshake_handler handler_overrides[2][MESSAGE_COUNT][2];
static vrix_negotiate_clock_fn clock_override;

/* Picks the sending or the receiving handler by mode, where any mode other than VRIX_CLIENT counts
   as server. The tls13 argument matters only for messages that exist in both tables but are
   handled differently. */
static vrix_handshake_handler builtin_handler(bool tls13, message_type_t message, vrix_mode mode)
{
    bool client = mode == VRIX_CLIENT;
    switch (message) {
    case APPLICATION_DATA:
        return client ? vrix_always_fail_recv : vrix_always_fail_send;
    case CLIENT_CHANGE_CIPHER_SPEC:
        /* In TLS 1.3 this record exists for middlebox compatibility and switches no keys, so its
           receiver is not the one the older versions use. */
        if (tls13) {
            return client ? vrix_ccs_send : vrix_basic_ccs_recv;
        }
        return client ? vrix_ccs_send : vrix_client_ccs_recv;
    case SERVER_CHANGE_CIPHER_SPEC:
        if (tls13) {
            return client ? vrix_basic_ccs_recv : vrix_ccs_send;
        }
        return client ? vrix_server_ccs_recv : vrix_ccs_send;
    case CLIENT_HELLO:
        return client ? vrix_client_hello_send : vrix_establish_session;
    case CLIENT_KEY:
        return client ? vrix_client_key_send : vrix_client_key_recv;
    case SERVER_HELLO:
        return client ? vrix_server_hello_recv : vrix_server_hello_send;
    /* The client receives both forms with one handler, since they share a message type on the
       wire. */
    case HELLO_RETRY_MSG:
        return client ? vrix_server_hello_recv : vrix_server_hello_retry_send;
    case ENCRYPTED_EXTENSIONS:
        return client ? vrix_encrypted_extensions_recv : vrix_encrypted_extensions_send;
    case SERVER_CERT:
        return client ? vrix_server_cert_recv : vrix_server_cert_send;
    case SERVER_CERT_REQ:
        if (tls13) {
            return client ? vrix_tls13_cert_req_recv : vrix_tls13_cert_req_send;
        }
        return client ? vrix_cert_req_recv : vrix_cert_req_send;
    case SERVER_CERT_VERIFY:
        return client ? vrix_tls13_cert_verify_recv : vrix_tls13_cert_verify_send;
    case SERVER_KEY:
        return client ? vrix_server_key_recv : vrix_server_key_send;
    case SERVER_NEW_SESSION_TICKET:
        return client ? vrix_server_nst_recv : vrix_server_nst_send;
    case SERVER_CERT_STATUS:
        return client ? vrix_server_status_recv : vrix_server_status_send;
    case CLIENT_NPN:
        return client ? vrix_next_protocol_send : vrix_next_protocol_recv;
    case SERVER_HELLO_DONE:
        return client ? vrix_server_done_recv : vrix_server_done_send;
    case SERVER_FINISHED:
        if (tls13) {
            return client ? vrix_tls13_server_finished_recv : vrix_tls13_server_finished_send;
        }
        return client ? vrix_server_finished_recv : vrix_server_finished_send;
    case CLIENT_CERT:
        return client ? vrix_client_cert_send : vrix_client_cert_recv;
    case CLIENT_CERT_VERIFY:
        if (tls13) {
            return client ? vrix_tls13_cert_verify_send : vrix_tls13_cert_verify_recv;
        }
        return client ? vrix_client_cert_verify_send : vrix_client_cert_verify_recv;
    case CLIENT_FINISHED:
        if (tls13) {
            return client ? vrix_tls13_client_finished_send : vrix_tls13_client_finished_recv;
        }
        return client ? vrix_client_finished_send : vrix_client_finished_recv;
    case END_OF_EARLY_DATA:
        return client ? vrix_end_of_early_data_send : vrix_end_of_early_data_recv;
    default:
        return handler_unimplemented;
    }
}

static vrix_handshake_handler handler_for(bool tls13, message_type_t message, vrix_mode mode)
{
    /* An entry set by a test wins over the built-in handler. The message must be below
       MESSAGE_COUNT, as it indexes the table unchecked here. */
    vrix_handshake_handler h = handler_overrides[tls13 ? 1 : 0][message][mode == VRIX_CLIENT ? 1 : 0];
    return h != NULL ? h : builtin_handler(tls13, message, mode);
}

int vrix_handshake_test_set_handler(bool tls13, message_type_t message, int mode, vrix_handshake_handler handler)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    VRIX_ENSURE((unsigned) message < MESSAGE_COUNT, VRIX_ERR_SAFETY);
    VRIX_ENSURE(mode == VRIX_SERVER || mode == VRIX_CLIENT, VRIX_ERR_SAFETY);
    /* Storing null removes the override, because handler_for then falls back to the built-in
       choice. The table is shared by all connections in the process. */
    handler_overrides[tls13 ? 1 : 0][message][mode == VRIX_CLIENT ? 1 : 0] = handler;
    return 0;
}

int vrix_handshake_test_reset_handlers(void)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    memset(handler_overrides, 0, sizeof(handler_overrides));
    /* The replaced clock goes too, so one call undoes both kinds of test override. */
    clock_override = NULL;
    return 0;
}

int vrix_negotiate_test_set_clock(vrix_negotiate_clock_fn clock)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    clock_override = clock;
    return 0;
}

static int negotiate_clock(uint64_t *now)
{
    if (clock_override != NULL) {
        /* A failing test clock is reported as a safety error; the result of the default clock is
           passed on as it is. */
        VRIX_ENSURE(clock_override(NULL, now) >= 0, VRIX_ERR_SAFETY);
        return 0;
    }
    return vrix_default_monotonic_clock(NULL, now);
}

const char *vrix_handshake_message_name(message_type_t message)
{
    /* The unsigned cast makes negative values fail the same check as values past the end. */
    if ((unsigned) message >= MESSAGE_COUNT) {
        return NULL;
    }
    return message_names[message];
}

static bool is_tls13(const struct vrix_connection *conn)
{
    /* Looks at the chosen state machine and not at a protocol version, so a client that has
       offered TLS 1.3 still gets false here until the machine is switched. */
    return conn->handshake.state_machine == VRIX_STATE_MACHINE_TLS13;
}

/* The returned entry describes the position at the time of the call. After message_number, the
   handshake type or the state machine changes it has to be fetched again. */
static const struct handshake_action *active_state(const struct vrix_connection *conn)
{
    const struct handshake_action *table = is_tls13(conn) ? tls13_state_machine : state_machine;
    return &table[vrix_conn_get_current_message_type(conn)];
}

static vrix_handshake_handler active_handler(const struct vrix_connection *conn)
{
    return handler_for(is_tls13(conn), vrix_conn_get_current_message_type(conn), conn->mode);
}

static char this_writer(const struct vrix_connection *conn)
{
    return conn->mode == VRIX_CLIENT ? 'C' : 'S';
}

static int checkpoint(struct vrix_connection *conn, const char *name)
{
    return vrix_event_checkpoint_send(conn, name, (uint8_t) conn->mode);
}

static int active_checkpoint(struct vrix_connection *conn)
{
    return checkpoint(conn, message_names[vrix_conn_get_current_message_type(conn)]);
}

int vrix_handshake_validate(const struct vrix_handshake *handshake)
{
    VRIX_ENSURE_REF(handshake);
    return 0;
}

bool vrix_connection_handshake_complete(struct vrix_connection *conn)
{
    return vrix_handshake_is_complete(conn);
}

const char *vrix_connection_get_last_message_name(struct vrix_connection *conn)
{
    if (conn == NULL) {
        vrix_raise_at(VRIX_ERR_NULL, VRIX_LOCATION);
        return NULL;
    }
    return message_names[vrix_conn_get_current_message_type(conn)];
}

/* Hashes the whole message, header included, whatever the read cursor says. It must run before the
   buffer is wiped. */
static int add_to_transcript(struct vrix_connection *conn, struct vrix_stuffer *io)
{
    struct vrix_blob data = { .data = io->blob.data, .size = io->write_cursor };
    return vrix_conn_update_handshake_hashes(conn, &data);
}

/* Callers run this once the message is in the transcript, because TLS 1.3 secrets are derived from
   the transcript hash, and before advance_message, while the position still names the message just
   finished. Secrets are updated before the key schedule. */
static int tls13_message_done(struct vrix_connection *conn)
{
    if (!is_tls13(conn)) {
        return 0;
    }
    VRIX_GUARD(vrix_tls13_secrets_update(conn));
    VRIX_GUARD(vrix_tls13_key_schedule_update(conn));
    return 0;
}

static int advance_message(struct vrix_connection *conn)
{
    /* Taken before the position moves, since the corking below needs to know whose turn has just
       ended. */
    char previous_writer = active_state(conn)->writer;
    conn->handshake.message_number++;
    if (is_tls13(conn)) {
        const struct handshake_action *next = active_state(conn);
        /* A TLS 1.3 peer need not send its change cipher spec, so its slot is stepped over and not
           waited for. If the record does come, handshake_read_io accepts it at whatever position
           is current. */
        if (next->record_type == TLS_CHANGE_CIPHER_SPEC && next->writer != this_writer(conn)) {
            conn->handshake.message_number++;
        }
    }
    /* With corked I/O our consecutive messages leave together; the socket is uncorked when the
     * turn passes from us to the peer (the peer's turn ending leaves it as it is: uncorked
     * already). A socket the application corked itself is left alone. */
    char writer = active_state(conn)->writer;
    char us = this_writer(conn);
    /* For a server, going from 'C' to 'S' corks, going from 'S' to 'C' or 'B' uncorks, and going
       from 'C' to 'B' does neither. */
    if (conn->corked_io && conn->managed_send_io && writer != previous_writer
            && (writer == us || previous_writer == us) && vrix_socket_was_corked(conn) <= 0) {
        if (writer == us) {
            VRIX_GUARD(vrix_socket_write_cork(conn));
        } else {
            VRIX_GUARD(vrix_socket_write_uncork(conn));
        }
    }
    return 0;
}

/* Sends the record output; a peer that cannot take more yet is a blocked write. */
static int flush_output(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    return vrix_flush(conn, blocked);
}

/* Applies error blinding after a failed message and returns -1 for the caller to pass on. The
   error code and debug info are put back so that the original failure is the one reported, and a
   local pointer is passed so the caller's own is not touched. */
static int blind(struct vrix_connection *conn)
{
    struct vrix_connection *c = conn;
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    (void) vrix_connection_apply_error_blinding(&c);
    vrix_errno = saved;
    _vrix_debug_info = info;
    return -1;
}

/* Adjusts the client's expected sequence to what the server chose to send. It runs before the
   message is matched against active_state, because the flags changed here decide which message is
   expected. */
static int client_auth_checks(struct vrix_connection *conn, uint8_t message_type)
{
    if (conn->mode != VRIX_CLIENT) {
        return 0;
    }
    vrix_cert_auth_type auth = VRIX_CERT_AUTH_NONE;
    VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &auth));
    /* With optional client auth the request decides the matter: its arrival sets CLIENT_AUTH. A
       client that has auth turned off refuses the request. */
    if (message_type == TLS_CERTIFICATE_REQUEST && auth != VRIX_CERT_AUTH_REQUIRED) {
        VRIX_ENSURE(auth != VRIX_CERT_AUTH_NONE, VRIX_ERR_UNEXPECTED_CERT_REQUEST);
        VRIX_ENSURE(vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE), VRIX_ERR_HANDSHAKE_STATE);
        VRIX_GUARD(vrix_handshake_type_set_flag(conn, CLIENT_AUTH));
    }
    /* A TLS 1.2 server may leave out the certificate status it agreed to send. If type 12 arrives
       where 22 was expected, the flag is dropped so that the sequence continues without the status
       message. */
    if (active_state(conn)->message_type == TLS_CERT_STATUS && active_state(conn)->record_type == TLS_HANDSHAKE
        && message_type != TLS_CERT_STATUS && !is_tls13(conn)) {
        VRIX_GUARD(vrix_handshake_type_unset_tls12_flag(conn, VRIX_HS_OCSP_STATUS));
    }
    return 0;
}

/* Whether reading this TLS 1.3 message changes the keys the peer's next records come under. */
static bool tls13_peer_keys_change_after(const struct vrix_connection *conn, message_type_t message)
{
    if (!is_tls13(conn)) {
        return false;
    }
    /* A client moves to the server's handshake keys after SERVER_HELLO and to its application keys
       after SERVER_FINISHED. A server moves to the client's handshake keys after END_OF_EARLY_DATA
       and to its application keys after CLIENT_FINISHED. */
    if (conn->mode == VRIX_CLIENT) {
        return message == SERVER_HELLO || message == SERVER_FINISHED;
    }
    return message == END_OF_EARLY_DATA || message == CLIENT_FINISHED;
}

/* Bytes of a handshake record that no message of the peer's turn can account for: past the
 * point where our turn begins they would be taken for our own message, and past a key change
 * they were protected with keys that no longer apply. */
static int refuse_unexpected(struct vrix_connection *conn)
{
    (void) vrix_queue_reader_unexpected_message_alert(conn);
    VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
}

/* Every message ends where its last field does: bytes its handler left unread are not part of
 * any field, and taking the message with them would accept what the peer never meant. */
static int message_consumed(struct vrix_connection *conn)
{
    if (vrix_stuffer_data_available(&conn->handshake.io) != 0) {
        vrix_raise_at(VRIX_ERR_BAD_MESSAGE, VRIX_LOCATION);
        return blind(conn);
    }
    return 0;
}

/* Takes handshake messages out of the current record until it is used up. One record may hold
   several messages, and one message may span several records, so handshake.io keeps a partial
   message between calls. Returning 0 means the record was used, not that a message was completed. */
static int handshake_message_process(struct vrix_connection *conn, uint8_t expected_type)
{
    struct vrix_stuffer *io = &conn->handshake.io;
    for (;;) {
        if (vrix_stuffer_data_available(&conn->in) == 0) {
            return vrix_record_wipe(conn);
        }
        /* Checked again for each message, because the one just processed may have passed the turn
           to us while the record still has bytes. */
        if (active_state(conn)->writer != (conn->mode == VRIX_CLIENT ? 'S' : 'C')) {
            return refuse_unexpected(conn);
        }
        /* The header itself may be split. With 1 byte held and 2 in the record, 3 are missing, so
           the 2 are stored and the next record supplies the last. */
        if (io->write_cursor < 4) {
            uint32_t missing = 4 - io->write_cursor;
            uint32_t have = vrix_stuffer_data_available(&conn->in);
            if (have < missing) {
                VRIX_GUARD(vrix_stuffer_copy(&conn->in, io, have));
                return vrix_record_wipe(conn);
            }
            VRIX_GUARD(vrix_stuffer_copy(&conn->in, io, missing));
        }
        uint8_t message_type = 0;
        uint32_t length = 0;
        /* Rewinds so the header is parsed from the start again whenever another fragment has
           arrived. */
        VRIX_GUARD(vrix_stuffer_reread(io));
        VRIX_GUARD(vrix_handshake_parse_header(io, &message_type, &length));
        VRIX_ENSURE(length <= MAX_HANDSHAKE_MESSAGE_LEN, VRIX_ERR_BAD_MESSAGE);
        /* For a 300-byte body with the write cursor at 104, body_have is 100 and take is 200. If
           the record holds only 150, those are copied and the message stays incomplete. Since no
           pass takes more than the length asks for, the subtraction below cannot wrap. */
        uint32_t body_have = io->write_cursor - 4;
        uint32_t take = length - body_have;
        uint32_t avail = vrix_stuffer_data_available(&conn->in);
        if (take > avail) {
            take = avail;
        }
        VRIX_GUARD(vrix_stuffer_copy(&conn->in, io, take));
        if (io->write_cursor - 4 < length) {
            VRIX_GUARD(vrix_stuffer_reread(io));
            return vrix_record_wipe(conn);
        }
        VRIX_GUARD(client_auth_checks(conn, message_type));
        /* A HelloRequest is dropped without entering the transcript or moving the position, and
           the loop goes on with whatever follows it in the record. */
        if (message_type == TLS_HELLO_REQUEST) {
            VRIX_ENSURE(conn->mode == VRIX_CLIENT && !is_tls13(conn) && length == 0, VRIX_ERR_BAD_MESSAGE);
            VRIX_GUARD(vrix_stuffer_wipe(io));
            continue;
        }
        const struct handshake_action *state = active_state(conn);
        /* Reports a missing certificate request with its own error, ahead of the general mismatch
           check below. */
        VRIX_ENSURE(message_type == TLS_CERTIFICATE_REQUEST || state->message_type != TLS_CERTIFICATE_REQUEST
                            || state->record_type != TLS_HANDSHAKE,
                    VRIX_ERR_MISSING_CERT_REQUEST);
        VRIX_ENSURE(state->record_type == expected_type && state->message_type == message_type
                            && state->writer != this_writer(conn),
                    VRIX_ERR_BAD_MESSAGE);
        /* A handler waiting for asynchronous work also leaves here, with the message still in io.
           read_step then marks the handshake paused, and resume_step calls the handler again. */
        if (active_handler(conn)(conn) < 0) {
            return blind(conn);
        }
        VRIX_GUARD(message_consumed(conn));
        VRIX_GUARD(active_checkpoint(conn));
        VRIX_GUARD(add_to_transcript(conn, io));
        VRIX_GUARD(vrix_stuffer_wipe(io));
        /* Worked out before advance_message, while the position still names the message just read. */
        bool keys_change = tls13_peer_keys_change_after(conn, vrix_conn_get_current_message_type(conn));
        VRIX_GUARD(tls13_message_done(conn));
        VRIX_GUARD(advance_message(conn));
        if (keys_change && vrix_stuffer_data_available(&conn->in) > 0) {
            return refuse_unexpected(conn);
        }
    }
}

/* Application data during the handshake: early data the application reads through
 * vrix_recv_early_data, which this leaves decrypted in the record input; anything else is out of
 * place. Renegotiation is not wired to the loop yet. */
static int app_data_recv(struct vrix_connection *conn)
{
    /* Both outcomes are errors. For expected early data the record is not wiped, and blocked_exit
       turns the error into VRIX_BLOCKED_ON_EARLY_DATA for the application. */
    if (vrix_connection_early_data_is_expected(conn)) {
        VRIX_GUARD(vrix_early_data_validate_recv(conn));
        VRIX_BAIL(VRIX_ERR_EARLY_DATA_BLOCKED);
    }
    VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
}

/* A record the server could not decrypt while rejected early data may still be arriving: count it
 * against the early-data limit and drop it. */
static int skip_early_data_record(struct vrix_connection *conn)
{
    /* Rewinds first, so that bytes already read by the decryption attempt count against the limit
       as well. */
    VRIX_GUARD(vrix_stuffer_reread(&conn->in));
    VRIX_GUARD(vrix_early_data_count_skipped_record(conn, vrix_stuffer_data_available(&conn->in)));
    return vrix_record_wipe(conn);
}

/* An SSLv2-form ClientHello: the transcript takes the message type and version from the record
 * header, then the body. */
static int sslv2_client_hello_recv(struct vrix_connection *conn, uint8_t message_type)
{
    VRIX_ENSURE(message_type == 1 && vrix_conn_get_current_message_type(conn) == CLIENT_HELLO
                        && active_state(conn)->writer != this_writer(conn),
                VRIX_ERR_BAD_MESSAGE);
    /* The first two header bytes are skipped and three are hashed, so five must be present. */
    VRIX_ENSURE(conn->header_in.write_cursor >= 5, VRIX_ERR_SAFETY);
    struct vrix_blob header = { .data = conn->header_in.blob.data + 2, .size = 3 };
    VRIX_GUARD(vrix_conn_update_handshake_hashes(conn, &header));
    uint32_t length = vrix_stuffer_data_available(&conn->in);
    struct vrix_blob body = { .data = conn->in.blob.data + conn->in.read_cursor, .size = length };
    /* Hashed straight from the record, because this form has no four-byte handshake header and so
       does not go through add_to_transcript. */
    VRIX_GUARD(vrix_conn_update_handshake_hashes(conn, &body));
    struct vrix_stuffer *io = &conn->handshake.io;
    VRIX_GUARD(vrix_stuffer_copy(&conn->in, io, length));
    conn->client_hello.sslv2 = 1;
    int r = active_handler(conn)(conn);
    /* Both buffers are wiped whether or not the handler succeeded, so its error is kept across the
       wipes. */
    int saved = vrix_errno;
    VRIX_GUARD(vrix_stuffer_wipe(io));
    VRIX_GUARD(vrix_record_wipe(conn));
    if (r < 0) {
        vrix_errno = saved;
        return blind(conn);
    }
    return advance_message(conn);
}

/* Our client has offered TLS 1.3 and waits for the ServerHello (or a HelloRetryRequest): the
 * version, and with it the state machine, is not settled yet. */
static bool client_awaits_tls13_server_hello(const struct vrix_connection *conn)
{
    return conn->mode == VRIX_CLIENT && !is_tls13(conn) && conn->client_protocol_version >= VRIX_TLS13
            && vrix_conn_get_current_message_type(conn) == SERVER_HELLO;
}

/* Reads one record and dispatches on its type. Success may mean that a record was dropped or that
   only part of a message came in; the negotiate loop simply calls again while it is still the
   peer's turn. */
static int handshake_read_io(struct vrix_connection *conn)
{
    uint8_t record_type = 0;
    int is_sslv2 = 0;
    if (conn->quic_enabled) {
        /* QUIC hands over one bare handshake message at a time. */
        uint8_t message_type = 0;
        VRIX_GUARD(vrix_quic_read_handshake_message(conn, &message_type));
        record_type = TLS_HANDSHAKE;
    } else if (vrix_read_full_record(conn, &record_type, &is_sslv2) < 0) {
        /* Failed trial decryption is no handshake failure here: the record is counted and dropped,
           and the loop reads the next one. */
        if (vrix_errno == VRIX_ERR_EARLY_DATA_TRIAL_DECRYPT) {
            return skip_early_data_record(conn);
        }
        return -1;
    }
    VRIX_GUARD(checkpoint(conn, "RECORD_READ"));
    /* For an SSLv2 record the record_type variable holds the message type instead. */
    if (is_sslv2) {
        return sslv2_client_hello_recv(conn, record_type);
    }
    switch (record_type) {
    case TLS_CHANGE_CIPHER_SPEC: {
        const struct handshake_action *state = active_state(conn);
        if (client_awaits_tls13_server_hello(conn)) {
            /* A middlebox-compatibility record may come before the ServerHello that settles the
             * version: one byte of value 1 is dropped; anything else is refused. */
            uint8_t value = 0;
            VRIX_ENSURE(vrix_stuffer_data_available(&conn->in) == 1, VRIX_ERR_BAD_MESSAGE);
            VRIX_GUARD(vrix_stuffer_read_uint8(&conn->in, &value));
            VRIX_ENSURE(value == 1, VRIX_ERR_BAD_MESSAGE);
            return vrix_record_wipe(conn);
        }
        /* Before TLS 1.3 the record is accepted only at its own place in the sequence, since it
           announces the switch of keys. In TLS 1.3 it may come at other positions. */
        if (!is_tls13(conn)) {
            VRIX_ENSURE(state->record_type == TLS_CHANGE_CIPHER_SPEC && state->writer != this_writer(conn),
                        VRIX_ERR_BAD_MESSAGE);
        }
        VRIX_ENSURE(vrix_stuffer_data_available(&conn->in) == 1, VRIX_ERR_BAD_MESSAGE);
        struct vrix_stuffer *io = &conn->handshake.io;
        /* Never in the middle of a handshake message. */
        if (io->write_cursor != 0) {
            return refuse_unexpected(conn);
        }
        VRIX_GUARD(vrix_stuffer_copy(&conn->in, io, 1));
        /* Chosen by the peer's role and not through active_handler, because in TLS 1.3 the current
           position may be on another message. */
        message_type_t peer_ccs = conn->mode == VRIX_CLIENT ? SERVER_CHANGE_CIPHER_SPEC : CLIENT_CHANGE_CIPHER_SPEC;
        int r = handler_for(is_tls13(conn), peer_ccs, conn->mode)(conn);
        if (r < 0) {
            return blind(conn);
        }
        VRIX_GUARD(vrix_stuffer_wipe(io));
        VRIX_GUARD(vrix_record_wipe(conn));
        /* Fetched again after the handler. The position moves only if it was waiting for this
           record; a TLS 1.3 record that came between messages leaves it alone. */
        state = active_state(conn);
        if (state->record_type == TLS_CHANGE_CIPHER_SPEC && state->writer != this_writer(conn)) {
            VRIX_GUARD(advance_message(conn));
        }
        return 0;
    }
    case TLS_ALERT:
        VRIX_GUARD(vrix_process_alert_fragment(conn));
        /* An alert the connection survives may still not come inside a handshake message. */
        if (conn->handshake.io.write_cursor != 0) {
            return refuse_unexpected(conn);
        }
        return vrix_record_wipe(conn);
    case TLS_HANDSHAKE:
        /* An empty handshake record would bring the handshake no further, so it is refused. */
        VRIX_ENSURE(vrix_stuffer_data_available(&conn->in) > 0, VRIX_ERR_BAD_MESSAGE);
        return handshake_message_process(conn, TLS_HANDSHAKE);
    case TLS_APPLICATION_DATA:
        /* Early data neither: a handshake message split over records is not interleaved. */
        if (conn->handshake.io.write_cursor != 0) {
            return refuse_unexpected(conn);
        }
        return app_data_recv(conn);
    default:
        VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
    }
}

/* Turns the message in handshake.io into records. The read cursor marks how much has already been
   written, so a call after a blocked flush carries on from there and repeats nothing. */
static int handshake_message_send(struct vrix_connection *conn, uint8_t content_type, vrix_blocked_status *blocked)
{
    struct vrix_stuffer *io = &conn->handshake.io;
    /* QUIC carries the bare message, so no record is built around it. */
    if (conn->quic_enabled && vrix_stuffer_data_available(io) > 0) {
        VRIX_GUARD(vrix_quic_write_handshake_message(conn));
        return flush_output(conn, blocked);
    }
    /* The records of one flight gather in the output and leave together when the turn passes
     * to the peer (see negotiate_impl), one write instead of one per record. A record that would
     * not fit beside what is already queued sends that first, so the output never grows past
     * the one record it is sized for. */
    while (vrix_stuffer_data_available(io) > 0) {
        if (vrix_stuffer_data_available(&conn->out) > 0) {
            uint16_t max_payload = 0;
            VRIX_GUARD(vrix_record_max_write_payload_size(conn, &max_payload));
            uint32_t left = vrix_stuffer_data_available(io);
            uint16_t max_record = 0;
            /* Asks for room for the next record only. With 20000 bytes left and a payload limit of
               16384, the size is worked out for 16384, and the remaining 3616 are measured on the
               next pass. */
            VRIX_GUARD(vrix_record_max_write_size(conn, (uint16_t) (left < max_payload ? left : max_payload),
                                                  &max_record));
            if (vrix_stuffer_space_remaining(&conn->out) < max_record) {
                VRIX_GUARD(flush_output(conn, blocked));
            }
        }
        struct iovec iov = { .iov_base = io->blob.data, .iov_len = io->write_cursor };
        /* Set for this one call and put back before the result is checked, so a failed write does
           not leave the connection's setting changed. */
        unsigned multirecord = conn->multirecord_send;
        conn->multirecord_send = 1;
        int written = vrix_record_writev(conn, content_type, &iov, 1, io->read_cursor, vrix_stuffer_data_available(io));
        conn->multirecord_send = multirecord;
        VRIX_GUARD(written);
        VRIX_GUARD(vrix_stuffer_skip_read(io, (uint32_t) written));
    }
    return 0;
}

/* Translates two blocking errors into their own status; for other errors the status the caller set
   beforehand stands. An asynchronous wait also sets paused, which sends the next negotiate call to
   resume_step. */
static int blocked_exit(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    if (vrix_errno == VRIX_ERR_EARLY_DATA_BLOCKED) {
        *blocked = VRIX_BLOCKED_ON_EARLY_DATA;
    } else if (vrix_errno == VRIX_ERR_ASYNC_BLOCKED) {
        *blocked = VRIX_BLOCKED_ON_APPLICATION_INPUT;
        conn->handshake.paused = 1;
    }
    return -1;
}

static bool error_is_blocked(void)
{
    return vrix_error_get_type(vrix_errno) == VRIX_ERROR_TYPE_BLOCKED;
}

static int delete_from_cache(struct vrix_connection *conn)
{
    /* A broken handshake must not be resumable. */
    if (conn->session_id_len > 0 && vrix_allowed_to_cache_connection(conn) > 0) {
        (void) conn->config->cache_delete(conn, conn->config->cache_delete_data, conn->session_id,
                                          conn->session_id_len);
    }
    return 0;
}

static int read_step(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    *blocked = VRIX_BLOCKED_ON_READ;
    if (handshake_read_io(conn) < 0) {
        /* A blocked read is only an interruption, so the session stays cached. After a real
           failure it is removed, with the error code kept across the application's cache callback. */
        if (!error_is_blocked()) {
            int saved = vrix_errno;
            delete_from_cache(conn);
            vrix_errno = saved;
        }
        return blocked_exit(conn, blocked);
    }
    return 0;
}

static int write_step_body(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    struct vrix_stuffer *io = &conn->handshake.io;
    const struct handshake_action *state = active_state(conn);
    /* Zero means this message has not been started. When a blocked send is retried the mark is
       above zero, so the handler does not run again and only the unsent rest goes out. */
    if (io->high_water_mark == 0) {
        if (state->record_type == TLS_HANDSHAKE) {
            VRIX_GUARD(vrix_handshake_write_header(io, state->message_type));
        }
        VRIX_GUARD(active_handler(conn)(conn));
        VRIX_GUARD(active_checkpoint(conn));
        if (state->record_type == TLS_HANDSHAKE) {
            VRIX_GUARD(vrix_handshake_finish_header(io));
        }
    }
    /* If this blocks, the message stays in io and the position does not move, so neither the
       transcript nor the keys have changed when the call is repeated. */
    VRIX_GUARD(handshake_message_send(conn, state->record_type, blocked));
    VRIX_GUARD(checkpoint(conn, "RECORD_WRITE"));
    /* A change cipher spec is not a handshake message and stays out of the transcript. */
    if (state->record_type == TLS_HANDSHAKE) {
        VRIX_GUARD(add_to_transcript(conn, io));
    }
    VRIX_GUARD(vrix_stuffer_wipe(io));
    /* Keys change only after the message's records have been written, so the message itself still
       goes out under the old ones. */
    VRIX_GUARD(tls13_message_done(conn));
    VRIX_GUARD(advance_message(conn));
    return 0;
}

static int write_step(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    *blocked = VRIX_BLOCKED_ON_WRITE;
    if (write_step_body(conn, blocked) == 0) {
        return 0;
    }
    if (error_is_blocked()) {
        return blocked_exit(conn, blocked);
    }
    /* The peer may have said why with an alert: its error replaces ours. A peer that stopped
     * taking our records may have left one; otherwise only input already there is read, since
     * waiting for an alert the peer has no reason to send would stall a blocking socket. */
    if (vrix_error_get_type(vrix_errno) != VRIX_ERROR_TYPE_IO && vrix_peek_buffered(conn) == 0
            && !vrix_socket_input_waiting(conn)) {
        return -1;
    }
    /* The write error is kept aside while reading. It is put back unless the read fails with
       VRIX_ERR_ALERT, even if the read succeeds. The separate status variable keeps the caller's
       status at VRIX_BLOCKED_ON_WRITE. */
    int saved_errno = errno;
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    vrix_blocked_status ignored = VRIX_NOT_BLOCKED;
    if (!(read_step(conn, &ignored) < 0 && vrix_errno == VRIX_ERR_ALERT)) {
        errno = saved_errno;
        vrix_errno = saved;
        _vrix_debug_info = info;
    }
    return -1;
}

/* Calls the handler of a paused message again and then does the steps the pause cut short. If the
   handler is still blocked, paused stays set and the next negotiate call comes back here. */
static int resume_step(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    struct vrix_stuffer *io = &conn->handshake.io;
    *blocked = VRIX_BLOCKED_ON_APPLICATION_INPUT;
    vrix_errno = 0;
    const struct handshake_action *state = active_state(conn);
    int r = active_handler(conn)(conn);
    if (r < 0 && error_is_blocked()) {
        return blocked_exit(conn, blocked);
    }
    conn->handshake.paused = 0;
    if (state->writer == this_writer(conn)) {
        if (r < 0) {
            return blocked_exit(conn, blocked);
        }
        /* Only the length is filled in here. The next pass of the loop enters write_step, which
           finds the message already built and sends it. */
        if (state->record_type == TLS_HANDSHAKE) {
            VRIX_GUARD(vrix_handshake_finish_header(io));
        }
        return 0;
    }
    if (r < 0) {
        int saved = vrix_errno;
        delete_from_cache(conn);
        vrix_errno = saved;
        blind(conn);
        return blocked_exit(conn, blocked);
    }
    /* From here on these are the steps that handshake_message_process takes after a handler
       succeeds, in the same order. */
    VRIX_GUARD(message_consumed(conn));
    VRIX_GUARD(add_to_transcript(conn, io));
    VRIX_GUARD(vrix_stuffer_wipe(io));
    VRIX_GUARD(tls13_message_done(conn));
    VRIX_GUARD(advance_message(conn));
    /* The record that held the paused message may contain more messages. They are handled now,
       before another record is read; an empty record is just wiped. */
    VRIX_GUARD(handshake_message_process(conn, TLS_HANDSHAKE));
    return 0;
}

static int negotiate_impl(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    /* Stops at the end of the sequence or on reaching end_of_messages, which is itself not
       processed. */
    while (active_state(conn)->writer != 'B'
           && vrix_conn_get_current_message_type(conn) != conn->handshake.end_of_messages) {
        /* Cleared on each pass, so the checks for a blocked error look at this step's failure and
           not at an older one. */
        errno = 0;
        vrix_errno = 0;
        /* Our queued records leave once the peer is to speak: the whole flight in one write. */
        if (active_state(conn)->writer != this_writer(conn)) {
            VRIX_GUARD(flush_output(conn, blocked));
        }
        VRIX_ENSURE(vrix_connection_check_io_status(conn, VRIX_IO_FULL_DUPLEX), VRIX_ERR_CLOSED);
        if (conn->handshake.paused) {
            VRIX_GUARD(resume_step(conn, blocked));
        } else if (active_state(conn)->writer == this_writer(conn)) {
            VRIX_GUARD(write_step(conn, blocked));
        } else {
            VRIX_GUARD(read_step(conn, blocked));
        }
    }
    /* The last message may have been ours, as with the client's Finished in TLS 1.3, and then it
       is still queued when the loop ends. */
    VRIX_GUARD(flush_output(conn, blocked));
    /* Skipped when the loop stopped early at end_of_messages: the handshake still needs its
       secrets and its message buffer then. */
    if (active_state(conn)->writer == 'B') {
        VRIX_GUARD(vrix_post_handshake_send(conn, blocked));
        if (is_tls13(conn)) {
            VRIX_GUARD(vrix_tls13_secrets_clean(conn));
        }
        VRIX_GUARD(vrix_stuffer_resize(&conn->handshake.io, 0));
    }
    *blocked = VRIX_NOT_BLOCKED;
    return 0;
}

/* Everything after the re-entry flag is set; the caller clears it whatever this returns. */
static int negotiate_guarded(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    uint64_t start = 0;
    VRIX_GUARD(negotiate_clock(&start));
    /* A handshake may take several calls, so the start is recorded only once. The duration adds up
       time spent inside the calls: runs of 3 and 2 units with a wait of 50 between them give 5. */
    if (conn->handshake_event.start == 0) {
        conn->handshake_event.start = start;
        VRIX_GUARD(checkpoint(conn, "NEGOTIATE_START"));
    }
    int result = negotiate_impl(conn, blocked);
    /* Buffer, clock and event calls follow, and each could replace the error, so it is saved here
       and restored just before returning. */
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    if (result < 0 && vrix_error_get_type(saved) != VRIX_ERROR_TYPE_BLOCKED) {
        /* The handshake is over: what it queued for the peer is void, only the alert will go. */
        (void) vrix_drop_unsent_records(conn);
    }
    VRIX_GUARD(vrix_connection_dynamic_free_in_buffer(conn));
    uint64_t end = 0;
    VRIX_GUARD(negotiate_clock(&end));
    conn->handshake_event.negotiate_duration += end - start;
    if (result == 0) {
        conn->handshake_event.end = end;
        if (conn->config != NULL) {
            VRIX_GUARD(vrix_event_handshake_populate(conn, &conn->handshake_event));
            VRIX_GUARD(vrix_event_handshake_send(conn, &conn->handshake_event));
        }
        VRIX_GUARD(checkpoint(conn, "NEGOTIATE_END"));
    } else if (vrix_error_get_type(saved) != VRIX_ERROR_TYPE_BLOCKED && conn->config != NULL) {
        conn->handshake_event.end = end;
        conn->handshake_event.error = saved;
        (void) vrix_event_handshake_populate(conn, &conn->handshake_event);
        (void) vrix_event_handshake_send(conn, &conn->handshake_event);
    }
    vrix_errno = saved;
    _vrix_debug_info = info;
    return result;
}

int vrix_negotiate(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    /* Keeps a callback that runs inside the handshake from starting a second negotiate on the same
       connection. */
    VRIX_ENSURE(!conn->negotiate_in_progress, VRIX_ERR_REENTRANCY);
    conn->negotiate_in_progress = 1;
    int result = negotiate_guarded(conn, blocked);
    conn->negotiate_in_progress = 0;
    return result;
}

/* Runs the handshake up to the given message without handling it. The limit lasts for this call
   only, so after a blocked return the caller has to pass it again; a plain vrix_negotiate would
   run on to the end. */
int vrix_negotiate_until_message(struct vrix_connection *conn, vrix_blocked_status *blocked, message_type_t end)
{
    VRIX_ENSURE_REF(conn);
    conn->handshake.end_of_messages = end;
    int result = vrix_negotiate(conn, blocked);
    conn->handshake.end_of_messages = APPLICATION_DATA;
    return result;
}
