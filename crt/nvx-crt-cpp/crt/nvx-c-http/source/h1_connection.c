/*
 * The HTTP/1.1 connection: the last handler of a channel. Requests are pipelined and matched to responses in
 * order; everything on thread_data runs on the channel's thread, other threads touch only synced_data.
 */

#include <nvx/http/private/h1_stream.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/math.h>
#include <nvx/io/io.h>

#include <inttypes.h>

/* The variadic forms need at least one argument after the text, since __VA_ARGS__ follows a comma.
   Messages without arguments use CONNECTION_LOG and STREAM_LOG. */
#define CONNECTION_LOGF(level, connection, text, ...)                                                                  \
    NVX_LOGF_##level(NVX_LS_HTTP_CONNECTION, "id=%p: " text, (void *)&(connection)->base, __VA_ARGS__)
#define CONNECTION_LOG(level, connection, text) NVX_LOGF_##level(NVX_LS_HTTP_CONNECTION, "id=%p: " text, (void *)&(connection)->base)
#define STREAM_LOGF(level, stream, text, ...)                                                                          \
    NVX_LOGF_##level(NVX_LS_HTTP_STREAM, "id=%p: " text, (void *)&(stream)->base, __VA_ARGS__)
#define STREAM_LOG(level, stream, text) NVX_LOGF_##level(NVX_LS_HTTP_STREAM, "id=%p: " text, (void *)&(stream)->base)

static const size_t s_decoder_line_buffer_size = 256;

static void s_stop(struct nvx_h1_connection *connection, bool stop_reading, bool stop_writing, bool schedule_shutdown, int error_code);
static void s_stream_complete(struct nvx_h1_stream *stream, int error_code);
static void s_write_outgoing_stream(struct nvx_h1_connection *connection, bool first_try);
static void s_client_update_incoming_stream_ptr(struct nvx_h1_connection *connection);
static int s_try_process_read_messages(struct nvx_h1_connection *connection);

static struct nvx_h1_connection *s_from_handler(struct nvx_channel_handler *handler) {
    return handler->impl;
}

/* The same node links a stream into new_client_stream_list, then stream_list, or the local list
   used at shutdown. A stream can therefore be on just one of them at a time. */
static struct nvx_h1_stream *s_stream_from_node(struct nvx_linked_list_node *node) {
    return NVX_CONTAINER_OF(node, struct nvx_h1_stream, node);
}

/* The role is decided by which of client_data and server_data is set. The two constructors at the
   end set it after s_connection_new has returned, so this must not be relied on inside
   s_connection_new. */
static bool s_is_client(const struct nvx_h1_connection *connection) {
    return connection->base.client_data != NULL;
}

/* Code here releases the lock before it schedules tasks, shuts the channel down or runs stream
   callbacks. Keep to that: several of those paths take the lock again, as s_stop does. */
void nvx_h1_connection_lock_synced_data(struct nvx_h1_connection *connection) {
    int err = nvx_mutex_lock(&connection->synced_data.lock);
    NVX_ASSERT(!err);
    (void)err;
}

void nvx_h1_connection_unlock_synced_data(struct nvx_h1_connection *connection) {
    int err = nvx_mutex_unlock(&connection->synced_data.lock);
    NVX_ASSERT(!err);
    (void)err;
}

/* Usable only once s_handler_installed has stored the slot. */
static struct nvx_channel *s_channel(struct nvx_h1_connection *connection) {
    return connection->base.channel_slot->channel;
}

/* ---- statistics of the stream pointers ---- */

static void s_add_time_measurement_to_stats(uint64_t start_ns, uint64_t end_ns, uint64_t *output_ms) {
    /* The guard keeps the unsigned subtraction from wrapping when the clock did not advance, or
       when the end time was left at 0 because the clock could not be read. */
    if (end_ns > start_ns) {
        *output_ms = nvx_add_u64_saturating(
            *output_ms, nvx_timestamp_convert(end_ns - start_ns, NVX_TIMESTAMP_NANOS, NVX_TIMESTAMP_MILLIS, NULL));
    }
}

/* Moves one of the two stream pointers; the time a pointer held a stream goes to its statistics counter. */
static void s_set_stream_ptr(
    struct nvx_h1_connection *connection,
    struct nvx_h1_stream **pointer,
    uint64_t *timestamp_ns,
    uint64_t *pending_ms,
    struct nvx_h1_stream *next) {
    /* Starting from 0 means that a failed clock read adds no time when a stream is taken off the
       pointer. */
    uint64_t now_ns = 0;
    nvx_channel_current_clock_time(s_channel(connection), &now_ns);
    /* Only the changes between NULL and a stream touch the clock. Moving straight from one stream
       to the next keeps the old timestamp, so back-to-back streams count as one unbroken busy
       period. */
    if (*pointer == NULL && next != NULL) {
        *timestamp_ns = now_ns;
    } else if (*pointer != NULL && next == NULL) {
        s_add_time_measurement_to_stats(*timestamp_ns, now_ns, pending_ms);
    }
    *pointer = next;
}

/* Assign outgoing_stream and incoming_stream through these two functions. A direct assignment
   would leave the pending time wrong, and the connection monitor divides by that time. */
static void s_set_outgoing_stream_ptr(struct nvx_h1_connection *connection, struct nvx_h1_stream *next_outgoing_stream) {
    s_set_stream_ptr(
        connection, &connection->thread_data.outgoing_stream, &connection->thread_data.outgoing_stream_timestamp_ns,
        &connection->thread_data.stats.pending_outgoing_stream_ms, next_outgoing_stream);
}

static void s_set_incoming_stream_ptr(struct nvx_h1_connection *connection, struct nvx_h1_stream *next_incoming_stream) {
    s_set_stream_ptr(
        connection, &connection->thread_data.incoming_stream, &connection->thread_data.incoming_stream_timestamp_ns,
        &connection->thread_data.stats.pending_incoming_stream_ms, next_incoming_stream);
}

/* Signed, because the stream metrics use -1 for a moment that has not happened yet. This is the
   high-resolution clock, while the statistics and peer timeouts above and below use the channel's
   clock. */
static int64_t s_now_ns(void) {
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    return (int64_t)now;
}

/* ---- off-thread work ---- */

static void s_schedule_cross_thread_work(struct nvx_h1_connection *connection) {
    /* The caller must have changed is_cross_thread_work_task_scheduled from false to true under
       the lock. There is one task object per connection, so it must not be scheduled again while
       it is pending. */
    CONNECTION_LOG(TRACE, connection, "Scheduling connection cross-thread work task.");
    nvx_channel_schedule_task_now(s_channel(connection), &connection->cross_thread_work_task);
}

/* Records the request and leaves the real stop to s_cross_thread_work_task on the channel's
   thread. It may also be called on that thread, as s_stream_complete does, when the shutdown
   should wait until the current call chain has unwound. */
static void s_shutdown_from_off_thread(struct nvx_h1_connection *connection, int error_code) {
    bool should_schedule = false;
    nvx_h1_connection_lock_synced_data(connection);
    /* The first request's error code wins. Later ones, until the task has picked it up, do not
       replace it. */
    if (!connection->synced_data.shutdown_requested) {
        connection->synced_data.shutdown_requested = true;
        connection->synced_data.shutdown_requested_error_code = error_code;
    }
    /* New streams are refused from this moment, before the task has run, so nothing can be
       activated between the request and the actual stop. */
    connection->synced_data.is_open = false;
    connection->synced_data.new_stream_error_code = NVX_ERROR_HTTP_CONNECTION_CLOSED;
    if (!connection->synced_data.is_cross_thread_work_task_scheduled) {
        connection->synced_data.is_cross_thread_work_task_scheduled = true;
        should_schedule = true;
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (should_schedule) {
        s_schedule_cross_thread_work(connection);
    } else {
        CONNECTION_LOG(TRACE, connection, "Connection cross-thread work task was already scheduled");
    }
}

/* Takes over, in one locked step, the streams and the shutdown request that other threads left in
   synced_data, then acts on them without the lock. */
static void s_cross_thread_work_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    /* On a cancelled run the queued streams stay in new_client_stream_list. The write half of
       s_handler_shutdown completes them. */
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    struct nvx_h1_connection *connection = arg;
    CONNECTION_LOG(TRACE, connection, "Running connection cross-thread work task.");

    nvx_h1_connection_lock_synced_data(connection);
    /* Cleared in the same critical section that empties the list. Work queued after the unlock
       then finds the flag false and schedules another run. Clearing it later could leave such work
       stranded. */
    connection->synced_data.is_cross_thread_work_task_scheduled = false;
    bool has_new_client_streams = !nvx_linked_list_empty(&connection->synced_data.new_client_stream_list);
    nvx_linked_list_move_all_back(&connection->thread_data.stream_list, &connection->synced_data.new_client_stream_list);
    bool shutdown_requested = connection->synced_data.shutdown_requested;
    int shutdown_error_code = connection->synced_data.shutdown_requested_error_code;
    connection->synced_data.shutdown_requested = false;
    connection->synced_data.shutdown_requested_error_code = 0;
    nvx_h1_connection_unlock_synced_data(connection);

    /* Stopping comes before the new streams are looked at. With is_writing_stopped set, the write
       attempt below returns at once and none of them is started. */
    if (shutdown_requested) {
        s_stop(connection, true, true, true, shutdown_error_code);
    }
    if (has_new_client_streams) {
        /* This has to happen here as well as in s_update_outgoing_stream_ptr. If the outgoing task
           is already active, the write attempt below returns immediately and would not choose an
           incoming stream. */
        if (s_is_client(connection)) {
            s_client_update_incoming_stream_ptr(connection);
        }
        nvx_h1_connection_try_write_outgoing_stream(connection);
    }
}

/* ---- activation and cancel ---- */

int nvx_h1_stream_activate(struct nvx_http_stream *stream) {
    struct nvx_h1_stream *h1_stream = (struct nvx_h1_stream *)stream;
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)stream->owning_connection;
    bool should_schedule = false;

    nvx_h1_connection_lock_synced_data(connection);
    /* A non-zero id means the stream was activated before, so a repeated call succeeds without
       queuing it twice. */
    if (stream->id) {
        nvx_h1_connection_unlock_synced_data(connection);
        return NVX_OP_SUCCESS;
    }
    int new_stream_error = connection->synced_data.new_stream_error_code;
    /* Checked under the same lock that guards the queue. A stream therefore cannot slip in after
       s_stop or a protocol switch has barred new ones. */
    if (new_stream_error) {
        nvx_h1_connection_unlock_synced_data(connection);
        CONNECTION_LOGF(
            ERROR, connection, "Failed to activate the stream id=%p, new streams are not allowed now. error %d (%s)",
            (void *)stream, new_stream_error, nvx_error_name(new_stream_error));
        return nvx_raise_error(new_stream_error);
    }
    uint32_t stream_id = nvx_http_connection_get_next_stream_id(&connection->base);
    /* Id 0 is the failure value. The error code is whatever the id function raised, as none is
       raised here. */
    if (stream_id == 0) {
        nvx_h1_connection_unlock_synced_data(connection);
        return NVX_OP_ERR;
    }
    stream->id = stream_id;
    h1_stream->synced_data.api_state = NVX_H1_STREAM_API_STATE_ACTIVE;
    /* The order of this list becomes the order of requests on the wire and so also the order in
       which responses are matched. */
    nvx_linked_list_push_back(&connection->synced_data.new_client_stream_list, &h1_stream->node);
    if (!connection->synced_data.is_cross_thread_work_task_scheduled) {
        connection->synced_data.is_cross_thread_work_task_scheduled = true;
        should_schedule = true;
    }
    /* The connection's reference, kept until completion; taken under the lock so the stream cannot complete first. */
    nvx_http_stream_acquire(stream);
    stream->metrics.stream_id = stream_id;
    nvx_h1_connection_unlock_synced_data(connection);

    if (should_schedule) {
        s_schedule_cross_thread_work(connection);
    } else {
        CONNECTION_LOG(TRACE, connection, "Connection cross-thread work task was already scheduled");
    }
    return NVX_OP_SUCCESS;
}

/* HTTP/1.1 has no means to abandon one message and go on with the next, so cancelling a stream
   closes the whole connection. Other streams in flight on it end too. */
void nvx_h1_stream_cancel(struct nvx_http_stream *stream, int error_code) {
    struct nvx_h1_stream *h1_stream = (struct nvx_h1_stream *)stream;
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)stream->owning_connection;
    nvx_h1_connection_lock_synced_data(connection);
    /* Both conditions are read in one critical section, but the lock is released before the
       shutdown call, which takes it again. If the stream completes in between, the connection is
       still closed. */
    bool cancel = h1_stream->synced_data.api_state == NVX_H1_STREAM_API_STATE_ACTIVE && connection->synced_data.is_open;
    nvx_h1_connection_unlock_synced_data(connection);
    if (!cancel) {
        STREAM_LOG(DEBUG, h1_stream, "Stream not active, nothing to cancel.");
        return;
    }
    CONNECTION_LOGF(
        INFO, connection, "Connection shutting down due to stream=%p cancelled with error code %d (%s).", (void *)stream,
        error_code, nvx_error_name(error_code));
    s_shutdown_from_off_thread(connection, error_code);
}

/* ---- outgoing side ---- */

static void s_http_stream_response_first_byte_timeout_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    /* Armed by s_set_outgoing_message_done and cancelled when the first response bytes arrive or
       the stream completes. If it does run, the request went out in full and nothing came back in
       time. */
    struct nvx_h1_stream *stream = arg;
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)stream->base.owning_connection;
    /* Cleared before the status test, so a cancelled run resets it as well. */
    task->fn = NULL;
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    CONNECTION_LOGF(
        INFO, connection,
        "Closing connection. Timed out waiting for first byte of HTTP response, after sending the full request. "
        "response_first_byte_timeout_ms=%" PRIu64,
        nvx_http_stream_first_byte_timeout_ms(&stream->base));
    s_stop(connection, true, true, true, NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT);
}

static void s_cancel_first_byte_timeout(struct nvx_h1_stream *stream) {
    nvx_http_stream_cancel_first_byte_timeout(&stream->base);
}

/* Reached when the encoder has finished the message, or from s_decoder_on_header when the server
   announces that it will close and the rest of the request is dropped. */
static void s_set_outgoing_message_done(struct nvx_h1_stream *stream) {
    /* The early return keeps the end time and the timeout from being set a second time. */
    if (stream->is_outgoing_message_done) {
        return;
    }
    stream->is_outgoing_message_done = true;
    stream->base.metrics.send_end_timestamp_ns = s_now_ns();
    /* A negative start time means that the message never reached the encoder, so there is no
       duration to compute. */
    if (stream->base.metrics.send_start_timestamp_ns >= 0) {
        stream->base.metrics.sending_duration_ns =
            stream->base.metrics.send_end_timestamp_ns - stream->base.metrics.send_start_timestamp_ns;
    }
    /* The first-byte timeout makes sense only for a client, and only while no response bytes have
       been seen. A server may answer before the request is fully sent, and then there is nothing
       left to wait for. */
    if (!stream->base.client_data || stream->base.metrics.receive_start_timestamp_ns != -1) {
        return;
    }
    nvx_http_stream_arm_first_byte_timeout(&stream->base, s_http_stream_response_first_byte_timeout_task);
}

/* Retires the current stream if its message is fully encoded, then picks the next one that has
   something to send. Returns NULL when there is none. */
static struct nvx_h1_stream *s_update_outgoing_stream_ptr(struct nvx_h1_connection *connection) {
    struct nvx_h1_stream *current = connection->thread_data.outgoing_stream;
    bool current_changed = false;

    if (current && !nvx_h1_encoder_is_message_in_progress(&connection->thread_data.encoder)) {
        s_set_outgoing_message_done(current);
        /* A final stream stops writing only. Reading goes on, because a client still has to
           receive the response. The channel is shut down later, when s_stream_complete sees the
           same flag. */
        if (current->is_final_stream) {
            CONNECTION_LOG(TRACE, connection, "Done sending final stream, no further streams will be sent.");
            s_stop(connection, false, true, false, NVX_ERROR_SUCCESS);
        }
        /* A stream completes when both its directions are done, and whichever finishes second
           completes it. Here sending was second; s_decoder_on_done handles the opposite order. */
        if (current->is_incoming_message_done) {
            s_stream_complete(current, NVX_ERROR_SUCCESS);
        }
        /* s_stream_complete may have released the stream, so the local pointer must not be used
           again. */
        current = NULL;
        current_changed = true;
    }

    /* Searches from the front, because a client's stream stays in the list after its request went
       out, until the response has arrived. With A sent and B not, the loop skips A and returns B. */
    if (!current && !connection->thread_data.is_writing_stopped) {
        for (struct nvx_linked_list_node *node = nvx_linked_list_begin(&connection->thread_data.stream_list);
             node != nvx_linked_list_end(&connection->thread_data.stream_list);
             node = nvx_linked_list_next(node)) {
            struct nvx_h1_stream *stream = s_stream_from_node(node);
            if (stream->is_outgoing_message_done) {
                continue;
            }
            /* If request A has no response yet but the later B has, the loop stops at A and sends
               nothing. Sending B's response first would make the peer take it for the answer to A. */
            if (!s_is_client(connection) && !stream->thread_data.has_outgoing_response) {
                break; /* responses go out in request order */
            }
            current = stream;
            current_changed = true;
            break;
        }
    }

    if (current_changed) {
        CONNECTION_LOGF(TRACE, connection, "Current outgoing stream is now %p.", current ? (void *)&current->base : NULL);
        s_set_outgoing_stream_ptr(connection, current);
        if (current) {
            current->base.metrics.send_start_timestamp_ns = s_now_ns();
            if (nvx_h1_encoder_start_message(&connection->thread_data.encoder, &current->encoder_message, &current->base)) {
                return NULL;
            }
        }
        /* Completing a stream above may have removed the front of the list, in which case the next
           response belongs to another stream. */
        if (s_is_client(connection)) {
            s_client_update_incoming_stream_ptr(connection);
        }
    }
    return current;
}

/* Drives the writing loop: the next message is encoded only after this one has been written. At
   most one message from the encoder is under way at a time, which bounds the memory a large body
   needs. */
static void s_on_channel_write_complete(struct nvx_channel *channel, struct nvx_io_message *message, int err_code, void *user_data) {
    (void)message;
    struct nvx_h1_connection *connection = user_data;
    if (err_code) {
        CONNECTION_LOGF(TRACE, connection, "Message did not write to network, error %d (%s)", err_code, nvx_error_name(err_code));
        /* The active flag stays set here, and writing is stopped, so no later attempt starts
           another round. */
        s_stop(connection, true, true, true, err_code);
        return;
    }
    CONNECTION_LOG(TRACE, connection, "Message finished writing to network. Rescheduling outgoing stream task.");
    nvx_channel_schedule_task_now(channel, &connection->outgoing_stream_task);
}

/* Performs one round of the writing loop: choose a stream, fill one message and send it. first_try
   affects only the logging. The caller must have set is_outgoing_stream_task_active. */
static void s_write_outgoing_stream(struct nvx_h1_connection *connection, bool first_try) {
    NVX_ASSERT(connection->thread_data.is_outgoing_stream_task_active);
    /* After a protocol switch the bytes written to the socket belong to the downstream handler,
       and the encoder must add nothing between them. */
    if (connection->thread_data.is_writing_stopped || connection->thread_data.has_switched_protocols) {
        connection->thread_data.is_outgoing_stream_task_active = false;
        return;
    }
    struct nvx_h1_stream *outgoing_stream = s_update_outgoing_stream_ptr(connection);
    /* Read after the stream pointer was updated, since that call may have started a new message in
       the encoder. */
    bool waiting_for_chunks = nvx_h1_encoder_is_waiting_for_chunks(&connection->thread_data.encoder);
    bool waiting_for_data_writes = nvx_h1_encoder_is_waiting_for_data_writes(&connection->thread_data.encoder);
    if (!outgoing_stream || waiting_for_chunks || waiting_for_data_writes) {
        if (!first_try) {
            CONNECTION_LOGF(
                TRACE, connection,
                "Outgoing stream task stopped. outgoing_stream=%p waiting_for_chunks:%d waiting_for_data_writes:%d",
                outgoing_stream ? (void *)&outgoing_stream->base : NULL, waiting_for_chunks, waiting_for_data_writes);
        }
        /* The loop goes to sleep here. When a chunk or data write becomes available,
           nvx_h1_connection_try_write_outgoing_stream has to be called to wake it. */
        connection->thread_data.is_outgoing_stream_task_active = false;
        return;
    }
    if (first_try) {
        CONNECTION_LOG(TRACE, connection, "Outgoing stream task has begun.");
    }

    struct nvx_io_message *message = nvx_channel_slot_acquire_max_message_for_write(connection->base.channel_slot);
    if (!message) {
        int error = nvx_last_error();
        CONNECTION_LOGF(
            ERROR, connection, "Failed to acquire message from pool, error %d (%s). Closing connection.", error,
            nvx_error_name(error));
        goto error;
    }
    /* Set before sending, because the completion callback is what starts the next round. */
    message->on_completion = s_on_channel_write_complete;
    message->user_data = connection;
    if (nvx_h1_encoder_process(&connection->thread_data.encoder, &message->message_data)) {
        /* Until the send succeeds the message is owned here, so each failure path releases it. */
        nvx_mem_release(message->allocator, message);
        goto error;
    }
    /* A body source may have nothing to offer at the moment. An empty message is not sent; the
       task is scheduled again instead, and the active flag stays set because the loop is still
       running. */
    if (message->message_data.len == 0) {
        CONNECTION_LOGF(
            WARN, connection, "Current outgoing stream %p sent no data, will try again next tick.",
            (void *)&outgoing_stream->base);
        nvx_mem_release(message->allocator, message);
        nvx_channel_schedule_task_now(s_channel(connection), &connection->outgoing_stream_task);
        return;
    }
    CONNECTION_LOGF(TRACE, connection, "Outgoing stream task is sending message of size %zu.", message->message_data.len);
    /* On success the message belongs to the channel and must not be touched. The function returns
       with the active flag still set, and s_on_channel_write_complete takes over. */
    if (nvx_channel_slot_send_message(connection->base.channel_slot, message, NVX_CHANNEL_DIR_WRITE)) {
        int error = nvx_last_error();
        nvx_mem_release(message->allocator, message);
        CONNECTION_LOGF(
            ERROR, connection, "Failed to send message in write direction, error %d (%s). Closing connection.", error,
            nvx_error_name(error));
        goto error;
    }
    return;

error:
    connection->thread_data.is_outgoing_stream_task_active = false;
    /* The error is read back from the last-error slot, with a fallback so that the shutdown is not
       reported with code 0. */
    s_stop(connection, true, true, true, nvx_last_error_or_unknown_error());
}

static void s_outgoing_stream_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    /* A cancelled run does nothing, because streams are completed by the handler shutdown. */
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    s_write_outgoing_stream(arg, false);
}

/* Starts the writing loop, or does nothing if it is already running. Both uses share
   outgoing_stream_task, so a second loop would schedule a task that is already pending and
   interleave messages. */
void nvx_h1_connection_try_write_outgoing_stream(struct nvx_h1_connection *connection) {
    if (connection->thread_data.is_outgoing_stream_task_active) {
        return;
    }
    /* Must be set before the call, which asserts it and clears it again if there is nothing to
       send. */
    connection->thread_data.is_outgoing_stream_task_active = true;
    s_write_outgoing_stream(connection, true);
}

/* ---- incoming side ---- */

static void s_client_update_incoming_stream_ptr(struct nvx_h1_connection *connection) {
    /* Responses arrive in the order of the requests, so the stream waiting for the next bytes is
       the front of the list. Once reading has ended, or with no streams left, the pointer becomes
       NULL. */
    struct nvx_h1_stream *desired = NULL;
    if (connection->thread_data.read_state != NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE &&
        !nvx_linked_list_empty(&connection->thread_data.stream_list)) {
        desired = s_stream_from_node(nvx_linked_list_front(&connection->thread_data.stream_list));
    }
    if (desired == connection->thread_data.incoming_stream) {
        return;
    }
    CONNECTION_LOGF(TRACE, connection, "Current incoming stream is now %p.", desired ? (void *)&desired->base : NULL);
    s_set_incoming_stream_ptr(connection, desired);
}

/* Turns the connection into a pass-through for another protocol. Used for a 101 response and for a
   successful CONNECT. It fails if another stream is pending, because that stream's messages could
   no longer be exchanged. */
static int s_nvx_http1_switch_protocols(struct nvx_h1_connection *connection) {
    struct nvx_linked_list_node *front = nvx_linked_list_begin(&connection->thread_data.stream_list);
    /* True when the list holds at least two streams. An empty list or a single stream, the one
       causing the switch, passes. */
    if (front != nvx_linked_list_end(&connection->thread_data.stream_list) &&
        nvx_linked_list_next(front) != nvx_linked_list_end(&connection->thread_data.stream_list)) {
        CONNECTION_LOG(ERROR, connection, "Cannot switch protocols while further streams are pending, closing connection.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* A stream activated but not yet moved to the thread side counts as pending too. */
    nvx_h1_connection_lock_synced_data(connection);
    /* The test and the new error code share one critical section. If they were separate, another
       thread could activate a stream between them and have it queued on a connection that no
       longer speaks HTTP. */
    bool queued = !nvx_linked_list_empty(&connection->synced_data.new_client_stream_list);
    if (!queued) {
        connection->synced_data.new_stream_error_code = NVX_ERROR_HTTP_SWITCHED_PROTOCOLS;
    }
    nvx_h1_connection_unlock_synced_data(connection);
    if (queued) {
        CONNECTION_LOG(ERROR, connection, "Cannot switch protocols while further streams are pending, closing connection.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    CONNECTION_LOG(
        TRACE, connection, "Connection has switched protocols, another channel handler must be installed to deal with further data.");
    /* From here on s_write_outgoing_stream stops, and the read loop hands the remaining bytes to
       the handler on the right. */
    connection->thread_data.has_switched_protocols = true;
    return NVX_OP_SUCCESS;
}

/* ---- peer timeouts (server side) ---- */

static uint64_t s_channel_now_ns(struct nvx_h1_connection *connection) {
    /* Deadlines are compared with the clock the channel uses for its scheduled tasks, so both must
       come from the same source. */
    uint64_t now = 0;
    nvx_channel_current_clock_time(s_channel(connection), &now);
    return now;
}

/* Arms the head or the idle task for its current deadline, at most once at a time. The deadline
   field must be set before the call. */
static void s_schedule_peer_timeout_task(struct nvx_h1_connection *connection, bool head) {
    struct nvx_h1_connection *c = connection;
    bool *scheduled = head ? &c->thread_data.peer_timeouts.is_head_task_scheduled
                           : &c->thread_data.peer_timeouts.is_idle_task_scheduled;
    if (*scheduled) {
        return; /* it re-checks its deadline when it runs, and follows a later one */
    }
    *scheduled = true;
    nvx_channel_schedule_task_future(
        s_channel(c), head ? &c->thread_data.peer_timeouts.head_task : &c->thread_data.peer_timeouts.idle_task,
        head ? c->thread_data.peer_timeouts.head_deadline_ns : c->thread_data.peer_timeouts.idle_deadline_ns);
}

/* Saturates instead of wrapping. With now = UINT64_MAX - 5 and a timeout of 10, the result is
   UINT64_MAX; a wrapped value of 4 would count as long expired. */
static uint64_t s_deadline_after(uint64_t now, uint64_t timeout_ns) {
    return timeout_ns > UINT64_MAX - now ? UINT64_MAX : now + timeout_ns;
}

/* A request head's first bytes: its clock starts, and the connection is no longer idle. */
static void s_start_head_timeout(struct nvx_h1_connection *connection) {
    /* Setting 0 disarms the idle timer without cancelling its task, which finds the 0 when it
       runs. */
    connection->thread_data.peer_timeouts.idle_deadline_ns = 0;
    /* A timeout of 0 switches the check off. A deadline already set is left alone, so the limit
       covers the whole head: a peer that sends one byte at a time does not gain more time with
       each byte. */
    if (connection->thread_data.peer_timeouts.request_head_timeout_ns == 0 ||
        connection->thread_data.peer_timeouts.head_deadline_ns != 0) {
        return;
    }
    connection->thread_data.peer_timeouts.head_deadline_ns =
        s_deadline_after(s_channel_now_ns(connection), connection->thread_data.peer_timeouts.request_head_timeout_ns);
    s_schedule_peer_timeout_task(connection, true);
}

/* Called when the timeouts are configured and when a server stream completes with no other stream
   left. Unlike the head deadline, this one is replaced on each call. */
static void s_start_idle_timeout(struct nvx_h1_connection *connection) {
    if (connection->thread_data.peer_timeouts.idle_timeout_ns == 0) {
        return;
    }
    connection->thread_data.peer_timeouts.idle_deadline_ns =
        s_deadline_after(s_channel_now_ns(connection), connection->thread_data.peer_timeouts.idle_timeout_ns);
    s_schedule_peer_timeout_task(connection, false);
}

static void s_peer_timeout_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    struct nvx_h1_connection *connection = arg;
    /* Both timers share this function, and the address of the task tells them apart. */
    const bool head = task == &connection->thread_data.peer_timeouts.head_task;
    if (head) {
        /* Cleared before anything else, because scheduling again below would otherwise be skipped
           as already done. */
        connection->thread_data.peer_timeouts.is_head_task_scheduled = false;
    } else {
        connection->thread_data.peer_timeouts.is_idle_task_scheduled = false;
    }
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    uint64_t deadline =
        head ? connection->thread_data.peer_timeouts.head_deadline_ns : connection->thread_data.peer_timeouts.idle_deadline_ns;
    if (deadline == 0) {
        return; /* the head completed, or a request began */
    }
    /* Example with a 60 s idle timeout: the task is set for second 60, a request arrives at 50 and
       completes at 55, which moves the deadline to 115. The run at 60 then schedules itself for
       115 instead of closing. */
    if (s_channel_now_ns(connection) < deadline) {
        s_schedule_peer_timeout_task(connection, head); /* set again later since this run was scheduled */
        return;
    }
    /* Both are cleared so that the other task, if still scheduled, does nothing when it runs. */
    connection->thread_data.peer_timeouts.head_deadline_ns = 0;
    connection->thread_data.peer_timeouts.idle_deadline_ns = 0;
    if (head) {
        /* The configured value is in nanoseconds; dividing by 1000000 gives the milliseconds
           printed. */
        CONNECTION_LOGF(
            INFO, connection, "Request head not complete within %" PRIu64 " ms, closing connection.",
            connection->thread_data.peer_timeouts.request_head_timeout_ns / 1000000);
    } else {
        CONNECTION_LOGF(
            INFO, connection, "No request for %" PRIu64 " ms, closing connection.",
            connection->thread_data.peer_timeouts.idle_timeout_ns / 1000000);
    }
    s_stop(connection, true, true, true, NVX_IO_SOCKET_TIMEOUT);
}

/* Call this after the connection is installed in its channel and on the channel's thread: it reads
   the channel's clock and writes thread_data without the lock. A timeout of 0 turns that timer
   off. */
void nvx_h1_connection_set_server_timeouts(
    struct nvx_http_connection *base,
    uint64_t request_head_timeout_ns,
    uint64_t idle_timeout_ns) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)base;
    NVX_PRECONDITION(connection->base.server_data != NULL);
    connection->thread_data.peer_timeouts.request_head_timeout_ns = request_head_timeout_ns;
    connection->thread_data.peer_timeouts.idle_timeout_ns = idle_timeout_ns;
    /* Initialising resets the tasks, so neither may be scheduled at this point. */
    nvx_channel_task_init(
        &connection->thread_data.peer_timeouts.head_task, s_peer_timeout_task, connection, "http1_request_head_timeout");
    nvx_channel_task_init(
        &connection->thread_data.peer_timeouts.idle_task, s_peer_timeout_task, connection, "http1_idle_timeout");
    /* Until its first request a connection is idle. */
    s_start_idle_timeout(connection);
}

/* The decoder has no callback for the end of a header block, so it is inferred: the first body
   data or the end of the message implies it. Both s_decoder_on_body and s_decoder_on_done call
   this. */
static int s_mark_head_done(struct nvx_h1_stream *incoming_stream) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)incoming_stream->base.owning_connection;
    enum nvx_http_header_block header_block = nvx_h1_decoder_get_header_block(connection->thread_data.incoming_stream_decoder);
    if (header_block == NVX_HTTP_HEADER_BLOCK_MAIN) {
        /* Each further piece of body data gets here again. The flag makes sure the user hears
           about the main block once. */
        if (incoming_stream->is_incoming_head_done) {
            return NVX_OP_SUCCESS;
        }
        STREAM_LOG(TRACE, incoming_stream, "Main header block done.");
        incoming_stream->is_incoming_head_done = true;
        if (incoming_stream->base.server_data) {
            /* Stops the clock for the request head. The scheduled task stays in place and ignores
               a deadline of 0. */
            connection->thread_data.peer_timeouts.head_deadline_ns = 0;
        }
    } else if (header_block == NVX_HTTP_HEADER_BLOCK_INFORMATIONAL) {
        /* Informational blocks, such as 100 Continue, may come several times before the main one,
           so they are not recorded as the head being done. */
        STREAM_LOG(TRACE, incoming_stream, "Informational header block done.");
        if (incoming_stream->base.client_data &&
            incoming_stream->base.client_or_server_data.client.response_status == 101) {
            /* The switch is made before the callback below, so the user is told about a 101 only
               if the connection could really change over. A failure stops the decoder and closes
               the connection. */
            if (s_nvx_http1_switch_protocols(connection)) {
                return NVX_OP_ERR;
            }
        }
    } else {
        /* Other blocks, such as trailers, are not announced through this callback. */
        return NVX_OP_SUCCESS;
    }
    if (incoming_stream->base.on_incoming_header_block_done) {
        /* A non-zero return from the user's callback is passed up through the decoder and ends in
           the connection being closed. */
        if (incoming_stream->base.on_incoming_header_block_done(&incoming_stream->base, header_block, incoming_stream->base.user_data)) {
            int error = nvx_last_error();
            STREAM_LOGF(
                ERROR, incoming_stream, "Incoming-header-block-done callback raised error %d (%s).", error,
                nvx_error_name(error));
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Acts on "Connection: close" before passing the header on, so when the user's callback runs the
   connection is already barred to new streams. */
static int s_decoder_on_header(const struct nvx_h1_decoded_header *header, void *user_data) {
    struct nvx_h1_connection *connection = user_data;
    struct nvx_h1_stream *incoming_stream = connection->thread_data.incoming_stream;
    nvx_http_log_header_line(&incoming_stream->base, "Incoming header", header->name_data, header->value_data);

    /* Matches only if the whole value is "close", in either letter case. A list of several options
       in one value does not match. */
    if (header->name == NVX_HTTP_HEADER_CONNECTION &&
        nvx_byte_cursor_eq_c_str_ignore_case(&header->value_data, "close")) {
        /* A 200 answer to CONNECT turns the connection into a tunnel, whose lifetime is no longer
           governed by this header. It is then delivered to the user but has no effect here. */
        bool connect_ok = incoming_stream->base.request_method == NVX_HTTP_METHOD_CONNECT && incoming_stream->base.client_data &&
                          incoming_stream->base.client_or_server_data.client.response_status == 200;
        if (!connect_ok) {
            STREAM_LOG(TRACE, incoming_stream, "Received 'Connection: close' header. This will be the final stream on this connection.");
            incoming_stream->is_final_stream = true;
            /* New streams are refused in both roles, but only a client stops counting as open. A
               server still has to send its response to this request. */
            nvx_h1_connection_lock_synced_data(connection);
            connection->synced_data.new_stream_error_code = NVX_ERROR_HTTP_CONNECTION_CLOSED;
            if (s_is_client(connection)) {
                connection->synced_data.is_open = false;
            }
            nvx_h1_connection_unlock_synced_data(connection);
            if (s_is_client(connection)) {
                /* The server will not read the rest of this request. Marking it as sent lets
                   s_decoder_on_done complete the stream once the response is in; otherwise it
                   would wait for a request that is no longer being written. */
                if (!incoming_stream->is_outgoing_message_done) {
                    STREAM_LOG(DEBUG, incoming_stream, "Received 'Connection: close' header, no more request data will be sent.");
                    /* A later pipelined request may not have started yet, in which case the
                       encoder is working on another stream and is left alone by this branch. */
                    if (connection->thread_data.outgoing_stream == incoming_stream) {
                        /* The encoder must not keep pointing at a message that will never finish. */
                        nvx_h1_encoder_clean_up(&connection->thread_data.encoder);
                        nvx_h1_encoder_init(&connection->thread_data.encoder, connection->base.alloc);
                        s_set_outgoing_stream_ptr(connection, NULL);
                    }
                    /* This does not arm the first-byte timeout, because receive_start_timestamp_ns
                       was set before the decoder was called. */
                    s_set_outgoing_message_done(incoming_stream);
                }
                /* Requests queued behind this one are not sent. They are completed with an error
                   when the channel shuts down. */
                connection->thread_data.is_writing_stopped = true;
            }
        }
    }

    if (incoming_stream->base.on_incoming_headers) {
        struct nvx_http_header deliver = {
            .name = header->name_data,
            .value = header->value_data,
            .compression = NVX_HTTP_HEADER_COMPRESSION_USE_CACHE,
        };
        enum nvx_http_header_block block = nvx_h1_decoder_get_header_block(connection->thread_data.incoming_stream_decoder);
        /* Headers are delivered one at a time as they are decoded, so a message with ten headers
           causes ten calls. The name and value are views and should be copied if they are needed
           after the callback. */
        if (incoming_stream->base.on_incoming_headers(&incoming_stream->base, block, &deliver, 1, incoming_stream->base.user_data)) {
            int error = nvx_last_error();
            STREAM_LOGF(ERROR, incoming_stream, "Incoming header callback raised error %d (%s).", error, nvx_error_name(error));
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_decoder_on_body(const struct nvx_byte_cursor *data, bool finished, void *user_data) {
    (void)finished;
    struct nvx_h1_connection *connection = user_data;
    struct nvx_h1_stream *incoming_stream = connection->thread_data.incoming_stream;
    /* Comes first so that the header-block-done callback precedes any body callback. */
    if (s_mark_head_done(incoming_stream)) {
        return NVX_OP_ERR;
    }
    if (data->len == 0) {
        return NVX_OP_SUCCESS;
    }
    STREAM_LOGF(TRACE, incoming_stream, "Incoming body: %zu bytes received.", data->len);
    /* Only body bytes use up the stream window; the request line, status line and headers do not.
       A window of 100 that receives 60 body bytes drops to 40. */
    if (connection->base.stream_manual_window_management) {
        /* The read loop offers the decoder no more bytes than the window allows, so this can fail
           only if the two have got out of step. Without the test the subtraction would wrap to a
           huge window. */
        if (data->len > incoming_stream->thread_data.stream_window) {
            STREAM_LOG(ERROR, incoming_stream, "Internal error. Data exceeds HTTP-stream's window.");
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);
        }
        incoming_stream->thread_data.stream_window -= data->len;
        if (incoming_stream->thread_data.stream_window == 0) {
            STREAM_LOG(
                DEBUG, incoming_stream,
                "Flow-control window has reached 0. No more data can be received until window is updated.");
        }
    }
    if (incoming_stream->base.on_incoming_body) {
        if (incoming_stream->base.on_incoming_body(&incoming_stream->base, data, incoming_stream->base.user_data)) {
            int error = nvx_last_error();
            STREAM_LOGF(ERROR, incoming_stream, "Incoming body callback raised error %d (%s).", error, nvx_error_name(error));
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Copies the method and path out of the decoder's buffers, because they are needed for as long as
   the stream lives, for instance in the completion log. */
static int s_decoder_on_request(
    enum nvx_http_method method_enum,
    const struct nvx_byte_cursor *method_str,
    const struct nvx_byte_cursor *uri,
    void *user_data) {
    struct nvx_h1_connection *connection = user_data;
    struct nvx_h1_stream *incoming_stream = connection->thread_data.incoming_stream;
    STREAM_LOGF(
        TRACE, incoming_stream, "Incoming request: method=%.*s uri=%.*s", NVX_BYTE_CURSOR_PRI(*method_str),
        NVX_BYTE_CURSOR_PRI(*uri));
    size_t storage_size = 0;
    /* Both texts share one buffer of exactly the needed size. For "GET" and "/index" that is 3 + 6
       = 9 bytes, with the path starting at offset 3. The buffer must not be reallocated later,
       since the two cursors point into it. */
    if (nvx_add_size_checked(method_str->len, uri->len, &storage_size)) {
        goto error;
    }
    if (nvx_byte_buf_init(&incoming_stream->incoming_storage_buf, connection->base.alloc, storage_size)) {
        goto error;
    }
    nvx_byte_buf_write_from_whole_cursor(&incoming_stream->incoming_storage_buf, *method_str);
    incoming_stream->base.client_or_server_data.server.request_method_str =
        nvx_byte_cursor_from_array(incoming_stream->incoming_storage_buf.buffer, method_str->len);
    nvx_byte_buf_write_from_whole_cursor(&incoming_stream->incoming_storage_buf, *uri);
    incoming_stream->base.client_or_server_data.server.request_path =
        nvx_byte_cursor_from_array(incoming_stream->incoming_storage_buf.buffer + method_str->len, uri->len);
    /* A non-null pointer marks the fields as received, also for empty text. */
    if (!incoming_stream->base.client_or_server_data.server.request_method_str.ptr) {
        incoming_stream->base.client_or_server_data.server.request_method_str.ptr = (uint8_t *)"";
    }
    incoming_stream->base.request_method = method_enum;
    return NVX_OP_SUCCESS;

error: {
    int error = nvx_last_error();
    STREAM_LOGF(ERROR, incoming_stream, "Failed to process new incoming request, error %d (%s).", error, nvx_error_name(error));
    return NVX_OP_ERR;
}
}

static int s_decoder_on_response(int status_code, void *user_data) {
    struct nvx_h1_connection *connection = user_data;
    struct nvx_h1_stream *incoming_stream = connection->thread_data.incoming_stream;
    STREAM_LOGF(TRACE, incoming_stream, "Incoming response status: %d (%s).", status_code, nvx_http_status_text(status_code));
    /* An informational response sets this too, and the final response then overwrites it. Code
       that tests for 101 or 200 therefore sees the status of the latest block. */
    incoming_stream->base.client_or_server_data.client.response_status = status_code;
    return NVX_OP_SUCCESS;
}

/* Runs at the end of each decoded message, including informational ones. Either it completes the
   stream or leaves that to the sending side, depending on which finishes last. */
static int s_decoder_on_done(void *user_data) {
    struct nvx_h1_connection *connection = user_data;
    struct nvx_h1_stream *incoming_stream = connection->thread_data.incoming_stream;
    /* A message without a body has had no body callback, so its header block is reported from
       here. */
    if (s_mark_head_done(incoming_stream)) {
        return NVX_OP_ERR;
    }
    /* After an informational response the real one is still to come on the same stream, so nothing
       is finished yet. */
    if (nvx_h1_decoder_get_header_block(connection->thread_data.incoming_stream_decoder) == NVX_HTTP_HEADER_BLOCK_INFORMATIONAL) {
        return NVX_OP_SUCCESS;
    }
    incoming_stream->is_incoming_message_done = true;
    incoming_stream->base.metrics.receive_end_timestamp_ns = s_now_ns();
    if (incoming_stream->base.metrics.receive_start_timestamp_ns >= 0) {
        incoming_stream->base.metrics.receiving_duration_ns =
            incoming_stream->base.metrics.receive_end_timestamp_ns - incoming_stream->base.metrics.receive_start_timestamp_ns;
    }
    /* Stops reading only. The channel itself is shut down when the final stream completes, which
       may have to wait for the outgoing message. */
    if (incoming_stream->is_final_stream) {
        CONNECTION_LOG(TRACE, connection, "Done reading final stream, no further streams will be read.");
        s_stop(connection, true, false, false, NVX_ERROR_SUCCESS);
    }
    if (s_is_client(connection)) {
        /* If the request is still going out, the stream stays at the front, and
           s_update_outgoing_stream_ptr completes it later. Bytes that arrive meanwhile are treated
           as an error by the read loop. */
        if (incoming_stream->is_outgoing_message_done) {
            s_stream_complete(incoming_stream, NVX_ERROR_SUCCESS);
            /* The stream may be gone after the line above, so the pointer moves on to the next
               request awaiting its response. */
            s_client_update_incoming_stream_ptr(connection);
        }
    } else {
        if (incoming_stream->base.client_or_server_data.server.on_request_done) {
            /* Called before a possible completion, so the user sees the end of the request ahead
               of the end of the stream. */
            if (incoming_stream->base.client_or_server_data.server.on_request_done(
                    &incoming_stream->base, incoming_stream->base.user_data)) {
                int error = nvx_last_error();
                STREAM_LOGF(
                    ERROR, incoming_stream, "Incoming request done callback raised error %d (%s).", error, nvx_error_name(error));
                return NVX_OP_ERR;
            }
        }
        /* A handler may have answered before the request body was fully read, in which case
           receiving is what finishes last. */
        if (incoming_stream->is_outgoing_message_done) {
            s_stream_complete(incoming_stream, NVX_ERROR_SUCCESS);
        }
        /* With no incoming stream, the next bytes make the read loop ask the user for a new
           request handler. That is how a pipelined request gets a stream of its own. */
        s_set_incoming_stream_ptr(connection, NULL);
    }
    return NVX_OP_SUCCESS;
}

/* Does not change pending_bytes. Callers in the read loop subtract the bytes themselves as they
   are consumed. */
static void s_drop_message(struct nvx_io_message *message) {
    nvx_linked_list_remove(&message->queueing_handle);
    nvx_mem_release(message->allocator, message);
}

/* Passes the front message, or part of it, to the handler on the right. Sets out_stop when that
   handler has no window, which ends the loop without an error and leaves the message queued. */
static int s_process_switched_protocol_message(struct nvx_h1_connection *connection, struct nvx_io_message *queued, bool *out_stop) {
    struct nvx_channel_slot *slot = connection->base.channel_slot;
    /* Without a handler there is nobody to own the bytes. Returning an error makes the caller
       close the connection rather than hold them indefinitely. */
    if (!slot->adj_right || !slot->adj_right->handler) {
        CONNECTION_LOG(ERROR, connection, "Connection has switched protocols, but no handler is installed to deal with this data.");
        return nvx_raise_error(NVX_ERROR_HTTP_SWITCHED_PROTOCOLS);
    }
    size_t downstream_window = nvx_channel_slot_downstream_read_window(slot);
    if (downstream_window == 0) {
        /* Delivery resumes when the downstream handler opens its window, through
           s_handler_increment_read_window. */
        CONNECTION_LOG(TRACE, connection, "Downstream window is 0, cannot send switched-protocol message now.");
        *out_stop = true;
        return NVX_OP_SUCCESS;
    }
    size_t unconsumed = queued->message_data.len - queued->consumed_bytes;
    struct nvx_io_message *sending = NULL;
    /* An untouched message that fits is forwarded without copying and leaves the queue. One
       already partly consumed cannot be, since the receiver would see the bytes that were decoded
       as HTTP. */
    if (queued->consumed_bytes == 0 && unconsumed <= downstream_window) {
        nvx_linked_list_remove(&queued->queueing_handle);
        sending = queued;
        CONNECTION_LOGF(TRACE, connection, "Sending full switched-protocol message of size %zu to downstream handler.", unconsumed);
    } else {
        /* With 10000 bytes unconsumed and a window of 4096, up to 4096 are copied into a new
           message. The other 5904 or more stay queued for the next turn of the loop. */
        size_t amount = nvx_min_size(unconsumed, downstream_window);
        sending = nvx_channel_acquire_message_from_pool(s_channel(connection), NVX_IO_MESSAGE_APPLICATION_DATA, amount);
        if (!sending) {
            return NVX_OP_ERR;
        }
        /* The pool may hand out a message with less capacity than was asked for, so the amount is
           limited again before copying. */
        amount = nvx_min_size(amount, sending->message_data.capacity);
        nvx_byte_buf_write(&sending->message_data, queued->message_data.buffer + queued->consumed_bytes, amount);
        queued->consumed_bytes += amount;
        /* Reused as the number of bytes being sent, because pending_bytes is reduced by it in both
           branches. */
        unconsumed = amount;
        CONNECTION_LOGF(
            TRACE, connection, "Sending %zu bytes switched-protocol message to downstream handler, %zu bytes remain.", amount,
            queued->message_data.len - queued->consumed_bytes);
        if (queued->consumed_bytes == queued->message_data.len) {
            s_drop_message(queued);
        }
    }
    /* Subtracted before sending, since the downstream handler may react at once by opening its
       window and calling back into this connection. */
    connection->thread_data.read_buffer.pending_bytes -= unconsumed;
    if (nvx_channel_slot_send_message(slot, sending, NVX_CHANNEL_DIR_READ)) {
        int error = nvx_last_error();
        nvx_mem_release(sending->allocator, sending);
        CONNECTION_LOGF(ERROR, connection, "Failed to send message in read direction, error %d (%s).", error, nvx_error_name(error));
        /* Raised again because the release and the logging come between the failure and the
           return. */
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

/* Works through the queued messages until they are used up or a window is closed, then reopens the
   connection's window to match. An error return means the connection must stop, which the caller
   takes care of. */
static int s_try_process_read_messages(struct nvx_h1_connection *connection) {
    struct nvx_linked_list *messages = &connection->thread_data.read_buffer.messages;
    while (!nvx_linked_list_empty(messages)) {
        /* Tested on each turn, because a callback run by the decoder in the previous turn may have
           stopped reading. */
        if (connection->thread_data.read_state == NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE) {
            CONNECTION_LOG(ERROR, connection, "Cannot process message because connection is shutting down.");
            return nvx_raise_error(NVX_ERROR_HTTP_CONNECTION_CLOSED);
        }
        struct nvx_io_message *queued =
            NVX_CONTAINER_OF(nvx_linked_list_front(messages), struct nvx_io_message, queueing_handle);

        /* The switch can occur in the middle of a message, when a 101 response and the first bytes
           of the new protocol arrive together. consumed_bytes marks the border, and the rest goes
           downstream. */
        if (connection->thread_data.has_switched_protocols) {
            bool stop = false;
            if (s_process_switched_protocol_message(connection, queued, &stop)) {
                return NVX_OP_ERR;
            }
            if (stop) {
                break;
            }
            continue;
        }

        struct nvx_h1_stream *incoming_stream = connection->thread_data.incoming_stream;
        /* For a server this is the start of a new request. For a client it means data that no
           request asked for. */
        if (!incoming_stream) {
            if (s_is_client(connection)) {
                CONNECTION_LOG(
                    ERROR, connection, "Cannot process message because no requests are currently awaiting response, closing connection.");
                return nvx_raise_error(NVX_ERROR_INVALID_STATE);
            }
            /* The flag permits nvx_http_stream_new_server_request_handler only for the duration of
               this callback. It is cleared afterwards in case the callback created no stream. */
            connection->thread_data.can_create_request_handler_stream = true;
            struct nvx_http_stream *new_stream = NULL;
            if (connection->base.client_or_server_data.server.on_incoming_request) {
                new_stream = connection->base.client_or_server_data.server.on_incoming_request(&connection->base, connection->base.user_data);
            }
            connection->thread_data.can_create_request_handler_stream = false;
            if (!new_stream) {
                int error = nvx_last_error();
                CONNECTION_LOGF(
                    ERROR, connection, "Incoming request callback failed to provide a new stream, last error %d (%s). Closing connection.",
                    error, nvx_error_name(error));
                /* A callback may return NULL without raising an error. The fallback makes sure the
                   connection then closes with a real code. */
                return nvx_raise_error(nvx_error_or_last_error_or_unknown_error(error));
            }
            s_set_incoming_stream_ptr(connection, (struct nvx_h1_stream *)new_stream);
            incoming_stream = connection->thread_data.incoming_stream;
        } else if (s_is_client(connection) && incoming_stream->is_incoming_message_done) {
            /* Its response is complete while its request is still going out: nothing else may arrive. */
            CONNECTION_LOG(
                ERROR, connection, "Cannot process message because no requests are currently awaiting response, closing connection.");
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);
        }

        /* Holds back the whole message, header bytes included, because it is not known in advance
           where the body begins. Reading goes on once the window has been enlarged and
           nvx_h1_connection_try_process_read_messages is called. */
        if (incoming_stream->thread_data.stream_window == 0) {
            CONNECTION_LOG(TRACE, connection, "HTTP-stream's window is 0, cannot process message now.");
            break;
        }
        struct nvx_byte_cursor data = nvx_byte_cursor_from_array(
            queued->message_data.buffer + queued->consumed_bytes, queued->message_data.len - queued->consumed_bytes);
        /* Limits what the decoder sees, so the body part cannot exceed the window. With 500 bytes
           queued and a window of 200, it gets 200 and the rest waits. */
        if (data.len > incoming_stream->thread_data.stream_window) {
            data.len = incoming_stream->thread_data.stream_window;
        }
        struct nvx_h1_decoder *decoder = connection->thread_data.incoming_stream_decoder;
        nvx_h1_decoder_set_logging_id(decoder, &incoming_stream->base);
        /* A response to HEAD may state a Content-Length and a 2xx answer to CONNECT carries no
           body, so the decoder must not wait for one. Set on each turn because one decoder serves
           all streams in succession. */
        nvx_h1_decoder_set_body_headers_ignored(decoder, incoming_stream->base.request_method == NVX_HTTP_METHOD_HEAD);
        nvx_h1_decoder_set_body_headers_ignored_on_2xx(decoder, incoming_stream->base.request_method == NVX_HTTP_METHOD_CONNECT);
        /* Called for each piece of an unfinished head, but only the first one starts the clock. */
        if (!s_is_client(connection) && !incoming_stream->is_incoming_head_done) {
            s_start_head_timeout(connection);
        }
        /* These are the first bytes of this message. The timeout that was waiting for them is
           cancelled before decoding, so it cannot fire for a response that has begun. */
        if (incoming_stream->base.metrics.receive_start_timestamp_ns == -1) {
            incoming_stream->base.metrics.receive_start_timestamp_ns = s_now_ns();
            s_cancel_first_byte_timeout(incoming_stream);
        }
        size_t before = data.len;
        /* Runs the s_decoder_on_ functions and moves data past what was used. They may complete
           and release incoming_stream, so it must not be touched after this call. */
        if (nvx_h1_decode(decoder, &data)) {
            int error = nvx_last_error();
            CONNECTION_LOGF(
                ERROR, connection, "Message processing failed, error %d (%s). Closing connection.", error, nvx_error_name(error));
            return NVX_OP_ERR;
        }
        /* May be less than was offered, for example when a message ends within the data. The next
           turn then continues at consumed_bytes with whichever stream is current. */
        size_t decoded = before - data.len;
        queued->consumed_bytes += decoded;
        connection->thread_data.read_buffer.pending_bytes -= decoded;
        CONNECTION_LOGF(
            TRACE, connection, "Decoded %zu bytes of message, %zu bytes remain.", decoded,
            queued->message_data.len - queued->consumed_bytes);
        if (queued->consumed_bytes == queued->message_data.len) {
            s_drop_message(queued);
        }
    }

    if (connection->thread_data.read_state == NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE) {
        return NVX_OP_SUCCESS;
    }
    /* All the data held back by a deferred shutdown has been delivered, so the shutdown can go
       ahead. */
    if (connection->thread_data.read_state == NVX_CONNECTION_READ_SHUTTING_DOWN &&
        connection->thread_data.read_buffer.pending_bytes == 0) {
        /* A response without a stated length ends when the connection does. This tells the decoder
           that the end has come, so such a stream can complete normally. */
        if (connection->thread_data.incoming_stream &&
            nvx_h1_decoder_finish_indeterminate_length_body(connection->thread_data.incoming_stream_decoder)) {
            return NVX_OP_ERR;
        }
        /* Leaves through the error path even if the code is 0, because
           nvx_h1_connection_try_process_read_messages then calls s_stop, which reports the read
           direction as finished. */
        return nvx_raise_error(connection->thread_data.pending_shutdown_error_code);
    }

    /* With automatic window management the target is SIZE_MAX, so whatever the last messages used
       is given back in full. */
    size_t desired_window = SIZE_MAX;
    if (connection->thread_data.has_switched_protocols) {
        struct nvx_channel_slot *slot = connection->base.channel_slot;
        /* The new handler is not installed yet, so there is no window to mirror. Installing one
           and opening its window brings control back here. */
        if (!slot->adj_right || !slot->adj_right->handler) {
            return NVX_OP_SUCCESS;
        }
        desired_window = nvx_channel_slot_downstream_read_window(slot);
    } else if (connection->base.stream_manual_window_management) {
        size_t capacity = connection->thread_data.read_buffer.capacity;
        size_t pending = connection->thread_data.read_buffer.pending_bytes;
        /* Bytes still queued occupy the buffer. With a capacity of 16384 and 6000 bytes pending,
           the peer may send 10384 more. If more is pending than the capacity, the target is 0. */
        desired_window = pending > capacity ? 0 : capacity - pending;
        CONNECTION_LOGF(
            TRACE, connection, "Window stats: connection=%zu+%zu stream=%" PRIu64 " buffer=%zu/%zu",
            connection->thread_data.connection_window,
            desired_window > connection->thread_data.connection_window ? desired_window - connection->thread_data.connection_window : 0,
            connection->thread_data.incoming_stream ? (uint64_t)connection->thread_data.incoming_stream->thread_data.stream_window : 0,
            pending, capacity);
    }
    /* The window is only ever raised here, by the missing difference. Going from 4000 to a target
       of 10384 adds 6384. A lower target takes nothing back, as bytes already allowed may be on
       their way. */
    if (connection->thread_data.connection_window < desired_window) {
        size_t increment = desired_window - connection->thread_data.connection_window;
        connection->thread_data.connection_window += increment;
        size_t recent = 0;
        /* Collected for nvx_h1_connection_window_stats, and held at SIZE_MAX instead of wrapping. */
        if (nvx_add_size_checked(connection->thread_data.recent_window_increments, increment, &recent)) {
            recent = SIZE_MAX;
        }
        connection->thread_data.recent_window_increments = recent;
        /* The connection's own count is raised before this call, because new data might be
           delivered from within it and is checked against that count. */
        if (nvx_channel_slot_increment_read_window(connection->base.channel_slot, increment)) {
            int error = nvx_last_error();
            CONNECTION_LOGF(
                ERROR, connection, "Failed to increment read window, error %d (%s). Closing connection.", error,
                nvx_error_name(error));
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Entry point for the read loop: on arriving data, on an opened window and on a deferred shutdown.
   Any error it produces turns into a stop of the connection here, so callers get no result. */
void nvx_h1_connection_try_process_read_messages(struct nvx_h1_connection *connection) {
    /* User callbacks run inside the loop and may end up here again. The nested call returns, and
       the outer loop picks up the changed window on its next turn. */
    if (connection->thread_data.is_processing_read_messages) {
        return;
    }
    connection->thread_data.is_processing_read_messages = true;
    /* An error left over from earlier work on this thread would otherwise be mistaken for the
       reason of a failure below. */
    nvx_reset_error();
    if (s_try_process_read_messages(connection) == NVX_OP_SUCCESS) {
        connection->thread_data.is_processing_read_messages = false;
        return;
    }
    /* The flag stays set: this connection reads no more. */
    int error = nvx_last_error();
    /* Both being 0 identifies a deferred shutdown that finished cleanly. Writing is left running
       in that case, and the channel stops it later through the write half of s_handler_shutdown. */
    if (error == 0 && connection->thread_data.pending_shutdown_error_code == 0) {
        s_stop(connection, true, false, true, NVX_ERROR_SUCCESS);
    } else {
        s_stop(connection, true, true, true, error ? error : NVX_ERROR_UNKNOWN);
    }
}

/* ---- completion, stop, shutdown ---- */

static void s_stream_complete(struct nvx_h1_stream *stream, int error_code) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)stream->base.owning_connection;

    bool switch_failed = false;
    /* A tunnel opened by CONNECT begins when its stream ends, unlike a 101, where s_mark_head_done
       switches at the header block. */
    if (error_code == 0 && stream->base.client_data && stream->base.request_method == NVX_HTTP_METHOD_CONNECT &&
        stream->base.client_or_server_data.client.response_status == 200) {
        if (s_nvx_http1_switch_protocols(connection)) {
            error_code = NVX_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE;
            switch_failed = true;
            /* The response was good but the connection cannot carry the tunnel, so it is closed.
               The stream reports the switch failure rather than success. */
            s_stop(connection, true, true, true, error_code);
        }
    }
    /* The timeout task keeps a pointer to the stream, so it has to be cancelled before the stream
       can be released. */
    s_cancel_first_byte_timeout(stream);

    /* A failed switch fails the stream even though its response arrived whole. */
    if (error_code && !switch_failed) {
        /* Covers a client whose response arrived whole before its request was fully sent, and a
           server that answered before reading the whole request. If the connection closes at that
           point, the exchange still counts as successful. */
        if (stream->base.client_data && stream->is_incoming_message_done) {
            STREAM_LOGF(
                DEBUG, stream,
                "Ignoring error code %d (%s). The response has been fully received,so the stream will complete successfully.",
                error_code, nvx_error_name(error_code));
            error_code = 0;
        } else if (stream->base.server_data && stream->is_outgoing_message_done) {
            STREAM_LOGF(
                DEBUG, stream,
                "Ignoring error code %d (%s). The response has been fully sent, so the stream will complete successfully",
                error_code, nvx_error_name(error_code));
            error_code = 0;
        }
    }

    /* Takes the stream out of whichever list it is in. The loops in s_handler_shutdown depend on
       this to reach an empty list. */
    nvx_linked_list_remove(&stream->node);
    if (connection->thread_data.incoming_stream == stream) {
        s_set_incoming_stream_ptr(connection, NULL);
    }
    if (connection->thread_data.outgoing_stream == stream) {
        s_set_outgoing_stream_ptr(connection, NULL);
        /* The encoder keeps a pointer to the stream it is sending. If the stream ends early, the
           encoder is reset so that the next round does not follow that pointer. */
        if (connection->thread_data.encoder.current_stream == &stream->base) {
            nvx_h1_encoder_clean_up(&connection->thread_data.encoder);
            nvx_h1_encoder_init(&connection->thread_data.encoder, connection->base.alloc);
        }
    }

    if (error_code) {
        STREAM_LOGF(DEBUG, stream, "Stream completed with error code %d (%s).", error_code, nvx_error_name(error_code));
    } else if (stream->base.client_data) {
        int status = stream->base.client_or_server_data.client.response_status;
        STREAM_LOGF(DEBUG, stream, "Client request complete, response status: %d (%s).", status, nvx_http_status_text(status));
    } else {
        STREAM_LOGF(
            DEBUG, stream, "Server response to %.*s request complete.",
            NVX_BYTE_CURSOR_PRI(stream->base.client_or_server_data.server.request_method_str));
    }

    if (stream->is_final_stream) {
        CONNECTION_LOG(TRACE, connection, "Closing connection due to completion of final stream.");
        /* Uses the cross-thread route although this is the channel's thread. The shutdown then
           runs as a separate task, after the callbacks below and the callers of this function have
           finished. */
        s_shutdown_from_off_thread(connection, NVX_ERROR_SUCCESS);
    }
    /* A server connection is idle when no stream is left and no request is being received.
       Pipelined requests that are still unanswered keep the timer off. */
    if (stream->base.server_data && nvx_linked_list_empty(&connection->thread_data.stream_list) &&
        !connection->thread_data.incoming_stream) {
        s_start_idle_timeout(connection);
    }

    /* The state change and the transfer of both lists happen together, so an entry queued before
       this point is in the lists when they are moved and gets its completion below. */
    nvx_h1_connection_lock_synced_data(connection);
    stream->synced_data.api_state = NVX_H1_STREAM_API_STATE_COMPLETE;
    nvx_linked_list_move_all_back(&stream->thread_data.pending_chunk_list, &stream->synced_data.pending_chunk_list);
    nvx_linked_list_move_all_back(&stream->thread_data.pending_data_write_list, &stream->synced_data.pending_data_write_list);
    nvx_h1_connection_unlock_synced_data(connection);

    /* Done without the lock, because completing a chunk can call user code. Each one is reported
       as failed, since the stream ended before it was sent. */
    while (!nvx_linked_list_empty(&stream->thread_data.pending_chunk_list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&stream->thread_data.pending_chunk_list);
        nvx_h1_chunk_complete_and_destroy(
            NVX_CONTAINER_OF(node, struct nvx_h1_chunk, node), &stream->base, NVX_ERROR_HTTP_STREAM_HAS_COMPLETED);
    }
    while (!nvx_linked_list_empty(&stream->thread_data.pending_data_write_list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&stream->thread_data.pending_data_write_list);
        nvx_h1_data_write_complete_and_destroy(
            NVX_CONTAINER_OF(node, struct nvx_h1_data_write, node), &stream->base, NVX_ERROR_HTTP_STREAM_HAS_COMPLETED);
    }

    /* Metrics come before the completion callback, so that on_complete is the last the user hears
       of the stream. */
    if (stream->base.on_metrics) {
        stream->base.on_metrics(&stream->base, &stream->base.metrics, stream->base.user_data);
    }
    if (stream->base.on_complete) {
        stream->base.on_complete(&stream->base, error_code, stream->base.user_data);
    }
    /* Gives back the reference taken at activation and may destroy the stream. Nothing may use it
       after this line. */
    nvx_http_stream_release(&stream->base);
}

/* Used only for a read shutdown that was put off, once its data has been delivered or given up. */
static void s_complete_read_shutdown(struct nvx_h1_connection *connection, int error_code) {
    nvx_channel_slot_on_handler_shutdown_complete(connection->base.channel_slot, NVX_CHANNEL_DIR_READ, error_code, false);
}

/* Closes one or both directions and, if asked, starts the shutdown of the whole channel. Repeated
   calls are harmless to the read state: after the first one that stops reading, there is nothing
   left to change. */
static void s_stop(struct nvx_h1_connection *connection, bool stop_reading, bool stop_writing, bool schedule_shutdown, int error_code) {
    if (stop_reading) {
        if (connection->thread_data.read_state == NVX_CONNECTION_READ_OPEN) {
            connection->thread_data.read_state = NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE;
        } else if (connection->thread_data.read_state == NVX_CONNECTION_READ_SHUTTING_DOWN) {
            /* The state is set before the report, so the report is made once even if the channel
               calls back into this handler. */
            connection->thread_data.read_state = NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE;
            /* The code of the deferred shutdown is the original cause and takes precedence. The
               present one is used only if that was 0. */
            int code = connection->thread_data.pending_shutdown_error_code ? connection->thread_data.pending_shutdown_error_code
                                                                            : error_code;
            s_complete_read_shutdown(connection, code);
        }
    }
    if (stop_writing) {
        connection->thread_data.is_writing_stopped = true;
    }
    /* Happens whichever directions are stopped, so even a half-closed connection refuses new
       streams, while those already running may finish. */
    nvx_h1_connection_lock_synced_data(connection);
    connection->synced_data.is_open = false;
    connection->synced_data.new_stream_error_code = NVX_ERROR_HTTP_CONNECTION_CLOSED;
    nvx_h1_connection_unlock_synced_data(connection);

    if (schedule_shutdown) {
        CONNECTION_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", error_code, nvx_error_name(error_code));
        /* Leads back to s_handler_shutdown, first for the read direction and then for the write
           direction. That is where streams still in the list are completed. */
        nvx_channel_shutdown(s_channel(connection), error_code);
        if (stop_reading) {
            /* Let bytes still on their way drain below, so the shutdown is not held up by a closed window. */
            nvx_channel_slot_increment_read_window(connection->base.channel_slot, SIZE_MAX);
        }
    }
}

/* Called for the read direction first, then for the write direction. Each must be reported
   finished exactly once; for reading that may happen later, when queued data has been delivered. */
static int s_handler_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    struct nvx_h1_connection *connection = s_from_handler(handler);
    CONNECTION_LOGF(
        TRACE, connection, "Channel shutting down in %s direction with error code %d (%s).",
        dir == NVX_CHANNEL_DIR_READ ? "read" : "write", error_code, nvx_error_name(error_code));

    if (dir == NVX_CHANNEL_DIR_READ) {
        /* Bytes already received are worth delivering, so reading stays half open until they are
           consumed. An urgent shutdown skips this and drops them. */
        if (!free_scarce_resources_immediately && connection->thread_data.read_state == NVX_CONNECTION_READ_OPEN &&
            connection->thread_data.read_buffer.pending_bytes > 0) {
            CONNECTION_LOG(
                DEBUG, connection, "Connection still have pending data to be delivered during shutdown. Wait until downstream reads the data.");
            CONNECTION_LOGF(
                TRACE, connection, "Current window stats: connection=%zu, stream=%" PRIu64 " buffer=%zu/%zu",
                connection->thread_data.connection_window,
                connection->thread_data.incoming_stream ? (uint64_t)connection->thread_data.incoming_stream->thread_data.stream_window : 0,
                connection->thread_data.read_buffer.pending_bytes, connection->thread_data.read_buffer.capacity);
            /* State and code are stored before the loop runs, because the loop may deliver
               everything at once and finish the shutdown within this call. */
            connection->thread_data.read_state = NVX_CONNECTION_READ_SHUTTING_DOWN;
            connection->thread_data.pending_shutdown_error_code = error_code;
            nvx_h1_connection_try_process_read_messages(connection);
            return NVX_OP_SUCCESS;
        }
        if (connection->thread_data.read_state == NVX_CONNECTION_READ_SHUTTING_DOWN) {
            /* An earlier request is still deferred; it reports the read direction once. */
            return NVX_OP_SUCCESS;
        }
        if (connection->thread_data.read_state == NVX_CONNECTION_READ_OPEN) {
            /* Ends a body that has no stated length, as the closing connection marks its end.
               Skipped while the read loop is active, since the decoder is then in the middle of a
               call. */
            if (connection->thread_data.incoming_stream && !connection->thread_data.is_processing_read_messages &&
                nvx_h1_decoder_finish_indeterminate_length_body(connection->thread_data.incoming_stream_decoder)) {
                /* A body that was cut short becomes the reason for the shutdown, in place of the
                   channel's code. */
                error_code = nvx_last_error();
            }
            s_stop(connection, true, false, false, error_code);
        }
        nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
        return NVX_OP_SUCCESS;
    }

    /* The write direction comes last, so nothing more can happen on any stream, and those that
       remain are completed now. */
    s_stop(connection, false, true, false, error_code);
    /* Even in a clean shutdown an unfinished stream has failed, so code 0 is replaced.
       s_stream_complete turns it back into success if the response had gone through whole. */
    int stream_error = error_code ? error_code : NVX_ERROR_HTTP_CONNECTION_CLOSED;
    while (!nvx_linked_list_empty(&connection->thread_data.stream_list)) {
        s_stream_complete(s_stream_from_node(nvx_linked_list_front(&connection->thread_data.stream_list)), stream_error);
    }
    /* Streams activated but not yet taken over by the cross-thread task. s_stop above has barred
       further activations, so no more can follow after this. */
    nvx_h1_connection_lock_synced_data(connection);
    struct nvx_linked_list late_streams;
    nvx_linked_list_init(&late_streams);
    nvx_linked_list_move_all_back(&late_streams, &connection->synced_data.new_client_stream_list);
    nvx_h1_connection_unlock_synced_data(connection);
    /* Worked off without the lock, which s_stream_complete takes itself. */
    while (!nvx_linked_list_empty(&late_streams)) {
        s_stream_complete(s_stream_from_node(nvx_linked_list_front(&late_streams)), stream_error);
    }
    nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
    return NVX_OP_SUCCESS;
}

/* ---- channel-handler slots ---- */

static int s_handler_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    (void)slot;
    struct nvx_h1_connection *connection = s_from_handler(handler);
    size_t size = message->message_data.len;
    CONNECTION_LOGF(TRACE, connection, "Incoming message of size %zu.", size);
    /* The message is released and success returned, as it has been dealt with. s_stop repeats the
       request to shut the channel down, in case reading ended without one. */
    if (connection->thread_data.read_state == NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE) {
        nvx_mem_release(message->allocator, message);
        s_stop(connection, true, true, true, NVX_ERROR_HTTP_CONNECTION_CLOSED);
        return NVX_OP_SUCCESS;
    }
    if (size > connection->thread_data.connection_window) {
        CONNECTION_LOG(ERROR, connection, "Internal error. Message exceeds connection's window.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* Each byte received uses up window. It is given back at the end of the read loop, once the
       bytes have left the queue or, with automatic management, straight away. */
    connection->thread_data.connection_window -= size;
    message->consumed_bytes = 0;
    /* From here the queue owns the message. It is released when fully consumed, or in
       s_handler_destroy. */
    nvx_linked_list_push_back(&connection->thread_data.read_buffer.messages, &message->queueing_handle);
    connection->thread_data.read_buffer.pending_bytes += size;
    nvx_h1_connection_try_process_read_messages(connection);
    /* Failures during processing have already stopped the connection, and the message is no longer
       the caller's, so success is the right answer. */
    return NVX_OP_SUCCESS;
}

/* Messages from a handler on the right, which may pass through only after a protocol switch.
   Before that, they would be mixed in with the encoder's output. */
static int s_handler_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    struct nvx_h1_connection *connection = s_from_handler(handler);
    int error = 0;
    if (connection->thread_data.is_writing_stopped) {
        error = NVX_ERROR_HTTP_CONNECTION_CLOSED;
    } else if (!connection->thread_data.has_switched_protocols) {
        error = NVX_ERROR_INVALID_STATE;
    } else if (nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE)) {
        error = nvx_last_error();
    }
    if (!error) {
        return NVX_OP_SUCCESS;
    }
    CONNECTION_LOGF(
        ERROR, connection, "Destroying write message without passing it along, error %d (%s)", error, nvx_error_name(error));
    /* The sender learns of the failure through its completion callback, which must run before the
       message is released. */
    if (message->on_completion) {
        message->on_completion(s_channel(connection), message, error, message->user_data);
    }
    nvx_mem_release(message->allocator, message);
    s_stop(connection, true, true, true, error);
    /* Returns success because the message has been disposed of here. An error would tell the
       caller that it still owns it. */
    return NVX_OP_SUCCESS;
}

/* The size is only logged. The read loop asks for the downstream window afresh, forwards what now
   fits and passes the increase on to the socket side. */
static int s_handler_increment_read_window(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, size_t size) {
    (void)slot;
    struct nvx_h1_connection *connection = s_from_handler(handler);
    if (!connection->thread_data.has_switched_protocols) {
        CONNECTION_LOG(ERROR, connection, "HTTP connection cannot have a downstream handler without first switching protocols");
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        s_stop(connection, true, true, true, NVX_ERROR_INVALID_STATE);
        return NVX_OP_ERR;
    }
    CONNECTION_LOGF(
        TRACE, connection, "Handler in read direction incremented read window by %zu. Sending queued messages, if any.", size);
    nvx_h1_connection_try_process_read_messages(connection);
    return NVX_OP_SUCCESS;
}

static size_t s_handler_initial_window_size(struct nvx_channel_handler *handler) {
    /* Must match the connection's own count from s_connection_new, because arriving messages are
       checked against that count. */
    return s_from_handler(handler)->thread_data.connection_window;
}

static size_t s_handler_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return 0;
}

/* The handler is part of the connection struct, so the final release frees both. No stream may
   refer to the connection any more. */
static void s_handler_destroy(struct nvx_channel_handler *handler) {
    struct nvx_h1_connection *connection = s_from_handler(handler);
    CONNECTION_LOG(TRACE, connection, "Destroying connection.");
    /* Data that was never consumed, for example after an urgent shutdown. */
    while (!nvx_linked_list_empty(&connection->thread_data.read_buffer.messages)) {
        struct nvx_io_message *message = NVX_CONTAINER_OF(
            nvx_linked_list_front(&connection->thread_data.read_buffer.messages), struct nvx_io_message, queueing_handle);
        s_drop_message(message);
    }
    nvx_h1_decoder_destroy(connection->thread_data.incoming_stream_decoder);
    nvx_h1_encoder_clean_up(&connection->thread_data.encoder);
    nvx_mutex_clean_up(&connection->synced_data.lock);
    nvx_mem_release(connection->base.alloc, connection);
}

static void s_reset_statistics(struct nvx_channel_handler *handler) {
    nvx_crt_statistics_http1_channel_reset(&s_from_handler(handler)->thread_data.stats);
}

/* Counts streams that are still in flight up to now and moves their start forward. A stream that
   begins at 0 ms, is sampled at 1000 and ends at 1300 adds 1000 and then 300, with no time counted
   twice. */
static void s_pull_up_stats_timestamps(struct nvx_h1_connection *connection) {
    uint64_t now_ns = 0;
    if (nvx_channel_current_clock_time(s_channel(connection), &now_ns)) {
        return;
    }
    if (connection->thread_data.outgoing_stream) {
        s_add_time_measurement_to_stats(
            connection->thread_data.outgoing_stream_timestamp_ns, now_ns, &connection->thread_data.stats.pending_outgoing_stream_ms);
        connection->thread_data.outgoing_stream_timestamp_ns = now_ns;
        /* Kept in the statistics so that a monitor can tell whether the same stream was in flight
           in two samples in a row. */
        connection->thread_data.stats.current_outgoing_stream_id = connection->thread_data.outgoing_stream->base.id;
    }
    if (connection->thread_data.incoming_stream) {
        s_add_time_measurement_to_stats(
            connection->thread_data.incoming_stream_timestamp_ns, now_ns, &connection->thread_data.stats.pending_incoming_stream_ms);
        connection->thread_data.incoming_stream_timestamp_ns = now_ns;
        connection->thread_data.stats.current_incoming_stream_id = connection->thread_data.incoming_stream->base.id;
    }
}

/* Brings the counters up to date first, then adds a pointer to them, not a copy. The reader must
   be done with them before s_reset_statistics runs. */
static void s_gather_statistics(struct nvx_channel_handler *handler, struct nvx_array_list *stats) {
    struct nvx_h1_connection *connection = s_from_handler(handler);
    s_pull_up_stats_timestamps(connection);
    void *stats_base = &connection->thread_data.stats;
    nvx_array_list_push_back(stats, &stats_base);
}

static void s_handler_installed(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot) {
    struct nvx_h1_connection *connection = s_from_handler(handler);
    /* Much of this file reaches the channel through this slot. The hold keeps the channel alive
       while the connection still refers to it. */
    connection->base.channel_slot = slot;
    nvx_channel_acquire_hold(slot->channel);
}

/* ---- connection slots ---- */

static struct nvx_http_stream *s_make_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)client_connection;
    /* The stream is created but not queued. Nothing is sent until nvx_h1_stream_activate, which
       gives it its id. */
    struct nvx_h1_stream *stream = nvx_h1_stream_new_request(client_connection, options);
    if (!stream) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Cannot create request stream, error %d (%s)", error, nvx_error_name(error));
        return NULL;
    }
    /* An early refusal for convenience. The connection may still close after the unlock, so
       activation checks the same code again. */
    nvx_h1_connection_lock_synced_data(connection);
    int new_stream_error = connection->synced_data.new_stream_error_code;
    nvx_h1_connection_unlock_synced_data(connection);
    if (new_stream_error) {
        CONNECTION_LOGF(
            ERROR, connection, "Cannot create request stream, error %d (%s)", new_stream_error, nvx_error_name(new_stream_error));
        /* Not the stream release: the caller gives the connection reference back itself. */
        stream->base.vtable->destroy(&stream->base);
        /* Raised after the stream is destroyed, so that nothing in the clean-up can replace the
           error the caller will see. */
        nvx_raise_error(new_stream_error);
        return NULL;
    }
    struct nvx_byte_cursor method;
    struct nvx_byte_cursor path;
    nvx_http_message_get_request_method(options->request, &method);
    nvx_http_message_get_request_path(options->request, &path);
    /* Needed later, because HEAD and CONNECT change how the response is decoded and completed. */
    stream->base.request_method = nvx_http_str_to_method(method);
    struct nvx_byte_cursor version = nvx_http_version_to_str(NVX_HTTP_VERSION_1_1);
    STREAM_LOGF(
        DEBUG, stream, "Created client request on connection=%p: %.*s %.*s %.*s", (void *)client_connection,
        NVX_BYTE_CURSOR_PRI(method), NVX_BYTE_CURSOR_PRI(path), NVX_BYTE_CURSOR_PRI(version));
    return &stream->base;
}

static struct nvx_http_stream *s_new_server_request_handler_stream(const struct nvx_http_request_handler_options *options) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)options->server_connection;
    /* The thread test comes first on purpose: the flag is thread_data and may be read only on the
       channel's thread, which the short-circuit ensures. */
    if (!nvx_channel_thread_is_callers_thread(s_channel(connection)) ||
        !connection->thread_data.can_create_request_handler_stream) {
        CONNECTION_LOG(
            ERROR, connection,
            "nvx_http_stream_new_server_request_handler() can only be called during incoming request callback.");
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
        return NULL;
    }
    struct nvx_h1_stream *stream = nvx_h1_stream_new_request_handler(options);
    if (!stream) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Failed to create request handler stream, error %d (%s).", error, nvx_error_name(error));
        return NULL;
    }
    /* Limits each incoming-request callback to one stream. */
    connection->thread_data.can_create_request_handler_stream = false;
    /* Goes straight into the thread's list, in order of arrival, with no activation step. That
       order decides which response is sent first. */
    nvx_linked_list_push_back(&connection->thread_data.stream_list, &stream->node);
    nvx_http_connection_acquire(&connection->base);
    STREAM_LOGF(TRACE, stream, "Created request handler stream on server connection=%p", (void *)&connection->base);
    return &stream->base;
}

static int s_stream_send_response(struct nvx_http_stream *stream, struct nvx_http_message *response) {
    return nvx_h1_stream_send_response((struct nvx_h1_stream *)stream, response);
}

/* Returns at once, with the stop following on the channel's thread. New streams are refused
   immediately. */
static void s_connection_close(struct nvx_http_connection *connection) {
    s_shutdown_from_off_thread((struct nvx_h1_connection *)connection, NVX_ERROR_SUCCESS);
}

static void s_connection_stop_new_request(struct nvx_http_connection *base) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)base;
    nvx_h1_connection_lock_synced_data(connection);
    /* Keeps an earlier and more specific code, such as the one for switched protocols. Unlike a
       close, this leaves is_open set, and streams already running finish normally. */
    if (!connection->synced_data.new_stream_error_code) {
        connection->synced_data.new_stream_error_code = NVX_ERROR_HTTP_CONNECTION_CLOSED;
    }
    nvx_h1_connection_unlock_synced_data(connection);
}

static bool s_connection_is_open(const struct nvx_http_connection *base) {
    /* The const is cast away because taking the lock modifies the connection. */
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)base;
    nvx_h1_connection_lock_synced_data(connection);
    bool is_open = connection->synced_data.is_open;
    nvx_h1_connection_unlock_synced_data(connection);
    return is_open;
}

/* Differs from s_connection_is_open: after s_connection_stop_new_request, or on a server that
   received "Connection: close", the connection is still open but accepts nothing new. */
static bool s_connection_new_requests_allowed(const struct nvx_http_connection *base) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)base;
    nvx_h1_connection_lock_synced_data(connection);
    int error = connection->synced_data.new_stream_error_code;
    nvx_h1_connection_unlock_synced_data(connection);
    return error == 0;
}

static struct nvx_http_connection_vtable s_h1_connection_vtable = {
    .channel_handler_vtable =
        {
            .process_read_message = s_handler_process_read_message,
            .process_write_message = s_handler_process_write_message,
            .increment_read_window = s_handler_increment_read_window,
            .shutdown = s_handler_shutdown,
            .initial_window_size = s_handler_initial_window_size,
            .message_overhead = s_handler_message_overhead,
            .destroy = s_handler_destroy,
            .reset_statistics = s_reset_statistics,
            .gather_statistics = s_gather_statistics,
        },
    .on_channel_handler_installed = s_handler_installed,
    .make_request = s_make_request,
    .new_server_request_handler_stream = s_new_server_request_handler_stream,
    .stream_send_response = s_stream_send_response,
    .close = s_connection_close,
    .stop_new_requests = s_connection_stop_new_request,
    .is_open = s_connection_is_open,
    .new_requests_allowed = s_connection_new_requests_allowed,
};

static const struct nvx_h1_decoder_vtable s_h1_decoder_vtable = {
    .on_header = s_decoder_on_header,
    .on_body = s_decoder_on_body,
    .on_request = s_decoder_on_request,
    .on_response = s_decoder_on_response,
    .on_done = s_decoder_on_done,
};

/* Builds the parts common to both roles. The caller must set client_data or server_data
   afterwards. On failure everything allocated is released and NULL is returned. */
static struct nvx_h1_connection *s_connection_new(
    struct nvx_allocator *alloc,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http1_connection_options *http1_options,
    bool server) {
    /* Zeroed memory supplies the starting values not set below: no current streams, no errors,
       flags off and timers disabled. */
    struct nvx_h1_connection *connection = nvx_mem_calloc(alloc, 1, sizeof(struct nvx_h1_connection));
    if (!connection) {
        return NULL;
    }
    connection->base.vtable = &s_h1_connection_vtable;
    connection->base.channel_handler.vtable = &s_h1_connection_vtable.channel_handler_vtable;
    connection->base.channel_handler.alloc = alloc;
    connection->base.channel_handler.impl = connection;
    connection->base.alloc = alloc;
    connection->base.http_version = NVX_HTTP_VERSION_1_1;
    connection->base.stream_manual_window_management = manual_window_management;
    /* Ids start above 0 because activation takes an id of 0 to mean not yet activated. */
    connection->base.next_stream_id = server ? 2 : 1;
    connection->base.refcount = 1;

    if (manual_window_management) {
        connection->initial_stream_window_size = initial_window_size;
        if (http1_options && http1_options->read_buffer_capacity) {
            connection->thread_data.read_buffer.capacity = http1_options->read_buffer_capacity;
        } else {
            /* The window size up to 1048576, but at least four fragments, themselves capped at
               262144. With a fragment size of 16384, a window of 1000 gives 65536, one of 500000
               gives 500000, and one of 5000000 gives 1048576. */
            connection->thread_data.read_buffer.capacity = nvx_max_size(
                nvx_min_size(initial_window_size, 1048576), nvx_min_size(4 * g_nvx_channel_max_fragment_size, 262144));
        }
        connection->thread_data.connection_window = connection->thread_data.read_buffer.capacity;
    } else {
        /* SIZE_MAX stands for no limit: the stream never holds data back, and the read loop
           refills the connection's window after each message. */
        connection->initial_stream_window_size = SIZE_MAX;
        connection->thread_data.read_buffer.capacity = SIZE_MAX;
        connection->thread_data.connection_window = SIZE_MAX;
    }

    nvx_h1_encoder_init(&connection->thread_data.encoder, alloc);
    nvx_channel_task_init(&connection->outgoing_stream_task, s_outgoing_stream_task, connection, "http1_connection_outgoing_stream");
    nvx_channel_task_init(&connection->cross_thread_work_task, s_cross_thread_work_task, connection, "http1_connection_cross_thread_work");
    nvx_linked_list_init(&connection->thread_data.stream_list);
    nvx_linked_list_init(&connection->thread_data.read_buffer.messages);
    nvx_crt_statistics_http1_channel_init(&connection->thread_data.stats);
    nvx_linked_list_init(&connection->synced_data.new_client_stream_list);

    if (nvx_mutex_init(&connection->synced_data.lock)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "static: Failed to initialize mutex, error %d (%s).", error, nvx_error_name(error));
        nvx_mem_release(alloc, connection);
        return NULL;
    }
    connection->synced_data.is_open = true;

    /* The decoder calls back with the connection as user data, and finds the stream through
       thread_data.incoming_stream. One decoder is used for all messages in turn. */
    struct nvx_h1_decoder_params params = {
        .alloc = alloc,
        .scratch_space_initial_size = s_decoder_line_buffer_size,
        .is_decoding_requests = server,
        .user_data = connection,
        .vtable = s_h1_decoder_vtable,
    };
    connection->thread_data.incoming_stream_decoder = nvx_h1_decoder_new(&params);
    if (!connection->thread_data.incoming_stream_decoder) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "static: Failed to create decoder, error %d (%s).", error, nvx_error_name(error));
        /* Undoes the mutex before the memory that contains it is released. */
        nvx_mutex_clean_up(&connection->synced_data.lock);
        nvx_mem_release(alloc, connection);
        return NULL;
    }
    return connection;
}

struct nvx_http_connection *nvx_http_connection_new_http1_1_server(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http1_connection_options *http1_options) {
    struct nvx_h1_connection *connection =
        s_connection_new(allocator, manual_window_management, initial_window_size, http1_options, true);
    if (!connection) {
        return NULL;
    }
    /* Points into the connection's own union. It doubles as the mark of a server, which
       s_is_client and the peer timeouts depend on. */
    connection->base.server_data = &connection->base.client_or_server_data.server;
    return &connection->base;
}

struct nvx_http_connection *nvx_http_connection_new_http1_1_client(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http1_connection_options *http1_options) {
    struct nvx_h1_connection *connection =
        s_connection_new(allocator, manual_window_management, initial_window_size, http1_options, false);
    if (!connection) {
        return NULL;
    }
    /* Makes s_is_client return true from here on. */
    connection->base.client_data = &connection->base.client_or_server_data.client;
    return &connection->base;
}

struct nvx_crt_statistics_http1_channel *nvx_h1_connection_get_statistics(struct nvx_http_connection *connection) {
    /* A pointer to the live counters, which the channel's thread changes without a lock, so read
       them on that thread. */
    return &((struct nvx_h1_connection *)connection)->thread_data.stats;
}

/* Takes a snapshot on the channel's thread. It is not a pure read: the sum of window increments
   starts again from 0, so each call reports the increments since the previous one. */
struct nvx_h1_window_stats nvx_h1_connection_window_stats(struct nvx_http_connection *base) {
    struct nvx_h1_connection *connection = (struct nvx_h1_connection *)base;
    struct nvx_h1_window_stats stats = {
        .connection_window = connection->thread_data.connection_window,
        .recent_window_increments = connection->thread_data.recent_window_increments,
        .buffer_capacity = connection->thread_data.read_buffer.capacity,
        .buffer_pending_bytes = connection->thread_data.read_buffer.pending_bytes,
        .stream_window = connection->thread_data.incoming_stream ? connection->thread_data.incoming_stream->thread_data.stream_window : 0,
        .has_incoming_stream = connection->thread_data.incoming_stream != NULL,
    };
    /* Cleared only after the value has been copied into stats above. */
    connection->thread_data.recent_window_increments = 0;
    return stats;
}
