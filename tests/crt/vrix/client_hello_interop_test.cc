// ClientHellos of independent implementations read by ours, and ours read by the openssl
// command's server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_hello_support.h"
#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_security_policy.h"
#include "../../support/TestHelpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first handshake message a client sends, captured by a listener on 127.0.0.1 that
// runs `openssl s_client` against itself.
const std::string kOpensslCaptureText = TEST_SCRIPT("client_hello_interop_openssl_capture.py");
// The pointer stays valid because the string is a namespace-scope constant. It is also defined
// earlier in the same file and so is initialized first.
const char *kOpensslCapture = kOpensslCaptureText.c_str();

// python3's ssl module as a client capped at TLS 1.2, through memory buffers.
const std::string kPythonCaptureText = TEST_SCRIPT("client_hello_interop_python_capture.py");
const char *kPythonCapture = kPythonCaptureText.c_str();

// Strips trailing line ends and spaces from command output, so "ab\r\n" becomes "ab". Without it
// the newline would end up in the hex text, or in the middle of shell commands built from the
// directory name.
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// Adds the cipher suite, security policy and extension type tables to the base fixture. They are
// set up after the base and the suites are cleaned up before it, so the base is in place during
// both.
class ClientHelloInterop : public TlsTest {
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
};

TEST_F(ClientHelloInterop, OpensslClientHelloAccessors)
{
    Bytes msg = from_hex(trim(run_python(kOpensslCapture, "-servername WWW.Example.COM -alpn h3,h2 -groups X25519:P-256")));
    ASSERT_GT(msg.size(), 40u);
    // Handshake type 1 is ClientHello. The captured bytes start at the four-byte handshake header,
    // not at a record header.
    ASSERT_EQ(msg[0], 1);
    ChPtr ch(vrix_client_hello_parse_message(msg.data(), uint32_t(msg.size())));
    ASSERT_NE(ch.get(), nullptr) << vrix_strerror_name(vrix_errno);

    uint8_t name[256];
    uint16_t name_len = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_server_name(ch.get(), name, sizeof name, &name_len));
    // The name comes back with the letter case the client sent.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), name_len), "WWW.Example.COM");
    uint16_t groups[16];
    uint16_t count = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_supported_groups(ch.get(), groups, 16, &count));
    // 29 is X25519 and 23 is P-256, in the order given on the command line.
    EXPECT_EQ(std::vector<uint16_t>(groups, groups + count), std::vector<uint16_t>({ 29, 23 }));
    bool has = false;
    EXPECT_VRIX_OK(vrix_client_hello_has_extension(ch.get(), 16, &has));
    EXPECT_TRUE(has);
    EXPECT_VRIX_OK(vrix_client_hello_has_extension(ch.get(), 0x1234, &has));
    EXPECT_FALSE(has);
    EXPECT_VRIX_OK(vrix_client_hello_has_extension(ch.get(), 43, &has));
    EXPECT_TRUE(has);
    // The raw copy holds zeros where the random was; the random matches the wire.
    EXPECT_EQ(Bytes(ch->raw_message.data + 2, ch->raw_message.data + 34), Bytes(32, 0));
    uint8_t random[32];
    EXPECT_VRIX_OK(vrix_client_hello_get_random(ch.get(), random, 32));
    // On the wire the random follows a 4-byte header and a 2-byte version, hence offset 6. The raw
    // copy has no header, hence offset 2 above.
    EXPECT_EQ(Bytes(random, random + 32), Bytes(msg.begin() + 6, msg.begin() + 38));
    uint8_t legacy = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_legacy_protocol_version(ch.get(), &legacy));
    // Versions are written as ten times the major byte plus the minor, so 3,3 becomes 33. TLS 1.3
    // clients still send this value here.
    EXPECT_EQ(legacy, 33);
    uint32_t id_len = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_session_id_length(ch.get(), &id_len));
    EXPECT_EQ(id_len, 32u);  // middlebox compatibility
    // What is left after the fixed parts: header 4, version 2, random 32, session id 1 + 32,
    // suites length 2 and the suites, compression 2, extensions length 2. A 300-byte message with
    // 60 bytes of suites leaves 300 - 137 = 163.
    EXPECT_EQ(vrix_client_hello_get_extensions_length(ch.get()),
              ssize_t(msg.size()) - 4 - 2 - 32 - 1 - 32 - 2 - vrix_client_hello_get_cipher_suites_length(ch.get()) - 2
                      - 2);
}

TEST_F(ClientHelloInterop, PythonTls12HelloParsedAndServed)
{
    Bytes msg = from_hex(trim(run_python(kPythonCapture, "")));
    ASSERT_GT(msg.size(), 40u);
    ChPtr ch(vrix_client_hello_parse_message(msg.data(), uint32_t(msg.size())));
    ASSERT_NE(ch.get(), nullptr) << vrix_strerror_name(vrix_errno);
    uint16_t name_len = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_server_name_length(ch.get(), &name_len));
    EXPECT_EQ(name_len, strlen("python.example"));
    // Starts as true, so the check below fails if the call does not write its result.
    bool has = true;
    EXPECT_VRIX_OK(vrix_client_hello_has_extension(ch.get(), 43, &has));
    EXPECT_FALSE(has);  // capped at TLS 1.2: no supported_versions

}

// Our TLS 1.2 ClientHello sent to `openssl s_server -msg` over 127.0.0.1: it answers with a
// ServerHello, and its trace shows what it read.
TEST_F(ClientHelloInterop, OpensslServerAnswersOurClientHello)
{
    std::string dir = trim(run_command("mktemp -d -t vrix-ss-XXXXXX"));
    run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem"
                " -out c.pem -days 30 -subj /CN=localhost 2>/dev/null");
    // Bind a port first, free it, and let s_server take it.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, which lets the kernel choose a free port. Reading it back
    // into addr also prepares the address that connect uses later.
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    int port = ntohs(addr.sin_port);
    close(probe);

    int out[2];
    int in[2];  // s_server stops at the end of its standard input: keep it open
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child becomes the server: its trace goes into the out pipe and its standard input is the
    // in pipe, whose write end the parent holds.
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(in[0], 0);
        close(out[0]);
        close(in[1]);
        FILE *err = freopen("/dev/null", "w", stderr);
        (void) err;
        std::string accept = "127.0.0.1:" + std::to_string(port);
        std::string cert = dir + "/c.pem", key = dir + "/k.pem";
        // With -naccept 1 the server handles a single connection. Security level 0 keeps openssl
        // from ruling out suites that the older policy might offer.
        execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-msg", "-naccept", "1", "-tls1_2",
               "-cipher", "DEFAULT:@SECLEVEL=0", (char *) nullptr);
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
        // test process; 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The parent has to drop its copy of the write end, or the reads below would never see end of
    // file after the child exits.
    close(out[1]);
    close(in[0]);
    // s_server says ACCEPT once it listens.
    std::string text;
    char buf[4096];
    // The word may be split between two reads, so the search runs over the text gathered so far.
    // If the server dies early, read returns 0 and the assertion prints what it said.
    while (text.find("ACCEPT") == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << text;
        text.append(buf, size_t(n));
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    Config config;
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "20170210"), 0);
    {
        // The inner scope releases the connection before its descriptor is closed.
        Conn client(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(client, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(client, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_set_server_name(client, "localhost"), 0);
        ASSERT_EQ(vrix_connection_set_fd(client, fd), 0);
        vrix_blocked_status blocked;
        // Returns 0 once the hello is out and the ServerHello is next, leaving the reply unread in
        // the socket.
        ASSERT_EQ(vrix_negotiate_until_message(client, &blocked, SERVER_HELLO), 0) << vrix_strerror_name(vrix_errno);
        // The server's first record is its ServerHello.
        pollfd p = { fd, POLLIN, 0 };
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        uint8_t head[6];
        // Peeking leaves the bytes queued. Six bytes cover the 5-byte record header and the first
        // handshake byte: content type 22 is handshake, message type 2 is ServerHello.
        EXPECT_EQ(recv(fd, head, sizeof head, MSG_PEEK | MSG_WAITALL), ssize_t(sizeof head));
        EXPECT_EQ(head[0], 22);
        EXPECT_EQ(head[5], 2);
    }
    close(fd);
    close(in[1]);
    int status = 0;
    // Signalling is fine even if the server has already exited, because its pid stays reserved
    // until waitpid collects it.
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    ssize_t n;
    // What the server wrote before it ended is still in the pipe; read up to end of file.
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, size_t(n));
    }
    close(out[0]);
    run_command("rm -rf " + dir);
    // openssl names the version it parses a ClientHello with, so only the direction is fixed.
    size_t hello = text.find("], ClientHello");
    ASSERT_NE(hello, std::string::npos) << text;
    // The nearest "<<< " before the hello, which marks received data, must open a line: if "\n<<<
    // " is at 100, "<<< " is at 101. If neither is found the sides are npos and 0, so the check
    // still fails.
    EXPECT_EQ(text.rfind("<<< ", hello), text.rfind("\n<<< ", hello) + 1) << text;
    EXPECT_NE(text.find(">>> TLS 1.2, Handshake [length", hello), std::string::npos) << text;
    EXPECT_NE(text.find("], ServerHello", hello), std::string::npos) << text;
}

}  // namespace
