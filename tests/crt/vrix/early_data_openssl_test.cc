// TLS 1.3 early data against `openssl s_server -early_data` and `openssl s_client -early_data`
// on 127.0.0.1: our client resuming with a ticket of s_server's, and s_client resuming with one of
// ours, accepted only while our server's application reads early data.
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
#include "vrix/vrix_early_data.h"
#include "vrix/vrix_resume.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace early_data_openssl_test {

namespace {

// Runs the library in the test process against an openssl child process over loopback TCP, so that
// both ends of an early data exchange are judged by independent code. In the tests where the
// library is the server, serve() comes first because it sets the port, then first_connection()
// leaves a session file behind, then second_connection() resumes from that file with early data.
// The limit and protocol preferences in force during the first connection end up in the ticket, so
// the tests change the shared configuration between connections to set ticket and server at odds.
// Connections and sockets are collected in the fixture and released at teardown.
LocalhostPki *g_pki = nullptr;

// Tests borrow the connection pointers that client_to() and accept_one() return; the fixture keeps
// them in conns and frees them, so a test must not free one itself.
class OpensslEarlyData : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        // The PKI is built once and shared by the suite's tests; the check keeps a repeated call
        // from leaking the previous one.
        if (g_pki == nullptr) {
            g_pki = new LocalhostPki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        // Back to null so that a further run of the suite in the same process builds a new PKI
        // instead of using the deleted one.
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
        // Early data exists only from TLS 1.3 on, so the policy has to allow that version; the
        // openssl side is held to it with -tls1_3.
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default_tls13"), 0);
        // mktemp ends its output with a newline, which has to go because the path is pasted into
        // file names and shell commands.
        dir = trim(run_command("mktemp -d -t vrix-early-XXXXXX"));
    }
    void TearDown() override
    {
        // Connections go first, while the configuration they were given and their sockets still
        // exist; the certificate chain goes after the configuration that had it in its store.
        for (vrix_connection *c : conns) {
            EXPECT_EQ(vrix_connection_free(c), 0);
        }
        for (int fd : fds) {
            close(fd);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        if (chain != nullptr) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
        }
        run_command("rm -rf " + dir);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // Opens the TCP connection at once but leaves the TLS handshake to the caller, who may first
    // set a session and send early data. The checks are EXPECT and not ASSERT because a fatal
    // assertion cannot be used in a function that returns a value.
    vrix_connection *client_to(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        bound_socket(fd);
        // Recorded before the connection object is made, so the socket is closed at teardown
        // whatever fails after this.
        fds.push_back(fd);
        vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
        conns.push_back(conn);
        EXPECT_EQ(vrix_connection_set_config(conn, config), 0);
        EXPECT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        EXPECT_EQ(vrix_set_server_name(conn, "localhost"), 0);
        EXPECT_EQ(vrix_connection_set_fd(conn, fd), 0);
        return conn;
    }
    // Our server: a certificate, one ticket key, tickets on.
    void serve()
    {
        chain = vrix_cert_chain_and_key_new();
        // The leaf comes before its issuer, the order in which TLS sends a chain.
        std::string pem = slurp(g_pki->path("leaf.pem")) + slurp(g_pki->path("ca.pem"));
        ASSERT_EQ(vrix_cert_chain_and_key_load_pem(chain, pem.c_str(), slurp(g_pki->path("leaf.key")).c_str()), 0);
        ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, chain), 0);
        ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
        // One fixed key for the whole test: the ticket sealed on the first connection has to be
        // readable on the second.
        uint8_t key[32];
        memset(key, 0x3c, sizeof key);
        ASSERT_EQ(vrix_config_add_ticket_crypto_key(config, (const uint8_t *) "k1", 2, key, sizeof key, 0), 0)
            << vrix_strerror_name(vrix_errno);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        fds.push_back(listener);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still 0, so the kernel picks a free one; getsockname then reads it
        // back for s_client's command line.
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        port = ntohs(addr.sin_port);
    }
    // Waits up to 20 seconds for s_client to connect and returns a connection whose handshake has
    // not begun. That leaves the choice that matters to the caller: vrix_recv_early_data takes the
    // early data, vrix_negotiate alone refuses it.
    vrix_connection *accept_one(Child &client)
    {
        pollfd p = { listener, POLLIN, 0 };
        EXPECT_EQ(poll(&p, 1, 20000), 1) << client.text;
        int fd = accept(listener, nullptr, nullptr);
        EXPECT_GE(fd, 0);
        bound_socket(fd);
        fds.push_back(fd);
        vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
        conns.push_back(conn);
        EXPECT_EQ(vrix_connection_set_config(conn, config), 0);
        EXPECT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        EXPECT_EQ(vrix_connection_set_fd(conn, fd), 0);
        return conn;
    }
    // Builds the arguments shared by both connections. The port is 0 until serve() has run, so
    // that call has to come first; `extra` goes last and carries options such as -alpn.
    std::vector<std::string> s_client(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = { "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                          "-servername", "localhost", "-CAfile", g_pki->path("ca.pem"), "-tls1_3" };
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // s_client's first connection to our server, which leaves its session (with our ticket) in
    // the file "sess".
    void first_connection(const std::string &max_early, const std::vector<std::string> &extra = {})
    {
        Child client;
        std::vector<std::string> args = s_client({ "-sess_out", dir + "/sess" });
        args.insert(args.end(), extra.begin(), extra.end());
        client.start(args);
        vrix_connection *conn = accept_one(client);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << client.text;
        // Sent once the handshake is done. When s_client prints this line it has also handled the
        // records that came before it on the stream, and the checks below count on the session
        // file having been written by then.
        const std::string hello = "first connection\n";
        ASSERT_EQ(vrix_send(conn, hello.data(), ssize_t(hello.size()), &blocked), ssize_t(hello.size()));
        ASSERT_TRUE(client.wait_for(hello)) << client.text;
        client.stop();
        ASSERT_FALSE(run_command("ls -s " + dir + "/sess").empty());
        // The ticket told s_client how much early data it may send.
        EXPECT_NE(run_command("openssl sess_id -in " + dir + "/sess -text -noout").find("Max Early Data: " + max_early),
                  std::string::npos);
    }
    // The server's view of s_client's second connection, offering `early` as early data.
    Child second;
    // The child is a member and not a local because s_client must go on running, and its output
    // must stay readable, after this returns. No handshake message has been handled yet on our
    // side, so the test still decides how the early data is treated.
    vrix_connection *second_connection(const std::string &early, const std::vector<std::string> &extra = {})
    {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before s_client starts and reads it.
        std::ofstream(dir + "/early", std::ios::binary) << early;
        std::vector<std::string> args = s_client({ "-sess_in", dir + "/sess", "-early_data", dir + "/early" });
        args.insert(args.end(), extra.begin(), extra.end());
        second.start(args);
        return accept_one(second);
    }

    vrix_config *config = nullptr;
    vrix_cert_chain_and_key *chain = nullptr;
    std::vector<vrix_connection *> conns;
    // Holds the listener as well as the connected sockets, so teardown closes them all in one
    // loop.
    std::vector<int> fds;
    std::string dir;
    int listener = -1;
    int port = 0;
};

// The client takes s_server's limit from the ticket, sends its early data ahead of the handshake's
// end, and both its own status and s_server's output must show that the data was taken.
TEST_F(OpensslEarlyData, OurClientResumesToOpensslServerWithEarlyData)
{
    // The client verifies s_server's certificate, so the issuing CA has to be in its trust store.
    ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(g_pki->path("ca.pem")).c_str()), 0);
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    int server_port = free_port();
    Child server;
    // -naccept 2 lets the server end by itself after the two connections this test makes.
    server.start({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(server_port), "-cert",
                   g_pki->path("leaf.pem"), "-key", g_pki->path("leaf.key"), "-naccept", "2", "-tls1_3",
                   "-early_data", "-max_early_data", "16384" });
    // s_server prints this once it is listening; connecting earlier could be refused.
    ASSERT_TRUE(server.wait_for("ACCEPT")) << server.text;

    // First connection: read until s_server's tickets have arrived, keep the session.
    vrix_connection *first = client_to(server_port);
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_negotiate(first, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
    // s_server sends its tickets right after the handshake, ahead of anything typed into it.
    // Reading up to this text therefore makes the client process the tickets on the way, and
    // without one there would be no session to save.
    server.write_line("ticket please\n");
    ASSERT_NE(recv_until(first, "please\n").find("ticket please"), std::string::npos);
    // The length is asked for first so that the buffer fits exactly, and the next call must then
    // report the same number of bytes.
    int length = vrix_connection_get_session_length(first);
    ASSERT_GT(length, 0) << vrix_strerror_name(vrix_errno);
    std::vector<uint8_t> session(size_t(length), 0);
    ASSERT_EQ(vrix_connection_get_session(first, session.data(), session.size()), length);
    // s_server handles one connection at a time, so the first has to end before the second is
    // served.
    EXPECT_EQ(vrix_shutdown(first, &blocked), 0) << vrix_strerror_name(vrix_errno);

    // Second connection: 100 bytes of early data before the handshake completes.
    vrix_connection *second_conn = client_to(server_port);
    // Has to come before any early data: the session supplies both the key to encrypt it with and
    // the limit read just below.
    ASSERT_EQ(vrix_connection_set_session(second_conn, session.data(), session.size()), 0)
        << vrix_strerror_name(vrix_errno);
    uint32_t allowed = 0;
    ASSERT_EQ(vrix_connection_get_remaining_early_data_size(second_conn, &allowed), 0);
    EXPECT_EQ(allowed, 16384u);
    // 89 letters and the 11 bytes of \" 0rtt-done\\n\" make 100. The marker is at the end, so once
    // it shows up in the output the whole text has been received.
    const std::string early = std::string(89, 'e') + " 0rtt-done\n";
    ASSERT_EQ(early.size(), 100u);
    ssize_t sent = 0, total = 0;
    // One call may send a part, or send everything and then block while waiting for the server's
    // reply. So `sent` is added to the total even when the call fails, and the next call starts at
    // data + total; being blocked is the one error allowed.
    for (int i = 0; i < 10 && total < ssize_t(early.size()); i++) {
        int rc = vrix_send_early_data(second_conn, (const uint8_t *) early.data() + total,
                                      ssize_t(early.size()) - total, &sent, &blocked);
        total += sent;
        if (rc < 0) {
            ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
        }
    }
    EXPECT_EQ(total, 100);
    ASSERT_EQ(vrix_negotiate(second_conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << server.text;
    EXPECT_EQ(vrix_connection_is_session_resumed(second_conn), 1);
    vrix_early_data_status_t status = VRIX_EARLY_DATA_STATUS_OK;
    ASSERT_EQ(vrix_connection_get_early_data_status(second_conn, &status), 0);
    // END and not OK: the data was accepted and the client has also closed the early data phase.
    // The variable starts as OK, so a call that left it alone would be noticed.
    EXPECT_EQ(status, VRIX_EARLY_DATA_STATUS_END);
    EXPECT_TRUE(server.wait_for("0rtt-done")) << server.text;
    EXPECT_NE(server.text.find(early), std::string::npos) << server.text;
}

TEST_F(OpensslEarlyData, OpensslClientsEarlyDataAcceptedOnlyThroughTheEarlyDataCall)
{
    serve();
    // Set before the first connection because the limit is written into the ticket issued there;
    // first_connection() then looks for this number in the saved session.
    ASSERT_EQ(vrix_config_set_server_max_early_data_size(config, 1024), 0);
    first_connection("1024");

    // Read through vrix_recv_early_data: accepted, the bytes arrive.
    const std::string early = "GET / early\n";
    vrix_connection *conn = second_connection(early);
    std::string got;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    int rc = -1;
    // A result of 0 means that no more early data will come. A call can deliver bytes and still
    // report being blocked, so they are appended before the result is looked at, and `n` is set to
    // 0 in each round so that a call delivering nothing adds nothing.
    for (int i = 0; i < 20 && rc != 0; i++) {
        uint8_t buf[2048];
        ssize_t n = 0;
        rc = vrix_recv_early_data(conn, buf, sizeof buf, &n, &blocked);
        got.append((const char *) buf, size_t(n));
        if (rc < 0) {
            ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno) << "\n" << second.text;
        }
    }
    // The early data call has gone as far as it needs; this finishes what is left of the
    // handshake.
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << second.text;
    EXPECT_EQ(got, early);
    EXPECT_TRUE(second.wait_for("Early data was accepted")) << second.text;
    second.stop();
}

// Two reasons for a rejection on one server: the application never asks for early data, then it
// asks but the protocol no longer fits. In both cases the handshake itself must still succeed.
TEST_F(OpensslEarlyData, OpensslClientsEarlyDataRejectedWithoutTheCallOrForAnotherProtocol)
{
    serve();
    ASSERT_EQ(vrix_config_set_server_max_early_data_size(config, 1024), 0);
    // The client offers h2 and the server lists it, so h2 is negotiated on the first connection
    // and the ticket is tied to it.
    const char *protocols[] = { "h2", "http/1.1" };
    ASSERT_EQ(vrix_config_set_protocol_preferences(config, protocols, 2), 0);
    first_connection("1024", { "-alpn", "h2" });

    // vrix_negotiate alone: rejected, the records dropped, the handshake completes.
    vrix_connection *conn = second_connection("replayable\n", { "-alpn", "h2" });
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << second.text;
    EXPECT_TRUE(second.wait_for("Early data was rejected")) << second.text;
    vrix_early_data_status_t status = VRIX_EARLY_DATA_STATUS_OK;
    ASSERT_EQ(vrix_connection_get_early_data_status(conn, &status), 0);
    EXPECT_EQ(status, VRIX_EARLY_DATA_STATUS_REJECTED);
    // Rejecting the early data does not reject the ticket: the session is still resumed.
    EXPECT_EQ(vrix_connection_is_session_resumed(conn), 1);
    second.stop();

    // The application asks, but the server now chooses another protocol than the ticket's.
    const char *now[] = { "http/1.1" };
    // The ticket stays tied to h2 while the server now knows only http/1.1. The client offers
    // both, so the handshake finds a common protocol, but not the one the early data was written
    // for.
    ASSERT_EQ(vrix_config_set_protocol_preferences(config, now, 1), 0);
    conn = second_connection("for h2\n", { "-alpn", "h2,http/1.1" });
    std::string got;
    int rc = -1;
    for (int i = 0; i < 20 && rc != 0; i++) {
        uint8_t buf[2048];
        ssize_t n = 0;
        rc = vrix_recv_early_data(conn, buf, sizeof buf, &n, &blocked);
        got.append((const char *) buf, size_t(n));
        if (rc < 0) {
            ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno) << "\n" << second.text;
        }
    }
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << second.text;
    // The loop ended with a result of 0 and no bytes: rejected early data is dropped, never handed
    // to the application.
    EXPECT_EQ(got, "");
    EXPECT_STREQ(vrix_get_application_protocol(conn), "http/1.1");
    EXPECT_TRUE(second.wait_for("Early data was rejected")) << second.text;
    second.stop();
}

// The ticket tells s_client that 16384 bytes are allowed, so it sends 1025 without objection. The
// server applies the smaller of the ticket's limit and its own present one, min(16384, 1024) =
// 1024, and fails on the one byte too many.
TEST_F(OpensslEarlyData, TicketsIssuedAtALargerLimitAreHeldToTheServersLimitNow)
{
    serve();
    ASSERT_EQ(vrix_config_set_server_max_early_data_size(config, 16384), 0);
    first_connection("16384");
    ASSERT_EQ(vrix_config_set_server_max_early_data_size(config, 1024), 0);

    vrix_connection *conn = second_connection(std::string(1025, 'z'));
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    int rc = -1, error = 0;
    for (int i = 0; i < 20 && rc != 0; i++) {
        uint8_t buf[4096];
        ssize_t n = 0;
        rc = vrix_recv_early_data(conn, buf, sizeof buf, &n, &blocked);
        // Saved right after the call, so that the check after the loop sees the error of this call
        // and not of a later one.
        error = rc < 0 ? vrix_errno : 0;
        // Being blocked only means that records are still on their way; any other error is final
        // and is the result under test.
        if (rc < 0 && error != VRIX_ERR_IO_BLOCKED) {
            break;
        }
    }
    EXPECT_EQ(error, VRIX_ERR_MAX_EARLY_DATA_SIZE) << vrix_strerror_name(error) << "\n" << second.text;
    second.stop();
}

}  // namespace

}  // namespace early_data_openssl_test
