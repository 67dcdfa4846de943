/*
 * Lets credentials providers run against a local emulator and lets tests see what they sent.
 * Function tables put in place of the library's own note the connection a provider asks for and
 * then open one to the loopback address instead. Rules and recorded requests travel over a
 * separate control port as JSON, and the recorded requests can be signed again by a script to
 * check their signatures. Waiters turn the callbacks for credentials and shutdown into something a
 * test can block on. Replies to a provider depend on the rules, so a test resets the emulator and
 * adds them before it asks.
 */
#include "provider_http_support.h"

#include "OmbrelLocal.h"
#include "auth_test_support.h"

#include <nvx/common/json.h>
#include <nvx/http/connection_manager.h>
#include <nvx/io/retry_strategy.h>
#include <nvx/io/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <stdexcept>

namespace provider_test {

namespace {

// Guards g_last, which is written wherever a provider creates its connection manager and read by
// the test, possibly on another thread.
std::mutex g_lock;
ManagerRequest g_last;

std::string Lower(std::string text) {
    for (auto &c : text) {
        // tolower is undefined for negative values other than EOF, so the character goes through
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

/*
 * The emulator's control calls over a plain socket: the test binary carries its own OpenSSL-style crypto library,
 * whose names would capture the system library's calls if libcurl were used here.
 */
std::string Control(const std::string &method, const std::string &path, const std::string &body) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(OmbrelTest::OmbrelLocal::Shared().ControlPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        throw std::runtime_error("connect to the emulator's control port");
    }
    // Connection: close makes the server end the stream after its reply, so the read loop below
    // can simply run to the end of input without working out the reply's length.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    // write may accept only part of the request, so the loop goes on from where it stopped. An
    // error ends the loop, and the check of the reply then decides whether the call worked.
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) reply.append(chunk, static_cast<size_t>(n));
    close(fd);
    // The reply must begin with exactly these 12 characters and have a blank line after its
    // headers. Anything else throws, with at most 200 characters of the reply in the message. The
    // body starts 4 characters after the blank line was found, past the two line ends.
    size_t head_end = reply.find("\r\n\r\n");
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || head_end == std::string::npos) {
        throw std::runtime_error("emulator control call failed: " + reply.substr(0, 200));
    }
    return reply.substr(head_end + 4);
}

// Takes two digits at a time, so "4869" becomes "Hi". An odd digit at the end is dropped, and a
// pair that does not start with a hex digit makes stoi throw.
std::string FromHex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A missing member and one that is not a string both give an empty string, so callers cannot tell
// them from a value that is really empty.
std::string JsonString(const nvx_json_value *object, const char *name) {
    nvx_byte_cursor text{};
    const nvx_json_value *value = nvx_json_value_get_from_object_c_str(object, name);
    if (value == nullptr || nvx_json_value_get_string(value, &text)) {
        return "";
    }
    return Str(text);
}

// Stands in for the library's constructor: notes what the provider asked for, then makes a real
// manager aimed at the emulator. The lock covers only the notes and is released before the manager
// is created.
nvx_http_connection_manager *RedirectedManager(nvx_allocator *allocator, const nvx_http_connection_manager_options *options) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_last.host = Str(options->host);
        g_last.port = options->port;
        g_last.tls = options->tls_options != nullptr;
        g_last.initial_window_size = options->initial_window_size;
        g_last.max_connections = options->max_connections;
        g_last.connect_timeout_ms = options->socket_options ? options->socket_options->connect_timeout_ms : 0;
    }
    // Changes go into a copy, since the options belong to the provider and are const.
    nvx_http_connection_manager_options redirected = *options;
    redirected.host = nvx_byte_cursor_from_c_str("127.0.0.1");
    redirected.port = static_cast<uint32_t>(EmulatorHttpPort());
    // The emulator's HTTP port speaks plain HTTP. Whether the provider wanted TLS can still be
    // read from g_last.tls, which was set before this.
    redirected.tls_options = nullptr;
    return nvx_http_connection_manager_new(allocator, &redirected);
}

// Reports the time a test has stored and returns 0 for success. The time stands still until the
// test moves it, so expiry can be tested without waiting.
int FakeClock(uint64_t *now) {
    *now = g_fake_clock_ns.load();
    return 0;
}

// Starts from the library's own table and replaces the manager constructor, and on request the
// clock. The other entries remain the real functions, so requests still pass over a real
// connection.
nvx_credentials_provider_http_function_table MakeTable(bool fake_clock) {
    nvx_credentials_provider_http_function_table table = *g_nvx_credentials_provider_http_function_table;
    table.nvx_http_connection_manager_new = RedirectedManager;
    if (fake_clock) {
        table.nvx_high_res_clock_get_ticks = FakeClock;
    }
    return table;
}

}  // namespace

// Starts at one second, counted in nanoseconds. It is atomic because a test may move it while a
// provider reads it on another thread.
std::atomic<uint64_t> g_fake_clock_ns{1000000000ULL};

// Compares names without regard to case and returns the first match, so later headers of the same
// name are not seen here. The present flag tells a missing header from one with an empty value, as
// both return an empty string.
std::string Record::Header(const std::string &name, bool *present) const {
    for (const auto &h : headers) {
        if (Lower(h.first) == Lower(name)) {
            if (present) *present = true;
            return h.second;
        }
    }
    if (present) *present = false;
    return "";
}

void ResetEmulator() {
    Control("POST", "/_reset", "");
}

void AddRules(const std::string &rules_json) {
    Control("POST", "/_rules", rules_json);
}

int EmulatorHttpPort() {
    return OmbrelTest::OmbrelLocal::Shared().HttpPort();
}

// Fetches the emulator's record over the control port and copies it into plain structs. If the
// record cannot be parsed, the test is marked as failed and the list is empty, so a caller should
// check the size before taking an element.
std::vector<Record> Requests() {
    std::string text = Control("GET", "/_requests", "");
    std::vector<Record> out;
    nvx_json_value *root = nvx_json_value_new_from_string(nvx_default_allocator(), nvx_byte_cursor_from_array(text.data(), text.size()));
    if (root == nullptr) {
        ADD_FAILURE() << "unreadable request record: " << text;
        return out;
    }
    for (size_t i = 0; i < nvx_json_get_array_size(root); ++i) {
        const nvx_json_value *entry = nvx_json_get_array_element(root, i);
        Record record;
        record.method = JsonString(entry, "method");
        record.target = JsonString(entry, "target");
        // Bodies come as hex, so bytes that JSON text cannot carry directly arrive unchanged.
        record.body = FromHex(JsonString(entry, "bodyHex"));
        double connection = 0;
        nvx_json_value_get_number(nvx_json_value_get_from_object_c_str(entry, "connection"), &connection);
        record.connection = static_cast<int>(connection);
        const nvx_json_value *headers = nvx_json_value_get_from_object_c_str(entry, "headers");
        // Headers are an array of name and value pairs, which keeps their order and any repeated
        // names. ExpectedAuthorization passes them on in that same order.
        for (size_t h = 0; h < nvx_json_get_array_size(headers); ++h) {
            const nvx_json_value *pair = nvx_json_get_array_element(headers, h);
            nvx_byte_cursor name{}, value{};
            nvx_json_value_get_string(nvx_json_get_array_element(pair, 0), &name);
            nvx_json_value_get_string(nvx_json_get_array_element(pair, 1), &value);
            record.headers.emplace_back(Str(name), Str(value));
        }
        out.push_back(std::move(record));
    }
    // The cursors read above point into this tree, so it is destroyed only after the text has been
    // copied into the records.
    nvx_json_value_destroy(root);
    return out;
}

ManagerRequest LastManagerRequest() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_last;
}

const nvx_credentials_provider_http_function_table *RedirectTable() {
    // Built once, on the first call, and kept until the program ends, so a provider may hold the
    // pointer for as long as it lives.
    static const nvx_credentials_provider_http_function_table table = MakeTable(false);
    return &table;
}

const nvx_credentials_provider_http_function_table *RedirectTableWithClock() {
    static const nvx_credentials_provider_http_function_table table = MakeTable(true);
    return &table;
}

// A backoff scale of one millisecond without jitter keeps retries short and their delays
// repeatable, so a test can go through all of them quickly.
nvx_retry_strategy *FastRetryStrategy(nvx_event_loop_group *group, size_t max_retries) {
    nvx_standard_retry_options options{};
    options.backoff_retry_options.el_group = group;
    options.backoff_retry_options.max_retries = max_retries;
    options.backoff_retry_options.backoff_scale_factor_ms = 1;
    options.backoff_retry_options.jitter_mode = NVX_EXPONENTIAL_BACKOFF_JITTER_NONE;
    return nvx_retry_strategy_new_standard(nvx_default_allocator(), &options);
}

CredentialsWaiter::~CredentialsWaiter() {
    nvx_credentials_release(credentials_);
}

// Keeps a reference to the newest credentials and drops the one from the answer before. Error,
// count and pointer change under one lock, so a woken test sees them together. A failed request
// brings null credentials, which clears the old ones.
void CredentialsWaiter::Callback(nvx_credentials *credentials, int error_code, void *user_data) {
    auto *self = static_cast<CredentialsWaiter *>(user_data);
    std::lock_guard<std::mutex> guard(self->w_.lock);
    self->calls_++;
    self->error_ = error_code;
    nvx_credentials_release(self->credentials_);
    self->credentials_ = credentials;
    if (credentials) {
        nvx_credentials_acquire(credentials);
    }
    self->w_.Notify();
}

// Counts answers since the waiter was made. After one answer, n = 2 therefore waits for one more
// and not for two.
bool CredentialsWaiter::WaitFor(int n, int timeout_ms) {
    return w_.Wait([&] { return calls_ >= n; }, timeout_ms);
}

int CredentialsWaiter::calls() {
    std::lock_guard<std::mutex> guard(w_.lock);
    return calls_;
}

int CredentialsWaiter::error() {
    std::lock_guard<std::mutex> guard(w_.lock);
    return error_;
}

// The pointer is borrowed: it holds until the next answer arrives or the waiter is destroyed. A
// caller that needs it longer has to acquire its own reference.
nvx_credentials *CredentialsWaiter::credentials() {
    std::lock_guard<std::mutex> guard(w_.lock);
    return credentials_;
}

void ShutdownWaiter::Callback(void *user_data) {
    auto *self = static_cast<ShutdownWaiter *>(user_data);
    std::lock_guard<std::mutex> guard(self->w.lock);
    self->calls++;
    self->w.Notify();
}

// Waits for at least one call and not exactly one, so a surplus shutdown still ends the wait and
// shows up when the test compares the count with 1.
bool ShutdownWaiter::Wait(int timeout_ms) {
    return w.Wait([&] { return calls >= 1; }, timeout_ms);
}

size_t LoggedLinesHolding(const conn_test::LevelLog &log, const std::string &text) {
    return log.Count(text);
}

static std::string JsonQuote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Works out the Authorization header a recorded request should have carried. Date, access key and
// headers are taken from the record, while secret, token and region come from the test, so signing
// with the wrong keys gives a different result. The service is fixed to tkv.
std::string ExpectedAuthorization(
    const Record &record,
    const std::string &secret,
    const std::string &token,
    const std::string &region) {
    std::string date, access_key, headers;
    for (const auto &header : record.headers) {
        std::string lower = header.first;
        for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "x-nvz-date") {
            date = header.second;
        } else if (lower == "authorization") {
            // "Credential=" is 11 characters long, and the access key runs from there to the next
            // slash: "Credential=AKB/..." gives AKB.
            size_t start = header.second.find("Credential=") + 11;
            access_key = header.second.substr(start, header.second.find('/', start) - start);
        } else if (lower != "x-nvz-security-token") {
            // Authorization, date and security token are left out, because the script is given the
            // date and token as fields of their own. The first header opens with a bracket and
            // later ones with a comma and a bracket, which builds a list of pairs.
            headers += (headers.empty() ? "[" : ",[") + JsonQuote(header.first) + "," + JsonQuote(header.second) + "]";
        }
    }
    std::string input = "{\"method\":" + JsonQuote(record.method) + ",\"uri\":" + JsonQuote(record.target) +
                        ",\"headers\":[" + headers + "],\"body\":" + JsonQuote(record.body) +
                        ",\"region\":" + JsonQuote(region) + ",\"service\":\"tkv\",\"date\":" + JsonQuote(date) +
                        ",\"flags\":2,\"access_key\":" + JsonQuote(access_key) + ",\"secret\":" + JsonQuote(secret) +
                        ",\"token\":" + JsonQuote(token) + "}";
    // A script that fails, or output that is not JSON, fails the test here and yields an empty
    // string. The caller's comparison then fails as well, with the script's output already in the
    // log.
    int exit_code = -1;
    std::string output = auth_test::RunSupportScript("nvx4_signer.py", "canonical", input, &exit_code);
    EXPECT_EQ(0, exit_code) << output;
    nvx_json_value *result =
        nvx_json_value_new_from_string(nvx_default_allocator(), nvx_byte_cursor_from_array(output.data(), output.size()));
    EXPECT_NE(nullptr, result) << output;
    std::string authorization;
    nvx_byte_cursor value{};
    if (result && nvx_json_value_get_string(nvx_json_value_get_from_object_c_str(result, "authorization"), &value) == 0) {
        authorization = Str(value);
    }
    nvx_json_value_destroy(result);
    return authorization;
}

namespace {
// Written by the test and read when a provider creates its manager, possibly on another thread.
std::atomic<uint32_t> g_tls_target_port{0};

// Like RedirectedManager, but leaves the TLS options as the provider set them, so a real handshake
// takes place with the chosen port. Only host, port and the TLS flag are noted; the other fields
// of g_last keep what an earlier manager left there.
nvx_http_connection_manager *RedirectedTlsManager(
    nvx_allocator *allocator, const nvx_http_connection_manager_options *options) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_last.host = Str(options->host);
        g_last.port = options->port;
        g_last.tls = options->tls_options != nullptr;
    }
    nvx_http_connection_manager_options redirected = *options;
    redirected.host = nvx_byte_cursor_from_c_str("127.0.0.1");
    redirected.port = g_tls_target_port.load();
    return nvx_http_connection_manager_new(allocator, &redirected);
}
}  // namespace

// The table is built once, but the port is looked up whenever a manager is created, so
// SetTlsTargetPort still takes effect after this has been called.
const nvx_credentials_provider_http_function_table *RedirectTableKeepingTls() {
    static const nvx_credentials_provider_http_function_table table = [] {
        nvx_credentials_provider_http_function_table t = *g_nvx_credentials_provider_http_function_table;
        t.nvx_http_connection_manager_new = RedirectedTlsManager;
        return t;
    }();
    return &table;
}

// Call this before the provider creates its connection manager. A manager takes the port as it is
// at that moment, and it is 0 until first set.
void SetTlsTargetPort(uint32_t port) {
    g_tls_target_port = port;
}

int EmulatorHttpsPort() {
    return OmbrelTest::OmbrelLocal::Shared().HttpsPort();
}

const std::string &EmulatorCaFile() {
    return OmbrelTest::OmbrelLocal::Shared().CaFile();
}

// For text placed inside a JSON string whose quotes the caller writes. Only quotes, backslashes
// and newlines are changed, whereas JsonQuote covers all control bytes and adds the quotes itself.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        } else if (c == '\n') {
            out += "\\n";
            // The newline has already been written as two characters, so the raw one must not be
            // appended below.
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace provider_test
