// A 100 MiB HTTP/1.1 download over 127.0.0.1 on one keep-alive connection: our client against a libcurl easy
// handle, both reading from the same peer in the same run (target: at least 1.0x). The peer is a thread with a
// blocking socket that writes the answer from memory in 1 MiB writes, so it outruns either client. Both clients
// count the body bytes in their body callback and keep nothing. The counters carry both rates and their ratio.

#include <nvx/common/allocator.h>
#include <nvx/http/connection.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both clients compare their byte count with kBodySize, so a short or overlong body counts as a
// failed download. 100u << 20 is 104857600 bytes, which Serve sends as 100 writes of kWriteSize
// (1048576 bytes).
constexpr size_t kBodySize = 100u << 20;
constexpr size_t kWriteSize = 1u << 20;

/* Answers every request head on every connection with a kBodySize body; one thread per connection. */
class BulkServer {
  public:
    // The listening socket must be ready and port_ filled in before the accept thread starts,
    // because AcceptLoop uses listen_fd_ at once and the benchmark reads port() as soon as the
    // constructor returns.
    BulkServer() : chunk_(kWriteSize, '\0') {
        // Fills the chunk with lowercase letters in a pattern that repeats every 26 bytes: i = 0,
        // 1, 2, 3, 4 give a, h, o, v, c. The clients only count bytes, so the content is not
        // checked.
        for (size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<char>('a' + (i * 7) % 26);
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero here, so the kernel picks a free port; getsockname below reads
        // back which one.
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        listen(listen_fd_, 16);
        socklen_t length = sizeof(address);
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        accept_thread_ = std::thread([this] { AcceptLoop(); });
    }
    // The order matters. Shutting down the listening socket wakes the blocked accept, and joining
    // that thread first means clients_ and threads_ can no longer grow. Shutting down each client
    // socket then unblocks a Serve thread stuck in read or write so it can be joined. Holding
    // lock_ during the joins cannot deadlock, since Serve never takes it.
    ~BulkServer() {
        shutdown(listen_fd_, SHUT_RDWR);
        accept_thread_.join();
        close(listen_fd_);
        std::lock_guard<std::mutex> guard(lock_);
        for (int fd : clients_) shutdown(fd, SHUT_RDWR);
        for (auto &t : threads_) t.join();
        // Descriptors are closed only after their threads have ended. Serve itself never closes
        // its fd, so a number in clients_ cannot be reused by another socket in the meantime.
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
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
        // Holds request bytes across reads, because a head may arrive in pieces: if one read ends
        // in "\r\n\r" and the next brings "\n", the end is found only in the joined text. Several
        // heads in one read are answered in order. Only heads are parsed, so requests must have no
        // body.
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
                    // std::min trims the last piece if kBodySize is not a multiple of kWriteSize;
                    // with the present values every piece is a full chunk.
                    if (!WriteAll(fd, chunk_.data(), std::min(kWriteSize, kBodySize - sent))) return;
                }
            }
        }
    }
    // A write may take only part of the data, so this loops until all of it is accepted. False
    // makes Serve give up the connection.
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
    // libcurl aborts the transfer if the callback returns anything but the number of bytes it was
    // given.
    return size * count;
}

/* libcurl's download rate in bytes per second over a connection made before the timing; 0 on failure. */
double CurlRate(CURL *curl) {
    size_t bytes = 0;
    // Set on every call because bytes is a local: the pointer from the previous call is no longer
    // valid.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    auto start = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(curl);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 104857600 bytes in 0.05 s give about 2.1e9 bytes per second.
    return rc == CURLE_OK && bytes == kBodySize ? bytes / seconds : 0;
}

struct Net {
    nvx_event_loop_group *group;
    nvx_host_resolver *resolver;
    nvx_client_bootstrap *client;
    nvx_socket_options socket_options{};
    // Built in dependency order: the libraries first, then the event loop group, the resolver that
    // uses the group, and the bootstrap that uses both.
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
        /* The caller's defaults: connect timeout only. */
        socket_options.type = NVX_SOCKET_STREAM;
        socket_options.domain = NVX_SOCKET_IPV4;
        socket_options.connect_timeout_ms = 3000;
    }
};

Net &TheNet() {
    static Net *net = new Net(); /* lives for the process: the loops end with it */
    return *net;
}

/* Our client on one HTTP/1.1 connection with the default options. */
class OurClient {
  public:
    // Blocks until on_setup has run on the loop thread. The callbacks get this as user_data, so
    // the object must stay at one address until on_shutdown.
    explicit OurClient(uint16_t port) {
        request_ = nvx_http_message_new_request(nvx_default_allocator());
        nvx_http_message_set_request_method(request_, nvx_byte_cursor_from_c_str("GET"));
        nvx_http_message_set_request_path(request_, nvx_byte_cursor_from_c_str("/big"));
        nvx_http_header host{nvx_byte_cursor_from_c_str("Host"), nvx_byte_cursor_from_c_str("127.0.0.1"), {}};
        nvx_http_message_add_header(request_, host);
        nvx_http_client_connection_options options{};
        options.record_size = sizeof(options);
        options.allocator = nvx_default_allocator();
        options.bootstrap = TheNet().client;
        options.host_name = nvx_byte_cursor_from_c_str("127.0.0.1");
        options.port = port;
        options.socket_options = &TheNet().socket_options;
        options.user_data = this;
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
        // If connect fails at once, there is nothing to wait for: connection_ stays null, ok() is
        // false and the destructor only releases the request.
        if (nvx_http_client_connect(&options)) {
            ready_ = true;
            return;
        }
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate covers the case where on_setup ran before this wait began.
        cv_.wait(guard, [&] { return ready_; });
    }
    ~OurClient() {
        if (connection_) {
            nvx_http_connection_release(connection_);
            std::unique_lock<std::mutex> guard(lock_);
            // on_shutdown still writes to this object, so destruction must wait for it after the
            // release.
            cv_.wait(guard, [&] { return closed_; });
        }
        nvx_http_message_release(request_);
    }
    bool ok() const { return connection_ != nullptr; }

    /* Bytes per second of one download; 0 on failure. */
    double Rate() {
        // No lock is needed for these resets: the previous call returned only after its
        // on_complete, so no callback is running.
        bytes_ = 0;
        error_ = -1;
        done_ = false;
        nvx_http_make_request_options options{};
        options.record_size = sizeof(options);
        options.request = request_;
        options.user_data = this;
        options.on_response_body = [](nvx_http_stream *, const nvx_byte_cursor *data, void *user_data) {
            static_cast<OurClient *>(user_data)->bytes_ += data->len;
            return 0;
        };
        options.on_complete = [](nvx_http_stream *, int error, void *user_data) {
            auto *self = static_cast<OurClient *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->error_ = error;
            self->done_ = true;
            self->cv_.notify_all();
        };
        auto start = std::chrono::steady_clock::now();
        nvx_http_stream *stream = nvx_http_connection_make_request(connection_, &options);
        if (!stream || nvx_http_stream_activate(stream)) {
            nvx_http_stream_release(stream);
            return 0;
        }
        {
            std::unique_lock<std::mutex> guard(lock_);
            cv_.wait(guard, [&] { return done_; });
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        nvx_http_stream_release(stream);
        // bytes_ is a plain size_t, yet reading it here is sound: on_complete set done_ under
        // lock_ after the last body callback, and the wait above saw it under the same lock.
        return error_ == 0 && bytes_ == kBodySize ? bytes_ / seconds : 0;
    }

  private:
    nvx_http_message *request_ = nullptr;
    nvx_http_connection *connection_ = nullptr;
    std::mutex lock_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool closed_ = false;
    bool done_ = false;
    int error_ = -1;
    size_t bytes_ = 0; /* written on the loop thread only while a download runs */
};

void BM_Http1Download100MiB(benchmark::State &state) {
    // The peer is declared before the client so that it is destroyed after it, once the client's
    // connection has shut down.
    BulkServer peer;
    OurClient ours(peer.port());
    CURL *curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/big";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBody);
    if (!ours.ok() || CurlRate(curl) == 0) { /* the first transfer also connects curl outside the timing */
        curl_easy_cleanup(curl);
        state.SkipWithError("connect or first download failed");
        return;
    }
    double ours_total = 0, curl_total = 0;
    for (auto _ : state) {
        double curl_rate = CurlRate(curl);
        double ours_rate = ours.Rate();
        if (curl_rate == 0 || ours_rate == 0) {
            state.SkipWithError("a download failed");
            break;
        }
        curl_total += curl_rate;
        ours_total += ours_rate;
    }
    curl_easy_cleanup(curl);
    // Without one good iteration there is nothing to average, and the ratio would divide by zero.
    if (curl_total == 0) return;
    state.counters["ours_MB_per_s"] = ours_total / state.iterations() / 1e6;
    state.counters["curl_MB_per_s"] = curl_total / state.iterations() / 1e6;
    // A ratio of sums, not a mean of ratios: curl at 1000 and 2000 against ours at 1000 and 1000
    // gives 2000 / 3000 = 0.67, not 0.75.
    state.counters["ratio"] = ours_total / curl_total;
}
BENCHMARK(BM_Http1Download100MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
