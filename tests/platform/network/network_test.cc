// Connections and listeners over loopback: ready, data both ways, end of stream, refusal, cancel.

#include <platform/network.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Runs TCP connections and a listener over loopback and checks the callbacks they deliver. The
// callbacks get an Events as context and log each event as a line of text; the test thread waits
// for an exact line before its next step, which puts the asynchronous steps in order. received and
// accepted are filled before the line that announces them, so they are read only after that wait.
// The connection tests wait for the cancelled state before they end, because the Events are their
// locals.
struct Events {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::string received;
    nw_connection_t accepted = nullptr;
    void Add(const std::string &line) {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(line);
        cv.notify_all();
    }
    // Searches the whole log and removes nothing, so a line that arrived earlier satisfies the
    // wait at once. It says nothing about the order of two lines, and a line that never comes
    // blocks the test for good.
    void WaitFor(const std::string &line) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] {
            for (auto &l : log) {
                if (l == line) return true;
            }
            return false;
        });
    }
};

// Takes the port in host byte order. The caller owns the returned endpoint and releases it.
nw_endpoint_t Loopback(uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    return nw_endpoint_create_address(reinterpret_cast<sockaddr *>(&in));
}

// The first configurator turns the security layer off, and the second leaves TCP at its defaults.
nw_parameters_t Tcp() {
    return nw_parameters_create_secure_tcp(
        nw_parameters_configure_protocol_disable, nullptr, nw_parameters_configure_protocol_default_configuration,
        nullptr);
}

// Logs the state as its number. In these tests 3 follows a successful start, 4 a refused
// connection and 5 a cancel; a change without an error logs "error 0".
void OnState(void *context, nw_connection_state_t state, nw_error_t error) {
    static_cast<Events *>(context)->Add(
        "state " + std::to_string(state) + " error " + std::to_string(nw_error_get_error_code(error)));
}

// data is null when a receive ends without bytes, so the end of the stream logs "receive none
// complete error 0".
void OnReceive(void *context, dispatch_data_t data, nw_content_context_t, bool complete, nw_error_t error) {
    auto *events = static_cast<Events *>(context);
    if (data) {
        const void *bytes;
        size_t size;
        dispatch_data_t map = dispatch_data_create_map(data, &bytes, &size);
        {
            // This scope must close before the call to Add, which locks the same non-recursive
            // mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> guard(events->lock);
            events->received.append(static_cast<const char *>(bytes), size);
        }
        dispatch_release(map);
    }
    events->Add(std::string("receive ") + (data ? "data" : "none") + (complete ? " complete" : "") + " error " +
                std::to_string(nw_error_get_error_code(error)));
}

void OnSent(void *context, nw_error_t error) {
    static_cast<Events *>(context)->Add("sent error " + std::to_string(nw_error_get_error_code(error)));
}

TEST(NetworkConnection, ListenerAcceptsDataFlowsBothWaysAndEndOfStreamIsComplete) {
    dispatch_queue_t queue = dispatch_queue_create("test.network", nullptr);
    Events server, client;
    nw_parameters_t parameters = Tcp();
    // Port 0 lets the system pick a free port; the real number is read back once the listener has
    // reported state 2.
    nw_endpoint_t any = Loopback(0);
    nw_parameters_set_local_endpoint(parameters, any);
    nw_release(any);
    nw_listener_t listener = nw_listener_create(parameters);
    nw_listener_set_queue(listener, queue);
    nw_listener_set_state_changed_handler(listener, [](void *c, nw_listener_state_t state, nw_error_t) {
        static_cast<Events *>(c)->Add("listener " + std::to_string(state));
    }, &server);
    nw_listener_set_new_connection_handler(listener, [](void *c, nw_connection_t connection) {
        auto *events = static_cast<Events *>(c);
        // Takes a reference for the test, which releases it at the end as peer. accepted is set
        // before Add, whose lock makes the write visible to the thread that waits for the line.
        nw_retain(connection);
        events->accepted = connection;
        events->Add("accepted");
    }, &server);
    nw_listener_start(listener);
    server.WaitFor("listener 2");
    uint16_t port = nw_listener_get_port(listener);
    ASSERT_NE(0, port);

    nw_endpoint_t remote = Loopback(port);
    nw_parameters_t client_parameters = Tcp();
    nw_connection_t connection = nw_connection_create(remote, client_parameters);
    nw_release(client_parameters);
    nw_release(remote);
    nw_connection_set_queue(connection, queue);
    nw_connection_set_state_changed_handler(connection, OnState, &client);
    nw_connection_start(connection);
    client.WaitFor("state 3 error 0");
    // The client can become ready before the listener's handler has run, so accepted may be read
    // only after this second wait.
    server.WaitFor("accepted");

    nw_connection_t peer = server.accepted;
    // An accepted connection arrives unstarted: it needs its own queue, handler and start before
    // it reports state 3. Listener lines begin with "listener", so they cannot satisfy this wait
    // in the shared server log.
    nw_connection_set_queue(peer, queue);
    nw_connection_set_state_changed_handler(peer, OnState, &server);
    nw_connection_start(peer);
    server.WaitFor("state 3 error 0");
    nw_endpoint_t peer_remote = nw_connection_copy_endpoint(peer);
    EXPECT_STREQ("127.0.0.1", nw_endpoint_get_hostname(peer_remote));
    nw_release(peer_remote);

    dispatch_data_t hello = dispatch_data_create("hello", 5, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
    nw_connection_send(connection, hello, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, true, OnSent, &client);
    dispatch_release(hello);
    client.WaitFor("sent error 0");
    // A minimum of 1 lets the receive finish as soon as there is data. The expected line has no
    // "complete", although the send passed true, because the stream is still open.
    nw_connection_receive(peer, 1, UINT32_MAX, OnReceive, &server);
    server.WaitFor("receive data error 0");
    EXPECT_EQ("hello", server.received);

    // A receive pending at cancel completes with ECANCELED before the cancelled state; the peer then
    // sees the end of the stream, without data.
    nw_connection_receive(connection, 1, UINT32_MAX, OnReceive, &client);
    nw_connection_cancel(connection);
    client.WaitFor("state 5 error 0");
    {
        std::lock_guard<std::mutex> guard(client.lock);
        auto cancelled = std::find(client.log.begin(), client.log.end(), "receive none error " + std::to_string(ECANCELED));
        auto state = std::find(client.log.begin(), client.log.end(), "state 5 error 0");
        // If the ECANCELED line were absent, find would return end() and this check would fail
        // too, so it covers both presence and order.
        EXPECT_LT(cancelled, state);
    }
    nw_connection_receive(peer, 1, UINT32_MAX, OnReceive, &server);
    server.WaitFor("receive none complete error 0");
    nw_connection_cancel(peer);
    server.WaitFor("state 5 error 0");

    nw_listener_cancel(listener);
    server.WaitFor("listener 4");
    // A cancelled listener no longer reports the port it had.
    EXPECT_EQ(0, nw_listener_get_port(listener));
    nw_release(peer);
    nw_release(connection);
    nw_release(listener);
    nw_release(parameters);
    dispatch_release(queue);
}

TEST(NetworkConnection, RefusedPortFailsWithItsErrno) {
    // A port that was just free: listen, note it, close.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    // sin_port is still zero here, so the system chooses the port and getsockname then writes it
    // into in.
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof(in)));
    socklen_t length = sizeof(in);
    getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length);
    close(fd);

    dispatch_queue_t queue = dispatch_queue_create("test.refused", nullptr);
    Events client;
    // getsockname gives the port in network byte order, while Loopback converts from host order
    // itself, hence ntohs.
    nw_endpoint_t remote = Loopback(ntohs(in.sin_port));
    nw_parameters_t parameters = Tcp();
    nw_connection_t connection = nw_connection_create(remote, parameters);
    nw_release(remote);
    nw_release(parameters);
    nw_connection_set_queue(connection, queue);
    nw_connection_set_state_changed_handler(connection, OnState, &client);
    nw_connection_start(connection);
    client.WaitFor("state 4 error " + std::to_string(ECONNREFUSED));
    // A send on the failed connection still calls its completion handler, with ENOTCONN, so the
    // caller is told even when nothing can go out.
    nw_connection_send(connection, dispatch_data_empty, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, true, OnSent, &client);
    client.WaitFor("sent error " + std::to_string(ENOTCONN));
    // Failure is not the last state: cancelling still brings state 5, which is awaited before
    // client goes out of scope.
    nw_connection_cancel(connection);
    client.WaitFor("state 5 error 0");
    nw_release(connection);
    dispatch_release(queue);
}

TEST(NetworkParameters, TcpOptionsAreKeptAndSecurityLayersRefused) {
    nw_parameters_t parameters = nw_parameters_create_secure_tcp(
        nw_parameters_configure_protocol_disable, nullptr,
        [](void *, nw_protocol_options_t options) {
            // Sets three options to values that the checks below read back from the finished
            // parameters.
            nw_tcp_options_set_connection_timeout(options, 3);
            nw_tcp_options_set_no_delay(options, true);
            nw_tcp_options_set_maximum_segment_size(options, 1200);
        },
        nullptr);
    ASSERT_NE(nullptr, parameters);
    nw_tcp_settings settings = nw_tcp_options_get_settings(nw_parameters_get_tcp_options(parameters));
    EXPECT_EQ(3u, settings.connection_timeout);
    // no_delay_set is kept apart from no_delay, so an option that was set can be told from one
    // left alone.
    EXPECT_TRUE(settings.no_delay_set && settings.no_delay);
    EXPECT_EQ(1200u, settings.maximum_segment_size);
    EXPECT_FALSE(settings.enable_keepalive);
    nw_release(parameters);
    // Asking for the security layer with the default configuration yields null instead of
    // parameters that would silently run without it, so there is nothing to release.
    EXPECT_EQ(nullptr, nw_parameters_create_secure_tcp(
                           nw_parameters_configure_protocol_default_configuration, nullptr,
                           nw_parameters_configure_protocol_default_configuration, nullptr));
}

}  // namespace
