/*
 * The socket over connection and listener objects that deliver their events on the socket's
 * dispatch-queue loop. Each event posts a task to that loop, so the owner sees results, readable
 * notifications and write completions only inside the loop's iterations. Reads are
 * completion-style: one receive is kept outstanding and received data objects wait in a queue until
 * the owner reads. Close is graceful: the connection is cancelled once every write in flight has
 * completed.
 *
 * TLS inside the connection objects exists only in item-store mode, which is never on here: these
 * sockets carry plain TCP, UDP or local streams, and TLS is a channel handler above them.
 */
#include <nvx/io/socket.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/tls_channel_handler.h>

#include <platform/dispatch.h>
#include <platform/network.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>

#include "nw_socket_private.h"

/* Chooses which Network framework calls apply to os_handle. Sockets start as NWSM_CONNECTION
   because the record is zero-allocated; s_socket_listen_fn is what switches one to NWSM_LISTENER. */
enum nw_socket_mode {
    NWSM_CONNECTION = 0,
    NWSM_LISTENER = 1,
};

/* One received data object waiting for the owner, plus the place where the last read stopped
   inside it. A dispatch data object may consist of several memory regions, so the position is kept
   as a region plus an offset within that region. The node owns one retain on received_data,
   dropped when the object is fully read or when the socket is destroyed. */
struct read_queue_node {
    struct nvx_allocator *allocator;
    dispatch_data_t received_data;
    struct nvx_linked_list_node node;
    /* Bytes of the current region that have already been copied out. It goes back to 0 when a
       region is used up. */
    size_t offset_in_region;
    /* Offset of the region where reading resumes, measured from the start of the data object.
       Regions that begin before it are skipped by s_read_region. */
    size_t current_region_offset;
};

/* Argument of the connect timeout. It is allocated by s_socket_connect_fn and freed by
   s_handle_socket_timeout, which also drops the io reference taken when the task was scheduled. */
struct nw_socket_timeout_args {
    struct nvx_task task;
    struct nvx_allocator *allocator;
    struct nw_socket *nw_socket;
};

/* Implementation record behind an nvx_socket, kept alive by three chained counts. When
   close_ref_count reaches zero the handle is cancelled; once the cancel and all outstanding work
   have dropped io_ref_count, the handle and loop are released; when memory_ref_count reaches zero
   the record is freed. The owner may therefore clean up its nvx_socket while callbacks are still
   due, because those callbacks refer to this record and not to the owner's struct. */
struct nw_socket {
    struct nvx_allocator *allocator;
    /* Starts with two references: one for the owner, dropped in s_socket_cleanup_fn, and one for
       the io side, dropped in s_socket_internal_destroy. The task that reports close completion
       holds another while it is queued. */
    struct nvx_ref_count memory_ref_count;
    /* Covers everything that may still call back into this record: the state handler, an
       outstanding receive, each write in flight, the connect timeout and each posted event task.
       Its initial reference is handed to the cancel task, so it cannot reach zero before a close
       has been processed. */
    struct nvx_ref_count io_ref_count;
    /* Holds one reference for the open socket and one for each write in flight. With two writes
       pending, a close takes it from 3 to 2, and the second send completion takes it to 0, which
       starts the cancel. */
    struct nvx_ref_count close_ref_count;
    int last_error;
    /* Released when io_ref_count reaches zero and not before, so a task that holds an io reference
       can use it without further checks. */
    void *os_handle; /* nw_connection_t or nw_listener_t, by mode */
    nw_parameters_t nw_parameters;
    enum nw_socket_mode mode;
    /* Filled and drained by code that runs on the event-loop thread, which is why it has no lock.
       What the owner left unread is released in s_socket_impl_destroy. */
    struct nvx_linked_list read_queue;
    nvx_socket_on_readable_fn *on_readable;
    void *on_readable_user_data;
    nvx_socket_on_connection_result_fn *on_connection_result;
    void *connect_result_user_data;
    nvx_socket_on_accept_started_fn *on_accept_start;
    void *on_accept_start_user_data;
    nvx_socket_on_shutdown_complete_fn *on_close_complete;
    void *close_user_data;
    nvx_socket_on_shutdown_complete_fn *on_cleanup_complete;
    void *cleanup_user_data;
    /* The loop whose group this record holds a reference on. It is kept apart from the owner's
       socket->event_loop because it must stay usable after the owner's struct has been zeroed by
       clean-up. */
    struct nvx_event_loop *event_loop;
    /* True once the outcome of the connect is settled by success, error or timeout, and from the
       start for accepted connections. It decides whether a later error goes to the connect
       callback or to the readable callback. */
    bool connection_setup;
    /* Non-NULL while the connect timeout is pending. s_handle_socket_timeout clears it when it
       frees the arguments, so a non-NULL value can be cancelled. */
    struct nw_socket_timeout_args *timeout_task;
    struct nvx_string *host_name;
    struct nvx_string *alpn_list;
    struct nvx_tls_ctx *tls_ctx;
    struct nvx_byte_buf protocol_buf;
    struct {
        /* Set while one receive is outstanding, so that a subscription, an empty read and a
           finished receive cannot each start another one. */
        bool read_queued;
        /* A level combined with the connected-read and connected-write bits. It is changed through
           nw_socket_merge_state and not assigned directly, except at initialisation. */
        int state;
        /* close_ref_count's own reference is gone: set by the first close only. */
        bool close_requested;
        struct nvx_mutex lock;
    } synced_state;
    struct {
        /* Held for the whole of an owner callback, so a clean-up on another thread waits until
           that callback has returned. Where both locks are needed, this one is taken first and
           synced_state.lock second; the opposite order could deadlock. */
        struct nvx_mutex lock;
        /* The owner's struct, or NULL after its clean-up. Tasks must read it again under the lock
           each time, since the owner may have gone between posting and running. */
        struct nvx_socket *base_socket;
    } base_socket_synced_data;
};

/* One record type for every posted event; each kind uses its own fields. */
struct nw_socket_task {
    struct nvx_task task;
    /* A copy of the allocator, so that the task can still be freed after its last reference to
       nw_socket was released and the socket record is gone. */
    struct nvx_allocator *allocator;
    struct nw_socket *nw_socket;
    int error_code;
    int nw_state;
    /* Carries one retain from the receive completion to the loop, where it passes to a
       read_queue_node. */
    dispatch_data_t data;
    bool complete;
    nvx_socket_on_write_completed_fn *written_fn;
    void *user_data;
    uint64_t bytes;
    /* In a state-change task this is the socket's own handle and is not retained separately. In an
       accept task it carries a retain that the task has to hand to the new socket or release. */
    nw_connection_t connection;
    nvx_socket_on_shutdown_complete_fn *on_close_complete;
    void *close_user_data;
};

static const size_t ADDRESS_MAX = NVX_ADDRESS_MAX_LEN;

/* ---- small helpers ---- */

static bool s_validate_event_loop(struct nvx_event_loop *event_loop) {
    /* The vtable and implementation record are checked as well as the pointer, so a loop that is
       only partly set up counts as absent. */
    return event_loop != NULL && event_loop->vtable != NULL && event_loop->impl_record != NULL;
}

/* Used for log text. It matches whole values and not single bits, so a combination without its own
   case prints as UNKNOWN. */
const char *nw_socket_state_name(int state) {
    switch (state) {
        case NW_SOCKET_INVALID:
            return "INVALID";
        case NW_SOCKET_INIT:
            return "INIT";
        case NW_SOCKET_CONNECTING:
            return "CONNECTING";
        case NW_SOCKET_CONNECTED_READ:
            return "CONNECTED_READ";
        case NW_SOCKET_CONNECTED_WRITE:
            return "CONNECTED_WRITE";
        case NW_SOCKET_BOUND:
            return "BOUND";
        case NW_SOCKET_LISTENING:
            return "LISTENING";
        case NW_SOCKET_STOPPED:
            return "STOPPED";
        case NW_SOCKET_ERROR:
            return "ERROR";
        case NW_SOCKET_CLOSING:
            return "CLOSING";
        case NW_SOCKET_CLOSED:
            return "CLOSED";
        case NW_SOCKET_CONNECTED_WRITE | NW_SOCKET_CONNECTED_READ:
            return "CONNECTED_WRITE | CONNECTED_READ";
        case NW_SOCKET_CLOSING | NW_SOCKET_CONNECTED_READ:
            return "CLOSING | CONNECTED_READ";
        case NW_SOCKET_NOT_CONNECTED_READ:
            return "~CONNECTED_READ";
        default:
            return "UNKNOWN";
    }
}

/* Combines a requested state with the current one. The two connected bits are always taken from
   the new state, while the remaining level may only rise, so an event that arrives late cannot
   pull a closing socket back to an earlier stage. This makes the numeric order of the state
   constants significant: renumbering them changes which transitions take effect. */
int nw_socket_merge_state(int old_state, int new_state) {
    const int connected = NW_SOCKET_CONNECTED_READ | NW_SOCKET_CONNECTED_WRITE;
    int bits = new_state & connected;
    /* Compared as unsigned, so a value with its top bit set ranks high and not below zero. */
    unsigned level = (unsigned)(old_state & ~connected);
    /* NW_SOCKET_NOT_CONNECTED_READ is a request to change the connected bits and not a level of
       its own. A target of 0 can never exceed the current level, so that level stays as it is. */
    unsigned target = new_state == NW_SOCKET_NOT_CONNECTED_READ ? 0u : (unsigned)new_state;
    /* The one step allowed regardless of numeric order is from STOPPED to LISTENING. A request for
       BOUND on a socket that is already LISTENING, for example, leaves the level alone if BOUND is
       the smaller constant. */
    if (level < target || (target == NW_SOCKET_LISTENING && level == NW_SOCKET_STOPPED)) {
        level = target;
    }
    /* If the target was refused, this still applies its connected bits: a plain level without
       those bits clears both of them while the higher level stays. */
    return (int)(level | (unsigned)bits);
}

/* With synced_state.lock held. */
static void s_set_socket_state(struct nw_socket *nw_socket, int state) {
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "nw_socket=%p: s_set_socket_state: socket state set from %s to %s.",
        (void *)nw_socket,
        nw_socket_state_name(nw_socket->synced_state.state),
        nw_socket_state_name(state));
    nw_socket->synced_state.state = nw_socket_merge_state(nw_socket->synced_state.state, state);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "nw_socket=%p: s_set_socket_state: socket state set to %s.",
        (void *)nw_socket,
        nw_socket_state_name(nw_socket->synced_state.state));
}

/* For tasks that do not hold synced_state.lock. Functions that already hold it, such as connect,
   bind and close, must call s_set_socket_state directly, or they would lock the same mutex twice. */
static void s_lock_and_set_state(struct nw_socket *nw_socket, int state) {
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    s_set_socket_state(nw_socket, state);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
}

/* errno values go by name; the negative values are the security layer's status codes. */
int nw_socket_determine_error(int error) {
    /* Errno values are positive and the security codes negative, so one switch can serve both
       without overlap. */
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
        case ETIMEDOUT:
            return NVX_IO_SOCKET_TIMEOUT;
        case ECONNREFUSED:
            return NVX_IO_SOCKET_CONNECTION_REFUSED;
        case -67843:
        case -9836:
        case -9824:
            return NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE;
        case -9843:
            return NVX_IO_TLS_HOST_NAME_MISMATCH;
        case -9829:
            return NVX_IO_TLS_PEER_CERTIFICATE_UNKNOWN;
        case -9828:
            return NVX_IO_TLS_PEER_CERTIFICATE_EXPIRED;
        case -9827:
            return NVX_IO_TLS_PEER_CERTIFICATE_REVOKED;
        case -9825:
            return NVX_IO_TLS_BAD_PEER_CERTIFICATE;
        case -9815:
            return NVX_IO_TLS_CERTIFICATE_NOT_YET_VALID;
        case -9814:
            return NVX_IO_TLS_CERTIFICATE_EXPIRED;
        case -9813:
            return NVX_IO_TLS_NO_ROOT_CERTIFICATE_FOUND;
        case -9812:
            return NVX_IO_TLS_UNKNOWN_ROOT_CERTIFICATE;
        case -9810:
            return NVX_IO_TLS_INTERNAL_ERROR;
        case -9808:
            return NVX_IO_TLS_BAD_CERTIFICATE;
        case -9807:
            return NVX_IO_TLS_INVALID_CERTIFICATE_CHAIN;
        case -9806:
            return NVX_IO_TLS_CLOSED_ABORT;
        case -9805:
            return NVX_IO_TLS_CLOSED_GRACEFUL;
        default:
            /* Codes without a case end up here. A reset connection, ECONNRESET, is not listed and
               is therefore reported as NVX_IO_SOCKET_NOT_CONNECTED. */
            return NVX_IO_SOCKET_NOT_CONNECTED;
    }
}

/* inet_pton returns 0 for text that is not an address of the family and -1 with errno set for an
   unsupported family. Errno is meaningful in the second case alone, so it must not be read for 0. */
static int s_convert_pton_error(int pton_code) {
    if (pton_code == 0) {
        return NVX_IO_SOCKET_INVALID_ADDRESS;
    }
    return nw_socket_determine_error(errno);
}

/* Allocates a zeroed record, so fields the caller does not set read as 0, NULL or false. It takes
   no reference; the caller picks the count that has to keep nw_socket alive until the task has
   run. */
static struct nw_socket_task *s_new_task(struct nw_socket *nw_socket, nvx_task_fn *fn, const char *type_name) {
    struct nw_socket_task *task = nvx_mem_calloc(nw_socket->allocator, 1, sizeof(struct nw_socket_task));
    task->allocator = nw_socket->allocator;
    task->nw_socket = nw_socket;
    nvx_task_init(&task->task, fn, task, type_name);
    return task;
}

/* Posts a task that holds one io reference. */
static void s_post_io_task(struct nw_socket *nw_socket, struct nw_socket_task *task) {
    /* Taken before scheduling, because the loop may run the task on its own thread and drop this
       reference before the scheduling call returns. */
    nvx_ref_count_acquire(&nw_socket->io_ref_count);
    nvx_event_loop_schedule_task_now(nw_socket->event_loop, &task->task);
}

static void s_free_task(struct nw_socket_task *task) {
    nvx_mem_release(task->allocator, task);
}

/* ---- loop attachment ---- */

static int s_set_event_loop(struct nvx_socket *socket, struct nvx_event_loop *event_loop) {
    struct nw_socket *nw_socket = socket->impl;
    socket->event_loop = event_loop;
    /* A second attachment would overwrite the pointer and lose the group reference taken for the
       first loop. */
    NVX_FATAL_ASSERT(nw_socket->event_loop == NULL);
    if (nvx_event_loop_group_acquire_from_event_loop(event_loop) == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p nw_socket=%p: failed to acquire event loop group.",
            (void *)socket,
            (void *)nw_socket);
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
    }
    nw_socket->event_loop = event_loop;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p nw_socket=%p: nw_socket set event loop.", (void *)socket, (void *)nw_socket);
    return NVX_OP_SUCCESS;
}

/* Gives back the group reference from s_set_event_loop. Without a loop it does nothing, so error
   paths may call it even when attaching failed. */
static void s_release_event_loop(struct nw_socket *nw_socket) {
    if (nw_socket->event_loop == NULL) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET, "nw_socket=%p: s_release_event_loop: socket has not event loop.", (void *)nw_socket);
        return;
    }
    nvx_event_loop_group_release_from_event_loop(nw_socket->event_loop);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "nw_socket=%p: s_release_event_loop: socket release event loop group.",
        (void *)nw_socket);
    nw_socket->event_loop = NULL;
}

/* ---- reference-count zero actions ---- */

static void s_socket_impl_destroy(void *user_data) {
    struct nw_socket *nw_socket = user_data;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p : start s_socket_impl_destroy", (void *)nw_socket);
    while (!nvx_linked_list_empty(&nw_socket->read_queue)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&nw_socket->read_queue);
        struct read_queue_node *read_node = NVX_CONTAINER_OF(node, struct read_queue_node, node);
        dispatch_release(read_node->received_data);
        nvx_mem_release(read_node->allocator, read_node);
    }
    if (nw_socket->nw_parameters) {
        nw_release(nw_socket->nw_parameters);
    }
    nvx_string_destroy(nw_socket->host_name);
    nvx_string_destroy(nw_socket->alpn_list);
    nvx_byte_buf_clean_up(&nw_socket->protocol_buf);
    nvx_tls_ctx_release(nw_socket->tls_ctx);
    nvx_mutex_clean_up(&nw_socket->synced_state.lock);
    nvx_mutex_clean_up(&nw_socket->base_socket_synced_data.lock);
    /* The callback and its argument are copied out first, because they live in the memory that is
       about to be freed. The callback goes last, so the owner can take it as the sign that the
       record is gone. */
    nvx_socket_on_shutdown_complete_fn *on_cleanup_complete = nw_socket->on_cleanup_complete;
    void *cleanup_user_data = nw_socket->cleanup_user_data;
    nvx_mem_release(nw_socket->allocator, nw_socket);
    if (on_cleanup_complete) {
        on_cleanup_complete(cleanup_user_data);
    }
}

/* Tells the owner on the loop that the close is complete. The status is ignored, so the callback
   is also made when the loop is shutting down and cancels its tasks. */
static void s_process_close_complete_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    if (args->on_close_complete) {
        args->on_close_complete(args->close_user_data);
    }
    /* This may free nw_socket. The task is released afterwards through its own allocator copy and
       does not touch the socket again. */
    nvx_ref_count_release(&nw_socket->memory_ref_count);
    s_free_task(args);
}

/* Runs when the last io reference goes, on whichever thread dropped it. It arranges the close
   callback, then gives up the handle and the loop, and finally drops the io side's memory
   reference. That reference must go last, since the steps before it still read the record. */
static void s_socket_internal_destroy(void *user_data) {
    struct nw_socket *nw_socket = user_data;
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p : start s_socket_internal_destroy", (void *)nw_socket);
    if (s_validate_event_loop(nw_socket->event_loop)) {
        struct nw_socket_task *task =
            s_new_task(nw_socket, s_process_close_complete_task, "SocketShutdownCompleteTask");
        task->on_close_complete = nw_socket->on_close_complete;
        task->close_user_data = nw_socket->close_user_data;
        /* Keeps the record alive for the close task, which cannot hold an io reference because
           that count has already reached zero. */
        nvx_ref_count_acquire(&nw_socket->memory_ref_count);
        nvx_event_loop_schedule_task_now(nw_socket->event_loop, &task->task);
    } else if (nw_socket->on_close_complete) {
        nw_socket->on_close_complete(nw_socket->close_user_data);
    }
    if (nw_socket->os_handle) {
        /* No receive, send or state handler is outstanding at this point, as each of them held an
           io reference, so no later callback can find the record without its handle. */
        nw_release(nw_socket->os_handle);
        nw_socket->os_handle = NULL;
    }
    /* Must come after the close task was scheduled, because it clears the event_loop pointer
       needed for that. */
    s_release_event_loop(nw_socket);
    nvx_ref_count_release(&nw_socket->memory_ref_count);
}

/* Cancels the listener or connection and then drops the initial io reference. The cancel does not
   finish here: the framework later reports the cancelled state, and handling that event drops the
   state handler's reference. If there is no handle, nothing else is outstanding and the release
   below can complete the close at once. */
static void s_process_socket_cancel_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "nw_socket=%p: start to process socket cancel task.", (void *)nw_socket);
    if (nw_socket->mode == NWSM_LISTENER) {
        if (nw_socket->os_handle) {
            nw_listener_cancel(nw_socket->os_handle);
        }
    } else if (nw_socket->os_handle) {
        /* The pending timeout holds an io reference. Without this cancel, a socket closed while
           still connecting would keep its resources until the deadline passed. */
        if (nw_socket->timeout_task && !nw_socket->connection_setup &&
            s_validate_event_loop(nw_socket->event_loop)) {
            nvx_event_loop_cancel_task(nw_socket->event_loop, &nw_socket->timeout_task->task);
        }
        if (nw_socket->mode == NWSM_LISTENER) {
            nw_listener_cancel(nw_socket->os_handle);
        } else {
            nw_connection_cancel(nw_socket->os_handle);
        }
    }
    nvx_ref_count_release(&nw_socket->io_ref_count);
    s_free_task(args);
}

/* Runs when close_ref_count reaches zero, which means the first close has happened and no write is
   in flight. It takes no io reference because the task inherits the initial one and releases it. */
static void s_handle_socket_canceled(void *user_data) {
    struct nw_socket *nw_socket = user_data;
    struct nw_socket_task *task = s_new_task(nw_socket, s_process_socket_cancel_task, "SocketCanceledTask");
    if (s_validate_event_loop(nw_socket->event_loop)) {
        nvx_event_loop_schedule_task_now(nw_socket->event_loop, &task->task);
    } else {
        /* Without a loop the task function is called directly, so the tear-down, possibly
           including the owner's close callback, happens inside the caller's close. */
        s_process_socket_cancel_task(&task->task, task, NVX_TASK_STATUS_RUN_READY);
    }
}

/* ---- parameters ---- */

struct tcp_setup_args {
    const struct nvx_socket_options *options;
};

static void s_setup_tcp_options(void *context, nw_protocol_options_t tcp_options) {
    const struct nvx_socket_options *options = ((struct tcp_setup_args *)context)->options;
    if (options->domain == NVX_SOCKET_LOCAL) {
        return;
    }
    /* The option is in milliseconds and the framework takes whole seconds, so the division drops
       the rest: 3500 becomes 3. The exact limit is enforced separately by the timeout task from
       s_socket_connect_fn. */
    if (options->connect_timeout_ms) {
        nw_tcp_options_set_connection_timeout(tcp_options, options->connect_timeout_ms / 1000);
    }
    /* Keep-alive is switched on when the flag and both times are set. If either time is 0, the
       platform's defaults stay untouched. */
    if (options->keepalive && options->keep_alive_interval && options->keep_alive_timeout) {
        nw_tcp_options_set_enable_keepalive(tcp_options, true);
        nw_tcp_options_set_keepalive_idle_time(tcp_options, options->keep_alive_interval);
        nw_tcp_options_set_keepalive_interval(tcp_options, options->keep_alive_timeout);
    }
    if (options->keep_alive_probe_count) {
        nw_tcp_options_set_keepalive_count(tcp_options, options->keep_alive_probe_count);
    }
    /* The setting has three meanings: 0 leaves the platform's default, 1 turns no-delay on, and
       another non-zero value turns it off. */
    if (options->nodelay_setting) {
        nw_tcp_options_set_no_delay(tcp_options, options->nodelay_setting == 1);
    }
    /* Caps segments at the channel's fragment size when that size is small enough. With a fragment
       size of 8192 the cap is 8192; with 16384 the condition fails and the framework chooses. */
    if (g_nvx_channel_max_fragment_size <= 16383) {
        nw_tcp_options_set_maximum_segment_size(tcp_options, (uint32_t)g_nvx_channel_max_fragment_size);
    }
}

/* Builds the parameter object from which a connection or listener is created. It can be called
   repeatedly: the old object is released first, and anything set on it, such as a local endpoint,
   goes with it. After a failure nw_parameters is NULL, which s_socket_bind_fn and
   s_socket_listen_fn test for. */
static int s_setup_socket_params(struct nw_socket *nw_socket, const struct nvx_socket_options *options) {
    if (nw_socket->nw_parameters) {
        nw_release(nw_socket->nw_parameters);
        nw_socket->nw_parameters = NULL;
    }
    /* Holding a TLS context alone does not make this true. It stays false here, so both create
       calls pass the disable block for the security layer. */
    bool use_tls = nvx_is_using_secitem() && nw_socket->tls_ctx != NULL;
    struct tcp_setup_args tcp_args = {.options = options};

    if (options->type == NVX_SOCKET_DGRAM) {
        if (use_tls) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET, "nw_socket=%p options=%p: Cannot use TLS with UDP.", (void *)nw_socket, (void *)options);
            goto error;
        }
        nw_socket->nw_parameters = nw_parameters_create_secure_udp(
            nw_parameters_configure_protocol_disable, NULL, s_setup_tcp_options, &tcp_args);
    } else if (options->type == NVX_SOCKET_STREAM) {
        if (use_tls) {
            /* Item-store mode only, which this system never enables. */
            goto error;
        }
        /* Other domains return their own error code straight away and skip the general one at the
           end of the function. */
        if (options->domain != NVX_SOCKET_IPV4 && options->domain != NVX_SOCKET_IPV6 &&
            options->domain != NVX_SOCKET_LOCAL) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET,
                "nw_socket=%p options=%p: NVX_SOCKET_VSOCK is not supported on nw_socket.",
                (void *)nw_socket,
                (void *)options);
            return nvx_raise_error(NVX_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY);
        }
        nw_socket->nw_parameters = nw_parameters_create_secure_tcp(
            nw_parameters_configure_protocol_disable, NULL, s_setup_tcp_options, &tcp_args);
    }
    /* Lets a local socket path be used again after an earlier socket on it has gone. */
    if (nw_socket->nw_parameters && options->domain == NVX_SOCKET_LOCAL) {
        nw_parameters_set_reuse_local_address(nw_socket->nw_parameters, true);
    }
    /* Catches a failed create call and also a socket type that is neither datagram nor stream, for
       which no branch above ran. */
    if (nw_socket->nw_parameters == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p options=%p: failed to create nw_parameters_t for nw_socket.",
            (void *)nw_socket,
            (void *)options);
        goto error;
    }
    return NVX_OP_SUCCESS;
error:
    return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
}

/* Copies the TLS settings the socket has to remember. The server name is kept even without a
   context, while the ALPN list is taken only together with one. What was stored before a failure
   stays in nw_socket and is released when the record is destroyed. */
static int s_setup_tls_options_from_tls_connection_options(
    struct nw_socket *nw_socket,
    const struct nvx_tls_connection_options *tls_options) {
    /* Tested before the NULL check below, so a second call on a socket with stored settings fails
       even if it brings no options itself. */
    if (nw_socket->tls_ctx || nw_socket->host_name || nw_socket->alpn_list) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "nw_socket=%p: Socket cannot have TLS options set more than once.", (void *)nw_socket);
        return NVX_OP_ERR;
    }
    if (tls_options == NULL) {
        return NVX_OP_SUCCESS;
    }
    if (tls_options->server_name) {
        nw_socket->host_name = nvx_string_new_from_string(nw_socket->allocator, tls_options->server_name);
        if (nw_socket->host_name == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_SOCKET,
                "nw_socket=%p: Error encountered during setup of host name from tls connection options.",
                (void *)nw_socket);
            return NVX_OP_ERR;
        }
    }
    if (tls_options->ctx) {
        /* Holds a reference on the context, dropped in s_socket_impl_destroy, so the caller may
           release its own right after connect or bind. */
        nw_socket->tls_ctx = nvx_tls_ctx_acquire(tls_options->ctx);
        /* The context's own list matters only to the item-store TLS set-up, which is never used here. */
        if (tls_options->alpn_list) {
            nw_socket->alpn_list = nvx_string_new_from_string(nw_socket->allocator, tls_options->alpn_list);
            if (nw_socket->alpn_list == NULL) {
                NVX_LOGF_ERROR(
                    NVX_LS_IO_SOCKET,
                    "nw_socket=%p: Error encountered during setup of alpn list from tls context.",
                    (void *)nw_socket);
                return NVX_OP_ERR;
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* Builds the endpoint of an address; 0 or -1 with the error raised. */
static int s_build_endpoint(
    struct nvx_socket *socket,
    const struct nvx_socket_endpoint *endpoint,
    bool log_unknown_domain,
    nw_endpoint_t *out) {
    union {
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
        struct sockaddr_un un;
    } address;
    /* Zeroing the whole union clears the fields not set below, whichever address family is used. */
    memset(&address, 0, sizeof(address));
    /* Starts at inet_pton's success value, so the local domain, which parses nothing, passes the
       check after the switch. */
    int pton = 1;
    switch (socket->options.domain) {
        case NVX_SOCKET_IPV4:
            address.in4.sin_family = AF_INET;
            /* Address structures hold the port in network byte order. Port 443 is 0x01BB, so the
               bytes 01 BB go into the structure whatever the host's byte order. */
            address.in4.sin_port = htons((uint16_t)endpoint->port);
            pton = inet_pton(AF_INET, endpoint->address, &address.in4.sin_addr);
            break;
        case NVX_SOCKET_IPV6:
            address.in6.sin6_family = AF_INET6;
            address.in6.sin6_port = htons((uint16_t)endpoint->port);
            pton = inet_pton(AF_INET6, endpoint->address, &address.in6.sin6_addr);
            break;
        case NVX_SOCKET_LOCAL:
            address.un.sun_family = AF_UNIX;
            strncpy(address.un.sun_path, endpoint->address, ADDRESS_MAX);
            break;
        default:
            if (log_unknown_domain) {
                NVX_LOGF_ERROR(
                    NVX_LS_IO_SOCKET, "id=%p: socket tried to bind to an unknown domain.", (void *)socket);
            }
            return nvx_raise_error(NVX_IO_SOCKET_UNSUPPORTED_ADDRESS_FAMILY);
    }
    if (pton != 1) {
        int error = s_convert_pton_error(pton);
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p: failed to parse address %s:%d.",
            (void *)socket,
            endpoint->address,
            (int)endpoint->port);
        return nvx_raise_error(error);
    }
    *out = nw_endpoint_create_address((const struct sockaddr *)&address);
    if (*out == NULL) {
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
    }
    return NVX_OP_SUCCESS;
}

/* Puts the connection on the loop's dispatch queue, where the framework will deliver its
   callbacks. It is stored in the io handle so that the loop can attach a handle without knowing
   its kind, and it has to run before the connection is started. */
static void s_client_set_dispatch_queue(struct nvx_io_handle *handle, void *queue) {
    nw_connection_set_queue(handle->data.handle, queue);
}

/* The same for a listener. Connections and listeners have separate framework calls, so connect and
   accept install the function above and listen installs this one. */
static void s_listener_set_dispatch_queue(struct nvx_io_handle *handle, void *queue) {
    nw_listener_set_queue(handle->data.handle, queue);
}

/* ---- reading ---- */

static void s_process_incoming_data_task(struct nvx_task *task, void *arg, enum nvx_task_status status);

static void s_handle_nw_connection_receive_completion_fn(
    void *context,
    dispatch_data_t data,
    nw_content_context_t content_context,
    bool is_complete,
    nw_error_t error);

/* Starts a receive unless one is already outstanding. The test, the flag and the receive share one
   hold of the lock, so two callers cannot both find the flag clear. An already queued read counts
   as success; a socket that cannot read raises NVX_IO_SOCKET_NOT_CONNECTED. */
static int s_schedule_next_read(struct nw_socket *nw_socket) {
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    if (nw_socket->synced_state.read_queued) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: there is already read queued, do not queue further read",
            (void *)nw_socket,
            nw_socket->os_handle);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return NVX_OP_SUCCESS;
    }
    /* The read bit must be set and the closing bit clear. s_socket_close_fn leaves the read bit
       on, so testing that bit alone would start new receives on a closing socket. */
    if ((nw_socket->synced_state.state & (NW_SOCKET_CLOSING | NW_SOCKET_CONNECTED_READ)) != NW_SOCKET_CONNECTED_READ) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: cannot read to because socket is not connected",
            (void *)nw_socket,
            nw_socket->os_handle);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return nvx_raise_error(NVX_IO_SOCKET_NOT_CONNECTED);
    }
    nw_socket->synced_state.read_queued = true;
    /* Belongs to the receive and is released at the end of its completion function. It has to be
       taken first, because the completion runs on the dispatch queue and could finish before this
       function returns. */
    nvx_ref_count_acquire(&nw_socket->io_ref_count);
    /* A minimum of 1 makes the receive complete as soon as some data is there, without waiting for
       a full buffer. */
    nw_connection_receive(
        nw_socket->os_handle, 1, UINT32_MAX, s_handle_nw_connection_receive_completion_fn, nw_socket);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return NVX_OP_SUCCESS;
}

static void s_handle_nw_connection_receive_completion_fn(
    void *context,
    dispatch_data_t data,
    nw_content_context_t content_context,
    bool is_complete,
    nw_error_t error) {
    struct nw_socket *nw_socket = context;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    /* Cleared before anything else, or the call to s_schedule_next_read further down would see a
       receive as still outstanding and reading would stop. */
    nw_socket->synced_state.read_queued = false;
    nvx_mutex_unlock(&nw_socket->synced_state.lock);

    int error_code = 0;
    bool complete = is_complete;
    if (error && nw_error_get_error_code(error) != 0) {
        error_code = nw_socket_determine_error(nw_error_get_error_code(error));
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: s_handle_nw_connection_receive_completion_fn invoked error code %d : %s",
            (void *)nw_socket,
            nw_socket->os_handle,
            error_code,
            nvx_error_name(error_code));
    } else {
        /* Both flags are needed to see the end of the stream. A complete message in a context that
           is not final, such as a single datagram, must not stop further receives. */
        complete = is_complete && nw_content_context_get_is_final(content_context);
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: queued read buffer of size %d",
            (void *)nw_socket,
            nw_socket->os_handle,
            data ? (int)dispatch_data_get_size(data) : 0);
    }
    /* Data and error travel in the same task, so the owner is told about bytes that arrive
       together with an error only after those bytes are in the queue. */
    if (s_validate_event_loop(nw_socket->event_loop)) {
        struct nw_socket_task *task = s_new_task(nw_socket, s_process_incoming_data_task, "readableTask");
        task->error_code = error_code;
        task->complete = complete;
        if (data) {
            /* The framework owns data only for the duration of this callback. The retain moves
               with the task into the read queue. */
            dispatch_retain(data);
            task->data = data;
        }
        s_post_io_task(nw_socket, task);
    }
    /* Reading goes on without waiting for the owner to consume anything. After an error or the end
       of the stream no further receive is started from here. */
    if (error_code == 0 && !complete) {
        s_schedule_next_read(nw_socket);
    }
    /* Dropped last. The posted task and the next receive hold references of their own, so the
       socket stays valid for them. */
    nvx_ref_count_release(&nw_socket->io_ref_count);
}

/* Loop side of a receive: it puts the data in the read queue and then tells the owner. The same
   function reports errors on an established connection, in which case the task has an error code
   and no data. */
static void s_process_incoming_data_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET, "id=%p handle=%p: start to process read data.", (void *)nw_socket, nw_socket->os_handle);
    /* Done even for a cancelled task, so that the retained data always ends up in the queue and is
       released when the socket is destroyed. */
    if (args->data) {
        struct read_queue_node *node = nvx_mem_calloc(nw_socket->allocator, 1, sizeof(struct read_queue_node));
        node->allocator = nw_socket->allocator;
        node->received_data = args->data;
        nvx_linked_list_push_back(&nw_socket->read_queue, &node->node);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: read data is not empty, push data to read_queue",
            (void *)nw_socket,
            nw_socket->os_handle);
    }
    if (status != NVX_TASK_STATUS_CANCELED) {
        int error_code = args->error_code;
        /* Stays held during on_readable, so the owner's struct cannot be cleaned up from another
           thread while the callback uses it. */
        nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
        struct nvx_socket *socket = nw_socket->base_socket_synced_data.base_socket;
        /* Datagram sockets are left out because completeness there marks the end of a message and
           not of a stream. */
        if (socket && socket->options.type != NVX_SOCKET_DGRAM && args->complete) {
            s_lock_and_set_state(nw_socket, NW_SOCKET_NOT_CONNECTED_READ);
            NVX_LOGF_TRACE(
                NVX_LS_IO_SOCKET,
                "id=%p handle=%p: socket is complete, flip read flag",
                (void *)nw_socket,
                nw_socket->os_handle);
            /* Replaces the code from the receive. The last bytes may be in the queue already, and
               s_socket_read_fn hands them out before it reports the socket as closed. */
            error_code = NVX_IO_SOCKET_CLOSED;
        }
        if (nw_socket->on_readable) {
            /* The socket argument is NULL if the owner has cleaned up in the meantime, so a
               readable callback has to allow for that. */
            nw_socket->on_readable(socket, error_code, nw_socket->on_readable_user_data);
        }
        nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
    }
    nvx_ref_count_release(&nw_socket->io_ref_count);
    s_free_task(args);
}

/* ---- connection state ---- */

static void s_process_connection_result_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "nw_socket=%p: start to process connection result task.", (void *)nw_socket);
    if (status != NVX_TASK_STATUS_CANCELED) {
        nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
        struct nvx_socket *socket = nw_socket->base_socket_synced_data.base_socket;
        if (socket && nw_socket->on_connection_result) {
            nw_socket->on_connection_result(socket, args->error_code, nw_socket->connect_result_user_data);
        }
        nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
    }
    nvx_ref_count_release(&nw_socket->io_ref_count);
    s_free_task(args);
}

/* Posts the result, for success as well as failure, so the owner's callback runs in a later
   iteration and not inside the state-change task. */
static void s_post_connection_result(struct nw_socket *nw_socket, int error_code) {
    struct nw_socket_task *task = s_new_task(nw_socket, s_process_connection_result_task, "connectionSuccessTask");
    task->error_code = error_code;
    s_post_io_task(nw_socket, task);
}

/* Set connection_setup before calling this. The timeout handler ignores the task status, so it
   would treat a cancelled timeout as an expired one while the connect still looks undecided. */
static void s_cancel_pending_timeout(struct nw_socket *nw_socket) {
    if (nw_socket->timeout_task && s_validate_event_loop(nw_socket->event_loop)) {
        nvx_event_loop_cancel_task(nw_socket->event_loop, &nw_socket->timeout_task->task);
    }
}

/* Loop side of a connection state change. A ready state records the local address and reports
   success, a cancelled state ends the state handler's lifetime, and an error in whatever state
   goes to the connect callback or the readable callback depending on connection_setup. */
static void s_process_connection_state_changed_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    nw_connection_t connection = args->connection;
    if (status != NVX_TASK_STATUS_CANCELED) {
        if (args->nw_state == nw_connection_state_ready) {
            NVX_LOGF_INFO(
                NVX_LS_IO_SOCKET,
                "nw_socket=%p handle=%p: Apple network framework socket connection state changed to ready, nw error "
                "code : %d",
                (void *)nw_socket,
                (void *)connection,
                args->error_code);
            nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
            struct nvx_socket *socket = nw_socket->base_socket_synced_data.base_socket;
            if (socket) {
                /* Path and endpoint are copies owned by this function. They are released
                   separately below, since there can be a path without a local endpoint. */
                nw_path_t path = nw_connection_copy_current_path(connection);
                nw_endpoint_t local = path ? nw_path_copy_effective_local_endpoint(path) : NULL;
                const char *host = local ? nw_endpoint_get_hostname(local) : NULL;
                if (host) {
                    /* Leaves room for the terminator: at most ADDRESS_MAX - 1 characters are
                       copied and a longer name is cut off. */
                    size_t length = strnlen(host, ADDRESS_MAX - 1);
                    memcpy(socket->local_endpoint.address, host, length);
                    socket->local_endpoint.address[length] = '\0';
                    socket->local_endpoint.port = nw_endpoint_get_port(local);
                    NVX_LOGF_TRACE(
                        NVX_LS_IO_SOCKET,
                        "id=%p handle=%p: set local endpoint %s:%d",
                        (void *)socket,
                        (void *)connection,
                        socket->local_endpoint.address,
                        (int)socket->local_endpoint.port);
                }
                if (local) {
                    nw_release(local);
                }
                if (path) {
                    nw_release(path);
                }
            } else {
                NVX_LOGF_TRACE(
                    NVX_LS_IO_SOCKET,
                    "nw_socket=%p handle=%p: connection succeed, however, the base socket has been cleaned up.",
                    (void *)nw_socket,
                    (void *)connection);
            }
            /* Set whether or not the owner's struct still exists, and with the base-socket lock
               already held, which follows the lock order used elsewhere. */
            s_lock_and_set_state(nw_socket, NW_SOCKET_CONNECTED_READ | NW_SOCKET_CONNECTED_WRITE);
            nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
            /* A connect already decided (timed out) gets no second result. */
            bool decided = nw_socket->connection_setup;
            /* Must be true before the timeout is cancelled. The timeout handler then takes its
               first branch and merely frees itself, where it would otherwise close the socket that
               has just connected. */
            nw_socket->connection_setup = true;
            s_cancel_pending_timeout(nw_socket);
            if (!decided) {
                nvx_ref_count_acquire(&nw_socket->memory_ref_count);
                s_post_connection_result(nw_socket, 0);
                nvx_ref_count_release(&nw_socket->memory_ref_count);
            }
        } else if (args->nw_state == nw_connection_state_cancelled) {
            NVX_LOGF_INFO(
                NVX_LS_IO_SOCKET,
                "nw_socket=%p handle=%p: Apple network framework socket connection state changed to cancelled, nw "
                "error code : %d",
                (void *)nw_socket,
                (void *)connection,
                args->error_code);
            s_lock_and_set_state(nw_socket, NW_SOCKET_CLOSED);
            /* This is the reference taken when the state handler was installed, in
               s_socket_connect_fn or s_process_listener_success_task. The task's own reference is
               separate and is released at the end, so the code in between can still use nw_socket. */
            nvx_ref_count_release(&nw_socket->io_ref_count);
        }
        /* Looks at the error and not at the state. The framework can report a waiting state with
           an error and keep trying, but here the first such error settles the connect as failed. */
        if (args->error_code) {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_SOCKET,
                "nw_socket=%p handle=%p: socket connection got error: %d",
                (void *)nw_socket,
                (void *)connection,
                args->error_code);
            nw_socket->last_error = args->error_code;
            s_lock_and_set_state(nw_socket, NW_SOCKET_ERROR);
            /* An established connection has used up its connect callback, so the error goes
               through the readable path, as a task without data. */
            if (nw_socket->connection_setup) {
                struct nw_socket_task *readable = s_new_task(nw_socket, s_process_incoming_data_task, "readableTask");
                readable->error_code = args->error_code;
                s_post_io_task(nw_socket, readable);
            } else {
                s_post_connection_result(nw_socket, args->error_code);
                nw_socket->connection_setup = true;
                s_cancel_pending_timeout(nw_socket);
            }
        }
    } else if (args->nw_state == nw_connection_state_cancelled) {
        /* The loop is going away: the state handler's reference still has to go. */
        s_lock_and_set_state(nw_socket, NW_SOCKET_CLOSED);
        nvx_ref_count_release(&nw_socket->io_ref_count);
    }
    nvx_ref_count_release(&nw_socket->io_ref_count);
    s_free_task(args);
}

static void s_handle_connection_state_changed_fn(void *context, nw_connection_state_t state, nw_error_t error);

struct connection_state_context {
    struct nw_socket *nw_socket;
    nw_connection_t connection;
};

/* Runs on the dispatch queue whenever the connection changes state. It translates the error and
   posts the work, leaving the socket's state for the loop to change. */
static void s_handle_connection_state_changed_fn(void *context, nw_connection_state_t state, nw_error_t error) {
    struct nw_socket *nw_socket = context;
    nw_connection_t connection = nw_socket->os_handle;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "nw_socket=%p: s_handle_connection_state_changed_fn start...", (void *)nw_socket);
    int error_code = 0;
    if (error && nw_error_get_error_code(error) != 0) {
        error_code = nw_socket_determine_error(nw_error_get_error_code(error));
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: s_handle_connection_state_changed_fn invoked error code %d : %s.",
            (void *)nw_socket,
            (void *)connection,
            error_code,
            nvx_error_name(error_code));
    }
    if (s_validate_event_loop(nw_socket->event_loop)) {
        struct nw_socket_task *task =
            s_new_task(nw_socket, s_process_connection_state_changed_task, "ConnectionStateChangedTask");
        task->connection = connection;
        task->nw_state = (int)state;
        task->error_code = error_code;
        s_post_io_task(nw_socket, task);
    } else if (state == nw_connection_state_cancelled) {
        nvx_ref_count_release(&nw_socket->io_ref_count);
    }
}

/* ---- connect ---- */

static void s_handle_socket_timeout(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)status;
    struct nw_socket_timeout_args *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "task_id=%p: timeout task triggered, evaluating timeouts.", (void *)task);
    nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
    struct nvx_socket *socket = nw_socket->base_socket_synced_data.base_socket;
    if (socket == NULL || nw_socket->connection_setup) {
        nvx_mem_release(args->allocator, args);
        nw_socket->timeout_task = NULL;
    } else {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET, "id=%p handle=%p: timed out, shutting down.", (void *)socket, nw_socket->os_handle);
        nvx_mem_release(args->allocator, args);
        nw_socket->timeout_task = NULL;
        /* Decided now: a ready or failed state arriving later must not report a second result. */
        nw_socket->connection_setup = true;
        /* Close takes synced_state.lock while the base-socket lock is held here, which is the
           required order. It also comes before the callback, so the owner already sees a closing
           socket there and may clean it up. */
        nvx_socket_close(socket);
        if (nw_socket->on_connection_result) {
            nw_socket->on_connection_result(socket, NVX_IO_SOCKET_TIMEOUT, nw_socket->connect_result_user_data);
        }
    }
    nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
    /* Comes last and after unlocking, because dropping the final reference can lead to the
       destruction of the record that contains the mutex. */
    nvx_ref_count_release(&nw_socket->io_ref_count);
}

/* Starts an outgoing connection. The socket must be in its initial state and have no loop yet.
   Success means merely that the attempt has begun; the outcome arrives later through
   on_connection_result. If an error is returned, that callback is not made. */
static int s_socket_connect_fn(struct nvx_socket *socket, const struct nvx_socket_connect_options *options) {
    struct nw_socket *nw_socket = socket->impl;
    NVX_FATAL_ASSERT(options->on_connection_result);
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p beginning connect.", (void *)socket);
    if (socket->event_loop) {
        return nvx_raise_error(NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED);
    }
    if (s_setup_tls_options_from_tls_connection_options(nw_socket, options->tls_connection_options)) {
        return NVX_OP_ERR;
    }
    if (s_set_event_loop(socket, options->event_loop)) {
        /* Does nothing when the loop was not acquired, since nw_socket->event_loop is still NULL
           in that case. */
        s_release_event_loop(nw_socket);
        return NVX_OP_ERR;
    }
    if (s_setup_socket_params(nw_socket, &socket->options)) {
        s_release_event_loop(nw_socket);
        return NVX_OP_ERR;
    }

    /* Held until the connection has been started, so state changes posted to the loop wait at this
       lock and cannot overtake the move to CONNECTING. */
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    int error = 0;
    if (nw_socket->synced_state.state != NW_SOCKET_INIT) {
        error = NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE;
        goto failed;
    }
    const struct nvx_socket_endpoint *remote = options->remote_endpoint;
    size_t address_length = 0;
    /* Checks that the address is terminated within its array. The parsing below and the log line
       with %s both depend on this. */
    if (nvx_secure_strlen(remote->address, ADDRESS_MAX, &address_length)) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET, "id=%p: failed to parse address %.*s:%d.", (void *)socket, (int)ADDRESS_MAX,
            remote->address, (int)remote->port);
        error = NVX_IO_SOCKET_INVALID_ADDRESS;
        goto failed;
    }
    nw_endpoint_t endpoint = NULL;
    if (s_build_endpoint(socket, remote, true, &endpoint)) {
        error = nvx_last_error();
        goto failed;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p: connecting to endpoint %s:%d.", (void *)socket, remote->address, (int)remote->port);

    nw_connection_t connection = nw_connection_create(endpoint, nw_socket->nw_parameters);
    /* The connection keeps the endpoint it needs, so the reference from s_build_endpoint is given
       back whether or not the creation succeeded. */
    nw_release(endpoint);
    socket->io_handle.data.handle = connection;
    if (connection == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: connection creation failed, please verify the socket options are setup properly.",
            (void *)socket,
            (void *)connection);
        error = NVX_ERROR_INVALID_ARGUMENT;
        goto failed;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p: nw_connection_create successfully created handle=%p", (void *)socket,
        (void *)connection);
    socket->remote_endpoint = *remote;
    /* From here on the record owns the connection. If attaching it to the loop fails below, the
       error path does not release it; that happens when the socket is closed and
       s_socket_internal_destroy runs. */
    nw_socket->os_handle = connection;
    socket->io_handle.set_queue = s_client_set_dispatch_queue;
    /* Needs set_queue and the handle to be in place, because this is the step that puts the
       connection on the loop's queue. */
    if (nvx_event_loop_connect_handle_to_io_completion_port(options->event_loop, &socket->io_handle)) {
        error = nvx_last_error();
        goto failed;
    }

    /* Stored before the timeout is scheduled and the connection started, since either of them can
       lead to this callback. */
    nw_socket->on_connection_result = options->on_connection_result;
    nw_socket->connect_result_user_data = options->user_data;

    struct nw_socket_timeout_args *timeout = nvx_mem_calloc(nw_socket->allocator, 1, sizeof(*timeout));
    timeout->allocator = nw_socket->allocator;
    timeout->nw_socket = nw_socket;
    nvx_task_init(&timeout->task, s_handle_socket_timeout, timeout, "NWSocketConnectionTimeoutTask");
    nw_socket->timeout_task = timeout;
    uint64_t now = 0;
    nvx_event_loop_current_clock_time(options->event_loop, &now);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p handle=%p: start connection at %llu.", (void *)socket, (void *)connection,
        (unsigned long long)now);
    uint64_t deadline =
        now + nvx_timestamp_convert(socket->options.connect_timeout_ms, NVX_TIMESTAMP_MILLIS, NVX_TIMESTAMP_NANOS, NULL);
    /* The addition wraps around on overflow, which shows as a deadline earlier than now. With now
       at UINT64_MAX - 10 and a timeout of 1 ms, or 1000000 ns, the sum wraps to 999989 and would
       expire at once; the largest value is used in its place. */
    if (deadline < now) {
        deadline = UINT64_MAX;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET, "id=%p handle=%p: scheduling timeout task for %llu.", (void *)socket, (void *)connection,
        (unsigned long long)deadline);
    /* Belongs to the timeout task and is released by s_handle_socket_timeout. */
    nvx_ref_count_acquire(&nw_socket->io_ref_count);
    nvx_event_loop_schedule_task_future(options->event_loop, &timeout->task, deadline);

    nw_connection_set_state_changed_handler(connection, s_handle_connection_state_changed_fn, nw_socket);
    s_set_socket_state(nw_socket, NW_SOCKET_CONNECTING);
    socket->callback_user_data = options->user_data;
    socket->connect_result_callback = options->on_connection_result;
    /* Belongs to the state handler. It is kept until the cancelled state has been handled, because
       the framework may call the handler at any time before that. It must be taken before the
       start. */
    nvx_ref_count_acquire(&nw_socket->io_ref_count);
    nw_connection_start(connection);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return NVX_OP_SUCCESS;

/* Reached with the lock held. The group reference is given back here because a failed connect
   leaves no running io that would need the loop. */
failed:
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    s_release_event_loop(nw_socket);
    return nvx_raise_error(error);
}

/* ---- bind, listen, accept ---- */

static int s_socket_bind_fn(struct nvx_socket *socket, const struct nvx_socket_bind_options *options) {
    struct nw_socket *nw_socket = socket->impl;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    if (nw_socket->synced_state.state != NW_SOCKET_INIT) {
        NVX_LOGF_ERROR(NVX_LS_IO_SOCKET, "id=%p: invalid state for bind operation.", (void *)socket);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    const struct nvx_socket_endpoint *local = options->local_endpoint;
    socket->local_endpoint = *local;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "id=%p: binding to %s:%d.", (void *)socket, local->address, (int)local->port);
    /* Parameters built earlier by s_socket_set_options_fn are used as they are. In that case the
       TLS options passed to bind are not looked at. */
    if (nw_socket->nw_parameters == NULL) {
        if (s_setup_tls_options_from_tls_connection_options(nw_socket, options->tls_connection_options)) {
            nvx_mutex_unlock(&nw_socket->synced_state.lock);
            return NVX_OP_ERR;
        }
        if (nw_socket->tls_ctx) {
            nw_socket->event_loop = options->event_loop;
        }
        /* The result is not tested here, because a failure leaves nw_parameters NULL and the check
           after the endpoint has been built covers it. */
        s_setup_socket_params(nw_socket, &socket->options);
        if (nw_socket->tls_ctx) {
            /* The loop was lent for the set-up alone and no group reference was taken. Leaving it
               set would trip the assertion in s_set_event_loop when the listener starts accepting. */
            nw_socket->event_loop = NULL;
        }
    }
    nw_endpoint_t endpoint = NULL;
    if (s_build_endpoint(socket, local, false, &endpoint)) {
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return NVX_OP_ERR;
    }
    if (nw_socket->nw_parameters == NULL) {
        nw_release(endpoint);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
    }
    nw_parameters_set_local_endpoint(nw_socket->nw_parameters, endpoint);
    nw_release(endpoint);
    s_set_socket_state(nw_socket, NW_SOCKET_BOUND);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p fd=%d: successfully bound to %s:%u", (void *)socket, -1, local->address,
        (unsigned)local->port);
    return NVX_OP_SUCCESS;
}

/* Creates the listener and turns the socket into listener mode. It must follow bind and precede
   start_accept, and connections do not arrive yet because the listener is started in
   s_socket_start_accept_fn. The backlog size has no effect. */
static int s_socket_listen_fn(struct nvx_socket *socket, int backlog_size) {
    (void)backlog_size;
    struct nw_socket *nw_socket = socket->impl;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    int error = 0;
    if (nw_socket->synced_state.state != NW_SOCKET_BOUND) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p: invalid state for listen operation. You must call bind first.", (void *)socket);
        error = NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE;
        goto done;
    }
    if (nw_socket->nw_parameters == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p: socket nw_parameters needs to be set before creating a listener from socket.",
            (void *)socket);
        error = NVX_IO_SOCKET_INVALID_OPTIONS;
        goto done;
    }
    nw_listener_t listener = nw_listener_create(nw_socket->nw_parameters);
    socket->io_handle.data.handle = listener;
    if (listener == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p: listener creation failed, please verify the socket options are setup properly.",
            (void *)socket);
        error = NVX_ERROR_INVALID_ARGUMENT;
        goto done;
    }
    socket->io_handle.set_queue = s_listener_set_dispatch_queue;
    nw_socket->os_handle = listener;
    /* From now on the tear-down uses the listener's cancel call, and subscribing to readable
       events is refused. */
    nw_socket->mode = NWSM_LISTENER;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET, "id=%p handle=%p: nw_socket successfully listening", (void *)socket, (void *)listener);
    s_set_socket_state(nw_socket, NW_SOCKET_LISTENING);
done:
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return error ? nvx_raise_error(error) : NVX_OP_SUCCESS;
}

/* Loop side of a listener state change. Ready and failed are both reported through
   on_accept_start, while cancelled ends the state handler's lifetime. */
static void s_process_listener_state_changed_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    /* Safe to read without a lock, since the task's io reference keeps the handle from being
       released. */
    nw_listener_t listener = nw_socket->os_handle;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET,
        "nw_socket=%p handle=%p: start to process listener state change task.",
        (void *)nw_socket,
        (void *)listener);
    if (status != NVX_TASK_STATUS_CANCELED) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: listener state changed to %d ",
            (void *)nw_socket,
            (void *)listener,
            args->nw_state);
        if (args->nw_state == nw_listener_state_ready) {
            nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
            struct nvx_socket *socket = nw_socket->base_socket_synced_data.base_socket;
            if (socket) {
                NVX_FATAL_ASSERT(nw_socket->mode == NWSM_LISTENER);
                /* The real port is known only now. A socket bound to port 0 gets the number the
                   system chose, and it is stored before the callback so that the owner can read it
                   there. */
                socket->local_endpoint.port = nw_listener_get_port(listener);
                if (nw_socket->on_accept_start) {
                    nw_socket->on_accept_start(socket, 0, nw_socket->on_accept_start_user_data);
                }
                NVX_LOGF_DEBUG(
                    NVX_LS_IO_SOCKET,
                    "nw_socket=%p handle=%p: listener on port %d ready ",
                    (void *)nw_socket,
                    (void *)listener,
                    (int)socket->local_endpoint.port);
            }
            nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
        } else if (args->nw_state == nw_listener_state_failed) {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_SOCKET,
                "nw_socket=%p handle=%p: listener failed with error %d",
                (void *)nw_socket,
                (void *)listener,
                args->error_code);
            nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
            s_lock_and_set_state(nw_socket, NW_SOCKET_ERROR);
            struct nvx_socket *socket = nw_socket->base_socket_synced_data.base_socket;
            if (nw_socket->on_accept_start) {
                /* Unlike in the ready case, the callback is made even if the owner's socket is
                   gone, and then receives NULL. */
                nw_socket->on_accept_start(socket, args->error_code, nw_socket->on_accept_start_user_data);
            }
            nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
        } else if (args->nw_state == nw_listener_state_cancelled) {
            NVX_LOGF_DEBUG(
                NVX_LS_IO_SOCKET, "nw_socket=%p handle=%p: listener cancelled.", (void *)nw_socket, (void *)listener);
            s_lock_and_set_state(nw_socket, NW_SOCKET_CLOSED);
            /* Gives back the reference that s_socket_start_accept_fn took for the state handler.
               It is dropped for a cancelled task as well, in the branch below. */
            nvx_ref_count_release(&nw_socket->io_ref_count);
        }
    } else if (args->nw_state == nw_listener_state_cancelled) {
        s_lock_and_set_state(nw_socket, NW_SOCKET_CLOSED);
        nvx_ref_count_release(&nw_socket->io_ref_count);
    }
    nvx_ref_count_release(&nw_socket->io_ref_count);
    s_free_task(args);
}

static void s_handle_listener_state_changed_fn(void *context, nw_listener_state_t state, nw_error_t error) {
    struct nw_socket *nw_socket = context;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "nw_socket=%p: s_handle_listener_state_changed_fn start...", (void *)nw_socket);
    int error_code = 0;
    if (error && nw_error_get_error_code(error) != 0) {
        error_code = nw_socket_determine_error(nw_error_get_error_code(error));
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: s_handle_listener_state_changed_fn invoked error code %d : %s",
            (void *)nw_socket,
            nw_socket->os_handle,
            error_code,
            nvx_error_name(error_code));
    }
    /* The loop is attached before this handler is installed, and the handler's io reference keeps
       it attached, so a missing loop means the reference counting is broken and the program stops. */
    if (!s_validate_event_loop(nw_socket->event_loop)) {
        nvx_fatal_assert(
            "false && \"The nw_socket should be always attached to a valid event loop.\"", __FILE__, __LINE__);
    }
    struct nw_socket_task *task =
        s_new_task(nw_socket, s_process_listener_state_changed_task, "ListenerStateChangedTask");
    task->nw_state = (int)state;
    task->error_code = error_code;
    s_post_io_task(nw_socket, task);
}

/* Wraps an incoming connection in a new nvx_socket and passes it to the accept callback. The task
   owns one retain on the connection. Success moves it to the new socket, and both the cancelled
   and the failed path release it here. */
static void s_process_listener_success_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nw_socket_task *args = arg;
    struct nw_socket *listener_nw_socket = args->nw_socket;
    NVX_FATAL_ASSERT(listener_nw_socket && listener_nw_socket->mode == NWSM_LISTENER);
    nw_connection_t connection = args->connection;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: start to process incoming connection.",
        (void *)listener_nw_socket,
        listener_nw_socket->os_handle);
    if (status == NVX_TASK_STATUS_CANCELED) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: process incoming listener task canceled .",
            (void *)listener_nw_socket,
            listener_nw_socket->os_handle);
        nw_release(connection);
        goto done;
    }
    /* Held until the accept callback has returned, so the listener and its options stay valid
       throughout. */
    nvx_mutex_lock(&listener_nw_socket->base_socket_synced_data.lock);
    struct nvx_socket *listener = listener_nw_socket->base_socket_synced_data.base_socket;
    NVX_FATAL_ASSERT(listener && listener->accept_result_fn);
    struct nvx_socket *new_socket = nvx_mem_calloc(listener_nw_socket->allocator, 1, sizeof(struct nvx_socket));
    int error = 0;
    /* The new socket inherits the listener's options. The implementation pointer is used as a
       struct nw_socket below, so this call has to create a socket of the same kind as the
       listener. */
    if (nvx_socket_init(new_socket, listener_nw_socket->allocator, &listener->options)) {
        error = nvx_last_error();
        nvx_mem_release(listener_nw_socket->allocator, new_socket);
        new_socket = NULL;
        goto failed;
    }
    nw_endpoint_t remote = nw_connection_copy_endpoint(connection);
    const char *host = remote ? nw_endpoint_get_hostname(remote) : NULL;
    /* A remote end without a host name is not an error: the new socket's remote endpoint stays
       zeroed. */
    if (host) {
        size_t host_length = 0;
        if (nvx_secure_strlen(host, ADDRESS_MAX, &host_length)) {
            error = nvx_last_error();
            nw_release(remote);
            goto failed;
        }
        /* The length excludes the terminator, so one more byte is copied. The check above makes
           sure it fits. */
        memcpy(new_socket->remote_endpoint.address, host, host_length + 1);
        new_socket->remote_endpoint.port = nw_endpoint_get_port(remote);
    }
    if (remote) {
        nw_release(remote);
    }
    struct nw_socket *new_nw_socket = new_socket->impl;
    new_socket->io_handle.data.handle = connection;
    new_socket->io_handle.set_queue = s_client_set_dispatch_queue;
    new_nw_socket->os_handle = connection;
    /* No connect result is due for an accepted socket, so later errors must take the readable
       path. */
    new_nw_socket->connection_setup = true;
    nvx_mutex_lock(&new_nw_socket->synced_state.lock);
    /* The state is set by hand, before the connection is started. It lets the owner subscribe to
       readable events without first waiting for a ready state. */
    s_set_socket_state(new_nw_socket, NW_SOCKET_CONNECTED_READ | NW_SOCKET_CONNECTED_WRITE);
    nvx_mutex_unlock(&new_nw_socket->synced_state.lock);
    /* The same state-handler reference that s_socket_connect_fn takes, released when the new
       connection reports that it was cancelled. */
    nvx_ref_count_acquire(&new_nw_socket->io_ref_count);
    nw_connection_set_state_changed_handler(connection, s_handle_connection_state_changed_fn, new_nw_socket);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: incoming connection has been successfully connected to %s:%d, the incoming handle is %p",
        (void *)listener,
        listener_nw_socket->os_handle,
        new_socket->remote_endpoint.address,
        (int)new_socket->remote_endpoint.port,
        (void *)connection);
    /* Ownership of new_socket passes to the callback, and nothing below frees it. The connection
       is not running yet: the owner has to assign the socket to an event loop, which starts it. */
    listener->accept_result_fn(listener, 0, new_socket, listener->callback_user_data);
    nvx_mutex_unlock(&listener_nw_socket->base_socket_synced_data.lock);
    goto done;

failed:
    /* The failures that lead here come before os_handle is set, so cleaning up the new socket does
       not touch the connection. That is why the connection is released separately below. */
    if (new_socket) {
        nvx_socket_clean_up(new_socket);
        nvx_mem_release(listener_nw_socket->allocator, new_socket);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: failed to setup new socket for incoming connection with error code %d.",
        (void *)listener,
        listener_nw_socket->os_handle,
        error);
    nw_release(connection);
    listener->accept_result_fn(listener, error, NULL, listener->callback_user_data);
    nvx_mutex_unlock(&listener_nw_socket->base_socket_synced_data.lock);
done:
    nvx_ref_count_release(&listener_nw_socket->io_ref_count);
    s_free_task(args);
}

/* Runs on the listener's dispatch queue for each incoming connection. Without a usable loop the
   connection is not retained and is simply left to the framework. */
static void s_handle_new_connection_fn(void *context, nw_connection_t connection) {
    struct nw_socket *nw_socket = context;
    if (!s_validate_event_loop(nw_socket->event_loop)) {
        return;
    }
    /* The framework lends the connection for the length of this call, while the task uses it
       later. */
    nw_retain(connection);
    struct nw_socket_task *task = s_new_task(nw_socket, s_process_listener_success_task, "listenerSuccessTask");
    task->connection = connection;
    s_post_io_task(nw_socket, task);
}

/* Attaches the listener to a loop, installs its handlers and starts it. This needs the LISTENING
   state and a socket without a loop. Success means that the start was requested; whether it worked
   is reported through on_accept_start. */
static int s_socket_start_accept_fn(
    struct nvx_socket *socket,
    struct nvx_event_loop *accept_loop,
    struct nvx_socket_listener_options options) {
    NVX_FATAL_ASSERT(options.on_accept_result);
    NVX_FATAL_ASSERT(accept_loop);
    struct nw_socket *nw_socket = socket->impl;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    int error = 0;
    if (nw_socket->synced_state.state != NW_SOCKET_LISTENING) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: invalid state for start_accept operation. You must call listen first.",
            (void *)socket,
            socket->io_handle.data.handle);
        error = NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE;
        goto failed;
    }
    if (socket->event_loop) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: is already assigned to event-loop %p.",
            (void *)socket,
            socket->io_handle.data.handle,
            (void *)socket->event_loop);
        error = NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED;
        goto failed;
    }
    if (s_set_event_loop(socket, accept_loop)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: failed to set event loop %p, invalid event loop. It is most likely the event loop does "
            "not has a parent event loop group.",
            (void *)socket,
            socket->io_handle.data.handle,
            (void *)accept_loop);
        error = NVX_IO_SOCKET_INVALID_OPTIONS;
        goto failed;
    }
    if (nvx_event_loop_connect_handle_to_io_completion_port(accept_loop, &socket->io_handle)) {
        error = nvx_last_error();
        /* Undoes s_set_event_loop, since the listener will not run on this loop. */
        s_release_event_loop(nw_socket);
        goto failed;
    }
    socket->accept_result_fn = options.on_accept_result;
    socket->callback_user_data = options.on_accept_result_user_data;
    nw_socket->on_accept_start = options.on_accept_start;
    nw_socket->on_accept_start_user_data = options.on_accept_start_user_data;
    /* Handlers and callbacks are all in place before the start, because the first state change or
       connection may arrive right after it. */
    nw_listener_set_state_changed_handler(nw_socket->os_handle, s_handle_listener_state_changed_fn, nw_socket);
    nw_listener_set_new_connection_handler(nw_socket->os_handle, s_handle_new_connection_fn, nw_socket);
    /* Belongs to the listener's state handler until the cancelled state has been handled. */
    nvx_ref_count_acquire(&nw_socket->io_ref_count);
    nw_listener_start(nw_socket->os_handle);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return NVX_OP_SUCCESS;
failed:
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return nvx_raise_error(error);
}

/* Ends accepting but does not replace the close. The cancel leads to the release of the state
   handler's io reference, while the initial reference stays until s_socket_close_fn has run.
   Connections that were already accepted are sockets of their own and carry on. */
static int s_socket_stop_accept_fn(struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    if (nw_socket->synced_state.state != NW_SOCKET_LISTENING) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: is not in a listening state, can't stop_accept.",
            (void *)socket,
            socket->io_handle.data.handle);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return nvx_raise_error(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE);
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: stopping accepting new connections",
        (void *)socket,
        socket->io_handle.data.handle);
    nw_listener_cancel(nw_socket->os_handle);
    s_set_socket_state(nw_socket, NW_SOCKET_STOPPED);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return NVX_OP_SUCCESS;
}

/* ---- the remaining slots ---- */

static int s_socket_close_fn(struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: socket is closing with current state %d",
        (void *)socket,
        socket->io_handle.data.handle,
        socket->state);
    /* A socket that is already closing or closed keeps its state. For the others this drops the
       write bit, so new writes are refused, and keeps the read bit. Reading an empty queue then
       reports would-block until the close has been processed, though no new receive is started. */
    if (nw_socket->synced_state.state < NW_SOCKET_CLOSING) {
        s_set_socket_state(nw_socket, NW_SOCKET_CLOSING | NW_SOCKET_CONNECTED_READ);
    }
    /* Decided by the first close, not by the state: a listener stopped and cancelled before its close
     * is already CLOSED, and its close must still let the cancel run and the close complete. */
    bool release = !nw_socket->synced_state.close_requested;
    nw_socket->synced_state.close_requested = true;
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    /* Released after unlocking because the zero action may run the whole tear-down inline when
       there is no loop. The owner's close callback could then call back into the socket and need
       this lock. */
    if (release) {
        nvx_ref_count_release(&nw_socket->close_ref_count);
    }
    return NVX_OP_SUCCESS;
}

static int s_socket_shutdown_dir_fn(struct nvx_socket *socket, enum nvx_channel_direction dir) {
    (void)dir;
    NVX_LOGF_ERROR(
        NVX_LS_IO_SOCKET, "id=%p: shutdown by direction is not support for Apple network framework.", (void *)socket);
    return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPERATION_FOR_TYPE);
}

/* Replaces the options and rebuilds the parameters from them. The domain and type are fixed at
   creation, and a mismatch is refused before anything has changed. A connection or listener that
   already exists was created from the earlier parameters. */
static int s_socket_set_options_fn(struct nvx_socket *socket, const struct nvx_socket_options *options) {
    if (socket->options.domain != options->domain || socket->options.type != options->type) {
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: setting socket options to: keep-alive %d, keep idle %d, keep-alive interval %d, keep-alive "
        "probe count %d.",
        (void *)socket,
        socket->io_handle.data.handle,
        (int)options->keepalive,
        (int)options->keep_alive_timeout,
        (int)options->keep_alive_interval,
        (int)options->keep_alive_probe_count);
    socket->options = *options;
    return s_setup_socket_params(socket->impl, options);
}

/* Gives an accepted socket its loop and starts its connection. The accept path leaves both to the
   owner, so a new connection can live on a different loop from its listener. */
static int s_socket_assign_to_event_loop_fn(struct nvx_socket *socket, struct nvx_event_loop *event_loop) {
    struct nw_socket *nw_socket = socket->impl;
    if (socket->event_loop) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: the socket is already assigned with an event loop %p",
            (void *)socket,
            socket->io_handle.data.handle,
            (void *)socket->event_loop);
        return nvx_raise_error(NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: assigning to event loop %p",
        (void *)socket,
        socket->io_handle.data.handle,
        (void *)event_loop);
    if (s_set_event_loop(socket, event_loop)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: assigning event loop %p failed. Invalid event loop. It is likely the event loop does not "
            "has a parent event loop group.",
            (void *)socket,
            socket->io_handle.data.handle,
            (void *)event_loop);
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPTIONS);
    }
    /* If this fails, the loop stays recorded in nw_socket and its group reference is released in
       the tear-down that follows the close. */
    if (nvx_event_loop_connect_handle_to_io_completion_port(event_loop, &socket->io_handle)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: assigning event loop %p failed",
            (void *)socket,
            socket->io_handle.data.handle,
            (void *)event_loop);
        return NVX_OP_ERR;
    }
    /* Comes last because the connection needs its dispatch queue before it can be started. */
    nw_connection_start(nw_socket->os_handle);
    return NVX_OP_SUCCESS;
}

static int s_socket_subscribe_to_readable_events_fn(
    struct nvx_socket *socket,
    nvx_socket_on_readable_fn *on_readable,
    void *user_data) {
    struct nw_socket *nw_socket = socket->impl;
    if (nw_socket->mode == NWSM_LISTENER) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: Apple Network Framework does not support read/write on a listener. Please use "
            "the incoming socket to track the read/write operation.",
            (void *)nw_socket,
            nw_socket->os_handle);
        return nvx_raise_error(NVX_IO_SOCKET_INVALID_OPERATION_FOR_TYPE);
    }
    socket->readable_fn = on_readable;
    socket->readable_user_data = user_data;
    /* Set before the receive is scheduled, so that the first completion already finds the
       callback. Without a callback the data would be queued and nobody told. */
    nw_socket->on_readable = on_readable;
    nw_socket->on_readable_user_data = user_data;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET,
        "nw_socket=%p handle=%p: socket_subscribe_to_readable_events: start to schedule read request.",
        (void *)nw_socket,
        nw_socket->os_handle);
    return s_schedule_next_read(nw_socket);
}

/* Carries one read through dispatch_data_apply_f, whose callback takes a single context pointer. */
struct read_walk {
    struct nvx_socket *socket;
    struct read_queue_node *node;
    struct nvx_byte_buf *buffer;
    size_t *amount_read;
};

/* Called for each memory region of a data object in order; returning false stops the walk. With
   regions of 4 and 6 bytes and room for 7, it copies 4, goes on, copies 3 and stops with
   current_region_offset 4 and offset_in_region 3. The next read skips the region at offset 0 and
   resumes with the 3 bytes that are left. */
static bool s_read_region(void *context, dispatch_data_t region, size_t offset, const void *bytes, size_t size) {
    (void)region;
    struct read_walk *walk = context;
    struct read_queue_node *node = walk->node;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET,
        "id=%p handle=%p: Starting read dispatch data region offset: %lu, buffer %p, with size %lu.",
        (void *)walk->socket,
        walk->socket->io_handle.data.handle,
        (unsigned long)offset,
        bytes,
        (unsigned long)size);
    if (offset < node->current_region_offset) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: Skipped dispatch data region region : %lu, looking for region: %lu",
            (void *)walk->socket,
            walk->socket->io_handle.data.handle,
            (unsigned long)offset,
            (unsigned long)node->current_region_offset);
        return true;
    }
    /* May be 0 when the previous region filled the buffer exactly. Then nothing is copied, and the
       code below just records this region as the place to resume. */
    size_t space = walk->buffer->capacity - walk->buffer->len;
    size_t available = size - node->offset_in_region;
    size_t n = space < available ? space : available;
    memcpy(walk->buffer->buffer + walk->buffer->len, (const uint8_t *)bytes + node->offset_in_region, n);
    walk->buffer->len += n;
    *walk->amount_read += n;
    node->offset_in_region += n;
    /* The region is used up, so the next one starts at its first byte. Without this reset the old
       offset would be applied to a region it does not belong to. */
    if (node->offset_in_region == size) {
        node->offset_in_region = 0;
        return true;
    }
    node->current_region_offset = offset;
    return false;
}

/* Copies queued data into the buffer and does not wait. It must be called on the loop thread,
   which is what allows it to use read_queue without a lock. It may return with the buffer partly
   filled, and one call can drain several data objects, whose sizes are added up in amount_read. */
static int s_socket_read_fn(struct nvx_socket *socket, struct nvx_byte_buf *buffer, size_t *amount_read) {
    struct nw_socket *nw_socket = socket->impl;
    NVX_FATAL_ASSERT(amount_read);
    if (!s_validate_event_loop(socket->event_loop) || !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: cannot read from a different thread than event loop %p",
            (void *)socket,
            socket->io_handle.data.handle,
            (void *)socket->event_loop);
        return nvx_raise_error(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
    }
    /* The queue is checked before the state, so bytes that arrived ahead of the end of the stream
       can still be read after the read bit has been cleared. */
    if (nvx_linked_list_empty(&nw_socket->read_queue)) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: read queue is empty, scheduling another read",
            (void *)socket,
            socket->io_handle.data.handle);
        nvx_mutex_lock(&nw_socket->synced_state.lock);
        if (nw_socket->synced_state.state & NW_SOCKET_CONNECTED_READ) {
            *amount_read = 0;
            /* Unlocked first because s_schedule_next_read takes the same lock. */
            nvx_mutex_unlock(&nw_socket->synced_state.lock);
            s_schedule_next_read(nw_socket);
            /* Raised after the scheduling call on purpose: that call may raise its own error, for
               instance on a closing socket, and the caller should see would-block as the last one. */
            return nvx_raise_error(NVX_IO_READ_WOULD_BLOCK);
        }
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: socket is not connected to read.",
            (void *)socket,
            socket->io_handle.data.handle);
        return nvx_raise_error(NVX_IO_SOCKET_CLOSED);
    }
    while (buffer->len < buffer->capacity && !nvx_linked_list_empty(&nw_socket->read_queue)) {
        struct read_queue_node *node =
            NVX_CONTAINER_OF(nvx_linked_list_front(&nw_socket->read_queue), struct read_queue_node, node);
        struct read_walk walk = {socket, node, buffer, amount_read};
        /* True means that the walk reached the end of the object, so the node can go. False means
           that the buffer filled up first, and the node stays at the front with its position
           saved. */
        if (dispatch_data_apply_f(node->received_data, &walk, s_read_region)) {
            nvx_linked_list_remove(&node->node);
            dispatch_release(node->received_data);
            nvx_mem_release(node->allocator, node);
        }
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET, "id=%p handle=%p: read of %d", (void *)socket, socket->io_handle.data.handle,
            (int)*amount_read);
    }
    return NVX_OP_SUCCESS;
}

/* Reports a finished write on the loop. Unlike a connect result, it is also delivered after the
   owner has cleaned up its socket; the callback then gets NULL and has to rely on its user data. */
static void s_process_write_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nw_socket_task *args = arg;
    struct nw_socket *nw_socket = args->nw_socket;
    NVX_LOGF_TRACE(NVX_LS_IO_SOCKET, "nw_socket=%p: start to process write task.", (void *)nw_socket);
    if (status != NVX_TASK_STATUS_CANCELED) {
        nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
        args->written_fn(
            nw_socket->base_socket_synced_data.base_socket, args->error_code, (size_t)args->bytes, args->user_data);
        nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
    }
    nvx_ref_count_release(&nw_socket->io_ref_count);
    s_free_task(args);
}

/* Belongs to one send, from s_socket_write_fn to its completion. It keeps the data object alive,
   and the completion takes the reported size from it. */
struct write_context {
    struct nvx_allocator *allocator;
    struct nw_socket *nw_socket;
    dispatch_data_t data;
    nvx_socket_on_write_completed_fn *written_fn;
    void *user_data;
};

/* Runs on the dispatch queue when a send has finished or failed. It hands the result to the loop
   and then gives up what the write held: its data, its context, its close reference and its io
   reference. */
static void s_handle_send_completion(void *context, nw_error_t error) {
    struct write_context *write = context;
    struct nw_socket *nw_socket = write->nw_socket;
    int error_code = 0;
    if (error && nw_error_get_error_code(error) != 0) {
        error_code = nw_socket_determine_error(nw_error_get_error_code(error));
        nw_socket->last_error = error_code;
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET,
            "nw_socket=%p handle=%p: error during write %d : %s",
            (void *)nw_socket,
            nw_socket->os_handle,
            error_code,
            nvx_error_name(error_code));
    }
    /* This is the size that was handed to the send, also when the send failed, so the callback has
       to look at the error code before it trusts the count. */
    size_t bytes = dispatch_data_get_size(write->data);
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET, "nw_socket=%p handle=%p: send written size %d", (void *)nw_socket, nw_socket->os_handle,
        (int)bytes);
    /* The write's io reference prevents s_socket_internal_destroy from detaching the loop, so it
       must still be there. */
    NVX_FATAL_ASSERT(s_validate_event_loop(nw_socket->event_loop));
    struct nw_socket_task *task = s_new_task(nw_socket, s_process_write_task, "writtenTask");
    task->error_code = error_code;
    task->written_fn = write->written_fn;
    task->user_data = write->user_data;
    task->bytes = bytes;
    s_post_io_task(nw_socket, task);
    dispatch_release(write->data);
    nvx_mem_release(write->allocator, write);
    /* May be the last close reference if the owner has closed in the meantime, which posts the
       cancel. The write result was posted before that, so it is queued ahead of the cancel task. */
    nvx_ref_count_release(&nw_socket->close_ref_count);
    nvx_ref_count_release(&nw_socket->io_ref_count);
}

/* Starts one asynchronous send. It must be called on the loop thread and needs the write bit. If
   it returns an error, the callback is not made. Several writes may be in flight at once, each
   with its own context and references. */
static int s_socket_write_fn(
    struct nvx_socket *socket,
    const struct nvx_byte_cursor *cursor,
    nvx_socket_on_write_completed_fn *written_fn,
    void *user_data) {
    struct nw_socket *nw_socket = socket->impl;
    NVX_FATAL_ASSERT(written_fn);
    if (!s_validate_event_loop(socket->event_loop) || !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        return nvx_raise_error(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
    }
    /* Covers the state check and the taking of the close reference below, so a close cannot slip
       in between and cancel the connection without having counted this write. */
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    if (!(nw_socket->synced_state.state & NW_SOCKET_CONNECTED_WRITE)) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p handle=%p: cannot write because it is not connected",
            (void *)socket,
            socket->io_handle.data.handle);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return nvx_raise_error(NVX_IO_SOCKET_NOT_CONNECTED);
    }
    /* The default destructor makes dispatch copy the bytes, so the caller may reuse its memory as
       soon as this function returns. */
    dispatch_data_t data = dispatch_data_create(cursor->ptr, cursor->len, NULL, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
    if (data == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_SOCKET, "id=%p handle=%p: failed to process write data.", (void *)socket,
            socket->io_handle.data.handle);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return NVX_OP_ERR;
    }
    struct write_context *write = nvx_mem_calloc(nw_socket->allocator, 1, sizeof(struct write_context));
    if (!write) {
        dispatch_release(data);
        nvx_mutex_unlock(&nw_socket->synced_state.lock);
        return NVX_OP_ERR;
    }
    write->allocator = nw_socket->allocator;
    write->nw_socket = nw_socket;
    write->data = data;
    write->written_fn = written_fn;
    write->user_data = user_data;
    nvx_ref_count_acquire(&nw_socket->io_ref_count);
    /* Delays the cancel until the data has been handed over. It is this reference that makes the
       close graceful. */
    nvx_ref_count_acquire(&nw_socket->close_ref_count);
    /* Each send is marked as a complete message. The default context is not a final one, so a
       stream stays open for further writes. */
    nw_connection_send(
        nw_socket->os_handle, data, NW_CONNECTION_DEFAULT_MESSAGE_CONTEXT, true, s_handle_send_completion, write);
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return NVX_OP_SUCCESS;
}

/* Returns the last error recorded by a state change or a failed write. It is 0 if none has
   occurred, and a later success does not reset it. */
static int s_socket_get_error_fn(struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    return nw_socket->last_error;
}

static bool s_socket_is_open_fn(struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    nvx_mutex_lock(&nw_socket->synced_state.lock);
    /* Relies on CLOSING being numerically above the states of an open socket. A closing socket
       stays above the limit even when the read bit is combined with it. */
    bool open = nw_socket->synced_state.state < NW_SOCKET_CLOSING;
    nvx_mutex_unlock(&nw_socket->synced_state.lock);
    return open;
}

/* Has to be set before the io count reaches zero, because s_socket_internal_destroy reads it at
   that point. */
static int s_set_close_callback(struct nvx_socket *socket, nvx_socket_on_shutdown_complete_fn *fn, void *user_data) {
    struct nw_socket *nw_socket = socket->impl;
    nw_socket->on_close_complete = fn;
    nw_socket->close_user_data = user_data;
    return NVX_OP_SUCCESS;
}

/* Has to be set before clean-up, which zeroes the owner's struct and with it the way to this
   record. The callback is the last thing the record does, after its memory has been freed. */
static int s_set_cleanup_callback(struct nvx_socket *socket, nvx_socket_on_shutdown_complete_fn *fn, void *user_data) {
    struct nw_socket *nw_socket = socket->impl;
    nw_socket->on_cleanup_complete = fn;
    nw_socket->cleanup_user_data = user_data;
    return NVX_OP_SUCCESS;
}

/* Returns the structure by value, but its memory still belongs to nw_socket, so the caller must
   not clean it up or use it after the socket is gone. */
static struct nvx_byte_buf s_socket_get_protocol_fn(const struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    return nw_socket->protocol_buf;
}

/* Returns the socket's own string, or NULL if no server name was given. It is freed together with
   the record, so a caller that needs it longer has to copy it. */
static struct nvx_string *s_socket_get_server_name_fn(const struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    return nw_socket->host_name;
}

/* Separates the owner's struct from the implementation, which lives on until its io has ended. It
   closes the socket if that has not been done, clears the back pointer and drops the owner's
   memory reference. The owner may free its struct afterwards; later events find NULL and skip it. */
static void s_socket_cleanup_fn(struct nvx_socket *socket) {
    struct nw_socket *nw_socket = socket->impl;
    /* The struct is zeroed at the end, so a second clean-up stops here, as does one after a failed
       initialisation. */
    if (nw_socket == NULL) {
        return;
    }
    NVX_LOGF_DEBUG(NVX_LS_IO_SOCKET, "id=%p nw_socket=%p: is cleanup...", (void *)socket, (void *)nw_socket);
    if (nvx_socket_is_open(socket)) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET, "id=%p nw_socket=%p: is still open, closing...", (void *)socket, (void *)nw_socket);
    }
    /* Also a stopped listener that reads as closed has its resources released by the first close. */
    nvx_socket_close(socket);
    /* From another thread, the lock waits for a running callback to finish. On the loop thread,
       this may itself be called from inside a callback that holds the lock, where taking it again
       would deadlock. The tasks that read the pointer run on that same thread, so no lock is
       needed there. */
    if (s_validate_event_loop(socket->event_loop) && !nvx_event_loop_thread_is_callers_thread(socket->event_loop)) {
        nvx_mutex_lock(&nw_socket->base_socket_synced_data.lock);
        nw_socket->base_socket_synced_data.base_socket = NULL;
        nvx_mutex_unlock(&nw_socket->base_socket_synced_data.lock);
    } else {
        nw_socket->base_socket_synced_data.base_socket = NULL;
    }
    /* May free nw_socket at once if the io side has already finished, so what follows touches the
       owner's struct alone. */
    nvx_ref_count_release(&nw_socket->memory_ref_count);
    memset(socket, 0, sizeof(*socket));
}

/* Installed by nvx_socket_init_apple_nw_socket. The generic socket calls reach this implementation
   through it, including the nvx_socket_close and nvx_socket_clean_up calls made in the code above. */
static struct nvx_socket_vtable s_nw_socket_vtable = {
    .socket_cleanup_fn = s_socket_cleanup_fn,
    .socket_connect_fn = s_socket_connect_fn,
    .socket_bind_fn = s_socket_bind_fn,
    .socket_listen_fn = s_socket_listen_fn,
    .socket_start_accept_fn = s_socket_start_accept_fn,
    .socket_stop_accept_fn = s_socket_stop_accept_fn,
    .socket_close_fn = s_socket_close_fn,
    .socket_shutdown_dir_fn = s_socket_shutdown_dir_fn,
    .socket_set_options_fn = s_socket_set_options_fn,
    .socket_assign_to_event_loop_fn = s_socket_assign_to_event_loop_fn,
    .socket_subscribe_to_readable_events_fn = s_socket_subscribe_to_readable_events_fn,
    .socket_read_fn = s_socket_read_fn,
    .socket_write_fn = s_socket_write_fn,
    .socket_get_error_fn = s_socket_get_error_fn,
    .socket_is_open_fn = s_socket_is_open_fn,
    .socket_set_close_callback = s_set_close_callback,
    .socket_set_cleanup_callback = s_set_cleanup_callback,
    .socket_get_protocol_fn = s_socket_get_protocol_fn,
    .socket_get_server_name_fn = s_socket_get_server_name_fn,
};

/* Creates the implementation record and links it with the owner's struct in both directions. That
   struct must not be moved or copied afterwards, because its address is kept in base_socket. On
   failure the struct is left zeroed, so cleaning it up has no effect. */
int nvx_socket_init_apple_nw_socket(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options) {
    NVX_FATAL_ASSERT(options);
    memset(socket, 0, sizeof(*socket));
    if (options->network_interface_name[0] != 0) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_SOCKET,
            "id=%p fd=%d: network_interface_name is not supported on this platform.",
            (void *)socket,
            -1);
        return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    }
    struct nw_socket *nw_socket = nvx_mem_calloc(alloc, 1, sizeof(struct nw_socket));
    if (!nw_socket) {
        return NVX_OP_ERR;
    }
    nw_socket->allocator = alloc;
    socket->allocator = alloc;
    socket->options = *options;
    socket->impl = nw_socket;
    socket->vtable = &s_nw_socket_vtable;

    nvx_mutex_init(&nw_socket->synced_state.lock);
    nvx_mutex_init(&nw_socket->base_socket_synced_data.lock);
    nw_socket->base_socket_synced_data.base_socket = socket;
    nw_socket->synced_state.state = NW_SOCKET_INIT;
    socket->state = NVX_SOCKET_STATE_INIT;

    nvx_ref_count_init(&nw_socket->memory_ref_count, nw_socket, s_socket_impl_destroy);
    /* Adds the io side's reference to the owner's initial one. Both must be dropped before
       s_socket_impl_destroy runs, so clean-up and the end of io may come in either order. */
    nvx_ref_count_acquire(&nw_socket->memory_ref_count);
    nvx_ref_count_init(&nw_socket->io_ref_count, nw_socket, s_socket_internal_destroy);
    /* Ties the tear-down together: the first close and the last write bring this count to zero,
       its action leads to the release of the initial io reference, and the zero action of the io
       count drops the memory reference. */
    nvx_ref_count_init(&nw_socket->close_ref_count, nw_socket, s_handle_socket_canceled);
    nvx_linked_list_init(&nw_socket->read_queue);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET, "id=%p nw_socket=%p fd=%d: socket created.", (void *)socket, (void *)nw_socket, -1);
    return NVX_OP_SUCCESS;
}
