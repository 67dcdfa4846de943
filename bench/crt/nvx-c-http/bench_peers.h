// Peer programs the HTTP benchmarks run beside our client: free ports, spawned servers, a test certificate and a
// tinyproxy CONNECT tunnel.
#pragma once

#include <nvx/common/allocator.h>
#include <nvx/http/proxy.h>
#include <nvx/io/tls_channel_handler.h>

#include <nvx/io/event_loop.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace bench_peers {

inline uint16_t FreePort() {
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

inline bool PortOpen(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return open;
}

/* Runs a program (no shell) and returns its standard output; status -1 when it could not start. */
inline std::string Run(const std::vector<std::string> &args, int *status) {
    int out[2];
    if (pipe2(out, O_CLOEXEC)) {
        *status = -1;
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
        waitpid(pid, status, 0);
    } else {
        *status = -1;
    }
    close(out[0]);
    return text;
}

/* A server program run for the life of the object, its output discarded, ready once its port accepts. */
class ServerProcess {
  public:
    ServerProcess(const std::vector<std::string> &args, uint16_t port) : port_(port) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && pid_ > 0 && !PortOpen(port_); ++i) usleep(10000);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0 && PortOpen(port_); }

  private:
    uint16_t port_;
    pid_t pid_ = -1;
};

/* A test CA and a localhost certificate it signed, made by the openssl command; the folder, "" on failure. */
inline std::string MakeCertificate() {
    char folder_template[] = "/tmp/ombrel-h2-tls-bench-XXXXXX";
    if (!mkdtemp(folder_template)) return "";
    const std::string folder = folder_template;
    int status = -1;
    Run({"/bin/sh", OMBREL_SOURCE_DIR "/tests/support/make-localhost-cert.sh", folder}, &status);
    return status == 0 ? folder : "";
}

/* tinyproxy on 127.0.0.1 allowing CONNECT to one port. */
class Tinyproxy {
  public:
    Tinyproxy(const std::string &folder, uint16_t connect_port) : port_(FreePort()), config_(folder + "/tinyproxy.conf") {
        std::ofstream(config_) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 8\nAllow 127.0.0.1\n"
                               << "ConnectPort " << connect_port << "\nLogLevel Critical\n";
        process_ = std::make_unique<ServerProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", config_}, port_);
    }
    ~Tinyproxy() {
        process_.reset();
        unlink(config_.c_str());
    }
    bool ok() const { return process_->ok(); }
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    std::string config_;
    std::unique_ptr<ServerProcess> process_;
};

/* Two CPUs of the process's mask, one for the peer's sending thread and one for the receiving client (libcurl's
 * thread, or our event loop), so that every client of a comparison reads across the same pair of CPUs; a loopback
 * transfer's speed moves a lot with where the scheduler puts the two threads. Both -1 with fewer than two CPUs. */
struct CpuPair {
    int peer = -1;
    int client = -1;
};

/* The process's CPU mask as it was at the first call (make it before pinning anything). */
inline const cpu_set_t &ProcessCpus() {
    static const cpu_set_t whole = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof(set), &set);
        return set;
    }();
    return whole;
}

inline CpuPair ChooseCpus() {
    static const CpuPair pair = [] {
        CpuPair chosen;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &ProcessCpus())) continue;
            if (chosen.peer < 0) {
                chosen.peer = cpu;
            } else {
                chosen.client = cpu;
                return chosen;
            }
        }
        return CpuPair{};
    }();
    return pair;
}

/* Pins the calling thread to one CPU, or gives it back the process's mask for -1. */
inline void PinThisThread(int cpu) {
    cpu_set_t set = ProcessCpus();
    if (cpu >= 0) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

/* Pins an event loop's thread as PinThisThread does, from a task on that loop; returns once it ran. */
inline void PinLoop(nvx_event_loop *loop, int cpu) {
    struct Pin {
        nvx_task task;
        int cpu;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    } pin;
    pin.cpu = cpu;
    nvx_task_init(
        &pin.task,
        [](nvx_task *, void *arg, nvx_task_status) {
            auto *self = static_cast<Pin *>(arg);
            PinThisThread(self->cpu);
            std::lock_guard<std::mutex> guard(self->lock);
            self->done = true;
            self->cv.notify_all();
        },
        &pin,
        "bench_pin_loop");
    nvx_event_loop_schedule_task_now(loop, &pin.task);
    std::unique_lock<std::mutex> guard(pin.lock);
    pin.cv.wait(guard, [&] { return pin.done; });
}

/* For the life of the object, the calling thread and the loop's thread run on the client CPU of ChooseCpus. */
class PinnedClient {
  public:
    explicit PinnedClient(nvx_event_loop *loop) : loop_(loop) {
        PinThisThread(ChooseCpus().client);
        PinLoop(loop_, ChooseCpus().client);
    }
    ~PinnedClient() {
        PinThisThread(-1);
        PinLoop(loop_, -1);
    }
    PinnedClient(const PinnedClient &) = delete;
    PinnedClient &operator=(const PinnedClient &) = delete;

  private:
    nvx_event_loop *loop_;
};

/* The program's arguments, run on one CPU through taskset (as they are for -1). */
inline std::vector<std::string> OnCpu(int cpu, std::vector<std::string> args) {
    if (cpu < 0) return args;
    std::vector<std::string> pinned = {"taskset", "-c", std::to_string(cpu)};
    pinned.insert(pinned.end(), args.begin(), args.end());
    return pinned;
}

/* Our client's TLS set-up for a peer whose certificate MakeCertificate made in `folder`: trust in its CA only, the
 * server name "localhost", an optional ALPN list, and a CONNECT tunnel through 127.0.0.1:proxy_port. */
struct OurTls {
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx *ctx = nullptr;
    nvx_tls_connection_options connection;
    nvx_http_proxy_options proxy{};

    OurTls(const std::string &folder, const char *alpn, uint16_t proxy_port) {
        nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
        nvx_tls_ctx_options_override_default_trust_store_from_path(&ctx_options, nullptr, (folder + "/ca.pem").c_str());
        if (alpn) nvx_tls_ctx_options_set_alpn_list(&ctx_options, alpn);
        ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
        nvx_tls_connection_options_init_from_ctx(&connection, ctx);
        nvx_byte_cursor host = nvx_byte_cursor_from_c_str("localhost");
        nvx_tls_connection_options_set_server_name(&connection, nvx_default_allocator(), &host);
        proxy.connection_type = NVX_HTTP_PROXY_CONNECTION_TUNNEL;
        proxy.host = nvx_byte_cursor_from_c_str("127.0.0.1");
        proxy.port = proxy_port;
    }
    ~OurTls() {
        nvx_tls_connection_options_clean_up(&connection);
        nvx_tls_ctx_release(ctx);
        nvx_tls_ctx_options_clean_up(&ctx_options);
    }
    OurTls(const OurTls &) = delete;
    OurTls &operator=(const OurTls &) = delete;
};

/* Rates of ours and of the baseline, one pair per iteration. The ratio reported is the median of the pairs'
 * ratios: the host's speed moves between iterations more than between the two runs of one pair. */
class RatioTally {
  public:
    void Add(double ours, double baseline) {
        ours_total_ += ours;
        baseline_total_ += baseline;
        ratios_.push_back(ours / baseline);
    }
    /* Mean rates in MB/s under the two names, and "ratio". Nothing when no pair was added. */
    template <typename State>
    void Report(State &state, const std::string &ours_name, const std::string &baseline_name, double unit = 1e6) {
        if (ratios_.empty()) return;
        std::vector<double> sorted = ratios_;
        std::sort(sorted.begin(), sorted.end());
        const double n = static_cast<double>(sorted.size());
        state.counters[ours_name] = ours_total_ / n / unit;
        state.counters[baseline_name] = baseline_total_ / n / unit;
        state.counters["ratio"] = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                                    : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
        state.counters["ratio_min"] = sorted.front();
        state.counters["ratio_max"] = sorted.back();
    }

  private:
    double ours_total_ = 0;
    double baseline_total_ = 0;
    std::vector<double> ratios_;
};

}  // namespace bench_peers
