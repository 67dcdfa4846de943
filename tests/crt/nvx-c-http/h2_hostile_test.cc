/* Our HTTP/2 client against a hostile server: one peer thread serves a thousand connections, each running one
 * misbehaviour, and reads back what the client put on the wire in answer. */
#include "connection_test_util.h"

#include <nvx/http/connection.h>
#include <nvx/http/request_response.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace h2_hostile_test {

namespace {

using namespace conn_test;

enum : uint8_t { DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION };
enum : uint8_t { END_STREAM = 0x1, ACK = 0x1, END_HEADERS = 0x4, PADDED = 0x8, PRIORITY_FLAG = 0x20 };

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string &payload = {}, size_t claimed = SIZE_MAX) {
    size_t length = claimed == SIZE_MAX ? payload.size() : claimed;
    std::string out;
    out += static_cast<char>(length >> 16);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length);
    out += static_cast<char>(type);
    out += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(stream >> shift);
    return out + payload;
}

std::string Be32(uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
    return out;
}

std::string Setting(uint16_t id, uint32_t value) {
    return std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + Be32(value);
}

/* ":status: 200" from the static table. */
const std::string kStatus200 = "\x88";

/* Codes on the wire (RFC 9113 section 7). */
enum : int { NO_ERROR = 0, PROTOCOL = 1, FLOW_CONTROL = 3, STREAM_CLOSED = 5, FRAME_SIZE = 6, COMPRESSION = 9, CALM = 11 };
constexpr int kNone = -1;
/* Not checked: after a cut the client may still say why it closes, to a peer that may no longer read. */
constexpr int kAny = -2;

/* What the client must do: the request's outcome, and the first GOAWAY and RST_STREAM codes it sends. */
struct Scenario {
    const char *name;
    int connections;
    bool request_succeeds;
    int goaway;     /* first GOAWAY code the client sends, kNone for none (or only NO_ERROR at close) */
    int rst;        /* RST_STREAM code the client sends on stream 1, kNone for none */
    bool upload;    /* the request has a body */
    bool hold;      /* the peer holds the stream for ever: the test closes the connection */
};

/* Hostile scenarios; the counts add up to 1,000 connections. Floods are the costly ones: few of them. */
const Scenario kScenarios[] = {
    {"ok", 100, true, kNone, kNone, false, false},
    {"settings_bad_length", 60, false, FRAME_SIZE, kNone, false, false},
    {"frame_over_max_size", 60, false, FRAME_SIZE, kNone, false, false},
    {"ping_bad_length", 50, false, FRAME_SIZE, kNone, false, false},
    {"data_after_end_stream", 60, true, STREAM_CLOSED, kNone, false, false},
    {"headers_on_idle_odd_stream", 50, false, PROTOCOL, kNone, false, false},
    {"data_on_stream_zero", 50, false, PROTOCOL, kNone, false, false},
    {"settings_flood", 4, false, CALM, kNone, false, false},
    {"ping_flood", 4, false, CALM, kNone, false, false},
    {"continuation_flood_growing", 20, false, CALM, kNone, false, false},
    {"continuation_flood_empty", 4, false, CALM, kNone, false, false},
    {"continuation_on_other_stream", 40, false, PROTOCOL, kNone, false, false},
    {"table_size_setting_huge", 50, true, kNone, kNone, false, false},
    {"table_size_update_over_setting", 50, false, COMPRESSION, kNone, false, false},
    {"hpack_index_out_of_range", 50, false, COMPRESSION, kNone, false, false},
    {"window_overflow_connection", 50, false, FLOW_CONTROL, kNone, false, false},
    {"window_overflow_stream", 50, false, kNone, FLOW_CONTROL, false, false},
    {"initial_window_overflow", 30, false, FLOW_CONTROL, kNone, false, false},
    {"zero_window_held", 20, false, kNone, kNone, true, true},
    {"rst_stream_flood", 6, false, kNone, kNone, false, false},
    {"goaway_mid_stream_then_later_id", 50, false, PROTOCOL, kNone, false, false},
    {"cut_mid_frame", 50, false, kAny, kNone, false, false},
    {"data_padding_too_long", 30, false, PROTOCOL, kNone, false, false},
    {"headers_padding_too_long", 30, false, PROTOCOL, kNone, false, false},
    {"priority_self_dependency", 16, false, kNone, PROTOCOL, false, false},
    {"headers_self_dependency", 16, false, kNone, PROTOCOL, false, false},
};

/* What the peer read back from one connection. */
struct PeerResult {
    std::vector<int> goaways;
    std::vector<int> rsts_on_1;
    /* WINDOW_UPDATE increments, by stream (0: the connection). */
    std::map<uint32_t, uint64_t> window_updates;
    bool saw_request = false;
    size_t bytes_read = 0;
    /* The connection ended in a reset rather than an orderly close. */
    bool reset = false;
};

/* The hostile server: accepts connections one after the other, each told its scenario before the client connects. */
class HostilePeer {
  public:
    HostilePeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        listen(listener_, 16);
        socklen_t len = sizeof(addr);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~HostilePeer() { close(listener_); }
    uint32_t port() const { return port_; }

    /* Serves one connection with the scenario; returns what the client sent. */
    PeerResult Serve(const Scenario &scenario, std::atomic<bool> *stalled) {
        PeerResult result;
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return result;
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return result;
        /* Each step goes out at once: the peer's own small writes must not wait on delayed ACKs. */
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        Conn conn{fd, {}, &result};
        Run(scenario, &conn, stalled);
        /* Everything else the client says, until it closes. */
        while (conn.ReadFrame(5000)) {
        }
        close(fd);
        return result;
    }

  private:
    struct Conn {
        int fd;
        std::string buf;
        PeerResult *result;
        bool eof = false;

        void Send(const std::string &bytes) {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return; /* the client has gone: floods stop there */
                done += static_cast<size_t>(n);
            }
        }
        bool Fill(size_t n, int timeout_ms) {
            while (buf.size() < n) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, timeout_ms) != 1) return false;
                char chunk[65536];
                ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
                if (got <= 0) {
                    if (got < 0 && errno == ECONNRESET) result->reset = true;
                    eof = true;
                    return false;
                }
                result->bytes_read += static_cast<size_t>(got);
                buf.append(chunk, static_cast<size_t>(got));
            }
            return true;
        }
        /* Reads one frame and notes GOAWAY and RST_STREAM codes; false at the end or after the wait. */
        bool ReadFrame(int timeout_ms, uint8_t *type_out = nullptr, uint32_t *stream_out = nullptr, uint8_t *flags_out = nullptr) {
            if (!Fill(9, timeout_ms)) return false;
            size_t length = (static_cast<uint8_t>(buf[0]) << 16) | (static_cast<uint8_t>(buf[1]) << 8) | static_cast<uint8_t>(buf[2]);
            if (!Fill(9 + length, timeout_ms)) return false;
            uint8_t type = static_cast<uint8_t>(buf[3]);
            uint8_t flags = static_cast<uint8_t>(buf[4]);
            uint32_t stream = (static_cast<uint32_t>(static_cast<uint8_t>(buf[5]) & 0x7f) << 24) |
                              (static_cast<uint8_t>(buf[6]) << 16) | (static_cast<uint8_t>(buf[7]) << 8) |
                              static_cast<uint8_t>(buf[8]);
            auto code_at = [&](size_t offset) {
                return static_cast<int>((static_cast<uint32_t>(static_cast<uint8_t>(buf[offset])) << 24) |
                                        (static_cast<uint8_t>(buf[offset + 1]) << 16) |
                                        (static_cast<uint8_t>(buf[offset + 2]) << 8) | static_cast<uint8_t>(buf[offset + 3]));
            };
            if (type == GOAWAY && length >= 8) result->goaways.push_back(code_at(9 + 4));
            if (type == RST_STREAM && length == 4 && stream == 1) result->rsts_on_1.push_back(code_at(9));
            if (type == HEADERS && stream == 1) result->saw_request = true;
            if (type == WINDOW_UPDATE && length == 4) result->window_updates[stream] += static_cast<uint32_t>(code_at(9)) & 0x7fffffffu;
            buf.erase(0, 9 + length);
            if (type_out) *type_out = type;
            if (stream_out) *stream_out = stream;
            if (flags_out) *flags_out = flags;
            return true;
        }
        /* Reads until the request's HEADERS (and its body's end for an upload) arrived. */
        bool AwaitRequest() {
            uint8_t type = 0, flags = 0;
            uint32_t stream = 0;
            while (ReadFrame(5000, &type, &stream, &flags)) {
                if (type == HEADERS && stream == 1) return true;
            }
            return false;
        }
    };

    void Run(const Scenario &s, Conn *c, std::atomic<bool> *stalled) {
        const std::string name = s.name;
        if (!c->Fill(24, 5000) || c->buf.compare(0, 24, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") != 0) return;
        c->buf.erase(0, 24);
        std::string settings;
        if (name == "table_size_setting_huge") settings = Setting(1, 0xffffffffu);
        if (name == "zero_window_held") settings = Setting(4, 0);
        c->Send(Frame(SETTINGS, 0, 0, settings));
        if (!c->AwaitRequest()) return;
        c->Send(Frame(SETTINGS, ACK, 0));

        const std::string end_headers_ok = Frame(HEADERS, END_HEADERS | END_STREAM, 1, kStatus200);
        if (name == "ok" || name == "table_size_setting_huge") {
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200) + Frame(DATA, END_STREAM, 1, "hello"));
        } else if (name == "settings_bad_length") {
            c->Send(Frame(SETTINGS, 0, 0, std::string("\x00\x04\x00\x00\x10", 5)));
        } else if (name == "frame_over_max_size") {
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200) + Frame(DATA, 0, 1, std::string(20000, 'x')));
        } else if (name == "ping_bad_length") {
            c->Send(Frame(PING, 0, 0, "1234567"));
        } else if (name == "data_after_end_stream") {
            /* One write, so the late frame is read with the answer: the request completes at END_STREAM, and a
             * frame that came later could find the test already closing the connection. */
            c->Send(end_headers_ok + Frame(DATA, 0, 1, "late"));
        } else if (name == "headers_on_idle_odd_stream") {
            c->Send(Frame(HEADERS, END_HEADERS | END_STREAM, 3, kStatus200));
        } else if (name == "data_on_stream_zero") {
            c->Send(Frame(DATA, 0, 0, "x"));
        } else if (name == "settings_flood" || name == "ping_flood") {
            /* Sent without reading: the client's answers back up behind a full socket. */
            std::string one = name == "settings_flood" ? Frame(SETTINGS, 0, 0) : Frame(PING, 0, 0, "12345678");
            std::string burst;
            for (int i = 0; i < 4096; ++i) burst += one;
            for (int i = 0; i < 250 && !c->eof; ++i) c->Send(burst);
        } else if (name == "continuation_flood_growing") {
            /* ":status: 200" over and over: the header list grows past any sane limit. */
            c->Send(Frame(HEADERS, 0, 1, kStatus200));
            std::string block(16384, '\x88');
            for (int i = 0; i < 200; ++i) c->Send(Frame(CONTINUATION, 0, 1, block));
        } else if (name == "continuation_flood_empty") {
            /* A header block that never ends and never grows. */
            c->Send(Frame(HEADERS, 0, 1, kStatus200));
            std::string burst;
            for (int i = 0; i < 4096; ++i) burst += Frame(CONTINUATION, 0, 1);
            for (int i = 0; i < 100; ++i) c->Send(burst);
        } else if (name == "continuation_on_other_stream") {
            c->Send(Frame(HEADERS, 0, 1, kStatus200) + Frame(CONTINUATION, END_HEADERS, 3, ""));
        } else if (name == "table_size_update_over_setting") {
            /* A size update to 2^31 against our 4096. */
            c->Send(Frame(HEADERS, END_HEADERS | END_STREAM, 1, std::string("\x3f\xe1\xff\xff\xff\x07", 6) + kStatus200));
        } else if (name == "hpack_index_out_of_range") {
            c->Send(Frame(HEADERS, END_HEADERS | END_STREAM, 1, std::string("\xff\x80\x01", 3)));
        } else if (name == "window_overflow_connection") {
            c->Send(Frame(WINDOW_UPDATE, 0, 0, Be32(0x7fffffff)));
        } else if (name == "window_overflow_stream") {
            c->Send(Frame(WINDOW_UPDATE, 0, 1, Be32(0x7fffffff)));
        } else if (name == "initial_window_overflow") {
            /* The stream's window grows past 2^31-1 through the setting: a connection error. */
            c->Send(Frame(WINDOW_UPDATE, 0, 1, Be32(0x7fffffff - 65535)));
            c->Send(Frame(SETTINGS, 0, 0, Setting(4, 0x7fffffff)));
        } else if (name == "zero_window_held") {
            stalled->store(true);
            return; /* never a WINDOW_UPDATE: the test closes the connection */
        } else if (name == "rst_stream_flood") {
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200));
            std::string burst;
            for (int i = 0; i < 4096; ++i) burst += Frame(RST_STREAM, 0, 1, Be32(8));
            for (int i = 0; i < 20; ++i) c->Send(burst);
            shutdown(c->fd, SHUT_WR);
        } else if (name == "goaway_mid_stream_then_later_id") {
            /* One write: the first GOAWAY already fails the request, and a second one sent later could find the
             * test already closing the connection. */
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200) + Frame(DATA, 0, 1, "par") +
                    Frame(GOAWAY, 0, 0, Be32(0) + Be32(0)) + Frame(GOAWAY, 0, 0, Be32(7) + Be32(0)));
        } else if (name == "cut_mid_frame") {
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200) + Frame(DATA, 0, 1, "abcdef").substr(0, 12));
            shutdown(c->fd, SHUT_WR);
        } else if (name == "data_padding_too_long") {
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200) + Frame(DATA, PADDED, 1, std::string("\x0a" "abc", 4)));
        } else if (name == "headers_padding_too_long") {
            c->Send(Frame(HEADERS, END_HEADERS | PADDED, 1, std::string("\x05", 1) + kStatus200));
        } else if (name == "priority_self_dependency") {
            c->Send(Frame(PRIORITY, 0, 1, Be32(1) + std::string("\x10", 1)));
        } else if (name == "manual_window") {
            /* 40 KiB of the 64 KiB window, then the end only once the client gave the stream's credit back. */
            c->Send(Frame(HEADERS, END_HEADERS, 1, kStatus200));
            for (int i = 0; i < 5; ++i) c->Send(Frame(DATA, 0, 1, std::string(8192, 'w')));
            while (!c->result->window_updates.count(1) && c->ReadFrame(5000)) {
            }
            c->Send(Frame(DATA, END_STREAM, 1));
        } else if (name == "headers_self_dependency") {
            c->Send(Frame(HEADERS, END_HEADERS | PRIORITY_FLAG, 1, Be32(1) + std::string("\x10", 1) + kStatus200));
        }
    }

    int listener_ = -1;
    uint32_t port_ = 0;
};

size_t OpenFileDescriptors() {
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

TEST(H2Hostile, ThousandHostileConnectionsEndWithTheRightErrorAndLeakNothing) {
    int total = 0;
    for (const auto &s : kScenarios) total += s.connections;
    ASSERT_EQ(1000, total);

    Net net;
    HostilePeer peer;
    size_t fds_before = 0;
    /* Interleave the scenarios so each connection follows a different kind of fault. */
    std::vector<const Scenario *> order;
    for (int round = 0; order.size() < 1000u; ++round) {
        for (const auto &s : kScenarios) {
            if (round < s.connections) order.push_back(&s);
        }
    }
    std::map<std::string, int> failures;
    for (size_t i = 0; i < order.size(); ++i) {
        const Scenario &s = *order[i];
        SCOPED_TRACE(std::string(s.name) + " connection " + std::to_string(i));
        std::atomic<bool> stalled{false};
        PeerResult result;
        int sent_goaway = kNone;
        std::thread server([&] { result = peer.Serve(s, &stalled); });
        {
            Client client;
            nvx_http_connection *connection = client.Open(&net, peer.port(), [](nvx_http_client_connection_options *o) {
                o->prior_knowledge_http2 = true;
            });
            ASSERT_NE(nullptr, connection);
            Exchange exchange(s.upload ? "POST" : "GET", "/hostile");
            if (s.upload) exchange.SetBody(std::string(1000, 'u'));
            ASSERT_EQ(0, exchange.Start(connection));
            if (s.hold) {
                for (int wait = 0; wait < 1000 && !stalled.load(); ++wait) usleep(2000);
                EXPECT_TRUE(stalled.load());
                /* Held for ever by a zero window: nothing ends it but closing the connection. */
                EXPECT_FALSE(exchange.w.Wait([&] { return exchange.complete_calls > 0; }, 20));
                nvx_http_connection_close(connection);
            }
            int error = exchange.WaitComplete();
            if (s.request_succeeds) {
                EXPECT_EQ(0, error) << nvx_error_name(error);
                EXPECT_EQ(200, exchange.status);
                if (std::string(s.name) != "data_after_end_stream") {
                    EXPECT_EQ("hello", exchange.body);
                }
            } else {
                EXPECT_NE(0, error);
            }
            /* The answer may never reach the peer: closing on the peer's unread bytes (a flood's, or what it sent
             * after the offending frame) makes the kernel reset the connection, which drops what the peer had not
             * read yet. Our side's record says it then. */
            uint32_t sent_code = 0, sent_last = 0;
            sent_goaway = nvx_http2_connection_get_sent_goaway(connection, &sent_code, &sent_last) == 0 ? static_cast<int>(sent_code) : kNone;
            exchange.Release();
            client.Close();
            std::lock_guard<std::mutex> guard(exchange.w.lock);
            EXPECT_EQ(1, exchange.complete_calls);
        }
        server.join();
        /* Counted after the first connection: the library opens some descriptors once, on first use. */
        if (!fds_before) fds_before = OpenFileDescriptors();
        EXPECT_TRUE(result.saw_request);
        /* The first GOAWAY that is not a plain close. */
        int goaway = kNone;
        for (int code : result.goaways) {
            if (code != NO_ERROR) {
                goaway = code;
                break;
            }
        }
        int rst = result.rsts_on_1.empty() ? kNone : result.rsts_on_1.front();
        const bool flood = std::string(s.name) == "settings_flood" || std::string(s.name) == "ping_flood";
        if ((flood || result.reset) && goaway == kNone && sent_goaway == s.goaway) goaway = sent_goaway;
        if ((s.goaway != kAny && goaway != s.goaway) || rst != s.rst) {
            ++failures[s.name];
            if (failures[s.name] == 1) {
                ADD_FAILURE() << s.name << ": GOAWAY " << goaway << " (want " << s.goaway << "), RST_STREAM " << rst
                              << " (want " << s.rst << ")";
            }
        }
    }
    for (const auto &f : failures) ADD_FAILURE() << f.first << ": " << f.second << " connections wrong";
    /* Every socket the client opened is closed again. */
    EXPECT_EQ(fds_before, OpenFileDescriptors());
}

/* With manual windows, a body callback that gives its bytes back runs on the connection's loop thread: the
 * WINDOW_UPDATE goes out from there, without a task handed across threads. */
TEST(H2LoopThread, WindowGivenBackInTheBodyCallbackGoesOutWithoutACrossThreadTask) {
    Net net;
    HostilePeer peer;
    const Scenario scenario{"manual_window", 1, true, kNone, kNone, false, false};
    PeerResult result;
    std::thread server([&] {
        std::atomic<bool> unused{false};
        result = peer.Serve(scenario, &unused);
    });
    {
        LevelLog log;
        Client client;
        nvx_http2_connection_options h2{};
        h2.connection_manual_window_management = true;
        nvx_http_connection *connection = client.Open(&net, peer.port(), [&h2](nvx_http_client_connection_options *o) {
            o->prior_knowledge_http2 = true;
            o->manual_window_management = true;
            o->initial_window_size = 65535;
            o->http2_options = &h2;
        });
        EXPECT_NE(nullptr, connection);
        Exchange exchange("GET", "/window");
        EXPECT_EQ(0, exchange.Start(connection, [&](nvx_http_make_request_options *options) {
            options->on_response_body = [](nvx_http_stream *stream, const nvx_byte_cursor *data, void *user_data) {
                auto *self = static_cast<Exchange *>(user_data);
                nvx_http_stream_update_window(stream, data->len);
                nvx_http2_connection_update_window(nvx_http_stream_get_connection(stream), static_cast<uint32_t>(data->len));
                std::lock_guard<std::mutex> guard(self->w.lock);
                self->body.append(reinterpret_cast<const char *>(data->ptr), data->len);
                return 0;
            };
        }));
        const size_t stream_tasks_before = log.Count("Scheduling stream cross-thread work task");
        const size_t connection_tasks_before = log.Count("Scheduling cross-thread work task");
        int error = exchange.WaitComplete();
        EXPECT_EQ(0, error) << nvx_error_name(error);
        EXPECT_EQ(40960u, exchange.body.size());
        EXPECT_EQ(stream_tasks_before, log.Count("Scheduling stream cross-thread work task"));
        EXPECT_EQ(connection_tasks_before, log.Count("Scheduling cross-thread work task"));
        exchange.Release();
        client.Close();
    }
    server.join();
    /* Credit is announced once the window fell below half: the first 32768 of the 40960 bytes came back as
     * WINDOW_UPDATEs of the stream and of the connection. */
    EXPECT_EQ(32768u, result.window_updates[1]);
    EXPECT_EQ(32768u, result.window_updates[0]);
}

}  // namespace

}  // namespace h2_hostile_test
