// Keep-alive GETs with 64-byte answers over 127.0.0.1, each measured beside a baseline in the same run:
//  - our client, the next GET made in on_complete, against a libcurl easy-handle loop, both talking to a small
//    epoll HTTP/1.1 server (target: at least 0.8x); and with 16 GETs pipelined (reported);
//  - our server against that epoll server, both driven by the libcurl loop (target: at least 0.8x);
//  - a 100 MiB download on one keep-alive connection, our client against a libcurl easy handle, both reading
//    from a peer thread that writes the answer from memory in 1 MiB writes (target: at least 1.0x). Both count
//    the body bytes in their body callback and keep nothing. Ours runs without flow control and with a 256 KiB
//    manual window that its body callback gives back, as a stream reader does;
//  - the same download over TLS (a python ssl peer, tls_bulk_server.py, with a certificate made by `openssl`),
//    direct and through a tinyproxy CONNECT tunnel, our client against libcurl the same way (target: at least
//    1.0x). Both connect, tunnel and shake hands before the timing.
// Each download iteration runs curl, then ours, both reading on one CPU of the process's mask while the peer's
// sending thread (or process) runs on another. The counters carry both rates and their ratio; for the
// downloads, the median of the iterations' ratios (and their least and greatest).

#include <nvx/common/allocator.h>
#include <nvx/http/connection.h>
#include <nvx/http/server.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/stream.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "bench_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* 38 bytes of head and 26 of body. */
const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\nabcdefghijklmnopqrstuvwxyz";

/* A listening socket on 127.0.0.1 with an ephemeral port (written to *port). */
int ListenOnLoopback(int type, int backlog, uint16_t *port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    listen(fd, backlog);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

/* The baseline peer: one thread, epoll, answers every request head with kAnswer, keeps connections open. */
class EpollServer {
  public:
    EpollServer() {
        listen_fd_ = ListenOnLoopback(SOCK_STREAM | SOCK_NONBLOCK, 128, &port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~EpollServer() {
        stop_ = true; /* seen within one epoll wait */
        thread_.join();
        close(listen_fd_);
    }
    uint16_t port() const { return port_; }

  private:
    void Run() {
        int epoll_fd = epoll_create1(0);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listen_fd_;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd_, &event);
        std::vector<std::string> pending(65536);
        epoll_event events[64];
        while (!stop_) {
            int count = epoll_wait(epoll_fd, events, 64, 100);
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                if (fd == listen_fd_) {
                    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK);
                    if (client >= 0) {
                        int one = 1;
                        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                        epoll_event client_event{};
                        client_event.events = EPOLLIN;
                        client_event.data.fd = client;
                        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, client, &client_event);
                        pending[client].clear();
                    }
                    continue;
                }
                char buffer[65536];
                ssize_t n = read(fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    continue;
                }
                std::string &data = pending[fd];
                data.append(buffer, static_cast<size_t>(n));
                std::string out;
                size_t end;
                while ((end = data.find("\r\n\r\n")) != std::string::npos) {
                    data.erase(0, end + 4);
                    out.append(kAnswer, sizeof(kAnswer) - 1);
                }
                if (!out.empty()) {
                    (void)!write(fd, out.data(), out.size());
                }
            }
        }
        close(epoll_fd);
    }
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr size_t kBodySize = 100u << 20;
constexpr size_t kWriteSize = 1u << 20;

/* Answers every request head on every connection with a kBodySize body; one thread per connection. */
class BulkServer {
  public:
    BulkServer() : chunk_(kWriteSize, '\0') {
        for (size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<char>('a' + (i * 7) % 26);
        listen_fd_ = ListenOnLoopback(SOCK_STREAM, 16, &port_);
        accept_thread_ = std::thread([this] { AcceptLoop(); });
    }
    ~BulkServer() {
        shutdown(listen_fd_, SHUT_RDWR);
        accept_thread_.join();
        close(listen_fd_);
        std::lock_guard<std::mutex> guard(lock_);
        for (int fd : clients_) shutdown(fd, SHUT_RDWR);
        for (auto &t : threads_) t.join();
        for (int fd : clients_) close(fd);
    }
    uint16_t port() const { return port_; }

  private:
    void AcceptLoop() {
        for (;;) {
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard<std::mutex> guard(lock_);
            clients_.push_back(fd);
            threads_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        bench_peers::PinThisThread(bench_peers::ChooseCpus().peer);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) return;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (!WriteAll(fd, head.data(), head.size())) return;
                for (size_t sent = 0; sent < kBodySize; sent += kWriteSize) {
                    if (!WriteAll(fd, chunk_.data(), std::min(kWriteSize, kBodySize - sent))) return;
                }
            }
        }
    }
    static bool WriteAll(int fd, const char *data, size_t size) {
        while (size > 0) {
            ssize_t n = write(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    std::string chunk_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread accept_thread_;
    std::mutex lock_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
};

size_t CountBody(char *, size_t size, size_t count, void *user_data) {
    *static_cast<size_t *>(user_data) += size * count;
    return size * count;
}

/* libcurl's download rate in bytes per second over a connection made before the timing; 0 on failure. */
double CurlDownloadRate(CURL *curl) {
    size_t bytes = 0;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    auto start = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(curl);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == CURLE_OK && bytes == kBodySize ? bytes / seconds : 0;
}

size_t Discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

/* GETs per second of a libcurl easy handle reused for `count` requests. */
double CurlRate(uint16_t port, int count) {
    CURL *curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_perform(curl); /* connect outside the timing */
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        curl_easy_perform(curl);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(curl);
    return count / seconds;
}

/* Loops, resolver, bootstraps for our side. */
struct Net {
    nvx_event_loop_group *group;
    nvx_host_resolver *resolver;
    nvx_client_bootstrap *client;
    nvx_server_bootstrap *server;
    nvx_socket_options socket_options{};
    Net() {
        nvx_io_library_init(nvx_default_allocator());
        nvx_http_library_init(nvx_default_allocator());
        group = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, nullptr);
        nvx_host_resolver_default_options resolver_options{};
        resolver_options.max_entries = 4;
        resolver_options.el_group = group;
        resolver = nvx_host_resolver_new_default(nvx_default_allocator(), &resolver_options);
        nvx_client_bootstrap_options options{};
        options.event_loop_group = group;
        options.host_resolver = resolver;
        client = nvx_client_bootstrap_new(nvx_default_allocator(), &options);
        server = nvx_server_bootstrap_new(nvx_default_allocator(), group);
        socket_options.type = NVX_SOCKET_STREAM;
        socket_options.domain = NVX_SOCKET_IPV4;
        socket_options.connect_timeout_ms = 3000;
        socket_options.nodelay_setting = 1;
    }
};

Net &TheNet() {
    static Net *net = new Net(); /* lives for the process: the loops end with it */
    return *net;
}

/* Our client: `count` GETs, `depth` in flight, each next one made from on_complete on the loop thread. */
class OurClient {
  public:
    /* manual_window 0: no flow control; else the connection's window, reopened by each body callback. */
    /* With tls, the connection is HTTP/1.1 over TLS to localhost; with proxy, through its CONNECT tunnel. */
    explicit OurClient(uint16_t port, const char *path = "/x", size_t manual_window = 0,
                       const nvx_tls_connection_options *tls = nullptr, const nvx_http_proxy_options *proxy = nullptr)
        : manual_window_(manual_window) {
        request_ = nvx_http_message_new_request(nvx_default_allocator());
        nvx_http_message_set_request_method(request_, nvx_byte_cursor_from_c_str("GET"));
        nvx_http_message_set_request_path(request_, nvx_byte_cursor_from_c_str(path));
        const char *host_name = tls ? "localhost" : "127.0.0.1";
        nvx_http_header host{nvx_byte_cursor_from_c_str("Host"), nvx_byte_cursor_from_c_str(host_name), {}};
        nvx_http_message_add_header(request_, host);
        nvx_http_client_connection_options options{};
        options.record_size = sizeof(options);
        options.allocator = nvx_default_allocator();
        options.bootstrap = TheNet().client;
        options.host_name = nvx_byte_cursor_from_c_str(host_name);
        options.port = port;
        options.socket_options = &TheNet().socket_options;
        options.tls_options = tls;
        options.proxy_options = proxy;
        options.user_data = this;
        options.manual_window_management = manual_window != 0;
        options.initial_window_size = manual_window;
        options.on_setup = [](nvx_http_connection *connection, int, void *user_data) {
            auto *self = static_cast<OurClient *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->connection_ = connection;
            self->ready_ = true;
            self->cv_.notify_all();
        };
        options.on_shutdown = [](nvx_http_connection *, int, void *user_data) {
            auto *self = static_cast<OurClient *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->closed_ = true;
            self->cv_.notify_all();
        };
        if (nvx_http_client_connect(&options)) {
            return;
        }
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return ready_; });
    }
    ~OurClient() {
        if (connection_ == nullptr) {
            nvx_http_message_release(request_);
            return;
        }
        nvx_http_connection_release(connection_);
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return closed_; });
        guard.unlock();
        nvx_http_message_release(request_);
    }
    bool ok() const { return connection_ != nullptr; }

    /* Requests per second; body_bytes() then tells how much body came, failed() whether any request failed. */
    double Rate(int count, int depth) {
        remaining_ = count;
        outstanding_ = 0;
        body_bytes_ = 0;
        failures_ = 0;
        done_ = false;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < depth; ++i) {
            Next();
        }
        {
            std::unique_lock<std::mutex> guard(lock_);
            cv_.wait(guard, [&] { return done_; });
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return count / seconds;
    }

  private:
    void Next() {
        if (remaining_.fetch_sub(1) <= 0) {
            return;
        }
        outstanding_++;
        nvx_http_make_request_options options{};
        options.record_size = sizeof(options);
        options.request = request_;
        options.user_data = this;
        options.on_response_body = [](nvx_http_stream *stream, const nvx_byte_cursor *data, void *user_data) {
            auto *self = static_cast<OurClient *>(user_data);
            self->body_bytes_ += data->len;
            if (self->manual_window_) nvx_http_stream_update_window(stream, data->len);
            return 0;
        };
        options.on_complete = [](nvx_http_stream *stream, int error, void *user_data) {
            auto *self = static_cast<OurClient *>(user_data);
            self->failures_ += error != 0;
            nvx_http_stream_release(stream);
            self->Next();
            if (--self->outstanding_ == 0) {
                std::lock_guard<std::mutex> guard(self->lock_);
                self->done_ = true;
                self->cv_.notify_all();
            }
        };
        nvx_http_stream *stream = nvx_http_connection_make_request(connection_, &options);
        nvx_http_stream_activate(stream);
    }

    nvx_http_message *request_;
    size_t manual_window_;
    nvx_http_connection *connection_ = nullptr;
    std::mutex lock_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool closed_ = false;
    bool done_ = false;
    std::atomic<int> remaining_{0};
    std::atomic<int> outstanding_{0};
    std::atomic<size_t> body_bytes_{0};
    std::atomic<int> failures_{0};

  public:
    size_t body_bytes() const { return body_bytes_; }
    bool failed() const { return failures_ != 0; }
};

/* Our server answering every request with the same 64 bytes as the epoll server. */
class OurServer {
  public:
    OurServer() {
        nvx_socket_endpoint endpoint{};
        strcpy(endpoint.address, "127.0.0.1");
        nvx_http_server_options options{};
        options.record_size = sizeof(options);
        options.allocator = nvx_default_allocator();
        options.bootstrap = TheNet().server;
        options.endpoint = &endpoint;
        options.socket_options = &TheNet().socket_options;
        options.server_user_data = this;
        options.on_incoming_connection = [](nvx_http_server *, nvx_http_connection *connection, int, void *user_data) {
            if (!connection) {
                return;
            }
            nvx_http_server_connection_options configure{};
            configure.record_size = sizeof(configure);
            configure.connection_user_data = user_data;
            configure.on_incoming_request = OnRequest;
            nvx_http_connection_configure_server(connection, &configure);
        };
        options.on_destroy_complete = [](void *user_data) {
            auto *self = static_cast<OurServer *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->gone_ = true;
            self->cv_.notify_all();
        };
        server_ = nvx_http_server_new(&options);
        port_ = static_cast<uint16_t>(nvx_http_server_get_listener_endpoint(server_)->port);
    }
    ~OurServer() {
        nvx_http_server_release(server_);
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return gone_; });
    }
    uint16_t port() const { return port_; }

  private:
    struct Answer {
        nvx_http_message *response;
        nvx_input_stream *body;
    };
    static nvx_http_stream *OnRequest(nvx_http_connection *connection, void *) {
        nvx_http_request_handler_options options{};
        options.record_size = sizeof(options);
        options.server_connection = connection;
        options.user_data = new Answer{nullptr, nullptr};
        options.on_request_done = [](nvx_http_stream *stream, void *user_data) {
            auto *answer = static_cast<Answer *>(user_data);
            answer->response = nvx_http_message_new_response(nvx_default_allocator());
            nvx_http_message_set_response_status(answer->response, 200);
            nvx_http_header length{nvx_byte_cursor_from_c_str("Content-Length"), nvx_byte_cursor_from_c_str("26"), {}};
            nvx_http_message_add_header(answer->response, length);
            answer->body = nvx_input_stream_new_from_cursor(nvx_default_allocator(),
                                                            nvx_byte_cursor_from_c_str("abcdefghijklmnopqrstuvwxyz"));
            nvx_http_message_set_body_stream(answer->response, answer->body);
            return nvx_http_stream_send_response(stream, answer->response);
        };
        options.on_complete = [](nvx_http_stream *stream, int, void *) { nvx_http_stream_release(stream); };
        options.on_destroy = [](void *user_data) {
            auto *answer = static_cast<Answer *>(user_data);
            nvx_http_message_release(answer->response);
            nvx_input_stream_release(answer->body);
            delete answer;
        };
        return nvx_http_stream_new_server_request_handler(&options);
    }
    nvx_http_server *server_ = nullptr;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable cv_;
    bool gone_ = false;
};

constexpr int kBatch = 2000;

void BM_ClientGets(benchmark::State &state) {
    int depth = static_cast<int>(state.range(0));
    EpollServer peer;
    OurClient ours(peer.port());
    if (!ours.ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    double ours_total = 0, curl_total = 0;
    for (auto _ : state) {
        curl_total += CurlRate(peer.port(), kBatch);
        ours_total += ours.Rate(kBatch, depth);
    }
    state.counters["ours_gets_per_s"] = ours_total / state.iterations();
    state.counters["curl_gets_per_s"] = curl_total / state.iterations();
    state.counters["ratio"] = ours_total / curl_total;
}
BENCHMARK(BM_ClientGets)->Arg(1)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerUnderCurl(benchmark::State &state) {
    EpollServer peer;
    OurServer ours;
    double ours_total = 0, epoll_total = 0;
    for (auto _ : state) {
        epoll_total += CurlRate(peer.port(), kBatch);
        ours_total += CurlRate(ours.port(), kBatch);
    }
    state.counters["ours_gets_per_s"] = ours_total / state.iterations();
    state.counters["epoll_server_gets_per_s"] = epoll_total / state.iterations();
    state.counters["ratio"] = ours_total / epoll_total;
}
BENCHMARK(BM_ServerUnderCurl)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Runs curl then ours for each iteration and reports both rates and the median ratio. Both read on the same CPU,
 * the peer's sending thread pinned to another. */
void MeasureDownloads(benchmark::State &state, CURL *curl, OurClient &ours) {
    bench_peers::PinnedClient pinned(nvx_event_loop_group_get_loop_at(TheNet().group, 0));
    /* One untimed download each first: a connection's receive buffer grows with its first transfers (the kernel
     * sizes it by how fast the reader drained it), and curl's first one also connects it. */
    if (CurlDownloadRate(curl) == 0 || ours.Rate(1, 1) == 0 || ours.failed() || ours.body_bytes() != kBodySize) {
        state.SkipWithError("a warm-up download failed");
        return;
    }
    bench_peers::RatioTally tally;
    for (auto _ : state) {
        double curl_rate = CurlDownloadRate(curl);
        double ours_rate = ours.Rate(1, 1) * static_cast<double>(ours.body_bytes());
        if (curl_rate == 0 || ours.failed() || ours.body_bytes() != kBodySize) {
            state.SkipWithError("a download failed");
            return;
        }
        tally.Add(ours_rate, curl_rate);
    }
    tally.Report(state, "ours_MB_per_s", "curl_MB_per_s");
}

void BM_Http1Download100MiB(benchmark::State &state) {
    BulkServer peer;
    OurClient ours(peer.port(), "/big", static_cast<size_t>(state.range(0)));
    CURL *curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/big";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBody);
    if (!ours.ok()) {
        state.SkipWithError("connect failed");
    } else {
        MeasureDownloads(state, curl, ours);
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_Http1Download100MiB)->ArgName("manual_window")->Arg(0)->Arg(256 << 10)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

/* tls_bulk_server.py on a free port with the certificate in folder, serving kBodySize bodies. */
class TlsBulkServer {
  public:
    explicit TlsBulkServer(const std::string &folder) : port_(bench_peers::FreePort()) {
        const std::vector<std::string> args = bench_peers::OnCpu(
            bench_peers::ChooseCpus().peer,
            {"python3", OMBREL_SOURCE_DIR "/bench/crt/nvx-c-http/tls_bulk_server.py", std::to_string(port_),
             folder + "/server.pem", folder + "/server.key", std::to_string(kBodySize)});
        process_ = std::make_unique<bench_peers::ServerProcess>(args, port_);
    }
    bool ok() const { return process_->ok(); }
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    std::unique_ptr<bench_peers::ServerProcess> process_;
};

void BM_Http1TlsDownload100MiB(benchmark::State &state) {
    const bool through_proxy = state.range(0) != 0;
    const std::string folder = bench_peers::MakeCertificate();
    if (folder.empty()) {
        state.SkipWithError("openssl could not make the certificate");
        return;
    }
    {
        TlsBulkServer peer(folder);
        bench_peers::Tinyproxy proxy(folder, peer.port());
        if (!peer.ok() || !proxy.ok()) {
            state.SkipWithError("the TLS peer or tinyproxy did not start");
        } else {
            TheNet();
            bench_peers::OurTls tls(folder, nullptr, proxy.port());
            {
                OurClient ours(peer.port(), "/big", 0, &tls.connection, through_proxy ? &tls.proxy : nullptr);
                CURL *curl = curl_easy_init();
                const std::string url = "https://localhost:" + std::to_string(peer.port()) + "/big";
                const std::string ca = folder + "/ca.pem";
                const std::string resolve_entry = "localhost:" + std::to_string(peer.port()) + ":127.0.0.1";
                const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
                curl_slist *resolve = curl_slist_append(nullptr, resolve_entry.c_str());
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
                curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
                curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
                curl_easy_setopt(curl, CURLOPT_PROXY, through_proxy ? proxy_url.c_str() : "");
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBody);
                if (!ours.ok()) {
                    state.SkipWithError("connect failed");
                } else {
                    MeasureDownloads(state, curl, ours);
                }
                curl_easy_cleanup(curl);
                curl_slist_free_all(resolve);
            }
        }
    }
    int status = -1;
    bench_peers::Run({"/bin/rm", "-rf", folder}, &status);
}
BENCHMARK(BM_Http1TlsDownload100MiB)->ArgName("through_proxy")->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
