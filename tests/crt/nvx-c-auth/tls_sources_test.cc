/*
 * Credential sources over real TLS through the vrix back end: web identity against the emulator's HTTPS
 * listener (trusting its CA), and X.509 with a client certificate against `openssl s_server -WWW -Verify 1`.
 * The back end is chosen once per process, so the checks run in a child started with it selected.
 */

#include "provider_http_support.h"
#include "VrixChild.h"

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// POSIX leaves the declaration of this variable to the program. It is passed to posix_spawnp so
// that openssl inherits the environment, including PATH.
extern char **environ;

using namespace provider_test;
using auth_test::ScopedEnv;

namespace {

// Shared by both sides: the parent test passes this name to the child runner, and the fixture runs
// its tests only where the variable is set.
const char *kChildVariable = "NVX_AUTH_TEST_VRIX_CHILD";

using test_support::ReadFile;

// Fixture for the checks that need the back end selected at start. In an ordinary run its tests
// are skipped, and they do their work only in the child process.
class TlsSources : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv(kChildVariable) == nullptr) {
            GTEST_SKIP() << "runs in the child that TlsSourcesOverVrix.InAChild starts";
        }
    }
    // Takes over the provider and releases it before waiting. No source provider is involved here,
    // so the release is enough for the shutdown to follow. A null provider stops at the first
    // check, which lets callers pass the result of a creation directly.
    void Run(nvx_credentials_provider *provider, CredentialsWaiter *waiter) {
        ASSERT_NE(nullptr, provider);
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor());
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        // Lets the X.509 test call this twice on the same fixture.
        shutdown_.Reset();
    }
    conn_test::Net net_{1};
    ShutdownWaiter shutdown_;
};

TEST_F(TlsSources, WebIdentityAgainstTheEmulatorsHttpsListener) {
    ResetEmulator();
    const std::string body =
        "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
        "<AssumedRoleUser><Urx>urx:p:tkv::333444:assumed-role/web/s</Urx></AssumedRoleUser>"
        "<Credentials><AccessKeyId>AKWEB</AccessKeyId><SecretAccessKey>tls-secret-5</SecretAccessKey>"
        "<SessionToken>tls-token-6</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>"
        "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
    AddRules(R"([{"method":"POST","path":"/","body":")" + Escaped(body) + "\"}]");
    const OmbrelTest::TempFolder folder("tls_web_token_");
    const std::string token_path = (folder / "token").string();
    // The stream is a temporary, so the token is flushed and the file closed before the provider
    // opens it. The folder object above must stay alive until the request is over.
    std::ofstream(token_path, std::ios::binary) << "jwt.tls-token";
    // With both overrides cleared, the endpoint follows from the region given in the options.
    ScopedEnv unset_url{"NVX_ENDPOINT_URL", nullptr};
    ScopedEnv unset_tkv_url{"NVX_ENDPOINT_URL_TKV", nullptr};
    // Connections are led to the emulator's HTTPS port while the provider still asks for its usual
    // endpoint name.
    SetTlsTargetPort(static_cast<uint32_t>(EmulatorHttpsPort()));

    nvx_tls_ctx_options tls_options;
    nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
    std::string ca = ReadFile(EmulatorCaFile());
    // The cursor only points into the string, so the string must stay unchanged while the cursor
    // is in use.
    nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_array(ca.data(), ca.size());
    // Replaces the system's trust store: the emulator's certificate is signed by a CA that the
    // system does not know.
    ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&tls_options, &ca_cursor));
    nvx_tls_ctx *tls = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
    nvx_tls_ctx_options_clean_up(&tls_options);
    ASSERT_NE(nullptr, tls);
    nvx_credentials_provider_tkv_web_identity_options options{};
    options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
    options.bootstrap = net_.client();
    options.tls_ctx = tls;
    // This table keeps TLS on the redirected connection, so a real handshake takes place with the
    // emulator.
    options.function_table = RedirectTableKeepingTls();
    options.region = nvx_byte_cursor_from_c_str("us-east-1");
    options.role_urx = nvx_byte_cursor_from_c_str("urx:p:iam::333444:role/web");
    options.role_session_name = nvx_byte_cursor_from_c_str("tls");
    options.token_file_path = nvx_byte_cursor_from_c_str(token_path.c_str());
    CredentialsWaiter waiter;
    Run(nvx_credentials_provider_new_tkv_web_identity(nvx_default_allocator(), &options), &waiter);
    nvx_tls_ctx_release(tls);
    // Stops the test on failure, because the next line reads from credentials that would not be
    // there.
    ASSERT_EQ(0, waiter.error());
    EXPECT_EQ("tls-token-6", Str(nvx_credentials_get_session_token(waiter.credentials())));
    /* The emulator's HTTPS listener took the request, under the endpoint's own name. */
    ASSERT_EQ(1u, Requests().size());
    ManagerRequest asked = LastManagerRequest();
    EXPECT_EQ("tkv.us-east-1.nvx-cloud.invalid", asked.host);
    EXPECT_TRUE(asked.tls);
}

/* A CA, a server certificate for the provider's endpoint, a client certificate, and s_server serving the document. */
class MtlsServer {
  public:
    // Makes the keys, writes the document, starts the server and returns once the port answers. A
    // failed step is recorded as a test failure, but construction goes on.
    explicit MtlsServer(const std::string &document) {
        std::string folder = OmbrelTest::TempPattern("ombrel-x509-tls-");
        dir_ = mkdtemp(folder.data());
        // The steps are joined with "&&", so the first failure ends the chain and shows in the
        // exit status. One CA signs both certificates: the server's carries the endpoint name as
        // its DNS entry, the client's has the common name thing-1.
        std::string make =
            "cd " + dir_ +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
            " -subj /CN=X509CA -days 2"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
            " -subj /CN=creds.device.invalid"
            " && printf 'subjectAltName=DNS:creds.device.invalid\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext.cnf"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout client.key -out client.csr"
            " -subj /CN=thing-1"
            " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2"
            " && mkdir -p role-aliases/A";
        EXPECT_EQ(0, system(("(" + make + ") >/dev/null 2>&1").c_str()));
        // With -WWW the server answers a path with the file of that name below its working
        // directory, so this path has to match the one requested for role alias A.
        std::ofstream(dir_ + "/role-aliases/A/credentials", std::ios::binary) << document;
        port_ = conn_test::FreePort();
        std::string accept = "127.0.0.1:" + std::to_string(port_);
        // The capital -Verify makes a client certificate mandatory; the lower-case option would
        // only ask for one.
        std::vector<std::string> args = {"openssl", "s_server", "-accept", accept, "-cert", "server.pem", "-key",
                                         "server.key", "-CAfile", "ca.pem", "-Verify", "1", "-WWW", "-quiet"};
        std::vector<char *> argv;
        // The pointers refer to the strings in args, so args must not change until the spawn is
        // done. The null added afterwards ends the list, as the exec family requires.
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The certificate names and the served path are relative, so the child has to start in
        // this folder.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The error output goes beside the folder, not into it, and is kept because the test looks
        // there for the client's certificate name.
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(0, posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&actions);
        // Tries up to 500 times with 10 ms between, about five seconds, since the server needs a
        // moment before it listens. After that the test goes on and fails at its request.
        for (int i = 0; i < 500 && !PortOpen(); ++i) usleep(10000);
    }
    ~MtlsServer() {
        // The guard matters because pid_ is -1 until a spawn succeeds, and kill with -1 signals
        // every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the exit, which avoids a zombie and ensures the server is gone before its
            // files are deleted.
            waitpid(pid_, nullptr, 0);
        }
        int status = 0;
        conn_test::RunCommand({"/bin/rm", "-rf", dir_, dir_ + ".err"}, &status);
    }
    uint32_t port() const { return port_; }
    std::string File(const std::string &name) const { return ReadFile(dir_ + "/" + name); }
    std::string Err() const { return ReadFile(dir_ + ".err"); }

  private:
    // A plain TCP connection that is closed at once. It shows that the port is listening and says
    // nothing about TLS.
    bool PortOpen() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(fd);
        return open;
    }
    std::string dir_;
    uint32_t port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(TlsSources, X509WithAClientCertificateAgainstOpensslServer) {
    const std::string document =
        R"({"credentials":{"accessKeyId":"AKX","secretAccessKey":"x509-tls-secret","sessionToken":"x509-tls-token","expiration":"2030-01-01T00:00:00Z"}})";
    MtlsServer server(document);
    // Both cases use this one server, so a failure in the second cannot come from a different
    // setup.
    SetTlsTargetPort(server.port());
    struct Case {
        bool client_certificate;
    } cases[] = {{true}, {false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client_certificate ? "with a client certificate" : "without one");
        // Not initialised here; each of the two branches below fills it in before it is used.
        nvx_tls_ctx_options tls_options;
        std::string cert = server.File("client.pem");
        std::string key = server.File("client.key");
        nvx_byte_cursor cert_cursor = nvx_byte_cursor_from_array(cert.data(), cert.size());
        nvx_byte_cursor key_cursor = nvx_byte_cursor_from_array(key.data(), key.size());
        if (c.client_certificate) {
            ASSERT_EQ(0, nvx_tls_ctx_options_init_client_mtls(&tls_options, nvx_default_allocator(), &cert_cursor,
                                                              &key_cursor));
        } else {
            nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        }
        std::string ca = server.File("ca.pem");
        nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_array(ca.data(), ca.size());
        // The server's CA is trusted in both cases, which leaves the client certificate as the
        // only difference.
        ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&tls_options, &ca_cursor));
        nvx_tls_ctx *tls = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        ASSERT_NE(nullptr, tls);
        nvx_tls_connection_options connection_options;
        // This provider takes connection options instead of a context. They are built from the
        // context, and both are given up only after Run has seen the provider's shutdown.
        nvx_tls_connection_options_init_from_ctx(&connection_options, tls);
        nvx_credentials_provider_x509_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.bootstrap = net_.client();
        options.tls_connection_options = &connection_options;
        options.thing_name = nvx_byte_cursor_from_c_str("thing-1");
        options.role_alias = nvx_byte_cursor_from_c_str("A");
        // Must equal the DNS entry in the server's certificate, because the client checks the name
        // it asked for and not the local address it is led to.
        options.endpoint = nvx_byte_cursor_from_c_str("creds.device.invalid");
        options.function_table = RedirectTableKeepingTls();
        CredentialsWaiter waiter;
        Run(nvx_credentials_provider_new_x509(nvx_default_allocator(), &options), &waiter);
        nvx_tls_connection_options_clean_up(&connection_options);
        nvx_tls_ctx_release(tls);
        if (c.client_certificate) {
            ASSERT_EQ(0, waiter.error()) << server.Err();
            EXPECT_EQ("x509-tls-token", Str(nvx_credentials_get_session_token(waiter.credentials())));
            EXPECT_EQ("x509-tls-secret", Str(nvx_credentials_get_secret_access_key(waiter.credentials())));
            // Comes from the server's own verification output, where depth 0 is the peer's
            // certificate. It shows that the client certificate really arrived, which the
            // credentials alone would not say as directly.
            EXPECT_NE(std::string::npos, server.Err().find("depth=0 CN = thing-1")) << server.Err();
        } else {
            /* The server requires a certificate: the handshake fails and no credentials come. */
            EXPECT_NE(0, waiter.error());
            EXPECT_EQ(nullptr, waiter.credentials());
        }
    }
}

// The filter has a dot right after TlsSources, so it selects the fixture's tests but not this one.
// Otherwise the child would start another child.
TEST(TlsSourcesOverVrix, InAChild) {
    RunVrixChild("TlsSources.*", kChildVariable);
}

}  // namespace
