// The layer-4 proxy handler through the client bootstrap, with a test negotiation ("CONNECT host:port",
// answered "OK") against a python3 proxy that relays to an echo peer or a TLS-double peer.

#include "bootstrap_test_util.h"

#include <nvx/io/l4_proxy.h>

#include <platform/securetransport.h>
#include <platform/security.h>
#include "../../support/TestHelpers.h"

using namespace io_test;

namespace {

/* Prints its port and the request line; then, unless silent, connects on, answers and relays both ways. */
const std::string kConnectProxyText = TEST_SCRIPT("l4_proxy_connect_proxy.py");
const char *kConnectProxy = kConnectProxyText.c_str();

/* The test negotiation: "CONNECT host:port\n" out, "OK\n" back. */
struct ConnectHandler {
    nvx_l4_proxy_channel_handler base;
    std::string destination;
    std::string answer;

    static int Negotiate(nvx_l4_proxy_channel_handler *handler, nvx_l4_proxy_negotiation_context *context) {
        auto *self = reinterpret_cast<ConnectHandler *>(handler);
        if (!context->incoming) {
            std::string request = "CONNECT " + self->destination + "\n";
            nvx_byte_buf_write(context->outgoing, reinterpret_cast<const uint8_t *>(request.data()), request.size());
            return 0;
        }
        while (context->incoming->len > 0 && self->answer.find('\n') == std::string::npos) {
            self->answer.push_back(static_cast<char>(*context->incoming->ptr));
            nvx_byte_cursor_advance(context->incoming, 1);
        }
        if (self->answer == "OK\n") {
            context->state = NVX_L4_PROXY_STATE_CONNECTED;
        } else if (self->answer.find('\n') != std::string::npos) {
            context->error_code = NVX_IO_SOCKS5_CONNECT_REQUEST_FAILED;
            return -1;
        }
        return 0;
    }
    static void Destroy(nvx_l4_proxy_channel_handler *handler) { delete reinterpret_cast<ConnectHandler *>(handler); }
};
const nvx_l4_proxy_channel_handler_vtable kConnectHandlerVtable = {ConnectHandler::Negotiate, ConnectHandler::Destroy};

struct ConnectProxyConfig {
    nvx_l4_proxy_config config{};
    Latch released;

    ConnectProxyConfig(uint32_t port, uint32_t timeout_ms) {
        static const nvx_l4_proxy_config_vtable vtable = {
            [](nvx_l4_proxy_config *config, const nvx_l4_proxy_handler_options *options) {
                auto *handler = new ConnectHandler();
                nvx_l4_proxy_channel_handler_init(&handler->base, nvx_default_allocator(), config, options);
                handler->base.vtable = &kConnectHandlerVtable;
                handler->destination = std::string(reinterpret_cast<const char *>(options->destination_host.ptr),
                                                   options->destination_host.len) +
                                       ":" + std::to_string(options->destination_port);
                return &handler->base;
            }};
        config.allocator = nvx_default_allocator();
        nvx_ref_count_init(&config.ref_count, this, [](void *self) { static_cast<ConnectProxyConfig *>(self)->released.Set(); });
        config.vtable = &vtable;
        nvx_byte_cursor host = nvx_byte_cursor_from_c_str("127.0.0.1");
        nvx_byte_buf_init_copy_from_cursor(&config.proxy_host, nvx_default_allocator(), host);
        config.proxy_port = port;
        config.negotiation_timeout_ms = timeout_ms;
    }
    ~ConnectProxyConfig() {
        nvx_l4_proxy_config_release(&config);
        released.Wait();
        nvx_l4_proxy_config_clean_up(&config);
    }
};

/* One connection to 127.0.0.1:target_port through the proxy; during runs on the loop once set up (or once the
 * proxy has the request, for early). */
ConnectionOutcome ConnectThrough(
    const char *mode,
    uint32_t target_port,
    uint32_t timeout_ms,
    const nvx_tls_connection_options *tls,
    const std::function<void(ClientConnection &)> &during,
    bool early = false,
    bool back_pressure = false) {
    PythonPeer proxy(kConnectProxy, {mode});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ConnectProxyConfig config(proxy.port(), timeout_ms);
    ClientConnection connection;
    ConnectionOutcome attempt;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "127.0.0.1", target_port, &socket_options);
        options.l4_proxy_config = &config.config;
        options.tls_options = tls;
        options.enable_read_back_pressure = back_pressure;
        if (back_pressure) {
            connection.collector.window = 4096;
        }
        if (early) {
            options.creation_callback = [](nvx_client_bootstrap *, int, nvx_channel *channel, void *user_data) {
                auto *self = static_cast<ClientConnection *>(user_data);
                std::lock_guard<std::mutex> guard(self->lock);
                self->channel = channel;
            };
        }
        EXPECT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        attempt.peer_line = proxy.ReadLine();
        if (early && during) {
            during(connection);
        }
        attempt.setup_error = FinishConnection(connection, during);
    }
    Record(connection, &attempt);
    return attempt;
}

TEST(L4Proxy, BytesPassUnchangedThroughTheNegotiatedTunnel) {
    std::string sent(300000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7 + 3);
    }
    /* With read back-pressure the reader's small window is opened as it reads. */
    for (bool back_pressure : {false, true}) {
        SCOPED_TRACE(back_pressure);
        PythonPeer echo("echo", "127.0.0.1");
        ConnectionOutcome attempt = ConnectThrough(
            "ok",
            echo.port(),
            1000,
            nullptr,
            [&](ClientConnection &connection) {
                connection.OnLoop([&] { connection.collector.Write(sent); });
                connection.collector.WaitForBytes(sent.size());
                EXPECT_TRUE(connection.collector.Data() == sent);
            },
            false,
            back_pressure);
        EXPECT_EQ("CONNECT 127.0.0.1:" + std::to_string(echo.port()), attempt.peer_line);
        EXPECT_EQ(0, attempt.setup_error);
        EXPECT_EQ(1, attempt.setup_calls);
    }
}

TEST(L4Proxy, TlsRunsThroughTheTunnel) {
    SecDoubleInstall();
    SSLDoubleInstall(false);
    PythonPeer peer(kStandInPeer, {"OK -", "no"});
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    nvx_tls_connection_options tls{};
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);
    ConnectionOutcome attempt = ConnectThrough("ok", peer.port(), 1000, &tls, [&](ClientConnection &connection) {
        connection.OnLoop([&] { connection.collector.Write("through"); });
        connection.collector.WaitForBytes(7);
        EXPECT_EQ("through", connection.collector.Data());
    });
    EXPECT_EQ(0, attempt.setup_error);
    EXPECT_EQ("HELLO 127.0.0.1 -", peer.ReadLine());
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
    SSLInstallTable(nullptr);
    SecInstallTable(nullptr);
}

TEST(L4Proxy, NegotiationFailuresReachTheSetupCallbackOnce) {
    PythonPeer echo("echo", "127.0.0.1");
    struct Case {
        const char *name;
        const char *mode;
        int error;
        uint32_t timeout_ms; /* long where the answer must arrive in time even on a loaded machine */
    } cases[] = {
        {"answer and a byte in one read", "okbyte", 0x04B5, 30000},
        {"silent proxy", "silent", 0x04B4, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogger log(NVX_LL_ERROR);
        ConnectionOutcome attempt = ConnectThrough(c.mode, echo.port(), c.timeout_ms, nullptr, nullptr);
        EXPECT_EQ(c.error, attempt.setup_error);
        EXPECT_EQ(1, attempt.setup_calls);
        EXPECT_EQ(0, attempt.shutdown_calls);
        EXPECT_EQ(c.error == NVX_IO_L4_PROXY_SERVER_FIRST_DATA ? 1u : 0u,
                  log.Count("did not consume all incoming bytes.  The common runtime does not support server-first "
                            "data through a proxy."));
    }
    EXPECT_EQ(0x04B5, NVX_IO_L4_PROXY_SERVER_FIRST_DATA);
    EXPECT_EQ(0x04B4, NVX_IO_SOCKS5_NEGOTIATION_TIMEOUT);
}

TEST(L4Proxy, AWriteBeforeTheTunnelIsUpCompletesWithInvalidState) {
    PythonPeer echo("echo", "127.0.0.1");
    ConnectionOutcome attempt = ConnectThrough(
        "silent",
        echo.port(),
        0,
        nullptr,
        [&](ClientConnection &connection) {
            connection.OnLoop([&] {
                nvx_channel *channel = connection.channel;
                nvx_channel_slot *slot = nvx_channel_slot_new(channel);
                nvx_channel_slot_insert_end(channel, slot);
                nvx_channel_slot_set_handler(slot, &connection.collector.handler);
                connection.collector.slot = slot;
                connection.collector.Write("early");
            });
        },
        true);
    EXPECT_EQ(std::vector<int>{38}, attempt.write_errors);
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, attempt.setup_error);
    EXPECT_EQ(0, attempt.shutdown_calls);
}

}  // namespace

namespace {

TEST(L4Proxy, AReaderWindowBelowTheNegotiationWindowEndsTheChannelWithAnError) {
    PythonPeer echo("echo", "127.0.0.1");
    PythonPeer proxy(kConnectProxy, {"ok"});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ConnectProxyConfig config(proxy.port(), 1000);
    ClientConnection connection;
    connection.collector.window = 1000;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "127.0.0.1", echo.port(), &socket_options);
        options.l4_proxy_config = &config.config;
        options.enable_read_back_pressure = true;
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, connection.WaitSetup());
        /* The proxy cannot take back the window it granted while negotiating: a clear error, not a stall. */
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, connection.WaitShutdown());
    }
    EXPECT_EQ(1, connection.shutdown_calls);
}

}  // namespace
