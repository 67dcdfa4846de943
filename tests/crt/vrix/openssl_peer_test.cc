// Our client against `openssl s_server` on 127.0.0.1 for what only a live peer shows: the key log
// openssl writes for the same connection, key updates both ways, server-requested renegotiation
// and OCSP responses stapled by the server. s_server's standard input is driven by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "openssl_peer_support.h"
#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_key_update.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_renegotiate.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_x509_validator.h"

namespace {

// A root for "localhost" that also answers OCSP for it, and a stranger whose answers mean nothing.
struct PeerPki : TempPki {
    // The base constructor has already made the folder, so the commands below can use bare file
    // names. The leaf must exist before the answers are made, because respond reads its serial
    // number.
    PeerPki() : TempPki("vrix-peer")
    {
        // The root carries digitalSignature beside keyCertSign because respond also uses it to
        // sign OCSP answers directly. The leaf's subjectAltName is the name the client gives to
        // vrix_set_server_name. The stranger is self-signed and has no tie to the root.
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key"
           " && openssl req -x509 -new -key root.key -subj /CN=Peer-Root -days 30 -out root.pem"
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign,digitalSignature"
           " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out stranger.key"
           " && openssl req -x509 -new -key stranger.key -subj /CN=Peer-Stranger -days 30 -out stranger.pem"
           " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key"
           " && openssl req -new -key leaf.key -subj /CN=localhost -out leaf.csr"
           " && printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n'"
           " > leaf.ext"
           " && openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30"
           " -extfile leaf.ext -out leaf.pem");
        respond("good.der", 'V', "root");
        respond("revoked.der", 'R', "root");
        respond("foreign.der", 'V', "stranger");
    }
    // The redirect binds to the last command of a chain or pipeline only; earlier commands keep
    // their own standard error.
    std::string sh(const std::string &command) { return run(command + " 2>/dev/null"); }

    // openssl's OCSP answer about the leaf: good (V) or revoked (R), signed by `signer`.
    void respond(const std::string &out, char flag, const std::string &signer)
    {
        // openssl prints a line such as "serial=0A1B". cut keeps "0A1B" and tr drops the line end,
        // so the value fits inside one tab-separated index line.
        std::string serial = sh("openssl x509 -in leaf.pem -noout -serial | cut -d= -f2 | tr -d '\\n'");
        // Only a revoked entry has a revocation time. A good one leaves the column empty.
        std::string revoked = flag == 'R' ? "261201000000Z" : "";
        // Writes openssl's CA index format, one entry with tabs between the columns. The quotes
        // around the revocation time matter: when it is empty they still pass an argument to
        // printf, and without them the serial would slide into its column. The file is overwritten
        // on each call, so an answer reflects only its own flag.
        sh("printf '%s\\t301231235959Z\\t%s\\t%s\\tunknown\\t/CN=localhost\\n' " + std::string(1, flag) + " '" + revoked
           + "' " + serial + " > index.txt");
        // The request has no nonce, since the answer is stored once and stapled to several
        // handshakes.
        sh("openssl ocsp -issuer root.pem -cert leaf.pem -no_nonce -reqout req.der");
        // The issuer looked up is the root whoever signs, so foreign.der says "good" about the
        // same leaf as good.der and differs in its signer. The answer names a next update 60
        // minutes ahead, so it has to be used within the hour.
        sh("openssl ocsp -index index.txt -rsigner " + signer + ".pem -rkey " + signer
           + ".key -CA root.pem -reqin req.der -nmin 60 -respout " + out);
    }
};
// Shared by the tests of one suite; made in SetUpTestSuite and deleted, with its folder, in
// TearDownTestSuite.
PeerPki *g_pki = nullptr;

// Collects key log lines. The config keeps a plain pointer to this object, so it must outlive the
// connection that logs to it.
struct KeyLog {
    std::vector<std::string> lines;
    static int callback(void *ctx, vrix_connection *, uint8_t *line, size_t len)
    {
        // The line comes with a length, so it is copied by length and not read as a C string.
        static_cast<KeyLog *>(ctx)->lines.emplace_back(reinterpret_cast<char *>(line), len);
        return 0;
    }
};

struct Renegotiation {
    int calls = 0;
    int response = 1;  // 1 refuses; anything else leaves the new handshake to the application
    // The context is the second parameter here but the first in KeyLog::callback. Both are
    // registered through a cast to vrix_generic_callback, so the compiler does not check the
    // order.
    static int callback(vrix_connection *, void *ctx, int *response)
    {
        auto *r = static_cast<Renegotiation *>(ctx);
        r->calls++;
        *response = r->response;
        return 0;
    }
};

// SetUp prepares a config that trusts the root, connect_to_s_server fills fd and conn, and
// negotiate runs the handshake. A test that connects more than once must free conn, close fd and
// reset both to null and -1 before the next connection; TearDown then skips what is already gone.
class OpensslPeer : public TlsTest {
protected:
    // OpensslStapledOcsp inherits this, so googletest runs it once for each suite.
    // TearDownTestSuite nulls the pointer, which makes the next suite build a fresh folder and
    // fresh OCSP answers.
    static void SetUpTestSuite()
    {
        if (g_pki == nullptr) {
            g_pki = new PeerPki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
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
        // One preference list serves both protocol versions: the tests choose between TLS 1.2 and
        // 1.3 by the flag they give s_server.
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default_tls13"), 0);
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(g_pki->path("root.pem")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
    }
    void TearDown() override
    {
        // The connection goes before the config it was given, and the config before the cipher
        // suites are cleaned up. conn is null when the test already freed it or never got as far
        // as making one.
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
        }
        if (fd >= 0) {
            close(fd);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Starts `openssl s_server` with the leaf and `extra` arguments and connects our client to it.
    void connect_to_s_server(Child &server, const std::vector<std::string> &extra)
    {
        int port = free_port();
        // With "-naccept 1" s_server ends after one connection, so each connection needs a Child
        // of its own.
        std::vector<std::string> args = { "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                          "-cert", g_pki->path("leaf.pem"), "-key", g_pki->path("leaf.key"),
                                          "-naccept", "1" };
        args.insert(args.end(), extra.begin(), extra.end());
        server.start(args);
        // s_server prints ACCEPT once it is listening; a connect made earlier could be refused.
        ASSERT_TRUE(server.wait_for("ACCEPT")) << server.text;
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // A peer that stalls makes a blocking read or write fail after 20 seconds instead of
        // hanging the test.
        timeval tv = { 20, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        conn = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_set_server_name(conn, "localhost"), 0);
        ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
    }
    // The socket is blocking, so one call is expected to carry the whole handshake. On failure the
    // message includes what s_server printed so far.
    void negotiate(Child &server)
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_negotiate(conn, &blocked), 0)
            << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr) << "\n" << server.text;
    }
    void send_text(const std::string &text)
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_send(conn, text.data(), ssize_t(text.size()), &blocked), ssize_t(text.size()))
            << vrix_strerror_name(vrix_errno);
    }

    vrix_config *config = nullptr;
    vrix_connection *conn = nullptr;
    int fd = -1;
};

// Drops blank lines and the "#" comment openssl puts at the top of its key log. The rest is sorted
// because the two ends need not log their secrets in the same order.
std::vector<std::string> key_log_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            out.push_back(line);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Our key log equals the one openssl writes for the same connection.
TEST_F(OpensslPeer, KeyLogEqualsOpenssls)
{
    for (const char *version : { "-tls1_3", "-tls1_2" }) {
        SCOPED_TRACE(version);
        const bool tls13 = std::string(version) == "-tls1_3";
        KeyLog log;
        ASSERT_EQ(vrix_config_set_key_log_cb(config, (vrix_generic_callback) (void (*)(void)) KeyLog::callback, &log),
                  0);
        // The version flag becomes part of the name, as in "keylog-tls1_3", so the second pass
        // does not read lines left by the first.
        const std::string keylog = g_pki->path(std::string("keylog") + version);
        Child server;
        connect_to_s_server(server, { "-keylogfile", keylog, "-msg", version });
        negotiate(server);
        send_text("ping\n");
        // Once s_server shows the application data its handshake is complete, so the secrets of
        // this connection have been derived and its log can be compared.
        ASSERT_TRUE(server.wait_for("ping")) << server.text;

        std::vector<std::string> ours = log.lines;
        std::sort(ours.begin(), ours.end());
        const std::vector<std::string> theirs = key_log_lines(slurp(keylog));
        EXPECT_EQ(ours, theirs);
        if (tls13) {
            ASSERT_EQ(ours.size(), 5u);
            std::vector<std::string> labels;
            for (const std::string &line : ours) {
                labels.push_back(line.substr(0, line.find(' ')));
            }
            // The labels are in alphabetical order because the lines were sorted above.
            EXPECT_EQ(labels, (std::vector<std::string> { "CLIENT_HANDSHAKE_TRAFFIC_SECRET", "CLIENT_TRAFFIC_SECRET_0",
                                                          "EXPORTER_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET",
                                                          "SERVER_TRAFFIC_SECRET_0" }));
        } else {
            ASSERT_EQ(ours.size(), 1u);
            EXPECT_EQ(ours[0].rfind("CLIENT_RANDOM ", 0), 0u);
            // 13 characters of label, a space, 64 hex digits for the 32-byte client random, a
            // space and 96 for the 48-byte master secret: 13 + 1 + 64 + 1 + 96 = 175.
            EXPECT_EQ(ours[0].size(), 175u);
        }
        EXPECT_EQ(vrix_connection_free(conn), 0);
        conn = nullptr;
        close(fd);
        fd = -1;
    }
}

// Our KeyUpdate reaches s_server and data flows on under the new keys; s_server's own KeyUpdate
// asking for ours ("K") is answered before our next data; TLS 1.3 cannot renegotiate.
TEST_F(OpensslPeer, KeyUpdatesBothWays)
{
    Child server;
    connect_to_s_server(server, { "-msg", "-tls1_3" });
    negotiate(server);
    send_text("before update\n");
    ASSERT_TRUE(server.wait_for("before update")) << server.text;

    // Asking the peer to update its keys as well is refused. The refused call must not queue an
    // update, which the count of 2 near the end confirms.
    EXPECT_VRIX_FAIL(vrix_connection_request_key_update(conn, VRIX_KEY_UPDATE_REQUESTED), VRIX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(vrix_connection_request_key_update(conn, VRIX_KEY_UPDATE_NOT_REQUESTED), 0);
    size_t mark = server.text.size();
    send_text("after our update\n");
    ASSERT_TRUE(server.wait_for("after our update", mark)) << server.text;
    // In s_server's trace "<<<" marks what it received and ">>>" what it sent. Length 5 is the
    // 4-byte handshake header plus the one-byte request field. The update has to stand before the
    // text, since that text is already encrypted under the new keys.
    const size_t update_seen = server.text.find("<<< TLS 1.3, Handshake [length 0005], KeyUpdate", mark);
    ASSERT_NE(update_seen, std::string::npos) << server.text.substr(mark);
    EXPECT_LT(update_seen, server.text.find("after our update", mark));
    // A KeyUpdate changes only its sender's keys, and ours did not ask for one back. This reply
    // therefore shows that our reading side was left undisturbed.
    server.write_line("reply under new keys\n");
    EXPECT_NE(recv_until(conn, "new keys\n").find("reply under new keys"), std::string::npos) << server.text;
    // Idle between messages: the buffers go, and come back for what follows.
    ASSERT_EQ(vrix_connection_release_buffers(conn), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(conn->out.blob.size, 0u);

    // s_server's "K": a KeyUpdate that asks for ours.
    mark = server.text.size();
    server.write_line("K\n");
    ASSERT_TRUE(server.wait_for(">>> TLS 1.3, Handshake [length 0005], KeyUpdate", mark)) << server.text;
    server.write_line("after their update\n");
    // The KeyUpdate arrives ahead of this line, so reading the line means it was processed and our
    // answer is now owed.
    EXPECT_NE(recv_until(conn, "their update\n").find("after their update"), std::string::npos) << server.text;
    // A new mark keeps the search below from finding our first KeyUpdate again.
    mark = server.text.size();
    send_text("answer\n");
    ASSERT_TRUE(server.wait_for("answer", mark)) << server.text;
    const size_t ours = server.text.find("<<< TLS 1.3, Handshake [length 0005], KeyUpdate", mark);
    ASSERT_NE(ours, std::string::npos) << server.text.substr(mark);
    EXPECT_LT(ours, server.text.find("answer", mark));

    uint8_t sent = 0, received = 0;
    ASSERT_EQ(vrix_connection_get_key_update_counts(conn, &sent, &received), 0);
    // Two sent: the one requested above and the answer to "K". One received: the "K" itself.
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(received, 1);

    EXPECT_VRIX_FAIL(vrix_renegotiate_wipe(conn), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    send_text("still flowing\n");
    EXPECT_TRUE(server.wait_for("still flowing")) << server.text;
}

// s_server -tls1_2 typing "r": an accepting application runs the second handshake over the
// first one's keys and the byte totals go on; a refusing one answers with warning 100.
TEST_F(OpensslPeer, ServerRequestedRenegotiation)
{
    {
        SCOPED_TRACE("accepted");
        Renegotiation reneg;
        reneg.response = 2;
        ASSERT_EQ(vrix_config_set_renegotiate_request_cb(config, (vrix_generic_callback) (void (*)(void))
                                                                     Renegotiation::callback, &reneg),
                  0);
        Child server;
        connect_to_s_server(server, { "-msg", "-tls1_2" });
        negotiate(server);
        ASSERT_TRUE(conn->secure_renegotiation);
        send_text("first session\n");
        ASSERT_TRUE(server.wait_for("first session")) << server.text;

        size_t mark = server.text.size();
        server.write_line("r\n");
        ASSERT_TRUE(server.wait_for("HelloRequest", mark)) << server.text;
        // We handle the HelloRequest only while reading. This line gives recv_until something to
        // return, by which time the callback has run.
        server.write_line("asks again\n");
        EXPECT_NE(recv_until(conn, "again\n").find("asks again"), std::string::npos) << server.text;
        EXPECT_EQ(reneg.calls, 1);

        const uint64_t in_before = vrix_connection_get_wire_bytes_in(conn);
        const uint64_t out_before = vrix_connection_get_wire_bytes_out(conn);
        ASSERT_EQ(vrix_renegotiate_wipe(conn), 0) << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(vrix_connection_get_wire_bytes_in(conn), in_before);
        // The reset keeps only what the new handshake needs from the old session: the name the
        // certificate is checked against is the application's to give again.
        ASSERT_EQ(vrix_set_server_name(conn, "localhost"), 0);
        int rc = -1;
        // Application data may arrive in the middle of the new handshake. vrix_renegotiate then
        // stops with VRIX_ERR_APP_DATA_BLOCKED after using buf, and is called again, up to 20
        // times. Any other error ends the loop and is reported below.
        for (int i = 0; i < 20 && rc != 0; i++) {
            uint8_t buf[256];
            ssize_t got = 0;
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            rc = vrix_renegotiate(conn, buf, sizeof buf, &got, &blocked);
            if (rc != 0 && vrix_errno != VRIX_ERR_APP_DATA_BLOCKED) {
                break;
            }
        }
        if (rc != 0) {
            // This text is not expected, so the wait just gathers s_server's remaining output for
            // the failure message.
            server.wait_for("\nnever shown\n", mark);
        }
        ASSERT_EQ(rc, 0) << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr) << "\n"
                         << server.text;
        // The length is in hex: 0x10 is 16, the 4-byte header plus 12 bytes of verify data.
        EXPECT_TRUE(server.wait_for(">>> TLS 1.2, Handshake [length 0010], Finished", mark)) << server.text;
        // The count covers the whole output, so it takes in the first handshake's ClientHello and
        // the second's.
        EXPECT_EQ(server.count(", ClientHello"), 2u) << server.text;
        EXPECT_GT(vrix_connection_get_wire_bytes_in(conn), in_before);
        EXPECT_GT(vrix_connection_get_wire_bytes_out(conn), out_before);

        mark = server.text.size();
        send_text("second session\n");
        ASSERT_TRUE(server.wait_for("second session", mark)) << server.text;
        server.write_line("welcome back\n");
        EXPECT_NE(recv_until(conn, "back\n").find("welcome back"), std::string::npos) << server.text;
        EXPECT_EQ(vrix_connection_free(conn), 0);
        conn = nullptr;
        close(fd);
        fd = -1;
    }
    {
        SCOPED_TRACE("refused");
        Renegotiation reneg;
        reneg.response = 1;
        ASSERT_EQ(vrix_config_set_renegotiate_request_cb(config, (vrix_generic_callback) (void (*)(void))
                                                                     Renegotiation::callback, &reneg),
                  0);
        Child server;
        connect_to_s_server(server, { "-msg", "-tls1_2" });
        negotiate(server);
        size_t mark = server.text.size();
        server.write_line("r\n");
        ASSERT_TRUE(server.wait_for("HelloRequest", mark)) << server.text;
        server.write_line("asks again\n");
        EXPECT_NE(recv_until(conn, "again\n").find("asks again"), std::string::npos) << server.text;
        EXPECT_EQ(reneg.calls, 1);
        // The result of this send is ignored, since s_server may end the session over the alert.
        // The mark was set before "r", so the alert is found whether the read or the send put it
        // out.
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        (void) vrix_send(conn, "no\n", 3, &blocked);
        EXPECT_TRUE(server.wait_for("<<< TLS 1.2, Alert [length 0002], warning no_renegotiation", mark))
            << server.text.substr(mark);
    }
}

struct Stapled {
    const char *response;
    int error;  // 0: accepted
};

class OpensslStapledOcsp : public OpensslPeer, public ::testing::WithParamInterface<const char *> {};

// s_server staples openssl's OCSP answers: good is accepted, revoked and foreign-signed refused.
TEST_P(OpensslStapledOcsp, Verdicts)
{
    // The foreign answer itself says "good", so its refusal comes from the signer and not from the
    // certificate's status.
    for (Stapled c : { Stapled { "good.der", 0 }, Stapled { "revoked.der", VRIX_ERR_CERT_REVOKED },
                       Stapled { "foreign.der", VRIX_ERR_CERT_UNTRUSTED } }) {
        SCOPED_TRACE(c.response);
        ASSERT_EQ(vrix_config_set_status_request_type(config, 1), 0);
        ASSERT_EQ(vrix_config_set_check_stapled_ocsp_response(config, 1), 0);
        Child server;
        connect_to_s_server(server, { "-status_file", g_pki->path(c.response), GetParam() });
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        if (c.error == 0) {
            negotiate(server);
            EXPECT_EQ(vrix_connection_is_ocsp_stapled(conn), 1);
            EXPECT_EQ(conn->x509_validator.state, VRIX_X509_VALIDATOR_OCSP_VALIDATED);
            uint32_t length = 0;
            const uint8_t *der = vrix_connection_get_ocsp_response(conn, &length);
            ASSERT_NE(der, nullptr);
            // The application gets the DER bytes exactly as s_server read them from the file.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(der), length), slurp(g_pki->path(c.response)));
        } else {
            EXPECT_VRIX_FAIL(vrix_negotiate(conn, &blocked), c.error);
        }
        EXPECT_EQ(vrix_connection_free(conn), 0);
        conn = nullptr;
        close(fd);
        fd = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, OpensslStapledOcsp, ::testing::Values("-tls1_2", "-tls1_3"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Skips the leading "-", which googletest does not allow in a test
                             // name: "-tls1_2" becomes "tls1_2".
                             return std::string(info.param + 1);
                         });

}  // namespace
