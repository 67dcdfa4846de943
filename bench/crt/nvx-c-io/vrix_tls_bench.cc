// The vrix TLS channel handler against `openssl s_server` on this machine (TLS 1.3, TLS_AES_128_GCM_SHA256):
// - a 64 MiB download through a client bootstrap channel, against `openssl s_client` fetching the same file
//   from the same server (bytes per second of the pair; target: vrix at least the s_client rate);
// - new handshakes per second, against `openssl s_time -new` on the same server (target: at least 1.0x).
// And in rounds alternating with openssl's in one run, one connection at a time (a serial peer):
// - the runtime's client against s_server beside s_time, and s_time against the runtime's server (a server
//   bootstrap) beside s_server: wall-clock and per-CPU-second handshakes for TLS 1.2 and 1.3, P-256 and
//   RSA-2048 certificates, handshakes alone and with one request and answer;
// - 64 MiB sent and received by the runtime's client beside s_client (AES-128-GCM, ChaCha20-Poly1305).
// The counters carry our figure, openssl's and the ratio (target: at least 1.0x).
// The back end is chosen once per process, so main sets the selecting variable before anything starts.

#include <benchmark/benchmark.h>

#include <nvx/common/string.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/io.h>
#include <nvx/io/message_pool.h>
#include <nvx/io/tls_channel_handler.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <functional>
#include <iterator>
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
            " && openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj /CN=localhost"
            " && openssl x509 -req -in rsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out rsa.pem -days 2"
            " -extfile ext.cnf"
            " && head -c 2048 /dev/zero | tr '\\0' x > page.html"
            " && printf 'openssl_conf = conf\\n[conf]\\nssl_conf = ssl\\n[ssl]\\nsystem_default = groups\\n"
            "[groups]\\nGroups = P-256\\n' > p256.cnf"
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

/*
 * The last handler of a bench channel: counts what arrives (and hands it to on_data when set) and keeps its
 * window open. One made with owned_by_channel is freed with its channel.
 */
struct Counter {
    nvx_channel_handler handler{};
    nvx_channel_slot *slot = nullptr;
    std::atomic<size_t> bytes{0};
    std::function<void(Counter *, const nvx_byte_buf &)> on_data;
    bool owned_by_channel = false;
    static nvx_channel_handler_vtable vtable;
    Counter() {
        handler.vtable = &vtable;
        handler.alloc = nvx_default_allocator();
        handler.impl = this;
    }
    /* Puts the counter at the end of the channel. */
    void Join(nvx_channel *channel) {
        slot = nvx_channel_slot_new(channel);
        nvx_channel_slot_insert_end(channel, slot);
        nvx_channel_slot_set_handler(slot, &handler);
    }
};

nvx_channel_handler_vtable Counter::vtable = {
    [](nvx_channel_handler *h, nvx_channel_slot *slot, nvx_io_message *message) {
        auto *self = static_cast<Counter *>(h->impl);
        size_t len = message->message_data.len;
        self->bytes += len;
        if (self->on_data) {
            self->on_data(self, message->message_data);
        }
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
    [](nvx_channel_handler *h) {
        auto *self = static_cast<Counter *>(h->impl);
        if (self->owned_by_channel) {
            delete self;
        }
    },
    nullptr,
    nullptr,
    nullptr,
};

/* One client connection: optionally sends a GET for path once set up; reports set-up and shutdown. */
struct Connection {
    std::mutex lock;
    std::condition_variable cv;
    bool setup_done = false, shutdown_done = false;
    int setup_error = -1;
    std::string path;
    size_t upload = 0; /* bytes to send instead of a request, in the largest writes the channel takes */
    size_t upload_left = 0;
    int in_flight = 0;
    nvx_channel *channel = nullptr;
    Counter counter;

    /* On the loop: keeps a few writes queued until the upload is out, then shuts the channel down. */
    void Pump(nvx_channel *ch) {
        while (in_flight < 4 && upload_left > 0) {
            nvx_io_message *message = nvx_channel_slot_acquire_max_message_for_write(counter.slot);
            size_t piece = std::min(upload_left, message->message_data.capacity);
            memset(message->message_data.buffer, 'u', piece);
            message->message_data.len = piece;
            message->on_completion = [](nvx_channel *c, nvx_io_message *, int error, void *user_data) {
                auto *self = static_cast<Connection *>(user_data);
                self->in_flight--;
                if (error != 0) {
                    self->upload_left = 0;
                }
                self->Pump(c);
            };
            message->user_data = this;
            if (nvx_channel_slot_send_message(counter.slot, message, NVX_CHANNEL_DIR_WRITE) != 0) {
                nvx_mem_release(message->allocator, message);
                upload_left = 0;
                break;
            }
            upload_left -= piece;
            in_flight++;
        }
        if (upload_left == 0 && in_flight == 0) {
            nvx_channel_shutdown(ch, 0);
        }
    }

    static void OnSetup(nvx_client_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *self = static_cast<Connection *>(user_data);
        if (error == 0) {
            if (self->upload > 0) {
                self->counter.Join(channel);
                self->upload_left = self->upload;
                self->Pump(channel);
            } else if (!self->path.empty()) {
                self->counter.Join(channel);
                nvx_channel_slot *slot = self->counter.slot;
                const std::string request = "GET " + self->path + " HTTP/1.0\r\n\r\n";
                nvx_io_message *message =
                    nvx_channel_acquire_message_from_pool(channel, NVX_IO_MESSAGE_APPLICATION_DATA, request.size());
                nvx_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t *>(request.data()), request.size());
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
    long Run(bool download) { return Run(Server::Get().port, download ? "/big.bin" : nullptr); }

    /* One connection to the s_server at port; with a path, that file is fetched and read to its end. */
    long Run(uint16_t port, const char *path, size_t upload = 0) {
        /* The channel's last handler is destroyed after the shutdown report: connections outlive their runs. */
        done_.emplace_back(new Connection);
        Connection &connection = *done_.back();
        connection.path = path != nullptr ? path : "";
        connection.upload = upload;
        nvx_socket_options socket_options{};
        socket_options.type = NVX_SOCKET_STREAM;
        socket_options.domain = NVX_SOCKET_IPV4;
        socket_options.connect_timeout_ms = 10000;
        nvx_socket_channel_bootstrap_options options{};
        options.bootstrap = bootstrap_;
        options.host_name = "127.0.0.1";
        options.port = port;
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

/* ---- Alternating rounds against openssl: both roles, both versions, both certificate kinds ---- */

/*
 * The cases of the alternating benchmarks: range(0) 0 TLS 1.3 (TLS_AES_128_GCM_SHA256), 1 TLS 1.2 ECDHE with
 * AES-128-GCM; range(1) 0 P-256, 1 RSA-2048 server certificate; range(2) 1 when each connection also fetches
 * the 2 KiB page. Every side uses P-256 for the key exchange: the runtime's default policy sends its P-256 share
 * first (beside the post-quantum one openssl does not know), so the openssl servers are held to P-256 and
 * s_time is given the same group through its configuration.
 */
struct RtCase {
    bool tls13;
    bool rsa;
    bool request;
    static RtCase Of(const benchmark::State &state) {
        return {state.range(0) == 0, state.range(1) != 0, state.range(2) != 0};
    }
    std::string cert() const { return rsa ? "rsa" : "server"; }
    std::string tls12_cipher() const { return rsa ? "ECDHE-RSA-AES128-GCM-SHA256" : "ECDHE-ECDSA-AES128-GCM-SHA256"; }
    std::vector<std::string> version_args() const {
        if (tls13) {
            return {"-tls1_3", "-ciphersuites", kSuite};
        }
        return {"-tls1_2", "-cipher", tls12_cipher()};
    }
    std::string Label() const {
        return std::string(tls13 ? "TLS1.3" : "TLS1.2 " + tls12_cipher()) + ", P-256 key exchange, " +
               (rsa ? "RSA-2048" : "P-256") + " certificate" + (request ? ", request and answer" : "");
    }
};

void RtArgs(benchmark::internal::Benchmark *b) {
    b->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
}

/* An `openssl s_server` on a free loopback port serving the bench folder; ends with the object. */
class SServer {
  public:
    explicit SServer(const std::vector<std::string> &extra) {
        Server &folder = Server::Get();
        port = FreePort();
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-quiet", "-no_ticket"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        /* Its standard input stays open and silent: at its end an echoing s_server would end its connections. */
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) {
            return;
        }
        stdin_ = input[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.dir.c_str());
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 500 && !PortOpen(port); ++i) {
            usleep(10000);
        }
        ready = PortOpen(port);
    }
    /* Ends the server; its CPU seconds. */
    double Stop() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
        if (pid_ <= 0) {
            return 0;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    }
    ~SServer() { Stop(); }
    uint16_t port = 0;
    bool ready = false;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

/* The s_server of a case: its certificate, version, P-256 only, files of the folder. */
std::vector<std::string> SServerArgs(const RtCase &c) {
    const std::string &dir = Server::Get().dir;
    std::vector<std::string> args = {"-cert", dir + "/" + c.cert() + ".pem", "-key", dir + "/" + c.cert() + ".key",
                                     "-groups", "P-256", "-WWW"};
    std::vector<std::string> version = c.version_args();
    args.insert(args.end(), version.begin(), version.end());
    return args;
}

/* One `openssl s_time -new` round limited to P-256: connections, their wall time, s_time's user CPU. */
struct Round {
    long connections = 0;
    double wall = 0;
    double cpu = 0;
    void Add(const Round &other) {
        connections += other.connections;
        wall += other.wall;
        cpu += other.cpu;
    }
    double PerSecond() const { return wall > 0 ? connections / wall : 0; }
    double PerCpuSecond() const { return cpu > 0 ? connections / cpu : 0; }
};

constexpr int kRoundSeconds = 2;

Round STimeRound(uint16_t port, const RtCase &c) {
    Server &server = Server::Get();
    std::string command = "OPENSSL_CONF=" + server.dir + "/p256.cnf openssl s_time -connect 127.0.0.1:" +
                          std::to_string(port) + " -new -time " + std::to_string(kRoundSeconds) + " -CAfile " +
                          server.dir + "/ca.pem";
    for (const std::string &a : c.version_args()) {
        command += " " + a;
    }
    if (c.request) {
        command += " -www /page.html";
    }
    command += " 2>&1";
    auto start = std::chrono::steady_clock::now();
    std::string out = Shell(command);
    Round r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    /* "N connections in X.XXs; Y.YY connections/user sec, bytes read B" */
    size_t at = out.find("connections/user sec");
    if (at != std::string::npos) {
        size_t semicolon = out.rfind("; ", at);
        size_t line = out.rfind('\n', semicolon);
        r.connections = std::atol(out.c_str() + (line == std::string::npos ? 0 : line + 1));
        double per_user_second = std::atof(out.c_str() + semicolon + 2);
        r.cpu = per_user_second > 0 ? r.connections / per_user_second : 0;
    }
    return r;
}

void Report(benchmark::State &state, const RtCase &c, const Round &ours, const Round &theirs) {
    state.SetLabel(c.Label());
    state.counters["handshakes_per_s"] = ours.PerSecond();
    state.counters["openssl_handshakes_per_s"] = theirs.PerSecond();
    state.counters["ratio"] = theirs.PerSecond() > 0 ? ours.PerSecond() / theirs.PerSecond() : 0;
    state.counters["handshakes_per_cpu_s"] = ours.PerCpuSecond();
    state.counters["openssl_handshakes_per_cpu_s"] = theirs.PerCpuSecond();
}

/*
 * The runtime's client through the vrix handler against the case's s_server, one connection at a time for a
 * round, then s_time against the same server for a round, in turn: connections per wall second, and per client
 * CPU second (the whole process's CPU, its loop thread included; s_time's user seconds).
 */
void BM_RuntimeClientHandshakes(benchmark::State &state) {
    const RtCase c = RtCase::Of(state);
    SServer server(SServerArgs(c));
    if (!server.ready || !GetClient()->ok()) {
        state.SkipWithError("openssl s_server or the vrix context could not be set up");
        return;
    }
    Round ours, theirs;
    for (auto _ : state) {
        Round round;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kRoundSeconds)) {
            if (GetClient()->Run(server.port, c.request ? "/page.html" : nullptr) < 0) {
                state.SkipWithError("a connection failed");
                return;
            }
            round.connections++;
        }
        round.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        round.cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                    (after.ru_stime.tv_sec - before.ru_stime.tv_sec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
        ours.Add(round);
        Round baseline = STimeRound(server.port, c);
        if (baseline.connections <= 0) {
            state.SkipWithError("s_time gave no count");
            return;
        }
        theirs.Add(baseline);
    }
    Report(state, c, ours, theirs);
}

/* What a served channel has read of its request. */
struct RequestSeen {
    std::string text;
    bool answered = false;
};

/* On a served channel's last handler: answers the first request with the answer, then shuts the channel down. */
void AnswerFirstRequest(Counter *counter, const nvx_byte_buf &data, RequestSeen *request, const std::string &answer) {
    if (request->answered) {
        return;
    }
    request->text.append(reinterpret_cast<const char *>(data.buffer), data.len);
    if (request->text.find("\r\n\r\n") == std::string::npos) {
        return;
    }
    request->answered = true;
    nvx_io_message *message = nvx_channel_slot_acquire_max_message_for_write(counter->slot);
    nvx_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
    message->on_completion = [](nvx_channel *channel, nvx_io_message *, int, void *) {
        nvx_channel_shutdown(channel, 0);
    };
    if (nvx_channel_slot_send_message(counter->slot, message, NVX_CHANNEL_DIR_WRITE) != 0) {
        nvx_mem_release(message->allocator, message);
        nvx_channel_shutdown(counter->slot->channel, nvx_last_error());
    }
}

/* The runtime's server: one loop, a server bootstrap and a vrix server context with the case's certificate. */
class RuntimeServer {
  public:
    explicit RuntimeServer(const RtCase &c) : request_(c.request) {
        nvx_io_library_init(nvx_default_allocator());
        const std::string &dir = Server::Get().dir;
        answer_ = "HTTP/1.0 200 ok\r\nContent-type: text/html\r\n\r\n";
        std::ifstream page(dir + "/page.html");
        answer_.append(std::istreambuf_iterator<char>(page), {});
        group_ = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, nullptr);
        bootstrap_ = nvx_server_bootstrap_new(nvx_default_allocator(), group_);
        std::string cert = dir + "/" + c.cert() + ".pem", key = dir + "/" + c.cert() + ".key";
        if (nvx_tls_ctx_options_init_default_server_from_path(&ctx_options_, nvx_default_allocator(), cert.c_str(),
                                                               key.c_str()) != 0) {
            return;
        }
        options_initialised_ = true;
        ctx_ = nvx_tls_server_ctx_new(nvx_default_allocator(), &ctx_options_);
        if (ctx_ == nullptr) {
            return;
        }
        nvx_tls_connection_options_init_from_ctx(&tls_, ctx_);
        socket_options_.type = NVX_SOCKET_STREAM;
        socket_options_.domain = NVX_SOCKET_IPV4;
        port = FreePort();
        nvx_server_socket_channel_bootstrap_options options{};
        options.bootstrap = bootstrap_;
        options.host_name = "127.0.0.1";
        options.port = port;
        options.socket_options = &socket_options_;
        options.tls_options = &tls_;
        options.incoming_callback = OnIncoming;
        options.shutdown_callback = [](nvx_server_bootstrap *, int, nvx_channel *, void *) {};
        options.user_data = this;
        listener_ = nvx_server_bootstrap_new_socket_listener(&options);
        for (int i = 0; listener_ != nullptr && i < 500 && !PortOpen(port); ++i) {
            usleep(10000);
        }
        ready = listener_ != nullptr && PortOpen(port);
    }
    ~RuntimeServer() {
        if (listener_ != nullptr) {
            nvx_server_bootstrap_destroy_socket_listener(bootstrap_, listener_);
        }
        if (ctx_ != nullptr) {
            nvx_tls_connection_options_clean_up(&tls_);
            nvx_tls_ctx_release(ctx_);
        }
        if (options_initialised_) {
            nvx_tls_ctx_options_clean_up(&ctx_options_);
        }
        nvx_server_bootstrap_release(bootstrap_);
        nvx_event_loop_group_release(group_);
    }
    uint16_t port = 0;
    bool ready = false;

  private:
    static void OnIncoming(nvx_server_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *self = static_cast<RuntimeServer *>(user_data);
        if (error != 0 || channel == nullptr || !self->request_) {
            return;
        }
        auto *responder = new Counter;
        responder->owned_by_channel = true;
        const std::string &answer = self->answer_;
        auto request = std::make_shared<RequestSeen>();
        responder->on_data = [request, &answer](Counter *counter, const nvx_byte_buf &data) {
            AnswerFirstRequest(counter, data, request.get(), answer);
        };
        responder->Join(channel);
    }
    bool request_;
    std::string answer_;
    nvx_event_loop_group *group_ = nullptr;
    nvx_server_bootstrap *bootstrap_ = nullptr;
    nvx_tls_ctx_options ctx_options_{};
    bool options_initialised_ = false;
    nvx_tls_ctx *ctx_ = nullptr;
    nvx_tls_connection_options tls_{};
    nvx_socket_options socket_options_{};
    nvx_socket *listener_ = nullptr;
};

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

/*
 * s_time against the runtime's server through the vrix handler for a round, then against the case's s_server
 * for a round, in turn: connections per wall second as s_time sees them, and per server CPU second (this
 * process's CPU during our rounds; s_server's whole process, its start included).
 */
void BM_RuntimeServerHandshakes(benchmark::State &state) {
    const RtCase c = RtCase::Of(state);
    SServer baseline(SServerArgs(c));
    RuntimeServer server(c);
    if (!baseline.ready || !server.ready) {
        state.SkipWithError("the runtime's server or openssl s_server could not be set up");
        return;
    }
    Round ours, theirs;
    for (auto _ : state) {
        double cpu_before = ProcessCpuSeconds();
        Round round = STimeRound(server.port, c);
        /* s_time's CPU is its own (a child); ours is the server's. */
        round.cpu = ProcessCpuSeconds() - cpu_before;
        Round other = STimeRound(baseline.port, c);
        if (round.connections <= 0 || other.connections <= 0) {
            state.SkipWithError("s_time gave no count");
            return;
        }
        ours.Add(round);
        theirs.connections += other.connections;
        theirs.wall += other.wall;
    }
    theirs.cpu = baseline.Stop();
    Report(state, c, ours, theirs);
}

/*
 * Bulk transfer through the runtime's client and the vrix handler, in alternating rounds with `openssl
 * s_client` against one s_server: 64 MiB fetched from s_server -WWW, or sent to s_server (which discards it)
 * in the largest writes the channel takes, beside s_client sending the same file from its standard input.
 * MiB per wall second of each connection, handshake included (s_client's process start too, a few
 * milliseconds). range(0): 0 AES-128-GCM, 1 ChaCha20-Poly1305; range(1): 0 send, 1 receive.
 */
void BM_RuntimeBulk(benchmark::State &state) {
    const char *suite = state.range(0) == 0 ? "TLS_AES_128_GCM_SHA256" : "TLS_CHACHA20_POLY1305_SHA256";
    const bool send = state.range(1) == 0;
    Server &folder = Server::Get();
    std::vector<std::string> args = {"-cert", folder.dir + "/server.pem", "-key", folder.dir + "/server.key",
                                     "-tls1_3", "-ciphersuites", suite};
    if (!send) {
        args.push_back("-WWW");
    }
    SServer server(args);
    if (!server.ready || !GetClient()->ok()) {
        state.SkipWithError("openssl s_server or the vrix context could not be set up");
        return;
    }
    std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) +
                          " -servername localhost -CAfile " + folder.dir + "/ca.pem -tls1_3 -ciphersuites " + suite +
                          (send ? " -quiet -no_ign_eof -nocommands < " + folder.dir + "/big.bin 2>/dev/null"
                                : " -quiet -ign_eof < " + folder.dir + "/get.txt 2>/dev/null | wc -c");
    double ours = 0, theirs = 0;
    long bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        long got = GetClient()->Run(server.port, send ? nullptr : "/big.bin", send ? kFileSize : 0);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (got < 0 || (!send && got < static_cast<long>(kFileSize))) {
            state.SkipWithError("our transfer failed");
            return;
        }
        start = std::chrono::steady_clock::now();
        std::string out = Shell(command);
        theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!send && std::atol(out.c_str()) < static_cast<long>(kFileSize)) {
            state.SkipWithError("s_client's download ended short");
            return;
        }
        bytes += kFileSize;
    }
    state.SetLabel(std::string(suite) + (send ? ", send" : ", receive"));
    double mib = double(bytes) / (1 << 20);
    state.counters["MiB_per_s"] = ours > 0 ? mib / ours : 0;
    state.counters["openssl_MiB_per_s"] = theirs > 0 ? mib / theirs : 0;
    state.counters["ratio"] = ours > 0 && theirs > 0 ? theirs / ours : 0;
}

BENCHMARK(BM_VrixDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpensslClientDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_VrixNewHandshakes)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OpensslSTimeNewHandshakes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpensslSTimeNewHandshakesP256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RuntimeBulk)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_RuntimeClientHandshakes)->Apply(RtArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RuntimeServerHandshakes)->Apply(RtArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
