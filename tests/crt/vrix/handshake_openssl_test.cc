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

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// A CA and a leaf for "localhost" signed by it, made once per run.
struct Pki {
    std::string dir;
    Pki()
    {
        dir = trim(run_command("mktemp -d /tmp/vrix-ossl-XXXXXX"));
        run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                    " -keyout ca.key -out ca.pem -days 30 -subj /CN=Test-CA 2>/dev/null"
                    " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key"
                    " -out leaf.csr -subj /CN=localhost 2>/dev/null"
                    " && printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth,clientAuth\\n' > ext"
                    " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
                    " -extfile ext -out leaf.pem 2>/dev/null");
    }
    ~Pki() { run_command("rm -rf " + dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};
Pki *g_pki = nullptr;

// An openssl child with its standard input and (merged) output on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string text;

    void start(const std::vector<std::string> &args)
    {
        int to[2], from[2];
        ASSERT_EQ(pipe(to), 0);
        ASSERT_EQ(pipe(from), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            dup2(from[1], 2);
            close(to[1]);
            close(from[0]);
            std::vector<char *> argv;
            for (const std::string &a : args) {
                argv.push_back(const_cast<char *>(a.c_str()));
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
    }
    // Reads output until `needle` shows, for at most 20 seconds.
    bool wait_for(const std::string &needle)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p = { out, POLLIN, 0 };
            if (poll(&p, 1, int(left.count())) <= 0) {
                return false;
            }
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) {
                return text.find(needle) != std::string::npos;
            }
            text.append(buf, size_t(n));
        }
        return true;
    }
    void write_line(const std::string &line)
    {
        ASSERT_EQ(write(in, line.data(), line.size()), ssize_t(line.size()));
    }
    void stop()
    {
        if (in >= 0) {
            close(in);
            in = -1;
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        if (out >= 0) {
            close(out);
            out = -1;
        }
    }
    ~Child() { stop(); }
};

int free_port()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    close(probe);
    return ntohs(addr.sin_port);
}

// Bounds every blocking read and write on the socket.
void bound_socket(int fd)
{
    timeval tv = { 20, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string recv_until(vrix_connection *conn, const std::string &needle)
{
    std::string got;
    for (int i = 0; i < 100 && got.find(needle) == std::string::npos; i++) {
        char buf[4096];
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ssize_t n = vrix_recv(conn, buf, sizeof buf, &blocked);
        if (n <= 0) {
            break;
        }
        got.append(buf, size_t(n));
    }
    return got;
}

class OpensslHandshake : public TlsTest, public ::testing::WithParamInterface<const char *> {
protected:
    static void SetUpTestSuite()
    {
        if (g_pki == nullptr) {
            g_pki = new Pki();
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
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default_tls13"), 0);
        const char *protocols[] = { "h2" };
        ASSERT_EQ(vrix_config_set_protocol_preferences(config, protocols, 1), 0);
    }
    void TearDown() override
    {
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
        }
        if (fd >= 0) {
            close(fd);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        if (chain != nullptr) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
        }
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    bool tls13() const { return std::string(GetParam()) == "-tls1_3"; }

    // Our client connected to an `openssl s_server` of the parameter's version.
    void client_to_s_server(Child &server, const char *server_name)
    {
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(g_pki->path("ca.pem")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        int port = free_port();
        std::vector<std::string> args = { "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                          "-cert", g_pki->path("leaf.pem"), "-key", g_pki->path("leaf.key"),
                                          "-naccept", "1", "-alpn", "h2", GetParam() };
        server.start(args);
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
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0)
        << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr) << "\n" << server.text;
    EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), tls13() ? VRIX_TLS13 : VRIX_TLS12);
    EXPECT_STREQ(vrix_get_application_protocol(conn), "h2");

    const std::string ping = "ping from our client\n";
    ASSERT_EQ(vrix_send(conn, ping.data(), ssize_t(ping.size()), &blocked), ssize_t(ping.size()));
    EXPECT_TRUE(server.wait_for(ping)) << server.text;
    server.write_line("pong from s_server\n");
    EXPECT_NE(recv_until(conn, "pong").find("pong from s_server"), std::string::npos);
    EXPECT_EQ(vrix_shutdown(conn, &blocked), 0) << vrix_strerror_name(vrix_errno);
}

TEST_P(OpensslHandshake, OurClientRefusesACertificateForAnotherHost)
{
    Child server;
    client_to_s_server(server, "other.test");
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_negotiate(conn, &blocked), VRIX_ERR_CERT_INVALID_HOSTNAME);
}

TEST_P(OpensslHandshake, OpensslClientToOurServer)
{
    chain = vrix_cert_chain_and_key_new();
    std::string pem = slurp(g_pki->path("leaf.pem")) + slurp(g_pki->path("ca.pem"));
    ASSERT_EQ(vrix_cert_chain_and_key_load_pem(chain, pem.c_str(), slurp(g_pki->path("leaf.key")).c_str()), 0)
        << vrix_strerror_name(vrix_errno);
    ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, chain), 0) << vrix_strerror_name(vrix_errno);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    Child client;
    client.start({ "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "-brief",
                   "-servername", "localhost", "-verify_hostname", "localhost", "-CAfile", g_pki->path("ca.pem"),
                   "-verify_return_error", "-alpn", "h2", GetParam() });
    pollfd p = { listener, POLLIN, 0 };
    ASSERT_EQ(poll(&p, 1, 20000), 1) << client.text;
    fd = accept(listener, nullptr, nullptr);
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
    EXPECT_STREQ(vrix_get_server_name(conn), "localhost");
    EXPECT_STREQ(vrix_get_application_protocol(conn), "h2");
    EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), tls13() ? VRIX_TLS13 : VRIX_TLS12);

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
                             return std::string(info.param + 1);
                         });

}  // namespace
