/*
 * Drives one HTTP/2 stream from creation to completion: it turns a request into HEADERS and DATA
 * frames, checks and delivers the peer's frames, and keeps both flow-control windows. Fields in
 * thread_data belong to the channel's event-loop thread, while synced_data is guarded by the
 * stream's lock. User calls for window credit, resets and manual writes are posted to synced_data,
 * and one shared cross-thread task carries them over to the loop thread. A stream must be
 * activated before those calls take effect. Stream-level faults end in an RST_STREAM and a report
 * to the connection, which is shut down when even that fails.
 */
#include <nvx/http/private/h2_connection.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/http/private/strutil.h>
#include <nvx/io/channel.h>
#include <nvx/io/stream.h>

#include <inttypes.h>
#include <string.h>

/* Needs at least one argument after the text, because __VA_ARGS__ follows a comma; STREAM_LOG
   therefore passes its plain text through "%s". The stream argument is evaluated several times, so
   it must be free of side effects. */
#define STREAM_LOGF(level, stream, text, ...)                                                                          \
    NVX_LOGF_##level(                                                                                                  \
        NVX_LS_HTTP_STREAM, "id=%u connection=%p state=%s: " text, (stream)->base.id,                                  \
        (void *)(stream)->base.owning_connection, nvx_h2_stream_state_to_str((stream)->thread_data.state), __VA_ARGS__)
#define STREAM_LOG(level, stream, text) STREAM_LOGF(level, stream, "%s", text)

/* The downcast relies on the connection's base being its first member, the same layout rule that
   lets the vtable functions below cast nvx_http_stream back to nvx_h2_stream. */
static struct nvx_h2_connection *s_connection(struct nvx_h2_stream *stream) {
    return (struct nvx_h2_connection *)stream->base.owning_connection;
}

static void s_lock(struct nvx_h2_stream *stream) {
    nvx_mutex_lock(&stream->synced_data.lock);
}

static void s_unlock(struct nvx_h2_stream *stream) {
    nvx_mutex_unlock(&stream->synced_data.lock);
}

const char *nvx_h2_stream_state_to_str(enum nvx_h2_stream_state state) {
    switch (state) {
        case NVX_H2_STREAM_STATE_IDLE:
            return "IDLE";
        case NVX_H2_STREAM_STATE_RESERVED_LOCAL:
            return "RESERVED_LOCAL";
        case NVX_H2_STREAM_STATE_RESERVED_REMOTE:
            return "RESERVED_REMOTE";
        case NVX_H2_STREAM_STATE_OPEN:
            return "OPEN";
        case NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL:
            return "HALF_CLOSED_LOCAL";
        case NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE:
            return "HALF_CLOSED_REMOTE";
        case NVX_H2_STREAM_STATE_CLOSED:
            return "CLOSED";
        default:
            return "*** UNKNOWN ***";
    }
}

/* Reads loop-thread state without the lock, so the answer is dependable only when the caller is on
   the channel's thread. */
enum nvx_h2_stream_state nvx_h2_stream_get_state(struct nvx_h2_stream *stream) {
    return stream->thread_data.state;
}

/* Frame types each state accepts from the peer, client streams. */
static bool s_client_state_allows_frame_type(enum nvx_h2_stream_state state, uint32_t type) {
    switch (state) {
        /* A pushed response starts with HEADERS, so a promised stream accepts nothing but those or
           a reset. */
        case NVX_H2_STREAM_STATE_RESERVED_REMOTE:
            return type == NVX_H2_FRAME_T_HEADERS || type == NVX_H2_FRAME_T_RST_STREAM;
        case NVX_H2_STREAM_STATE_OPEN:
        /* PUSH_PROMISE is accepted in just these two states, since a push must be tied to a
           request whose response is still open. Having finished sending ourselves does not limit
           what the peer may send. */
        case NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL:
            return type == NVX_H2_FRAME_T_DATA || type == NVX_H2_FRAME_T_HEADERS || type == NVX_H2_FRAME_T_RST_STREAM ||
                   type == NVX_H2_FRAME_T_PUSH_PROMISE || type == NVX_H2_FRAME_T_WINDOW_UPDATE;
        /* The peer has sent END_STREAM, so more HEADERS or DATA would be an error. It can still
           grant credit for a request body in progress, or reset the stream. */
        case NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE:
            return type == NVX_H2_FRAME_T_RST_STREAM || type == NVX_H2_FRAME_T_WINDOW_UPDATE;
        default:
            return false;
    }
}

/* Differs from the client table in two ways: an idle stream accepts HEADERS, which is how a
   request arrives, and PUSH_PROMISE is refused in every state because clients cannot push. */
static bool s_server_state_allows_frame_type(enum nvx_h2_stream_state state, uint32_t type) {
    switch (state) {
        case NVX_H2_STREAM_STATE_IDLE:
            return type == NVX_H2_FRAME_T_HEADERS;
        case NVX_H2_STREAM_STATE_RESERVED_LOCAL:
        case NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE:
            return type == NVX_H2_FRAME_T_RST_STREAM || type == NVX_H2_FRAME_T_WINDOW_UPDATE;
        case NVX_H2_STREAM_STATE_OPEN:
        case NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL:
            return type == NVX_H2_FRAME_T_DATA || type == NVX_H2_FRAME_T_HEADERS || type == NVX_H2_FRAME_T_RST_STREAM ||
                   type == NVX_H2_FRAME_T_WINDOW_UPDATE;
        default:
            return false;
    }
}

/* A non-null server_data selects the server table. The result is only a verdict: the caller
   decides whether to reset the stream with it or hand it to the connection. */
static struct nvx_h2err s_check_state_allows_frame_type(struct nvx_h2_stream *stream, uint32_t type) {
    enum nvx_h2_stream_state state = stream->thread_data.state;
    bool allowed = stream->base.server_data ? s_server_state_allows_frame_type(state, type)
                                            : s_client_state_allows_frame_type(state, type);
    if (allowed) {
        return NVX_H2ERR_SUCCESS;
    }
    STREAM_LOGF(
        ERROR, stream, "Malformed message, cannot receive %s frame in %s state", nvx_h2_frame_type_to_str(type),
        nvx_h2_stream_state_to_str(state));
    /* The code tells the peer what went wrong. DATA on a HALF_CLOSED_REMOTE client stream gives
       STREAM_CLOSED, as the peer had already ended its side, whereas DATA on an idle one gives
       PROTOCOL_ERROR. */
    bool closed = state == NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE || state == NVX_H2_STREAM_STATE_CLOSED;
    return nvx_h2err_from_h2_code(closed ? NVX_HTTP2_ERR_STREAM_CLOSED : NVX_HTTP2_ERR_PROTOCOL_ERROR);
}

/* ---- Writes ---- */

static void s_complete_write(struct nvx_h2_stream *stream, struct nvx_h2_pending_write *write, int error_code) {
    if (write->on_complete) {
        write->on_complete(&stream->base, error_code, write->user_data);
    }
    nvx_input_stream_release(write->data);
    nvx_mem_release(stream->base.alloc, write);
}

/* Fails every write that has not been fully sent. Posted writes are joined behind the queued ones
   under the lock, so callbacks run in the order the writes were made, and the list is then drained
   unlocked. It is used both at completion and at destruction; a second run finds empty lists and
   does nothing. */
static void s_cancel_queued_writes(struct nvx_h2_stream *stream) {
    s_lock(stream);
    nvx_linked_list_move_all_back(&stream->thread_data.queued_writes, &stream->synced_data.posted_writes);
    s_unlock(stream);
    while (!nvx_linked_list_empty(&stream->thread_data.queued_writes)) {
        struct nvx_h2_pending_write *write = NVX_CONTAINER_OF(
            nvx_linked_list_pop_front(&stream->thread_data.queued_writes), struct nvx_h2_pending_write, node);
        STREAM_LOGF(DEBUG, stream, "Stream closing, cancelling write of stream %p", (void *)write->data);
        s_complete_write(stream, write, NVX_ERROR_HTTP_STREAM_HAS_COMPLETED);
    }
}

/* ---- Creation and destruction ---- */

static void s_stream_destroy(struct nvx_http_stream *stream_base) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    s_cancel_queued_writes(stream);
    STREAM_LOG(DEBUG, stream, "Destroying stream");
    nvx_mutex_clean_up(&stream->synced_data.lock);
    nvx_http_message_release(stream->thread_data.request_message);
    nvx_mem_release(stream->base.alloc, stream);
}

static void s_stream_cross_thread_work_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status);

/* Called under the stream's lock; true when the caller must schedule the task once unlocked. */
static bool s_mark_task_scheduled(struct nvx_h2_stream *stream) {
    /* The flag lets many posts share one task. With three writes posted before the task runs, the
       first caller gets true and schedules it, while the other two get false and just leave their
       data for the same run. */
    bool was_scheduled = stream->synced_data.cross_thread_task_scheduled;
    stream->synced_data.cross_thread_task_scheduled = true;
    return !was_scheduled;
}

/* Call this only after s_mark_task_scheduled returned true, since the single task struct must not
   be queued twice. The reference taken here keeps the stream alive until the task has run, and the
   task releases it at its end. */
static void s_schedule_task(struct nvx_h2_stream *stream) {
    STREAM_LOG(TRACE, stream, "Scheduling stream cross-thread work task");
    nvx_http_stream_acquire(&stream->base);
    nvx_channel_schedule_task_now(stream->base.owning_connection->channel_slot->channel, &stream->cross_thread_work_task);
}

static int s_stream_send_update_window_if_needed(struct nvx_h2_stream *stream, uint64_t increment);

/* Gives receive credit back to the peer when the user manages windows by hand. On the loop thread
   the credit is used at once; from any other thread it is added up in synced_data for the
   cross-thread task. Zero increments, and calls while manual management is off, have no effect. */
static void s_stream_update_window(struct nvx_http_stream *stream_base, size_t increment_size) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    if (increment_size == 0) {
        return;
    }
    if (!stream->base.owning_connection->stream_manual_window_management) {
        STREAM_LOG(DEBUG, stream, "Manual window management is off, update window operations are not supported.");
        return;
    }
    s_lock(stream);
    if (stream->synced_data.phase == NVX_H2_PHASE_CREATED) {
        s_unlock(stream);
        STREAM_LOG(ERROR, stream, "Stream update window failed. Stream is in initialized state, please activate the stream first.");
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        return;
    }
    struct nvx_h2_connection *connection = s_connection(stream);
    /* The thread test has to come first: thread_data.state may be read only once the caller is
       known to be on the loop thread. */
    if (nvx_channel_thread_is_callers_thread(connection->base.channel_slot->channel) &&
        stream->thread_data.state != NVX_H2_STREAM_STATE_IDLE) {
        /* On the loop thread (a body callback giving its bytes back): announced now, without a cross-thread task.
         * A stream still idle has no HEADERS on the wire yet, and one that is over needs no credit. */
        s_unlock(stream);
        if (stream->thread_data.state == NVX_H2_STREAM_STATE_CLOSED || stream->thread_data.completed ||
            stream->thread_data.state == NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE) {
            return;
        }
        /* Failure here means a WINDOW_UPDATE frame could not be created. The peer would wait for
           credit it never hears of, so the whole connection is shut down. */
        if (s_stream_send_update_window_if_needed(stream, increment_size)) {
            nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
            return;
        }
        nvx_h2_connection_write_queued_frames(connection);
        return;
    }
    /* Increments accumulate until the task collects them: calls with 1000 and 500 before it runs
       post 1500 and need one task. Saturation keeps a huge sum at the maximum instead of wrapping
       round to a small one. */
    stream->synced_data.posted_window_increment =
        nvx_add_u64_saturating(stream->synced_data.posted_window_increment, increment_size);
    bool schedule = s_mark_task_scheduled(stream);
    s_unlock(stream);
    if (schedule) {
        s_schedule_task(stream);
    }
}

/* Shared by reset and cancel, which differ only before activation: cancelling a stream that has
   not started succeeds quietly, while resetting it is an invalid state. The RST_STREAM itself is
   sent later by the cross-thread task, so success here means the request was recorded. */
static int s_stream_reset_stream_internal(struct nvx_h2_stream *stream, struct nvx_h2err reset, bool cancelling) {
    s_lock(stream);
    if (stream->synced_data.phase == NVX_H2_PHASE_CREATED) {
        s_unlock(stream);
        if (cancelling) {
            NVX_LOGF_DEBUG(NVX_LS_HTTP_STREAM, "id=%p: Stream not in process, nothing to cancel.", (void *)stream);
            return NVX_OP_SUCCESS;
        }
        STREAM_LOG(ERROR, stream, "Reset stream failed. Stream is in initialized state, please activate the stream first.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* The first request wins. Its code pair stays in requested_reset, and later calls succeed
       without changing the error the stream will finish with. */
    if (stream->synced_data.reset_requested) {
        s_unlock(stream);
        STREAM_LOG(DEBUG, stream, "Reset stream ignored. Reset stream has been called already.");
        return NVX_OP_SUCCESS;
    }
    stream->synced_data.reset_requested = true;
    stream->synced_data.requested_reset = reset;
    bool schedule = s_mark_task_scheduled(stream);
    s_unlock(stream);
    if (schedule) {
        s_schedule_task(stream);
    }
    return NVX_OP_SUCCESS;
}

static int s_stream_reset_stream(struct nvx_http_stream *stream_base, uint32_t http2_error) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    NVX_LOGF_TRACE(
        NVX_LS_HTTP_STREAM, "id=%p: User requested RST_STREAM with error code %s (0x%x)", (void *)stream,
        nvx_http2_error_code_to_str(http2_error), http2_error);
    /* Two codes travel together: h2_code goes to the peer in the frame, and nvx_code is what the
       local side is told when the stream closes. */
    struct nvx_h2err reset = {.h2_code = http2_error, .nvx_code = NVX_ERROR_HTTP_RST_STREAM_SENT};
    return s_stream_reset_stream_internal(stream, reset, false);
}

/* The peer always sees CANCEL here, whatever error_code is; the caller's code is kept for the
   local completion. The result is dropped because the internal call returns success on every path
   when cancelling. */
static void s_stream_cancel(struct nvx_http_stream *stream_base, int error_code) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    struct nvx_h2err reset = {.h2_code = NVX_HTTP2_ERR_CANCEL, .nvx_code = error_code};
    s_stream_reset_stream_internal(stream, reset, true);
}

static int s_stream_get_received_error_code(struct nvx_http_stream *stream_base, uint32_t *out) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    /* -1 marks that no reset has been received. Zero could not serve, since NO_ERROR is itself a
       valid code in RST_STREAM. */
    if (stream->received_reset_code == -1) {
        return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
    }
    *out = (uint32_t)stream->received_reset_code;
    return NVX_OP_SUCCESS;
}

static int s_stream_get_sent_error_code(struct nvx_http_stream *stream_base, uint32_t *out) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    if (stream->sent_reset_code == -1) {
        return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
    }
    *out = (uint32_t)stream->sent_reset_code;
    return NVX_OP_SUCCESS;
}

/* Posts one write from any thread. The data is wrapped in a pending write before the lock is
   taken, which keeps allocation out of the locked section. Once posted, the write's on_complete
   runs exactly once, with 0 after it is encoded or with an error if it is dropped. */
static int s_stream_write_data(struct nvx_http_stream *stream_base, const struct nvx_http_stream_write_data_options *options) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    if (!stream->manual_write) {
        STREAM_LOG(
            ERROR, stream,
            "Manual writes are not enabled. You need to enable manual writes using by setting "
            "'http2_use_manual_data_writes' to true in 'nvx_http_make_request_options'");
        return nvx_raise_error(NVX_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED);
    }
    struct nvx_h2_pending_write *write = nvx_mem_calloc(stream->base.alloc, 1, sizeof(*write));
    if (!write) {
        return NVX_OP_ERR;
    }
    /* Without data the write gets an empty input stream, so the encoder always has a stream to
       read. That allows a write that carries nothing but END_STREAM. */
    write->data = options->data ? nvx_input_stream_acquire(options->data)
                                : nvx_input_stream_new_from_cursor(stream->base.alloc, (struct nvx_byte_cursor){0});
    if (!write->data) {
        nvx_mem_release(stream->base.alloc, write);
        return NVX_OP_ERR;
    }
    write->end_stream = options->end_stream;
    write->on_complete = options->on_complete;
    write->user_data = options->user_data;

    /* The refusal is only noted under the lock and acted on after unlocking, because
       s_complete_write runs a user callback. */
    int refusal = 0;
    const char *refusal_text = NULL;
    bool schedule = false;
    s_lock(stream);
    if (stream->synced_data.phase != NVX_H2_PHASE_ACTIVE) {
        refusal = stream->synced_data.phase == NVX_H2_PHASE_CREATED ? NVX_ERROR_HTTP_STREAM_NOT_ACTIVATED
                                                                     : NVX_ERROR_HTTP_STREAM_HAS_COMPLETED;
        refusal_text = "Cannot write DATA frames to an inactive or closed stream";
    } else if (stream->synced_data.writes_ended) {
        refusal = NVX_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED;
        refusal_text = "Cannot write DATA frames to a stream after manual write ended";
    } else {
        /* Set in the same locked section that queues the final write, so of two threads racing to
           write, none can slip data in behind END_STREAM. */
        if (write->end_stream) {
            stream->synced_data.writes_ended = true;
        }
        nvx_linked_list_push_back(&stream->synced_data.posted_writes, &write->node);
        schedule = s_mark_task_scheduled(stream);
    }
    s_unlock(stream);
    if (refusal) {
        /* A write refused here still gets its on_complete call, with the refusal code, before this
           function returns the error. The earlier exits, for manual writes being off or a failed
           allocation, return without calling it. */
        s_complete_write(stream, write, refusal);
        STREAM_LOG(ERROR, stream, refusal_text);
        /* Raised last, so that the caller reads the refusal as the last error even if the callback
           has raised another one. */
        return nvx_raise_error(refusal);
    }
    if (schedule) {
        s_schedule_task(stream);
    }
    return NVX_OP_SUCCESS;
}

/* The HTTP/1 entries are NULL because HTTP/2 has no chunked coding; a body is sent through
   write_data instead. */
static const struct nvx_http_stream_vtable s_h2_stream_vtable = {
    .destroy = s_stream_destroy,
    .update_window = s_stream_update_window,
    .activate = nvx_h2_stream_activate,
    .cancel = s_stream_cancel,
    .http1_write_chunk = NULL,
    .http1_add_trailer = NULL,
    .http2_reset_stream = s_stream_reset_stream,
    .http2_get_received_error_code = s_stream_get_received_error_code,
    .http2_get_sent_error_code = s_stream_get_sent_error_code,
    .write_data = s_stream_write_data,
};

/* Builds a client stream that has sent nothing yet: refcount 1, phase CREATED and state IDLE.
   Callbacks are copied from the options, and the request is held as an HTTP/2 message, converted
   first if it came as HTTP/1.1. Returns NULL with the error raised on failure. */
struct nvx_h2_stream *nvx_h2_stream_new_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)client_connection;
    /* Zeroed memory gives the remaining fields their start values: no credit posted, no reset
       requested, no task scheduled, no main headers seen and no content length. */
    struct nvx_h2_stream *stream = nvx_mem_calloc(client_connection->alloc, 1, sizeof(*stream));
    if (!stream) {
        return NULL;
    }
    stream->base.vtable = &s_h2_stream_vtable;
    stream->base.alloc = client_connection->alloc;
    stream->base.owning_connection = client_connection;
    stream->base.user_data = options->user_data;
    stream->base.on_incoming_headers = options->on_response_headers;
    stream->base.on_incoming_header_block_done = options->on_response_header_block_done;
    stream->base.on_incoming_body = options->on_response_body;
    stream->base.on_metrics = options->on_metrics;
    stream->base.on_complete = options->on_complete;
    stream->base.on_destroy = options->on_destroy;
    stream->on_http2_remote_end_stream = options->on_http2_remote_end_stream;
    stream->base.refcount = 1;
    stream->base.client_data = &stream->base.client_or_server_data.client;
    stream->base.client_or_server_data.client.response_status = -1;
    stream->base.client_or_server_data.client.response_first_byte_timeout_ms = options->response_first_byte_timeout_ms;
    /* A timestamp of -1 means not reached yet. Later code depends on it:
       receive_start_timestamp_ns still at -1 is how s_request_sent knows that no response has
       begun. */
    stream->base.metrics = (struct nvx_http_stream_metrics){-1, -1, -1, -1, -1, -1, 0};
    nvx_linked_list_init(&stream->thread_data.queued_writes);
    nvx_linked_list_init(&stream->synced_data.posted_writes);
    stream->sent_reset_code = -1;
    stream->received_reset_code = -1;
    stream->synced_data.requested_reset = (struct nvx_h2err){.h2_code = NVX_HTTP2_ERR_COUNT, .nvx_code = 0};
    stream->synced_data.phase = NVX_H2_PHASE_CREATED;
    /* On failure the struct is freed directly instead of through s_stream_destroy, which would
       lock the mutex that was never created. The error is saved first and raised again after the
       clean-up. */
    if (nvx_mutex_init(&stream->synced_data.lock)) {
        int error = nvx_last_error();
        STREAM_LOGF(ERROR, stream, "Mutex init error %d (%s).", error, nvx_error_name(error));
        nvx_mem_release(stream->base.alloc, stream);
        nvx_raise_error(error);
        return NULL;
    }
    nvx_channel_task_init(&stream->cross_thread_work_task, s_stream_cross_thread_work_task, stream, "HTTP/2 stream cross-thread work");

    /* An HTTP/2 request is shared by taking a reference, whereas an HTTP/1.1 request yields a new
       message, so setting the scheme below leaves the caller's request untouched. */
    switch (nvx_http_message_get_protocol_version(options->request)) {
        case NVX_HTTP_VERSION_2:
            stream->thread_data.request_message = nvx_http_message_acquire(options->request);
            break;
        case NVX_HTTP_VERSION_1_1:
            stream->thread_data.request_message = nvx_http2_message_new_from_http1(stream->base.alloc, options->request);
            if (!stream->thread_data.request_message) {
                STREAM_LOG(ERROR, stream, "Stream failed to create the HTTP/2 message from HTTP/1.1 message");
                goto error;
            }
            if (!connection->is_using_tls) {
                /* The conversion assumes TLS; a plain-text connection asks for the "http" scheme. */
                struct nvx_http_headers *headers = nvx_http_message_get_headers(stream->thread_data.request_message);
                if (nvx_http2_headers_set_request_scheme(headers, nvx_byte_cursor_from_c_str("http"))) {
                    goto error;
                }
            }
            break;
        default:
            nvx_raise_error(NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
            goto error;
    }
    struct nvx_byte_cursor method;
    if (nvx_http_message_get_request_method(stream->thread_data.request_message, &method)) {
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_METHOD);
        goto error;
    }
    stream->base.request_method = nvx_http_str_to_method(method);
    stream->thread_data.state = NVX_H2_STREAM_STATE_IDLE;
    /* Either option turns manual writes on. */
    stream->manual_write = options->http2_use_manual_data_writes || options->use_manual_data_writes;
    /* With manual writes off, the write side counts as ended from the start, as the request body,
       if any, is all there is to send. */
    stream->synced_data.writes_ended = !stream->manual_write;
    struct nvx_input_stream *body = nvx_http_message_get_body_stream(stream->thread_data.request_message);
    /* The request's body becomes the first queued write, so it goes through the same encoding path
       as manual ones. It ends the stream only when no manual writes can follow. It has no
       on_complete, and no lock is needed because no other thread can know the stream yet. */
    if (body) {
        struct nvx_h2_pending_write *write = nvx_mem_calloc(stream->base.alloc, 1, sizeof(*write));
        if (!write) {
            goto error;
        }
        write->data = nvx_input_stream_acquire(body);
        write->end_stream = !stream->manual_write;
        nvx_linked_list_push_back(&stream->thread_data.queued_writes, &write->node);
    }
    return stream;

error : {
    /* Saved across the clean-up, which may change the last error. */
    int error = nvx_last_error();
    s_stream_destroy(&stream->base);
    nvx_raise_error(error);
    return NULL;
}
}

/* ---- Response first-byte timeout ---- */

static int s_send_rst_and_close_stream(struct nvx_h2_stream *stream, struct nvx_h2err reset);

/* Fires when the response has not begun in time after the full request was sent. It does nothing
   if the task was cancelled or the stream is already over, and otherwise resets the stream with
   CANCEL while the local side sees the timeout error. */
static void s_first_byte_timeout_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    struct nvx_h2_stream *stream = arg;
    task->fn = NULL;
    if (status != NVX_TASK_STATUS_RUN_READY || stream->thread_data.state == NVX_H2_STREAM_STATE_CLOSED ||
        stream->thread_data.completed) {
        return;
    }
    struct nvx_h2_connection *connection = s_connection(stream);
    STREAM_LOGF(
        INFO, stream,
        "Resetting stream. Timed out waiting for first byte of HTTP response, after sending the full request. "
        "response_first_byte_timeout_ms=%" PRIu64,
        nvx_http_stream_first_byte_timeout_ms(&stream->base));
    /* Only this stream fails: the connection goes on serving the others. */
    struct nvx_h2err reset = {.h2_code = NVX_HTTP2_ERR_CANCEL, .nvx_code = NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT};
    /* The reset only queues a frame, so the write attempt after it is needed to get the frame
       moving. If the close cannot be carried out, the connection is shut down instead. */
    if (s_send_rst_and_close_stream(stream, reset)) {
        nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
        return;
    }
    nvx_h2_try_write_outgoing_frames(connection);
}

/* The whole request is on its way: wait for the response's first byte, if a timeout is set. */
static void s_request_sent(struct nvx_h2_stream *stream) {
    /* A peer may answer before the request body is finished. In that case the receive timestamp is
       already set and arming the timer would punish a response that is under way. */
    if (stream->base.metrics.receive_start_timestamp_ns == -1) {
        nvx_http_stream_arm_first_byte_timeout(&stream->base, s_first_byte_timeout_task);
    }
}

/* ---- Starting ---- */

int nvx_h2_stream_on_activated(struct nvx_h2_stream *stream, enum nvx_h2_body_mode *body_mode) {
    struct nvx_h2_connection *connection = s_connection(stream);
    struct nvx_http_message *message = stream->thread_data.request_message;
    /* Manual writes count as a body even if none has been made, because HEADERS must then go out
       without END_STREAM to leave the stream open for them. */
    bool has_body = nvx_http_message_get_body_stream(message) != NULL || stream->manual_write;
    const struct nvx_http_headers *headers = nvx_http_message_get_const_headers(message);
    size_t count = nvx_http_headers_count(headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_http_header header;
        nvx_http_headers_get_index(headers, i, &header);
        /* Log lines use this form of the value instead of the raw one; the frame is built from the
           unmodified headers. */
        struct nvx_byte_cursor shown = nvx_http_header_value_for_log(header.name, header.value);
        switch (nvx_http_str_to_header_name(header.name)) {
            /* These headers describe a single HTTP/1 connection and are forbidden in HTTP/2, so
               finding one fails the activation rather than dropping the field silently. */
            case NVX_HTTP_HEADER_CONNECTION:
            case NVX_HTTP_HEADER_TRANSFER_ENCODING:
            case NVX_HTTP_HEADER_UPGRADE:
            case NVX_HTTP_HEADER_KEEP_ALIVE:
            case NVX_HTTP_HEADER_PROXY_CONNECTION:
                STREAM_LOGF(
                    TRACE, stream, "Found connection-specific header that is not allowed in HTTP/2. : %.*s: %.*s",
                    NVX_BYTE_CURSOR_PRI(header.name), NVX_BYTE_CURSOR_PRI(shown));
                return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
            default:
                break;
        }
        /* A value with CR, LF or NUL would be sent as given and could split the field on an HTTP/1 hop. */
        if (!nvx_strutil_is_http_field_value(header.value)) {
            STREAM_LOGF(ERROR, stream, "Header has an invalid value, not sending: %.*s", NVX_BYTE_CURSOR_PRI(header.name));
            return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
        }
        STREAM_LOGF(
            TRACE, stream, "Sending header: %.*s: %.*s", NVX_BYTE_CURSOR_PRI(header.name), NVX_BYTE_CURSOR_PRI(shown));
    }

    struct nvx_h2_frame *frame = nvx_h2_frame_new_headers(stream->base.alloc, stream->base.id, headers, !has_body, 0, NULL);
    if (!frame) {
        STREAM_LOGF(ERROR, stream, "Failed to create HEADERS frame: %s", nvx_error_name(nvx_last_error()));
        return NVX_OP_ERR;
    }
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    stream->base.metrics.send_start_timestamp_ns = (int64_t)now;
    /* The send window starts from the peer's setting and the receive window from ours, each as in
       force when the stream starts. Later changes arrive through
       nvx_h2_stream_window_size_change_direct. */
    stream->thread_data.send_window = (int32_t)connection->thread_data.peer_settings[NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE];
    stream->thread_data.receive_window = (int32_t)connection->thread_data.local_settings[NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE];
    /* Credit is held back until the receive window falls below this threshold. Without a
       configured value it is half the initial window, so a window of 65535 gives 32767. */
    stream->update_threshold = connection->stream_window_update_threshold
                                   ? connection->stream_window_update_threshold
                                   : (uint32_t)(stream->thread_data.receive_window / 2);
    if (has_body) {
        stream->thread_data.state = NVX_H2_STREAM_STATE_OPEN;
        STREAM_LOG(TRACE, stream, "Sending HEADERS. State -> OPEN");
    } else {
        stream->thread_data.state = NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL;
        STREAM_LOG(TRACE, stream, "Sending HEADERS with END_STREAM. State -> HALF_CLOSED_LOCAL");
        /* Without a body the request ends with its HEADERS, so sending starts and ends at the same
           instant and the wait for the first byte can begin now. */
        stream->base.metrics.send_end_timestamp_ns = (int64_t)now;
        stream->base.metrics.sending_duration_ns = 0;
        s_request_sent(stream);
    }
    /* Only a body given with the request can be in queued_writes at this point. Manual writes
       posted early are still in synced_data; the cross-thread task moves them over and, seeing
       awaiting_writes set, moves the stream to the sending list. */
    if (!nvx_linked_list_empty(&stream->thread_data.queued_writes)) {
        *body_mode = NVX_H2_BODY_ONGOING;
    } else if (stream->manual_write) {
        *body_mode = NVX_H2_BODY_WAITING_WRITES;
        stream->thread_data.awaiting_writes = true;
    } else {
        *body_mode = NVX_H2_BODY_NONE;
    }
    nvx_h2_connection_enqueue_outgoing_frame(connection, frame);
    return NVX_OP_SUCCESS;
}

/* ---- RST_STREAM and windows ---- */

static int s_send_rst_and_close_stream(struct nvx_h2_stream *stream, struct nvx_h2err reset) {
    struct nvx_h2_connection *connection = s_connection(stream);
    stream->thread_data.state = NVX_H2_STREAM_STATE_CLOSED;
    STREAM_LOGF(
        DEBUG, stream, "Sending RST_STREAM with error code %s (0x%x). State -> CLOSED",
        nvx_http2_error_code_to_str(reset.h2_code), reset.h2_code);
    struct nvx_h2_frame *frame = nvx_h2_frame_new_rst_stream(stream->base.alloc, stream->base.id, reset.h2_code);
    /* There is no way to go on without this frame, as the peer would keep a stream open that we
       consider closed, so running out of memory here aborts the process. */
    NVX_FATAL_ASSERT(frame != NULL);
    nvx_h2_connection_enqueue_outgoing_frame(connection, frame);
    /* Stored before the connection is told of the close, so that code run from that call can
       already read it through s_stream_get_sent_error_code. */
    stream->sent_reset_code = reset.h2_code;
    return nvx_h2_connection_on_stream_closed(connection, stream, NVX_H2_CLOSED_BY_RST_SENT, reset.nvx_code);
}

/* A stream-level problem: reset the stream, and only fail the connection when even that is impossible. */
static struct nvx_h2err s_stream_reset_with(struct nvx_h2_stream *stream, struct nvx_h2err reset) {
    if (s_send_rst_and_close_stream(stream, reset)) {
        return nvx_h2err_from_last_error();
    }
    return NVX_H2ERR_SUCCESS;
}

/* Limits an increment so that the window stays within the HTTP/2 maximum of 2147483647. With a
   window of 2147483600 and an increment of 100, the room is 47 and 47 is returned. With a window
   of -100 the room is 2147483747, so the second cap applies, since a single WINDOW_UPDATE cannot
   carry more than the maximum. */
uint32_t nvx_h2_calculate_cap_window_update_delta(int64_t window, uint64_t increment) {
    /* A window may be negative after a smaller INITIAL_WINDOW_SIZE, so room can exceed 2^31 - 1. */
    int64_t room = (int64_t)NVX_H2_WINDOW_UPDATE_MAX - window;
    if (room <= 0) {
        return 0;
    }
    uint64_t cap = nvx_min_size((size_t)room, NVX_H2_WINDOW_UPDATE_MAX);
    return (uint32_t)(increment < cap ? increment : cap);
}

/* Adds credit and announces it only once the window is below the threshold, which saves a frame
   per DATA. Take a window of 65535, a threshold of 32767 and automatic credit: after two DATA
   frames of 16384 the window is 32767, not below the threshold, so 32768 is pending. A third
   leaves 16383 and 49152 pending, and one WINDOW_UPDATE of 49152 restores 65535. */
static int s_stream_send_update_window_if_needed(struct nvx_h2_stream *stream, uint64_t increment) {
    stream->thread_data.unannounced_credit = nvx_add_u64_saturating(stream->thread_data.unannounced_credit, increment);
    if (stream->thread_data.unannounced_credit == 0) {
        return NVX_OP_SUCCESS;
    }
    if ((int64_t)stream->thread_data.receive_window >= (int64_t)stream->update_threshold) {
        STREAM_LOGF(
            TRACE, stream, "Ignoring sending WINDOW_UPDATE update of size %llu. Current size: %i, threshold: %u pending: %llu",
            (unsigned long long)increment, stream->thread_data.receive_window, stream->update_threshold,
            (unsigned long long)stream->thread_data.unannounced_credit);
        return NVX_OP_SUCCESS;
    }
    uint32_t delta =
        nvx_h2_calculate_cap_window_update_delta(stream->thread_data.receive_window, stream->thread_data.unannounced_credit);
    if (delta != stream->thread_data.unannounced_credit) {
        STREAM_LOGF(
            DEBUG, stream, "Capping window update delta from %llu to %u",
            (unsigned long long)stream->thread_data.unannounced_credit, delta);
    }
    /* With no room in the window nothing is sent, because an increment of 0 is a protocol error.
       The credit stays pending for a later call. */
    if (delta == 0) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_h2_frame *frame = nvx_h2_frame_new_window_update(stream->base.alloc, stream->base.id, delta);
    if (!frame) {
        STREAM_LOGF(ERROR, stream, "WINDOW_UPDATE frame on stream failed to be sent, error %s", nvx_error_name(nvx_last_error()));
        return NVX_OP_ERR;
    }
    STREAM_LOGF(TRACE, stream, "Sending WINDOW_UPDATE by %u.", delta);
    nvx_h2_connection_enqueue_outgoing_frame(s_connection(stream), frame);
    /* The books change only after the frame has been created and queued, so a failed allocation
       loses no credit. Whatever the cap cut off remains in unannounced_credit. */
    stream->thread_data.receive_window += (int32_t)delta;
    stream->thread_data.unannounced_credit -= delta;
    return NVX_OP_SUCCESS;
}

/* Shifts a window by the change in INITIAL_WINDOW_SIZE, the receive window when self is true and
   the send window otherwise. The result may be negative: a delta of -49151 on a window of 10000
   leaves -39151, and sending waits until updates bring it back up. A result above the maximum is a
   flow-control error and leaves the window unchanged. */
struct nvx_h2err nvx_h2_stream_window_size_change_direct(struct nvx_h2_stream *stream, int32_t delta, bool self) {
    int32_t *window = self ? &stream->thread_data.receive_window : &stream->thread_data.send_window;
    int64_t result = (int64_t)*window + delta;
    if (result > (int64_t)NVX_H2_WINDOW_UPDATE_MAX) {
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FLOW_CONTROL_ERROR);
    }
    *window = (int32_t)result;
    return NVX_H2ERR_SUCCESS;
}

/* ---- Cross-thread work ---- */

static void s_stream_cross_thread_work_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    /* Each path through this task must either release the reference taken by s_schedule_task or
       pass it on to another run. A cancelled task still goes to the end label for that reason. */
    struct nvx_h2_stream *stream = arg;
    struct nvx_h2_connection *connection = s_connection(stream);
    if (status != NVX_TASK_STATUS_RUN_READY) {
        goto end;
    }
    if (stream->thread_data.state == NVX_H2_STREAM_STATE_CLOSED || stream->thread_data.completed) {
        STREAM_LOG(TRACE, stream, "Stream closed before cross thread work task runs, ignoring everything was sent by user.");
        goto end;
    }
    /* cross_thread_task_scheduled stays true across this rerun, so threads that post in the
       meantime add their data without queueing the same task again. */
    if (stream->thread_data.state == NVX_H2_STREAM_STATE_IDLE) {
        /* Activated by a user thread, but the connection's task has not put its HEADERS on the wire yet: a
         * RST_STREAM (or anything else) sent now would name an idle stream, which the peer treats as a
         * connection error. Run again once the connection's task, queued when the stream was posted, has run;
         * this run's stream reference carries over. */
        nvx_channel_schedule_task_now(connection->base.channel_slot->channel, &stream->cross_thread_work_task);
        return;
    }
    /* Everything posted is taken in one locked step, and the flag is cleared in that same step. A
       post made after the unlock therefore schedules a new run, and one made before it is part of
       this run. */
    s_lock(stream);
    stream->synced_data.cross_thread_task_scheduled = false;
    uint64_t window_increment = stream->synced_data.posted_window_increment;
    stream->synced_data.posted_window_increment = 0;
    bool reset_requested = stream->synced_data.reset_requested;
    struct nvx_h2err reset = stream->synced_data.requested_reset;
    struct nvx_linked_list writes;
    nvx_linked_list_init(&writes);
    nvx_linked_list_move_all_back(&writes, &stream->synced_data.posted_writes);
    s_unlock(stream);

    /* Once the peer has ended its side no more DATA can arrive, so credit posted for it is
       dropped. */
    if (window_increment && stream->thread_data.state != NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE &&
        s_stream_send_update_window_if_needed(stream, window_increment)) {
        nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
    }
    if (reset_requested && s_send_rst_and_close_stream(stream, reset)) {
        nvx_h2_connection_shutdown_due_to_write_err(connection, reset.nvx_code ? reset.nvx_code : nvx_last_error());
    }
    /* The writes in the local list can no longer be found by s_cancel_queued_writes, so they must
       be completed here or they would leak and their callbacks would never run. */
    if (stream->thread_data.state == NVX_H2_STREAM_STATE_CLOSED) {
        while (!nvx_linked_list_empty(&writes)) {
            struct nvx_h2_pending_write *write =
                NVX_CONTAINER_OF(nvx_linked_list_pop_front(&writes), struct nvx_h2_pending_write, node);
            s_complete_write(stream, write, NVX_ERROR_HTTP_STREAM_HAS_COMPLETED);
        }
    } else if (!nvx_linked_list_empty(&writes)) {
        /* A stream waiting for writes is not among the sending ones. New data moves its node to
           the back of sending_streams, behind the streams already there. If it is not waiting, its
           place is left alone and the data just joins its queue. */
        if (stream->thread_data.awaiting_writes) {
            stream->thread_data.awaiting_writes = false;
            nvx_linked_list_remove(&stream->node);
            nvx_linked_list_push_back(&connection->thread_data.sending_streams, &stream->node);
        }
        nvx_linked_list_move_all_back(&stream->thread_data.queued_writes, &writes);
    }
    /* One write attempt at the end covers all frames queued above, whether window update, reset or
       DATA. */
    nvx_h2_try_write_outgoing_frames(connection);
end:
    /* May drop the last reference, so the stream must not be touched afterwards. */
    nvx_http_stream_release(&stream->base);
}

/* ---- Sending DATA ---- */

int nvx_h2_stream_encode_data_frame(
    struct nvx_h2_stream *stream,
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_byte_buf *output,
    enum nvx_h2_data_outcome *outcome) {
    struct nvx_h2_connection *connection = s_connection(stream);
    /* Waits for a window above the minimum instead of sending tiny frames. The peer's
       WINDOW_UPDATE later makes nvx_h2_stream_on_decoder_window_update report that the stream can
       resume. */
    if (stream->thread_data.send_window <= NVX_H2_MIN_WINDOW_FOR_DATA) {
        *outcome = NVX_H2_DATA_WINDOW_STALLED;
        return NVX_OP_SUCCESS;
    }
    NVX_ASSERT(!nvx_linked_list_empty(&stream->thread_data.queued_writes));
    struct nvx_h2_pending_write *write =
        NVX_CONTAINER_OF(nvx_linked_list_front(&stream->thread_data.queued_writes), struct nvx_h2_pending_write, node);
    bool complete = false, stalled = false, failed = false;
    if (nvx_h2_encode_data_frame(
            encoder, stream->base.id, write->data, write->end_stream, 0, &stream->thread_data.send_window,
            &connection->thread_data.send_window, output, &complete, &stalled, &failed)) {
        int error = nvx_last_error();
        /* With failed set, the write is unlinked and completed with the real error. Otherwise it
           stays queued and is later cancelled with the general completed-stream error. */
        if (failed) {
            nvx_linked_list_remove(&write->node);
            s_complete_write(stream, write, error);
        }
        STREAM_LOGF(ERROR, stream, "Error encoding stream DATA, %s", nvx_error_name(error));
        struct nvx_h2err reset = {.h2_code = NVX_HTTP2_ERR_INTERNAL_ERROR, .nvx_code = error};
        if (s_send_rst_and_close_stream(stream, reset)) {
            nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
        }
        *outcome = NVX_H2_DATA_DONE;
        return NVX_OP_SUCCESS;
    }
    if (complete) {
        /* Copied out because s_complete_write frees the write. */
        bool ended_stream = write->end_stream;
        nvx_linked_list_remove(&write->node);
        s_complete_write(stream, write, 0);
        if (ended_stream) {
            uint64_t now = 0;
            nvx_high_res_clock_get_ticks(&now);
            stream->base.metrics.send_end_timestamp_ns = (int64_t)now;
            stream->base.metrics.sending_duration_ns = (int64_t)now - stream->base.metrics.send_start_timestamp_ns;
            /* Both sides are now finished, so the stream closes here. If the response is still to
               end, the stream becomes HALF_CLOSED_LOCAL instead, and
               nvx_h2_stream_on_decoder_end_stream closes it later. */
            if (stream->thread_data.state == NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE) {
                stream->thread_data.state = NVX_H2_STREAM_STATE_CLOSED;
                STREAM_LOG(TRACE, stream, "Sent END_STREAM. State -> CLOSED");
                *outcome = NVX_H2_DATA_DONE;
                return nvx_h2_connection_on_stream_closed(connection, stream, NVX_H2_CLOSED_BY_END_STREAM, 0);
            }
            stream->thread_data.state = NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL;
            STREAM_LOG(TRACE, stream, "Sent END_STREAM. State -> HALF_CLOSED_LOCAL");
            s_request_sent(stream);
            *outcome = NVX_H2_DATA_DONE;
            return NVX_OP_SUCCESS;
        }
    }
    /* The order of these tests matters. An empty queue comes first, as window size is irrelevant
       with nothing to send. A spent window comes before a stalled body, because reading more of
       the body would not help until the peer grants credit. */
    if (nvx_linked_list_empty(&stream->thread_data.queued_writes)) {
        *outcome = NVX_H2_DATA_WAITING_WRITES;
    } else if (stream->thread_data.send_window <= NVX_H2_MIN_WINDOW_FOR_DATA) {
        *outcome = NVX_H2_DATA_WINDOW_STALLED;
    } else if (stalled) {
        *outcome = NVX_H2_DATA_BODY_STALLED;
    } else {
        *outcome = NVX_H2_DATA_MORE;
    }
    return NVX_OP_SUCCESS;
}

/* Delivers the final callbacks, metrics first and on_complete after them. The phase changes before
   any callback runs, so a write attempted from one is refused as completed instead of being queued
   on a stream that nobody will send from. */
void nvx_h2_stream_complete(struct nvx_h2_stream *stream, int error_code) {
    s_lock(stream);
    stream->synced_data.phase = NVX_H2_PHASE_COMPLETE;
    s_unlock(stream);
    nvx_http_stream_cancel_first_byte_timeout(&stream->base);
    s_cancel_queued_writes(stream);
    if (stream->base.on_metrics) {
        stream->base.on_metrics(&stream->base, &stream->base.metrics, stream->base.user_data);
    }
    if (stream->base.on_complete) {
        stream->base.on_complete(&stream->base, error_code, stream->base.user_data);
    }
}

/* ---- Incoming frames ---- */

struct nvx_h2err nvx_h2_stream_on_decoder_headers_begin(struct nvx_h2_stream *stream) {
    struct nvx_h2err err = s_check_state_allows_frame_type(stream, NVX_H2_FRAME_T_HEADERS);
    if (nvx_h2err_failed(err)) {
        return s_stream_reset_with(stream, err);
    }
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    if (stream->base.metrics.receive_start_timestamp_ns == -1) {
        stream->base.metrics.receive_start_timestamp_ns = (int64_t)now;
        nvx_http_stream_cancel_first_byte_timeout(&stream->base);
    }
    return NVX_H2ERR_SUCCESS;
}

/* Accepts decimal digits only, so an empty value, a sign, a space or a list such as "5, 5" is
   refused. The output is written only on success. */
static bool s_parse_u64(struct nvx_byte_cursor text, uint64_t *out) {
    if (text.len == 0) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < text.len; ++i) {
        if (!nvx_isdigit(text.ptr[i])) {
            return false;
        }
        uint64_t digit = (uint64_t)(text.ptr[i] - '0');
        /* Tests for overflow before multiplying. With value 1844674407370955161, a next digit of 5
           gives exactly UINT64_MAX and passes, while a 6 makes the limit 1844674407370955160 and
           is refused. */
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

/* Handles one decoded header: checks that its block may come at this point, picks out
   content-length and status, then passes it to the user. Blocks must come as any number of
   informational ones, one main block and then trailers. */
struct nvx_h2err nvx_h2_stream_on_decoder_headers_i(
    struct nvx_h2_stream *stream,
    const struct nvx_http_header *header,
    enum nvx_http_header_name name_enum,
    enum nvx_http_header_block block_type) {
    const char *problem = NULL;
    /* main_headers_seen is set only when a main block ends, so all headers of the first main block
       pass this test and those of a second one fail. */
    if (block_type == NVX_HTTP_HEADER_BLOCK_MAIN && stream->thread_data.main_headers_seen) {
        problem = "Malformed message, received second set of headers";
    } else if (block_type == NVX_HTTP_HEADER_BLOCK_INFORMATIONAL && stream->thread_data.main_headers_seen) {
        problem = "Malformed message, received informational (1xx) response after main response";
    } else if (block_type == NVX_HTTP_HEADER_BLOCK_TRAILING && !stream->thread_data.main_headers_seen) {
        problem = "Malformed headers lack required pseudo-header fields.";
    }
    if (problem) {
        STREAM_LOG(ERROR, stream, problem);
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
    }
    if (stream->base.server_data) {
        return nvx_h2err_from_nvx_code(NVX_ERROR_UNIMPLEMENTED);
    }
    if (name_enum == NVX_HTTP_HEADER_CONTENT_LENGTH) {
        /* Two content-length fields are refused even if they agree, since the body length is
           checked against a single value. */
        if (stream->thread_data.has_content_length) {
            STREAM_LOG(ERROR, stream, "Duplicate content-length value");
            return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
        }
        if (!s_parse_u64(header->value, &stream->thread_data.content_length)) {
            STREAM_LOG(ERROR, stream, "Invalid content-length value");
            return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
        }
        stream->thread_data.has_content_length = true;
    } else if (name_enum == NVX_HTTP_HEADER_STATUS) {
        uint64_t status = 0;
        s_parse_u64(header->value, &status);
        /* Stored before the user's callback, which can therefore read it. The status of an
           informational block is replaced when the main block brings its own. */
        stream->base.client_or_server_data.client.response_status = (int)status;
    }
    if (stream->base.on_incoming_headers &&
        stream->base.on_incoming_headers(&stream->base, block_type, header, 1, stream->base.user_data)) {
        int error = nvx_last_error();
        STREAM_LOGF(ERROR, stream, "Incoming header callback raised error, %s", nvx_error_name(error));
        /* A callback may fail without raising an error. UNKNOWN then stands in for 0, which would
           make the stream finish as if it had succeeded. */
        return s_stream_reset_with(stream, (struct nvx_h2err){NVX_HTTP2_ERR_INTERNAL_ERROR, error ? error : NVX_ERROR_UNKNOWN});
    }
    return NVX_H2ERR_SUCCESS;
}

/* Closes a header block. A malformed block is refused before main_headers_seen is set, so it never
   counts as the main response. */
struct nvx_h2err nvx_h2_stream_on_decoder_headers_end(
    struct nvx_h2_stream *stream,
    bool malformed,
    enum nvx_http_header_block block_type) {
    if (malformed) {
        STREAM_LOG(ERROR, stream, "Headers are malformed");
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
    }
    switch (block_type) {
        case NVX_HTTP_HEADER_BLOCK_MAIN:
            stream->thread_data.main_headers_seen = true;
            STREAM_LOG(TRACE, stream, "Main header-block done.");
            break;
        case NVX_HTTP_HEADER_BLOCK_TRAILING:
            STREAM_LOG(TRACE, stream, "Trailing 1xx header-block done.");
            break;
        default:
            STREAM_LOG(TRACE, stream, "Informational 1xx header-block done.");
            break;
    }
    if (stream->base.on_incoming_header_block_done &&
        stream->base.on_incoming_header_block_done(&stream->base, block_type, stream->base.user_data)) {
        int error = nvx_last_error();
        STREAM_LOGF(ERROR, stream, "Incoming-header-block-done callback raised error, %s", nvx_error_name(error));
        return s_stream_reset_with(stream, (struct nvx_h2err){NVX_HTTP2_ERR_INTERNAL_ERROR, error ? error : NVX_ERROR_UNKNOWN});
    }
    return NVX_H2ERR_SUCCESS;
}

struct nvx_h2err nvx_h2_stream_on_decoder_push_promise(struct nvx_h2_stream *stream, uint32_t promised_stream_id) {
    struct nvx_h2err err = s_check_state_allows_frame_type(stream, NVX_H2_FRAME_T_PUSH_PROMISE);
    if (nvx_h2err_failed(err)) {
        return s_stream_reset_with(stream, err);
    }
    STREAM_LOG(DEBUG, stream, "Automatically rejecting promised stream, PUSH_PROMISE is not fully supported");
    /* Only the promised stream is refused; the stream that carried the promise continues. Failing
       to send that reset is returned as an error for the connection, not turned into a reset of
       this stream. */
    if (nvx_h2_connection_send_rst_and_close_reserved_stream(s_connection(stream), promised_stream_id, NVX_HTTP2_ERR_REFUSED_STREAM)) {
        return nvx_h2err_from_last_error();
    }
    return NVX_H2ERR_SUCCESS;
}

/* Accounts for a DATA frame before its bytes are delivered. payload_len includes padding, and the
   two totals treat it differently: a payload of 100 with 20 bytes of padding adds 80 towards
   content-length but takes 100 from the receive window. */
struct nvx_h2err nvx_h2_stream_on_decoder_data_begin(
    struct nvx_h2_stream *stream,
    uint32_t payload_len,
    uint32_t total_padding_bytes,
    bool end_stream) {
    struct nvx_h2err err = s_check_state_allows_frame_type(stream, NVX_H2_FRAME_T_DATA);
    if (nvx_h2err_failed(err)) {
        return s_stream_reset_with(stream, err);
    }
    if (!stream->thread_data.main_headers_seen) {
        STREAM_LOG(ERROR, stream, "Malformed message, received DATA before main HEADERS");
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
    }
    if (stream->thread_data.has_content_length) {
        uint64_t data_len = (uint64_t)payload_len - total_padding_bytes;
        uint64_t total = stream->thread_data.data_received + data_len;
        if (total < stream->thread_data.data_received) {
            nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
            return s_stream_reset_with(stream, nvx_h2err_from_nvx_code(NVX_ERROR_OVERFLOW_DETECTED));
        }
        stream->thread_data.data_received = total;
        /* Catches a body that is too long as soon as it passes the limit; one that is too short
           can only be noticed at END_STREAM. */
        if (total > stream->thread_data.content_length) {
            STREAM_LOGF(
                ERROR, stream,
                "Total received data payload=%llu has exceed the received content-length header, which=%lli. Closing "
                "malformed stream",
                (unsigned long long)total, (long long)stream->thread_data.content_length);
            return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
        }
    }
    /* Compared as 64-bit values because the window can be negative, in which case any non-empty
       payload exceeds it. An empty frame passes whatever the window is, as it uses no credit. */
    if (payload_len > 0 && (int64_t)payload_len > (int64_t)stream->thread_data.receive_window) {
        STREAM_LOGF(
            ERROR, stream, "DATA length=%u exceeds flow-control window=%i", payload_len, stream->thread_data.receive_window);
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FLOW_CONTROL_ERROR));
    }
    stream->thread_data.receive_window -= (int32_t)payload_len;
    /* After END_STREAM the peer sends no more DATA here, so returning credit would be a wasted
       frame. */
    if (!end_stream) {
        /* With automatic management the whole payload is credited back at once. With manual
           management the user returns the data bytes through s_stream_update_window but never sees
           the padding, so only the padding is credited here. */
        uint64_t credit = s_connection(stream)->base.stream_manual_window_management ? total_padding_bytes : payload_len;
        if (s_stream_send_update_window_if_needed(stream, credit)) {
            return nvx_h2err_from_last_error();
        }
    }
    return NVX_H2ERR_SUCCESS;
}

struct nvx_h2err nvx_h2_stream_on_decoder_data_i(struct nvx_h2_stream *stream, struct nvx_byte_cursor data) {
    if (stream->base.on_incoming_body && stream->base.on_incoming_body(&stream->base, &data, stream->base.user_data)) {
        int error = nvx_last_error();
        STREAM_LOGF(ERROR, stream, "Incoming body callback raised error, %s", nvx_error_name(error));
        return s_stream_reset_with(stream, (struct nvx_h2err){NVX_HTTP2_ERR_INTERNAL_ERROR, error ? error : NVX_ERROR_UNKNOWN});
    }
    return NVX_H2ERR_SUCCESS;
}

/* Adds the peer's credit to the send window. A zero increment or a window above the maximum resets
   this stream alone. The sum is done in 64 bits, so the check itself cannot overflow. */
struct nvx_h2err nvx_h2_stream_on_decoder_window_update(
    struct nvx_h2_stream *stream,
    uint32_t window_size_increment,
    bool *window_resume) {
    *window_resume = false;
    struct nvx_h2err err = s_check_state_allows_frame_type(stream, NVX_H2_FRAME_T_WINDOW_UPDATE);
    if (nvx_h2err_failed(err)) {
        return s_stream_reset_with(stream, err);
    }
    if (window_size_increment == 0) {
        STREAM_LOG(ERROR, stream, "Window update frame with 0 increment size");
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
    }
    int32_t before = stream->thread_data.send_window;
    if ((int64_t)before + window_size_increment > (int64_t)NVX_H2_WINDOW_UPDATE_MAX) {
        STREAM_LOG(ERROR, stream, "Window update frame causes the stream flow-control window to exceed the maximum size");
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FLOW_CONTROL_ERROR));
    }
    stream->thread_data.send_window = (int32_t)((int64_t)before + window_size_increment);
    *window_resume = before <= NVX_H2_MIN_WINDOW_FOR_DATA && stream->thread_data.send_window > NVX_H2_MIN_WINDOW_FOR_DATA;
    return NVX_H2ERR_SUCCESS;
}

/* Ends the peer's side. The body length is checked first, so the user's remote-end callback runs
   only for a body that matches its content-length. The state then becomes CLOSED if our side has
   finished too, or HALF_CLOSED_REMOTE while the request is still being sent. */
struct nvx_h2err nvx_h2_stream_on_decoder_end_stream(struct nvx_h2_stream *stream) {
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    stream->base.metrics.receive_end_timestamp_ns = (int64_t)now;
    stream->base.metrics.receiving_duration_ns = (int64_t)now - stream->base.metrics.receive_start_timestamp_ns;
    /* Responses to HEAD and those with status 304 may state the length of a body that they do not
       carry, so a mismatch is normal for them. */
    if (stream->thread_data.has_content_length && stream->base.request_method != NVX_HTTP_METHOD_HEAD &&
        stream->base.client_or_server_data.client.response_status != 304 &&
        stream->thread_data.data_received != stream->thread_data.content_length) {
        STREAM_LOGF(
            ERROR, stream,
            "Total received data payload=%llu does not match the received content-length header, which=%lli. Closing "
            "malformed stream",
            (unsigned long long)stream->thread_data.data_received, (long long)stream->thread_data.content_length);
        return s_stream_reset_with(stream, nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR));
    }
    if (stream->on_http2_remote_end_stream) {
        stream->on_http2_remote_end_stream(&stream->base, stream->base.user_data);
    }
    if (stream->thread_data.state == NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL) {
        stream->thread_data.state = NVX_H2_STREAM_STATE_CLOSED;
        STREAM_LOG(TRACE, stream, "Received END_STREAM. State -> CLOSED");
        if (nvx_h2_connection_on_stream_closed(s_connection(stream), stream, NVX_H2_CLOSED_BY_END_STREAM, 0)) {
            return nvx_h2err_from_last_error();
        }
    } else {
        stream->thread_data.state = NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE;
        STREAM_LOG(TRACE, stream, "Received END_STREAM. State -> HALF_CLOSED_REMOTE");
    }
    return NVX_H2ERR_SUCCESS;
}

struct nvx_h2err nvx_h2_stream_on_decoder_stream_error(struct nvx_h2_stream *stream, uint32_t h2_error_code) {
    STREAM_LOGF(ERROR, stream, "Stream error %s(0x%x), resetting the stream", nvx_http2_error_code_to_str(h2_error_code), h2_error_code);
    return s_stream_reset_with(stream, nvx_h2err_from_h2_code(h2_error_code));
}

/* Ends the stream on the peer's reset. No RST_STREAM is sent in reply, since two endpoints could
   otherwise answer each other endlessly; a reset in a state that does not allow it is returned as
   an error instead of going through s_stream_reset_with as in the other handlers. */
struct nvx_h2err nvx_h2_stream_on_decoder_rst_stream(struct nvx_h2_stream *stream, uint32_t h2_error_code) {
    struct nvx_h2err err = s_check_state_allows_frame_type(stream, NVX_H2_FRAME_T_RST_STREAM);
    if (nvx_h2err_failed(err)) {
        return err;
    }
    int error = NVX_ERROR_HTTP_RST_STREAM_RECEIVED;
    if (!stream->base.server_data && stream->thread_data.state == NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE &&
        h2_error_code == NVX_HTTP2_ERR_NO_ERROR) {
        /* The response is complete: the peer only tells us to stop sending (RFC 9113 section 8.1). */
        error = 0;
    } else {
        STREAM_LOGF(
            ERROR, stream, "Peer terminated stream with HTTP/2 RST_STREAM frame, error-code=0x%x(%s)", h2_error_code,
            nvx_http2_error_code_to_str(h2_error_code));
    }
    stream->thread_data.state = NVX_H2_STREAM_STATE_CLOSED;
    /* Set before the connection hears of the close, so that s_stream_get_received_error_code
       already has the code for anything run from that call. */
    stream->received_reset_code = h2_error_code;
    STREAM_LOGF(
        TRACE, stream, "Received RST_STREAM code=0x%x(%s). State -> CLOSED", h2_error_code,
        nvx_http2_error_code_to_str(h2_error_code));
    if (nvx_h2_connection_on_stream_closed(s_connection(stream), stream, NVX_H2_CLOSED_BY_RST_RECEIVED, error)) {
        return nvx_h2err_from_last_error();
    }
    return NVX_H2ERR_SUCCESS;
}
