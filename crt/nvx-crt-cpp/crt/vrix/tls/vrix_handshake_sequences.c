/* The message sequences of every handshake type, built from the rules that define them; the
 * active message of a connection is its type's row at its message number. */
#include <string.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"

/* TLS 1.2 type flags. */
#define T12_NEGOTIATED 1
/* These bits are the ones held in the connection's handshake_type, and some change meaning with
   the protocol version. The value 51 (1+2+16+32) is a full handshake with a server key message and
   certificate status in TLS 1.2, but one with a hello retry and middlebox compatibility in TLS
   1.3. */
#define T12_FULL_HANDSHAKE 2
#define T12_CLIENT_AUTH 4
#define T12_NO_CLIENT_CERT 8
#define T12_PFS 16
#define T12_OCSP_STATUS 32
#define T12_WITH_SESSION_TICKET 64
#define T12_WITH_NPN 128

/* TLS 1.3 type flags. */
#define T13_NEGOTIATED 1
#define T13_FULL_HANDSHAKE 2
#define T13_CLIENT_AUTH 4
#define T13_NO_CLIENT_CERT 8
#define T13_HELLO_RETRY_REQUEST 16
#define T13_MIDDLEBOX_COMPAT 32
#define T13_WITH_EARLY_DATA 64
#define T13_EARLY_CLIENT_CCS 128

/* Appends to an array the caller owns; n is both the number of messages so far and the next free
   index. */
struct row_builder {
    message_type_t *row;
    uint32_t n;
};

/* A message beyond the row's capacity is dropped without a report, so an overlong sequence is cut
   short rather than written past the array. */
static void add(struct row_builder *b, message_type_t m)
{
    if (b->n < VRIX_MAX_HANDSHAKE_MESSAGES) {
        b->row[b->n++] = m;
    }
}

static bool tls12_defined(uint32_t t)
{
    if (t == 0) {
        return true;
    }
    if (!(t & T12_NEGOTIATED)) {
        return false;
    }
    /* An abbreviated handshake has no certificate or key exchange messages, so just the ticket and
       NPN bits may join NEGOTIATED: 65 (1+64) is accepted, 17 (1+16) is not. */
    if (!(t & T12_FULL_HANDSHAKE)) {
        return (t & ~(uint32_t) (T12_NEGOTIATED | T12_WITH_SESSION_TICKET | T12_WITH_NPN)) == 0;
    }
    /* NO_CLIENT_CERT only beside CLIENT_AUTH. */
    return !((t & T12_NO_CLIENT_CERT) && !(t & T12_CLIENT_AUTH));
}

static void tls12_row(uint32_t t, struct row_builder *b)
{
    add(b, CLIENT_HELLO);
    add(b, SERVER_HELLO);
    if (t == 0) {
        return;
    }
    /* When resuming, the server finishes first and the client second; the full handshake below has
       the reverse order, which also moves the ticket message. */
    if (!(t & T12_FULL_HANDSHAKE)) {
        if (t & T12_WITH_SESSION_TICKET) {
            add(b, SERVER_NEW_SESSION_TICKET);
        }
        add(b, SERVER_CHANGE_CIPHER_SPEC);
        add(b, SERVER_FINISHED);
        add(b, CLIENT_CHANGE_CIPHER_SPEC);
        if (t & T12_WITH_NPN) {
            add(b, CLIENT_NPN);
        }
        add(b, CLIENT_FINISHED);
        add(b, APPLICATION_DATA);
        return;
    }
    /* Type 19 (1+2+16) gives certificate, server key and hello done at 2 to 4, client key at 5,
       the client's and then the server's cipher change and finished at 6 to 9, and application
       data at 10. */
    add(b, SERVER_CERT);
    if (t & T12_OCSP_STATUS) {
        add(b, SERVER_CERT_STATUS);
    }
    if (t & T12_PFS) {
        add(b, SERVER_KEY);
    }
    if (t & T12_CLIENT_AUTH) {
        add(b, SERVER_CERT_REQ);
    }
    add(b, SERVER_HELLO_DONE);
    if (t & T12_CLIENT_AUTH) {
        add(b, CLIENT_CERT);
    }
    add(b, CLIENT_KEY);
    /* A client without a certificate still sends its certificate message, but has no key to prove
       possession of, so the verify message is left out. */
    if ((t & T12_CLIENT_AUTH) && !(t & T12_NO_CLIENT_CERT)) {
        add(b, CLIENT_CERT_VERIFY);
    }
    add(b, CLIENT_CHANGE_CIPHER_SPEC);
    if (t & T12_WITH_NPN) {
        add(b, CLIENT_NPN);
    }
    add(b, CLIENT_FINISHED);
    if (t & T12_WITH_SESSION_TICKET) {
        add(b, SERVER_NEW_SESSION_TICKET);
    }
    add(b, SERVER_CHANGE_CIPHER_SPEC);
    add(b, SERVER_FINISHED);
    add(b, APPLICATION_DATA);
}

static bool tls13_defined(uint32_t t)
{
    if (!(t & T13_NEGOTIATED)) {
        /* Before negotiation just four values have a row: 0, 16 for a retry, 160 (32+128) for an
           early client cipher change, and 176 for both. */
        return t == 0 || t == 16 || t == 160 || t == 176;
    }
    bool full = t & T13_FULL_HANDSHAKE;
    if ((t & (T13_CLIENT_AUTH | T13_NO_CLIENT_CERT)) && !full) {
        return false;
    }
    if ((t & T13_NO_CLIENT_CERT) && !(t & T13_CLIENT_AUTH)) {
        return false;
    }
    /* Early data needs a pre-shared key, hence no full handshake, and it does not survive a hello
       retry. */
    if ((t & T13_WITH_EARLY_DATA) && (full || (t & T13_HELLO_RETRY_REQUEST))) {
        return false;
    }
    if ((t & T13_EARLY_CLIENT_CCS) && !(t & T13_MIDDLEBOX_COMPAT)) {
        return false;
    }
    return true;
}

static void tls13_row(uint32_t t, struct row_builder *b)
{
    if (!(t & T13_NEGOTIATED)) {
        add(b, CLIENT_HELLO);
        if (t & T13_EARLY_CLIENT_CCS) {
            add(b, CLIENT_CHANGE_CIPHER_SPEC);
        }
        add(b, (t & T13_HELLO_RETRY_REQUEST) ? HELLO_RETRY_MSG : SERVER_HELLO);
        return;
    }
    bool hrr = t & T13_HELLO_RETRY_REQUEST;
    bool mb = t & T13_MIDDLEBOX_COMPAT;
    bool early_ccs = t & T13_EARLY_CLIENT_CCS;
    add(b, CLIENT_HELLO);
    if (early_ccs) {
        add(b, CLIENT_CHANGE_CIPHER_SPEC);
    }
    /* The compatibility messages move with the retry. Type 35 (1+2+32) puts the server's cipher
       change at 2 and the client's at 7; type 51 adds a retry and puts them at 2 and 3, before the
       second client hello. */
    if (hrr) {
        add(b, HELLO_RETRY_MSG);
        if (mb) {
            add(b, SERVER_CHANGE_CIPHER_SPEC);
        }
        if (mb && !early_ccs) {
            add(b, CLIENT_CHANGE_CIPHER_SPEC);
        }
        add(b, CLIENT_HELLO);
    }
    add(b, SERVER_HELLO);
    if (mb && !hrr) {
        add(b, SERVER_CHANGE_CIPHER_SPEC);
    }
    add(b, ENCRYPTED_EXTENSIONS);
    if (t & T13_FULL_HANDSHAKE) {
        if (t & T13_CLIENT_AUTH) {
            add(b, SERVER_CERT_REQ);
        }
        add(b, SERVER_CERT);
        add(b, SERVER_CERT_VERIFY);
    }
    add(b, SERVER_FINISHED);
    if (mb && !hrr && !early_ccs) {
        add(b, CLIENT_CHANGE_CIPHER_SPEC);
    }
    if (t & T13_WITH_EARLY_DATA) {
        add(b, END_OF_EARLY_DATA);
    }
    if (t & T13_CLIENT_AUTH) {
        add(b, CLIENT_CERT);
        if (!(t & T13_NO_CLIENT_CERT)) {
            add(b, CLIENT_CERT_VERIFY);
        }
    }
    add(b, CLIENT_FINISHED);
    add(b, APPLICATION_DATA);
}

bool vrix_handshake_sequence(bool tls13, uint32_t handshake_type, message_type_t row[VRIX_MAX_HANDSHAKE_MESSAGES])
{
    /* Clearing first leaves value 0 in the slots after the last message, and in the entire row
       when the type is refused. */
    memset(row, 0, sizeof(message_type_t) * VRIX_MAX_HANDSHAKE_MESSAGES);
    handshake_type &= 0xFF;
    struct row_builder b = { .row = row, .n = 0 };
    if (tls13) {
        if (!tls13_defined(handshake_type)) {
            return false;
        }
        tls13_row(handshake_type, &b);
        return true;
    }
    if (!tls12_defined(handshake_type)) {
        return false;
    }
    tls12_row(handshake_type, &b);
    return true;
}

/* The row is rebuilt on each call, so the answer follows handshake_type as soon as a flag changes.
   A null connection or a message number outside the row reads as CLIENT_HELLO. */
message_type_t vrix_conn_get_current_message_type(const struct vrix_connection *conn)
{
    if (conn == NULL) {
        return CLIENT_HELLO;
    }
    int number = conn->handshake.message_number;
    if (number < 0 || number >= VRIX_MAX_HANDSHAKE_MESSAGES) {
        return CLIENT_HELLO;
    }
    message_type_t row[VRIX_MAX_HANDSHAKE_MESSAGES];
    (void) vrix_handshake_sequence(conn->handshake.state_machine == VRIX_STATE_MACHINE_TLS13,
                                   conn->handshake.handshake_type, row);
    return row[number];
}
