// The Secure Transport handler over the scripted platform double, against python3 peers that speak the
// double's stand-in protocol: hello and answer, ALPN hand-over, failures and time-outs, custom-anchor trust.

#include "bootstrap_test_util.h"

#include <nvx/io/tls_channel_handler.h>

#include <platform/securetransport.h>
#include <platform/security.h>
#include "../../support/TestHelpers.h"

using namespace io_test;

namespace io_test {

/*
 * Prints its port, then the client's hello line; sends the answer (none for "silent"), with "push" one
 * record right behind it; then echoes records until an empty one, which it returns before closing.
 */
const std::string kStandInPeerText = TEST_SCRIPT("tls_handler_stand_in_peer.py");
const char *kStandInPeer = kStandInPeerText.c_str();

}  // namespace io_test

namespace {

class TlsDouble : public ::testing::Test {
  protected:
    void SetUp() override {
        SecDoubleInstall();
        SSLDoubleInstall(false);
    }
    void TearDown() override {
        SSLInstallTable(nullptr);
        SecInstallTable(nullptr);
    }
    static std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        char line[256];
        for (size_t i = 0; SecDoubleCallAt(i, line, sizeof(line)); ++i) {
            calls.emplace_back(line);
        }
        return calls;
    }
    static bool Called(const std::string &line) {
        for (const std::string &call : Calls()) {
            if (call == line) {
                return true;
            }
        }
        return false;
    }
};

/* A client context and connection options; released at scope end. */
struct Tls {
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx *ctx = nullptr;
    nvx_tls_connection_options connection{};

    explicit Tls(const std::function<void(nvx_tls_ctx_options *)> &configure = nullptr) {
        nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
        if (configure) {
            configure(&ctx_options);
        }
        ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
        EXPECT_NE(nullptr, ctx);
        if (ctx) {
            nvx_tls_connection_options_init_from_ctx(&connection, ctx);
        }
    }
    ~Tls() {
        nvx_tls_connection_options_clean_up(&connection);
        nvx_tls_ctx_release(ctx);
        nvx_tls_ctx_options_clean_up(&ctx_options);
    }
};

/* What the ALPN callback saw and the handler it hands over (none when decline is set). */
struct AlpnChoice {
    std::mutex lock;
    std::string protocol;
    bool decline = false;
    Collector collector{SIZE_MAX};

    static nvx_channel_handler *OnNegotiated(nvx_channel_slot *slot, nvx_tls_protocol_message *message, void *user_data) {
        (void)user_data;
        AlpnChoice *self = Current();
        std::lock_guard<std::mutex> guard(self->lock);
        self->protocol.assign(reinterpret_cast<const char *>(message->protocol.buffer), message->protocol.len);
        if (self->decline) {
            return nullptr;
        }
        self->collector.slot = slot;
        return &self->collector.handler;
    }
    static AlpnChoice *&Current() {
        static AlpnChoice *current = nullptr;
        return current;
    }
};

/* One connection through the bootstrap to a stand-in peer; on_setup runs with the connection once set up. */
ConnectionOutcome Connect(
    Tls &tls,
    const std::string &answer,
    bool push,
    const std::function<void(ClientConnection &)> &on_setup = nullptr,
    nvx_tls_on_protocol_negotiated *alpn = nullptr) {
    PythonPeer peer(kStandInPeer, {answer, push ? "push" : "no"});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientConnection connection;
    connection.add_collector = alpn == nullptr;
    ConnectionOutcome attempt;
    {
        ClientNet net(&dns);
        if (alpn) {
            nvx_client_bootstrap_set_alpn_callback(net.bootstrap(), alpn);
        }
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
        options.tls_options = &tls.connection;
        EXPECT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        attempt.peer_line = peer.ReadLine();
        attempt.setup_error = FinishConnection(connection, on_setup);
    }
    Record(connection, &attempt);
    return attempt;
}

TEST_F(TlsDouble, PeerSeesTheHostAndAlpnListAndTheNegotiatedHandlerTakesTheSlot) {
    Tls tls([](nvx_tls_ctx_options *o) { nvx_tls_ctx_options_set_alpn_list(o, "h2;http/1.1"); });
    AlpnChoice choice;
    AlpnChoice::Current() = &choice;
    ConnectionOutcome attempt = Connect(
        tls,
        "OK h2",
        false,
        [&](ClientConnection &connection) {
            connection.OnLoop([&] { choice.collector.Write("round trip"); });
            choice.collector.WaitForBytes(10);
            EXPECT_EQ("round trip", choice.collector.Data());
        },
        AlpnChoice::OnNegotiated);
    EXPECT_EQ("HELLO localhost h2;http/1.1", attempt.peer_line);
    EXPECT_EQ(0, attempt.setup_error);
    EXPECT_EQ("h2", choice.protocol);
    /* No server name was given: the requested host is the one sent and checked. */
    EXPECT_TRUE(Called("SSLSetPeerDomainName localhost"));
    EXPECT_TRUE(Called("SSLSetALPNProtocols h2;http/1.1"));
    EXPECT_TRUE(Called("SSLClose"));
}

TEST_F(TlsDouble, AlpnHandOverFailures) {
    struct Case {
        const char *name;
        const char *answer;
        bool decline;
        int setup_error;
        int shutdown_error;
    } cases[] = {
        {"callback gives no handler", "OK h2", true, 0x040D, -1},
        {"no protocol negotiated: the first data", "OK -", false, 0, 0x040C},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tls tls([](nvx_tls_ctx_options *o) { nvx_tls_ctx_options_set_alpn_list(o, "h2;http/1.1"); });
        AlpnChoice choice;
        choice.decline = c.decline;
        AlpnChoice::Current() = &choice;
        PythonPeer peer(kStandInPeer, {c.answer, "push"});
        FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
        ClientConnection connection;
        connection.add_collector = false;
        {
            ClientNet net(&dns);
            nvx_client_bootstrap_set_alpn_callback(net.bootstrap(), AlpnChoice::OnNegotiated);
            nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
            auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
            options.tls_options = &tls.connection;
            ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
            EXPECT_EQ(c.setup_error, connection.WaitSetup());
            if (c.setup_error == 0) {
                /* The record pushed behind the answer reaches the ALPN handler, which wanted the protocol. */
                EXPECT_EQ(c.shutdown_error, connection.WaitShutdown());
            }
        }
        EXPECT_EQ(1, connection.setup_calls);
        EXPECT_EQ(c.setup_error == 0 ? 1 : 0, connection.shutdown_calls);
    }
}

TEST_F(TlsDouble, NegotiationFailuresEndInOneSetupCallback) {
    struct Case {
        const char *name;
        const char *answer;
        std::function<void(nvx_tls_ctx_options *)> configure;
        uint32_t timeout_ms;
        int error;
        const char *log;
    } cases[] = {
        {"alert", "ALERT -9806", nullptr, 10000, 0x0405, "negotiation failed with OSStatus -9806."},
        {"silent peer", "silent", nullptr, 100, 0x042B, nullptr},
        {"minimum TLS 1.3",
         "OK -",
         [](nvx_tls_ctx_options *o) { nvx_tls_ctx_options_set_minimum_tls_version(o, NVX_IO_TLS_VER_1_3); },
         10000,
         0x0409,
         "Minimum TLS version has been set to TLS 1.3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogger log(NVX_LL_WARN);
        Tls tls(c.configure);
        tls.connection.negotiation_timeout_ms = c.timeout_ms;
        PythonPeer peer(kStandInPeer, {c.answer, "no"});
        FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
        ClientConnection connection;
        {
            ClientNet net(&dns);
            nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
            auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
            options.tls_options = &tls.connection;
            ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
            EXPECT_EQ(c.error, connection.WaitSetup());
        }
        EXPECT_EQ(1, connection.setup_calls);
        EXPECT_EQ(0, connection.shutdown_calls);
        if (c.log) {
            EXPECT_EQ(1u, log.Count(c.log));
        }
    }
}

/* Three blocks whose bytes start a DER sequence: certificates to the double. */
const char *kThreeAnchors = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n"
                            "-----BEGIN CERTIFICATE-----\nMAMCAQI=\n-----END CERTIFICATE-----\n"
                            "-----BEGIN CERTIFICATE-----\nMAMCAQM=\n-----END CERTIFICATE-----\n";

TEST_F(TlsDouble, CustomAnchorsAloneDecideTrust) {
    struct Case {
        SecTrustResultType result;
        int error;
    } cases[] = {{kSecTrustResultProceed, 0}, {kSecTrustResultUnspecified, 0}, {kSecTrustResultRecoverableTrustFailure, 0x0405}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        SecDoubleReset();
        SecDoubleSetTrustResult(c.result);
        CapturingLogger log(NVX_LL_WARN);
        Tls tls([](nvx_tls_ctx_options *o) {
            nvx_byte_cursor ca = nvx_byte_cursor_from_c_str(kThreeAnchors);
            ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(o, &ca));
        });
        ConnectionOutcome attempt = Connect(tls, "OK -", false);
        EXPECT_EQ(c.error, attempt.setup_error);
        EXPECT_EQ(1, attempt.setup_calls);
        EXPECT_TRUE(Called("SSLSetSessionOption 0 1"));
        EXPECT_TRUE(Called("SecPolicyCreateSSL 1 localhost"));
        EXPECT_TRUE(Called("SecTrustSetPolicies ssl localhost"));
        EXPECT_TRUE(Called("SecTrustSetAnchorCertificates 3"));
        EXPECT_TRUE(Called("SecTrustSetAnchorCertificatesOnly 1"));
        EXPECT_EQ(c.error ? 1u : 0u,
                  log.Count("Using custom CA, certificate validation failed with OSStatus 0 and Trust Eval 5."));
    }
}

TEST_F(TlsDouble, WithoutPeerVerificationAnyServerIsAcceptedWithAWarning) {
    CapturingLogger log(NVX_LL_WARN);
    Tls tls([](nvx_tls_ctx_options *o) { nvx_tls_ctx_options_set_verify_peer(o, false); });
    ConnectionOutcome attempt = Connect(tls, "OK -", false, [](ClientConnection &connection) {
        connection.OnLoop([&] { connection.collector.Write(std::string(40000, 'x')); });
        connection.collector.WaitForBytes(40000);
    });
    EXPECT_EQ(0, attempt.setup_error);
    /* Three application messages: each completion rides on exactly one record message. */
    EXPECT_EQ(std::vector<int>(3, 0), attempt.write_errors);
    EXPECT_EQ(1u, log.Count("x.509 validation has been disabled."));
    EXPECT_FALSE(Called("SSLCopyPeerTrust"));
}

TEST_F(TlsDouble, WithoutTheSystemsAlpnCallsListsAreIgnored) {
    SSLDoubleInstall(true);
    EXPECT_FALSE(nvx_tls_is_alpn_available());
    Tls tls([](nvx_tls_ctx_options *o) { nvx_tls_ctx_options_set_alpn_list(o, "h2"); });
    ConnectionOutcome attempt = Connect(tls, "OK -", false);
    EXPECT_EQ("HELLO localhost -", attempt.peer_line);
    EXPECT_EQ(0, attempt.setup_error);
    SSLDoubleInstall(false);
    EXPECT_TRUE(nvx_tls_is_alpn_available());
}

TEST_F(TlsDouble, APeersGracefulCloseEndsTheChannelWithoutErrorAfterItsData) {
    Tls tls;
    PythonPeer peer(kStandInPeer, {"OK -", "close"});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientConnection connection;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
        options.tls_options = &tls.connection;
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, connection.WaitSetup());
        /* The record and the close came with the answer: both are read without the peer sending more. */
        connection.collector.WaitForBytes(5);
        EXPECT_EQ("first", connection.collector.Data());
        EXPECT_EQ(0, connection.WaitShutdown());
    }
    EXPECT_EQ(1, connection.shutdown_calls);
}

TEST_F(TlsDouble, AWriteBeforeTheHandshakeEndsIsRefusedAndStaysWithTheCaller) {
    Tls tls;
    PythonPeer peer(kStandInPeer, {"silent", "no"});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientConnection connection;
    int send_result = 0;
    int send_error = 0;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
        options.tls_options = &tls.connection;
        options.creation_callback = [](nvx_client_bootstrap *, int, nvx_channel *channel, void *user_data) {
            auto *self = static_cast<ClientConnection *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock);
            self->channel = channel;
        };
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        EXPECT_EQ("HELLO localhost -", peer.ReadLine());
        connection.OnLoop([&] {
            nvx_channel *channel = connection.channel;
            nvx_channel_slot *slot = nvx_channel_slot_new(channel);
            nvx_channel_slot_insert_end(channel, slot);
            nvx_channel_slot_set_handler(slot, &connection.collector.handler);
            nvx_io_message *message = nvx_channel_acquire_message_from_pool(channel, NVX_IO_MESSAGE_APPLICATION_DATA, 5);
            nvx_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t *>("early"), 5);
            send_result = nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE);
            send_error = nvx_last_error();
            /* Refused: the message is still the caller's to free. */
            nvx_mem_release(message->allocator, message);
            nvx_channel_shutdown(channel, send_error);
        });
        EXPECT_EQ(0x0406, connection.WaitSetup());
    }
    EXPECT_EQ(-1, send_result);
    EXPECT_EQ(NVX_IO_TLS_ERROR_NOT_NEGOTIATED, send_error);
    EXPECT_EQ(0, connection.shutdown_calls);
}

TEST_F(TlsDouble, ReadShutdownWaitsForQueuedDataUntilTheWindowOpens) {
    CapturingLogger log(NVX_LL_WARN);
    Tls tls;
    PythonPeer peer(kStandInPeer, {"OK -", "fin"});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientConnection connection;
    connection.collector.window = 0;
    connection.collector.reopen_window = false;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
        options.tls_options = &tls.connection;
        options.enable_read_back_pressure = true;
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, connection.WaitSetup());
        /* The peer's record sits in the TLS handler when its end of stream arrives. */
        log.WaitFor("TLS shutdown delayed. Pending data cannot be processed until the flow-control window opens.");
        {
            std::lock_guard<std::mutex> guard(connection.lock);
            EXPECT_EQ(0, connection.shutdown_calls);
        }
        EXPECT_EQ("", connection.collector.Data());
        connection.OnLoop([&] { nvx_channel_slot_increment_read_window(connection.collector.slot, 64); });
        EXPECT_EQ(NVX_IO_SOCKET_CLOSED, connection.WaitShutdown());
        EXPECT_EQ("first", connection.collector.Data());
    }
    EXPECT_EQ(1, connection.shutdown_calls);
}

TEST_F(TlsDouble, ATrustStepThatFailsEndsTheHandshake) {
    struct Case {
        const char *call;
        const char *log;
    } cases[] = {
        {"SSLCopyPeerTrust", nullptr},
        {"SecTrustSetPolicies", "Failed to set trust policy -4"},
        {"SecTrustSetAnchorCertificates", "Failed to set anchor certificate with OSStatus -4"},
        {"SecTrustSetAnchorCertificatesOnly", "Failed to ignore system anchors with OSStatus -4"},
        {"SecTrustEvaluate", "certificate validation failed with OSStatus -4 and Trust Eval 0."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        SecDoubleReset();
        SecDoubleQueueStatus(c.call, -4);
        CapturingLogger log(NVX_LL_WARN);
        Tls tls([](nvx_tls_ctx_options *o) {
            nvx_byte_cursor ca = nvx_byte_cursor_from_c_str(kThreeAnchors);
            ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(o, &ca));
        });
        ConnectionOutcome attempt = Connect(tls, "OK -", false);
        EXPECT_EQ(NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, attempt.setup_error);
        EXPECT_EQ(0, attempt.shutdown_calls);
        if (c.log) {
            EXPECT_EQ(1u, log.Count(c.log));
        }
    }
}

}  // namespace

namespace {

TEST_F(TlsDouble, RecordsFlowWithinASmallReaderWindow) {
    Tls tls;
    PythonPeer peer(kStandInPeer, {"OK -", "no"});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientConnection connection;
    connection.collector.window = 4096;
    std::string sent(200000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i % 251);
    }
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "localhost", peer.port(), &socket_options);
        options.tls_options = &tls.connection;
        options.enable_read_back_pressure = true;
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, FinishConnection(connection, [&](ClientConnection &c) {
            c.OnLoop([&] { c.collector.Write(sent); });
            c.collector.WaitForBytes(sent.size());
            EXPECT_TRUE(c.collector.Data() == sent);
        }));
    }
}

/*
 * A connection never goes ahead with less than it was configured with: a server name, client certificate or
 * verification option the platform could not take (here for want of memory) fails the handler's creation with
 * the memory error, before any byte is sent.
 */
TEST_F(TlsDouble, ASettingThePlatformCouldNotTakeFailsTheHandler) {
    const char *calls[] = {"SSLSetPeerDomainName", "SSLSetSessionOption", "SSLSetProtocolVersionMin"};
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        SecDoubleReset();
        Tls tls([](nvx_tls_ctx_options *o) {
            nvx_tls_ctx_options_set_verify_peer(o, false); /* the break on the server's chain is a session option */
            nvx_tls_ctx_options_set_minimum_tls_version(o, NVX_IO_TLS_VER_1_2);
        });
        nvx_byte_cursor name = nvx_byte_cursor_from_c_str("service.example");
        ASSERT_EQ(NVX_OP_SUCCESS, nvx_tls_connection_options_set_server_name(&tls.connection, nvx_default_allocator(), &name));
        {
            nvx_channel_handler *handler = nvx_tls_client_handler_new(nvx_default_allocator(), &tls.connection, nullptr);
            ASSERT_NE(handler, nullptr);
            EXPECT_TRUE(Called("SSLSetPeerDomainName service.example"));
            nvx_channel_handler_destroy(handler);
        }
        SecDoubleReset();
        SecDoubleQueueStatus(call, errSecAllocate);
        nvx_reset_error();
        EXPECT_EQ(nvx_tls_client_handler_new(nvx_default_allocator(), &tls.connection, nullptr), nullptr);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM) << nvx_error_name(nvx_last_error());
    }
}

}  // namespace
