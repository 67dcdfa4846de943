/* A pool of client HTTP connections to one host and port.
 *
 * Every operation changes the pool under one lock and writes down what has to happen (connects to start,
 * connections to release, acquisitions to call back) in a transaction; the transaction is carried out after
 * unlocking, so no callback, connect or connection release ever runs under the lock. */

#include <nvx/http/private/connection_manager_impl.h>
#include <nvx/http/private/proxy_impl.h>

#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/common/mutex.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/io/channel.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/l4_proxy.h>
#include <nvx/io/tls_channel_handler.h>

#include <stdio.h>
#include <string.h>

/* Life cycle of a manager. It becomes READY near the end of creation and SHUTTING_DOWN when the
   last external reference is released, and no path leads back. UNINITIALIZED is zero on purpose: a
   zeroed transaction snapshot then reads as "no snapshot taken". */
enum nvx_http_connection_manager_state_type {
    NVX_HCMST_UNINITIALIZED = 0,
    NVX_HCMST_READY = 1,
    NVX_HCMST_SHUTTING_DOWN = 2,
};

/* Indexes into internal_ref. One connection can be counted under two kinds at once: a connection
   in a caller's hands is both vended and open, so it keeps two internal references on the manager.
   NVX_HCMCT_COUNT is only the array size. */
enum nvx_http_connection_manager_count_type {
    NVX_HCMCT_VENDED_CONNECTION = 0,
    NVX_HCMCT_PENDING_CONNECTIONS = 1,
    NVX_HCMCT_OPEN_CONNECTION = 2,
    NVX_HCMCT_COUNT,
};

static const struct nvx_http_connection_manager_system_vtable s_default_system_vtable = {
    .connect = nvx_http_client_connect,
    .close = nvx_http_connection_close,
    .release = nvx_http_connection_release,
    .new_requests_allowed = nvx_http_connection_new_requests_allowed,
    .clock_now = nvx_high_res_clock_get_ticks,
    .is_on_channel_thread = nvx_channel_thread_is_callers_thread,
    .get_channel = nvx_http_connection_get_channel,
    .get_version = nvx_http_connection_get_version,
};

/* Read by nvx_http_connection_manager_new for each new manager, so pointing it at another table
   affects managers created afterwards, not existing ones. */
const struct nvx_http_connection_manager_system_vtable *g_nvx_http_connection_manager_default_system_vtable_ptr =
    &s_default_system_vtable;

bool nvx_http_connection_manager_system_vtable_is_valid(const struct nvx_http_connection_manager_system_vtable *table) {
    return table && table->connect && table->close && table->release && table->new_requests_allowed;
}

/* Two groups of fields matter here. The pool state (lists, counters, state, external_ref_count,
   network_interface_names_index) changes under the lock. The configuration is filled in during
   creation and read without the lock afterwards, so it must not be changed on a live manager. */
struct nvx_http_connection_manager {
    struct nvx_allocator *allocator;
    const struct nvx_http_connection_manager_system_vtable *system_vtable;
    nvx_http_connection_manager_shutdown_complete_fn *shutdown_complete_callback;
    void *shutdown_complete_user_data;

    struct nvx_mutex lock;
    enum nvx_http_connection_manager_state_type state;
    /* Must match the length of idle_connections. Each place that links or unlinks an idle record
       adjusts it in the same locked section. */
    size_t idle_connection_count;
    /* Connections are added at the back and handed out from the back, so the longest idle ones
       gather at the front, where culling looks first. */
    struct nvx_linked_list idle_connections;
    /* First in, first out. A request is not tied to a particular connect: whichever connection or
       error arrives next goes to the front request. */
    struct nvx_linked_list pending_acquisitions;
    size_t pending_acquisition_count;
    size_t internal_ref[NVX_HCMCT_COUNT];
    /* HTTP/2 connections that are set up but still waiting for their initial settings. Unlike the
       internal_ref counters it holds no reference of its own, because such a connection is already
       counted as open. */
    size_t pending_settings_count;

    struct nvx_client_bootstrap *bootstrap;
    size_t initial_window_size;
    struct nvx_socket_options socket_options;
    struct nvx_tls_connection_options *tls_connection_options;
    struct nvx_http_proxy_config *proxy_config;
    struct nvx_l4_proxy_config *l4_proxy_config;
    struct nvx_http_connection_monitoring_options monitoring_options;
    struct nvx_string *host;
    struct nvx_http_proxy_env_settings proxy_ev_settings;
    /* Owned deep copy. proxy_ev_settings.tls_options points at it, so the two must live and die
       together. */
    struct nvx_tls_connection_options *proxy_ev_tls_options;
    uint32_t port;
    uint64_t response_first_byte_timeout_ms;
    bool http2_prior_knowledge;
    struct nvx_array_list *initial_settings;
    size_t max_closed_streams;
    bool http2_conn_manual_window_management;

    size_t max_connections;
    /* References held by users. When it drops to zero shutdown starts, but memory is not freed
       yet; that waits for internal_ref_count. */
    size_t external_ref_count;
    /* Keeps the memory alive. It is made up of one reference for the external holders together,
       one per unit in internal_ref, one for the cull task and one per running transaction. The
       drop that reaches zero destroys the manager. */
    struct nvx_ref_count internal_ref_count;

    bool enable_read_back_pressure;
    uint64_t max_connection_idle_in_milliseconds;
    uint64_t connection_acquisition_timeout_ms;
    /* Zero means no limit on waiting requests. */
    uint64_t max_pending_connection_acquisitions;

    /* Points at a block of two tasks: the repeating cull task first, the final-destruction task
       right after it. NULL when culling is not in use. */
    struct nvx_task *cull_task;
    struct nvx_event_loop *cull_event_loop;
    struct nvx_task *final_destruction_task;

    struct nvx_array_list network_interface_names; /* of struct nvx_string * */
    size_t network_interface_names_index;
};

/* Record of one pooled connection. It exists while the connection sits in the idle list, or in a
   transaction's release list on its way out, and is freed as soon as the connection is handed out
   or released. */
struct nvx_idle_connection {
    struct nvx_allocator *allocator;
    struct nvx_linked_list_node node;
    /* Absolute time in nanoseconds from the manager's clock. It is computed even when the idle
       limit is zero, but culling ignores it in that case. */
    uint64_t cull_timestamp;
    struct nvx_http_connection *connection;
};

/* One caller's request for a connection. It waits in pending_acquisitions, moves to a
   transaction's completions once its outcome is known, and is freed after its callback has run.
   The single node means it can be in just one list at a time. */
struct nvx_http_connection_acquisition {
    struct nvx_allocator *allocator;
    struct nvx_linked_list_node node;
    struct nvx_http_connection_manager *manager;
    nvx_http_connection_manager_on_connection_setup_fn *callback;
    void *user_data;
    struct nvx_http_connection *connection;
    int error_code;
    /* Embedded in the request so that moving the callback to the connection's channel thread needs
       no allocation that could fail. */
    struct nvx_channel_task acquisition_task;
    /* Absolute deadline in nanoseconds; zero means the request has none. */
    uint64_t timeout_timestamp;
};

/* Copy of the counters taken under the lock, so that the log line written after unlocking shows
   values that belong together. */
struct nvx_connection_management_snapshot {
    enum nvx_http_connection_manager_state_type state;
    size_t idle_connection_count;
    size_t pending_acquisition_count;
    size_t pending_settings_count;
    size_t pending_connect_count;
    size_t vended_connection_count;
    size_t open_connection_count;
    size_t external_ref_count;
};

/* Work decided under the lock and carried out after it. It lives on the stack of the function that
   starts it, and must go through s_transaction_init, then
   s_nvx_http_connection_manager_execute_transaction exactly once; skipping the latter would leak
   the internal reference it holds. */
struct nvx_connection_management_transaction {
    struct nvx_http_connection_manager *manager;
    struct nvx_allocator *allocator;
    struct nvx_linked_list completions;
    /* A single connection that has no idle record around it, for instance one just returned by a
       caller or just unlinked from the pool. */
    struct nvx_http_connection *connection_to_release;
    /* Idle records whose connections are to be released. Both the record and the connection leave
       with the transaction. */
    struct nvx_linked_list connections_to_release;
    struct nvx_connection_management_snapshot snapshot;
    /* Connects to start. They are already counted as pending connections when this is set, so a
       concurrent transaction does not start the same ones again. */
    size_t new_connections;
};

static void s_schedule_culling(struct nvx_http_connection_manager *manager);
static void s_nvx_http_connection_manager_execute_transaction(struct nvx_connection_management_transaction *work);
static void s_nvx_http_connection_manager_on_connection_setup(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data);
static void s_nvx_http_connection_manager_on_connection_shutdown(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data);

/* Saturates instead of wrapping: 1500 ms becomes 1500000000 ns, while a huge value becomes
   UINT64_MAX, which reads as a deadline that never comes rather than one already passed. */
static uint64_t s_ms_to_ns(uint64_t ms) {
    return nvx_mul_u64_saturating(ms, 1000000ULL);
}

static void s_lock(struct nvx_http_connection_manager *manager) {
    NVX_FATAL_ASSERT(nvx_mutex_lock(&manager->lock) == NVX_OP_SUCCESS);
}

static void s_unlock(struct nvx_http_connection_manager *manager) {
    NVX_FATAL_ASSERT(nvx_mutex_unlock(&manager->lock) == NVX_OP_SUCCESS);
}

static void s_take_ref(struct nvx_http_connection_manager *manager, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        nvx_ref_count_acquire(&manager->internal_ref_count);
    }
}

/* The last drop runs s_finish_destroy on the calling thread, which destroys the mutex. A caller
   that holds the lock must therefore own another reference that outlasts the locked section. */
static void s_drop_ref(struct nvx_http_connection_manager *manager, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        nvx_ref_count_release(&manager->internal_ref_count);
    }
}

/* Counted references: each counter also holds one internal reference per unit. */
static void s_ref_counter_raise(struct nvx_http_connection_manager *manager, enum nvx_http_connection_manager_count_type t, size_t n) {
    manager->internal_ref[t] += n;
    s_take_ref(manager, n);
}

/* Called with the lock held. The callers each have a transaction open, whose reference keeps this
   drop from being the last one. Asking for more than the counter holds is a bookkeeping error and
   aborts. */
static void s_ref_counter_lower(struct nvx_http_connection_manager *manager, enum nvx_http_connection_manager_count_type t, size_t n) {
    NVX_FATAL_ASSERT(manager->internal_ref[t] >= n);
    manager->internal_ref[t] -= n;
    s_drop_ref(manager, n);
}

/* ---- transactions ---- */

static void s_transaction_init(struct nvx_connection_management_transaction *work, struct nvx_http_connection_manager *manager) {
    /* Zeroing also leaves snapshot.state at NVX_HCMST_UNINITIALIZED, which tells the executor that
       no snapshot was taken. */
    memset(work, 0, sizeof(*work));
    work->manager = manager;
    work->allocator = manager->allocator;
    nvx_linked_list_init(&work->completions);
    nvx_linked_list_init(&work->connections_to_release);
    /* Keeps the manager alive from here until the transaction has been carried out, even if other
       threads drop their references in between. */
    s_take_ref(manager, 1);
}

static void s_transaction_clean_up(struct nvx_connection_management_transaction *work) {
    /* Anything left in these lists would be a leaked connection or a caller that is never called
       back, so a leftover aborts. */
    NVX_FATAL_ASSERT(nvx_linked_list_empty(&work->connections_to_release));
    NVX_FATAL_ASSERT(nvx_linked_list_empty(&work->completions));
    /* This may be the last reference, in which case the manager is destroyed here. Code that runs
       after the clean-up must not touch the manager unless it holds another reference. */
    s_drop_ref(work->manager, 1);
}

static void s_take_snapshot(struct nvx_connection_management_transaction *work) {
    struct nvx_http_connection_manager *manager = work->manager;
    work->snapshot.state = manager->state;
    work->snapshot.idle_connection_count = manager->idle_connection_count;
    work->snapshot.pending_acquisition_count = manager->pending_acquisition_count;
    work->snapshot.pending_settings_count = manager->pending_settings_count;
    work->snapshot.pending_connect_count = manager->internal_ref[NVX_HCMCT_PENDING_CONNECTIONS];
    work->snapshot.vended_connection_count = manager->internal_ref[NVX_HCMCT_VENDED_CONNECTION];
    work->snapshot.open_connection_count = manager->internal_ref[NVX_HCMCT_OPEN_CONNECTION];
    work->snapshot.external_ref_count = manager->external_ref_count;
}

static void s_move_front_acquisition(
    struct nvx_http_connection_manager *manager,
    struct nvx_http_connection *connection,
    int error_code,
    struct nvx_linked_list *output_list) {
    /* Called with the lock held and at least one request waiting. It settles the outcome of the
       oldest request and moves it to the output list; the callback follows later, outside the
       lock. */
    NVX_FATAL_ASSERT(!nvx_linked_list_empty(&manager->pending_acquisitions));
    NVX_FATAL_ASSERT(manager->pending_acquisition_count > 0);
    struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&manager->pending_acquisitions);
    struct nvx_http_connection_acquisition *pending =
        NVX_CONTAINER_OF(node, struct nvx_http_connection_acquisition, node);
    --manager->pending_acquisition_count;
    /* A request must end with a connection or an error. Without this replacement
       s_complete_acquisitions would take the zero error code for success and ask for the channel
       of a NULL connection. */
    if (connection == NULL && error_code == NVX_ERROR_SUCCESS) {
        NVX_LOGF_FATAL(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Connection acquisition completed with NULL connection and no error code. Investigate.",
            (void *)manager);
        error_code = NVX_ERROR_UNKNOWN;
    }
    pending->connection = connection;
    pending->error_code = error_code;
    nvx_linked_list_push_back(output_list, node);
}

static void s_build_transaction(struct nvx_connection_management_transaction *work) {
    /* Lock held. Brings the pool back into balance after a change: it pairs idle connections with
       waiting requests, then works out how many new connects to start, or empties everything when
       shutting down. Callers first apply their own change to the counters and lists, then call
       this, since the sums below rely on them being current. */
    struct nvx_http_connection_manager *manager = work->manager;
    if (manager->state == NVX_HCMST_READY) {
        while (!nvx_linked_list_empty(&manager->idle_connections) && manager->pending_acquisition_count > 0) {
            NVX_FATAL_ASSERT(manager->idle_connection_count >= 1);
            /* The most recently pooled connection is reused first, so surplus ones stay at the
               front and grow old enough to be culled. */
            struct nvx_linked_list_node *node = nvx_linked_list_pop_back(&manager->idle_connections);
            struct nvx_idle_connection *idle = NVX_CONTAINER_OF(node, struct nvx_idle_connection, node);
            struct nvx_http_connection *connection = idle->connection;
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Grabbing pooled connection (%p)", (void *)manager, (void *)connection);
            s_move_front_acquisition(manager, connection, NVX_ERROR_SUCCESS, &work->completions);
            /* The connection moves from the pool to the caller's side of the books. The reference
               this takes also keeps the manager alive while the completion waits on a channel
               thread. */
            s_ref_counter_raise(manager, NVX_HCMCT_VENDED_CONNECTION, 1);
            --manager->idle_connection_count;
            nvx_mem_release(idle->allocator, idle);
        }
        /* Connections already on their way. Those waiting for HTTP/2 settings count too, otherwise
           the same waiting request would be served by a second connect. */
        size_t in_flight = manager->pending_settings_count + manager->internal_ref[NVX_HCMCT_PENDING_CONNECTIONS];
        if (in_flight < manager->pending_acquisition_count) {
            /* Example: max_connections 10, 6 vended, 2 connecting, 1 waiting for settings and 5
               requests pending. In flight is 3, the shortfall is 2, used is 9, room is 1, so one
               connect is started. The request left over waits for a later transaction, such as the
               one that runs when a connection is returned. */
            size_t shortfall = manager->pending_acquisition_count - in_flight;
            size_t used = in_flight + manager->internal_ref[NVX_HCMCT_VENDED_CONNECTION];
            /* Compared before subtracting because the values are unsigned; a plain subtraction
               would wrap to a huge room if used exceeded the limit. */
            size_t room = manager->max_connections > used ? manager->max_connections - used : 0;
            size_t count = shortfall < room ? shortfall : room;
            s_ref_counter_raise(manager, NVX_HCMCT_PENDING_CONNECTIONS, count);
            work->new_connections += count;
        }
    } else {
        NVX_FATAL_ASSERT(nvx_linked_list_empty(&work->connections_to_release));
        /* Swapping with an empty list takes all idle records in one step and leaves the idle list
           empty. */
        nvx_linked_list_swap_contents(&work->connections_to_release, &manager->idle_connections);
        manager->idle_connection_count = 0;
        size_t failed = 0;
        while (!nvx_linked_list_empty(&manager->pending_acquisitions)) {
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_CONNECTION_MANAGER,
                "id=%p: Failing pending connection acquisition due to manager shut down",
                (void *)manager);
            s_move_front_acquisition(manager, NULL, NVX_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN, &work->completions);
            ++failed;
        }
        NVX_LOGF_INFO(
            NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: manager release, failing %zu pending acquisitions", (void *)manager, failed);
        manager->pending_acquisition_count = 0;
    }
    s_take_snapshot(work);
}

/* ---- completing acquisitions ---- */

static void s_connection_acquisition_task(struct nvx_channel_task *channel_task, void *arg, enum nvx_task_status status) {
    (void)channel_task;
    /* Runs on the channel thread of the connection. The manager pointer is still valid here
       because the vended count raised in s_build_transaction holds a reference until the
       connection is released. */
    struct nvx_http_connection_acquisition *pending = arg;
    struct nvx_http_connection_manager *manager = pending->manager;
    /* Any other status means the task was cancelled, so the connection can no longer be used; the
       caller gets an error in place of the connection. */
    if (status == NVX_TASK_STATUS_RUN_READY) {
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Successfully completed connection acquisition with connection id=%p",
            (void *)manager,
            (void *)pending->connection);
        pending->callback(pending->connection, NVX_ERROR_SUCCESS, pending->user_data);
    } else {
        NVX_LOGF_WARN(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Failed to complete connection acquisition because the connection was closed",
            (void *)manager);
        pending->callback(NULL, NVX_ERROR_HTTP_CONNECTION_CLOSED, pending->user_data);
        /* Still counted as vended: hand it back so the pool's books balance. */
        nvx_http_connection_manager_release_connection(manager, pending->connection);
    }
    /* Uses the request's own allocator pointer, not the manager's: the callback may have released
       the connection and the manager, so the manager may be gone by now. */
    nvx_mem_release(pending->allocator, pending);
}

static void s_complete_acquisitions(struct nvx_linked_list *acquisitions, struct nvx_http_connection_manager *manager) {
    /* Lock not held, so a callback may itself acquire or release connections on this manager. The
       list belongs to the transaction, and nothing a callback does adds to it. */
    while (!nvx_linked_list_empty(acquisitions)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(acquisitions);
        struct nvx_http_connection_acquisition *pending =
            NVX_CONTAINER_OF(node, struct nvx_http_connection_acquisition, node);
        /* Failures carry no connection and so no channel to move to; their callbacks run on
           whichever thread executes the transaction. */
        if (pending->error_code != NVX_ERROR_SUCCESS) {
            NVX_LOGF_WARN(
                NVX_LS_HTTP_CONNECTION_MANAGER,
                "id=%p: Failed to complete connection acquisition with error_code %d(%s)",
                (void *)manager,
                pending->error_code,
                nvx_error_str(pending->error_code));
            pending->callback(NULL, pending->error_code, pending->user_data);
            nvx_mem_release(pending->allocator, pending);
            continue;
        }
        struct nvx_channel *channel = manager->system_vtable->get_channel(pending->connection);
        /* Successful callbacks run on the connection's own channel thread. When already there the
           callback is made directly below; otherwise the request travels to that thread and
           s_connection_acquisition_task frees it. */
        if (!manager->system_vtable->is_on_channel_thread(channel)) {
            nvx_channel_task_init(
                &pending->acquisition_task, s_connection_acquisition_task, pending, "s_connection_acquisition_task");
            nvx_channel_schedule_task_now(channel, &pending->acquisition_task);
            continue;
        }
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Successfully completed connection acquisition with connection id=%p",
            (void *)manager,
            (void *)pending->connection);
        pending->callback(pending->connection, NVX_ERROR_SUCCESS, pending->user_data);
        nvx_mem_release(pending->allocator, pending);
    }
}

/* ---- executing a transaction ---- */

static void s_release_connection_logged(struct nvx_http_connection_manager *manager, struct nvx_http_connection *connection) {
    NVX_LOGF_INFO(
        NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Releasing connection (id=%p)", (void *)manager, (void *)connection);
    manager->system_vtable->release(connection);
}

static int s_start_one_connect(struct nvx_http_connection_manager *manager) {
    /* Local copy, because the interface name written below differs from one connect to the next
       while the manager's copy is shared between threads. */
    struct nvx_socket_options socket_options = manager->socket_options;
    size_t name_count = nvx_array_list_length(&manager->network_interface_names);
    if (name_count > 0) {
        struct nvx_string *name = NULL;
        /* Several threads may be starting connects at once, so the index is read and advanced as
           one step. With three names the successive connects use 0, 1, 2, 0 and so on. The names
           themselves do not change after creation and can be read after unlocking. */
        s_lock(manager);
        size_t index = manager->network_interface_names_index;
        manager->network_interface_names_index = (index + 1) % name_count;
        s_unlock(manager);
        nvx_array_list_get_at(&manager->network_interface_names, &name, index);
        snprintf(socket_options.network_interface_name, sizeof(socket_options.network_interface_name), "%s", nvx_string_c_str(name));
    }

    struct nvx_http2_connection_options http2_options = {
        .initial_settings =
            manager->initial_settings ? (struct nvx_http2_setting *)manager->initial_settings->data : NULL,
        .initial_settings_count = manager->initial_settings ? nvx_array_list_length(manager->initial_settings) : 0,
        .on_initial_settings_completed = nvx_http_connection_manager_on_h2_initial_settings_completed,
        .closed_stream_cache_size = manager->max_closed_streams,
        .on_goaway_received = nvx_http_connection_manager_on_h2_goaway_received,
        .connection_manual_window_management = manager->http2_conn_manual_window_management,
    };

    struct nvx_http_proxy_options proxy_options;
    NVX_ZERO_STRUCT(proxy_options);
    /* Left zeroed, and passed on as NULL, when no proxy was configured. */
    if (manager->proxy_config) {
        nvx_http_proxy_options_init_from_config(&proxy_options, manager->proxy_config);
    }

    struct nvx_http_client_connection_options options = {
        .record_size = sizeof(struct nvx_http_client_connection_options),
        .allocator = manager->allocator,
        .bootstrap = manager->bootstrap,
        .host_name = nvx_byte_cursor_from_string(manager->host),
        .port = manager->port,
        .socket_options = &socket_options,
        .tls_options = manager->tls_connection_options,
        .proxy_options = manager->proxy_config ? &proxy_options : NULL,
        .proxy_ev_settings = &manager->proxy_ev_settings,
        .monitoring_options = nvx_http_connection_monitoring_options_is_valid(&manager->monitoring_options)
                                  ? &manager->monitoring_options
                                  : NULL,
        .response_first_byte_timeout_ms = manager->response_first_byte_timeout_ms,
        .manual_window_management = manager->enable_read_back_pressure,
        .initial_window_size = manager->initial_window_size,
        .user_data = manager,
        .on_setup = s_nvx_http_connection_manager_on_connection_setup,
        .on_shutdown = s_nvx_http_connection_manager_on_connection_shutdown,
        .prior_knowledge_http2 = manager->http2_prior_knowledge,
        .http2_options = &http2_options,
        .l4_proxy_config = manager->l4_proxy_config,
    };
    /* A failure returned here is settled by the executor. After a success the outcome arrives
       through the set-up callback, which gets the manager as its user data and lowers the pending
       count there. */
    return manager->system_vtable->connect(&options);
}

static void s_nvx_http_connection_manager_execute_transaction(struct nvx_connection_management_transaction *work) {
    /* Called without the lock. Releases connections first, then starts connects, then settles
       connects that failed at once, and finally runs the acquisition callbacks. It consumes the
       transaction, including its reference, so the caller must not use either afterwards. */
    struct nvx_http_connection_manager *manager = work->manager;
    /* Some paths change nothing in the pool and take no snapshot, for example a release that
       leaves other external references in place. */
    if (work->snapshot.state != NVX_HCMST_UNINITIALIZED) {
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: snapshot - state=%d, idle_connection_count=%zu, pending_acquire_count=%zu, "
            "pending_settings_count=%zu, pending_connect_count=%zu, vended_connection_count=%zu, "
            "open_connection_count=%zu, ref_count=%zu",
            (void *)manager,
            (int)work->snapshot.state,
            work->snapshot.idle_connection_count,
            work->snapshot.pending_acquisition_count,
            work->snapshot.pending_settings_count,
            work->snapshot.pending_connect_count,
            work->snapshot.vended_connection_count,
            work->snapshot.open_connection_count,
            work->snapshot.external_ref_count);
    } else {
        NVX_LOGF_DEBUG(NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: snapshot not initialized by control flow", (void *)manager);
    }

    while (!nvx_linked_list_empty(&work->connections_to_release)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_back(&work->connections_to_release);
        struct nvx_idle_connection *idle = NVX_CONTAINER_OF(node, struct nvx_idle_connection, node);
        s_release_connection_logged(manager, idle->connection);
        nvx_mem_release(idle->allocator, idle);
    }
    if (work->connection_to_release) {
        s_release_connection_logged(manager, work->connection_to_release);
        work->connection_to_release = NULL;
    }

    struct nvx_array_list errors;
    NVX_ZERO_STRUCT(errors);
    size_t failures = 0;
    if (work->new_connections > 0) {
        NVX_LOGF_INFO(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Requesting %zu new connections from http",
            (void *)manager,
            work->new_connections);
        /* Sized for the case that every connect fails, so the pushes below do not need to grow the
           list. */
        NVX_FATAL_ASSERT(nvx_array_list_init_dynamic(&errors, work->allocator, work->new_connections, sizeof(int)) == 0);
        for (size_t i = 0; i < work->new_connections; ++i) {
            /* A connect that fails here does not stop the loop: the others were counted as pending
               too and must still be started. */
            if (s_start_one_connect(manager) != NVX_OP_SUCCESS) {
                int error = nvx_last_error_or_unknown_error();
                NVX_LOGF_ERROR(
                    NVX_LS_HTTP_CONNECTION_MANAGER,
                    "id=%p: http connection creation failed with error code %d(%s)",
                    (void *)manager,
                    error,
                    nvx_error_str(error));
                nvx_array_list_push_back(&errors, &error);
                ++failures;
            }
        }
    }

    /* For connects that failed at once the pending count raised in s_build_transaction must be
       taken back here. Left in place, it would use up room under max_connections for good and keep
       the manager from ever being destroyed. */
    if (failures > 0) {
        s_lock(manager);
        NVX_FATAL_ASSERT(manager->internal_ref[NVX_HCMCT_PENDING_CONNECTIONS] >= failures);
        s_ref_counter_lower(manager, NVX_HCMCT_PENDING_CONNECTIONS, failures);
        /* Each failed connect fails at most one waiting request, with its own error. Requests may
           have been served or timed out since the connects were planned, so the loop also stops
           when none is left. */
        for (size_t i = 0; i < failures && manager->pending_acquisition_count > 0; ++i) {
            int error = 0;
            nvx_array_list_get_at(&errors, &error, i);
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failing connection acquisition with error code %d", (void *)manager, error);
            s_move_front_acquisition(manager, NULL, error, &work->completions);
        }
        /* More requests than connects on the way means some would wait with nothing coming.
           Example: 5 requests, max_connections 2, both connects fail at once. Two requests fail, 3
           remain with 0 in flight, so a fresh transaction starts 2 more. If those fail as well, 1
           request is left for a last round. */
        if (manager->pending_acquisition_count >
            manager->pending_settings_count + manager->internal_ref[NVX_HCMCT_PENDING_CONNECTIONS]) {
            struct nvx_connection_management_transaction fresh;
            /* Opened before the old transaction is cleaned up, so at least one reference is held
               throughout. */
            s_transaction_init(&fresh, manager);
            s_build_transaction(&fresh);
            s_unlock(manager);
            s_complete_acquisitions(&work->completions, manager);
            nvx_array_list_clean_up(&errors);
            s_transaction_clean_up(work);
            s_nvx_http_connection_manager_execute_transaction(&fresh);
            return;
        }
        s_unlock(manager);
    }

    s_complete_acquisitions(&work->completions, manager);
    nvx_array_list_clean_up(&errors);
    /* Must come last, since dropping the transaction's reference may destroy the manager. */
    s_transaction_clean_up(work);
}

/* ---- destruction ---- */

static void s_finish_destroy(struct nvx_http_connection_manager *manager) {
    if (manager == NULL) {
        return;
    }
    NVX_LOGF_INFO(NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Destroying self", (void *)manager);
    /* All of this must be zero by now: every unit in these counters holds an internal reference,
       and shutdown has emptied both lists. A failed creation gets here with them still at their
       zeroed start values. */
    NVX_FATAL_ASSERT(manager->internal_ref[NVX_HCMCT_PENDING_CONNECTIONS] == 0);
    NVX_FATAL_ASSERT(manager->pending_settings_count == 0);
    NVX_FATAL_ASSERT(manager->internal_ref[NVX_HCMCT_VENDED_CONNECTION] == 0);
    NVX_FATAL_ASSERT(manager->pending_acquisition_count == 0);
    NVX_FATAL_ASSERT(manager->internal_ref[NVX_HCMCT_OPEN_CONNECTION] == 0);
    NVX_FATAL_ASSERT(nvx_linked_list_empty(&manager->pending_acquisitions));
    NVX_FATAL_ASSERT(nvx_linked_list_empty(&manager->idle_connections));

    nvx_string_destroy(manager->host);
    if (manager->initial_settings) {
        nvx_array_list_clean_up(manager->initial_settings);
        nvx_mem_release(manager->allocator, manager->initial_settings);
    }
    if (manager->tls_connection_options) {
        nvx_tls_connection_options_clean_up(manager->tls_connection_options);
        nvx_mem_release(manager->allocator, manager->tls_connection_options);
    }
    if (manager->proxy_ev_tls_options) {
        nvx_tls_connection_options_clean_up(manager->proxy_ev_tls_options);
        nvx_mem_release(manager->allocator, manager->proxy_ev_tls_options);
    }
    nvx_http_proxy_config_destroy(manager->proxy_config);
    nvx_l4_proxy_config_release(manager->l4_proxy_config);
    for (size_t i = 0; i < nvx_array_list_length(&manager->network_interface_names); ++i) {
        struct nvx_string *name = NULL;
        nvx_array_list_get_at(&manager->network_interface_names, &name, i);
        nvx_string_destroy(name);
    }
    nvx_array_list_clean_up(&manager->network_interface_names);
    /* Frees the final-destruction task as well, as both live in this block. */
    nvx_mem_release(manager->allocator, manager->cull_task);
    nvx_mutex_clean_up(&manager->lock);
    nvx_client_bootstrap_release(manager->bootstrap);
    /* Last step before the memory goes. At this point the bootstrap reference and the copied
       options have already been given up. It runs on whichever thread dropped the last internal
       reference. */
    if (manager->shutdown_complete_callback) {
        manager->shutdown_complete_callback(manager->shutdown_complete_user_data);
    }
    nvx_mem_release(manager->allocator, manager);
}

static void s_on_internal_ref_zero(void *object) {
    s_finish_destroy(object);
}

/* ---- creation ---- */

static struct nvx_http_connection_manager *s_invalid(const char *message) {
    NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION_MANAGER, "%s", message);
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return NULL;
}

static int s_copy_tls(
    struct nvx_allocator *allocator,
    const struct nvx_tls_connection_options *source,
    struct nvx_tls_connection_options **out) {
    /* Absent TLS options count as success and leave the output untouched, which is NULL in a
       freshly zeroed manager. */
    if (source == NULL) {
        return NVX_OP_SUCCESS;
    }
    *out = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_tls_connection_options));
    /* On failure the output goes back to NULL, so s_finish_destroy does not clean up and free the
       same block a second time. */
    if (nvx_tls_connection_options_copy(*out, source)) {
        nvx_mem_release(allocator, *out);
        *out = NULL;
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Checks the options, copies what the manager needs and starts culling. Returns a manager with one
   external reference, or NULL with the error raised. Options that contradict each other are turned
   down before anything is allocated. */
struct nvx_http_connection_manager *nvx_http_connection_manager_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_manager_options *options) {
    nvx_http_fatal_assert_library_initialized();
    if (options == NULL) {
        return s_invalid("Invalid options - options is null");
    }
    if (options->socket_options == NULL) {
        return s_invalid("Invalid options - socket_options is null");
    }
    if (options->max_connections == 0) {
        return s_invalid("Invalid options - max_connections cannot be 0");
    }
    /* Prior knowledge means speaking HTTP/2 on a cleartext connection without negotiation; over
       TLS the protocol is negotiated during the handshake. */
    if (options->tls_options && options->prior_knowledge_http2) {
        return s_invalid("Invalid options - HTTP/2 prior knowledge cannot be set when TLS is used");
    }
    /* The rotating names are written into the same socket option field, so a fixed name would be
       overwritten without notice. */
    if (options->socket_options->network_interface_name[0] != '\0' && options->network_interface_names_count != 0) {
        return s_invalid(
            "Invalid options - socket_options.network_interface_name and network_interface_names_array cannot be both set.");
    }
    if (options->l4_proxy_config && options->proxy_options) {
        return s_invalid("Invalid options - (http) proxy_options and l4_proxy_config cannot both be set.");
    }

    struct nvx_http_connection_manager *manager = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_http_connection_manager));
    if (!manager) {
        return NULL;
    }
    manager->allocator = allocator;
    NVX_FATAL_ASSERT(nvx_mutex_init(&manager->lock) == NVX_OP_SUCCESS);
    /* The count starts at one. That first reference stands for the external holders together and
       is dropped when the external count reaches zero. */
    nvx_ref_count_init(&manager->internal_ref_count, manager, s_on_internal_ref_zero);
    nvx_linked_list_init(&manager->idle_connections);
    nvx_linked_list_init(&manager->pending_acquisitions);
    nvx_array_list_init_dynamic(
        &manager->network_interface_names, allocator, options->network_interface_names_count, sizeof(struct nvx_string *));
    manager->system_vtable = g_nvx_http_connection_manager_default_system_vtable_ptr;
    manager->bootstrap = nvx_client_bootstrap_acquire(options->bootstrap);

    manager->host = nvx_string_new_from_cursor(allocator, &options->host);
    if (manager->host == NULL) {
        goto on_error;
    }
    if (s_copy_tls(allocator, options->tls_options, &manager->tls_connection_options)) {
        goto on_error;
    }
    if (options->proxy_options) {
        manager->proxy_config = nvx_http_proxy_config_new_from_manager_options(allocator, options);
        if (manager->proxy_config == NULL) {
            goto on_error;
        }
    }
    if (options->l4_proxy_config) {
        manager->l4_proxy_config = nvx_l4_proxy_config_acquire(options->l4_proxy_config);
    }
    if (options->monitoring_options) {
        manager->monitoring_options = *options->monitoring_options;
    }
    manager->state = NVX_HCMST_READY;
    manager->external_ref_count = 1;
    manager->initial_window_size = options->initial_window_size;
    manager->socket_options = *options->socket_options;
    manager->port = options->port;
    manager->response_first_byte_timeout_ms = options->response_first_byte_timeout_ms;
    manager->http2_prior_knowledge = options->prior_knowledge_http2;
    manager->max_closed_streams = options->http2_max_closed_streams;
    manager->http2_conn_manual_window_management = options->http2_manual_window_management;
    manager->max_connections = options->max_connections;
    manager->shutdown_complete_callback = options->on_shutdown_complete;
    manager->shutdown_complete_user_data = options->shutdown_user_data;
    manager->enable_read_back_pressure = options->manual_window_management;
    manager->max_connection_idle_in_milliseconds = options->max_idle_ms;
    manager->connection_acquisition_timeout_ms = options->connection_acquisition_timeout_ms;
    manager->max_pending_connection_acquisitions = options->max_pending_acquisitions;

    if (options->proxy_ev_settings) {
        manager->proxy_ev_settings = *options->proxy_ev_settings;
        /* The plain struct copy also copied the caller's TLS pointer. Clearing it first makes sure
           the manager does not keep a pointer it does not own if the deep copy fails. */
        manager->proxy_ev_settings.tls_options = NULL;
        if (s_copy_tls(allocator, options->proxy_ev_settings->tls_options, &manager->proxy_ev_tls_options)) {
            goto on_error;
        }
        manager->proxy_ev_settings.tls_options = manager->proxy_ev_tls_options;
    }
    if (options->http2_initial_settings_count > 0) {
        manager->initial_settings = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_array_list));
        if (!manager->initial_settings) {
            goto on_error;
        }
        if (nvx_array_list_init_dynamic(
                manager->initial_settings, allocator, options->http2_initial_settings_count,
                sizeof(struct nvx_http2_setting))) {
            goto on_error;
        }
        for (size_t i = 0; i < options->http2_initial_settings_count; ++i) {
            nvx_array_list_push_back(manager->initial_settings, &options->http2_initial_settings[i]);
        }
    }
    for (size_t i = 0; i < options->network_interface_names_count; ++i) {
        /* The manager owns these copies, and s_finish_destroy destroys them one by one. */
        struct nvx_string *name = nvx_string_new_from_cursor(allocator, &options->network_interface_names_array[i]);
        if (name == NULL) {
            goto on_error;
        }
        nvx_array_list_push_back(&manager->network_interface_names, &name);
    }
    manager->network_interface_names_index = 0;

    /* Comes after everything else is set, because it uses the bootstrap, the clock and the two
       time limits, and the task may run on its event loop thread straight away. */
    s_schedule_culling(manager);
    NVX_LOGF_INFO(NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Successfully created", (void *)manager);
    return manager;

on_error:;
    /* Saved first, since the clean-up may overwrite the thread's last error, and raised again for
       the caller afterwards. */
    int error = nvx_last_error_or_unknown_error();
    manager->state = NVX_HCMST_UNINITIALIZED;
    s_finish_destroy(manager);
    nvx_raise_error(error);
    return NULL;
}

void nvx_http_connection_manager_set_system_vtable(
    struct nvx_http_connection_manager *manager,
    const struct nvx_http_connection_manager_system_vtable *system_vtable) {
    /* The table is swapped without the lock, so this belongs right after creation, before other
       threads use the manager. */
    NVX_FATAL_ASSERT(nvx_http_connection_manager_system_vtable_is_valid(system_vtable));
    manager->system_vtable = system_vtable;
}

void nvx_http_connection_manager_fetch_metrics(
    const struct nvx_http_connection_manager *manager,
    struct nvx_http_manager_metrics *out_metrics) {
    /* The const is cast away only to take the lock; the three counts are then read as one
       consistent set. */
    struct nvx_http_connection_manager *mutable_manager = (struct nvx_http_connection_manager *)manager;
    s_lock(mutable_manager);
    out_metrics->idle_connection_count = manager->idle_connection_count;
    out_metrics->pending_acquisition_count = manager->pending_acquisition_count;
    out_metrics->vended_connection_count = manager->internal_ref[NVX_HCMCT_VENDED_CONNECTION];
    s_unlock(mutable_manager);
}

void nvx_http_connection_manager_acquire(struct nvx_http_connection_manager *manager) {
    s_lock(manager);
    /* Adds an external reference. The caller must already hold one: once the count has reached
       zero shutdown has begun and cannot be undone. */
    NVX_FATAL_ASSERT(manager->external_ref_count > 0);
    manager->external_ref_count += 1;
    s_unlock(manager);
}

/* ---- acquisitions and returns ---- */

void nvx_http_connection_manager_acquire_connection(
    struct nvx_http_connection_manager *manager,
    nvx_http_connection_manager_on_connection_setup_fn *callback,
    void *user_data) {
    NVX_LOGF_DEBUG(NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Acquire connection", (void *)manager);
    /* The result always arrives through the callback, which may run before this function returns,
       for instance when the request is turned down or a connect fails at once. */
    struct nvx_http_connection_acquisition *request =
        nvx_mem_calloc(manager->allocator, 1, sizeof(struct nvx_http_connection_acquisition));
    if (!request) {
        callback(NULL, NVX_ERROR_OOM, user_data);
        return;
    }
    request->allocator = manager->allocator;
    request->manager = manager;
    request->callback = callback;
    request->user_data = user_data;
    if (manager->connection_acquisition_timeout_ms) {
        uint64_t now = 0;
        if (manager->system_vtable->clock_now(&now)) {
            NVX_LOGF_WARN(
                NVX_LS_HTTP_CONNECTION_MANAGER,
                "id=%p: Failed to get current timestamp using nvx_high_res_clock_get_ticks function. Ignoring the "
                "connection_acquisition_timeout_ms value. ",
                (void *)manager);
        } else {
            /* The deadline counts from the moment of the call. If the clock cannot be read it
               stays zero and the request waits without one. */
            request->timeout_timestamp = nvx_add_u64_saturating(now, s_ms_to_ns(manager->connection_acquisition_timeout_ms));
        }
    }

    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    s_lock(manager);
    /* The caller must hold an external reference for the whole call; acquiring from a manager that
       is shutting down aborts. */
    NVX_FATAL_ASSERT(manager->state == NVX_HCMST_READY);
    /* The limit covers vended connections as well as waiting requests. With a maximum of 10
       pending and 4 connections the bound is 14: with 4 vended and 10 waiting, the next request is
       refused. The sum saturates, so a very large setting acts as no limit instead of wrapping to
       a small one. */
    if (manager->max_pending_connection_acquisitions &&
        (uint64_t)manager->pending_acquisition_count + manager->internal_ref[NVX_HCMCT_VENDED_CONNECTION] >=
            nvx_add_u64_saturating(manager->max_pending_connection_acquisitions, manager->max_connections)) {
        request->error_code = NVX_ERROR_HTTP_CONNECTION_MANAGER_MAX_PENDING_ACQUISITIONS_EXCEEDED;
        /* A refused request skips the pending list and goes straight to the completions, so its
           callback still runs after unlocking like any other. */
        nvx_linked_list_push_back(&work.completions, &request->node);
    } else {
        nvx_linked_list_push_back(&manager->pending_acquisitions, &request->node);
        ++manager->pending_acquisition_count;
    }
    s_build_transaction(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}

/* Pools the connection at the back of the idle list, or marks it for release when the clock fails. Lock held. */
static void s_pool_connection(
    struct nvx_http_connection_manager *manager,
    struct nvx_http_connection *connection,
    struct nvx_connection_management_transaction *work) {
    uint64_t now = 0;
    if (manager->system_vtable->clock_now(&now)) {
        work->connection_to_release = connection;
        return;
    }
    struct nvx_idle_connection *idle = nvx_mem_calloc(manager->allocator, 1, sizeof(struct nvx_idle_connection));
    if (!idle) {
        /* No room to pool it: closing it is the safe way out. */
        work->connection_to_release = connection;
        return;
    }
    idle->allocator = manager->allocator;
    idle->connection = connection;
    /* The idle time starts anew each time a connection is returned. Deadlines therefore run oldest
       to newest from the front of the list, which lets culling stop at the first one still in the
       future. */
    idle->cull_timestamp = nvx_add_u64_saturating(now, s_ms_to_ns(manager->max_connection_idle_in_milliseconds));
    nvx_linked_list_push_back(&manager->idle_connections, &idle->node);
    ++manager->idle_connection_count;
}

int nvx_http_connection_manager_release_connection(
    struct nvx_http_connection_manager *manager,
    struct nvx_http_connection *connection) {
    /* Returns a vended connection to the pool, or lets go of it when it takes no more requests.
       Either way a place under max_connections becomes free, so the same transaction can serve a
       waiting request with this connection or start a new connect. */
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    bool reusable = manager->system_vtable->new_requests_allowed(connection);
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: User releasing connection (id=%p)", (void *)manager, (void *)connection);
    s_lock(manager);
    /* More returns than hand-outs. The connection is left alone, since the manager has no claim on
       it, and the caller gets an error. */
    if (manager->internal_ref[NVX_HCMCT_VENDED_CONNECTION] == 0) {
        NVX_LOGF_FATAL(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Connection released when vended connection count is zero",
            (void *)manager);
        s_unlock(manager);
        /* Nothing was planned, but the transaction must still be executed to drop its reference. */
        s_nvx_http_connection_manager_execute_transaction(&work);
        return nvx_raise_error(NVX_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW);
    }
    /* Lowered before s_build_transaction runs, so that the freed place is part of its sums. */
    s_ref_counter_lower(manager, NVX_HCMCT_VENDED_CONNECTION, 1);
    if (reusable) {
        s_pool_connection(manager, connection, &work);
    } else {
        work.connection_to_release = connection;
    }
    /* Also correct during shutdown: a connection pooled a moment ago is then moved on to the
       release list. */
    s_build_transaction(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
    return NVX_OP_SUCCESS;
}

/* ---- connection events ---- */

/* Lock held. */
static void s_cm_on_connection_ready_or_failed(
    struct nvx_http_connection_manager *manager,
    int error_code,
    struct nvx_http_connection *connection,
    struct nvx_connection_management_transaction *work) {
    /* One failed connection fails one request, the oldest. The others stay queued, and the
       s_build_transaction call that follows starts connects for them if there is room. */
    if (error_code) {
        if (manager->pending_acquisition_count > 0) {
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_CONNECTION_MANAGER,
                "id=%p: Failing connection acquisition with error code %d",
                (void *)manager,
                error_code);
            s_move_front_acquisition(manager, NULL, error_code, &work->completions);
        }
        /* A connection can exist despite the error, for example when its HTTP/2 settings failed.
           It was never vended, so the manager has to release it. */
        if (connection) {
            work->connection_to_release = connection;
        }
        return;
    }
    uint64_t now = 0;
    /* The new connection goes to the pool even when requests are waiting. The caller runs
       s_build_transaction in the same locked section, which takes it from the back of the list for
       the oldest request, so there is a single hand-out path. */
    if (manager->state == NVX_HCMST_READY && manager->system_vtable->clock_now(&now) == NVX_OP_SUCCESS) {
        struct nvx_idle_connection *idle = nvx_mem_calloc(manager->allocator, 1, sizeof(struct nvx_idle_connection));
        if (idle) {
            idle->allocator = manager->allocator;
            idle->connection = connection;
            idle->cull_timestamp =
                nvx_add_u64_saturating(now, s_ms_to_ns(manager->max_connection_idle_in_milliseconds));
            nvx_linked_list_push_back(&manager->idle_connections, &idle->node);
            ++manager->idle_connection_count;
            return;
        }
    }
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_CONNECTION_MANAGER,
        "id=%p: New connection (id=%p) releasing immediately",
        (void *)manager,
        (void *)connection);
    work->connection_to_release = connection;
}

static void s_nvx_http_connection_manager_on_connection_setup(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data) {
    /* Outcome of a connect that was started successfully. The pending count moves to open, or just
       goes down on failure, and then the pool is balanced again. */
    struct nvx_http_connection_manager *manager = user_data;
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    if (connection) {
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Received new connection (id=%p) from http layer",
            (void *)manager,
            (void *)connection);
    } else {
        NVX_LOGF_WARN(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Failed to obtain new connection from http layer, error %d(%s)",
            (void *)manager,
            error_code,
            nvx_error_str(error_code));
    }
    s_lock(manager);
    NVX_FATAL_ASSERT(manager->internal_ref[NVX_HCMCT_PENDING_CONNECTIONS] > 0);
    s_ref_counter_lower(manager, NVX_HCMCT_PENDING_CONNECTIONS, 1);
    /* Pairs with the shutdown callback, which lowers the open count again. A failed set-up is not
       counted as open. */
    if (error_code == NVX_ERROR_SUCCESS) {
        s_ref_counter_raise(manager, NVX_HCMCT_OPEN_CONNECTION, 1);
    }
    if (connection == NULL) {
        /* A set-up failure without an error code would leave the acquisition hanging. */
        s_cm_on_connection_ready_or_failed(manager, error_code ? error_code : NVX_ERROR_UNKNOWN, NULL, &work);
    } else if (manager->system_vtable->get_version(connection) == NVX_HTTP_VERSION_2) {
        /* Not handed out yet. The unit that left the pending connections reappears here, so the
           in-flight total stays the same and no extra connect is started for the request it will
           serve. nvx_http_connection_manager_on_h2_initial_settings_completed carries on from
           here. */
        ++manager->pending_settings_count;
        NVX_LOGF_TRACE(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: New HTTP/2 connection (id=%p) set up, waiting for initial settings to complete",
            (void *)manager,
            (void *)connection);
    } else {
        s_cm_on_connection_ready_or_failed(manager, error_code, connection, &work);
    }
    s_build_transaction(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}

void nvx_http_connection_manager_on_h2_initial_settings_completed(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data) {
    struct nvx_http_connection_manager *manager = user_data;
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_CONNECTION_MANAGER,
        "id=%p: HTTP/2 connection (id=%p) completed initial settings",
        (void *)manager,
        (void *)connection);
    s_lock(manager);
    /* Second half of an HTTP/2 set-up. Only now is the connection pooled for use, or released
       together with failing one request if the settings did not go through. */
    NVX_FATAL_ASSERT(manager->pending_settings_count > 0);
    --manager->pending_settings_count;
    s_cm_on_connection_ready_or_failed(manager, error_code, connection, &work);
    s_build_transaction(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}

/* Lock held: unlinks the connection's idle record when it is pooled. */
static bool s_take_idle_connection(struct nvx_http_connection_manager *manager, struct nvx_http_connection *connection) {
    /* Linear search, since connections carry no link back to their record. Not finding one is
       normal: the connection may be in a caller's hands or not have reached the pool yet. The loop
       returns right after the removal, so it never steps on from a freed node. */
    for (struct nvx_linked_list_node *node = nvx_linked_list_begin(&manager->idle_connections);
         node != nvx_linked_list_end(&manager->idle_connections);
         node = nvx_linked_list_next(node)) {
        struct nvx_idle_connection *idle = NVX_CONTAINER_OF(node, struct nvx_idle_connection, node);
        if (idle->connection == connection) {
            nvx_linked_list_remove(node);
            nvx_mem_release(idle->allocator, idle);
            --manager->idle_connection_count;
            return true;
        }
    }
    return false;
}

static void s_nvx_http_connection_manager_on_connection_shutdown(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data) {
    (void)error_code;
    struct nvx_http_connection_manager *manager = user_data;
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: shutdown received for connection (id=%p)", (void *)manager, (void *)connection);
    s_lock(manager);
    NVX_FATAL_ASSERT(manager->internal_ref[NVX_HCMCT_OPEN_CONNECTION] > 0);
    /* The connection is gone from the open count, but if a caller still holds it the vended count
       stays up until it is returned. */
    s_ref_counter_lower(manager, NVX_HCMCT_OPEN_CONNECTION, 1);
    /* The pool owned an idle connection, so the manager must release it. A vended one is left for
       its holder to hand back. */
    if (s_take_idle_connection(manager, connection)) {
        work.connection_to_release = connection;
    }
    s_build_transaction(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}

void nvx_http_connection_manager_on_h2_goaway_received(
    struct nvx_http_connection *connection,
    uint32_t last_stream_id,
    uint32_t http2_error_code,
    struct nvx_byte_cursor debug_data,
    void *user_data) {
    struct nvx_http_connection_manager *manager = user_data;
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_CONNECTION_MANAGER,
        "id=%p: HTTP/2 connection (id=%p) received GOAWAY with: last stream id - %u, error code - %u, debug data - "
        "\"%.*s\"",
        (void *)manager,
        (void *)connection,
        last_stream_id,
        http2_error_code,
        (int)debug_data.len,
        (const char *)debug_data.ptr);
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    s_lock(manager);
    /* After GOAWAY the peer accepts no new streams, so a pooled connection must not be handed out
       again. One in a caller's hands is sorted out on its return, when new_requests_allowed is
       asked. */
    if (s_take_idle_connection(manager, connection)) {
        work.connection_to_release = connection;
    }
    s_build_transaction(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}

/* ---- culling ---- */

static void s_cull_pass(struct nvx_http_connection_manager *manager) {
    NVX_LOGF_INFO(
        NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: culling idle connections and pending acquisitions", (void *)manager);
    uint64_t now = 0;
    /* Returns before the transaction is opened, so there is no reference to give back. */
    if (manager->system_vtable->clock_now(&now)) {
        return;
    }
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    s_lock(manager);
    /* Shutdown empties both lists by itself, so there is nothing to do in any other state. */
    if (manager->state == NVX_HCMST_READY) {
        if (manager->max_connection_idle_in_milliseconds) {
            while (!nvx_linked_list_empty(&manager->idle_connections)) {
                struct nvx_linked_list_node *node = nvx_linked_list_front(&manager->idle_connections);
                struct nvx_idle_connection *idle = NVX_CONTAINER_OF(node, struct nvx_idle_connection, node);
                /* The front record has the earliest deadline, so once it lies in the future the
                   rest do too. With now at 500, deadlines of 300, 500 and 700 release the first
                   two. */
                if (idle->cull_timestamp > now) {
                    break;
                }
                nvx_linked_list_remove(node);
                /* The record moves over with its node; the connection is released and the record
                   freed once the lock is gone. */
                nvx_linked_list_push_back(&work.connections_to_release, node);
                --manager->idle_connection_count;
                NVX_LOGF_DEBUG(
                    NVX_LS_HTTP_CONNECTION_MANAGER,
                    "id=%p: culling idle connection (%p)",
                    (void *)manager,
                    (void *)idle->connection);
            }
        }
        if (manager->connection_acquisition_timeout_ms) {
            while (!nvx_linked_list_empty(&manager->pending_acquisitions)) {
                struct nvx_linked_list_node *node = nvx_linked_list_front(&manager->pending_acquisitions);
                struct nvx_http_connection_acquisition *pending =
                    NVX_CONTAINER_OF(node, struct nvx_http_connection_acquisition, node);
                /* Records whose clock read failed carry no deadline. */
                if (pending->timeout_timestamp == 0 || pending->timeout_timestamp > now) {
                    break;
                }
                nvx_linked_list_remove(node);
                --manager->pending_acquisition_count;
                pending->connection = NULL;
                /* Set by hand instead of through s_move_front_acquisition, since the node has
                   already been unlinked and the count lowered here. */
                pending->error_code = NVX_ERROR_HTTP_CONNECTION_MANAGER_ACQUISITION_TIMEOUT;
                nvx_linked_list_push_back(&work.completions, node);
                NVX_LOGF_DEBUG(
                    NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: Failing pending acquisition due to timeout", (void *)manager);
            }
        }
    }
    /* A snapshot is enough. Culling only takes away idle connections and waiting requests, neither
       of which calls for new connects. */
    s_take_snapshot(&work);
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}

static void s_cull_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    /* Cancelled during final destruction. Scheduling again here would leave a task pointing at a
       manager that is about to be freed. */
    if (status == NVX_TASK_STATUS_CANCELED) {
        return;
    }
    struct nvx_http_connection_manager *manager = arg;
    s_cull_pass(manager);
    /* The task plans its own next run, so a single task serves the whole life of the manager. */
    s_schedule_culling(manager);
}

static void s_schedule_culling(struct nvx_http_connection_manager *manager) {
    /* With both limits at zero nothing can expire, so no task or event loop is set up. */
    if (manager->max_connection_idle_in_milliseconds == 0 && manager->connection_acquisition_timeout_ms == 0) {
        return;
    }
    if (manager->cull_task == NULL) {
        /* The cull task and the final-destruction task share one block, so that shutting down needs no memory. */
        manager->cull_task = nvx_mem_calloc(manager->allocator, 2, sizeof(struct nvx_task));
        if (!manager->cull_task) {
            /* Idle connections are then not culled early; everything else works. */
            return;
        }
        nvx_task_init(manager->cull_task, s_cull_task, manager, "cull_idle_connections");
        /* Taken once, when the task is created, not for each run. s_final_destruction_task gives
           it back after cancelling the task. */
        s_take_ref(manager, 1);
        manager->cull_event_loop = nvx_event_loop_group_get_next_loop(manager->bootstrap->event_loop_group);
        NVX_FATAL_ASSERT(manager->cull_event_loop != NULL);
    }
    uint64_t now = 0;
    if (manager->system_vtable->clock_now(&now)) {
        now = 0;
    }
    /* UINT64_MAX stands for "limit not in use" so that it loses the comparison at the end. */
    uint64_t idle_time = UINT64_MAX;
    uint64_t acquisition_time = UINT64_MAX;
    s_lock(manager);
    if (manager->max_connection_idle_in_milliseconds) {
        if (!nvx_linked_list_empty(&manager->idle_connections)) {
            struct nvx_idle_connection *idle = NVX_CONTAINER_OF(
                nvx_linked_list_front(&manager->idle_connections), struct nvx_idle_connection, node);
            idle_time = idle->cull_timestamp;
        } else {
            /* With an empty pool, a connection pooled from now on cannot expire before a full idle
               period has passed, so waking earlier would be pointless. */
            idle_time = nvx_add_u64_saturating(now, s_ms_to_ns(manager->max_connection_idle_in_milliseconds));
        }
    }
    if (manager->connection_acquisition_timeout_ms) {
        struct nvx_http_connection_acquisition *pending = NULL;
        if (!nvx_linked_list_empty(&manager->pending_acquisitions)) {
            pending = NVX_CONTAINER_OF(
                nvx_linked_list_front(&manager->pending_acquisitions), struct nvx_http_connection_acquisition, node);
        }
        /* The front request sets the next run if it has a deadline. Otherwise a full timeout from
           now is early enough, since requests made later expire later. */
        if (pending && pending->timeout_timestamp != 0) {
            acquisition_time = pending->timeout_timestamp;
        } else {
            acquisition_time = nvx_add_u64_saturating(now, s_ms_to_ns(manager->connection_acquisition_timeout_ms));
        }
    }
    s_unlock(manager);
    /* Wakes for whichever comes first: an idle deadline of 9000 and a request deadline of 7000
       give 7000. */
    nvx_event_loop_schedule_task_future(
        manager->cull_event_loop, manager->cull_task, idle_time < acquisition_time ? idle_time : acquisition_time);
}

void nvx_http_connection_manager_cull_now(struct nvx_http_connection_manager *manager) {
    /* Runs one pass on the calling thread and leaves the schedule of the cull task as it is. */
    s_cull_pass(manager);
}

bool nvx_http_connection_manager_has_cull_task(const struct nvx_http_connection_manager *manager) {
    /* False when both time limits are zero, or when the task block could not be allocated. */
    return manager->cull_task != NULL;
}

/* ---- shutdown ---- */

static void s_final_destruction_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)status;
    struct nvx_http_connection_manager *manager = arg;
    /* Scheduled once, by the release that ends the external references, and only if a cull task
       exists. It runs on the cull task's own event loop, so the two cannot run at the same time. */
    NVX_FATAL_ASSERT(manager->cull_task != NULL);
    NVX_FATAL_ASSERT(manager->cull_event_loop != NULL);
    (void)task;
    /* Must come before the reference is dropped, or a later cull run could touch a freed manager. */
    nvx_event_loop_cancel_task(manager->cull_event_loop, manager->cull_task);
    /* This can be the last reference, which frees the manager and the block holding this very
       task, so nothing may follow it. */
    s_drop_ref(manager, 1);
}

void nvx_http_connection_manager_release(struct nvx_http_connection_manager *manager) {
    /* Drops an external reference. The last one starts shutdown: waiting requests fail, idle
       connections are released, and culling is stopped. The manager itself lives on until vended
       connections are returned and open ones have shut down. */
    struct nvx_connection_management_transaction work;
    s_transaction_init(&work, manager);
    NVX_LOGF_INFO(NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: release", (void *)manager);
    s_lock(manager);
    /* One release too many is logged and otherwise ignored, so shutdown is not started twice. */
    if (manager->external_ref_count == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION_MANAGER,
            "id=%p: Connection manager release called with a zero reference count",
            (void *)manager);
    } else if (--manager->external_ref_count == 0) {
        NVX_LOGF_INFO(
            NVX_LS_HTTP_CONNECTION_MANAGER, "id=%p: ref count now zero, starting shut down process", (void *)manager);
        /* Set before s_build_transaction, which then takes the branch that empties the pool. */
        manager->state = NVX_HCMST_SHUTTING_DOWN;
        s_build_transaction(&work);
        if (manager->cull_task) {
            NVX_FATAL_ASSERT(manager->cull_event_loop);
            /* Second task of the shared block, so starting the shutdown needs no allocation. */
            struct nvx_task *final_task = manager->cull_task + 1;
            nvx_task_init(final_task, s_final_destruction_task, manager, "final_scheduled_destruction");
            nvx_event_loop_schedule_task_now(manager->cull_event_loop, final_task);
        }
        /* Gives back the reference that stood for the external holders. Safe under the lock
           because the open transaction still holds one; if that is the last, the manager is
           destroyed when the transaction ends, after unlocking. */
        s_drop_ref(manager, 1);
    }
    s_unlock(manager);
    s_nvx_http_connection_manager_execute_transaction(&work);
}
