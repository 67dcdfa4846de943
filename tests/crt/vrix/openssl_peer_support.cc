/*
 * Helpers for tests that run the library against external processes such as openssl. Temporary
 * folders hold generated certificates, and a Child wraps a process whose stdin and merged stdout
 * and stderr are pipes. Its output collects in one growing text that wait_for() extends and both
 * wait_for() and count() search. Waits are bounded, by a deadline, a socket timeout or a read
 * limit, so that a silent peer fails a test instead of hanging it.
 */
#include "openssl_peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "oracle.h"
#include "vrix/vrix_record.h"

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

TempPki::TempPki(const std::string &prefix) : dir(trim(run_command("mktemp -d -t " + prefix + "-XXXXXX"))) {}

// An empty dir means mktemp gave no path, so there is nothing to remove.
TempPki::~TempPki()
{
    if (!dir.empty()) {
        run_command("rm -rf " + dir);
    }
}

std::string TempPki::run(const std::string &command) const { return run_command("cd " + dir + " && " + command); }

LocalhostPki::LocalhostPki() : TempPki("vrix-ossl")
{
    // Joined with && so that each step runs only if the files it needs were made.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
        " -keyout ca.key -out ca.pem -days 30 -subj /CN=Test-CA 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key"
        " -out leaf.csr -subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth,clientAuth\\n' > ext"
        " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
        " -extfile ext -out leaf.pem 2>/dev/null");
}

// Starts args[0], found through PATH, and hands the caller the write end of its stdin and the read
// end of its output.
void spawn_piped(const std::vector<std::string> &args, const std::vector<std::string> &env, pid_t *pid, int *in,
                 int *out)
{
    int to[2], from[2];
    ASSERT_EQ(pipe(to), 0);
    ASSERT_EQ(pipe(from), 0);
    *pid = fork();
    ASSERT_GE(*pid, 0);
    if (*pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        dup2(from[1], 2);
        // The originals are closed once duplicated; a leftover write end of its own stdin pipe
        // would keep the child from ever seeing end of file.
        close(to[0]);
        close(to[1]);
        close(from[0]);
        close(from[1]);
        for (const std::string &e : env) {
            // putenv keeps the pointer instead of copying, which works because env outlives the
            // exec.
            putenv(const_cast<char *>(e.c_str()));
        }
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if exec failed. _exit skips the exit handlers and buffered output inherited
        // from the test process.
        _exit(127);
    }
    // With the parent's copy of the write end closed, reading reports end of file once the child
    // side is gone.
    close(to[0]);
    close(from[1]);
    *in = to[1];
    *out = from[0];
}

void Child::start(const std::vector<std::string> &args) { spawn_piped(args, {}, &pid, &in, &out); }

// Looks only at output from offset `from` on, so an earlier match can be passed over. The 20
// seconds cover the whole wait, not each read.
bool Child::wait_for(const std::string &needle, size_t from)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find(needle, from) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p = { out, POLLIN, 0 };
        if (poll(&p, 1, int(left.count())) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) {
            return text.find(needle, from) != std::string::npos;
        }
        text.append(buf, size_t(n));
    }
    return true;
}

void Child::write_line(const std::string &line)
{
    ASSERT_EQ(write(in, line.data(), line.size()), ssize_t(line.size()));
}

// Advances one character per match, so overlaps count: "aa" occurs three times in "aaaa".
size_t Child::count(const std::string &needle) const
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        n++;
    }
    return n;
}

void Child::stop()
{
    if (in >= 0) {
        close(in);
        in = -1;
    }
    if (pid > 0) {
        // waitpid reaps the child so no zombie stays behind. The fields are reset to -1, which
        // makes a second stop() harmless.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    if (out >= 0) {
        close(out);
        out = -1;
    }
}

// Binding with port 0 lets the kernel choose. The port is released before returning, so it is not
// reserved for the caller.
int free_port()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    close(probe);
    return ntohs(addr.sin_port);
}

void bound_socket(int fd, int seconds)
{
    timeval tv = { seconds, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns whatever arrived, even without the needle; the caller has to check. The search covers
// all data so far, so a needle split across reads is found.
std::string recv_until(vrix_connection *conn, const std::string &needle, size_t max_reads)
{
    std::string got;
    std::vector<char> buf(1 << 16);
    for (size_t i = 0; i < max_reads && got.find(needle) == std::string::npos; i++) {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ssize_t n = vrix_recv(conn, buf.data(), ssize_t(buf.size()), &blocked);
        if (n <= 0) {
            break;
        }
        got.append(buf.data(), size_t(n));
    }
    return got;
}
