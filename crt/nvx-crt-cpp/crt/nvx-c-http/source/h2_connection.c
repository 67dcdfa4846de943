/*
 * Runs one HTTP/2 connection as a channel handler: it decodes incoming bytes, routes each frame to
 * its stream, and encodes queued control frames and stream bodies into outgoing messages. State is
 * split in two: thread_data belongs to the channel's loop thread, synced_data is shared under a
 * lock. Calls from other threads post work into synced_data, and one scheduled task takes it over
 * in a batch. A single writer sends one message at a time, control frames before DATA. Shutdown
 * queues a GOAWAY on the read side, then lets the queue drain on the write side and fails what is
 * left.
 */
#include <nvx/http/private/h2_connection.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/io/channel.h>
#include <nvx/io/message_pool.h>

#include <inttypes.h>
#include <string.h>

/* The text is joined to the id prefix by string concatenation, so it must be a literal, and at
   least one further argument is needed. CONNECTION_LOG passes its text through "%s" instead, which
   lets it take text chosen at run time, as s_get_goaway does. */
#define CONNECTION_LOGF(level, connection, text, ...)                                                                  \
    NVX_LOGF_##level(NVX_LS_HTTP_CONNECTION, "id=%p: " text, (void *)(connection), __VA_ARGS__)
#define CONNECTION_LOG(level, connection, text) CONNECTION_LOGF(level, connection, "%s", text)
/* Reads the state from the stream's thread_data, so use it only where the stream belongs to the
   caller: on the loop thread, or before the stream is posted, as in s_connection_make_request. */
#define STREAM_LOGF(level, stream, text, ...)                                                                          \
    NVX_LOGF_##level(                                                                                                  \
        NVX_LS_HTTP_STREAM, "id=%u connection=%p state=%s: " text, (stream)->base.id,                                  \
        (void *)(stream)->base.owning_connection, nvx_h2_stream_state_to_str((stream)->thread_data.state), __VA_ARGS__)
#define STREAM_LOG(level, stream, text) STREAM_LOGF(level, stream, "%s", text)

/* Credit is held back while the receive window is at or above this many bytes, so that small DATA
   frames do not each cause a WINDOW_UPDATE. With 40000 bytes left nothing is sent; with 30000 left
   the collected credit goes out. */
static const uint32_t s_default_connection_window_update_threshold = 32767;
/* Closed stream ids remembered when the options give no number. Beyond it the oldest id drops out
   of the FIFO cache, and late frames for that stream are ignored instead of being judged by how it
   closed. */
static const size_t s_default_closed_stream_cache_size = 32;
/* The automatic connection window is opened to the maximum at once. */
static const uint32_t s_initial_connection_window_increment = 2147418112;
/* This is 2^31, one past the largest 31-bit stream id, so it cannot be mistaken for the id in a
   real GOAWAY. s_get_goaway takes it to mean that there has been none. */
static const uint32_t s_goaway_none = 2147483648u;
/*
 * Answers owed to the peer (acknowledgements, resets) that may wait unwritten. A peer that floods PINGs or SETTINGS
 * while it reads nothing back would otherwise grow the queue without limit; past this it is told to calm down.
 */
static const size_t s_max_queued_replies = 4096;

/* A SETTINGS change waiting for the peer's acknowledgement. It is posted under the lock, moves to
   unacked_settings on the loop thread, and is freed on acknowledgement or at shutdown. */
struct nvx_h2_settings_request {
    struct nvx_linked_list_node node;
    /* Points just behind the struct into the same allocation, so a single release frees both. */
    struct nvx_http2_setting *settings;
    size_t count;
    nvx_http2_on_change_settings_complete_fn *on_completed;
    void *user_data;
};

/* A PING whose acknowledgement is awaited. Acknowledgements are matched in sending order, so the
   order of the requests must be the order in which their frames were queued. */
struct nvx_h2_ping_request {
    struct nvx_linked_list_node node;
    uint8_t opaque_data[NVX_H2_PING_DATA_SIZE];
    /* High-resolution clock reading, taken before the frame is posted. The measured round trip
       therefore includes the time the frame waits in the queues. */
    uint64_t sent_at;
    nvx_http2_on_ping_complete_fn *on_completed;
    void *user_data;
};

/* A GOAWAY asked for by the user. The wish is posted rather than a finished frame, since the last
   stream id has to be worked out from thread_data on the loop thread. */
struct nvx_h2_goaway_request {
    struct nvx_linked_list_node node;
    bool allow_more_streams;
    uint32_t http2_error;
    /* Refers to bytes stored right behind the struct, so it ends with the request. */
    struct nvx_byte_cursor debug_data;
};

/* Guards synced_data and the handing out of stream ids. nvx_h2_stream_activate takes the stream's
   lock first and this one second, so a stream's lock must not be taken while this one is held.
   User callbacks are called without it, since one may well call a connection function that locks
   again. */
static void s_lock(struct nvx_h2_connection *connection) {
    nvx_mutex_lock(&connection->synced_data.lock);
}

static void s_unlock(struct nvx_h2_connection *connection) {
    nvx_mutex_unlock(&connection->synced_data.lock);
}

static struct nvx_h2_connection *s_from_handler(struct nvx_channel_handler *handler) {
    return handler->impl;
}

static struct nvx_channel *s_channel(struct nvx_h2_connection *connection) {
    return connection->base.channel_slot->channel;
}

/* A stream has one node and so can be in one list at a time: posted, sending, window-stalled,
   write-waiting, or a temporary one. Moving it means removing it from its old list first. */
static struct nvx_h2_stream *s_stream_from_node(struct nvx_linked_list_node *node) {
    return NVX_CONTAINER_OF(node, struct nvx_h2_stream, node);
}

/* Copies the settings into the tail of the request, so the caller's array need not outlive the
   call. With a count of 0 the array may be NULL. The result belongs to the caller until it is put
   in a list. */
static struct nvx_h2_settings_request *s_settings_request_new(
    struct nvx_allocator *alloc,
    const struct nvx_http2_setting *settings,
    size_t count,
    nvx_http2_on_change_settings_complete_fn *on_completed,
    void *user_data) {
    size_t bytes = sizeof(struct nvx_h2_settings_request) + count * sizeof(struct nvx_http2_setting);
    struct nvx_h2_settings_request *request = nvx_mem_calloc(alloc, 1, bytes);
    if (!request) {
        return NULL;
    }
    request->settings = (struct nvx_http2_setting *)(request + 1);
    if (count) {
        memcpy(request->settings, settings, count * sizeof(struct nvx_http2_setting));
    }
    request->count = count;
    request->on_completed = on_completed;
    request->user_data = user_data;
    return request;
}

/* Reports the outcome and frees the request, so the request must be out of its list before this
   call. The callback is optional. */
static void s_settings_request_complete(struct nvx_h2_connection *connection, struct nvx_h2_settings_request *request, int error) {
    if (request->on_completed) {
        request->on_completed(&connection->base, error, request->user_data);
    }
    nvx_mem_release(connection->base.alloc, request);
}

/* The round trip is in nanoseconds, and callers pass 0 for it together with an error. As with
   settings, the request must already be unlinked. */
static void s_ping_request_complete(struct nvx_h2_connection *connection, struct nvx_h2_ping_request *request, uint64_t rtt, int error) {
    if (request->on_completed) {
        request->on_completed(&connection->base, rtt, error, request->user_data);
    }
    nvx_mem_release(connection->base.alloc, request);
}

/* Nanoseconds in, whole milliseconds out, rounded down: from 1000000 to 3999999 gives 2. The
   comparison keeps the unsigned subtraction from wrapping when the end is not after the start. */
static uint64_t s_elapsed_ms(uint64_t start, uint64_t end) {
    return end > start ? (end - start) / 1000000 : 0;
}

static void s_add_elapsed(uint64_t *total_ms, uint64_t start, uint64_t end) {
    if (end <= start) {
        *total_ms = 0;
    } else {
        *total_ms += s_elapsed_ms(start, end);
    }
}

/* ---- Outgoing frames ---- */

void nvx_h2_connection_enqueue_outgoing_frame(struct nvx_h2_connection *connection, struct nvx_h2_frame *frame) {
    /* DATA does not go through this queue. s_encode_data_from_streams encodes it straight from the
       streams, where the flow-control windows limit it. */
    NVX_PRECONDITION(frame->type != NVX_H2_FRAME_T_DATA);
    if (frame->high_priority) {
        /* Ahead of every ordinary frame, behind other urgent ones and the frame being written. */
        struct nvx_linked_list_node *iter = nvx_linked_list_begin(&connection->thread_data.frame_queue);
        const struct nvx_linked_list_node *end = nvx_linked_list_end(&connection->thread_data.frame_queue);
        /* A partly written frame has to keep the front place, because its remaining bytes must
           follow the first ones directly. Example: with A half written, then urgent U1, then
           ordinary B, a new urgent U2 passes A and U1 and lands before B. */
        while (iter != end) {
            struct nvx_h2_frame *queued = NVX_CONTAINER_OF(iter, struct nvx_h2_frame, node);
            if (queued != connection->thread_data.frame_in_encoder && !queued->high_priority) {
                break;
            }
            iter = iter->next;
        }
        /* If the loop found no ordinary frame, the iterator is the end node, and inserting before
           that appends to the queue. */
        nvx_linked_list_insert_before(iter, &frame->node);
    } else {
        nvx_linked_list_push_back(&connection->thread_data.frame_queue, &frame->node);
    }
}

/* Queues an answer to a peer's frame, or refuses it (and frees it) when too many answers wait already. */
static struct nvx_h2err s_enqueue_reply(struct nvx_h2_connection *connection, struct nvx_h2_frame *frame) {
    /* The count covers answers still waiting, since s_encode_outgoing_frames_queue lowers it as
       each one is encoded. With 4096 waiting the next is refused, and the error makes the read
       handler send GOAWAY and shut the channel down. */
    if (connection->thread_data.queued_replies >= s_max_queued_replies) {
        CONNECTION_LOGF(
            ERROR, connection, "Peer's frames left %zu answers unwritten: it floods and reads nothing back",
            connection->thread_data.queued_replies);
        nvx_h2_frame_destroy(frame);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_ENHANCE_YOUR_CALM);
    }
    /* The mark tells the encoding loop to lower the count again. Without it the counter would only
       grow, and a long-lived connection would reach the limit with an empty queue. */
    frame->reply = true;
    ++connection->thread_data.queued_replies;
    nvx_h2_connection_enqueue_outgoing_frame(connection, frame);
    return NVX_H2ERR_SUCCESS;
}

static void s_finish_shutdown(struct nvx_h2_connection *connection);
static void s_stream_complete(struct nvx_h2_connection *connection, struct nvx_h2_stream *stream, int error_code);

/* Keeps the writer going. The next message is built by a scheduled task after this one is written,
   so the writer has one message in flight at a time, and frames queued meanwhile are gathered into
   the next. */
static void s_on_channel_write_complete(struct nvx_channel *channel, struct nvx_io_message *message, int error_code, void *user_data) {
    (void)message;
    struct nvx_h2_connection *connection = user_data;
    if (error_code) {
        CONNECTION_LOGF(ERROR, connection, "Message did not write to network, error %s", nvx_error_name(error_code));
        nvx_h2_connection_shutdown_due_to_write_err(connection, error_code);
        return;
    }
    CONNECTION_LOG(TRACE, connection, "Message finished writing to network. Rescheduling outgoing frame task");
    nvx_channel_schedule_task_now(channel, &connection->outgoing_frames_task);
}

/* Fills the message with control frames in queue order. A frame that does not fit whole stays at
   the head and is continued in the next message, so success with a queue that is not empty means
   the message is full. On an encoding error the frame stays queued and is freed by
   s_connection_destroy. */
static int s_encode_outgoing_frames_queue(struct nvx_h2_connection *connection, struct nvx_byte_buf *output) {
    while (!nvx_linked_list_empty(&connection->thread_data.frame_queue)) {
        struct nvx_h2_frame *frame =
            NVX_CONTAINER_OF(nvx_linked_list_front(&connection->thread_data.frame_queue), struct nvx_h2_frame, node);
        /* Stays set between two messages while a frame is unfinished, which is how the enqueue
           function knows not to put an urgent frame ahead of it. */
        connection->thread_data.frame_in_encoder = frame;
        bool complete = false;
        if (nvx_h2_encode_frame(&connection->encoder, frame, output, &complete)) {
            CONNECTION_LOGF(
                ERROR, connection, "Error encoding frame: type=%s stream=%u error=%s", nvx_h2_frame_type_to_str(frame->type),
                frame->stream_id, nvx_error_name(nvx_last_error()));
            return NVX_OP_ERR;
        }
        if (!complete) {
            /* Not a single byte went into an empty message, so trying again with another would
               make no progress and the writer would loop for ever. It is reported as an error
               instead. */
            if (output->len == 0) {
                CONNECTION_LOGF(
                    ERROR, connection, "Message is too small for encoder. frame-type=%s stream=%u available-space=%zu",
                    nvx_h2_frame_type_to_str(frame->type), frame->stream_id, output->capacity);
                return nvx_raise_error(NVX_ERROR_INVALID_STATE);
            }
            CONNECTION_LOG(TRACE, connection, "Outgoing frames task filled message, and has more frames to send later");
            return NVX_OP_SUCCESS;
        }
        /* The frame is unlinked and counted off before it is freed, since both steps read its
           memory. */
        nvx_linked_list_remove(&frame->node);
        if (frame->reply) {
            --connection->thread_data.queued_replies;
        }
        nvx_h2_frame_destroy(frame);
        connection->thread_data.frame_in_encoder = NULL;
    }
    return NVX_OP_SUCCESS;
}

/* Gives the sending streams turns at DATA frames until the message or the connection's window is
   used up. A stream with more to send goes to the back of the list, so one large body cannot keep
   the others waiting. The outcome of each turn decides which list the stream joins next. */
static int s_encode_data_from_streams(struct nvx_h2_connection *connection, struct nvx_byte_buf *output) {
    /* Streams whose body had nothing to give are set apart for this pass. Put straight back, such
       a stream would be popped again at once and the loop might not end. */
    struct nvx_linked_list stalled;
    nvx_linked_list_init(&stalled);
    int error = 0;
    while (!nvx_linked_list_empty(&connection->thread_data.sending_streams)) {
        /* Checked before each frame because all streams draw on this one connection window. It
           takes a WINDOW_UPDATE on stream 0 to raise it again. */
        if (connection->thread_data.send_window <= NVX_H2_MIN_WINDOW_FOR_DATA) {
            CONNECTION_LOGF(
                DEBUG, connection,
                "Peer connection's flow-control window is too small now %u. Connection will stop sending DATA until "
                "WINDOW_UPDATE is received.",
                connection->thread_data.send_window);
            break;
        }
        /* With less room than two frame prefixes, a frame would carry fewer payload bytes than its
           own prefix takes, so the rest of the message is left unused. */
        if (output->capacity - output->len < 2 * NVX_H2_FRAME_PREFIX_SIZE) {
            CONNECTION_LOG(TRACE, connection, "Outgoing frames task filled message, and has more frames to send later");
            break;
        }
        struct nvx_h2_stream *stream = s_stream_from_node(nvx_linked_list_pop_front(&connection->thread_data.sending_streams));
        enum nvx_h2_data_outcome outcome = NVX_H2_DATA_DONE;
        /* Copied before encoding, since the stream may be gone afterwards and the error log still
           needs its id. */
        uint32_t stream_id = stream->base.id;
        if (nvx_h2_stream_encode_data_frame(stream, &connection->encoder, output, &outcome)) {
            error = nvx_last_error();
            CONNECTION_LOGF(
                ERROR, connection, "Connection error while encoding DATA on stream %u, %s", stream_id, nvx_error_name(error));
            break;
        }
        switch (outcome) {
            case NVX_H2_DATA_DONE:
                /* The stream may be gone now: it is not touched again. */
                break;
            case NVX_H2_DATA_MORE:
                nvx_linked_list_push_back(&connection->thread_data.sending_streams, &stream->node);
                break;
            case NVX_H2_DATA_BODY_STALLED:
                nvx_linked_list_push_back(&stalled, &stream->node);
                break;
            /* The stream leaves the rotation, so the writer can go idle instead of asking it again
               and again. Nothing in this loop picks it up from that list. */
            case NVX_H2_DATA_WAITING_WRITES:
                stream->thread_data.awaiting_writes = true;
                nvx_linked_list_push_back(&connection->thread_data.write_waiting_streams, &stream->node);
                break;
            /* The flag says that the node is in window_stalled_streams, and
               s_decoder_on_window_update relies on it before moving the node. The flag and the
               list must change together. */
            case NVX_H2_DATA_WINDOW_STALLED:
                stream->thread_data.window_stalled = true;
                nvx_linked_list_push_back(&connection->thread_data.window_stalled_streams, &stream->node);
                STREAM_LOG(
                    DEBUG, stream,
                    "Peer stream's flow-control window is too small. Data frames on this stream will not be sent until "
                    "WINDOW_UPDATE. ");
                break;
            default:
                CONNECTION_LOG(ERROR, connection, "Data encode status is invalid.");
                error = NVX_ERROR_INVALID_STATE;
                break;
        }
        if (error) {
            break;
        }
    }
    /* Done on the error path too. The head of this list is on the stack, and streams left in it
       would stay linked to memory that is gone after the return. */
    nvx_linked_list_move_all_back(&connection->thread_data.sending_streams, &stalled);
    if (error) {
        return nvx_raise_error(error);
    }
    if (nvx_linked_list_empty(&connection->thread_data.sending_streams) && connection->thread_data.sending_since_ns) {
        uint64_t now = 0;
        if (!nvx_channel_current_clock_time(s_channel(connection), &now)) {
            s_add_elapsed(&connection->thread_data.stats.pending_outgoing_stream_ms, connection->thread_data.sending_since_ns, now);
        }
        connection->thread_data.sending_since_ns = 0;
    }
    return NVX_OP_SUCCESS;
}

/* One step of the writer: builds and sends at most one message. writer_active stays true until a
   step finds nothing to send, and the following step comes from the write completion or from a
   rescheduled task. The first_run argument only affects logging. */
static void s_write_outgoing_frames(struct nvx_h2_connection *connection, bool first_run) {
    /* writer_active is left as it is here. s_handler_shutdown tests writing_stopped as well, so it
       does not wait for a writer that has stopped. */
    if (connection->thread_data.writing_stopped) {
        return;
    }
    /* Once the write side is shutting down, no more DATA goes out. The shutdown then waits only
       for queued control frames such as the GOAWAY, not for bodies of any length. */
    bool may_write_data = connection->thread_data.send_window > NVX_H2_MIN_WINDOW_FOR_DATA &&
                          !connection->thread_data.write_shutdown_waiting;
    bool has_control = !nvx_linked_list_empty(&connection->thread_data.frame_queue);
    bool has_data = !nvx_linked_list_empty(&connection->thread_data.sending_streams);
    /* DATA that is blocked by the window or by shutdown counts as nothing to do, otherwise the
       writer would spin. After a WINDOW_UPDATE the read handler starts the writer again. */
    if (!has_control && !(has_data && may_write_data)) {
        if (!first_run) {
            CONNECTION_LOGF(
                TRACE, connection,
                "Outgoing frames task stopped. has_control_frames:%d has_data_frames:%d may_write_data_frames:%d",
                has_control, has_data, may_write_data);
        }
        connection->thread_data.writer_active = false;
        /* The control queue is empty now, which is what the waiting shutdown was put off for. */
        if (connection->thread_data.write_shutdown_waiting) {
            s_finish_shutdown(connection);
        }
        return;
    }
    if (first_run) {
        CONNECTION_LOG(TRACE, connection, "Starting outgoing frames task");
    }
    struct nvx_io_message *message = nvx_channel_slot_acquire_max_message_for_write(connection->base.channel_slot);
    if (!message) {
        CONNECTION_LOG(ERROR, connection, "Failed to acquire message from pool, closing connection.");
        nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
        return;
    }
    message->on_completion = s_on_channel_write_complete;
    message->user_data = connection;
    CONNECTION_LOGF(
        TRACE, connection, "Outgoing frames task acquired message with %zu bytes available",
        message->message_data.capacity - message->message_data.len);

    if (s_encode_outgoing_frames_queue(connection, &message->message_data)) {
        goto error;
    }
    /* DATA waits until the control queue is empty, not just until there is room. HTTP/2 allows no
       other frame between a HEADERS frame and its CONTINUATION frames, so a half-written header
       block must be finished first. */
    if (nvx_linked_list_empty(&connection->thread_data.frame_queue) && may_write_data &&
        s_encode_data_from_streams(connection, &message->message_data)) {
        goto error;
    }
    /* The streams that were asked had nothing to give, so there is no message and no completion to
       continue from. The task is scheduled by hand to ask again, and writer_active stays true
       meanwhile. */
    if (message->message_data.len == 0) {
        nvx_mem_release(message->allocator, message);
        CONNECTION_LOG(WARN, connection, "Outgoing frames task sent no data, will try again next tick.");
        nvx_channel_schedule_task_now(s_channel(connection), &connection->outgoing_frames_task);
        return;
    }
    CONNECTION_LOGF(TRACE, connection, "Outgoing frames task sending message of size %zu", message->message_data.len);
    /* On success the message belongs to the channel. On failure it is still owned here and has to
       be released. */
    if (nvx_channel_slot_send_message(connection->base.channel_slot, message, NVX_CHANNEL_DIR_WRITE)) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Failed to send channel message: %s. Closing connection.", nvx_error_name(error));
        nvx_mem_release(message->allocator, message);
        nvx_h2_connection_shutdown_due_to_write_err(connection, error);
    }
    return;
/* The error is read before the release, because cleaning up could replace the last error. */
error : {
    int error = nvx_last_error();
    nvx_mem_release(message->allocator, message);
    nvx_h2_connection_shutdown_due_to_write_err(connection, error);
}
}

/* A task that is cancelled instead of run leaves the connection untouched. */
static void s_outgoing_frames_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    s_write_outgoing_frames(arg, false);
}

/* Starts the writer if it is idle. A running writer finds newly queued frames by itself in its
   next step. Call it on the loop thread after queueing, since adding a frame to the queue does not
   start the writer. */
void nvx_h2_try_write_outgoing_frames(struct nvx_h2_connection *connection) {
    if (connection->thread_data.writer_active) {
        return;
    }
    connection->thread_data.writer_active = true;
    s_write_outgoing_frames(connection, true);
}

/* For callers that may be inside a decoder callback. While a message is being decoded the write is
   left to s_handler_process_read_message, which writes once at the end, so answers to many frames
   can share one message. */
void nvx_h2_connection_write_queued_frames(struct nvx_h2_connection *connection) {
    if (!connection->thread_data.decoding) {
        nvx_h2_try_write_outgoing_frames(connection);
    }
}

/* ---- Stream bookkeeping ---- */

static void s_stream_complete(struct nvx_h2_connection *connection, struct nvx_h2_stream *stream, int error_code) {
    if (stream->thread_data.completed) {
        STREAM_LOG(DEBUG, stream, "stream already completed, ignoring.");
        return;
    }
    /* Set before anything else, so that a nested call, for example from a completion callback,
       stops at the check above and the reference is dropped only once. */
    stream->thread_data.completed = true;
    if (error_code) {
        STREAM_LOGF(ERROR, stream, "Stream completed with error %d (%s).", error_code, nvx_error_name(error_code));
    } else {
        int status = stream->base.client_or_server_data.client.response_status;
        STREAM_LOGF(DEBUG, stream, "Client stream complete, response status %d (%s)", status, nvx_http_status_text(status));
    }
    nvx_hash_table_remove(&connection->thread_data.active_streams, (void *)(uintptr_t)stream->base.id, NULL, NULL);
    if (nvx_linked_list_node_is_in_list(&stream->node)) {
        nvx_linked_list_remove(&stream->node);
    }
    stream->thread_data.window_stalled = false;
    /* The last active stream has left the map, so the interval that counts as waiting for incoming
       data is closed and added to the statistics. */
    if (nvx_hash_table_get_entry_count(&connection->thread_data.active_streams) == 0 &&
        connection->thread_data.receiving_since_ns) {
        uint64_t now = 0;
        if (!nvx_channel_current_clock_time(s_channel(connection), &now)) {
            s_add_elapsed(&connection->thread_data.stats.pending_incoming_stream_ms, connection->thread_data.receiving_since_ns, now);
        }
        connection->thread_data.stats.was_inactive = true;
        connection->thread_data.receiving_since_ns = 0;
    }
    /* The map and the lists are settled before this call, as it may run user code that starts or
       ends other streams. */
    nvx_h2_stream_complete(stream, error_code);
    nvx_http_stream_release(&stream->base);
}

/* Completes the stream and remembers why it closed. s_get_active_stream_for_incoming_frame later
   uses the reason to tell a late frame that may be ignored from a breach of the protocol. */
int nvx_h2_connection_on_stream_closed(
    struct nvx_h2_connection *connection,
    struct nvx_h2_stream *stream,
    enum nvx_h2_stream_closed_reason reason,
    int error_code) {
    /* Copied now, because s_stream_complete may free the stream and the cache still needs the id. */
    uint32_t stream_id = stream->base.id;
    s_stream_complete(connection, stream, error_code);
    if (nvx_cache_put(connection->thread_data.closed_stream_ids, (void *)(uintptr_t)stream_id, (void *)(uintptr_t)reason)) {
        CONNECTION_LOG(ERROR, connection, "Failed inserting ID into cache of recently closed streams");
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Resets a promised stream by its id alone, without a stream object. The id is stored as reset by
   this side, so frames the peer sent on it before it saw the reset are dropped quietly. The
   RST_STREAM is only queued here. */
int nvx_h2_connection_send_rst_and_close_reserved_stream(
    struct nvx_h2_connection *connection,
    uint32_t stream_id,
    uint32_t h2_error_code) {
    struct nvx_h2_frame *frame = nvx_h2_frame_new_rst_stream(connection->base.alloc, stream_id, h2_error_code);
    if (!frame) {
        CONNECTION_LOGF(ERROR, connection, "Error creating RST_STREAM frame, %s", nvx_error_name(nvx_last_error()));
        return NVX_OP_ERR;
    }
    nvx_h2_connection_enqueue_outgoing_frame(connection, frame);
    if (nvx_cache_put(
            connection->thread_data.closed_stream_ids, (void *)(uintptr_t)stream_id,
            (void *)(uintptr_t)NVX_H2_CLOSED_BY_RST_SENT)) {
        CONNECTION_LOG(ERROR, connection, "Failed inserting ID into cache of recently closed streams");
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Makes activation fail with the given error and closes the connection for further posts, both in
   one hold of the lock. It replaces an earlier refusal reason, unlike
   s_connection_stop_new_request. */
static void s_refuse_new_streams(struct nvx_h2_connection *connection, int error) {
    s_lock(connection);
    connection->synced_data.new_stream_refusal = error;
    connection->synced_data.is_open = false;
    s_unlock(connection);
}

/* Stops writing after a failure and may be called repeatedly. The first call stops the writer and
   shuts the channel down; later calls do nothing. If the write shutdown is already waiting for the
   queue to drain, it is finished at once, because the queue will not drain any more. */
void nvx_h2_connection_shutdown_due_to_write_err(struct nvx_h2_connection *connection, int error_code) {
    if (connection->thread_data.write_shutdown_waiting) {
        s_finish_shutdown(connection);
        return;
    }
    if (connection->thread_data.writing_stopped) {
        return;
    }
    connection->thread_data.writing_stopped = true;
    s_refuse_new_streams(connection, NVX_ERROR_HTTP_CONNECTION_CLOSED);
    CONNECTION_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", error_code, nvx_error_name(error_code));
    nvx_channel_shutdown(s_channel(connection), error_code);
}

/* ---- GOAWAY, windows ---- */

static void s_send_goaway(struct nvx_h2_connection *connection, uint32_t h2_error, bool allow_more_streams, struct nvx_byte_cursor debug_data) {
    uint32_t last_stream_id;
    if (allow_more_streams) {
        /* A lower id has already been announced. A warning now would raise it again, which HTTP/2
           forbids. */
        if (connection->thread_data.sent_goaway_last_id <= NVX_H2_STREAM_ID_MAX - 1) {
            CONNECTION_LOG(
                DEBUG, connection,
                "GOAWAY frame with lower last stream id has been sent, ignoring sending graceful shutdown warning.");
            return;
        }
        last_stream_id = NVX_H2_STREAM_ID_MAX;
    } else {
        last_stream_id = nvx_min_size(connection->thread_data.highest_peer_stream_id, connection->thread_data.sent_goaway_last_id);
    }
    struct nvx_h2_frame *frame = nvx_h2_frame_new_goaway(connection->base.alloc, last_stream_id, h2_error, debug_data);
    if (!frame) {
        CONNECTION_LOGF(ERROR, connection, "Error creating GOAWAY frame, %s", nvx_error_name(nvx_last_error()));
        nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
        return;
    }
    /* Kept twice: the thread_data copy serves frame routing without the lock, the synced copy
       serves s_get_goaway on other threads. Both are set when the frame is queued, not when it is
       written. */
    connection->thread_data.sent_goaway_last_id = last_stream_id;
    s_lock(connection);
    connection->synced_data.sent_goaway_last_id = last_stream_id;
    connection->synced_data.sent_goaway_code = h2_error;
    s_unlock(connection);
    nvx_h2_connection_enqueue_outgoing_frame(connection, frame);
}

/* Adds to the bytes the peer may send but has not been told about, and announces them once the
   receive window is below the threshold. With a threshold of 32767, credit is only collected while
   the window is 40000. At a window of 30000 with 35535 collected, one update of 35535 brings it to
   65535. */
static int s_connection_send_update_window_if_needed(struct nvx_h2_connection *connection, uint64_t increment) {
    /* Saturates because the user may give back any amount, and a sum that wrapped would lose
       credit. */
    connection->thread_data.unannounced_credit = nvx_add_u64_saturating(connection->thread_data.unannounced_credit, increment);
    if (connection->thread_data.unannounced_credit == 0) {
        return NVX_OP_SUCCESS;
    }
    if (connection->thread_data.receive_window >= connection->connection_window_update_threshold) {
        CONNECTION_LOGF(
            TRACE, connection,
            "Ignoring sending connection window update of size %llu. Current size: %u, threshold: %u pending: %llu",
            (unsigned long long)increment, connection->thread_data.receive_window,
            connection->connection_window_update_threshold, (unsigned long long)connection->thread_data.unannounced_credit);
        return NVX_OP_SUCCESS;
    }
    /* Near the maximum window the delta can be smaller than the credit. What is left over stays in
       unannounced_credit for a later update. */
    uint32_t delta =
        nvx_h2_calculate_cap_window_update_delta(connection->thread_data.receive_window, connection->thread_data.unannounced_credit);
    if (delta != connection->thread_data.unannounced_credit) {
        CONNECTION_LOGF(
            DEBUG, connection, "Capping window update delta from %llu to %u",
            (unsigned long long)connection->thread_data.unannounced_credit, delta);
    }
    if (delta == 0) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_h2_frame *frame = nvx_h2_frame_new_window_update(connection->base.alloc, 0, delta);
    if (!frame) {
        CONNECTION_LOGF(
            ERROR, connection, "WINDOW_UPDATE frame on connection failed to be sent, error %s", nvx_error_name(nvx_last_error()));
        return NVX_OP_ERR;
    }
    CONNECTION_LOGF(DEBUG, connection, "Sending connection window by %u.", delta);
    nvx_h2_connection_enqueue_outgoing_frame(connection, frame);
    /* Raised when the frame is queued, before it is written, so the window does not lag behind
       what the peer has been told and its DATA is not refused by mistake. */
    connection->thread_data.receive_window += delta;
    connection->thread_data.unannounced_credit -= delta;
    return NVX_OP_SUCCESS;
}

/* ---- Cross-thread work ---- */

static void s_cross_thread_work_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    if (status != NVX_TASK_STATUS_RUN_READY) {
        return;
    }
    struct nvx_h2_connection *connection = arg;
    struct nvx_linked_list frames, streams, settings, pings, goaways;
    nvx_linked_list_init(&frames);
    nvx_linked_list_init(&streams);
    nvx_linked_list_init(&settings);
    nvx_linked_list_init(&pings);
    nvx_linked_list_init(&goaways);
    s_lock(connection);
    /* Cleared in the same hold of the lock that empties the lists. Work posted later then
       schedules a new task; if the flag were cleared afterwards, such work could be left lying. */
    connection->synced_data.cross_thread_task_scheduled = false;
    nvx_linked_list_move_all_back(&frames, &connection->synced_data.posted_frames);
    nvx_linked_list_move_all_back(&streams, &connection->synced_data.posted_streams);
    nvx_linked_list_move_all_back(&settings, &connection->synced_data.posted_settings);
    nvx_linked_list_move_all_back(&pings, &connection->synced_data.posted_pings);
    nvx_linked_list_move_all_back(&goaways, &connection->synced_data.posted_goaways);
    uint64_t window_increment = connection->synced_data.posted_window_increment;
    connection->synced_data.posted_window_increment = 0;
    /* Read once for the whole batch. A stream posted just before the connection closed is
       completed with this error instead of being started. */
    int refusal = connection->synced_data.new_stream_refusal;
    s_unlock(connection);

    /* Posted SETTINGS and PING frames enter the queue in posting order, and their requests join
       the unacked lists below in the same order. That is what allows acknowledgements to be
       matched by position. */
    while (!nvx_linked_list_empty(&frames)) {
        nvx_h2_connection_enqueue_outgoing_frame(
            connection, NVX_CONTAINER_OF(nvx_linked_list_pop_front(&frames), struct nvx_h2_frame, node));
    }
    if (window_increment && s_connection_send_update_window_if_needed(connection, window_increment)) {
        nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
    }
    while (!nvx_linked_list_empty(&streams)) {
        struct nvx_h2_stream *stream = s_stream_from_node(nvx_linked_list_pop_front(&streams));
        if (refusal) {
            STREAM_LOGF(ERROR, stream, "Failed activating stream, error %d (%s)", refusal, nvx_error_name(refusal));
            s_stream_complete(connection, stream, refusal);
            continue;
        }
        /* The count before this stream is added. With a peer limit of 100, the stream that makes
           it 100 is accepted (99 active) and the next is refused (100 active). */
        size_t active = nvx_hash_table_get_entry_count(&connection->thread_data.active_streams);
        if (active >= connection->thread_data.peer_settings[NVX_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS]) {
            STREAM_LOG(ERROR, stream, "Failed activating stream, max concurrent streams are reached");
            /* The stream fails rather than waits for a free place, and its owner learns of it
               through the completion. */
            s_stream_complete(connection, stream, NVX_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED);
            continue;
        }
        /* Entered before activation, so the stream can be found by its id from the start. If
           activation fails, s_stream_complete takes it out again. */
        if (nvx_hash_table_put(&connection->thread_data.active_streams, (void *)(uintptr_t)stream->base.id, stream, NULL)) {
            int error = nvx_last_error();
            STREAM_LOG(ERROR, stream, "Failed inserting stream into map");
            s_stream_complete(connection, stream, error);
            continue;
        }
        enum nvx_h2_body_mode body_mode = NVX_H2_BODY_NONE;
        if (nvx_h2_stream_on_activated(stream, &body_mode)) {
            s_stream_complete(connection, stream, nvx_last_error());
            continue;
        }
        /* The first active stream after an idle time starts the interval that counts as waiting
           for incoming data. */
        if (active == 0) {
            nvx_channel_current_clock_time(s_channel(connection), &connection->thread_data.receiving_since_ns);
        }
        /* A stream without a body joins neither list, as it has nothing for the DATA loop to send. */
        if (body_mode == NVX_H2_BODY_WAITING_WRITES) {
            nvx_linked_list_push_back(&connection->thread_data.write_waiting_streams, &stream->node);
        } else if (body_mode == NVX_H2_BODY_ONGOING) {
            nvx_linked_list_push_back(&connection->thread_data.sending_streams, &stream->node);
        }
    }
    /* Early enough for any acknowledgement: the frames are written after this point, and decoding
       runs on this same thread. */
    nvx_linked_list_move_all_back(&connection->thread_data.unacked_settings, &settings);
    nvx_linked_list_move_all_back(&connection->thread_data.unacked_pings, &pings);
    while (!nvx_linked_list_empty(&goaways)) {
        struct nvx_h2_goaway_request *request =
            NVX_CONTAINER_OF(nvx_linked_list_pop_front(&goaways), struct nvx_h2_goaway_request, node);
        s_send_goaway(connection, request->http2_error, request->allow_more_streams, request->debug_data);
        nvx_mem_release(connection->base.alloc, request);
    }
    nvx_h2_try_write_outgoing_frames(connection);
}

/* Called under the connection's lock; true when the caller must schedule the task once unlocked. */
static bool s_mark_cross_thread_task(struct nvx_h2_connection *connection) {
    /* Posts made between two runs share one task. The connection has a single task object, so it
       must not be scheduled a second time while it is pending. */
    bool was_scheduled = connection->synced_data.cross_thread_task_scheduled;
    connection->synced_data.cross_thread_task_scheduled = true;
    return !was_scheduled;
}

static void s_schedule_cross_thread_task(struct nvx_h2_connection *connection) {
    CONNECTION_LOG(TRACE, connection, "Scheduling cross-thread work task");
    nvx_channel_schedule_task_now(s_channel(connection), &connection->cross_thread_work_task);
}

/* Gives the stream its id and hands it to the loop thread. Calling it again for an activated
   stream succeeds without effect. The result covers only what is known now: a later failure, such
   as the peer's stream limit, arrives through the stream's completion. */
int nvx_h2_stream_activate(struct nvx_http_stream *stream_base) {
    struct nvx_h2_stream *stream = (struct nvx_h2_stream *)stream_base;
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)stream->base.owning_connection;
    nvx_mutex_lock(&stream->synced_data.lock);
    s_lock(connection);
    /* The id is 0 until activation, so any other value marks a stream that has been posted
       already. */
    if (stream->base.id) {
        s_unlock(connection);
        nvx_mutex_unlock(&stream->synced_data.lock);
        return NVX_OP_SUCCESS;
    }
    int refusal = connection->synced_data.new_stream_refusal;
    if (refusal) {
        s_unlock(connection);
        nvx_mutex_unlock(&stream->synced_data.lock);
        CONNECTION_LOGF(
            ERROR, connection, "Failed to activate the stream id=%p, new streams are not allowed now. error %d (%s)",
            (void *)stream, refusal, nvx_error_name(refusal));
        return nvx_raise_error(refusal);
    }
    /* The id is drawn and the stream posted within one hold of the lock, so posted_streams is in
       rising order of ids. HTTP/2 requires new streams to be opened in that order. An id of 0
       means that none could be had. */
    uint32_t stream_id = nvx_http_connection_get_next_stream_id(&connection->base);
    if (stream_id == 0) {
        s_unlock(connection);
        nvx_mutex_unlock(&stream->synced_data.lock);
        return NVX_OP_ERR;
    }
    stream->base.id = stream_id;
    nvx_linked_list_push_back(&connection->synced_data.posted_streams, &stream->node);
    stream->synced_data.phase = NVX_H2_PHASE_ACTIVE;
    bool schedule = s_mark_cross_thread_task(connection);
    /* The connection's reference, dropped when the stream completes. Taken before the loop thread can see it. */
    nvx_http_stream_acquire(&stream->base);
    s_unlock(connection);
    nvx_mutex_unlock(&stream->synced_data.lock);
    stream->base.metrics.stream_id = stream_id;
    if (schedule) {
        s_schedule_cross_thread_task(connection);
    }
    return NVX_OP_SUCCESS;
}

/* ---- Routing incoming frames ---- */

static struct nvx_h2err s_get_active_stream_for_incoming_frame(
    struct nvx_h2_connection *connection,
    uint32_t stream_id,
    uint32_t frame_type,
    struct nvx_h2_stream **out_stream) {
    *out_stream = NULL;
    struct nvx_hash_element *found = NULL;
    nvx_hash_table_find(&connection->thread_data.active_streams, (void *)(uintptr_t)stream_id, &found);
    if (found) {
        *out_stream = found->value;
        return NVX_H2ERR_SUCCESS;
    }
    /* Clients open odd ids and servers even ones. For id 5 a client, whose server_data is NULL,
       gets true != false, so the stream is its own; a server gets true != true, so it is the
       peer's. */
    bool client_initiated = (stream_id % 2) == 1;
    bool ours = client_initiated != (connection->base.server_data != NULL);
    /* Activations on other threads take ids under the lock. */
    s_lock(connection);
    uint32_t next_stream_id = connection->base.next_stream_id;
    s_unlock(connection);
    /* An id that has not been used yet is idle and may not carry these frames. If our next id is
       7, a frame on 7 is an error, while 5 belongs to a stream that has existed. */
    if ((ours && stream_id >= next_stream_id) ||
        (!ours && stream_id > connection->thread_data.highest_peer_stream_id)) {
        CONNECTION_LOGF(
            ERROR, connection, "Illegal to receive %s frame on stream id=%u state=IDLE", nvx_h2_frame_type_to_str(frame_type),
            stream_id);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    /* The peer may have opened this stream before our GOAWAY reached it, so its frames are dropped
       rather than treated as an error. */
    if (!ours && stream_id > connection->thread_data.sent_goaway_last_id) {
        CONNECTION_LOGF(
            TRACE, connection, "Ignoring %s frame on stream id=%u because GOAWAY sent with last-stream-id=%u",
            nvx_h2_frame_type_to_str(frame_type), stream_id, connection->thread_data.sent_goaway_last_id);
        return NVX_H2ERR_SUCCESS;
    }
    void *cached = NULL;
    if (nvx_cache_find(connection->thread_data.closed_stream_ids, (void *)(uintptr_t)stream_id, &cached)) {
        return nvx_h2err_from_last_error();
    }
    /* Reasons are stored as pointer values and NULL means not found, so no closing reason may have
       the value 0. */
    if (!cached) {
        /*
         * A closed stream whose id has left the bounded memory. It may well be one this side reset while the peer
         * still had frames for it in flight, which the peer may send (RFC 9113 section 5.1): ending the connection,
         * and every stream on it, for them would punish a correct peer. Such frames are dropped.
         */
        CONNECTION_LOGF(
            DEBUG, connection,
            "Ignoring %s frame on stream id=%u, no memory of closed stream (ID skipped, or removed from cache)",
            nvx_h2_frame_type_to_str(frame_type), stream_id);
        return NVX_H2ERR_SUCCESS;
    }
    /* HTTP/2 allows PRIORITY on closed streams. s_decoder_on_stream_error also relies on this
       branch to pass whatever the closing reason was. */
    if (frame_type == NVX_H2_FRAME_T_PRIORITY) {
        return NVX_H2ERR_SUCCESS;
    }
    switch ((enum nvx_h2_stream_closed_reason)(uintptr_t)cached) {
        /* The peer may have sent these frames before our reset reached it. */
        case NVX_H2_CLOSED_BY_RST_SENT:
            CONNECTION_LOGF(
                TRACE, connection, "Ignoring %s frame on stream id=%u because RST_STREAM was recently sent.",
                nvx_h2_frame_type_to_str(frame_type), stream_id);
            return NVX_H2ERR_SUCCESS;
        case NVX_H2_CLOSED_BY_RST_RECEIVED: {
            if (frame_type == NVX_H2_FRAME_T_RST_STREAM) {
                /* Never an RST_STREAM in answer to one: two endpoints would answer each other for ever. */
                CONNECTION_LOGF(TRACE, connection, "Ignoring another RST_STREAM on reset stream id=%u", stream_id);
                return NVX_H2ERR_SUCCESS;
            }
            CONNECTION_LOGF(
                ERROR, connection, "Illegal to receive %s frame on stream id=%u after RST_STREAM has been received",
                nvx_h2_frame_type_to_str(frame_type), stream_id);
            /* Only this stream is affected, so it gets a reset of its own and the connection goes
               on. The reset counts towards the limit on waiting answers. */
            struct nvx_h2_frame *rst = nvx_h2_frame_new_rst_stream(connection->base.alloc, stream_id, NVX_HTTP2_ERR_STREAM_CLOSED);
            if (!rst) {
                CONNECTION_LOGF(ERROR, connection, "Error creating RST_STREAM frame, %s", nvx_error_name(nvx_last_error()));
                return nvx_h2err_from_last_error();
            }
            return s_enqueue_reply(connection, rst);
        }
        case NVX_H2_CLOSED_BY_END_STREAM:
            /* A window update or a reset can cross our last frames on the wire and is ignored.
               Other frames after the peer's own END_STREAM, such as DATA, cannot be explained that
               way and end the connection. */
            if (frame_type == NVX_H2_FRAME_T_WINDOW_UPDATE || frame_type == NVX_H2_FRAME_T_RST_STREAM) {
                CONNECTION_LOGF(
                    TRACE, connection, "Ignoring %s frame on stream id=%u because END_STREAM flag was recently sent.",
                    nvx_h2_frame_type_to_str(frame_type), stream_id);
                return NVX_H2ERR_SUCCESS;
            }
            CONNECTION_LOGF(
                ERROR, connection, "Illegal to receive %s frame on stream id=%u after END_STREAM has been received.",
                nvx_h2_frame_type_to_str(frame_type), stream_id);
            return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_STREAM_CLOSED);
        default:
            CONNECTION_LOGF(ERROR, connection, "Invalid state for cached closed stream, stream id=%u", stream_id);
            return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_INTERNAL_ERROR);
    }
}

/* Declares the stream variable in the caller's scope and returns from the calling function on
   error. Afterwards the stream may still be NULL, which means that the frame is to be ignored.
   Each callback routes anew, because an earlier callback for the same frame may have ended the
   stream. */
#define ROUTE_OR_RETURN(connection, stream_id, type, stream)                                                           \
    struct nvx_h2_stream *stream = NULL;                                                                               \
    do {                                                                                                               \
        struct nvx_h2err route_err = s_get_active_stream_for_incoming_frame(connection, stream_id, type, &stream);     \
        if (nvx_h2err_failed(route_err)) {                                                                             \
            return route_err;                                                                                          \
        }                                                                                                              \
    } while (0)

/* HEADERS are taken up on client connections only. On a server the error goes back through the
   decoder and ends the connection. */
static struct nvx_h2err s_decoder_on_headers_begin(uint32_t stream_id, void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    if (connection->base.server_data) {
        return nvx_h2err_from_nvx_code(NVX_ERROR_UNIMPLEMENTED);
    }
    ROUTE_OR_RETURN(connection, stream_id, NVX_H2_FRAME_T_HEADERS, stream);
    return stream ? nvx_h2_stream_on_decoder_headers_begin(stream) : NVX_H2ERR_SUCCESS;
}

static struct nvx_h2err s_decoder_on_headers_i(
    uint32_t stream_id,
    const struct nvx_http_header *header,
    enum nvx_http_header_name name_enum,
    enum nvx_http_header_block block_type,
    void *userdata) {
    ROUTE_OR_RETURN((struct nvx_h2_connection *)userdata, stream_id, NVX_H2_FRAME_T_HEADERS, stream);
    return stream ? nvx_h2_stream_on_decoder_headers_i(stream, header, name_enum, block_type) : NVX_H2ERR_SUCCESS;
}

static struct nvx_h2err s_decoder_on_headers_end(
    uint32_t stream_id,
    bool malformed,
    enum nvx_http_header_block block_type,
    void *userdata) {
    ROUTE_OR_RETURN((struct nvx_h2_connection *)userdata, stream_id, NVX_H2_FRAME_T_HEADERS, stream);
    return stream ? nvx_h2_stream_on_decoder_headers_end(stream, malformed, block_type) : NVX_H2ERR_SUCCESS;
}

/* Promised ids must rise, like those of any streams one side opens: after 4, a promise of 4 or 2
   is a protocol error. */
static struct nvx_h2err s_decoder_on_push_promise(uint32_t stream_id, uint32_t promised_stream_id, void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    if (promised_stream_id <= connection->thread_data.highest_peer_stream_id) {
        CONNECTION_LOGF(
            ERROR, connection, "Newly promised stream ID %u must be higher than previously established ID %u",
            promised_stream_id, connection->thread_data.highest_peer_stream_id);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    /* Raised before the parent stream is looked up. Even when the parent is gone, the promised id
       counts as used, and later frames on it are not mistaken for frames on an idle stream. */
    connection->thread_data.highest_peer_stream_id = promised_stream_id;
    ROUTE_OR_RETURN(connection, stream_id, NVX_H2_FRAME_T_PUSH_PROMISE, stream);
    return stream ? nvx_h2_stream_on_decoder_push_promise(stream, promised_stream_id) : NVX_H2ERR_SUCCESS;
}

/* Charges the whole payload to the connection's window whether or not the stream still exists,
   because the peer has charged it as well. Skipping this for dropped frames would let the two
   sides' counts drift apart. */
static struct nvx_h2err s_decoder_on_data_begin(
    uint32_t stream_id,
    uint32_t payload_len,
    uint32_t total_padding_bytes,
    bool end_stream,
    void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    /* Refuses DATA beyond the window, for example 1200 bytes when 1000 are left. The window is
       unsigned, so this check also keeps the subtraction below from wrapping. */
    if (payload_len > connection->thread_data.receive_window) {
        nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        CONNECTION_LOGF(
            ERROR, connection, "DATA length %u exceeds flow-control window %u.", payload_len, connection->thread_data.receive_window);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FLOW_CONTROL_ERROR);
    }
    connection->thread_data.receive_window -= payload_len;
    ROUTE_OR_RETURN(connection, stream_id, NVX_H2_FRAME_T_DATA, stream);
    if (stream) {
        struct nvx_h2err err = nvx_h2_stream_on_decoder_data_begin(stream, payload_len, total_padding_bytes, end_stream);
        if (nvx_h2err_failed(err)) {
            return err;
        }
    }
    /* In automatic mode the whole payload is given back. In manual mode only the padding is, since
       the user does not receive those bytes and so cannot return them. For a payload of 1000 with
       100 of padding that is 1000 or 100; the other 900 come back through
       s_connection_update_window. */
    uint64_t credit = connection->connection_manual_window_management ? total_padding_bytes : payload_len;
    if (s_connection_send_update_window_if_needed(connection, credit)) {
        return nvx_h2err_from_last_error();
    }
    return NVX_H2ERR_SUCCESS;
}

static struct nvx_h2err s_decoder_on_data_i(uint32_t stream_id, struct nvx_byte_cursor data, void *userdata) {
    ROUTE_OR_RETURN((struct nvx_h2_connection *)userdata, stream_id, NVX_H2_FRAME_T_DATA, stream);
    return stream ? nvx_h2_stream_on_decoder_data_i(stream, data) : NVX_H2ERR_SUCCESS;
}

/* Looks only in the map instead of routing. Earlier callbacks for the same frame may have
   completed the stream, and then the end of stream is nothing more to report and no error. */
static struct nvx_h2err s_decoder_on_end_stream(uint32_t stream_id, void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    struct nvx_hash_element *found = NULL;
    nvx_hash_table_find(&connection->thread_data.active_streams, (void *)(uintptr_t)stream_id, &found);
    return found ? nvx_h2_stream_on_decoder_end_stream(found->value) : NVX_H2ERR_SUCCESS;
}

static struct nvx_h2err s_decoder_on_rst_stream(uint32_t stream_id, uint32_t error_code, void *userdata) {
    ROUTE_OR_RETURN((struct nvx_h2_connection *)userdata, stream_id, NVX_H2_FRAME_T_RST_STREAM, stream);
    return stream ? nvx_h2_stream_on_decoder_rst_stream(stream, error_code) : NVX_H2ERR_SUCCESS;
}

/* Routed as PRIORITY, the type that is ignored on a remembered closed stream whatever the reason.
   An error on a stream that has already ended thus does not grow into a connection error. */
static struct nvx_h2err s_decoder_on_stream_error(uint32_t stream_id, uint32_t h2_error_code, void *userdata) {
    ROUTE_OR_RETURN((struct nvx_h2_connection *)userdata, stream_id, NVX_H2_FRAME_T_PRIORITY, stream);
    return stream ? nvx_h2_stream_on_decoder_stream_error(stream, h2_error_code) : NVX_H2ERR_SUCCESS;
}

/* Sends the peer's eight bytes back in an acknowledgement. It is queued as a reply, so PINGs that
   pile up unanswered run into the limit in s_enqueue_reply. */
static struct nvx_h2err s_decoder_on_ping(uint8_t opaque_data[NVX_H2_PING_DATA_SIZE], void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    struct nvx_h2_frame *frame = nvx_h2_frame_new_ping(connection->base.alloc, true, opaque_data);
    if (!frame) {
        CONNECTION_LOGF(ERROR, connection, "Ping ACK frame failed to be sent, error %s", nvx_error_name(nvx_last_error()));
        return nvx_h2err_from_last_error();
    }
    return s_enqueue_reply(connection, frame);
}

/* Pairs the acknowledgement with the oldest waiting PING. One that comes with none waiting, or
   with other bytes, is a protocol error. The request is taken off the list at the start, so each
   path after that must complete it, or its callback would not run and its memory would be lost. */
static struct nvx_h2err s_decoder_on_ping_ack(uint8_t opaque_data[NVX_H2_PING_DATA_SIZE], void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    if (nvx_linked_list_empty(&connection->thread_data.unacked_pings)) {
        CONNECTION_LOG(ERROR, connection, "Received extraneous PING ACK.");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    struct nvx_h2_ping_request *ping =
        NVX_CONTAINER_OF(nvx_linked_list_pop_front(&connection->thread_data.unacked_pings), struct nvx_h2_ping_request, node);
    if (memcmp(ping->opaque_data, opaque_data, NVX_H2_PING_DATA_SIZE) != 0) {
        CONNECTION_LOG(ERROR, connection, "Received PING ACK with mismatched opaque-data.");
        s_ping_request_complete(connection, ping, 0, NVX_ERROR_HTTP_PROTOCOL_ERROR);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    uint64_t now = 0;
    if (nvx_high_res_clock_get_ticks(&now)) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Failed getting the time stamp when PING ACK received, error %s", nvx_error_name(error));
        s_ping_request_complete(connection, ping, 0, error);
        return nvx_h2err_from_nvx_code(error);
    }
    /* A clock reading before the start would make the unsigned difference below an enormous round
       trip. */
    if (now < ping->sent_at) {
        nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
        CONNECTION_LOGF(
            ERROR, connection, "Overflow from time stamp when PING ACK received, error %s",
            nvx_error_name(NVX_ERROR_OVERFLOW_DETECTED));
        s_ping_request_complete(connection, ping, 0, NVX_ERROR_OVERFLOW_DETECTED);
        return nvx_h2err_from_nvx_code(NVX_ERROR_OVERFLOW_DETECTED);
    }
    uint64_t rtt = now - ping->sent_at;
    CONNECTION_LOGF(TRACE, connection, "Round trip time is %lf ms, approximately", (double)rtt / 1000000);
    s_ping_request_complete(connection, ping, rtt, 0);
    return NVX_H2ERR_SUCCESS;
}

/* Publishes both tables for the getters, which may run on other threads. The loop thread keeps
   using its own copies without the lock. */
static void s_copy_settings_to_synced(struct nvx_h2_connection *connection) {
    s_lock(connection);
    memcpy(connection->synced_data.peer_settings, connection->thread_data.peer_settings, sizeof(connection->synced_data.peer_settings));
    memcpy(
        connection->synced_data.local_settings, connection->thread_data.local_settings, sizeof(connection->synced_data.local_settings));
    s_unlock(connection);
}

/* Adds delta to one window of every active stream; fails with FLOW_CONTROL_ERROR when one would pass the maximum. */
static struct nvx_h2err s_change_all_stream_windows(struct nvx_h2_connection *connection, int64_t delta, bool self) {
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&connection->thread_data.active_streams); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        struct nvx_h2_stream *stream = iter.element.value;
        /* Our own settings change how much the peer may send us, the peer's settings how much we
           may send. */
        int32_t window = self ? stream->thread_data.receive_window : stream->thread_data.send_window;
        int64_t result = (int64_t)window + delta;
        /* Worked out in 64 bits: 2147483647 plus 1 is seen as too large instead of wrapping. Going
           below zero is allowed, so a window of 1000 with a delta of -65535 becomes -64535.
           Streams changed before a failure keep the change, which does not matter because the
           error ends the connection. */
        if (result > (int64_t)NVX_H2_WINDOW_UPDATE_MAX || result < INT32_MIN) {
            return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FLOW_CONTROL_ERROR);
        }
        struct nvx_h2err err = nvx_h2_stream_window_size_change_direct(stream, (int32_t)delta, self);
        if (nvx_h2err_failed(err)) {
            return err;
        }
    }
    return NVX_H2ERR_SUCCESS;
}

/* Our settings take effect here and not when they are sent, because the peer may use the old
   values until it has seen the new ones. An acknowledgement has no content, so it answers the
   oldest request waiting. */
static struct nvx_h2err s_decoder_on_settings_ack(void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    if (nvx_linked_list_empty(&connection->thread_data.unacked_settings)) {
        CONNECTION_LOG(ERROR, connection, "Received a malicious extra SETTINGS acknowledgment");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    struct nvx_h2_settings_request *request = NVX_CONTAINER_OF(
        nvx_linked_list_pop_front(&connection->thread_data.unacked_settings), struct nvx_h2_settings_request, node);
    for (size_t i = 0; i < request->count; ++i) {
        uint32_t id = request->settings[i].id;
        uint32_t value = request->settings[i].value;
        /* The user may send ids outside the known range. They have no slot in local_settings, and
           there is nothing to apply for them. */
        if (id < NVX_HTTP2_SETTINGS_BEGIN_RANGE || id >= NVX_HTTP2_SETTINGS_END_RANGE) {
            continue;
        }
        if (connection->thread_data.local_settings[id] == value) {
            continue;
        }
        switch (id) {
            case NVX_HTTP2_SETTINGS_HEADER_TABLE_SIZE:
                nvx_h2_decoder_set_setting_header_table_size(connection->decoder, value);
                break;
            case NVX_HTTP2_SETTINGS_ENABLE_PUSH:
                nvx_h2_decoder_set_setting_enable_push(connection->decoder, value);
                break;
            case NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE: {
                /* Streams have used part of their windows already, so only the difference is
                   added. Going from 65535 to 100000, a stream with 5535 left gains 34465 and has
                   40000. */
                int64_t delta = (int64_t)value - (int64_t)connection->thread_data.local_settings[id];
                struct nvx_h2err err = s_change_all_stream_windows(connection, delta, true);
                if (nvx_h2err_failed(err)) {
                    CONNECTION_LOG(
                        ERROR, connection,
                        "Connection error, change to SETTINGS_INITIAL_WINDOW_SIZE from internal caused a stream's "
                        "flow-control window to exceed the maximum size");
                    s_settings_request_complete(connection, request, err.nvx_code);
                    return err;
                }
                break;
            }
            case NVX_HTTP2_SETTINGS_MAX_FRAME_SIZE:
                nvx_h2_decoder_set_setting_max_frame_size(connection->decoder, value);
                break;
            case NVX_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE:
                nvx_h2_decoder_set_setting_max_header_list_size(connection->decoder, value);
                break;
            default:
                break;
        }
        /* Stored after the switch, because the window case needs the old value to work out its
           delta. */
        connection->thread_data.local_settings[id] = value;
    }
    /* Published before the completion callback runs, so a callback that asks for the local
       settings sees the new values. */
    s_copy_settings_to_synced(connection);
    s_settings_request_complete(connection, request, 0);
    return NVX_H2ERR_SUCCESS;
}

/* Streams whose send window grew past the DATA threshold go back to sending: no WINDOW_UPDATE may ever come. */
static void s_resume_window_stalled_streams(struct nvx_h2_connection *connection) {
    struct nvx_linked_list_node *iter = nvx_linked_list_begin(&connection->thread_data.window_stalled_streams);
    while (iter != nvx_linked_list_end(&connection->thread_data.window_stalled_streams)) {
        /* Saved first, because moving the stream to the other list rewrites the links of its node. */
        struct nvx_linked_list_node *next = iter->next;
        struct nvx_h2_stream *stream = s_stream_from_node(iter);
        if (stream->thread_data.send_window > NVX_H2_MIN_WINDOW_FOR_DATA) {
            stream->thread_data.window_stalled = false;
            nvx_linked_list_remove(&stream->node);
            nvx_linked_list_push_back(&connection->thread_data.sending_streams, &stream->node);
        }
        iter = next;
    }
}

static struct nvx_h2err s_decoder_on_settings(const struct nvx_http2_setting *settings_array, size_t num_settings, void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    CONNECTION_LOG(TRACE, connection, "Setting frame processing ends");
    /* The acknowledgement is queued before the settings are applied, but writing happens only
       after the whole message has been decoded. By then the new values are in force. */
    struct nvx_h2_frame *ack = nvx_h2_frame_new_settings(connection->base.alloc, NULL, 0, true);
    if (!ack) {
        CONNECTION_LOGF(ERROR, connection, "Settings ACK frame failed to be sent, error %s", nvx_error_name(nvx_last_error()));
        return nvx_h2err_from_last_error();
    }
    struct nvx_h2err queued = s_enqueue_reply(connection, ack);
    if (nvx_h2err_failed(queued)) {
        return queued;
    }
    struct nvx_http2_setting changed[NVX_H2_MAX_SETTINGS_PER_FRAME];
    size_t changed_count = 0;
    bool window_grew = false;
    for (size_t i = 0; i < num_settings; ++i) {
        uint32_t id = settings_array[i].id;
        uint32_t value = settings_array[i].value;
        /* A value that is already in force is skipped, so it is not reported to the callback
           either. */
        if (connection->thread_data.peer_settings[id] == value) {
            continue;
        }
        switch (id) {
            case NVX_HTTP2_SETTINGS_MAX_FRAME_SIZE:
                nvx_h2_frame_encoder_set_setting_max_frame_size(&connection->encoder, value);
                break;
            case NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE: {
                int64_t delta = (int64_t)value - (int64_t)connection->thread_data.peer_settings[id];
                struct nvx_h2err err = s_change_all_stream_windows(connection, delta, false);
                if (nvx_h2err_failed(err)) {
                    CONNECTION_LOG(
                        ERROR, connection,
                        "Connection error, change to SETTINGS_INITIAL_WINDOW_SIZE caused a stream's flow-control window "
                        "to exceed the maximum size");
                    return err;
                }
                /* Only growth can free a stalled stream. The list is walked once after the loop,
                   when the final values are known. */
                window_grew |= delta > 0;
                break;
            }
            case NVX_HTTP2_SETTINGS_HEADER_TABLE_SIZE:
                nvx_h2_frame_encoder_set_setting_header_table_size(&connection->encoder, value);
                break;
            default:
                break;
        }
        connection->thread_data.peer_settings[id] = value;
        /* Every changed value is applied. The size of the array limits only what is reported to
           the callback. */
        if (changed_count < NVX_H2_MAX_SETTINGS_PER_FRAME) {
            changed[changed_count++] = settings_array[i];
        }
    }
    if (window_grew) {
        s_resume_window_stalled_streams(connection);
    }
    if (connection->on_remote_settings_changed) {
        connection->on_remote_settings_changed(&connection->base, changed, changed_count, connection->base.user_data);
    }
    s_copy_settings_to_synced(connection);
    return NVX_H2ERR_SUCCESS;
}

/* The peer will not handle our streams above the id it names. Those are completed with an error
   that tells the user to retry elsewhere, while the others go on. With streams 5, 7 and 9 active
   and a last id of 7, only 9 is ended. */
static struct nvx_h2err s_decoder_on_goaway(uint32_t last_stream, uint32_t error_code, struct nvx_byte_cursor debug_data, void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    /* Repeated GOAWAYs may keep or lower the id but not raise it. The field starts at the largest
       id, so the first one passes. */
    if (last_stream > connection->thread_data.received_goaway_last_id) {
        CONNECTION_LOGF(
            ERROR, connection, "Received GOAWAY with invalid last-stream-id=%u, must not exceed previous last-stream-id=%u",
            last_stream, connection->thread_data.received_goaway_last_id);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    /* Set before any stream is ended, so a completion callback that starts a new request here is
       refused. Streams posted but not yet in the map are caught by s_cross_thread_work_task, which
       reads the same refusal. */
    s_lock(connection);
    connection->synced_data.new_stream_refusal = NVX_ERROR_HTTP_GOAWAY_RECEIVED;
    connection->synced_data.received_goaway_last_id = last_stream;
    connection->synced_data.received_goaway_code = error_code;
    s_unlock(connection);
    connection->thread_data.received_goaway_last_id = last_stream;
    CONNECTION_LOGF(
        DEBUG, connection, "Received GOAWAY error-code=%s(0x%x) last-stream-id=%u", nvx_http2_error_code_to_str(error_code),
        error_code, last_stream);
    /* Collected first: completing a stream changes the map. */
    struct nvx_linked_list doomed;
    nvx_linked_list_init(&doomed);
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&connection->thread_data.active_streams); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        struct nvx_h2_stream *stream = iter.element.value;
        if (stream->base.id > last_stream) {
            /* The node is reused for the doomed list, so it must leave its present list first. */
            if (nvx_linked_list_node_is_in_list(&stream->node)) {
                nvx_linked_list_remove(&stream->node);
            }
            nvx_linked_list_push_back(&doomed, &stream->node);
        }
    }
    /* The head is read anew each round, because completing one stream may run user code that ends
       another and unlinks it. */
    while (!nvx_linked_list_empty(&doomed)) {
        struct nvx_h2_stream *stream = s_stream_from_node(nvx_linked_list_pop_front(&doomed));
        STREAM_LOG(DEBUG, stream, "stream ID is higher than GOAWAY last stream ID, please retry this stream on a new connection.");
        s_stream_complete(connection, stream, NVX_ERROR_HTTP_GOAWAY_RECEIVED);
    }
    if (connection->on_goaway_received) {
        connection->on_goaway_received(&connection->base, last_stream, error_code, debug_data, connection->base.user_data);
    }
    return NVX_H2ERR_SUCCESS;
}

/* Raises the send window of one stream, or of the whole connection when the stream id is 0.
   Nothing is written here; the read handler starts the writer after decoding. */
static struct nvx_h2err s_decoder_on_window_update(uint32_t stream_id, uint32_t window_size_increment, void *userdata) {
    struct nvx_h2_connection *connection = userdata;
    if (stream_id != 0) {
        ROUTE_OR_RETURN(connection, stream_id, NVX_H2_FRAME_T_WINDOW_UPDATE, stream);
        if (!stream) {
            return NVX_H2ERR_SUCCESS;
        }
        bool resumed = false;
        struct nvx_h2err err = nvx_h2_stream_on_decoder_window_update(stream, window_size_increment, &resumed);
        if (nvx_h2err_failed(err)) {
            return err;
        }
        /* Only a stream in the stalled list is moved. One that is already sending, or that waits
           for its body, must stay in its list even though its window has grown. */
        if (resumed && stream->thread_data.window_stalled) {
            stream->thread_data.window_stalled = false;
            STREAM_LOGF(
                DEBUG, stream,
                "Peer stream's flow-control window is resumed from 0 or negative to %u Stream will resume sending data.",
                (uint32_t)stream->thread_data.send_window);
            nvx_linked_list_remove(&stream->node);
            nvx_linked_list_push_back(&connection->thread_data.sending_streams, &stream->node);
        }
        return NVX_H2ERR_SUCCESS;
    }
    if (window_size_increment == 0) {
        CONNECTION_LOG(ERROR, connection, "Window update frame with 0 increment size");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    /* Added in 64 bits, so that 2147483647 plus 1 does not wrap but is found to be above the
       maximum. */
    uint64_t result = (uint64_t)connection->thread_data.send_window + window_size_increment;
    if (result > NVX_H2_WINDOW_UPDATE_MAX) {
        CONNECTION_LOG(ERROR, connection, "Window update frame causes the connection flow-control window exceeding the maximum size");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FLOW_CONTROL_ERROR);
    }
    if (connection->thread_data.send_window <= NVX_H2_MIN_WINDOW_FOR_DATA) {
        CONNECTION_LOGF(
            DEBUG, connection,
            "Peer connection's flow-control window is resumed from too small to %u. Connection will resume sending DATA.",
            (uint32_t)result);
    }
    /* No stream has to be moved: when the connection's window runs out, streams stay in
       sending_streams and go on as soon as the writer runs. */
    connection->thread_data.send_window = (uint32_t)result;
    return NVX_H2ERR_SUCCESS;
}

/* The decoder calls these with the connection as userdata, on the thread that feeds it. Entries
   that are NULL have no work here: header fields of a push promise, for example, are not looked
   at. */
static const struct nvx_h2_decoder_vtable s_h2_decoder_vtable = {
    .on_headers_begin = s_decoder_on_headers_begin,
    .on_headers_i = s_decoder_on_headers_i,
    .on_headers_end = s_decoder_on_headers_end,
    .on_push_promise_begin = s_decoder_on_push_promise,
    .on_push_promise_i = NULL,
    .on_push_promise_end = NULL,
    .on_data_begin = s_decoder_on_data_begin,
    .on_data_i = s_decoder_on_data_i,
    .on_data_end = NULL,
    .on_end_stream = s_decoder_on_end_stream,
    .on_rst_stream = s_decoder_on_rst_stream,
    .on_ping_ack = s_decoder_on_ping_ack,
    .on_ping = s_decoder_on_ping,
    .on_settings_ack = s_decoder_on_settings_ack,
    .on_settings = s_decoder_on_settings,
    .on_goaway = s_decoder_on_goaway,
    .on_window_update = s_decoder_on_window_update,
    .on_stream_error = s_decoder_on_stream_error,
};

/* ---- Channel handler ---- */

static int s_handler_process_read_message(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, struct nvx_io_message *message) {
    /* Decodes one message from the channel and then writes the answers it caused. It returns
       success even after a protocol error, because the message is released here and the failure is
       passed on through GOAWAY and channel shutdown. */
    struct nvx_h2_connection *connection = s_from_handler(handler);
    CONNECTION_LOGF(TRACE, connection, "Begin processing message of size %zu.", message->message_data.len);
    if (connection->thread_data.reading_stopped) {
        CONNECTION_LOG(ERROR, connection, "Cannot process message because connection is shutting down.");
        goto clean_up;
    }
    struct nvx_byte_cursor input = nvx_byte_cursor_from_buf(&message->message_data);
    /* While this is set, nvx_h2_connection_write_queued_frames holds back, and what the callbacks
       queue is written after the decoding. */
    connection->thread_data.decoding = true;
    struct nvx_h2err err = nvx_h2_decode(connection->decoder, &input);
    connection->thread_data.decoding = false;
    if (nvx_h2err_failed(err)) {
        CONNECTION_LOGF(
            ERROR, connection, "Failure while receiving frames, %s. Sending GOAWAY %s(0x%x) and closing connection",
            nvx_error_name(err.nvx_code), nvx_http2_error_code_to_str(err.h2_code), err.h2_code);
    } else if (nvx_channel_slot_increment_read_window(slot, message->message_data.len)) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Incrementing read window failed, error %d (%s). Closing connection", error, nvx_error_name(error));
        err = nvx_h2err_from_nvx_code(error);
    }
    if (nvx_h2err_failed(err)) {
        /* The GOAWAY is queued and the writer started before the channel is shut down, so the peer
           can still learn the reason. */
        s_send_goaway(connection, err.h2_code, false, (struct nvx_byte_cursor){0});
        nvx_h2_try_write_outgoing_frames(connection);
        /* The decoder cannot go on after an error, so messages that still arrive are dropped by
           the check at the top. */
        connection->thread_data.reading_stopped = true;
        s_refuse_new_streams(connection, NVX_ERROR_HTTP_CONNECTION_CLOSED);
        CONNECTION_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", err.nvx_code, nvx_error_name(err.nvx_code));
        nvx_channel_shutdown(s_channel(connection), err.nvx_code);
    }
clean_up:
    nvx_mem_release(message->allocator, message);
    nvx_h2_try_write_outgoing_frames(connection);
    return NVX_OP_SUCCESS;
}

/* Outgoing bytes come from the frame queue and the streams, not from messages handed in by another
   handler. The message is not released, so it stays with the caller. */
static int s_handler_process_write_message(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, struct nvx_io_message *message) {
    (void)handler;
    (void)slot;
    (void)message;
    return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
}

/* Read windows are opened with WINDOW_UPDATE frames through the connection's own functions, so a
   request through the channel is refused. */
static int s_handler_increment_read_window(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, size_t size) {
    (void)handler;
    (void)slot;
    (void)size;
    return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
}

/* Ends the write direction: fails everything still open and tells the channel. It is reached from
   s_handler_shutdown, from the writer once the queue is empty, or from a write error. Clearing
   write_shutdown_waiting first keeps a nested call from finishing a second time. */
static void s_finish_shutdown(struct nvx_h2_connection *connection) {
    CONNECTION_LOG(TRACE, connection, "Finishing HTTP/2 handler shutdown");
    connection->thread_data.write_shutdown_waiting = false;
    connection->thread_data.writing_stopped = true;

    struct nvx_linked_list streams, frames, settings, pings;
    nvx_linked_list_init(&streams);
    nvx_linked_list_init(&frames);
    nvx_linked_list_init(&settings);
    nvx_linked_list_init(&pings);
    /* Posting checks the refusal or is_open under this lock, so once both are set nothing more can
       be added, and the lists taken here are the last. */
    s_lock(connection);
    connection->synced_data.new_stream_refusal = NVX_ERROR_HTTP_CONNECTION_CLOSED;
    connection->synced_data.is_open = false;
    nvx_linked_list_move_all_back(&streams, &connection->synced_data.posted_streams);
    nvx_linked_list_move_all_back(&frames, &connection->synced_data.posted_frames);
    nvx_linked_list_move_all_back(&settings, &connection->synced_data.posted_settings);
    nvx_linked_list_move_all_back(&pings, &connection->synced_data.posted_pings);
    s_unlock(connection);

    /* Active streams, one at a time: completing one changes the map. */
    while (nvx_hash_table_get_entry_count(&connection->thread_data.active_streams) > 0) {
        struct nvx_hash_iter iter = nvx_hash_iter_begin(&connection->thread_data.active_streams);
        s_stream_complete(connection, iter.element.value, NVX_ERROR_HTTP_CONNECTION_CLOSED);
    }
    /* These were posted but not activated. They hold the connection's reference too, and
       s_stream_complete drops it. */
    while (!nvx_linked_list_empty(&streams)) {
        s_stream_complete(connection, s_stream_from_node(nvx_linked_list_pop_front(&streams)), NVX_ERROR_HTTP_CONNECTION_CLOSED);
    }
    while (!nvx_linked_list_empty(&frames)) {
        nvx_h2_frame_destroy(NVX_CONTAINER_OF(nvx_linked_list_pop_front(&frames), struct nvx_h2_frame, node));
    }
    /* Requests that were sent but not acknowledged join those that were not even taken over. Each
       gets its callback with an error, so no caller is left waiting. */
    nvx_linked_list_move_all_back(&settings, &connection->thread_data.unacked_settings);
    nvx_linked_list_move_all_back(&pings, &connection->thread_data.unacked_pings);
    while (!nvx_linked_list_empty(&settings)) {
        s_settings_request_complete(
            connection, NVX_CONTAINER_OF(nvx_linked_list_pop_front(&settings), struct nvx_h2_settings_request, node),
            NVX_ERROR_HTTP_CONNECTION_CLOSED);
    }
    while (!nvx_linked_list_empty(&pings)) {
        s_ping_request_complete(
            connection, NVX_CONTAINER_OF(nvx_linked_list_pop_front(&pings), struct nvx_h2_ping_request, node), 0,
            NVX_ERROR_HTTP_CONNECTION_CLOSED);
    }
    /* Comes last, because the channel may go on to take the handler apart once it knows that the
       write direction is done. */
    nvx_channel_slot_on_handler_shutdown_complete(
        connection->base.channel_slot, NVX_CHANNEL_DIR_WRITE, connection->thread_data.write_shutdown_error,
        connection->thread_data.write_shutdown_immediate);
}

/* The channel calls this for each direction. The read side stops input, refuses new work and
   queues the GOAWAY. The write side finishes at once or waits until the writer has sent the queued
   control frames. */
static int s_handler_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    struct nvx_h2_connection *connection = s_from_handler(handler);
    CONNECTION_LOGF(
        TRACE, connection, "Channel shutting down in %s direction with error code %d (%s).",
        dir == NVX_CHANNEL_DIR_READ ? "read" : "write", error_code, nvx_error_name(error_code));
    if (dir == NVX_CHANNEL_DIR_READ) {
        connection->thread_data.reading_stopped = true;
        struct nvx_linked_list goaways;
        nvx_linked_list_init(&goaways);
        s_lock(connection);
        connection->synced_data.new_stream_refusal = NVX_ERROR_HTTP_CONNECTION_CLOSED;
        connection->synced_data.is_open = false;
        /* GOAWAYs already asked for are taken here, since the task that would send them may come
           too late for the write side. */
        nvx_linked_list_move_all_back(&goaways, &connection->synced_data.posted_goaways);
        s_unlock(connection);
        bool wrote = false;
        while (!nvx_linked_list_empty(&goaways)) {
            struct nvx_h2_goaway_request *request =
                NVX_CONTAINER_OF(nvx_linked_list_pop_front(&goaways), struct nvx_h2_goaway_request, node);
            s_send_goaway(connection, request->http2_error, request->allow_more_streams, request->debug_data);
            nvx_mem_release(connection->base.alloc, request);
            wrote = true;
        }
        /* The largest id is both the starting value and what a mere warning leaves behind, so in
           either case the final GOAWAY is still owed. An error code of 0 is sent as NO_ERROR, any
           other as INTERNAL_ERROR. After a decoding error a GOAWAY with a lower id has normally
           gone out, and none is added. */
        if (connection->thread_data.sent_goaway_last_id == NVX_H2_STREAM_ID_MAX) {
            s_send_goaway(
                connection, error_code ? NVX_HTTP2_ERR_INTERNAL_ERROR : NVX_HTTP2_ERR_NO_ERROR, false, (struct nvx_byte_cursor){0});
            wrote = true;
        }
        if (wrote) {
            nvx_h2_try_write_outgoing_frames(connection);
        }
        /* The read side does not wait for the GOAWAY to be written. That waiting belongs to the
           write side. */
        nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
        return NVX_OP_SUCCESS;
    }
    connection->thread_data.write_shutdown_error = error_code;
    connection->thread_data.write_shutdown_immediate = free_scarce_resources_immediately;
    connection->thread_data.write_shutdown_waiting = true;
    /* Waiting makes sense only while a writer is running, since it calls s_finish_shutdown when
       the queue is empty. With an idle or stopped writer nobody would, and an immediate shutdown
       must not wait. */
    if (free_scarce_resources_immediately || connection->thread_data.writing_stopped || !connection->thread_data.writer_active) {
        s_finish_shutdown(connection);
    } else {
        CONNECTION_LOG(TRACE, connection, "HTTP/2 handler will finish shutdown once GOAWAY frame is written");
    }
    return NVX_OP_SUCCESS;
}

/* The channel is not to hold back input. How much the peer may send is governed by the HTTP/2
   windows instead. */
static size_t s_handler_initial_window_size(struct nvx_channel_handler *handler) {
    (void)handler;
    return SIZE_MAX;
}

/* The least this layer adds to a payload: one frame prefix. */
static size_t s_handler_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return NVX_H2_FRAME_PREFIX_SIZE;
}

/* Frees the connection, and also tidies up after a failure in s_connection_new, when later fields
   are still zero from the allocation. The mutex and the lists must have been set up. Streams and
   requests are not looked at, since s_finish_shutdown completes them. */
static void s_connection_destroy(struct nvx_h2_connection *connection) {
    while (!nvx_linked_list_empty(&connection->thread_data.frame_queue)) {
        nvx_h2_frame_destroy(
            NVX_CONTAINER_OF(nvx_linked_list_pop_front(&connection->thread_data.frame_queue), struct nvx_h2_frame, node));
    }
    /* Still set only if s_handler_installed did not get as far as taking the record over. */
    nvx_mem_release(connection->base.alloc, connection->thread_data.initial_settings_record);
    nvx_h2_decoder_destroy(connection->decoder);
    nvx_h2_frame_encoder_clean_up(&connection->encoder);
    nvx_hash_table_clean_up(&connection->thread_data.active_streams);
    if (connection->thread_data.closed_stream_ids) {
        nvx_cache_destroy(connection->thread_data.closed_stream_ids);
    }
    nvx_mutex_clean_up(&connection->synced_data.lock);
    nvx_mem_release(connection->base.alloc, connection);
}

static void s_handler_destroy(struct nvx_channel_handler *handler) {
    struct nvx_h2_connection *connection = s_from_handler(handler);
    CONNECTION_LOG(TRACE, connection, "Destroying connection");
    s_connection_destroy(connection);
}

static void s_reset_statistics(struct nvx_channel_handler *handler) {
    struct nvx_h2_connection *connection = s_from_handler(handler);
    nvx_crt_statistics_http2_channel_reset(&connection->thread_data.stats);
    /* With no stream active, no completion will come to set this flag again after the reset, so it
       is set here. */
    if (nvx_hash_table_get_entry_count(&connection->thread_data.active_streams) == 0) {
        connection->thread_data.stats.was_inactive = true;
    }
}

static void s_gather_statistics(struct nvx_channel_handler *handler, struct nvx_array_list *stats_list) {
    struct nvx_h2_connection *connection = s_from_handler(handler);
    uint64_t now = 0;
    if (nvx_channel_current_clock_time(s_channel(connection), &now)) {
        return;
    }
    if (!nvx_linked_list_empty(&connection->thread_data.sending_streams)) {
        s_add_elapsed(&connection->thread_data.stats.pending_outgoing_stream_ms, connection->thread_data.sending_since_ns, now);
        connection->thread_data.sending_since_ns = now;
    }
    /* The running interval is split: time up to now is counted and the start moves to now, so the
       next call does not count it twice. With a start of 1 s and now at 4 s, 3000 ms are added. */
    if (nvx_hash_table_get_entry_count(&connection->thread_data.active_streams) > 0) {
        s_add_elapsed(&connection->thread_data.stats.pending_incoming_stream_ms, connection->thread_data.receiving_since_ns, now);
        connection->thread_data.receiving_since_ns = now;
    } else {
        connection->thread_data.stats.was_inactive = true;
    }
    /* The list receives a pointer to the connection's own counters rather than a copy, so later
       changes and resets show through it. */
    void *stats = &connection->thread_data.stats;
    nvx_array_list_push_back(stats_list, &stats);
}

/* Opens the HTTP/2 conversation: the client's preface, then our SETTINGS, then in automatic mode a
   large WINDOW_UPDATE. The order matters, because HTTP/2 requires the preface and the SETTINGS
   frame to come first. */
static void s_handler_installed(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot) {
    struct nvx_h2_connection *connection = s_from_handler(handler);
    connection->base.channel_slot = slot;
    /* Keeps the channel alive, since other threads reach it through s_channel to schedule work or
       shut it down. */
    nvx_channel_acquire_hold(slot->channel);

    /* The preface is not a frame, so it bypasses the queue and goes out as a message of its own
       before the writer has started. */
    if (connection->base.client_data) {
        struct nvx_io_message *message = nvx_channel_acquire_message_from_pool(
            slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, nvx_h2_connection_preface_client_string.len);
        int error = 0;
        if (!message) {
            error = nvx_last_error();
        } else if (!nvx_byte_buf_write_from_whole_cursor(&message->message_data, nvx_h2_connection_preface_client_string)) {
            error = NVX_ERROR_INVALID_STATE;
        } else if (nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE)) {
            error = nvx_last_error();
        }
        if (error) {
            /* After a failed write or send the message is still owned here. */
            if (message) {
                nvx_mem_release(message->allocator, message);
            }
            CONNECTION_LOGF(ERROR, connection, "Failed to send client connection preface string, %s", nvx_error_name(error));
            nvx_h2_connection_shutdown_due_to_write_err(connection, error);
            return;
        }
    }

    struct nvx_h2_settings_request *record = connection->thread_data.initial_settings_record;
    /* Ownership passes to unacked_settings. Without clearing the field, s_connection_destroy would
       release the record a second time. */
    connection->thread_data.initial_settings_record = NULL;
    /* s_connection_new left this NULL, so the user's pointer is filled in now, before the callback
       can run. */
    record->user_data = connection->base.user_data;
    /* First in the list, so that the peer's first SETTINGS acknowledgement is matched with this
       record. */
    nvx_linked_list_push_back(&connection->thread_data.unacked_settings, &record->node);
    struct nvx_h2_frame *settings = nvx_h2_frame_new_settings(connection->base.alloc, record->settings, record->count, false);
    if (!settings) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Failed to create the initial settings frame, error %s", nvx_error_name(error));
        /* Taken back without its callback, as these settings were not sent. The channel shutdown
           reports the failure. */
        nvx_linked_list_remove(&record->node);
        nvx_mem_release(connection->base.alloc, record);
        nvx_h2_connection_shutdown_due_to_write_err(connection, error);
        return;
    }
    nvx_h2_connection_enqueue_outgoing_frame(connection, settings);
    /* In manual mode the window stays at its starting size, and the user decides when to open it. */
    if (!connection->connection_manual_window_management) {
        struct nvx_h2_frame *window = nvx_h2_frame_new_window_update(connection->base.alloc, 0, s_initial_connection_window_increment);
        if (!window) {
            int error = nvx_last_error();
            CONNECTION_LOGF(ERROR, connection, "Failed to create the initial settings frame, error %s", nvx_error_name(error));
            nvx_h2_connection_shutdown_due_to_write_err(connection, error);
            return;
        }
        nvx_h2_connection_enqueue_outgoing_frame(connection, window);
        /* 65535 plus 2147418112 is 2147483647, the largest window HTTP/2 allows. */
        connection->thread_data.receive_window += s_initial_connection_window_increment;
    }
    nvx_h2_try_write_outgoing_frames(connection);
}

/* ---- Connection slots ---- */

static struct nvx_http_stream *s_connection_make_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options) {
    /* Builds and checks a request stream but posts nothing. The stream has no id until
       nvx_h2_stream_activate is called. */
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)client_connection;
    struct nvx_h2_stream *stream = nvx_h2_stream_new_request(client_connection, options);
    if (!stream) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Failed to create stream, error %d (%s)", error, nvx_error_name(error));
        return NULL;
    }
    s_lock(connection);
    int refusal = connection->synced_data.new_stream_refusal;
    s_unlock(connection);
    /* Only an early answer. The refusal can change before activation, so nvx_h2_stream_activate
       tests it again under the lock. */
    if (refusal) {
        CONNECTION_LOGF(ERROR, connection, "Cannot create request stream, error %d (%s)", refusal, nvx_error_name(refusal));
        /* The stream has not been shared with anyone yet and is destroyed directly. The error is
           raised afterwards, so that the clean-up cannot replace it. */
        stream->base.vtable->destroy(&stream->base);
        nvx_raise_error(refusal);
        return NULL;
    }
    struct nvx_byte_cursor method = {0};
    struct nvx_byte_cursor path = {0};
    if (nvx_http_message_get_request_method(stream->thread_data.request_message, &method)) {
        CONNECTION_LOG(ERROR, connection, "Cannot create request stream, the `:method` header is missing.");
        stream->base.vtable->destroy(&stream->base);
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_METHOD);
        return NULL;
    }
    if (nvx_http_message_get_request_path(stream->thread_data.request_message, &path)) {
        CONNECTION_LOG(ERROR, connection, "Cannot create request stream, the `:path` header is missing.");
        stream->base.vtable->destroy(&stream->base);
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_PATH);
        return NULL;
    }
    STREAM_LOGF(
        DEBUG, stream, "Created HTTP/2 request stream, method: %.*s. path: %.*s", NVX_BYTE_CURSOR_PRI(method),
        NVX_BYTE_CURSOR_PRI(path));
    return &stream->base;
}

/* Starts an orderly close. Error code 0 reaches s_handler_shutdown, which turns it into a GOAWAY
   with NO_ERROR if no final one has been sent. */
static void s_connection_close(struct nvx_http_connection *base) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    s_refuse_new_streams(connection, NVX_ERROR_HTTP_CONNECTION_CLOSED);
    CONNECTION_LOGF(INFO, connection, "Shutting down connection with error code %d (%s).", 0, nvx_error_name(0));
    nvx_channel_shutdown(s_channel(connection), 0);
}

/* Keeps an earlier reason, such as a received GOAWAY, and leaves is_open alone. Active streams go
   on, and settings, pings and window updates can still be sent. */
static void s_connection_stop_new_request(struct nvx_http_connection *base) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    s_lock(connection);
    if (!connection->synced_data.new_stream_refusal) {
        connection->synced_data.new_stream_refusal = NVX_ERROR_HTTP_CONNECTION_CLOSED;
    }
    s_unlock(connection);
}

/* The const is cast away because taking the lock changes the mutex. */
static bool s_connection_is_open(const struct nvx_http_connection *base) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    s_lock(connection);
    bool is_open = connection->synced_data.is_open;
    s_unlock(connection);
    return is_open;
}

/* Not the same as being open: after a GOAWAY from the peer the connection still serves its active
   streams but takes no new ones. */
static bool s_connection_new_requests_allowed(const struct nvx_http_connection *base) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    s_lock(connection);
    bool allowed = connection->synced_data.new_stream_refusal == 0;
    s_unlock(connection);
    return allowed;
}

/* Gives connection-level credit back in manual mode. It returns nothing, so a call with 0, in
   automatic mode, or on a closed connection is simply dropped. */
static void s_connection_update_window(struct nvx_http_connection *base, uint32_t increment) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    if (increment == 0) {
        return;
    }
    if (!connection->connection_manual_window_management) {
        CONNECTION_LOG(DEBUG, connection, "Connection manual window management is off, update window operations are not supported.");
        return;
    }
    s_lock(connection);
    if (!connection->synced_data.is_open) {
        s_unlock(connection);
        return;
    }
    if (nvx_channel_thread_is_callers_thread(s_channel(connection))) {
        /* On the loop thread (a body callback giving its bytes back): announced now, without a cross-thread task. */
        s_unlock(connection);
        /* The lock had to be released before this point, because the failure path takes it again
           in s_refuse_new_streams. */
        if (s_connection_send_update_window_if_needed(connection, increment)) {
            nvx_h2_connection_shutdown_due_to_write_err(connection, nvx_last_error());
            return;
        }
        nvx_h2_connection_write_queued_frames(connection);
        return;
    }
    /* Increments add up until the task takes them: 100 and then 200 posted before it runs become
       one credit of 300. */
    connection->synced_data.posted_window_increment =
        nvx_add_u64_saturating(connection->synced_data.posted_window_increment, increment);
    bool schedule = s_mark_cross_thread_task(connection);
    s_unlock(connection);
    CONNECTION_LOGF(TRACE, connection, "User requested to update the HTTP/2 connection's flow-control windows by %u.", increment);
    if (schedule) {
        s_schedule_cross_thread_task(connection);
    }
}

/* Sends new settings, which apply here once the peer has acknowledged them. Everything is
   allocated before the lock is taken. When an error is returned nothing has been posted, and
   on_completed is not called. */
static int s_connection_change_settings(
    struct nvx_http_connection *base,
    const struct nvx_http2_setting *settings_array,
    size_t num_settings,
    nvx_http2_on_change_settings_complete_fn *on_completed,
    void *user_data) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    if (!settings_array && num_settings) {
        CONNECTION_LOG(ERROR, connection, "Settings_array is NULL and num_settings is not zero.");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_h2_settings_request *request =
        s_settings_request_new(base->alloc, settings_array, num_settings, on_completed, user_data);
    if (!request) {
        return NVX_OP_ERR;
    }
    struct nvx_h2_frame *frame = nvx_h2_frame_new_settings(base->alloc, settings_array, num_settings, false);
    if (!frame) {
        CONNECTION_LOGF(ERROR, connection, "Failed to create settings frame, error %s", nvx_error_name(nvx_last_error()));
        nvx_mem_release(base->alloc, request);
        return NVX_OP_ERR;
    }
    s_lock(connection);
    /* After the connection has closed, s_finish_shutdown may already have emptied the lists, and a
       request added then would not be completed by anyone. */
    if (!connection->synced_data.is_open) {
        s_unlock(connection);
        CONNECTION_LOG(ERROR, connection, "Failed to change settings, connection is closed or closing.");
        nvx_h2_frame_destroy(frame);
        nvx_mem_release(base->alloc, request);
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* Frame and request are added in one hold of the lock. If two threads could mix their
       additions, the acknowledgements would be credited to the wrong requests. */
    nvx_linked_list_push_back(&connection->synced_data.posted_frames, &frame->node);
    nvx_linked_list_push_back(&connection->synced_data.posted_settings, &request->node);
    bool schedule = s_mark_cross_thread_task(connection);
    s_unlock(connection);
    if (schedule) {
        s_schedule_cross_thread_task(connection);
    }
    return NVX_OP_SUCCESS;
}

/* Sends a PING and reports the round trip through on_completed. Without opaque data the eight
   bytes are the zeros left by the allocation. When an error is returned, the callback is not
   called. */
static int s_connection_send_ping(
    struct nvx_http_connection *base,
    const struct nvx_byte_cursor *optional_opaque_data,
    nvx_http2_on_ping_complete_fn *on_completed,
    void *user_data) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    if (optional_opaque_data && optional_opaque_data->len != NVX_H2_PING_DATA_SIZE) {
        CONNECTION_LOG(ERROR, connection, "Only 8 bytes opaque data supported for PING in HTTP/2");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    uint64_t now = 0;
    if (nvx_high_res_clock_get_ticks(&now)) {
        CONNECTION_LOGF(ERROR, connection, "Failed getting the time stamp to start PING, error %s", nvx_error_name(nvx_last_error()));
        return NVX_OP_ERR;
    }
    struct nvx_h2_ping_request *request = nvx_mem_calloc(base->alloc, 1, sizeof(*request));
    if (!request) {
        return NVX_OP_ERR;
    }
    if (optional_opaque_data) {
        memcpy(request->opaque_data, optional_opaque_data->ptr, NVX_H2_PING_DATA_SIZE);
    }
    request->sent_at = now;
    request->on_completed = on_completed;
    request->user_data = user_data;
    struct nvx_h2_frame *frame = nvx_h2_frame_new_ping(base->alloc, false, request->opaque_data);
    if (!frame) {
        CONNECTION_LOGF(ERROR, connection, "Failed to create PING frame, error %s", nvx_error_name(nvx_last_error()));
        nvx_mem_release(base->alloc, request);
        return NVX_OP_ERR;
    }
    s_lock(connection);
    if (!connection->synced_data.is_open) {
        s_unlock(connection);
        CONNECTION_LOG(ERROR, connection, "Failed to send ping, connection is closed or closing.");
        nvx_h2_frame_destroy(frame);
        nvx_mem_release(base->alloc, request);
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* As with settings, the frame and its request are posted together, because
       s_decoder_on_ping_ack matches by order. */
    nvx_linked_list_push_back(&connection->synced_data.posted_frames, &frame->node);
    nvx_linked_list_push_back(&connection->synced_data.posted_pings, &request->node);
    bool schedule = s_mark_cross_thread_task(connection);
    s_unlock(connection);
    if (schedule) {
        s_schedule_cross_thread_task(connection);
    }
    return NVX_OP_SUCCESS;
}

/* Asks the loop thread to send a GOAWAY. There is no result: running out of memory or a closed
   connection is only logged. */
static void s_connection_send_goaway(
    struct nvx_http_connection *base,
    uint32_t http2_error,
    bool allow_more_streams,
    const struct nvx_byte_cursor *optional_debug_data) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    size_t debug_len = optional_debug_data ? optional_debug_data->len : 0;
    /* One block holds the request and a copy of the debug bytes behind it, so the caller's buffer
       is not needed after the call. */
    struct nvx_h2_goaway_request *request = nvx_mem_calloc(base->alloc, 1, sizeof(*request) + debug_len);
    if (!request) {
        CONNECTION_LOG(ERROR, connection, "Goaway not sent: out of memory.");
        return;
    }
    request->allow_more_streams = allow_more_streams;
    request->http2_error = http2_error;
    if (debug_len) {
        memcpy(request + 1, optional_debug_data->ptr, debug_len);
    }
    request->debug_data = nvx_byte_cursor_from_array(request + 1, debug_len);
    if (allow_more_streams && http2_error) {
        CONNECTION_LOGF(
            DEBUG, connection, "Send goaway with allow more streams on and non-zero error code %s(0x%x)",
            nvx_http2_error_code_to_str(http2_error), http2_error);
    }
    s_lock(connection);
    if (!connection->synced_data.is_open) {
        s_unlock(connection);
        CONNECTION_LOG(DEBUG, connection, "Goaway not sent, connection is closed or closing.");
        nvx_mem_release(base->alloc, request);
        return;
    }
    nvx_linked_list_push_back(&connection->synced_data.posted_goaways, &request->node);
    bool schedule = s_mark_cross_thread_task(connection);
    s_unlock(connection);
    if (schedule) {
        s_schedule_cross_thread_task(connection);
    }
}

/* Serves both getters. The id and the code are read in one hold of the lock, so they belong to the
   same GOAWAY. If there has been none, the call fails and the outputs are left untouched. */
static int s_get_goaway(struct nvx_h2_connection *connection, bool sent, uint32_t *out_error, uint32_t *out_last_id) {
    s_lock(connection);
    uint32_t last_id = sent ? connection->synced_data.sent_goaway_last_id : connection->synced_data.received_goaway_last_id;
    uint32_t code = sent ? connection->synced_data.sent_goaway_code : connection->synced_data.received_goaway_code;
    s_unlock(connection);
    if (last_id == s_goaway_none) {
        CONNECTION_LOG(ERROR, connection, sent ? "No GOAWAY has been sent so far." : "No GOAWAY has been received so far.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    *out_error = code;
    *out_last_id = last_id;
    return NVX_OP_SUCCESS;
}

static int s_connection_get_sent_goaway(struct nvx_http_connection *base, uint32_t *out_error, uint32_t *out_last_id) {
    return s_get_goaway((struct nvx_h2_connection *)base, true, out_error, out_last_id);
}

static int s_connection_get_received_goaway(struct nvx_http_connection *base, uint32_t *out_error, uint32_t *out_last_id) {
    return s_get_goaway((struct nvx_h2_connection *)base, false, out_error, out_last_id);
}

/* Copies one table under the lock, so all its values are from the same moment. The array must have
   room for six entries and is filled in order of ids, the setting with id 1 in slot 0. */
static void s_get_settings(const struct nvx_http_connection *base, bool local, struct nvx_http2_setting out_settings[6]) {
    struct nvx_h2_connection *connection = (struct nvx_h2_connection *)base;
    s_lock(connection);
    const uint32_t *table = local ? connection->synced_data.local_settings : connection->synced_data.peer_settings;
    for (uint32_t id = NVX_HTTP2_SETTINGS_BEGIN_RANGE; id < NVX_HTTP2_SETTINGS_END_RANGE; ++id) {
        out_settings[id - 1] = (struct nvx_http2_setting){.id = id, .value = table[id]};
    }
    s_unlock(connection);
}

static void s_connection_get_local_settings(const struct nvx_http_connection *base, struct nvx_http2_setting out_settings[6]) {
    s_get_settings(base, true, out_settings);
}

static void s_connection_get_remote_settings(const struct nvx_http_connection *base, struct nvx_http2_setting out_settings[6]) {
    s_get_settings(base, false, out_settings);
}

/* Shared by client and server connections. The two slots for answering requests are empty. */
static struct nvx_http_connection_vtable s_h2_connection_vtable = {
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
    .make_request = s_connection_make_request,
    .new_server_request_handler_stream = NULL,
    .stream_send_response = NULL,
    .close = s_connection_close,
    .stop_new_requests = s_connection_stop_new_request,
    .is_open = s_connection_is_open,
    .new_requests_allowed = s_connection_new_requests_allowed,
    .update_window = s_connection_update_window,
    .change_settings = s_connection_change_settings,
    .send_ping = s_connection_send_ping,
    .send_goaway = s_connection_send_goaway,
    .get_sent_goaway = s_connection_get_sent_goaway,
    .get_received_goaway = s_connection_get_received_goaway,
    .get_local_settings = s_connection_get_local_settings,
    .get_remote_settings = s_connection_get_remote_settings,
};

/* Builds what client and server connections have in common. The two public constructors set the
   role pointers afterwards, so nothing here may depend on them. Missing options count as all
   zeros, which selects the defaults. On failure it cleans up and returns NULL with the error
   raised. */
static struct nvx_h2_connection *s_connection_new(
    struct nvx_allocator *alloc,
    bool stream_manual_window_management,
    size_t initial_window_size,
    const struct nvx_http2_connection_options *options,
    bool is_server) {
    struct nvx_http2_connection_options defaults = {0};
    if (!options) {
        options = &defaults;
    }
    struct nvx_h2_connection *connection = nvx_mem_calloc(alloc, 1, sizeof(*connection));
    if (!connection) {
        return NULL;
    }
    connection->base.vtable = &s_h2_connection_vtable;
    connection->base.channel_handler.vtable = &s_h2_connection_vtable.channel_handler_vtable;
    connection->base.channel_handler.alloc = alloc;
    connection->base.channel_handler.impl = connection;
    connection->base.alloc = alloc;
    connection->base.http_version = NVX_HTTP_VERSION_2;
    /* The first id this side will open: odd for clients, even for servers. */
    connection->base.next_stream_id = is_server ? 2 : 1;
    connection->base.stream_manual_window_management = stream_manual_window_management;
    connection->base.refcount = 1;
    connection->is_using_tls = true;
    connection->on_goaway_received = options->on_goaway_received;
    connection->on_remote_settings_changed = options->on_remote_settings_changed;
    nvx_channel_task_init(&connection->cross_thread_work_task, s_cross_thread_work_task, connection, "HTTP/2 cross-thread work");
    nvx_channel_task_init(&connection->outgoing_frames_task, s_outgoing_frames_task, connection, "HTTP/2 outgoing frames");
    connection->connection_manual_window_management = options->connection_manual_window_management;
    connection->connection_window_update_threshold = options->connection_window_update_threshold
                                                         ? options->connection_window_update_threshold
                                                         : s_default_connection_window_update_threshold;
    /* A threshold above the largest possible window would have no meaning, so it is cut to that. */
    connection->stream_window_update_threshold = nvx_min_size(options->stream_window_update_threshold, NVX_H2_WINDOW_UPDATE_MAX);

    /* These lists must be ready before the first jump to the error label, because
       s_connection_destroy walks the frame queue. */
    nvx_linked_list_init(&connection->thread_data.unacked_settings);
    nvx_linked_list_init(&connection->thread_data.unacked_pings);
    nvx_linked_list_init(&connection->thread_data.sending_streams);
    nvx_linked_list_init(&connection->thread_data.window_stalled_streams);
    nvx_linked_list_init(&connection->thread_data.write_waiting_streams);
    nvx_linked_list_init(&connection->thread_data.frame_queue);
    nvx_linked_list_init(&connection->synced_data.posted_streams);
    nvx_linked_list_init(&connection->synced_data.posted_frames);
    nvx_linked_list_init(&connection->synced_data.posted_settings);
    nvx_linked_list_init(&connection->synced_data.posted_pings);
    nvx_linked_list_init(&connection->synced_data.posted_goaways);
    /* Until SETTINGS are exchanged both sides go by the protocol's initial values. Our own table
       changes on acknowledgement, the peer's when its frame arrives. */
    memcpy(connection->thread_data.peer_settings, nvx_h2_settings_initial, sizeof(connection->thread_data.peer_settings));
    memcpy(connection->thread_data.local_settings, nvx_h2_settings_initial, sizeof(connection->thread_data.local_settings));
    memcpy(connection->synced_data.peer_settings, nvx_h2_settings_initial, sizeof(connection->synced_data.peer_settings));
    memcpy(connection->synced_data.local_settings, nvx_h2_settings_initial, sizeof(connection->synced_data.local_settings));
    /* The connection window HTTP/2 starts with. SETTINGS change only stream windows; this one is
       raised by WINDOW_UPDATE on stream 0. */
    connection->thread_data.send_window = 65535;
    connection->thread_data.receive_window = 65535;
    /* Starting from the largest id lets any first GOAWAY pass the rule that ids must not rise. The
       synced copies start with s_goaway_none instead, so the getters can tell that there has been
       none. */
    connection->thread_data.sent_goaway_last_id = NVX_H2_STREAM_ID_MAX;
    connection->thread_data.received_goaway_last_id = NVX_H2_STREAM_ID_MAX;
    connection->synced_data.sent_goaway_last_id = s_goaway_none;
    connection->synced_data.received_goaway_last_id = s_goaway_none;
    nvx_crt_statistics_http2_channel_init(&connection->thread_data.stats);
    connection->thread_data.stats.was_inactive = true;
    connection->synced_data.is_open = true;

    /* Handled apart from the other failures, because s_connection_destroy would clean up a mutex
       that was not set up. */
    if (nvx_mutex_init(&connection->synced_data.lock)) {
        int error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Mutex init error %d (%s).", error, nvx_error_name(error));
        nvx_mem_release(alloc, connection);
        nvx_raise_error(error);
        return NULL;
    }
    int error = 0;
    /* No destroy functions are given: the map does not release streams, s_stream_complete does. */
    if (nvx_hash_table_init(&connection->thread_data.active_streams, alloc, 8, nvx_hash_ptr, nvx_ptr_eq, NULL, NULL)) {
        error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Hashtable init error %d (%s).", error, nvx_error_name(error));
        goto error;
    }
    size_t cache_size = options->closed_stream_cache_size ? options->closed_stream_cache_size : s_default_closed_stream_cache_size;
    /* Ids are the keys and closing reasons the values, both stored directly as pointer values, so
       there is nothing to free. */
    connection->thread_data.closed_stream_ids = nvx_cache_new_fifo(alloc, nvx_hash_ptr, nvx_ptr_eq, NULL, NULL, cache_size);
    if (!connection->thread_data.closed_stream_ids) {
        error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "FIFO cache init error %d (%s).", error, nvx_error_name(error));
        goto error;
    }
    struct nvx_h2_decoder_params params = {
        .alloc = alloc,
        .vtable = &s_h2_decoder_vtable,
        .userdata = connection,
        .logging_id = connection,
        .is_server = is_server,
        .skip_connection_preface = false,
    };
    connection->decoder = nvx_h2_decoder_new(&params);
    if (!connection->decoder) {
        error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Decoder init error %d (%s)", error, nvx_error_name(error));
        goto error;
    }
    if (nvx_h2_frame_encoder_init(&connection->encoder, alloc, connection)) {
        error = nvx_last_error();
        CONNECTION_LOGF(ERROR, connection, "Encoder init error %d (%s)", error, nvx_error_name(error));
        goto error;
    }

    /* A setting is needed only when streams are managed by hand and the size differs from the
       65535 the peer assumes anyway. A size of 0 or 100000 is announced, 65535 is not. */
    bool add_window_setting = stream_manual_window_management && initial_window_size != 65535;
    if (add_window_setting && initial_window_size > NVX_H2_WINDOW_UPDATE_MAX) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "Initial window size %zu is larger than max %d", initial_window_size,
            (int)NVX_H2_WINDOW_UPDATE_MAX);
        error = NVX_ERROR_INVALID_ARGUMENT;
        goto error;
    }
    size_t count = options->initial_settings_count + (add_window_setting ? 1 : 0);
    struct nvx_h2_settings_request *record =
        s_settings_request_new(alloc, NULL, 0, options->on_initial_settings_completed, NULL);
    /* The settings can come from two sources, so the empty record is replaced by one with room for
       all of them, and they are filled in below. */
    if (count) {
        nvx_mem_release(alloc, record);
        record = nvx_mem_calloc(alloc, 1, sizeof(*record) + count * sizeof(struct nvx_http2_setting));
    }
    if (!record) {
        error = NVX_ERROR_OOM;
        goto error;
    }
    if (count) {
        record->settings = (struct nvx_http2_setting *)(record + 1);
        record->count = count;
        record->on_completed = options->on_initial_settings_completed;
        size_t next = 0;
        /* Placed first on purpose of order: settings apply in sequence, so an initial window size
           among the user's own settings comes later and wins. */
        if (add_window_setting) {
            record->settings[next++] =
                (struct nvx_http2_setting){NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, (uint32_t)initial_window_size};
        }
        if (options->initial_settings_count) {
            memcpy(
                &record->settings[next], options->initial_settings,
                options->initial_settings_count * sizeof(struct nvx_http2_setting));
        }
    }
    /* Kept until s_handler_installed sends these settings, as there is no channel yet. */
    connection->thread_data.initial_settings_record = record;
    return connection;

error:
    /* The error was saved in a local variable, because cleaning up could replace the last error.
       It is raised again afterwards. */
    s_connection_destroy(connection);
    nvx_raise_error(error);
    return NULL;
}

/* A server_data that is not NULL marks the connection as a server: it decides in routing whose ids
   are odd, and HEADERS are refused because of it. */
struct nvx_http_connection *nvx_http_connection_new_http2_server(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http2_connection_options *http2_options) {
    struct nvx_h2_connection *connection =
        s_connection_new(allocator, manual_window_management, initial_window_size, http2_options, true);
    if (!connection) {
        return NULL;
    }
    connection->base.server_data = &connection->base.client_or_server_data.server;
    return &connection->base;
}

/* Setting client_data is what makes s_handler_installed send the connection preface. */
struct nvx_http_connection *nvx_http_connection_new_http2_client(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http2_connection_options *http2_options) {
    struct nvx_h2_connection *connection =
        s_connection_new(allocator, manual_window_management, initial_window_size, http2_options, false);
    if (!connection) {
        return NULL;
    }
    connection->base.client_data = &connection->base.client_or_server_data.client;
    return &connection->base;
}

/* Connections start out marked as using TLS, so one without it has to be marked by this call. The
   version is checked first because the cast is valid only for HTTP/2 connections. */
void nvx_h2_connection_set_using_tls(struct nvx_http_connection *connection, bool is_using_tls) {
    NVX_PRECONDITION(connection->http_version == NVX_HTTP_VERSION_2);
    ((struct nvx_h2_connection *)connection)->is_using_tls = is_using_tls;
}
