/* The HTTP/1.1 server listener: accepted channels become server connections the user configures. */

#include <nvx/http/private/connection_impl.h>
#include <nvx/http/private/h1_connection.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/clock.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>
#include <nvx/io/future.h>
#include <nvx/io/tls_channel_handler.h>

#include <inttypes.h>

/* Fields outside synced_data are assigned only while nvx_http_server_new runs, and later callbacks
   read them without the lock. The members of synced_data are shared between the thread that
   creates or releases the server and the bootstrap's callbacks, so they go through s_server_lock
   once the listener exists. */
struct nvx_http_server {
    struct nvx_allocator *alloc;
    struct nvx_server_bootstrap *bootstrap;
    bool is_using_tls;
    bool manual_window_management;
    size_t initial_window_size;
    uint64_t request_head_timeout_ns;
    uint64_t idle_timeout_ns;
    void *user_data;
    nvx_http_server_on_incoming_connection_fn *on_incoming_connection;
    nvx_http_server_on_destroy_fn *on_destroy_complete;
    struct nvx_socket *socket;
    /* Carries the listener's setup result from the setup callback to nvx_http_server_new, which
       blocks on it. This turns the asynchronous start into a synchronous call. */
    struct nvx_future_void *setup_future;
    struct nvx_socket_endpoint endpoint;
    struct {
        struct nvx_mutex lock;
        /* Set once by nvx_http_server_release and never cleared. It turns away channels that
           arrive late and makes a second release do nothing. */
        bool is_shutting_down;
        /* Maps each accepted channel to its connection. An entry stands for the reference taken
           when the connection was created, so whoever removes the entry must also release the
           connection. */
        struct nvx_hash_table channel_to_connection_map;
        /* Creation finished: the listener's end frees the server. Before that, creation waits for it. */
        bool creation_done;
        /* Set only when the listener ends before creation_done. It is the condition that the
           failure path of nvx_http_server_new waits for. */
        bool listener_destroyed;
        struct nvx_condition_variable listener_destroyed_signal;
    } synced_data;
};

static void s_server_lock(struct nvx_http_server *server) {
    nvx_mutex_lock(&server->synced_data.lock);
}

static void s_server_unlock(struct nvx_http_server *server) {
    nvx_mutex_unlock(&server->synced_data.lock);
}

/* Runs once nothing else can reach the server: from the listener's end, or from a creation that
   failed. The destroy callback therefore also fires for a creation that returns NULL. */
static void s_server_free(struct nvx_http_server *server) {
    nvx_server_bootstrap_release(server->bootstrap);
    /* Copied out first because the callback runs after the server's memory is gone. By then the
       user may free whatever user_data points to. */
    nvx_http_server_on_destroy_fn *on_destroy_complete = server->on_destroy_complete;
    void *user_data = server->user_data;
    /* Creation can fail before the table is set up. The server was zero-allocated, so the check
       tells an untouched table from a live one. */
    if (nvx_hash_table_is_valid(&server->synced_data.channel_to_connection_map)) {
        nvx_hash_table_clean_up(&server->synced_data.channel_to_connection_map);
    }
    nvx_condition_variable_clean_up(&server->synced_data.listener_destroyed_signal);
    nvx_mutex_clean_up(&server->synced_data.lock);
    nvx_future_void_release(server->setup_future);
    nvx_mem_release(server->alloc, server);
    if (on_destroy_complete) {
        on_destroy_complete(user_data);
    }
}

/* Turns an accepted channel into a connection, records it in the map and hands it to the user. The
   user's callback gets either a connection with success or NULL with an error code, and each
   failure before that point leaves through the report label. */
static void s_server_bootstrap_on_accept_channel_setup(
    struct nvx_server_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data) {
    (void)bootstrap;
    struct nvx_http_server *server = user_data;
    struct nvx_http_connection *connection = NULL;
    if (error_code) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_SERVER, "%p: Incoming connection failed with error code %d (%s)", (void *)server, error_code,
            nvx_error_name(error_code));
        goto report;
    }
    connection = nvx_http_connection_new_channel_handler(
        server->alloc, channel, true, server->is_using_tls, server->manual_window_management, false,
        server->initial_window_size, NULL, &(struct nvx_http1_connection_options){0},
        &(struct nvx_http2_connection_options){0}, NULL);
    if (!connection) {
        error_code = nvx_last_error_or_unknown_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_SERVER, "%p: Failed to create connection object, error %d (%s).", (void *)server, error_code,
            nvx_error_name(error_code));
        goto report;
    }
    /* The two timeouts are applied only to HTTP/1.1 connections, through a function of the h1
       implementation. */
    if (connection->http_version == NVX_HTTP_VERSION_1_1) {
        nvx_h1_connection_set_server_timeouts(connection, server->request_head_timeout_ns, server->idle_timeout_ns);
    }

    s_server_lock(server);
    /* The flag test and the insertion share one locked section. Either the channel is in the map
       before nvx_http_server_release walks it and gets shut down there, or the flag is seen here
       and the connection is refused. With two sections a channel could slip between them and
       outlive the shutdown. */
    if (server->synced_data.is_shutting_down) {
        error_code = NVX_ERROR_HTTP_CONNECTION_CLOSED;
        NVX_LOGF_ERROR(NVX_LS_HTTP_SERVER, "id=%p: Incoming connection failed. The server is shutting down.", (void *)server);
    } else if (nvx_hash_table_put(&server->synced_data.channel_to_connection_map, channel, connection, NULL)) {
        error_code = nvx_last_error_or_unknown_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_SERVER, "%p: %s:%" PRIu32 ": Failed to store connection object, error %d (%s).", (void *)server,
            server->endpoint.address, server->endpoint.port, error_code, nvx_error_name(error_code));
    }
    s_server_unlock(server);
    /* The error is only noted under the lock and handled here, because the report path calls user
       code. */
    if (error_code) {
        goto report;
    }

    struct nvx_byte_cursor version = nvx_http_version_to_str(connection->http_version);
    NVX_LOGF_INFO(
        NVX_LS_HTTP_SERVER, "id=%p: %.*s server connection established at %p %s:%" PRIu32 ".", (void *)connection,
        NVX_BYTE_CURSOR_PRI(version), (void *)server, server->endpoint.address, server->endpoint.port);
    /* Called without the lock, so the user may release the server from inside the callback, which
       takes the same lock. The connection is already in the map, so such a release shuts its
       channel down too. */
    server->on_incoming_connection(server, connection, NVX_ERROR_SUCCESS, server->user_data);

    /* A request handler is the sign that the user configured the connection. Without one there is
       nobody to pass incoming requests to, so the connection is closed at once. */
    if (!connection->client_or_server_data.server.on_incoming_request) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_SERVER,
            "id=%p: Caller failed to invoke nvx_http_connection_configure_server() during on_incoming_connection callback, "
            "closing connection.",
            (void *)connection);
        nvx_raise_error(NVX_ERROR_HTTP_REACTION_REQUIRED);
        /* Out of the map first, so the channel's end does not release it a second time. */
        s_server_lock(server);
        /* With the entry gone, the channel's shutdown callback finds nothing. It therefore makes
           no on_shutdown call for this connection, and the release below is the one that gives up
           the creation reference. */
        nvx_hash_table_remove(&server->synced_data.channel_to_connection_map, channel, NULL, NULL);
        s_server_unlock(server);
        nvx_channel_shutdown(channel, NVX_ERROR_HTTP_REACTION_REQUIRED);
        nvx_http_connection_release(connection);
    }
    return;

/* Reached with a connection in hand when the server is shutting down or the map insertion failed.
   In both cases the map has no entry for it, so the reference must be dropped here. The channel
   may be NULL when the accept itself failed. */
report:
    server->on_incoming_connection(server, NULL, error_code, server->user_data);
    if (channel) {
        nvx_channel_shutdown(channel, error_code);
    }
    if (connection) {
        nvx_http_connection_release(connection);
    }
}

/* Ends the server's part in a connection when its channel has shut down. Channels refused during
   setup or closed for missing configuration are not in the map and pass through without effect. */
static void s_server_bootstrap_on_accept_channel_shutdown(
    struct nvx_server_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data) {
    (void)bootstrap;
    struct nvx_http_server *server = user_data;
    struct nvx_hash_element removed = {0};
    int was_present = 0;
    s_server_lock(server);
    /* Lookup and removal are one step under the lock, so a connection is claimed by one caller
       only. The element is copied out to let the user's callback run unlocked. */
    nvx_hash_table_remove(&server->synced_data.channel_to_connection_map, channel, &removed, &was_present);
    s_server_unlock(server);
    if (was_present) {
        struct nvx_http_connection *connection = removed.value;
        NVX_LOGF_INFO(NVX_LS_HTTP_SERVER, "id=%p: Server connection shut down.", (void *)connection);
        /* The handler is optional. It runs before the release below, so the connection is still
           valid while the user looks at it. */
        if (connection->client_or_server_data.server.on_shutdown) {
            connection->client_or_server_data.server.on_shutdown(connection, error_code, connection->user_data);
        }
        /* The hold taken at creation: users who keep the connection past this acquire their own. */
        nvx_http_connection_release(connection);
    }
}

/* Completes the future in both outcomes; otherwise nvx_http_server_new, which waits without a time
   limit, would never return. */
static void s_server_bootstrap_on_server_listener_setup(struct nvx_server_bootstrap *bootstrap, int error_code, void *user_data) {
    (void)bootstrap;
    struct nvx_http_server *server = user_data;
    if (error_code) {
        nvx_future_void_set_error(server->setup_future, error_code);
    } else {
        nvx_future_void_set_result(server->setup_future);
    }
}

/* The last callback of the listener decides who frees the server. After a successful creation it
   does so itself; before that, the creating thread still uses the server and frees it after being
   woken. */
static void s_server_bootstrap_on_server_listener_destroy(struct nvx_server_bootstrap *bootstrap, void *user_data) {
    (void)bootstrap;
    struct nvx_http_server *server = user_data;
    s_server_lock(server);
    if (!server->synced_data.creation_done) {
        /* Creation failed and waits for this to free the server itself. */
        server->synced_data.listener_destroyed = true;
        nvx_condition_variable_notify_all(&server->synced_data.listener_destroyed_signal);
        /* From this unlock on, the waiting creator may free the server, so nothing here may touch
           it afterwards. */
        s_server_unlock(server);
        return;
    }
    s_server_unlock(server);
    s_server_free(server);
}

/*
 * The ALPN list the server's TLS handshakes offer: the caller's list without "h2", which this server does not
 * speak (a peer that agreed to it would get nothing but errors). Without a list of the connection's own the
 * context's would apply, which may name h2 too; the server then offers HTTP/1.1 alone, all it speaks.
 */
static int s_server_tls_options_without_h2(
    struct nvx_allocator *alloc,
    const struct nvx_tls_connection_options *from,
    struct nvx_tls_connection_options *to) {
    /* The new list is built in a buffer of its own because the names being read point into
       to->alpn_list, which is replaced only at the end. */
    struct nvx_byte_buf list;
    nvx_byte_buf_init(&list, alloc, 64);
    if (nvx_tls_connection_options_copy(to, from)) {
        goto error;
    }
    if (to->alpn_list) {
        struct nvx_byte_cursor rest = nvx_byte_cursor_from_string(to->alpn_list);
        struct nvx_byte_cursor name = {0};
        while (nvx_byte_cursor_next_split(&rest, ';', &name)) {
            /* Empty names are dropped along with h2, so stray separators do not survive. For
               example, "h2;;http/1.1" becomes "http/1.1", and "h2" alone leaves the list empty. */
            if (name.len == 0 || nvx_byte_cursor_eq_c_str(&name, "h2")) {
                continue;
            }
            /* The separator goes before every name but the first, which is recognised by the list
               still being empty. No separator is left at the end. */
            if ((list.len && nvx_byte_buf_append_byte_dynamic(&list, ';')) || nvx_byte_buf_append_dynamic(&list, &name)) {
                goto error;
            }
        }
    }
    /* Covers both a missing list and one in which h2 was the only name. */
    if (list.len == 0) {
        struct nvx_byte_cursor http_1_1 = nvx_byte_cursor_from_c_str("http/1.1");
        if (nvx_byte_buf_append_dynamic(&list, &http_1_1)) {
            goto error;
        }
    }
    /* The setter takes a C string, and the appended names carry no terminator. */
    if (nvx_byte_buf_append_null_terminator(&list)) {
        goto error;
    }
    if (nvx_tls_connection_options_set_alpn_list(to, alloc, (const char *)list.buffer)) {
        goto error;
    }
    nvx_byte_buf_clean_up(&list);
    return NVX_OP_SUCCESS;
/* The caller's copy is cleaned up here on failure, so the caller must not clean it up again. */
error:
    nvx_byte_buf_clean_up(&list);
    nvx_tls_connection_options_clean_up(to);
    return NVX_OP_ERR;
}

static bool s_listener_destroyed(void *context) {
    return ((struct nvx_http_server *)context)->synced_data.listener_destroyed;
}

/* Creates the server and returns only when the listener is up or has failed. It blocks without a
   time limit until the setup callback has run, so calling it on the thread that must deliver that
   callback would hang. */
struct nvx_http_server *nvx_http_server_new(const struct nvx_http_server_options *options) {
    nvx_http_fatal_assert_library_initialized();
    if (!options || options->record_size == 0 || !options->allocator || !options->bootstrap || !options->socket_options ||
        !options->on_incoming_connection || !options->endpoint) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_SERVER, "static: Invalid options, cannot create server.");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    /* Zeroed memory matters: the flags start false, and s_server_free can tell which parts were
       never set up. */
    struct nvx_http_server *server = nvx_mem_calloc(options->allocator, 1, sizeof(struct nvx_http_server));
    if (!server) {
        return NULL;
    }
    server->alloc = options->allocator;
    /* The server holds its own reference to the bootstrap until s_server_free, so the caller may
       drop theirs after creation. */
    server->bootstrap = nvx_server_bootstrap_acquire(options->bootstrap);
    server->is_using_tls = options->tls_options != NULL;
    server->manual_window_management = options->manual_window_management;
    server->initial_window_size = options->initial_window_size;
    /* A peer must not hold a connection for ever by sending nothing, or a head byte by byte. */
    const struct nvx_http_server_timeouts defaults = {
        .request_head_timeout_ms = NVX_HTTP_SERVER_DEFAULT_REQUEST_HEAD_TIMEOUT_MS,
        .idle_timeout_ms = NVX_HTTP_SERVER_DEFAULT_IDLE_TIMEOUT_MS,
    };
    /* A given struct replaces both defaults together. A caller who wants to change one timeout
       must fill in the other as well, since a field left at zero is taken as zero. */
    const struct nvx_http_server_timeouts *timeouts = options->timeouts ? options->timeouts : &defaults;
    /* Options are in milliseconds and the server keeps nanoseconds: 5 ms is stored as 5,000,000. */
    server->request_head_timeout_ns =
        nvx_timestamp_convert(timeouts->request_head_timeout_ms, NVX_TIMESTAMP_MILLIS, NVX_TIMESTAMP_NANOS, NULL);
    server->idle_timeout_ns =
        nvx_timestamp_convert(timeouts->idle_timeout_ms, NVX_TIMESTAMP_MILLIS, NVX_TIMESTAMP_NANOS, NULL);
    server->user_data = options->server_user_data;
    server->on_incoming_connection = options->on_incoming_connection;
    server->on_destroy_complete = options->on_destroy_complete;
    /* Copied by value, so the caller's endpoint need not outlive this call. */
    server->endpoint = *options->endpoint;

    if (nvx_mutex_init(&server->synced_data.lock)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(NVX_LS_HTTP_SERVER, "static: Failed to initialize mutex, error %d (%s).", error, nvx_error_name(error));
        goto free_early;
    }
    nvx_condition_variable_init(&server->synced_data.listener_destroyed_signal);
    /* The keys are compared as pointers, and no destructors are given for keys or values. Removing
       an entry or cleaning up the table thus never releases a connection by itself. */
    if (nvx_hash_table_init(&server->synced_data.channel_to_connection_map, server->alloc, 16, nvx_hash_ptr, nvx_ptr_eq, NULL, NULL)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(NVX_LS_HTTP_SERVER, "static: Cannot create server, error %d (%s).", error, nvx_error_name(error));
        goto free_early;
    }
    server->setup_future = nvx_future_void_new(server->alloc);
    struct nvx_tls_connection_options tls_options = {0};
    /* On failure the helper has already cleaned up its copy, so the early exit has nothing of it
       to free. */
    if (options->tls_options && s_server_tls_options_without_h2(server->alloc, options->tls_options, &tls_options)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(NVX_LS_HTTP_SERVER, "static: Cannot copy TLS options, error %d (%s).", error, nvx_error_name(error));
        goto free_early;
    }

    struct nvx_server_socket_channel_bootstrap_options bootstrap_options = {
        .bootstrap = server->bootstrap,
        .host_name = server->endpoint.address,
        .port = server->endpoint.port,
        .socket_options = options->socket_options,
        .tls_options = options->tls_options ? &tls_options : NULL,
        .setup_callback = s_server_bootstrap_on_server_listener_setup,
        .incoming_callback = s_server_bootstrap_on_accept_channel_setup,
        .shutdown_callback = s_server_bootstrap_on_accept_channel_shutdown,
        .destroy_callback = s_server_bootstrap_on_server_listener_destroy,
        .enable_read_back_pressure = options->manual_window_management,
        .user_data = server,
    };
    /* Not under the lock: a listener that fails at once may report its end from inside this call. */
    server->socket = nvx_server_bootstrap_new_socket_listener(&bootstrap_options);
    /* The listener keeps a copy of its own. */
    if (options->tls_options) {
        nvx_tls_connection_options_clean_up(&tls_options);
    }
    int error = 0;
    if (server->socket) {
        /* A non-NULL socket means only that the listener was started. Whether it is really
           listening is known when the setup callback completes the future. */
        nvx_future_void_wait(server->setup_future, UINT64_MAX);
        error = nvx_future_void_get_error(server->setup_future);
    } else {
        error = nvx_last_error_or_unknown_error();
    }
    if (error) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_SERVER, "static: Failed creating new socket listener, error %d (%s). Cannot create server.", error,
            nvx_error_name(error));
        /* Whatever failed, the listener's end is reported exactly once; the server is freed after it. */
        s_server_lock(server);
        /* The predicate is tested under the lock, so an end reported before this wait begins is
           not missed. */
        nvx_condition_variable_wait_pred(
            &server->synced_data.listener_destroyed_signal, &server->synced_data.lock, s_listener_destroyed, server);
        s_server_unlock(server);
        s_server_free(server);
        /* Raised after the cleanup, which includes a user callback that could overwrite the
           thread's last error. */
        nvx_raise_error(error);
        return NULL;
    }
    s_server_lock(server);
    /* From here on, the listener's destroy callback owns the final free. The flag must be set
       before the pointer is returned, because only then can the caller release the server and
       bring that callback about. */
    server->synced_data.creation_done = true;
    s_server_unlock(server);
    NVX_LOGF_INFO(
        NVX_LS_HTTP_SERVER, "%p %s:%" PRIu32 ": Server setup complete, listening for incoming connections.", (void *)server,
        server->endpoint.address, server->endpoint.port);
    return server;

/* Used for failures before a listener was requested, so there is no end to wait for and the server
   can be freed directly. The error is saved across the cleanup and raised again. */
free_early: {
    int early_error = nvx_last_error();
    s_server_free(server);
    nvx_raise_error(early_error);
    return NULL;
}
}

/* Starts the shutdown and returns without waiting for it. The memory is freed later by the
   listener's destroy callback, and on_destroy_complete tells the user when that has happened. */
void nvx_http_server_release(struct nvx_http_server *server) {
    if (!server) {
        return;
    }
    s_server_lock(server);
    if (server->synced_data.is_shutting_down) {
        s_server_unlock(server);
        NVX_LOGF_TRACE(NVX_LS_HTTP_SERVER, "id=%p: The server is already shutting down", (void *)server);
        return;
    }
    server->synced_data.is_shutting_down = true;
    /* The lock keeps the map unchanged during the walk. Entries are not removed here; each
       channel's shutdown callback takes out its own and releases the connection. */
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&server->synced_data.channel_to_connection_map);
         !nvx_hash_iter_done(&iter); nvx_hash_iter_next(&iter)) {
        nvx_channel_shutdown((struct nvx_channel *)iter.element.key, NVX_ERROR_HTTP_CONNECTION_CLOSED);
    }
    s_server_unlock(server);
    NVX_LOGF_INFO(
        NVX_LS_HTTP_SERVER, "%p %s:%" PRIu32 ": Shutting down the server.", (void *)server, server->endpoint.address,
        server->endpoint.port);
    /* Must be the last use of the server here: the destroy callback it leads to frees the server.
       It is called unlocked because that callback takes the lock. */
    nvx_server_bootstrap_destroy_socket_listener(server->bootstrap, server->socket);
}

/* Gives the socket's own local endpoint, not the requested one in server->endpoint. The pointer
   refers into the socket, so it must not be used after the server is released. */
const struct nvx_socket_endpoint *nvx_http_server_get_listener_endpoint(const struct nvx_http_server *server) {
    NVX_PRECONDITION(server);
    return &server->socket->local_endpoint;
}
