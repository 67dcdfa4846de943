// The vrix TLS channel handler against `openssl s_server` on this machine (TLS 1.3, TLS_AES_128_GCM_SHA256):
// - a 64 MiB download through a client bootstrap channel, against `openssl s_client` fetching the same file
//   from the same server (bytes per second of the pair; target: vrix at least the s_client rate);
// - new handshakes per second, against `openssl s_time -new` on the same server (target: at least 1.0x).
// The back end is chosen once per process, so main sets the selecting variable before anything starts.

#include <benchmark/benchmark.h>

#include <nvx/common/string.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/io.h>
#include <nvx/io/tls_channel_handler.h>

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kFileSize = 64u << 20;
const char *kSuite = "TLS_AES_128_GCM_SHA256";

std::string Shell(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

bool PortOpen(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return open;
}

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

/* A test CA, a server certificate for localhost, the 64 MiB file, and s_server serving the folder. */
class Server {
  public:
    static Server &Get() {
        static Server *server = [] {
            s_instance = new Server;
            /* The server and its 64 MiB folder go when the program ends. */
            atexit([] { delete s_instance; });
            return s_instance;
        }();
        return *server;
    }
    bool ready = false;
    std::string dir;
    std::string ca;
    uint16_t port = 0;

    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir.empty()) {
            (void)system(("rm -rf " + dir).c_str());
        }
    }

  private:
    static Server *s_instance;
    Server() {
        char folder[] = "/tmp/ombrel-vrix-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        dir = folder;
        std::string make =
            "cd " + dir +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
            " -subj /CN=BenchCA -days 2"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
            " -subj /CN=localhost"
            " && printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext.cnf"
            " && head -c " +
            std::to_string(kFileSize) + " /dev/urandom > big.bin && printf 'GET /big.bin HTTP/1.0\\r\\n\\r\\n' > get.txt";
        if (system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) {
            return;
        }
        std::ifstream in(dir + "/ca.pem");
        std::stringstream text;
        text << in.rdbuf();
        ca = text.str();
        port = FreePort();
        std::string accept = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {"openssl", "s_server", "-accept", accept, "-cert", dir + "/server.pem",
                                         "-key", dir + "/server.key", "-WWW", "-tls1_3", "-ciphersuites", kSuite,
                                         "-quiet", "-no_ticket"};
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            return;
        }
        for (int i = 0; i < 500 && !PortOpen(port); ++i) {
            usleep(10000);
        }
        ready = PortOpen(port);
    }
    pid_t pid_ = -1;
};

Server *Server::s_instance = nullptr;

/* The last handler of a bench channel: counts what arrives and keeps its window open. */
struct Counter {
    nvx_channel_handler handler{};
    nvx_channel_slot *slot = nullptr;
    std::atomic<size_t> bytes{0};
    static nvx_channel_handler_vtable vtable;
    Counter() {
        handler.vtable = &vtable;
        handler.alloc = nvx_default_allocator();
        handler.impl = this;
    }
};

nvx_channel_handler_vtable Counter::vtable = {
    [](nvx_channel_handler *h, nvx_channel_slot *slot, nvx_io_message *message) {
        size_t len = message->message_data.len;
        static_cast<Counter *>(h->impl)->bytes += len;
        nvx_mem_release(message->allocator, message);
        nvx_channel_slot_increment_read_window(slot, len);
        return 0;
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_io_message *message) {
        return nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE);
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, size_t size) {
        return nvx_channel_slot_increment_read_window(slot, size);
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_channel_direction dir, int error, bool immediately) {
        return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
    },
    [](nvx_channel_handler *) { return size_t{256 * 1024}; },
    [](nvx_channel_handler *) { return size_t{0}; },
    [](nvx_channel_handler *) {},
    nullptr,
    nullptr,
    nullptr,
};

/* One client connection: optionally sends the GET once set up; reports set-up and shutdown. */
struct Connection {
    std::mutex lock;
    std::condition_variable cv;
    bool setup_done = false, shutdown_done = false;
    int setup_error = -1;
    bool download = false;
    nvx_channel *channel = nullptr;
    Counter counter;

    static void OnSetup(nvx_client_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *self = static_cast<Connection *>(user_data);
        if (error == 0) {
            if (self->download) {
                nvx_channel_slot *slot = nvx_channel_slot_new(channel);
                nvx_channel_slot_insert_end(channel, slot);
                nvx_channel_slot_set_handler(slot, &self->counter.handler);
                self->counter.slot = slot;
                const char request[] = "GET /big.bin HTTP/1.0\r\n\r\n";
                nvx_io_message *message =
                    nvx_channel_acquire_message_from_pool(channel, NVX_IO_MESSAGE_APPLICATION_DATA, sizeof(request) - 1);
                nvx_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t *>(request), sizeof(request) - 1);
                if (nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE) != 0) {
                    nvx_mem_release(message->allocator, message);
                }
            } else {
                nvx_channel_shutdown(channel, 0);
            }
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->setup_done = true;
        self->setup_error = error;
        self->channel = channel;
        self->cv.notify_all();
    }
    static void OnShutdown(nvx_client_bootstrap *, int, nvx_channel *, void *user_data) {
        auto *self = static_cast<Connection *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->shutdown_done = true;
        self->cv.notify_all();
    }
    /* The set-up error; waits for the channel's end as well when it was set up. */
    int Wait() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return setup_done; });
        if (setup_error == 0) {
            cv.wait(guard, [&] { return shutdown_done; });
        }
        return setup_error;
    }
};

/* A loop group, a resolver, a bootstrap and a vrix client context trusting the bench CA. */
class Client {
  public:
    Client() {
        nvx_io_library_init(nvx_default_allocator());
        group_ = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, nullptr);
        nvx_host_resolver_default_options resolver_options{};
        resolver_options.max_entries = 4;
        resolver_options.el_group = group_;
        resolver_ = nvx_host_resolver_new_default(nvx_default_allocator(), &resolver_options);
        nvx_client_bootstrap_options options{};
        options.event_loop_group = group_;
        options.host_resolver = resolver_;
        bootstrap_ = nvx_client_bootstrap_new(nvx_default_allocator(), &options);
        nvx_tls_ctx_options_init_default_client(&ctx_options_, nvx_default_allocator());
        const std::string &ca = Server::Get().ca;
        nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_array(ca.data(), ca.size());
        nvx_tls_ctx_options_override_default_trust_store(&ctx_options_, &ca_cursor);
        ctx_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options_);
        nvx_tls_connection_options_init_from_ctx(&tls_, ctx_);
        nvx_byte_cursor host = nvx_byte_cursor_from_c_str("localhost");
        nvx_tls_connection_options_set_server_name(&tls_, nvx_default_allocator(), &host);
    }
    ~Client() {
        nvx_tls_connection_options_clean_up(&tls_);
        nvx_tls_ctx_release(ctx_);
        nvx_tls_ctx_options_clean_up(&ctx_options_);
        nvx_client_bootstrap_release(bootstrap_);
        nvx_host_resolver_release(resolver_);
        nvx_event_loop_group_release(group_);
    }
    bool ok() const { return ctx_ != nullptr; }

    /* One connection to the server; with download set, the whole file is read. Returns the bytes read or -1. */
    long Run(bool download) {
        /* The channel's last handler is destroyed after the shutdown report: connections outlive their runs. */
        done_.emplace_back(new Connection);
        Connection &connection = *done_.back();
        connection.download = download;
        nvx_socket_options socket_options{};
        socket_options.type = NVX_SOCKET_STREAM;
        socket_options.domain = NVX_SOCKET_IPV4;
        socket_options.connect_timeout_ms = 10000;
        nvx_socket_channel_bootstrap_options options{};
        options.bootstrap = bootstrap_;
        options.host_name = "127.0.0.1";
        options.port = Server::Get().port;
        options.socket_options = &socket_options;
        options.tls_options = &tls_;
        options.setup_callback = Connection::OnSetup;
        options.shutdown_callback = Connection::OnShutdown;
        options.user_data = &connection;
        if (nvx_client_bootstrap_new_socket_channel(&options) != 0) {
            return -1;
        }
        if (connection.Wait() != 0) {
            return -1;
        }
        return static_cast<long>(connection.counter.bytes.load());
    }

  private:
    nvx_event_loop_group *group_ = nullptr;
    nvx_host_resolver *resolver_ = nullptr;
    nvx_client_bootstrap *bootstrap_ = nullptr;
    nvx_tls_ctx_options ctx_options_;
    nvx_tls_ctx *ctx_ = nullptr;
    nvx_tls_connection_options tls_{};
    std::deque<std::unique_ptr<Connection>> done_;
};

Client *GetClient() {
    static Client *client = new Client;
    return client;
}

void BM_VrixDownload64MiB(benchmark::State &state) {
    if (!Server::Get().ready || !GetClient()->ok()) {
        state.SkipWithError("openssl s_server or the vrix context could not be set up");
        return;
    }
    long total = 0;
    for (auto _ : state) {
        long bytes = GetClient()->Run(true);
        if (bytes < static_cast<long>(kFileSize)) {
            state.SkipWithError("the download ended short");
            return;
        }
        total += bytes;
    }
    state.SetBytesProcessed(total);
}

/* The baseline: openssl s_client fetching the same file from the same server, its output thrown away. */
void BM_OpensslClientDownload64MiB(benchmark::State &state) {
    Server &server = Server::Get();
    if (!server.ready) {
        state.SkipWithError("openssl s_server could not be set up");
        return;
    }
    std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) +
                          " -servername localhost -CAfile " + server.dir + "/ca.pem -tls1_3 -ciphersuites " + kSuite +
                          " -quiet -ign_eof < " + server.dir + "/get.txt 2>/dev/null | wc -c";
    long total = 0;
    for (auto _ : state) {
        long bytes = std::atol(Shell(command).c_str());
        if (bytes < static_cast<long>(kFileSize)) {
            state.SkipWithError("s_client's download ended short");
            return;
        }
        total += bytes;
    }
    state.SetBytesProcessed(total);
}

void BM_VrixNewHandshakes(benchmark::State &state) {
    if (!Server::Get().ready || !GetClient()->ok()) {
        state.SkipWithError("openssl s_server or the vrix context could not be set up");
        return;
    }
    for (auto _ : state) {
        if (GetClient()->Run(false) < 0) {
            state.SkipWithError("a handshake failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

/*
 * The baseline: `openssl s_time -new` for three seconds. Its own real-time figure is whole seconds (and its other
 * one is user CPU time), so the connections it counts are divided by the wall time measured around it. With
 * p256 set, an OpenSSL configuration limits it to P-256, the group whose key share vrix's policy sends first.
 */
void STimeNewHandshakes(benchmark::State &state, bool p256) {
    Server &server = Server::Get();
    if (!server.ready) {
        state.SkipWithError("openssl s_server could not be set up");
        return;
    }
    std::string config;
    if (p256) {
        config = server.dir + "/p256.cnf";
        std::ofstream(config) << "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = groups\n"
                                 "[groups]\nGroups = P-256\n";
        config = "OPENSSL_CONF=" + config + " ";
    }
    std::string command = config + "openssl s_time -connect 127.0.0.1:" + std::to_string(server.port) +
                          " -new -time 3 -CAfile " + server.dir + "/ca.pem -ciphersuites " + kSuite + " 2>&1";
    double per_second = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string out = Shell(command);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        /* "N connections in T real seconds, ..." */
        size_t at = out.find(" real seconds");
        size_t line = at == std::string::npos ? std::string::npos : out.rfind('\n', at);
        long connections = at == std::string::npos ? 0 : std::atol(out.c_str() + (line == std::string::npos ? 0 : line + 1));
        if (connections <= 0) {
            state.SkipWithError(("s_time gave no count: " + out.substr(0, 200)).c_str());
            return;
        }
        per_second = connections / seconds;
    }
    state.counters["handshakes_per_s"] = per_second;
}

void BM_OpensslSTimeNewHandshakes(benchmark::State &state) {
    STimeNewHandshakes(state, false);
}

void BM_OpensslSTimeNewHandshakesP256(benchmark::State &state) {
    STimeNewHandshakes(state, true);
}

BENCHMARK(BM_VrixDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpensslClientDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_VrixNewHandshakes)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OpensslSTimeNewHandshakes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpensslSTimeNewHandshakesP256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    setenv("NVX_CRT_USE_NON_FIPS_TLS_13", "1", 1);
    // The openssl children get an empty configuration: a machine's own (groups in another order,
    // suites taken out) would change what the baselines negotiate and so what they measure.
    setenv("OPENSSL_CONF", "/dev/null", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
