// Full handshakes and bulk transfers over 127.0.0.1 against the openssl command, ours and
// openssl's in alternating rounds of one run, one connection at a time (a serial peer):
// - client: our client against `openssl s_server -WWW`, beside `openssl s_time -new` on the same
//   server;
// - server: `openssl s_time -new` against our server, beside the same against s_server;
// each for TLS 1.3 with one x25519 share and TLS 1.2 ECDHE with AES-128-GCM, P-256 and RSA-2048
// certificates, handshakes only and with one request and its answer (a 2 KiB page);
// - 256 MiB sent to s_server and fetched from s_server -WWW by our client and by `openssl
//   s_client`, and sent to and fetched from a python3 ssl peer by our client and by python's ssl
//   client (OpenSSL's library without s_client's own loop) (AES-128-GCM, CHACHA20-POLY1305).
// Counters: handshakes_per_s and MiB_per_s (wall clock, what the peer sees) with the openssl
// figure and the ratio beside them, and the per-CPU-second figures. Target: at least 1.0x.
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
           " -addext subjectAltName=DNS:localhost 2>/dev/null"
           " && head -c 2048 /dev/zero | tr '\\0' x > page.html");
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

double wall_seconds_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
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
            // s_server -WWW serves files from its working folder.
            if (chdir(cert_dir().c_str()) != 0) {
                _exit(126);
            }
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
    bool request = false;  // each connection also fetches kPage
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
    return { state.range(0) == 0, state.range(1) == 0 ? "ec" : "rsa", state.range(2) != 0 };
}

void label(benchmark::State &state, const Case &c)
{
    state.SetLabel(std::string(c.tls13 ? "TLS1.3 x25519" : "TLS1.2 " + c.tls12_cipher()) + ", "
                   + (c.cert == "ec" ? "P-256" : "RSA-2048") + (c.request ? ", request and answer" : ""));
}

// Starts `openssl s_server -WWW` (files of the certificate folder) for the case; returns its port.
int start_s_server(Child &server, const Case &c, const std::vector<std::string> &extra = { "-WWW" })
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

// The page fetched by the request cases, the request s_time sends for it with -www, and the
// answer s_server -WWW gives (our server gives the same bytes).
const char kPage[] = "/page.html";
const char kRequest[] = "GET /page.html HTTP/1.0\r\n\r\n";
std::string page_answer()
{
    return "HTTP/1.0 200 ok\r\nContent-type: text/html\r\n\r\n" + slurp(cert_dir() + "/page.html");
}

bool exchange_request(vrix_connection *conn)
{
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    if (vrix_send(conn, kRequest, sizeof kRequest - 1, &blocked) != ssize_t(sizeof kRequest - 1)) {
        return false;
    }
    char answer[16384];
    ssize_t n;
    while ((n = vrix_recv(conn, answer, sizeof answer, &blocked)) > 0) {
    }
    return n == 0;
}

// `openssl s_time -new` for |seconds|: its connection count, its own "connections/user sec"
// figure and the wall time around it (its real-time figure is whole seconds; the wall time also
// holds its process start, a few milliseconds of a round).
struct STimeResult {
    double per_user_second = 0;
    int64_t connections = 0;
    double wall_seconds = 0;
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
    if (c.request) {
        args.insert(args.end(), { "-www", kPage });
    }
    double started = wall_seconds_now();
    s_time.start(args, tmpl);
    s_time.finish(false);
    double wall = wall_seconds_now() - started;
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
        r.wall_seconds = wall;
    }
    return r;
}

// Counts of one side's rounds: connections, wall seconds, CPU seconds.
struct Rounds {
    int64_t connections = 0;
    double wall = 0;
    double cpu = 0;
    double per_s() const { return wall > 0 ? double(connections) / wall : 0; }
    double per_cpu_s() const { return cpu > 0 ? double(connections) / cpu : 0; }
};

const int kRoundSeconds = 2;

void report(benchmark::State &state, const Case &c, const Rounds &ours, const Rounds &theirs)
{
    label(state, c);
    state.counters["handshakes_per_s"] = ours.per_s();
    state.counters["openssl_handshakes_per_s"] = theirs.per_s();
    state.counters["ratio"] = theirs.per_s() > 0 ? ours.per_s() / theirs.per_s() : 0;
    state.counters["handshakes_per_cpu_s"] = ours.per_cpu_s();
    state.counters["openssl_handshakes_per_cpu_s"] = theirs.per_cpu_s();
}

// Our client against `openssl s_server`, one connection at a time for a round, then `openssl
// s_time -new` against the same server for a round, alternating: connections per wall second (the
// rate the serial peer sees) and per client CPU second (s_time's user seconds). With the request
// case each connection also fetches kPage and reads the answer to its end, as `s_time -www` does.
void BM_ClientHandshakes(benchmark::State &state)
{
    start_library();
    const Case c = case_of(state);
    Child server;
    int port = start_s_server(server, c);
    vrix_config *config = client_config(c);
    Rounds ours;
    Rounds theirs;
    for (auto _ : state) {
        double round_start = wall_seconds_now();
        while (wall_seconds_now() - round_start < kRoundSeconds) {
            int fd = connect_loopback(port);
            double start = thread_cpu_seconds();
            vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
            vrix_connection_set_config(conn, config);
            vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
            vrix_set_server_name(conn, "localhost");
            vrix_connection_set_fd(conn, fd);
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            bool ok = vrix_negotiate(conn, &blocked) == 0 && (!c.request || exchange_request(conn));
            if (ok) {
                vrix_shutdown_send(conn, &blocked);
            }
            vrix_connection_free(conn);
            ours.cpu += thread_cpu_seconds() - start;
            close(fd);
            if (!ok) {
                state.SkipWithError(vrix_strerror_name(vrix_errno));
                break;
            }
            ours.connections++;
        }
        ours.wall += wall_seconds_now() - round_start;
        STimeResult r = run_s_time(port, c, kRoundSeconds);
        if (r.connections <= 0) {
            state.SkipWithError("s_time gave no count");
            break;
        }
        theirs.connections += r.connections;
        theirs.wall += r.wall_seconds;
        theirs.cpu += double(r.connections) / r.per_user_second;
    }
    vrix_config_free(config);
    server.finish(true);
    report(state, c, ours, theirs);
}

// Reads a request to its empty line and writes the page's answer, as s_server -WWW does.
bool answer_request(vrix_connection *conn, const std::string &answer)
{
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = vrix_recv(conn, buffer, sizeof buffer, &blocked);
        if (n <= 0) {
            return false;
        }
        request.append(buffer, size_t(n));
    }
    return vrix_send(conn, answer.data(), ssize_t(answer.size()), &blocked) == ssize_t(answer.size());
}

// Our server and `openssl s_server` under `openssl s_time -new`, a round each in turn, one
// connection at a time: connections per wall second as s_time sees them, and per server CPU
// second (our serving thread's; s_server's whole process, its start included).
void BM_ServerHandshakes(benchmark::State &state)
{
    start_library();
    const Case c = case_of(state);
    const std::string answer = page_answer();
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
    std::atomic<int64_t> failures { 0 };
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
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            if (vrix_negotiate(conn, &blocked) == 0 && (!c.request || answer_request(conn, answer))) {
                vrix_shutdown_send(conn, &blocked);
            } else {
                failures++;
            }
            vrix_connection_free(conn);
            close(fd);
        }
        server_cpu = thread_cpu_seconds() - start;
    });
    Child s_server;
    int s_server_port = start_s_server(s_server, c);
    Rounds ours;
    Rounds theirs;
    for (auto _ : state) {
        STimeResult a = run_s_time(port, c, kRoundSeconds);
        STimeResult b = run_s_time(s_server_port, c, kRoundSeconds);
        if (a.connections <= 0 || b.connections <= 0) {
            state.SkipWithError("s_time gave no count");
            break;
        }
        ours.connections += a.connections;
        ours.wall += a.wall_seconds;
        theirs.connections += b.connections;
        theirs.wall += b.wall_seconds;
    }
    stop = true;
    server.join();
    close(listener);
    ours.cpu = server_cpu;
    theirs.cpu = s_server.finish(true);
    vrix_config_free(config);
    vrix_cert_chain_and_key_free(chain);
    if (failures.load() > 0) {
        state.SkipWithError("our server failed handshakes");
    }
    report(state, c, ours, theirs);
}

const int64_t kBulkBytes = int64_t(256) << 20;
const int kWrite = 16384;

const char *bulk_cipher(const benchmark::State &state)
{
    return state.range(0) == 0 ? "TLS_AES_128_GCM_SHA256" : "TLS_CHACHA20_POLY1305_SHA256";
}

// The file the receive rounds fetch from s_server -WWW and the send rounds feed s_client.
const std::string &bulk_file()
{
    static std::string path;
    if (path.empty()) {
        path = cert_dir() + "/bulk.bin";
        sh("head -c " + std::to_string(kBulkBytes) + " /dev/zero > " + path);
    }
    return path;
}

struct Timed {
    double wall = 0;
    double cpu = 0;
    int64_t bytes = 0;
    void add(const Timed &other)
    {
        wall += other.wall;
        cpu += other.cpu;
        bytes += other.bytes;
    }
    double mib_per_s() const { return wall > 0 ? double(bytes) / (1 << 20) / wall : 0; }
    double mib_per_cpu_s() const { return cpu > 0 ? double(bytes) / (1 << 20) / cpu : 0; }
};

// One connection of our client from connect to the peer's close (handshake included, as in the
// openssl rounds): either kBulkBytes sent in kWrite-byte vrix_send calls, or kBulkBytes read to
// the end (after asking for the bulk file when request is set). Records as large as the
// protocol allows, as the runtime's TLS handler asks for.
Timed our_client_bulk(int port, vrix_config *config, bool send, bool request = true)
{
    Timed t;
    double wall_start = wall_seconds_now();
    double cpu_start = thread_cpu_seconds();
    int fd = connect_loopback(port);
    vrix_connection *conn = vrix_connection_new(VRIX_CLIENT);
    vrix_connection_set_config(conn, config);
    vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
    vrix_set_server_name(conn, "localhost");
    vrix_connection_set_fd(conn, fd);
    vrix_connection_prefer_throughput(conn);
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    bool ok = vrix_negotiate(conn, &blocked) == 0;
    std::vector<char> block(send ? kWrite : 65536, 'x');
    if (ok && send) {
        for (int64_t done = 0; ok && done < kBulkBytes; done += kWrite) {
            ok = vrix_send(conn, block.data(), kWrite, &blocked) == kWrite;
        }
        t.bytes = kBulkBytes;
        vrix_shutdown_send(conn, &blocked);
        // The peer has read everything once it closes its side.
        while (read(fd, block.data(), block.size()) > 0) {
        }
    } else if (ok) {
        const std::string get = "GET /bulk.bin HTTP/1.0\r\n\r\n";
        ok = !request || vrix_send(conn, get.data(), ssize_t(get.size()), &blocked) == ssize_t(get.size());
        ssize_t n;
        while (ok && (n = vrix_recv(conn, block.data(), ssize_t(block.size()), &blocked)) > 0) {
            t.bytes += n;
        }
    }
    vrix_connection_free(conn);
    close(fd);
    t.cpu = thread_cpu_seconds() - cpu_start;
    t.wall = wall_seconds_now() - wall_start;
    if (!ok || (!send && t.bytes < kBulkBytes)) {
        t.bytes = -1;
    }
    return t;
}

// The same connection made by `openssl s_client`: sending the bulk file from its standard
// input, or fetching it with its output thrown away. Its process start is counted against it
// (a few milliseconds of a round of several hundred).
Timed openssl_client_bulk(int port, const char *cipher, bool send)
{
    Timed t;
    double wall_start = wall_seconds_now();
    char out_tmpl[] = "/tmp/vrix-bulk-XXXXXX";
    int tmp = mkstemp(out_tmpl);
    close(tmp);
    Child client;
    std::vector<std::string> args = { "sh", "-c",
                                      std::string("exec openssl s_client -connect 127.0.0.1:") + std::to_string(port)
                                          + " -quiet -tls1_3 -ciphersuites " + cipher
                                          + (send ? " -no_ign_eof -nocommands < " + bulk_file()
                                                  : " -ign_eof < " + cert_dir() + "/get.txt | wc -c > "
                                                            + out_tmpl) };
    client.start(args);
    t.cpu = client.finish(false);
    t.wall = wall_seconds_now() - wall_start;
    t.bytes = send ? kBulkBytes : std::atoll(slurp(out_tmpl).c_str());
    unlink(out_tmpl);
    if (!send && t.bytes < kBulkBytes) {
        t.bytes = -1;
    }
    return t;
}

// Bulk transfer over loopback with openssl s_server as the peer, our client and s_client in
// alternating rounds of one connection each: MiB per wall second and per CPU second of the client
// (s_client's CPU includes its process start and, when receiving, the pipe to wc).
// range(0): cipher; range(1): 0 send, 1 receive.
void BM_BulkTransfer(benchmark::State &state)
{
    start_library();
    const bool send = state.range(1) == 0;
    const Case c { true, "ec" };
    bulk_file();
    sh("printf 'GET /bulk.bin HTTP/1.0\\r\\n\\r\\n' > " + cert_dir() + "/get.txt");
    Child server;
    std::vector<std::string> extra = { "-ciphersuites", bulk_cipher(state) };
    if (!send) {
        extra.push_back("-WWW");
    }
    int port = start_s_server(server, c, extra);
    vrix_config *config = client_config(c);
    Timed ours;
    Timed theirs;
    for (auto _ : state) {
        Timed a = our_client_bulk(port, config, send);
        Timed b = openssl_client_bulk(port, bulk_cipher(state), send);
        if (a.bytes < 0 || b.bytes < 0) {
            state.SkipWithError(a.bytes < 0 ? "our client's transfer failed" : "s_client's transfer failed");
            break;
        }
        ours.add(a);
        theirs.add(b);
    }
    vrix_config_free(config);
    server.finish(true);
    state.SetLabel(std::string(bulk_cipher(state)) + (send ? ", send" : ", receive"));
    state.counters["MiB_per_s"] = ours.mib_per_s();
    state.counters["openssl_MiB_per_s"] = theirs.mib_per_s();
    state.counters["ratio"] = theirs.mib_per_s() > 0 ? ours.mib_per_s() / theirs.mib_per_s() : 0;
    state.counters["MiB_per_cpu_s"] = ours.mib_per_cpu_s();
    state.counters["openssl_MiB_per_cpu_s"] = theirs.mib_per_cpu_s();
}

// A python3 ssl server (OpenSSL's library behind python's module) on a free loopback port, one
// connection at a time: as "sink" it reads each connection to its end and closes; as "source" it
// sends the given number of bytes in 64 KiB writes and closes with close_notify. It prints its port.
const char kPythonPeer[] = R"PY(
import socket, ssl, sys
mode, cert, key, total = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
context.minimum_version = ssl.TLSVersion.TLSv1_3
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
block = bytearray(65536)
while True:
    raw, _ = server.accept()
    conn = raw
    try:
        conn = context.wrap_socket(raw, server_side=True)
        if mode == 'sink':
            while conn.recv_into(block) > 0:
                pass
        else:
            left = total
            while left > 0:
                left -= conn.send(memoryview(block)[:min(left, len(block))])
            conn.unwrap()
    except (OSError, ssl.SSLError):
        pass
    conn.close()
)PY";

// python3's ssl as the client of the same peer: sends or receives the bytes in writes and reads of
// the given size and prints its wall and CPU seconds from connect to the peer's end.
const char kPythonClient[] = R"PY(
import socket, ssl, sys, time
mode, port, ca, total, chunk = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.load_verify_locations(ca)
wall, cpu = time.monotonic(), time.process_time()
conn = context.wrap_socket(socket.create_connection(('127.0.0.1', port)), server_hostname='localhost')
moved = 0
if mode == 'send':
    block = b'x' * chunk
    while moved < total:
        conn.sendall(block)
        moved += chunk
    try:
        conn.unwrap()
    except (OSError, ssl.SSLError):
        pass
else:
    block = bytearray(chunk)
    try:
        while True:
            n = conn.recv_into(block)
            if n == 0:
                break
            moved += n
    except (OSError, ssl.SSLError):
        pass
print(moved, time.monotonic() - wall, time.process_time() - cpu, flush=True)
)PY";

// An OpenSSL configuration naming the one TLS 1.3 suite both python sides may use (python's
// module cannot choose TLS 1.3 suites itself).
std::string python_suite_config(const char *suite)
{
    std::string path = cert_dir() + "/suite-" + suite + ".cnf";
    std::ofstream(path) << "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = suites\n"
                           "[suites]\nCiphersuites = "
                        << suite << "\n";
    return path;
}

// Bulk transfer against python3's ssl as the peer, our client and python's ssl client in
// alternating rounds of one connection each (256 MiB in 16 KiB writes, or read in 64 KiB reads):
// MiB per wall second from connect to the peer's end, and per client CPU second.
// range(0): cipher; range(1): 0 send, 1 receive.
void BM_BulkTransferPythonPeer(benchmark::State &state)
{
    start_library();
    const bool send = state.range(1) == 0;
    const Case c { true, "ec" };
    setenv("OPENSSL_CONF", python_suite_config(bulk_cipher(state)).c_str(), 1);
    const std::string peer_out = cert_dir() + "/python-peer.out";
    Child peer;
    peer.start({ "python3", "-c", kPythonPeer, send ? "sink" : "source", cert_dir() + "/ec.pem",
                 cert_dir() + "/ec.key", std::to_string(kBulkBytes) },
               peer_out);
    int port = 0;
    for (int wait_ms = 1; port <= 0 && wait_ms < 5000; wait_ms *= 2) {
        poll(nullptr, 0, wait_ms);
        port = std::atoi(slurp(peer_out).c_str());
    }
    vrix_config *config = client_config(c);
    Timed ours;
    Timed theirs;
    for (auto _ : state) {
        if (port <= 0) {
            state.SkipWithError("the python peer did not start");
            break;
        }
        Timed a = our_client_bulk(port, config, send, false);
        bool ok = a.bytes >= 0;
        Timed b;
        const std::string client_out = cert_dir() + "/python-client.out";
        Child client;
        client.start({ "python3", "-c", kPythonClient, send ? "send" : "receive", std::to_string(port),
                       cert_dir() + "/ec.pem", std::to_string(kBulkBytes), std::to_string(send ? kWrite : 65536) },
                     client_out);
        client.finish(false);
        std::string line = slurp(client_out);
        if (std::sscanf(line.c_str(), "%ld %lf %lf", &b.bytes, &b.wall, &b.cpu) != 3 || b.bytes != kBulkBytes || !ok) {
            state.SkipWithError(ok ? "python's client failed" : "our client's transfer failed");
            break;
        }
        ours.add(a);
        theirs.add(b);
    }
    vrix_config_free(config);
    peer.finish(true);
    vrix_bench::use_neutral_openssl_config();
    state.SetLabel(std::string(bulk_cipher(state)) + (send ? ", send" : ", receive") + ", python ssl peer");
    state.counters["MiB_per_s"] = ours.mib_per_s();
    state.counters["openssl_MiB_per_s"] = theirs.mib_per_s();
    state.counters["ratio"] = theirs.mib_per_s() > 0 ? ours.mib_per_s() / theirs.mib_per_s() : 0;
    state.counters["MiB_per_cpu_s"] = ours.mib_per_cpu_s();
    state.counters["openssl_MiB_per_cpu_s"] = theirs.mib_per_cpu_s();
}

void handshake_args(benchmark::internal::Benchmark *b)
{
    for (int request : { 0, 1 }) {
        for (int version : { 0, 1 }) {
            for (int cert : { 0, 1 }) {
                b->Args({ version, cert, request });
            }
        }
    }
}

BENCHMARK(BM_ClientHandshakes)->Apply(handshake_args)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerHandshakes)->Apply(handshake_args)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkTransfer)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkTransferPythonPeer)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->Iterations(8)->Unit(benchmark::kMillisecond);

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
