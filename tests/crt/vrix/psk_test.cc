// Pre-shared keys on the wire: the pre_shared_key extension between our own client and server,
// and against `openssl s_server` and `openssl s_client` with external keys.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "openssl_peer_support.h"
#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_client_hello.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns an external PSK.
struct Key {
    // The default initializer runs before the constructor body, so the setters already have an
    // allocated key to fill. Identity and secret are passed with 16-bit sizes, so neither may
    // exceed 65535 bytes. The checks are EXPECT rather than ASSERT because gtest's fatal
    // assertions return from the function, which a constructor or destructor does not allow.
    vrix_psk *p = vrix_external_psk_new();
    Key(const std::string &identity, const Bytes &secret)
    {
        EXPECT_EQ(vrix_psk_set_identity(p, (const uint8_t *) identity.data(), uint16_t(identity.size())), 0);
        EXPECT_EQ(vrix_psk_set_secret(p, secret.data(), uint16_t(secret.size())), 0);
    }
    // The key is freed when the Key leaves its scope, often before the handshake that uses it. The
    // tests therefore rely on a connection needing nothing from this object once
    // vrix_connection_append_psk has returned.
    ~Key() { EXPECT_EQ(vrix_psk_free(&p), 0); }
};

const Bytes kSecretA(32, 0xA1);
const Bytes kSecretB(32, 0xB2);

// Asks for the length first and sizes the string to fit, so the second call fills it exactly, with
// no terminator counted. If the length call fails, len stays 0 and the caller gets an empty string
// besides the recorded failure.
std::string negotiated_identity(vrix_connection *conn)
{
    uint16_t len = 0;
    EXPECT_EQ(vrix_connection_get_negotiated_psk_identity_length(conn, &len), 0);
    std::string out(len, '\0');
    EXPECT_EQ(vrix_connection_get_negotiated_psk_identity(conn, (uint8_t *) out.data(), len), 0);
    return out;
}

// Runs our client against our server within one process. The order of the keys handed to give()
// matters: on the client it is the order on the wire, on the server the order of preference. Tests
// that resume save a session from one pair of connections, call renew() and restore it into the
// new client before negotiating.
class PskPair : public TlsPairTest {
protected:
    // Switches tickets on at both ends, since the client has to ask for a ticket before the server
    // issues one. Only the server gets a ticket key: it alone seals and opens tickets, and to the
    // client they are opaque bytes.
    void enable_tickets()
    {
        uint8_t key[32];
        memset(key, 0x5A, sizeof key);
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(server_config, 1), 0);
        // The time given with the key lies a minute in the past, so the key's start cannot fall
        // after the handshake that needs it, not even by a rounded second.
        ASSERT_EQ(vrix_config_add_ticket_crypto_key(server_config, (const uint8_t *) "key-1", 5, key, sizeof key,
                                                    uint64_t(time(nullptr)) - 60),
                  0);
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(client_config, 1), 0);
    }
    // A first handshake under an external key; the client's saved session after it.
    Bytes ticket_session()
    {
        give(server, { { "A", kSecretA } });
        give(client, { { "A", kSecretA } });
        EXPECT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
        // A TLS 1.3 ticket is sent after the handshake, so a finished negotiation does not yet
        // mean the client has one. Making the client read a byte of data takes it through the
        // ticket messages ahead of that byte; only then is there a ticket session to save.
        exchange(server, client, "x");
        Bytes blob(4096);
        int len = vrix_connection_get_session(client, blob.data(), blob.size());
        EXPECT_GT(len, 0) << vrix_strerror_name(vrix_errno);
        // A negative length must not reach size_t, where it would become a huge size. A failure
        // yields an empty blob instead, which the caller catches with its own size check.
        blob.resize(size_t(len > 0 ? len : 0));
        return blob;
    }
    // Appends the keys in the order given, one short-lived Key for each. A failed ASSERT leaves
    // this function only, not the test that called it, so the test goes on with fewer keys and
    // fails again later.
    void give(vrix_connection *conn, const std::vector<std::pair<std::string, Bytes>> &keys)
    {
        for (const auto &k : keys) {
            Key key(k.first, k.second);
            ASSERT_EQ(vrix_connection_append_psk(conn, key.p), 0) << vrix_strerror_name(vrix_errno);
        }
    }

};

// The server's order decides: it prefers A, which the client offered second.
TEST_F(PskPair, ServerPreferenceWinsAndNoCertificateIsNeeded)
{
    give(server, { { "A", kSecretA }, { "B", kSecretB } });
    give(client, { { "B", kSecretB }, { "A", kSecretA } });
    vrix_connection *failed = nullptr;
    int err = negotiate_pair(&failed);
    ASSERT_EQ(err, 0) << vrix_strerror_name(err) << " at the " << (failed == client ? "client" : "server") << ": "
                      << vrix_strerror_debug(err, nullptr);
    for (vrix_connection *conn : { client, server }) {
        EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), VRIX_TLS13);
        // The client sent B at index 0 and A at index 1, while A is at index 0 in the server's own
        // list. The value 1 shows that both ends record the position on the wire and not the one
        // in the server's list.
        EXPECT_EQ(conn->psk_params.chosen_psk_wire_index, 1);
        EXPECT_EQ(negotiated_identity(conn), "A");
        // Without the FULL_HANDSHAKE flag the handshake took the path with no certificate
        // messages, which is what lets the pair do without a certificate.
        EXPECT_FALSE(vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE));
        // The secrets go once the handshake secret exists; the identity stays to be reported.
        EXPECT_EQ(conn->psk_params.chosen_psk->secret.size, 0u);
    }
    // A key set up by the application is not a resumed session, although both travel in the same
    // extension; only a ticket or a cached session counts as one.
    EXPECT_EQ(vrix_connection_is_session_resumed(client), 0);
    exchange(client, server, "psk data from the client");
    exchange(server, client, std::string(5000, 's'));
}

// After a HelloRetryRequest the client offers only the keys of the suite's hash, and reads the
// server's answer as an index into those: index 0 is the SHA-384 key X here, not the SHA-256 key
// it listed first. The server's policy has SHA-384 suites and asks for another group.
TEST_F(PskPair, RetryOffersTheSuitesKeysAndReadsTheIndexAgainstThem)
{
    ASSERT_EQ(vrix_config_set_cipher_preferences(server_config, "20251013"), 0);
    for (vrix_connection *conn : { server, client }) {
        // Only the client gets A, and gets it first, so its full list is A at 0 and X at 1. The
        // server knows X alone. Once the retry has dropped A, X moves to index 0.
        if (conn == client) {
            give(client, { { "A", kSecretA } });
        }
        Key x("X", kSecretB);
        // The hash is set before the key is appended, so that the connection receives X as a
        // SHA-384 key. A is left at the default hash, which is what makes it drop out after the
        // retry.
        ASSERT_EQ(vrix_psk_set_hmac(x.p, VRIX_PSK_HMAC_SHA384), 0);
        ASSERT_EQ(vrix_connection_append_psk(conn, x.p), 0);
    }
    vrix_connection *failed = nullptr;
    int err = negotiate_pair(&failed);
    ASSERT_EQ(err, 0) << vrix_strerror_name(err) << " at the " << (failed == client ? "client" : "server") << ": "
                      << vrix_strerror_debug(err, nullptr);
    EXPECT_TRUE(vrix_is_hello_retry_handshake(client));
    EXPECT_EQ(server->psk_params.chosen_psk_wire_index, 0);
    // This tells the two readings of the index apart: index 0 in the client's full list would name
    // A, while index 0 among the keys offered again names X. A client that used the wrong list
    // would also derive its secrets from the wrong key.
    EXPECT_EQ(negotiated_identity(client), "X");
    EXPECT_EQ(negotiated_identity(server), "X");
    exchange(client, server, "after the retry");
}

// Our client resumes from our server's TLS 1.3 ticket; the server tries at most three offered
// tickets, and none at all while it authenticates clients.
TEST_F(PskPair, ResumesFromOurTicketTryingAtMostThree)
{
    enable_tickets();
    renew();
    Bytes blob = ticket_session();
    // The next lines read bytes 0 to 2 and take the ticket from byte 3 on, so a shorter blob must
    // stop the test here.
    ASSERT_GT(blob.size(), 3u);
    ASSERT_EQ(blob[0], 1);
    // A ticket session starts with a kind byte of 1, then the ticket length in two bytes, high
    // byte first, then the ticket. With bytes 1 and 2 holding 0 and 200, the length is 0 << 8 |
    // 200 = 200 and the ticket fills bytes 3 to 202; session state follows it.
    Bytes ticket(blob.begin() + 3, blob.begin() + 3 + (size_t(blob[1]) << 8 | blob[2]));

    renew();
    ASSERT_EQ(vrix_connection_set_session(client, blob.data(), blob.size()), 0) << vrix_strerror_name(vrix_errno);
    ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(vrix_connection_is_session_resumed(client), 1);
    EXPECT_EQ(vrix_connection_is_session_resumed(server), 1);
    EXPECT_FALSE(vrix_handshake_type_check_flag(server, FULL_HANDSHAKE));
    exchange(client, server, "resumed");

    // The identities alone, read by a fresh server: the real ticket third is found, fourth not.
    for (size_t junk : { 2u, 3u }) {
        renew();
        // The age the client would send now: the ticket's age add over a few milliseconds.
        ASSERT_EQ(vrix_connection_set_session(client, blob.data(), blob.size()), 0);
        vrix_psk *saved = nullptr;
        // The restored session sits in the client's list as its first key. The pointer leads into
        // that list and is not owned here, so it is good only as long as this client's list
        // stands, and nothing frees it.
        ASSERT_EQ(vrix_array_get(&client->psk_params.psk_list, 0, (void **) &saved), 0);
        // The wire carries the ticket's age in milliseconds plus the ticket's own random offset,
        // modulo 2^32. Unsigned addition wraps in the same way, so the server gets 5 back after
        // its subtraction even if this sum overflows.
        uint32_t age = saved->ticket_age_add + 5;
        Bytes body;
        for (size_t i = 0; i <= junk; i++) {
            // With junk at 2, the list is a run of 0x01 bytes, a run of 0x02 bytes and then the
            // real ticket at index 2. The fillers are as long as the ticket, so their length does
            // not give them away and each one costs the server an attempt.
            Bytes id = i < junk ? Bytes(ticket.size(), uint8_t(i + 1)) : ticket;
            body.push_back(uint8_t(id.size() >> 8));
            body.push_back(uint8_t(id.size()));
            body.insert(body.end(), id.begin(), id.end());
            body.insert(body.end(), { uint8_t(age >> 24), uint8_t(age >> 16), uint8_t(age >> 8), uint8_t(age) });
        }
        Bytes wire = { uint8_t(body.size() >> 8), uint8_t(body.size()) };
        wire.insert(wire.end(), body.begin(), body.end());
        vrix_blob b = { wire.data(), uint32_t(wire.size()), 0, 0 };
        vrix_stuffer in = {};
        ASSERT_EQ(vrix_stuffer_init_written(&in, &b), 0);
        // No ClientHello has been processed on this connection, so the version that a handshake
        // would have settled is set by hand before the extension is read.
        server->actual_protocol_version = VRIX_TLS13;
        int rc = vrix_client_psk_recv_identities(server, &in);
        // With two fillers the real ticket is the third attempt and is chosen, at index 2. With
        // three it would be the fourth, past the limit, so the server gives up with a ticket error
        // although a good ticket is in the list.
        if (junk == 2) {
            EXPECT_VRIX_OK(rc);
            EXPECT_EQ(server->psk_params.chosen_psk_wire_index, 2);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_SESSION_TICKET) << vrix_strerror_name(vrix_errno);
        }
    }

    // A server that authenticates clients takes no ticket and sends none.
    ASSERT_EQ(vrix_config_set_client_auth_type(server_config, VRIX_CERT_AUTH_OPTIONAL), 0);
    renew();
    ASSERT_EQ(vrix_connection_set_session(client, blob.data(), blob.size()), 0);
    vrix_stuffer none = {};
    Bytes one_ticket = { 0, 0 };
    vrix_blob nb = { one_ticket.data(), 2, 0, 0 };
    ASSERT_EQ(vrix_stuffer_init_written(&none, &nb), 0);
    EXPECT_VRIX_FAIL(vrix_client_psk_recv_identities(server, &none), VRIX_ERR_INVALID_SESSION_TICKET);
}

// Only the binder of the chosen identity is checked.
TEST_F(PskPair, BinderCheckedAtTheChosenIndexOnly)
{
    give(server, { { "A", kSecretA } });
    // The server does not know B and so has no secret with which to check the binder at index 0.
    // The handshake can succeed only if the server passes over that binder and checks the one at
    // index 1, which belongs to A.
    give(client, { { "B", Bytes(32, 0x77) }, { "A", kSecretA } });
    EXPECT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(negotiated_identity(server), "A");
}

// Both ends name the key A but hold different secrets. The server picks a key by identity alone,
// so it chooses A and notices the difference only when the binder it computes from kSecretA does
// not match the client's, made from kSecretB. That is why the error arises at the server.
TEST_F(PskPair, WrongKeyAtTheChosenIndexFailsTheHandshake)
{
    give(server, { { "A", kSecretA } });
    give(client, { { "A", kSecretB } });
    vrix_connection *failed = nullptr;
    EXPECT_EQ(negotiate_pair(&failed), VRIX_ERR_BAD_PSK_BINDER) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(failed, server);
}

// Without a common identity, and without a certificate to fall back on, no handshake.
TEST_F(PskPair, NoCommonIdentityIsAFullHandshake)
{
    give(server, { { "A", kSecretA } });
    // C carries the very secret the server holds for A, so only the identities differ. This pins
    // down that keys are matched by name and that an equal secret does not make a match.
    give(client, { { "C", kSecretA } });
    vrix_connection *failed = nullptr;
    EXPECT_NE(negotiate_pair(&failed), 0);
    EXPECT_EQ(server->psk_params.chosen_psk, nullptr);
}

// ---- the extension's parsing on its own ----

class PskWire : public TlsTest {
protected:
    // Sets up a server connection that never handshakes. The tests hand extension bodies straight
    // to the parsing functions and write by hand the connection state that earlier handshake steps
    // would have left.
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        config = vrix_config_new_minimal();
        server = vrix_connection_new(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    }
    void TearDown() override
    {
        // The connection was given the config, so it is freed first and the config after it.
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // Builds the identity list as it stands on the wire: a two-byte list length, then for each
    // identity a two-byte length, its bytes and a four-byte age of zero. For "one" and "two" each
    // entry takes 2 + 3 + 4 = 9 bytes, so the result is 0, 18 and 18 bytes of entries. No binders
    // are added.
    static Bytes identities(const std::vector<std::string> &ids)
    {
        Bytes body;
        for (const std::string &id : ids) {
            body.push_back(uint8_t(id.size() >> 8));
            body.push_back(uint8_t(id.size()));
            body.insert(body.end(), id.begin(), id.end());
            body.insert(body.end(), { 0, 0, 0, 0 });
        }
        Bytes out = { uint8_t(body.size() >> 8), uint8_t(body.size()) };
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    vrix_config *config = nullptr;
    vrix_connection *server = nullptr;
};

TEST_F(PskWire, OfferedListWalksIdentitiesAndRefusesMalformedOnes)
{
    Bytes wire = identities({ "one", "two" });
    vrix_offered_psk_list list = { server, {}, 0 };
    // The walker expects the entries alone, so the two bytes of list length are stepped over. The
    // blob points into wire, which has to outlive the list.
    vrix_blob b = { wire.data() + 2, uint32_t(wire.size() - 2), 0, 0 };
    ASSERT_EQ(vrix_stuffer_init_written(&list.wire_data, &b), 0);
    vrix_offered_psk *psk = vrix_offered_psk_new();
    ASSERT_NE(psk, nullptr);
    uint8_t *id = nullptr;
    uint16_t size = 0;
    // An offered key that no call has filled yet holds no identity, and asking for one is an error
    // rather than an empty answer.
    EXPECT_VRIX_FAIL(vrix_offered_psk_get_identity(psk, &id, &size), VRIX_ERR_NULL);
    for (const char *want : { "one", "two" }) {
        ASSERT_TRUE(vrix_offered_psk_list_has_next(&list));
        EXPECT_VRIX_OK(vrix_offered_psk_list_next(&list, psk));
        ASSERT_EQ(vrix_offered_psk_get_identity(psk, &id, &size), 0);
        // The identity comes as a pointer and a size with no terminator, so the string must be
        // built from both.
        EXPECT_EQ(std::string((char *) id, size), want);
    }
    EXPECT_EQ(psk->wire_index, 1);
    EXPECT_FALSE(vrix_offered_psk_list_has_next(&list));
    // Reading past the last entry gives the out-of-data error, distinct from the bad-message error
    // for a malformed entry below. The failed call does no lasting harm: a reread starts again at
    // the first identity with index 0.
    EXPECT_VRIX_FAIL(vrix_offered_psk_list_next(&list, psk), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_OK(vrix_offered_psk_list_reread(&list));
    EXPECT_VRIX_OK(vrix_offered_psk_list_next(&list, psk));
    EXPECT_EQ(psk->wire_index, 0);
    EXPECT_FALSE(vrix_offered_psk_list_has_next(nullptr));

    // An empty identity, and one running past the list.
    for (Bytes bad : { Bytes { 0, 0, 0, 0, 0, 0 }, Bytes { 0, 9, 'x', 0, 0, 0, 0 } }) {
        // The first body has an identity length of 0 followed by a four-byte age. The second
        // claims 9 bytes where only 5 remain, the x and the age. The loop variable is a copy
        // because the blob needs a pointer to bytes that are not const.
        vrix_offered_psk_list broken = { server, {}, 0 };
        vrix_blob bb = { bad.data(), uint32_t(bad.size()), 0, 0 };
        ASSERT_EQ(vrix_stuffer_init_written(&broken.wire_data, &bb), 0);
        EXPECT_VRIX_FAIL(vrix_offered_psk_list_next(&broken, psk), VRIX_ERR_BAD_MESSAGE);
    }
    EXPECT_EQ(vrix_offered_psk_free(&psk), 0);
    EXPECT_EQ(psk, nullptr);
}

// What the server demands of the ClientHello around pre_shared_key, before any identity is read.
TEST_F(PskWire, ServerChecksPlacementModesAndKeyShare)
{
    Key a("A", kSecretA);
    ASSERT_EQ(vrix_connection_append_psk(server, a.p), 0);
    uint8_t psk_id = 0, modes_id = 0, key_share_id = 0;
    // The library numbers its supported extensions itself. The numbers here are the registered
    // ones for pre_shared_key (41), psk_key_exchange_modes (45) and key_share (51); the ids they
    // map to index both parsed_extensions and the bit sets of received extensions.
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(41, &psk_id), 0);
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(45, &modes_id), 0);
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(51, &key_share_id), 0);
    // Marks an extension as received, one bit for each id. An id of 10, for instance, falls in
    // byte 10 / 8 = 1 at bit 10 % 8 = 2, so that byte gains the value 4.
    auto mark = [&](uint8_t id) { server->extension_requests_received[id / 8] |= uint8_t(1 << (id % 8)); };
    Bytes body = identities({ "A" });
    // Adds the list of binders after the identities: a list length of 33, then a single binder
    // made of its length byte, 32, and 32 zero bytes.
    body.insert(body.end(), { 0, 33, 32 });
    body.insert(body.end(), 32, 0);
    // Each call wraps the same body in a new stuffer, so every check reads from the first byte
    // however far the one before it got. Only the state of the connection changes from call to
    // call.
    auto recv = [&]() {
        vrix_blob b = { body.data(), uint32_t(body.size()), 0, 0 };
        vrix_stuffer in = {};
        EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
        return vrix_client_psk_recv(server, &in);
    };
    vrix_parsed_extensions_list *parsed = &server->client_hello.extensions;
    // With three extensions in the ClientHello the last one has index 2, and pre_shared_key must
    // be the last because the binders cover all that comes before them. Index 1 is therefore
    // refused; index 2 passes, and the next demand, the missing modes extension, comes to light.
    parsed->count = 3;
    parsed->parsed_extensions[psk_id].wire_index = 1;
    EXPECT_VRIX_FAIL(recv(), VRIX_ERR_UNSUPPORTED_EXTENSION);
    parsed->parsed_extensions[psk_id].wire_index = 2;
    EXPECT_VRIX_FAIL(recv(), VRIX_ERR_MISSING_EXTENSION);
    // Modes received, but none this side takes: the keys are ignored, a full handshake follows.
    mark(modes_id);
    EXPECT_VRIX_OK(recv());
    EXPECT_EQ(server->psk_params.chosen_psk, nullptr);
    // Once a mode has been agreed the keys count, and this mode combines the key with a
    // Diffie-Hellman exchange. The server therefore goes on to ask for the client's key share,
    // which has not been marked as received yet.
    server->psk_params.psk_ke_mode = VRIX_PSK_DHE_KE;
    EXPECT_VRIX_FAIL(recv(), VRIX_ERR_MISSING_EXTENSION);
    mark(key_share_id);
    // The identity is known; its binder is not A's, and it is checked.
    EXPECT_VRIX_FAIL(recv(), VRIX_ERR_SAFETY);  // no message holds these binders
}

// A resumption identity's age must stay below the session-state lifetime.
TEST_F(PskWire, ResumptionAgeLimit)
{
    ASSERT_EQ(vrix_config_set_session_state_lifetime(config, 100), 0);  // 100000 ms
    // This key lives on the stack, so it is set up with vrix_psk_init and cleared with
    // vrix_psk_wipe instead of the new and free pair. It is wiped right after the append, while
    // the checks below still use the server's list.
    vrix_psk res = {};
    ASSERT_EQ(vrix_psk_init(&res, VRIX_PSK_TYPE_RESUMPTION), 0);
    ASSERT_EQ(vrix_psk_set_identity(&res, (const uint8_t *) "tkt", 3), 0);
    ASSERT_EQ(vrix_psk_set_secret(&res, kSecretA.data(), 32), 0);
    // The offset lies 256 below 2^32, so that adding an age overflows. 0xFFFFFF00 + 100000 wraps
    // to 99744, and subtracting the offset modulo 2^32 gives 100000 again. That equals the limit
    // of 100 seconds and is refused; 99999 is the largest age that passes.
    res.ticket_age_add = 0xFFFFFF00u;
    ASSERT_EQ(vrix_connection_append_psk(server, &res), 0);
    EXPECT_EQ(vrix_psk_wipe(&res), 0);
    vrix_offered_psk_list list = { server, {}, 0 };
    vrix_offered_psk offered = { { (uint8_t *) "tkt", 3, 0, 0 }, 2, 0 };
    offered.obfuscated_ticket_age = 0xFFFFFF00u + 100000u;
    EXPECT_VRIX_FAIL(vrix_offered_psk_list_choose_psk(&list, &offered), VRIX_ERR_INVALID_SESSION_TICKET);
    offered.obfuscated_ticket_age = 0xFFFFFF00u + 99999u;
    EXPECT_VRIX_OK(vrix_offered_psk_list_choose_psk(&list, &offered));
    EXPECT_NE(server->psk_params.chosen_psk, nullptr);
    EXPECT_EQ(server->psk_params.chosen_psk_wire_index, 2);
    // This identity is a prefix of the stored "tkt", so a comparison that stopped at the shorter
    // length would take it for a match.
    vrix_offered_psk unknown = { { (uint8_t *) "tk", 2, 0, 0 }, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_offered_psk_list_choose_psk(&list, &unknown), VRIX_ERR_NULL);
    // Passing no key is allowed and clears an earlier choice, so that the caller can turn down all
    // the offered keys.
    EXPECT_VRIX_OK(vrix_offered_psk_list_choose_psk(&list, nullptr));
    EXPECT_EQ(server->psk_params.chosen_psk, nullptr);
}

// The client reads the server's selected identity against what it sent.
TEST_F(PskWire, ClientChecksTheSelectedIndex)
{
    vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    {
        // The braces end the life of both Key objects before the client reads an answer, so the
        // later selection of "B" depends on nothing but the client's own list.
        Key a("A", kSecretA), b("B", kSecretB);
        ASSERT_EQ(vrix_connection_append_psk(client, a.p), 0);
        ASSERT_EQ(vrix_connection_append_psk(client, b.p), 0);
    }
    uint8_t key_share_id = 0, psk_id = 0;
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(51, &key_share_id), 0);
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(41, &psk_id), 0);
    // The client offered two keys, at indexes 0 and 1. The first answer names the last valid
    // index, the second the one just past the end.
    Bytes one = { 0, 1 }, two = { 0, 2 };
    vrix_blob b1 = { one.data(), 2, 0, 0 }, b2 = { two.data(), 2, 0, 0 };
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b1), 0);
    // Without the server's key share there is no PSK with (EC)DHE.
    EXPECT_VRIX_FAIL(vrix_server_psk_recv(client, &in), VRIX_ERR_MISSING_EXTENSION);
    client->extension_responses_received[key_share_id / 8] |= uint8_t(1 << (key_share_id % 8));
    // Setting the stuffer up again puts its read position at the start of the new body; the checks
    // share one stuffer, so this comes before each new answer.
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b2), 0);
    EXPECT_VRIX_FAIL(vrix_server_psk_recv(client, &in), VRIX_ERR_INVALID_ARGUMENT);
    // The selected identity is two bytes filling the answer.
    for (Bytes bad : { Bytes { 0 }, Bytes { 0, 1, 0 } }) {
        vrix_blob blob = { bad.data(), uint32_t(bad.size()), 0, 0 };
        ASSERT_EQ(vrix_stuffer_init_written(&in, &blob), 0);
        EXPECT_VRIX_FAIL(vrix_server_psk_recv(client, &in), VRIX_ERR_BAD_MESSAGE);
        EXPECT_EQ(client->psk_params.chosen_psk, nullptr);
    }
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b1), 0);
    EXPECT_VRIX_OK(vrix_server_psk_recv(client, &in));
    EXPECT_EQ(negotiated_identity(client), "B");
    EXPECT_EQ(client->psk_params.psk_ke_mode, VRIX_PSK_DHE_KE);
    EXPECT_EQ(vrix_connection_free(client), 0);
}

// ---- against openssl ----

const char *kPskHex = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0";

// Runs the openssl command as a child process and talks to it over loopback TCP. conn and fd hold
// one connection at a time, so a test must call close_conn before it accepts or connects again.
// The config lives for the whole test, which is how tickets, caches and callbacks carry over from
// one connection to the next.
class PskOpenssl : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        dir = trim(run_command("mktemp -d -t vrix-psk-XXXXXX"));
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default_tls13"), 0);
    }
    void TearDown() override
    {
        // Frees from the user down to what is used: the connection, then its config, and then the
        // certificate chain, which had been added to the config's store.
        close_conn();
        EXPECT_EQ(vrix_config_free(config), 0);
        if (chain != nullptr) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
        }
        run_command("rm -rf " + dir);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // Both members are reset once released, so a test may close the connection itself and TearDown
    // can call this again without a second free or close. The listener is left open for the next
    // connection.
    void close_conn()
    {
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
            conn = nullptr;
        }
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    // One self-signed certificate serves as the server's chain and as the trusted root, so the
    // same config works for either role. Its DNS name is localhost, the name connect_client sets,
    // so that the client's name check can succeed.
    void make_cert()
    {
        run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                    " -keyout leaf.key -out leaf.pem -days 30 -subj /CN=localhost"
                    " -addext subjectAltName=DNS:localhost 2>/dev/null");
        chain = vrix_cert_chain_and_key_new();
        ASSERT_EQ(vrix_cert_chain_and_key_load_pem(chain, slurp(dir + "/leaf.pem").c_str(),
                                                   slurp(dir + "/leaf.key").c_str()),
                  0);
        ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, chain), 0) << vrix_strerror_name(vrix_errno);
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(dir + "/leaf.pem").c_str()), 0);
    }
    void use_ticket_key()
    {
        uint8_t key[32];
        memset(key, 0x5A, sizeof key);
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
        ASSERT_EQ(vrix_config_add_ticket_crypto_key(config, (const uint8_t *) "key-1", 5, key, sizeof key,
                                                    uint64_t(time(nullptr)) - 60),
                  0)
            << vrix_strerror_name(vrix_errno);
    }
    // Binds to port 0, which makes the system pick a free port, and then reads the number back for
    // the child's command line. The socket listens before the child starts, so a quick child is
    // not refused.
    void listen_on_port()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        port = ntohs(addr.sin_port);
    }
    // Accepts one connection from a child and makes our server end of it.
    void accept_server(Child &client)
    {
        // Waits up to 20 seconds before accepting, so a child that exits early or never connects
        // fails the test, with its output shown, instead of leaving accept blocked for good.
        pollfd p = { listener, POLLIN, 0 };
        ASSERT_EQ(poll(&p, 1, 20000), 1) << client.text;
        fd = accept(listener, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        start_conn(VRIX_SERVER);
    }
    void connect_client()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        start_conn(VRIX_CLIENT);
        // The name is sent to the server and is also the one its certificate has to carry, hence
        // the same localhost as in make_cert.
        ASSERT_EQ(vrix_set_server_name(conn, "localhost"), 0);
    }
    // Expects fd to be connected already and leaves a connection ready to negotiate. Keys and
    // saved sessions belong to the connection, so they can be added only after this call and must
    // be added before negotiate().
    void start_conn(vrix_mode mode)
    {
        bound_socket(fd);
        conn = vrix_connection_new(mode);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
    }
    void add_external(const Bytes &secret)
    {
        Key key("id", secret);
        ASSERT_EQ(vrix_connection_append_psk(conn, key.p), 0);
    }
    // Makes a single call with no loop for blocked results, so a handshake that stops halfway
    // counts as a failure for the callers that expect 0.
    int negotiate()
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        return vrix_negotiate(conn, &blocked);
    }
    // Returns an empty string both for an error and for the end of the data, so it cannot tell a
    // caller why nothing came. The loop that waits for tickets does not care: it reads for the
    // effect on the connection.
    std::string recv_some()
    {
        char buf[4096];
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ssize_t n = vrix_recv(conn, buf, sizeof buf, &blocked);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    void send_text(const std::string &text)
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_send(conn, text.data(), ssize_t(text.size()), &blocked), ssize_t(text.size()))
            << vrix_strerror_name(vrix_errno);
    }
    // Picks a new port and stores it in port, so it has to run before connect_client. The extra
    // arguments come last because openssl takes the last value of a repeated option: a test that
    // passes "-naccept", "2" overrides the 1 given here.
    std::vector<std::string> s_server(const std::vector<std::string> &extra)
    {
        listen_port_for_child();
        std::vector<std::string> args = { "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                          "-naccept", "1" };
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    void listen_port_for_child() { port = free_port(); }
    // Uses the port that listen_on_port stored, so that call must come first; before it the port
    // is 0.
    std::vector<std::string> s_client(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = { "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port) };
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string dir;
    vrix_config *config = nullptr;
    vrix_connection *conn = nullptr;
    vrix_cert_chain_and_key *chain = nullptr;
    int fd = -1;
    int listener = -1;
    int port = 0;
};

// An external key with a certificate-less s_server: no certificate is sent, data flows.
TEST_F(PskOpenssl, OurClientWithAnExternalKey)
{
    Child server;
    server.start(s_server({ "-tls1_3", "-nocert", "-psk_identity", "id", "-psk", kPskHex }));
    // The child needs time to open its port. It prints ACCEPT once it listens, and connecting
    // earlier could be refused.
    ASSERT_TRUE(server.wait_for("ACCEPT")) << server.text;
    connect_client();
    add_external(from_hex(kPskHex));
    ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
    EXPECT_FALSE(vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE));
    EXPECT_EQ(negotiated_identity(conn), "id");
    send_text("psk ping\n");
    EXPECT_TRUE(server.wait_for("psk ping")) << server.text;
}

// Runs the same exchange twice against one listener. The first client has the right key. The
// second has its first byte changed from a1 to 00, so a single wrong byte out of 32 under a known
// identity must be enough for our server to refuse the binder.
TEST_F(PskOpenssl, OpensslClientWithAnExternalKeyAndAWrongOne)
{
    listen_on_port();
    for (bool right : { true, false }) {
        Child client;
        std::string hex = right ? kPskHex : std::string(kPskHex).replace(0, 2, "00");
        client.start(s_client({ "-tls1_3", "-psk_identity", "id", "-psk", hex, "-brief" }));
        accept_server(client);
        add_external(from_hex(kPskHex));
        if (right) {
            ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << client.text;
            EXPECT_EQ(negotiated_identity(conn), "id");
            EXPECT_TRUE(client.wait_for("Protocol version: TLSv1.3")) << client.text;
            send_text("from our server\n");
            EXPECT_TRUE(client.wait_for("from our server")) << client.text;
        } else {
            EXPECT_VRIX_FAIL(negotiate(), VRIX_ERR_BAD_PSK_BINDER);
        }
        // The next round overwrites conn and fd, so both are released here first.
        close_conn();
    }
    close(listener);
}

// Our server, two tickets a connection: s_client keeps one and resumes with it.
TEST_F(PskOpenssl, OpensslClientResumesFromOurTls13Ticket)
{
    // The first connection has no key to rest on and is a full handshake, so the server needs a
    // certificate even though the test is about resuming.
    make_cert();
    use_ticket_key();
    ASSERT_EQ(vrix_config_set_initial_ticket_count(config, 2), 0);
    listen_on_port();
    std::string sess = dir + "/sess";
    {
        Child client;
        client.start(s_client({ "-tls1_3", "-sess_out", sess, "-trace", "-servername", "localhost" }));
        accept_server(client);
        ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << client.text;
        send_text("first\n");
        // The tickets are sent ahead of this text, so a client that shows the text has already
        // received them and can write its session file.
        ASSERT_TRUE(client.wait_for("first")) << client.text;
        uint16_t sent = 0;
        EXPECT_EQ(vrix_connection_get_tickets_sent(conn, &sent), 0);
        EXPECT_EQ(sent, 2);
        // s_client buffers its trace: it comes out whole once the connection ends.
        close_conn();
        // Waits for a text that never comes, which collects the child's output up to its end. The
        // result is ignored on purpose; the checks below search what was gathered.
        client.wait_for("no such text: read all s_client prints");
        // The nonce is a two-byte counter within the connection, 0000 for the first ticket and
        // 0001 for the second. In TLS 1.3 it goes into the derivation of each ticket's key, so the
        // two tickets must not share one.
        EXPECT_NE(client.text.find("ticket_nonce (len=2): 0000"), std::string::npos) << client.text;
        EXPECT_NE(client.text.find("ticket_nonce (len=2): 0001"), std::string::npos) << client.text;
    }
    {
        Child client;
        client.start(s_client({ "-tls1_3", "-sess_in", sess, "-servername", "localhost" }));
        accept_server(client);
        ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << client.text;
        EXPECT_EQ(vrix_connection_is_session_resumed(conn), 1);
        EXPECT_FALSE(vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE));
        send_text("second\n");
        EXPECT_TRUE(client.wait_for("second")) << client.text;
        EXPECT_NE(client.text.find("Reused, TLSv1.3"), std::string::npos) << client.text;
        close_conn();
    }
    close(listener);
}

// Keeps the session handed to the ticket callback. A server may send several tickets, and each
// call replaces the blob, so the latest one stays. Errors from the library are passed on as a
// negative result.
struct SavedTicket {
    Bytes blob;
    static int keep(vrix_connection *, void *ctx, vrix_session_ticket *ticket)
    {
        auto *self = static_cast<SavedTicket *>(ctx);
        uint32_t len = 0;
        if (vrix_session_ticket_get_data_len(ticket, &len) < 0) {
            return -1;
        }
        self->blob.resize(len);
        return vrix_session_ticket_get_data(ticket, len, self->blob.data());
    }
};

// Our client keeps s_server's ticket and resumes with it on a second connection.
TEST_F(PskOpenssl, OurClientResumesFromAnOpensslTls13Ticket)
{
    make_cert();
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    SavedTicket saved;
    ASSERT_EQ(vrix_config_set_session_ticket_cb(config, SavedTicket::keep, &saved), 0);
    Child server;
    // Both connections go to one s_server process, hence the count of 2: a ticket is of use only
    // to a server that still has the key it was sealed with, and a second process would have a key
    // of its own.
    server.start(s_server({ "-tls1_3", "-cert", dir + "/leaf.pem", "-key", dir + "/leaf.key", "-naccept", "2" }));
    ASSERT_TRUE(server.wait_for("ACCEPT")) << server.text;
    connect_client();
    ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
    send_text("first\n");
    ASSERT_TRUE(server.wait_for("first")) << server.text;
    // The tickets come after the handshake: reading takes them in.
    (void) write(server.in, "x\n", 2);
    // Stops as soon as the callback has filled the blob. The bound of 20 reads keeps a server that
    // sends no ticket from holding the test in the loop; the check after it then fails.
    for (int i = 0; i < 20 && saved.blob.empty(); i++) {
        recv_some();
    }
    ASSERT_FALSE(saved.blob.empty());
    EXPECT_EQ(saved.blob[0], 1);  // a ticket session
    close_conn();

    connect_client();
    ASSERT_EQ(vrix_connection_set_session(conn, saved.blob.data(), saved.blob.size()), 0)
        << vrix_strerror_name(vrix_errno);
    ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
    EXPECT_EQ(vrix_connection_is_session_resumed(conn), 1);
    send_text("second\n");
    EXPECT_TRUE(server.wait_for("second")) << server.text;
}

}  // namespace
namespace {

// Tickets follow a handshake under an external key too: such a key sets no end to them.
TEST_F(PskPair, TicketsFollowAnExternalKeyHandshake)
{
    uint8_t key[32];
    memset(key, 0x5A, sizeof key);
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(server_config, 1), 0);
    ASSERT_EQ(vrix_config_add_ticket_crypto_key(server_config, (const uint8_t *) "key-1", 5, key, sizeof key,
                                                uint64_t(time(nullptr)) - 60),
              0);
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(client_config, 1), 0);
    // Asks for two tickets on this one connection, without the count that other tests set in the
    // config.
    ASSERT_EQ(vrix_connection_add_new_tickets_to_send(server, 2), 0);
    give(server, { { "A", kSecretA } });
    give(client, { { "A", kSecretA } });
    ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    uint16_t sent = 0;
    ASSERT_EQ(vrix_connection_get_tickets_sent(server, &sent), 0);
    EXPECT_EQ(sent, 2);
    exchange(server, client, "x");
    // The client learns the lifetime from a ticket message, so this check has to follow the
    // exchange, in which the client reads what came after the handshake.
    EXPECT_GT(vrix_connection_get_session_ticket_lifetime_hint(client), 0);
}

}  // namespace

namespace {

// ---- TLS 1.2 resumption against openssl ----

// s_client names a session by its suite's first version: a TLS 1.2-only suite shows "TLSv1.2".
const char *kTls12Suite = "ECDHE-ECDSA-AES128-GCM-SHA256";

// Our server with a ticket key: s_client keeps the 138-byte ticket and resumes with it.
TEST_F(PskOpenssl, OpensslClientResumesFromOurTls12Ticket)
{
    make_cert();
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "test_all_tls12"), 0);
    use_ticket_key();
    listen_on_port();
    std::string sess = dir + "/sess";
    // Both rounds use the same file: the first has s_client write its session there, the second
    // has it read the file back and resume.
    for (bool second : { false, true }) {
        Child client;
        client.start(s_client({ "-tls1_2", "-cipher", kTls12Suite, second ? "-sess_in" : "-sess_out", sess,
                                "-servername", "localhost" }));
        accept_server(client);
        ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << client.text;
        EXPECT_EQ(vrix_connection_is_session_resumed(conn), second ? 1 : 0);
        send_text("data\n");
        ASSERT_TRUE(client.wait_for("data")) << client.text;
        close_conn();
        client.wait_for("no such text: read all s_client prints");
        EXPECT_NE(client.text.find(second ? "Reused, TLSv1.2" : "New, TLSv1.2"), std::string::npos) << client.text;
        EXPECT_NE(client.text.find("Extended master secret: yes"), std::string::npos) << client.text;
    }
    std::string printed = run_command("openssl sess_id -in " + sess + " -text -noout 2>&1");
    EXPECT_NE(printed.find("TLS session ticket lifetime hint"), std::string::npos) << printed;
    EXPECT_NE(printed.find("0080 - "), std::string::npos) << printed;   // 138 bytes: the last row starts at 0x80
    // Each printed row holds 16 bytes and 138 = 8 * 16 + 10, so the ninth row, at 0x80, has ten
    // bytes and none starts at 0x90. The two checks together place the length between 129 and 144
    // bytes.
    EXPECT_EQ(printed.find("0090 - "), std::string::npos) << printed;
    close(listener);
}

// The application's session cache: store gets the 32-byte id and a 138-byte value, and the
// cached session resumes s_client's -reconnect.
struct Cache {
    // Every store call adds an entry, even for an id already present, so the number of entries
    // also tells how often the library stored a session.
    std::vector<std::pair<Bytes, Bytes>> entries;
    uint64_t ttl = 0;
    static int store(vrix_connection *, void *ctx, uint64_t ttl, const void *key, uint64_t key_size,
                     const void *value, uint64_t value_size)
    {
        auto *self = static_cast<Cache *>(ctx);
        self->ttl = ttl;
        const uint8_t *k = static_cast<const uint8_t *>(key), *v = static_cast<const uint8_t *>(value);
        self->entries.emplace_back(Bytes(k, k + key_size), Bytes(v, v + value_size));
        return 0;
    }
    // value_size carries the room in the buffer on entry and the length of the value on return. An
    // entry too large for the buffer is treated like one that is absent, so nothing is written
    // past the end, and -1 reports that no session was found.
    static int retrieve(vrix_connection *, void *ctx, const void *key, uint64_t key_size, void *value,
                        uint64_t *value_size)
    {
        auto *self = static_cast<Cache *>(ctx);
        const uint8_t *k = static_cast<const uint8_t *>(key);
        for (auto &e : self->entries) {
            if (e.first == Bytes(k, k + key_size) && e.second.size() <= *value_size) {
                memcpy(value, e.second.data(), e.second.size());
                *value_size = e.second.size();
                return 0;
            }
        }
        return -1;
    }
    // Reports success without deleting anything, so the entry is still there for the next
    // reconnect and for the checks on its size.
    static int remove(vrix_connection *, void *, const void *, uint64_t) { return 0; }
};

TEST_F(PskOpenssl, OpensslClientReconnectsThroughOurSessionCache)
{
    make_cert();
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "test_all_tls12"), 0);
    Cache cache;
    ASSERT_EQ(vrix_config_set_cache_store_callback(config, Cache::store, &cache), 0);
    ASSERT_EQ(vrix_config_set_cache_retrieve_callback(config, Cache::retrieve, &cache), 0);
    ASSERT_EQ(vrix_config_set_cache_delete_callback(config, Cache::remove, &cache), 0);
    ASSERT_EQ(vrix_config_set_session_cache_onoff(config, 1), 0);
    // The server is given a ticket key although s_client runs with -no_ticket. The cached value
    // checked below has the same 138 bytes as the ticket in the test before.
    uint8_t key[32];
    memset(key, 0x33, sizeof key);
    ASSERT_EQ(vrix_config_add_ticket_crypto_key(config, (const uint8_t *) "cache-key", 9, key, sizeof key,
                                                uint64_t(time(nullptr)) - 60),
              0)
        << vrix_strerror_name(vrix_errno);
    listen_on_port();
    Child client;
    client.start(s_client({ "-tls1_2", "-cipher", kTls12Suite, "-reconnect", "-no_ticket", "-servername", "localhost" }));
    // -reconnect connects once and then five more times with the same session.
    for (int i = 0; i < 6; i++) {
        accept_server(client);
        ASSERT_EQ(negotiate(), 0) << i << " " << vrix_strerror_name(vrix_errno) << "\n" << client.text;
        EXPECT_EQ(vrix_connection_is_session_resumed(conn), i == 0 ? 0 : 1) << i;
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        (void) vrix_shutdown(conn, &blocked);
        close_conn();
    }
    // Six connections leave one entry: the full handshake stores its session, and the five that
    // resume it add none.
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries[0].first.size(), 32u);
    EXPECT_EQ(cache.entries[0].second.size(), 138u);
    EXPECT_EQ(cache.ttl, 21600u);
    client.wait_for("no such text: read all s_client prints");
    EXPECT_NE(client.text.find("Reused, TLSv1.2"), std::string::npos) << client.text;
    close(listener);
}

// Our client against s_server: the saved blob restored into a new connection resumes, with a
// ticket (kind 1, 3 + ticket + 61 bytes) and without (kind 0, 95 bytes).
TEST_F(PskOpenssl, OurClientResumesATls12SessionFromItsBlob)
{
    make_cert();
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "test_all_tls12"), 0);
    // With tickets off, the session can be resumed only by its id, which needs the same s_server
    // process to remember it. Each round therefore starts its own server and makes both of its
    // connections to it.
    for (bool tickets : { true, false }) {
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, tickets ? 1 : 0), 0);
        Child server;
        server.start(s_server({ "-tls1_2", "-cert", dir + "/leaf.pem", "-key", dir + "/leaf.key", "-naccept", "2" }));
        ASSERT_TRUE(server.wait_for("ACCEPT")) << server.text;
        Bytes blob(512);
        for (bool second : { false, true }) {
            connect_client();
            if (second) {
                ASSERT_EQ(vrix_connection_set_session(conn, blob.data(), blob.size()), 0) << vrix_strerror_name(vrix_errno);
            }
            ASSERT_EQ(negotiate(), 0) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
            EXPECT_EQ(vrix_connection_is_session_resumed(conn), second ? 1 : 0) << tickets;
            if (!second) {
                int len = vrix_connection_get_session(conn, blob.data(), blob.size());
                ASSERT_GT(len, 0) << vrix_strerror_name(vrix_errno);
                // Cuts the 512-byte buffer down to the bytes written, since the second connection
                // passes blob.size() as the length of the session.
                blob.resize(size_t(len));
                EXPECT_EQ(blob[0], tickets ? 1 : 0);
                if (tickets) {
                    // The length takes two bytes, high byte first. A ticket of 192 bytes, for
                    // example, has 0 and 192 there, and the whole blob comes to 3 + 192 + 61 = 256
                    // bytes.
                    size_t ticket_len = size_t(blob[1]) << 8 | blob[2];
                    EXPECT_EQ(blob.size(), 3 + ticket_len + 61);
                } else {
                    EXPECT_EQ(blob.size(), 95u);
                }
            }
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            (void) vrix_shutdown(conn, &blocked);
            close_conn();
        }
    }
}

}  // namespace

namespace {

// Our server writes records of at most 100 bytes, so each TLS 1.3 NewSessionTicket crosses
// several records; our client assembles both tickets and resumes with the last one. The server's
// socket either takes everything at once or one write per driving round, so that a ticket's
// records also go out across blocked calls.
TEST_F(PskPair, TicketsSplitOverSmallRecordsAreAssembledAndResume)
{
    // Keeps every ticket instead of the latest one, so the test can count them, compare them and
    // choose which to resume with.
    struct Tickets {
        std::vector<Bytes> blobs;
        static int keep(vrix_connection *, void *ctx, vrix_session_ticket *ticket)
        {
            auto *self = static_cast<Tickets *>(ctx);
            uint32_t len = 0;
            if (vrix_session_ticket_get_data_len(ticket, &len) < 0) {
                return -1;
            }
            self->blobs.emplace_back(len);
            return vrix_session_ticket_get_data(ticket, len, self->blobs.back().data());
        }
    };
    // A send side that takes one write, then reports a full socket until allowed again.
    struct OneWriteAtATime {
        int fd = -1;
        bool allowed = true;
        int blocked = 0;
        static int send(void *ctx, const uint8_t *buf, uint32_t len)
        {
            auto *self = static_cast<OneWriteAtATime *>(ctx);
            // A result of -1 with errno set to EAGAIN is how a full non-blocking socket reports
            // itself, so the library stops as it would on a real one and has to pick up the same
            // record later. The count proves that this path was taken.
            if (!self->allowed) {
                self->blocked++;
                errno = EAGAIN;
                return -1;
            }
            // The permission is used up before the write, whatever its outcome. MSG_NOSIGNAL makes
            // a closed peer come back as an error instead of ending the process with a signal.
            self->allowed = false;
            return int(::send(self->fd, buf, len, MSG_NOSIGNAL));
        }
    };
    enable_tickets();
    ASSERT_EQ(vrix_config_set_initial_ticket_count(server_config, 2), 0);
    ASSERT_EQ(vrix_config_set_max_fragment_length(server_config, 100), 0);
    for (bool throttled : { false, true }) {
        SCOPED_TRACE(throttled ? "one write per round" : "socket takes all");
        Tickets tickets;
        ASSERT_EQ(vrix_config_set_session_ticket_cb(client_config, Tickets::keep, &tickets), 0);
        renew();
        OneWriteAtATime gate;
        // The server writes to fds[1] and the client reads from fds[0], so the gate must send on
        // the server's end to replace its usual writes.
        gate.fd = fds[1];
        if (throttled) {
            ASSERT_EQ(vrix_connection_set_send_cb(server, OneWriteAtATime::send), 0);
            ASSERT_EQ(vrix_connection_set_send_ctx(server, &gate), 0);
        }
        give(server, { { "A", kSecretA } });
        give(client, { { "A", kSecretA } });
        bool client_done = false, server_done = false;
        // Each round opens the gate once and lets each unfinished side run until it is done or
        // blocked, so a throttled server gets at most one write through in a round. The limit of
        // 400 rounds turns a handshake that makes no progress into a failed assertion.
        for (int round = 0; round < 400 && !(client_done && server_done); round++) {
            gate.allowed = true;
            for (vrix_connection *conn : { client, server }) {
                bool &done = conn == client ? client_done : server_done;
                vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
                if (!done && vrix_negotiate(conn, &blocked) == 0) {
                    done = true;
                } else if (!done) {
                    // A blocked call only means that the other side has to run first. Any other
                    // error would repeat itself until the rounds ran out, so it ends the test at
                    // once and says which side failed.
                    ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED)
                            << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, "EN")
                            << (conn == server ? " server" : " client");
                }
            }
        }
        ASSERT_TRUE(client_done && server_done);
        uint16_t sent = 0;
        ASSERT_EQ(vrix_connection_get_tickets_sent(server, &sent), 0);
        EXPECT_EQ(sent, 2);
        if (throttled) {
            EXPECT_GT(gate.blocked, 0);
        }

        // The tickets wait unread on the client's side: every record carries at most 100 bytes
        // of plaintext (plus its content type and a 16-byte tag), and there are more records
        // than tickets.
        Bytes wire(65536);
        // Peeking leaves the bytes in the socket, so the client still gets the tickets when the
        // exchange below reads them.
        ssize_t n = recv(fds[0], wire.data(), wire.size(), MSG_PEEK);
        ASSERT_GT(n, 0);
        size_t records = 0;
        for (size_t at = 0; at < size_t(n);) {
            ASSERT_LE(at + 5, size_t(n));
            EXPECT_EQ(wire[at], 23);
            // A record starts with a type byte, two version bytes and a two-byte length. Lengths
            // of 0 and 117 give 117 = 100 + 1 + 16, the largest allowed here, and the next record
            // starts 5 + 117 = 122 bytes further on. Type 23 is what encrypted TLS 1.3 records
            // show on the outside.
            size_t len = size_t(wire[at + 3]) << 8 | wire[at + 4];
            EXPECT_LE(len, 100u + 1 + 16);
            at += 5 + len;
            // The record must end within the bytes seen, so a ticket cut off halfway fails here
            // and is not counted.
            ASSERT_LE(at, size_t(n));
            records++;
        }
        EXPECT_GE(records, 4u);

        // The last ticket record may have used up the permission. The text sent next fits in one
        // record, so a single write is enough for it.
        gate.allowed = true;
        exchange(server, client, "after the tickets");
        ASSERT_EQ(tickets.blobs.size(), 2u);
        for (const Bytes &blob : tickets.blobs) {
            // A ticket session whose ticket alone is longer than one record's plaintext.
            ASSERT_GT(blob.size(), 3u);
            EXPECT_EQ(blob[0], 1);
            // A ticket of more than 100 bytes cannot fit in one record, so each of the two needs
            // at least two records. That is where the minimum of four above comes from, and it
            // shows that the client had to join pieces.
            EXPECT_GT(size_t(blob[1]) << 8 | blob[2], 100u);
        }
        EXPECT_NE(tickets.blobs[0], tickets.blobs[1]);

        // The config outlives this round's tickets object, so the callback is taken out before
        // that object goes. It also keeps tickets sent on the resumed connection from being added
        // to the list.
        ASSERT_EQ(vrix_config_set_session_ticket_cb(client_config, nullptr, nullptr), 0);
        renew();
        ASSERT_EQ(vrix_connection_set_session(client, tickets.blobs[1].data(), tickets.blobs[1].size()), 0)
                << vrix_strerror_name(vrix_errno);
        ASSERT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(vrix_connection_is_session_resumed(client), 1);
        EXPECT_EQ(vrix_connection_is_session_resumed(server), 1);
        exchange(client, server, "resumed");
    }
}

}  // namespace
