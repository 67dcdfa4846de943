/*
 * Tests both directions of the ClientHello: what a client connection puts on the wire, and how
 * hand-built hellos are parsed, refused and read back. Sent hellos are captured over a socket pair
 * and fed to the free-standing parser, so the writer is checked through the reader. Parsing on a
 * connection is driven by placing a body in the handshake buffer and setting the connection fields
 * that earlier handshake steps would have set. Several tests also compare live allocation counts,
 * to show that refused input leaves nothing behind.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client_hello_support.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets up the library tables on top of the base fixture and provides a client run that stops after
// its first flight. The two random members hold values from the latest run and are overwritten by
// the next one.
class ClientHelloTest : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // A client on one end of a socket pair; the test reads what it sends from the other end.
    struct Sent {
        Bytes record;
        std::vector<Bytes> messages;  // handshake messages, header included
    };

    // Runs a client until it waits for the server, then returns the bytes it wrote. The optional
    // prepare hook runs after the connection is configured and before the handshake starts.
    // Expectations here do not stop the helper, so callers check the message count before
    // indexing.
    Sent send_client_hello(vrix_config *config, const std::function<void(vrix_connection *)> &prepare = nullptr)
    {
        Sent sent;
        int fds[2];
        // Both ends are non-blocking: the client reports that it is blocked instead of hanging,
        // and the read loop below ends once the socket is drained.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
        EXPECT_VRIX_OK(vrix_connection_set_config(client, config));
        EXPECT_VRIX_OK(vrix_connection_set_blinding(client, VRIX_SELF_SERVICE_BLINDING));
        EXPECT_VRIX_OK(vrix_connection_set_fd(client, fds[0]));
        if (prepare) {
            prepare(client);
        }
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        // Nobody answers, so -1 with a block on reading is the expected result: the hello has gone
        // out and the client wants the ServerHello.
        EXPECT_EQ(vrix_negotiate(client, &blocked), -1);
        EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(blocked, VRIX_BLOCKED_ON_READ);
        uint8_t buf[8192];
        ssize_t n;
        while ((n = read(fds[1], buf, sizeof buf)) > 0) {
            sent.record.insert(sent.record.end(), buf, buf + n);
        }
        // A 5-byte record header plus a 4-byte handshake header is the least that can hold a
        // message.
        EXPECT_GE(sent.record.size(), 9u);
        if (sent.record.size() >= 9) {
            EXPECT_EQ(sent.record[0], 22);
            // Treats everything after the first record header as one message. That holds while the
            // hello fits in a single record; otherwise the extra bytes would make the strict
            // length check of the parser fail.
            sent.messages.emplace_back(sent.record.begin() + 5, sent.record.end());
        }
        // Copied now because the connection is freed a few lines below.
        last_random.assign(client->client_hello.random, client->client_hello.random + 32);
        last_secret_random.assign(client->secrets.client_random, client->secrets.client_random + 32);
        // The accessor gives null on a client, even though the embedded record holds the random
        // just copied.
        EXPECT_EQ(vrix_connection_get_client_hello(client), nullptr);
        EXPECT_EQ(vrix_connection_free(client), 0);
        close(fds[0]);
        close(fds[1]);
        return sent;
    }

    Bytes last_random;
    Bytes last_secret_random;
};

// Suites of a policy that a TLS 1.2 client offers, in order.
Bytes offered_suites(const char *policy_name, uint8_t client_version)
{
    const vrix_security_policy *policy = nullptr;
    EXPECT_EQ(vrix_find_security_policy_from_version(policy_name, &policy), 0);
    Bytes out;
    for (uint16_t i = 0; i < policy->cipher_preferences->count; i++) {
        const vrix_cipher_suite *s = policy->cipher_preferences->suites[i];
        // Mirrors the client's own filter: a suite is left out when this build cannot run it or
        // when it needs a newer protocol. With client version 33, a suite whose minimum is TLS 1.3
        // is dropped.
        if (s->available && s->minimum_required_tls_version <= client_version) {
            out.push_back(s->iana_value[0]);
            out.push_back(s->iana_value[1]);
        }
    }
    return out;
}

TEST_F(ClientHelloTest, Tls12ClientSendsVersionRandomSuitesAndNullCompression)
{
    Config config;
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "20170210"), 0);
    // The same config serves both rounds, with session tickets as the one setting that changes.
    for (bool tickets : { false, true }) {
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, tickets), 0);
        Sent sent = send_client_hello(config);
        ASSERT_EQ(sent.messages.size(), 1u);
        ChPtr ch(vrix_client_hello_parse_message(sent.messages[0].data(), uint32_t(sent.messages[0].size())));
        ASSERT_NE(ch.get(), nullptr) << vrix_strerror_name(vrix_errno);

        uint8_t legacy = 0;
        EXPECT_VRIX_OK(vrix_client_hello_get_legacy_protocol_version(ch.get(), &legacy));
        EXPECT_EQ(legacy, 33);
        uint8_t random[32];
        EXPECT_VRIX_OK(vrix_client_hello_get_random(ch.get(), random, sizeof random));
        EXPECT_EQ(Bytes(random, random + 32), last_random);
        // The hello and the connection secrets must hold the same random, as key derivation uses
        // it later and the server sees the one on the wire.
        EXPECT_EQ(last_secret_random, last_random);
        EXPECT_NE(last_random, Bytes(32, 0));

        // A TLS 1.2 client asks for a session id only when it could resume by ticket.
        uint32_t id_len = 99;
        EXPECT_VRIX_OK(vrix_client_hello_get_session_id_length(ch.get(), &id_len));
        EXPECT_EQ(id_len, tickets ? 32u : 0u);

        Bytes suites = offered_suites("20170210", 33);
        // 00 FF is the signalling value for secure renegotiation, not a real suite. The client
        // sends it after the suites of the policy.
        suites.push_back(0x00);
        suites.push_back(0xFF);
        EXPECT_EQ(Bytes(ch->cipher_suites.data, ch->cipher_suites.data + ch->cipher_suites.size), suites);

        uint8_t methods[4];
        uint32_t methods_len = 0;
        EXPECT_VRIX_OK(vrix_client_hello_get_compression_methods(ch.get(), methods, sizeof methods, &methods_len));
        EXPECT_EQ(Bytes(methods, methods + methods_len), Bytes({ 0 }));
    }
    // Each handshake draws a new random.
    Bytes first = last_random;
    // Called for its side effect on last_random; the captured bytes are not needed.
    send_client_hello(config);
    EXPECT_NE(first, last_random);
}

TEST_F(ClientHelloTest, ClientVersionLoweredWhenThePolicyHasNoTls13)
{
    Config config;
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "20170210"), 0);
    Sent sent = send_client_hello(config);
    ChPtr ch(vrix_client_hello_parse_message(sent.messages[0].data(), uint32_t(sent.messages[0].size())));
    ASSERT_NE(ch.get(), nullptr);
    // No supported_versions (TLS 1.3 only) and no TLS 1.3 suite.
    bool has = true;
    EXPECT_VRIX_OK(vrix_client_hello_has_extension(ch.get(), 43, &has));
    EXPECT_FALSE(has);
    // Suites are two bytes each and TLS 1.3 ones start with 0x13, so the loop looks at the first
    // byte of each pair. Writing i + 1 < size avoids a subtraction that would wrap on an empty
    // list.
    for (uint32_t i = 0; i + 1 < ch->cipher_suites.size; i += 2) {
        EXPECT_NE(ch->cipher_suites.data[i], 0x13);
    }
}

TEST_F(ClientHelloTest, SuitesOfferedOnlyWhenUsableHere)
{
    Conn conn(VRIX_CLIENT);
    // Hand-made suites that differ in one field each, so a refusal can be traced to that field.
    vrix_cipher_suite tls12 = {};
    tls12.available = 1;
    tls12.minimum_required_tls_version = VRIX_TLS12;
    vrix_cipher_suite tls13 = tls12;
    tls13.minimum_required_tls_version = VRIX_TLS13;
    vrix_cipher_suite unavailable = tls12;
    unavailable.available = 0;

    conn->client_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_OK(vrix_cipher_suite_validate_available(conn, &tls12));
    EXPECT_VRIX_OK(vrix_cipher_suite_validate_available(conn, &tls13));
    EXPECT_VRIX_FAIL(vrix_cipher_suite_validate_available(conn, &unavailable), VRIX_ERR_SAFETY);
    // Lowering the client to TLS 1.2 is enough to refuse the TLS 1.3 suite accepted above.
    conn->client_protocol_version = VRIX_TLS12;
    EXPECT_VRIX_FAIL(vrix_cipher_suite_validate_available(conn, &tls13), VRIX_ERR_SAFETY);
    conn->client_protocol_version = VRIX_TLS13;
    // QUIC requires TLS 1.3, so the TLS 1.2 suite that passed at the same client version is now
    // refused.
    conn->quic_enabled = 1;
    EXPECT_VRIX_FAIL(vrix_cipher_suite_validate_available(conn, &tls12), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_cipher_suite_validate_available(conn, &tls13));
    EXPECT_VRIX_FAIL(vrix_cipher_suite_validate_available(nullptr, &tls13), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_cipher_suite_validate_available(conn, nullptr), VRIX_ERR_NULL);
}

TEST_F(ClientHelloTest, ParseMessageRefusesMalformedHellos)
{
    struct Case {
        const char *name;
        // Builds the message when the case runs. A function is used because some cases alter
        // finished bytes, such as the type or the length, after the builder is done.
        std::function<Bytes()> make;
        int error;
    };
    // Baseline for the leak check after the loop: a parser that fails midway has to release what
    // it had already allocated.
    const uint64_t live_before = live_allocations();
    const std::vector<Case> cases = {
        { "session id of 33 bytes", [] { HelloBuilder h; h.session_id = Bytes(33, 7); return h.message(); },
          VRIX_ERR_BAD_MESSAGE },
        { "odd suite length", [] { HelloBuilder h; h.suites = { 0xC0, 0x2B, 0xC0 }; return h.message(); },
          VRIX_ERR_BAD_MESSAGE },
        { "no suites", [] { HelloBuilder h; h.suites = {}; return h.message(); }, VRIX_ERR_BAD_MESSAGE },
        { "random cut short", [] { Bytes m = { 1, 0, 0, 20, 3, 3 }; m.resize(24, 1); return m; },
          VRIX_ERR_BAD_MESSAGE },
        { "ServerHello type", [] { Bytes m = HelloBuilder().message(); m[0] = 2; return m; }, VRIX_ERR_BAD_MESSAGE },
        { "length beyond the bytes", [] { Bytes m = HelloBuilder().message(); m[3] += 1; return m; },
          VRIX_ERR_BAD_MESSAGE },
        { "length short of the bytes", [] { Bytes m = HelloBuilder().message(); m.push_back(0); return m; },
          VRIX_ERR_BAD_MESSAGE },
        { "extension running past the block",
          [] {
              HelloBuilder h;
              h.raw_extensions = { 0x00, 0x0A, 0x00, 0x10, 0x00 };
              return h.message();
          },
          VRIX_ERR_BAD_MESSAGE },
        { "over 64 KiB", [] { Bytes m(65537, 0); return m; }, VRIX_ERR_INVALID_ARGUMENT },
        { "no compression method", [] { HelloBuilder h; h.compression = {}; return h.message(); },
          VRIX_ERR_BAD_MESSAGE },
        { "no null compression", [] { HelloBuilder h; h.compression = { 1, 64 }; return h.message(); },
          VRIX_ERR_BAD_MESSAGE },
        { "one byte where the extensions start",
          [] {
              HelloBuilder h;
              // One byte cannot hold the two-byte block length, so this is neither an absent block
              // nor an empty one.
              h.raw_extensions = { 0x00 };
              return h.message();
          },
          VRIX_ERR_BAD_MESSAGE },
        { "bytes after the extensions",
          [] {
              HelloBuilder h;
              // The block declares length 0, which leaves two bytes that belong to nothing.
              h.raw_extensions = { 0x00, 0x00, 0xAB, 0xCD };
              return h.message();
          },
          VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = c.make();
        // Cleared for each case, so that a code left by the previous one cannot satisfy the check.
        vrix_errno = 0;
        EXPECT_EQ(vrix_client_hello_parse_message(m.data(), uint32_t(m.size())), nullptr);
        EXPECT_EQ(vrix_errno, c.error) << vrix_strerror_name(vrix_errno);
    }
    // Compared before the next hello is parsed, because that one stays allocated until the end of
    // the test.
    EXPECT_EQ(live_allocations(), live_before);

    // A session id of 32 bytes and a compression list holding the null method among others are
    // accepted.
    HelloBuilder h;
    h.session_id = Bytes(32, 9);
    // The null method comes second here: its presence counts, not its position.
    h.compression = { 1, 0 };
    Bytes m = h.message();
    ChPtr ch(vrix_client_hello_parse_message(m.data(), uint32_t(m.size())));
    ASSERT_NE(ch.get(), nullptr) << vrix_strerror_name(vrix_errno);
    uint32_t len = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_compression_methods_length(ch.get(), &len));
    EXPECT_EQ(len, 2u);
}

TEST_F(ClientHelloTest, AccessorsReadTheParsedHello)
{
    HelloBuilder h;
    h.session_id = Bytes(32, 0xAB);
    h.add(0, sni_body("WWW.Example.COM"));
    h.add(10, groups_body({ 29, 23 }));
    // ALPN body of 5 bytes: list length 3, name length 2, then "h2".
    h.add(16, { 0x00, 0x03, 0x02, 'h', '2' });
    h.add(0x1234, { 1, 2, 3 });
    // An extension with an empty body still has to be reported as present.
    h.add(0x5678, {});
    Bytes m = h.message();
    ChPtr ch(vrix_client_hello_parse_message(m.data(), uint32_t(m.size())));
    ASSERT_NE(ch.get(), nullptr) << vrix_strerror_name(vrix_errno);

    // The stored message leaves out the 4-byte handshake header.
    EXPECT_EQ(vrix_client_hello_get_raw_message_length(ch.get()), ssize_t(m.size() - 4));
    EXPECT_EQ(vrix_client_hello_get_cipher_suites_length(ch.get()), ssize_t(h.suites.size()));
    // The reported length covers the extensions alone, without the block's own 2-byte length.
    EXPECT_EQ(vrix_client_hello_get_extensions_length(ch.get()), ssize_t(h.extensions_block().size() - 2));
    // The raw copy carries zeros in place of the random; the random itself is kept apart.
    EXPECT_EQ(Bytes(ch->raw_message.data + 2, ch->raw_message.data + 34), Bytes(32, 0));
    uint8_t random[32];
    // A buffer one byte short is refused; a partial random is not handed out.
    EXPECT_VRIX_FAIL(vrix_client_hello_get_random(ch.get(), random, 31), VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    EXPECT_VRIX_OK(vrix_client_hello_get_random(ch.get(), random, 32));
    EXPECT_EQ(Bytes(random, random + 32), h.random);

    uint8_t id[32];
    uint32_t id_len = 0;
    // The session id accessor behaves differently: given room for 8 of the 32 bytes it succeeds,
    // copies 8 and reports 8.
    EXPECT_VRIX_OK(vrix_client_hello_get_session_id(ch.get(), id, &id_len, 8));
    EXPECT_EQ(id_len, 8u);
    EXPECT_VRIX_OK(vrix_client_hello_get_session_id(ch.get(), id, &id_len, 32));
    EXPECT_EQ(Bytes(id, id + id_len), h.session_id);
    uint8_t methods[1];
    uint32_t methods_len = 0;
    // With room for 0 bytes even the single method does not fit, and the call fails instead of
    // shortening the list.
    EXPECT_VRIX_FAIL(vrix_client_hello_get_compression_methods(ch.get(), methods, 0, &methods_len),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);

    uint16_t name_len = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_server_name_length(ch.get(), &name_len));
    EXPECT_EQ(name_len, 15);
    uint8_t name[64];
    // Five bytes cannot hold the 15-byte name. The length is reset to 0 on failure, so a caller
    // that ignores the error does not read stale data.
    EXPECT_VRIX_FAIL(vrix_client_hello_get_server_name(ch.get(), name, 5, &name_len), VRIX_ERR_SAFETY);
    EXPECT_EQ(name_len, 0);
    EXPECT_VRIX_OK(vrix_client_hello_get_server_name(ch.get(), name, sizeof name, &name_len));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), name_len), "WWW.Example.COM");

    uint16_t groups[4];
    uint16_t count = 9;
    // Two groups do not fit in room for one. As with the name, the count goes from 9 to 0.
    EXPECT_VRIX_FAIL(vrix_client_hello_get_supported_groups(ch.get(), groups, 1, &count),
                     VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    EXPECT_EQ(count, 0);
    EXPECT_VRIX_OK(vrix_client_hello_get_supported_groups(ch.get(), groups, 4, &count));
    EXPECT_EQ(std::vector<uint16_t>(groups, groups + count), std::vector<uint16_t>({ 29, 23 }));

    struct Has {
        uint16_t type;
        bool present;
    };
    for (Has c : std::vector<Has>{ { 0, true }, { 16, true }, { 10, true }, { 43, false }, { 0x1234, true },
                                   { 0x5678, true }, { 0x4321, false } }) {
        // Starts as the opposite of the expected answer, so the check fails if the call leaves it
        // unwritten.
        bool has = !c.present;
        EXPECT_VRIX_OK(vrix_client_hello_has_extension(ch.get(), c.type, &has));
        EXPECT_EQ(has, c.present) << c.type;
    }
    EXPECT_EQ(vrix_client_hello_get_extension_length(ch.get(), 16), 5);
    EXPECT_EQ(vrix_client_hello_get_extension_length(ch.get(), 43), 0);
    // This type was sent with 3 bytes and is found by the presence check above, yet its length is
    // reported as 0. A zero length therefore does not prove that an extension is absent.
    EXPECT_EQ(vrix_client_hello_get_extension_length(ch.get(), 0x1234), 0);
    EXPECT_EQ(vrix_client_hello_get_extension_length(nullptr, 16), -1);

    // Not read through a connection: no record version.
    uint8_t record_version = 0;
    // The record version comes from the record header, which a free-standing message does not
    // have. The call fails instead of returning a made-up value.
    EXPECT_VRIX_FAIL(vrix_client_hello_get_legacy_record_version(ch.get(), &record_version), VRIX_ERR_INVALID_ARGUMENT);
}

TEST_F(ClientHelloTest, AccessorsOnMissingPiecesAndRelease)
{
    // The default builder has no extensions, so lookups of a group list or a server name find
    // nothing.
    Bytes m = HelloBuilder().message();
    ChPtr ch(vrix_client_hello_parse_message(m.data(), uint32_t(m.size())));
    ASSERT_NE(ch.get(), nullptr);
    uint16_t groups[2];
    uint16_t count = 5;
    EXPECT_VRIX_FAIL(vrix_client_hello_get_supported_groups(ch.get(), groups, 2, &count),
                     VRIX_ERR_EXTENSION_NOT_RECEIVED);
    // A missing extension also resets the output, here from 5 to 0.
    EXPECT_EQ(count, 0);
    uint16_t len = 7;
    EXPECT_VRIX_FAIL(vrix_client_hello_get_server_name_length(ch.get(), &len), VRIX_ERR_EXTENSION_NOT_RECEIVED);
    EXPECT_EQ(len, 0);
    EXPECT_VRIX_FAIL(vrix_client_hello_get_supported_groups(ch.get(), groups, 2, nullptr), VRIX_ERR_NULL);

    Conn conn(VRIX_SERVER);
    EXPECT_EQ(vrix_connection_get_client_hello(conn), nullptr);
    vrix_client_hello *embedded = &conn->client_hello;
    // This record is part of the connection and is released with it. Freeing it by itself must be
    // refused, as it was not allocated separately.
    EXPECT_VRIX_FAIL(vrix_client_hello_free(&embedded), VRIX_ERR_INVALID_ARGUMENT);
    vrix_client_hello *none = nullptr;
    EXPECT_VRIX_OK(vrix_client_hello_free(&none));
    // Ownership leaves the smart pointer first, or its deleter would free the record a second
    // time.
    vrix_client_hello *owned = ch.release();
    EXPECT_VRIX_OK(vrix_client_hello_free(&owned));
    EXPECT_EQ(owned, nullptr);
}

// A server connection holding a ClientHello body in its handshake buffer.
void load_body(vrix_connection *conn, const Bytes &body)
{
    // Wiping first lets the same connection take a second hello. The buffer gets the body alone,
    // without the 4-byte handshake header.
    ASSERT_EQ(vrix_stuffer_wipe(&conn->handshake.io), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->handshake.io, body.data(), uint32_t(body.size())), 0);
}

TEST_F(ClientHelloTest, SecondHelloMayChangeOnlyWhatRetriesChange)
{
    // Returns a fresh and identical hello on each call, so a refused second hello can be blamed on
    // the single change its case makes.
    auto first = [] {
        HelloBuilder h;
        h.session_id = Bytes(32, 3);
        h.add(10, groups_body({ 29, 23 }));
        // An empty key share list, as sent by a client that leaves the choice of group to a retry.
        // The next line offers a single version, 3,4.
        h.add(51, { 0x00, 0x00 });
        h.add(43, { 0x02, 0x03, 0x04 });
        return h;
    };
    struct Case {
        const char *name;
        std::function<void(HelloBuilder &)> change;
        bool accepted;
    };
    const std::vector<Case> cases = {
        { "unchanged", [](HelloBuilder &) {}, true },
        { "new key share", [](HelloBuilder &h) { h.set(51, { 0x00, 0x04, 0x00, 0x17, 0x00, 0x00 }); }, true },
        { "cookie added", [](HelloBuilder &h) { h.add(44, { 0x00, 0x01, 0x09 }); }, true },
        { "supported_versions changed", [](HelloBuilder &h) { h.set(43, { 0x02, 0x03, 0x03 }); }, true },
        { "supported_groups changed", [](HelloBuilder &h) { h.set(10, groups_body({ 23, 29 })); }, false },
        { "early_data added", [](HelloBuilder &h) { h.add(42, {}); }, false },
        { "server_name added", [](HelloBuilder &h) { h.add(0, sni_body("a.example")); }, false },
        { "supported_groups dropped", [](HelloBuilder &h) { h.remove(10); }, false },
        { "legacy version", [](HelloBuilder &h) { h.version = { 3, 1 }; }, false },
        { "compression", [](HelloBuilder &h) { h.compression = { 1, 0 }; }, false },
        // The library runs in test mode, where the random, session id and suites must repeat too.
        { "random", [](HelloBuilder &h) { h.random[0] ^= 1; }, false },
        { "suites", [](HelloBuilder &h) { h.suites.push_back(0x13); h.suites.push_back(0x01); }, false },
    };
    // Each case destroys its connection at the end of the loop body, so the count must be back at
    // this value for accepted and refused hellos alike.
    const uint64_t live_before = live_allocations();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn(VRIX_SERVER);
        load_body(conn, first().body());
        ASSERT_EQ(vrix_parse_client_hello(conn), 0) << vrix_strerror_name(vrix_errno);
        // Puts the connection in the state it would have after sending a HelloRetryRequest,
        // without sending one. This must come after the first parse, because it makes the next
        // parse compare against the stored hello. The flag is or-ed in to keep the bits already
        // set.
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
        conn->handshake.handshake_type |= VRIX_HS_HELLO_RETRY_REQUEST;
        HelloBuilder second = first();
        c.change(second);
        load_body(conn, second.body());
        if (c.accepted) {
            EXPECT_VRIX_OK(vrix_parse_client_hello(conn));
        } else {
            // The refusal has the same error whichever field was changed.
            EXPECT_VRIX_FAIL(vrix_parse_client_hello(conn), VRIX_ERR_BAD_MESSAGE);
        }
    }
    EXPECT_EQ(live_allocations(), live_before);
}

TEST_F(ClientHelloTest, ParsedHelloFillsTheConnection)
{
    Conn conn(VRIX_SERVER);
    HelloBuilder h;
    h.version = { 3, 4 };  // a version above TLS 1.2 in the legacy field is taken as TLS 1.2
    // Shorter than the maximum of 32, so the test also shows that the stored length follows the
    // input.
    h.session_id = Bytes(20, 0x42);
    load_body(conn, h.body());
    ASSERT_EQ(vrix_parse_client_hello(conn), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(conn->client_protocol_version, VRIX_TLS12);
    // The record keeps the version as sent, 3 * 10 + 4 = 34, while the connection's version is
    // capped at TLS 1.2.
    EXPECT_EQ(conn->client_hello.legacy_version, 34);
    EXPECT_EQ(Bytes(conn->session_id, conn->session_id + conn->session_id_len), h.session_id);
    EXPECT_EQ(Bytes(conn->secrets.client_random, conn->secrets.client_random + 32), h.random);
    // An empty handshake buffer is no ClientHello.
    Conn empty(VRIX_SERVER);
    // Uses a connection whose handshake buffer was never filled.
    EXPECT_VRIX_FAIL(vrix_parse_client_hello(empty), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(ClientHelloTest, Sslv2HelloPlacesTheChallengeAtTheEndOfTheRandom)
{
    Conn conn(VRIX_SERVER);
    // The parser is told the format and version through these fields, since the body loaded below
    // starts directly at the three lengths.
    conn->client_hello.sslv2 = 1;
    conn->client_hello.legacy_version = VRIX_TLS12;
    // cipher specs (2 x 3 bytes), session id 0, challenge 16
    Bytes body = { 0x00, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00, 0xC0, 0x2F, 0x00, 0x00, 0xFF };
    // Distinct bytes A0 to AF, so a misplaced or reversed challenge would not match.
    for (int i = 0; i < 16; i++) {
        body.push_back(uint8_t(0xA0 + i));
    }
    load_body(conn, body);
    ASSERT_EQ(vrix_parse_client_hello(conn), 0) << vrix_strerror_name(vrix_errno);
    // A challenge shorter than 32 bytes is right-aligned: 16 zeros, then the 16 challenge bytes at
    // offsets 16 to 31.
    EXPECT_EQ(Bytes(conn->client_hello.random, conn->client_hello.random + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(conn->client_hello.random + 16, conn->client_hello.random + 32), Bytes(body.end() - 16, body.end()));
    // Two specs of three bytes each. The list is kept in its SSLv2 form and not reduced to
    // two-byte suites, so code reading it must step by 3.
    EXPECT_EQ(conn->client_hello.cipher_suites.size, 6u);
    EXPECT_EQ(conn->client_protocol_version, VRIX_TLS12);

    // Each body breaks one rule. 0x21 announces a challenge of 33 bytes, one more than the random
    // can hold, and the last case announces a 5-byte session id with one byte left.
    struct Case {
        const char *name;
        Bytes body;
    };
    for (const Case &c : std::vector<Case>{
             { "spec length not a multiple of 3", { 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 1, 2, 3, 4 } },
             { "no specs", { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } },
             { "challenge of 33", { 0x00, 0x03, 0x00, 0x00, 0x00, 0x21, 1, 2, 3 } },
             { "session id cut short", { 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 1, 2, 3, 9 } },
         }) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so nothing carries over from an earlier parse.
        Conn bad(VRIX_SERVER);
        bad->client_hello.sslv2 = 1;
        bad->client_hello.legacy_version = VRIX_TLS12;
        load_body(bad, c.body);
        EXPECT_VRIX_FAIL(vrix_parse_client_hello(bad), VRIX_ERR_BAD_MESSAGE);
    }
}

TEST_F(ClientHelloTest, HelloRequestOnTheClient)
{
    Config config;
    Conn client(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    // A client in its initial state accepts the request; the cases below change the state or the
    // role.
    EXPECT_VRIX_OK(vrix_client_hello_request_validate(client));
    EXPECT_VRIX_OK(vrix_client_hello_request_recv(client));  // no callback: ignored
    EXPECT_EQ(client->reader_warning_out, 0);

    // TLS 1.3 has no HelloRequest, so once that version is negotiated the message is an error. The
    // server case after it fails because of its role: servers send this message and do not receive
    // it.
    client->handshake.handshake_type = NEGOTIATED;
    client->actual_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_FAIL(vrix_client_hello_request_validate(client), VRIX_ERR_BAD_MESSAGE);
    Conn server(VRIX_SERVER);
    EXPECT_VRIX_FAIL(vrix_client_hello_request_validate(server), VRIX_ERR_BAD_MESSAGE);

    // With a callback but no secure renegotiation: a no_renegotiation warning, no error.
    static int calls = 0;
    // The counter is static so that the lambda can use it without a capture, and a lambda with a
    // capture would not convert to a function pointer. It is reset because a static keeps its
    // value if the test is repeated.
    calls = 0;
    auto cb = [](vrix_connection *, void *, int *response) {
        calls++;
        *response = 0;
        return 0;
    };
    int (*fn)(vrix_connection *, void *, int *) = cb;
    // The setter takes a generic function pointer type, so the callback is cast to it and must be
    // cast back before it is called. Setting it on the config after the config was attached still
    // takes effect, as the single call counted below shows.
    ASSERT_EQ(vrix_config_set_renegotiate_request_cb(config, reinterpret_cast<vrix_generic_callback>(reinterpret_cast<void (*)()>(fn)), nullptr), 0);
    client->actual_protocol_version = VRIX_TLS12;
    EXPECT_VRIX_OK(vrix_client_hello_request_recv(client));
    // 100 is the TLS alert number of no_renegotiation. The callback is not consulted while secure
    // renegotiation is off.
    EXPECT_EQ(client->reader_warning_out, 100);
    EXPECT_EQ(calls, 0);
    // Cleared so that the final check shows that the second request queued no warning of its own.
    client->reader_warning_out = 0;
    client->secure_renegotiation = 1;
    EXPECT_VRIX_OK(vrix_client_hello_request_recv(client));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client->reader_warning_out, 0);
}

TEST_F(ClientHelloTest, ServerNameSetByTheClient)
{
    Conn client(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_set_server_name(client, "localhost"));
    EXPECT_STREQ(vrix_get_server_name(client), "localhost");
    // 256 bytes is one over the limit. The name set before survives the failure, and 255 bytes are
    // accepted below.
    EXPECT_VRIX_FAIL(vrix_set_server_name(client, std::string(256, 'a').c_str()), VRIX_ERR_SERVER_NAME_TOO_LONG);
    EXPECT_STREQ(vrix_get_server_name(client), "localhost");
    EXPECT_VRIX_OK(vrix_set_server_name(client, std::string(255, 'a').c_str()));
    EXPECT_VRIX_FAIL(vrix_set_server_name(client, nullptr), VRIX_ERR_NULL);
    // A server learns the name from the client's hello, so setting it there is refused.
    Conn server(VRIX_SERVER);
    EXPECT_VRIX_FAIL(vrix_set_server_name(server, "localhost"), VRIX_ERR_CLIENT_MODE);
}

}  // namespace
