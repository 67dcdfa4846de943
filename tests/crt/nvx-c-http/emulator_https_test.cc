// The HTTP client over the Secure Transport handler (vrix underneath) against the service emulator's HTTPS
// listener, trusting nothing but the emulator's own test CA.

#include "connection_test_util.h"

#include "OmbrelLocal.h"

#include <nvx/io/tls_channel_handler.h>

#include <platform/securetransport.h>
#include <platform/security.h>

#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

using namespace conn_test;

namespace {

using test_support::ReadFile;

/* A text body that spans many TLS records, safe to carry in a JSON string. */
std::string RuleBody(size_t size) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = kAlphabet[(i * 7 + i / 311) % (sizeof(kAlphabet) - 1)];
    }
    return body;
}

class EmulatorHttps : public ::testing::Test {
  protected:
    static OmbrelTest::OmbrelLocal &Emulator() { return OmbrelTest::OmbrelLocal::Shared(); }

    void SetUp() override {
        /* The shipped layers, not a double another test left installed. */
        SSLInstallTable(nullptr);
        SecInstallTable(nullptr);
        Emulator().Reset();
    }

    /* One connection to the HTTPS listener trusting only the CA in ca_pem, named localhost, offering the
     * ALPN list if any; the set-up error, and on success the HTTP version, the GET's status and body. */
    int Get(const std::string &ca_pem, const char *alpn, const std::string &path, nvx_http_version *version,
            int *status, std::string *body) {
        nvx_tls_ctx_options ctx_options;
        nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
        if (alpn != nullptr) {
            EXPECT_EQ(0, nvx_tls_ctx_options_set_alpn_list(&ctx_options, alpn));
        }
        nvx_byte_cursor ca = nvx_byte_cursor_from_array(ca_pem.data(), ca_pem.size());
        EXPECT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&ctx_options, &ca));
        nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
        EXPECT_NE(nullptr, ctx);
        nvx_tls_connection_options tls{};
        nvx_tls_connection_options_init_from_ctx(&tls, ctx);
        nvx_byte_cursor name = nvx_byte_cursor_from_c_str("localhost");
        EXPECT_EQ(0, nvx_tls_connection_options_set_server_name(&tls, nvx_default_allocator(), &name));

        Client client;
        {
            Net net;
            nvx_http_connection *connection = client.Open(
                &net, static_cast<uint32_t>(Emulator().HttpsPort()),
                [&](nvx_http_client_connection_options *o) { o->tls_options = &tls; });
            if (connection) {
                *version = nvx_http_connection_get_version(connection);
                Exchange exchange("GET", path);
                EXPECT_EQ(0, exchange.Start(connection));
                EXPECT_EQ(0, exchange.WaitComplete());
                EXPECT_EQ(0, exchange.complete_error);
                *status = exchange.status;
                *body = exchange.body;
                exchange.Release();
                client.Close();
            }
        }
        EXPECT_EQ(1, client.setup_calls);
        nvx_tls_connection_options_clean_up(&tls);
        nvx_tls_ctx_release(ctx);
        nvx_tls_ctx_options_clean_up(&ctx_options);
        return client.setup_error;
    }
};

TEST_F(EmulatorHttps, ARulesBodyComesBackTrustingOnlyTheEmulatorsCa) {
    /* HTTP/1.1 without ALPN, and h2 chosen by ALPN; the body spans many records (and h2 windows). */
    struct Case {
        const char *alpn;
        nvx_http_version version;
    } cases[] = {{nullptr, NVX_HTTP_VERSION_1_1}, {"h2;http/1.1", NVX_HTTP_VERSION_2}};
    const std::string body = RuleBody(150000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alpn ? c.alpn : "no ALPN");
        Emulator().Reset();
        Emulator().AddRules(R"({"listener":"https","method":"GET","path":"/rules/tls-body","body":")" + body + "\"}");
        nvx_http_version version = NVX_HTTP_VERSION_UNKNOWN;
        int status = -1;
        std::string got;
        ASSERT_EQ(0, Get(ReadFile(Emulator().CaFile()), c.alpn, "/rules/tls-body", &version, &status, &got));
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(200, status);
        EXPECT_EQ(body.size(), got.size());
        EXPECT_TRUE(got == body);
        /* The emulator saw the GET on its HTTPS listener. */
        const std::string requests = Emulator().RequestsJson();
        EXPECT_NE(std::string::npos, requests.find("\"listener\":\"https\"")) << requests;
        EXPECT_NE(std::string::npos, requests.find("/rules/tls-body")) << requests;
    }
}

TEST_F(EmulatorHttps, AnotherCaIsNotTrusted) {
    /* A CA of the same shape that never signed the emulator's certificate: the handshake fails and no
     * request is made. */
    const OmbrelTest::TempFolder temp_folder("emulator_https_");
    const std::string folder = temp_folder.string();
    const std::string dir = folder;
    int exit_status = -1;
    RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=ombrel-local test CA"},
               &exit_status);
    ASSERT_EQ(0, exit_status);
    const std::string foreign = ReadFile(dir + "/ca.pem");
    unlink((dir + "/ca.key").c_str());
    unlink((dir + "/ca.pem").c_str());
    rmdir(dir.c_str());
    ASSERT_NE(std::string::npos, foreign.find("BEGIN CERTIFICATE"));

    Emulator().AddRules(R"({"listener":"https","method":"GET","path":"/rules/tls-body","body":"never"})");
    nvx_http_version version = NVX_HTTP_VERSION_UNKNOWN;
    int status = -1;
    std::string got;
    EXPECT_EQ(0x0405, Get(foreign, nullptr, "/rules/tls-body", &version, &status, &got));
    EXPECT_EQ(-1, status);
    EXPECT_EQ(std::string::npos, Emulator().RequestsJson().find("/rules/tls-body"));
}

}  // namespace
