/*
 * Tests session resumption: how a finished TLS 1.2 or 1.3 session is turned into bytes, sealed
 * into tickets or a server cache, and restored in a new connection, along with the PSK list and
 * binders used by TLS 1.3. The Resume fixture supplies a shared config and a hand-driven clock, so
 * lifetimes are tested by assigning clock.now instead of waiting. Tickets adds a server with a
 * recognisable master secret and helpers that add a key, seal a ticket and open it elsewhere.
 * Restored secrets are recognised by their fill byte. Encryption and binders are also recomputed
 * in Python, so an error shared by the library's writer and reader would still show.
 */
#include <cstring>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_tls13_secrets.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The fake clock counts nanoseconds, while ticket key introduction times are given in seconds, so
// tests multiply or divide by this when they cross between the two.
constexpr uint64_t kSec = 1000000000ull;

vrix_cipher_suite *suite(uint16_t value)
{
    // The suite number goes in high byte first: 0xC02F becomes { 0xC0, 0x2F }.
    uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
    vrix_cipher_suite *s = nullptr;
    // ASSERT_EQ returns from a void function only, so helpers that return a value use EXPECT_EQ.
    // If the lookup fails, the caller gets whatever s holds, which starts as null.
    EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
    return s;
}

// Base fixture for the tests that need no ticket key. Tests create and free their own connections,
// while the config and the clock belong to the fixture.
class Resume : public TlsTest {
protected:
    FakeClock clock;
    vrix_config *config = nullptr;

    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_tls13_empty_transcripts_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        // The start is well above zero, so tests can subtract a week (604800 s) from it without
        // the unsigned time wrapping.
        clock.now = 1000000 * kSec;
        ASSERT_EQ(vrix_config_set_wall_clock(config, FakeClock::read, &clock), 0);
    }
    void TearDown() override
    {
        // Tests free their connections in the body, and the derived fixture frees its server
        // before calling this, so no connection still uses the config when it goes.
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // A connection that finished a TLS 1.2 handshake on ECDHE-RSA-AES128-GCM-SHA256.
    vrix_connection *tls12(vrix_mode mode, uint8_t fill)
    {
        vrix_connection *c = vrix_connection_new(mode);
        EXPECT_EQ(vrix_connection_set_config(c, config), 0);
        // No handshake runs. Setting the version, suite and master secret by hand gives the
        // serializer the values it would find after a real one.
        c->actual_protocol_version = VRIX_TLS12;
        c->secure->cipher_suite = suite(0xC02F);
        // A distinct fill byte for each role lets a test tell a restored secret from the one the
        // connection started with.
        memset(c->secrets.master_secret, fill, sizeof(c->secrets.master_secret));
        return c;
    }

    // A TLS 1.3 state as a server writes it, secret of the given length.
    Bytes tls13_state(uint8_t secret_len, uint64_t issue_time, uint64_t expiration)
    {
        // Format byte 2, the version, then suite 0x1301. With the 8-byte issue time, 4-byte age
        // value, length byte, 8-byte expiration and 4 closing bytes, the state takes 29 bytes plus
        // the secret, so 61 for a 32-byte secret.
        Bytes s = { 2, VRIX_TLS13, 0x13, 0x01 };
        // Counting i down from 7 writes the most significant byte first, giving a big-endian
        // 64-bit value.
        for (int i = 7; i >= 0; i--) {
            s.push_back(uint8_t(issue_time >> (8 * i)));
        }
        // This is the big-endian ticket_age_add, which Tls13StateBecomesAResumptionPsk expects to
        // read back as 7.
        s.insert(s.end(), { 0, 0, 0, 7 });
        s.push_back(secret_len);
        s.insert(s.end(), secret_len, 0x5A);
        for (int i = 7; i >= 0; i--) {
            s.push_back(uint8_t(expiration >> (8 * i)));
        }
        s.insert(s.end(), { 0, 0, 0, 0 });
        return s;
    }
};

TEST_F(Resume, Tls12SessionIdBlobRoundTripsIntoNewClient)
{
    vrix_connection *old_conn = tls12(VRIX_CLIENT, 0xAB);
    old_conn->session_id_len = 32;
    memset(old_conn->session_id, 0x11, 32);
    old_conn->ems_negotiated = 1;

    // 95 = 1 kind byte + 1 length byte + 32 session id bytes + a 61-byte state. That state is
    // format 1, version 1, suite 2, issue time 8, master secret 48 and extended master secret flag
    // 1.
    ASSERT_EQ(vrix_connection_get_session_length(old_conn), 95);
    Bytes blob(95);
    // A buffer one byte short is refused outright instead of receiving a truncated session.
    EXPECT_VRIX_FAIL(vrix_connection_get_session(old_conn, blob.data(), 94), VRIX_ERR_SERIALIZED_SESSION_STATE_TOO_LONG);
    ASSERT_EQ(vrix_connection_get_session(old_conn, blob.data(), blob.size()), 95);
    EXPECT_EQ(blob[0], 0);
    EXPECT_EQ(blob[1], 32);
    // The state starts at offset 34, after kind, length and 32 id bytes. Its last byte is
    // therefore 34 + 60 = 94, the flag checked below.
    EXPECT_EQ(blob[34], 4);
    EXPECT_EQ(blob[35], VRIX_TLS12);
    EXPECT_EQ(blob[94], 1);

    vrix_connection *fresh = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(fresh, config), 0);
    EXPECT_VRIX_OK(vrix_connection_set_session(fresh, blob.data(), blob.size()));
    EXPECT_EQ(fresh->resume_protocol_version, VRIX_TLS12);
    // This compares pointers: looking up the same suite number twice must yield the same suite
    // object.
    EXPECT_EQ(fresh->secure->cipher_suite, suite(0xC02F));
    EXPECT_EQ(fresh->session_id_len, 32);
    EXPECT_EQ(memcmp(fresh->session_id, old_conn->session_id, 32), 0);
    EXPECT_EQ(memcmp(fresh->secrets.master_secret, old_conn->secrets.master_secret, 48), 0);
    EXPECT_EQ(fresh->ems_negotiated, 1u);
    EXPECT_EQ(fresh->session_state_loaded, 1u);

    // The state without its trailing flag byte still restores.
    vrix_connection *short_state = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(short_state, config), 0);
    // With 94 bytes the flag is absent, and it must then read as 0 even though the session was
    // saved with it set.
    EXPECT_VRIX_OK(vrix_connection_set_session(short_state, blob.data(), blob.size() - 1));
    EXPECT_EQ(short_state->ems_negotiated, 0u);

    EXPECT_EQ(vrix_connection_free(old_conn), 0);
    EXPECT_EQ(vrix_connection_free(fresh), 0);
    EXPECT_EQ(vrix_connection_free(short_state), 0);
}

TEST_F(Resume, TicketBlobAndTicketLessSessions)
{
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    vrix_connection *c = tls12(VRIX_CLIENT, 0x22);
    // Nothing has been received yet, so asking for the hint is an error and not a lifetime of
    // zero.
    EXPECT_VRIX_FAIL(vrix_connection_get_session_ticket_lifetime_hint(c), VRIX_ERR_SESSION_TICKET_NOT_SUPPORTED);
    ASSERT_EQ(vrix_alloc(&c->client_ticket, 200), 0);
    memset(c->client_ticket.data, 0x77, 200);
    c->ticket_lifetime_hint = 7200;
    EXPECT_EQ(vrix_connection_get_session_ticket_lifetime_hint(c), 7200);
    // 264 = 1 kind byte + 2 length bytes + 200 ticket bytes + the 61-byte state. The ticket length
    // needs two bytes, unlike the one-byte session id length.
    ASSERT_EQ(vrix_connection_get_session_length(c), 264);
    Bytes blob(264);
    ASSERT_EQ(vrix_connection_get_session(c, blob.data(), blob.size()), 264);
    // Kind 1 marks a ticket, kind 0 a session id. With a ticket present the blob carries the
    // ticket form.
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(blob[1] << 8 | blob[2], 200);

    vrix_connection *fresh = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(fresh, config), 0);
    EXPECT_VRIX_OK(vrix_connection_set_session(fresh, blob.data(), blob.size()));
    ASSERT_EQ(fresh->client_ticket.size, 200u);
    EXPECT_EQ(memcmp(fresh->client_ticket.data, c->client_ticket.data, 200), 0);

    // A TLS 1.3 connection without a ticket has no session to save.
    vrix_connection *t13 = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(t13, config), 0);
    t13->actual_protocol_version = VRIX_TLS13;
    t13->secure->cipher_suite = suite(0x1301);
    // A session id of this length would be enough for a TLS 1.2 session, so the zero below shows
    // that under TLS 1.3 it does not count as something to resume.
    t13->session_id_len = 32;
    uint8_t out[128];
    // Having nothing to save is reported as a length of 0, not as a failure.
    EXPECT_EQ(vrix_connection_get_session(t13, out, sizeof(out)), 0);

    for (vrix_connection *x : { c, fresh, t13 }) {
        EXPECT_EQ(vrix_connection_free(x), 0);
    }
}

TEST_F(Resume, MalformedBlobsAreRefusedAndLeaveTheConnectionAlone)
{
    // One connection takes every blob in turn, so a field changed by an earlier refusal would also
    // be noticed in later rounds. Its 0x33 secret is the value that must survive.
    vrix_connection *c = tls12(VRIX_CLIENT, 0x33);
    // The first byte is the kind. Kind 0 is followed by a one-byte id length of 1 to 32, kind 1 by
    // a two-byte ticket length, and the state comes last. The final two entries have a valid
    // one-byte id (9), so they fail only once the state is reached.
    const Bytes blobs[] = {
        { 2, 1, 0xAA },                  // unknown kind
        { 0, 0 },                        // empty session id
        { 0, 33 },                       // session id too long
        { 0, 4, 1, 2 },                  // id longer than what follows
        { 1, 0, 0, 4 },                  // empty ticket
        { 1, 0, 9, 1, 2 },               // ticket longer than what follows
        { 0, 1, 9, 4, VRIX_TLS12, 0xC0 }, // state cut short
        { 0, 1, 9, 7 },                  // unknown state format
    };
    for (const Bytes &b : blobs) {
        EXPECT_VRIX_FAIL(vrix_connection_set_session(c, b.data(), b.size()), VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
        EXPECT_EQ(c->session_state_loaded, 0u);
        // The blobs with a well-formed id matter most here: the id must not stay on the connection
        // when the state after it is bad.
        EXPECT_EQ(c->session_id_len, 0);
        EXPECT_EQ(c->secrets.master_secret[0], 0x33);
    }
    // The null pointer comes with a non-zero size, and is reported as a null error, not as a
    // malformed session.
    EXPECT_VRIX_FAIL(vrix_connection_set_session(c, nullptr, 3), VRIX_ERR_NULL);
    EXPECT_EQ(vrix_connection_free(c), 0);
}

TEST_F(Resume, ServerChecksTls12StateAgainstTheHandshake)
{
    // The writer is a client only to produce the bytes. Its 0x44 secret is what a server must end
    // up with after a successful load.
    vrix_connection *writer = tls12(VRIX_CLIENT, 0x44);
    Bytes state(61);
    vrix_blob b = { state.data(), 61, 0, 0 };
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_init(&out, &b), 0);
    ASSERT_EQ(vrix_serialize_resumption_state(writer, &out), 0);
    // One byte less than the 61 needed makes the write fail with a full stuffer.
    Bytes small(60);
    vrix_blob sb = { small.data(), 60, 0, 0 };
    vrix_stuffer small_out = {};
    ASSERT_EQ(vrix_stuffer_init(&small_out, &sb), 0);
    EXPECT_VRIX_FAIL(vrix_serialize_resumption_state(writer, &small_out), VRIX_ERR_STUFFER_IS_FULL);

    // Loads a state into a new TLS 1.2 server at the given time. It returns the result code and
    // whether the server now holds the writer's secret. A new server each time keeps one case from
    // affecting the next.
    auto load = [&](const Bytes &s, uint64_t now) {
        clock.now = now;
        // The secret starts as zeros, so it can match the writer's 0x44 bytes only if the state
        // was really restored.
        vrix_connection *server = tls12(VRIX_SERVER, 0);
        Bytes copy = s;
        vrix_blob in_blob = { copy.data(), uint32_t(copy.size()), 0, 0 };
        vrix_stuffer in = {};
        EXPECT_EQ(vrix_stuffer_init_written(&in, &in_blob), 0);
        int rc = vrix_deserialize_resumption_state(server, nullptr, &in);
        // The error is saved before the connection is freed and put back afterwards, so callers
        // can check the one set by the deserializer.
        int err = vrix_errno;
        bool same = memcmp(server->secrets.master_secret, writer->secrets.master_secret, 48) == 0;
        EXPECT_EQ(vrix_connection_free(server), 0);
        vrix_errno = err;
        return std::make_pair(rc, same);
    };
    // The state was written at this clock value. It has to be captured before the first load,
    // because load moves the clock.
    uint64_t issued = clock.now;
    EXPECT_EQ(load(state, issued).first, 0);
    EXPECT_TRUE(load(state, issued).second);
    EXPECT_EQ(load(Bytes(state.begin(), state.end() - 1), issued).first, 0);
    // The limit is inclusive: a state exactly 54000 seconds (15 hours) old is accepted, and one
    // nanosecond more is refused below.
    EXPECT_EQ(load(state, issued + 54000 * kSec).first, 0);
    struct {
        uint64_t now;
        Bytes s;
    } refused[] = {
        { issued - kSec, state },               // issued in the future
        { issued + 54000 * kSec + 1, state },   // past the session-state lifetime
    };
    for (auto &r : refused) {
        auto res = load(r.s, r.now);
        EXPECT_EQ(res.first, -1);
        EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    }
    Bytes other_suite = state;
    // Bytes 2 and 3 hold the suite, so this turns 0xC02F into 0xC030. The suite is known, but it
    // differs from the one this server negotiated.
    other_suite[3] = 0x30;  // ECDHE-RSA-AES256-GCM-SHA384
    EXPECT_EQ(load(other_suite, issued).first, -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    Bytes other_version = state;
    // Byte 1 is the protocol version. The state must agree with the version of the current
    // handshake, not merely name a valid one.
    other_version[1] = VRIX_TLS11;
    EXPECT_EQ(load(other_version, issued).first, -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);

    // A session agreed with the extended master secret: the server takes the flag and fails.
    Bytes ems = state;
    // Byte 60 is the last of the 61. The load helper is not used here because it frees the server
    // before its fields can be examined.
    ems[60] = 1;
    clock.now = issued;
    vrix_connection *server = tls12(VRIX_SERVER, 0);
    vrix_blob eb = { ems.data(), 61, 0, 0 };
    vrix_stuffer ein = {};
    ASSERT_EQ(vrix_stuffer_init_written(&ein, &eb), 0);
    EXPECT_VRIX_FAIL(vrix_deserialize_resumption_state(server, nullptr, &ein), VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    EXPECT_EQ(server->ems_negotiated, 1u);
    EXPECT_EQ(server->session_state_loaded, 0u);
    EXPECT_EQ(vrix_connection_free(server), 0);
    EXPECT_EQ(vrix_connection_free(writer), 0);
}

TEST_F(Resume, TicketAgeLimits)
{
    const uint64_t now = 2000000 * kSec;
    struct {
        uint64_t issue;
        int rc;
    } cases[] = {
        { now + 3600 * kSec + 900000000, 0 },
        { now + 3601 * kSec, -1 },
        { now - 604800 * kSec - 900000000, 0 },
        { now - 604801 * kSec, -1 },
        { now, 0 },
    };
    for (auto &c : cases) {
        // Clearing the error first means a value left by an earlier case cannot satisfy the check
        // below.
        vrix_errno = 0;
        EXPECT_EQ(vrix_validate_ticket_age(now, c.issue), c.rc) << c.issue;
        if (c.rc < 0) {
            EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_SESSION_TICKET);
        }
    }
}

TEST_F(Resume, Tls13StateBecomesAResumptionPsk)
{
    vrix_connection *server = vrix_connection_new(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->actual_protocol_version = VRIX_TLS13;
    uint8_t ticket_bytes[5] = { 1, 2, 3, 4, 5 };
    vrix_blob ticket = { ticket_bytes, 5, 0, 0 };
    // The state is taken by value because the blob needs writable memory. All loads go to the same
    // server, so the PSK count can be checked after a series of refusals.
    auto load = [&](Bytes s) {
        vrix_blob b = { s.data(), uint32_t(s.size()), 0, 0 };
        vrix_stuffer in = {};
        EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
        return vrix_deserialize_resumption_state(server, &ticket, &in);
    };
    // Still in the future, so in the cases that use it the keying material expiration is not what
    // causes the refusal.
    const uint64_t far = clock.now + 100 * kSec;
    // 49 is one byte more than the 48-byte secret that a SHA-384 suite uses.
    EXPECT_VRIX_FAIL(load(tls13_state(49, clock.now, far)), VRIX_ERR_SAFETY);
    // An expiration equal to the current time already counts as expired.
    EXPECT_VRIX_FAIL(load(tls13_state(32, clock.now, clock.now)), VRIX_ERR_KEYING_MATERIAL_EXPIRED);
    // The keying material is still good here, but the ticket itself is one second past its
    // seven-day age limit. The two limits are checked separately.
    EXPECT_VRIX_FAIL(load(tls13_state(32, clock.now - 604801 * kSec, far)), VRIX_ERR_INVALID_SESSION_TICKET);
    Bytes cut = tls13_state(32, clock.now, far);
    // Removes two of the four closing bytes, so everything up to and including the expiration is
    // intact.
    cut.resize(cut.size() - 2);
    EXPECT_VRIX_FAIL(load(cut), VRIX_ERR_INVALID_SERIALIZED_SESSION_STATE);
    // None of the refused states may leave a partly filled PSK behind, as it would sit in the list
    // next to valid ones.
    EXPECT_EQ(server->psk_params.psk_list.num_elements, 0u);

    EXPECT_VRIX_OK(load(tls13_state(32, clock.now, far)));
    ASSERT_EQ(server->psk_params.psk_list.num_elements, 1u);
    vrix_psk *psk = nullptr;
    ASSERT_EQ(vrix_array_get(&server->psk_params.psk_list, 0, (void **) &psk), 0);
    // Under TLS 1.3 the state becomes an entry in the PSK list, with the ticket bytes as its
    // identity. A TLS 1.2 state instead fills the connection's master secret.
    EXPECT_EQ(psk->type, VRIX_PSK_TYPE_RESUMPTION);
    EXPECT_EQ(psk->identity.size, 5u);
    EXPECT_EQ(psk->secret.size, 32u);
    EXPECT_EQ(psk->ticket_age_add, 7u);
    EXPECT_EQ(psk->keying_material_expiration, far);
    // The hash is not stored in the state. It follows from suite 0x1301.
    EXPECT_EQ(psk->hmac_alg, VRIX_HMAC_SHA256);
    EXPECT_EQ(server->session_state_loaded, 1u);
    EXPECT_EQ(vrix_connection_free(server), 0);
}

TEST_F(Resume, Tls13ServerWritesWhatItReads)
{
    vrix_connection *server = vrix_connection_new(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->actual_protocol_version = VRIX_TLS13;
    // Suite 0x1302 uses SHA-384, hence the 48-byte secret here.
    server->secure->cipher_suite = suite(0x1302);
    server->ticket_age_add = 0x01020304;
    server->server_keying_material_lifetime = 3600;
    uint64_t size = 0;
    ASSERT_EQ(vrix_connection_get_session_state_size(server, &size), 0);
    EXPECT_EQ(size, 21u + 48u);
    // The write below ends 8 bytes past the reported size: 69 + 8 = 77, which is the 29 fixed
    // bytes plus the 48-byte secret.
    Bytes state(size + 8);
    vrix_blob b = { state.data(), uint32_t(state.size()), 0, 0 };
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_init(&out, &b), 0);
    EXPECT_VRIX_FAIL(vrix_serialize_resumption_state(server, &out), VRIX_ERR_SAFETY);  // no secret yet
    ASSERT_EQ(vrix_alloc(&server->tls13_ticket_session_secret, 48), 0);
    memset(server->tls13_ticket_session_secret.data, 0x6B, 48);
    // The refused call may already have written some fields, so the stuffer is rewound to make the
    // next write start at offset 0.
    ASSERT_EQ(vrix_stuffer_rewrite(&out), 0);
    ASSERT_EQ(vrix_serialize_resumption_state(server, &out), 0);
    EXPECT_EQ(out.write_cursor, size + 8);

    uint8_t ticket_bytes[3] = { 9, 9, 9 };
    vrix_blob ticket = { ticket_bytes, 3, 0, 0 };
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    ASSERT_EQ(vrix_deserialize_resumption_state(server, &ticket, &in), 0) << vrix_strerror_name(vrix_errno);
    vrix_psk *psk = nullptr;
    ASSERT_EQ(vrix_array_get(&server->psk_params.psk_list, 0, (void **) &psk), 0);
    EXPECT_EQ(psk->hmac_alg, VRIX_HMAC_SHA384);
    EXPECT_EQ(psk->ticket_age_add, 0x01020304u);
    // The expiration is the issue time plus the server's lifetime in seconds. The clock has not
    // moved since the write, so clock.now still equals the issue time.
    EXPECT_EQ(psk->keying_material_expiration, clock.now + 3600 * kSec);
    EXPECT_EQ(vrix_connection_free(server), 0);
}

TEST_F(Resume, TicketCountsAndQueries)
{
    vrix_connection *server = vrix_connection_new(VRIX_SERVER);
    vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    // 65530 + 5 = 65535, the largest value of the 16-bit counter. One more must fail and leave the
    // counter as it was, not wrap to 0.
    server->tickets_to_send = 65530;
    EXPECT_VRIX_OK(vrix_connection_add_new_tickets_to_send(server, 5));
    EXPECT_VRIX_FAIL(vrix_connection_add_new_tickets_to_send(server, 1), VRIX_ERR_INTEGER_OVERFLOW);
    EXPECT_EQ(server->tickets_to_send, 65535);
    // A non-zero start shows that the call really writes the 0.
    uint16_t sent = 9;
    EXPECT_VRIX_OK(vrix_connection_get_tickets_sent(server, &sent));
    EXPECT_EQ(sent, 0);
    EXPECT_VRIX_FAIL(vrix_connection_get_tickets_sent(client, &sent), VRIX_ERR_CLIENT_MODE);

    EXPECT_VRIX_OK(vrix_config_set_initial_ticket_count(config, 2));
    EXPECT_EQ(config->initial_tickets_to_send, 2);
    // Setting a ticket count also switches tickets on. No separate call did so in this test.
    EXPECT_EQ(config->use_tickets, 1u);

    // The cache serves only connections without client authentication, and only when switched on.
    EXPECT_EQ(vrix_allowed_to_cache_connection(server), 0);
    config->use_session_cache = 1;
    EXPECT_EQ(vrix_allowed_to_cache_connection(server), 1);
    // The same config is in use, so only the client mode makes the difference.
    EXPECT_EQ(vrix_allowed_to_cache_connection(client), 0);
    EXPECT_VRIX_OK(vrix_connection_set_client_auth_type(server, VRIX_CERT_AUTH_OPTIONAL));
    EXPECT_EQ(vrix_allowed_to_cache_connection(server), 0);
    config->use_session_cache = 0;
    EXPECT_EQ(vrix_connection_is_session_resumed(client), 0);
    client->actual_protocol_version = VRIX_TLS12;
    // A negotiated handshake without the full-handshake flag counts as resumed. Adding that flag
    // below turns the answer to 0.
    client->handshake.handshake_type = VRIX_HS_NEGOTIATED;
    EXPECT_EQ(vrix_connection_is_session_resumed(client), 1);
    client->handshake.handshake_type |= VRIX_HS_FULL_HANDSHAKE;
    EXPECT_EQ(vrix_connection_is_session_resumed(client), 0);
    EXPECT_EQ(vrix_connection_free(server), 0);
    EXPECT_EQ(vrix_connection_free(client), 0);
}

// Adds what ticket tests share: tickets switched on and a server whose master secret is filled
// with 0x5C. No key is added here, so tests can also check what happens without one.
class Tickets : public Resume {
protected:
    vrix_connection *server = nullptr;
    uint8_t key_material[32];

    void SetUp() override
    {
        Resume::SetUp();
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
        memset(key_material, 0x42, sizeof(key_material));
        server = tls12(VRIX_SERVER, 0x5C);
        // Tests take key introduction times from this new value, so it is set before any key is
        // added.
        clock.now = 5000000 * kSec;
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_connection_free(server), 0);
        Resume::TearDown();
    }
    int add_key(const char *name, uint8_t fill, uint64_t intro_secs)
    {
        // Different fill bytes give keys different material, which matters when a test adds
        // several to one config.
        memset(key_material, fill, sizeof(key_material));
        return vrix_config_add_ticket_crypto_key(config, (const uint8_t *) name, strlen(name), key_material,
                                                 sizeof(key_material), intro_secs);
    }
    Bytes seal()
    {
        // The buffer is larger than a ticket needs and is cut to the write cursor afterwards, so
        // the size of the result is the real ticket size.
        Bytes ticket(200);
        vrix_blob b = { ticket.data(), uint32_t(ticket.size()), 0, 0 };
        vrix_stuffer out = {};
        EXPECT_EQ(vrix_stuffer_init(&out, &b), 0);
        // The key is chosen by the config at the current clock, so a suitable key must have been
        // added first.
        vrix_ticket_key *key = vrix_get_ticket_encrypt_decrypt_key(config);
        EXPECT_NE(key, nullptr);
        EXPECT_EQ(vrix_resume_encrypt_session_ticket(server, key, &out), 0) << vrix_strerror_name(vrix_errno);
        ticket.resize(out.write_cursor);
        return ticket;
    }
    // Takes its own copy of the ticket, so a test can open the same bytes again at another time or
    // on another connection.
    int open(Bytes ticket, vrix_connection *into)
    {
        vrix_blob b = { ticket.data(), uint32_t(ticket.size()), 0, 0 };
        vrix_stuffer in = {};
        EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
        return vrix_resume_decrypt_session(into, &in);
    }
    // Starts with a zero secret, so finding 0x5C in it afterwards proves that the ticket was
    // opened and restored.
    vrix_connection *fresh_server() { return tls12(VRIX_SERVER, 0); }
};

// The ticket decrypts with an independent AES-GCM to the state the server wrote.
TEST_F(Tickets, SealedTicketMatchesIndependentAesGcm)
{
    ASSERT_EQ(add_key("k1", 0x42, clock.now / kSec), 0);
    Bytes ticket = seal();
    // 138 = 1 version byte + 16 key name + 32 info + 12 nonce + 61 state + 16 GCM tag.
    ASSERT_EQ(ticket.size(), 138u);
    // HKDF stretches the key material to 44 bytes: a 32-byte AES secret and a 12-byte implicit
    // part. A second HKDF over the AES secret, with the ticket's own info bytes, gives the key for
    // this one ticket. The implicit part and the key name are the additional authenticated data,
    // so changing either makes decryption fail.
    const char *program = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
t = bytes.fromhex(sys.stdin.readline().strip())
km = bytes.fromhex(sys.stdin.readline().strip())
def hkdf(ikm, info, n):
    return HKDF(algorithm=hashes.SHA256(), length=n, salt=None, info=info).derive(ikm)
rec = hkdf(km, b'', 44)
aes, implicit = rec[:32], rec[32:]
name, info, nonce = t[1:17], t[17:49], t[49:61]
key = hkdf(aes, info, 32)
print(AESGCM(key).decrypt(nonce, t[61:], implicit + name).hex())
)";
    std::string plain = run_python(program, to_hex(ticket) + "\n" + to_hex(Bytes(32, 0x42)) + "\n");
    Bytes state = from_hex(split_lines(plain).at(0));
    ASSERT_EQ(state.size(), 61u);
    EXPECT_EQ(state[0], 4);
    EXPECT_EQ(state[1], VRIX_TLS12);
    EXPECT_EQ(state[2], 0xC0);
    EXPECT_EQ(state[3], 0x2F);
    // Format, version, suite and issue time take 1 + 1 + 2 + 8 = 12 bytes, so offset 12 is the
    // first byte of the master secret.
    EXPECT_EQ(state[12], 0x5C);

    vrix_connection *other = fresh_server();
    EXPECT_VRIX_OK(open(ticket, other));
    EXPECT_EQ(other->secrets.master_secret[0], 0x5C);
    EXPECT_EQ(other->session_state_loaded, 1u);
    EXPECT_EQ(vrix_connection_free(other), 0);
}

TEST_F(Tickets, TamperedUnknownAndExpiredTicketsAreRefused)
{
    ASSERT_EQ(add_key("k1", 0x42, clock.now / kSec), 0);
    Bytes ticket = seal();
    // One position in each protected region: 17 is in the info, 50 in the nonce, 70 in the
    // ciphertext, and the last byte is in the tag.
    for (size_t i : { size_t(17), size_t(50), size_t(70), ticket.size() - 1 }) {
        Bytes bad = ticket;
        bad[i] ^= 1;
        vrix_connection *other = fresh_server();
        EXPECT_EQ(open(bad, other), -1) << i;
        EXPECT_EQ(other->session_state_loaded, 0u);
        // Decrypted bytes must not reach the connection when authentication fails.
        EXPECT_NE(other->secrets.master_secret[0], 0x5C);
        EXPECT_EQ(vrix_connection_free(other), 0);
    }
    struct {
        Bytes t;
        uint64_t now;
        int error;
    } cases[] = {
        { [&] { Bytes b = ticket; b[1] ^= 1; return b; }(), clock.now, VRIX_ERR_KEY_USED_IN_SESSION_TICKET_NOT_FOUND },
        { ticket, clock.now + (7200 + 46800) * kSec, VRIX_ERR_KEY_USED_IN_SESSION_TICKET_NOT_FOUND },
        { [&] { Bytes b = ticket; b[0] = 2; return b; }(), clock.now, VRIX_ERR_SAFETY },
        { Bytes(ticket.begin(), ticket.begin() + 40), clock.now, VRIX_ERR_KEY_USED_IN_SESSION_TICKET_NOT_FOUND },
    };
    // The loop moves the clock, so the issue time is kept for the check after it. The times in the
    // table were fixed when it was built.
    const uint64_t issued = clock.now;
    for (auto &c : cases) {
        clock.now = c.now;
        vrix_connection *other = fresh_server();
        EXPECT_VRIX_FAIL(open(c.t, other), c.error);
        EXPECT_EQ(vrix_connection_free(other), 0);
    }
    // In its decrypt-only time the key still opens tickets but seals none.
    clock.now = issued + 7200 * kSec;
    vrix_errno = 0;
    EXPECT_EQ(vrix_get_ticket_encrypt_decrypt_key(config), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    EXPECT_VRIX_FAIL(vrix_config_is_encrypt_key_available(config), VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    vrix_connection *other = fresh_server();
    EXPECT_VRIX_OK(open(ticket, other));
    EXPECT_EQ(vrix_connection_free(other), 0);
}

// Two keys introduced together, now at the middle of their encrypting time: each about half.
TEST_F(Tickets, KeysAtTheirMidpointShareTheWork)
{
    const uint64_t intro = clock.now / kSec;
    ASSERT_EQ(add_key("a", 0x01, intro), 0);
    ASSERT_EQ(add_key("b", 0x02, intro), 0);
    // 3600 s is half of the 7200 s encrypting time, where both keys carry the same weight.
    clock.now = (intro + 3600) * kSec;
    int count_a = 0;
    const int draws = 4000;
    for (int i = 0; i < draws; i++) {
        vrix_ticket_key *key = vrix_get_ticket_encrypt_decrypt_key(config);
        ASSERT_NE(key, nullptr);
        count_a += key->key_name[0] == 'a';
    }
    double expected = draws / 2.0;
    // Both keys are off by the same amount, so the two terms of the chi-square sum are equal and
    // one is doubled. The limit allows a deviation of 154 from 2000: 2 * 154 * 154 / 2000 = 23.7,
    // while 155 gives 24.0.
    double chi = 2 * (count_a - expected) * (count_a - expected) / expected;
    // p = 1e-6 with one degree of freedom: the draws are truly random, and at p = 0.001 one run in a
    // thousand failed with nothing wrong. A share of 55% for one key still gives chi of about 40.
    EXPECT_LT(chi, 23.93) << count_a;

    // Just introduced keys weigh nothing: a choice among them fails rather than guessing.
    clock.now = intro * kSec;
    vrix_errno = 0;
    EXPECT_EQ(vrix_get_ticket_encrypt_decrypt_key(config), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_ENCRYPT_DECRYPT_KEY_SELECTION_FAILED);
    // A key introduced later is not yet usable; one alone is always chosen.
    ASSERT_EQ(add_key("c", 0x03, intro + 100000), 0);
    clock.now = (intro + 100000 + 1) * kSec;
    // By now the first two keys are 100001 s old, far beyond their 54000 s, so the wipe leaves
    // only the new one.
    ASSERT_EQ(vrix_config_wipe_expired_ticket_crypto_keys(config, -1), 0);
    vrix_ticket_key *key = vrix_get_ticket_encrypt_decrypt_key(config);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->key_name[0], 'c');
}

// An in-memory cache with one entry. The store callback records what it was given, and a test sets
// answer and answer_size to decide what the retrieve callback reports.
struct CacheStore {
    int stores = 0;
    uint64_t ttl = 0;
    Bytes key, value;
    int answer = 0;
    uint64_t answer_size = 138;
};
int cache_store(vrix_connection *, void *ctx, uint64_t ttl, const void *key, uint64_t key_size, const void *value,
                uint64_t value_size)
{
    auto *c = static_cast<CacheStore *>(ctx);
    c->stores++;
    c->ttl = ttl;
    // Key and value are copied so that the test can examine them after the callback has returned.
    c->key.assign((const uint8_t *) key, (const uint8_t *) key + key_size);
    c->value.assign((const uint8_t *) value, (const uint8_t *) value + value_size);
    return 0;
}
int cache_retrieve(vrix_connection *, void *ctx, const void *, uint64_t, void *value, uint64_t *value_size)
{
    auto *c = static_cast<CacheStore *>(ctx);
    // A negative answer goes back before the value or its size is touched, as when a real cache
    // has nothing to give yet.
    if (c->answer < 0) {
        return c->answer;
    }
    // On entry *value_size is the room available, so it limits the copy. It is then replaced by
    // answer_size, which lets a test report a size that differs from the bytes copied.
    memcpy(value, c->value.data(), std::min<size_t>(c->value.size(), *value_size));
    *value_size = c->answer_size;
    return 0;
}
int cache_delete(vrix_connection *, void *, const void *, uint64_t) { return 0; }

TEST_F(Tickets, SessionCacheStoresAndResumes)
{
    CacheStore cache;
    ASSERT_EQ(vrix_config_set_cache_store_callback(config, cache_store, &cache), 0);
    ASSERT_EQ(vrix_config_set_cache_retrieve_callback(config, cache_retrieve, &cache), 0);
    ASSERT_EQ(vrix_config_set_cache_delete_callback(config, cache_delete, &cache), 0);
    ASSERT_EQ(vrix_config_set_session_cache_onoff(config, 1), 0);
    // The session id is checked before the key: with both missing, the id error is reported. Once
    // the id is set, the missing key is.
    EXPECT_VRIX_FAIL(vrix_store_to_cache(server), VRIX_ERR_SESSION_ID_TOO_SHORT);
    server->session_id_len = 32;
    memset(server->session_id, 0x3E, 32);
    EXPECT_VRIX_FAIL(vrix_store_to_cache(server), VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    ASSERT_EQ(add_key("k1", 0x42, clock.now / kSec), 0);
    EXPECT_VRIX_OK(vrix_store_to_cache(server));
    EXPECT_EQ(cache.stores, 1);
    EXPECT_EQ(cache.ttl, 21600u);
    EXPECT_EQ(cache.key, Bytes(32, 0x3E));
    // The cache holds the same 138-byte sealed form as a ticket, so the server needs a ticket key
    // for caching too.
    EXPECT_EQ(cache.value.size(), 138u);

    struct {
        int answer;
        uint64_t size;
        int rc;
        int error;
    } cases[] = {
        { 0, 138, 0, 0 },
        { 0, 137, -1, VRIX_ERR_SIZE_MISMATCH },
        { -2, 138, -1, VRIX_ERR_ASYNC_BLOCKED },
        { -1, 138, -1, VRIX_ERR_CANCELLED },
    };
    for (auto &c : cases) {
        cache.answer = c.answer;
        cache.answer_size = c.size;
        // A new server for each case, so a secret restored by the first success cannot hide a
        // later failure.
        vrix_connection *other = fresh_server();
        other->session_id_len = 32;
        memset(other->session_id, 0x3E, 32);
        vrix_errno = 0;
        EXPECT_EQ(vrix_resume_from_cache(other), c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(vrix_errno, c.error);
        } else {
            EXPECT_EQ(other->secrets.master_secret[0], 0x5C);
        }
        EXPECT_EQ(vrix_connection_free(other), 0);
    }
}

// A TLS 1.2 server seals its session into the NewSessionTicket once it has a key.
TEST_F(Tickets, Tls12NewSessionTicketCarriesASealedSession)
{
    server->session_ticket_status = 2;  // a new ticket is due
    // Exactly one ticket fits. The stuffer is not rewound after the failed call below, so the
    // later success also shows that the failure left no bytes in it.
    Bytes buf(138);
    vrix_blob b = { buf.data(), 138, 0, 0 };
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_init(&out, &b), 0);
    uint32_t lifetime = 0;
    EXPECT_VRIX_FAIL(vrix_server_nst_write(server, &lifetime, &out), VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    ASSERT_EQ(add_key("k1", 0x42, clock.now / kSec - 100), 0);
    EXPECT_VRIX_OK(vrix_server_nst_write(server, &lifetime, &out));
    EXPECT_EQ(out.write_cursor, 138u);
    // The lifetime is what remains of the key, not a fixed value: it was introduced 100 s ago, so
    // 54000 - 100 = 53900 s are left in which it can open this ticket.
    EXPECT_EQ(lifetime, 7200u + 46800u - 100u);
    vrix_connection *other = fresh_server();
    EXPECT_VRIX_OK(open(buf, other));
    EXPECT_EQ(vrix_connection_free(other), 0);
}

// Owns an external PSK for one test.
struct ExternalPsk {
    // Created before the constructor body runs, so the setters there already have an object to
    // fill.
    vrix_psk *p = vrix_external_psk_new();
    ExternalPsk(const std::string &identity, uint8_t fill)
    {
        Bytes secret(32, fill);
        EXPECT_EQ(vrix_psk_set_identity(p, (const uint8_t *) identity.data(), identity.size()), 0);
        EXPECT_EQ(vrix_psk_set_secret(p, secret.data(), secret.size()), 0);
    }
    ~ExternalPsk() { EXPECT_EQ(vrix_psk_free(&p), 0); }
};

TEST_F(Resume, PskObjectsAndAppending)
{
    vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    {
        // The identity of prefix is the start of the one in a, and must count as different. The
        // identity of dup equals it while the secret differs, and must count as a duplicate.
        ExternalPsk a("id-a", 1), prefix("id", 2), dup("id-a", 3);
        Bytes zeros(16, 0), one(16, 0);
        one[15] = 1;
        // A secret of zeros only is refused, and a single non-zero byte is enough. The accepted
        // call also replaces the 32-byte secret set by the constructor, hence the size of 16
        // checked on the copy.
        EXPECT_VRIX_FAIL(vrix_psk_set_secret(a.p, zeros.data(), 16), VRIX_ERR_INVALID_ARGUMENT);
        EXPECT_VRIX_OK(vrix_psk_set_secret(a.p, one.data(), 16));
        EXPECT_VRIX_FAIL(vrix_psk_set_identity(a.p, one.data(), 0), VRIX_ERR_INVALID_ARGUMENT);
        EXPECT_VRIX_FAIL(vrix_psk_set_hmac(a.p, (vrix_psk_hmac) 2), VRIX_ERR_HMAC_INVALID_ALGORITHM);

        EXPECT_VRIX_OK(vrix_connection_append_psk(client, a.p));
        EXPECT_VRIX_OK(vrix_connection_append_psk(client, prefix.p));
        EXPECT_VRIX_FAIL(vrix_connection_append_psk(client, dup.p), VRIX_ERR_DUPLICATE_PSK_IDENTITIES);
        EXPECT_EQ(client->psk_params.psk_list.num_elements, 2u);
        EXPECT_EQ(client->psk_params.type, VRIX_PSK_TYPE_EXTERNAL);
        uint32_t offered = 0;
        EXPECT_VRIX_OK(vrix_psk_parameters_offered_psks_size(&client->psk_params, &offered));
        // The first 4 bytes are the two list lengths. A PSK adds 2 for the identity length, the
        // identity, 4 for the ticket age, 1 for the binder length and a 32-byte SHA-256 binder: 4
        // + 43 + 41 = 88.
        EXPECT_EQ(offered, 4u + (2 + 4 + 4 + 1 + 32) + (2 + 2 + 4 + 1 + 32));

        // The connection keeps its own copy: the application's object may change or go.
        vrix_psk *copy = nullptr;
        ASSERT_EQ(vrix_array_get(&client->psk_params.psk_list, 0, (void **) &copy), 0);
        // Different addresses show a deep copy, so freeing a at the end of this block does not
        // affect the connection.
        EXPECT_NE(copy->secret.data, a.p->secret.data);
        EXPECT_EQ(copy->secret.size, 16u);

        uint8_t out[8] = { 0 };
        uint16_t len = 9;
        // With no PSK chosen the length is 0 and reading the identity succeeds, even into a buffer
        // of size 0.
        EXPECT_VRIX_OK(vrix_connection_get_negotiated_psk_identity_length(client, &len));
        EXPECT_EQ(len, 0);
        EXPECT_VRIX_OK(vrix_connection_get_negotiated_psk_identity(client, out, 0));
        client->psk_params.chosen_psk = copy;
        // The identity has 4 bytes, so room for 3 is an error and not a shortened copy.
        EXPECT_VRIX_FAIL(vrix_connection_get_negotiated_psk_identity(client, out, 3), VRIX_ERR_INSUFFICIENT_MEM_SIZE);
        EXPECT_VRIX_OK(vrix_connection_get_negotiated_psk_identity(client, out, 4));
        EXPECT_EQ(memcmp(out, "id-a", 4), 0);
        client->psk_params.chosen_psk = nullptr;
    }
    // A resumption PSK cannot join external ones, nor the other way round.
    vrix_psk resumption = {};
    ASSERT_EQ(vrix_psk_init(&resumption, VRIX_PSK_TYPE_RESUMPTION), 0);
    // The list took the external type when the first PSK was appended, and its entries are still
    // there although the application's objects are gone.
    EXPECT_VRIX_FAIL(vrix_connection_append_psk(client, &resumption), VRIX_ERR_PSK_MODE);
    EXPECT_EQ(vrix_connection_free(client), 0);

    // A client's pre_shared_key extension must fit its 16-bit length.
    vrix_connection *big = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(big, config), 0);
    {
        // The identity has 65535 - 47 = 65488 characters. The 47 bytes are 4 for the list lengths,
        // 7 for the identity length, age and binder length, 32 for the binder and 4 more. One more
        // character goes over the limit.
        ExternalPsk huge(std::string(65535 - 4 - 4 - 7 - 32, 'x'), 7);
        ExternalPsk too_huge(std::string(65535 - 4 - 4 - 7 - 32 + 1, 'y'), 8);
        // The oversized PSK is tried first, so the next append also shows that a refusal leaves
        // the list usable.
        EXPECT_VRIX_FAIL(vrix_connection_append_psk(big, too_huge.p), VRIX_ERR_OFFERED_PSKS_TOO_LONG);
        EXPECT_VRIX_OK(vrix_connection_append_psk(big, huge.p));
    }
    EXPECT_EQ(vrix_connection_free(big), 0);
}

// The binder from an independent HKDF and HMAC over the same inputs.
TEST_F(Resume, BinderMatchesIndependentKeySchedule)
{
    // Extracts an early secret from the PSK with a zero salt, derives the binder key under the
    // "ext binder" or "res binder" label and the finished key from that, then applies HMAC to the
    // transcript hash. It reads one case per line, so a single Python run serves the whole table.
    const char *program = R"(
import sys, hmac, hashlib
def hk_extract(salt, ikm, h): return hmac.new(salt, ikm, h).digest()
def hk_expand(prk, info, n, h):
    out, t, i = b'', b'', 1
    while len(out) < n:
        t = hmac.new(prk, t + info + bytes([i]), h).digest(); out += t; i += 1
    return out[:n]
def label(secret, lab, ctx, n, h):
    full = b'tls13 ' + lab
    return hk_expand(secret, n.to_bytes(2, 'big') + bytes([len(full)]) + full + bytes([len(ctx)]) + ctx, n, h)
for line in sys.stdin:
    kind, alg, secret, bhash = line.split()
    h = getattr(hashlib, alg); n = h().digest_size
    early = hk_extract(bytes(n), bytes.fromhex(secret), h)
    bk = label(early, kind.encode() + b' binder', h(b'').digest(), n, h)
    fk = label(bk, b'finished', b'', n, h)
    print(hmac.new(fk, bytes.fromhex(bhash), h).hexdigest())
)";
    struct Case {
        vrix_psk_type type;
        vrix_psk_hmac alg;
        const char *kind, *py;
        size_t n;
    } cases[] = {
        { VRIX_PSK_TYPE_EXTERNAL, VRIX_PSK_HMAC_SHA256, "ext", "sha256", 32 },
        { VRIX_PSK_TYPE_RESUMPTION, VRIX_PSK_HMAC_SHA256, "res", "sha256", 32 },
        { VRIX_PSK_TYPE_EXTERNAL, VRIX_PSK_HMAC_SHA384, "ext", "sha384", 48 },
    };
    std::string input;
    std::vector<Bytes> ours;
    for (auto &c : cases) {
        vrix_psk psk = {};
        ASSERT_EQ(vrix_psk_init(&psk, c.type), 0);
        Bytes secret(c.n, 0x3C), hash(c.n);
        for (size_t i = 0; i < c.n; i++) {
            hash[i] = uint8_t(i * 7);
        }
        ASSERT_EQ(vrix_psk_set_secret(&psk, secret.data(), secret.size()), 0);
        ASSERT_EQ(vrix_psk_set_hmac(&psk, c.alg), 0);
        Bytes binder(c.n);
        vrix_blob hb = { hash.data(), uint32_t(c.n), 0, 0 }, bb = { binder.data(), uint32_t(c.n), 0, 0 };
        EXPECT_VRIX_OK(vrix_psk_calculate_binder(&psk, &hb, &bb));
        vrix_blob short_hash = { hash.data(), uint32_t(c.n - 1), 0, 0 };
        // The refused call gets the same output blob, and the binder is recorded only afterwards,
        // so the comparison with Python also shows that the refusal did not overwrite it.
        EXPECT_VRIX_FAIL(vrix_psk_calculate_binder(&psk, &short_hash, &bb), VRIX_ERR_SAFETY);
        ours.push_back(binder);
        input += std::string(c.kind) + " " + c.py + " " + to_hex(secret) + " " + to_hex(hash) + "\n";
        EXPECT_EQ(vrix_psk_wipe(&psk), 0);
    }
    std::vector<std::string> theirs = split_lines(run_python(program, input));
    // An ASSERT, because the loop below indexes both lists and would read past the end if Python
    // printed fewer lines.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); i++) {
        EXPECT_EQ(to_hex(ours[i]), theirs[i]) << i;
    }
}

// A server checks the binder over the transcript and the truncated ClientHello it received.
TEST_F(Resume, BinderVerification)
{
    vrix_connection *server = vrix_connection_new(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    ExternalPsk psk("id", 9);
    // The header announces 50 bytes but only 4 follow, as in a ClientHello cut off before its
    // binders, where the length field still covers the whole message.
    Bytes hello = { 1, 0, 0, 50, 3, 3, 0xAA, 0xBB };
    vrix_blob partial = { hello.data(), uint32_t(hello.size()), 0, 0 };
    Bytes hash(32), binder(32);
    vrix_blob hb = { hash.data(), 32, 0, 0 }, bb = { binder.data(), 32, 0, 0 };
    ASSERT_EQ(vrix_psk_calculate_binder_hash(server, VRIX_HMAC_SHA256, &partial, &hb), 0);
    // A first ClientHello has nothing before it: the hash is that of the truncated message alone.
    std::string theirs = run_python("import sys, hashlib\nprint(hashlib.sha256(bytes.fromhex(sys.stdin.read().strip())).hexdigest())",
                                    to_hex(hello));
    EXPECT_EQ(to_hex(hash), split_lines(theirs).at(0));
    ASSERT_EQ(vrix_psk_calculate_binder(psk.p, &hb, &bb), 0);

    EXPECT_VRIX_OK(vrix_psk_verify_binder(server, psk.p, &partial, &bb));
    Bytes wrong = binder;
    wrong[31] ^= 0x80;
    vrix_blob wb = { wrong.data(), 32, 0, 0 };
    // A binder of the right length with one changed bit is a mismatch. One of the wrong length is
    // refused below with a different error.
    EXPECT_VRIX_FAIL(vrix_psk_verify_binder(server, psk.p, &partial, &wb), VRIX_ERR_BAD_PSK_BINDER);
    vrix_blob shortb = { binder.data(), 31, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_psk_verify_binder(server, psk.p, &partial, &shortb), VRIX_ERR_SAFETY);
    // The blob points at this vector, so the edit changes the message being verified. It comes
    // last because the binder no longer fits the message from here on.
    hello[7] ^= 1;
    EXPECT_VRIX_FAIL(vrix_psk_verify_binder(server, psk.p, &partial, &bb), VRIX_ERR_BAD_PSK_BINDER);
    EXPECT_EQ(vrix_connection_free(server), 0);
}

}  // namespace
