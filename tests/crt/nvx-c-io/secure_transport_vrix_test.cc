// The Secure Transport channel handler over the shipped session layer (vrix underneath), against real peers on
// 127.0.0.1: the openssl command's server, a python3 ssl echo server and curl. Certificates come from openssl.

#include "bootstrap_test_util.h"

#include <nvx/io/tls_channel_handler.h>

#include <platform/securetransport.h>
#include <platform/security.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace secure_transport_vrix_test {

using namespace io_test;

namespace {

using test_support::Shell;

using test_support::ReadFile;

// Points into the string without taking it over, so the string must outlive the use of the cursor.
// The tests therefore keep PEM text in named locals instead of passing a temporary.
nvx_byte_cursor Cursor(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads back which one.
// The socket is then closed so that the server started next can bind the same number.
uint32_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

/* `openssl s_server` on 127.0.0.1 for one connection; ready once its port answers. Its output goes to a file. */
struct OpensslServer {
    // Stays -1 if the pipe could not be made, which tells the destructor that there is no child to
    // stop.
    pid_t pid = -1;
    int stdin_writer = -1;
    // Declared before log, and set before the constructor body builds the log name and the command
    // from it.
    uint32_t port = FreePort();
    std::string log;

    OpensslServer(const std::string &dir, const std::string &identity, const std::string &arguments) {
        log = dir + "/s_server." + std::to_string(port) + ".log";
        // The exec replaces the shell with openssl, so pid is the server itself and the signal in
        // the destructor reaches it. The cd lets certificate names in the arguments be relative to
        // dir.
        std::string command = "cd " + dir + " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
                              " -naccept 1 -cert " + identity + ".pem -key " + identity + ".key " + arguments + " > " +
                              log + " 2>&1";
        /* s_server ends its connection at the end of its input: the input stays open until the server goes. */
        int input[2];
        if (pipe(input) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(input[0], 0);
            close(input[0]);
            // The child must drop its own copy of the write end, or it would keep its input open
            // by itself and never see the end of it.
            close(input[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
            // from the test process.
            _exit(127);
        }
        close(input[0]);
        stdin_writer = input[1];
        // Waits at most 400 times 10 ms, about four seconds. If the text never appears the
        // constructor still returns, and the failure shows up when the client connects.
        for (int attempt = 0; attempt < 400 && ReadFile(log).find("ACCEPT") == std::string::npos; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~OpensslServer() {
        if (stdin_writer >= 0) {
            close(stdin_writer);
        }
        // The check matters: kill with -1 would signal each process the user is allowed to signal.
        // waitpid then reaps the child, so no zombie is left behind.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Output() const { return ReadFile(log); }
    /* Waits until the output holds text (or a few seconds pass). */
    std::string WaitFor(const std::string &text) const {
        // Returns the last output read whether or not the text was found, so the caller has to
        // look for it again.
        std::string out = Output();
        for (int i = 0; i < 400 && out.find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out = Output();
        }
        return out;
    }
};

/* A python3 ssl server: prints its port, then echoes one connection until the client's close. */
const char *kSslEcho = R"(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
tls = context.wrap_socket(connection, server_side=True)
while True:
    data = tls.recv(65536)
    if not data:
        break
    tls.sendall(data)
tls.close()
)";

// A test CA and leaves it signed: localhost (also 127.0.0.1) and other.test as servers, and a client.
class SecureTransportOverVrix : public ::testing::Test {
  protected:
    static std::string dir;

    // Runs once for the suite, since making keys is slow. Errors from openssl are hidden here;
    // SetUp notices them by looking for the finished certificates.
    static void SetUpTestSuite() {
        // mkdtemp replaces the pattern's last characters in place, so it needs a writable string,
        // not a constant.
        std::string tmpl = OmbrelTest::TempPattern("st_vrix_test_");
        dir = mkdtemp(tmpl.data());
        // Each Shell call starts in the test's own directory, so the cd has to be repeated in
        // front of each command.
        const std::string d = "cd " + dir + " && ";
        // -nodes leaves the private keys unencrypted; otherwise loading one would ask for a
        // passphrase.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        // Valid for three days against two for the leaves, so the CA does not expire before what
        // it signed.
        Shell(d + "openssl req -x509" + key + "-days 3 -subj /CN=ca -keyout ca.key -out ca.pem 2>/dev/null");
        struct Leaf {
            const char *name;
            const char *ext;
        } leaves[] = {
            {"server", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"},
            {"other", "subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n"},
            {"client", "extendedKeyUsage=clientAuth\n"},
        };
        for (const Leaf &leaf : leaves) {
            std::string n = leaf.name;
            // The stream is a temporary: it is flushed and closed at the end of this statement,
            // before openssl reads the file.
            std::ofstream(dir + "/" + n + ".ext") << leaf.ext;
            // First a signing request, then the certificate signed by the CA. The names and key
            // usages come from the .ext file at the signing step, as the request does not carry
            // them.
            Shell(d + "openssl req" + key + "-subj /CN=" + n + " -keyout " + n + ".key -out " + n + ".csr 2>/dev/null && " +
                  "openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + n +
                  ".ext -out " + n + ".pem 2>/dev/null");
        }
    }
    static void TearDownTestSuite() { Shell("rm -rf " + dir); }

    void SetUp() override {
        SSLInstallTable(nullptr);
        SecInstallTable(nullptr);
        // A failed ASSERT in SetUp skips the test body, so a missing openssl shows as a missing
        // certificate and not as an odd handshake error.
        for (const char *n : {"ca", "server", "other", "client"}) {
            ASSERT_NE(ReadFile(dir + "/" + n + ".pem").find("BEGIN CERTIFICATE"), std::string::npos) << n;
        }
        // Values from the surrounding environment would change which anchors count as the
        // system's. They are cleared again in TearDown because a test that ends early on an ASSERT
        // would otherwise leave its own behind.
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

    static std::string Pem(const std::string &name) { return ReadFile(dir + "/" + name); }
};
// The static member needs this definition outside the class; SetUpTestSuite fills it in.
std::string SecureTransportOverVrix::dir;

/* What the handler's negotiation reported. */
struct Negotiation {
    // Guards protocol and error: the callback writes them while a connection is being set up, and
    // the tests read them from their own thread.
    std::mutex lock;
    std::string protocol;
    // -1 means that no result was reported, which is different from 0, success.
    int error = -1;

    static void OnResult(nvx_channel_handler *handler, nvx_channel_slot *, int error, void *user_data) {
        auto *self = static_cast<Negotiation *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->error = error;
        if (error == 0) {
            nvx_byte_buf protocol = nvx_tls_handler_protocol(handler);
            // Copied by length, so the text stays readable after the handler is gone. On failure
            // it is left empty.
            self->protocol.assign(reinterpret_cast<const char *>(protocol.buffer), protocol.len);
        }
    }
};

/* One client connection to 127.0.0.1:port named host, with ctx options already filled. */
struct Client {
    // Answers with the loopback address, so no real name lookup decides where the connection goes.
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    nvx_tls_ctx *ctx = nullptr;
    nvx_tls_connection_options tls{};
    Negotiation negotiation;
    ClientConnection connection;

    // If the context cannot be made, ctx stays null and tls stays zeroed. Tests check ctx before
    // calling Run, and the destructor then has nothing to clean up.
    Client(nvx_tls_ctx_options *ctx_options, const char *server_name) {
        ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), ctx_options);
        if (!ctx) {
            return;
        }
        nvx_tls_connection_options_init_from_ctx(&tls, ctx);
        nvx_byte_cursor name = nvx_byte_cursor_from_c_str(server_name);
        nvx_tls_connection_options_set_server_name(&tls, nvx_default_allocator(), &name);
        // The callbacks get the address of a member, so a Client must not be moved while a
        // connection is running.
        nvx_tls_connection_options_set_callbacks(&tls, Negotiation::OnResult, nullptr, nullptr, &negotiation);
    }
    ~Client() {
        if (ctx) {
            nvx_tls_connection_options_clean_up(&tls);
            nvx_tls_ctx_release(ctx);
        }
    }
    /* Connects, runs during once set up, and shuts down; the set-up error. */
    int Run(uint32_t port, const std::function<void(ClientConnection &)> &during = nullptr) {
        // Local to the call, so it is torn down before Run returns, while the connection and the
        // negotiation record live on in the Client for later checks.
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4, 10000);
        auto options = connection.Options(net.bootstrap(), "localhost", port, &socket_options);
        options.tls_options = &tls;
        if (nvx_client_bootstrap_new_socket_channel(&options) != 0) {
            return -1;
        }
        return FinishConnection(connection, during);
    }
};

TEST_F(SecureTransportOverVrix, CustomCaAndAlpnAgainstOpensslServerOverTls12And13) {
    for (const char *version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        // The server is limited to one version and offers h2 alone, while the client lists h2 and
        // http/1.1, so h2 is the one protocol both sides share.
        OpensslServer server(dir, "server", std::string(version) + " -alpn h2");
        nvx_tls_ctx_options options;
        nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
        std::string ca = Pem("ca.pem");
        nvx_byte_cursor ca_cursor = Cursor(ca);
        ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&options, &ca_cursor));
        ASSERT_EQ(0, nvx_tls_ctx_options_set_alpn_list(&options, "h2;http/1.1"));
        {
            // Built in an inner block so that its context and connection options are gone before
            // the context options are cleaned up.
            Client client(&options, "localhost");
            ASSERT_NE(nullptr, client.ctx);
            EXPECT_EQ(0, client.Run(server.port)) << server.Output();
            std::lock_guard<std::mutex> guard(client.negotiation.lock);
            EXPECT_EQ(0, client.negotiation.error);
            EXPECT_EQ("h2", client.negotiation.protocol);
        }
        nvx_tls_ctx_options_clean_up(&options);
    }
}

TEST_F(SecureTransportOverVrix, OneMebibyteEchoedByAPythonSslServer) {
    PythonPeer echo(kSslEcho, {dir + "/server.pem", dir + "/server.key"});
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    std::string ca = Pem("ca.pem");
    nvx_byte_cursor ca_cursor = Cursor(ca);
    ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&options, &ca_cursor));
    // 1048576 bytes. A TLS record holds at most 16384 bytes of data, so the payload needs at least
    // 64 records in each direction.
    std::string payload(1 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        // The first part repeats every 256 bytes and the second changes every 512, so lost or
        // swapped blocks show: byte 0 is 0 and byte 512 is 1. The whole pattern repeats only after
        // 128 KiB.
        payload[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    {
        Client client(&options, "localhost");
        ASSERT_NE(nullptr, client.ctx);
        EXPECT_EQ(0, client.Run(echo.port(), [&](ClientConnection &connection) {
            // The write runs on the loop, where channel work belongs. The payload is captured by
            // reference and outlives the wait for its echo.
            connection.OnLoop([&] { connection.collector.Write(payload); });
            connection.collector.WaitForBytes(payload.size());
            // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print a megabyte of
            // binary data.
            EXPECT_TRUE(connection.collector.Data() == payload);
        }));
    }
    nvx_tls_ctx_options_clean_up(&options);
}

TEST_F(SecureTransportOverVrix, ACertificateForAnotherNameFailsTheCustomCaCheck) {
    // This certificate is signed by the trusted CA but names only other.test, so the chain holds
    // and the host name is what has to fail.
    OpensslServer server(dir, "other", "");
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
    std::string ca = Pem("ca.pem");
    nvx_byte_cursor ca_cursor = Cursor(ca);
    ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&options, &ca_cursor));
    {
        CapturingLogger log(NVX_LL_WARN);
        Client client(&options, "localhost");
        ASSERT_NE(nullptr, client.ctx);
        EXPECT_EQ(0x0405, client.Run(server.port));
        // The count covers the whole message with both numbers, so a rejection on some other path
        // would not pass as this one.
        EXPECT_EQ(1u, log.Count(": Using custom CA, certificate validation failed with OSStatus 0 and Trust Eval 5."));
    }
    nvx_tls_ctx_options_clean_up(&options);
}

TEST_F(SecureTransportOverVrix, WithoutACaFileTheSystemAnchorsDecide) {
    /* The system's anchors: SSL_CERT_FILE names the test CA, and without it the test CA is unknown. */
    for (bool anchored : {true, false}) {
        SCOPED_TRACE(anchored);
        if (anchored) {
            setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
            // Nothing creates this directory, so the CA file is the sole source of anchors in this
            // round.
            setenv("SSL_CERT_DIR", (dir + "/none").c_str(), 1);
        } else {
            // The second round must undo what the first one set, or the test CA would still be
            // known.
            unsetenv("SSL_CERT_FILE");
            unsetenv("SSL_CERT_DIR");
        }
        OpensslServer server(dir, "server", "");
        nvx_tls_ctx_options options;
        nvx_tls_ctx_options_init_default_client(&options, nvx_default_allocator());
        {
            CapturingLogger log(NVX_LL_WARN);
            Client client(&options, "localhost");
            ASSERT_NE(nullptr, client.ctx);
            EXPECT_EQ(anchored ? 0 : 0x0405, client.Run(server.port)) << server.Output();
            // The failure is logged with another message than in the custom CA test: here the
            // negotiation itself reports it, not a separate check of the trust.
            EXPECT_EQ(anchored ? 0u : 1u, log.Count(": negotiation failed with OSStatus -9807."));
        }
        nvx_tls_ctx_options_clean_up(&options);
    }
}

TEST_F(SecureTransportOverVrix, OurClientCertificateIsVerifiedByOpensslServer) {
    // -Verify demands a client certificate, and -verify_return_error makes a failed check end the
    // handshake instead of only being printed. The CA path is relative because the server starts
    // inside dir.
    OpensslServer server(dir, "server", "-Verify 1 -verify_return_error -CAfile ca.pem");
    std::string cert = Pem("client.pem"), key = Pem("client.key"), ca = Pem("ca.pem");
    nvx_byte_cursor cert_cursor = Cursor(cert), key_cursor = Cursor(key), ca_cursor = Cursor(ca);
    nvx_tls_ctx_options options;
    ASSERT_EQ(0, nvx_tls_ctx_options_init_client_mtls(&options, nvx_default_allocator(), &cert_cursor, &key_cursor));
    ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&options, &ca_cursor));
    {
        Client client(&options, "localhost");
        ASSERT_NE(nullptr, client.ctx);
        EXPECT_EQ(0, client.Run(server.port, [&](ClientConnection &connection) {
            connection.OnLoop([&] { connection.collector.Write("hello\n"); });
            // s_server prints what it receives. Waiting for that matters under TLS 1.3, where the
            // client can finish its handshake before the server has checked the certificate; data
            // coming through shows that it was accepted.
            EXPECT_NE(std::string::npos, server.WaitFor("hello").find("hello"));
        }));
    }
    EXPECT_NE(std::string::npos, server.Output().find("verify return:1")) << server.Output();
    nvx_tls_ctx_options_clean_up(&options);
}

TEST_F(SecureTransportOverVrix, ServerBootstrapAnswersCurl) {
    std::string cert = Pem("server.pem"), key = Pem("server.key");
    nvx_byte_cursor cert_cursor = Cursor(cert), key_cursor = Cursor(key);
    nvx_tls_ctx_options options;
    ASSERT_EQ(0, nvx_tls_ctx_options_init_default_server(&options, nvx_default_allocator(), &cert_cursor, &key_cursor));
    nvx_tls_ctx *ctx = nvx_tls_server_ctx_new(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, ctx);
    nvx_tls_connection_options tls{};
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);

    // State shared between the bootstrap callbacks and the test thread. The lock guards channel,
    // shutdowns and destroyed, and the condition variable announces changes to them. It must
    // outlive the listener, whose callbacks get its address.
    struct Served {
        std::mutex lock;
        std::condition_variable cv;
        nvx_channel *channel = nullptr;
        std::vector<int> shutdowns;
        bool destroyed = false;
        Collector collector{SIZE_MAX};
    } served;
    Latch group_gone;
    nvx_shutdown_callback_options group_shutdown{[](void *l) { static_cast<Latch *>(l)->Set(); }, &group_gone};
    nvx_event_loop_group *group = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, &group_shutdown);
    nvx_server_bootstrap *bootstrap = nvx_server_bootstrap_new(nvx_default_allocator(), group);
    nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
    nvx_server_socket_channel_bootstrap_options server_options{};
    server_options.bootstrap = bootstrap;
    server_options.host_name = "127.0.0.1";
    // The kernel picks the port; it is read back from the listener once that is bound.
    server_options.port = 0;
    server_options.socket_options = &socket_options;
    server_options.tls_options = &tls;
    server_options.incoming_callback = [](nvx_server_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *self = static_cast<Served *>(user_data);
        if (error == 0) {
            // The slot joins the end of the channel before it gets its handler, so the collector
            // sits behind the TLS handler and sees decrypted data. This happens before the channel
            // is published to the test thread.
            nvx_channel_slot *slot = nvx_channel_slot_new(channel);
            nvx_channel_slot_insert_end(channel, slot);
            nvx_channel_slot_set_handler(slot, &self->collector.handler);
            self->collector.slot = slot;
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->channel = error == 0 ? channel : nullptr;
        self->cv.notify_all();
    };
    server_options.shutdown_callback = [](nvx_server_bootstrap *, int error, nvx_channel *, void *user_data) {
        auto *self = static_cast<Served *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->shutdowns.push_back(error);
        // Cleared at shutdown so that the test thread does not pick up a channel that has ended.
        self->channel = nullptr;
        self->cv.notify_all();
    };
    server_options.destroy_callback = [](nvx_server_bootstrap *, void *user_data) {
        auto *self = static_cast<Served *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->destroyed = true;
        self->cv.notify_all();
    };
    server_options.user_data = &served;
    nvx_socket *listener = nvx_server_bootstrap_new_socket_listener(&server_options);
    ASSERT_NE(nullptr, listener);
    nvx_socket_endpoint bound{};
    ASSERT_EQ(0, nvx_socket_get_bound_address(listener, &bound));
    const std::string port = std::to_string(bound.port);

    std::string answer;
    std::thread curl([&] {
        answer = Shell("curl -s --max-time 20 --cacert " + dir + "/ca.pem --resolve localhost:" + port +
                       ":127.0.0.1 https://localhost:" + port + "/ 2>&1");
    });
    /* The request arrives decrypted; the answer goes back from the channel's own thread. */
    served.collector.WaitForBytes(4);
    // The request may arrive in pieces, so the first bytes are not enough: this polls for the
    // blank line that ends the headers, for about four seconds.
    for (int i = 0; i < 400 && served.collector.Data().find("\r\n\r\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // rfind from position 0 can match only at the start, so 0 means that the data begins with this
    // request line.
    EXPECT_EQ(0u, served.collector.Data().rfind("GET / HTTP/1.1\r\n", 0)) << served.collector.Data();
    {
        nvx_channel *channel = nullptr;
        {
            std::lock_guard<std::mutex> guard(served.lock);
            channel = served.channel;
        }
        ASSERT_NE(nullptr, channel);
        Latch written;
        ClosureTask task([&](nvx_task_status) {
            // Content-Length counts the body, "answered" plus the newline, 9 bytes. With
            // Connection: close curl ends the connection after the answer, which leads to the
            // shutdown awaited below.
            served.collector.Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nanswered\n");
            written.Set();
        });
        nvx_event_loop_schedule_task_now(nvx_channel_get_event_loop(channel), &task.task);
        written.Wait();
        // The join also makes answer ready to read, since the other thread writes it.
        curl.join();
    }
    EXPECT_EQ("answered\n", answer);
    {
        std::unique_lock<std::mutex> guard(served.lock);
        // Gives the channel up to ten seconds to shut down before its listener is destroyed.
        served.cv.wait_for(guard, std::chrono::seconds(10), [&] { return !served.shutdowns.empty(); });
    }
    nvx_server_bootstrap_destroy_socket_listener(bootstrap, listener);
    {
        std::unique_lock<std::mutex> guard(served.lock);
        // The destroy callback writes to served, so the test must not leave this scope, or release
        // the bootstrap, before it has run.
        served.cv.wait(guard, [&] { return served.destroyed; });
    }
    nvx_server_bootstrap_release(bootstrap);
    nvx_event_loop_group_release(group);
    // The latch is a local that the shutdown callback sets, so the wait must finish before the
    // function returns. The TLS objects are freed after it, when the group has shut down.
    group_gone.Wait();
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&options);
}

}  // namespace

}  // namespace secure_transport_vrix_test
