// Resumed handshakes in child processes on 127.0.0.1: our client resuming from a saved session
// (a TLS 1.3 ticket with psk_dhe_ke, a TLS 1.2 ticket) against one `openssl s_server -www`,
// beside `openssl s_time -reuse` on the same server; and `s_time -reuse` against our server
// beside it against s_server. Client figures are resumed handshakes per client user CPU second,
// as s_time counts them; server figures are s_time's handshakes per real second and per server
// CPU second (user and system, so the kernel's share of each handshake counts too).
// Each benchmark runs several rounds, ours and openssl's alternating (the first of each pair
// swapping every round), each a few seconds of thousands of handshakes, so a busy machine
// slows both sides alike. Counters give the median and best round of each side and the
// median of the per-round ratios (ours over openssl's).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_init.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"

namespace {

using vrix_bench::free_port;

using namespace vrix_bench;

constexpr int kRounds = 7;
constexpr int kRoundSeconds = 2;

double now_seconds()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// User plus system CPU seconds of a child process so far.
double process_cpu_seconds(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) {
        return 0;
    }
    // Past the command name: state is field 3; utime and stime are fields 14 and 15.
    const char *p = stat.c_str() + at + 2;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        return 0;
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Median and best of each side's rounds, and the median of the per-round ratios.
void report(benchmark::State &state, const std::string &unit, const std::vector<double> &ours,
            const std::vector<double> &theirs)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); i++) {
        ratios.push_back(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
    }
    state.counters["ours_" + unit] = median(ours);
    state.counters["ours_" + unit + "_best"] = best(ours);
    state.counters["openssl_" + unit] = median(theirs);
    state.counters["openssl_" + unit + "_best"] = best(theirs);
    state.counters["ratio_" + unit] = median(ratios);
    state.counters["ratio_" + unit + "_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_" + unit + "_max"] = best(ratios);
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// User CPU seconds of this process: what s_time counts as its "user sec".
double cpu_seconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

struct Pki {
    std::string dir;
    Pki()
    {
        dir = run("mktemp -d /tmp/vrix-resume-bench-XXXXXX");
        while (!dir.empty() && dir.back() == '\n') {
            dir.pop_back();
        }
        run("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem"
            " -out cert.pem -days 3 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null");
    }
    ~Pki() { run("rm -rf " + dir); }
};

bool library_ready()
{
    static bool ready = vrix_mem_set_callbacks(plain_init, plain_cleanup, plain_alloc, plain_free) == 0
                        && vrix_init() == 0;
    return ready;
}

Pki &pki()
{
    static Pki p;
    return p;
}

pid_t spawn(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The protocol version and, for TLS 1.2, the one suite that s_time offers and s_server takes, so that
// both sides of every comparison run the same cipher (our side's preferences list it).
std::string openssl_version(bool tls13, const char *suite)
{
    return tls13 ? "-tls1_3" : std::string("-tls1_2 -cipher ") + suite;
}

// One run of `openssl s_time -reuse`: its handshake count, its "connections/user sec" (client
// CPU) and its run's length measured here (s_time prints whole real seconds only).
struct STime {
    double count = 0;
    double per_user_sec = 0;
    double real_seconds = 0;
};

STime s_time(int port, const std::string &version)
{
    STime r;
    double start = now_seconds();
    std::string out = run("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -reuse -time "
                          + std::to_string(kRoundSeconds) + " " + version + " 2>&1");
    r.real_seconds = now_seconds() - start;
    size_t at = out.find("connections/user sec");
    if (at != std::string::npos) {
        size_t start_of_rate = out.rfind(';', at);
        r.per_user_sec = atof(out.c_str() + start_of_rate + 1);
    }
    size_t real = out.find(" real seconds");
    if (real != std::string::npos) {
        size_t line = out.rfind('\n', real);
        line = line == std::string::npos ? 0 : line + 1;
        r.count = atof(out.c_str() + line);
    }
    return r;
}

vrix_config *client_config(bool tls13)
{
    vrix_config *config = vrix_config_new_minimal();
    vrix_config_set_cipher_preferences(config, tls13 ? "default_tls13" : "test_all_tls12");
    vrix_config_add_pem_to_trust_store(config, slurp(pki().dir + "/cert.pem").c_str());
    vrix_config_set_session_tickets_onoff(config, 1);
    return config;
}

// One handshake of our client; the session saved after a full one, or resumed from `session`.
bool client_handshake(vrix_config *config, int port, std::vector<uint8_t> *session, bool *resumed)
{
    int fd = connect_loopback(port);
    if (fd < 0) {
        return false;
    }
    vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
    vrix_connection_set_config(conn, config);
    vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
    vrix_set_server_name(conn, "localhost");
    vrix_connection_set_fd(conn, fd);
    if (!session->empty()) {
        vrix_connection_set_session(conn, session->data(), session->size());
    }
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    bool ok = vrix_negotiate(conn, &blocked) == 0;
    if (ok && session->empty()) {
        // A TLS 1.3 ticket comes after the handshake: ask for a page and read until it is in.
        const char get[] = "GET / HTTP/1.0\r\n\r\n";
        vrix_send(conn, get, sizeof get - 1, &blocked);
        std::vector<uint8_t> buf(8192);
        for (int i = 0; i < 50 && vrix_connection_get_session_length(conn) <= 3; i++) {
            if (vrix_recv(conn, buf.data(), buf.size(), &blocked) <= 0) {
                break;
            }
        }
        session->resize(size_t(vrix_connection_get_session_length(conn)));
        ok = !session->empty() && vrix_connection_get_session(conn, session->data(), session->size()) > 0;
    }
    *resumed = ok && vrix_connection_is_session_resumed(conn) == 1;
    vrix_connection_free(conn);
    close(fd);
    return ok;
}

void ClientResume(benchmark::State &state, bool tls13, const char *suite)
{
    if (!library_ready()) {
        state.SkipWithError("vrix_init failed");
        return;
    }
    int port = free_port();
    pid_t server = spawn({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                           pki().dir + "/cert.pem", "-key", pki().dir + "/key.pem", "-www", "-quiet",
                           tls13 ? "-tls1_3" : "-tls1_2", "-cipher", tls13 ? "DEFAULT" : suite });
    vrix_config *config = client_config(tls13);
    std::vector<uint8_t> session;
    bool resumed = false;
    bool ok = client_handshake(config, port, &session, &resumed);
    if (!ok) {
        state.SkipWithError("first handshake failed");
    }
    std::vector<double> ours, theirs;
    const std::string version = openssl_version(tls13, suite);
    for (auto _ : state) {
        for (int round = 0; round < kRounds && ok; round++) {
            for (int side = 0; side < 2 && ok; side++) {
                if ((side + round) % 2 == 0) {
                    int count = 0;
                    double start = cpu_seconds();
                    double until = now_seconds() + kRoundSeconds;
                    while (now_seconds() < until) {
                        if (!client_handshake(config, port, &session, &resumed) || !resumed) {
                            state.SkipWithError("a handshake did not resume");
                            ok = false;
                            break;
                        }
                        count++;
                    }
                    double used = cpu_seconds() - start;
                    ours.push_back(used > 0 ? count / used : 0);
                } else {
                    theirs.push_back(s_time(port, version).per_user_sec);
                }
            }
        }
    }
    stop(server);
    vrix_config_free(config);
    report(state, "per_user_cpu_s", ours, theirs);
}

// Our server in a child process, serving resumed handshakes until it is stopped.
pid_t our_server(int port, bool tls13)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(port);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0) {
        close(listener);
        return -1;
    }
    pid_t pid = fork();
    if (pid != 0) {
        close(listener);
        return pid;
    }
    vrix_config *config = vrix_config_new_minimal();
    vrix_config_set_cipher_preferences(config, tls13 ? "default_tls13" : "test_all_tls12");
    vrix_cert_chain_and_key *chain = vrix_cert_chain_and_key_new();
    vrix_cert_chain_and_key_load_pem(chain, slurp(pki().dir + "/cert.pem").c_str(),
                                     slurp(pki().dir + "/key.pem").c_str());
    vrix_config_add_cert_chain_and_key_to_store(config, chain);
    uint8_t key[32];
    memset(key, 0x6B, sizeof key);
    vrix_config_set_session_tickets_onoff(config, 1);
    vrix_config_add_ticket_crypto_key(config, (const uint8_t *) "bench", 5, key, sizeof key, uint64_t(time(nullptr)) - 60);
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        timeval tv = { 5, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
        vrix_connection_set_config(conn, config);
        vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
        vrix_connection_set_fd(conn, fd);
        /* One write per flight, as s_server does: otherwise Nagle's algorithm holds the TLS 1.2
         * server's ChangeCipherSpec and Finished behind the client's delayed ACK. */
        vrix_connection_use_corked_io(conn);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        if (vrix_negotiate(conn, &blocked) == 0) {
            /* close_notify without waiting for the peer's, as s_server does. */
            (void) vrix_shutdown_send(conn, &blocked);
        }
        vrix_connection_free(conn);
        close(fd);
    }
}

pid_t openssl_server(int port, bool tls13, const char *suite)
{
    return spawn({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                   pki().dir + "/cert.pem", "-key", pki().dir + "/key.pem", "-quiet", tls13 ? "-tls1_3" : "-tls1_2",
                   "-cipher", tls13 ? "DEFAULT" : suite });
}

void ServerResume(benchmark::State &state, bool tls13, const char *suite)
{
    if (!library_ready()) {
        state.SkipWithError("vrix_init failed");
        return;
    }
    const std::string version = openssl_version(tls13, suite);
    int ours_port = free_port();
    pid_t ours_pid = our_server(ours_port, tls13);
    int theirs_port = free_port();
    pid_t theirs_pid = openssl_server(theirs_port, tls13, suite);
    close(connect_loopback(ours_port));
    close(connect_loopback(theirs_port));
    std::vector<double> ours_real, theirs_real, ours_cpu, theirs_cpu;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; round++) {
            for (int side = 0; side < 2; side++) {
                bool mine = (side + round) % 2 == 0;
                pid_t pid = mine ? ours_pid : theirs_pid;
                double cpu = process_cpu_seconds(pid);
                STime r = s_time(mine ? ours_port : theirs_port, version);
                cpu = process_cpu_seconds(pid) - cpu;
                if (r.count <= 0) {
                    state.SkipWithError(mine ? "s_time against our server made no handshake"
                                             : "s_time against s_server made no handshake");
                }
                (mine ? ours_real : theirs_real).push_back(r.real_seconds > 0 ? r.count / r.real_seconds : 0);
                (mine ? ours_cpu : theirs_cpu).push_back(cpu > 0 ? r.count / cpu : 0);
            }
        }
    }
    stop(ours_pid);
    stop(theirs_pid);
    report(state, "per_real_s", ours_real, theirs_real);
    report(state, "per_server_cpu_s", ours_cpu, theirs_cpu);
}

// TLS 1.2 with an AEAD suite, and with a CBC one (HMAC-SHA1 and a fresh random IV in each record).
BENCHMARK_CAPTURE(ClientResume, tls13_ticket_psk_dhe_ke, true, "")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClientResume, tls12_ticket, false, "ECDHE-ECDSA-AES128-GCM-SHA256")
        ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClientResume, tls12_ticket_cbc, false, "ECDHE-ECDSA-AES128-SHA")
        ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServerResume, tls13_ticket_psk_dhe_ke, true, "")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServerResume, tls12_ticket, false, "ECDHE-ECDSA-AES128-GCM-SHA256")
        ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServerResume, tls12_ticket_cbc, false, "ECDHE-ECDSA-AES128-SHA")
        ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    vrix_bench::use_neutral_openssl_config();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
