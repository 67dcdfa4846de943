/*
 * Runs sockets behind a C interface. Start opens a socket, connects or listens, and registers it
 * with the shared Poller, whose reports come back through OnEvents as a posted Service or Accept.
 * A connection's receives and sends wait in deques until it is ready; Pump then moves bytes until
 * the socket would block, remembering that in readable and writable. A listener wraps an accepted
 * socket in a connection whose Start skips connecting. Failing or cancelling a connection closes
 * its socket, completes what is waiting, then reports the state. Posted functions and the poller's
 * table hold references, so an object outlives the work that uses it.
 */
#include <platform/network.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/un.h>
#include <unistd.h>

/*
 * Every connection and listener does its socket work on its own serial queue: the calls of this
 * interface post a function there, and one poller thread (epoll, edge-triggered) only records which
 * readiness arrived and posts a service call. So an object's state is touched by one queue function
 * at a time and needs no lock of its own; the poller's table of watched objects has one.
 */

struct nw_object_s {
    // Starts at 1, so whoever creates an object already owns one reference and must release it.
    std::atomic<long> refs{1};
    virtual ~nw_object_s() = default;
};

namespace {

// Relaxed order is enough because the caller already holds a reference, so the object cannot go
// away meanwhile. There is no null check here, unlike in Release.
void Retain(nw_object_s *object) {
    object->refs.fetch_add(1, std::memory_order_relaxed);
}

// Accepts null, which lets destructors release optional members without testing them. The
// acquire-release order makes writes done by other holders visible to the thread that drops the
// last reference and runs the destructor.
void Release(nw_object_s *object) {
    if (object && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete object;
    }
}

// For misuse of the interface and for poller failures, where no handler could be given an error:
// it prints the reason and aborts the process.
[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "network: %s\n", what);
    std::abort();
}

// dispatch_async_f carries only one pointer, so the function is moved to the heap and deleted
// after its single run. Whatever it captured is therefore destroyed on the queue, not on the
// posting thread.
void Post(dispatch_queue_t queue, std::function<void()> fn) {
    auto *boxed = new std::function<void()>(std::move(fn));
    dispatch_async_f(queue, boxed, [](void *context) {
        auto *f = static_cast<std::function<void()> *>(context);
        (*f)();
        delete f;
    });
}

// The poller's view of a connection or listener. OnEvents runs on the one thread that serves all
// sockets, so an implementation should only note the bits and post; blocking there would hold up
// every other object.
class Watched : public nw_object_s {
  public:
    /* On the poller thread: readiness bits arrived. */
    virtual void OnEvents(uint32_t events) = 0;
};

// Maps watch ids to objects and waits for readiness on all of them in one thread. The map owns a
// reference to each object in it, so a watched object stays alive, even with no outside reference,
// until Unwatch is called.
class Poller {
  public:
    static Poller &Get() {
        /* Never destroyed: its thread lives as long as the process. */
        static Poller *poller = new Poller;
        return *poller;
    }

    /* The object is retained while watched. Returns the watch id, or 0 with errno. */
    uint64_t Watch(int fd, Watched *object, uint32_t events) {
        std::lock_guard<std::mutex> guard(lock_);
        // Ids start at 1, which leaves 0 free to mean failure or not watched. They are not reused
        // as descriptors are: an event already fetched for a closed descriptor finds no entry,
        // even if a new socket has the same number.
        uint64_t id = ++next_id_;
        struct epoll_event event{};
        // Edge-triggered means a report comes when readiness changes, not for as long as it lasts.
        // The objects must therefore keep reading, writing or accepting until the socket would
        // block, or remember that they stopped early.
        event.events = events | EPOLLET;
        event.data.u64 = id;
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            return 0;
        }
        // An event may fire as soon as epoll_ctl returns, but Run needs the same lock for its
        // lookup, so it cannot see the id before the entry and its reference are in place.
        Retain(object);
        watched_[id] = object;
        return id;
    }

    /* After this returns no new event reaches the object (one being handed over may still finish). */
    void Unwatch(int fd, uint64_t id) {
        Watched *object = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Must run while fd is still open. After close the number could already belong to
            // another socket, and this call would remove that one instead.
            epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
            auto it = watched_.find(id);
            if (it != watched_.end()) {
                object = it->second;
                watched_.erase(it);
            }
        }
        // Released outside the lock, so that a destructor started by the last reference does not
        // run while the poller's table is locked.
        Release(object);
    }

  private:
    Poller() {
        epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_fd_ < 0) {
            Fail("epoll_create1 failed");
        }
        // Started last because Run uses epoll_fd_ at once; the other members have their initial
        // values before the constructor body begins. Nothing joins the thread, hence the detach.
        std::thread([this] { Run(); }).detach();
    }

    // Takes up to 64 events per wait and looks each one up by id. An interrupted wait is repeated;
    // any other failure aborts, since without this thread no socket would make progress.
    void Run() {
        struct epoll_event events[64];
        for (;;) {
            int n = epoll_wait(epoll_fd_, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Fail("epoll_wait failed");
            }
            for (int i = 0; i < n; ++i) {
                Watched *object = nullptr;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    auto it = watched_.find(events[i].data.u64);
                    if (it != watched_.end()) {
                        object = it->second;
                        // Taken under the lock so that an Unwatch on another thread cannot free
                        // the object between the lookup and the call. OnEvents itself runs
                        // unlocked, so it does not hold up Watch or Unwatch.
                        Retain(object);
                    }
                }
                if (object) {
                    object->OnEvents(events[i].events);
                    Release(object);
                }
            }
        }
    }

    int epoll_fd_ = -1;
    std::mutex lock_;
    uint64_t next_id_ = 0;
    std::unordered_map<uint64_t, Watched *> watched_;
};

// Lends an error object to one callback: made before the call, released at the end of the scope.
// Code 0 gives a null error. A handler that wants the error afterwards must retain it.
struct ErrorHolder {
    nw_error_t error = nullptr;
    explicit ErrorHolder(int code);
    ~ErrorHolder() { nw_release(error); }
};

}  // namespace

struct nw_error_s : nw_object_s {
    int code = 0;
};

ErrorHolder::ErrorHolder(int code) {
    if (code != 0) {
        error = new nw_error_s;
        error->code = code;
    }
}

struct nw_protocol_options_s : nw_object_s {
    nw_tcp_settings tcp{};
};

// An address in the form the socket calls take, with its length, next to the text and port that
// callers read. The port is in host byte order and stays 0 for local sockets.
struct nw_endpoint_s : nw_object_s {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string host;
    uint16_t port = 0;
};

// Settings shared by reference between the creator, connections and a listener, not copied into
// them. tcp is null for UDP, and code here uses that as the test for whether TCP settings apply;
// local is null when no local address was chosen.
struct nw_parameters_s : nw_object_s {
    bool udp = false;
    nw_protocol_options_s *tcp = nullptr;
    bool reuse_local_address = false;
    nw_endpoint_s *local = nullptr;
    ~nw_parameters_s() override {
        Release(tcp);
        Release(local);
    }
};

struct nw_path_s : nw_object_s {
    nw_endpoint_s *local = nullptr;
    ~nw_path_s() override { Release(local); }
};

struct nw_content_context_s {
    bool is_final;
};

struct nw_content_context_s _nw_content_context_default_message = {true};

namespace {

// Builds an endpoint with one reference, owned by the caller, or returns null for an address
// family other than the three handled. The stored length is the size of the family's own
// structure, which bind and connect are later given.
nw_endpoint_s *EndpointFromAddress(const sockaddr *address, socklen_t length) {
    auto *endpoint = new nw_endpoint_s;
    char text[INET6_ADDRSTRLEN] = {0};
    switch (address->sa_family) {
        case AF_INET: {
            const auto *in = reinterpret_cast<const sockaddr_in *>(address);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
            endpoint->host = text;
            // Ports travel in network byte order: the bytes 0x1F 0x90 become 8080 here.
            endpoint->port = ntohs(in->sin_port);
            length = sizeof(sockaddr_in);
            break;
        }
        case AF_INET6: {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
            endpoint->host = text;
            endpoint->port = ntohs(in6->sin6_port);
            length = sizeof(sockaddr_in6);
            break;
        }
        case AF_UNIX: {
            const auto *un = reinterpret_cast<const sockaddr_un *>(address);
            // A path that fills sun_path completely has no terminator, so the length is bounded by
            // the array. An address whose path starts with a zero byte gives an empty host, which
            // nw_endpoint_get_hostname reports as null.
            endpoint->host = std::string(un->sun_path, strnlen(un->sun_path, sizeof(un->sun_path)));
            length = sizeof(sockaddr_un);
            break;
        }
        default:
            delete endpoint;
            return nullptr;
    }
    std::memcpy(&endpoint->address, address, length);
    endpoint->length = length;
    return endpoint;
}

// Runs between socket() and connect(), so that a maximum segment size can still take part in the
// handshake. Numbers left at 0 are skipped and keep the system's defaults.
void ApplyTcpSettings(int fd, const nw_tcp_settings &tcp) {
    int on = 1;
    if (tcp.enable_keepalive) {
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
        int value = (int)tcp.keepalive_idle_time;
        if (value > 0) {
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, sizeof(value));
        }
        value = (int)tcp.keepalive_interval;
        if (value > 0) {
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &value, sizeof(value));
        }
    }
    if (tcp.keepalive_count > 0) {
        int value = (int)tcp.keepalive_count;
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &value, sizeof(value));
    }
    // no_delay alone cannot tell false from never set, so the separate flag decides whether the
    // socket is touched at all.
    if (tcp.no_delay_set) {
        int value = tcp.no_delay ? 1 : 0;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
    }
    if (tcp.maximum_segment_size > 0) {
        int value = (int)tcp.maximum_segment_size;
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &value, sizeof(value));
    }
}

}  // namespace

// One socket with its waiting work. An outgoing connection goes from invalid to preparing to
// ready; an accepted one is created with its descriptor and goes straight to ready. Failed and
// cancelled both leave fd at -1, and a failed connection can still be cancelled.
struct nw_connection_s : Watched {
    nw_endpoint_s *remote = nullptr;
    nw_parameters_s *parameters = nullptr;
    dispatch_queue_t queue = nullptr;
    // Bits the poller has reported and Service has not yet taken. It is atomic because the poller
    // thread writes it while the queue reads it.
    std::atomic<uint32_t> pending_events{0};

    /* On the queue only, once started. */
    nw_connection_state_changed_fn state_handler = nullptr;
    void *state_context = nullptr;
    nw_connection_state_t state = nw_connection_state_invalid;
    int fd = -1;
    uint64_t watch_id = 0;
    // What is known of the socket between edge-triggered reports. Each flag is set by an event and
    // cleared when a call would block; clearing one at another point could stall the connection,
    // as no new event need come for readiness already reported.
    bool readable = false;
    bool writable = false;
    bool end_of_stream = false;
    bool started = false;
    nw_endpoint_s *local = nullptr;

    // A receive that has not completed yet; entries complete in the order they were posted. The
    // completion is called without a null check, so it must be given.
    struct Receive {
        uint32_t maximum;
        nw_connection_receive_completion_fn completion;
        void *context;
    };
    // Content still to be written, as the connection's own copy. offset counts the bytes the
    // system has already taken, so a partial write resumes there.
    struct Send {
        std::vector<unsigned char> bytes;
        size_t offset;
        nw_connection_send_completion_fn completion;
        void *context;
    };
    std::deque<Receive> receives;
    std::deque<Send> sends;

    // While the socket is watched the poller's table holds a reference, so this cannot run then
    // and needs no Unwatch. An open descriptor remains here, for example, when an accepted
    // connection was never started.
    ~nw_connection_s() override {
        if (fd >= 0) {
            close(fd);
        }
        Release(remote);
        Release(parameters);
        Release(local);
        if (queue) {
            dispatch_release(queue);
        }
    }

    void OnEvents(uint32_t events) override {
        // Bits are merged, so several reports may be handled by one Service. If EPOLLIN (1) and
        // then EPOLLOUT (4) arrive before the queue runs, the first Service takes 5 and the second
        // finds 0, which does no harm.
        pending_events.fetch_or(events, std::memory_order_acq_rel);
        Retain(this);
        Post(queue, [this] {
            Service();
            Release(this);
        });
    }

    void SetState(nw_connection_state_t new_state, int error_code) {
        state = new_state;
        if (state_handler) {
            ErrorHolder error(error_code);
            state_handler(state_context, new_state, error.error);
        }
    }

    // Unwatch comes before close so that the descriptor's number is not free for reuse while it is
    // still registered. Setting fd to -1 makes a second call do nothing, and tells a Service still
    // in the queue that the socket is gone.
    void CloseSocket() {
        if (fd >= 0) {
            if (watch_id) {
                Poller::Get().Unwatch(fd, watch_id);
                watch_id = 0;
            }
            close(fd);
            fd = -1;
        }
    }

    // The code arrives by value, so errno passed by a caller is read before close can change it.
    // Completions run before the failed state is reported. A receive or send issued from one of
    // them is posted, so it runs after the state has changed and completes with ENOTCONN.
    void FailWith(int error_code) {
        CloseSocket();
        FlushAll(error_code);
        SetState(nw_connection_state_failed, error_code);
    }

    // Completes all waiting work with the given error, receives first, then sends, each in posting
    // order. An entry leaves its deque before its callback runs, so it cannot complete twice.
    void FlushAll(int error_code) {
        while (!receives.empty()) {
            Receive r = receives.front();
            receives.pop_front();
            ErrorHolder error(error_code);
            r.completion(r.context, nullptr, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, false, error.error);
        }
        while (!sends.empty()) {
            Send s = std::move(sends.front());
            sends.pop_front();
            if (s.completion) {
                ErrorHolder error(error_code);
                s.completion(s.context, error.error);
            }
        }
    }

    // Records the address the system chose for this end before the ready state is reported, so the
    // ready handler can already ask for the path. If getsockname fails, local stays null and so
    // does the path.
    void BecomeReady() {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            local = EndpointFromAddress(reinterpret_cast<sockaddr *>(&address), length);
        }
        SetState(nw_connection_state_ready, 0);
    }

    // Runs on the queue. A repeated start is ignored, which keeps a second socket from replacing
    // the first.
    void Start() {
        if (started) {
            return;
        }
        started = true;
        if (fd >= 0) { /* accepted: already connected */
            // Registering a socket that is already ready produces a first report, so data that
            // came in before this point is not missed.
            watch_id = Poller::Get().Watch(fd, this, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
            BecomeReady();
            Pump();
            return;
        }
        SetState(nw_connection_state_preparing, 0);
        int family = remote->address.ss_family;
        int type = parameters->udp ? SOCK_DGRAM : SOCK_STREAM;
        fd = socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            FailWith(errno);
            return;
        }
        if (parameters->tcp && family != AF_UNIX) {
            ApplyTcpSettings(fd, parameters->tcp->tcp);
        }
        if (parameters->local) {
            int on = 1;
            if (parameters->reuse_local_address) {
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            }
            if (bind(fd, reinterpret_cast<const sockaddr *>(&parameters->local->address), parameters->local->length)) {
                FailWith(errno);
                return;
            }
        }
        // Watched only once connect() has begun: a TCP socket that has not started connecting polls
        // as writable (and hung up), and the poller could report that before connect() ran, which
        // would take a pending connect for an established one.
        int rc = connect(fd, reinterpret_cast<const sockaddr *>(&remote->address), remote->length);
        // Saved at once, because later calls may overwrite errno.
        int connect_error = rc == 0 ? 0 : errno;
        if (rc != 0 && connect_error != EINPROGRESS && connect_error != EAGAIN) {
            FailWith(connect_error);
            return;
        }
        watch_id = Poller::Get().Watch(fd, this, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
        if (watch_id == 0) {
            FailWith(errno);
            return;
        }
        // Connecting a datagram socket only fixes its peer, so it succeeds immediately and there
        // is no handshake for Service to wait for.
        if (rc == 0) {
            BecomeReady();
            Pump();
            return;
        }
        uint32_t timeout = parameters->tcp ? parameters->tcp->tcp.connection_timeout : 0;
        if (timeout > 0) {
            // The timer cannot be withdrawn, so it holds its own reference until it fires, and
            // then acts only if the connection is still preparing. The multiplication is done in
            // 64 bits: 30 seconds is 30,000,000,000 nanoseconds, more than 32 bits hold, while
            // even the largest uint32_t still fits.
            Retain(this);
            auto *self = this;
            dispatch_after_f(
                dispatch_time(DISPATCH_TIME_NOW, (int64_t)timeout * (int64_t)NSEC_PER_SEC), queue, self, [](void *c) {
                    auto *conn = static_cast<nw_connection_s *>(c);
                    if (conn->state == nw_connection_state_preparing) {
                        conn->FailWith(ETIMEDOUT);
                    }
                    Release(conn);
                });
        }
    }

    // Turns reported bits into the readable and writable flags, finishes a pending connect, then
    // moves data. The exchange takes every bit gathered so far, and runs left over after the
    // socket was closed stop at the fd test.
    void Service() {
        uint32_t events = pending_events.exchange(0, std::memory_order_acq_rel);
        if (fd < 0) {
            return;
        }
        // Hang-up and error count as both readable and writable, so that the next recv, send or
        // SO_ERROR check is made and brings out the actual result.
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            readable = true;
        }
        if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
            writable = true;
        }
        if (state == nw_connection_state_preparing) {
            if (!writable) {
                return;
            }
            int error = 0;
            socklen_t length = sizeof(error);
            // A non-blocking connect leaves its outcome in SO_ERROR, and reading it also clears
            // it. The value must therefore be passed on from here; a second read would give 0.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error == 0) {
                // Writable without an error is not yet connected while the handshake is still under
                // way; the handshake's end reports again.
                sockaddr_storage peer{};
                socklen_t peer_length = sizeof(peer);
                if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_length) != 0) {
                    if (errno == ENOTCONN) {
                        // Cleared so that only a new event, not this old one, makes the next
                        // Service test the connect again.
                        writable = false;
                        return;
                    }
                    error = errno;
                }
            }
            if (error != 0) {
                FailWith(error);
                return;
            }
            BecomeReady();
        }
        Pump();
    }

    // Called whenever something may have changed: new events, new requests, or becoming ready.
    // Before ready it does nothing, which is how requests made early stay queued. fd is tested
    // again after the sends because a failed send closes the socket.
    void Pump() {
        if (state != nw_connection_state_ready || fd < 0) {
            return;
        }
        PumpSends();
        if (fd >= 0) {
            PumpReceives();
        }
    }

    /* Stream data is gathered in regions of at most kRegionSize, as a system's buffers would hand it over. */
    static constexpr size_t kRegionSize = 16 * 1024;

    // Serves waiting receives in order until none is left, the socket would block, or the
    // connection fails. With no receive waiting nothing is read, so unread data stays in the
    // socket and the system's own flow control holds the sender back.
    void PumpReceives() {
        while (!receives.empty() && state == nw_connection_state_ready) {
            // Once the end was seen, each further receive completes at once with no content and
            // is_complete true, without touching the socket.
            if (end_of_stream) {
                Receive r = receives.front();
                receives.pop_front();
                r.completion(r.context, nullptr, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, true, nullptr);
                continue;
            }
            if (!readable) {
                return;
            }
            if (parameters->udp) {
                if (!ReceiveDatagram()) {
                    return;
                }
                continue;
            }
            // A maximum of 0 is raised to 1, since a recv of length 0 would return 0 and look like
            // the end of the stream. The upper bound is 65536: a maximum of 100000 gives at most
            // 65536 bytes in one completion, and 20000 is read as up to 16384 and then up to 3616.
            size_t want = std::min<size_t>(std::max<uint32_t>(receives.front().maximum, 1), 4 * kRegionSize);
            dispatch_data_t data = nullptr;
            size_t total = 0;
            int error = 0;
            std::vector<unsigned char> buffer(kRegionSize);
            while (total < want) {
                ssize_t n = recv(fd, buffer.data(), std::min(kRegionSize, want - total), 0);
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        readable = false;
                    } else {
                        error = errno;
                    }
                    break;
                }
                if (n == 0) {
                    // Only noted here. Bytes already gathered go out first; with none, the loop
                    // comes round and the branch at its top reports the end to the same receive.
                    end_of_stream = true;
                    break;
                }
                // The default destructor makes dispatch_data_create copy the bytes, so the one
                // buffer can be reused for the next recv.
                dispatch_data_t piece =
                    dispatch_data_create(buffer.data(), (size_t)n, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
                if (!piece) {
                    /* The bytes were taken from the socket but cannot be kept: the stream fails, never skips them. */
                    error = ENOMEM;
                    break;
                }
                if (data) {
                    // The joined object keeps its parts alive by itself, so both references held
                    // here are dropped, and data always stands for everything gathered so far.
                    dispatch_data_t joined = dispatch_data_create_concat(data, piece);
                    dispatch_release(piece);
                    if (!joined) {
                        dispatch_release(data);
                        data = nullptr;
                        error = ENOMEM;
                        break;
                    }
                    dispatch_release(data);
                    data = joined;
                } else {
                    data = piece;
                }
                total += (size_t)n;
            }
            if (data) {
                /* Data read before an error or the end is delivered first; they follow on the next receive. */
                Receive r = receives.front();
                receives.pop_front();
                r.completion(r.context, data, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, false, nullptr);
                dispatch_release(data);
                if (error) {
                    FailWith(error);
                    return;
                }
                continue;
            }
            if (error) {
                FailWith(error);
                return;
            }
            if (!end_of_stream) {
                return; /* nothing there yet */
            }
        }
    }

    /* One datagram for the first receive; false when none is waiting or the connection failed. */
    bool ReceiveDatagram() {
        size_t want = std::min<size_t>(std::max<uint32_t>(receives.front().maximum, 1), 64 * 1024);
        std::vector<unsigned char> buffer(want);
        ssize_t n;
        do {
            n = recv(fd, buffer.data(), buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                readable = false;
            } else {
                FailWith(errno);
            }
            return false;
        }
        // A length of 0 also gets here: for datagrams it means an empty message, not an end.
        // is_complete is true because each datagram is a message of its own.
        Receive r = receives.front();
        receives.pop_front();
        dispatch_data_t data = dispatch_data_create(buffer.data(), (size_t)n, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
        r.completion(r.context, data, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, true, nullptr);
        dispatch_release(data);
        return true;
    }

    // Writes entries strictly in order, starting the next only when all of the current one has
    // been taken. An entry without bytes skips the inner loop and completes when its turn comes,
    // so it can mark that earlier sends are done.
    void PumpSends() {
        while (!sends.empty() && writable && fd >= 0) {
            Send &s = sends.front();
            while (s.offset < s.bytes.size()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it
                // SIGPIPE would by default end the process.
                ssize_t n = send(fd, s.bytes.data() + s.offset, s.bytes.size() - s.offset, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        // The entry stays in front with its offset. If 6000 of 10000 bytes were
                        // taken, the next writable event resumes at byte 6000 with 4000 left.
                        writable = false;
                        return;
                    }
                    // This empties the deque, so s no longer refers to anything afterwards and the
                    // method must return at once. The current entry's completion gets the error
                    // with the others.
                    FailWith(errno);
                    return;
                }
                s.offset += (size_t)n;
            }
            Send done = std::move(sends.front());
            sends.pop_front();
            if (done.completion) {
                done.completion(done.context, nullptr);
            }
        }
    }

    // Works from any state but cancelled, including failed and not yet started. Dropping the
    // handler last makes cancelled the final state it can see.
    void Cancel() {
        if (state == nw_connection_state_cancelled) {
            return;
        }
        CloseSocket();
        FlushAll(ECANCELED);
        SetState(nw_connection_state_cancelled, 0);
        state_handler = nullptr;
    }
};

// A listening socket that turns clients into connections. While it is watched the poller's table
// keeps it alive, so releasing it is not enough to stop it: nw_listener_cancel closes the socket
// and ends that reference.
struct nw_listener_s : Watched {
    nw_parameters_s *parameters = nullptr;
    dispatch_queue_t queue = nullptr;
    std::atomic<uint32_t> pending_events{0};
    // Atomic because nw_listener_get_port may read it on a thread other than the queue.
    std::atomic<uint16_t> port{0};

    nw_listener_state_changed_fn state_handler = nullptr;
    void *state_context = nullptr;
    nw_listener_new_connection_fn connection_handler = nullptr;
    void *connection_context = nullptr;
    nw_listener_state_t state = nw_listener_state_invalid;
    int fd = -1;
    uint64_t watch_id = 0;
    bool started = false;

    ~nw_listener_s() override {
        if (fd >= 0) {
            close(fd);
        }
        Release(parameters);
        if (queue) {
            dispatch_release(queue);
        }
    }

    void OnEvents(uint32_t events) override {
        pending_events.fetch_or(events, std::memory_order_acq_rel);
        Retain(this);
        Post(queue, [this] {
            Accept();
            Release(this);
        });
    }

    void SetState(nw_listener_state_t new_state, int error_code) {
        state = new_state;
        if (state_handler) {
            ErrorHolder error(error_code);
            state_handler(state_context, new_state, error.error);
        }
    }

    void CloseSocket() {
        if (fd >= 0) {
            if (watch_id) {
                Poller::Get().Unwatch(fd, watch_id);
                watch_id = 0;
            }
            close(fd);
            fd = -1;
        }
    }

    // Opens, binds and listens, then reports ready or failed; a listener without a local endpoint
    // fails with EINVAL. The port is stored before the ready state is reported, so the handler can
    // already read it.
    void Start() {
        if (started) {
            return;
        }
        started = true;
        if (!parameters->local) {
            SetState(nw_listener_state_failed, EINVAL);
            return;
        }
        int family = parameters->local->address.ss_family;
        fd = socket(family, (parameters->udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int on = 1;
        if (fd >= 0 && family != AF_UNIX) {
            // Lets a restarted listener bind its port while old connections on it are still in
            // TIME_WAIT.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        }
        if (fd < 0 ||
            bind(fd, reinterpret_cast<const sockaddr *>(&parameters->local->address), parameters->local->length) ||
            listen(fd, SOMAXCONN)) {
            // Kept before CloseSocket, whose calls may change errno.
            int error = errno;
            CloseSocket();
            SetState(nw_listener_state_failed, error);
            return;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        // Asks the system for the address because binding to port 0 lets it pick one; only this
        // call shows which. Local sockets have no port and leave the value at 0.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            if (address.ss_family == AF_INET) {
                port = ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
            } else if (address.ss_family == AF_INET6) {
                port = ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
            }
        }
        watch_id = Poller::Get().Watch(fd, this, EPOLLIN);
        if (watch_id == 0) {
            int error = errno;
            CloseSocket();
            SetState(nw_listener_state_failed, error);
            return;
        }
        SetState(nw_listener_state_ready, 0);
        // Takes clients that connected between listen() and now. It has to follow the change to
        // ready, since Accept does nothing in any other state.
        Accept();
    }

    // Loops until accept4 has no more clients, because one edge-triggered event can stand for
    // several. An interrupted call, or a client that gave up before being accepted, just moves on
    // to the next try.
    void Accept() {
        pending_events.exchange(0, std::memory_order_acq_rel);
        while (fd >= 0 && state == nw_listener_state_ready) {
            sockaddr_storage peer{};
            socklen_t length = sizeof(peer);
            int client = accept4(fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return; /* EAGAIN, or a transient shortage: the next readiness retries */
            }
            auto *connection = new nw_connection_s;
            // A descriptor set before the start is what tells the connection's Start that it was
            // accepted. The new connection has no queue yet, so the handler must set one before
            // starting it.
            connection->fd = client;
            connection->remote = EndpointFromAddress(reinterpret_cast<sockaddr *>(&peer), length);
            if (!connection->remote) { /* an unnamed local peer */
                connection->remote = new nw_endpoint_s;
                connection->remote->address.ss_family = AF_UNIX;
            }
            Retain(parameters);
            connection->parameters = parameters;
            if (connection_handler) {
                connection_handler(connection_context, connection);
            }
            // Drops the creation reference. If the handler did not retain the connection, or there
            // is no handler, this destroys it and closes the client's socket.
            Release(connection);
        }
    }

    // Connections already handed out are separate objects and go on working; only the listening
    // socket is closed. Both handlers are dropped once the cancelled state is reported.
    void Cancel() {
        if (state == nw_listener_state_cancelled) {
            return;
        }
        CloseSocket();
        port = 0;
        SetState(nw_listener_state_cancelled, 0);
        state_handler = nullptr;
        connection_handler = nullptr;
    }
};

extern "C" {

// The cast from a void pointer holds because the counted types have nw_object_s at their start;
// placing another base before it would break this. A content context is not a counted object and
// must not be passed here or to nw_release. The object must not be null.
void nw_retain(void *object) {
    Retain(static_cast<nw_object_s *>(object));
}

void nw_release(void *object) {
    Release(static_cast<nw_object_s *>(object));
}

int nw_error_get_error_code(nw_error_t error) {
    return error ? error->code : 0;
}

// Both do nothing when called; they exist to have distinct addresses. CreateParameters compares
// pointers to recognise the disabling one.
static void DisableProtocol(void *, nw_protocol_options_t) {}
static void DefaultConfiguration(void *, nw_protocol_options_t) {}
const nw_parameters_configure_protocol_fn nw_parameters_configure_protocol_disable = DisableProtocol;
const nw_parameters_configure_protocol_fn nw_parameters_configure_protocol_default_configuration = DefaultConfiguration;

// The security function must be exactly the disabling constant; null and the default configuration
// are refused too. The result carries one reference owned by the caller.
static nw_parameters_t CreateParameters(
    bool udp,
    nw_parameters_configure_protocol_fn configure_security,
    nw_parameters_configure_protocol_fn configure_transport,
    void *transport_context) {
    if (configure_security != nw_parameters_configure_protocol_disable) {
        return nullptr; /* no security layer here */
    }
    auto *parameters = new nw_parameters_s;
    parameters->udp = udp;
    // Made for UDP as well, so that the configure function has valid options to write to while it
    // runs. For UDP they are then released, so such a function must not keep the pointer.
    parameters->tcp = new nw_protocol_options_s;
    if (configure_transport && configure_transport != nw_parameters_configure_protocol_disable) {
        configure_transport(transport_context, parameters->tcp);
    }
    if (udp) {
        Release(parameters->tcp);
        parameters->tcp = nullptr;
    }
    return parameters;
}

nw_parameters_t nw_parameters_create_secure_tcp(
    nw_parameters_configure_protocol_fn configure_tls,
    void *tls_context,
    nw_parameters_configure_protocol_fn configure_tcp,
    void *tcp_context) {
    (void)tls_context;
    return CreateParameters(false, configure_tls, configure_tcp, tcp_context);
}

nw_parameters_t nw_parameters_create_secure_udp(
    nw_parameters_configure_protocol_fn configure_dtls,
    void *dtls_context,
    nw_parameters_configure_protocol_fn configure_udp,
    void *udp_context) {
    (void)dtls_context;
    return CreateParameters(true, configure_dtls, configure_udp, udp_context);
}

void nw_parameters_set_reuse_local_address(nw_parameters_t parameters, bool reuse) {
    parameters->reuse_local_address = reuse;
}

void nw_parameters_set_local_endpoint(nw_parameters_t parameters, nw_endpoint_t endpoint) {
    // Retained before the old one is released, so that setting the same endpoint again cannot free
    // it in between. The endpoint must not be null.
    Retain(endpoint);
    Release(parameters->local);
    parameters->local = endpoint;
}

// Changes made through the result affect the shared parameters, and so any connection that uses
// them and has not started yet.
nw_protocol_options_t nw_parameters_get_tcp_options(nw_parameters_t parameters) {
    return parameters->tcp;
}

void nw_tcp_options_set_connection_timeout(nw_protocol_options_t options, uint32_t seconds) {
    options->tcp.connection_timeout = seconds;
}
void nw_tcp_options_set_enable_keepalive(nw_protocol_options_t options, bool enable) {
    options->tcp.enable_keepalive = enable;
}
void nw_tcp_options_set_keepalive_idle_time(nw_protocol_options_t options, uint32_t seconds) {
    options->tcp.keepalive_idle_time = seconds;
}
void nw_tcp_options_set_keepalive_interval(nw_protocol_options_t options, uint32_t seconds) {
    options->tcp.keepalive_interval = seconds;
}
void nw_tcp_options_set_keepalive_count(nw_protocol_options_t options, uint32_t count) {
    options->tcp.keepalive_count = count;
}
void nw_tcp_options_set_no_delay(nw_protocol_options_t options, bool no_delay) {
    options->tcp.no_delay_set = true;
    options->tcp.no_delay = no_delay;
}
void nw_tcp_options_set_maximum_segment_size(nw_protocol_options_t options, uint32_t size) {
    options->tcp.maximum_segment_size = size;
}
struct nw_tcp_settings nw_tcp_options_get_settings(nw_protocol_options_t options) {
    return options->tcp;
}

nw_endpoint_t nw_endpoint_create_address(const struct sockaddr *address) {
    if (!address) {
        return nullptr;
    }
    socklen_t length = address->sa_family == AF_INET    ? sizeof(sockaddr_in)
                       : address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                        : sizeof(sockaddr_un);
    return EndpointFromAddress(address, length);
}

// The text belongs to the endpoint and is valid only as long as the endpoint is alive.
const char *nw_endpoint_get_hostname(nw_endpoint_t endpoint) {
    return endpoint->host.empty() ? nullptr : endpoint->host.c_str();
}

uint16_t nw_endpoint_get_port(nw_endpoint_t endpoint) {
    return endpoint->port;
}

bool nw_content_context_get_is_final(nw_content_context_t context) {
    return context && context->is_final;
}

// Only stores references: no socket is opened until start. The parameters are shared rather than
// copied, so changes made to them before start still count.
nw_connection_t nw_connection_create(nw_endpoint_t endpoint, nw_parameters_t parameters) {
    if (!endpoint || !parameters) {
        return nullptr;
    }
    auto *connection = new nw_connection_s;
    Retain(endpoint);
    connection->remote = endpoint;
    Retain(parameters);
    connection->parameters = parameters;
    return connection;
}

void nw_connection_set_queue(nw_connection_t connection, dispatch_queue_t queue) {
    // The queue is fixed once set, because work already posted to the old one could otherwise run
    // at the same time as work on the new one.
    if (connection->queue) {
        Fail("nw_connection_set_queue called twice");
    }
    dispatch_retain(queue);
    connection->queue = queue;
}

// Stops the process with a clear message where a null queue would otherwise be passed to dispatch.
// nw_connection_cancel tests for the null queue first, as there it is allowed.
static dispatch_queue_t QueueOf(nw_connection_t connection) {
    if (!connection->queue) {
        Fail("a connection is used before its queue is set");
    }
    return connection->queue;
}

void nw_connection_set_state_changed_handler(
    nw_connection_t connection,
    nw_connection_state_changed_fn handler,
    void *context) {
    /* Before start only, so the queue's functions never see it change. */
    connection->state_handler = handler;
    connection->state_context = context;
}

void nw_connection_start(nw_connection_t connection) {
    // Taken before posting and dropped as the function's last step, so the caller may release its
    // own reference right after this call. The other posting calls follow the same pattern.
    Retain(connection);
    Post(QueueOf(connection), [connection] {
        connection->Start();
        Release(connection);
    });
}

void nw_connection_cancel(nw_connection_t connection) {
    if (!connection->queue) {
        /* Never given a queue, so never started: nothing runs, nothing to report. */
        return;
    }
    Retain(connection);
    Post(QueueOf(connection), [connection] {
        connection->Cancel();
        Release(connection);
    });
}

void nw_connection_receive(
    nw_connection_t connection,
    uint32_t minimum_incomplete_length,
    uint32_t maximum_length,
    nw_connection_receive_completion_fn completion,
    void *context) {
    (void)minimum_incomplete_length;
    Retain(connection);
    // May be called before the connection is ready: the request then waits in the deque until
    // Service or Start gets there. After the connection ended, the completion runs with ECANCELED
    // or ENOTCONN, still on the queue and not inside this call.
    Post(QueueOf(connection), [connection, maximum_length, completion, context] {
        if (connection->state == nw_connection_state_cancelled || connection->state == nw_connection_state_failed) {
            ErrorHolder error(connection->state == nw_connection_state_cancelled ? ECANCELED : ENOTCONN);
            completion(context, nullptr, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, false, error.error);
        } else {
            connection->receives.push_back({maximum_length, completion, context});
            connection->Pump();
        }
        Release(connection);
    });
}

struct FlattenContext {
    std::vector<unsigned char> *bytes;
};

// Called once for each contiguous region of the content and appends it, so scattered regions
// become one run of bytes. Returning true asks for the next region.
static bool Flatten(void *context, dispatch_data_t, size_t, const void *buffer, size_t size) {
    auto *out = static_cast<FlattenContext *>(context)->bytes;
    const auto *p = static_cast<const unsigned char *>(buffer);
    out->insert(out->end(), p, p + size);
    return true;
}

void nw_connection_send(
    nw_connection_t connection,
    dispatch_data_t content,
    nw_content_context_t context,
    bool is_complete,
    nw_connection_send_completion_fn completion,
    void *completion_context) {
    (void)context;
    (void)is_complete;
    // The bytes are copied on the caller's thread, before anything is posted, so the caller may
    // release the content as soon as this returns. Null content becomes an empty entry that only
    // runs its completion in turn.
    std::vector<unsigned char> bytes;
    if (content) {
        FlattenContext flatten{&bytes};
        dispatch_data_apply_f(content, &flatten, Flatten);
    }
    Retain(connection);
    // std::function needs copyable captures, and a captured vector would be const inside the
    // lambda. Through the shared pointer the bytes can be moved into the deque without a second
    // copy.
    auto shared = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
    Post(QueueOf(connection), [connection, shared, completion, completion_context] {
        if (connection->state == nw_connection_state_cancelled || connection->state == nw_connection_state_failed) {
            if (completion) {
                ErrorHolder error(connection->state == nw_connection_state_cancelled ? ECANCELED : ENOTCONN);
                completion(completion_context, error.error);
            }
        } else {
            connection->sends.push_back({std::move(*shared), 0, completion, completion_context});
            connection->Pump();
        }
        Release(connection);
    });
}

nw_endpoint_t nw_connection_copy_endpoint(nw_connection_t connection) {
    Retain(connection->remote);
    return connection->remote;
}

nw_path_t nw_connection_copy_current_path(nw_connection_t connection) {
    /* Read on the connection's queue (its callbacks), where local is written. */
    if (!connection->local) {
        return nullptr;
    }
    // The path is a snapshot with its own reference to the local endpoint, so it stays usable
    // after the connection is gone. The caller releases it.
    auto *path = new nw_path_s;
    Retain(connection->local);
    path->local = connection->local;
    return path;
}

nw_endpoint_t nw_path_copy_effective_local_endpoint(nw_path_t path) {
    if (!path || !path->local) {
        return nullptr;
    }
    Retain(path->local);
    return path->local;
}

// Stores a reference to the parameters only; the local endpoint in them is read at start and has
// to be set by then.
nw_listener_t nw_listener_create(nw_parameters_t parameters) {
    if (!parameters) {
        return nullptr;
    }
    auto *listener = new nw_listener_s;
    Retain(parameters);
    listener->parameters = parameters;
    return listener;
}

void nw_listener_set_queue(nw_listener_t listener, dispatch_queue_t queue) {
    if (listener->queue) {
        Fail("nw_listener_set_queue called twice");
    }
    dispatch_retain(queue);
    listener->queue = queue;
}

void nw_listener_set_state_changed_handler(nw_listener_t listener, nw_listener_state_changed_fn handler, void *context) {
    // Written directly rather than posted to the queue, so it belongs before nw_listener_start;
    // the same goes for the new-connection handler.
    listener->state_handler = handler;
    listener->state_context = context;
}

void nw_listener_set_new_connection_handler(
    nw_listener_t listener,
    nw_listener_new_connection_fn handler,
    void *context) {
    listener->connection_handler = handler;
    listener->connection_context = context;
}

void nw_listener_start(nw_listener_t listener) {
    if (!listener->queue) {
        Fail("a listener is started before its queue is set");
    }
    Retain(listener);
    Post(listener->queue, [listener] {
        listener->Start();
        Release(listener);
    });
}

void nw_listener_cancel(nw_listener_t listener) {
    if (!listener->queue) {
        /* Never started: nothing runs, nothing to report. */
        return;
    }
    Retain(listener);
    Post(listener->queue, [listener] {
        // Posted, so a cancel from inside the new-connection handler takes effect only after the
        // running Accept has returned, and more clients may be handed over until then.
        listener->Cancel();
        Release(listener);
    });
}

uint16_t nw_listener_get_port(nw_listener_t listener) {
    return listener->port.load();
}

}  // extern "C"
