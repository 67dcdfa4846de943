// Our client and our server against independent TLS stacks run as child processes on 127.0.0.1:
// the openssl command, GnuTLS's gnutls-serv and gnutls-cli, python3's ssl module and curl. Each
// run negotiates one version and suite (the peer offers only that one), checks that both ends
// name it, moves 1 MiB each way and ends with close_notify.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "openssl_peer_support.h"
#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace peer_interop_test {

namespace {

// Looks in each PATH entry for an executable file. With "/usr/bin:/bin" the first colon is at 8,
// so the entries start at 0 and 9; the last one ends at size 13, which makes start 14 and ends the
// loop.
bool have_program(const std::string &name)
{
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string file = path.substr(start, end - start) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A P-256 CA and three "localhost" leaves signed by it (ECDSA P-256, RSA-2048, RSA-PSS 2048),
// a "*.example.com" leaf, a client leaf, finite-field DH parameters and a self-signed P-384
// (SHA-384) "localhost" certificate, made once per run.
struct Pki : TempPki {
    Pki() : TempPki("vrix-peers")
    {
        // The steps form one && chain, so a failure stops the rest. The order matters: the CA and
        // the .ext files come before the leaves that are signed with them. Inside the for loop "||
        // exit 1" is needed because a loop's status is that of its last round, so a failed ec leaf
        // would be hidden by a good pss one. p384.pem is signed by no CA, so a client has to trust
        // that certificate itself. The last step creates the empty file that gnutls_env names.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -keyout ca.key -out ca.pem -days 30 -subj /CN=Peer-Test-CA 2>/dev/null"
            " && printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > server.ext"
            " && printf 'extendedKeyUsage=clientAuth\\n' > client.ext"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null"
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null"
            " && openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out pss.key 2>/dev/null"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out client.key 2>/dev/null"
            " && for k in ec rsa pss; do openssl req -new -key $k.key -subj /CN=localhost -out $k.csr"
            " && openssl x509 -req -in $k.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            " -extfile server.ext -out $k.pem 2>/dev/null || exit 1; done"
            " && openssl req -new -key client.key -subj /CN=peer-client -out client.csr"
            " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            " -extfile client.ext -out client.pem 2>/dev/null"
            " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem 2>/dev/null"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out wild.key 2>/dev/null"
            " && openssl req -new -key wild.key -subj /CN=wildcard -out wild.csr"
            " && printf 'subjectAltName=DNS:*.example.com\\nextendedKeyUsage=serverAuth\\n' > wild.ext"
            " && openssl x509 -req -in wild.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            " -extfile wild.ext -out wild.pem 2>/dev/null"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384 -nodes -keyout p384.key"
            " -out p384.pem -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null"
            " && : > gnutls-system-priorities");
    }
};
// Null outside a running suite. SetUpTestSuite creates it and TearDownTestSuite deletes it, so
// code that uses it, gnutls_env included, must run inside a test of PeerInterop or a fixture
// derived from it.
Pki *g_pki = nullptr;

// GnuTLS applies a system-wide priority file on top of the priority string it is given, and a
// machine's file may take out what a row asks its peer to offer (finite-field DH, say); the peers
// read an empty one instead, so each offers exactly its row's string.
std::vector<std::string> gnutls_env()
{
    // The path exists only while g_pki does; the file itself is made by the last step of the Pki
    // constructor.
    return { "GNUTLS_SYSTEM_PRIORITY_FILE=" + g_pki->path("gnutls-system-priorities") };
}

// A peer program with its standard input on a pipe and its output (stdout and stderr merged)
// read by a thread of its own, so a peer printing 1 MiB never blocks on us.
class Peer {
public:
    // Destroying a joinable std::thread ends the whole process, so a test that returns early from
    // a failed ASSERT relies on this call to reap the child and join both threads.
    ~Peer() { stop(); }

    void start(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        // Without an output descriptor no reader thread is started; eof_ then stays false and
        // text_ empty, so wait_for runs to its time limit and returns false.
        spawn_piped(args, env, &pid_, &in_, &out_);
        if (out_ < 0) {
            return;
        }
        reader_ = std::thread([this] { read_all(); });
    }

    // Waits until `needle` is in the output, at most 30 seconds; false if it never came.
    bool wait_for(const std::string &needle)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The place where the next search begins. The predicate runs again on each wake-up, and a
        // 1 MiB payload arrives in many reads, so searching from the start each time would cost
        // more and more.
        size_t from = 0;
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            if (text_.find(needle, from) != std::string::npos) {
                return true;
            }
            // Keeps the last needle.size() bytes in the next search, because a needle can be split
            // over two reads. With "ACCEPT" (6 bytes) and 100 bytes of text, the next search
            // starts at 94, early enough for a match whose first letters have already arrived.
            from = text_.size() > needle.size() ? text_.size() - needle.size() : 0;
            // End of output also ends the wait, so a peer that exits early does not cost 30
            // seconds. The search after the wait then decides between found and not found; it
            // still holds the lock. Text printed before the call counts as well.
            return eof_;
        }) && text_.find(needle) != std::string::npos;
    }
    // Waits for the program to end, at most 30 seconds; its exit status, -1 on time-out.
    int wait_exit()
    {
        {
            // The inner block releases the mutex before the polling below, so after a time-out the
            // reader can go on appending while this thread waits for the exit.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(30), [&] { return eof_; });
        }
        // 3000 rounds of 10 ms give the exit a limit of its own, about 30 seconds on top of the
        // wait for the end of output. WNOHANG keeps waitpid from blocking past that limit.
        for (int i = 0; i < 3000; i++) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The child is reaped here, and the system may give its number to another process,
                // so stop must not signal it any more.
                pid_ = -1;
                // A death by signal is reported as a shell does it: SIGTERM, 15, gives 143, which
                // cannot pass for the 0 that the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd none = { -1, 0, 0 };
            // With a count of zero descriptors poll is just a 10 ms sleep.
            poll(&none, 0, 10);
        }
        return -1;
    }
    std::string text()
    {
        // Returns a copy made under the lock, since the reader may append and move the buffer at
        // any moment. Two calls can therefore return different lengths while the peer is still
        // running.
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Writes `data` to the program's standard input from a thread of its own.
    void feed(const std::string &data)
    {
        // Assigning to a std::thread that is still joinable ends the process, so an earlier writer
        // is joined first. This also keeps the data of two feeds in order on the pipe.
        join_writer();
        // The data is captured by value and outlives the caller's string. A separate thread is
        // needed because 1 MiB is more than a pipe normally holds: the peer drains its input only
        // as fast as the test receives on the TLS connection, so writing from the test's own
        // thread could leave both ends waiting for each other.
        writer_ = std::thread([this, data] {
            size_t done = 0;
            while (done < data.size()) {
                ssize_t n = write(in_, data.data() + done, data.size() - done);
                // Once the peer is gone the write fails with EPIPE and the thread ends. That
                // depends on SIGPIPE being ignored, which SetUpTestSuite arranges.
                if (n <= 0) {
                    return;
                }
                done += size_t(n);
            }
        });
    }
    void stop()
    {
        // The order of the steps matters. Ending the child first closes its ends of the pipes,
        // which lets a blocked writer fail and gives the reader its end of file; joining before
        // that could wait forever. Each step checks its own state, so a second call, such as the
        // destructor's after an explicit stop, does nothing.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        // in_ is closed only after the writer has ended, so the thread cannot write to a
        // descriptor number that has been reused for something else.
        join_writer();
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
        // After this join no more output can be appended, so text() gives the final and complete
        // output. The trace tests call stop before they cut the text up for that reason. out_
        // stays open until here because the reader uses it.
        if (reader_.joinable()) {
            reader_.join();
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

private:
    void join_writer()
    {
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    void read_all()
    {
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = read(out_, buf.data(), buf.size());
            // The lock is taken after read returns, not around it; a read blocked with the mutex
            // held would shut out wait_for and text until the peer printed something.
            std::lock_guard<std::mutex> lock(mutex_);
            // A read error is treated like the end of output. The notification wakes a waiter even
            // though no text was added, so that it sees eof_ and stops.
            if (n <= 0) {
                eof_ = true;
                changed_.notify_all();
                return;
            }
            text_.append(buf.data(), size_t(n));
            changed_.notify_all();
        }
    }

    // Above zero while a child is running and not yet reaped; -1 before start and after wait_exit
    // or stop has collected its status.
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::thread writer_;
    // Guards text_ and eof_, which the reader thread writes and the test thread reads. The
    // descriptors, pid_ and the thread objects are changed only from the test's own thread and
    // need no lock.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool eof_ = false;
};

// Connects to a peer's port, trying again while nothing listens there yet: some peers say they
// listen a moment before they do. Gives up after 30 seconds.
int connect_to(int port)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The pause doubles from 1 ms through 2, 4 and so on to 64 and then stays at 100, so a peer
    // that is nearly ready costs little and a slow one is not flooded with attempts.
    for (int wait_ms = 1;; wait_ms = std::min(wait_ms * 2, 100)) {
        // Each attempt has a fresh socket, because the state of a socket after a failed connect is
        // unspecified by POSIX.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            bound_socket(fd, 30);
            return fd;
        }
        // errno is saved before close, which may change it. Only a refused connection is tried
        // again; another error, or a refusal after the deadline, returns -1 with the socket
        // already closed.
        int err = errno;
        close(fd);
        if (err != ECONNREFUSED || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        poll(nullptr, 0, wait_ms);
    }
}

// 1 MiB of text in lines of 64 bytes, made of hex digits only so no peer reads a line as one
// of its keyboard commands; `salt` makes each direction's data different.
std::string make_payload(char salt)
{
    std::string data;
    data.reserve(1 << 20);
    // The salt goes into the seed, so 'u' and 'd' give different sequences, and both are the same
    // in each run. A swapped or echoed direction would therefore show up as a mismatch.
    uint32_t x = 0x9e3779b9u ^ uint32_t(salt);
    while (data.size() < (1u << 20)) {
        for (int i = 0; i < 63; i++) {
            x = x * 1664525u + 1013904223u;
            // The digit comes from bits 24 to 27, since the low bits of such a multiply-and-add
            // sequence repeat after short periods.
            data.push_back("0123456789abcdef"[(x >> 24) & 15]);
        }
        // 63 digits and this newline make 64 bytes, and 16384 such lines are exactly 1048576, so
        // the loop ends on the size without going over. The curl test has that number written into
        // its Content-Length headers.
        data.push_back('\n');
    }
    return data;
}

// Returns true only when the whole string has been accepted. A result of zero or less ends it with
// false, and there is no retry for a blocked connection; the callers then print vrix_errno.
bool send_all(vrix_connection *conn, const std::string &data)
{
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    size_t done = 0;
    while (done < data.size()) {
        // 16384 bytes is the largest plaintext a TLS record may carry. The count advances by what
        // vrix_send reports and not by chunk, so a partial send continues at the right byte.
        size_t chunk = std::min<size_t>(data.size() - done, 16384);
        ssize_t n = vrix_send(conn, data.data() + done, ssize_t(chunk), &blocked);
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Reads exactly `size` bytes (fewer when the peer closes or fails).
std::string recv_exactly(vrix_connection *conn, size_t size)
{
    std::string got;
    std::vector<char> buf(1 << 16);
    while (got.size() < size) {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        // The limit is what is still missing, so bytes beyond size are left in the connection for
        // a later read. The last call for 1 MiB can thus ask for less than the 64 KiB buffer
        // holds.
        ssize_t n = vrix_recv(conn, buf.data(), std::min(buf.size(), size - got.size()), &blocked);
        if (n <= 0) {
            // Ends quietly with a short string. The callers notice it because they compare the
            // content or the length with what they sent.
            break;
        }
        got.append(buf.data(), size_t(n));
    }
    return got;
}

// One negotiated version and suite, and what each peer is told to offer for it.
struct Suite {
    const char *name;     // our suite name, which openssl, python3 and curl print too
    int version;
    const char *cert;     // the server's leaf: ec, rsa, pss
    const char *gnutls;   // priority string offering only this suite
    const char *gnutls_cipher;  // the "- Cipher:" GnuTLS prints
};

// Both priority strings end in "+" and are completed by gnutls_priority with the gnutls field of a
// row. Here that field is just a cipher, since TLS 1.3 suites name no key exchange.
const char *kTls13Priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+";
// Ends after removing the key exchanges, so the row's string must start with one:
// "ECDHE-RSA:+AES-128-CBC" adds the key exchange and then the cipher. Of the two MACs put back,
// AEAD serves the GCM and ChaCha20 rows and SHA256 the CBC row.
const char *kTls12Priority = "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:-MAC-ALL:+AEAD:+SHA256:-KX-ALL:+";

// Nine TLS 1.3 rows, three suites for each of three leaves, and five TLS 1.2 rows. The macro uses
// its gnutls argument twice, because for TLS 1.3 the priority word and the printed cipher are the
// same. The first row has a second use: PeerHandshakes::suite returns it.
const Suite kSuites[] = {
#define TLS13(suite, gnutls, cert) \
    { suite, VRIX_TLS13, cert, gnutls, gnutls }
    TLS13("TLS_AES_128_GCM_SHA256", "AES-128-GCM", "ec"),
    TLS13("TLS_AES_256_GCM_SHA384", "AES-256-GCM", "ec"),
    TLS13("TLS_CHACHA20_POLY1305_SHA256", "CHACHA20-POLY1305", "ec"),
    TLS13("TLS_AES_128_GCM_SHA256", "AES-128-GCM", "rsa"),
    TLS13("TLS_AES_256_GCM_SHA384", "AES-256-GCM", "rsa"),
    TLS13("TLS_CHACHA20_POLY1305_SHA256", "CHACHA20-POLY1305", "rsa"),
    TLS13("TLS_AES_128_GCM_SHA256", "AES-128-GCM", "pss"),
    TLS13("TLS_AES_256_GCM_SHA384", "AES-256-GCM", "pss"),
    TLS13("TLS_CHACHA20_POLY1305_SHA256", "CHACHA20-POLY1305", "pss"),
#undef TLS13
    { "ECDHE-ECDSA-AES128-GCM-SHA256", VRIX_TLS12, "ec", "ECDHE-ECDSA:+AES-128-GCM", "AES-128-GCM" },
    { "ECDHE-RSA-CHACHA20-POLY1305", VRIX_TLS12, "rsa", "ECDHE-RSA:+CHACHA20-POLY1305", "CHACHA20-POLY1305" },
    { "ECDHE-RSA-AES128-SHA256", VRIX_TLS12, "rsa", "ECDHE-RSA:+AES-128-CBC", "AES-128-CBC" },
    { "AES128-GCM-SHA256", VRIX_TLS12, "rsa", "RSA:+AES-128-GCM", "AES-128-GCM" },
    { "DHE-RSA-AES128-GCM-SHA256", VRIX_TLS12, "rsa", "DHE-RSA:+AES-128-GCM", "AES-128-GCM" },
};

enum class PeerKind { OpensslServer, GnutlsServer, OpensslClient, GnutlsClient, Python, Curl };

// Whether a peer built on the system's OpenSSL library (the openssl command, python3's ssl, curl)
// can offer a finite-field DHE suite here: some systems build that library without it.
bool system_openssl_offers_dhe(PeerKind peer)
{
    static int openssl = -1, python = -1;
    // The reference picks which cached answer is read and written: -1 means not asked yet, 0 no, 1
    // yes. curl shares the answer of the openssl command, while python3 has its own because it may
    // be linked to another library.
    int &known = peer == PeerKind::Python ? python : openssl;
    if (known < 0) {
        const char *probe = peer == PeerKind::Python
                                ? "python3 -c \"import ssl; ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)"
                                  ".set_ciphers('DHE-RSA-AES128-GCM-SHA256')\" >/dev/null 2>&1"
                                : "openssl ciphers DHE-RSA-AES128-GCM-SHA256 >/dev/null 2>&1";
        // The probe's exit status is the answer: both programs fail when the cipher string selects
        // nothing they have. It runs at most once per cached answer.
        known = system(probe) == 0 ? 1 : 0;
    }
    return known == 1;
}

struct Run {
    PeerKind peer;
    Suite suite;
};

std::string peer_name(PeerKind p)
{
    switch (p) {
    case PeerKind::OpensslServer: return "openssl_s_server";
    case PeerKind::GnutlsServer: return "gnutls_serv";
    case PeerKind::OpensslClient: return "openssl_s_client";
    case PeerKind::GnutlsClient: return "gnutls_cli";
    case PeerKind::Python: return "python3_ssl";
    case PeerKind::Curl: return "curl";
    }
    return "?";
}

// Builds a name such as openssl_s_server_tls13_TLS_AES_128_GCM_SHA256_ec. The leaf has to be part
// of it, because the TLS 1.3 suites occur once per leaf and googletest refuses duplicate names.
std::string run_name(const Run &r)
{
    std::string name = peer_name(r.peer) + "_" + (r.suite.version == VRIX_TLS13 ? "tls13_" : "tls12_")
                       + r.suite.name + "_" + r.suite.cert;
    for (char &c : name) {
        // googletest accepts only letters, digits and underscores in a parameter name, so the
        // hyphens of the TLS 1.2 suites are replaced. The cast is there because isalnum is
        // undefined for negative values.
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// googletest finds this by argument-dependent lookup and prints the run's name in failure
// messages; without it the raw bytes of the struct would be shown.
void PrintTo(const Run &r, std::ostream *os)
{
    *os << run_name(r);
}

std::vector<Run> all_runs()
{
    // The full product of six peers and the 14 rows of kSuites, 84 runs, grouped by peer. A new
    // row is therefore run against each peer, or skipped in the test body when the peer cannot
    // offer it.
    std::vector<Run> runs;
    for (PeerKind p : { PeerKind::OpensslServer, PeerKind::GnutlsServer, PeerKind::OpensslClient,
                        PeerKind::GnutlsClient, PeerKind::Python, PeerKind::Curl }) {
        for (const Suite &s : kSuites) {
            runs.push_back({ p, s });
        }
    }
    return runs;
}

// The python3 client: checks the data it reads against a file, sends another file, then reads
// to the end, where a close_notify (not a bare TCP close) is required.
const std::string kPythonClientText = TEST_SCRIPT("peer_interop_python_client.py");
// Points into the string above. Objects of one file are initialized in the order of their
// definition, so the string has to stay first.
const char *kPythonClient = kPythonClientText.c_str();

class PeerInterop : public TlsTest, public ::testing::WithParamInterface<Run> {
protected:
    static void SetUpTestSuite()
    {
        // The tests write to pipes and sockets whose other end may already be gone. With the
        // default action the first such write would kill the whole test program instead of
        // returning an error that a check can report.
        signal(SIGPIPE, SIG_IGN);
        // googletest calls this once for the parameterized suite and again for PeerHandshakes,
        // which inherits it. Each suite deletes its files at the end, so the next one starts with
        // null and makes new ones.
        if (g_pki == nullptr) {
            g_pki = new Pki();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_pki;
        g_pki = nullptr;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        // The library's tables are set up before the config is made, as the preferences set on it
        // are looked up by name. A failed ASSERT stops the set-up, and googletest then skips the
        // test body.
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "test_all"), 0);
    }
    void TearDown() override
    {
        // Frees in the reverse order of use: the connection that was given the config, then the
        // config that was given the chain, then the chain. conn, fd and chain are checked because
        // a skipped or early-ended test leaves them unset.
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
        }
        if (fd >= 0) {
            close(fd);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        if (chain != nullptr) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
        }
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    const Suite &suite() const { return GetParam().suite; }
    bool tls13() const { return suite().version == VRIX_TLS13; }
    std::string gnutls_priority() const
    {
        // For the first row this gives "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM".
        return std::string(tls13() ? kTls13Priority : kTls12Priority) + suite().gnutls;
    }
    // The field cert is the base name of the Pki files, so for an rsa row leaf(".key") is the path
    // of rsa.key.
    std::string leaf(const char *ext) const { return g_pki->path(std::string(suite().cert) + ext); }

    void client_connection(int port)
    {
        // An ASSERT here returns from this helper only, not from the test. Callers must therefore
        // look at HasFatalFailure before they use conn, which may still be null.
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(g_pki->path("ca.pem")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        fd = connect_to(port);
        ASSERT_GE(fd, 0);
        conn = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        // The name has to match the subjectAltName of the server leaves, DNS:localhost, which the
        // CA added above has signed.
        ASSERT_EQ(vrix_set_server_name(conn, "localhost"), 0);
        ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
    }

    // Our server's configuration and a listener; returns the listener.
    int server_listener(int *port)
    {
        chain = vrix_cert_chain_and_key_new();
        // The leaf goes first and the CA after it, the order in which TLS sends a chain and in
        // which the first certificate has to belong to the private key.
        std::string pem = slurp(leaf(".pem")) + slurp(g_pki->path("ca.pem"));
        EXPECT_EQ(vrix_cert_chain_and_key_load_pem(chain, pem.c_str(), slurp(leaf(".key")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, chain), 0) << vrix_strerror_name(vrix_errno);
        // Needed by the DHE-RSA row, where the server supplies the finite-field group; the other
        // rows do not use it.
        EXPECT_EQ(vrix_config_add_dhparams(config, slurp(g_pki->path("dh.pem")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the system chooses a free one and getsockname reads it back.
        // As the socket is listening before the peer is started, the peer's connection waits in
        // the backlog until serve accepts it, and no retry is needed on that side.
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        *port = ntohs(addr.sin_port);
        return listener;
    }
    // Takes the peer's connection and runs our server's handshake on it.
    void serve(int listener, Peer &peer)
    {
        pollfd p = { listener, POLLIN, 0 };
        // Waiting with a limit before accept turns a peer that never connects into a failure after
        // 30 seconds that shows its output, where accept alone would block without end.
        ASSERT_EQ(poll(&p, 1, 30000), 1) << peer.text();
        fd = accept(listener, nullptr, nullptr);
        // One connection is enough for a run, so the listener is closed at once and later attempts
        // by the peer are refused.
        close(listener);
        ASSERT_GE(fd, 0);
        bound_socket(fd, 30);
        conn = vrix_connection_new(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
        // Runs the handshake as the last step, so a caller's single HasFatalFailure check after
        // serve covers the accept, the set-up and the negotiation.
        negotiate(peer);
    }
    void negotiate(Peer &peer)
    {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << " "
                                                     << vrix_strerror_debug(vrix_errno, nullptr) << "\n"
                                                     << peer.text();
        // A wrong version or suite does not stop the run, unlike a failed handshake: the data
        // exchange still follows and adds its own findings.
        EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), suite().version);
        EXPECT_STREQ(vrix_connection_get_cipher(conn), suite().name);
    }
    // The GnuTLS tools describe the session in their own words.
    void expect_gnutls_session(Peer &peer)
    {
        // GnuTLS writes "TLS1.3" where the openssl command writes "TLSv1.3", so each tool has its
        // own helper. The cipher is compared with the row's gnutls_cipher, as this tool does not
        // print our suite name.
        EXPECT_TRUE(peer.wait_for(std::string("- Version: ") + (tls13() ? "TLS1.3" : "TLS1.2"))) << peer.text();
        EXPECT_TRUE(peer.wait_for(std::string("- Cipher: ") + suite().gnutls_cipher)) << peer.text();
    }
    // The peer's lines of the openssl command's -brief form.
    void expect_openssl_brief(Peer &peer)
    {
        EXPECT_TRUE(peer.wait_for(std::string("Protocol version: ") + (tls13() ? "TLSv1.3" : "TLSv1.2")))
            << peer.text();
        EXPECT_TRUE(peer.wait_for(std::string("Ciphersuite: ") + suite().name)) << peer.text();
    }

    void openssl_server();
    void gnutls_server();
    void openssl_client();
    void gnutls_client();
    void python_client();
    void curl_client();

    // PeerHandshakes tests replace config between their rounds, so it must be a valid config at
    // the end of each test, where TearDown frees it without a null check.
    vrix_config *config = nullptr;
    vrix_connection *conn = nullptr;
    vrix_cert_chain_and_key *chain = nullptr;
    int fd = -1;
    // up is what the client side sends and down what the server side sends, whichever end is ours.
    // Being different, they show data that came back from the wrong direction.
    const std::string up = make_payload('u');
    const std::string down = make_payload('d');
};

void PeerInterop::openssl_server()
{
    int port = free_port();
    std::vector<std::string> args = { "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", leaf(".pem"), "-key", leaf(".key"), "-naccept", "1" };
    // The openssl command takes TLS 1.3 suites in -ciphersuites and older ones in -cipher; giving
    // a name to the wrong option would leave the peer offering its defaults or failing to start.
    if (tls13()) {
        args.insert(args.end(), { "-tls1_3", "-ciphersuites", suite().name });
    } else {
        args.insert(args.end(), { "-tls1_2", "-cipher", suite().name });
    }
    Peer peer;
    peer.start(args);
    // s_server prints this when it is ready for connections. Without the wait, a peer that failed
    // to start would show up as 30 seconds of refused connections instead of its own error text.
    ASSERT_TRUE(peer.wait_for("ACCEPT")) << peer.text();
    client_connection(port);
    if (HasFatalFailure()) {
        return;
    }
    negotiate(peer);
    EXPECT_TRUE(peer.wait_for(std::string("CIPHER is ") + suite().name)) << peer.text();

    ASSERT_TRUE(send_all(conn, up)) << vrix_strerror_name(vrix_errno);
    // Waits for the whole megabyte to be printed before anything is fed the other way, so one
    // direction is finished and checked before the next begins.
    EXPECT_TRUE(peer.wait_for(up)) << "s_server did not print the data it was sent";
    peer.feed(down);
    EXPECT_EQ(recv_exactly(conn, down.size()), down);

    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_EQ(vrix_shutdown(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
    // s_server names a close_notify it read "DONE"; a bare close would be a read error.
    EXPECT_TRUE(peer.wait_for("DONE")) << peer.text().substr(peer.text().size() > 2000 ? peer.text().size() - 2000 : 0);
}

void PeerInterop::gnutls_server()
{
    int port = free_port();
    Peer peer;
    peer.start({ "gnutls-serv", "--port", std::to_string(port), "--x509certfile", leaf(".pem"), "--x509keyfile",
                 leaf(".key"), "--dhparams", g_pki->path("dh.pem"), "--priority", gnutls_priority(), "--echo" },
               gnutls_env());
    // The server handles the connection only after this line; connect_to also covers the short
    // time in which the line is out but the port is not yet open.
    ASSERT_TRUE(peer.wait_for("Echo Server listening on IPv4")) << peer.text();
    client_connection(port);
    if (HasFatalFailure()) {
        return;
    }
    negotiate(peer);
    expect_gnutls_session(peer);

    // The echo server sends back each record as it reads it: our data in 16 KiB steps, each
    // step's echo read before the next goes, so neither end blocks on a full socket.
    std::string echoed;
    // 1 MiB in steps of 16384 bytes makes 64 rounds. The length check in each round stops at the
    // first short echo, where the error is still the one that caused it, instead of sending on
    // into a broken connection.
    for (size_t at = 0; at < up.size(); at += 16384) {
        std::string step = up.substr(at, 16384);
        ASSERT_TRUE(send_all(conn, step)) << vrix_strerror_name(vrix_errno);
        echoed += recv_exactly(conn, step.size());
        ASSERT_EQ(echoed.size(), at + step.size()) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
    }
    // Compared as a truth value, so a difference does not print two megabytes.
    EXPECT_TRUE(echoed == up) << "the echo differs from the data sent";

    // vrix_shutdown returns once the echo server has answered our close_notify with its own.
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_EQ(vrix_shutdown(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
}

void PeerInterop::openssl_client()
{
    int port = 0;
    int listener = server_listener(&port);
    // s_client by default goes on after a failed verification; -verify_return_error makes it end
    // the handshake, so a bad chain or host name fails in serve. -brief makes it print the summary
    // lines that expect_openssl_brief looks for.
    std::vector<std::string> args = { "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                      "-brief", "-servername", "localhost", "-verify_hostname", "localhost",
                                      "-CAfile", g_pki->path("ca.pem"), "-verify_return_error" };
    if (tls13()) {
        args.insert(args.end(), { "-tls1_3", "-ciphersuites", suite().name });
    } else {
        args.insert(args.end(), { "-tls1_2", "-cipher", suite().name });
    }
    Peer peer;
    peer.start(args);
    serve(listener, peer);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(peer.wait_for("Verification: OK")) << peer.text();
    expect_openssl_brief(peer);

    ASSERT_TRUE(send_all(conn, down)) << vrix_strerror_name(vrix_errno);
    EXPECT_TRUE(peer.wait_for(down)) << "s_client did not print the data it was sent";
    // The pipe to the program stays open after the data is written, since Peer closes it only in
    // stop. s_client therefore sees no end of input that would make it close the connection on its
    // own.
    peer.feed(up);
    EXPECT_EQ(recv_exactly(conn, up.size()), up);

    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_EQ(vrix_shutdown(conn, &blocked), 0) << vrix_strerror_name(vrix_errno);
    // vrix_shutdown returned once s_client answered our close_notify with its own; s_client,
    // its standard input still open, ends only on the close_notify it read.
    EXPECT_EQ(peer.wait_exit(), 0) << peer.text().substr(peer.text().size() > 2000 ? peer.text().size() - 2000 : 0);
}

void PeerInterop::gnutls_client()
{
    int port = 0;
    int listener = server_listener(&port);
    Peer peer;
    // The program connects to an address, so the name to send and the name to check in the
    // certificate are given apart from it.
    peer.start({ "gnutls-cli", "--port", std::to_string(port), "--x509cafile", g_pki->path("ca.pem"),
                 "--sni-hostname", "localhost", "--verify-hostname", "localhost", "--priority", gnutls_priority(),
                 "127.0.0.1" },
               gnutls_env());
    serve(listener, peer);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(peer.wait_for("- Status: The certificate is trusted.")) << peer.text();
    EXPECT_TRUE(peer.wait_for("- Handshake was completed")) << peer.text();
    // gnutls-cli describes the session only when asked for it by -V; its description line names
    // the cipher.
    EXPECT_NE(peer.text().find(std::string("(") + (tls13() ? "TLS1.3" : "TLS1.2") + "-X.509)"), std::string::npos)
        << peer.text();
    // This and the check before it read the text without waiting, so they must come after the wait
    // for "- Handshake was completed", by which time the description line is out. For the first
    // row the two pieces are "(TLS1.3-X.509)" and "-(AES-128-GCM)".
    EXPECT_NE(peer.text().find(std::string("-(") + suite().gnutls_cipher + ")"), std::string::npos) << peer.text();

    ASSERT_TRUE(send_all(conn, down)) << vrix_strerror_name(vrix_errno);
    EXPECT_TRUE(peer.wait_for(down)) << "gnutls-cli did not print the data it was sent";
    peer.feed(up);
    EXPECT_EQ(recv_exactly(conn, up.size()), up);

    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    vrix_shutdown(conn, &blocked);  // gnutls-cli ends without answering the close_notify
    EXPECT_TRUE(peer.wait_for("- Peer has closed the GnuTLS connection")) << peer.text();
}

void PeerInterop::python_client()
{
    int port = 0;
    int listener = server_listener(&port);
    // The script gets two files: down to compare with what it reads, and up to send. Files avoid
    // passing a megabyte on the command line.
    std::string expect_path = write_temp_file(std::vector<uint8_t>(down.begin(), down.end()));
    std::string send_path = write_temp_file(std::vector<uint8_t>(up.begin(), up.end()));
    std::string conf_path;
    std::vector<std::string> env;
    if (tls13()) {
        // The ssl module has no call for the TLS 1.3 suites: its library's configuration sets them.
        std::string conf = "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = defaults\n"
                           "[defaults]\nCiphersuites = " + std::string(suite().name) + "\n";
        // The path stays empty for TLS 1.2, where the suite name on the command line is enough;
        // the clean-up below relies on that to know that there is no such file.
        conf_path = write_temp_file(std::vector<uint8_t>(conf.begin(), conf.end()));
        env.push_back("OPENSSL_CONF=" + conf_path);
    }
    std::string script = write_temp_file(std::vector<uint8_t>(kPythonClient, kPythonClient + strlen(kPythonClient)));
    Peer peer;
    // The script reads its arguments by position: port, version, suite, CA file, expected data,
    // data to send. A change here has to be made in the script too.
    peer.start({ "python3", script, std::to_string(port), tls13() ? "1.3" : "1.2", suite().name, g_pki->path("ca.pem"),
                 expect_path, send_path },
               env);
    serve(listener, peer);
    // A failed handshake skips the exchange but does not return, so the temporary files are still
    // removed below.
    if (!HasFatalFailure()) {
        EXPECT_TRUE(peer.wait_for(std::string("Protocol: ") + (tls13() ? "TLSv1.3" : "TLSv1.2")
                                  + " Ciphersuite: " + suite().name + " Verification: OK"))
            << peer.text();
        ASSERT_TRUE(send_all(conn, down)) << vrix_strerror_name(vrix_errno);
        EXPECT_TRUE(peer.wait_for("received intact")) << peer.text();
        EXPECT_EQ(recv_exactly(conn, up.size()), up);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        // Sends our close_notify without waiting for the peer's. The script's own report, checked
        // next, shows that it arrived.
        vrix_shutdown_send(conn, &blocked);
        EXPECT_TRUE(peer.wait_for("close_notify")) << peer.text();
        // "no close_notify" contains the text waited for above, so that wait would also succeed on
        // the script's failure message; this check tells the two apart.
        EXPECT_EQ(peer.text().find("no close_notify"), std::string::npos) << peer.text();
        EXPECT_EQ(peer.wait_exit(), 0) << peer.text();
    }
    for (const std::string &path : { expect_path, send_path, conf_path, script }) {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
}

void PeerInterop::curl_client()
{
    int port = 0;
    int listener = server_listener(&port);
    std::string send_path = write_temp_file(std::vector<uint8_t>(up.begin(), up.end()));
    std::string got_path = send_path + ".got";
    std::string p = std::to_string(port);
    // --resolve keeps "localhost" as the name for SNI and verification while fixing the address
    // without a lookup. --http1.1 keeps the request readable as text. The empty "Expect:" header
    // stops curl from asking for a 100 Continue before a large body, an answer this server does
    // not send.
    std::vector<std::string> args = { "curl", "-sS", "-v", "--http1.1", "--cacert", g_pki->path("ca.pem"),
                                      "--resolve", "localhost:" + p + ":127.0.0.1", "https://localhost:" + p + "/up",
                                      "--data-binary", "@" + send_path, "-H", "Expect:", "-o", got_path };
    if (tls13()) {
        args.insert(args.end(), { "--tlsv1.3", "--tls13-ciphers", suite().name });
    } else {
        // --tlsv1.2 sets only the lowest version, so --tls-max is needed to keep curl from
        // offering TLS 1.3.
        args.insert(args.end(), { "--tlsv1.2", "--tls-max", "1.2", "--ciphers", suite().name });
    }
    Peer peer;
    peer.start(args);
    serve(listener, peer);
    if (!HasFatalFailure()) {
        EXPECT_TRUE(peer.wait_for(std::string("SSL connection using ") + (tls13() ? "TLSv1.3" : "TLSv1.2") + " / "
                                  + suite().name))
            << peer.text();
        EXPECT_TRUE(peer.wait_for("SSL certificate verify ok")) << peer.text();
        std::string request = recv_until(conn, "\r\n\r\n");
        size_t head = request.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << request;
        EXPECT_EQ(request.rfind("POST /up HTTP/1.1\r\n", 0), 0u) << request.substr(0, head);
        EXPECT_NE(request.find("Content-Length: 1048576\r\n"), std::string::npos) << request.substr(0, head);
        // The read that found the end of the headers may have taken part of the body with it. The
        // 4 skips the blank line's "\r\n\r\n", and recv_exactly is then asked only for the rest,
        // so a body that already has 1000 bytes needs 1047576 more.
        std::string body = request.substr(head + 4);
        body += recv_exactly(conn, up.size() - body.size());
        EXPECT_TRUE(body == up) << "the uploaded body differs: " << body.size() << " bytes";
        // The length tells curl when the body is complete, and "Connection: close" that no second
        // request will follow on this connection.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" + down;
        ASSERT_TRUE(send_all(conn, reply)) << vrix_strerror_name(vrix_errno);
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        vrix_shutdown_send(conn, &blocked);
        // The exit has to come before the saved file is read, since curl may still be writing it
        // until then.
        EXPECT_EQ(peer.wait_exit(), 0) << peer.text();
        EXPECT_TRUE(slurp(got_path) == down) << "curl saved other data than the response";
    }
    unlink(send_path.c_str());
    unlink(got_path.c_str());
}

TEST_P(PeerInterop, DataBothWaysAndCloseNotify)
{
    const PeerKind kind = GetParam().peer;
    const char *program = nullptr;
    // The openssl command and python3 are not looked up: program stays null for them, so their
    // absence fails the test instead of skipping it. The openssl command is needed to make the
    // certificates in the first place.
    switch (kind) {
    case PeerKind::GnutlsServer: program = "gnutls-serv"; break;
    case PeerKind::GnutlsClient: program = "gnutls-cli"; break;
    case PeerKind::Curl: program = "curl"; break;
    default: break;
    }
    if (program != nullptr && !have_program(program)) {
        GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs it)";
    }
    // rfind with position 0 is a prefix test: it matches DHE-RSA-AES128-GCM-SHA256 but not the
    // ECDHE suites, which contain the same letters further on. The probe comes last, so it runs
    // only for rows that depend on it.
    if (std::string(suite().name).rfind("DHE-", 0) == 0 && kind != PeerKind::GnutlsServer
        && kind != PeerKind::GnutlsClient && !system_openssl_offers_dhe(kind)) {
        GTEST_SKIP() << "this system's OpenSSL library has no finite-field DHE suite, so " << peer_name(kind)
                     << " cannot offer " << suite().name << "; the GnuTLS rows check it with a real peer";
    }
    switch (kind) {
    case PeerKind::OpensslServer: openssl_server(); break;
    case PeerKind::GnutlsServer: gnutls_server(); break;
    case PeerKind::OpensslClient: openssl_client(); break;
    case PeerKind::GnutlsClient: gnutls_client(); break;
    case PeerKind::Python: python_client(); break;
    case PeerKind::Curl: curl_client(); break;
    }
}

// The lambda gives each run its readable name, which can then be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Peers, PeerInterop, ::testing::ValuesIn(all_runs()),
                         [](const ::testing::TestParamInfo<Run> &info) { return run_name(info.param); });


// The first flight of our server read by python3's ssl module capped at TLS 1.2, through memory
// buffers over a socket; prints the suite and the bytes the server sent.
const std::string kPythonTls12CaptureText = TEST_SCRIPT("peer_interop_python_tls12_capture.py");
const char *kPythonTls12Capture = kPythonTls12CaptureText.c_str();

// The subject of a PEM certificate in DER, as python3's cryptography package encodes it.
const std::string kSubjectDerText = TEST_SCRIPT("peer_interop_subject_der.py");
const char *kSubjectDer = kSubjectDerText.c_str();

// The values of one trace field ("random_bytes (len=28): ...") in the order openssl printed them.
std::vector<std::string> trace_values(const std::string &text, const std::string &field, size_t from, size_t to)
{
    // Returns the matching lines from the field name to the end of the line, for matches that
    // begin between from and to. Callers pass the positions of two messages to look at just one of
    // them. When nothing matches, the result is empty, so comparing two results also needs a check
    // that they hold something.
    std::vector<std::string> values;
    for (size_t at = text.find(field, from); at != std::string::npos && at < to; at = text.find(field, at + 1)) {
        size_t end = text.find('\n', at);
        values.push_back(text.substr(at, end - at));
    }
    return values;
}

using Bytes = std::vector<uint8_t>;

// Passed to on_cert_request as its context: answer goes in, names and calls come out. It does not
// own answer; the fixture frees that chain.
struct RequestSeen {
    std::vector<Bytes> names;
    vrix_cert_chain_and_key *answer = nullptr;
    int calls = 0;
};

int on_cert_request(vrix_connection *, void *ctx, vrix_certificate_request *request)
{
    auto *seen = static_cast<RequestSeen *>(ctx);
    seen->calls++;
    vrix_certificate_authority_list *list = vrix_certificate_request_get_ca_list(request);
    while (vrix_certificate_authority_list_has_next(list)) {
        uint8_t *name = nullptr;
        // Each name is copied into a vector of its own, so the test can compare it after the
        // callback has returned without holding on to the library's buffer.
        uint16_t length = 0;
        if (vrix_certificate_authority_list_next(list, &name, &length) < 0) {
            // A failed read ends the loop with the names read so far; the test notices because it
            // requires exactly one.
            break;
        }
        seen->names.emplace_back(name, name + length);
    }
    // Returning 0 without choosing a certificate is how the unanswered case is made. The callback
    // itself succeeds, and the handshake fails afterwards.
    if (seen->answer != nullptr) {
        vrix_certificate_request_set_certificate(request, seen->answer);
    }
    return 0;
}

// Hello retries, the downgrade sentinel and client authentication against the openssl command
// and python3.
class PeerHandshakes : public PeerInterop {
protected:
    // The tests below have no parameter, so GetParam must not be called. This hides the base
    // method but does not override it, as it is not virtual: negotiate, serve, tls13 and leaf
    // would still use the base one. That is why these tests call vrix_negotiate and name their
    // files directly, and why the fixture has its own listener and accept helpers.
    const Suite &suite() const { return kSuites[0]; }
    vrix_cert_chain_and_key *load(const std::string &name)
    {
        vrix_cert_chain_and_key *c = vrix_cert_chain_and_key_new();
        std::string pem = slurp(g_pki->path(name + ".pem"));
        EXPECT_EQ(vrix_cert_chain_and_key_load_pem(c, pem.c_str(), slurp(g_pki->path(name + ".key")).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        // The fixture keeps the chain until TearDown, so it outlives the configs and connections
        // that the loops below replace in each round.
        owned.push_back(c);
        return c;
    }
    void TearDown() override
    {
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
            // Set to null so that the base TearDown does not free the connection a second time; fd
            // and config are left for it to release.
            conn = nullptr;
        }
        for (vrix_cert_chain_and_key *c : owned) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(c), 0);
        }
        PeerInterop::TearDown();
    }
    // Our server on `name`'s chain under `policy`, listening; returns the listener.
    int listen_as_server(const char *policy, const std::string &name, int *port)
    {
        // Replaces the "test_all" preferences from SetUp. The current config is used as it is, so
        // a test that wants a new one or other settings has to put them in place around this call
        // and before the handshake.
        EXPECT_EQ(vrix_config_set_cipher_preferences(config, policy), 0) << policy;
        EXPECT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, load(name)), 0) << vrix_strerror_name(vrix_errno);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        *port = ntohs(addr.sin_port);
        return listener;
    }
    // Accepts one connection for a new server connection; the handshake is the caller's.
    void accept_one(int listener, Peer &peer)
    {
        pollfd p = { listener, POLLIN, 0 };
        ASSERT_EQ(poll(&p, 1, 30000), 1) << peer.text();
        fd = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(fd, 0);
        bound_socket(fd, 30);
        // Unlike serve this does no handshake, which lets a test expect a failure or check values
        // that differ from a row of kSuites.
        conn = vrix_connection_new(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_connection_set_fd(conn, fd), 0);
    }

    std::vector<vrix_cert_chain_and_key *> owned;
};

// openssl offers only P-384: our "default" client's x25519/P-256 shares draw a retry for 0x0018,
// and its second ClientHello keeps the random and session id and carries one 97-byte share.
TEST_F(PeerHandshakes, OurClientRetriesForTheGroupOpensslAsksFor)
{
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default"), 0);
    int port = free_port();
    Peer peer;
    peer.start({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                 g_pki->path("ec.pem"), "-key", g_pki->path("ec.key"), "-naccept", "1", "-tls1_3", "-groups",
                 "P-384", "-trace" });
    ASSERT_TRUE(peer.wait_for("ACCEPT")) << peer.text();
    client_connection(port);
    ASSERT_FALSE(HasFatalFailure());
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
    EXPECT_TRUE(vrix_is_hello_retry_handshake(conn));
    EXPECT_STREQ(vrix_connection_get_curve(conn), "secp384r1");
    // Sending data and waiting for it to be printed makes sure that s_server has processed the
    // whole handshake, and so has traced it, before it is stopped.
    ASSERT_TRUE(send_all(conn, "after the retry\n"));
    ASSERT_TRUE(peer.wait_for("after the retry\n")) << peer.text();
    peer.stop();

    const std::string t = peer.text();
    size_t first = t.find("ClientHello, Length=");
    ASSERT_NE(first, std::string::npos) << t;
    // A HelloRetryRequest is a ServerHello message on the wire and is traced under that name, so
    // the expected order is ClientHello, ServerHello, ClientHello, ServerHello. If this one is
    // missing, the next search starts past the end and the check on second fails.
    size_t retry = t.find("ServerHello, Length=", first);
    size_t second = t.find("ClientHello, Length=", retry);
    ASSERT_NE(second, std::string::npos) << t;
    size_t answer = t.find("ServerHello, Length=", second);
    ASSERT_NE(answer, std::string::npos) << t;
    // The group in the retry is 24, which is 0x0018; the list must hold exactly this one entry.
    EXPECT_EQ(trace_values(t, "NamedGroup:", retry, second),
              std::vector<std::string>({ "NamedGroup: secp384r1 (P-384) (24)" }));
    EXPECT_EQ(trace_values(t, "random_bytes", first, retry), trace_values(t, "random_bytes", second, answer));
    EXPECT_EQ(trace_values(t, "session_id", first, retry), trace_values(t, "session_id", second, answer));
    // Makes sure that a 32-byte session id is there, as the comparison above would also hold for
    // two empty lists.
    EXPECT_EQ(trace_values(t, "session_id (len=32)", first, retry).size(), 1u);
    std::vector<std::string> shares = trace_values(t, "key_exchange:", second, answer);
    ASSERT_EQ(shares.size(), 1u) << t.substr(second, answer - second);
    // An uncompressed P-384 point is a 04 byte and two coordinates of 48 bytes, 97 in all.
    EXPECT_EQ(shares[0].rfind("key_exchange:  (len=97): 04", 0), 0u) << shares[0];
}

// Our "20251013" server on a P-384 chain asks openssl's client (x25519 share first) to retry on
// P-384, and the handshake ends on TLS_AES_256_GCM_SHA384. The client's groups are given, not left
// to the system's configuration, which may put P-384 first.
TEST_F(PeerHandshakes, OurPolicyServerAsksOpensslToRetry)
{
    int port = 0;
    int listener = listen_as_server("20251013", "p384", &port);
    Peer peer;
    // p384.pem is self-signed, so the client is given the same certificate as its trust anchor and
    // not ca.pem.
    peer.start({ "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief", "-servername",
                 "localhost", "-verify_hostname", "localhost", "-CAfile", g_pki->path("p384.pem"),
                 "-verify_return_error", "-groups", "X25519:P-256:P-384" });
    accept_one(listener, peer);
    ASSERT_FALSE(HasFatalFailure());
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
    EXPECT_TRUE(vrix_is_hello_retry_handshake(conn));
    EXPECT_STREQ(vrix_connection_get_curve(conn), "secp384r1");
    EXPECT_STREQ(vrix_connection_get_cipher(conn), "TLS_AES_256_GCM_SHA384");
    EXPECT_TRUE(peer.wait_for("Ciphersuite: TLS_AES_256_GCM_SHA384")) << peer.text();
    EXPECT_TRUE(peer.wait_for("Verification: OK")) << peer.text();
}

// python3 capped at TLS 1.2 talks to our "default" server: the server random ends with the
// TLS 1.2 downgrade sentinel. That ServerHello is refused by our TLS 1.3 client and taken by a
// TLS 1.2-only one.
TEST_F(PeerHandshakes, DowngradeSentinelFromOurServerToPython)
{
    int port = 0;
    int listener = listen_as_server("default", "ec", &port);
    std::string script =
        write_temp_file(Bytes(kPythonTls12Capture, kPythonTls12Capture + strlen(kPythonTls12Capture)));
    Peer peer;
    peer.start({ "python3", script, std::to_string(port) });
    accept_one(listener, peer);
    ASSERT_FALSE(HasFatalFailure());
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
    EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), VRIX_TLS12);
    // Waits for the exit first, so that the printed flight is complete before it is cut out of the
    // text.
    EXPECT_EQ(peer.wait_exit(), 0) << peer.text();
    unlink(script.c_str());
    const std::string t = peer.text();
    EXPECT_NE(t.find("Ciphersuite: ECDHE-ECDSA-AES128-GCM-SHA256"), std::string::npos) << t;
    size_t at = t.find("flight ");
    ASSERT_NE(at, std::string::npos) << t;
    // The 7 is the length of "flight ", so the hex digits run from there up to the end of the
    // line.
    Bytes flight = from_hex(t.substr(at + 7, t.find('\n', at) - at - 7));
    // The first record holds the ServerHello first: record header, message header, version.
    ASSERT_GT(flight.size(), 5u + 4 + 2 + 32);
    // 22 is the handshake record type and 2 the ServerHello message type. With 5 bytes of record
    // header, 4 of message header and 2 of version, the 32-byte random lies at offsets 11 to 42,
    // which is the range copied below.
    ASSERT_EQ(flight[0], 22);
    ASSERT_EQ(flight[5], 2);
    // The message length is a 3-byte big-endian number that leaves out its own 4-byte header: 00
    // 00 59 means 89 bytes, so hello_len is 93.
    size_t hello_len = 4 + ((size_t(flight[6]) << 16) | (size_t(flight[7]) << 8) | flight[8]);
    ASSERT_LE(5 + hello_len, flight.size());
    Bytes random(flight.begin() + 11, flight.begin() + 43);
    EXPECT_EQ(to_hex(Bytes(random.end() - 8, random.end())), "444f574e47524401");

    // The same ServerHello, alone in a record, at our clients once their ClientHello is out.
    Bytes record = { 22, 3, 3, uint8_t(hello_len >> 8), uint8_t(hello_len) };
    // The server's record may hold further messages after the ServerHello. The new header
    // therefore carries hello_len, and the copy skips the old 5-byte header and ends with this
    // message.
    record.insert(record.end(), flight.begin() + 5, flight.begin() + 5 + long(hello_len));
    const struct {
        const char *policy;
        int error;
    } clients[] = { { "default", VRIX_ERR_PROTOCOL_DOWNGRADE_DETECTED }, { "test_all_tls12", VRIX_ERR_IO_BLOCKED } };
    for (const auto &c : clients) {
        SCOPED_TRACE(c.policy);
        int pair[2];
        // Non-blocking sockets make vrix_negotiate return when it needs more input; with blocking
        // ones the first call below would wait for an answer that is sent only after it.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        vrix_config *client_config = vrix_config_new_minimal();
        ASSERT_EQ(vrix_config_set_cipher_preferences(client_config, c.policy), 0);
        ASSERT_EQ(vrix_config_disable_x509_verification(client_config), 0);
        vrix_connection *client = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(client, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_set_server_name(client, "localhost"), 0);  // as python3 sent it
        ASSERT_EQ(vrix_connection_set_fd(client, pair[0]), 0);
        // The first call writes the ClientHello and stops for lack of a reply. The record can only
        // be taken after that, since a client does not expect a ServerHello before its own hello
        // is out.
        EXPECT_VRIX_FAIL(vrix_negotiate(client, &blocked), VRIX_ERR_IO_BLOCKED);
        ASSERT_EQ(write(pair[1], record.data(), record.size()), ssize_t(record.size()));
        // Clears the blocked error of the first call. The second client is expected to end with
        // the same value, so a stale one could not be told from a new one.
        vrix_errno = 0;
        EXPECT_EQ(vrix_negotiate(client, &blocked), -1);
        EXPECT_EQ(vrix_errno, c.error) << vrix_strerror_name(vrix_errno) << " "
                                       << vrix_strerror_debug(vrix_errno, nullptr);
        if (c.error == VRIX_ERR_IO_BLOCKED) {
            // Past the ServerHello: waiting for the server's certificate.
            EXPECT_EQ(vrix_connection_get_actual_protocol_version(client), VRIX_TLS12);
        }
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_config_free(client_config), 0);
        close(pair[0]);
        close(pair[1]);
    }
}

// Our server requiring a client certificate, openssl's client with and without one, TLS 1.2
// and 1.3.
TEST_F(PeerHandshakes, OurServerRequiresOpensslClientCertificate)
{
    // Turns the DER form into one line of lowercase hex, the format of to_hex. od needs -v, as it
    // otherwise replaces repeated lines with an asterisk, and -An leaves out the offsets.
    const std::string leaf_der = run_command("openssl x509 -in " + g_pki->path("client.pem") + " -outform DER | od -An -tx1 -v | tr -d ' \\n'");
    ASSERT_FALSE(leaf_der.empty());
    for (const char *version : { "-tls1_2", "-tls1_3" }) {
        for (bool with_cert : { true, false }) {
            SCOPED_TRACE(std::string(version) + (with_cert ? " with a certificate" : " without one"));
            // The previous round's connection still refers to the config that is about to be
            // freed, so it goes first. conn and fd are reset so that a failure before the next
            // accept does not make TearDown release them twice.
            if (conn != nullptr) {
                EXPECT_EQ(vrix_connection_free(conn), 0);
                conn = nullptr;
                close(fd);
                fd = -1;
            }
            EXPECT_EQ(vrix_config_free(config), 0);
            // A new config per round keeps the chain and settings of the last round out of this
            // one. The policy is not set here because listen_as_server does it.
            config = vrix_config_new_minimal();
            ASSERT_EQ(vrix_config_set_client_auth_type(config, VRIX_CERT_AUTH_REQUIRED), 0);
            ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, slurp(g_pki->path("ca.pem")).c_str()), 0);
            int port = 0;
            int listener = listen_as_server("test_all", "ec", &port);
            std::vector<std::string> args = { "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                              "-servername", "localhost", "-CAfile", g_pki->path("ca.pem"), version };
            if (with_cert) {
                args.insert(args.end(), { "-cert", g_pki->path("client.pem"), "-key", g_pki->path("client.key") });
            }
            Peer peer;
            peer.start(args);
            accept_one(listener, peer);
            ASSERT_FALSE(HasFatalFailure());
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            // Cleared so that the error checked after a failed handshake comes from this call and
            // not from an earlier round.
            vrix_errno = 0;
            int r = vrix_negotiate(conn, &blocked);
            if (with_cert) {
                ASSERT_EQ(r, 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
                uint8_t *chain_der = nullptr;
                uint32_t chain_len = 0;
                ASSERT_EQ(vrix_connection_get_client_cert_chain(conn, &chain_der, &chain_len), 0);
                // The certificate_list entry: a 3-byte length, then the leaf.
                ASSERT_GT(chain_len, 3u);
                // The length is big-endian: 00 01 8a means 394 bytes, which then start at offset
                // 3. It is checked against chain_len before the leaf is read, and what follows the
                // leaf is not looked at.
                size_t first_len = (size_t(chain_der[0]) << 16) | (size_t(chain_der[1]) << 8) | chain_der[2];
                ASSERT_LE(3 + first_len, chain_len);
                EXPECT_EQ(to_hex(chain_der + 3, first_len), leaf_der);
                ASSERT_TRUE(send_all(conn, "client certificate taken\n"));
                EXPECT_TRUE(peer.wait_for("client certificate taken\n")) << peer.text();
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(vrix_errno, VRIX_ERR_MISSING_CLIENT_CERT) << vrix_strerror_name(vrix_errno);
                uint8_t alert = 0;
                EXPECT_EQ(vrix_error_get_alert(VRIX_ERR_MISSING_CLIENT_CERT, &alert), 0);
                // 116 is the TLS alert certificate_required. The check concerns the mapping from
                // error to alert, not what the peer received.
                EXPECT_EQ(alert, 116);
            }
        }
    }
}

// Our client to `openssl s_server -Verify 1`: the request callback reads the CA's subject in the
// CertificateRequest and answers with the client chain, which openssl verifies; a callback that
// chooses none fails the handshake with VRIX_ERR_NO_CERT_FOUND.
TEST_F(PeerHandshakes, OurClientAnswersOpensslCertificateRequest)
{
    // The script takes the path of the certificate on its standard input and prints the subject as
    // hex with a newline, which is why the comparison below adds one.
    const std::string ca_subject = run_python(kSubjectDer, g_pki->path("ca.pem"));
    for (const char *version : { "-tls1_2", "-tls1_3" }) {
        for (bool answer : { true, false }) {
            SCOPED_TRACE(std::string(version) + (answer ? " answered" : " unanswered"));
            if (conn != nullptr) {
                EXPECT_EQ(vrix_connection_free(conn), 0);
                conn = nullptr;
                close(fd);
                fd = -1;
            }
            EXPECT_EQ(vrix_config_free(config), 0);
            config = vrix_config_new_minimal();
            ASSERT_EQ(vrix_config_set_cipher_preferences(config, "test_all"), 0);
            ASSERT_EQ(vrix_config_set_client_auth_type(config, VRIX_CERT_AUTH_OPTIONAL), 0);
            // The callback chooses among the configured certificates, or none of them.
            vrix_cert_chain_and_key *client_chain = load("client");
            ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, client_chain), 0);
            // The config keeps the address of this local object, so the handshake has to take
            // place within the same round; the next round frees the connection and the config
            // before it goes further.
            RequestSeen seen;
            seen.answer = answer ? client_chain : nullptr;
            // The callback is stored under a generic function type. The step through void
            // (*)(void) keeps compilers from warning about a cast between unlike function types.
            ASSERT_EQ(vrix_config_set_cert_request_callback(
                          config, (vrix_generic_callback) (void (*)(void)) on_cert_request, &seen),
                      0);
            int port = free_port();
            Peer peer;
            // The capital -Verify makes the client certificate mandatory, where -verify would only
            // ask for it. The CA file also supplies the name that s_server puts in its request.
            peer.start({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                         g_pki->path("ec.pem"), "-key", g_pki->path("ec.key"), "-naccept", "1", version, "-Verify",
                         "1", "-verify_return_error", "-CAfile", g_pki->path("ca.pem") });
            ASSERT_TRUE(peer.wait_for("ACCEPT")) << peer.text();
            client_connection(port);
            ASSERT_FALSE(HasFatalFailure());
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            vrix_errno = 0;
            int r = vrix_negotiate(conn, &blocked);
            // Checked before the two outcomes separate, since the callback must have run once and
            // seen the same single CA name whether or not it answered.
            EXPECT_EQ(seen.calls, 1);
            ASSERT_EQ(seen.names.size(), 1u);
            EXPECT_EQ(to_hex(seen.names[0]) + "\n", ca_subject);
            if (answer) {
                ASSERT_EQ(r, 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
                ASSERT_TRUE(send_all(conn, "with our certificate\n"));
                EXPECT_TRUE(peer.wait_for("with our certificate\n")) << peer.text();
                EXPECT_NE(peer.text().find("verify return:1"), std::string::npos) << peer.text();
                EXPECT_EQ(peer.text().find("verify error"), std::string::npos) << peer.text();
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(vrix_errno, VRIX_ERR_NO_CERT_FOUND) << vrix_strerror_name(vrix_errno);
            }
        }
    }
}

// Our "default" ClientHello (name "localhost", ALPN "h2" and "http/1.1", OCSP asked) as
// `openssl s_server -trace` reads it; openssl, without the ML-KEM hybrid, answers on P-256.
TEST_F(PeerHandshakes, OpensslTracesOurDefaultClientHello)
{
    ASSERT_EQ(vrix_config_set_cipher_preferences(config, "default"), 0);
    const char *protocols[] = { "h2", "http/1.1" };
    ASSERT_EQ(vrix_config_set_protocol_preferences(config, protocols, 2), 0);
    ASSERT_EQ(vrix_config_set_status_request_type(config, 1), 0);
    int port = free_port();
    Peer peer;
    peer.start({ "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                 g_pki->path("ec.pem"), "-key", g_pki->path("ec.key"), "-naccept", "1", "-trace" });
    ASSERT_TRUE(peer.wait_for("ACCEPT")) << peer.text();
    client_connection(port);
    ASSERT_FALSE(HasFatalFailure());
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
    EXPECT_FALSE(vrix_is_hello_retry_handshake(conn));
    EXPECT_STREQ(vrix_connection_get_curve(conn), "secp256r1");
    ASSERT_TRUE(send_all(conn, "traced\n"));
    ASSERT_TRUE(peer.wait_for("traced\n")) << peer.text();
    // Ends the peer and joins its reader, so the text cut up below no longer changes.
    peer.stop();

    const std::string t = peer.text();
    size_t hello = t.find("ClientHello, Length=");
    size_t answer = t.find("ServerHello, Length=", hello);
    // One check covers both positions: if the ClientHello is missing, the search for the answer
    // starts past the end and finds nothing.
    ASSERT_NE(answer, std::string::npos) << t;
    const std::string ch = t.substr(hello, answer - hello);
    const std::string sh = t.substr(answer, t.find("EncryptedExtensions", answer) - answer);
    EXPECT_NE(ch.find("client_version=0x303 (TLS 1.2)"), std::string::npos) << ch;
    EXPECT_NE(ch.find("session_id (len=32)"), std::string::npos) << ch;
    // The suites in order, then the renegotiation SCSV.
    std::vector<std::string> suites;
    for (size_t at = ch.find("{0x"); at != std::string::npos && at < ch.find("compression_methods");
         at = ch.find("{0x", at + 1)) {
        // An entry such as "{0x13, 0x01}" is 12 characters long. The bound at compression_methods
        // keeps later parts of the hello out of the list.
        suites.push_back(ch.substr(at, 12));
    }
    EXPECT_EQ(suites, std::vector<std::string>({ "{0x13, 0x01}", "{0x13, 0x02}", "{0x13, 0x03}", "{0xC0, 0x2B}",
                                                 "{0xC0, 0x2C}", "{0xC0, 0x2F}", "{0xC0, 0x30}", "{0x00, 0xFF}" }))
        << ch;
    size_t groups = ch.find("extension_type=supported_groups");
    size_t groups_end = ch.find("extension_type=", groups + 1);
    std::vector<std::string> named;
    // Goes through the lines after the extension's title and takes the last parenthesis of each,
    // because a group may have two: "secp256r1 (P-256) (23)" gives "(23)". A line without one
    // makes rfind land on an earlier line, at or before at, and is passed over.
    for (size_t at = ch.find('\n', groups); at < groups_end; at = ch.find('\n', at + 1)) {
        size_t open = ch.rfind('(', ch.find('\n', at + 1));
        if (open > at && open < groups_end) {
            named.push_back(ch.substr(open, ch.find(')', open) - open + 1));
        }
    }
    EXPECT_EQ(named, std::vector<std::string>({ "(4588)", "(4587)", "(4589)", "(23)", "(29)", "(24)", "(25)" }))
        << ch.substr(groups, groups_end - groups);
    std::vector<std::string> shares = trace_values(ch, "key_exchange:  (len=", 0, ch.size());
    ASSERT_EQ(shares.size(), 2u) << ch;
    // 1216 bytes are the 1184 of an ML-KEM-768 key and the 32 of an X25519 key, for group 4588.
    // The second share is an uncompressed P-256 point, 1 + 32 + 32 = 65 bytes, and is the one that
    // lets openssl answer without a retry.
    EXPECT_EQ(shares[0].substr(0, 26), "key_exchange:  (len=1216):");
    EXPECT_EQ(shares[1].substr(0, 24), "key_exchange:  (len=65):");
    std::vector<std::string> share_groups = trace_values(ch, "NamedGroup:", ch.find("extension_type=key_share"),
                                                         ch.size());
    ASSERT_GE(share_groups.size(), 2u) << ch;
    EXPECT_NE(share_groups[0].find("(4588)"), std::string::npos) << share_groups[0];
    EXPECT_NE(share_groups[1].find("(23)"), std::string::npos) << share_groups[1];
    size_t versions = ch.find("extension_type=supported_versions");
    ASSERT_NE(versions, std::string::npos) << ch;
    // 772 is 0x0304 and 771 is 0x0303. TLS 1.3 is offered in this extension alone, while the old
    // version field checked above stays at TLS 1.2.
    EXPECT_NE(ch.find("TLS 1.3 (772)\n", versions), std::string::npos) << ch;
    EXPECT_NE(ch.find("TLS 1.2 (771)\n", versions), std::string::npos) << ch;
    EXPECT_NE(ch.find("localhost"), std::string::npos) << ch;
    EXPECT_NE(ch.find("extension_type=application_layer_protocol_negotiation"), std::string::npos) << ch;
    // The length of 14 is a 2-byte list length, then one length byte and 2 characters for h2, and
    // one and 8 for http/1.1.
    EXPECT_NE(ch.find("application_layer_protocol_negotiation(16), length=14\n          h2\n          http/1.1\n"),
              std::string::npos)
        << ch;
    // The five bytes are type 1 for OCSP and two empty lists, responders and extensions, each
    // shown by a 2-byte zero length.
    EXPECT_NE(ch.find("extension_type=status_request(5), length=5\n          0000 - 01 00 00 00 00"), std::string::npos)
        << ch;
    EXPECT_NE(sh.find("NamedGroup: secp256r1 (P-256) (23)"), std::string::npos) << sh;
}

// Real openssl hellos at our "default" server holding two ECDSA chains (the default one and
// "*.example.com") and ALPN "h2", "http/1.1": the name picks the wildcard chain, ALPN the common
// protocol, and the group the client's first share, without a retry.
TEST_F(PeerHandshakes, OpensslHellosChooseChainProtocolAndGroup)
{
    const struct {
        const char *groups;
        const char *curve;
    } cases[] = { { "X25519:P-256", "x25519" }, { "P-521:X25519", "secp521r1" } };
    // The two group lists differ in which group comes first, and the expected curve follows the
    // client's first entry in both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.groups);
        if (conn != nullptr) {
            EXPECT_EQ(vrix_connection_free(conn), 0);
            conn = nullptr;
            close(fd);
            fd = -1;
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        config = vrix_config_new_minimal();
        const char *protocols[] = { "h2", "http/1.1" };
        ASSERT_EQ(vrix_config_set_protocol_preferences(config, protocols, 2), 0);
        vrix_cert_chain_and_key *wild = load("wild");
        int port = 0;
        int listener = listen_as_server("default", "ec", &port);
        // Added after listen_as_server has stored the ec chain, so ec comes first and the wildcard
        // chain can be selected only through the name. This is early enough, as the client is
        // started afterwards.
        ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, wild), 0) << vrix_strerror_name(vrix_errno);
        Peer peer;
        // The name is written in mixed case, so the match with "*.example.com" has to ignore case.
        // h3 comes first in the client's list but is not among our protocols, which leaves h2 as
        // the common one.
        peer.start({ "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief", "-servername",
                     "WWW.Example.COM", "-alpn", "h3,h2", "-groups", c.groups, "-CAfile", g_pki->path("ca.pem") });
        accept_one(listener, peer);
        ASSERT_FALSE(HasFatalFailure());
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ASSERT_EQ(vrix_negotiate(conn, &blocked), 0) << vrix_strerror_name(vrix_errno) << "\n" << peer.text();
        EXPECT_STREQ(vrix_get_server_name(conn), "WWW.Example.COM");
        // Compares pointers: the connection must report the very chain object that was loaded
        // above, not one with equal content.
        EXPECT_EQ(vrix_connection_get_selected_cert(conn), wild);
        EXPECT_STREQ(vrix_get_application_protocol(conn), "h2");
        EXPECT_STREQ(vrix_connection_get_curve(conn), c.curve);
        EXPECT_FALSE(vrix_is_hello_retry_handshake(conn));
        EXPECT_STREQ(vrix_connection_get_cipher(conn), "TLS_AES_128_GCM_SHA256");
        EXPECT_TRUE(peer.wait_for("Ciphersuite: TLS_AES_128_GCM_SHA256")) << peer.text();
        EXPECT_TRUE(peer.wait_for("Verification: OK")) << peer.text();
    }
}

}  // namespace

}  // namespace peer_interop_test
