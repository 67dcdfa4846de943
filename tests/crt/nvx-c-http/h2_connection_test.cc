// HTTP/2 client connections against nghttpd (prior knowledge, no TLS) and against a scripted python3 peer that
// writes raw frames with struct.

#include "connection_test_util.h"
#include "VrixChild.h"

#include <nvx/http/private/h2_connection.h>
#include <nvx/io/socket_channel_handler.h>
#include <nvx/io/tls_channel_handler.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include "TempFolder.h"

// Handed to posix_spawnp so that children inherit this process's environment.
extern char **environ;

using namespace conn_test;

namespace {

// Locates the peer scripts; without the variable the tests have to run from the source root.
std::string SourceDir() {
    const char *dir = std::getenv("OMBREL_SOURCE_DIR");
    return dir ? dir : ".";
}

// Tests the loopback port by really connecting, so a listening server sees a short connection that
// closes without sending anything.
bool PortOpen(uint32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return open;
}

/* A child process whose standard output goes to a pipe (read by lines, with a time limit) or to a file. */
class Proc {
  public:
    // An empty stdout_file selects the pipe that ReadLine reads; otherwise output and errors go to
    // that file and fd_ stays -1.
    Proc(const std::vector<std::string> &args, const std::string &stdout_file = "") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out_pipe[2] = {-1, -1};
        if (stdout_file.empty()) {
            // Close-on-exec keeps both pipe ends out of this and other children. The copy that
            // dup2 puts on descriptor 1 doesn't inherit the flag, so the child still has its
            // output.
            EXPECT_EQ(0, pipe2(out_pipe, O_CLOEXEC));
            posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Its errors go to the log too: a server outliving a crashed test must not hold ctest's pipe open.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        // These pointers borrow from args, which outlives the spawn call; the null entry ends the
        // list as the exec family requires.
        std::vector<const char *> argv;
        for (const auto &a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // Looks the program up in PATH, so callers can pass a bare name such as nghttpd. The
        // result is the error number itself, not -1.
        EXPECT_EQ(0, posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ));
        posix_spawn_file_actions_destroy(&actions);
        if (out_pipe[0] >= 0) {
            // The parent has to drop its copy of the write end, or reading would not reach end of
            // file when the child exits.
            close(out_pipe[1]);
            fd_ = out_pipe[0];
        }
    }
    ~Proc() {
        // The test matters: kill with -1 would signal every process that this user may signal.
        // After SIGTERM the wait blocks until the child has gone, so its port and files are no
        // longer in use afterwards.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    /* The next line, or "" at end of output or after the time limit. */
    std::string ReadLine(int timeout_ms = 10000) {
        while (true) {
            // Lines left over from an earlier read are served first, without waiting for the pipe.
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                // Every line handed out is also kept, so tests can later search what they skipped.
                lines_.push_back(line);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            // The limit applies to each wait for data, not to the whole line. Time-out and error
            // look alike to the caller.
            if (poll(&p, 1, timeout_ms) <= 0) return "";
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof(chunk));
            // At end of output an unfinished last line stays in the buffer and is not returned.
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    /* Reads lines until one starts with the prefix; false when output ends first. */
    bool WaitLine(const std::string &prefix, int timeout_ms = 10000) {
        while (true) {
            std::string line = ReadLine(timeout_ms);
            if (line.empty() && (lines_.empty() || !lines_.back().empty())) return false;
            if (line.rfind(prefix, 0) == 0) return true;
        }
    }
    const std::vector<std::string> &Lines() const { return lines_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    // Bytes already read from the pipe that have not been handed out as lines.
    std::string buffer_;
    std::vector<std::string> lines_;
};

/* nghttpd serving a temporary folder over plain-text HTTP/2, its verbose log in a file. */
class Nghttpd {
  public:
    /* With key_and_cert (two paths) it serves TLS with them, offering "h2" by ALPN. */
    explicit Nghttpd(const std::vector<std::string> &extra = {}, const std::vector<std::string> &key_and_cert = {}) {
        // mkdtemp replaces the end of the pattern in place, so it needs a writable string.
        std::string dir_template = OmbrelTest::TempPattern("ombrel-h2-");
        dir_ = mkdtemp(dir_template.data());
        port_ = FreePort();
        std::vector<std::string> args = {"nghttpd", "-v", "-d", dir_};
        if (key_and_cert.empty()) {
            args.push_back("--no-tls");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // Order matters to nghttpd: options come first, then the port, then the paths of key and
        // certificate.
        args.push_back(std::to_string(port_));
        args.insert(args.end(), key_and_cert.begin(), key_and_cert.end());
        proc_ = std::make_unique<Proc>(args, LogPath());
        // Tries for up to 5 seconds, 500 times 10 ms, until the server accepts connections. A
        // server that never starts shows up later, when the client can't connect.
        for (int i = 0; i < 500 && !PortOpen(port_); ++i) usleep(10000);
    }
    ~Nghttpd() {
        // The server has to be stopped before its folder and log are removed, since it writes to
        // the log while it runs.
        proc_.reset();
        int status = 0;
        RunCommand({"/bin/rm", "-rf", dir_, LogPath()}, &status);
    }
    uint32_t port() const { return port_; }
    std::string Write(const std::string &name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any request for it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns what nghttpd has written so far; the tests that search the log close their client
    // first, so that its requests are finished.
    std::string Log() const {
        std::ifstream in(LogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    /* Beside the folder, not in it: nghttpd would serve it. */
    std::string LogPath() const { return dir_ + ".log"; }
    std::string dir_;
    uint32_t port_ = 0;
    std::unique_ptr<Proc> proc_;
};

// Computes the digest of the served file in a separate program, so that the test doesn't compare
// the project's hash code with itself. The path travels as an argument, not inside the Python
// text, and needs no quoting.
std::string PythonSha256(const std::string &path) {
    int status = -1;
    std::string out = RunCommand(
        {"/usr/bin/python3", "-c", "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", path},
        &status);
    EXPECT_EQ(0, status);
    // Drops the newline that print adds.
    return out.substr(0, out.find('\n'));
}

// Returns a callback that makes the client speak HTTP/2 at once, without negotiation. It captures
// the h2 pointer, not the options, so they must stay alive until Open has called it.
auto PriorKnowledge(nvx_http2_connection_options *h2 = nullptr) {
    return [h2](nvx_http_client_connection_options *o) {
        o->prior_knowledge_http2 = true;
        if (h2) o->http2_options = h2;
    };
}

// A 1 MiB file is larger than HTTP/2's default window of 65535 bytes, so the download also depends
// on the connection window being raised. The server's log shows whether that happened before the
// request.
TEST(H2Nghttpd, PrefaceSettingsWindowThenDownloadMatchesPythonSha256) {
    Nghttpd server;
    const std::string file = server.Write("big", Pattern(1 << 20));
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, server.port(), PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    EXPECT_EQ(NVX_HTTP_VERSION_2, nvx_http_connection_get_version(connection));
    {
        // The inner block ends the exchange, and with it the stream, before the client closes;
        // streams hold their connection until they are released.
        Exchange get("GET", "/big");
        ASSERT_EQ(0, get.Start(connection));
        // Streams opened by a client have odd numbers, beginning with 1.
        EXPECT_EQ(1u, nvx_http_stream_get_id(get.stream));
        EXPECT_EQ(0, get.WaitComplete(30000));
        EXPECT_EQ(200, get.status);
        EXPECT_EQ(1u << 20, get.body.size());
        EXPECT_EQ(PythonSha256(file), Sha256Hex(get.body));
    }
    client.Close();
    std::string log = server.Log();
    size_t settings = log.find("recv SETTINGS frame");
    size_t window = log.find("recv WINDOW_UPDATE frame");
    size_t headers = log.find("recv HEADERS frame");
    ASSERT_NE(std::string::npos, settings) << log;
    ASSERT_NE(std::string::npos, window);
    ASSERT_NE(std::string::npos, headers);
    EXPECT_LT(settings, window);
    EXPECT_LT(window, headers);
    // The increment lifts the connection window from its default to the maximum: 2147483647 -
    // 65535 = 2147418112.
    EXPECT_NE(std::string::npos, log.find("(window_size_increment=2147418112)"));
    EXPECT_LT(log.find("(window_size_increment=2147418112)"), headers);
    // The newline belongs to the pattern, because without it "https" would match as well.
    EXPECT_NE(std::string::npos, log.find(":scheme: http\n"));
    EXPECT_EQ(std::string::npos, log.find(":scheme: https"));
}

// Each round starts all 100 requests before it waits for the first, and the second round uses the
// same connection again, after the streams of the first were released.
TEST(H2Nghttpd, TwoHundredGetsHundredInFlightOnOneConnection) {
    Nghttpd server;
    server.Write("small", Pattern(1024));
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, server.port(), PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<Exchange>> gets;
        for (int i = 0; i < 100; ++i) {
            gets.emplace_back(new Exchange("GET", "/small"));
            ASSERT_EQ(0, gets.back()->Start(connection));
        }
        for (auto &get : gets) {
            EXPECT_EQ(0, get->WaitComplete(30000));
            EXPECT_EQ(200, get->status);
            EXPECT_EQ(Pattern(1024), get->body);
        }
        for (auto &get : gets) {
            // Completion runs on another thread, so the counter is read under the exchange's lock.
            // A stream that completed twice would pass the wait above and fail here.
            std::lock_guard<std::mutex> guard(get->w.lock);
            EXPECT_EQ(1, get->complete_calls);
        }
    }
    client.Close();
}

TEST(H2Nghttpd, EchoedUploadsComeBackIntact) {
    Nghttpd server({"--echo-upload"});
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, server.port(), PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    const std::string body = Pattern(1 << 20);
    {
        Exchange post("POST", "/echo", {{"content-length", std::to_string(body.size())}});
        post.SetBody(body);
        ASSERT_EQ(0, post.Start(connection));
        EXPECT_EQ(0, post.WaitComplete(30000));
        EXPECT_EQ(200, post.status);
        EXPECT_EQ(Sha256Hex(body), Sha256Hex(post.body));
    }
    {
        /* The same upload in three manual writes, the last ending the stream. */
        Exchange post("POST", "/echo");
        // No content-length is sent here, so the end of the body is known only from the write that
        // sets end_stream.
        ASSERT_EQ(0, post.Start(connection, [](nvx_http_make_request_options *o) { o->http2_use_manual_data_writes = true; }));
        // Atomic because the completions run on the connection's thread while this thread reads
        // the total.
        std::atomic<int> written{0};
        const size_t third = body.size() / 3;
        std::vector<nvx_input_stream *> pieces;
        for (int i = 0; i < 3; ++i) {
            size_t offset = i * third;
            // The last piece takes the remainder: 1048576 / 3 is 349525, so the pieces are 349525,
            // 349525 and 349526 bytes.
            size_t len = i == 2 ? body.size() - offset : third;
            // The stream reads straight from body, so body and the pieces are kept until the
            // exchange is complete.
            pieces.push_back(nvx_input_stream_new_from_cursor(
                nvx_default_allocator(), nvx_byte_cursor_from_array(body.data() + offset, len)));
            nvx_http_stream_write_data_options write{};
            write.data = pieces.back();
            write.end_stream = i == 2;
            write.user_data = &written;
            write.on_complete = [](nvx_http_stream *, int error, void *user_data) {
                EXPECT_EQ(0, error);
                ++*static_cast<std::atomic<int> *>(user_data);
            };
            ASSERT_EQ(0, nvx_http2_stream_write_data(post.stream, &write));
        }
        EXPECT_EQ(0, post.WaitComplete(30000));
        EXPECT_EQ(3, written.load());
        EXPECT_EQ(Sha256Hex(body), Sha256Hex(post.body));
        /* Writes after the end are refused through the callback and the result. */
        nvx_http_stream_write_data_options late{};
        int late_error = 0;
        late.user_data = &late_error;
        // Writes to a plain int without a lock: the test reads it right after the call returns, so
        // a refused write must report before that.
        late.on_complete = [](nvx_http_stream *, int error, void *user_data) { *static_cast<int *>(user_data) = error; };
        EXPECT_EQ(-1, nvx_http2_stream_write_data(post.stream, &late));
        EXPECT_NE(0, late_error);
        for (auto *p : pieces) nvx_input_stream_release(p);
    }
    client.Close();
}

/* The connection socket's TCP_NODELAY, read on its channel's thread (which owns the socket); -1 on failure. */
int NoDelayOf(nvx_http_connection *connection) {
    // Lives on this function's stack although another thread uses it; that works because the
    // function doesn't return until the promise has its value.
    struct Read {
        nvx_channel_task task;
        nvx_channel *channel;
        std::promise<int> value;
    } read;
    read.channel = nvx_http_connection_get_channel(connection);
    nvx_channel_task_init(
        &read.task,
        [](nvx_channel_task *, void *arg, nvx_task_status) {
            auto *r = static_cast<Read *>(arg);
            // The socket handler sits in the channel's first slot, next to the network, also when
            // other handlers follow.
            nvx_channel_slot *first = nvx_channel_get_first_slot(r->channel);
            int fd = nvx_socket_handler_get_socket(first->handler)->io_handle.data.fd;
            int value = -1;
            socklen_t len = sizeof(value);
            // Sets the value as its last step, since the waiting thread may return from then on
            // and take the struct with it.
            r->value.set_value(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0 ? value : -1);
        },
        &read, "read TCP_NODELAY");
    auto value = read.value.get_future();
    // Must be called from a thread other than the channel's own: the wait below would otherwise
    // block the very thread that has to run the task.
    nvx_channel_schedule_task_now(read.channel, &read.task);
    return value.get();
}

/* Callers' default socket options leave no-delay to the system: an HTTP/2 connection turns it on (its window tails
 * would wait for delayed ACKs), an explicit "off" stays off, and HTTP/1.1 keeps the system's setting. */
TEST(H2Nghttpd, DefaultSocketOptionsUploadWithoutWaitingForAcks) {
    Nghttpd server({"--echo-upload"});
    /* The HTTP/1.1 connection only needs a socket that stays open: a bare listener's backlog completes it. */
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t address_len = sizeof(address);
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&address), &address_len));
    const uint32_t plain_port = ntohs(address.sin_port);
    const std::string body = Pattern(4 << 20);
    struct Case {
        // In these cases 0 leaves the choice open and 2 is an explicit off. Open gives 1 for
        // HTTP/2 and 0 for HTTP/1.1, and off gives 0 for HTTP/2 as well.
        int nodelay_setting;
        bool http2;
        int expected;
    } cases[] = {{0, true, 1}, {2, true, 0}, {0, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.nodelay_setting) + (c.http2 ? " h2" : " http/1.1"));
        // A new Net for each case, because the setting has to be in the socket options before the
        // connection is opened.
        Net net;
        net.socket_options.nodelay_setting = c.nodelay_setting;
        Client client;
        nvx_http_connection *connection =
            client.Open(&net, c.http2 ? server.port() : plain_port,
                        c.http2 ? PriorKnowledge() : std::function<void(nvx_http_client_connection_options *)>{});
        ASSERT_NE(nullptr, connection);
        EXPECT_EQ(c.expected, NoDelayOf(connection));
        if (c.http2 && c.nodelay_setting == 0) {
            /* 64 windows of 64 KiB: with every tail held for a delayed ACK this takes seconds. */
            const auto start = std::chrono::steady_clock::now();
            Exchange post("POST", "/echo", {{"content-length", std::to_string(body.size())}});
            post.SetBody(body);
            ASSERT_EQ(0, post.Start(connection));
            EXPECT_EQ(0, post.WaitComplete(30000));
            // Taken before the digests are computed, so that hashing 8 MiB doesn't count as
            // transfer time.
            const auto spent = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(Sha256Hex(body), Sha256Hex(post.body));
            // Linux delays an ACK by about 40 ms, so 64 such waits would add up to about 2.6
            // seconds, clearly above this limit.
            EXPECT_LT(spent, std::chrono::milliseconds(1500));
        }
        client.Close();
    }
    close(listener);
}

/* Replaces the exchange's request with an HTTP/2 message for the same path, plus the given headers. */
void UseHttp2Message(Exchange *exchange, const std::vector<std::pair<std::string, std::string>> &extra) {
    // The method becomes GET whatever the exchange was made with; just the path is carried over.
    nvx_byte_cursor path;
    nvx_http_message_get_request_path(exchange->request, &path);
    // Copied because the cursor points into the old message, which is released below, and because
    // the header call needs text that ends in NUL.
    std::string path_text(reinterpret_cast<const char *>(path.ptr), path.len);
    nvx_http_message *message = nvx_http2_message_new_request(nvx_default_allocator());
    nvx_http_headers *headers = nvx_http_message_get_headers(message);
    // The four pseudo-headers go in before the extra ones, as HTTP/2 requires them ahead of
    // regular fields.
    nvx_http2_headers_set_request_method(headers, nvx_byte_cursor_from_c_str("GET"));
    nvx_http2_headers_set_request_scheme(headers, nvx_byte_cursor_from_c_str("http"));
    nvx_http2_headers_set_request_authority(headers, nvx_byte_cursor_from_c_str("127.0.0.1"));
    nvx_http2_headers_set_request_path(headers, nvx_byte_cursor_from_c_str(path_text.c_str()));
    for (const auto &h : extra) {
        nvx_http_header header{
            nvx_byte_cursor_from_array(h.first.data(), h.first.size()),
            nvx_byte_cursor_from_array(h.second.data(), h.second.size()), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        EXPECT_EQ(0, nvx_http_headers_add_header(headers, &header));
    }
    // The old message can go now that its path was copied. The exchange then owns the new one in
    // its place, so it is not released here.
    nvx_http_message_release(exchange->request);
    exchange->request = message;
}

TEST(H2Nghttpd, ConnectionSpecificHeadersAndBadValuesAreNotSent) {
    Nghttpd server;
    server.Write("small", "ok");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, server.port(), PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    {
        /* An HTTP/1.1 message loses such headers in its conversion; an HTTP/2 message keeps them and is refused. */
        Exchange close("GET", "/small");
        UseHttp2Message(&close, {{"connection", "close"}});
        // Starting succeeds; the refusal arrives through the completion, when the headers are
        // checked for sending.
        ASSERT_EQ(0, close.Start(connection));
        EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_FIELD, close.WaitComplete());
        // Ties the name to its number, so that a renumbered constant is noticed.
        EXPECT_EQ(2050, NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
        Exchange lf("GET", "/small");
        UseHttp2Message(&lf, {{"x-a", "one\r\nx-injected: two"}});
        ASSERT_EQ(0, lf.Start(connection));
        EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_VALUE, lf.WaitComplete());
        EXPECT_EQ(2052, NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
        // Shows that the two refusals ended their own streams and left the connection usable.
        Exchange good("GET", "/small");
        ASSERT_EQ(0, good.Start(connection));
        EXPECT_EQ(0, good.WaitComplete());
        EXPECT_EQ("ok", good.body);
    }
    client.Close();
    std::string log = server.Log();
    /* Only the good request reached the server. */
    size_t count = 0;
    // Counts every occurrence by searching on from one character behind the last hit.
    for (size_t at = log.find("recv HEADERS frame"); at != std::string::npos; at = log.find("recv HEADERS frame", at + 1)) ++count;
    EXPECT_EQ(1u, count);
    EXPECT_EQ(std::string::npos, log.find("x-injected"));
}

/* ---- Raw-frame peer ---- */

struct RawPeer {
    // Runs the script with the scenario's name. Its output is the only view of what arrived on the
    // wire: one line per frame, with flags, stream and payload in hexadecimal, and "mark" lines
    // for the scenario's steps.
    Proc proc;
    uint32_t port = 0;
    explicit RawPeer(const std::string &scenario)
        : proc({"/usr/bin/python3", SourceDir() + "/tests/crt/nvx-c-http/peers/h2_peer.py", scenario}) {
        // The peer prints its port first, which also tells that it is ready to be used. Without
        // that line the port is 0 and opening the connection fails in the test.
        std::string first = proc.ReadLine();
        port = first.empty() ? 0 : static_cast<uint32_t>(std::stoul(first));
    }
    /* Waits for a line starting with the prefix; the line, or "" when the output ended first. */
    std::string Expect(const std::string &prefix) {
        // Lines that don't match are consumed, so a later call finds only what came after this
        // match; they remain available through proc.Lines().
        while (true) {
            std::string line = proc.ReadLine();
            if (line.empty()) return "";
            if (line.rfind(prefix, 0) == 0) return line;
        }
    }
};

// The peer's SETTINGS frame arrives on the connection's thread at some time after opening, so the
// value is polled for up to 5 seconds, 1000 times 5 ms.
void WaitRemoteSetting(nvx_http_connection *connection, uint32_t id, uint32_t value) {
    for (int i = 0; i < 1000; ++i) {
        nvx_http2_setting settings[6];
        nvx_http2_connection_get_remote_settings(connection, settings);
        // Setting identifiers start at 1 and the array at 0, hence the subtraction; the six
        // entries cover identifiers 1 to 6.
        if (settings[id - 1].value == value) return;
        usleep(5000);
    }
    ADD_FAILURE() << "remote setting " << id << " never became " << value;
}

TEST(H2RawPeer, SecondStreamBeyondMaxConcurrentStreamsFails) {
    RawPeer peer("max_concurrent");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    // Without this wait both requests might go out before the limit of 1 is known.
    WaitRemoteSetting(connection, NVX_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1);
    Exchange first("GET", "/1"), second("GET", "/2");
    ASSERT_EQ(0, first.Start(connection));
    ASSERT_EQ(0, second.Start(connection));
    // The second stream is refused while the first is still open. Start has already succeeded by
    // then, so the error comes through the completion.
    EXPECT_EQ(NVX_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED, second.WaitComplete());
    EXPECT_EQ(2085, NVX_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED);
    EXPECT_EQ(0, first.WaitComplete());
    client.Close();
}

// The four requests use streams 1, 3, 5 and 7. The peer's GOAWAY names 3 as the last it handled,
// so the first two finish and the other two complete with an error.
TEST(H2RawPeer, GoawayCompletesLaterStreamsAndRefusesNewOnes) {
    RawPeer peer("goaway");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    std::vector<std::unique_ptr<Exchange>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.emplace_back(new Exchange("GET", "/s"));
        ASSERT_EQ(0, streams.back()->Start(connection));
    }
    EXPECT_EQ(0, streams[0]->WaitComplete());
    EXPECT_EQ(0, streams[1]->WaitComplete());
    EXPECT_EQ(NVX_ERROR_HTTP_GOAWAY_RECEIVED, streams[2]->WaitComplete());
    EXPECT_EQ(NVX_ERROR_HTTP_GOAWAY_RECEIVED, streams[3]->WaitComplete());
    EXPECT_EQ(2076, NVX_ERROR_HTTP_GOAWAY_RECEIVED);
    // Given a value that the peer doesn't send, so the comparison with 0 proves that the call
    // filled it in.
    uint32_t code = 99, last = 0;
    ASSERT_EQ(0, nvx_http2_connection_get_received_goaway(connection, &code, &last));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(3u, last);
    Exchange late("GET", "/late");
    nvx_http_make_request_options late_options = late.Options();
    // After a GOAWAY the request is refused at once and no stream is made, unlike a stream over
    // the limit, which starts and then fails.
    late.stream = nvx_http_connection_make_request(connection, &late_options);
    EXPECT_EQ(nullptr, late.stream);
    EXPECT_EQ(NVX_ERROR_HTTP_GOAWAY_RECEIVED, nvx_last_error());
    /* A second GOAWAY raising the last stream id is a protocol error: we answer with GOAWAY PROTOCOL_ERROR. */
    std::string goaway = peer.Expect("recv GOAWAY");
    ASSERT_FALSE(goaway.empty());
    // A GOAWAY payload is the last stream followed by the error code, four bytes each. Without
    // debug data the last eight hexadecimal digits are therefore the code.
    EXPECT_EQ("00000001", goaway.substr(goaway.size() - 8));
    client.Close();
}

// No request is made, so stream numbers have not been used at all and the DATA frame can't belong
// to a closed stream. The whole connection has to fail, with PROTOCOL_ERROR (1).
TEST(H2RawPeer, DataOnAStreamNeverSeenIsAConnectionError) {
    RawPeer peer("data_unseen");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    std::string goaway = peer.Expect("recv GOAWAY");
    ASSERT_FALSE(goaway.empty());
    EXPECT_EQ("00000001", goaway.substr(goaway.size() - 8));
    EXPECT_NE(0, client.WaitShutdown());
    client.Close();
}

// HPACK allows a table size update only at the start of a header block. Its decoding state is
// shared by all streams, so the error ends the connection and not just the request.
TEST(H2RawPeer, TableSizeUpdateAfterAFieldIsACompressionError) {
    RawPeer peer("size_update_after_field");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/g");
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_NE(0, get.WaitComplete());
    /* GOAWAY, last stream 0, COMPRESSION_ERROR (9). */
    EXPECT_EQ("recv GOAWAY flags=0 stream=0 0000000000000009", peer.Expect("recv GOAWAY"));
    EXPECT_NE(0, client.WaitShutdown());
    client.Close();
}

TEST(H2RawPeer, FirstByteTimeoutResetsOnlyTheSilentStream) {
    RawPeer peer("first_byte_timeout");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, [](nvx_http_client_connection_options *o) {
        o->prior_knowledge_http2 = true;
        // Short enough to keep the test quick; the later request on this connection is answered in
        // time under the same limit.
        o->response_first_byte_timeout_ms = 100;
    });
    ASSERT_NE(nullptr, connection);
    Exchange silent("GET", "/silent");
    ASSERT_EQ(0, silent.Start(connection));
    EXPECT_EQ(NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, silent.WaitComplete());
    /* The peer sees the stream cancelled (RST_STREAM CANCEL), not the connection closed. */
    EXPECT_EQ("recv RST_STREAM flags=0 stream=1 00000008", peer.Expect("recv RST_STREAM"));
    EXPECT_TRUE(nvx_http_connection_is_open(connection));
    Exchange next("GET", "/next");
    ASSERT_EQ(0, next.Start(connection));
    EXPECT_EQ(0, next.WaitComplete());
    EXPECT_EQ(200, next.status);
    client.Close();
}

// The peer resets both streams. For the upload the response was already complete, so an unfinished
// request body is no failure; for the GET the response was still missing, so the reset is one.
TEST(H2RawPeer, ResetAfterTheResponseIsSuccessBeforeItIsAnError) {
    RawPeer peer("rst");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    Exchange upload("POST", "/u"), get("GET", "/g");
    // Manual mode without a single write keeps the request body open, so the reset hits a stream
    // that has not finished sending.
    ASSERT_EQ(0, upload.Start(connection, [](nvx_http_make_request_options *o) { o->http2_use_manual_data_writes = true; }));
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ(0, upload.WaitComplete());
    EXPECT_EQ(200, upload.status);
    EXPECT_EQ(NVX_ERROR_HTTP_RST_STREAM_RECEIVED, get.WaitComplete());
    EXPECT_EQ(2077, NVX_ERROR_HTTP_RST_STREAM_RECEIVED);
    uint32_t code = 0;
    ASSERT_EQ(0, nvx_http2_stream_get_received_reset_error_code(get.stream, &code));
    // 8 is CANCEL, the code that the peer put into its frame.
    EXPECT_EQ(8u, code);
    // Received and sent resets are kept apart: this side sent none, so there is no code to return.
    EXPECT_EQ(-1, nvx_http2_stream_get_sent_reset_error_code(get.stream, &code));
    client.Close();
}

TEST(H2RawPeer, MoreDataThanContentLengthResetsTheStream) {
    RawPeer peer("content_length");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/g");
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, get.WaitComplete());
    std::string rst = peer.Expect("recv RST_STREAM");
    // The final digits are PROTOCOL_ERROR (1), and the frame names stream 1: the mismatch costs
    // the stream, not the connection.
    EXPECT_EQ("recv RST_STREAM flags=0 stream=1 00000001", rst);
    client.Close();
}

TEST(H2RawPeer, PushPromiseIsRefused) {
    RawPeer peer("push");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/g");
    ASSERT_EQ(0, get.Start(connection));
    // Stream 2 is the one promised by the server, since server streams have even numbers; 7 is
    // REFUSED_STREAM. The request on stream 1 goes on to succeed.
    EXPECT_EQ("recv RST_STREAM flags=0 stream=2 00000007", peer.Expect("recv RST_STREAM"));
    EXPECT_EQ(0, get.WaitComplete());
    client.Close();
}

// The window starts at 65535. After 32768 bytes 32767 are left and no update may have been sent;
// another 8192 bytes bring the total to 40960, and one update returns all of it.
TEST(H2RawPeer, StreamWindowUpdateWaitsForHalfTheWindow) {
    RawPeer peer("stream_window");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/g");
    ASSERT_EQ(0, get.Start(connection));
    ASSERT_FALSE(peer.Expect("mark after_32768").empty());
    // Looks through everything that the peer printed up to the mark, including the lines that
    // Expect passed over.
    for (const auto &line : peer.proc.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("recv WINDOW_UPDATE flags=0 stream=1")) << line;
    }
    std::string update = peer.Expect("recv WINDOW_UPDATE flags=0 stream=1");
    /* 40960 bytes of credit: the window is back at 65535. */
    EXPECT_EQ("recv WINDOW_UPDATE flags=0 stream=1 0000a000", update);
    EXPECT_EQ(0, get.WaitComplete());
    EXPECT_EQ(40960u, get.body.size());
    client.Close();
}

TEST(H2RawPeer, LargerInitialWindowResumesAStalledUpload) {
    RawPeer peer("zero_window");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    // The upload must start with a window of 0; sent earlier, it could still use the default
    // window and would not stall.
    WaitRemoteSetting(connection, NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0);
    Exchange post("POST", "/p");
    post.SetBody(Pattern(1000));
    ASSERT_EQ(0, post.Start(connection));
    ASSERT_FALSE(peer.Expect("mark stalled").empty());
    // The request's HEADERS may appear here, since flow control covers DATA frames only.
    for (const auto &line : peer.proc.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("recv DATA")) << line;
    }
    /* Only a SETTINGS frame follows: no WINDOW_UPDATE ever comes. */
    EXPECT_EQ(0, post.WaitComplete());
    EXPECT_EQ(200, post.status);
    client.Close();
}

TEST(H2RawPeer, ManualWindowsAnnounceTheInitialWindowFirst) {
    RawPeer peer("settings_only");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, [](nvx_http_client_connection_options *o) {
        o->prior_knowledge_http2 = true;
        o->manual_window_management = true;
        o->initial_window_size = 1000;
    });
    ASSERT_NE(nullptr, connection);
    // With flags=0 the prefix picks the client's own settings and passes over an acknowledgement,
    // which has flag 1.
    std::string settings = peer.Expect("recv SETTINGS flags=0");
    // Payload: setting 4, the initial window size, then 0x3e8, which is 1000.
    EXPECT_EQ("recv SETTINGS flags=0 stream=0 0004000003e8", settings.substr(0, 44));
    client.Close();
}

TEST(H2RawPeer, PingRoundTripAndRequestChecks) {
    RawPeer peer("ping");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    nvx_byte_cursor three = nvx_byte_cursor_from_c_str("abc");
    // A ping carries exactly eight bytes, so three are refused at the call and nothing is sent.
    EXPECT_EQ(-1, nvx_http2_connection_ping(connection, &three, nullptr, nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(34, NVX_ERROR_INVALID_ARGUMENT);
    struct Result {
        Waiter w;
        int calls = 0;
        // Starts at -1 so that the 0 checked below must have come from the callback.
        int error = -1;
        uint64_t rtt = 0;
    } result;
    ASSERT_EQ(0, nvx_http2_connection_ping(connection, nullptr, [](nvx_http_connection *, uint64_t rtt, int error, void *user_data) {
        auto *r = static_cast<Result *>(user_data);
        std::lock_guard<std::mutex> guard(r->w.lock);
        r->calls++;
        r->error = error;
        r->rtt = rtt;
        r->w.Notify();
    }, &result));
    // Null data is sent as eight zero bytes, 16 digits in the peer's line.
    EXPECT_EQ("recv PING flags=0 stream=0 0000000000000000", peer.Expect("recv PING"));
    EXPECT_TRUE(result.w.Wait([&] { return result.calls > 0; }));
    EXPECT_EQ(0, result.error);
    EXPECT_GT(result.rtt, 0u);
    client.Close();
}

TEST(H2RawPeer, PingAndSettingsAreAnsweredBeforeQueuedData) {
    RawPeer peer("ping_before_data");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    // Opens the stream window to its maximum of 2147483647 bytes, so the 32 MiB body isn't held
    // back by the window of its stream.
    WaitRemoteSetting(connection, NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0x7FFFFFFF);
    const size_t body_size = 32u << 20;
    Exchange post("POST", "/big");
    post.SetBody(Pattern(body_size));
    ASSERT_EQ(0, post.Start(connection));
    // Waiting for the end of the upload makes Expect read past the two acknowledgement marks,
    // which are then picked out of the recorded lines.
    std::string done = peer.Expect("mark upload_done");
    ASSERT_FALSE(done.empty());
    std::string ping, settings;
    for (const auto &line : peer.proc.Lines()) {
        if (line.rfind("mark ping_ack", 0) == 0) ping = line;
        if (line.rfind("mark settings_ack", 0) == 0) settings = line;
    }
    ASSERT_FALSE(ping.empty());
    ASSERT_FALSE(settings.empty());
    /* What came ahead of the answers was already in the socket buffers; most of the body was still queued. */
    size_t after = std::stoul(done.substr(done.find('=') + 1));
    EXPECT_GT(after, body_size / 2) << ping << " / " << settings << " / " << done;
    EXPECT_EQ(0, post.WaitComplete());
    EXPECT_EQ(200, post.status);
    client.Close();
}

TEST(H2Connection, CreationChecksTheInitialWindow) {
    nvx_http2_connection_options options{};
    // 2147483648 is one above the largest window that HTTP/2 allows, so creation itself must fail.
    EXPECT_EQ(nullptr, nvx_http_connection_new_http2_client(nvx_default_allocator(), true, 2147483648u, &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

// The result is the smallest of the requested amount, the room up to 2147483647 and that limit
// itself. A window of -100 has room for 2147483747, more than a signed 32-bit number holds, so the
// first case is cut to the limit. A window of 2147483637 leaves room for 10 of the 50 requested.
TEST(H2Connection, WindowDeltaIsComputedIn64Bits) {
    EXPECT_EQ(2147483647u, nvx_h2_calculate_cap_window_update_delta(-100, UINT64_MAX));
    EXPECT_EQ(100u, nvx_h2_calculate_cap_window_update_delta(-100, 100));
    EXPECT_EQ(0u, nvx_h2_calculate_cap_window_update_delta(2147483647, 5));
    EXPECT_EQ(10u, nvx_h2_calculate_cap_window_update_delta(2147483637, 50));
}

}  // namespace

namespace {

/* Eight threads activate, write to, reset and ping streams of one connection at once. */
/* The TLS back end is chosen once per process: the vrix checks run in a child started with it selected. */
const char *kVrixChildVariable = "NVX_HTTP_TEST_VRIX_CHILD";

TEST(H2NghttpdOverVrix, AlpnH2DownloadMatchesPythonSha256) {
    // The process started by ctest just launches the child and returns. In the child the variable
    // is set, which keeps it from launching another and lets it run the checks below.
    if (std::getenv(kVrixChildVariable) == nullptr) {
        RunVrixChild("H2NghttpdOverVrix.*", kVrixChildVariable);
        return;
    }
    /* A test CA and a certificate for localhost signed by it, made by the openssl command. */
    const std::string folder = MakeLocalhostCertificate();
    ASSERT_FALSE(folder.empty());
    const std::string ca = ReadFile(folder + "/ca.pem");

    Nghttpd server({}, {folder + "/server.key", folder + "/server.pem"});
    const std::string file = server.Write("big", Pattern(1 << 20));
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_byte_cursor ca_cursor = nvx_byte_cursor_from_array(ca.data(), ca.size());
    // The server's certificate is signed by the test CA, which the default trust store doesn't
    // know.
    ASSERT_EQ(0, nvx_tls_ctx_options_override_default_trust_store(&ctx_options, &ca_cursor));
    // Offers h2 alone, so the connection can't settle on HTTP/1.1.
    ASSERT_EQ(0, nvx_tls_ctx_options_set_alpn_list(&ctx_options, "h2"));
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    ASSERT_NE(nullptr, ctx);
    nvx_tls_connection_options tls;
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);
    nvx_byte_cursor host = nvx_byte_cursor_from_c_str("localhost");
    // The name has to match the certificate, which was issued for localhost.
    ASSERT_EQ(0, nvx_tls_connection_options_set_server_name(&tls, nvx_default_allocator(), &host));
    {
        // Must exist before the connection opens, because the negotiation message counted below is
        // logged during the handshake. The block also ends connection and client before the TLS
        // objects are cleaned up.
        LevelLog log(NVX_LL_DEBUG);
        Net net;
        Client client;
        nvx_http_connection *connection =
            client.Open(&net, server.port(), [&](nvx_http_client_connection_options *o) { o->tls_options = &tls; });
        ASSERT_NE(nullptr, connection);
        EXPECT_EQ(NVX_HTTP_VERSION_2, nvx_http_connection_get_version(connection));
        EXPECT_EQ(1u, log.Count("Alpn protocol negotiated as h2"));
        {
            Exchange get("GET", "/big");
            ASSERT_EQ(0, get.Start(connection));
            EXPECT_EQ(0, get.WaitComplete(30000));
            EXPECT_EQ(200, get.status);
            EXPECT_EQ(1u << 20, get.body.size());
            EXPECT_EQ(PythonSha256(file), Sha256Hex(get.body));
        }
        client.Close();
    }
    /* The request went out as https over the TLS connection. */
    EXPECT_NE(std::string::npos, server.Log().find(":scheme: https")) << server.Log();
    // Undone in reverse: the connection options came from the context, and the context from its
    // options.
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
    int status = -1;
    RunCommand({"/bin/rm", "-rf", folder}, &status);
}

TEST(H2Threads, EightThreadsShareOneConnection) {
    LevelLog log(NVX_LL_ERROR);
    Nghttpd server({"--echo-upload"});
    server.Write("small", Pattern(2048));
    Net net(2);
    Client client;
    nvx_http_connection *connection = client.Open(&net, server.port(), PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12;
    // Sized in advance so that each thread fills its own slots, t * 12 + i, without a lock and
    // without the vector moving.
    std::vector<std::unique_ptr<Exchange>> exchanges(kThreads * kPerThread);
    std::atomic<int> pings{0};
    std::atomic<int> ping_errors{0};
    const std::string body = Pattern(5000);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures t by value, because the loop changes it while the threads run; everything else
        // is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Spreads three kinds over the threads: 0 is a plain GET, 1 an upload with a
                // manual write, 2 a GET that is reset at once. The 96 exchanges make 32 of each,
                // and neighbouring threads do different things at the same time.
                int kind = (t + i) % 3;
                auto &exchange = exchanges[t * kPerThread + i];
                exchange.reset(new Exchange(kind == 1 ? "POST" : "GET", kind == 1 ? "/echo" : "/small"));
                if (kind == 1) {
                    if (exchange->Start(connection, [](nvx_http_make_request_options *o) {
                            o->http2_use_manual_data_writes = true;
                        }) != 0) {
                        ADD_FAILURE() << "activation refused: " << nvx_error_name(nvx_last_error());
                        // Goes on to the next exchange and skips the ping, so the ping total below
                        // fails too.
                        continue;
                    }
                    nvx_input_stream *data = nvx_input_stream_new_from_cursor(
                        nvx_default_allocator(), nvx_byte_cursor_from_array(body.data(), body.size()));
                    nvx_http_stream_write_data_options write{};
                    write.data = data;
                    write.end_stream = true;
                    EXPECT_EQ(0, nvx_http2_stream_write_data(exchange->stream, &write));
                    // The test's reference can go right after queueing, so the write has to hold
                    // its own until the data is sent.
                    nvx_input_stream_release(data);
                } else {
                    if (exchange->Start(connection) != 0) {
                        ADD_FAILURE() << "activation refused: " << nvx_error_name(nvx_last_error());
                        continue;
                    }
                    if (kind == 2) {
                        // The reset races with the response, so either outcome is possible for
                        // this stream.
                        EXPECT_EQ(0, nvx_http2_stream_reset(exchange->stream, NVX_HTTP2_ERR_CANCEL));
                    }
                }
                EXPECT_EQ(0, nvx_http2_connection_ping(connection, nullptr, [](nvx_http_connection *, uint64_t, int error, void *user_data) {
                    auto *counters = static_cast<std::pair<std::atomic<int> *, std::atomic<int> *> *>(user_data);
                    // Errors are counted before the total, so once the total is reached every
                    // error has been counted. The pair was allocated for this one ping and is
                    // freed here.
                    if (error) ++*counters->second;
                    ++*counters->first;
                    delete counters;
                }, new std::pair<std::atomic<int> *, std::atomic<int> *>(&pings, &ping_errors)));
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (auto &exchange : exchanges) {
        int error = exchange->WaitComplete(30000);
        // 0 and the code for a reset sent by this side are both accepted, because a response may
        // finish before its reset.
        EXPECT_TRUE(error == 0 || error == NVX_ERROR_HTTP_RST_STREAM_SENT) << error;
    }
    // Waits up to 30 seconds, 3000 times 10 ms, since pings complete apart from the streams.
    for (int i = 0; i < 3000 && pings.load() < kThreads * kPerThread; ++i) usleep(10000);
    EXPECT_EQ(kThreads * kPerThread, pings.load());
    EXPECT_EQ(0, ping_errors.load());
    for (auto &exchange : exchanges) {
        std::lock_guard<std::mutex> guard(exchange->w.lock);
        EXPECT_EQ(1, exchange->complete_calls);
        // The length of 5000 tells an echoed upload from the 2048-byte file, so just the uploads
        // are compared here.
        if (exchange->complete_error == 0 && exchange->status == 200 && exchange->body.size() == body.size()) {
            EXPECT_EQ(body, exchange->body);
        }
    }
    // The captured error log is printed only after a failure, to explain it.
    if (HasFailure()) {
        for (const auto &line : log.Matching("")) ADD_FAILURE() << line;
    }
    /* The streams hold the connection until released. */
    exchanges.clear();
    client.Close();
}

}  // namespace

namespace {

TEST(H2RawPeer, SettingsChangesCompleteInOrderAndAnExtraAckIsAnError) {
    RawPeer peer("settings_acks");
    Net net;
    Client client;
    // Shared by both callbacks: each adds "name:error" under the lock, so the list shows order and
    // result together.
    struct Acks {
        Waiter w;
        std::vector<std::string> order;
    } acks;
    nvx_http2_connection_options h2{};
    h2.on_initial_settings_completed = [](nvx_http_connection *, int error, void *user_data) {
        auto *self = static_cast<Client *>(user_data);
        (void)self;
        EXPECT_EQ(0, error);
    };
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge(&h2));
    ASSERT_NE(nullptr, connection);
    auto on_done = [](nvx_http_connection *, int error, void *user_data) {
        auto *a = static_cast<std::pair<Acks *, std::string> *>(user_data);
        std::lock_guard<std::mutex> guard(a->first->w.lock);
        a->first->order.push_back(a->second + ":" + std::to_string(error));
        a->first->w.Notify();
        // Each request passes its own heap-allocated pair, which the callback frees, so it must
        // run once per request.
        delete a;
    };
    nvx_http2_setting table_size = {NVX_HTTP2_SETTINGS_HEADER_TABLE_SIZE, 1024};
    nvx_http2_setting window = {NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 100000};
    // The two changes are made without a wait in between, so both are outstanding and the
    // acknowledgements have to be matched to them in order.
    ASSERT_EQ(0, nvx_http2_connection_change_settings(connection, &table_size, 1, on_done, new std::pair<Acks *, std::string>(&acks, "first")));
    ASSERT_EQ(0, nvx_http2_connection_change_settings(connection, &window, 1, on_done, new std::pair<Acks *, std::string>(&acks, "second")));
    EXPECT_TRUE(acks.w.Wait([&] { return acks.order.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"first:0", "second:0"}), acks.order);
    /* The third ACK has nothing to acknowledge. */
    std::string goaway = peer.Expect("recv GOAWAY");
    ASSERT_FALSE(goaway.empty());
    EXPECT_EQ("00000001", goaway.substr(goaway.size() - 8));
    nvx_http2_setting local[6];
    nvx_http2_connection_get_local_settings(connection, local);
    // Entry 0 is setting 1, the header table size, and entry 3 is setting 4, the initial window.
    // Both show the values that were acknowledged.
    EXPECT_EQ(1024u, local[0].value);
    EXPECT_EQ(100000u, local[3].value);
    client.Close();
}

TEST(H2RawPeer, GracefulGoawaysAreSentUntilAFinalOne) {
    RawPeer peer("listen");
    Net net;
    Client client;
    nvx_http_connection *connection = client.Open(&net, peer.port, PriorKnowledge());
    ASSERT_NE(nullptr, connection);
    uint32_t code = 0, last = 0;
    // Nothing has been sent yet, so there is no GOAWAY to report.
    EXPECT_EQ(-1, nvx_http2_connection_get_sent_goaway(connection, &code, &last));
    nvx_http2_connection_send_goaway(connection, 0, true, nullptr);
    // A warning names the highest possible stream, 7fffffff, with code 0, so it refuses none of
    // the peer's streams and may be repeated.
    EXPECT_EQ("recv GOAWAY flags=0 stream=0 7fffffff00000000", peer.Expect("recv GOAWAY"));
    nvx_http2_connection_send_goaway(connection, 0, true, nullptr);
    EXPECT_EQ("recv GOAWAY flags=0 stream=0 7fffffff00000000", peer.Expect("recv GOAWAY"));
    nvx_byte_cursor debug = nvx_byte_cursor_from_c_str("bye");
    nvx_http2_connection_send_goaway(connection, 0, false, &debug);
    // The final one names stream 0, as the peer opened none, then code 0 and the debug text: 62 79
    // 65 is "bye".
    EXPECT_EQ("recv GOAWAY flags=0 stream=0 0000000000000000627965", peer.Expect("recv GOAWAY"));
    // Polled because the record may lag behind the call. The test for last == 0 is needed since
    // the earlier warnings would report 7fffffff.
    for (int i = 0; i < 500; ++i) {
        if (nvx_http2_connection_get_sent_goaway(connection, &code, &last) == 0 && last == 0) break;
        usleep(2000);
    }
    EXPECT_EQ(0u, last);
    /* After a final GOAWAY a warning is not sent, nor a second final one at shutdown. */
    nvx_http2_connection_send_goaway(connection, 0, true, nullptr);
    client.Close();
    // Reads the peer's output to its end, so the count below covers everything that it received.
    peer.Expect("mark end");
    size_t goaways = 0;
    // Adds 1 for each matching line; the expected 3 are the two warnings and the final one.
    for (const auto &line : peer.proc.Lines()) goaways += line.rfind("recv GOAWAY", 0) == 0;
    EXPECT_EQ(3u, goaways);
}

}  // namespace
