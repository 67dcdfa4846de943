// HTTP/1.1 client connections against python3 peers on 127.0.0.1: refusals, ids, bodies, framing, pipelining.

#include "connection_test_util.h"

#include <nvx/common/hash_table.h>
#include <nvx/common/string.h>
#include <nvx/http/private/connection_impl.h>
#include <nvx/io/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>

using namespace conn_test;

namespace {

/* A port of 127.0.0.1 that nothing listens on. */
uint32_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(ClientConnect, RefusedAtOnceWithoutCallback) {
    Net net;
    Client client;
    nvx_http_connection_monitoring_options weak_monitor{0, 5, nullptr, nullptr};
    nvx_tls_connection_options tls{};
    nvx_http_proxy_env_settings env_proxy_off{NVX_HTTP_PROXY_ENV_DISABLE, NVX_HTTP_PROXY_CONNECTION_LEGACY, nullptr};
    struct Case {
        const char *name;
        std::function<void(nvx_http_client_connection_options *)> tweak;
        int error;
        const char *message;
    } cases[] = {
        {"record size 0", [](auto *o) { o->record_size = 0; }, NVX_ERROR_INVALID_ARGUMENT,
         "static: Invalid connection options, self size not initialized"},
        {"empty host", [](auto *o) { o->host_name = nvx_byte_cursor_from_c_str(""); }, NVX_ERROR_INVALID_ARGUMENT,
         "static: Invalid connection options, empty host name."},
        {"no on_setup", [](auto *o) { o->on_setup = nullptr; }, NVX_ERROR_INVALID_ARGUMENT,
         "static: Invalid connection options, setup callback is null"},
        {"monitoring {0, 5}", [&](auto *o) { o->monitoring_options = &weak_monitor; }, NVX_ERROR_INVALID_ARGUMENT,
         "static: Invalid connection options, invalid monitoring options"},
        {"prior knowledge with TLS", [&](auto *o) { o->prior_knowledge_http2 = true; o->tls_options = &tls; },
         NVX_ERROR_INVALID_ARGUMENT, "static: HTTP/2 prior knowledge only works with cleartext TCP."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LevelLog log(NVX_LL_ERROR);
        EXPECT_EQ(-1, client.Connect(&net, 80, c.tweak));
        EXPECT_EQ(c.error, nvx_last_error());
        if (c.message) {
            EXPECT_EQ(1u, log.Count(NVX_LL_ERROR, c.message));
        }
    }
    /* Environment proxies switched off take the direct path. */
    Peer peer({"server"});
    ASSERT_NE(nullptr, client.Open(&net, peer.port(), [&](auto *o) { o->proxy_ev_settings = &env_proxy_off; }));
    client.Close();
    EXPECT_EQ(1, client.setup_calls);
}

TEST(ClientConnect, UnlistenedPortReportsRefusalOnce) {
    Client client;
    {
        Net net;
        ASSERT_EQ(0, client.Connect(&net, ClosedPort()));
        client.w.Wait([&] { return client.setup_calls > 0; });
    }
    EXPECT_EQ(1, client.setup_calls);
    EXPECT_EQ(0x0417, client.setup_error);
    EXPECT_EQ(nullptr, client.connection);
    EXPECT_EQ(0, client.shutdown_calls);
}

TEST(ClientConnect, StreamIdsAreOddAndRunOut) {
    LevelLog log(NVX_LL_INFO);
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    EXPECT_TRUE(nvx_http_connection_is_client(connection));
    EXPECT_FALSE(nvx_http_connection_is_server(connection));
    EXPECT_EQ(NVX_HTTP_VERSION_1_1, nvx_http_connection_get_version(connection));
    EXPECT_EQ(peer.port(), nvx_http_connection_get_remote_endpoint(connection)->port);
    {
        std::vector<std::unique_ptr<Exchange>> exchanges;
        for (uint32_t expected : {1u, 3u, 5u}) {
            exchanges.emplace_back(new Exchange("GET", "/x"));
            ASSERT_EQ(0, exchanges.back()->Start(connection));
            EXPECT_EQ(expected, nvx_http_stream_get_id(exchanges.back()->stream));
        }
        for (auto &exchange : exchanges) {
            EXPECT_EQ(0, exchange->WaitComplete());
        }
    }
    connection->next_stream_id = 2147483649u;
    Exchange late("GET", "/x");
    EXPECT_EQ(-1, late.Start(connection));
    EXPECT_EQ(NVX_ERROR_HTTP_STREAM_IDS_EXHAUSTED, nvx_last_error());
    EXPECT_EQ(2075, NVX_ERROR_HTTP_STREAM_IDS_EXHAUSTED);
    EXPECT_EQ(0u, nvx_http_stream_get_id(late.stream));
    EXPECT_EQ(1u, log.Count(NVX_LL_INFO, "All available stream ids are gone"));
    late.Release();
    client.Close();
    EXPECT_EQ(0, late.complete_calls);
}

TEST(ClientConnect, MakeRequestRefusesAResponseMessage) {
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    nvx_http_message *response = nvx_http_message_new_response(nvx_default_allocator());
    nvx_http_make_request_options options{};
    options.record_size = sizeof(options);
    options.request = response;
    size_t before = __atomic_load_n(&connection->refcount, __ATOMIC_SEQ_CST);
    EXPECT_EQ(nullptr, nvx_http_connection_make_request(connection, &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(before, __atomic_load_n(&connection->refcount, __ATOMIC_SEQ_CST));
    nvx_http_message_release(response);
    client.Close();
}

TEST(ClientOverHttpServer, MebibyteBodyMatchesPythonDigest) {
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/bytes/1048576");
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ(0, get.WaitComplete());
    EXPECT_EQ(200, get.status);
    EXPECT_EQ(1048576u, get.body.size());
    EXPECT_EQ(get.Header("X-Sha256"), Sha256Hex(get.body));
    get.Release();
    client.Close();
    EXPECT_EQ(0, client.shutdown_error);
}

/* A reader that gives the window back from inside its body callback, as stream readers do: a small window is
 * reopened there and then, and the body still arrives whole and in order. */
TEST(ClientOverHttpServer, WindowReopenedFromTheBodyCallbackCarriesTheWholeBody) {
    for (size_t window : {size_t{1000}, size_t{65536}}) {
        SCOPED_TRACE(window);
        Session session({"server"}, [window](nvx_http_client_connection_options *o) {
            o->manual_window_management = true;
            o->initial_window_size = window;
        });
        auto &[peer, net, client, connection] = session;
        ASSERT_NE(nullptr, connection);
        Exchange get("GET", "/bytes/1048576");
        ASSERT_EQ(0, get.Start(connection, [](nvx_http_make_request_options *o) {
            o->on_response_body = [](nvx_http_stream *stream, const nvx_byte_cursor *data, void *user_data) {
                auto *self = static_cast<Exchange *>(user_data);
                {
                    std::lock_guard<std::mutex> guard(self->w.lock);
                    self->body.append(reinterpret_cast<const char *>(data->ptr), data->len);
                }
                nvx_http_stream_update_window(stream, data->len);
                return 0;
            };
        }));
        EXPECT_EQ(0, get.WaitComplete(30000));
        EXPECT_EQ(200, get.status);
        EXPECT_EQ(1048576u, get.body.size());
        EXPECT_EQ(get.Header("X-Sha256"), Sha256Hex(get.body));
        get.Release();
        client.Close();
    }
}

TEST(ClientOverHttpServer, ChunkedBodyThenTrailer) {
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/chunked");
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ(0, get.WaitComplete());
    EXPECT_EQ("hello world", get.body);
    EXPECT_EQ("v", get.Header("X-T"));
    ASSERT_EQ(1u, get.header_blocks.size());
    EXPECT_EQ(NVX_HTTP_HEADER_BLOCK_MAIN, get.header_blocks[0]);
    get.Release();
    client.Close();
}

TEST(ClientOverHttpServer, HeadAnd304EndAtTheHead) {
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange head("HEAD", "/len10");
    Exchange not_modified("GET", "/304");
    Exchange after("GET", "/after");
    ASSERT_EQ(0, head.Start(connection));
    ASSERT_EQ(0, not_modified.Start(connection));
    ASSERT_EQ(0, after.Start(connection));
    EXPECT_EQ(0, head.WaitComplete());
    EXPECT_EQ(0, not_modified.WaitComplete());
    EXPECT_EQ(0, after.WaitComplete());
    EXPECT_EQ(200, head.status);
    EXPECT_EQ("10", head.Header("Content-Length"));
    EXPECT_EQ("", head.body);
    EXPECT_EQ(304, not_modified.status);
    EXPECT_EQ("", not_modified.body);
    /* Had either waited for ten body bytes, this answer would have been eaten as that body. */
    EXPECT_EQ("GET /after", after.body);
    head.Release();
    not_modified.Release();
    after.Release();
    client.Close();
}

TEST(ClientOverHttpServer, TwentyGetsShareOneClientPort) {
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    std::set<std::string> ports;
    for (int i = 0; i < 20; ++i) {
        Exchange get("GET", "/port");
        ASSERT_EQ(0, get.Start(connection));
        ASSERT_EQ(0, get.WaitComplete());
        ports.insert(get.body);
    }
    EXPECT_EQ(1u, ports.size());
    client.Close();
}

TEST(ClientOverHttpServer, ConnectionCloseEndsTheConnection) {
    Session session({"server"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange closing("GET", "/close");
    ASSERT_EQ(0, closing.Start(connection));
    EXPECT_EQ(0, closing.WaitComplete());
    EXPECT_EQ("bye", closing.body);
    Exchange next("GET", "/x");
    EXPECT_EQ(-1, next.Start(connection));
    EXPECT_EQ(2058, nvx_last_error());
    EXPECT_EQ(NVX_ERROR_HTTP_CONNECTION_CLOSED, 2058);
    client.WaitShutdown();
    EXPECT_FALSE(nvx_http_connection_is_open(connection));
    closing.Release();
    next.Release();
    nvx_http_connection_release(connection);
}

TEST(ClientOverRawPeer, PipelinedResponsesCompleteInActivationOrder) {
    Session session({"raw", "two_heads"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange first("GET", "/1");
    Exchange second("GET", "/2");
    ASSERT_EQ(0, first.Start(connection));
    ASSERT_EQ(0, second.Start(connection));
    EXPECT_EQ(0, first.WaitComplete());
    EXPECT_EQ(0, second.WaitComplete());
    EXPECT_EQ(200, first.status);
    EXPECT_EQ(200, second.status);
    EXPECT_EQ("1", first.body);
    EXPECT_EQ("2", second.body);
    EXPECT_LT(first.complete_order, second.complete_order);
    first.Release();
    second.Release();
    client.Close();
}
