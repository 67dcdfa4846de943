#pragma once

#include <nvx/common/allocator.h>
#include <nvx/common/logging.h>
#include <nvx/http/connection.h>
#include <nvx/http/server.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/stream.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../support/TestHelpers.h"

namespace conn_test {

/* Collects log lines with their levels from every thread while installed. */
class LevelLog {
  public:
    explicit LevelLog(nvx_log_level level = NVX_LL_TRACE);
    ~LevelLog();
    size_t Count(const std::string &needle) const;
    size_t Count(nvx_log_level level, const std::string &needle) const;
    bool WaitFor(const std::string &needle, int timeout_ms = 5000) const;
    std::vector<std::string> Matching(const std::string &needle) const;

    static int Log(nvx_logger *logger, nvx_log_level level, nvx_log_subject_t subject, const char *format, ...);
    static nvx_log_level GetLevel(nvx_logger *logger, nvx_log_subject_t subject);
    static void CleanUp(nvx_logger *logger);
    /* Installs the program's one logger; tests call it (through Net) before any loop runs. */
    static void EnsureInstalled();

  private:
    nvx_log_level level_;
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    std::vector<std::pair<nvx_log_level, std::string>> lines_;
};

/* A python3 peer of peers/http_peer.py: prints its port first, then lines the test reads. */
class Peer {
  public:
    explicit Peer(const std::vector<std::string> &args);
    ~Peer();
    uint32_t port() const { return port_; }
    std::string ReadLine();
    /* A line to the peer's standard input. */
    void Send(const std::string &line);

  private:
    int pid_ = -1;
    int to_child_ = -1;
    FILE *from_child_ = nullptr;
    uint32_t port_ = 0;
};

/* Runs a command (no shell), returns its standard output and exit status. */
std::string RunCommand(const std::vector<std::string> &argv, int *exit_status);

/* A test CA (ca.pem, ca.key) and a localhost certificate it signed (server.pem, server.key), made by the openssl
 * command in a new temporary folder; the folder, or "" when openssl failed. */
std::string MakeLocalhostCertificate();
using test_support::ReadFile;

std::string Sha256Hex(const std::string &bytes);
std::string Pattern(size_t size);

/* Waits for a condition under a mutex, up to a generous limit. */
class Waiter {
  public:
    template <typename Pred>
    bool Wait(Pred pred, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, std::chrono::milliseconds(timeout_ms), pred);
    }
    void Notify() { cv.notify_all(); }
    std::mutex lock;
    std::condition_variable cv;
};

/* Loop group, resolver, client and server bootstraps; everything ended at scope end. */
class Net {
  public:
    explicit Net(uint16_t loops = 1);
    ~Net();
    nvx_client_bootstrap *client() const { return client_; }
    nvx_server_bootstrap *server() const { return server_; }
    nvx_event_loop_group *group() const { return group_; }
    nvx_socket_options socket_options;

  private:
    Waiter waiter_;
    int gone_ = 0;
    nvx_shutdown_callback_options group_shutdown_{};
    nvx_shutdown_callback_options resolver_shutdown_{};
    nvx_event_loop_group *group_ = nullptr;
    nvx_host_resolver *resolver_ = nullptr;
    nvx_client_bootstrap *client_ = nullptr;
    nvx_server_bootstrap *server_ = nullptr;
};

/* One client connect and its callbacks. */
struct Client {
    Waiter w;
    int setup_calls = 0;
    int setup_error = -1;
    nvx_http_connection *connection = nullptr;
    int shutdown_calls = 0;
    int shutdown_error = -1;

    nvx_http_client_connection_options Options(Net *net, uint32_t port);
    int Connect(Net *net, uint32_t port, const std::function<void(nvx_http_client_connection_options *)> &tweak = {});
    /* Connects and waits for set-up; the connection or null. */
    nvx_http_connection *Open(Net *net, uint32_t port, const std::function<void(nvx_http_client_connection_options *)> &tweak = {});
    int WaitShutdown();
    /* Releases the connection (if held) and waits for the channel's end. */
    void Close();
};

/* A peer, the network and one client connected to it: what most connection tests begin with. */
struct Session {
    Peer peer;
    Net net;
    Client client;
    nvx_http_connection *connection;
    explicit Session(const std::vector<std::string> &peer_args,
                     const std::function<void(nvx_http_client_connection_options *)> &tweak = {})
        : peer(peer_args), connection(client.Open(&net, peer.port(), tweak)) {}
};

/* One request and everything its callbacks reported. */
struct Exchange {
    Waiter w;
    nvx_http_message *request = nullptr;
    nvx_http_stream *stream = nullptr;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<int> header_blocks;
    std::string body;
    int status = -1;
    int complete_calls = 0;
    int complete_error = -1;
    int complete_order = -1;
    size_t window_at_body_limit = 0;
    std::function<void(Exchange *)> on_complete_hook;

    Exchange(const std::string &method, const std::string &path, const std::vector<std::pair<std::string, std::string>> &extra = {});
    ~Exchange();
    nvx_http_make_request_options Options();
    /* Makes the stream and activates it; the activation result. */
    int Start(nvx_http_connection *connection, const std::function<void(nvx_http_make_request_options *)> &tweak = {});
    int WaitComplete(int timeout_ms = 10000);
    std::string Header(const std::string &name) const;
    void SetBody(const std::string &bytes);
    /* Gives the user's stream reference back (the stream holds the connection until then). */
    void Release() {
        nvx_http_stream_release(stream);
        stream = nullptr;
    }

  private:
    std::string body_source_;
    nvx_input_stream *body_stream_ = nullptr;
};

/* The order in which streams completed, across a test. */
extern std::atomic<int> g_completion_counter;

/* A port on 127.0.0.1 that nothing listened on a moment ago. */
uint32_t FreePort();

}  // namespace conn_test
