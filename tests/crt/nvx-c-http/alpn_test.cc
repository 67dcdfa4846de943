// The HTTP version chosen from the ALPN result, over the scripted Secure Transport double and a python3 peer
// that speaks the double's stand-in protocol.

#include "connection_test_util.h"

#include <nvx/common/hash_table.h>
#include <nvx/common/string.h>
#include <nvx/io/tls_channel_handler.h>

#include <platform/securetransport.h>
#include <platform/security.h>

using namespace conn_test;

namespace {

// Sets up a TLS client context on top of test doubles for the platform's security libraries, so
// that the negotiated protocol can be dictated by the peer that each test starts.
class Alpn : public ::testing::Test {
  protected:
    void SetUp() override {
        // The doubles go in before the context is created, so that its creation already runs
        // against them. TearDown works backwards and takes the tables out last, once the context
        // has been released.
        SecDoubleInstall();
        SSLDoubleInstall(false);
        nvx_tls_ctx_options_init_default_client(&ctx_options_, nvx_default_allocator());
        // h2 is not offered here, yet the HTTP/2 test below still gets it: the protocol comes from
        // the peer's argument.
        nvx_tls_ctx_options_set_alpn_list(&ctx_options_, "foo;bar;http/1.1");
        ctx_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options_);
        ASSERT_NE(nullptr, ctx_);
        nvx_tls_connection_options_init_from_ctx(&tls_, ctx_);
    }
    void TearDown() override {
        nvx_tls_connection_options_clean_up(&tls_);
        nvx_tls_ctx_release(ctx_);
        nvx_tls_ctx_options_clean_up(&ctx_options_);
        SSLInstallTable(nullptr);
        SecInstallTable(nullptr);
    }

    /* Connects to a peer answering the protocol; the set-up error, with the version when a connection came. */
    int Connect(const char *protocol, nvx_hash_table *map, nvx_http_version *version) {
        // The peer and the client are declared outside the inner block so that they outlive the
        // Net; the set-up results are read after the Net is gone.
        Peer peer({"alpn", protocol});
        Client client;
        {
            Net net;
            nvx_http_connection *connection = client.Open(&net, peer.port(), [&](auto *o) {
                o->host_name = nvx_byte_cursor_from_c_str("localhost");
                o->tls_options = &tls_;
                o->alpn_string_map = map;
            });
            // On a failed set-up the version is left untouched, so a caller that passed in UNKNOWN
            // can tell that no connection came.
            if (connection) {
                *version = nvx_http_connection_get_version(connection);
                client.Close();
            }
        }
        // Set-up must be reported exactly once, whether it succeeded or failed.
        EXPECT_EQ(1, client.setup_calls);
        return client.setup_error;
    }

    nvx_tls_ctx_options ctx_options_;
    nvx_tls_ctx *ctx_ = nullptr;
    nvx_tls_connection_options tls_{};
};

}  // namespace

TEST_F(Alpn, UnknownProtocolWithoutMapIsHttp11WithAWarning) {
    // Captures from debug level because the protocol's name appears in the debug line; the warning
    // does not give it.
    LevelLog log(NVX_LL_DEBUG);
    nvx_http_version version = NVX_HTTP_VERSION_UNKNOWN;
    EXPECT_EQ(0, Connect("foo", nullptr, &version));
    EXPECT_EQ(NVX_HTTP_VERSION_1_1, version);
    EXPECT_EQ(1u, log.Count(NVX_LL_WARN, "static: Unrecognized ALPN protocol. Assuming HTTP/1.1"));
    EXPECT_EQ(1u, log.Count(NVX_LL_DEBUG, "static: Unrecognized ALPN protocol foo"));
}

TEST_F(Alpn, MapChoosesTheVersionAndRefusesProtocolsItLacks) {
    nvx_hash_table map;
    ASSERT_EQ(0, nvx_http_alpn_map_init(nvx_default_allocator(), &map));
    nvx_string *key = nvx_string_new_from_c_str(nvx_default_allocator(), "foo");
    // The version number itself is stored in the value pointer, so there is nothing behind it to
    // allocate or free.
    ASSERT_EQ(0, nvx_hash_table_put(&map, key, reinterpret_cast<void *>(static_cast<size_t>(NVX_HTTP_VERSION_1_1)), nullptr));
    {
        LevelLog log(NVX_LL_DEBUG);
        nvx_http_version version = NVX_HTTP_VERSION_UNKNOWN;
        EXPECT_EQ(0, Connect("foo", &map, &version));
        EXPECT_EQ(NVX_HTTP_VERSION_1_1, version);
        EXPECT_EQ(1u, log.Count(NVX_LL_DEBUG,
            "static: Customized ALPN protocol foo used. HTTP/1.1 client connection established."));
    }
    {
        LevelLog log(NVX_LL_ERROR);
        nvx_http_version version = NVX_HTTP_VERSION_UNKNOWN;
        // Once a map is given, a protocol missing from it is refused; there is no fall-back to
        // HTTP/1.1 as there is without a map.
        EXPECT_EQ(NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL, Connect("bar", &map, &version));
        // Pins the numeric value, so that renumbering the error codes makes the test fail.
        EXPECT_EQ(2060, NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
        EXPECT_EQ(NVX_HTTP_VERSION_UNKNOWN, version);
        EXPECT_EQ(1u, log.Count("static: Unsupported version Unknown"));
    }
    /* The connect kept its own copy: the caller's map is still whole. */
    EXPECT_EQ(1u, nvx_hash_table_get_entry_count(&map));
    nvx_hash_table_clean_up(&map);
}

TEST_F(Alpn, H2WithoutMapIsHttp2AndSendsThePreface) {
    // Does not use Connect, because the peer's output has to be read while the connection is still
    // open.
    Peer peer({"alpn", "h2"});
    Client client;
    {
        Net net;
        nvx_http_connection *connection = client.Open(&net, peer.port(), [&](auto *o) {
            o->host_name = nvx_byte_cursor_from_c_str("localhost");
            o->tls_options = &tls_;
        });
        ASSERT_NE(nullptr, connection);
        EXPECT_EQ(NVX_HTTP_VERSION_2, nvx_http_connection_get_version(connection));
        // rfind with position 0 tests for a prefix. The lines are read in the order the peer
        // writes them, the hello before the HTTP/2 preface.
        EXPECT_EQ(0u, peer.ReadLine().rfind("HELLO localhost ", 0)) << "the peer reports the TLS hello first";
        EXPECT_EQ("preface ok", peer.ReadLine());
        client.Close();
    }
    EXPECT_EQ(0, client.setup_error);
}
