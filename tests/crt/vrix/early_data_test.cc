// Early data: the state machine, the limits, the server's decision with and without a callback,
// the record checks and the application calls' refusals.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_stuffer.h"

// Checks early data at two levels. The EarlyData tests write the fields of connections that have
// no socket and call single functions of the library, which reaches states and limits that a real
// handshake would seldom produce. The EarlyDataPair tests run a whole client and server against
// each other with a shared external PSK. Limits come from the PSKs that add_psk and give attach,
// while offered and at_message put a connection at the point of the handshake under test.
// Callbacks report through the global g_script, which a test has to reset before it relies on it.
#define ASSERT_VRIX_OK(expr) ASSERT_EQ((expr), 0) << vrix_strerror_name(vrix_errno)

namespace {

// Written straight into early_data_state and used as an index into the table of expected statuses,
// so the numbers have to agree with the library's own. Plain ints also allow values outside the
// range, such as 6 and -1.
enum : int { UNKNOWN = 0, REQUESTED = 1, NOT_REQUESTED = 2, ACCEPTED = 3, REJECTED = 4, ENDED = 5 };

// Looks a suite up by its two IANA bytes. An unknown pair fails the check and gives null. Callers
// cast the const away to store the result in a connection.
const vrix_cipher_suite *suite(uint8_t a, uint8_t b)
{
    const uint8_t iana[2] = { a, b };
    vrix_cipher_suite *s = nullptr;
    EXPECT_EQ(vrix_cipher_suite_from_iana(iana, 2, &s), 0);
    return s;
}

// Each test gets a new client and server that share one configuration, so a limit or callback set
// on it reaches both. Neither has a socket: a call that really tried to send or receive would
// fail.
class EarlyData : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        // The conditional at the end of the body picks which member is assigned, so one loop makes
        // both connections.
        for (vrix_mode mode : { VRIX_CLIENT, VRIX_SERVER }) {
            vrix_connection *c = vrix_connection_new(mode);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(vrix_connection_set_config(c, config), 0);
            (mode == VRIX_CLIENT ? client : server) = c;
        }
    }
    void TearDown() override
    {
        // Both connections go before the configuration they were given.
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Appends a PSK allowing `max` bytes of early data for TLS_AES_128_GCM_SHA256 and `alpn`.
    vrix_psk *add_psk(vrix_connection *conn, vrix_psk_type type, uint32_t max, const std::string &alpn = "",
                      const std::string &identity = "id")
    {
        // Built as a local first because the two PSK types reach the connection's list by
        // different routes below. The result points at the entry in that list, so a test can
        // change the PSK after it has been added.
        vrix_psk psk = {};
        EXPECT_EQ(vrix_psk_init(&psk, type), 0);
        EXPECT_EQ(vrix_psk_set_identity(&psk, (const uint8_t *) identity.data(), uint16_t(identity.size())), 0);
        // 32 bytes, the length of a SHA-256 hash, in line with the SHA-256 suite configured next.
        const uint8_t secret[32] = { 1, 2, 3 };
        EXPECT_EQ(vrix_psk_set_secret(&psk, secret, sizeof(secret)), 0);
        EXPECT_VRIX_OK(vrix_psk_configure_early_data(&psk, max, 0x13, 0x01));
        // An empty `alpn` leaves the PSK without a protocol, which is a case of its own in the
        // validity check. With \"h2\" the stored size is 3.
        if (!alpn.empty()) {
            // Stored with its terminating zero.
            EXPECT_VRIX_OK(vrix_psk_set_application_protocol(&psk, (const uint8_t *) alpn.c_str(),
                                                             uint8_t(alpn.size() + 1)));
        }
        if (type == VRIX_PSK_TYPE_RESUMPTION) {
            // Resumption PSKs come from saved sessions, not from the application.
            vrix_psk *slot = nullptr;
            // The struct is copied as it is into the new slot, so the slot takes over its
            // allocated memory. That is why the local is not wiped on this path; wiping it would
            // free what the list now points to.
            EXPECT_EQ(vrix_array_pushback(&conn->psk_params.psk_list, (void **) &slot), 0);
            *slot = psk;
            // Normally recorded when a PSK is appended; that call is bypassed here, so it is set
            // by hand.
            conn->psk_params.type = VRIX_PSK_TYPE_RESUMPTION;
            return slot;
        }
        EXPECT_VRIX_OK(vrix_connection_append_psk(conn, &psk));
        // On this path the local still owns its memory after the append and has to release it.
        EXPECT_EQ(vrix_psk_wipe(&psk), 0);
        void *last = nullptr;
        // Finds the entry just appended, since the caller needs the connection's PSK and not the
        // local that was wiped.
        EXPECT_EQ(vrix_array_get(&conn->psk_params.psk_list, conn->psk_params.psk_list.num_elements - 1, &last), 0);
        return static_cast<vrix_psk *>(last);
    }

    // A server that has just read a ClientHello offering early data under `psk`.
    void offered(vrix_psk *psk, const char *negotiated_alpn = "")
    {
        // Version and suite are the ones add_psk configures, and wire index 0 means the first
        // identity the client offered. Early data is thus valid by default, and a test breaks one
        // condition at a time.
        server->actual_protocol_version = VRIX_TLS13;
        server->secure->cipher_suite = (vrix_cipher_suite *) suite(0x13, 0x01);
        server->psk_params.chosen_psk = psk;
        server->psk_params.chosen_psk_wire_index = 0;
        snprintf(server->application_protocol, sizeof(server->application_protocol), "%s", negotiated_alpn);
        // Goes through the checked setter, which accepts this change from UNKNOWN. A test that
        // offers again on the same connection therefore sets the state back to UNKNOWN first.
        ASSERT_VRIX_OK(vrix_connection_set_early_data_state(server, REQUESTED));
    }

    // Puts the handshake of a TLS 1.3 connection at `message` of a PSK handshake with early data.
    void at_message(vrix_connection *conn, message_type_t message)
    {
        conn->actual_protocol_version = VRIX_TLS13;
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
        // The flags choose the sequence of messages: without the early data flag END_OF_EARLY_DATA
        // would not be part of it.
        conn->handshake.handshake_type = VRIX_HS_NEGOTIATED | VRIX_HS_WITH_EARLY_DATA;
        conn->handshake.message_number = 0;
        // Steps through the sequence until the wanted message is the current one, so no test
        // depends on its position. The limit of 16 ends the search for a message that is not in
        // this handshake, and the assertion after the loop then reports it.
        for (int i = 0; i < 16 && vrix_conn_get_current_message_type(conn) != message; i++) {
            conn->handshake.message_number++;
        }
        ASSERT_EQ(vrix_conn_get_current_message_type(conn), message);
    }

    // The TLS 1.3 resumption state a finished connection would write.
    std::vector<uint8_t> serialize(vrix_connection *conn)
    {
        // Sets by hand what a finished handshake would have left behind: version, suite, protocol
        // and the ticket secret. It overwrites those fields on the connection but leaves the early
        // data limit alone, which is what its callers vary.
        conn->actual_protocol_version = VRIX_TLS13;
        conn->handshake.handshake_type = VRIX_HS_NEGOTIATED;
        conn->secure->cipher_suite = (vrix_cipher_suite *) suite(0x13, 0x01);
        strcpy(conn->application_protocol, "h2");
        uint8_t secret[32] = { 7 };
        EXPECT_EQ(vrix_realloc(&conn->tls13_ticket_session_secret, sizeof(secret)), 0);
        memcpy(conn->tls13_ticket_session_secret.data, secret, sizeof(secret));
        vrix_stuffer out = {};
        EXPECT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
        EXPECT_VRIX_OK(vrix_serialize_resumption_state(conn, &out));
        // Takes the bytes up to the write cursor, not the whole allocation, which may be larger;
        // the copy has to be made before the stuffer is freed.
        std::vector<uint8_t> state(out.blob.data, out.blob.data + out.write_cursor);
        EXPECT_EQ(vrix_stuffer_free(&out), 0);
        return state;
    }

    vrix_config *config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
};

// The starting state is written straight into the field, so each step tests one change alone,
// whatever path a handshake would take to get there. Setting ACCEPTED again is allowed, while
// leaving a final state or skipping REQUESTED is not.
TEST_F(EarlyData, StateChangesFollowTheTable)
{
    struct Step {
        int from;
        int to;
        bool ok;
    } steps[] = {
        { UNKNOWN, REQUESTED, true },     { UNKNOWN, NOT_REQUESTED, true }, { REQUESTED, ACCEPTED, true },
        { REQUESTED, REJECTED, true },    { ACCEPTED, ENDED, true },        { ACCEPTED, ACCEPTED, true },
        { ACCEPTED, REJECTED, false },    { UNKNOWN, ENDED, false },        { UNKNOWN, ACCEPTED, false },
        { REJECTED, ACCEPTED, false },    { NOT_REQUESTED, REQUESTED, false }, { REQUESTED, UNKNOWN, false },
        { REQUESTED, 6, false },          { REQUESTED, -1, false },
    };
    for (const Step &s : steps) {
        server->early_data_state = s.from;
        if (s.ok) {
            EXPECT_VRIX_OK(vrix_connection_set_early_data_state(server, s.to)) << s.from << " -> " << s.to;
            EXPECT_EQ(server->early_data_state, s.to);
        } else {
            SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.to));
            EXPECT_VRIX_FAIL(vrix_connection_set_early_data_state(server, s.to), VRIX_ERR_INVALID_EARLY_DATA_STATE);
            // A refused change must leave the old state in place.
            EXPECT_EQ(server->early_data_state, s.from);
        }
    }
    EXPECT_VRIX_FAIL(vrix_connection_set_early_data_state(nullptr, REQUESTED), VRIX_ERR_NULL);

    // Indexed by state, UNKNOWN to ENDED. UNKNOWN, REQUESTED and ACCEPTED all read as OK: to the
    // application early data is still possible or under way, and the other three say why it is
    // not.
    const vrix_early_data_status_t statuses[] = {
        VRIX_EARLY_DATA_STATUS_OK, VRIX_EARLY_DATA_STATUS_OK, VRIX_EARLY_DATA_STATUS_NOT_REQUESTED,
        VRIX_EARLY_DATA_STATUS_OK, VRIX_EARLY_DATA_STATUS_REJECTED, VRIX_EARLY_DATA_STATUS_END,
    };
    for (int state = UNKNOWN; state <= ENDED; state++) {
        server->early_data_state = state;
        // Starts at END, so for the states before ENDED a call that did not write its result would
        // show.
        vrix_early_data_status_t status = VRIX_EARLY_DATA_STATUS_END;
        EXPECT_VRIX_OK(vrix_connection_get_early_data_status(server, &status));
        EXPECT_EQ(status, statuses[state]) << state;
    }
    // One past ENDED, the first value that has no status.
    server->early_data_state = 6;
    vrix_early_data_status_t status;
    EXPECT_VRIX_FAIL(vrix_connection_get_early_data_status(server, &status), VRIX_ERR_INVALID_EARLY_DATA_STATE);
}

// Follows the limit through its sources in turn: configuration, connection, resumption PSK,
// external PSK. The last part then subtracts what has already been counted.
TEST_F(EarlyData, LimitsOfServersAndPsks)
{
    // A value no case expects, so a result that was not written cannot pass for a real one.
    uint32_t size = 99;
    // A server with no PSK: its own limit until it has negotiated, then nothing.
    ASSERT_VRIX_OK(vrix_config_set_server_max_early_data_size(config, 0));
    EXPECT_VRIX_OK(vrix_connection_get_remaining_early_data_size(server, &size));
    EXPECT_EQ(size, 0u);
    ASSERT_VRIX_OK(vrix_config_set_server_max_early_data_size(config, 1024));
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(server, &size));
    EXPECT_EQ(size, 1024u);
    // A negotiated handshake without a PSK is a full handshake, which cannot carry early data, so
    // the configured 1024 no longer counts.
    server->handshake.handshake_type = VRIX_HS_NEGOTIATED;
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(server, &size));
    EXPECT_EQ(size, 0u);
    server->handshake.handshake_type = 0;

    // The connection's own limit wins over the configuration's.
    ASSERT_VRIX_OK(vrix_connection_set_server_max_early_data_size(server, 10));
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(server, &size));
    EXPECT_EQ(size, 10u);
    // Raised again because the ticket case and the table of remaining bytes below both work with
    // 1024.
    ASSERT_VRIX_OK(vrix_connection_set_server_max_early_data_size(server, 1024));

    // A ticket issued at 16384 is held to the server's 1024 now; an external PSK keeps its own.
    add_psk(server, VRIX_PSK_TYPE_RESUMPTION, 16384);
    // min(16384, 1024) = 1024: the server may have lowered its limit since it issued the ticket.
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(server, &size));
    EXPECT_EQ(size, 1024u);
    // The server limit in the shared configuration means nothing to a client. It has 0 without a
    // PSK, and the full 16384 of its ticket once it has one.
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(client, &size));
    EXPECT_EQ(size, 0u);
    add_psk(client, VRIX_PSK_TYPE_RESUMPTION, 16384);
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(client, &size));
    EXPECT_EQ(size, 16384u);

    // A separate connection, because the server above already holds a resumption PSK.
    Conn external(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(external, config), 0);
    add_psk(external, VRIX_PSK_TYPE_EXTERNAL, 16384);
    EXPECT_VRIX_OK(vrix_connection_get_max_early_data_size(external, &size));
    EXPECT_EQ(size, 16384u);

    // Remaining: the limit minus what was counted, nothing once past accepted.
    const struct {
        int state;
        uint64_t counted;
        int error;
        uint32_t remaining;
    } cases[] = {
        { UNKNOWN, 0, 0, 1024 },  { REQUESTED, 24, 0, 1000 }, { ACCEPTED, 1024, 0, 0 },
        { ACCEPTED, 1025, VRIX_ERR_MAX_EARLY_DATA_SIZE, 0 }, { NOT_REQUESTED, 0, 0, 0 },
        { REJECTED, 0, 0, 0 },    { ENDED, 0, 0, 0 },
    };
    // With a limit of 1024, 24 bytes counted leave 1000, and 1024 leave 0 without an error; 1025
    // is an error and not a wrapped, huge remainder. In the states where early data is over or was
    // never asked for, the answer is 0 whatever the limit.
    for (const auto &c : cases) {
        server->early_data_state = c.state;
        server->early_data_bytes = c.counted;
        size = 99;
        if (c.error == 0) {
            EXPECT_VRIX_OK(vrix_connection_get_remaining_early_data_size(server, &size)) << c.state;
            EXPECT_EQ(size, c.remaining) << c.state;
        } else {
            EXPECT_VRIX_FAIL(vrix_connection_get_remaining_early_data_size(server, &size), c.error);
        }
    }
}

TEST_F(EarlyData, PskEarlyDataConfiguration)
{
    vrix_psk psk = {};
    ASSERT_EQ(vrix_psk_init(&psk, VRIX_PSK_TYPE_EXTERNAL), 0);
    // A SHA-384 suite does not go with a SHA-256 PSK; an unknown suite is refused too.
    EXPECT_VRIX_FAIL(vrix_psk_configure_early_data(&psk, 100, 0x13, 0x02), VRIX_ERR_INVALID_ARGUMENT);
    // Only the failure is checked here, not which error the suite lookup sets.
    EXPECT_EQ(vrix_psk_configure_early_data(&psk, 100, 0x13, 0x77), -1);
    // Neither failed call may leave a limit behind, since a limit above 0 is what makes a PSK
    // usable for early data.
    EXPECT_EQ(psk.early_data_config.max_early_data_size, 0u);
    ASSERT_VRIX_OK(vrix_psk_configure_early_data(&psk, 100, 0x13, 0x01));
    EXPECT_EQ(psk.early_data_config.max_early_data_size, 100u);
    EXPECT_EQ(psk.early_data_config.protocol_version, VRIX_TLS13);
    // Compares addresses: a suite is one shared object, so looking it up again has to give the
    // same pointer.
    EXPECT_EQ(psk.early_data_config.cipher_suite, suite(0x13, 0x01));

    // The protocol's 3 bytes include the terminating zero; the context's 7 bytes do not, as a
    // context is plain bytes with a length.
    ASSERT_VRIX_OK(vrix_psk_set_application_protocol(&psk, (const uint8_t *) "h2", 3));
    ASSERT_VRIX_OK(vrix_psk_set_early_data_context(&psk, (const uint8_t *) "context", 7));
    vrix_psk copy = {};
    ASSERT_EQ(vrix_psk_init(&copy, VRIX_PSK_TYPE_EXTERNAL), 0);
    ASSERT_VRIX_OK(vrix_early_data_config_clone(&copy, &psk.early_data_config));
    EXPECT_EQ(copy.early_data_config.max_early_data_size, 100u);
    ASSERT_EQ(copy.early_data_config.context.size, 7u);
    // The clone needs memory of its own, because both PSKs are released separately below and
    // shared memory would be freed twice.
    EXPECT_NE(copy.early_data_config.context.data, psk.early_data_config.context.data);
    EXPECT_EQ(std::memcmp(copy.early_data_config.application_protocol.data, "h2", 3), 0);

    // An empty value empties the blob.
    ASSERT_VRIX_OK(vrix_psk_set_early_data_context(&copy, nullptr, 0));
    EXPECT_EQ(copy.early_data_config.context.size, 0u);
    EXPECT_EQ(vrix_early_data_config_free(&copy.early_data_config), 0);
    // The freed pointer is cleared, which lets the wipe that follows run on the same
    // configuration.
    EXPECT_EQ(copy.early_data_config.application_protocol.data, nullptr);
    EXPECT_EQ(vrix_psk_wipe(&copy), 0);
    EXPECT_EQ(vrix_psk_wipe(&psk), 0);
}

// Each case starts from a valid offer and changes one thing. Absence has to match too: a PSK
// without a protocol is valid when none was negotiated, and not otherwise.
TEST_F(EarlyData, ValidityNeedsTheFirstPskItsSuiteAndItsProtocol)
{
    // The first PSK is tied to h2 and the second to no protocol; the cases that choose the second
    // one rely on that difference.
    vrix_psk *psk = add_psk(server, VRIX_PSK_TYPE_EXTERNAL, 100, "h2");
    vrix_psk *other = add_psk(server, VRIX_PSK_TYPE_EXTERNAL, 100, "", "other");
    struct Case {
        const char *name;
        // Gets the connection, the first PSK and the second. The lambdas capture nothing, which is
        // what lets them convert to this function pointer.
        void (*change)(vrix_connection *, vrix_psk *, vrix_psk *);
        bool valid;
    } cases[] = {
        { "as offered", [](vrix_connection *, vrix_psk *, vrix_psk *) {}, true },
        { "no PSK chosen", [](vrix_connection *c, vrix_psk *, vrix_psk *) { c->psk_params.chosen_psk = nullptr; }, false },
        { "second identity", [](vrix_connection *c, vrix_psk *, vrix_psk *) { c->psk_params.chosen_psk_wire_index = 1; }, false },
        { "no early data", [](vrix_connection *, vrix_psk *p, vrix_psk *) { p->early_data_config.max_early_data_size = 0; }, false },
        { "other version", [](vrix_connection *c, vrix_psk *, vrix_psk *) { c->actual_protocol_version = VRIX_TLS12; }, false },
        { "other suite", [](vrix_connection *c, vrix_psk *, vrix_psk *) { c->secure->cipher_suite = (vrix_cipher_suite *) suite(0x13, 0x03); }, false },
        { "other protocol", [](vrix_connection *c, vrix_psk *, vrix_psk *) { strcpy(c->application_protocol, "h3"); }, false },
        { "longer protocol", [](vrix_connection *c, vrix_psk *, vrix_psk *) { strcpy(c->application_protocol, "h2c"); }, false },
        { "no protocol", [](vrix_connection *c, vrix_psk *, vrix_psk *) { c->application_protocol[0] = '\0'; }, false },
        { "PSK without protocol", [](vrix_connection *c, vrix_psk *, vrix_psk *o) { c->psk_params.chosen_psk = o; }, false },
        { "neither has one", [](vrix_connection *c, vrix_psk *, vrix_psk *o) { c->psk_params.chosen_psk = o; c->application_protocol[0] = '\0'; }, true },
    };
    // A case can change the state, the PSK's limit and whatever offered() sets, so all of it is
    // put back first. Without the reset to 100, the \"no early data\" case would make later cases
    // invalid for the wrong reason.
    for (const Case &c : cases) {
        server->early_data_state = UNKNOWN;
        psk->early_data_config.max_early_data_size = 100;
        offered(psk, "h2");
        c.change(server, psk, other);
        EXPECT_EQ(vrix_early_data_is_valid_for_connection(server), c.valid) << c.name;
    }
    EXPECT_FALSE(vrix_early_data_is_valid_for_connection(nullptr));
}

// The callback of the next test: answers as the test says, now or never.
struct CallbackScript {
    // What the callback returns, set apart from its answer: a negative value means that the
    // callback itself failed.
    int result = 0;
    int answer = 0;  // 0: none, 1: accept, 2: reject
    int calls = 0;
    // Kept so that a test can accept or reject after the callback has returned.
    vrix_offered_early_data *offer = nullptr;
    std::vector<uint8_t> context;
};
// Global because the callback receives a connection and an offer but no pointer of the test's own.
// It outlives a test, so its users reset it before they count calls.
CallbackScript g_script;

// Asks for the context's length first, since a copy into too small a buffer is refused, and skips
// the copy when there is no context. With answer 0 it returns without deciding, which leaves the
// offer open for later.
int scripted_callback(vrix_connection *, vrix_offered_early_data *offer)
{
    g_script.calls++;
    g_script.offer = offer;
    uint16_t length = 0;
    EXPECT_VRIX_OK(vrix_offered_early_data_get_context_length(offer, &length));
    g_script.context.assign(length, 0);
    if (length > 0) {
        EXPECT_VRIX_OK(vrix_offered_early_data_get_context(offer, g_script.context.data(), length));
    }
    if (g_script.answer == 1) {
        EXPECT_VRIX_OK(vrix_offered_early_data_accept(offer));
    } else if (g_script.answer == 2) {
        EXPECT_VRIX_OK(vrix_offered_early_data_reject(offer));
    }
    return g_script.result;
}

// Three things have to agree before early data is accepted: the application expects it, the offer
// is valid, and the callback, if there is one, does not object. This test covers the first two,
// the next one the callback.
TEST_F(EarlyData, ServerTakesEarlyDataOnlyWhenItsApplicationAsks)
{
    vrix_psk *psk = add_psk(server, VRIX_PSK_TYPE_EXTERNAL, 100);
    // Driven by vrix_negotiate alone (nothing expected), a server rejects even valid early data.
    offered(psk);
    ASSERT_TRUE(vrix_early_data_is_valid_for_connection(server));
    EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(server));
    // Rejected although the offer was shown to be valid just above: early data can be replayed, so
    // the application has to ask for it.
    EXPECT_EQ(server->early_data_state, REJECTED);

    // Expected and no callback: accepted.
    server->early_data_state = UNKNOWN;
    offered(psk);
    // Stays set for the rest of the test, so the invalid offer further down is rejected for its
    // PSK index and not for want of a request.
    ASSERT_VRIX_OK(vrix_connection_set_early_data_expected(server));
    EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(server));
    EXPECT_EQ(server->early_data_state, ACCEPTED);
    // Decided once: a second run changes nothing.
    EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(server));
    EXPECT_EQ(server->early_data_state, ACCEPTED);

    // Expected but not valid: rejected without asking the callback.
    ASSERT_VRIX_OK(vrix_config_set_early_data_cb(config, scripted_callback));
    g_script = {};
    server->early_data_state = UNKNOWN;
    offered(psk);
    // Set after offered(), which puts the index back to 0.
    server->psk_params.chosen_psk_wire_index = 1;
    EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(server));
    EXPECT_EQ(server->early_data_state, REJECTED);
    EXPECT_EQ(g_script.calls, 0);

    // A client only rejects what is not valid; the server decides the rest.
    client->early_data_state = UNKNOWN;
    // No PSK was chosen on this client, so its early data is not valid and has to be rejected.
    ASSERT_VRIX_OK(vrix_connection_set_early_data_state(client, REQUESTED));
    EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(client));
    EXPECT_EQ(client->early_data_state, REJECTED);
    EXPECT_VRIX_FAIL(vrix_early_data_accept_or_reject(nullptr), VRIX_ERR_NULL);
}

// First three callbacks that settle the matter at once, then one that leaves it open. The rules
// for an answer given after the callback has returned are checked on that last offer.
TEST_F(EarlyData, CallbackAnswersNowLaterOrFails)
{
    vrix_psk *psk = add_psk(server, VRIX_PSK_TYPE_EXTERNAL, 100);
    ASSERT_VRIX_OK(vrix_psk_set_early_data_context(psk, (const uint8_t *) "ctx!", 4));
    ASSERT_VRIX_OK(vrix_config_set_early_data_cb(config, scripted_callback));
    // Without this the server would reject before it came to the callback, and the counts below
    // would be 0.
    ASSERT_VRIX_OK(vrix_connection_set_early_data_expected(server));

    const struct {
        int answer;
        int result;
        int error;
        int state;
    } now[] = {
        { 1, 0, 0, ACCEPTED },
        { 2, 0, 0, REJECTED },
        { 0, -1, VRIX_ERR_CANCELLED, REQUESTED },
    };
    // A callback that fails without answering makes the decision fail with VRIX_ERR_CANCELLED, and
    // the state stays REQUESTED: a failure counts neither as acceptance nor as rejection.
    for (const auto &c : now) {
        g_script = {};
        g_script.answer = c.answer;
        g_script.result = c.result;
        server->early_data_state = UNKNOWN;
        // Forgets the previous offer. The connection remembers that the callback was already
        // asked, and this has to be cleared for the next case to be asked afresh.
        server->early_data_async_state.conn = nullptr;
        offered(psk);
        if (c.error == 0) {
            EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(server));
        } else {
            EXPECT_VRIX_FAIL(vrix_early_data_accept_or_reject(server), c.error);
        }
        EXPECT_EQ(server->early_data_state, c.state);
        EXPECT_EQ(g_script.calls, 1);
        EXPECT_EQ(std::string(g_script.context.begin(), g_script.context.end()), "ctx!");
    }

    // No answer yet: blocked, and asking again does not call the application twice.
    g_script = {};
    server->early_data_state = UNKNOWN;
    server->early_data_async_state.conn = nullptr;
    offered(psk);
    EXPECT_VRIX_FAIL(vrix_early_data_accept_or_reject(server), VRIX_ERR_ASYNC_BLOCKED);
    // The repeated call reports the same block but must not ask again, as the count of 1 confirms;
    // an application would otherwise start the same lookup twice.
    EXPECT_VRIX_FAIL(vrix_early_data_accept_or_reject(server), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_EQ(g_script.calls, 1);
    ASSERT_NE(g_script.offer, nullptr);
    EXPECT_VRIX_OK(vrix_offered_early_data_accept(g_script.offer));
    // Giving the same answer again is harmless, because ACCEPTED to ACCEPTED is an allowed change.
    // The opposite answer is refused on the next line: once accepted, data may already have been
    // handed over.
    EXPECT_VRIX_OK(vrix_offered_early_data_accept(g_script.offer));
    EXPECT_VRIX_FAIL(vrix_offered_early_data_reject(g_script.offer), VRIX_ERR_INVALID_EARLY_DATA_STATE);
    // With the answer in place, the call that was blocked goes through.
    EXPECT_VRIX_OK(vrix_early_data_accept_or_reject(server));
    EXPECT_EQ(server->early_data_state, ACCEPTED);

    // The context is copied whole or not at all.
    uint8_t small[3];
    // The context holds 4 bytes and the buffer 3: an error, not a shortened copy.
    EXPECT_VRIX_FAIL(vrix_offered_early_data_get_context(g_script.offer, small, sizeof(small)),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    // The context belongs to the chosen PSK, so without one there is nothing to read or to
    // measure.
    server->psk_params.chosen_psk = nullptr;
    uint16_t length = 0;
    EXPECT_VRIX_FAIL(vrix_offered_early_data_get_context(g_script.offer, small, sizeof(small)), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_offered_early_data_get_context_length(g_script.offer, &length), VRIX_ERR_NULL);
    ASSERT_VRIX_OK(vrix_config_set_early_data_cb(config, nullptr));
}

TEST_F(EarlyData, CountingStopsAtTheLimit)
{
    add_psk(server, VRIX_PSK_TYPE_EXTERNAL, 1024);
    // Counting applies while the handshake is still running, and this is the point where a server
    // waits for the client's early data to end.
    at_message(server, END_OF_EARLY_DATA);
    server->early_data_state = ACCEPTED;
    // 1000 + 24 = 1024 fills the limit exactly and is still allowed.
    EXPECT_VRIX_OK(vrix_early_data_record_bytes(server, 1000));
    EXPECT_VRIX_OK(vrix_early_data_record_bytes(server, 24));
    EXPECT_EQ(server->early_data_bytes, 1024u);
    // One byte more than allowed.
    EXPECT_VRIX_FAIL(vrix_early_data_record_bytes(server, 1), VRIX_ERR_MAX_EARLY_DATA_SIZE);
    // A count that would wrap sticks at the largest value.
    server->early_data_bytes = UINT64_MAX - 1;
    // (UINT64_MAX - 1) + 2 would wrap to 0 and look like an unused allowance. Staying at the
    // largest value keeps the connection over its limit from then on.
    EXPECT_VRIX_FAIL(vrix_early_data_record_bytes(server, 2), VRIX_ERR_INTEGER_OVERFLOW);
    EXPECT_EQ(server->early_data_bytes, UINT64_MAX);

    // Nothing is counted after the handshake, for a negative count or outside early data.
    server->early_data_bytes = 0;
    EXPECT_VRIX_OK(vrix_early_data_record_bytes(server, -5));
    server->early_data_state = REJECTED;
    EXPECT_VRIX_OK(vrix_early_data_record_bytes(server, 5000));
    at_message(server, APPLICATION_DATA);
    server->early_data_state = ACCEPTED;
    EXPECT_VRIX_OK(vrix_early_data_record_bytes(server, 5000));
    // Covers the three calls above together: a negative size, rejected early data, and a finished
    // handshake all leave the count at 0.
    EXPECT_EQ(server->early_data_bytes, 0u);
}

// `expected` tells which call the application is in: true for an early data call, false for a
// plain send or receive. The two must not be mixed, so that replayable bytes are not sent or read
// by accident.
TEST_F(EarlyData, SendAndReceiveWindows)
{
    add_psk(client, VRIX_PSK_TYPE_EXTERNAL, 100);
    add_psk(server, VRIX_PSK_TYPE_EXTERNAL, 100);
    struct Case {
        const char *name;
        bool client_side;
        message_type_t message;
        int state;
        bool expected;
        uint32_t length;
        int error;
    } sends[] = {
        { "after the handshake", true, APPLICATION_DATA, REJECTED, false, 5000, 0 },
        { "client requested", true, SERVER_HELLO, REQUESTED, true, 100, 0 },
        { "client accepted", true, END_OF_EARLY_DATA, ACCEPTED, true, 1, 0 },
        { "over the limit", true, SERVER_HELLO, REQUESTED, true, 101, VRIX_ERR_MAX_EARLY_DATA_SIZE },
        { "client rejected", true, SERVER_FINISHED, REJECTED, true, 1, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "server sending", false, END_OF_EARLY_DATA, ACCEPTED, true, 1, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "plain send in early data", true, SERVER_HELLO, REQUESTED, false, 1, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "plain send, no early data", true, SERVER_HELLO, NOT_REQUESTED, false, 1, 0 },
    };
    // With a limit of 100 and nothing counted so far, 100 bytes pass and 101 fail. After the
    // handshake 5000 pass, because the limit holds for early data alone. Validating does not count
    // the bytes, so the cases do not add up.
    for (const Case &c : sends) {
        vrix_connection *conn = c.client_side ? client : server;
        at_message(conn, c.message);
        conn->early_data_state = c.state;
        conn->early_data_expected = c.expected;
        if (c.error == 0) {
            EXPECT_VRIX_OK(vrix_early_data_validate_send(conn, c.length)) << c.name;
        } else {
            SCOPED_TRACE(c.name);
            EXPECT_VRIX_FAIL(vrix_early_data_validate_send(conn, c.length), c.error);
        }
        // Cleared after each case, so that a flag left over does not change what a later check
        // means.
        conn->early_data_expected = 0;
    }

    // `length` plays no part in receiving. A server may read early data from the moment its own
    // Finished is out, while it waits for END_OF_EARLY_DATA; before that its flight has to go
    // first.
    Case recvs[] = {
        { "after the handshake", false, APPLICATION_DATA, ACCEPTED, false, 0, 0 },
        { "server waiting for the end", false, END_OF_EARLY_DATA, ACCEPTED, true, 0, 0 },
        { "server before its Finished", false, SERVER_FINISHED, ACCEPTED, true, 0, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "server rejected", false, END_OF_EARLY_DATA, REJECTED, true, 0, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "client", true, END_OF_EARLY_DATA, ACCEPTED, true, 0, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "plain read of accepted data", false, END_OF_EARLY_DATA, ACCEPTED, false, 0, VRIX_ERR_EARLY_DATA_NOT_ALLOWED },
        { "plain read, rejected", false, CLIENT_FINISHED, REJECTED, false, 0, 0 },
    };
    for (const Case &c : recvs) {
        vrix_connection *conn = c.client_side ? client : server;
        at_message(conn, c.message);
        conn->early_data_state = c.state;
        conn->early_data_expected = c.expected;
        if (c.error == 0) {
            EXPECT_VRIX_OK(vrix_early_data_validate_recv(conn)) << c.name;
        } else {
            SCOPED_TRACE(c.name);
            EXPECT_VRIX_FAIL(vrix_early_data_validate_recv(conn), c.error);
        }
        conn->early_data_expected = 0;
    }

    // Trial decryption: only a server that rejected early data, for application data, mid-handshake.
    at_message(server, CLIENT_FINISHED);
    server->early_data_state = REJECTED;
    // 23 is the record type for application data and 22 the one for handshake messages. TLS 1.3
    // encrypted records carry 23 on the outside, so a server that rejected early data meets
    // records it has no key for under that type, and has to drop them instead of failing.
    EXPECT_TRUE(vrix_early_data_is_trial_decryption_allowed(server, 23));
    EXPECT_FALSE(vrix_early_data_is_trial_decryption_allowed(server, 22));
    server->early_data_state = ACCEPTED;
    // A server that accepted has the key, so a record it cannot decrypt is an error and must not
    // be skipped.
    EXPECT_FALSE(vrix_early_data_is_trial_decryption_allowed(server, 23));
    at_message(client, CLIENT_FINISHED);
    client->early_data_state = REJECTED;
    EXPECT_FALSE(vrix_early_data_is_trial_decryption_allowed(client, 23));
    at_message(server, APPLICATION_DATA);
    server->early_data_state = REJECTED;
    EXPECT_FALSE(vrix_early_data_is_trial_decryption_allowed(server, 23));
}

TEST_F(EarlyData, EndOfEarlyDataWaitsForTheSendingApplication)
{
    at_message(client, END_OF_EARLY_DATA);
    client->early_data_state = ACCEPTED;
    // The message's header: type 5 and a three-byte length of 0, placed in the handshake buffer
    // before the send handler runs.
    ASSERT_EQ(vrix_stuffer_write_uint32(&client->handshake.io, 0x05000000), 0);
    client->early_data_expected = 1;
    EXPECT_VRIX_FAIL(vrix_end_of_early_data_send(client), VRIX_ERR_EARLY_DATA_BLOCKED);
    // The buffer is emptied when the send is put off. The header is written again on the next try,
    // and a leftover one would go out twice.
    EXPECT_EQ(client->handshake.io.write_cursor, 0u);
    EXPECT_EQ(client->early_data_state, ACCEPTED);
    // Stands for the application having finished its early data; from here on the message may go
    // out and the phase ends.
    client->early_data_expected = 0;
    EXPECT_VRIX_OK(vrix_end_of_early_data_send(client));
    EXPECT_EQ(client->early_data_state, ENDED);

    server->early_data_state = ACCEPTED;
    EXPECT_VRIX_OK(vrix_end_of_early_data_recv(server));
    EXPECT_EQ(server->early_data_state, ENDED);
    // Without accepted early data the message is out of place.
    server->early_data_state = REJECTED;
    EXPECT_VRIX_FAIL(vrix_end_of_early_data_recv(server), VRIX_ERR_INVALID_EARLY_DATA_STATE);
    server->early_data_state = ACCEPTED;
    // QUIC marks the end of early data by other means and forbids this message, so it is an error
    // even in the state where TLS would take it.
    server->quic_enabled = 1;
    EXPECT_VRIX_FAIL(vrix_end_of_early_data_recv(server), VRIX_ERR_BAD_MESSAGE);
    server->quic_enabled = 0;
}

// The refused calls must leave early_data_expected unset, or the ordinary handshake that follows
// would be treated as an early data call.
TEST_F(EarlyData, ApplicationCallsRefuseTheWrongRoleAndSendNothingWithoutRoom)
{
    uint8_t data[16] = {};
    // 7 and the blocked status are values a call that does nothing must overwrite, with 0 and
    // VRIX_NOT_BLOCKED.
    ssize_t n = 7;
    vrix_blocked_status blocked = VRIX_BLOCKED_ON_READ;
    EXPECT_VRIX_FAIL(vrix_send_early_data(server, data, sizeof(data), &n, &blocked), VRIX_ERR_SERVER_MODE);
    EXPECT_FALSE(server->early_data_expected);
    EXPECT_VRIX_FAIL(vrix_recv_early_data(client, data, sizeof(data), &n, &blocked), VRIX_ERR_CLIENT_MODE);
    EXPECT_FALSE(client->early_data_expected);
    EXPECT_VRIX_FAIL(vrix_send_early_data(client, data, -1, &n, &blocked), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_send_early_data(client, data, 1, nullptr, &blocked), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_recv_early_data(server, data, 1, &n, nullptr), VRIX_ERR_NULL);

    // A client without a PSK allowing early data: nothing sent, no handshake started.
    n = 7;
    // Not an error: the caller sees 0 bytes sent and can go on with an ordinary handshake. The
    // checks that follow make sure that not even a ClientHello went out.
    EXPECT_VRIX_OK(vrix_send_early_data(client, data, sizeof(data), &n, &blocked));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_EQ(client->wire_bytes_out, 0u);
    EXPECT_EQ(client->handshake.message_number, 0u);
    EXPECT_FALSE(client->early_data_expected);

    // A server whose limit is 0 takes nothing and does not start either.
    ASSERT_VRIX_OK(vrix_config_set_server_max_early_data_size(config, 0));
    EXPECT_VRIX_OK(vrix_recv_early_data(server, data, sizeof(data), &n, &blocked));
    EXPECT_EQ(n, 0);
    // Still at the first message, so the application is free to negotiate in the normal way.
    EXPECT_EQ(server->handshake.message_number, 0u);
}

TEST_F(EarlyData, SessionStateCarriesTheTicketsLimit)
{
    // A server writes its connection's limit, with the protocol and context, into the state.
    ASSERT_VRIX_OK(vrix_config_set_server_max_early_data_size(config, 16384));
    // Deliberately different from the configuration's 16384, so the 1024 found in the state can
    // only come from the connection.
    ASSERT_VRIX_OK(vrix_connection_set_server_max_early_data_size(server, 1024));
    ASSERT_VRIX_OK(vrix_connection_set_server_early_data_context(server, (const uint8_t *) "ab", 2));
    // A null pointer with a size above 0 is refused instead of being read.
    EXPECT_VRIX_FAIL(vrix_connection_set_server_early_data_context(server, nullptr, 2), VRIX_ERR_NULL);
    uint32_t limit = 0;
    ASSERT_VRIX_OK(vrix_early_data_get_server_max_size(server, &limit));
    EXPECT_EQ(limit, 1024u);

    // A client takes the limit its NewSessionTicket gave, or 0 without one.
    uint8_t body[4] = { 0, 0, 0x40, 0 };
    // Wraps the local array without copying it, so `body` has to live as long as the stuffer is
    // read.
    vrix_blob b = { body, 4, 0, 0 };
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    // The extension holds a four-byte limit, most significant byte first: 0x00004000 is 16384.
    ASSERT_VRIX_OK(vrix_nst_early_data_indication_extension.recv(client, &in));
    ASSERT_VRIX_OK(vrix_early_data_get_server_max_size(client, &limit));
    EXPECT_EQ(limit, 16384u);
    // Taken now, while the limit is 16384; the next call puts it to 0 for the last check of this
    // test.
    std::vector<uint8_t> client_state = serialize(client);
    ASSERT_VRIX_OK(vrix_nst_early_data_indication_extension.if_missing(client));
    ASSERT_VRIX_OK(vrix_early_data_get_server_max_size(client, &limit));
    EXPECT_EQ(limit, 0u);

    // The states: format, version, suite, time, age add, secret (length 32), then the server's
    // expiration, then the limit with the protocol and the context.
    std::vector<uint8_t> server_state = serialize(server);
    // 49 bytes come before the part that differs between client and server.
    const size_t after_secret = 1 + 1 + 2 + 8 + 4 + 1 + 32;
    // 49 + 8 + 4 + 1 + 2 + 2 + 2 = 68: the expiration, the limit, a one-byte length with \"h2\",
    // and a two-byte length with \"ab\".
    ASSERT_EQ(server_state.size(), after_secret + 8 + 4 + 1 + 2 + 2 + 2);
    EXPECT_EQ(std::vector<uint8_t>(server_state.begin() + after_secret + 8, server_state.end()),
              (std::vector<uint8_t> { 0, 0, 4, 0, 2, 'h', '2', 0, 2, 'a', 'b' }));
    // 49 + 4 + 1 + 2 + 2 = 58: a client writes no expiration, and its empty context still takes
    // the two bytes of its length.
    ASSERT_EQ(client_state.size(), after_secret + 4 + 1 + 2 + 2);
    EXPECT_EQ(std::vector<uint8_t>(client_state.begin() + after_secret, client_state.begin() + after_secret + 4),
              (std::vector<uint8_t> { 0, 0, 0x40, 0 }));
    // With a limit of 0 the state ends right after it, 53 bytes in all: protocol and context are
    // left out although the connection has a protocol.
    EXPECT_EQ(serialize(client).size(), after_secret + 4);
}

// Our client and our server over a socket pair, sharing an external PSK that allows early data.
class EarlyDataPair : public TlsPairTest {
protected:
    // Both sides need the same identity and secret, or the PSK would not be agreed on. The limit
    // is not negotiated but taken by each side from its own copy, which is how tests give the
    // client a larger one than the server.
    void give(vrix_connection *conn, uint32_t max, const std::string &alpn = "")
    {
        vrix_psk *psk = vrix_external_psk_new();
        ASSERT_NE(psk, nullptr);
        const std::vector<uint8_t> secret(32, 0x5e);
        ASSERT_EQ(vrix_psk_set_identity(psk, (const uint8_t *) "id", 2), 0);
        ASSERT_EQ(vrix_psk_set_secret(psk, secret.data(), uint16_t(secret.size())), 0);
        ASSERT_VRIX_OK(vrix_psk_configure_early_data(psk, max, 0x13, 0x01));
        if (!alpn.empty()) {
            ASSERT_VRIX_OK(vrix_psk_set_application_protocol(psk, (const uint8_t *) alpn.c_str(), uint8_t(alpn.size() + 1)));
        }
        ASSERT_VRIX_OK(vrix_connection_append_psk(conn, psk));
        // The connection's PSK is used long after this, so the append must not depend on this
        // object staying alive.
        ASSERT_EQ(vrix_psk_free(&psk), 0);
    }
    // The client offers `text` as early data; -1 blocked on read is its normal answer while the
    // server has not replied.
    void send_early(const std::string &text)
    {
        ssize_t sent = 0;
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        // Sends the ClientHello and the early data in one go. The server has not run yet, so the
        // client then usually stops with nothing to read.
        int rc = vrix_send_early_data(client, (const uint8_t *) text.data(), ssize_t(text.size()), &sent, &blocked);
        if (rc < 0) {
            ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
            ASSERT_EQ(blocked, VRIX_BLOCKED_ON_READ);
        }
        // Has to hold even when the call reported being blocked, because the block concerns the
        // server's reply and not the text.
        ASSERT_EQ(sent, ssize_t(text.size()));
        // No answer has arrived, so the client cannot know yet whether its data was accepted.
        EXPECT_EQ(client->early_data_state, REQUESTED);
    }
    // The server reads early data until its handshake no longer waits for more; its error, or 0.
    int recv_early(std::string &got)
    {
        // Client and server share this thread, so neither can just wait for the other. The server
        // reads until it blocks, then the client takes a step, for at most 20 rounds.
        for (int round = 0; round < 20; round++) {
            uint8_t buf[4096];
            ssize_t n = 0;
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            int rc = vrix_recv_early_data(server, buf, sizeof(buf), &n, &blocked);
            // Before the result is checked, since bytes can arrive together with a blocked result.
            got.append((const char *) buf, size_t(n));
            if (rc == 0) {
                return 0;
            }
            if (vrix_errno != VRIX_ERR_IO_BLOCKED) {
                return vrix_errno;
            }
            // Let the client go on with its handshake.
            vrix_blocked_status ignored;
            // Here the client reads the server's flight, then sends the end of its early data and
            // its Finished. It may block as well, which only means that it is the server's turn
            // again.
            if (vrix_negotiate(client, &ignored) < 0 && vrix_errno != VRIX_ERR_IO_BLOCKED) {
                return vrix_errno;
            }
        }
        // 20 rounds without an end: the error tells the caller that the two sides were still
        // waiting.
        return VRIX_ERR_IO_BLOCKED;
    }
    vrix_early_data_status_t status(vrix_connection *conn)
    {
        vrix_early_data_status_t s = VRIX_EARLY_DATA_STATUS_OK;
        EXPECT_EQ(vrix_connection_get_early_data_status(conn, &s), 0);
        return s;
    }
};

// The text has to reach the server's application before the handshake completes; negotiate_pair()
// runs only after it has been read.
TEST_F(EarlyDataPair, AcceptedWhenTheServerAsksForIt)
{
    give(client, 1024);
    give(server, 1024);
    send_early("early words");
    std::string got;
    ASSERT_EQ(recv_early(got), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(got, "early words");
    ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(status(client), VRIX_EARLY_DATA_STATUS_END);
    EXPECT_EQ(status(server), VRIX_EARLY_DATA_STATUS_END);
    // \"early words\" is 11 bytes: the count covers the text alone, not the overhead of its
    // records.
    EXPECT_EQ(server->early_data_bytes, 11u);
    EXPECT_TRUE(vrix_handshake_type_check_flag(server, NEGOTIATED));
    EXPECT_EQ(server->handshake.handshake_type & VRIX_HS_WITH_EARLY_DATA, VRIX_HS_WITH_EARLY_DATA);
    // Traffic both ways shows that the two sides moved from the early data keys to the ordinary
    // ones at the same point.
    exchange(client, server, "after the handshake");
    exchange(server, client, "and back");
}

TEST_F(EarlyDataPair, ServerThatDoesNotAskRejectsAndDropsTheRecords)
{
    give(client, 1024);
    give(server, 1024);
    send_early("replayable request");
    // A second record, so the server has to drop more than one. The 18 + 500 = 518 bytes of text
    // stay below its limit of 1024.
    send_early(std::string(500, 'x'));
    ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(status(client), VRIX_EARLY_DATA_STATUS_REJECTED);
    EXPECT_EQ(status(server), VRIX_EARLY_DATA_STATUS_REJECTED);
    // Nothing of the dropped records is left to read: the first bytes after the handshake are
    // the client's new ones.
    exchange(client, server, "sent again after the handshake");
    exchange(server, client, "reply");
}

TEST_F(EarlyDataPair, RejectingServerDropsNoMoreThanItsLimit)
{
    // The client believes it may send 4096 bytes; the server allows 1024 and does not ask for
    // early data, so it drops the records, but not past its own limit.
    give(client, 4096);
    give(server, 1024);
    // 1100 bytes are within the client's 4096, so it sends them all, and they are more than the
    // 1024 the server will put up with. Without a cap on dropping, a client could keep a rejecting
    // server busy without end.
    send_early(std::string(1100, 'x'));
    vrix_connection *failed = nullptr;
    // Reports which side gave up: the error has to come from the server and not from a client
    // checking its own limit.
    int error = negotiate_pair(&failed);
    EXPECT_EQ(error, VRIX_ERR_MAX_EARLY_DATA_SIZE) << vrix_strerror_name(error);
    EXPECT_EQ(failed, server);
}

TEST_F(EarlyDataPair, AnotherApplicationProtocolRejects)
{
    // Both copies of the PSK are tied to h2 and the client offers that protocol, so the early data
    // is sent. The server supports only http/1.1, the handshake settles on it, and data meant for
    // h2 must not be read as something else.
    give(client, 1024, "h2");
    give(server, 1024, "h2");
    const char *client_protocols[] = { "h2", "http/1.1" };
    const char *server_protocols[] = { "http/1.1" };
    ASSERT_VRIX_OK(vrix_config_set_protocol_preferences(client_config, client_protocols, 2));
    ASSERT_VRIX_OK(vrix_config_set_protocol_preferences(server_config, server_protocols, 1));
    send_early("for h2 only");
    std::string got;
    // The server asked for early data, yet gets a result of 0 and no bytes: rejection is not an
    // error for the application.
    ASSERT_EQ(recv_early(got), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(got, "");
    ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_STREQ(vrix_get_application_protocol(server), "http/1.1");
    EXPECT_EQ(status(client), VRIX_EARLY_DATA_STATUS_REJECTED);
    EXPECT_EQ(status(server), VRIX_EARLY_DATA_STATUS_REJECTED);
    exchange(client, server, "now over http/1.1");
}

TEST_F(EarlyDataPair, OneByteOverTheServersLimitFails)
{
    // The client believes 2048 bytes are allowed; the server's key allows 1024.
    give(client, 2048);
    give(server, 1024);
    // One byte above the server's 1024 and well within the client's 2048, so the server is the
    // side that has to notice.
    send_early(std::string(1025, 'a'));
    std::string got;
    EXPECT_EQ(recv_early(got), VRIX_ERR_MAX_EARLY_DATA_SIZE) << vrix_strerror_name(vrix_errno);
}

// Returns success without an answer, which the library takes as \"not decided yet\" and not as a
// refusal. The test gives the answer later through the saved offer.
int never_answers(vrix_connection *, vrix_offered_early_data *offer)
{
    g_script.offer = offer;
    g_script.calls++;
    return 0;
}

TEST_F(EarlyDataPair, CallbackAnswersLater)
{
    give(client, 1024);
    give(server, 1024);
    ASSERT_VRIX_OK(vrix_config_set_early_data_cb(server_config, never_answers));
    // Earlier tests use the same global, and the count of 1 below needs a fresh start.
    g_script = {};
    send_early("wait for it");
    uint8_t buf[64];
    ssize_t n = 0;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_recv_early_data(server, buf, sizeof(buf), &n, &blocked), VRIX_ERR_ASYNC_BLOCKED);
    // Tells the caller that waiting on the socket is pointless: the application's own answer is
    // what is missing.
    EXPECT_EQ(blocked, VRIX_BLOCKED_ON_APPLICATION_INPUT);
    // A second try before the answer blocks in the same way and, as the count shows, does not run
    // the callback again.
    EXPECT_VRIX_FAIL(vrix_recv_early_data(server, buf, sizeof(buf), &n, &blocked), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_EQ(g_script.calls, 1);
    ASSERT_NE(g_script.offer, nullptr);
    ASSERT_VRIX_OK(vrix_offered_early_data_accept(g_script.offer));
    std::string got;
    // The early data sent before the decision was not lost while the server waited; it is read
    // once the offer has been accepted.
    ASSERT_EQ(recv_early(got), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(got, "wait for it");
    ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(status(server), VRIX_EARLY_DATA_STATUS_END);
}

}  // namespace
