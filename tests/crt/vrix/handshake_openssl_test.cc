// Complete handshakes against `openssl s_server` and `openssl s_client` on 127.0.0.1, then
// application data both ways.
#include <arpa/inet.h>
#include <fcntl.h>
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
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"

namespace {

// One certificate set serves both TLS versions. It is a pointer so that SetUpTestSuite builds it
// when the suite starts, not during static initialisation.
LocalhostPki *g_pki = nullptr;

class OpensslHandshake : public TlsTest, public ::testing::WithParamInterface<const char *> {
protected:
    static void SetUpTestSuite()
    {
        // The null check keeps a repeated call from replacing, and so leaking, an existing set.
        if (g_pki == nullptr) {
            g_pki = new LocalhostPki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        // Set back to null so that a later SetUpTestSuite builds a new set rather than reusing a
        // deleted one.
        g_pki = nullptr;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default_tls13"), 0);
        // The openssl commands below pass `-alpn h2` as well, so both ends share exactly one
        // protocol and the tests can expect "h2" as the result.
        const char *protocols[] = { "h2" };
        ASSERT_EQ(vrix_config_set_protocol_preferences(config, protocols, 1), 0);
    }
    // Releases users before what they use: the connection, its socket, the config it was given,
    // then the chain that was added to that config.
    void TearDown() override
    {
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
        }
        // fd stays -1 until a socket exists, so a test that stops earlier closes nothing.
        if (fd >= 0) {
            close(fd);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        // Only the server test loads a chain. Adding it to the config's store leaves the test to
        // free it, after the config has gone.
        if (chain != nullptr) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
        }
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // The parameter is the openssl version flag itself, so the same string limits the peer and
    // picks the version expected from our side.
    bool tls13() const { return std::string(GetParam()) == "-tls1_3"; }

    // Our client connected to an `openssl s_server` of the parameter's version.
    void client_to_s_server(Child &server, const char *server_name)
    {
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(g_pki->path("ca.pem")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        int port = free_port();
        // `-naccept 1` makes s_server exit after one connection. The port goes on its command
        // line, so it has to be chosen before the process starts.
        std::vector<std::string> args = { "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                          "-cert", g_pki->path("leaf.pem"), "-key", g_pki->path("leaf.key"),
                                          "-naccept", "1", "-alpn", "h2", GetParam() };
        server.start(args);
        // s_server prints ACCEPT once it is listening. Connecting before that could be refused.
        ASSERT_TRUE(server.wait_for("ACCEPT")) << server.text;
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        bound_socket(fd);
        conn = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_set_server_name(conn, server_name), 0);
        ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
    }

    vrix_config *config = nullptr;
    vrix_connection *conn = nullptr;
    vrix_cert_chain_and_key *chain = nullptr;
    int fd = -1;
};

TEST_P(OpensslHandshake, OurClientToOpensslServer)
{
    Child server;
    client_to_s_server(server, "localhost");
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // Negotiation is called once with no retry loop, so the whole handshake has to finish inside
    // this call.
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0)
        << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr) << "\n" << server.text;
    EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), tls13() ? VRIX_TLS13 : VRIX_TLS12);
    EXPECT_STREQ(vrix_get_application_protocol(conn), "h2");

    const std::string ping = "ping from our client\n";
    // The full length is expected back, so a partial send counts as a failure.
    ASSERT_EQ(vrix_send(conn, ping.data(), ssize_t(ping.size()), &blocked), ssize_t(ping.size()));
    EXPECT_TRUE(server.wait_for(ping)) << server.text;
    // s_server sends what it reads on stdin to the client as application data. Without -quiet it
    // treats some leading letters, such as Q, as commands, so choose the first letter of this text
    // with care.
    server.write_line("pong from s_server\n");
    // Reading stops at "pong" but the full sentence is checked, so the rest of the line must have
    // arrived with it.
    EXPECT_NE(recv_until(conn, "pong").find("pong from s_server"), std::string::npos);
    EXPECT_EQ(vrix_shutdown(conn, &blocked), 0) << vrix_strerror_name(vrix_errno);
}

TEST_P(OpensslHandshake, OurClientRefusesACertificateForAnotherHost)
{
    Child server;
    // The set-up differs from the passing test in the name alone. The CA is still trusted, so the
    // error has to come from comparing "other.test" with the certificate.
    client_to_s_server(server, "other.test");
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_negotiate(conn, &blocked), VRIX_ERR_CERT_INVALID_HOSTNAME);
}

TEST_P(OpensslHandshake, OpensslClientToOurServer)
{
    chain = vrix_cert_chain_and_key_new();
    // The leaf comes first because TLS sends the endpoint's own certificate ahead of its issuer.
    std::string pem = slurp(g_pki->path("leaf.pem")) + slurp(g_pki->path("ca.pem"));
    // The temporary string holding the key lives until the end of this full expression, so its
    // c_str() stays valid throughout the call.
    ASSERT_EQ(vrix_cert_chain_and_key_load_pem(chain, pem.c_str(), slurp(g_pki->path("leaf.key")).c_str()), 0)
        << vrix_strerror_name(vrix_errno);
    ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, chain), 0) << vrix_strerror_name(vrix_errno);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is zero from the initialiser, so the kernel picks a free one, and getsockname then
    // reads it back for the client's command line.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    // Listening starts before the client does, so its connection waits in the backlog even if
    // accept runs later.
    ASSERT_EQ(listen(listener, 1), 0);

    Child client;
    // `-verify_return_error` turns a failed chain or host name check into a failed handshake
    // instead of a printed warning. `-brief` gives the short summary whose lines are searched
    // below.
    client.start({ "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "-brief",
                   "-servername", "localhost", "-verify_hostname", "localhost", "-CAfile", g_pki->path("ca.pem"),
                   "-verify_return_error", "-alpn", "h2", GetParam() });
    // Waits at most 20 seconds, so a client that exits without connecting fails the test here
    // instead of leaving accept blocked.
    pollfd p = { listener, POLLIN, 0 };
    ASSERT_EQ(poll(&p, 1, 20000), 1) << client.text;
    fd = accept(listener, nullptr, nullptr);
    // The accepted socket does not depend on the listener. Closing it before the check on fd means
    // that a failed accept does not leak it.
    close(listener);
    ASSERT_GE(fd, 0);
    bound_socket(fd);
    conn = vrix_connection_new(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
    ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0)
        << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr) << "\n" << client.text;
    // Nothing on our side sets this name. It comes from the client's `-servername` argument.
    EXPECT_STREQ(vrix_get_server_name(conn), "localhost");
    EXPECT_STREQ(vrix_get_application_protocol(conn), "h2");
    EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), tls13() ? VRIX_TLS13 : VRIX_TLS12);

    // The summary prints the protocol version ahead of the verification result, so once this line
    // is seen the version can be looked up without another wait.
    ASSERT_TRUE(client.wait_for("Verification: OK")) << client.text;
    EXPECT_NE(client.text.find(tls13() ? "Protocol version: TLSv1.3" : "Protocol version: TLSv1.2"), std::string::npos)
        << client.text;

    const std::string hello = "hello from our server\n";
    ASSERT_EQ(vrix_send(conn, hello.data(), ssize_t(hello.size()), &blocked), ssize_t(hello.size()));
    EXPECT_TRUE(client.wait_for(hello)) << client.text;
    client.write_line("hello from s_client\n");
    EXPECT_NE(recv_until(conn, "s_client\n").find("hello from s_client"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, OpensslHandshake, ::testing::Values("-tls1_2", "-tls1_3"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Skips the leading dash, so "-tls1_3" becomes "tls1_3". GoogleTest
                             // accepts only letters, digits and underscores in these names.
                             return std::string(info.param + 1);
                         });

}  // namespace
