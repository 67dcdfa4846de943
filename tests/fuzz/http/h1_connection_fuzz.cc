/*
 * HTTP/1.1 client and server connections over an in-process channel: the input is split into response bytes
 * for a client with a few requests in flight and request bytes for a server whose handler answers each one.
 * Tasks run on this thread in order. Every stream that was activated must complete exactly once, whatever the
 * bytes, and the connections must come down and be freed.
 */

#include "fuzz_support.h"

#include <nvx/common/allocator.h>
#include <nvx/http/connection.h>
#include <nvx/http/private/connection_impl.h>
#include <nvx/http/private/connection_monitor.h>
#include <nvx/http/private/proxy_impl.h>
#include <nvx/http/server.h>
#include <nvx/io/channel.h>
#include <nvx/io/stream.h>

#include <cstring>
#include <deque>
#include <vector>

/* ---- the I/O library's set-up, which brings its own channel and TLS: nothing to set up here ---- */

extern "C" {
int nvx_io_library_init(struct nvx_allocator *) {
    return 0;
}
void nvx_io_library_clean_up(void) {}
bool nvx_io_error_code_is_retryable(int) {
    return false;
}
}

/* ---- the channel, event loop and bootstrap pieces the connection code calls ---- */

struct nvx_channel {
    // One queue entry. Either channel_task or task is set; with both null it is the shutdown step.
    struct Step {
        nvx_channel_task *channel_task;
        nvx_task *task;
    };
    // First in, first out, whatever delay a task was scheduled with.
    std::deque<Step> steps;
    // Stands for the socket's end of the channel. It is part of the channel, has no handler, and
    // is never freed on its own.
    nvx_channel_slot socket_slot{};
    nvx_channel_slot *http_slot = nullptr;
    // The starting hold is the channel's own. FreeChannel expects the count to be back at exactly
    // 1.
    int holds = 1;
    bool shutdown_requested = false;
    int shutdown_error = 0;
    // Set when the handler finishes its write shutdown. From then on, sending a message fails.
    bool write_shut = false;
    // Moves on by 1000 at each reading, so two readings never give the same time and runs are
    // repeatable.
    uint64_t clock = 1;
};

namespace {
nvx_channel *g_channel = nullptr; /* the channel tasks of the current run belong to */
// The loop is only an address to pass around. Nothing here looks behind it, and its tasks go to
// g_channel.
struct nvx_event_loop *FakeLoop() {
    static int loop;
    return reinterpret_cast<struct nvx_event_loop *>(&loop);
}

// The message and its data are one zeroed block, with the bytes right after the struct, so a
// single release frees both. The buffer starts empty with a capacity of size, and on_completion is
// null unless the sender sets it.
nvx_io_message *NewMessage(size_t size) {
    auto *message = static_cast<nvx_io_message *>(nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(nvx_io_message) + size));
    message->allocator = nvx_default_allocator();
    message->message_data = nvx_byte_buf_from_empty_array(reinterpret_cast<uint8_t *>(message + 1), size);
    message->owning_channel = g_channel;
    return message;
}

// Carries a sent message until its completion step runs. The task is a member, so the whole struct
// must stay allocated until then.
struct WriteDone {
    nvx_channel_task task;
    nvx_io_message *message;
};
}  // namespace

extern "C" {
size_t g_nvx_channel_max_fragment_size = 16384;

void nvx_channel_task_init(nvx_channel_task *channel_task, nvx_channel_task_fn *task_fn, void *arg, const char *type_tag) {
    memset(channel_task, 0, sizeof(*channel_task));
    channel_task->task_fn = task_fn;
    channel_task->arg = arg;
    channel_task->type_tag = type_tag;
}
void nvx_channel_schedule_task_now(nvx_channel *channel, nvx_channel_task *task) {
    channel->steps.push_back({task, nullptr});
}
// Same as the plain version: there is one thread, so the queue already keeps the order.
void nvx_channel_schedule_task_now_serialized(nvx_channel *channel, nvx_channel_task *task) {
    channel->steps.push_back({task, nullptr});
}
// The requested time is ignored. A delayed task runs when its turn in the queue comes, so timers
// fire without waiting.
void nvx_channel_schedule_task_future(nvx_channel *channel, nvx_channel_task *task, uint64_t) {
    channel->steps.push_back({task, nullptr});
}
// The loop argument says nothing about the channel, so the task goes to the current run's channel.
// This is why only one channel may be live at a time.
void nvx_event_loop_schedule_task_now(struct nvx_event_loop *, nvx_task *task) {
    g_channel->steps.push_back({nullptr, task});
}
void nvx_event_loop_schedule_task_future(struct nvx_event_loop *, nvx_task *task, uint64_t) {
    g_channel->steps.push_back({nullptr, task});
}
// Runs the task at once with the canceled status instead of leaving it queued. A task that is not
// in the queue is left alone, and channel tasks never match because their entries hold a null
// task.
void nvx_event_loop_cancel_task(struct nvx_event_loop *, nvx_task *task) {
    for (auto it = g_channel->steps.begin(); it != g_channel->steps.end(); ++it) {
        if (it->task == task) {
            // Erased before the callback, which may queue more steps and so invalidate the
            // iterator. After the erase only the task pointer is used.
            g_channel->steps.erase(it);
            task->fn(task, task->arg, NVX_TASK_STATUS_CANCELED);
            return;
        }
    }
}
struct nvx_event_loop *nvx_channel_get_event_loop(nvx_channel *) {
    return FakeLoop();
}
bool nvx_channel_thread_is_callers_thread(nvx_channel *) {
    return true;
}
int nvx_channel_current_clock_time(nvx_channel *channel, uint64_t *time_nanos) {
    *time_nanos = channel->clock += 1000;
    return 0;
}
void nvx_channel_acquire_hold(nvx_channel *channel) {
    channel->holds++;
}
// One release too many traps here, at the call that made it; a missing release shows up later in
// FreeChannel.
void nvx_channel_release_hold(nvx_channel *channel) {
    if (--channel->holds < 0) __builtin_trap();
}
// Only the first call counts, and its error code is the one the handler is given. The work is
// queued rather than done here, so a handler that asks for shutdown from inside its own callback
// is not entered again.
int nvx_channel_shutdown(nvx_channel *channel, int error_code) {
    if (!channel->shutdown_requested) {
        channel->shutdown_requested = true;
        channel->shutdown_error = error_code;
        channel->steps.push_back({nullptr, nullptr}); /* the shutdown step */
    }
    return 0;
}
nvx_channel_slot *nvx_channel_slot_new(nvx_channel *channel) {
    auto *slot = static_cast<nvx_channel_slot *>(nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(nvx_channel_slot)));
    slot->alloc = nvx_default_allocator();
    slot->channel = channel;
    return slot;
}
nvx_channel_slot *nvx_channel_get_first_slot(nvx_channel *channel) {
    return &channel->socket_slot;
}
// The HTTP handler's slot is the only one ever added, so the end of the channel is always directly
// to the right of the socket slot.
int nvx_channel_slot_insert_end(nvx_channel *channel, nvx_channel_slot *to_add) {
    channel->socket_slot.adj_right = to_add;
    to_add->adj_left = &channel->socket_slot;
    channel->http_slot = to_add;
    return 0;
}
// Unlinks and frees the slot but leaves its handler alone. A caller that still needs the handler
// must take the pointer out first, as FreeChannel does.
int nvx_channel_slot_remove(nvx_channel_slot *slot) {
    if (slot->channel->http_slot == slot) {
        slot->channel->http_slot = nullptr;
        slot->channel->socket_slot.adj_right = nullptr;
    }
    nvx_mem_release(slot->alloc, slot);
    return 0;
}
int nvx_channel_slot_set_handler(nvx_channel_slot *slot, nvx_channel_handler *handler) {
    slot->handler = handler;
    handler->slot = slot;
    return 0;
}
void nvx_channel_handler_destroy(nvx_channel_handler *handler) {
    handler->vtable->destroy(handler);
}
// On failure the message is not released, so it stays the sender's. On success it belongs to the
// WriteDone, and completion comes from a later step, never from within this call.
int nvx_channel_slot_send_message(nvx_channel_slot *slot, nvx_io_message *message, enum nvx_channel_direction dir) {
    if (dir == NVX_CHANNEL_DIR_READ || slot->channel->write_shut) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    // Reads everything the connection wants to send, so output that points at bad memory is caught
    // as well.
    http_fuzz::Touch(message->message_data.buffer, message->message_data.len);
    auto *done = static_cast<WriteDone *>(nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(WriteDone)));
    done->message = message;
    nvx_channel_task_init(
        &done->task,
        [](nvx_channel_task *task, void *arg, enum nvx_task_status) {
            auto *self = static_cast<WriteDone *>(arg);
            (void)task;
            nvx_io_message *m = self->message;
            // The callback gets the message, so it must run before the release. The task lives
            // inside self, which is therefore freed last.
            if (m->on_completion) m->on_completion(m->owning_channel, m, 0, m->user_data);
            nvx_mem_release(m->allocator, m);
            nvx_mem_release(nvx_default_allocator(), self);
        },
        done, "fuzz_write_done");
    slot->channel->steps.push_back({&done->task, nullptr});
    return 0;
}
int nvx_channel_slot_increment_read_window(nvx_channel_slot *slot, size_t window) {
    // The value is kept on the slot, but Feed does not consult it: bytes keep coming whatever
    // window the connection has offered.
    slot->window_size = window;
    return 0;
}
// Takes the shutdown through both directions. RunSteps starts the read side; when the handler
// reports that done, its write side is shut from here; when that is reported too, write_shut is
// set. The handler may report the write side later, from another step, and the channel counts as
// down only then.
int nvx_channel_slot_on_handler_shutdown_complete(nvx_channel_slot *slot, enum nvx_channel_direction dir, int err_code, bool now) {
    if (dir == NVX_CHANNEL_DIR_READ) {
        slot->handler->vtable->shutdown(slot->handler, slot, NVX_CHANNEL_DIR_WRITE, err_code, now);
    } else {
        slot->channel->write_shut = true;
    }
    return 0;
}
size_t nvx_channel_slot_downstream_read_window(nvx_channel_slot *) {
    // No limit from downstream, so reads are never held back for a neighbour's sake.
    return SIZE_MAX;
}
nvx_io_message *nvx_channel_slot_acquire_max_message_for_write(nvx_channel_slot *) {
    return NewMessage(g_nvx_channel_max_fragment_size);
}
nvx_io_message *nvx_channel_acquire_message_from_pool(nvx_channel *, enum nvx_io_message_type, size_t size_hint) {
    return NewMessage(size_hint);
}
nvx_byte_buf nvx_tls_handler_protocol(nvx_channel_handler *) {
    nvx_byte_buf empty{};
    return empty;
}
const struct nvx_socket *nvx_socket_handler_get_socket(const nvx_channel_handler *) {
    return nullptr;
}
int nvx_socket_set_options(struct nvx_socket *, const struct nvx_socket_options *) {
    return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
}
int nvx_client_bootstrap_new_socket_channel(struct nvx_socket_channel_bootstrap_options *) {
    return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
}
/* Connects (direct or through a proxy) and monitoring never happen over the in-process channel. */
int nvx_http_client_connect_via_proxy(const struct nvx_http_client_connection_options *) {
    return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
}
struct nvx_crt_statistics_handler *nvx_crt_statistics_handler_new_http_connection_monitor(
    struct nvx_allocator *, const struct nvx_http_connection_monitoring_options *) {
    nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    return nullptr;
}
int nvx_channel_set_statistics_handler(nvx_channel *, struct nvx_crt_statistics_handler *) {
    return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
}
}

namespace {

// Runs until the queue is empty, including the steps that steps add, so on return the connection
// has nothing left to do until new bytes or a user call arrive.
void RunSteps(nvx_channel *channel) {
    size_t budget = 1000000;
    while (!channel->steps.empty()) {
        if (--budget == 0) __builtin_trap(); /* work that never ends would hang a connection's loop */
        // Copied and taken off the queue before it runs, because the callback may add or cancel
        // steps, or free its own task as the write completion does.
        nvx_channel::Step step = channel->steps.front();
        channel->steps.pop_front();
        if (step.channel_task) {
            step.channel_task->task_fn(step.channel_task, step.channel_task->arg, NVX_TASK_STATUS_RUN_READY);
        } else if (step.task) {
            step.task->fn(step.task, step.task->arg, NVX_TASK_STATUS_RUN_READY);
        } else if (channel->http_slot) {
            // Both pointers null means shutdown. It starts with the read side;
            // nvx_channel_slot_on_handler_shutdown_complete leads on to the write side.
            nvx_channel_handler *handler = channel->http_slot->handler;
            handler->vtable->shutdown(handler, channel->http_slot, NVX_CHANNEL_DIR_READ, channel->shutdown_error, false);
        }
    }
}

/* Feeds bytes in pieces as the socket would; a refused message ends the channel as the socket handler does. */
void Feed(nvx_channel *channel, const std::vector<uint8_t> &bytes, uint32_t seed, bool whole, nvx_http_stream **streams,
          size_t stream_count, bool manual) {
    http_fuzz::Splitter splitter(seed);
    size_t at = 0;
    while (at < bytes.size() && !channel->shutdown_requested) {
        // The splitter gives 1 to 64 bytes at a time, never more than remain, so each round makes
        // progress. With whole set, the first round takes everything.
        size_t piece = whole ? bytes.size() - at : splitter.Next(bytes.size() - at);
        nvx_io_message *message = NewMessage(piece);
        nvx_byte_buf_write(&message->message_data, bytes.data() + at, piece);
        nvx_channel_handler *handler = channel->http_slot->handler;
        // A handler that accepts the message owns it from here on. One that refuses leaves it to
        // this function, which releases it and asks for shutdown. RunSteps below carries that out
        // in the same round, and the loop condition then ends the feeding.
        if (handler->vtable->process_read_message(handler, channel->http_slot, message)) {
            nvx_mem_release(message->allocator, message);
            nvx_channel_shutdown(channel, nvx_last_error_or_unknown_error());
        }
        at += piece;
        // With manual windows each stream gets 64 more bytes per piece, so bodies can run into a
        // closed window and go on after it opens. Entries are null where a request could not be
        // made.
        for (size_t i = 0; manual && i < stream_count; ++i) {
            if (streams[i]) nvx_http_stream_update_window(streams[i], 64);
        }
        RunSteps(channel);
    }
}

// What one client request saw: whether activation succeeded and how often on_complete ran.
// FuzzClient compares the two once the channel is down.
struct Completion {
    int calls = 0;
    bool activated = false;
};

nvx_channel *NewChannel() {
    auto *channel = new nvx_channel();
    channel->socket_slot.channel = channel;
    // Must be set before a connection is made, since new messages and event-loop tasks take their
    // channel from here.
    g_channel = channel;
    return channel;
}

/* The peer closes; the user gives its references back; the channel frees the handler once nothing holds it. */
void EndChannel(nvx_channel *channel) {
    // Does nothing new if a refused message already shut the channel down; the first error stays.
    nvx_channel_shutdown(channel, NVX_IO_SOCKET_CLOSED);
    RunSteps(channel);
}

// Call this after EndChannel and after the user's references are released. The steps those
// releases queued run first, and only then are the holds checked.
void FreeChannel(nvx_channel *channel) {
    RunSteps(channel);
    if (!channel->write_shut || channel->holds != 1) __builtin_trap(); /* a connection left holding the channel */
    if (channel->http_slot) {
        // The handler pointer is read before the slot is removed, because removal frees the slot.
        // The handler goes last, and the channel after it.
        nvx_channel_handler *handler = channel->http_slot->handler;
        nvx_channel_slot_remove(channel->http_slot);
        handler->vtable->destroy(handler);
    }
    delete channel;
}

const char *const kMethods[] = {"GET", "HEAD", "CONNECT", "POST"};

// Sends one to four requests, feeds the bytes as responses, closes, and checks the completions. In
// flags, the low two bits give the count, bits 2 to 5 the methods, 0x40 manual windows and 0x80
// feeding in one piece.
void FuzzClient(uint8_t flags, uint32_t seed, const std::vector<uint8_t> &bytes) {
    nvx_channel *channel = NewChannel();
    bool manual = flags & 0x40;
    nvx_http_connection *connection = nvx_http_connection_new_channel_handler(
        nvx_default_allocator(), channel, false, false, manual, false, 16, nullptr, nullptr, nullptr, nullptr);
    if (!connection) __builtin_trap();
    size_t count = 1 + (flags & 3);
    nvx_http_stream *streams[4] = {};
    Completion completions[4];
    nvx_http_message *requests[4] = {};
    for (size_t i = 0; i < count; ++i) {
        requests[i] = nvx_http_message_new_request(nvx_default_allocator());
        // Each request reads two bits, from a shift of 2, 3 or 4, so neighbours overlap and the
        // fourth repeats the first. With flags 0x05 there are two requests: (5 >> 2) & 3 is 1,
        // HEAD, and (5 >> 3) & 3 is 0, GET.
        const char *method = kMethods[(flags >> (2 + i % 3)) & 3];
        nvx_http_message_set_request_method(requests[i], nvx_byte_cursor_from_c_str(method));
        // CONNECT names a host and port as its target; the other methods take a path.
        nvx_http_message_set_request_path(requests[i], nvx_byte_cursor_from_c_str(strcmp(method, "CONNECT") ? "/" : "h:443"));
        if (strcmp(method, "POST") == 0) {
            nvx_http_header te{nvx_byte_cursor_from_c_str("Transfer-Encoding"), nvx_byte_cursor_from_c_str("chunked"), {}};
            nvx_http_message_add_header(requests[i], te);
        }
        nvx_http_make_request_options options{};
        options.record_size = sizeof(options);
        options.request = requests[i];
        // Points into this function's stack, so no callback may come after it returns. Shutting
        // down and freeing the channel before the end sees to that.
        options.user_data = &completions[i];
        options.on_response_body = [](nvx_http_stream *, const nvx_byte_cursor *data, void *) {
            http_fuzz::Touch(data->ptr, data->len);
            return 0;
        };
        options.on_complete = [](nvx_http_stream *, int, void *user_data) {
            // A second completion traps on the spot; one that never came is found by the check
            // after EndChannel.
            if (++static_cast<Completion *>(user_data)->calls > 1) __builtin_trap();
        };
        streams[i] = nvx_http_connection_make_request(connection, &options);
        // Making or activating a request may fail without harm. Such a stream stays unmarked and
        // must then see no completion at all.
        if (streams[i] && nvx_http_stream_activate(streams[i]) == 0) {
            completions[i].activated = true;
            if (strcmp(method, "POST") == 0) {
                // An empty chunk ends a chunked body. Without it the POST would stay unfinished,
                // and the requests queued behind it would not be sent.
                nvx_http1_chunk_options last{};
                nvx_http1_stream_write_chunk(streams[i], &last);
            }
        }
    }
    // Lets the requests go out first, so that the response bytes meet requests already in flight.
    RunSteps(channel);
    Feed(channel, bytes, seed, flags & 0x80, streams, count, manual);
    /* A user who stops reading still gets every stream ended once the window opens or the peer goes. */
    for (size_t i = 0; manual && i < count; ++i) {
        if (streams[i]) nvx_http_stream_update_window(streams[i], SIZE_MAX);
    }
    RunSteps(channel);
    // Comes before the check, since streams still waiting for a response complete only when the
    // channel goes down.
    EndChannel(channel);
    for (size_t i = 0; i < count; ++i) {
        if (completions[i].calls != (completions[i].activated ? 1 : 0)) __builtin_trap();
        nvx_http_stream_release(streams[i]);
        nvx_http_message_release(requests[i]);
    }
    // The connection's reference goes after those of its streams and before FreeChannel, which
    // traps if the connection still holds the channel.
    nvx_http_connection_release(connection);
    FreeChannel(channel);
}

// What the server keeps for one request. It holds the references to the response and body until
// the channel is gone; both stay null if the request never arrived in full.
struct Served {
    nvx_http_message *response = nullptr;
    nvx_input_stream *body = nullptr;
    int calls = 0;
    bool close = false;
};

struct ServerState {
    // Pointers, so that each entry keeps its address as the vector grows; the streams hold that
    // address as user data.
    std::vector<Served *> served;
    bool close;
};

void FuzzServer(uint8_t flags, uint32_t seed, const std::vector<uint8_t> &bytes) {
    nvx_channel *channel = NewChannel();
    nvx_http_connection *connection = nvx_http_connection_new_channel_handler(
        nvx_default_allocator(), channel, true, false, false, false, 0, nullptr, nullptr, nullptr, nullptr);
    if (!connection) __builtin_trap();
    // The 0x20 bit is also the high method bit of the client's third request, so the two choices
    // move together.
    ServerState state{{}, (flags & 0x20) != 0};
    nvx_http_server_connection_options configure{};
    configure.record_size = sizeof(configure);
    configure.connection_user_data = &state;
    configure.on_incoming_request = [](nvx_http_connection *server_connection, void *user_data) -> nvx_http_stream * {
        auto *state = static_cast<ServerState *>(user_data);
        // Bounds the work of one input: after 64 requests the next is refused with an error and no
        // stream.
        if (state->served.size() >= 64) {
            nvx_raise_error(NVX_ERROR_INVALID_STATE);
            return nullptr;
        }
        auto *served = new Served();
        served->close = state->close;
        // Recorded before the stream is made, so every entry is counted in the final check for one
        // completion.
        state->served.push_back(served);
        nvx_http_request_handler_options options{};
        options.record_size = sizeof(options);
        options.server_connection = server_connection;
        options.user_data = served;
        options.on_request_body = [](nvx_http_stream *, const nvx_byte_cursor *data, void *) {
            http_fuzz::Touch(data->ptr, data->len);
            return 0;
        };
        // Answers as soon as the request is complete, with status 200 and the body "ok", whose two
        // bytes match the Content-Length. If the close bit is set, the response also tells the
        // client that the connection ends after it.
        options.on_request_done = [](nvx_http_stream *stream, void *user_data) {
            auto *served = static_cast<Served *>(user_data);
            served->response = nvx_http_message_new_response(nvx_default_allocator());
            nvx_http_message_set_response_status(served->response, 200);
            nvx_http_header length{nvx_byte_cursor_from_c_str("Content-Length"), nvx_byte_cursor_from_c_str("2"), {}};
            nvx_http_message_add_header(served->response, length);
            if (served->close) {
                nvx_http_header close{nvx_byte_cursor_from_c_str("Connection"), nvx_byte_cursor_from_c_str("close"), {}};
                nvx_http_message_add_header(served->response, close);
            }
            served->body = nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_c_str("ok"));
            nvx_http_message_set_body_stream(served->response, served->body);
            nvx_http_stream_send_response(stream, served->response);
            return 0;
        };
        options.on_complete = [](nvx_http_stream *stream, int, void *user_data) {
            if (++static_cast<Served *>(user_data)->calls > 1) __builtin_trap();
            // The handler's reference to the stream is given back here. Served keeps no stream
            // pointer, so nothing uses the stream afterwards.
            nvx_http_stream_release(stream);
        };
        return nvx_http_stream_new_server_request_handler(&options);
    };
    // Must come before any bytes are fed, as it supplies the callback that makes a stream for each
    // incoming request.
    if (nvx_http_connection_configure_server(connection, &configure)) __builtin_trap();
    // The server uses no manual windows and passes no streams, so the window updates in Feed are
    // skipped.
    Feed(channel, bytes, seed, flags & 0x80, nullptr, 0, false);
    EndChannel(channel);
    /* Each stream the handler made ended once; the user's references go back now. */
    for (Served *served : state.served) {
        // Only zero can fail here, as a second completion has already trapped in on_complete.
        if (served->calls != 1) __builtin_trap();
    }
    nvx_http_connection_release(connection);
    RunSteps(channel);
    FreeChannel(channel);
    // Released after the channel, when no queued step is left that could still read a response or
    // its body.
    for (Served *served : state.served) {
        nvx_http_message_release(served->response);
        nvx_input_stream_release(served->body);
        delete served;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        nvx_http_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 3) {
        return 0;
    }
    uint8_t flags = data[0];
    uint32_t seed = data[1];
    // Shares the bytes after the three leading ones in proportion to data[2]: 0 gives all to the
    // server, 255 all to the client. With size 103 and data[2] at 51, 100 * 51 / 255 is 20, so the
    // client gets 20 bytes and the server 80.
    size_t client_share = (size - 3) * data[2] / 255;
    std::vector<uint8_t> client_bytes(data + 3, data + 3 + client_share);
    std::vector<uint8_t> server_bytes(data + 3 + client_share, data + size);
    // One after the other, since both use g_channel. The client's channel is freed before the
    // server's is made.
    FuzzClient(flags, seed, client_bytes);
    FuzzServer(flags, seed, server_bytes);
    return 0;
}
