// HTTP/2 client throughput against nghttpd (plain text, prior knowledge) on 127.0.0.1, each beside a baseline
// measured in the same run against the same server:
//  - a 100 MiB download on one stream, our client against `curl --http2-prior-knowledge` (target: at least 1.0x).
//    curl announces a 32 MiB stream window; our client is measured with the same window (the target) and with
//    the protocol's default 65,535 bytes, beside `nghttp` which keeps that default window too (target: at least
//    1.0x of nghttp);
//  - 10,000 GETs of 1 KiB, 100 in flight on one connection, against `h2load -n 10000 -c 1 -m 100` (target: at
//    least 0.8x);
//  - a 16 MiB upload echoed back by `nghttpd --echo-upload`, our client with the caller's default socket options
//    (no-delay left to the system) beside our client with no-delay on (target: at least 0.9x);
//  - the 100 MiB download over TLS (h2 by ALPN, nghttpd with a certificate made by `openssl`), direct and through a
//    tinyproxy CONNECT tunnel, against `curl --http2` the same way (target: at least 1.0x). Both sides are timed
//    from the request on an open connection: curl's time before its transfer (connect, proxy, handshake) is
//    taken off its total.
// Peers run on one CPU of the process's mask and every client (curl, nghttp, h2load and our event loop) on another,
// so that each pair is compared across the same two CPUs.
// The counters carry both rates and their ratio; for the downloads, the median of the iterations' ratios (and
// their least and greatest).

#include <nvx/common/allocator.h>
#include <nvx/http/connection.h>
#include <nvx/http/private/h2_frames.h>
#include <nvx/http/proxy.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/stream.h>
#include <nvx/io/tls_channel_handler.h>

#include <benchmark/benchmark.h>

#include "bench_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bench_peers;

constexpr size_t kBigSize = 100u << 20;
constexpr size_t kSmallSize = 1024;
constexpr int kGets = 10000;
constexpr int kInFlight = 100;

/* nghttpd serving a temporary folder with /big (100 MiB) and /small (1 KiB). */
class Nghttpd {
  public:
    /* With a key and certificate it serves TLS and offers h2 by ALPN. */
    explicit Nghttpd(const std::string &key = "", const std::string &cert = "") {
        char dir_template[] = "/tmp/ombrel-h2-bench-XXXXXX";
        dir_ = mkdtemp(dir_template);
        std::string big(kBigSize, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
        std::ofstream(dir_ + "/big", std::ios::binary) << big;
        std::ofstream(dir_ + "/small", std::ios::binary) << big.substr(0, kSmallSize);
        port_ = FreePort();
        std::vector<std::string> args = {"nghttpd", "--echo-upload", "-d", dir_};
        if (key.empty()) args.push_back("--no-tls");
        args.push_back(std::to_string(port_));
        if (!key.empty()) {
            args.push_back(key);
            args.push_back(cert);
        }
        process_ = std::make_unique<ServerProcess>(OnCpu(ChooseCpus().peer, args), port_);
    }
    ~Nghttpd() {
        process_.reset();
        unlink((dir_ + "/big").c_str());
        unlink((dir_ + "/small").c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return process_->ok(); }
    uint16_t port() const { return port_; }
    std::string Url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  private:
    std::string dir_;
    uint16_t port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

/* curl's download rate in bytes per second, from its own transfer time; 0 on failure. */
double CurlDownloadRate(const Nghttpd &server) {
    int status = -1;
    std::string out = Run(OnCpu(ChooseCpus().client, {"curl", "--http2-prior-knowledge", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}",
                           server.Url("/big")}),
                          &status);
    double size = 0, seconds = 0;
    if (status != 0 || sscanf(out.c_str(), "%lf %lf", &size, &seconds) != 2 || size != kBigSize || seconds <= 0) return 0;
    return size / seconds;
}

/* nghttp's download rate with its default 65,535-byte windows, in bytes per second, from the request's own
 * "process" time (request start to response end) in its statistics; 0 on failure. */
double NghttpDownloadRate(const Nghttpd &server) {
    int status = -1;
    std::string out = Run(OnCpu(ChooseCpus().client, {"nghttp", "-ns", server.Url("/big")}), &status);
    auto line = out.rfind(" /big");
    if (status != 0 || line == std::string::npos) return 0;
    auto start = out.rfind('\n', line);
    std::istringstream fields(out.substr(start + 1, line - start - 1));
    std::string id, end, begin, process, code, size;
    fields >> id >> end >> begin >> process >> code >> size;
    if (code != "200" || size != "100M") return 0;
    double value = atof(process.c_str());
    double seconds = process.find("us") != std::string::npos   ? value / 1e6
                     : process.find("ms") != std::string::npos ? value / 1e3
                                                               : value;
    return seconds > 0 ? kBigSize / seconds : 0;
}

/* h2load's requests per second; 0 on failure or when any request failed. */
double H2loadRate(const Nghttpd &server) {
    int status = -1;
    std::string out = Run(OnCpu(ChooseCpus().client, {"h2load", "-n", std::to_string(kGets), "-c", "1", "-m",
                                                      std::to_string(kInFlight), server.Url("/small")}),
                          &status);
    auto finished = out.find("finished in");
    auto succeeded = out.find(std::to_string(kGets) + " succeeded");
    if (status != 0 || finished == std::string::npos || succeeded == std::string::npos) return 0;
    auto comma = out.find(", ", finished);
    return comma == std::string::npos ? 0 : atof(out.c_str() + comma + 2);
}

/* Loops, resolver and bootstrap for our side. */
struct Net {
    nvx_event_loop_group *group;
    nvx_host_resolver *resolver;
    nvx_client_bootstrap *client;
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

/* Our client on one prior-knowledge HTTP/2 connection. */
class OurClient {
  public:
    /* stream_window 0 keeps the protocol's default initial window. With tls, h2 comes by ALPN; with proxy, the
     * connection goes through its CONNECT tunnel. */
    OurClient(uint16_t port, uint32_t stream_window, const nvx_tls_connection_options *tls = nullptr,
              const nvx_http_proxy_options *proxy = nullptr, const nvx_socket_options *socket_options = nullptr) {
        nvx_http_client_connection_options options{};
        options.record_size = sizeof(options);
        options.allocator = nvx_default_allocator();
        options.bootstrap = TheNet().client;
        options.host_name = nvx_byte_cursor_from_c_str(tls ? "localhost" : "127.0.0.1");
        options.port = port;
        options.socket_options = socket_options ? socket_options : &TheNet().socket_options;
        options.prior_knowledge_http2 = tls == nullptr;
        options.tls_options = tls;
        options.proxy_options = proxy;
        nvx_http2_setting window{NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window};
        nvx_http2_connection_options h2{};
        if (stream_window) {
            h2.initial_settings = &window;
            h2.initial_settings_count = 1;
            options.http2_options = &h2;
        }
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
        if (tls) host_ = "localhost";
        if (nvx_http_client_connect(&options)) return;
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return ready_; });
    }
    ~OurClient() {
        if (!connection_) return;
        nvx_http_connection_release(connection_);
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return closed_; });
    }
    bool ok() const { return connection_ != nullptr; }

    /* `count` GETs of the path, `depth` in flight, the next made from on_complete; requests per second, and the
     * response body bytes received. With upload, one POST of it instead. */
    double Rate(const char *path, int count, int depth, size_t *body_bytes, const std::string *upload = nullptr) {
        request_ = nvx_http_message_new_request(nvx_default_allocator());
        nvx_http_message_set_request_method(request_, nvx_byte_cursor_from_c_str(upload ? "POST" : "GET"));
        nvx_http_message_set_request_path(request_, nvx_byte_cursor_from_c_str(path));
        nvx_http_header host{nvx_byte_cursor_from_c_str("Host"), nvx_byte_cursor_from_c_str(host_), {}};
        nvx_http_message_add_header(request_, host);
        nvx_input_stream *upload_stream = nullptr;
        const std::string length = upload ? std::to_string(upload->size()) : "";
        if (upload) {
            nvx_http_header content_length{nvx_byte_cursor_from_c_str("Content-Length"), nvx_byte_cursor_from_c_str(length.c_str()), {}};
            nvx_http_message_add_header(request_, content_length);
            upload_stream = nvx_input_stream_new_from_cursor(
                nvx_default_allocator(), nvx_byte_cursor_from_array(upload->data(), upload->size()));
            nvx_http_message_set_body_stream(request_, upload_stream);
        }
        remaining_ = count;
        outstanding_ = 0;
        failures_ = 0;
        body_bytes_ = 0;
        done_ = false;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < depth; ++i) Next();
        {
            std::unique_lock<std::mutex> guard(lock_);
            cv_.wait(guard, [&] { return done_; });
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        nvx_http_message_release(request_);
        nvx_input_stream_release(upload_stream);
        *body_bytes = body_bytes_;
        return failures_ ? 0 : count / seconds;
    }

  private:
    void Next() {
        if (remaining_.fetch_sub(1) <= 0) return;
        outstanding_++;
        nvx_http_make_request_options options{};
        options.record_size = sizeof(options);
        options.request = request_;
        options.user_data = this;
        options.on_response_body = [](nvx_http_stream *, const nvx_byte_cursor *data, void *user_data) {
            static_cast<OurClient *>(user_data)->body_bytes_ += data->len;
            return 0;
        };
        options.on_complete = [](nvx_http_stream *stream, int error, void *user_data) {
            auto *self = static_cast<OurClient *>(user_data);
            int status = 0;
            if (error || nvx_http_stream_get_incoming_response_status(stream, &status) || status != 200) self->failures_++;
            nvx_http_stream_release(stream);
            self->Next();
            if (--self->outstanding_ == 0) {
                std::lock_guard<std::mutex> guard(self->lock_);
                self->done_ = true;
                self->cv_.notify_all();
            }
        };
        nvx_http_stream *stream = nvx_http_connection_make_request(connection_, &options);
        if (!stream || nvx_http_stream_activate(stream)) {
            if (stream) nvx_http_stream_release(stream);
            failures_++;
            if (--outstanding_ == 0) {
                std::lock_guard<std::mutex> guard(lock_);
                done_ = true;
                cv_.notify_all();
            }
        }
    }

    nvx_http_message *request_ = nullptr;
    nvx_http_connection *connection_ = nullptr;
    const char *host_ = "127.0.0.1";
    std::mutex lock_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool closed_ = false;
    bool done_ = false;
    std::atomic<int> remaining_{0};
    std::atomic<int> outstanding_{0};
    std::atomic<int> failures_{0};
    std::atomic<size_t> body_bytes_{0};
};

void BM_Download100MiB(benchmark::State &state) {
    uint32_t stream_window = static_cast<uint32_t>(state.range(0));
    Nghttpd server;
    if (!server.ok()) {
        state.SkipWithError("nghttpd did not start");
        return;
    }
    OurClient ours(server.port(), stream_window);
    if (!ours.ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    /* The peer keeping the same window: curl with 32 MiB, nghttp with the default. */
    PinnedClient pinned(nvx_event_loop_group_get_loop_at(TheNet().group, 0));
    const bool default_window = stream_window == 0;
    RatioTally tally;
    for (auto _ : state) {
        double peer_rate = default_window ? NghttpDownloadRate(server) : CurlDownloadRate(server);
        size_t bytes = 0;
        double requests = ours.Rate("/big", 1, 1, &bytes);
        if (peer_rate == 0 || requests == 0 || bytes != kBigSize) {
            state.SkipWithError("a download failed");
            return;
        }
        tally.Add(requests * static_cast<double>(bytes), peer_rate);
    }
    tally.Report(state, "ours_MB_per_s", default_window ? "nghttp_MB_per_s" : "curl_MB_per_s");
}
BENCHMARK(BM_Download100MiB)->ArgName("stream_window")->Arg(32 << 20)->Arg(0)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TenThousandGets(benchmark::State &state) {
    Nghttpd server;
    if (!server.ok()) {
        state.SkipWithError("nghttpd did not start");
        return;
    }
    OurClient ours(server.port(), 0);
    if (!ours.ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    PinnedClient pinned(nvx_event_loop_group_get_loop_at(TheNet().group, 0));
    double ours_total = 0, h2load_total = 0;
    for (auto _ : state) {
        double h2load_rate = H2loadRate(server);
        size_t bytes = 0;
        double ours_rate = ours.Rate("/small", kGets, kInFlight, &bytes);
        if (h2load_rate == 0 || ours_rate == 0 || bytes != kGets * kSmallSize) {
            state.SkipWithError("a run failed");
            return;
        }
        h2load_total += h2load_rate;
        ours_total += ours_rate;
    }
    state.counters["ours_gets_per_s"] = ours_total / state.iterations();
    state.counters["h2load_gets_per_s"] = h2load_total / state.iterations();
    state.counters["ratio"] = ours_total / h2load_total;
}
BENCHMARK(BM_TenThousandGets)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload16MiB(benchmark::State &state) {
    Nghttpd server;
    if (!server.ok()) {
        state.SkipWithError("nghttpd did not start");
        return;
    }
    const std::string body(16u << 20, 'u');
    nvx_socket_options defaults = TheNet().socket_options;
    defaults.nodelay_setting = 0;
    OurClient caller_defaults(server.port(), 0, nullptr, nullptr, &defaults);
    OurClient nodelay(server.port(), 0);
    if (!caller_defaults.ok() || !nodelay.ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    PinnedClient pinned(nvx_event_loop_group_get_loop_at(TheNet().group, 0));
    double defaults_total = 0, nodelay_total = 0;
    for (auto _ : state) {
        size_t a = 0, b = 0;
        double with_defaults = caller_defaults.Rate("/echo", 1, 1, &a, &body);
        double with_nodelay = nodelay.Rate("/echo", 1, 1, &b, &body);
        if (with_defaults == 0 || with_nodelay == 0 || a != body.size() || b != body.size()) {
            state.SkipWithError("an upload failed");
            return;
        }
        defaults_total += with_defaults * static_cast<double>(body.size());
        nodelay_total += with_nodelay * static_cast<double>(body.size());
    }
    state.counters["defaults_MB_per_s"] = defaults_total / state.iterations() / 1e6;
    state.counters["nodelay_MB_per_s"] = nodelay_total / state.iterations() / 1e6;
    state.counters["ratio"] = defaults_total / nodelay_total;
}
BENCHMARK(BM_Upload16MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

/* curl's TLS h2 download rate, direct or through the proxy, timed from its transfer's start; 0 on failure. */
double CurlTlsDownloadRate(const std::string &folder, uint16_t port, uint16_t proxy_port) {
    std::vector<std::string> args = {"curl", "--http2", "-s", "-o", "/dev/null", "--cacert", folder + "/ca.pem",
                                     "-w", "%{size_download} %{time_total} %{time_pretransfer}"};
    if (proxy_port) {
        args.push_back("--proxy");
        args.push_back("http://127.0.0.1:" + std::to_string(proxy_port));
    } else {
        args.push_back("--resolve");
        args.push_back("localhost:" + std::to_string(port) + ":127.0.0.1");
    }
    args.push_back("https://localhost:" + std::to_string(port) + "/big");
    int status = -1;
    std::string out = Run(OnCpu(ChooseCpus().client, args), &status);
    double size = 0, total = 0, pretransfer = 0;
    if (status != 0 || sscanf(out.c_str(), "%lf %lf %lf", &size, &total, &pretransfer) != 3 || size != kBigSize ||
        total <= pretransfer) {
        return 0;
    }
    return size / (total - pretransfer);
}

void BM_TlsDownload100MiB(benchmark::State &state) {
    const bool through_proxy = state.range(0) != 0;
    const std::string folder = MakeCertificate();
    if (folder.empty()) {
        state.SkipWithError("openssl could not make the certificate");
        return;
    }
    {
        Nghttpd server(folder + "/server.key", folder + "/server.pem");
        Tinyproxy proxy(folder, server.port());
        if (!server.ok() || !proxy.ok()) {
            state.SkipWithError("nghttpd or tinyproxy did not start");
        } else {
            TheNet();
            OurTls tls(folder, "h2", proxy.port());
            {
                /* curl announces a 32 MiB stream window: ours does the same. */
                OurClient ours(server.port(), 32u << 20, &tls.connection, through_proxy ? &tls.proxy : nullptr);
                PinnedClient pinned(nvx_event_loop_group_get_loop_at(TheNet().group, 0));
                RatioTally tally;
                for (auto _ : state) {
                    double curl_rate = CurlTlsDownloadRate(folder, server.port(), through_proxy ? proxy.port() : 0);
                    size_t bytes = 0;
                    double requests = ours.ok() ? ours.Rate("/big", 1, 1, &bytes) : 0;
                    if (curl_rate == 0 || requests == 0 || bytes != kBigSize) {
                        state.SkipWithError("a download failed");
                        break;
                    }
                    tally.Add(requests * static_cast<double>(bytes), curl_rate);
                }
                tally.Report(state, "ours_MB_per_s", "curl_MB_per_s");
            }
        }
    }
    int status = -1;
    Run({"/bin/rm", "-rf", folder}, &status);
}
BENCHMARK(BM_TlsDownload100MiB)->ArgName("through_proxy")->Arg(0)->Arg(1)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
