/*
 * Implements stream and datagram sockets over non-blocking descriptors, driven by an event loop
 * and reached through a function table. A socket is initialised, then either connected, or bound,
 * set listening and made to accept; once connected it is subscribed to a loop that reports
 * readable, writable and closed events. Writes are queued, sent as far as the kernel takes them,
 * and completed later from a task on the loop. Callbacks may close or clean up the socket, so the
 * private record is reference counted and its flags are tested again after callbacks.
 */
#include <nvx/io/socket.h>

#include <nvx/common/assert.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/mutex.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/io/event_loop.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "io_private.h"

/* Maps an errno to the library's own error codes, folding several causes into one where callers
   need no distinction: ENETUNREACH and EHOSTUNREACH both become no route to host. A value without
   a case of its own, such as EINTR, ends up as not connected. */
int nvx_socket_error_from_errno(int error) {
    switch (error) {
        case ENOENT:
        case EINVAL:
            return NVX_ERROR_FILE_INVALID_PATH;
        case ENOMEM:
        case ENOBUFS:
            return NVX_ERROR_OOM;
        case EACCES:
            return NVX_ERROR_NO_PERMISSION;
        case ENFILE:
        case EMFILE:
            return NVX_ERROR_MAX_FDS_EXCEEDED;
        /* On Linux EWOULDBLOCK has the same value as EAGAIN, so this one label covers both.
           s_socket_connect_event relies on this code to recognise a notification that settles
           nothing yet. */
        case EAGAIN:
            return NVX_IO_READ_WOULD_BLOCK;
        case EAFNOSUPPORT:
            return NVX_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY;
        case EADDRINUSE:
            return NVX_IO_SOCKET_ADDRESS_IN_USE;
        case EADDRNOTAVAIL:
            return NVX_IO_SOCKET_INVALID_ADDRESS;
        case ENETDOWN:
            return NVX_IO_SOCKET_NETWORK_DOWN;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return NVX_IO_SOCKET_NO_ROUTE_TO_HOST;
        case ECONNABORTED:
            return NVX_IO_SOCKET_CONNECT_ABORTED;
        case ECONNRESET:
        case EPIPE:
            return NVX_IO_SOCKET_CLOSED;
        case ETIMEDOUT:
            return NVX_IO_SOCKET_TIMEOUT;
        case ECONNREFUSED:
            return NVX_IO_SOCKET_CONNECTION_REFUSED;
        default:
            return NVX_IO_SOCKET_NOT_CONNECTED;
    }
}

/* Takes the errno as an argument so that callers can save it before logging or other calls
   overwrite it. The result of the raise is passed on, which lets callers use this directly in a
   return statement. */
static int s_raise_errno(int error) {
    return nvx_raise_error(nvx_socket_error_from_errno(error));
}

/* One queued write. It sits in write_queue until all its bytes are sent or sending fails, then
   moves to written_queue to wait for its callback; the same node links it into either queue, so it
   can be in just one at a time. */
struct posix_write_request {
    /* The part not yet sent. Only the cursor is copied, not the bytes behind it, so the writer's
       memory must stay valid until the write completes. */
    struct nvx_byte_cursor remaining;
    nvx_socket_on_write_completed_fn *written_fn;
    void *write_user_data;
    struct nvx_linked_list_node node;
    /* Original length, kept because remaining shrinks with every send; the difference of the two
       is the byte count handed to the callback. */
    size_t requested_len;
    /* Result to deliver when the written task runs: 0 for a finished write, or the error that
       emptied the queue. */
    int error_code;
};

/* Shared between a pending connect and its task. The record outlives the connect itself: once the
   task is scheduled, that task alone frees it, even if the socket has been closed or cleaned up in
   the meantime. */
struct posix_connect_args {
    struct nvx_task task;
    struct nvx_allocator *allocator;
    struct nvx_socket *socket; /* null once the connect has finished */
};

/* Private state behind a socket. It is allocated apart from the socket record so that a running
   event handler can keep it alive while a callback wipes the socket. */
struct posix_socket_impl {
    /* Writes not yet fully sent, oldest first. The front one may be partly sent, so the order must
       not change or the bytes of two writes would mix. */
    struct nvx_linked_list write_queue;
    /* Writes with a known outcome whose callbacks have not run yet. */
    struct nvx_linked_list written_queue;
    struct nvx_task written_task;
    struct posix_connect_args *connect_args;
    /* The socket holds the first reference and drops it in s_socket_clean_up; event and task
       handlers hold another while they run callbacks. */
    struct nvx_ref_count impl_refs;
    struct nvx_allocator *allocator;
    /* True from scheduling written_task until it starts or is cancelled. The task is embedded in
       this record, so it must not be scheduled again while pending. */
    bool written_task_pending;
    /* Tells whether the handle is registered with the loop. Close and clean up depend on it to
       unsubscribe once, and event handlers test it to notice that a callback closed the socket. */
    bool subscribed;
    /* Loop condition of the accept handler, cleared by s_socket_stop_accept so that a callback can
       end the accepting between two connections. */
    bool accepting;
    /* Points to a local variable of s_socket_accept_event while the accept callback runs.
       s_socket_close sets it to true, which tells that handler about the close without it reading
       the listener again. */
    bool *closed_marker;
    nvx_socket_on_shutdown_complete_fn *on_close_complete;
    void *close_user_data;
    nvx_socket_on_shutdown_complete_fn *on_cleanup_complete;
    void *cleanup_user_data;
};

/* Functions below take a parameter named socket, which hides the system call. */
static int s_open_socket(int domain, int type) {
    return socket(domain, type, 0);
}

static void s_socket_clean_up(struct nvx_socket *socket);
static int s_socket_connect(struct nvx_socket *socket, const struct nvx_socket_connect_options *options);
static int s_socket_bind(struct nvx_socket *socket, const struct nvx_socket_bind_options *options);
static int s_socket_listen(struct nvx_socket *socket, int backlog_size);
static int s_socket_start_accept(
    struct nvx_socket *socket,
    struct nvx_event_loop *accept_loop,
    struct nvx_socket_listener_options options);
static int s_socket_stop_accept(struct nvx_socket *socket);
static int s_socket_close(struct nvx_socket *socket);
static int s_socket_shutdown_dir(struct nvx_socket *socket, enum nvx_channel_direction dir);
static int s_socket_set_options(struct nvx_socket *socket, const struct nvx_socket_options *options);
static int s_socket_assign_to_event_loop(struct nvx_socket *socket, struct nvx_event_loop *event_loop);
static int s_socket_subscribe_to_readable_events(
    struct nvx_socket *socket,
    nvx_socket_on_readable_fn *on_readable,
    void *user_data);
static int s_socket_read(struct nvx_socket *socket, struct nvx_byte_buf *buffer, size_t *amount_read);
static int s_socket_write(
    struct nvx_socket *socket,
    const struct nvx_byte_cursor *cursor,
    nvx_socket_on_write_completed_fn *written_fn,
    void *user_data);
static int s_socket_get_error(struct nvx_socket *socket);
static bool s_socket_is_open(struct nvx_socket *socket);
static int s_set_close_callback(struct nvx_socket *socket, nvx_socket_on_shutdown_complete_fn *fn, void *user_data);
static int s_set_cleanup_callback(struct nvx_socket *socket, nvx_socket_on_shutdown_complete_fn *fn, void *user_data);
static struct nvx_byte_buf s_socket_get_protocol_fn(const struct nvx_socket *socket);
static struct nvx_string *s_socket_get_server_name_fn(const struct nvx_socket *socket);

/* Function table shared by every socket set up here. Being static, it needs no ownership handling,
   and sockets only store its address. */
static struct nvx_socket_vtable s_posix_socket_vtable = {
    .socket_cleanup_fn = s_socket_clean_up,
    .socket_connect_fn = s_socket_connect,
    .socket_bind_fn = s_socket_bind,
    .socket_listen_fn = s_socket_listen,
    .socket_start_accept_fn = s_socket_start_accept,
    .socket_stop_accept_fn = s_socket_stop_accept,
    .socket_close_fn = s_socket_close,
    .socket_shutdown_dir_fn = s_socket_shutdown_dir,
    .socket_set_options_fn = s_socket_set_options,
    .socket_assign_to_event_loop_fn = s_socket_assign_to_event_loop,
    .socket_subscribe_to_readable_events_fn = s_socket_subscribe_to_readable_events,
    .socket_read_fn = s_socket_read,
    .socket_write_fn = s_socket_write,
    .socket_get_error_fn = s_socket_get_error,
    .socket_is_open_fn = s_socket_is_open,
    .socket_set_close_callback = s_set_close_callback,
    .socket_set_cleanup_callback = s_set_cleanup_callback,
    .socket_get_protocol_fn = s_socket_get_protocol_fn,
    .socket_get_server_name_fn = s_socket_get_server_name_fn,
};

static int s_fd(const struct nvx_socket *socket) {
    return socket->io_handle.data.fd;
}

/* Runs when the last reference goes. The allocator is read from the record itself, since the
   socket may already have been zeroed by then. */
static void s_impl_destroy(void *object) {
    struct posix_socket_impl *impl = object;
    nvx_mem_release(impl->allocator, impl);
}

static void s_impl_acquire(struct posix_socket_impl *impl) {
    nvx_ref_count_acquire(&impl->impl_refs);
}

static void s_impl_release(struct posix_socket_impl *impl) {
    nvx_ref_count_release(&impl->impl_refs);
}

/* Any domain other than local or IPv6 opens as IPv4 here; s_build_address is stricter and refuses
   a domain it does not know. */
static int s_convert_domain(enum nvx_socket_domain domain) {
    switch (domain) {
        case NVX_SOCKET_LOCAL:
            return AF_UNIX;
        case NVX_SOCKET_IPV6:
            return AF_INET6;
        default:
            return AF_INET;
    }
}


static void s_written_task(struct nvx_task *task, void *arg, enum nvx_task_status status);

/* Sets up a socket around a new descriptor when existing_fd is negative, or around an accepted one
   otherwise. On failure an accepted descriptor is left open for the caller to close, while a
   descriptor created here is closed here. */
static int s_socket_init(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options,
    int existing_fd) {
    memset(socket, 0, sizeof(*socket));
    struct posix_socket_impl *impl = nvx_mem_calloc(alloc, 1, sizeof(struct posix_socket_impl));
    if (!impl) {
        return NVX_OP_ERR;
    }
    impl->allocator = alloc;
    socket->allocator = alloc;
    socket->io_handle.data.fd = -1;
    socket->state = NVX_SOCKET_STATE_INIT;
    /* Stored before s_socket_set_options is called, because that function compares the domain and
       type with the stored ones and would refuse a mismatch. */
    socket->options = *options;
    socket->impl = impl;
    socket->vtable = &s_posix_socket_vtable;

    if (existing_fd < 0) {
        /* Both flags at creation: F_SETFL would silently drop O_CLOEXEC, which is a descriptor flag. */
        int type = (options->type == NVX_SOCKET_DGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
        int fd = s_open_socket(s_convert_domain(options->domain), type);
        /* Saved at once, since the logging below may change errno. */
        int error = errno;
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: initializing with domain %d and type %d",
            (void *)socket,
            fd,
            (int)options->domain,
            (int)options->type);
        if (fd < 0) {
            s_raise_errno(error);
            goto error;
        }
        socket->io_handle.data.fd = fd;
        if (s_socket_set_options(socket, options)) {
            close(fd);
            goto error;
        }
    } else {
        socket->io_handle.data.fd = existing_fd;
        /* The result is not checked: an accepted connection is kept even if an option cannot be
           applied to it. */
        s_socket_set_options(socket, options);
    }

    nvx_linked_list_init(&impl->write_queue);
    nvx_linked_list_init(&impl->written_queue);
    nvx_ref_count_init(&impl->impl_refs, impl, s_impl_destroy);
    return NVX_OP_SUCCESS;

error:
    /* Freed directly rather than through s_impl_release, because the reference count is not
       initialised until everything above has succeeded. */
    nvx_mem_release(alloc, impl);
    memset(socket, 0, sizeof(*socket));
    /* Zero is a valid descriptor number, so the closed state has to be written as -1 after the
       memset. */
    socket->io_handle.data.fd = -1;
    return NVX_OP_ERR;
}

/* Passes -1 so that s_socket_init opens a fresh descriptor. Options are required, as they decide
   the domain and type of that descriptor. */
int nvx_socket_init_posix(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options) {
    NVX_FATAL_PRECONDITION(options != NULL);
    return s_socket_init(socket, alloc, options, -1);
}

/* Reads errno itself, so it must be called straight after the failed setsockopt. Failures reported
   this way do not stop the setup; the socket carries on with the system's setting. */
static void s_warn_setsockopt(struct nvx_socket *socket, const char *what) {
    NVX_LOGF_WARN(
        NVX_LS_IO_SOCKET,
        "id=%p fd=%d: setsockopt() for %s failed with errno %d.",
        (void *)socket,
        s_fd(socket),
        what,
        errno);
}

/* Applies options to the open descriptor, both at creation and later through the function table.
   Most failures are only logged, but a bad interface name or a failed bind to an interface makes
   the call fail. */
static int s_socket_set_options(struct nvx_socket *socket, const struct nvx_socket_options *options) {
    /* The descriptor was created for one domain and type, and neither can be changed afterwards. */
    if (socket->options.domain != options->domain || socket->options.type != options->type) {
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p fd=%d: setting socket options to: keep-alive %d, keep-alive timeout %d, keep-alive interval %d, "
        "keep-alive probe count %d.",
        (void *)socket,
        s_fd(socket),
        (int)options->keepalive,
        (int)options->keep_alive_timeout,
        (int)options->keep_alive_interval,
        (int)options->keep_alive_probe_count);
    socket->options = *options;

    /* No SIGPIPE option on this platform: every send carries MSG_NOSIGNAL instead. */
    int reuse = 1;
    if (setsockopt(s_fd(socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse))) {
        s_warn_setsockopt(socket, "SO_REUSEADDR");
    }

    size_t name_len = 0;
    /* The length is bounded by the size of the name field, so a name without a terminator is
       rejected instead of being read past its end. */
    if (nvx_secure_strlen(options->network_interface_name, NVX_NETWORK_INTERFACE_NAME_MAX, &name_len)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: network_interface_name max length must be less or equal than %d bytes including NULL "
            "terminated",
            (void *)socket,
            s_fd(socket),
            NVX_NETWORK_INTERFACE_NAME_MAX);
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
    }
    /* An empty name means no particular interface, and the socket is left to normal routing. */
    if (name_len > 0) {
        if (setsockopt(
                s_fd(socket), SOL_SOCKET, SO_BINDTODEVICE, options->network_interface_name, (socklen_t)name_len)) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET,
                "id=%p fd=%d: setsockopt() with SO_BINDTODEVICE for \"%s\" failed with errno %d.",
                (void *)socket,
                s_fd(socket),
                options->network_interface_name,
                errno);
            /* An error rather than a warning, since going on would let traffic use an interface
               other than the requested one. */
            return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
        }
    }

    /* The options in this block are set at the TCP level or matter for TCP connections, so
       datagram and local sockets skip them. */
    if (options->type == NVX_SOCKET_STREAM && options->domain != NVX_SOCKET_LOCAL) {
        /* Three-way setting: 0 keeps the system default, 1 turns TCP_NODELAY on, and any other
           value turns it off. With 2, for example, nodelay becomes 0 and is still passed to
           setsockopt. */
        if (options->nodelay_setting != 0) {
            int nodelay = options->nodelay_setting == 1;
            if (setsockopt(s_fd(socket), IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay))) {
                s_warn_setsockopt(socket, "TCP_NODELAY");
            }
        }
        if (options->keepalive) {
            int keep_alive = 1;
            if (setsockopt(s_fd(socket), SOL_SOCKET, SO_KEEPALIVE, &keep_alive, sizeof(keep_alive))) {
                s_warn_setsockopt(socket, "enabling SO_KEEPALIVE");
            }
        }
        if (options->keep_alive_interval && options->keep_alive_timeout) {
            int idle = options->keep_alive_interval;
            if (setsockopt(s_fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle))) {
                s_warn_setsockopt(socket, "enabling TCP_KEEPIDLE for TCP");
            }
            int interval = options->keep_alive_timeout;
            if (setsockopt(s_fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval))) {
                s_warn_setsockopt(socket, "enabling TCP_KEEPINTVL for TCP");
            }
        }
        /* A count of zero leaves the system's own number of probes in place. */
        if (options->keep_alive_probe_count) {
            int probes = options->keep_alive_probe_count;
            if (setsockopt(s_fd(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes))) {
                s_warn_setsockopt(socket, "enabling TCP_KEEPCNT for TCP");
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* The address of an endpoint in the socket's domain. */
static int s_build_address(
    const struct nvx_socket *socket,
    const struct nvx_socket_endpoint *endpoint,
    struct sockaddr_storage *address,
    socklen_t *address_len) {
    /* Callers must first check that the address text is terminated and the port is valid for the
       domain. Zeroing the whole storage leaves the fields not set below, such as the IPv6 scope
       and flow information, at zero. */
    memset(address, 0, sizeof(*address));
    /* Starts as success because the local domain has no text address to parse and leaves it
       untouched. */
    int pton = 1;
    switch (socket->options.domain) {
        case NVX_SOCKET_IPV4: {
            struct sockaddr_in *in = (struct sockaddr_in *)address;
            in->sin_family = AF_INET;
            in->sin_port = htons((uint16_t)endpoint->port);
            pton = inet_pton(AF_INET, endpoint->address, &in->sin_addr);
            *address_len = sizeof(struct sockaddr_in);
            break;
        }
        case NVX_SOCKET_IPV6: {
            struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)address;
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons((uint16_t)endpoint->port);
            pton = inet_pton(AF_INET6, endpoint->address, &in6->sin6_addr);
            *address_len = sizeof(struct sockaddr_in6);
            break;
        }
        case NVX_SOCKET_LOCAL: {
            struct sockaddr_un *un = (struct sockaddr_un *)address;
            un->sun_family = AF_UNIX;
            strncpy(un->sun_path, endpoint->address, NVX_ADDRESS_MAX_LEN);
            *address_len = sizeof(struct sockaddr_un);
            break;
        }
        default:
            return nvx_raise_error(NVX_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY);
    }
    /* inet_pton returns 0 for text that is not an address of the family and sets no errno, so this
       case needs its own code; only -1 comes with an errno. */
    if (pton == 0) {
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
    if (pton < 0) {
        return s_raise_errno(errno);
    }
    return NVX_OP_SUCCESS;
}

/* Checks that the fixed-size address field holds a terminator. Connect and bind call it before the
   address is parsed or printed with %s, both of which would otherwise run past the field. */
static bool s_endpoint_address_terminated(const struct nvx_socket_endpoint *endpoint) {
    return memchr(endpoint->address, '\0', NVX_ADDRESS_MAX_LEN) != NULL;
}

/* Asks the kernel which address the socket really has. After a bind to port 0 this is how the
   chosen port, say 49152, becomes known; after a connect it gives the local side picked by
   routing. */
static int s_update_local_endpoint(struct nvx_socket *socket) {
    struct sockaddr_storage address;
    /* An unnamed local socket gets only its family filled in, so the zeroed path then reads as an
       empty string. */
    memset(&address, 0, sizeof(address));
    socklen_t address_len = sizeof(address);
    if (getsockname(s_fd(socket), (struct sockaddr *)&address, &address_len) != 0) {
        int error = errno;
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: getsockname() failed with error %d", (void *)socket, s_fd(socket), error);
        return s_raise_errno(error);
    }
    struct nvx_socket_endpoint endpoint;
    memset(&endpoint, 0, sizeof(endpoint));
    if (address.ss_family == AF_UNIX) {
        struct sockaddr_un *un = (struct sockaddr_un *)&address;
        if (memchr(un->sun_path, '\0', NVX_ADDRESS_MAX_LEN) == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET, "id=%p fd=%d: UNIX domain socket name is too long", (void *)socket, s_fd(socket));
            return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
        }
        memcpy(endpoint.address, un->sun_path, strlen(un->sun_path) + 1);
    } else if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
        const void *raw = address.ss_family == AF_INET ? (const void *)&((struct sockaddr_in *)&address)->sin_addr
                                                       : (const void *)&((struct sockaddr_in6 *)&address)->sin6_addr;
        if (inet_ntop(address.ss_family, raw, endpoint.address, sizeof(endpoint.address)) == NULL) {
            int error = errno;
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET, "id=%p fd=%d: inet_ntop() failed with error %d", (void *)socket, s_fd(socket), error);
            return s_raise_errno(error);
        }
        endpoint.port = address.ss_family == AF_INET ? ntohs(((struct sockaddr_in *)&address)->sin_port)
                                                     : ntohs(((struct sockaddr_in6 *)&address)->sin6_port);
    } else {
        return nvx_raise_error(NVX_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY);
    }
    /* Copied only after everything succeeded, so a failure leaves the previous local endpoint as
       it was. */
    socket->local_endpoint = endpoint;
    return NVX_OP_SUCCESS;
}

/* Connects, accepts and their failures reach the owner through whichever callback it gave. */
static void s_report_error(struct nvx_socket *socket, int error_code) {
    /* A listener has its connect callback set to NULL in s_socket_start_accept, so its errors fall
       through to the accept callback, with NULL in place of a new socket. Without either callback
       the error is dropped here. */
    if (socket->connect_result_callback) {
        socket->connect_result_callback(socket, error_code, socket->callback_user_data);
    } else if (socket->accept_result_fn) {
        socket->accept_result_fn(socket, error_code, NULL, socket->callback_user_data);
    }
}

/* The state is set before the callback so that the owner sees the error state, and because the
   owner may clean the socket up inside the callback. Callers therefore make this their last use of
   the socket. */
static void s_connection_failure(struct nvx_socket *socket, int error_code) {
    socket->state = NVX_SOCKET_STATE_ERROR;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p fd=%d: connection failure", (void *)socket, s_fd(socket));
    s_report_error(socket, error_code);
}

static void s_socket_io_event(struct nvx_event_loop *loop, struct nvx_io_handle *handle, int events, void *user_data);

/* Finishes a connect on the loop thread, whether it came from an event or from the
   immediate-success task. It ends the connect subscription, checks the real outcome, then
   subscribes again for normal traffic. Each path ends with a callback, after which the socket is
   not touched. */
static int s_on_connection_success(struct nvx_socket *socket) {
    /* Remembered because the field is cleared below, and s_socket_assign_to_event_loop refuses a
       socket that still has a loop. */
    struct nvx_event_loop *loop = socket->event_loop;
    struct posix_socket_impl *impl = socket->impl;
    if (impl->subscribed) {
        nvx_event_loop_unsubscribe_from_io_events(loop, &socket->io_handle);
        impl->subscribed = false;
    }
    socket->event_loop = NULL;

    int connect_result = 0;
    socklen_t result_len = sizeof(connect_result);
    /* A non-blocking connect becomes writable when it fails as well as when it succeeds; SO_ERROR
       tells the two apart. Zero means connected, while ECONNREFUSED, for example, is turned into
       connection refused. */
    if (getsockopt(s_fd(socket), SOL_SOCKET, SO_ERROR, &connect_result, &result_len) < 0) {
        int error = errno;
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: failed to determine connection error %d",
            (void *)socket,
            s_fd(socket),
            error);
        int code = nvx_socket_error_from_errno(error);
        nvx_raise_error(code);
        s_connection_failure(socket, code);
        return NVX_OP_ERR;
    }
    if (connect_result) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: connection error %d", (void *)socket, s_fd(socket), connect_result);
        int code = nvx_socket_error_from_errno(connect_result);
        nvx_raise_error(code);
        s_connection_failure(socket, code);
        return NVX_OP_ERR;
    }

    NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: connection success", (void *)socket, s_fd(socket));
    if (s_update_local_endpoint(socket)) {
        s_connection_failure(socket, nvx_last_error_or_unknown_error());
        return NVX_OP_ERR;
    }
    /* Set before the subscription, so that the first event already finds the socket in its
       connected state. */
    socket->state = NVX_SOCKET_STATE_CONNECTED;
    if (s_socket_assign_to_event_loop(socket, loop)) {
        int code = nvx_last_error_or_unknown_error();
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: assignment to event loop %p failed with error %d",
            (void *)socket,
            s_fd(socket),
            (void *)loop,
            code);
        s_connection_failure(socket, code);
        return NVX_OP_ERR;
    }
    /* Called without a NULL test, so a connect has to be given a result callback. The socket may
       be gone when it returns. */
    socket->connect_result_callback(socket, NVX_ERROR_SUCCESS, socket->callback_user_data);
    return NVX_OP_SUCCESS;
}

/* Cuts the link in both directions. The task that later runs finds a NULL socket and only frees
   the arguments, and s_socket_close no longer finds arguments to detach. */
static void s_detach_connect_args(struct nvx_socket *socket, struct posix_connect_args *args) {
    args->socket = NULL;
    ((struct posix_socket_impl *)socket->impl)->connect_args = NULL;
}

/* Handles loop events while a connect is pending. It never frees the arguments, because the
   timeout task still holds them; it only detaches them once the outcome is known. */
static void s_socket_connect_event(
    struct nvx_event_loop *loop,
    struct nvx_io_handle *handle,
    int events,
    void *user_data) {
    (void)loop;
    struct posix_connect_args *args = user_data;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "fd=%d: connection activity handler triggered ", handle->data.fd);
    /* The connect was already settled or the socket closed, so this late event has nothing left to
       act on. */
    if (args->socket == NULL) {
        return;
    }
    struct nvx_socket *socket = args->socket;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: has not timed out yet proceeding with connection.", (void *)socket, s_fd(socket));
    bool ready = events & (NVX_IO_EVENT_TYPE_READABLE | NVX_IO_EVENT_TYPE_WRITABLE);
    bool failed = events & (NVX_IO_EVENT_TYPE_CLOSED | NVX_IO_EVENT_TYPE_REMOTE_HANG_UP | NVX_IO_EVENT_TYPE_ERROR);
    /* A plain ready event goes on to the SO_ERROR check in s_on_connection_success. Writable
       together with a hang-up or error flag counts as a failure and takes the path below. */
    if (ready && !failed) {
        s_detach_connect_args(socket, args);
        s_on_connection_success(socket);
        return;
    }
    /* Reading SO_ERROR also clears it in the kernel, so the value has to be kept from this single
       call. */
    int error = s_socket_get_error(socket);
    /* Leaves both the subscription and the arguments in place, so a later event or the timeout can
       still settle the connect. */
    if (error == NVX_IO_READ_WOULD_BLOCK) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: spurious event, waiting for another notification.",
            (void *)socket,
            s_fd(socket));
        return;
    }
    if (error == NVX_ERROR_SUCCESS) {
        /* Hung up without a pending error: the connection is gone all the same. */
        error = NVX_IO_SOCKET_CLOSED;
    }
    /* Detached before the failure callback, which may clean the socket up; the timeout task must
       not find it through the arguments later. */
    s_detach_connect_args(socket, args);
    /*
     * The failed socket leaves the loop: its subscription would otherwise outlive the connect
     * arguments (freed by the timeout task) and keep the socket from being closed off the loop.
     */
    struct posix_socket_impl *impl = socket->impl;
    if (impl->subscribed) {
        nvx_event_loop_unsubscribe_from_io_events(socket->event_loop, &socket->io_handle);
        impl->subscribed = false;
    }
    socket->event_loop = NULL;
    nvx_raise_error(error);
    s_connection_failure(socket, error);
}

/* Runs at the deadline of every connect that did not finish at once, including those that
   succeeded long before. Its constant duty is to free the arguments; it acts on the socket only if
   the connect is still pending. */
static void s_handle_socket_timeout(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    struct posix_connect_args *args = arg;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "task_id=%p: timeout task triggered, evaluating timeouts.", (void *)task);
    struct nvx_socket *socket = args->socket;
    if (socket != NULL) {
        NVX_LOGF_ERROR(NVX_LS_IO_SOCKET, "id=%p fd=%d: timed out, shutting down.", (void *)socket, s_fd(socket));
        socket->state = NVX_SOCKET_STATE_TIMEDOUT;
        struct posix_socket_impl *impl = socket->impl;
        int error_code = NVX_IO_SOCKET_TIMEOUT;
        if (impl->subscribed) {
            if (status == NVX_TASK_STATUS_CANCELED) {
                /* The loop is going away: its handle record cannot be released through a task any more. */
                nvx_event_loop_free_io_event_resources(socket->event_loop, &socket->io_handle);
                socket->io_handle.loop_record = NULL;
            } else {
                nvx_event_loop_unsubscribe_from_io_events(socket->event_loop, &socket->io_handle);
            }
        }
        if (status == NVX_TASK_STATUS_CANCELED) {
            /* A cancelled task means the loop is shutting down, not that time ran out, and the
               owner is told so. */
            error_code = NVX_IO_EVENT_LOOP_SHUTDOWN;
        }
        /* With the loop and the subscription flag cleared, s_socket_close neither hands the close
           to another thread nor unsubscribes a second time. */
        socket->event_loop = NULL;
        impl->subscribed = false;
        /* Must come before the close: s_socket_close would otherwise still see the arguments as
           belonging to a pending connect. */
        s_detach_connect_args(socket, args);
        nvx_raise_error(error_code);
        s_socket_close(socket);
        s_connection_failure(socket, error_code);
    }
    nvx_mem_release(args->allocator, args);
}

/* Delivers the result of a connect that succeeded at once, which is common for local and datagram
   sockets. Going through a task means the result callback runs from the loop and not inside the
   caller's connect call. */
static void s_run_connect_success(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct posix_connect_args *args = arg;
    struct nvx_socket *socket = args->socket;
    if (socket != NULL) {
        /* If the socket was closed between scheduling and now, the pointer tested above is already
           NULL and only the free below happens. */
        s_detach_connect_args(socket, args);
        if (status == NVX_TASK_STATUS_CANCELED) {
            nvx_raise_error(NVX_IO_SOCKET_CONNECT_ABORTED);
            socket->event_loop = NULL;
            s_connection_failure(socket, NVX_IO_SOCKET_CONNECT_ABORTED);
        } else {
            s_on_connection_success(socket);
        }
    }
    nvx_mem_release(args->allocator, args);
}

/* Starts a connect and returns before its outcome is known. Success here means the result callback
   will report the outcome later; an error return means nothing is pending and no task has been
   left behind. */
static int s_socket_connect(struct nvx_socket *socket, const struct nvx_socket_connect_options *options) {
    struct posix_socket_impl *impl = socket->impl;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p fd=%d: beginning connect.", (void *)socket, s_fd(socket));
    if (socket->event_loop) {
        return nvx_raise_error(NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED);
    }
    /* A stream must be fresh. A datagram socket may also have been bound first, since
       s_socket_bind leaves it in the connected-read state. */
    if (socket->options.type != NVX_SOCKET_DGRAM) {
        if (socket->state != NVX_SOCKET_STATE_INIT) {
            return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
        }
    } else if (socket->state != NVX_SOCKET_STATE_INIT && socket->state != NVX_SOCKET_STATE_CONNECTED_READ) {
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    NVX_FATAL_PRECONDITION(options != NULL && options->remote_endpoint != NULL && options->event_loop != NULL);
    const struct nvx_socket_endpoint *remote = options->remote_endpoint;
    /* Done before anything parses or logs the address as a C string. */
    if (!s_endpoint_address_terminated(remote)) {
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
    if (nvx_socket_validate_port_for_connect(remote->port, socket->options.domain)) {
        return NVX_OP_ERR;
    }
    struct sockaddr_storage address;
    socklen_t address_len = 0;
    if (s_build_address(socket, remote, &address, &address_len)) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: failed to parse address %s:%u.",
            (void *)socket,
            s_fd(socket),
            remote->address,
            remote->port);
        return NVX_OP_ERR;
    }

    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p fd=%d: connecting to endpoint %s:%u.",
        (void *)socket,
        s_fd(socket),
        remote->address,
        remote->port);
    struct posix_connect_args *args = nvx_mem_calloc(socket->allocator, 1, sizeof(struct posix_connect_args));
    if (!args) {
        return NVX_OP_ERR;
    }
    socket->state = NVX_SOCKET_STATE_CONNECTING;
    socket->remote_endpoint = *remote;
    /* Stored before connect() so that the callback is in place when a task or event on the loop
       looks for it. */
    socket->connect_result_callback = options->on_connection_result;
    socket->callback_user_data = options->user_data;

    args->socket = socket;
    args->allocator = socket->allocator;
    /* The timeout handler is the default; if connect() succeeds at once, the same task is
       initialised again with the success handler, so one record serves either case. */
    nvx_task_init(&args->task, s_handle_socket_timeout, args, "NVXSocketConnectTimeout");
    impl->connect_args = args;

    int result = connect(s_fd(socket), (struct sockaddr *)&address, address_len);
    /* Taken right after the call, because the branches below log before they use it. */
    int error = errno;
    socket->event_loop = options->event_loop;
    if (result == 0) {
        NVX_LOGF_INFO(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: connected immediately, not scheduling timeout.",
            (void *)socket,
            s_fd(socket));
        nvx_task_init(&args->task, s_run_connect_success, args, "NVXSocketConnectSuccess");
        /* After scheduling, the task owns the arguments, and the loop may run it before this
           function returns. */
        nvx_event_loop_schedule_task_now(options->event_loop, &args->task);
        return NVX_OP_SUCCESS;
    }
    /* The usual result for a non-blocking TCP connect. The socket becomes writable when the
       handshake ends, which is why only that event is asked for below. */
    if (error == EINPROGRESS || error == EALREADY) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: connection pending waiting on event-loop notification or timeout.",
            (void *)socket,
            s_fd(socket));
        /*
         * Everything the timeout needs is read now: once subscribed, the loop may finish the connect
         * and its callback may clean the socket up before this call returns.
         */
        int fd = s_fd(socket);
        struct nvx_event_loop *loop = options->event_loop;
        uint64_t now = 0;
        nvx_event_loop_current_clock_time(loop, &now);
        /* The cast comes before the multiplication so that it is done in 64 bits: 5000 ms gives
           5000000000 ns, which does not fit in 32. */
        uint64_t timeout_ns = (uint64_t)socket->options.connect_timeout_ms * 1000000ull;
        /* Clamps instead of wrapping. If now were within timeout_ns of the maximum, a plain sum
           would give a small number, and the connect would time out at once. */
        uint64_t deadline = now > UINT64_MAX - timeout_ns ? UINT64_MAX : now + timeout_ns;
        /* Set before subscribing, because the event handler can run on the loop thread before the
           call returns and uses this flag to decide whether to unsubscribe. */
        impl->subscribed = true;
        if (nvx_event_loop_subscribe_to_io_events(
                loop, &socket->io_handle, NVX_IO_EVENT_TYPE_WRITABLE, s_socket_connect_event, args)) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET,
                "id=%p fd=%d: failed to register with event-loop %p.",
                (void *)socket,
                fd,
                (void *)loop);
            /* No event was registered and no task scheduled, so the arguments still belong to this
               function and are freed here. */
            impl->subscribed = false;
            socket->event_loop = NULL;
            impl->connect_args = NULL;
            nvx_mem_release(args->allocator, args);
            return NVX_OP_ERR;
        }
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: scheduling timeout task for %llu.",
            (void *)socket,
            fd,
            (unsigned long long)deadline);
        /* Scheduled last, yet the arguments are still valid: the connect event only detaches them,
           and freeing is left to this task. If the connect has already ended, the task later finds
           no socket and just frees them. */
        nvx_event_loop_schedule_task_future(loop, &args->task, deadline);
        return NVX_OP_SUCCESS;
    }

    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: connect failed with error code %d.", (void *)socket, s_fd(socket), error);
    /* An immediate refusal, such as no route to the host, is reported through the return value
       alone; the result callback is not called. */
    s_raise_errno(error);
    socket->event_loop = NULL;
    impl->subscribed = false;
    impl->connect_args = NULL;
    nvx_mem_release(args->allocator, args);
    return NVX_OP_ERR;
}

/* Gives the socket its local address. Being called in the wrong state leaves that state untouched,
   while every later failure moves the socket to the error state. */
static int s_socket_bind(struct nvx_socket *socket, const struct nvx_socket_bind_options *options) {
    if (socket->state != NVX_SOCKET_STATE_INIT) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: invalid state for bind operation.", (void *)socket, s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    NVX_FATAL_PRECONDITION(options != NULL && options->local_endpoint != NULL);
    const struct nvx_socket_endpoint *local = options->local_endpoint;
    if (!s_endpoint_address_terminated(local)) {
        nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
        goto error;
    }
    if (nvx_socket_validate_port_for_bind(local->port, socket->options.domain)) {
        goto error;
    }
    NVX_LOGF_INFO(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: binding to %s:%u.", (void *)socket, s_fd(socket), local->address, local->port);
    struct sockaddr_storage address;
    socklen_t address_len = 0;
    if (s_build_address(socket, local, &address, &address_len)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: failed to parse address %s:%u.",
            (void *)socket,
            s_fd(socket),
            local->address,
            local->port);
        goto error;
    }
    if (bind(s_fd(socket), (struct sockaddr *)&address, address_len) != 0) {
        int error = errno;
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: bind failed with error code %d", (void *)socket, s_fd(socket), error);
        s_raise_errno(error);
        goto error;
    }
    /* Replaces the requested endpoint by the one the kernel assigned, so that port 0 does not
       remain as the recorded port. */
    if (s_update_local_endpoint(socket)) {
        goto error;
    }
    /* A stream still has to listen before it is useful. A datagram socket can receive as soon as
       it is bound, so it goes straight to the state that allows reading and a later connect. */
    socket->state =
        socket->options.type == NVX_SOCKET_STREAM ? NVX_SOCKET_STATE_BOUND : NVX_SOCKET_STATE_CONNECTED_READ;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p fd=%d: successfully bound to %s:%u",
        (void *)socket,
        s_fd(socket),
        socket->local_endpoint.address,
        socket->local_endpoint.port);
    return NVX_OP_SUCCESS;

error:
    socket->state = NVX_SOCKET_STATE_ERROR;
    return NVX_OP_ERR;
}

/* Only a bound stream gets here, because datagram sockets leave bind in another state. No event
   loop is involved yet; connections wait in the kernel's backlog until accepting starts. */
static int s_socket_listen(struct nvx_socket *socket, int backlog_size) {
    if (socket->state != NVX_SOCKET_STATE_BOUND) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: invalid state for listen operation. You must call bind first.",
            (void *)socket,
            s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    if (listen(s_fd(socket), backlog_size) != 0) {
        int error = errno;
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: listen failed with error code %d", (void *)socket, s_fd(socket), error);
        socket->state = NVX_SOCKET_STATE_ERROR;
        return s_raise_errno(error);
    }
    NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: successfully listening", (void *)socket, s_fd(socket));
    socket->state = NVX_SOCKET_STATE_LISTENING;
    return NVX_OP_SUCCESS;
}

/* Carries the accept-started notice to the loop. It is separate from the connect arguments and
   freed by its own task. */
struct accept_start_args {
    struct nvx_task task;
    struct nvx_allocator *allocator;
    struct nvx_socket *socket;
    nvx_socket_on_accept_started_fn *on_accept_start;
    void *user_data;
};

static void s_accept_start_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct accept_start_args *args = arg;
    /* When the loop cancels the task, the notice is skipped but the arguments are still freed. */
    if (status == NVX_TASK_STATUS_RUN_READY && args->on_accept_start) {
        args->on_accept_start(args->socket, NVX_ERROR_SUCCESS, args->user_data);
    }
    nvx_mem_release(args->allocator, args);
}

/* Accepts connections until the kernel has none left, wrapping each one in a new socket for the
   owner. One event may stand for several waiting connections, hence the loop. */
static void s_socket_accept_event(
    struct nvx_event_loop *loop,
    struct nvx_io_handle *handle,
    int events,
    void *user_data) {
    (void)loop;
    (void)handle;
    struct nvx_socket *socket = user_data;
    struct posix_socket_impl *impl = socket->impl;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p fd=%d: listening event received", (void *)socket, s_fd(socket));
    if (!(events & NVX_IO_EVENT_TYPE_READABLE) || !impl->accepting) {
        return;
    }
    /* Tested again for each connection, since the accept callback may have stopped the accepting. */
    while (impl->accepting) {
        struct sockaddr_storage peer;
        memset(&peer, 0, sizeof(peer));
        socklen_t peer_len = sizeof(peer);
        /* On Linux an accepted descriptor does not inherit the listener's non-blocking flag, so
           both flags are requested here, in one step with the accept. */
        int fd = accept4(s_fd(socket), (struct sockaddr *)&peer, &peer_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                /* The backlog is empty, which is the normal way out; the next readable event
                   resumes the work. */
                break;
            }
            int code = nvx_socket_error_from_errno(error);
            nvx_raise_error(code);
            s_connection_failure(socket, code);
            break;
        }
        NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p fd=%d: incoming connection", (void *)socket, s_fd(socket));

        /* Ownership passes to the accept callback together with the descriptor inside it. Until
           then each failure path must release both. */
        struct nvx_socket *new_socket = nvx_mem_acquire(socket->allocator, sizeof(struct nvx_socket));
        if (!new_socket) {
            close(fd);
            /* This connection is lost, but the listener keeps its state and goes on with the next
               one. */
            s_report_error(socket, nvx_last_error_or_unknown_error());
            continue;
        }
        if (s_socket_init(new_socket, socket->allocator, &socket->options, fd)) {
            /* s_socket_init does not close a descriptor it was given, so it has to be done here. */
            close(fd);
            nvx_mem_release(socket->allocator, new_socket);
            s_report_error(socket, nvx_last_error_or_unknown_error());
            continue;
        }
        new_socket->local_endpoint = socket->local_endpoint;
        /* Connected but not on a loop yet. The new owner must assign it to one before reading or
           writing, as both check for the loop's thread. */
        new_socket->state = NVX_SOCKET_STATE_CONNECTED;
        if (peer.ss_family == AF_UNIX) {
            /* Connecting local sockets usually have no name of their own, so the listener's path
               stands in for the peer's address, with port 0. */
            new_socket->remote_endpoint = socket->local_endpoint;
            new_socket->remote_endpoint.port = 0;
            new_socket->options.domain = NVX_SOCKET_LOCAL;
        } else {
            bool v6 = peer.ss_family == AF_INET6;
            const void *raw = v6 ? (const void *)&((struct sockaddr_in6 *)&peer)->sin6_addr
                                 : (const void *)&((struct sockaddr_in *)&peer)->sin_addr;
            /* Failure here only costs the address text. The connection itself works, so it is
               still handed over. */
            if (inet_ntop(peer.ss_family, raw, new_socket->remote_endpoint.address, NVX_ADDRESS_MAX_LEN) == NULL) {
                NVX_LOGF_WARN(
                    NVX_LS_IO_SOCKET, "id=%p fd=%d:. Failed to determine remote address.", (void *)socket, s_fd(socket));
            }
            new_socket->remote_endpoint.port = v6 ? ntohs(((struct sockaddr_in6 *)&peer)->sin6_port)
                                                  : ntohs(((struct sockaddr_in *)&peer)->sin_port);
            /* Taken from the peer's address family rather than from the listener's options. */
            new_socket->options.domain = v6 ? NVX_SOCKET_IPV6 : NVX_SOCKET_IPV4;
        }
        NVX_LOGF_INFO(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: connected to %s:%d, incoming fd %d",
            (void *)new_socket,
            s_fd(new_socket),
            new_socket->remote_endpoint.address,
            (int)new_socket->remote_endpoint.port,
            fd);

        /* Lives on this stack frame, so it stays readable even if the callback frees the listener
           and its private record. */
        bool closed = false;
        impl->closed_marker = &closed;
        socket->accept_result_fn(socket, NVX_ERROR_SUCCESS, new_socket, socket->callback_user_data);
        if (closed) {
            /* The listener was closed inside the callback: nothing of it may be touched any more. */
            return;
        }
        /* Removed before the variable goes out of scope, so that a later close does not write to a
           dead stack slot. */
        impl->closed_marker = NULL;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET,
        "id=%p fd=%d: finished processing incoming connections, waiting on event-loop notification",
        (void *)socket,
        s_fd(socket));
}

/* Registers a listening socket for readable events and announces the start through a separate
   task. It returns before any connection is reported by it directly; those arrive on the loop's
   thread. */
static int s_socket_start_accept(
    struct nvx_socket *socket,
    struct nvx_event_loop *accept_loop,
    struct nvx_socket_listener_options options) {
    NVX_FATAL_PRECONDITION(accept_loop != NULL && options.on_accept_result != NULL);
    struct posix_socket_impl *impl = socket->impl;
    if (socket->event_loop) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: is already assigned to event-loop %p.",
            (void *)socket,
            s_fd(socket),
            (void *)socket->event_loop);
        return nvx_raise_error(NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED);
    }
    if (socket->state != NVX_SOCKET_STATE_LISTENING) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: invalid state for start_accept operation. You must call listen first.",
            (void *)socket,
            s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    socket->accept_result_fn = options.on_accept_result;
    socket->callback_user_data = options.on_accept_result_user_data;
    /* Makes s_report_error choose the accept callback for this socket. */
    socket->connect_result_callback = NULL;
    /*
     * Prepared first: once subscribed, the loop may accept and its callback may close and free the
     * socket before this call returns, so nothing of the socket is read after the subscription.
     */
    struct nvx_allocator *allocator = socket->allocator;
    struct accept_start_args *args = nvx_mem_calloc(allocator, 1, sizeof(struct accept_start_args));
    if (!args) {
        return NVX_OP_ERR;
    }
    args->allocator = allocator;
    args->socket = socket;
    args->on_accept_start = options.on_accept_start;
    args->user_data = options.on_accept_start_user_data;
    nvx_task_init(&args->task, s_accept_start_task, args, "SocketOnAcceptStartResultTask");
    socket->event_loop = accept_loop;
    /* Both flags are set ahead of the subscription, because the handler ignores events while
       accepting is false and may run before the call below returns. */
    impl->subscribed = true;
    impl->accepting = true;
    if (nvx_event_loop_subscribe_to_io_events(
            accept_loop, &socket->io_handle, NVX_IO_EVENT_TYPE_READABLE, s_socket_accept_event, socket)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: failed to subscribe to event-loop %p.",
            (void *)socket,
            s_fd(socket),
            (void *)accept_loop);
        /* Puts everything back, so the socket is still listening without a loop and starting can
           be tried again. */
        impl->subscribed = false;
        impl->accepting = false;
        socket->event_loop = NULL;
        nvx_mem_release(allocator, args);
        return NVX_OP_ERR;
    }
    /* Uses the parameter and the prepared arguments rather than the socket, which the loop may
       already have released. */
    nvx_event_loop_schedule_task_now(accept_loop, &args->task);
    return NVX_OP_SUCCESS;
}

/* Runs close or stop-accept on the socket's loop while another thread waits for it. */
struct blocking_socket_request {
    /* Embedded in a record on the waiting thread's stack, so no allocation can fail on the way to
       a close. */
    struct nvx_task task;
    struct nvx_mutex mutex;
    struct nvx_condition_variable condition;
    struct nvx_socket *socket;
    /* Either s_socket_close or s_socket_stop_accept. Run on the loop's thread, the same function
       finds itself on the right thread and does the work directly. */
    int (*operation)(struct nvx_socket *socket);
    int error_code;
    int result;
    bool done;
};

/* Ignores the status on purpose of the wait: the operation runs and done is set even for a
   cancelled task, as the other thread would otherwise block forever. */
static void s_blocking_request_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct blocking_socket_request *request = arg;
    int result = request->operation(request->socket);
    /* Fetched on the thread where the operation failed, then carried in the request to the thread
       that waits. */
    int error = result ? nvx_last_error_or_unknown_error() : 0;
    nvx_mutex_lock(&request->mutex);
    request->result = result;
    request->error_code = error;
    request->done = true;
    /* Notified while the mutex is held, so the waiter cannot wake and destroy the condition
       variable before this call has finished with it. */
    nvx_condition_variable_notify_all(&request->condition);
    nvx_mutex_unlock(&request->mutex);
}

static bool s_blocking_request_done(void *arg) {
    return ((struct blocking_socket_request *)arg)->done;
}

/* Schedules the operation on the socket's loop and blocks until it has run. It must not be called
   on the loop's own thread, which would wait for a task that only it can run; both callers check
   this first. */
static int s_run_blocking_on_loop(struct nvx_socket *socket, int (*operation)(struct nvx_socket *socket)) {
    struct blocking_socket_request request;
    memset(&request, 0, sizeof(request));
    nvx_mutex_init(&request.mutex);
    nvx_condition_variable_init(&request.condition);
    request.socket = socket;
    request.operation = operation;
    nvx_task_init(&request.task, s_blocking_request_task, &request, "SocketBlockingCloseTask");
    nvx_mutex_lock(&request.mutex);
    nvx_event_loop_schedule_task_now(socket->event_loop, &request.task);
    /* The predicate covers early and spurious wake-ups: the request leaves this stack frame only
       after done has been seen under the mutex. */
    nvx_condition_variable_wait_pred(&request.condition, &request.mutex, s_blocking_request_done, &request);
    nvx_mutex_unlock(&request.mutex);
    nvx_condition_variable_clean_up(&request.condition);
    nvx_mutex_clean_up(&request.mutex);
    if (request.result) {
        /* Raised again here so that the caller finds the error on its own thread. */
        return nvx_raise_error(request.error_code);
    }
    return NVX_OP_SUCCESS;
}

/* Ends accepting but keeps the descriptor open and the state at listening. With the loop cleared,
   s_socket_start_accept can be used again, also with a different loop. */
static int s_socket_stop_accept(struct nvx_socket *socket) {
    struct posix_socket_impl *impl = socket->impl;
    if (socket->state != NVX_SOCKET_STATE_LISTENING) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: is not in a listening state, can't stop_accept.",
            (void *)socket,
            s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: stopping accepting new connections", (void *)socket, s_fd(socket));
    /* Subscriptions are changed on the loop's thread, so any other thread hands the work over and
       waits for it. */
    if (socket->event_loop && !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        NVX_LOGF_INFO(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: stopping accepting new connections from a different thread than the socket is running from. "
            "Blocking until it shuts down.",
            (void *)socket,
            s_fd(socket));
        int result = s_run_blocking_on_loop(socket, s_socket_stop_accept);
        NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: stop accept task finished running.", (void *)socket, s_fd(socket));
        return result;
    }
    int result = NVX_OP_SUCCESS;
    /* When nothing is subscribed, for instance on a second call, there is nothing to undo and the
       call succeeds. */
    if (impl->subscribed) {
        result = nvx_event_loop_unsubscribe_from_io_events(socket->event_loop, &socket->io_handle);
        impl->subscribed = false;
        impl->accepting = false;
        socket->event_loop = NULL;
    }
    return result;
}

/* The impl's allocator: a callback may have cleaned the socket record up. */
static void s_complete_write_request(
    struct nvx_socket *socket,
    struct posix_socket_impl *impl,
    struct posix_write_request *request,
    int error_code) {
    /* The byte count is what was sent before the outcome: of 1000 requested bytes with 600
       remaining, the callback receives 400. The request is freed after the callback, and whoever
       calls this must already have unlinked it from its queue. */
    if (request->written_fn) {
        request->written_fn(
            socket, error_code, request->requested_len - request->remaining.len, request->write_user_data);
    }
    nvx_mem_release(impl->allocator, request);
}

/* Shuts the descriptor and settles everything that still depends on it, in a fixed order: leave
   the loop, detach a pending connect, close, complete the writes, and report the close last. The
   private record stays until clean up. */
static int s_socket_close(struct nvx_socket *socket) {
    struct posix_socket_impl *impl = socket->impl;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p fd=%d: closing", (void *)socket, s_fd(socket));
    /* Kept because the field may be cleared below, while cancelling the written task still needs
       the loop. */
    struct nvx_event_loop *loop = socket->event_loop;
    if (socket->event_loop && !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        /* Only listeners may be closed from another thread. A connected socket has to be closed on
           its loop, since its callbacks and queues are used there without locks. */
        if (socket->state != NVX_SOCKET_STATE_LISTENING) {
            return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
        }
        NVX_LOGF_INFO(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: closing from a different thread than the socket is running from. Blocking until it closes "
            "down.",
            (void *)socket,
            s_fd(socket));
        /* The close on the loop reports close-complete itself: it is not reported a second time here. */
        int result = s_run_blocking_on_loop(socket, s_socket_close);
        NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: close task completed.", (void *)socket, s_fd(socket));
        return result;
    }

    if (impl->subscribed) {
        if (socket->state & NVX_SOCKET_STATE_LISTENING) {
            /* Goes through stop-accept so that the accepting flag is cleared too, which ends a
               running accept loop. */
            s_socket_stop_accept(socket);
        } else if (nvx_event_loop_unsubscribe_from_io_events(socket->event_loop, &socket->io_handle)) {
            return NVX_OP_ERR;
        }
        impl->subscribed = false;
        socket->event_loop = NULL;
    }
    if (impl->closed_marker) {
        *impl->closed_marker = true;
    }
    /* The pending timeout or success task keeps its arguments but loses the socket, so it will do
       no more than free them. */
    if (impl->connect_args) {
        s_detach_connect_args(socket, impl->connect_args);
    }

    if (s_fd(socket) >= 0) {
        close(s_fd(socket));
        /* Marks the socket closed before any write callback runs. This also keeps the number from
           being closed again after the system has reused it for another file. */
        socket->io_handle.data.fd = -1;
        socket->state = NVX_SOCKET_STATE_CLOSED;
        if (impl->written_task_pending) {
            impl->written_task_pending = false;
            /* The queues are emptied right here, so the task must not run later against a socket
               that may be gone by then. The flag is cleared first to let the state match. */
            nvx_event_loop_cancel_task(loop, &impl->written_task);
        }
        /* Finished writes first, then the ones that never went out, each in queue order. */
        while (!nvx_linked_list_empty(&impl->written_queue)) {
            struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&impl->written_queue);
            struct posix_write_request *request = NVX_CONTAINER_OF(node, struct posix_write_request, node);
            s_complete_write_request(socket, impl, request, request->error_code);
        }
        while (!nvx_linked_list_empty(&impl->write_queue)) {
            struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&impl->write_queue);
            struct posix_write_request *request = NVX_CONTAINER_OF(node, struct posix_write_request, node);
            /* These requests may have been partly sent; the callback sees how much from its byte
               count. */
            s_complete_write_request(socket, impl, request, NVX_IO_SOCKET_CLOSED);
        }
    }
    if (impl->on_close_complete) {
        impl->on_close_complete(impl->close_user_data);
    }
    return NVX_OP_SUCCESS;
}

/* Closes one direction of the connection while the descriptor stays open. Any direction other than
   read is treated as write. */
static int s_socket_shutdown_dir(struct nvx_socket *socket, enum nvx_channel_direction dir) {
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: shutting down in direction %d", (void *)socket, s_fd(socket), (int)dir);
    int how = dir == NVX_CHANNEL_DIR_READ ? SHUT_RD : SHUT_WR;
    if (shutdown(s_fd(socket), how) != 0) {
        return s_raise_errno(errno);
    }
    /* Drops only the bit for this direction, which s_socket_read and s_socket_write test. After a
       write shutdown a connected socket can still read. On a failed shutdown the state is left
       alone. */
    socket->state &= dir == NVX_CHANNEL_DIR_READ ? ~NVX_SOCKET_STATE_CONNECTED_READ : ~NVX_SOCKET_STATE_CONNECTED_WRITE;
    return NVX_OP_SUCCESS;
}

static int s_process_socket_write_requests(struct nvx_socket *socket, struct posix_write_request *parent_request);

static void s_socket_io_event(struct nvx_event_loop *loop, struct nvx_io_handle *handle, int events, void *user_data) {
    (void)loop;
    (void)handle;
    struct nvx_socket *socket = user_data;
    struct posix_socket_impl *impl = socket->impl;
    /* A callback may close and clean the socket up: the impl record stays until this returns. */
    s_impl_acquire(impl);
    /* The flag is read from the private record and not from the socket, because it is tested again
       below after callbacks that may have wiped the socket. Readable comes first, so waiting data
       can be taken before a hang-up is reported. */
    if ((events & NVX_IO_EVENT_TYPE_READABLE) && impl->subscribed) {
        NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: is readable", (void *)socket, s_fd(socket));
        if (socket->readable_fn) {
            socket->readable_fn(socket, NVX_ERROR_SUCCESS, socket->readable_user_data);
        }
    }
    if ((events & NVX_IO_EVENT_TYPE_WRITABLE) && impl->subscribed) {
        NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: is writable", (void *)socket, s_fd(socket));
        /* NULL means that no caller is waiting for a result: every failed write is then reported
           through its own callback. */
        s_process_socket_write_requests(socket, NULL);
    }
    /* Hang-up takes precedence over the error flag, so a single event reports one of them at most.
       Both reach the owner through the readable callback with a non-zero code. */
    if ((events & (NVX_IO_EVENT_TYPE_REMOTE_HANG_UP | NVX_IO_EVENT_TYPE_CLOSED)) && impl->subscribed) {
        nvx_raise_error(NVX_IO_SOCKET_CLOSED);
        NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: closed remotely", (void *)socket, s_fd(socket));
        if (socket->readable_fn) {
            socket->readable_fn(socket, NVX_IO_SOCKET_CLOSED, socket->readable_user_data);
        }
    } else if ((events & NVX_IO_EVENT_TYPE_ERROR) && impl->subscribed) {
        int error = s_socket_get_error(socket);
        nvx_raise_error(error);
        NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: error event occurred", (void *)socket, s_fd(socket));
        if (socket->readable_fn) {
            socket->readable_fn(socket, error, socket->readable_user_data);
        }
    }
    /* If a callback cleaned the socket up, this drops the last reference and frees the record: the
       count goes from 2 to 1 in the clean up and to 0 here. */
    s_impl_release(impl);
}

/* Puts a connected socket on a loop for good; it is used by the connect path and by owners of
   accepted sockets. Moving to another loop is refused as long as one is set. */
static int s_socket_assign_to_event_loop(struct nvx_socket *socket, struct nvx_event_loop *event_loop) {
    struct posix_socket_impl *impl = socket->impl;
    if (socket->event_loop) {
        return nvx_raise_error(NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: assigning to event loop %p", (void *)socket, s_fd(socket), (void *)event_loop);
    socket->event_loop = event_loop;
    /* Set early for the same reason as in connect: s_socket_io_event drops events while this is
       false, and one could arrive during the call. */
    impl->subscribed = true;
    if (nvx_event_loop_subscribe_to_io_events(
            event_loop,
            &socket->io_handle,
            NVX_IO_EVENT_TYPE_READABLE | NVX_IO_EVENT_TYPE_WRITABLE,
            s_socket_io_event,
            socket)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: assigning to event loop %p failed with error %d",
            (void *)socket,
            s_fd(socket),
            (void *)event_loop,
            nvx_last_error());
        impl->subscribed = false;
        socket->event_loop = NULL;
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Stores the callback and nothing more, since the loop subscription was already made when the
   socket was assigned. Until a callback is stored, readable and closed events are dropped by
   s_socket_io_event. */
static int s_socket_subscribe_to_readable_events(
    struct nvx_socket *socket,
    nvx_socket_on_readable_fn *on_readable,
    void *user_data) {
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: subscribing to readable events", (void *)socket, s_fd(socket));
    if (!(socket->state & NVX_SOCKET_STATE_CONNECTED_READ)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: can't subscribe to readable events since the socket is not connected",
            (void *)socket,
            s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_NOT_CONNECTED);
    }
    /* One reader per socket; a second would silently replace the first and take its data. */
    if (socket->readable_fn) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: can't subscribe to readable events since it is already subscribed",
            (void *)socket,
            s_fd(socket));
        return nvx_raise_error(NVX_ERROR_IO_ALREADY_SUBSCRIBED);
    }
    NVX_FATAL_PRECONDITION(on_readable != NULL);
    socket->readable_fn = on_readable;
    socket->readable_user_data = user_data;
    return NVX_OP_SUCCESS;
}

/* Appends at most the free space of the buffer and reports the count separately. Having no data
   yet and having reached the end are both returned as errors, with different codes. */
static int s_socket_read(struct nvx_socket *socket, struct nvx_byte_buf *buffer, size_t *amount_read) {
    NVX_FATAL_PRECONDITION(amount_read != NULL);
    *amount_read = 0;
    /* A socket without a loop is refused too, so an accepted socket must be assigned first. */
    if (socket->event_loop == NULL || !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: cannot read from a different thread than event loop %p",
            (void *)socket,
            s_fd(socket),
            (void *)socket->event_loop);
        return nvx_raise_error(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
    }
    if (!(socket->state & NVX_SOCKET_STATE_CONNECTED_READ)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: cannot read because it is not connected", (void *)socket, s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_NOT_CONNECTED);
    }
    /* With a capacity of 4096 and 1000 bytes used, up to 3096 are read; if 500 arrive, amount_read
       is 500 and the length becomes 1500. */
    size_t space = buffer->capacity - buffer->len;
    if (space == 0) {
        /* A full buffer is not the end of the stream. */
        return NVX_OP_SUCCESS;
    }
    ssize_t read_val = read(s_fd(socket), buffer->buffer + buffer->len, space);
    int error = errno;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: read of %d", (void *)socket, s_fd(socket), (int)read_val);
    if (read_val > 0) {
        *amount_read = (size_t)read_val;
        buffer->len += (size_t)read_val;
        return NVX_OP_SUCCESS;
    }
    /* With a non-zero space, a result of zero from a stream means the peer has finished sending. */
    if (read_val == 0) {
        NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: zero read, socket is closed", (void *)socket, s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_CLOSED);
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
        NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: read would block", (void *)socket, s_fd(socket));
        /* Tells the caller to wait for the next readable callback; the connection is unaffected. */
        return nvx_raise_error(NVX_IO_READ_WOULD_BLOCK);
    }
    if (error == EPIPE || error == ECONNRESET) {
        NVX_LOGF_INFO(NVX_LS_IO_SOCKET, "id=%p fd=%d: socket is closed.", (void *)socket, s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_CLOSED);
    }
    if (error == ETIMEDOUT) {
        NVX_LOGF_ERROR(NVX_LS_IO_SOCKET, "id=%p fd=%d: socket timed out.", (void *)socket, s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_TIMEOUT);
    }
    NVX_LOGF_ERROR(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: read failed with error: %s", (void *)socket, s_fd(socket), strerror(error));
    return s_raise_errno(error);
}

/* Completions are put off to a task so that a write callback does not run inside the write call
   that caused it. Several writes finished before the task runs share that one task. */
static void s_schedule_written_task(struct nvx_socket *socket) {
    struct posix_socket_impl *impl = socket->impl;
    if (!impl->written_task_pending) {
        impl->written_task_pending = true;
        nvx_task_init(&impl->written_task, s_written_task, socket, "socket_written_task");
        nvx_event_loop_schedule_task_now(socket->event_loop, &impl->written_task);
    }
}

/* Sends from the front of the queue until it is empty, the kernel accepts no more, or an error
   occurs. parent_request is the write just added by s_socket_write, or NULL from the event loop;
   it decides who hears about a failure. */
static int s_process_socket_write_requests(struct nvx_socket *socket, struct posix_write_request *parent_request) {
    struct posix_socket_impl *impl = socket->impl;
    if (parent_request) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: processing write requests, called from nvx_socket_write",
            (void *)socket,
            s_fd(socket));
    } else {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: processing write requests, invoked by the event-loop",
            (void *)socket,
            s_fd(socket));
    }
    bool purge = false;
    int purge_error = 0;
    bool parent_failed = false;
    bool moved = false;
    while (!nvx_linked_list_empty(&impl->write_queue)) {
        struct nvx_linked_list_node *node = nvx_linked_list_front(&impl->write_queue);
        struct posix_write_request *request = NVX_CONTAINER_OF(node, struct posix_write_request, node);
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: dequeued write request of size %llu, remaining to write %llu",
            (void *)socket,
            s_fd(socket),
            (unsigned long long)request->requested_len,
            (unsigned long long)request->remaining.len);
        /* Never SIGPIPE: a peer that has gone away gives EPIPE here, not the end of the process. */
        ssize_t written = send(s_fd(socket), request->remaining.ptr, request->remaining.len, MSG_NOSIGNAL);
        int error = errno;
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: send written size %d", (void *)socket, s_fd(socket), (int)written);
        if (written < 0) {
            if (error == EAGAIN || error == EWOULDBLOCK) {
                NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: returned would block", (void *)socket, s_fd(socket));
                /* The request stays at the front with its remaining part, and the next writable
                   event picks it up from there. The write call still returns success. */
                break;
            }
            if (error == EPIPE) {
                NVX_LOGF_DEBUG(
                    NVX_LS_IO_SOCKET, "id=%p fd=%d: already closed before write", (void *)socket, s_fd(socket));
                purge_error = NVX_IO_SOCKET_CLOSED;
            } else {
                NVX_LOGF_DEBUG(
                    NVX_LS_IO_SOCKET,
                    "id=%p fd=%d: write error with error code %d",
                    (void *)socket,
                    s_fd(socket),
                    error);
                purge_error = nvx_socket_error_from_errno(error);
            }
            /* An error on one write ends them all: the queued ones behind it would go to the same
               broken connection. */
            purge = true;
            break;
        }
        /* A send may take only part: of 10000 bytes, 4096 accepted leaves 5904, and the loop tries
           the same request again. An empty write on a stream sends 0 bytes and completes on this
           first pass. */
        nvx_byte_cursor_advance(&request->remaining, (size_t)written);
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: remaining write request to write %llu",
            (void *)socket,
            s_fd(socket),
            (unsigned long long)request->remaining.len);
        if (request->remaining.len == 0) {
            NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p fd=%d: write request completed", (void *)socket, s_fd(socket));
            nvx_linked_list_remove(node);
            request->error_code = 0;
            nvx_linked_list_push_back(&impl->written_queue, node);
            moved = true;
        }
    }

    if (purge) {
        nvx_raise_error(purge_error);
        /* Say A was waiting and B is the caller's new write when A fails: A moves to the written
           queue and gets the error in its callback, while B is freed and its error is returned
           directly. */
        while (!nvx_linked_list_empty(&impl->write_queue)) {
            struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&impl->write_queue);
            struct posix_write_request *request = NVX_CONTAINER_OF(node, struct posix_write_request, node);
            if (request == parent_request) {
                /* The caller's own write fails with the error; it gets no completion. */
                parent_failed = true;
                nvx_mem_release(socket->allocator, request);
                continue;
            }
            request->error_code = purge_error;
            nvx_linked_list_push_back(&impl->written_queue, node);
            moved = true;
        }
    }
    /* Scheduled once after both loops, when the queues have reached their final form for this
       call. */
    if (moved) {
        s_schedule_written_task(socket);
    }
    /* Failures of older writes alone do not make the call fail, since their callbacks report them. */
    if (parent_failed) {
        return nvx_raise_error(purge_error);
    }
    return NVX_OP_SUCCESS;
}

/* Runs the callbacks of writes whose outcome is known. The status is ignored so that a cancelled
   task still delivers them and no request is left unanswered. */
static void s_written_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nvx_socket *socket = arg;
    struct posix_socket_impl *impl = socket->impl;
    /* Cleared before the callbacks, so that a write finishing inside one of them can schedule a
       new run. */
    impl->written_task_pending = false;
    s_impl_acquire(impl);
    if (!nvx_linked_list_empty(&impl->written_queue)) {
        /* Limits this run to what was queued at its start. With A and B queued, a write C made and
           finished in A's callback lands behind B and waits for the next run, so a callback that
           keeps writing cannot hold the loop forever. */
        struct nvx_linked_list_node *last = nvx_linked_list_back(&impl->written_queue);
        /* A callback may close the socket, which completes the rest of the queue itself. */
        while (!nvx_linked_list_empty(&impl->written_queue)) {
            struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&impl->written_queue);
            struct posix_write_request *request = NVX_CONTAINER_OF(node, struct posix_write_request, node);
            s_complete_write_request(socket, impl, request, request->error_code);
            if (node == last) {
                break;
            }
        }
    }
    s_impl_release(impl);
}

/* Queues the data behind earlier writes and tries to send right away. If this returns an error,
   the callback is not called for this write; on success the callback reports the outcome later. */
static int s_socket_write(
    struct nvx_socket *socket,
    const struct nvx_byte_cursor *cursor,
    nvx_socket_on_write_completed_fn *written_fn,
    void *user_data) {
    /* The queues have no lock, so they are used from the loop's thread only. */
    if (socket->event_loop == NULL || !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        return nvx_raise_error(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
    }
    if (!(socket->state & NVX_SOCKET_STATE_CONNECTED_WRITE)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p fd=%d: cannot write because it is not connected", (void *)socket, s_fd(socket));
        return nvx_raise_error(NVX_IO_SOCKET_NOT_CONNECTED);
    }
    struct posix_socket_impl *impl = socket->impl;
    struct posix_write_request *request = nvx_mem_calloc(socket->allocator, 1, sizeof(struct posix_write_request));
    if (!request) {
        return NVX_OP_ERR;
    }
    request->remaining = *cursor;
    request->written_fn = written_fn;
    request->write_user_data = user_data;
    request->requested_len = cursor->len;
    /* Even a write that could go out at once passes through the queue, which keeps the bytes
       behind those of earlier unfinished writes. */
    nvx_linked_list_push_back(&impl->write_queue, &request->node);
    return s_process_socket_write_requests(socket, request);
}

/* Returns a library code, not an errno, and does not raise it. Fetching SO_ERROR resets it, so a
   second call normally reports success. */
static int s_socket_get_error(struct nvx_socket *socket) {
    int connect_result = 0;
    socklen_t result_len = sizeof(connect_result);
    if (getsockopt(s_fd(socket), SOL_SOCKET, SO_ERROR, &connect_result, &result_len) < 0) {
        return nvx_socket_error_from_errno(errno);
    }
    if (connect_result) {
        return nvx_socket_error_from_errno(connect_result);
    }
    return NVX_ERROR_SUCCESS;
}

/* Relies on close and clean up writing -1; a descriptor of 0 counts as open. */
static bool s_socket_is_open(struct nvx_socket *socket) {
    return s_fd(socket) >= 0;
}

/* Replaces any earlier callback; NULL turns the notice off. It is kept in the private record,
   which outlasts the closing of the descriptor. */
static int s_set_close_callback(struct nvx_socket *socket, nvx_socket_on_shutdown_complete_fn *fn, void *user_data) {
    struct posix_socket_impl *impl = socket->impl;
    impl->on_close_complete = fn;
    impl->close_user_data = user_data;
    return NVX_OP_SUCCESS;
}

static int s_set_cleanup_callback(struct nvx_socket *socket, nvx_socket_on_shutdown_complete_fn *fn, void *user_data) {
    struct posix_socket_impl *impl = socket->impl;
    impl->on_cleanup_complete = fn;
    impl->cleanup_user_data = user_data;
    return NVX_OP_SUCCESS;
}

/* This implementation has no protocol to report, so it logs the call as an error and returns a
   zeroed buffer. */
static struct nvx_byte_buf s_socket_get_protocol_fn(const struct nvx_socket *socket) {
    NVX_LOGF_ERROR(
        NVX_LS_IO_SOCKET, "id=%p socket_get_protocol_fn should only be called on a socket using secitem.", (void *)socket);
    struct nvx_byte_buf empty;
    memset(&empty, 0, sizeof(empty));
    return empty;
}

static struct nvx_string *s_socket_get_server_name_fn(const struct nvx_socket *socket) {
    NVX_LOGF_ERROR(
        NVX_LS_IO_SOCKET,
        "id=%p socket_get_server_name_fn should only be called on a socket using secitem.",
        (void *)socket);
    /* As there is no name to give out, callers must be prepared for NULL. */
    return NULL;
}

/* Closes the socket if needed, drops its reference to the private record and wipes the socket. The
   memory of the socket record itself stays with the caller, who may free it afterwards. */
static void s_socket_clean_up(struct nvx_socket *socket) {
    struct posix_socket_impl *impl = socket->impl;
    /* The memset below clears this pointer, so cleaning up twice, or after a failed
       initialisation, does nothing. */
    if (impl == NULL) {
        return;
    }
    if (s_socket_is_open(socket)) {
        NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p fd=%d: is still open, closing...", (void *)socket, s_fd(socket));
        s_socket_close(socket);
    }
    /* Copied out first, because the release below may free the record that holds them. */
    nvx_socket_on_shutdown_complete_fn *on_cleanup_complete = impl->on_cleanup_complete;
    void *cleanup_user_data = impl->cleanup_user_data;
    /* A non-zero count means an event or task handler is further up the call stack; it frees the
       record when it returns. */
    if (nvx_ref_count_release(&impl->impl_refs) != 0) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: is still pending io letting it dangle and cleaning up later.",
            (void *)socket,
            s_fd(socket));
    }
    memset(socket, 0, sizeof(*socket));
    socket->io_handle.data.fd = -1;
    /* Comes last, when the socket is already wiped, so the callback may release the memory that
       held it. */
    if (on_cleanup_complete) {
        on_cleanup_complete(cleanup_user_data);
    }
}
