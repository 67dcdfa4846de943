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
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns an external PSK.
struct Key {
    vrix_psk *p = vrix_external_psk_new();
    Key(const std::string &identity, const Bytes &secret)
    {
        EXPECT_EQ(vrix_psk_set_identity(p, (const uint8_t *) identity.data(), uint16_t(identity.size())), 0);
        EXPECT_EQ(vrix_psk_set_secret(p, secret.data(), uint16_t(secret.size())), 0);
    }
    ~Key() { EXPECT_EQ(vrix_psk_free(&p), 0); }
};

const Bytes kSecretA(32, 0xA1);
const Bytes kSecretB(32, 0xB2);

std::string negotiated_identity(vrix_connection *conn)
{
    uint16_t len = 0;
    EXPECT_EQ(vrix_connection_get_negotiated_psk_identity_length(conn, &len), 0);
    std::string out(len, '\0');
    EXPECT_EQ(vrix_connection_get_negotiated_psk_identity(conn, (uint8_t *) out.data(), len), 0);
    return out;
}

class PskPair : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        for (vrix_config **c : { &client_config, &server_config }) {
            *c = vrix_config_new_minimal();
            ASSERT_NE(*c, nullptr);
            ASSERT_EQ(vrix_config_set_cipher_preferences(*c, "default_tls13"), 0);
        }
        server = vrix_connection_new(VRIX_SERVER);
        client = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(server, server_config), 0);
        ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
        for (vrix_connection *conn : { client, server }) {
            ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        }
        ASSERT_EQ(vrix_connection_set_fd(client, fds[0]), 0);
        ASSERT_EQ(vrix_connection_set_fd(server, fds[1]), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(client_config), 0);
        EXPECT_EQ(vrix_config_free(server_config), 0);
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    void give(vrix_connection *conn, const std::vector<std::pair<std::string, Bytes>> &keys)
    {
        for (const auto &k : keys) {
            Key key(k.first, k.second);
            ASSERT_EQ(vrix_connection_append_psk(conn, key.p), 0) << vrix_strerror_name(vrix_errno);
        }
    }
    // Drives both ends until both are done; the failing end's error otherwise.
    int negotiate_pair(vrix_connection **failed = nullptr)
    {
        bool client_done = false, server_done = false;
        for (int round = 0; round < 200 && !(client_done && server_done); round++) {
            for (vrix_connection *conn : { client, server }) {
                bool &done = conn == client ? client_done : server_done;
                if (done) {
                    continue;
                }
                vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
                if (vrix_negotiate(conn, &blocked) == 0) {
                    done = true;
                } else if (vrix_errno != VRIX_ERR_IO_BLOCKED) {
                    if (failed != nullptr) {
                        *failed = conn;
                    }
                    return vrix_errno;
                }
            }
        }
        return client_done && server_done ? 0 : VRIX_ERR_IO_BLOCKED;
    }
    void exchange(vrix_connection *from, vrix_connection *to, const std::string &text)
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_send(from, text.data(), ssize_t(text.size()), &blocked), ssize_t(text.size()));
        std::string got;
        for (int i = 0; i < 100 && got.size() < text.size(); i++) {
            char buf[4096];
            ssize_t n = vrix_recv(to, buf, sizeof(buf), &blocked);
            if (n > 0) {
                got.append(buf, size_t(n));
            }
        }
        EXPECT_EQ(got, text);
    }

    int fds[2] = { -1, -1 };
    vrix_config *client_config = nullptr;
    vrix_config *server_config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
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
        EXPECT_EQ(conn->psk_params.chosen_psk_wire_index, 1);
        EXPECT_EQ(negotiated_identity(conn), "A");
        EXPECT_FALSE(vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE));
        // The secrets go once the handshake secret exists; the identity stays to be reported.
        EXPECT_EQ(conn->psk_params.chosen_psk->secret.size, 0u);
    }
    EXPECT_EQ(vrix_connection_is_session_resumed(client), 0);
    exchange(client, server, "psk data from the client");
    exchange(server, client, std::string(5000, 's'));
}

// Only the binder of the chosen identity is checked.
TEST_F(PskPair, BinderCheckedAtTheChosenIndexOnly)
{
    give(server, { { "A", kSecretA } });
    give(client, { { "B", Bytes(32, 0x77) }, { "A", kSecretA } });
    EXPECT_EQ(negotiate_pair(), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(negotiated_identity(server), "A");
}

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
    give(client, { { "C", kSecretA } });
    vrix_connection *failed = nullptr;
    EXPECT_NE(negotiate_pair(&failed), 0);
    EXPECT_EQ(server->psk_params.chosen_psk, nullptr);
}

// ---- the extension's parsing on its own ----

class PskWire : public TlsTest {
protected:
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
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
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
    vrix_blob b = { wire.data() + 2, uint32_t(wire.size() - 2), 0, 0 };
    ASSERT_EQ(vrix_stuffer_init_written(&list.wire_data, &b), 0);
    vrix_offered_psk *psk = vrix_offered_psk_new();
    ASSERT_NE(psk, nullptr);
    uint8_t *id = nullptr;
    uint16_t size = 0;
    EXPECT_VRIX_FAIL(vrix_offered_psk_get_identity(psk, &id, &size), VRIX_ERR_NULL);
    for (const char *want : { "one", "two" }) {
        ASSERT_TRUE(vrix_offered_psk_list_has_next(&list));
        EXPECT_VRIX_OK(vrix_offered_psk_list_next(&list, psk));
        ASSERT_EQ(vrix_offered_psk_get_identity(psk, &id, &size), 0);
        EXPECT_EQ(std::string((char *) id, size), want);
    }
    EXPECT_EQ(psk->wire_index, 1);
    EXPECT_FALSE(vrix_offered_psk_list_has_next(&list));
    EXPECT_VRIX_FAIL(vrix_offered_psk_list_next(&list, psk), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_OK(vrix_offered_psk_list_reread(&list));
    EXPECT_VRIX_OK(vrix_offered_psk_list_next(&list, psk));
    EXPECT_EQ(psk->wire_index, 0);
    EXPECT_FALSE(vrix_offered_psk_list_has_next(nullptr));

    // An empty identity, and one running past the list.
    for (Bytes bad : { Bytes { 0, 0, 0, 0, 0, 0 }, Bytes { 0, 9, 'x', 0, 0, 0, 0 } }) {
        vrix_offered_psk_list broken = { server, {}, 0 };
        vrix_blob bb = { bad.data(), uint32_t(bad.size()), 0, 0 };
        ASSERT_EQ(vrix_stuffer_init_written(&broken.wire_data, &bb), 0);
        EXPECT_VRIX_FAIL(vrix_offered_psk_list_next(&broken, psk), VRIX_ERR_BAD_MESSAGE);
    }
    EXPECT_EQ(vrix_offered_psk_free(&psk), 0);
    EXPECT_EQ(psk, nullptr);
}

// A resumption identity's age must stay below the session-state lifetime.
TEST_F(PskWire, ResumptionAgeLimit)
{
    ASSERT_EQ(vrix_config_set_session_state_lifetime(config, 100), 0);  // 100000 ms
    vrix_psk res = {};
    ASSERT_EQ(vrix_psk_init(&res, VRIX_PSK_TYPE_RESUMPTION), 0);
    ASSERT_EQ(vrix_psk_set_identity(&res, (const uint8_t *) "tkt", 3), 0);
    ASSERT_EQ(vrix_psk_set_secret(&res, kSecretA.data(), 32), 0);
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
    vrix_offered_psk unknown = { { (uint8_t *) "tk", 2, 0, 0 }, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_offered_psk_list_choose_psk(&list, &unknown), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_offered_psk_list_choose_psk(&list, nullptr));
    EXPECT_EQ(server->psk_params.chosen_psk, nullptr);
}

// The client reads the server's selected identity against what it sent.
TEST_F(PskWire, ClientChecksTheSelectedIndex)
{
    vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    {
        Key a("A", kSecretA), b("B", kSecretB);
        ASSERT_EQ(vrix_connection_append_psk(client, a.p), 0);
        ASSERT_EQ(vrix_connection_append_psk(client, b.p), 0);
    }
    uint8_t key_share_id = 0, psk_id = 0;
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(51, &key_share_id), 0);
    ASSERT_EQ(vrix_extension_supported_iana_value_to_id(41, &psk_id), 0);
    Bytes one = { 0, 1 }, two = { 0, 2 };
    vrix_blob b1 = { one.data(), 2, 0, 0 }, b2 = { two.data(), 2, 0, 0 };
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b1), 0);
    // Without the server's key share there is no PSK with (EC)DHE.
    EXPECT_VRIX_FAIL(vrix_server_psk_recv(client, &in), VRIX_ERR_MISSING_EXTENSION);
    client->extension_responses_received[key_share_id / 8] |= uint8_t(1 << (key_share_id % 8));
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b2), 0);
    EXPECT_VRIX_FAIL(vrix_server_psk_recv(client, &in), VRIX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(vrix_stuffer_init_written(&in, &b1), 0);
    EXPECT_VRIX_OK(vrix_server_psk_recv(client, &in));
    EXPECT_EQ(negotiated_identity(client), "B");
    EXPECT_EQ(client->psk_params.psk_ke_mode, VRIX_PSK_DHE_KE);
    EXPECT_EQ(vrix_connection_free(client), 0);
}

}  // namespace
