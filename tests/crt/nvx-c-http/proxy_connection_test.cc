/* Connections through a real tinyproxy (forwarding and CONNECT tunnels with basic authentication) to a python3
 * origin, proxies taken from the environment, and the raw-channel refusals. */

#include "connection_test_util.h"
#include "http_test_util.h"

#include <nvx/common/environment.h>
#include <nvx/http/connection_manager.h>
#include <nvx/http/private/proxy_impl.h>
#include <nvx/io/channel.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/tls_channel_handler.h>

#include <platform/securetransport.h>
#include <platform/security.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>

extern char **environ;

// Test files are compiled several to a unit: this file's names stay its own.
namespace proxy_connection_test {


namespace {

using conn_test::Client;
using conn_test::Exchange;
using conn_test::LevelLog;
using conn_test::Net;
using conn_test::Peer;

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool Listening(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

/* tinyproxy on 127.0.0.1 asking for "u"/"p", allowing CONNECT to one port. */
class Tinyproxy {
  public:
    explicit Tinyproxy(uint32_t connect_port) : port_(FreePort()), config_(MakeConfig(connect_port)) {
        const char *argv[] = {"tinyproxy", "-d", "-c", config_.path().c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(0, posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char **>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !Listening(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(Listening(port_)) << "tinyproxy did not start";
    }
    ~Tinyproxy() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    uint16_t port() const { return port_; }

  private:
    std::string MakeConfig(uint32_t connect_port) {
        return "Port " + std::to_string(port_) +
               "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nAllow 127.0.0.1\nBasicAuth u p\nConnectPort " +
               std::to_string(connect_port) + "\nLogLevel Critical\n";
    }
    uint16_t port_;
    http_test::TempFile config_;
    pid_t pid_ = -1;
};

nvx_http_proxy_options ProxyOptions(nvx_http_proxy_connection_type type, uint16_t port, const char *password) {
    nvx_http_proxy_options proxy{};
    proxy.connection_type = type;
    proxy.host = nvx_byte_cursor_from_c_str("127.0.0.1");
    proxy.port = port;
    proxy.auth_type = NVX_HTTP_PROXY_AUTH_BASIC;
    proxy.auth_username = nvx_byte_cursor_from_c_str("u");
    proxy.auth_password = nvx_byte_cursor_from_c_str(password);
    return proxy;
}

class ProxyConnectionTest : public ::testing::Test {
  protected:
    Peer origin_{{"server"}};
    Tinyproxy proxy_{origin_.port()};
    Net net_;
};

TEST_F(ProxyConnectionTest, ForwardingProxyGetsTheAbsoluteFormWithCredentials) {
    for (const char *password : {"p", "wrong"}) {
        SCOPED_TRACE(password);
        nvx_http_proxy_options proxy = ProxyOptions(NVX_HTTP_PROXY_CONNECTION_FORWARD, proxy_.port(), password);
        Client client;
        nvx_http_connection *connection =
            client.Open(&net_, origin_.port(), [&](nvx_http_client_connection_options *o) { o->proxy_options = &proxy; });
        ASSERT_NE(nullptr, connection);
        Exchange exchange("GET", "/a?x=1");
        ASSERT_EQ(0, exchange.Start(connection));
        ASSERT_EQ(0, exchange.WaitComplete());
        if (std::string(password) == "p") {
            EXPECT_EQ(200, exchange.status);
            EXPECT_EQ("GET /a?x=1", exchange.body) << "the origin answered through the proxy";
        } else {
            EXPECT_NE(200, exchange.status) << "the proxy refused the request itself";
        }
        exchange.Release();
        client.Close();
        EXPECT_EQ(1, client.setup_calls);
    }
}

TEST_F(ProxyConnectionTest, TunnelCarriesRequestsAndAWrongPasswordFailsOnce) {
    nvx_http_proxy_options proxy = ProxyOptions(NVX_HTTP_PROXY_CONNECTION_TUNNEL, proxy_.port(), "p");
    {
        Client client;
        nvx_http_connection *connection =
            client.Open(&net_, origin_.port(), [&](nvx_http_client_connection_options *o) { o->proxy_options = &proxy; });
        ASSERT_NE(nullptr, connection);
        for (const char *path : {"/t1", "/t2"}) {
            Exchange exchange("GET", path);
            ASSERT_EQ(0, exchange.Start(connection));
            ASSERT_EQ(0, exchange.WaitComplete());
            EXPECT_EQ(200, exchange.status);
            EXPECT_EQ(std::string("GET ") + path, exchange.body);
            exchange.Release();
        }
        client.Close();
        EXPECT_EQ(1, client.setup_calls);
        EXPECT_EQ(1, client.shutdown_calls);
    }
    nvx_http_proxy_options wrong = ProxyOptions(NVX_HTTP_PROXY_CONNECTION_TUNNEL, proxy_.port(), "wrong");
    Client client;
    ASSERT_EQ(0, client.Connect(&net_, origin_.port(), [&](nvx_http_client_connection_options *o) { o->proxy_options = &wrong; }));
    client.w.Wait([&] { return client.setup_calls > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, client.setup_calls);
    EXPECT_EQ(nullptr, client.connection);
    EXPECT_EQ(2071, client.setup_error);
    EXPECT_EQ(NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, client.setup_error);
}

/* Sets an environment variable for a scope. */
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }

  private:
    const char *name_;
};

TEST_F(ProxyConnectionTest, EnvironmentProxyIsUsedWhenEnabledAndBypassedByNoProxy) {
    nvx_http_proxy_env_settings settings{NVX_HTTP_PROXY_ENV_ENABLE, NVX_HTTP_PROXY_CONNECTION_LEGACY, nullptr};
    struct Case {
        std::string proxy_uri;
        const char *no_proxy;
        int status;
    } cases[] = {
        {"http://u:p@127.0.0.1:" + std::to_string(proxy_.port()), nullptr, 200},
        /* Wrong credentials show that the request really went through the proxy. */
        {"http://u:x@127.0.0.1:" + std::to_string(proxy_.port()), nullptr, 407},
        {"http://u:x@127.0.0.1:" + std::to_string(proxy_.port()), "127.0.0.0/8", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proxy_uri);
        ScopedEnv http_proxy("http_proxy", c.proxy_uri);
        std::unique_ptr<ScopedEnv> no_proxy;
        if (c.no_proxy) {
            no_proxy = std::make_unique<ScopedEnv>("no_proxy", c.no_proxy);
        }
        Client client;
        nvx_http_connection *connection =
            client.Open(&net_, origin_.port(), [&](nvx_http_client_connection_options *o) { o->proxy_ev_settings = &settings; });
        ASSERT_NE(nullptr, connection);
        Exchange exchange("GET", "/env");
        ASSERT_EQ(0, exchange.Start(connection));
        ASSERT_EQ(0, exchange.WaitComplete());
        if (c.status == 200) {
            EXPECT_EQ(200, exchange.status);
            EXPECT_EQ("GET /env", exchange.body);
        } else {
            EXPECT_NE(200, exchange.status);
        }
        exchange.Release();
        client.Close();
    }
}

TEST(ProxyRawChannel, RefusedWithoutTlsOrTunnel) {
    Net net;
    nvx_socket_channel_bootstrap_options options{};
    options.bootstrap = net.client();
    options.host_name = "127.0.0.1";
    options.port = 443;
    options.socket_options = &net.socket_options;
    nvx_http_proxy_options proxy = ProxyOptions(NVX_HTTP_PROXY_CONNECTION_TUNNEL, 3128, "p");
    {
        LevelLog log(NVX_LL_ERROR);
        EXPECT_EQ(-1, nvx_http_proxy_new_socket_channel(&options, &proxy));
        EXPECT_EQ(34, nvx_last_error());
        EXPECT_EQ(1u, log.Count(NVX_LL_ERROR, "Creating a raw protocol channel through an http proxy requires tls to the endpoint"));
    }
    proxy.connection_type = NVX_HTTP_PROXY_CONNECTION_FORWARD;
    LevelLog log(NVX_LL_ERROR);
    EXPECT_EQ(-1, nvx_http_proxy_new_socket_channel(&options, &proxy));
    EXPECT_EQ(
        1u,
        log.Count(NVX_LL_ERROR, "Creating a raw protocol channel through an http proxy requires a tunneling proxy configuration"));
}

}  // namespace

namespace {

struct Tokens {
    static nvx_string *Kerberos(void *, int *) { return nvx_string_new_from_c_str(nvx_default_allocator(), "K"); }
    static nvx_string *Credential(void *, int *) { return nvx_string_new_from_c_str(nvx_default_allocator(), "C"); }
    static nvx_string *Challenge(void *, const nvx_byte_cursor *challenge, int *) {
        std::string token = "R(" + http_test::Str(*challenge) + ")";
        return nvx_string_new_from_c_str(nvx_default_allocator(), token.c_str());
    }
};

nvx_http_proxy_options StrategyProxy(uint32_t port, nvx_http_proxy_strategy *strategy) {
    nvx_http_proxy_options proxy{};
    proxy.connection_type = NVX_HTTP_PROXY_CONNECTION_TUNNEL;
    proxy.host = nvx_byte_cursor_from_c_str("127.0.0.1");
    proxy.port = port;
    proxy.proxy_strategy = strategy;
    return proxy;
}

TEST(ProxyNegotiation, AdaptiveStrategyRetriesUntilTheNtlmChallengeIsAnswered) {
    Peer origin({"server"});
    Peer proxy({"connect_proxy", std::to_string(origin.port()), "407", "407", "407:NTLM CH", "200"});
    Net net;
    nvx_http_proxy_strategy_tunneling_kerberos_options kerberos{Tokens::Kerberos, nullptr};
    nvx_http_proxy_strategy_tunneling_ntlm_options ntlm{Tokens::Credential, Tokens::Challenge, nullptr};
    nvx_http_proxy_strategy_tunneling_adaptive_options adaptive{&kerberos, &ntlm};
    nvx_http_proxy_strategy *strategy = nvx_http_proxy_strategy_new_tunneling_adaptive(nvx_default_allocator(), &adaptive);
    nvx_http_proxy_options options = StrategyProxy(proxy.port(), strategy);
    Client client;
    nvx_http_connection *connection =
        client.Open(&net, origin.port(), [&](nvx_http_client_connection_options *o) { o->proxy_options = &options; });
    nvx_http_proxy_strategy_release(strategy);
    ASSERT_NE(nullptr, connection);
    std::string target = "127.0.0.1:" + std::to_string(origin.port());
    EXPECT_EQ("1 " + target + " -", proxy.ReadLine());
    EXPECT_EQ("2 " + target + " Negotiate K", proxy.ReadLine());
    EXPECT_EQ("3 " + target + " NTLM C", proxy.ReadLine());
    EXPECT_EQ("3 " + target + " NTLM R(NTLM CH)", proxy.ReadLine()) << "answered on the same connection";
    Exchange exchange("GET", "/through");
    ASSERT_EQ(0, exchange.Start(connection));
    ASSERT_EQ(0, exchange.WaitComplete());
    EXPECT_EQ("GET /through", exchange.body);
    exchange.Release();
    client.Close();
    EXPECT_EQ(1, client.setup_calls);
}

TEST(ProxyNegotiation, KerberosOnlyGivesUpAfterTheSecond407) {
    Peer origin({"server"});
    Peer proxy({"connect_proxy", std::to_string(origin.port()), "407", "407"});
    Net net;
    nvx_http_proxy_strategy_tunneling_kerberos_options kerberos{Tokens::Kerberos, nullptr};
    nvx_http_proxy_strategy_tunneling_adaptive_options adaptive{&kerberos, nullptr};
    nvx_http_proxy_strategy *strategy = nvx_http_proxy_strategy_new_tunneling_adaptive(nvx_default_allocator(), &adaptive);
    nvx_http_proxy_options options = StrategyProxy(proxy.port(), strategy);
    Client client;
    ASSERT_EQ(0, client.Connect(&net, origin.port(), [&](nvx_http_client_connection_options *o) { o->proxy_options = &options; }));
    nvx_http_proxy_strategy_release(strategy);
    client.w.Wait([&] { return client.setup_calls > 0; });
    EXPECT_EQ("1 127.0.0.1:" + std::to_string(origin.port()) + " -", proxy.ReadLine());
    EXPECT_EQ("2 127.0.0.1:" + std::to_string(origin.port()) + " Negotiate K", proxy.ReadLine());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, client.setup_calls);
    EXPECT_EQ(nullptr, client.connection);
    EXPECT_EQ(NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, client.setup_error);
}

TEST(ProxyNegotiation, BareIpv6TargetIsBracketed) {
    Peer proxy({"connect_proxy", "1", "407"});
    Net net;
    nvx_http_proxy_options options = StrategyProxy(proxy.port(), nullptr);
    Client client;
    ASSERT_EQ(0, client.Connect(&net, 8443, [&](nvx_http_client_connection_options *o) {
        o->host_name = nvx_byte_cursor_from_c_str("::1");
        o->proxy_options = &options;
    }));
    client.w.Wait([&] { return client.setup_calls > 0; });
    EXPECT_EQ("1 [::1]:8443 -", proxy.ReadLine());
    EXPECT_EQ(NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, client.setup_error);
}

}  // namespace

namespace {

/* The pool rebuilds the proxy options from its own copy for every connect. */
TEST_F(ProxyConnectionTest, ManagerConnectsThroughTheProxy) {
    nvx_http_proxy_options proxy = ProxyOptions(NVX_HTTP_PROXY_CONNECTION_FORWARD, proxy_.port(), "p");
    nvx_http_connection_manager_options options{};
    options.bootstrap = net_.client();
    options.socket_options = &net_.socket_options;
    options.host = nvx_byte_cursor_from_c_str("127.0.0.1");
    options.port = origin_.port();
    options.max_connections = 1;
    options.proxy_options = &proxy;
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        int shutdown = 0;
        int acquired = 0;
        int error = -1;
        nvx_http_connection *connection = nullptr;
    } done;
    options.shutdown_user_data = &done;
    options.on_shutdown_complete = [](void *user_data) {
        auto *d = static_cast<Done *>(user_data);
        std::lock_guard<std::mutex> guard(d->lock);
        d->shutdown++;
        d->cv.notify_all();
    };
    nvx_http_connection_manager *manager = nvx_http_connection_manager_new(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, manager);
    nvx_http_connection_manager_acquire_connection(
        manager,
        [](nvx_http_connection *connection, int error, void *user_data) {
            auto *d = static_cast<Done *>(user_data);
            std::lock_guard<std::mutex> guard(d->lock);
            d->acquired++;
            d->error = error;
            d->connection = connection;
            d->cv.notify_all();
        },
        &done);
    {
        std::unique_lock<std::mutex> guard(done.lock);
        ASSERT_TRUE(done.cv.wait_for(guard, std::chrono::seconds(10), [&] { return done.acquired > 0; }));
    }
    ASSERT_EQ(0, done.error);
    Exchange exchange("GET", "/pooled?y=2");
    ASSERT_EQ(0, exchange.Start(done.connection));
    ASSERT_EQ(0, exchange.WaitComplete());
    EXPECT_EQ(200, exchange.status);
    EXPECT_EQ("GET /pooled?y=2", exchange.body);
    exchange.Release();
    EXPECT_EQ(0, nvx_http_connection_manager_release_connection(manager, done.connection));
    nvx_http_connection_manager_release(manager);
    std::unique_lock<std::mutex> guard(done.lock);
    EXPECT_TRUE(done.cv.wait_for(guard, std::chrono::seconds(10), [&] { return done.shutdown > 0; }));
}

TEST(ProxyEnvironment, HttpsProxyWithoutVerificationSaysSoAndPortDefaults) {
    Net net;
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    ASSERT_NE(nullptr, ctx);
    nvx_tls_connection_options tls{};
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);
    nvx_http_proxy_env_settings settings{NVX_HTTP_PROXY_ENV_ENABLE, NVX_HTTP_PROXY_CONNECTION_LEGACY, nullptr};
    {
        ScopedEnv https_proxy("https_proxy", "https://127.0.0.1");
        ScopedEnv no_verify("NVX_PROXY_NO_VERIFY_PEER", "1");
        LevelLog log(NVX_LL_TRACE);
        Client client;
        ASSERT_EQ(0, client.Connect(&net, 8443, [&](nvx_http_client_connection_options *o) {
            o->tls_options = &tls;
            o->proxy_ev_settings = &settings;
        }));
        client.w.Wait([&] { return client.setup_calls > 0; });
        EXPECT_NE(0, client.setup_error);
        EXPECT_EQ(1u, log.Count(NVX_LL_WARN, "Peer verification is off for the https proxy \"127.0.0.1\""));
        /* No port in the URI: the scheme's port, never port 0. */
        EXPECT_EQ(1u, log.Count("through a tunnel via proxy \"127.0.0.1\""));
        EXPECT_GE(log.Count("new client channel to 127.0.0.1:443"), 1u);
        EXPECT_EQ(0u, log.Count("127.0.0.1:0"));
    }
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
}

}  // namespace

namespace {

TEST(ProxyRawChannel, TlsThroughTheTunnelNamesTheTarget) {
    SecDoubleInstall();
    SSLDoubleInstall(false);
    Peer origin({"alpn", "x"});
    Peer tunnel({"connect_proxy", std::to_string(origin.port()), "200"});
    Net net;
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    nvx_tls_connection_options tls{};
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);

    struct Result {
        std::mutex lock;
        std::condition_variable cv;
        int setups = 0;
        int error = -1;
        nvx_channel *channel = nullptr;
        bool shut = false;
    } result;
    nvx_socket_channel_bootstrap_options options{};
    options.bootstrap = net.client();
    options.host_name = "origin.test";
    options.port = origin.port();
    options.socket_options = &net.socket_options;
    options.tls_options = &tls;
    options.user_data = &result;
    options.setup_callback = [](nvx_client_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *r = static_cast<Result *>(user_data);
        std::lock_guard<std::mutex> guard(r->lock);
        r->setups++;
        r->error = error;
        r->channel = channel;
        r->cv.notify_all();
    };
    options.shutdown_callback = [](nvx_client_bootstrap *, int, nvx_channel *, void *user_data) {
        auto *r = static_cast<Result *>(user_data);
        std::lock_guard<std::mutex> guard(r->lock);
        r->shut = true;
        r->cv.notify_all();
    };
    nvx_http_proxy_options proxy = StrategyProxy(tunnel.port(), nullptr);
    EXPECT_EQ(0, nvx_http_proxy_new_socket_channel(&options, &proxy));
    {
        std::unique_lock<std::mutex> guard(result.lock);
        EXPECT_TRUE(result.cv.wait_for(guard, std::chrono::seconds(10), [&] { return result.setups > 0; }));
    }
    EXPECT_EQ(0, result.error);
    EXPECT_EQ("1 origin.test:" + std::to_string(origin.port()) + " -", tunnel.ReadLine());
    EXPECT_EQ(0u, origin.ReadLine().find("HELLO origin.test ")) << "the peer sees the target as server name";
    if (result.channel) {
        nvx_channel_shutdown(result.channel, 0);
        std::unique_lock<std::mutex> guard(result.lock);
        EXPECT_TRUE(result.cv.wait_for(guard, std::chrono::seconds(10), [&] { return result.shut; }));
    }
    EXPECT_EQ(1, result.setups);
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
}

}  // namespace

}  // namespace proxy_connection_test
