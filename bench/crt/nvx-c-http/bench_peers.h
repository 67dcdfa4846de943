// Peer programs the HTTP benchmarks run beside our client: free ports, spawned servers, a test certificate and a
// tinyproxy CONNECT tunnel.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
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
