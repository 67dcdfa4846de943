/*
 * HTTP/1.1 streams. What user threads hand over (chunks, trailers, data writes, responses, window updates) is
 * staged under the connection's lock and moved to the channel's thread by the stream's cross-thread task.
 */

#include <nvx/http/private/h1_stream.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/io/stream.h>

#include <inttypes.h>

#define STREAM_LOGF(level, stream, text, ...)                                                                          \
    NVX_LOGF_##level(NVX_LS_HTTP_STREAM, "id=%p: " text, (void *)&(stream)->base, __VA_ARGS__)
#define STREAM_LOG(level, stream, text) NVX_LOGF_##level(NVX_LS_HTTP_STREAM, "id=%p: " text, (void *)&(stream)->base)

static struct nvx_h1_connection *s_connection_of(struct nvx_h1_stream *stream) {
    return (struct nvx_h1_connection *)stream->base.owning_connection;
}

static size_t s_add_size_saturating(size_t a, size_t b) {
    return a + b < a ? SIZE_MAX : a + b;
}

/* ---- cross-thread work ---- */

static void s_stream_cross_thread_work_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nvx_h1_stream *stream = arg;
    if (status != NVX_TASK_STATUS_RUN_READY) {
        nvx_http_stream_release(&stream->base);
        return;
    }
    struct nvx_h1_connection *connection = s_connection_of(stream);
    STREAM_LOG(TRACE, stream, "Running stream cross-thread work task.");

    nvx_h1_connection_lock_synced_data(connection);
    stream->synced_data.is_cross_thread_work_task_scheduled = false;
    enum nvx_h1_stream_api_state api_state = stream->synced_data.api_state;
    bool found_chunks = !nvx_linked_list_empty(&stream->synced_data.pending_chunk_list);
    bool found_data_writes = !nvx_linked_list_empty(&stream->synced_data.pending_data_write_list);
    nvx_linked_list_move_all_back(&stream->thread_data.pending_chunk_list, &stream->synced_data.pending_chunk_list);
    nvx_linked_list_move_all_back(&stream->thread_data.pending_data_write_list, &stream->synced_data.pending_data_write_list);
    bool new_response = false;
    if (stream->synced_data.has_outgoing_response && !stream->thread_data.has_outgoing_response) {
        stream->thread_data.has_outgoing_response = true;
        new_response = true;
        stream->encoder_message = stream->synced_data.pending_outgoing_response;
        memset(&stream->synced_data.pending_outgoing_response, 0, sizeof(stream->synced_data.pending_outgoing_response));
        if (stream->encoder_message.has_connection_close_header) {
            stream->is_final_stream = true;
        }
    }
    bool found_trailer = false;
    if (stream->synced_data.pending_trailer) {
        NVX_ASSERT(stream->encoder_message.trailer == NULL);
        stream->encoder_message.trailer = stream->synced_data.pending_trailer;
        stream->synced_data.pending_trailer = NULL;
        found_trailer = true;
    }
    size_t window_update = stream->synced_data.pending_window_update;
    stream->synced_data.pending_window_update = 0;
    nvx_h1_connection_unlock_synced_data(connection);

    if ((found_chunks || found_data_writes || found_trailer || new_response) && api_state == NVX_H1_STREAM_API_STATE_ACTIVE) {
        nvx_h1_connection_try_write_outgoing_stream(connection);
    }
    stream->thread_data.stream_window = s_add_size_saturating(stream->thread_data.stream_window, window_update);
    if (window_update > 0 && api_state == NVX_H1_STREAM_API_STATE_ACTIVE) {
        nvx_h1_connection_try_process_read_messages(connection);
    }
    nvx_http_stream_release(&stream->base);
}

/* Called after the lock, by the caller that set the scheduled flag. */
static void s_schedule_stream_task(struct nvx_h1_stream *stream, bool should_schedule) {
    if (!should_schedule) {
        STREAM_LOG(TRACE, stream, "Stream cross-thread work task was already scheduled.");
        return;
    }
    nvx_http_stream_acquire(&stream->base);
    STREAM_LOG(TRACE, stream, "Scheduling stream cross-thread work task.");
    nvx_channel_schedule_task_now(s_connection_of(stream)->base.channel_slot->channel, &stream->cross_thread_work_task);
}

/* Marks the task scheduled unless it already is; true when the caller must schedule it. */
static bool s_claim_task(struct nvx_h1_stream *stream) {
    if (stream->synced_data.is_cross_thread_work_task_scheduled) {
        return false;
    }
    stream->synced_data.is_cross_thread_work_task_scheduled = true;
    return true;
}

static int s_check_active(struct nvx_h1_stream *stream) {
    switch (stream->synced_data.api_state) {
        case NVX_H1_STREAM_API_STATE_INIT:
            return NVX_ERROR_HTTP_STREAM_NOT_ACTIVATED;
        case NVX_H1_STREAM_API_STATE_COMPLETE:
            return NVX_ERROR_HTTP_STREAM_HAS_COMPLETED;
        default:
            return 0;
    }
}

/* Under the lock: chunks and trailers need an active stream whose message is sent in chunks. */
static int s_check_chunked_staging(struct nvx_h1_stream *stream, const char *what) {
    int error = s_check_active(stream);
    if (!error && !stream->synced_data.using_chunked_encoding) {
        STREAM_LOGF(ERROR, stream, "Cannot write %s without 'transfer-encoding: chunked' header.", what);
        error = NVX_ERROR_INVALID_STATE;
    }
    return error;
}

/* ---- slots ---- */

static void s_stream_destroy(struct nvx_http_stream *stream_base) {
    struct nvx_h1_stream *stream = (struct nvx_h1_stream *)stream_base;
    nvx_h1_encoder_message_clean_up(&stream->encoder_message);
    nvx_h1_encoder_message_clean_up(&stream->synced_data.pending_outgoing_response);
    nvx_h1_trailer_destroy(stream->synced_data.pending_trailer);
    /* Staged work never handed over (a stream never activated) is dropped with its callbacks. */
    while (!nvx_linked_list_empty(&stream->synced_data.pending_chunk_list)) {
        nvx_h1_chunk_complete_and_destroy(
            NVX_CONTAINER_OF(nvx_linked_list_pop_front(&stream->synced_data.pending_chunk_list), struct nvx_h1_chunk, node),
            stream_base, NVX_ERROR_HTTP_STREAM_HAS_COMPLETED);
    }
    nvx_byte_buf_clean_up(&stream->incoming_storage_buf);
    nvx_mem_release(stream->base.alloc, stream);
}

static void s_stream_update_window(struct nvx_http_stream *stream_base, size_t increment_size) {
    struct nvx_h1_stream *stream = (struct nvx_h1_stream *)stream_base;
    struct nvx_h1_connection *connection = s_connection_of(stream);
    if (increment_size == 0 || !connection->base.stream_manual_window_management) {
        return;
    }
    /* On the connection's own thread (from a body callback, typically) the window opens at once: the cross-thread
     * task would cost a loop tick for every body chunk, and a small window would stall for each. */
    if (nvx_channel_thread_is_callers_thread(connection->base.channel_slot->channel)) {
        nvx_h1_connection_lock_synced_data(connection);
        const bool active = stream->synced_data.api_state == NVX_H1_STREAM_API_STATE_ACTIVE;
        nvx_h1_connection_unlock_synced_data(connection);
        if (active) {
            stream->thread_data.stream_window = s_add_size_saturating(stream->thread_data.stream_window, increment_size);
            /* Inside a body callback this returns at once and the running read loop sees the larger window. */
            nvx_h1_connection_try_process_read_messages(connection);
            return;
        }
    }
    bool should_schedule = false;
    nvx_h1_connection_lock_synced_data(connection);
    stream->synced_data.pending_window_update =
        s_add_size_saturating(stream->synced_data.pending_window_update, increment_size);
    if (stream->synced_data.api_state == NVX_H1_STREAM_API_STATE_ACTIVE) {
        should_schedule = s_claim_task(stream);
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (should_schedule) {
        s_schedule_stream_task(stream, true);
    }
}

static int s_stream_write_chunk(struct nvx_http_stream *stream_base, const struct nvx_http1_chunk_options *options) {
    struct nvx_h1_stream *stream = (struct nvx_h1_stream *)stream_base;
    struct nvx_h1_connection *connection = s_connection_of(stream);
    if (!options->chunk_data && options->chunk_data_size > 0) {
        STREAM_LOG(ERROR, stream, "Chunk data cannot be NULL if data size is non-zero");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_h1_chunk *chunk = nvx_h1_chunk_new(stream->base.alloc, options);
    if (!chunk) {
        int error = nvx_last_error();
        STREAM_LOGF(ERROR, stream, "Failed to initialize streamed chunk, error %d (%s).", error, nvx_error_name(error));
        return NVX_OP_ERR;
    }
    bool should_schedule = false;
    nvx_h1_connection_lock_synced_data(connection);
    int error = s_check_chunked_staging(stream, "chunks");
    if (!error && stream->synced_data.has_final_chunk) {
        STREAM_LOG(ERROR, stream, "Cannot write additional chunk after final chunk.");
        error = NVX_ERROR_INVALID_STATE;
    }
    if (!error) {
        if (chunk->data_size == 0) {
            stream->synced_data.has_final_chunk = true;
        }
        nvx_linked_list_push_back(&stream->synced_data.pending_chunk_list, &chunk->node);
        should_schedule = s_claim_task(stream);
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (error) {
        STREAM_LOGF(ERROR, stream, "Failed to add chunk, error %d (%s)", error, nvx_error_name(error));
        nvx_h1_chunk_destroy(chunk);
        return nvx_raise_error(error);
    }
    STREAM_LOGF(TRACE, stream, "Adding chunk with size %" PRIu64 " to stream", options->chunk_data_size);
    s_schedule_stream_task(stream, should_schedule);
    return NVX_OP_SUCCESS;
}

static int s_stream_add_trailer(struct nvx_http_stream *stream_base, const struct nvx_http_headers *trailing_headers) {
    struct nvx_h1_stream *stream = (struct nvx_h1_stream *)stream_base;
    struct nvx_h1_connection *connection = s_connection_of(stream);
    struct nvx_h1_trailer *trailer = nvx_h1_trailer_new(stream->base.alloc, trailing_headers);
    if (!trailer) {
        int error = nvx_last_error();
        STREAM_LOGF(ERROR, stream, "Failed to initialize streamed trailer, error %d (%s).", error, nvx_error_name(error));
        return NVX_OP_ERR;
    }
    bool should_schedule = false;
    nvx_h1_connection_lock_synced_data(connection);
    int error = s_check_chunked_staging(stream, "trailers");
    if (!error && stream->synced_data.has_added_trailer) {
        STREAM_LOG(ERROR, stream, "Cannot write trailers twice.");
        error = NVX_ERROR_INVALID_STATE;
    }
    if (!error && stream->synced_data.has_final_chunk) {
        STREAM_LOG(ERROR, stream, "Cannot write trailers after final chunk.");
        error = NVX_ERROR_INVALID_STATE;
    }
    if (!error) {
        stream->synced_data.pending_trailer = trailer;
        stream->synced_data.has_added_trailer = true;
        should_schedule = s_claim_task(stream);
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (error) {
        STREAM_LOGF(ERROR, stream, "Failed to add trailer, error %d (%s)", error, nvx_error_name(error));
        nvx_h1_trailer_destroy(trailer);
        return nvx_raise_error(error);
    }
    STREAM_LOG(TRACE, stream, "Adding trailer to stream");
    s_schedule_stream_task(stream, should_schedule);
    return NVX_OP_SUCCESS;
}

static int s_stream_write_data(struct nvx_http_stream *stream_base, const struct nvx_http_stream_write_data_options *options) {
    struct nvx_h1_stream *stream = (struct nvx_h1_stream *)stream_base;
    struct nvx_h1_connection *connection = s_connection_of(stream);
    if (!options->data && !options->end_stream) {
        if (options->on_complete) {
            options->on_complete(stream_base, 0, options->user_data);
        }
        return NVX_OP_SUCCESS;
    }
    if (!stream->thread_data.use_manual_data_writes) {
        STREAM_LOG(ERROR, stream, "Manual writes not enabled. Set 'use_manual_data_writes' in nvx_http_make_request_options.");
        return nvx_raise_error(NVX_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED);
    }
    int error = 0;
    bool should_schedule = false;
    bool using_chunks = false;
    nvx_h1_connection_lock_synced_data(connection);
    error = s_check_active(stream);
    if (!error && stream->synced_data.has_final_write) {
        STREAM_LOG(ERROR, stream, "Cannot write data after final write (end_stream=true).");
        error = NVX_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED;
    }
    if (!error) {
        using_chunks = stream->synced_data.using_chunked_encoding;
        if (!using_chunks) {
            struct nvx_h1_data_write *write = nvx_mem_calloc(stream->base.alloc, 1, sizeof(struct nvx_h1_data_write));
            if (!write) {
                nvx_h1_connection_unlock_synced_data(connection);
                return NVX_OP_ERR;
            }
            write->allocator = stream->base.alloc;
            write->data = options->data ? nvx_input_stream_acquire(options->data) : NULL;
            write->on_complete = options->on_complete;
            write->user_data = options->user_data;
            write->end_stream = options->end_stream;
            nvx_linked_list_push_back(&stream->synced_data.pending_data_write_list, &write->node);
            should_schedule = s_claim_task(stream);
        }
        stream->synced_data.has_final_write = options->end_stream;
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (error) {
        STREAM_LOG(ERROR, stream, "Could not complete write data successfully.");
        return nvx_raise_error(error);
    }
    if (!using_chunks) {
        s_schedule_stream_task(stream, should_schedule);
        return NVX_OP_SUCCESS;
    }

    if (options->data) {
        int64_t length = 0;
        if (nvx_input_stream_get_length(options->data, &length)) {
            STREAM_LOG(ERROR, stream, "Failed to get data stream length for chunked conversion");
            return NVX_OP_ERR;
        }
        struct nvx_http1_chunk_options chunk = {
            .chunk_data = options->data,
            .chunk_data_size = (uint64_t)length,
            .on_complete = options->end_stream ? NULL : options->on_complete,
            .user_data = options->end_stream ? NULL : options->user_data,
        };
        if (s_stream_write_chunk(stream_base, &chunk)) {
            int chunk_error = nvx_last_error();
            STREAM_LOGF(ERROR, stream, "Failed to write chunk to stream, error %d (%s).", chunk_error, nvx_error_name(chunk_error));
            return NVX_OP_ERR;
        }
    }
    if (options->end_stream) {
        struct nvx_http1_chunk_options last = {
            .on_complete = options->on_complete,
            .user_data = options->user_data,
        };
        if (s_stream_write_chunk(stream_base, &last)) {
            int chunk_error = nvx_last_error();
            STREAM_LOGF(
                ERROR, stream, "Failed to write termination chunk, error %d (%s).", chunk_error, nvx_error_name(chunk_error));
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

static const struct nvx_http_stream_vtable s_h1_stream_vtable = {
    .destroy = s_stream_destroy,
    .update_window = s_stream_update_window,
    .activate = nvx_h1_stream_activate,
    .cancel = nvx_h1_stream_cancel,
    .http1_write_chunk = s_stream_write_chunk,
    .http1_add_trailer = s_stream_add_trailer,
    .write_data = s_stream_write_data,
};

/* ---- creation ---- */

static struct nvx_h1_stream *s_stream_new_common(
    struct nvx_http_connection *connection,
    void *user_data,
    nvx_http_on_incoming_headers_fn *on_incoming_headers,
    nvx_http_on_incoming_header_block_done_fn *on_incoming_header_block_done,
    nvx_http_on_incoming_body_fn *on_incoming_body,
    nvx_http_on_stream_complete_fn *on_complete,
    nvx_http_on_stream_destroy_fn *on_destroy) {
    struct nvx_h1_stream *stream = nvx_mem_calloc(connection->alloc, 1, sizeof(struct nvx_h1_stream));
    if (!stream) {
        return NULL;
    }
    stream->base.vtable = &s_h1_stream_vtable;
    stream->base.alloc = connection->alloc;
    stream->base.owning_connection = connection;
    stream->base.user_data = user_data;
    stream->base.on_incoming_headers = on_incoming_headers;
    stream->base.on_incoming_header_block_done = on_incoming_header_block_done;
    stream->base.on_incoming_body = on_incoming_body;
    stream->base.on_complete = on_complete;
    stream->base.on_destroy = on_destroy;
    stream->base.metrics.send_start_timestamp_ns = -1;
    stream->base.metrics.send_end_timestamp_ns = -1;
    stream->base.metrics.sending_duration_ns = -1;
    stream->base.metrics.receive_start_timestamp_ns = -1;
    stream->base.metrics.receive_end_timestamp_ns = -1;
    stream->base.metrics.receiving_duration_ns = -1;
    nvx_channel_task_init(&stream->cross_thread_work_task, s_stream_cross_thread_work_task, stream, "http1_stream_cross_thread_work");
    nvx_linked_list_init(&stream->thread_data.pending_chunk_list);
    nvx_linked_list_init(&stream->thread_data.pending_data_write_list);
    nvx_linked_list_init(&stream->synced_data.pending_chunk_list);
    nvx_linked_list_init(&stream->synced_data.pending_data_write_list);
    stream->thread_data.stream_window = ((struct nvx_h1_connection *)connection)->initial_stream_window_size;
    stream->base.refcount = 1;
    return stream;
}

struct nvx_h1_stream *nvx_h1_stream_new_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options) {
    struct nvx_h1_stream *stream = s_stream_new_common(
        client_connection, options->user_data, options->on_response_headers, options->on_response_header_block_done,
        options->on_response_body, options->on_complete, options->on_destroy);
    if (!stream) {
        return NULL;
    }
    stream->base.on_metrics = options->on_metrics;

    if (client_connection->proxy_request_transform &&
        client_connection->proxy_request_transform(options->request, client_connection->user_data)) {
        goto error;
    }
    stream->base.client_data = &stream->base.client_or_server_data.client;
    stream->base.client_or_server_data.client.response_status = NVX_HTTP_STATUS_CODE_UNKNOWN;
    stream->base.client_or_server_data.client.response_first_byte_timeout_ms = options->response_first_byte_timeout_ms;
    stream->thread_data.use_manual_data_writes = options->use_manual_data_writes;

    if (nvx_h1_encoder_message_init_from_request(
            &stream->encoder_message, client_connection->alloc, options->request, &stream->thread_data.pending_chunk_list,
            &stream->thread_data.pending_data_write_list, options->use_manual_data_writes)) {
        goto error;
    }
    if (stream->encoder_message.has_connection_close_header) {
        stream->is_final_stream = true;
    }
    size_t header_count = nvx_http_message_get_header_count(options->request);
    for (size_t i = 0; i < header_count; ++i) {
        struct nvx_http_header header;
        nvx_http_message_get_header(options->request, &header, i);
        nvx_http_log_header_line(&stream->base, "Sending header", header.name, header.value);
    }
    stream->synced_data.using_chunked_encoding = stream->encoder_message.has_chunked_encoding_header;
    return stream;

error:
    nvx_h1_encoder_message_clean_up(&stream->encoder_message);
    nvx_byte_buf_clean_up(&stream->incoming_storage_buf);
    nvx_mem_release(stream->base.alloc, stream);
    return NULL;
}

struct nvx_h1_stream *nvx_h1_stream_new_request_handler(const struct nvx_http_request_handler_options *options) {
    struct nvx_http_connection *connection = options->server_connection;
    struct nvx_h1_stream *stream = s_stream_new_common(
        connection, options->user_data, options->on_request_headers, options->on_request_header_block_done,
        options->on_request_body, options->on_complete, options->on_destroy);
    if (!stream) {
        return NULL;
    }
    stream->base.server_data = &stream->base.client_or_server_data.server;
    stream->base.client_or_server_data.server.on_request_done = options->on_request_done;
    stream->base.id = nvx_http_connection_get_next_stream_id(connection);
    stream->base.metrics.stream_id = stream->base.id;
    stream->synced_data.api_state = NVX_H1_STREAM_API_STATE_ACTIVE;
    /* The user's reference and the connection's, released at completion. */
    stream->base.refcount = 2;
    return stream;
}

int nvx_h1_stream_send_response(struct nvx_h1_stream *stream, struct nvx_http_message *response) {
    struct nvx_h1_connection *connection = s_connection_of(stream);
    struct nvx_h1_encoder_message message;
    int error = 0;
    if (nvx_h1_encoder_message_init_from_response(
            &message, stream->base.alloc, response, stream->base.request_method == NVX_HTTP_METHOD_HEAD,
            &stream->thread_data.pending_chunk_list)) {
        error = nvx_last_error();
        goto failed;
    }
    bool should_schedule = false;
    nvx_h1_connection_lock_synced_data(connection);
    if (stream->synced_data.api_state == NVX_H1_STREAM_API_STATE_COMPLETE) {
        error = NVX_ERROR_HTTP_STREAM_HAS_COMPLETED;
    } else if (stream->synced_data.has_outgoing_response) {
        STREAM_LOG(ERROR, stream, "Response already created on the stream");
        error = NVX_ERROR_INVALID_STATE;
    } else {
        stream->synced_data.pending_outgoing_response = message;
        stream->synced_data.has_outgoing_response = true;
        stream->synced_data.using_chunked_encoding = message.has_chunked_encoding_header;
        if (message.has_connection_close_header) {
            connection->synced_data.new_stream_error_code = NVX_ERROR_HTTP_CONNECTION_CLOSED;
        }
        should_schedule = s_claim_task(stream);
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (error) {
        nvx_h1_encoder_message_clean_up(&message);
        goto failed;
    }
    STREAM_LOGF(DEBUG, stream, "Created response on connection=%p: ", (void *)&connection->base);
    s_schedule_stream_task(stream, should_schedule);
    return NVX_OP_SUCCESS;

failed:
    STREAM_LOGF(ERROR, stream, "Sending response on the stream failed, error %d (%s)", error, nvx_error_name(error));
    return nvx_raise_error(error);
}
