#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_security_policy.h"

namespace {

class SupportedVersions : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_extension_type_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
    }
};

// Sends one record on a connection and returns the framed bytes in hex.
std::string sent(const vrix_extension_type *type, vrix_connection *conn, int *rc)
{
    vrix_stuffer out = {};
    EXPECT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    *rc = vrix_extension_send(type, conn, &out);
    std::string hex = to_hex(out.blob.data, out.write_cursor);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    return hex;
}

// Runs a record's recv handler over a body given in hex.
int received(const vrix_extension_type *type, vrix_connection *conn, const std::string &hex)
{
    std::vector<uint8_t> body = from_hex(hex);
    vrix_blob b = { body.data(), (uint32_t) body.size(), 0, 0 };
    vrix_stuffer in = {};
    EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    return type->recv(conn, &in);
}

void use_policy(vrix_connection *conn, const char *name)
{
    const vrix_security_policy *policy = nullptr;
    ASSERT_EQ(vrix_find_security_policy_from_version(name, &policy), 0) << name;
    conn->security_policy_override = policy;
}

TEST_F(SupportedVersions, ClientListsEveryVersionFromHighestToMinimum)
{
    Conn client(VRIX_CLIENT);
    client->client_protocol_version = VRIX_TLS13;
    client->actual_protocol_version = 0;
    int rc = 0;

    // A TLS 1.3 client whose minimum is TLS 1.2 (RFC 8446 4.2.1 framing: u8 length, 2-byte versions).
    use_policy(client, "default");
    EXPECT_EQ(sent(&vrix_client_supported_versions_extension, client, &rc), "002b00050403040303");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(vrix_extensions_client_supported_versions_size(client), 9);

    use_policy(client, "test_all_tls13");
    EXPECT_EQ(sent(&vrix_client_supported_versions_extension, client, &rc), "002b0003020304");
    EXPECT_EQ(vrix_extensions_client_supported_versions_size(client), 7);

    // QUIC lifts the minimum to TLS 1.3.
    use_policy(client, "default");
    client->quic_enabled = 1;
    uint8_t minimum = 0;
    EXPECT_VRIX_OK(vrix_connection_get_minimum_supported_version(client, &minimum));
    EXPECT_EQ(minimum, VRIX_TLS13);
    client->quic_enabled = 0;

    // Below TLS 1.3 the extension is not sent at all.
    client->client_protocol_version = VRIX_TLS12;
    EXPECT_EQ(sent(&vrix_client_supported_versions_extension, client, &rc), "");
    EXPECT_EQ(rc, 0);

    // A highest version below the minimum cannot be offered.
    use_policy(client, "test_all_tls13");
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_FAIL(vrix_client_supported_versions_send(client, &out), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    EXPECT_EQ(vrix_extensions_client_supported_versions_size(client), -1);
}

TEST_F(SupportedVersions, ServerPicksFromTheClientList)
{
    struct Case {
        const char *policy;
        uint8_t server_version;
        const char *body;
        int error; // 0 for success
        uint8_t client_version;
        uint8_t actual_version;
    } cases[] = {
        { "default", VRIX_TLS13, "0403040303", 0, VRIX_TLS13, VRIX_TLS13 },
        // A draft code is skipped, not an error.
        { "default", VRIX_TLS13, "047f1c0304", 0, VRIX_TLS13, VRIX_TLS13 },
        // GREASE and an unknown future version beside TLS 1.2 are skipped.
        { "default", VRIX_TLS13, "060a0a03050303", 0, VRIX_TLS12, VRIX_TLS12 },
        { "default", VRIX_TLS13, "020305", VRIX_ERR_UNKNOWN_PROTOCOL_VERSION, 0, 0 },
        { "test_all_tls13", VRIX_TLS13, "020303", VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED, 0, 0 },
        { "default", VRIX_TLS13, "03030403", VRIX_ERR_BAD_MESSAGE, 0, 0 },
        { "default", VRIX_TLS13, "040304", VRIX_ERR_BAD_MESSAGE, 0, 0 },
        { "default", VRIX_TLS13, "", VRIX_ERR_BAD_MESSAGE, 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Conn server(VRIX_SERVER);
        use_policy(server, c.policy);
        server->server_protocol_version = c.server_version;
        server->actual_protocol_version = 0;
        server->client_protocol_version = 99;
        server->reader_alert_out = 0;
        if (c.error == 0) {
            EXPECT_VRIX_OK(received(&vrix_client_supported_versions_extension, server, c.body));
            EXPECT_EQ(server->reader_alert_out, 0);
        } else {
            EXPECT_VRIX_FAIL(received(&vrix_client_supported_versions_extension, server, c.body), c.error);
            // protocol_version alert (RFC 8446 6.2).
            EXPECT_EQ(server->reader_alert_out, 70);
        }
        EXPECT_EQ(server->client_protocol_version, c.client_version);
        EXPECT_EQ(server->actual_protocol_version, c.actual_version);
    }

    // A TLS 1.2 server ignores the extension.
    Conn old(VRIX_SERVER);
    use_policy(old, "default");
    old->server_protocol_version = VRIX_TLS12;
    old->actual_protocol_version = 0;
    old->client_protocol_version = VRIX_TLS12;
    EXPECT_VRIX_OK(received(&vrix_client_supported_versions_extension, old, "020305"));
    EXPECT_EQ(old->client_protocol_version, VRIX_TLS12);
    EXPECT_EQ(old->reader_alert_out, 0);
}

TEST_F(SupportedVersions, ServerAnswerAndClientCheck)
{
    Conn server(VRIX_SERVER);
    use_policy(server, "default");
    server->server_protocol_version = VRIX_TLS13;
    server->actual_protocol_version = 0;
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_OK(vrix_server_supported_versions_send(server, &out));
    EXPECT_EQ(to_hex(out.blob.data, out.write_cursor), "0304");
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    EXPECT_EQ(vrix_extensions_server_supported_versions_size(server), 6);

    struct Case {
        const char *policy;
        uint8_t client_version;
        const char *body;
        bool ok;
    } cases[] = {
        { "default", VRIX_TLS13, "0304", true },
        // A TLS 1.3 server hello must not name a lower version, a higher one or be short.
        { "default", VRIX_TLS13, "0303", false },
        { "default", VRIX_TLS13, "0305", false },
        { "default", VRIX_TLS13, "03", false },
        // The client's own version below its minimum.
        { "test_all_tls13", VRIX_TLS12, "0304", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Conn client(VRIX_CLIENT);
        use_policy(client, c.policy);
        client->client_protocol_version = VRIX_TLS13;
        client->actual_protocol_version = 0;
        if (c.client_version != VRIX_TLS13) {
            // Still read as a TLS 1.3 connection, so the check runs.
            client->actual_protocol_version = VRIX_TLS13;
            client->client_protocol_version = c.client_version;
        }
        client->server_protocol_version = 0;
        if (c.ok) {
            EXPECT_VRIX_OK(received(&vrix_server_supported_versions_extension, client, c.body));
            EXPECT_EQ(client->server_protocol_version, VRIX_TLS13);
        } else {
            EXPECT_VRIX_FAIL(received(&vrix_server_supported_versions_extension, client, c.body),
                             VRIX_ERR_BAD_MESSAGE);
            EXPECT_EQ(client->server_protocol_version, 0);
        }
    }
}

TEST_F(SupportedVersions, PointFormats)
{
    Conn client(VRIX_CLIENT);
    client->client_protocol_version = VRIX_TLS13;
    client->actual_protocol_version = 0;
    int rc = 0;
    // ECC suites in the policy: uncompressed only (RFC 8422 5.1.2).
    use_policy(client, "default");
    ASSERT_TRUE(vrix_extension_should_send_if_ecc_enabled(client));
    EXPECT_EQ(sent(&vrix_client_ec_point_format_extension, client, &rc), "000b00020100");
    EXPECT_EQ(rc, 0);

    // The server notes the client's extension; either side refuses a list that does not fill
    // the extension, is empty, or lacks uncompressed points.
    Conn server(VRIX_SERVER);
    use_policy(server, "default");
    server->server_protocol_version = VRIX_TLS12;
    EXPECT_EQ(server->ec_point_formats, 0u);
    EXPECT_VRIX_OK(received(&vrix_client_ec_point_format_extension, server, "03000102"));
    EXPECT_EQ(server->ec_point_formats, 1u);
    EXPECT_VRIX_OK(received(&vrix_server_ec_point_format_extension, client, "0100"));
    for (const char *body : { "ff", "", "00", "0100aa", "020102" }) {
        SCOPED_TRACE(body);
        EXPECT_VRIX_FAIL(received(&vrix_client_ec_point_format_extension, server, body), VRIX_ERR_BAD_MESSAGE);
        EXPECT_VRIX_FAIL(received(&vrix_server_ec_point_format_extension, client, body), VRIX_ERR_BAD_MESSAGE);
    }
    // No negotiated suite yet: the server does not answer.
    EXPECT_FALSE(vrix_server_ec_point_format_should_send(nullptr));
}

} // namespace

namespace {

class SupportedGroups : public SupportedVersions {};

TEST_F(SupportedGroups, ClientListsKemGroupsBeforeCurves)
{
    Conn client(VRIX_CLIENT);
    use_policy(client, "default");
    client->actual_protocol_version = 0;
    client->client_protocol_version = VRIX_TLS13;
    int rc = 0;
    // RFC 8446 4.2.7 NamedGroupList; 0x11ec X25519MLKEM768, 0x11eb SecP256r1MLKEM768,
    // 0x11ed SecP384r1MLKEM1024, then secp256r1, x25519, secp384r1, secp521r1.
    ASSERT_TRUE(vrix_pq_is_enabled());
    EXPECT_EQ(sent(&vrix_client_supported_groups_extension, client, &rc), "000a0010000e11ec11eb11ed0017001d00180019");
    EXPECT_EQ(rc, 0);
    // Below TLS 1.3 only curves are offered.
    client->client_protocol_version = VRIX_TLS12;
    EXPECT_EQ(sent(&vrix_client_supported_groups_extension, client, &rc), "000a000a00080017001d00180019");
}

TEST_F(SupportedGroups, ServerPreselectsInItsOwnOrder)
{
    struct Case {
        const char *body;
        uint16_t kem_group; // 0: none
        uint16_t curve;     // 0: none
    } cases[] = {
        // A hybrid group wins even when the client names curves first.
        { "00060017001d11ec", 0x11ec, 0 },
        // The server's curve order decides, not the client's.
        { "0004001d0017", 0, 0x0017 },
        { "00040019fafa", 0, 0x0019 },
        // Nothing shared: no pre-selection, and without a permitted fallback the version stays.
        { "00020100", 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Conn server(VRIX_SERVER);
        use_policy(server, "default");
        server->server_protocol_version = VRIX_TLS13;
        server->actual_protocol_version = 0;
        EXPECT_VRIX_OK(received(&vrix_client_supported_groups_extension, server, c.body));
        const vrix_kem_group *group = server->kex_params.server_kem_group_params.kem_group;
        const vrix_ecc_named_curve *curve = server->kex_params.server_ecc_evp_params.negotiated_curve;
        EXPECT_EQ(group ? group->iana_id : 0, c.kem_group);
        EXPECT_EQ(curve ? curve->iana_id : 0, c.curve);
        if (group != nullptr) {
            EXPECT_EQ(server->kex_params.server_kem_group_params.ecc_params.negotiated_curve, group->curve);
            EXPECT_EQ(server->kex_params.server_kem_group_params.kem_params.kem, group->kem);
        }
        EXPECT_EQ(server->server_protocol_version, VRIX_TLS13);
        EXPECT_EQ(server->handshake_params.sidelined_to_tls12, 0u);
    }
}

TEST_F(SupportedGroups, NothingSharedFallsBackToTls12WhenAllowed)
{
    // Null: the extension is missing. A malformed list is refused, never taken for "nothing
    // shared".
    const std::pair<const char *, bool> cases[] = {
        { "00020100", false }, { nullptr, false }, { "00030017", true }, { "00080017", true }, { "0000", true },
        { "0002", true },      { "00020017aa", true }, { "0004001d", true }, { "00", true },
    };
    for (const auto &[body, malformed] : cases) {
        SCOPED_TRACE(body ? body : "missing");
        Config config;
        config->tls12_sideline_enabled = 1;
        Conn server(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
        use_policy(server, "default");
        server->server_protocol_version = VRIX_TLS13;
        server->actual_protocol_version = VRIX_TLS13;
        if (malformed) {
            EXPECT_VRIX_FAIL(received(&vrix_client_supported_groups_extension, server, body), VRIX_ERR_BAD_MESSAGE);
            EXPECT_EQ(server->handshake_params.sidelined_to_tls12, 0u);
            continue;
        }
        if (body) {
            EXPECT_VRIX_OK(received(&vrix_client_supported_groups_extension, server, body));
        } else {
            EXPECT_VRIX_OK(vrix_client_supported_groups_if_missing(server));
        }
        EXPECT_EQ(server->actual_protocol_version, VRIX_TLS12);
        EXPECT_EQ(server->client_protocol_version, VRIX_TLS12);
        EXPECT_EQ(server->handshake_params.sidelined_to_tls12, 1u);

        // A policy without TLS 1.2 keeps TLS 1.3.
        Conn strict(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(strict, config), 0);
        use_policy(strict, "test_all_tls13");
        strict->actual_protocol_version = VRIX_TLS13;
        EXPECT_VRIX_OK(vrix_client_supported_groups_if_missing(strict));
        EXPECT_EQ(strict->actual_protocol_version, VRIX_TLS13);
    }

    // A client never lowers its own version.
    Config config;
    config->tls12_sideline_enabled = 1;
    Conn client(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    use_policy(client, "default");
    client->actual_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_FAIL(vrix_connection_attempt_sideline_to_tls12(client), VRIX_ERR_SAFETY);
}

TEST_F(SupportedGroups, CountChecksTheLength)
{
    struct Case {
        const char *body;
        int count; // -1: refused
    } cases[] = { { "0004001d0017", 2 }, { "0000", 0 }, { "0003001d00", -1 }, { "0006001d0017", -1 }, { "00", -1 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<uint8_t> body = from_hex(c.body);
        vrix_blob b = { body.data(), (uint32_t) body.size(), 0, 0 };
        vrix_stuffer in = {};
        ASSERT_EQ(vrix_stuffer_init_written(&in, &b), 0);
        uint16_t count = 0;
        if (c.count < 0) {
            EXPECT_VRIX_FAIL(vrix_supported_groups_parse_count(&in, &count), VRIX_ERR_INVALID_PARSED_EXTENSIONS);
        } else {
            EXPECT_VRIX_OK(vrix_supported_groups_parse_count(&in, &count));
            EXPECT_EQ(count, c.count);
        }
    }
}

} // namespace

namespace {

class ServerNameAndFragments : public SupportedVersions {};

TEST_F(ServerNameAndFragments, ServerName)
{
    Conn client(VRIX_CLIENT);
    client->actual_protocol_version = VRIX_TLS13;
    int rc = 0;
    EXPECT_EQ(sent(&vrix_client_server_name_extension, client, &rc), "");
    strcpy(client->server_name, "localhost");
    // RFC 6066 3: list length, type host_name, name length, name.
    EXPECT_EQ(sent(&vrix_client_server_name_extension, client, &rc), "0000000e000c0000096c6f63616c686f7374");
    EXPECT_EQ(rc, 0);

    // One host_name entry of n bytes of 'a'.
    auto entry = [](size_t n) {
        std::string name(n, 'a');
        char head[16];
        snprintf(head, sizeof head, "%04zx00%04zx", n + 3, n);
        return std::string(head) + to_hex((const uint8_t *) name.data(), n);
    };
    struct Case {
        std::string body;
        std::string stored;
    } cases[] = {
        { "000c0000096c6f63616c686f7374", "localhost" },
        // Type 1: not a host name, ignored.
        { "000c0100096c6f63616c686f7374", "" },
        { entry(255), std::string(255, 'a') },
        { entry(256), "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.substr(0, 16));
        Conn server(VRIX_SERVER);
        EXPECT_VRIX_OK(received(&vrix_client_server_name_extension, server, c.body));
        EXPECT_EQ(std::string(server->server_name), c.stored);
    }
    // Lengths that do not add up: a name running past the list, a list past the body or short
    // of it, no list at all; and lists no client may send: an empty host name, one holding a
    // zero byte, two host names, two names of another type.
    for (const char *body : { "000c00000a6c6f63616c686f7374", "00ff0000096c6f63616c686f7374",
                              "000c0000096c6f63616c686f737400", "000b0000096c6f63616c686f7374", "",
                              "0003000000", "000d00000a676f6f642e636f6d0078", "00080000016100000162",
                              "00080100016101000162" }) {
        SCOPED_TRACE(body);
        Conn server(VRIX_SERVER);
        EXPECT_VRIX_FAIL(received(&vrix_client_server_name_extension, server, body), VRIX_ERR_BAD_MESSAGE);
        EXPECT_EQ(std::string(server->server_name), "");
    }

    // A name set before the handshake stands.
    Conn server(VRIX_SERVER);
    strcpy(server->server_name, "set.example");
    EXPECT_VRIX_OK(received(&vrix_client_server_name_extension, server, cases[0].body));
    EXPECT_EQ(std::string(server->server_name), "set.example");

    // The acknowledgement: empty, and only when the name chose the certificate.
    EXPECT_FALSE(vrix_server_name_should_send(server));
    server->server_name_used = 1;
    EXPECT_TRUE(vrix_server_name_should_send(server));
    EXPECT_VRIX_OK(received(&vrix_server_server_name_extension, client, ""));
    EXPECT_EQ(client->server_name_used, 1u);
}

TEST_F(ServerNameAndFragments, MaximumFragmentLength)
{
    Config config;
    Conn server(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->max_outgoing_fragment_length = 16384;
    // Not accepted by the configuration: ignored.
    EXPECT_VRIX_OK(received(&vrix_client_max_frag_len_extension, server, "02"));
    EXPECT_EQ(server->negotiated_mfl_code, 0);
    config->accept_mfl = 1;
    EXPECT_VRIX_OK(received(&vrix_client_max_frag_len_extension, server, "05"));
    EXPECT_EQ(server->negotiated_mfl_code, 0);
    EXPECT_EQ(server->max_outgoing_fragment_length, 16384);
    EXPECT_VRIX_OK(received(&vrix_client_max_frag_len_extension, server, "00"));
    EXPECT_EQ(server->max_outgoing_fragment_length, 8087);
    EXPECT_VRIX_OK(received(&vrix_client_max_frag_len_extension, server, "02"));
    EXPECT_EQ(server->negotiated_mfl_code, 2);
    EXPECT_EQ(server->max_outgoing_fragment_length, 1024);
    EXPECT_TRUE(vrix_max_fragment_length_should_send(server));

    Config client_config;
    client_config->mfl_code = 2;
    Conn client(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
    client->actual_protocol_version = VRIX_TLS12;
    int rc = 0;
    EXPECT_EQ(sent(&vrix_client_max_frag_len_extension, client, &rc), "0001000102");
    client->max_outgoing_fragment_length = 16384;
    EXPECT_VRIX_FAIL(received(&vrix_server_max_fragment_length_extension, client, "03"), VRIX_ERR_MAX_FRAG_LEN_MISMATCH);
    EXPECT_VRIX_OK(received(&vrix_server_max_fragment_length_extension, client, "02"));
    EXPECT_EQ(client->negotiated_mfl_code, 2);
    EXPECT_EQ(client->max_outgoing_fragment_length, 1024);

    // One code byte, no more and no less, at either end (a server that does not honour the
    // request refuses a malformed one too).
    for (const char *body : { "", "0200" }) {
        SCOPED_TRACE(body);
        EXPECT_VRIX_FAIL(received(&vrix_client_max_frag_len_extension, server, body), VRIX_ERR_BAD_MESSAGE);
        EXPECT_VRIX_FAIL(received(&vrix_server_max_fragment_length_extension, client, body), VRIX_ERR_BAD_MESSAGE);
        config->accept_mfl = 0;
        EXPECT_VRIX_FAIL(received(&vrix_client_max_frag_len_extension, server, body), VRIX_ERR_BAD_MESSAGE);
        config->accept_mfl = 1;
    }
}

} // namespace

namespace {

class Alpn : public SupportedVersions {};

TEST_F(Alpn, ClientOffersAndChecksTheServersChoice)
{
    // RFC 7301 3.1: ProtocolNameList of "h2" and "http/1.1".
    std::vector<uint8_t> offer = from_hex("02683208687474702f312e31");
    Conn client(VRIX_CLIENT);
    client->actual_protocol_version = VRIX_TLS13;
    int rc = 0;
    EXPECT_EQ(sent(&vrix_client_alpn_extension, client, &rc), "");
    client->application_protocols_overridden = { offer.data(), (uint32_t) offer.size(), 0, 0 };
    EXPECT_EQ(sent(&vrix_client_alpn_extension, client, &rc), "0010000e000c02683208687474702f312e31");
    EXPECT_EQ(rc, 0);

    struct Case {
        const char *body;
        int error;
        const char *protocol;
    } cases[] = {
        { "0003026832", 0, "h2" },
        { "000908687474702f312e31", 0, "http/1.1" },
        // A list too short for a protocol this client offered is ignored.
        { "00020168", 0, "" },
        // Lengths that do not add up, an empty name, and more than the one protocol.
        { "0009026832", VRIX_ERR_BAD_MESSAGE, "" },
        { "000300", VRIX_ERR_BAD_MESSAGE, "" },
        { "00010000", VRIX_ERR_BAD_MESSAGE, "" },
        { "0006026832026833", VRIX_ERR_BAD_MESSAGE, "" },
        // A protocol this client never offered, or only a prefix of one.
        { "0003026833", VRIX_ERR_INVALID_APPLICATION_PROTOCOL, "" },
        { "00050468747470", VRIX_ERR_INVALID_APPLICATION_PROTOCOL, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        client->application_protocol[0] = '\0';
        if (c.error == 0) {
            EXPECT_VRIX_OK(received(&vrix_server_alpn_extension, client, c.body));
        } else {
            EXPECT_VRIX_FAIL(received(&vrix_server_alpn_extension, client, c.body), c.error);
        }
        EXPECT_STREQ(client->application_protocol, c.protocol);
    }
    client->application_protocols_overridden = {};

    // The server's answer holds exactly the chosen protocol.
    Conn server(VRIX_SERVER);
    EXPECT_FALSE(vrix_server_alpn_should_send(server));
    strcpy(server->application_protocol, "h2");
    EXPECT_TRUE(vrix_server_alpn_should_send(server));
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_OK(vrix_alpn_send(server, &out));
    EXPECT_EQ(to_hex(out.blob.data, out.write_cursor), "0003026832");
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
}

} // namespace
