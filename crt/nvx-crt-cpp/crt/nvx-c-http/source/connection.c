/* The version-independent face of connections and streams, and the client connect path. */

#include <nvx/http/private/connection_impl.h>
#include <nvx/http/private/h2_connection.h>
#include <nvx/http/private/connection_monitor.h>
#include <nvx/http/private/proxy_impl.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>
#include <nvx/http/private/h1_connection.h>
#include <nvx/io/socket_channel_handler.h>
#include <nvx/io/tls_channel_handler.h>

#include <inttypes.h>

/* The one entry is the call with which nvx_http_client_connect_internal opens a socket channel.
   Replacing the table replaces that step and leaves the rest of the connect path as it is. */
static struct nvx_http_connection_system_vtable s_default_system_vtable = {
    .new_socket_channel = nvx_client_bootstrap_new_socket_channel,
};
static const struct nvx_http_connection_system_vtable *s_system_vtable_ptr = &s_default_system_vtable;

/* Null puts the default table back. The table is kept by address and not copied, so it has to
   outlive its use. The pointer is a plain global, so change it while no other thread is
   connecting. */
void nvx_http_connection_set_system_vtable(const struct nvx_http_connection_system_vtable *system_vtable) {
    s_system_vtable_ptr = system_vtable ? system_vtable : &s_default_system_vtable;
}

/* Protocol names as they appear in ALPN. They are compared byte for byte with what the TLS handler
   reports, and just when the caller gave no map of its own. */
static const struct nvx_byte_cursor s_alpn_protocol_http_1_1 = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("http/1.1");
static const struct nvx_byte_cursor s_alpn_protocol_http_2 = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("h2");

/* Null fails as well as a zero in either field. A zeroed struct therefore counts as no monitoring,
   which the connect path relies on. */
bool nvx_http_connection_monitoring_options_is_valid(const struct nvx_http_connection_monitoring_options *options) {
    return options && options->minimum_throughput_bytes_per_second > 0 && options->allowable_failure_interval_seconds > 0;
}

/* ---- header traces ---- */

static bool s_is_secret_header(struct nvx_byte_cursor name) {
    /* Headers whose values are credentials. The comparison ignores case, so "Authorization"
       matches the first entry. A new header of this kind has to be added here, or its value
       appears in traces in full. */
    static const char *const secrets[] = {
        "authorization", "proxy-authorization", "x-nvz-security-token", "x-nvz-zibsession-token",
        "x-nvx-cx9-metadata-token"};
    for (size_t i = 0; i < NVX_ARRAY_SIZE(secrets); ++i) {
        if (nvx_byte_cursor_eq_c_str_ignore_case(&name, secrets[i])) {
            return true;
        }
    }
    return false;
}

/* A secret header is still traced by name, so its presence can be seen, but "Authorization: Basic
   abc" becomes "Authorization: ***". */
void nvx_http_log_header_line(const void *id, const char *prefix, struct nvx_byte_cursor name, struct nvx_byte_cursor value) {
    if (s_is_secret_header(name)) {
        NVX_LOGF_TRACE(NVX_LS_HTTP_STREAM, "id=%p: %s: %.*s: ***", id, prefix, NVX_BYTE_CURSOR_PRI(name));
    } else {
        NVX_LOGF_TRACE(
            NVX_LS_HTTP_STREAM, "id=%p: %s: %.*s: %.*s", id, prefix, NVX_BYTE_CURSOR_PRI(name), NVX_BYTE_CURSOR_PRI(value));
    }
}

/* ---- HTTP/2 connection operations ---- */

static void s_assert_http2(const struct nvx_http_connection *connection) {
    NVX_PRECONDITION(connection);
    /* Calling an HTTP/2 connection function on an HTTP/1.1 connection is treated as a programming
       error and stops here, before the vtable entry is used. The version-specific stream functions
       further down return an error instead. */
    NVX_FATAL_ASSERT(connection->http_version == NVX_HTTP_VERSION_2);
}

/* Like the rest of this group, it checks the version and then goes through the vtable to the
   HTTP/2 implementation. The return value and the last error pass through unchanged. */
int nvx_http2_connection_change_settings(
    struct nvx_http_connection *http2_connection,
    const struct nvx_http2_setting *settings_array,
    size_t num_settings,
    nvx_http2_on_change_settings_complete_fn *on_completed,
    void *user_data) {
    s_assert_http2(http2_connection);
    return http2_connection->vtable->change_settings(http2_connection, settings_array, num_settings, on_completed, user_data);
}

/* A PING frame in HTTP/2 carries exactly 8 bytes of opaque data. The pointer is handed on as
   given, null included. */
int nvx_http2_connection_ping(
    struct nvx_http_connection *http2_connection,
    const struct nvx_byte_cursor *optional_opaque_data,
    nvx_http2_on_ping_complete_fn *on_completed,
    void *user_data) {
    s_assert_http2(http2_connection);
    return http2_connection->vtable->send_ping(http2_connection, optional_opaque_data, on_completed, user_data);
}

/* Returns nothing, so a caller who needs to know what went out asks
   nvx_http2_connection_get_sent_goaway. */
void nvx_http2_connection_send_goaway(
    struct nvx_http_connection *http2_connection,
    uint32_t http2_error,
    bool allow_more_streams,
    const struct nvx_byte_cursor *optional_debug_data) {
    s_assert_http2(http2_connection);
    http2_connection->vtable->send_goaway(http2_connection, http2_error, allow_more_streams, optional_debug_data);
}

int nvx_http2_connection_get_sent_goaway(
    struct nvx_http_connection *http2_connection,
    uint32_t *out_http2_error,
    uint32_t *out_last_stream_id) {
    s_assert_http2(http2_connection);
    return http2_connection->vtable->get_sent_goaway(http2_connection, out_http2_error, out_last_stream_id);
}

int nvx_http2_connection_get_received_goaway(
    struct nvx_http_connection *http2_connection,
    uint32_t *out_http2_error,
    uint32_t *out_last_stream_id) {
    s_assert_http2(http2_connection);
    return http2_connection->vtable->get_received_goaway(http2_connection, out_http2_error, out_last_stream_id);
}

/* C treats the array parameter as a plain pointer and does not enforce the 6, so the caller itself
   has to provide room for six settings. */
void nvx_http2_connection_get_local_settings(
    const struct nvx_http_connection *http2_connection,
    struct nvx_http2_setting out_settings[6]) {
    s_assert_http2(http2_connection);
    http2_connection->vtable->get_local_settings(http2_connection, out_settings);
}

void nvx_http2_connection_get_remote_settings(
    const struct nvx_http_connection *http2_connection,
    struct nvx_http2_setting out_settings[6]) {
    s_assert_http2(http2_connection);
    http2_connection->vtable->get_remote_settings(http2_connection, out_settings);
}

/* Concerns the window of the whole connection. HTTP/2 counts received data against this window and
   the stream's own, so opening one does not open the other; nvx_http_stream_update_window handles
   the stream. */
void nvx_http2_connection_update_window(struct nvx_http_connection *http2_connection, uint32_t increment_size) {
    s_assert_http2(http2_connection);
    http2_connection->vtable->update_window(http2_connection, increment_size);
}

/* ---- ALPN maps ---- */

int nvx_http_alpn_map_init(struct nvx_allocator *allocator, struct nvx_hash_table *map) {
    /* The table owns its keys and destroys them through the callback. Values get no destructor
       because the version number sits in the value pointer itself and is not an allocation. */
    int result = nvx_hash_table_init(
        map, allocator, 5, nvx_hash_string, nvx_hash_callback_string_eq, nvx_hash_callback_string_destroy, NULL);
    if (result) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "Failed to initialize ALPN map with error code %d (%s)", error, nvx_error_name(error));
    }
    return result;
}

int nvx_http_alpn_map_init_copy(struct nvx_allocator *allocator, struct nvx_hash_table *dest, const struct nvx_hash_table *src) {
    /* A missing or empty source leaves a zeroed table, not an initialised one. The caller tells
       the two apart with nvx_hash_table_is_valid, and an empty map then means the same as no map. */
    if (!src || nvx_hash_table_get_entry_count(src) == 0) {
        memset(dest, 0, sizeof(*dest));
        return NVX_OP_SUCCESS;
    }
    if (nvx_http_alpn_map_init(allocator, dest)) {
        return NVX_OP_ERR;
    }
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(src); !nvx_hash_iter_done(&iter); nvx_hash_iter_next(&iter)) {
        /* The key is duplicated because each table destroys its own keys; a shared key would be
           freed twice. The value is a number and is copied as it stands. */
        struct nvx_string *key = nvx_string_new_from_string(allocator, (struct nvx_string *)iter.element.key);
        if (!key || nvx_hash_table_put(dest, key, iter.element.value, NULL)) {
            /* The code is saved before clean-up and raised again after it, so the caller sees the
               cause of the failure. The key that did not get in is still owned here, while keys
               stored earlier go with the table. */
            int error = nvx_last_error();
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_CONNECTION, "Failed to copy ALPN map with error code %d (%s)", error, nvx_error_name(error));
            nvx_string_destroy(key);
            nvx_hash_table_clean_up(dest);
            return nvx_raise_error(error);
        }
    }
    return NVX_OP_SUCCESS;
}

/* ---- connections ---- */

void nvx_http_connection_acquire(struct nvx_http_connection *connection) {
    NVX_PRECONDITION(connection);
    /* The caller must already be covered by a reference. Once the count has reached zero,
       shut-down has begun and an increment cannot bring the connection back. */
    __atomic_fetch_add(&connection->refcount, 1, __ATOMIC_SEQ_CST);
}

/* Each stream made by nvx_http_connection_make_request holds a reference too, so the final release
   may come from nvx_http_stream_release after the user has let go of the connection. */
void nvx_http_connection_release(struct nvx_http_connection *connection) {
    if (!connection) {
        return;
    }
    /* The fetch returns the count before the subtraction. With two holders the first release sees
       2 and logs 1 remaining; the second sees 1 and starts the shut-down. */
    size_t prev_refcount = __atomic_fetch_sub(&connection->refcount, 1, __ATOMIC_SEQ_CST);
    if (prev_refcount == 1) {
        NVX_LOGF_TRACE(
            NVX_LS_HTTP_CONNECTION, "id=%p: Final connection refcount released, shut down if necessary.", (void *)connection);
        /* The channel destroys the handler, which frees the connection, once the hold is gone. */
        struct nvx_channel *channel = connection->channel_slot->channel;
        /* Shut-down starts while the hold still keeps the channel alive. The channel pointer was
           read into a local beforehand, and after the hold is released neither the channel nor the
           connection may be touched here. */
        nvx_channel_shutdown(channel, NVX_ERROR_SUCCESS);
        nvx_channel_release_hold(channel);
    } else {
        /* A previous count of 0 means one release too many, and the counter has already wrapped
           around. */
        NVX_FATAL_ASSERT(prev_refcount != 0);
        NVX_LOGF_TRACE(
            NVX_LS_HTTP_CONNECTION, "id=%p: Connection refcount released, %zu remaining.", (void *)connection,
            prev_refcount - 1);
    }
}

/* Closing does not give up the caller's reference; nvx_http_connection_release is still needed. */
void nvx_http_connection_close(struct nvx_http_connection *connection) {
    NVX_PRECONDITION(connection);
    connection->vtable->close(connection);
}

void nvx_http_connection_stop_new_requests(struct nvx_http_connection *connection) {
    NVX_PRECONDITION(connection);
    connection->vtable->stop_new_requests(connection);
}

bool nvx_http_connection_is_open(const struct nvx_http_connection *connection) {
    NVX_PRECONDITION(connection);
    return connection->vtable->is_open(connection);
}

bool nvx_http_connection_new_requests_allowed(const struct nvx_http_connection *connection) {
    NVX_PRECONDITION(connection);
    return connection->vtable->new_requests_allowed(connection);
}

bool nvx_http_connection_is_client(const struct nvx_http_connection *connection) {
    /* The role is shown by which of client_data and server_data is set. Check it before reading
       the client or server member of client_or_server_data. */
    return connection->client_data != NULL;
}

bool nvx_http_connection_is_server(const struct nvx_http_connection *connection) {
    return connection->server_data != NULL;
}

enum nvx_http_version nvx_http_connection_get_version(const struct nvx_http_connection *connection) {
    return connection->http_version;
}

struct nvx_channel *nvx_http_connection_get_channel(struct nvx_http_connection *connection) {
    return connection->channel_slot->channel;
}

const struct nvx_socket_endpoint *nvx_http_connection_get_remote_endpoint(const struct nvx_http_connection *connection) {
    /* The socket handler is expected in the first slot of the channel, with TLS and HTTP to its
       right. The returned pointer leads into the socket itself, so it is good only while the
       channel lives. */
    struct nvx_channel_slot *first = nvx_channel_get_first_slot(connection->channel_slot->channel);
    const struct nvx_socket *socket = nvx_socket_handler_get_socket(first->handler);
    return &socket->remote_endpoint;
}

/* Returns 0 on failure, which cannot be mistaken for a usable id because HTTP/2 reserves stream 0
   for the connection. The read and the increment are separate plain steps, so calls have to be
   serialised. */
uint32_t nvx_http_connection_get_next_stream_id(struct nvx_http_connection *connection) {
    uint32_t next_id = connection->next_stream_id;
    /* Ids have 31 bits. 2147483647 is still given out; the following value, 2147483649, fits in
       the unsigned field but fails this test. The field is then left alone, so later calls fail as
       well. */
    if (next_id > INT32_MAX) {
        NVX_LOGF_INFO(NVX_LS_HTTP_CONNECTION, "id=%p: All available stream ids are gone", (void *)connection);
        nvx_raise_error(NVX_ERROR_HTTP_STREAM_IDS_EXHAUSTED);
        return 0;
    }
    /* Steps by two because clients use odd ids and servers even ones: a sequence begun at 1
       continues with 3 and 5. */
    connection->next_stream_id += 2;
    return next_id;
}

struct nvx_http_stream *nvx_http_connection_make_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options) {
    NVX_PRECONDITION(client_connection);
    /* A record_size of 0 shows that the options were not initialised. The test for null comes
       first because the others read through the pointer. */
    if (!options || options->record_size == 0 || !options->request ||
        !nvx_http_message_is_request(options->request)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "id=%p: Cannot create client request, options are invalid.", (void *)client_connection);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    /* This reference becomes the stream's. */
    nvx_http_connection_acquire(client_connection);
    struct nvx_http_stream *stream = client_connection->vtable->make_request(client_connection, options);
    if (!stream) {
        /* No stream exists to take over the reference, so it is given back. The caller still holds
           its own, so this is not the final release. */
        nvx_http_connection_release(client_connection);
        return NULL;
    }
    return stream;
}

/* Only from inside the server's on_incoming_connection. */
int nvx_http_connection_configure_server(
    struct nvx_http_connection *connection,
    const struct nvx_http_server_connection_options *options) {
    if (!connection || !options || !options->on_incoming_request) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "id=%p: Invalid server configuration options.", (void *)connection);
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* The role has to be settled before the next check, which reads the server member. */
    if (!connection->server_data) {
        NVX_LOGF_WARN(NVX_LS_HTTP_CONNECTION, "id=%p: Server-only function invoked on client, ignoring call.", (void *)connection);
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* The callback doubles as the mark of a configured connection. That is why it is required
       above, and why a second call is turned away without changing the first configuration. */
    if (connection->client_or_server_data.server.on_incoming_request) {
        NVX_LOGF_WARN(NVX_LS_HTTP_CONNECTION, "id=%p: Connection is already configured, ignoring call.", (void *)connection);
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* Replaces the user data stored when the channel handler was created. on_shutdown is accepted
       as null, unlike on_incoming_request. */
    connection->user_data = options->connection_user_data;
    connection->client_or_server_data.server.on_incoming_request = options->on_incoming_request;
    connection->client_or_server_data.server.on_shutdown = options->on_shutdown;
    return NVX_OP_SUCCESS;
}

/* ---- streams ---- */

uint64_t nvx_http_stream_first_byte_timeout_ms(const struct nvx_http_stream *stream) {
    /* The stream's own value wins, and 0 falls back to the connection's. Stream 200 with
       connection 5000 gives 200; stream 0 with connection 5000 gives 5000. Only 0 in both means no
       timeout, so a stream cannot switch off the connection's timeout with 0. Valid for client
       streams, as it reads the client members. */
    uint64_t timeout_ms = stream->client_or_server_data.client.response_first_byte_timeout_ms;
    if (timeout_ms == 0) {
        timeout_ms = stream->owning_connection->client_or_server_data.client.response_first_byte_timeout_ms;
    }
    return timeout_ms;
}

/* Schedules fn to run with the stream as its argument. Server streams and a timeout of 0 arm
   nothing. No stream reference is taken for the task, so it has to be cancelled before the stream
   is destroyed. */
void nvx_http_stream_arm_first_byte_timeout(struct nvx_http_stream *stream, nvx_task_fn *fn) {
    if (!stream->client_data) {
        return;
    }
    uint64_t timeout_ms = nvx_http_stream_first_byte_timeout_ms(stream);
    if (timeout_ms == 0) {
        return;
    }
    struct nvx_channel *channel = stream->owning_connection->channel_slot->channel;
    uint64_t now = 0;
    /* Without the channel's time there is no moment to schedule for, so the request simply goes on
       without this timeout. */
    if (nvx_channel_current_clock_time(channel, &now)) {
        return;
    }
    /* The event loop counts in nanoseconds, so 3000 ms adds 3000000000 to now. The addition
       saturates: a huge timeout ends up in the far future instead of wrapping round to a time
       already past and firing at once. */
    uint64_t run_at = nvx_add_u64_saturating(
        now, nvx_timestamp_convert(timeout_ms, NVX_TIMESTAMP_MILLIS, NVX_TIMESTAMP_NANOS, NULL));
    struct nvx_task *task = &stream->client_or_server_data.client.response_first_byte_timeout_task;
    nvx_task_init(task, fn, stream, "http_stream_response_first_byte_timeout_task");
    nvx_event_loop_schedule_task_future(nvx_channel_get_event_loop(channel), task, run_at);
}

void nvx_http_stream_cancel_first_byte_timeout(struct nvx_http_stream *stream) {
    struct nvx_task *task = &stream->client_or_server_data.client.response_first_byte_timeout_task;
    /* A set fn marks an armed task. It is cleared after the cancel, so a second call does nothing,
       and a stream on which the timeout was not armed is passed over if its task is zeroed. */
    if (stream->client_data && task->fn) {
        nvx_event_loop_cancel_task(nvx_channel_get_event_loop(stream->owning_connection->channel_slot->channel), task);
        task->fn = NULL;
    }
}

int nvx_http_stream_activate(struct nvx_http_stream *stream) {
    NVX_PRECONDITION(stream);
    return stream->vtable->activate(stream);
}

/* Returns the stream it was given, so a new reference can be taken and stored in one expression. */
struct nvx_http_stream *nvx_http_stream_acquire(struct nvx_http_stream *stream) {
    NVX_PRECONDITION(stream);
    size_t prev = __atomic_fetch_add(&stream->refcount, 1, __ATOMIC_SEQ_CST);
    NVX_LOGF_TRACE(NVX_LS_HTTP_STREAM, "id=%p: Stream refcount acquired, %zu remaining.", (void *)stream, prev + 1);
    return stream;
}

void nvx_http_stream_release(struct nvx_http_stream *stream) {
    if (!stream) {
        return;
    }
    size_t prev = __atomic_fetch_sub(&stream->refcount, 1, __ATOMIC_SEQ_CST);
    if (prev == 1) {
        NVX_LOGF_TRACE(NVX_LS_HTTP_STREAM, "id=%p: Final stream refcount released.", (void *)stream);
        /* These are copied out first because the stream cannot be read after destroy. The user's
           callback runs after destroy, so it may free whatever user_data points to. */
        void *user_data = stream->user_data;
        nvx_http_on_stream_destroy_fn *on_destroy = stream->on_destroy;
        struct nvx_http_connection *owning_connection = stream->owning_connection;
        stream->vtable->destroy(stream);
        if (on_destroy) {
            on_destroy(user_data);
        }
        /* Gives back the reference the stream held on its connection. It comes last because it may
           be the final one and start the channel's shut-down. */
        nvx_http_connection_release(owning_connection);
    } else {
        NVX_FATAL_ASSERT(prev != 0);
        NVX_LOGF_TRACE(NVX_LS_HTTP_STREAM, "id=%p: Stream refcount released, %zu remaining.", (void *)stream, prev - 1);
    }
}

/* No reference is added for the caller. The pointer stays good while the stream is held, because
   the stream holds the connection. */
struct nvx_http_connection *nvx_http_stream_get_connection(const struct nvx_http_stream *stream) {
    return stream->owning_connection;
}

uint32_t nvx_http_stream_get_id(const struct nvx_http_stream *stream) {
    return stream->id;
}

int nvx_http_stream_get_incoming_response_status(const struct nvx_http_stream *stream, int *out_status) {
    NVX_PRECONDITION(stream && stream->client_data);
    /* The unknown code stands for a status that has not arrived. An early caller gets an error,
       and out_status is left unwritten. */
    if (stream->client_or_server_data.client.response_status == NVX_HTTP_STATUS_CODE_UNKNOWN) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Status code not yet received.", (const void *)stream);
        return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
    }
    *out_status = stream->client_or_server_data.client.response_status;
    return NVX_OP_SUCCESS;
}

int nvx_http_stream_get_incoming_request_method(const struct nvx_http_stream *stream, struct nvx_byte_cursor *out_method) {
    NVX_PRECONDITION(stream && stream->server_data);
    /* A null pointer, not a length of zero, marks a method that has not arrived. The cursor handed
       out below is a view and copies no bytes; the request URI works the same way. */
    if (!stream->client_or_server_data.server.request_method_str.ptr) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Request method not yet received.", (const void *)stream);
        return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
    }
    *out_method = stream->client_or_server_data.server.request_method_str;
    return NVX_OP_SUCCESS;
}

int nvx_http_stream_get_incoming_request_uri(const struct nvx_http_stream *stream, struct nvx_byte_cursor *out_uri) {
    NVX_PRECONDITION(stream && stream->server_data);
    if (!stream->client_or_server_data.server.request_path.ptr) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Request URI not yet received.", (const void *)stream);
        return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
    }
    *out_uri = stream->client_or_server_data.server.request_path;
    return NVX_OP_SUCCESS;
}

void nvx_http_stream_update_window(struct nvx_http_stream *stream, size_t increment_size) {
    NVX_PRECONDITION(stream);
    stream->vtable->update_window(stream, increment_size);
}

void nvx_http_stream_cancel(struct nvx_http_stream *stream, int error_code) {
    NVX_PRECONDITION(stream);
    stream->vtable->cancel(stream, error_code);
}

/* For callers with no error code of their own to report. */
void nvx_http_stream_cancel_default_error(struct nvx_http_stream *stream) {
    nvx_http_stream_cancel(stream, NVX_ERROR_HTTP_STREAM_CANCELLED);
}

int nvx_http_stream_write_data(struct nvx_http_stream *stream, const struct nvx_http_stream_write_data_options *options) {
    /* A stream without write_data breaks a precondition here. It is not reported through
       s_wrong_version as the functions of a single HTTP version do. */
    NVX_PRECONDITION(stream && stream->vtable->write_data);
    NVX_PRECONDITION(options);
    return stream->vtable->write_data(stream, options);
}

/* Does the same as nvx_http_stream_write_data and makes no version check of its own. */
int nvx_http2_stream_write_data(struct nvx_http_stream *stream, const struct nvx_http_stream_write_data_options *options) {
    return nvx_http_stream_write_data(stream, options);
}

/* The text names the version the function belongs to, not the stream's: resetting an HTTP/1.1
   stream logs "2". */
static int s_wrong_version(const struct nvx_http_stream *stream, const char *which) {
    NVX_LOGF_TRACE(
        NVX_LS_HTTP_STREAM, "id=%p: HTTP/%s stream only function invoked on other stream, ignoring call.",
        (const void *)stream, which);
    return nvx_raise_error(NVX_ERROR_INVALID_STATE);
}

int nvx_http1_stream_write_chunk(struct nvx_http_stream *http1_stream, const struct nvx_http1_chunk_options *options) {
    NVX_PRECONDITION(http1_stream && options);
    /* A null vtable entry is how a stream says it lacks an operation; no version number is
       compared. The functions down to nvx_http2_stream_get_sent_reset_error_code use the same
       test, so a new stream type must leave entries it does not support null. */
    if (!http1_stream->vtable->http1_write_chunk) {
        return s_wrong_version(http1_stream, "1");
    }
    return http1_stream->vtable->http1_write_chunk(http1_stream, options);
}

int nvx_http1_stream_add_chunked_trailer(struct nvx_http_stream *http1_stream, const struct nvx_http_headers *trailing_headers) {
    NVX_PRECONDITION(http1_stream && trailing_headers);
    if (!http1_stream->vtable->http1_add_trailer) {
        return s_wrong_version(http1_stream, "1");
    }
    return http1_stream->vtable->http1_add_trailer(http1_stream, trailing_headers);
}

int nvx_http2_stream_reset(struct nvx_http_stream *http2_stream, uint32_t http2_error) {
    NVX_PRECONDITION(http2_stream);
    if (!http2_stream->vtable->http2_reset_stream) {
        return s_wrong_version(http2_stream, "2");
    }
    return http2_stream->vtable->http2_reset_stream(http2_stream, http2_error);
}

int nvx_http2_stream_get_received_reset_error_code(struct nvx_http_stream *http2_stream, uint32_t *out) {
    NVX_PRECONDITION(http2_stream && out);
    if (!http2_stream->vtable->http2_get_received_error_code) {
        return s_wrong_version(http2_stream, "2");
    }
    return http2_stream->vtable->http2_get_received_error_code(http2_stream, out);
}

int nvx_http2_stream_get_sent_reset_error_code(struct nvx_http_stream *http2_stream, uint32_t *out) {
    NVX_PRECONDITION(http2_stream && out);
    if (!http2_stream->vtable->http2_get_sent_error_code) {
        return s_wrong_version(http2_stream, "2");
    }
    return http2_stream->vtable->http2_get_sent_error_code(http2_stream, out);
}

/* Goes through the vtable of the owning connection, not the stream's own as the calls above do. */
int nvx_http_stream_send_response(struct nvx_http_stream *stream, struct nvx_http_message *response) {
    NVX_PRECONDITION(stream && response);
    return stream->owning_connection->vtable->stream_send_response(stream, response);
}

/* Makes the kind of stream that an on_incoming_request callback returns. Unlike
   nvx_http_connection_make_request, it takes no connection reference here, so the implementation
   has to take the one that nvx_http_stream_release later gives back. */
struct nvx_http_stream *nvx_http_stream_new_server_request_handler(const struct nvx_http_request_handler_options *options) {
    NVX_PRECONDITION(options);
    if (options->record_size == 0 || !options->server_connection ||
        !nvx_http_connection_is_server(options->server_connection)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "id=%p: Cannot create server request handler stream, options are invalid.",
            (void *)options->server_connection);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return options->server_connection->vtable->new_server_request_handler_stream(options);
}

/* ---- handler choice and installation ---- */

/*
 * HTTP/2 ends every flow-control window, and many frames, with a short write. With Nagle's algorithm on, that
 * tail waits for the peer's delayed ACK (some 40 ms a window), which makes uploads crawl. Where the caller left
 * no-delay to the system, an HTTP/2 connection turns it on; a caller's explicit choice stands.
 */
static void s_http2_use_nodelay(struct nvx_channel *channel) {
    struct nvx_channel_slot *first = nvx_channel_get_first_slot(channel);
    if (!first || !first->handler) {
        return;
    }
    struct nvx_socket *socket = (struct nvx_socket *)nvx_socket_handler_get_socket(first->handler);
    /* Goes on only for an undecided setting (0) on a network stream socket. Datagram and local
       sockets have no TCP no-delay to turn on. */
    if (!socket || socket->options.nodelay_setting != 0 || socket->options.type != NVX_SOCKET_STREAM ||
        socket->options.domain == NVX_SOCKET_LOCAL) {
        return;
    }
    /* The call below takes a whole set of options, so the current ones are copied and a single
       field is changed; the others are set again as they were. */
    struct nvx_socket_options options = socket->options;
    options.nodelay_setting = 1;
    /* A failure is logged and no more, since the connection still works and merely sends with the
       delay described above. */
    if (nvx_socket_set_options(socket, &options)) {
        NVX_LOGF_WARN(
            NVX_LS_HTTP_CONNECTION, "static: Could not turn on no-delay for the HTTP/2 connection on channel %p.",
            (void *)channel);
    }
}

/* Puts HTTP at the end of a channel, for clients and servers alike: add a slot, choose the
   version, create the connection, install it. On failure it removes the slot and returns null with
   the cause as last error. It does not shut the channel down; the client set-up callback does that
   itself. */
struct nvx_http_connection *nvx_http_connection_new_channel_handler(
    struct nvx_allocator *alloc,
    struct nvx_channel *channel,
    bool is_server,
    bool is_using_tls,
    bool manual_window_management,
    bool prior_knowledge_http2,
    size_t initial_window_size,
    const struct nvx_hash_table *alpn_string_map,
    const struct nvx_http1_connection_options *http1_options,
    const struct nvx_http2_connection_options *http2_options,
    void *connection_user_data) {

    struct nvx_channel_slot *connection_slot = nvx_channel_slot_new(channel);
    if (!connection_slot) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Failed to create slot in channel %p, error %d (%s).", (void *)channel, error,
            nvx_error_name(error));
        return NULL;
    }
    struct nvx_http_connection *connection = NULL;
    /* The slot goes to the end so that its left neighbour is the TLS handler when TLS is in use.
       The version choice below reads the negotiated protocol from that neighbour. */
    if (nvx_channel_slot_insert_end(channel, connection_slot)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Failed to insert slot into channel %p, error %d (%s).", (void *)channel, error,
            nvx_error_name(error));
        goto error;
    }

    /* Stays in force for cleartext without prior knowledge, and for TLS when ALPN settled on
       nothing and the protocol is empty. */
    enum nvx_http_version version = NVX_HTTP_VERSION_1_1;
    if (is_using_tls) {
        if (!connection_slot->adj_left || !connection_slot->adj_left->handler) {
            nvx_raise_error(NVX_ERROR_INVALID_STATE);
            NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "static: Failed to find TLS handler in channel %p.", (void *)channel);
            goto error;
        }
        struct nvx_byte_buf protocol = nvx_tls_handler_protocol(connection_slot->adj_left->handler);
        if (protocol.len) {
            struct nvx_byte_cursor protocol_cursor = nvx_byte_cursor_from_buf(&protocol);
            /* A caller's map replaces the built-in names entirely. If it has no entry for "h2", a
               peer that negotiated "h2" is refused even though the name is known here. */
            if (alpn_string_map) {
                /* The table hashes and compares string objects, so the cursor is turned into a
                   temporary string for the lookup and freed straight after it. */
                struct nvx_string *key = nvx_string_new_from_cursor(alloc, &protocol_cursor);
                struct nvx_hash_element *found = NULL;
                if (key == NULL) {
                    goto error;
                }
                nvx_hash_table_find(alpn_string_map, key, &found);
                nvx_string_destroy(key);
                struct nvx_byte_cursor version_text = nvx_byte_cursor_from_c_str("Unknown");
                if (found) {
                    /* The map stores the version number in the value pointer itself. The cast goes
                       through size_t because an enum is usually narrower than a pointer. */
                    version = (enum nvx_http_version)(size_t)found->value;
                    version_text = nvx_http_version_to_str(version);
                    NVX_LOGF_DEBUG(
                        NVX_LS_HTTP_CONNECTION, "static: Customized ALPN protocol %.*s used. %.*s client connection established.",
                        NVX_BYTE_CURSOR_PRI(protocol_cursor), NVX_BYTE_CURSOR_PRI(version_text));
                } else {
                    NVX_LOGF_ERROR(
                        NVX_LS_HTTP_CONNECTION,
                        "static: Customized ALPN protocol %.*s used. However the it's not found in the ALPN map provided.",
                        NVX_BYTE_CURSOR_PRI(protocol_cursor));
                    /* Leads into the check below, so a missing entry and an entry with an unusable
                       version end in the same error. */
                    version = NVX_HTTP_VERSION_UNKNOWN;
                }
                if (version != NVX_HTTP_VERSION_1_1 && version != NVX_HTTP_VERSION_2) {
                    NVX_LOGF_ERROR(
                        NVX_LS_HTTP_CONNECTION, "static: Unsupported version %.*s", NVX_BYTE_CURSOR_PRI(version_text));
                    nvx_raise_error(NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
                    goto error;
                }
            } else if (nvx_byte_cursor_eq(&protocol_cursor, &s_alpn_protocol_http_1_1)) {
                version = NVX_HTTP_VERSION_1_1;
            } else if (nvx_byte_cursor_eq(&protocol_cursor, &s_alpn_protocol_http_2)) {
                version = NVX_HTTP_VERSION_2;
            } else {
                /* Without a map an unknown protocol name is no error: the connection falls back to
                   HTTP/1.1, whereas the map branch above refuses it. */
                NVX_LOGF_WARN(NVX_LS_HTTP_CONNECTION, "static: Unrecognized ALPN protocol. Assuming HTTP/1.1");
                NVX_LOGF_DEBUG(
                    NVX_LS_HTTP_CONNECTION, "static: Unrecognized ALPN protocol %.*s", NVX_BYTE_CURSOR_PRI(protocol_cursor));
                version = NVX_HTTP_VERSION_1_1;
            }
        }
    } else if (prior_knowledge_http2) {
        /* Reached only without TLS. Over TLS the version comes from ALPN and the prior knowledge
           flag is not looked at. */
        NVX_LOGF_TRACE(NVX_LS_HTTP_CONNECTION, "Using prior knowledge to start HTTP/2 connection");
        version = NVX_HTTP_VERSION_2;
    }

    if (version == NVX_HTTP_VERSION_2) {
        connection = is_server ? nvx_http_connection_new_http2_server(alloc, manual_window_management, initial_window_size, http2_options)
                               : nvx_http_connection_new_http2_client(alloc, manual_window_management, initial_window_size, http2_options);
        if (connection) {
            nvx_h2_connection_set_using_tls(connection, is_using_tls);
            /* Done after creation has succeeded, and for HTTP/2 alone; an HTTP/1.1 connection
               keeps the socket options as they were. */
            s_http2_use_nodelay(channel);
        }
    } else {
        connection = is_server ? nvx_http_connection_new_http1_1_server(alloc, manual_window_management, initial_window_size, http1_options)
                               : nvx_http_connection_new_http1_1_client(alloc, manual_window_management, initial_window_size, http1_options);
    }
    if (!connection) {
        int error = nvx_last_error();
        struct nvx_byte_cursor version_text = nvx_http_version_to_str(version);
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Failed to create %.*s %s connection object, error %d (%s).",
            NVX_BYTE_CURSOR_PRI(version_text), is_server ? "server" : "client", error, nvx_error_name(error));
        goto error;
    }
    /* Set before the handler goes into the slot, so it is in place once channel events can reach
       the connection. */
    connection->user_data = connection_user_data;

    if (nvx_channel_slot_set_handler(connection_slot, &connection->channel_handler)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Failed to set HTTP handler into slot on channel %p, error %d (%s).",
            (void *)channel, error, nvx_error_name(error));
        /* If the slot took the handler before failing, removing the slot disposes of it, and
           destroying it here as well would free it twice. It is destroyed here only when the slot
           does not hold it. */
        if (connection_slot->handler != &connection->channel_handler) {
            nvx_channel_handler_destroy(&connection->channel_handler);
        }
        connection = NULL;
        goto error;
    }
    /* The implementation is told of its slot as the last step, when nothing in this function can
       fail any more. */
    connection->vtable->on_channel_handler_installed(&connection->channel_handler, connection_slot);
    return connection;

error:
    {
        /* Removing the slot could change the last error, so the code is saved first and raised
           again for the caller. */
        int error = nvx_last_error();
        nvx_channel_slot_remove(connection_slot);
        nvx_raise_error(error);
    }
    return NULL;
}

/* ---- client connect ---- */

void nvx_http_client_bootstrap_destroy(struct nvx_http_client_bootstrap *http_bootstrap) {
    /* For a bootstrap made by nvx_http_client_connect_internal, the map and the settings copy lie
       in the same block. So the map's contents are cleaned up first, and one release then frees
       everything. */
    if (http_bootstrap->alpn_string_map) {
        nvx_hash_table_clean_up(http_bootstrap->alpn_string_map);
    }
    nvx_mem_release(http_bootstrap->alloc, http_bootstrap);
}

static void s_client_bootstrap_on_channel_setup(
    struct nvx_client_bootstrap *channel_bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data) {
    (void)channel_bootstrap;
    struct nvx_http_client_bootstrap *http_bootstrap = user_data;
    if (error_code) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Client connection failed with error %d (%s).", error_code,
            nvx_error_name(error_code));
        /* There is no channel, so no shutdown callback will follow. The failure is reported and
           the bootstrap freed here. */
        http_bootstrap->on_setup(NULL, error_code, http_bootstrap->user_data);
        nvx_http_client_bootstrap_destroy(http_bootstrap);
        return;
    }
    NVX_LOGF_TRACE(NVX_LS_HTTP_CONNECTION, "static: Socket connected, creating client connection object.");
    http_bootstrap->connection = nvx_http_connection_new_channel_handler(
        http_bootstrap->alloc, channel, false, http_bootstrap->is_using_tls, http_bootstrap->stream_manual_window_management,
        http_bootstrap->prior_knowledge_http2, http_bootstrap->initial_window_size, http_bootstrap->alpn_string_map,
        &http_bootstrap->http1_options, &http_bootstrap->http2_options, http_bootstrap->user_data);
    /* on_setup is deliberately left set on this path: it tells the shutdown callback that the user
       has not yet heard the outcome. The bootstrap has to stay alive until then. */
    if (!http_bootstrap->connection) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Failed to create the client connection object, error %d (%s).", error,
            nvx_error_name(error));
        /* Set-up is reported from the shutdown callback. */
        nvx_channel_shutdown(channel, error);
        return;
    }
    struct nvx_http_connection *connection = http_bootstrap->connection;
    /* When the caller gave no monitoring options, the bootstrap's copy is all zeros and fails this
       test, so no monitor is installed. */
    if (nvx_http_connection_monitoring_options_is_valid(&http_bootstrap->monitoring_options)) {
        struct nvx_crt_statistics_handler *monitor =
            nvx_crt_statistics_handler_new_http_connection_monitor(http_bootstrap->alloc, &http_bootstrap->monitoring_options);
        nvx_channel_set_statistics_handler(channel, monitor);
    }
    /* Filled in before on_setup hands the connection out, because the user may make a request from
       inside that callback. The timeout is the fallback for streams that set none. */
    connection->proxy_request_transform = http_bootstrap->proxy_request_transform;
    connection->client_or_server_data.client.response_first_byte_timeout_ms = http_bootstrap->response_first_byte_timeout_ms;
    struct nvx_byte_cursor version_text = nvx_http_version_to_str(connection->http_version);
    NVX_LOGF_INFO(
        NVX_LS_HTTP_CONNECTION, "id=%p: %.*s client connection established.", (void *)connection,
        NVX_BYTE_CURSOR_PRI(version_text));
    http_bootstrap->on_setup(connection, NVX_ERROR_SUCCESS, http_bootstrap->user_data);
    /* Marks set-up as reported. A later shutdown then goes to on_shutdown, so the user gets
       on_setup once per connect, and on_shutdown only after a successful one. */
    http_bootstrap->on_setup = NULL;
}

static void s_client_bootstrap_on_channel_shutdown(
    struct nvx_client_bootstrap *channel_bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data) {
    (void)channel_bootstrap;
    (void)channel;
    struct nvx_http_client_bootstrap *http_bootstrap = user_data;
    if (http_bootstrap->on_setup) {
        /* A channel can close without an error before set-up was reported. Passing 0 with a null
           connection would look like success, so an error code is put in its place. */
        if (error_code == 0) {
            error_code = NVX_ERROR_UNKNOWN;
        }
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Client setup failed with error %d (%s).", error_code, nvx_error_name(error_code));
        http_bootstrap->on_setup(NULL, error_code, http_bootstrap->user_data);
    } else if (http_bootstrap->on_shutdown) {
        NVX_LOGF_INFO(
            NVX_LS_HTTP_CONNECTION, "%p: Client shutdown completed with error %d (%s).", (void *)http_bootstrap->connection,
            error_code, nvx_error_name(error_code));
        http_bootstrap->on_shutdown(http_bootstrap->connection, error_code, http_bootstrap->user_data);
    }
    /* The shutdown callback is the last use of the bootstrap once a channel existed, whether or
       not set-up succeeded. */
    nvx_http_client_bootstrap_destroy(http_bootstrap);
}

/* Logs, raises and returns the error value, so each check below can leave with a single return. */
static int s_invalid_options(const char *text) {
    NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "%s", text);
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* Checks the options, copies what is needed later into one heap block and starts the socket
   channel. NVX_OP_SUCCESS means that the attempt has started; the outcome comes through on_setup.
   After NVX_OP_ERR the block is already freed and no callback follows. */
int nvx_http_client_connect_internal(
    const struct nvx_http_client_connection_options *orig_options,
    nvx_http_proxy_request_transform_fn *proxy_request_transform) {
    if (!orig_options) {
        return s_invalid_options("static: http connection options are null.");
    }
    /* Works on a shallow copy so that defaults can be filled in without changing the caller's
       struct. The default structs live on the stack, which is why the bootstrap later copies them
       by value. */
    struct nvx_http_client_connection_options options = *orig_options;
    struct nvx_http1_connection_options default_http1_options = {0};
    struct nvx_http2_connection_options default_http2_options = {0};
    if (!options.http1_options) {
        options.http1_options = &default_http1_options;
    }
    if (!options.http2_options) {
        options.http2_options = &default_http2_options;
    }

    if (options.record_size == 0) {
        return s_invalid_options("static: Invalid connection options, self size not initialized");
    }
    if (!options.allocator) {
        return s_invalid_options("static: Invalid connection options, no allocator supplied");
    }
    if (options.host_name.len == 0) {
        return s_invalid_options("static: Invalid connection options, empty host name.");
    }
    if (!options.socket_options) {
        return s_invalid_options("static: Invalid connection options, socket options are null.");
    }
    if (!options.on_setup) {
        return s_invalid_options("static: Invalid connection options, setup callback is null");
    }
    /* Without this check the copy of the settings further down would read from a null pointer. */
    if (options.http2_options->initial_settings_count > 0 && !options.http2_options->initial_settings) {
        return s_invalid_options(
            "static: Invalid connection options, h2 settings count is non-zero but settings array is null");
    }
    /* Null means no monitoring and passes. Options that are given but could not work are refused
       now, not silently ignored once the channel is up. */
    if (options.monitoring_options && !nvx_http_connection_monitoring_options_is_valid(options.monitoring_options)) {
        return s_invalid_options("static: Invalid connection options, invalid monitoring options");
    }
    if (options.prior_knowledge_http2 && options.tls_options) {
        return s_invalid_options("static: HTTP/2 prior knowledge only works with cleartext TCP.");
    }
    if (options.l4_proxy_config && options.proxy_options) {
        return s_invalid_options("static: (http) proxy_options and l4_proxy_config cannot both be set.");
    }
    /* Proxy options belong to nvx_http_client_connect_via_proxy, so a call that comes from there
       must have cleared them first. */
    NVX_FATAL_ASSERT(options.proxy_options == NULL);

    /* A cursor need not end in a zero byte, and the channel options want a C string. */
    struct nvx_string *host_name = nvx_string_new_from_cursor(options.allocator, &options.host_name);
    if (!host_name) {
        return NVX_OP_ERR;
    }

    /* One block holds the bootstrap, then the settings, then the ALPN table. With 3 settings the
       table starts 3 * sizeof(struct nvx_http2_setting) bytes behind the bootstrap; with none it
       follows directly. */
    size_t settings_bytes = options.http2_options->initial_settings_count * sizeof(struct nvx_http2_setting);
    /* The block has to come zeroed: fields not set below, such as the connection, the map pointer
       and absent monitoring options, are later tested as null or zero. */
    uint8_t *block =
        nvx_mem_calloc(options.allocator, 1, sizeof(struct nvx_http_client_bootstrap) + settings_bytes + sizeof(struct nvx_hash_table));
    if (!block) {
        nvx_string_destroy(host_name);
        return NVX_OP_ERR;
    }
    struct nvx_http_client_bootstrap *http_bootstrap = (struct nvx_http_client_bootstrap *)block;
    struct nvx_http2_setting *settings_copy = (struct nvx_http2_setting *)(block + sizeof(*http_bootstrap));
    struct nvx_hash_table *alpn_map = (struct nvx_hash_table *)(block + sizeof(*http_bootstrap) + settings_bytes);

    http_bootstrap->alloc = options.allocator;
    http_bootstrap->is_using_tls = options.tls_options != NULL;
    http_bootstrap->stream_manual_window_management = options.manual_window_management;
    http_bootstrap->prior_knowledge_http2 = options.prior_knowledge_http2;
    http_bootstrap->initial_window_size = options.initial_window_size;
    http_bootstrap->user_data = options.user_data;
    http_bootstrap->on_setup = options.on_setup;
    http_bootstrap->on_shutdown = options.on_shutdown;
    http_bootstrap->proxy_request_transform = proxy_request_transform;
    http_bootstrap->response_first_byte_timeout_ms = options.response_first_byte_timeout_ms;
    http_bootstrap->http1_options = *options.http1_options;
    http_bootstrap->http2_options = *options.http2_options;
    if (options.monitoring_options) {
        http_bootstrap->monitoring_options = *options.monitoring_options;
    }
    /* The options copied above still point to the caller's settings array, which may be gone by
       the time the socket connects. The array is copied into the block and the pointer moved to
       the copy. */
    if (settings_bytes) {
        memcpy(settings_copy, options.http2_options->initial_settings, settings_bytes);
        http_bootstrap->http2_options.initial_settings = settings_copy;
    }
    if (options.alpn_string_map) {
        if (nvx_http_alpn_map_init_copy(options.allocator, alpn_map, options.alpn_string_map)) {
            nvx_string_destroy(host_name);
            /* The map is not attached to the bootstrap yet and its failed copy has cleaned up
               after itself, so releasing the block is enough. */
            nvx_mem_release(options.allocator, block);
            return NVX_OP_ERR;
        }
        /* An empty source map left the table zeroed. The pointer then stays null, and the built-in
           protocol names apply. */
        if (nvx_hash_table_is_valid(alpn_map)) {
            http_bootstrap->alpn_string_map = alpn_map;
        }
    }

    NVX_LOGF_TRACE(
        NVX_LS_HTTP_CONNECTION, "static: attempting to initialize a new client channel to %s:%" PRIu32,
        nvx_string_c_str(host_name), options.port);

    /* Both callbacks receive the bootstrap as user_data, which carries the request's settings
       across to the set-up step. Manual window management also turns on read back-pressure for the
       channel. */
    struct nvx_socket_channel_bootstrap_options channel_options = {
        .bootstrap = options.bootstrap,
        .host_name = nvx_string_c_str(host_name),
        .port = options.port,
        .socket_options = options.socket_options,
        .tls_options = options.tls_options,
        .setup_callback = s_client_bootstrap_on_channel_setup,
        .shutdown_callback = s_client_bootstrap_on_channel_shutdown,
        .enable_read_back_pressure = options.manual_window_management,
        .user_data = http_bootstrap,
        .requested_event_loop = options.requested_event_loop,
        .host_resolution_override_config = options.host_resolution_config,
        .l4_proxy_config = options.l4_proxy_config,
    };
    int result = s_system_vtable_ptr->new_socket_channel(&channel_options);
    /* Freed on success and on failure alike, so the function called above has to keep its own copy
       if it needs the host name after returning. */
    nvx_string_destroy(host_name);
    if (result) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "static: Failed to initiate socket channel for new client connection, error %d (%s).",
            error, nvx_error_name(error));
        /* A start that failed leads to no callback, so the bootstrap is freed here. The error is
           saved before and raised again after. */
        nvx_http_client_bootstrap_destroy(http_bootstrap);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

int nvx_http_client_connect(const struct nvx_http_client_connection_options *options) {
    nvx_http_fatal_assert_library_initialized();
    /* nvx_http_client_connect_internal makes this check too. Here it comes before the choice of
       route, so it also holds for the options of a proxied connect as the caller gave them. */
    if (options && options->prior_knowledge_http2 && options->tls_options) {
        return s_invalid_options("static: HTTP/2 prior knowledge only works with cleartext TCP.");
    }
    /* Explicit proxy options or an enabled environment lookup take the proxy route. The
       environment itself is not read here. */
    if (options && (options->proxy_options ||
                    (options->proxy_ev_settings && options->proxy_ev_settings->env_var_type == NVX_HTTP_PROXY_ENV_ENABLE))) {
        return nvx_http_client_connect_via_proxy(options);
    }
    /* Direct connect, with no request transform. Null options also come this way, because the
       tests above skip them, and are refused inside. */
    return nvx_http_client_connect_internal(options, NULL);
}
