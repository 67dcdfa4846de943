// HTTP/1.1 client connections against scripted raw peers: early answers, cut bodies, protocol switches,
// first-byte timeouts, manual windows and writes, chunks and trailers, cancel, masked header traces.

#include "connection_test_util.h"

#include <nvx/http/private/h1_connection.h>
#include <nvx/io/channel.h>

#include <chrono>

using namespace conn_test;

namespace {

/* Runs fn on the connection's loop thread and waits for it. */
void OnLoop(nvx_http_connection *connection, const std::function<void()> &fn) {
    struct Job {
        nvx_task task;
        std::function<void()> fn;
        Waiter w;
        bool done = false;
    } job;
    job.fn = fn;
    nvx_task_init(
        &job.task,
        [](nvx_task *, void *arg, nvx_task_status) {
            auto *self = static_cast<Job *>(arg);
            self->fn();
            std::lock_guard<std::mutex> guard(self->w.lock);
            self->done = true;
            self->w.Notify();
        },
        &job, "test_on_loop");
    nvx_event_loop_schedule_task_now(nvx_channel_get_event_loop(nvx_http_connection_get_channel(connection)), &job.task);
    EXPECT_TRUE(job.w.Wait([&] { return job.done; }));
}

/* A handler for the slot after a protocol switch: keeps what arrives. */
struct Downstream {
    nvx_channel_handler handler{};
    nvx_channel_slot *slot = nullptr;
    Waiter w;
    std::string data;

    static int Read(nvx_channel_handler *h, nvx_channel_slot *, nvx_io_message *message) {
        auto *self = static_cast<Downstream *>(h->impl);
        {
            std::lock_guard<std::mutex> guard(self->w.lock);
            self->data.append(reinterpret_cast<const char *>(message->message_data.buffer), message->message_data.len);
            self->w.Notify();
        }
        nvx_mem_release(message->allocator, message);
        return 0;
    }
    static int Write(nvx_channel_handler *, nvx_channel_slot *, nvx_io_message *) { return 0; }
    static int Window(nvx_channel_handler *, nvx_channel_slot *, size_t) { return 0; }
    static int Shutdown(nvx_channel_handler *, nvx_channel_slot *slot, nvx_channel_direction dir, int error, bool now) {
        return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error, now);
    }
    static size_t Initial(nvx_channel_handler *) { return SIZE_MAX; }
    static size_t Overhead(nvx_channel_handler *) { return 0; }
    static void Destroy(nvx_channel_handler *) {}
    nvx_channel_handler_vtable vtable{Read, Write, Window, Shutdown, Initial, Overhead, Destroy, nullptr, nullptr, nullptr};

    Downstream() {
        handler.vtable = &vtable;
        handler.alloc = nvx_default_allocator();
        handler.impl = this;
    }
    /* On the loop thread: joins the channel right after the connection's slot. */
    void Install(nvx_http_connection *connection) {
        nvx_channel *channel = nvx_http_connection_get_channel(connection);
        slot = nvx_channel_slot_new(channel);
        nvx_channel_slot_insert_end(channel, slot);
        nvx_channel_slot_set_handler(slot, &handler);
    }
};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(ClientEarlyAnswer, CloseAfterAnswerStopsTheBody) {
    LevelLog log;
    Session session({"raw", "413close"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange put("PUT", "/u", {{"Content-Length", "1048576"}});
    put.SetBody(Pattern(1048576));
    ASSERT_EQ(0, put.Start(connection));
    EXPECT_EQ(0, put.WaitComplete());
    EXPECT_EQ(413, put.status);
    client.WaitShutdown();
    /* Loopback buffers may take the whole body before the answer comes; when they did not, writing stopped
       at the answer: no message went to the channel after it. */
    std::vector<std::string> lines = log.Matching("");
    size_t stop_at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("no more request data will be sent.") != std::string::npos) {
            stop_at = i;
        }
    }
    for (size_t i = stop_at; i < lines.size(); ++i) {
        EXPECT_EQ(std::string::npos, lines[i].find("Outgoing stream task is sending message")) << lines[i];
    }
    put.Release();
    nvx_http_connection_release(connection);
}

TEST(ClientEarlyAnswer, KeptConnectionCompletesOnceTheBodyIsOut) {
    Session session({"raw", "413keep"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange put("PUT", "/u", {{"Content-Length", "1048576"}});
    put.SetBody(Pattern(1048576));
    ASSERT_EQ(0, put.Start(connection));
    EXPECT_EQ("counted 1048576", peer.ReadLine());
    EXPECT_EQ(0, put.WaitComplete());
    EXPECT_EQ(413, put.status);
    EXPECT_EQ(1u, put.header_blocks.size());
    put.Release();
    client.Close();
}

TEST(ClientEarlyAnswer, SecondAnswerWhileTheRequestIsStillGoingOutClosesTheConnection) {
    Session session({"raw", "413twice"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange put("PUT", "/u", {{"Content-Length", "1048576"}});
    put.SetBody(Pattern(1048576));
    ASSERT_EQ(0, put.Start(connection));
    EXPECT_EQ(0, put.WaitComplete());
    EXPECT_EQ(413, put.status);
    /* The stray answer is refused, not decoded over the first one's status. */
    EXPECT_EQ(1u, put.header_blocks.size());
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, client.WaitShutdown());
    put.Release();
    nvx_http_connection_release(connection);
}

TEST(ClientCutResponse, EndOfInputFramesOrFailsTheBody) {
    struct Case {
        const char *behaviour;
        int error;
        const char *body;
    } cases[] = {
        {"short_length", NVX_IO_SOCKET_CLOSED, std::string(40, 'x').c_str()},
        {"short_chunked", NVX_IO_SOCKET_CLOSED, "hel"},
        {"unframed", 0, "abc"},
    };
    std::string forty(40, 'x');
    cases[0].body = forty.c_str();
    EXPECT_EQ(0x041B, NVX_IO_SOCKET_CLOSED);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        Session session({"raw", c.behaviour});
        auto &[peer, net, client, connection] = session;
        ASSERT_NE(nullptr, connection);
        Exchange get("GET", "/");
        ASSERT_EQ(0, get.Start(connection));
        EXPECT_EQ(c.error, get.WaitComplete());
        EXPECT_EQ(c.body, get.body);
        EXPECT_EQ(1, get.complete_calls);
        get.Release();
        client.Close();
    }
}

TEST(ClientSwitch, UpgradeWithoutNextHandlerFails) {
    Session session({"raw", "upgrade"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/", {{"Upgrade", "raw"}, {"Connection", "Upgrade"}});
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ(NVX_ERROR_HTTP_SWITCHED_PROTOCOLS, get.WaitComplete());
    EXPECT_EQ(2059, NVX_ERROR_HTTP_SWITCHED_PROTOCOLS);
    EXPECT_EQ(101, get.status);
    get.Release();
    client.Close();
}

TEST(ClientSwitch, UpgradeHandsTheRestToTheNextSlot) {
    Session session({"raw", "upgrade"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Downstream downstream;
    Exchange get("GET", "/", {{"Upgrade", "raw"}, {"Connection", "Upgrade"}});
    struct Hook {
        Downstream *downstream;
        nvx_http_connection *connection;
    } hook{&downstream, connection};
    ASSERT_EQ(0, get.Start(connection, [&](nvx_http_make_request_options *options) {
        options->user_data = &hook;
        options->on_response_header_block_done = [](nvx_http_stream *, nvx_http_header_block block, void *user_data) {
            auto *h = static_cast<Hook *>(user_data);
            if (block == NVX_HTTP_HEADER_BLOCK_INFORMATIONAL) {
                h->downstream->Install(h->connection);
            }
            return 0;
        };
        options->on_response_headers = nullptr;
        options->on_response_body = nullptr;
        options->on_complete = nullptr;
    }));
    EXPECT_TRUE(downstream.w.Wait([&] { return downstream.data == "RAW"; }));
    Exchange after("GET", "/");
    EXPECT_EQ(-1, after.Start(connection));
    EXPECT_EQ(NVX_ERROR_HTTP_SWITCHED_PROTOCOLS, nvx_last_error());
    after.Release();
    get.Release();
    /* After a switch the stream ends with the connection, which the user closes. */
    nvx_http_connection_close(connection);
    client.Close();
}

TEST(ClientSwitch, ConnectWithAStreamQueuedBehindFails) {
    Session session({"raw", "connect"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange tunnel("CONNECT", "example.com:443");
    Exchange queued("GET", "/");
    ASSERT_EQ(0, tunnel.Start(connection));
    ASSERT_EQ(0, queued.Start(connection));
    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE, tunnel.WaitComplete());
    EXPECT_EQ(2084, NVX_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE);
    EXPECT_EQ(200, tunnel.status);
    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE, queued.WaitComplete());
    tunnel.Release();
    queued.Release();
    client.Close();
}

TEST(ClientFirstByteTimeout, SilentPeerTimesOutAfterTheRequest) {
    LevelLog log(NVX_LL_INFO);
    Session session({"raw", "silent"}, [](auto *o) { o->response_first_byte_timeout_ms = 100; });
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/");
    int64_t started = NowMs();
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ("head", peer.ReadLine());
    EXPECT_EQ(NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, get.WaitComplete());
    EXPECT_EQ(2092, NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT);
    /* The timer starts only once the last request byte is written. */
    EXPECT_GE(NowMs() - started, 100);
    EXPECT_EQ(1u, log.Count(NVX_LL_INFO,
        "Closing connection. Timed out waiting for first byte of HTTP response, after sending the full request. "
        "response_first_byte_timeout_ms=100"));
    EXPECT_EQ(NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT, client.WaitShutdown());
    get.Release();
    nvx_http_connection_release(connection);
}

TEST(ClientFirstByteTimeout, RequestValueWinsAndBytesCancelTheTimer) {
    struct Case {
        const char *behaviour;
        uint64_t request_timeout_ms;
        const char *body;
    } cases[] = {
        {"delayed_200", 300, "ok"},
        {"trickle", 0, "abcdefghijklmnopqrst"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        Session session({"raw", c.behaviour}, [](auto *o) { o->response_first_byte_timeout_ms = 100; });
        auto &[peer, net, client, connection] = session;
        ASSERT_NE(nullptr, connection);
        Exchange get("GET", "/");
        int64_t started = NowMs();
        ASSERT_EQ(0, get.Start(connection, [&](auto *o) { o->response_first_byte_timeout_ms = c.request_timeout_ms; }));
        EXPECT_EQ(0, get.WaitComplete());
        EXPECT_GE(NowMs() - started, 200);
        EXPECT_EQ(c.body, get.body);
        get.Release();
        client.Close();
        EXPECT_EQ(0, client.shutdown_error);
    }
}

TEST(ClientWindow, ManualWindowHoldsTheRestUntilUpdated) {
    for (const char *behaviour : {"body25", "body25_close"}) {
        SCOPED_TRACE(behaviour);
        Session session({"raw", behaviour}, [](auto *o) {
            o->manual_window_management = true;
            o->initial_window_size = 10;
        });
        auto &[peer, net, client, connection] = session;
        ASSERT_NE(nullptr, connection);
        Exchange get("GET", "/");
        ASSERT_EQ(0, get.Start(connection));
        EXPECT_TRUE(get.w.Wait([&] { return get.body.size() == 10; }));
        nvx_h1_window_stats stats{};
        /* Wait until every byte is in the buffer (the peer sent them in one piece, they may come in two). */
        for (int i = 0; i < 200; ++i) {
            OnLoop(connection, [&] { stats = nvx_h1_connection_window_stats(connection); });
            if (stats.buffer_pending_bytes == 15) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(0u, stats.stream_window);
        EXPECT_TRUE(stats.has_incoming_stream);
        EXPECT_EQ(15u, stats.buffer_pending_bytes);
        EXPECT_EQ("0123456789", get.body);
        EXPECT_EQ(0, get.complete_calls);
        nvx_http_stream_update_window(get.stream, 15);
        EXPECT_EQ(0, get.WaitComplete());
        EXPECT_EQ("0123456789abcdefghijklmno", get.body);
        get.Release();
        client.Close();
    }
}

TEST(ClientWrites, ManualDataWritesFillTheLength) {
    Session session({"raw", "echo_on_go"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange put("PUT", "/u", {{"Content-Length", "10"}});
    ASSERT_EQ(0, put.Start(connection, [](auto *o) { o->use_manual_data_writes = true; }));
    std::string first = "abcd";
    std::string second = "efghij";
    nvx_input_stream *first_stream =
        nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_array(first.data(), first.size()));
    nvx_input_stream *second_stream =
        nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_array(second.data(), second.size()));
    Waiter written;
    int write_completions = 0;
    auto on_write = [](nvx_http_stream *, int error, void *user_data) {
        auto *count = static_cast<std::pair<Waiter *, int *> *>(user_data);
        std::lock_guard<std::mutex> guard(count->first->lock);
        *count->second += error == 0;
        count->first->Notify();
    };
    std::pair<Waiter *, int *> counter{&written, &write_completions};
    nvx_http_stream_write_data_options options{first_stream, false, on_write, &counter};
    ASSERT_EQ(0, nvx_http_stream_write_data(put.stream, &options));
    options = {second_stream, true, on_write, &counter};
    ASSERT_EQ(0, nvx_http_stream_write_data(put.stream, &options));
    options = {first_stream, true, nullptr, nullptr};
    EXPECT_EQ(-1, nvx_http_stream_write_data(put.stream, &options));
    EXPECT_EQ(NVX_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED, nvx_last_error());
    EXPECT_EQ(2091, NVX_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED);
    EXPECT_EQ("body abcdefghij", peer.ReadLine());
    peer.Send("go");
    EXPECT_EQ(0, put.WaitComplete());
    EXPECT_TRUE(written.Wait([&] { return write_completions == 2; }));
    nvx_input_stream_release(first_stream);
    nvx_input_stream_release(second_stream);

    Exchange plain("GET", "/");
    nvx_http_make_request_options request = plain.Options();
    plain.stream = nvx_http_connection_make_request(connection, &request);
    ASSERT_NE(nullptr, plain.stream);
    options = {nullptr, true, nullptr, nullptr};
    EXPECT_EQ(-1, nvx_http_stream_write_data(plain.stream, &options));
    EXPECT_EQ(NVX_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED, nvx_last_error());
    EXPECT_EQ(2090, NVX_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED);
    plain.Release();
    put.Release();
    client.Close();
}

TEST(ClientWrites, ChunksAndTrailerReachThePeer) {
    Session session({"raw", "echo_on_go"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange post("POST", "/u", {{"Transfer-Encoding", "chunked"}});
    nvx_http_make_request_options request = post.Options();
    post.stream = nvx_http_connection_make_request(connection, &request);
    ASSERT_NE(nullptr, post.stream);

    std::string hello = "hello";
    std::string world = " world";
    nvx_input_stream *hello_stream =
        nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_array(hello.data(), hello.size()));
    nvx_input_stream *world_stream =
        nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_array(world.data(), world.size()));
    nvx_http1_chunk_options chunk{hello_stream, hello.size(), nullptr, 0, nullptr, nullptr};
    /* Before activation nothing is accepted. */
    EXPECT_EQ(-1, nvx_http1_stream_write_chunk(post.stream, &chunk));
    EXPECT_EQ(NVX_ERROR_HTTP_STREAM_NOT_ACTIVATED, nvx_last_error());
    ASSERT_EQ(0, nvx_http_stream_activate(post.stream));

    nvx_http_headers *trailer = nvx_http_headers_new(nvx_default_allocator());
    nvx_http_headers_add(trailer, nvx_byte_cursor_from_c_str("T"), nvx_byte_cursor_from_c_str("v"));
    ASSERT_EQ(0, nvx_http1_stream_write_chunk(post.stream, &chunk));
    ASSERT_EQ(0, nvx_http1_stream_add_chunked_trailer(post.stream, trailer));
    chunk = {world_stream, world.size(), nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(0, nvx_http1_stream_write_chunk(post.stream, &chunk));
    chunk = {nullptr, 0, nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(0, nvx_http1_stream_write_chunk(post.stream, &chunk));
    EXPECT_EQ(-1, nvx_http1_stream_add_chunked_trailer(post.stream, trailer));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    EXPECT_EQ(-1, nvx_http1_stream_write_chunk(post.stream, &chunk));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    EXPECT_EQ(-1, nvx_http2_stream_reset(post.stream, 0));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());

    EXPECT_EQ("body hello world", peer.ReadLine());
    EXPECT_EQ("trailers T: v", peer.ReadLine());
    peer.Send("go");
    EXPECT_EQ(0, post.WaitComplete());
    EXPECT_EQ(-1, nvx_http1_stream_write_chunk(post.stream, &chunk));
    EXPECT_EQ(NVX_ERROR_HTTP_STREAM_HAS_COMPLETED, nvx_last_error());
    nvx_http_headers_release(trailer);
    nvx_input_stream_release(hello_stream);
    nvx_input_stream_release(world_stream);
    post.Release();
    client.Close();
}

TEST(ClientCancel, CancelTakesTheConnectionDown) {
    Session session({"raw", "silent"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/");
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ("head", peer.ReadLine());
    int status = 0;
    EXPECT_EQ(-1, nvx_http_stream_get_incoming_response_status(get.stream, &status));
    EXPECT_EQ(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE, nvx_last_error());
    nvx_http_stream_cancel_default_error(get.stream);
    EXPECT_EQ(NVX_ERROR_HTTP_STREAM_CANCELLED, get.WaitComplete());
    EXPECT_EQ(2095, NVX_ERROR_HTTP_STREAM_CANCELLED);
    EXPECT_EQ(NVX_ERROR_HTTP_STREAM_CANCELLED, client.WaitShutdown());
    /* A completed stream has nothing left to cancel. */
    nvx_http_stream_cancel_default_error(get.stream);
    EXPECT_EQ(1, get.complete_calls);
    get.Release();
    nvx_http_connection_release(connection);
}

TEST(ClientTrace, CredentialValuesAreMaskedBothWays) {
    LevelLog log;
    Session session({"raw", "echo"});
    auto &[peer, net, client, connection] = session;
    ASSERT_NE(nullptr, connection);
    Exchange get("GET", "/", {{"Authorization", "Bearer SECRET"}, {"X-Nvz-Security-Token", "TOKEN1"},
                              {"proxy-authorization", "Basic SECRET2"}, {"X-Plain", "shown"}});
    ASSERT_EQ(0, get.Start(connection));
    EXPECT_EQ(0, get.WaitComplete());
    get.Release();
    client.Close();
    EXPECT_EQ(1u, log.Count("Sending header: Authorization: ***"));
    EXPECT_EQ(1u, log.Count("Sending header: X-Nvz-Security-Token: ***"));
    EXPECT_EQ(1u, log.Count("Sending header: proxy-authorization: ***"));
    EXPECT_EQ(1u, log.Count("Sending header: X-Plain: shown"));
    EXPECT_EQ(0u, log.Count("SECRET"));
    EXPECT_EQ(0u, log.Count("TOKEN1"));
}
