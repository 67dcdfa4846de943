// Full handshakes and bulk sending over 127.0.0.1 against the openssl command, in one run:
// - our client's handshakes per client CPU second against one `openssl s_server -www`, beside
//   `openssl s_time -new` on the same server (TLS 1.3 with one x25519 share; TLS 1.2 ECDHE with
//   AES-128-GCM), P-256 and RSA-2048 certificates;
// - our server's CPU per handshake under `openssl s_time -new`, beside s_server's;
// - 256 MiB in 16 KiB writes to s_server: our client's CPU beside `openssl s_client`'s
//   (AES-128-GCM, CHACHA20-POLY1305).
// Counters: handshakes_per_cpu_s and MiB_per_cpu_s; the openssl rows are the baselines. Target:
// at least 1.0x openssl.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"

namespace {

using vrix_bench::free_port;

using namespace vrix_bench;

void sh(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::abort();
    }
}

// Self-signed "localhost" certificates, made once.
const std::string &cert_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/vrix-hsbench-XXXXXX";
        dir = mkdtemp(tmpl);
        sh("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
           " -out ec.pem -days 3 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null"
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 3 -subj /CN=localhost"
           " -addext subjectAltName=DNS:localhost 2>/dev/null");
    }
    return dir;
}

void start_library()
{
    static bool started = false;
    if (!started) {
        if (vrix_mem_set_callbacks(plain_init, plain_cleanup, plain_alloc, plain_free) != 0 || vrix_mem_init() != 0
                || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_security_policies_init() != 0
                || vrix_extension_type_init() != 0) {
            std::abort();
        }
        started = true;
    }
}

double thread_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A child process; its output goes to a file or nowhere; standard input from a pipe.
struct Child {
    pid_t pid = -1;
    int in = -1;
    void start(const std::vector<std::string> &args, const std::string &out_path = "/dev/null")
    {
        int to[2];
        if (pipe(to) != 0) {
            std::abort();
        }
        pid = fork();
        if (pid == 0) {
            dup2(to[0], 0);
            close(to[0]);
            close(to[1]);
            FILE *out = std::freopen(out_path.c_str(), "w", stdout);
            (void) out;
            dup2(1, 2);
            std::vector<char *> argv;
            for (const std::string &a : args) {
                argv.push_back(const_cast<char *>(a.c_str()));
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(to[0]);
        in = to[1];
    }
    // Ends the child if it still runs; its CPU seconds (user and system).
    double finish(bool terminate)
    {
        if (in >= 0) {
            close(in);
            in = -1;
        }
        if (pid <= 0) {
            return 0;
        }
        if (terminate) {
            kill(pid, SIGTERM);
        }
        int status = 0;
        rusage usage = {};
        wait4(pid, &status, 0, &usage);
        pid = -1;
        return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec)
               + double(usage.ru_stime.tv_usec) / 1e6;
    }
};

// The handshake cases: 0 TLS 1.3 x25519, 1 TLS 1.2 ECDHE AES128-GCM; certificate 0 P-256, 1 RSA-2048.
struct Case {
    bool tls13;
    std::string cert;
    std::string tls12_cipher() const
    {
        return cert == "ec" ? "ECDHE-ECDSA-AES128-GCM-SHA256" : "ECDHE-RSA-AES128-GCM-SHA256";
    }
    std::vector<std::string> version_args() const
    {
        if (tls13) {
            return { "-tls1_3", "-groups", "X25519" };
        }
        return { "-tls1_2", "-cipher", tls12_cipher() };
    }
};

Case case_of(const benchmark::State &state)
{
    return { state.range(0) == 0, state.range(1) == 0 ? "ec" : "rsa" };
}

void label(benchmark::State &state, const Case &c)
{
    state.SetLabel(std::string(c.tls13 ? "TLS1.3 x25519" : "TLS1.2 " + c.tls12_cipher()) + ", "
                   + (c.cert == "ec" ? "P-256" : "RSA-2048"));
}

// Starts `openssl s_server -www` for the case; returns its port.
int start_s_server(Child &server, const Case &c, const std::vector<std::string> &extra = { "-www" })
{
    int port = free_port();
    std::vector<std::string> args = { "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                      cert_dir() + "/" + c.cert + ".pem", "-key", cert_dir() + "/" + c.cert + ".key",
                                      "-quiet" };
    for (const std::string &a : c.version_args()) {
        args.push_back(a);
    }
    for (const std::string &a : extra) {
        args.push_back(a);
    }
    server.start(args);
    int fd = connect_loopback(port);  // waits for the port
    if (fd < 0) {
        std::abort();
    }
    close(fd);
    return port;
}

vrix_config *client_config(const Case &c)
{
    vrix_config *config = vrix_config_new_minimal();
    // "test_all" offers one x25519 share first at TLS 1.3; at TLS 1.2 the server picks the suite.
    if (vrix_config_set_cipher_preferences(config, "test_all") != 0
            || vrix_config_add_pem_to_trust_store(config, slurp(cert_dir() + "/" + c.cert + ".pem").c_str()) != 0) {
        std::abort();
    }
    return config;
}

void BM_OurClientHandshakes(benchmark::State &state)
{
    start_library();
    const Case c = case_of(state);
    Child server;
    int port = start_s_server(server, c);
    vrix_config *config = client_config(c);
    double cpu = 0;
    int64_t done = 0;
    for (auto _ : state) {
        int fd = connect_loopback(port);
        double start = thread_cpu_seconds();
        vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
        vrix_connection_set_config(conn, config);
        vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
        vrix_set_server_name(conn, "localhost");
        vrix_connection_set_fd(conn, fd);
        // One write per flight, as openssl does: without corking a TLS 1.2 client's
        // ClientKeyExchange, ChangeCipherSpec and Finished leave as three small writes, and
        // Nagle's algorithm holds the last two for the server's delayed ACK (about 40 ms).
        vrix_connection_use_corked_io(conn);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        if (vrix_negotiate(conn, &blocked) != 0) {
            state.SkipWithError(vrix_strerror_name(vrix_errno));
            vrix_connection_free(conn);
            close(fd);
            break;
        }
        vrix_shutdown_send(conn, &blocked);
        vrix_connection_free(conn);
        cpu += thread_cpu_seconds() - start;
        close(fd);
        done++;
    }
    vrix_config_free(config);
    server.finish(true);
    label(state, c);
    state.counters["handshakes_per_cpu_s"] = cpu > 0 ? double(done) / cpu : 0;
}

// `openssl s_time -new` on the same kind of server: its own "connections/user sec" figure, and
// the server's CPU per handshake.
struct STimeResult {
    double per_user_second = 0;
    int64_t connections = 0;
};

STimeResult run_s_time(int port, const Case &c, int seconds)
{
    char tmpl[] = "/tmp/vrix-stime-XXXXXX";
    int tmp = mkstemp(tmpl);
    close(tmp);
    Child s_time;
    std::vector<std::string> args = { "openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new",
                                      "-time", std::to_string(seconds) };
    if (c.tls13) {
        args.push_back("-tls1_3");
    } else {
        args.insert(args.end(), { "-tls1_2", "-cipher", c.tls12_cipher() });
    }
    s_time.start(args, tmpl);
    s_time.finish(false);
    std::string text = slurp(tmpl);
    unlink(tmpl);
    STimeResult r;
    // "N connections in X.XXs; Y.YY connections/user sec, bytes read 0"
    size_t at = text.find("connections/user sec");
    if (at != std::string::npos) {
        size_t start = text.rfind("; ", at);
        r.per_user_second = std::atof(text.c_str() + start + 2);
        size_t line = text.rfind('\n', start);
        r.connections = std::atoll(text.c_str() + (line == std::string::npos ? 0 : line + 1));
    }
    return r;
}

void BM_OpensslSTimeBaseline(benchmark::State &state)
{
    const Case c = case_of(state);
    Child server;
    int port = start_s_server(server, c);
    STimeResult r;
    for (auto _ : state) {
        r = run_s_time(port, c, 3);
    }
    double server_cpu = server.finish(true);
    label(state, c);
    state.counters["handshakes_per_cpu_s"] = r.per_user_second;
    state.counters["server_handshakes_per_cpu_s"] = server_cpu > 0 ? double(r.connections) / server_cpu : 0;
}

// Our server under `openssl s_time -new`: handshakes per server CPU second.
void BM_OurServerUnderSTime(benchmark::State &state)
{
    start_library();
    const Case c = case_of(state);
    vrix_config *config = vrix_config_new_minimal();
    vrix_cert_chain_and_key *chain = vrix_cert_chain_and_key_new();
    if (vrix_config_set_cipher_preferences(config, "test_all") != 0
            || vrix_cert_chain_and_key_load_pem(chain, slurp(cert_dir() + "/" + c.cert + ".pem").c_str(),
                                                slurp(cert_dir() + "/" + c.cert + ".key").c_str())
                       != 0
            || vrix_config_add_cert_chain_and_key_to_store(config, chain) != 0) {
        std::abort();
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int port = bind_loopback(listener);
    listen(listener, 64);

    std::atomic<bool> stop { false };
    std::atomic<int64_t> handshakes { 0 };
    double server_cpu = 0;
    std::thread server([&] {
        double start = thread_cpu_seconds();
        while (!stop.load()) {
            pollfd p = { listener, POLLIN, 0 };
            if (poll(&p, 1, 100) != 1) {
                continue;
            }
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
            vrix_connection_set_config(conn, config);
            vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
            vrix_connection_set_fd(conn, fd);
            vrix_connection_use_corked_io(conn);
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            if (vrix_negotiate(conn, &blocked) == 0) {
                handshakes++;
                vrix_shutdown_send(conn, &blocked);
            }
            vrix_connection_free(conn);
            close(fd);
        }
        server_cpu = thread_cpu_seconds() - start;
    });
    STimeResult r;
    for (auto _ : state) {
        r = run_s_time(port, c, 3);
    }
    stop = true;
    server.join();
    close(listener);
    vrix_config_free(config);
    vrix_cert_chain_and_key_free(chain);
    label(state, c);
    state.counters["server_handshakes_per_cpu_s"] = server_cpu > 0 ? double(handshakes.load()) / server_cpu : 0;
    state.counters["client_handshakes_per_cpu_s"] = r.per_user_second;
}

const int64_t kBulkBytes = int64_t(256) << 20;
const int kWrite = 16384;

const char *bulk_cipher(const benchmark::State &state)
{
    return state.range(0) == 0 ? "TLS_AES_128_GCM_SHA256" : "TLS_CHACHA20_POLY1305_SHA256";
}

// 256 MiB to `openssl s_server` (which discards it) in 16 KiB vrix_send calls: sender CPU time.
void BM_OurClientBulkSend(benchmark::State &state)
{
    start_library();
    const Case c { true, "ec" };
    Child server;
    int port = start_s_server(server, c, { "-ciphersuites", bulk_cipher(state) });
    vrix_config *config = client_config(c);
    std::vector<char> block(kWrite, 'x');
    double cpu = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        int fd = connect_loopback(port);
        vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
        vrix_connection_set_config(conn, config);
        vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
        vrix_set_server_name(conn, "localhost");
        vrix_connection_set_fd(conn, fd);
        vrix_connection_use_corked_io(conn);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        if (vrix_negotiate(conn, &blocked) != 0) {
            state.SkipWithError(vrix_strerror_name(vrix_errno));
            break;
        }
        double start = thread_cpu_seconds();
        for (int64_t done = 0; done < kBulkBytes; done += kWrite) {
            if (vrix_send(conn, block.data(), kWrite, &blocked) != kWrite) {
                state.SkipWithError(vrix_strerror_name(vrix_errno));
                break;
            }
        }
        cpu += thread_cpu_seconds() - start;
        sent += kBulkBytes;
        vrix_shutdown_send(conn, &blocked);
        vrix_connection_free(conn);
        close(fd);
    }
    vrix_config_free(config);
    server.finish(true);
    state.SetLabel(bulk_cipher(state));
    state.counters["MiB_per_cpu_s"] = cpu > 0 ? double(sent) / (1 << 20) / cpu : 0;
}

// The same 256 MiB sent by `openssl s_client` reading 16 KiB blocks from its standard input:
// s_client's whole CPU time (handshake and its reads of the pipe included).
void BM_OpensslClientBulkSendBaseline(benchmark::State &state)
{
    const Case c { true, "ec" };
    Child server;
    int port = start_s_server(server, c, { "-ciphersuites", bulk_cipher(state) });
    std::vector<char> block(kWrite, 'x');
    double cpu = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        Child client;
        client.start({ "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet", "-no_ign_eof", "-tls1_3",
                       "-ciphersuites", bulk_cipher(state) });
        for (int64_t done = 0; done < kBulkBytes;) {
            ssize_t n = write(client.in, block.data(), block.size());
            if (n <= 0) {
                state.SkipWithError("s_client stopped reading");
                break;
            }
            done += n;
        }
        // End of input: s_client closes the connection and exits.
        cpu += client.finish(false);
        sent += kBulkBytes;
    }
    server.finish(true);
    state.SetLabel(bulk_cipher(state));
    state.counters["MiB_per_cpu_s"] = cpu > 0 ? double(sent) / (1 << 20) / cpu : 0;
}

void handshake_args(benchmark::internal::Benchmark *b)
{
    for (int version : { 0, 1 }) {
        for (int cert : { 0, 1 }) {
            b->Args({ version, cert });
        }
    }
}

BENCHMARK(BM_OurClientHandshakes)->Apply(handshake_args)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSTimeBaseline)->Apply(handshake_args)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurServerUnderSTime)->Apply(handshake_args)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurClientBulkSend)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslClientBulkSendBaseline)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    vrix_bench::use_neutral_openssl_config();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sh("rm -rf " + cert_dir());
    return 0;
}
