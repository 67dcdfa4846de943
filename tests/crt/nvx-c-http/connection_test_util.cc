/*
 * Support code for HTTP connection tests: it captures library log lines, runs child processes, and
 * wraps event loops, connections and requests so that a test thread can block on results which
 * callbacks deliver. Client and Exchange pass their own address as user data; their callbacks
 * store results under the Waiter's lock and notify, and the wait methods read them under that same
 * lock. A Net comes first, then a Client connected through it, then an Exchange started on that
 * connection. Teardown runs the other way, because Net's destructor blocks until its parts report
 * their shutdown.
 */
#include "connection_test_util.h"

#include <nvx/cal/hash.h>
#include <nvx/common/string.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "TempFolder.h"

extern char **environ;

namespace conn_test {

// Each completion takes the value before the increment, so the first stream to finish gets 0 and
// the next gets 1, whichever exchange they belong to.
std::atomic<int> g_completion_counter{0};

/*
 * One logger stays installed for the whole program, so loop threads never see the pointer change; a LevelLog
 * only becomes the sink's current capture.
 */
namespace {
struct Sink {
    nvx_logger_vtable vtable{LevelLog::Log, LevelLog::GetLevel, LevelLog::CleanUp, nullptr};
    nvx_logger logger{};
    std::mutex lock;
    // Guarded by lock and not owned; null while no LevelLog is alive.
    LevelLog *current = nullptr;
    // Atomic because GetLevel reads it without taking lock.
    std::atomic<int> level{NVX_LL_NONE};
};
// The function-local static is built once, even with concurrent first calls, and its address stays
// fixed, which the pointer comparison in EnsureInstalled relies on.
Sink &TheSink() {
    static Sink sink;
    return sink;
}
}  // namespace

void LevelLog::EnsureInstalled() {
    Sink &sink = TheSink();
    // Comparing addresses makes repeated calls harmless. The fields are filled before
    // nvx_logger_set, so no thread can pick up a half-built logger.
    if (nvx_logger_get() != &sink.logger) {
        sink.logger.vtable = &sink.vtable;
        sink.logger.allocator = nvx_default_allocator();
        sink.logger.p_impl = &sink;
        nvx_logger_set(&sink.logger);
    }
}

// The newest LevelLog takes over the capture, and destroying one clears it whichever was current,
// so captures must not overlap.
LevelLog::LevelLog(nvx_log_level level) : level_(level) {
    Sink &sink = TheSink();
    EnsureInstalled();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.current = this;
    sink.level = level;
}

// Log holds the sink's lock through its last use of the capture, so taking that lock here waits
// for an append in progress before the members are destroyed.
LevelLog::~LevelLog() {
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.current = nullptr;
    sink.level = NVX_LL_NONE;
}

int LevelLog::Log(nvx_logger *logger, nvx_log_level level, nvx_log_subject_t, const char *format, ...) {
    auto *sink = static_cast<Sink *>(logger->p_impl);
    // Formatting happens before any lock is taken. A message longer than 4095 characters is cut to
    // fit the terminator.
    char line[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // The variable is read once, at the first logged line; setting it later has no effect.
    static const bool echo = std::getenv("OMBREL_TEST_LOG") != nullptr;
    if (echo) {
        fprintf(stderr, "[%d] %s\n", static_cast<int>(level), line);
    }
    // Held until return so that the capture cannot be destroyed midway. The order is the sink's
    // lock first, then the capture's own lock_, which the query methods take alone.
    std::lock_guard<std::mutex> sink_guard(sink->lock);
    LevelLog *self = sink->current;
    if (!self) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.emplace_back(level, line);
    self->cv_.notify_all();
    return 0;
}

nvx_log_level LevelLog::GetLevel(nvx_logger *logger, nvx_log_subject_t) {
    return static_cast<nvx_log_level>(static_cast<Sink *>(logger->p_impl)->level.load());
}

void LevelLog::CleanUp(nvx_logger *) {}

// Counts lines, not occurrences: a line holding the needle twice adds 1. An empty needle matches
// every line.
size_t LevelLog::Count(const std::string &needle) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const auto &line : lines_) {
        count += line.second.find(needle) != std::string::npos;
    }
    return count;
}

// The level must be equal; this is not a threshold that includes more severe lines.
size_t LevelLog::Count(nvx_log_level level, const std::string &needle) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const auto &line : lines_) {
        count += line.first == level && line.second.find(needle) != std::string::npos;
    }
    return count;
}

std::vector<std::string> LevelLog::Matching(const std::string &needle) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const auto &line : lines_) {
        if (line.second.find(needle) != std::string::npos) {
            out.push_back(line.second);
        }
    }
    return out;
}

// The predicate runs before the first sleep and scans everything captured so far, so a line logged
// before this call returns true at once. wait_for holds lock_ whenever the predicate runs.
bool LevelLog::WaitFor(const std::string &needle, int timeout_ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto &line : lines_) {
            if (line.second.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

static std::string PeerScript() {
    const char *source_dir = std::getenv("OMBREL_SOURCE_DIR");
    return std::string(source_dir ? source_dir : ".") + "/tests/crt/nvx-c-http/peers/http_peer.py";
}

// Blocks until the script prints its first line, which is parsed as the port; an empty line or an
// ended peer leaves port_ at 0.
Peer::Peer(const std::vector<std::string> &args) {
    int out_pipe[2];
    int in_pipe[2];
    // Close-on-exec leaves the child only the copies made by dup2 on descriptors 0 and 1.
    // Otherwise it would inherit the write end of its own standard input and never see end of file
    // there.
    EXPECT_EQ(0, pipe2(out_pipe, O_CLOEXEC));
    EXPECT_EQ(0, pipe2(in_pipe, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    std::string script = PeerScript();
    // argv only borrows pointers, so script and args must stay alive and unchanged until the spawn
    // call returns.
    std::vector<const char *> argv = {"/usr/bin/python3", script.c_str()};
    for (const std::string &arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(0, posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ));
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. If it kept the write end, reads would never reach end of
    // file after the child exits.
    close(out_pipe[1]);
    close(in_pipe[0]);
    to_child_ = in_pipe[1];
    from_child_ = fdopen(out_pipe[0], "r");
    std::string first = ReadLine();
    port_ = first.empty() ? 0 : static_cast<uint32_t>(std::stoul(first));
}

void Peer::Send(const std::string &line) {
    std::string text = line + "\n";
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(to_child_, text.data(), text.size()));
}

// Closes the child's input, asks it to stop, then reaps it so that no zombie remains. Its output
// stays open until it has ended.
Peer::~Peer() {
    close(to_child_);
    // A failed spawn leaves pid_ at -1, and kill with -1 would signal every process this one may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    fclose(from_child_);
}

// A line longer than 4095 characters comes back in pieces over successive calls. End of file also
// records a test failure, which tells it apart from a blank line.
std::string Peer::ReadLine() {
    char line[4096] = {0};
    if (fgets(line, sizeof(line), from_child_) == nullptr) {
        ADD_FAILURE() << "python peer ended";
        return "";
    }
    std::string out(line);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string MakeLocalhostCertificate() {
    std::string folder_template = OmbrelTest::TempPattern("ombrel-http-tls-");
    // mkdtemp rewrites the template in place and returns a pointer into it, hence the copy below.
    // The folder is not removed here, even on failure.
    const char *made = mkdtemp(folder_template.data());
    if (!made) return "";
    const std::string folder = made;
    const char *source_dir = std::getenv("OMBREL_SOURCE_DIR");
    int status = -1;
    // With sh -c the first extra argument becomes $0 and the second $1, here the script path and
    // the folder. Quoting them keeps paths with spaces whole.
    RunCommand({"/bin/sh", "-c",
                "/bin/sh \"$0\" \"$1\" >/dev/null 2>&1",
                std::string(source_dir ? source_dir : OMBREL_SOURCE_DIR) + "/tests/support/make-localhost-cert.sh", folder},
               &status);
    return status == 0 ? folder : "";
}

// Captures standard output only; standard error stays the parent's. args needs at least the
// program name, which is looked up on PATH when it has no slash.
std::string RunCommand(const std::vector<std::string> &args, int *exit_status) {
    int out_pipe[2];
    EXPECT_EQ(0, pipe2(out_pipe, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<const char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    std::string output;
    char buffer[65536];
    ssize_t n = 0;
    // The pipe is drained before waitpid. Waiting first would deadlock once the child filled the
    // pipe and blocked in its write.
    while ((n = read(out_pipe[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    // An exit code of 3 is stored as 3; a child ended by a signal gives -1.
    waitpid(pid, &status, 0);
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string Sha256Hex(const std::string &bytes) {
    nvx_byte_buf digest;
    nvx_byte_buf_init(&digest, nvx_default_allocator(), 32);
    nvx_byte_cursor input = nvx_byte_cursor_from_array(bytes.data(), bytes.size());
    EXPECT_EQ(0, nvx_sha256_compute(nvx_default_allocator(), &input, &digest, 0));
    std::string hex;
    // Two hex digits and the terminator: byte 0x0a becomes "0a", so a 32-byte digest gives 64
    // characters.
    char piece[3];
    for (size_t i = 0; i < digest.len; ++i) {
        snprintf(piece, sizeof(piece), "%02x", digest.buffer[i]);
        hex += piece;
    }
    nvx_byte_buf_clean_up(&digest);
    return hex;
}

// Gives the same bytes for the same size. i * 131 alone repeats every 256 bytes; i / 977 adds one
// more per 977 bytes, so shifted or swapped chunks show up in a comparison. Index 2 gives 262 &
// 0xFF = 6, and index 977 gives 127988 & 0xFF = 244.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

Net::Net(uint16_t loops) {
    /* Before any loop thread reads the logger pointer. */
    LevelLog::EnsureInstalled();
    // Shared by the loop group, the resolver and the client bootstrap, so gone_ ends at 3. The
    // server bootstrap has no such callback and is not counted.
    auto on_gone = [](void *user_data) {
        auto *self = static_cast<Net *>(user_data);
        std::lock_guard<std::mutex> guard(self->waiter_.lock);
        self->gone_++;
        // Notifying under the lock keeps the destructor's wait from returning, and the Waiter from
        // being destroyed, before the notification is made.
        self->waiter_.Notify();
    };
    group_shutdown_ = {on_gone, this};
    resolver_shutdown_ = {on_gone, this};
    group_ = nvx_event_loop_group_new_default(nvx_default_allocator(), loops, &group_shutdown_);
    nvx_host_resolver_default_options resolver_options{};
    resolver_options.max_entries = 4;
    resolver_options.el_group = group_;
    resolver_options.shutdown_options = &resolver_shutdown_;
    resolver_ = nvx_host_resolver_new_default(nvx_default_allocator(), &resolver_options);
    nvx_client_bootstrap_options options{};
    options.event_loop_group = group_;
    options.host_resolver = resolver_;
    options.on_shutdown_complete = on_gone;
    options.user_data = this;
    client_ = nvx_client_bootstrap_new(nvx_default_allocator(), &options);
    server_ = nvx_server_bootstrap_new(nvx_default_allocator(), group_);
    socket_options = nvx_socket_options{};
    socket_options.type = NVX_SOCKET_STREAM;
    socket_options.domain = NVX_SOCKET_IPV4;
    // Shorter than the Waiter's default of 10000 ms, so a connect that times out can still report
    // its error before the test stops waiting.
    socket_options.connect_timeout_ms = 3000;
    socket_options.nodelay_setting = 1;
}

// Users go before what they use: the client bootstrap, then the resolver, then the loop group,
// each confirmed through gone_ before the next release. The callbacks write into this object, so
// it must outlive all three.
Net::~Net() {
    nvx_server_bootstrap_release(server_);
    nvx_client_bootstrap_release(client_);
    EXPECT_TRUE(waiter_.Wait([&] { return gone_ >= 1; }));
    nvx_host_resolver_release(resolver_);
    EXPECT_TRUE(waiter_.Wait([&] { return gone_ >= 2; }));
    nvx_event_loop_group_release(group_);
    EXPECT_TRUE(waiter_.Wait([&] { return gone_ >= 3; }));
}

// The options point at this Client and at net's socket options, so both must outlive the
// connection's callbacks.
nvx_http_client_connection_options Client::Options(Net *net, uint32_t port) {
    nvx_http_client_connection_options options{};
    options.record_size = sizeof(options);
    options.allocator = nvx_default_allocator();
    options.bootstrap = net->client();
    options.host_name = nvx_byte_cursor_from_c_str("127.0.0.1");
    options.port = port;
    options.socket_options = &net->socket_options;
    options.user_data = this;
    // All three fields change under one lock, so a waiter that sees setup_calls above 0 also sees
    // the matching error and connection.
    options.on_setup = [](nvx_http_connection *connection, int error, void *user_data) {
        auto *self = static_cast<Client *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        self->setup_calls++;
        self->setup_error = error;
        self->connection = connection;
        self->w.Notify();
    };
    options.on_shutdown = [](nvx_http_connection *, int error, void *user_data) {
        auto *self = static_cast<Client *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        self->shutdown_calls++;
        self->shutdown_error = error;
        self->w.Notify();
    };
    return options;
}

int Client::Connect(Net *net, uint32_t port, const std::function<void(nvx_http_client_connection_options *)> &tweak) {
    nvx_http_client_connection_options options = Options(net, port);
    // The tweak runs after the defaults and can replace any of them. Replacing the callbacks or
    // user_data would leave Open and WaitShutdown with nothing to wake them.
    if (tweak) {
        tweak(&options);
    }
    return nvx_http_client_connect(&options);
}

nvx_http_connection *Client::Open(Net *net, uint32_t port, const std::function<void(nvx_http_client_connection_options *)> &tweak) {
    // An immediate refusal returns here rather than waiting for a set-up callback. A failure
    // reported later is left in setup_error.
    if (Connect(net, port, tweak)) {
        ADD_FAILURE() << "connect refused: " << nvx_last_error();
        return nullptr;
    }
    EXPECT_TRUE(w.Wait([&] { return setup_calls > 0; }));
    std::lock_guard<std::mutex> guard(w.lock);
    return connection;
}

// If the wait times out, a test failure is recorded and the result is the initial -1.
int Client::WaitShutdown() {
    EXPECT_TRUE(w.Wait([&] { return shutdown_calls > 0; }));
    std::lock_guard<std::mutex> guard(w.lock);
    return shutdown_error;
}

// The pointer is copied under the lock but released outside it, because on_shutdown and
// WaitShutdown take the same non-recursive mutex. connection is not cleared, so call this at most
// once per connection.
void Client::Close() {
    nvx_http_connection *held = nullptr;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        held = connection;
    }
    if (held) {
        nvx_http_connection_release(held);
        WaitShutdown();
    }
}

Exchange::Exchange(const std::string &method, const std::string &path, const std::vector<std::pair<std::string, std::string>> &extra) {
    request = nvx_http_message_new_request(nvx_default_allocator());
    nvx_http_message_set_request_method(request, nvx_byte_cursor_from_array(method.data(), method.size()));
    nvx_http_message_set_request_path(request, nvx_byte_cursor_from_array(path.data(), path.size()));
    nvx_http_header host{nvx_byte_cursor_from_c_str("Host"), nvx_byte_cursor_from_c_str("127.0.0.1"), {}};
    nvx_http_message_add_header(request, host);
    for (const auto &header : extra) {
        nvx_http_header h{
            nvx_byte_cursor_from_array(header.first.data(), header.first.size()),
            nvx_byte_cursor_from_array(header.second.data(), header.second.size()), {}};
        nvx_http_message_add_header(request, h);
    }
}

// stream is null after Release or a failed Start, and body_stream_ is null without SetBody, so
// these release calls are made with null as well.
Exchange::~Exchange() {
    nvx_http_stream_release(stream);
    nvx_http_message_release(request);
    nvx_input_stream_release(body_stream_);
}

// The cursor only points at the bytes, so they are kept in body_source_ for as long as the stream
// may read them. Call it once, before Start.
void Exchange::SetBody(const std::string &bytes) {
    body_source_ = bytes;
    body_stream_ = nvx_input_stream_new_from_cursor(
        nvx_default_allocator(), nvx_byte_cursor_from_array(body_source_.data(), body_source_.size()));
    nvx_http_message_set_body_stream(request, body_stream_);
}

nvx_http_make_request_options Exchange::Options() {
    nvx_http_make_request_options options{};
    options.record_size = sizeof(options);
    options.request = request;
    options.user_data = this;
    // Names and values carry a length and no terminator, so they are copied by length. The block
    // kind is ignored here: headers from every block gather in one list.
    options.on_response_headers = [](nvx_http_stream *, nvx_http_header_block, const nvx_http_header *array, size_t count,
                                     void *user_data) {
        auto *self = static_cast<Exchange *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        for (size_t i = 0; i < count; ++i) {
            self->headers.emplace_back(
                std::string(reinterpret_cast<const char *>(array[i].name.ptr), array[i].name.len),
                std::string(reinterpret_cast<const char *>(array[i].value.ptr), array[i].value.len));
        }
        return 0;
    };
    options.on_response_header_block_done = [](nvx_http_stream *stream, nvx_http_header_block block, void *user_data) {
        auto *self = static_cast<Exchange *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        self->header_blocks.push_back(block);
        // Read again after each block, so a final status replaces an earlier informational one.
        nvx_http_stream_get_incoming_response_status(stream, &self->status);
        return 0;
    };
    options.on_response_body = [](nvx_http_stream *, const nvx_byte_cursor *data, void *user_data) {
        auto *self = static_cast<Exchange *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        self->body.append(reinterpret_cast<const char *>(data->ptr), data->len);
        // Wakes tests that wait for part of a body, not just for completion.
        self->w.Notify();
        return 0;
    };
    options.on_complete = [](nvx_http_stream *stream, int error, void *user_data) {
        auto *self = static_cast<Exchange *>(user_data);
        // Runs before the lock is taken, so the hook may lock w itself, and before complete_calls
        // rises, so WaitComplete cannot return while it is still running.
        if (self->on_complete_hook) {
            self->on_complete_hook(self);
        }
        std::lock_guard<std::mutex> guard(self->w.lock);
        int status = -1;
        // status is overwritten only if the stream has one; a request that fails before any
        // response keeps its -1.
        if (nvx_http_stream_get_incoming_response_status(stream, &status) == 0) {
            self->status = status;
        }
        self->complete_calls++;
        self->complete_error = error;
        self->complete_order = g_completion_counter++;
        self->w.Notify();
    };
    return options;
}

int Exchange::Start(nvx_http_connection *connection, const std::function<void(nvx_http_make_request_options *)> &tweak) {
    nvx_http_make_request_options options = Options();
    if (tweak) {
        tweak(&options);
    }
    // Stored before activation, so callbacks that follow from it can find the stream in the
    // exchange. With no stream the result is -1 and no completion should be waited for.
    stream = nvx_http_connection_make_request(connection, &options);
    if (!stream) {
        return -1;
    }
    return nvx_http_stream_activate(stream);
}

// Returns the stream's error code, or the initial -1 with a recorded test failure on timeout.
int Exchange::WaitComplete(int timeout_ms) {
    EXPECT_TRUE(w.Wait([&] { return complete_calls > 0; }, timeout_ms));
    std::lock_guard<std::mutex> guard(w.lock);
    return complete_error;
}

// Ignores case and returns the first match; an absent header and an empty value both give "". It
// reads headers without the lock, so call it after WaitComplete.
std::string Exchange::Header(const std::string &name) const {
    for (const auto &header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            return header.second;
        }
    }
    return "";
}

// The zeroed sin_port makes the kernel choose a port, and getsockname reads it back in network
// byte order. Closing the socket frees the port again, so it is not reserved for the caller.
uint32_t FreePort() {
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

}  // namespace conn_test
