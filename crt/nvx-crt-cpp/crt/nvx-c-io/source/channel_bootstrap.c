/*
 * Opens client connections and server listeners on sockets and turns each connected socket into a
 * channel. On the client side a name is resolved, one connection attempt is scheduled per address,
 * and the first to connect gets a channel; local and vsock endpoints skip the resolving. A channel
 * is then stacked in a fixed order: socket handler, optional L4 proxy, optional TLS, optional ALPN
 * handler. Reference-counted argument records tie the callbacks together and are freed once
 * sockets and pending callbacks have let go. A failure during channel set-up goes through channel
 * shutdown, whose handler reports it to the user.
 */
#include <nvx/io/channel_bootstrap.h>

#include <nvx/common/assert.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/io/l4_proxy.h>
#include <nvx/io/socket_channel_handler.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

/* ---- Client bootstrap ---- */

static void s_client_bootstrap_destroy_impl(void *object) {
    struct nvx_client_bootstrap *bootstrap = object;
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: bootstrap destroying", (void *)bootstrap);
    /* The callback and its data are copied out because the bootstrap's memory is released before
       the callback runs. The user is thus told when this object no longer exists, and the callback
       gets no bootstrap pointer. */
    nvx_client_bootstrap_shutdown_complete_fn *on_shutdown_complete = bootstrap->on_shutdown_complete;
    void *user_data = bootstrap->user_data;
    nvx_event_loop_group_release(bootstrap->event_loop_group);
    nvx_host_resolver_release(bootstrap->host_resolver);
    nvx_mem_release(bootstrap->allocator, bootstrap);
    if (on_shutdown_complete) {
        on_shutdown_complete(user_data);
    }
}

/* Takes its own references to the event-loop group and the host resolver, both of which are
   mandatory, and gives them back in s_client_bootstrap_destroy_impl. A null result means the
   allocation failed, and in that case no reference was taken and the shutdown callback will not
   run. */
struct nvx_client_bootstrap *nvx_client_bootstrap_new(
    struct nvx_allocator *allocator,
    const struct nvx_client_bootstrap_options *options) {
    NVX_FATAL_ASSERT(allocator != NULL && options != NULL);
    NVX_FATAL_ASSERT(options->event_loop_group != NULL && options->host_resolver != NULL);
    struct nvx_client_bootstrap *bootstrap = nvx_mem_calloc(allocator, 1, sizeof(*bootstrap));
    if (!bootstrap) {
        return NULL;
    }
    NVX_LOGF_INFO(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: Initializing client bootstrap with event-loop group %p",
        (void *)bootstrap,
        (void *)options->event_loop_group);
    bootstrap->allocator = allocator;
    bootstrap->event_loop_group = nvx_event_loop_group_acquire(options->event_loop_group);
    bootstrap->host_resolver = nvx_host_resolver_acquire(options->host_resolver);
    /* The resolution config is copied by value, so the caller's struct need not outlive this call.
       A null pointer selects the library's default, which is why later code can use the field
       without testing it. */
    bootstrap->host_resolver_config = options->host_resolution_config ? *options->host_resolution_config
                                                                       : nvx_host_resolver_init_default_resolution_config();
    bootstrap->on_shutdown_complete = options->on_shutdown_complete;
    bootstrap->user_data = options->user_data;
    nvx_ref_count_init(&bootstrap->ref_count, bootstrap, s_client_bootstrap_destroy_impl);
    return bootstrap;
}

struct nvx_client_bootstrap *nvx_client_bootstrap_acquire(struct nvx_client_bootstrap *bootstrap) {
    if (bootstrap) {
        NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: acquiring bootstrap reference", (void *)bootstrap);
        nvx_ref_count_acquire(&bootstrap->ref_count);
    }
    return bootstrap;
}

void nvx_client_bootstrap_release(struct nvx_client_bootstrap *bootstrap) {
    if (bootstrap) {
        NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: releasing bootstrap reference", (void *)bootstrap);
        nvx_ref_count_release(&bootstrap->ref_count);
    }
}

/* The pointer is read when a connection copies its TLS options, so a change here reaches
   connections started afterwards and leaves running ones as they are. There is no way to go back
   to no callback, since null is refused by the assertion. */
int nvx_client_bootstrap_set_alpn_callback(
    struct nvx_client_bootstrap *bootstrap,
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated) {
    NVX_FATAL_ASSERT(on_protocol_negotiated != NULL);
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Setting ALPN callback", (void *)bootstrap);
    bootstrap->on_protocol_negotiated = on_protocol_negotiated;
    return NVX_OP_SUCCESS;
}

/* What the TLS handler calls back into: the bootstrap's own functions, the caller's kept aside. */
struct tls_callbacks {
    /* A copy owned by this struct in the client and listener records, with its callbacks
       redirected. The per-connection copy on the server side is shallow and must not be cleaned
       up. */
    struct nvx_tls_connection_options options;
    /* Set once the options were copied successfully. The destroy functions test it to learn
       whether there are options to clean up, and the channel set-up tests it to decide whether a
       TLS handler is needed. */
    bool use_tls;
    /* Null means that no ALPN handler is put next to the TLS handler. */
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated;
    nvx_tls_on_negotiation_result_fn *user_on_negotiation_result;
    nvx_tls_on_data_read_fn *user_on_data_read;
    nvx_tls_on_error_fn *user_on_error;
    /* The caller's own data pointer. It has to be kept here because options.user_data is replaced
       by the address of this struct. */
    void *tls_user_data;
};

/* Forwards decrypted data to the caller with the caller's own data pointer put back, since the
   handler only knows the struct tls_callbacks address. */
static void s_tls_on_data_read(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_byte_buf *buffer,
    void *user_data) {
    struct tls_callbacks *tls = user_data;
    if (tls->user_on_data_read) {
        tls->user_on_data_read(handler, slot, buffer, tls->tls_user_data);
    }
}

static void s_tls_on_error(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int err,
    const char *message,
    void *user_data) {
    struct tls_callbacks *tls = user_data;
    if (tls->user_on_error) {
        tls->user_on_error(handler, slot, err, message, tls->tls_user_data);
    }
}

/* Copies the caller's TLS options and puts the bootstrap's callbacks (with tls as their data) in their place. */
static int s_tls_callbacks_init(
    struct tls_callbacks *tls,
    const struct nvx_tls_connection_options *from,
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated,
    nvx_tls_on_negotiation_result_fn *on_negotiation_result) {
    /* If the copy fails, use_tls keeps the false it got from the zeroed record, so destroying the
       record will not try to clean up options that were never filled in. */
    if (nvx_tls_connection_options_copy(&tls->options, from)) {
        return NVX_OP_ERR;
    }
    tls->use_tls = true;
    tls->on_protocol_negotiated = on_protocol_negotiated;
    /* The message is asked for when an ALPN handler is going to be installed. Without a callback
       the flag keeps whatever value the caller's options had. */
    if (on_protocol_negotiated) {
        tls->options.send_alpn_message = true;
    }
    tls->user_on_negotiation_result = from->on_negotiation_result;
    tls->user_on_data_read = from->on_data_read;
    tls->user_on_error = from->on_error;
    tls->tls_user_data = from->user_data;
    /* The negotiation result is always intercepted, because the bootstrap has to continue or abort
       its set-up on it. The data and error hooks below are installed only when the caller supplied
       one, so the handler still sees null for a hook nobody wants. */
    tls->options.on_negotiation_result = on_negotiation_result;
    tls->options.on_data_read = from->on_data_read ? s_tls_on_data_read : NULL;
    tls->options.on_error = from->on_error ? s_tls_on_error : NULL;
    /* From here the struct's address matters: the callbacks find their connection record by its
       position around tls. Whoever copies the struct must point user_data at the copy, as
       s_on_server_channel_on_setup_completed does. */
    tls->options.user_data = tls;
    return NVX_OP_SUCCESS;
}

/*
 * Puts the TLS handler at the channel's end and, with an ALPN callback, the ALPN handler right of it.
 * Server channels start reading so the client's hello is processed; client channels start the handshake.
 */
static int s_setup_tls(
    struct nvx_channel *channel,
    struct tls_callbacks *tls,
    void *alpn_user_data,
    const void *log_id,
    bool server) {
    /* Success means that the set-up was started, not that the handshake is done; the outcome
       arrives later in the negotiation result callback. On failure the channel may already contain
       new slots, so callers respond by shutting the channel down. */
    struct nvx_channel_slot *tls_slot = nvx_channel_slot_new(channel);
    if (!tls_slot) {
        return NVX_OP_ERR;
    }
    struct nvx_allocator *allocator = tls_slot->alloc;
    struct nvx_channel_handler *tls_handler = server ? nvx_tls_server_handler_new(allocator, &tls->options, tls_slot)
                                                     : nvx_tls_client_handler_new(allocator, &tls->options, tls_slot);
    if (!tls_handler) {
        /* The slot has not been linked into the channel yet, so its memory is released directly
           instead of being removed from the channel. */
        nvx_mem_release(allocator, tls_slot);
        return NVX_OP_ERR;
    }
    nvx_channel_slot_insert_end(channel, tls_slot);
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        server ? "id=%p: Setting up server TLS on channel %p with handler %p on slot %p"
               : "id=%p: Setting up client TLS on channel %p with handler %p on slot %p",
        log_id,
        (void *)channel,
        (void *)tls_handler,
        (void *)tls_slot);
    if (nvx_channel_slot_set_handler(tls_slot, tls_handler)) {
        return NVX_OP_ERR;
    }
    /* The ALPN handler gets the connection's user data, not the data pointer from the TLS options.
       The two may differ when the caller configured them separately. */
    if (tls->on_protocol_negotiated) {
        struct nvx_channel_slot *alpn_slot = nvx_channel_slot_new(channel);
        if (!alpn_slot) {
            return NVX_OP_ERR;
        }
        struct nvx_channel_handler *alpn_handler =
            nvx_tls_alpn_handler_new(allocator, tls->on_protocol_negotiated, alpn_user_data);
        if (!alpn_handler) {
            nvx_mem_release(allocator, alpn_slot);
            return NVX_OP_ERR;
        }
        NVX_LOGF_TRACE(
            NVX_LS_IO_CHANNEL_BOOTSTRAP,
            "id=%p: Setting up ALPN handler on channel %p with handler %p on slot %p",
            log_id,
            (void *)channel,
            (void *)alpn_handler,
            (void *)alpn_slot);
        nvx_channel_slot_insert_right(tls_slot, alpn_slot);
        if (nvx_channel_slot_set_handler(alpn_slot, alpn_handler)) {
            nvx_channel_slot_remove(alpn_slot);
            return NVX_OP_ERR;
        }
    }
    /* This step comes last because it sets the handshake in motion, and the ALPN handler has to be
       in place by the time a protocol has been negotiated. */
    if (server) {
        return nvx_channel_trigger_read(channel);
    }
    return nvx_tls_client_handler_start_negotiation(tls_handler);
}

/* Bytes the socket handler reads per loop tick, in fragments. Each read still goes into a pool message of at most
 * one fragment and stays bounded by the downstream window; reading several per tick saves a loop wake-up (and its
 * event wait) per fragment, which on a fast link costs more than the read itself. */
#define NVX_SOCKET_READ_FRAGMENTS_PER_TICK 4

/* Puts the socket handler into a first slot of the channel. */
static int s_setup_socket_handler(struct nvx_channel *channel, struct nvx_socket *socket, void *log_id) {
    /* Has to run before the proxy and TLS set-up, which append their slots to the end of the
       channel. Both channel set-up callbacks therefore call it first. */
    struct nvx_channel_slot *socket_slot = nvx_channel_slot_new(channel);
    if (!socket_slot) {
        return NVX_OP_ERR;
    }
    /* The last argument is the read limit per tick. With a fragment size of 16384 bytes, for
       example, it would be 16384 * 4 = 65536 bytes. */
    struct nvx_channel_handler *socket_handler = nvx_socket_handler_new(
        socket_slot->alloc, socket, socket_slot, g_nvx_channel_max_fragment_size * NVX_SOCKET_READ_FRAGMENTS_PER_TICK);
    if (!socket_handler) {
        /* The error is saved first, since removing the slot could overwrite the last error before
           the caller reads it. */
        int error = nvx_last_error();
        nvx_channel_slot_remove(socket_slot);
        return nvx_raise_error(error);
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: Setting up socket handler on channel %p with handler %p on slot %p.",
        log_id,
        (void *)channel,
        (void *)socket_handler,
        (void *)socket_slot);
    return nvx_channel_slot_set_handler(socket_slot, socket_handler);
}

/* Declared ahead because the two structs need each other: the task points to the args, while the
   args embed one whole task as a spare. */
struct client_connection_args;

/* Carries a set-up result over to the requested event loop. While it is pending it owns one
   reference to args and, when channel is set, a hold on the channel. */
struct setup_callback_task {
    struct nvx_task task;
    struct client_connection_args *args;
    int error_code;
    struct nvx_channel *channel;
};

/* Shared state of one client connection request, across all of its address attempts. The first
   reference belongs to the pending setup callback and is dropped right after that callback.
   Further ones belong to scheduled attempts, which pass theirs on to their socket, and to a setup
   task waiting on another loop. */
struct client_connection_args {
    struct nvx_allocator *allocator;
    struct nvx_client_bootstrap *bootstrap;
    nvx_client_bootstrap_on_channel_event_fn *creation_callback;
    nvx_client_bootstrap_on_channel_event_fn *setup_callback;
    nvx_client_bootstrap_on_channel_event_fn *shutdown_callback;
    /* The winning attempt's channel, null until one has been created. The code that releases
       losing sockets tests it to tell a surplus connection from a failure. */
    struct nvx_channel *channel;
    /* The winning socket. Losing sockets are never stored here; their release functions receive
       them as arguments. */
    struct nvx_socket *socket;
    /* Embedded by value, not pointed to, so that s_tls_client_on_negotiation_result can compute
       the enclosing args from its address. */
    struct tls_callbacks tls;
    struct nvx_socket_options outgoing_options;
    /* The final destination, used as the target given to the proxy. resolution_name is what gets
       looked up and connected to. For a request to port 443 through a proxy on port 1080,
       outgoing_port is 443 and resolution_port is 1080; without a proxy both pairs are equal. */
    struct nvx_string *host_name;
    uint32_t outgoing_port;
    struct nvx_string *resolution_name;
    uint32_t resolution_port;
    void *user_data;
    uint8_t addresses_count;
    /* Counts attempts that ended without giving a usable channel. The request as a whole fails
       when it reaches addresses_count. */
    uint8_t failed_count;
    /* Set by the first attempt that connects, and cleared again if no channel can be created for
       it, so that another address can still win. */
    bool connection_chosen;
    /* Tells the shutdown handler whether the user already has a set-up result. If not, the
       shutdown is reported as a failed set-up instead. */
    bool setup_called;
    bool enable_read_back_pressure;
    /* Null when the caller does not care. Otherwise it was checked to belong to the bootstrap's
       group, which stays alive through the reference held in bootstrap. */
    struct nvx_event_loop *requested_event_loop;
    struct nvx_l4_proxy_config *l4_proxy_config;
    struct nvx_ref_count ref_count;
    /* Moves the setup callback to the requested loop when no memory is left for a task of its own. */
    struct setup_callback_task spare_setup_task;
    /* Guards the single spare task, which must not be scheduled twice. */
    bool spare_setup_task_used;
};

/* Also runs for a record that was only partly filled, when nvx_client_bootstrap_new_socket_channel
   gives up early. The names and the proxy config may then still be null. The socket is not handled
   here, because its clean-up is what gives back the reference it carried. */
static void s_client_connection_args_destroy(void *object) {
    struct client_connection_args *args = object;
    NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL_BOOTSTRAP, "destroying client connection args, args=%p", (void *)args);
    nvx_client_bootstrap_release(args->bootstrap);
    nvx_string_destroy(args->host_name);
    nvx_string_destroy(args->resolution_name);
    if (args->tls.use_tls) {
        nvx_tls_connection_options_clean_up(&args->tls.options);
    }
    nvx_l4_proxy_config_release(args->l4_proxy_config);
    nvx_mem_release(args->allocator, args);
}

static struct client_connection_args *s_client_connection_args_acquire(struct client_connection_args *args) {
    NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL_BOOTSTRAP, "acquiring client connection args, args=%p", (void *)args);
    nvx_ref_count_acquire(&args->ref_count);
    return args;
}

static void s_client_connection_args_release(struct client_connection_args *args) {
    NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL_BOOTSTRAP, "releasing client connection args, args=%p", (void *)args);
    nvx_ref_count_release(&args->ref_count);
}

/* Delivers the set-up result on the current thread and gives up the reference created with args.
   That reference exists once, which is why a second call is a fatal error. Unless the caller holds
   another reference, args must not be touched afterwards. */
static void s_connection_args_setup_callback_now(struct client_connection_args *args, int error_code, struct nvx_channel *channel) {
    NVX_FATAL_ASSERT(!args->requested_event_loop || nvx_event_loop_thread_is_callers_thread(args->requested_event_loop));
    NVX_FATAL_ASSERT(!args->setup_called);
    args->setup_callback(args->bootstrap, error_code, channel, args->user_data);
    args->setup_called = true;
    if (error_code) {
        /* A failed set-up is the only report the caller gets. */
        args->shutdown_callback = NULL;
    }
    s_client_connection_args_release(args);
}

/* Second half of the hand-over started in s_connection_args_setup_callback. The user's callback
   runs for a run-ready status, while the channel hold and the task's reference are given back for
   any status. */
static void s_setup_callback_task_fn(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct setup_callback_task *data = arg;
    struct client_connection_args *args = data->args;
    if (status == NVX_TASK_STATUS_RUN_READY) {
        s_connection_args_setup_callback_now(args, data->error_code, data->channel);
    }
    /* Released after the callback, so the channel pointer stays valid while the user works with
       it. */
    if (data->channel) {
        nvx_channel_release_hold(data->channel);
    }
    /* The release below may free args, and the spare task with it. */
    struct nvx_allocator *allocator = args->allocator;
    /* Worked out before the release, because the comparison needs the address inside args. The
       spare task is part of args and goes away with it, so only a separately allocated task is
       freed here. */
    bool spare = data == &args->spare_setup_task;
    s_client_connection_args_release(args);
    if (!spare) {
        nvx_mem_release(allocator, data);
    }
}

/* The setup callback runs on the requested loop when there is one. */
static void s_connection_args_setup_callback(struct client_connection_args *args, int error_code, struct nvx_channel *channel) {
    /* Turns success without a channel into an error. This can arise when the last counted attempt
       was a surplus socket released with code 0 and no channel exists; the user would otherwise be
       told of a success with nothing to use. */
    if (error_code == 0 && channel == NULL) {
        error_code = NVX_ERROR_UNKNOWN;
    }
    /* Without a requested loop the current thread will do. When the caller is already on the
       requested loop, the callback runs at once and no task is needed. */
    if (!args->requested_event_loop || nvx_event_loop_thread_is_callers_thread(args->requested_event_loop)) {
        s_connection_args_setup_callback_now(args, error_code, channel);
        return;
    }
    struct setup_callback_task *data = nvx_mem_calloc(args->allocator, 1, sizeof(*data));
    if (!data) {
        /* The callback must still come, exactly once, on its loop. */
        NVX_FATAL_ASSERT(!args->spare_setup_task_used);
        args->spare_setup_task_used = true;
        data = &args->spare_setup_task;
    }
    /* The task needs a reference of its own: s_connection_args_setup_callback_now drops the
       original one, and the task function still reads args after that. */
    data->args = s_client_connection_args_acquire(args);
    data->error_code = error_code;
    data->channel = channel;
    /* Between now and the task's run the channel could shut down and be destroyed. The hold keeps
       its memory valid until the callback has seen it. */
    if (channel) {
        nvx_channel_acquire_hold(channel);
    }
    nvx_task_init(&data->task, s_setup_callback_task_fn, data, "safe connection args setup callback");
    nvx_event_loop_schedule_task_now(args->requested_event_loop, &data->task);
}

/* Ends the client's TLS set-up. The caller's own hook hears the result first. A failure only
   starts a channel shutdown; because setup_called is still false, s_on_client_channel_on_shutdown
   then passes the error to the setup callback with a null channel. */
static void s_tls_client_on_negotiation_result(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int error_code,
    void *user_data) {
    struct tls_callbacks *tls = user_data;
    struct client_connection_args *args = NVX_CONTAINER_OF(tls, struct client_connection_args, tls);
    if (tls->user_on_negotiation_result) {
        tls->user_on_negotiation_result(handler, slot, error_code, tls->tls_user_data);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: tls negotiation result %d on channel %p",
        (void *)args->bootstrap,
        error_code,
        (void *)slot->channel);
    if (error_code) {
        nvx_channel_shutdown(slot->channel, error_code);
        return;
    }
    s_connection_args_setup_callback(args, 0, args->channel);
}

/* Continues the set-up where the proxy negotiation left it. Without TLS the channel is now ready
   for the user; with TLS the handshake starts here, so it runs through the proxy connection with
   the destination and not with the proxy. */
static void s_on_l4_proxy_setup_completed(struct nvx_channel *channel, int error_code, void *user_data) {
    struct client_connection_args *args = user_data;
    if (error_code == 0) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: channel %p l4 proxy setup succeeded", (void *)args->bootstrap, (void *)channel);
        if (!args->tls.use_tls) {
            s_connection_args_setup_callback(args, 0, channel);
            return;
        }
        /* Success only means that the handshake has begun. s_tls_client_on_negotiation_result
           reports the end of it, so nothing may be reported here. */
        if (s_setup_tls(channel, &args->tls, args->user_data, args->bootstrap, false) == NVX_OP_SUCCESS) {
            return;
        }
        error_code = nvx_last_error_or_unknown_error();
    }
    /* Reached both when the proxy refused and when the TLS handler could not be set up. The
       shutdown started below reports the error to the user. */
    NVX_LOGF_ERROR(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: l4 proxy setup failed with error %d.", (void *)args->bootstrap, error_code);
    nvx_channel_shutdown(channel, error_code);
}

/* Adds the proxy handler and starts its negotiation. Success means started; the result comes
   through s_on_l4_proxy_setup_completed, and the TLS set-up waits for it. */
static int s_setup_l4_proxy(struct client_connection_args *args, struct nvx_channel *channel) {
    struct nvx_channel_slot *proxy_slot = nvx_channel_slot_new(channel);
    if (!proxy_slot) {
        return NVX_OP_ERR;
    }
    /* The proxy is told the original host and port. The socket itself is connected to
       resolution_name and resolution_port, which hold the proxy's address here. */
    struct nvx_l4_proxy_handler_options proxy_options = {
        .destination_host = nvx_byte_cursor_from_string(args->host_name),
        .destination_port = args->outgoing_port,
        .on_setup_completed = s_on_l4_proxy_setup_completed,
        .user_data = args,
    };
    /* Appending puts the proxy right after the socket handler. TLS is appended later and so ends
       up on the far side of the proxy. */
    nvx_channel_slot_insert_end(channel, proxy_slot);
    struct nvx_l4_proxy_channel_handler *proxy = nvx_l4_proxy_config_new_channel_handler(args->l4_proxy_config, &proxy_options);
    if (!proxy) {
        int error = nvx_last_error_or_unknown_error();
        nvx_channel_slot_remove(proxy_slot);
        return nvx_raise_error(error);
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: Setting up socks5 proxy negotiation on channel %p with handler %p on slot %p",
        (void *)args->bootstrap,
        (void *)channel,
        (void *)&proxy->handler,
        (void *)proxy_slot);
    if (nvx_channel_slot_set_handler(proxy_slot, &proxy->handler)) {
        /* Saved before the clean-up calls below, which could replace the last error that the
           caller is going to read. */
        int error = nvx_last_error_or_unknown_error();
        nvx_channel_slot_remove(proxy_slot);
        nvx_channel_handler_destroy(&proxy->handler);
        return nvx_raise_error(error);
    }
    nvx_l4_proxy_channel_handler_start_negotiation(proxy);
    return NVX_OP_SUCCESS;
}

/* Runs when the new channel is ready for handlers, and adds them from the socket outwards. It
   leaves in one of three ways: waiting for the proxy, waiting for the TLS handshake, or reporting
   success at once for a plain connection. All failures meet at the error label. */
static void s_on_client_channel_on_setup_completed(struct nvx_channel *channel, int error_code, void *user_data) {
    struct client_connection_args *args = user_data;
    int err = error_code;
    if (err) {
        goto error;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: channel %p setup succeeded: bootstrapping.",
        (void *)args->bootstrap,
        (void *)channel);
    if (s_setup_socket_handler(channel, args->socket, args->bootstrap)) {
        err = nvx_last_error_or_unknown_error();
        goto error;
    }
    /* With a proxy the function stops here even if TLS is wanted, because the handshake cannot
       start until the proxy has connected to the destination. */
    if (args->l4_proxy_config) {
        if (s_setup_l4_proxy(args, channel)) {
            err = nvx_last_error_or_unknown_error();
            goto error;
        }
        return;
    }
    if (!args->tls.use_tls) {
        s_connection_args_setup_callback(args, 0, channel);
        return;
    }
    if (s_setup_tls(channel, &args->tls, args->user_data, args->bootstrap, false) == NVX_OP_SUCCESS) {
        return;
    }
    err = nvx_last_error_or_unknown_error();

error:
    NVX_LOGF_ERROR(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: channel %p setup failed with error %d.",
        (void *)args->bootstrap,
        (void *)channel,
        err);
    /* The user is not called from here. The shutdown leads to s_on_client_channel_on_shutdown,
       which sees that no set-up was reported and delivers err. */
    nvx_channel_shutdown(channel, err);
}

/* Drops the reference that travelled with the socket from the connection attempt to the end of its
   clean-up. */
static void s_on_client_channel_socket_cleaned_up(void *user_data) {
    s_client_connection_args_release(user_data);
}

static void s_on_client_channel_on_shutdown(struct nvx_channel *channel, int error_code, void *user_data) {
    struct client_connection_args *args = user_data;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: channel %p shutdown with error %d.",
        (void *)args->bootstrap,
        (void *)channel,
        error_code);
    /* A shutdown before the set-up was reported is the failure of that set-up. An error code of 0
       is replaced, since a failed set-up must not look like a success. Once set-up has been
       reported, the shutdown callback gets the code as it is, including 0 for an orderly close. */
    if (args->setup_called) {
        if (args->shutdown_callback) {
            args->shutdown_callback(args->bootstrap, error_code, channel, args->user_data);
        }
    } else {
        s_connection_args_setup_callback(args, error_code ? error_code : NVX_ERROR_UNKNOWN, NULL);
    }
    /* Both values are copied out because the clean-up callback may drop the last reference and
       free args, while the socket's memory is still to be released after it. */
    struct nvx_allocator *allocator = args->allocator;
    struct nvx_socket *socket = args->socket;
    args->socket = NULL;
    /* The channel goes first, since its socket handler was built on the socket that is cleaned up
       next. */
    nvx_channel_destroy(channel);
    nvx_socket_set_cleanup_complete_callback(socket, s_on_client_channel_socket_cleaned_up, args);
    nvx_socket_clean_up(socket);
    nvx_mem_release(allocator, socket);
}

/* ---- Connection attempts ---- */

struct socket_release_data {
    /* Takes over the reference the attempt already held, so no new one is acquired for this
       record. */
    struct client_connection_args *args;
    int error_code;
};

/* Reports a failure to the user once no address is left. With three addresses, the first two
   failures raise failed_count to 1 and 2 and the third makes it 3 and calls the setup callback
   with the third attempt's error; the earlier errors are only logged. If one attempt wins it is
   not counted, so the total cannot be reached. The flag only affects logging. */
static void s_count_failed_attempt(struct client_connection_args *args, int error_code, bool last_attempt_message) {
    args->failed_count++;
    if (args->failed_count == args->addresses_count) {
        if (last_attempt_message) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_CHANNEL_BOOTSTRAP,
                "id=%p: Last attempt failed to create socket with error %d",
                (void *)args->bootstrap,
                error_code);
        } else {
            NVX_LOGF_ERROR(
                NVX_LS_IO_CHANNEL_BOOTSTRAP,
                "id=%p: Connection failed with error_code %d : %s.",
                (void *)args->bootstrap,
                error_code,
                nvx_error_name(error_code));
        }
        s_connection_args_setup_callback(args, error_code, NULL);
    } else if (last_attempt_message) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL_BOOTSTRAP,
            "id=%p: Socket connect attempt %d/%d failed with error %d. More attempts ongoing...",
            (void *)args->bootstrap,
            (int)args->failed_count,
            (int)args->addresses_count,
            error_code);
    }
}

/* Finishes a losing or failed attempt once its socket is closed down. The outcome is counted here,
   so the final failure is reported after the socket's clean-up. */
static void s_on_released_socket_cleaned_up(void *user_data) {
    struct socket_release_data *data = user_data;
    struct client_connection_args *args = data->args;
    /* Code 0 with a channel present marks a connection that merely came too late, which is no
       failure. Anything else is counted, including code 0 while no channel exists. */
    if (!(data->error_code == 0 && args->channel)) {
        s_count_failed_attempt(args, data->error_code, false);
    }
    /* args supplies the allocator, so its reference has to be dropped last. */
    nvx_mem_release(args->allocator, data);
    s_client_connection_args_release(args);
}

static void s_count_failed_attempt(struct client_connection_args *args, int error_code, bool last_attempt_message);

/* Disposes of an attempt's socket and takes over the reference to args that came with it.
   error_code 0 stands for a surplus connection. Callers must not use args or the socket
   afterwards. */
static void s_connection_args_release_socket(struct client_connection_args *args, struct nvx_socket *socket, int error_code) {
    /* The clean-up may drop the last reference to args. */
    struct nvx_allocator *allocator = args->allocator;
    struct socket_release_data *data = nvx_mem_calloc(allocator, 1, sizeof(*data));
    if (!data) {
        /* Nothing to carry the outcome to the clean-up callback: count the attempt now. */
        nvx_socket_close(socket);
        nvx_socket_clean_up(socket);
        nvx_mem_release(allocator, socket);
        if (!(error_code == 0 && args->channel)) {
            s_count_failed_attempt(args, error_code, false);
        }
        s_client_connection_args_release(args);
        return;
    }
    data->args = args;
    data->error_code = error_code;
    /* The callback has to be registered before the close and clean-up begin, or the attempt would
       not be counted and its reference not returned. After the clean-up call neither data nor args
       may be read, hence the local allocator. */
    nvx_socket_set_cleanup_complete_callback(socket, s_on_released_socket_cleaned_up, data);
    nvx_socket_close(socket);
    nvx_socket_clean_up(socket);
    nvx_mem_release(allocator, socket);
}

/* Receives the result of a connection attempt that was started successfully. The attempts run on
   one event loop, so the choice of the winner needs no lock. A failed or late socket goes to
   s_connection_args_release_socket; the winner is kept in args and gets a channel. */
static void s_on_client_connection_established(struct nvx_socket *socket, int error_code, void *user_data) {
    struct client_connection_args *args = user_data;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: client connection on socket %p completed with error %d : %s",
        (void *)args->bootstrap,
        (void *)socket,
        error_code,
        nvx_error_name(error_code));
    if (error_code) {
        /* Only IP addresses come from the resolver, so only they are reported back as bad. Local
           and vsock endpoints never passed through it. */
        if (socket->options.domain == NVX_SOCKET_IPV4 || socket->options.domain == NVX_SOCKET_IPV6) {
            /* A temporary record for the report. The host string is borrowed from args, while the
               address string is made here, which is why the code below destroys only the address. */
            struct nvx_host_address failed = {
                .allocator = args->allocator,
                .host = args->resolution_name,
                .address = nvx_string_new_from_c_str(args->allocator, socket->remote_endpoint.address),
                .record_type = socket->options.domain == NVX_SOCKET_IPV6 ? NVX_ADDRESS_RECORD_TYPE_AAAA
                                                                         : NVX_ADDRESS_RECORD_TYPE_A,
            };
            NVX_LOGF_DEBUG(
                NVX_LS_IO_CHANNEL_BOOTSTRAP,
                "id=%p: recording bad address %s.",
                (void *)args->bootstrap,
                socket->remote_endpoint.address);
            /* If there was no memory for the address string, the report is skipped and the attempt
               still fails in the normal way. */
            if (failed.address) {
                nvx_host_resolver_record_connection_failure(args->bootstrap->host_resolver, &failed);
            }
            nvx_string_destroy(failed.address);
        }
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL_BOOTSTRAP,
            "id=%p: releasing socket %p due to error_code %d : %s",
            (void *)args->bootstrap,
            (void *)socket,
            error_code,
            nvx_error_name(error_code));
        s_connection_args_release_socket(args, socket, error_code);
        return;
    }
    if (args->connection_chosen) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL_BOOTSTRAP,
            "id=%p: releasing socket %p because we already have a successful connection.",
            (void *)args->bootstrap,
            (void *)socket);
        /* Code 0 marks the socket as surplus. As long as the winner's channel exists, it does not
           add to failed_count. */
        s_connection_args_release_socket(args, socket, 0);
        return;
    }
    args->connection_chosen = true;
    args->socket = socket;
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: Successful connection, creating a new channel using socket %p.",
        (void *)args->bootstrap,
        (void *)socket);
    struct nvx_channel_options channel_options = {
        .event_loop = nvx_socket_get_event_loop(socket),
        .on_setup_completed = s_on_client_channel_on_setup_completed,
        .on_shutdown_completed = s_on_client_channel_on_shutdown,
        .setup_user_data = args,
        .shutdown_user_data = args,
        .enable_read_back_pressure = args->enable_read_back_pressure,
    };
    args->channel = nvx_channel_new(args->allocator, &channel_options);
    if (args->channel == NULL) {
        /* Counted as a failed attempt: another address may still win, or the set-up fails with the error. */
        int error = nvx_last_error_or_unknown_error();
        /* The choice is undone before the socket is released, because the release counts the
           failure and may report it, and later attempts must find the place free. */
        args->connection_chosen = false;
        args->socket = NULL;
        s_connection_args_release_socket(args, socket, error);
        return;
    }
    /* Optional, unlike the setup and shutdown callbacks. It hands over the channel at creation,
       which is no sign that the proxy or TLS set-up succeeded. */
    if (args->creation_callback) {
        args->creation_callback(args->bootstrap, 0, args->channel, args->user_data);
    }
}

/* One scheduled attempt on one resolved address. It owns its copy of the host address and one
   reference to args. The task function frees it on every path, and after a successful connect call
   the reference stays with the socket. */
struct connection_task_data {
    struct nvx_task task;
    struct nvx_socket_endpoint endpoint;
    /* A private copy, because the domain is set for each address separately. */
    struct nvx_socket_options options;
    struct nvx_host_address host_address;
    struct client_connection_args *args;
    struct nvx_event_loop *connect_loop;
};

/* Ends an attempt that has no socket left to clean up. The reference is dropped last since args is
   needed for counting and for its allocator. */
static void s_attempt_failed(struct connection_task_data *data, int error_code) {
    struct client_connection_args *args = data->args;
    s_count_failed_attempt(args, error_code, true);
    nvx_host_address_clean_up(&data->host_address);
    nvx_mem_release(args->allocator, data);
    s_client_connection_args_release(args);
}

static void s_on_attempt_socket_cleaned_up(void *user_data) {
    /* Counted by the caller once the socket is gone. */
    (void)user_data;
}

static void s_attempt_connection(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct connection_task_data *data = arg;
    struct client_connection_args *args = data->args;
    /* A task that is not run normally still counts as a failed attempt. If it were passed over,
       failed_count would never reach the total and the user would wait for a result forever. */
    if (status != NVX_TASK_STATUS_RUN_READY) {
        s_attempt_failed(data, NVX_IO_EVENT_LOOP_SHUTDOWN);
        return;
    }
    struct nvx_socket *socket = nvx_mem_calloc(args->allocator, 1, sizeof(*socket));
    if (!socket) {
        s_attempt_failed(data, NVX_ERROR_OOM);
        return;
    }
    /* A socket that failed to initialise has nothing to clean up, so only its memory is released. */
    if (nvx_socket_init(socket, args->allocator, &data->options)) {
        int error = nvx_last_error_or_unknown_error();
        nvx_mem_release(args->allocator, socket);
        s_attempt_failed(data, error);
        return;
    }
    struct nvx_socket_connect_options connect_options = {
        .remote_endpoint = &data->endpoint,
        .event_loop = data->connect_loop,
        .on_connection_result = s_on_client_connection_established,
        .user_data = args,
    };
    if (nvx_socket_connect(socket, &connect_options)) {
        int error = nvx_last_error_or_unknown_error();
        /* The failure is recorded with the resolver only if the address copy made in
           s_on_host_resolved is there. */
        if (data->host_address.address != NULL) {
            nvx_host_resolver_record_connection_failure(args->bootstrap->host_resolver, &data->host_address);
        }
        /* The callback does nothing on purpose: s_attempt_failed counts the failure and drops the
           reference below, and doing it in both places would count the attempt twice. */
        nvx_socket_set_cleanup_complete_callback(socket, s_on_attempt_socket_cleaned_up, NULL);
        nvx_socket_clean_up(socket);
        nvx_mem_release(args->allocator, socket);
        s_attempt_failed(data, error);
        return;
    }
    /* The socket carries the attempt's reference from here. */
    nvx_host_address_clean_up(&data->host_address);
    nvx_mem_release(args->allocator, data);
}

/* Starts one attempt for every resolved address, or fails the request at once if the lookup
   failed. The order matters: all records are allocated, then the total is stored, then tasks are
   scheduled, because a task may finish before the loop here has ended. */
static void s_on_host_resolved(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    int err_code,
    const struct nvx_array_list *host_addresses,
    void *user_data) {
    (void)resolver;
    (void)host_name;
    struct client_connection_args *args = user_data;
    if (err_code) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_CHANNEL_BOOTSTRAP,
            "id=%p: dns resolution failed, or all socket connections to the endpoint failed.",
            (void *)args->bootstrap);
        s_connection_args_setup_callback(args, err_code, NULL);
        return;
    }
    size_t count = nvx_array_list_length(host_addresses);
    /* An empty list with a success code would start no attempts, and the setup callback would
       never come. */
    NVX_FATAL_ASSERT(count > 0);
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: dns resolution completed. Kicking off connections on %llu addresses. First one back wins.",
        (void *)args->bootstrap,
        (unsigned long long)count);
    /* One loop is chosen for all attempts of the request. Their callbacks therefore run one after
       another, which is what protects connection_chosen, channel and failed_count. */
    struct nvx_event_loop *connect_loop = args->requested_event_loop
                                              ? args->requested_event_loop
                                              : nvx_event_loop_group_get_next_loop(args->bootstrap->event_loop_group);
    /* Every attempt's record is taken before the first one starts, so that running out of memory fails the set-up
     * once, before any attempt can race with the count. */
    struct connection_task_data **attempts = nvx_mem_calloc(args->allocator, count, sizeof(*attempts));
    bool have_all = attempts != NULL;
    for (size_t i = 0; have_all && i < count; ++i) {
        attempts[i] = nvx_mem_calloc(args->allocator, 1, sizeof(struct connection_task_data));
        have_all = attempts[i] != NULL;
    }
    if (!have_all) {
        /* The array was zeroed, so entries that were not reached are null. If the second of three
           allocations fails, attempts[0] holds memory and attempts[1] and attempts[2] are null. */
        for (size_t i = 0; attempts && i < count; ++i) {
            nvx_mem_release(args->allocator, attempts[i]);
        }
        nvx_mem_release(args->allocator, attempts);
        s_connection_args_setup_callback(args, NVX_ERROR_OOM, NULL);
        return;
    }
    /* Must be stored before the first task is scheduled. A quick failure compared against a total
       of 0 would not be recognised as the last one. */
    args->addresses_count = (uint8_t)count;
    /* Held while the loop runs: the first attempts may finish, and drop their references, before it ends. */
    s_client_connection_args_acquire(args);
    struct nvx_allocator *allocator = args->allocator;
    for (size_t i = 0; i < count; ++i) {
        struct nvx_host_address *address = NULL;
        nvx_array_list_get_at_ptr(host_addresses, (void **)&address, i);
        struct connection_task_data *data = attempts[i];
        snprintf(data->endpoint.address, sizeof(data->endpoint.address), "%s", nvx_string_c_str(address->address));
        /* This is the port belonging to the name that was looked up, so with a proxy it is the
           proxy's port and not the destination's. */
        data->endpoint.port = args->resolution_port;
        data->options = args->outgoing_options;
        /* The record type decides the socket's domain, whatever IP domain the caller asked for. An
           AAAA record gives an IPv6 socket even if the options said IPv4. */
        data->options.domain = address->record_type == NVX_ADDRESS_RECORD_TYPE_AAAA ? NVX_SOCKET_IPV6 : NVX_SOCKET_IPV4;
        nvx_host_address_copy(address, &data->host_address);
        /* The attempt's own reference. It is given back by s_attempt_failed, or by the socket's
           clean-up if the connect call succeeded. */
        data->args = s_client_connection_args_acquire(args);
        data->connect_loop = connect_loop;
        nvx_task_init(&data->task, s_attempt_connection, data, "attempt_connection");
        /* From this call on the record belongs to the task, which may already have freed it, so it
           must not be used again in this loop. */
        nvx_event_loop_schedule_task_now(connect_loop, &data->task);
    }
    nvx_mem_release(allocator, attempts);
    s_client_connection_args_release(args);
}

/* Looks for the loop by pointer, one after the other. A null group contains nothing. */
static bool s_loop_belongs_to_group(struct nvx_event_loop_group *group, struct nvx_event_loop *loop) {
    if (!group) {
        return false;
    }
    size_t count = nvx_event_loop_group_get_loop_count(group);
    for (size_t i = 0; i < count; ++i) {
        if (nvx_event_loop_group_get_loop_at(group, i) == loop) {
            return true;
        }
    }
    return false;
}

/* Starts a client connection and returns without waiting for it. An error return means that no
   callback will follow; after a success return the outcome arrives through the setup callback. The
   arguments are checked first, then copied into a record, so that later steps do not depend on the
   options struct. */
int nvx_client_bootstrap_new_socket_channel(struct nvx_socket_channel_bootstrap_options *options) {
    NVX_FATAL_ASSERT(options != NULL);
    NVX_FATAL_ASSERT(options->setup_callback != NULL && options->shutdown_callback != NULL);
    NVX_FATAL_ASSERT(options->bootstrap != NULL && options->socket_options != NULL);
    /* TLS needs an ordered, reliable byte stream, so it is refused for other socket types. */
    NVX_FATAL_ASSERT(!options->tls_options || options->socket_options->type == NVX_SOCKET_STREAM);
    nvx_io_fatal_assert_library_initialized();

    struct nvx_client_bootstrap *bootstrap = options->bootstrap;
    const struct nvx_socket_options *socket_options = options->socket_options;
    const char *host_name = options->host_name ? options->host_name : "";
    /* A loop from another group is refused, since this bootstrap's reference does not keep that
       group alive. The check comes before anything is allocated. */
    if (options->requested_event_loop &&
        !s_loop_belongs_to_group(bootstrap->event_loop_group, options->requested_event_loop)) {
        return nvx_raise_error(NVX_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH);
    }
    /* A proxy is reached through a resolved IP address, and the local and vsock branch further
       down never looks at the proxy config. */
    if (options->l4_proxy_config && socket_options->domain != NVX_SOCKET_IPV4 &&
        socket_options->domain != NVX_SOCKET_IPV6) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }

    struct nvx_allocator *allocator = bootstrap->allocator;
    struct client_connection_args *args = nvx_mem_calloc(allocator, 1, sizeof(*args));
    if (!args) {
        return NVX_OP_ERR;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: attempting to initialize a new client channel to %s:%u",
        (void *)bootstrap,
        host_name,
        (unsigned)options->port);
    nvx_ref_count_init(&args->ref_count, args, s_client_connection_args_destroy);
    args->allocator = allocator;
    args->bootstrap = nvx_client_bootstrap_acquire(bootstrap);
    args->creation_callback = options->creation_callback;
    args->setup_callback = options->setup_callback;
    args->shutdown_callback = options->shutdown_callback;
    args->outgoing_options = *socket_options;
    args->outgoing_port = options->port;
    args->user_data = options->user_data;
    args->enable_read_back_pressure = options->enable_read_back_pressure;
    args->requested_event_loop = options->requested_event_loop;
    args->l4_proxy_config = nvx_l4_proxy_config_acquire(options->l4_proxy_config);
    args->host_name = nvx_string_new_from_c_str(allocator, host_name);
    if (!args->host_name) {
        goto error;
    }

    if (options->tls_options) {
        if (s_tls_callbacks_init(
                &args->tls, options->tls_options, bootstrap->on_protocol_negotiated, s_tls_client_on_negotiation_result)) {
            goto error;
        }
        /* Without a server name the peer's certificate would be checked against no host at all. */
        if (!args->tls.options.server_name && host_name[0] != '\0') {
            /* The name is the destination host, also when a proxy is used. A server name already
               set by the caller is left as it is, and an empty host name supplies none. */
            struct nvx_byte_cursor name = nvx_byte_cursor_from_c_str(host_name);
            if (nvx_tls_connection_options_set_server_name(&args->tls.options, allocator, &name)) {
                goto error;
            }
        }
    }

    /* These endpoints need no name lookup: the host string is itself the address, and a single
       attempt is made directly from the calling thread. */
    if (socket_options->domain == NVX_SOCKET_LOCAL || socket_options->domain == NVX_SOCKET_VSOCK) {
        /* Rejecting long names here keeps snprintf from cutting them off and connecting to a
           different address. The longest accepted name has NVX_ADDRESS_MAX_LEN - 1 characters,
           which leaves room for the terminator. */
        if (strlen(host_name) >= NVX_ADDRESS_MAX_LEN) {
            nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
            goto error;
        }
        struct nvx_socket_endpoint endpoint;
        memset(&endpoint, 0, sizeof(endpoint));
        snprintf(endpoint.address, sizeof(endpoint.address), "%s", host_name);
        endpoint.port = socket_options->domain == NVX_SOCKET_VSOCK ? options->port : 0;
        /* With a total of 1, the first failure is also the last, so s_count_failed_attempt reports
           it at once. */
        args->addresses_count = 1;
        struct nvx_socket *socket = nvx_mem_calloc(allocator, 1, sizeof(*socket));
        /* The test for null comes first, so a failed allocation never reaches nvx_socket_init. */
        if (!socket || nvx_socket_init(socket, allocator, &args->outgoing_options)) {
            nvx_mem_release(allocator, socket);
            goto error;
        }
        struct nvx_event_loop *connect_loop = options->requested_event_loop
                                                  ? options->requested_event_loop
                                                  : nvx_event_loop_group_get_next_loop(bootstrap->event_loop_group);
        /* A second reference, for the socket. The first stays with the setup callback, as in the
           path that resolves a name. */
        s_client_connection_args_acquire(args);
        struct nvx_socket_connect_options connect_options = {
            .remote_endpoint = &endpoint,
            .event_loop = connect_loop,
            .on_connection_result = s_on_client_connection_established,
            .user_data = args,
        };
        if (nvx_socket_connect(socket, &connect_options)) {
            int error = nvx_last_error_or_unknown_error();
            /* The clean-up drops the socket's reference and the error label drops the first one.
               args is thus freed without any callback, and the return value alone tells the
               caller. */
            nvx_socket_set_cleanup_complete_callback(socket, s_on_client_channel_socket_cleaned_up, args);
            nvx_socket_clean_up(socket);
            nvx_mem_release(allocator, socket);
            nvx_raise_error(error);
            goto error;
        }
        return NVX_OP_SUCCESS;
    }

    /* With a proxy the name to look up is the proxy's. The real destination stays in host_name and
       outgoing_port until s_setup_l4_proxy passes it on. */
    if (args->l4_proxy_config) {
        struct nvx_l4_proxy_address proxy;
        nvx_l4_proxy_config_get_proxy_address(args->l4_proxy_config, &proxy);
        args->resolution_name = nvx_string_new_from_cursor(allocator, &proxy.host);
        args->resolution_port = proxy.port;
    } else {
        args->resolution_name = nvx_string_new_from_c_str(allocator, host_name);
        args->resolution_port = options->port;
    }
    if (!args->resolution_name) {
        goto error;
    }
    /* A config given for this connection wins over the one stored in the bootstrap. */
    const struct nvx_host_resolution_config *config = options->host_resolution_override_config
                                                          ? options->host_resolution_override_config
                                                          : &bootstrap->host_resolver_config;
    /* The resolver's callback now works with the first reference to args. After a success this
       function must leave args alone, since the callback could already have used that reference
       up. */
    if (nvx_host_resolver_resolve_host(bootstrap->host_resolver, args->resolution_name, s_on_host_resolved, config, args)) {
        goto error;
    }
    return NVX_OP_SUCCESS;

/* The empty statement is there because a C label must be followed by a statement, and a
   declaration is not one. The error is read before the release, whose clean-up calls could change
   it. */
error:;
    int error = nvx_last_error_or_unknown_error();
    s_client_connection_args_release(args);
    return nvx_raise_error(error);
}

/* ---- Server bootstrap ---- */

static void s_server_bootstrap_destroy_impl(void *object) {
    struct nvx_server_bootstrap *bootstrap = object;
    nvx_event_loop_group_release(bootstrap->event_loop_group);
    nvx_mem_release(bootstrap->allocator, bootstrap);
}

/* Holds a reference to the event-loop group for as long as the bootstrap exists. A null result
   means the allocation failed, with nothing acquired. */
struct nvx_server_bootstrap *nvx_server_bootstrap_new(
    struct nvx_allocator *allocator,
    struct nvx_event_loop_group *el_group) {
    NVX_FATAL_ASSERT(allocator != NULL && el_group != NULL);
    struct nvx_server_bootstrap *bootstrap = nvx_mem_calloc(allocator, 1, sizeof(*bootstrap));
    if (!bootstrap) {
        return NULL;
    }
    NVX_LOGF_INFO(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: Initializing server bootstrap with event-loop group %p",
        (void *)bootstrap,
        (void *)el_group);
    bootstrap->allocator = allocator;
    bootstrap->event_loop_group = nvx_event_loop_group_acquire(el_group);
    nvx_ref_count_init(&bootstrap->ref_count, bootstrap, s_server_bootstrap_destroy_impl);
    return bootstrap;
}

struct nvx_server_bootstrap *nvx_server_bootstrap_acquire(struct nvx_server_bootstrap *bootstrap) {
    if (bootstrap) {
        nvx_ref_count_acquire(&bootstrap->ref_count);
    }
    return bootstrap;
}

void nvx_server_bootstrap_release(struct nvx_server_bootstrap *bootstrap) {
    if (bootstrap) {
        NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: releasing server bootstrap reference", (void *)bootstrap);
        nvx_ref_count_release(&bootstrap->ref_count);
    }
}

/* Listeners copy this pointer when they are created, so it has to be set before
   nvx_server_bootstrap_new_socket_listener to have an effect on that listener. */
int nvx_server_bootstrap_set_alpn_callback(
    struct nvx_server_bootstrap *bootstrap,
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated) {
    NVX_FATAL_ASSERT(on_protocol_negotiated != NULL);
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: Setting ALPN callback", (void *)bootstrap);
    bootstrap->on_protocol_negotiated = on_protocol_negotiated;
    return NVX_OP_SUCCESS;
}

/* State of one listener, shared by all connections accepted on it. The first reference is dropped
   by the listener socket's clean-up. Another covers a pending setup callback, and each accepted
   connection holds one until its socket is gone, so the record can outlive the listener. */
struct server_connection_args {
    struct nvx_allocator *allocator;
    struct nvx_server_bootstrap *bootstrap;
    /* Embedded by value. Callers receive its address as their handle, and
       nvx_server_bootstrap_destroy_socket_listener computes the enclosing record from it. */
    struct nvx_socket listener;
    nvx_server_bootstrap_on_accept_channel_setup_fn *incoming_callback;
    nvx_server_bootstrap_on_accept_channel_shutdown_fn *shutdown_callback;
    nvx_server_bootstrap_on_server_listener_destroy_fn *destroy_callback;
    nvx_server_bootstrap_on_listener_setup_fn *setup_callback;
    struct tls_callbacks tls;
    /* Part of the record, so that destroying a listener cannot fail for lack of memory. As there
       is a single task, a listener may be destroyed only once. */
    struct nvx_task listener_destroy_task;
    void *user_data;
    bool enable_read_back_pressure;
    struct nvx_ref_count ref_count;
};

/* Records whether the user has been told of a connection, and how. Someone who was given a channel
   also gets a shutdown callback; someone who was told of a failure does not. */
enum incoming_state {
    INCOMING_NOT_CALLED = 0,
    INCOMING_WITH_CHANNEL = 1,
    INCOMING_FAILED = 2,
};

/* State of one accepted connection, with one reference to the listener's record. It is freed in
   the socket's clean-up callback, on the failed path as well as after a normal shutdown. */
struct server_channel_data {
    /* Filled in when the channel shuts down, for use in the clean-up callback. Until then the
       channel is taken from the callbacks' arguments. */
    struct nvx_channel *channel;
    struct nvx_socket *socket;
    struct server_connection_args *server_connection_args;
    /* The listener's TLS options, borrowed; only the callbacks' data points here. */
    struct tls_callbacks tls;
    enum incoming_state incoming_called;
    /* Keeps the reason for the failure or shutdown until the socket has been cleaned up and the
       user can be told. */
    int error_code;
};

/* The destroy callback runs first, while the bootstrap passed to it is still referenced. It comes
   after the accepted connections have ended as well, and it also runs when creating the listener
   fails after the record was set up. */
static void s_server_connection_args_destroy(void *object) {
    struct server_connection_args *args = object;
    if (args->destroy_callback) {
        args->destroy_callback(args->bootstrap, args->user_data);
    }
    nvx_server_bootstrap_release(args->bootstrap);
    if (args->tls.use_tls) {
        nvx_tls_connection_options_clean_up(&args->tls.options);
    }
    nvx_mem_release(args->allocator, args);
}

static void s_server_connection_args_release(struct server_connection_args *args) {
    nvx_ref_count_release(&args->ref_count);
}

/* Tells the user about a connection and notes the result. A null channel is recorded as a failure,
   which later keeps the shutdown callback from running. */
static void s_server_incoming(struct server_channel_data *data, int error_code, struct nvx_channel *channel) {
    struct server_connection_args *args = data->server_connection_args;
    args->incoming_callback(args->bootstrap, error_code, channel, args->user_data);
    data->incoming_called = channel ? INCOMING_WITH_CHANNEL : INCOMING_FAILED;
}

/* Reports a connection that never got a usable channel, then forgets it. */
static void s_on_failed_server_socket_cleaned_up(void *user_data) {
    struct server_channel_data *data = user_data;
    struct server_connection_args *args = data->server_connection_args;
    /* The user is told before anything is released. args is kept in a local variable because data,
       which points to it, is freed before the reference is dropped. */
    s_server_incoming(data, data->error_code, NULL);
    nvx_mem_release(args->allocator, data->socket);
    nvx_mem_release(args->allocator, data);
    s_server_connection_args_release(args);
}

/* For connections without a living channel. The clean-up callback reports the error and frees both
   socket and data, so neither may be used after this call. */
static void s_fail_server_connection(struct server_channel_data *data, int error_code) {
    data->error_code = error_code;
    struct nvx_socket *socket = data->socket;
    nvx_socket_set_cleanup_complete_callback(socket, s_on_failed_server_socket_cleaned_up, data);
    nvx_socket_clean_up(socket);
}

/* The user gets the channel first and can add handlers to it; only then is reading started, so
   that no data arrives before there is anyone to take it. If reading cannot start, the shutdown is
   reported through the shutdown callback. */
static void s_server_start_reading(struct server_channel_data *data, struct nvx_channel *channel) {
    s_server_incoming(data, 0, channel);
    if (nvx_channel_trigger_read(channel)) {
        nvx_channel_shutdown(channel, nvx_last_error_or_unknown_error());
    }
}

static void s_tls_server_on_negotiation_result(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int error_code,
    void *user_data) {
    struct tls_callbacks *tls = user_data;
    if (tls->user_on_negotiation_result) {
        tls->user_on_negotiation_result(handler, slot, error_code, tls->tls_user_data);
    }
    /* This works because the tls pointer is the one inside server_channel_data, not the
       listener's. s_on_server_channel_on_setup_completed sets it up that way. */
    struct server_channel_data *data = NVX_CONTAINER_OF(tls, struct server_channel_data, tls);
    struct nvx_channel *channel = slot->channel;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: tls negotiation result %d on channel %p",
        (void *)data->server_connection_args->bootstrap,
        error_code,
        (void *)channel);
    if (error_code) {
        /* The user has not heard of this connection yet. s_on_server_channel_on_shutdown finds the
           state INCOMING_NOT_CALLED and delivers the error to the incoming callback. */
        nvx_channel_shutdown(channel, error_code);
        return;
    }
    s_server_start_reading(data, channel);
}

/* Runs when an accepted connection's channel is ready. A plain connection is given to the user
   straight away, while a TLS connection is given out after a successful handshake. Later failures
   shut the channel down, and the shutdown handler does the reporting. */
static void s_on_server_channel_on_setup_completed(struct nvx_channel *channel, int error_code, void *user_data) {
    struct server_channel_data *data = user_data;
    struct server_connection_args *args = data->server_connection_args;
    if (error_code) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_CHANNEL_BOOTSTRAP,
            "id=%p: channel %p setup failed with error %d.",
            (void *)args->bootstrap,
            (void *)channel,
            error_code);
        /* A channel whose own set-up failed is destroyed directly instead of being shut down, so
           the connection is then finished off through its socket. */
        nvx_channel_destroy(channel);
        s_fail_server_connection(data, error_code);
        return;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: channel %p setup succeeded: bootstrapping.",
        (void *)args->bootstrap,
        (void *)channel);
    if (s_setup_socket_handler(channel, data->socket, args->bootstrap)) {
        nvx_channel_shutdown(channel, nvx_last_error_or_unknown_error());
        return;
    }
    if (!args->tls.use_tls) {
        s_server_start_reading(data, channel);
        return;
    }
    data->tls = args->tls;
    /* The copied options still point to the listener's struct. Without this line the result
       callback would take the listener's record for a server_channel_data and read the wrong
       memory. */
    data->tls.options.user_data = &data->tls;
    if (s_setup_tls(channel, &data->tls, args->user_data, args->bootstrap, true)) {
        nvx_channel_shutdown(channel, nvx_last_error_or_unknown_error());
    }
}

/* Last step of an accepted connection that had a channel. The shutdown callback runs before the
   channel is destroyed, so the pointer it receives is still valid. */
static void s_on_server_channel_socket_cleaned_up(void *user_data) {
    struct server_channel_data *data = user_data;
    struct server_connection_args *args = data->server_connection_args;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: channel %p shutdown with error %d.",
        (void *)args->bootstrap,
        (void *)data->channel,
        data->error_code);
    /* A connection whose incoming callback already reported a failure is not reported again here. */
    if (data->incoming_called == INCOMING_WITH_CHANNEL && args->shutdown_callback) {
        args->shutdown_callback(args->bootstrap, data->error_code, data->channel, args->user_data);
    }
    nvx_channel_destroy(data->channel);
    nvx_mem_release(args->allocator, data->socket);
    nvx_mem_release(args->allocator, data);
    s_server_connection_args_release(args);
}

static void s_on_server_channel_on_shutdown(struct nvx_channel *channel, int error_code, void *user_data) {
    struct server_channel_data *data = user_data;
    /* The channel went down before the user heard of the connection, for example in the TLS
       handshake. It is reported as a failed connection, and code 0 is replaced so that it cannot
       be read as success. */
    if (data->incoming_called == INCOMING_NOT_CALLED) {
        s_server_incoming(data, error_code ? error_code : NVX_ERROR_UNKNOWN, NULL);
    }
    data->channel = channel;
    data->error_code = error_code;
    nvx_socket_set_cleanup_complete_callback(data->socket, s_on_server_channel_socket_cleaned_up, data);
    nvx_socket_clean_up(data->socket);
}

/* Called for each accept result of the listener. It picks an event loop for the new socket and
   starts a channel there; the channel's callbacks carry on from that point. */
static void s_on_server_connection_result(
    struct nvx_socket *socket,
    int error_code,
    struct nvx_socket *new_socket,
    void *user_data) {
    struct server_connection_args *args = user_data;
    /* Every accepted connection keeps the listener's record alive, so its callbacks remain usable
       even if the listener is destroyed meanwhile. Each way out of this function either drops the
       reference or leaves it with data. */
    nvx_ref_count_acquire(&args->ref_count);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: server connection on socket %p completed with error %d.",
        (void *)args->bootstrap,
        (void *)socket,
        error_code);
    if (error_code) {
        args->incoming_callback(args->bootstrap, error_code, NULL, args->user_data);
        s_server_connection_args_release(args);
        return;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: creating a new channel for incoming connection using socket %p.",
        (void *)args->bootstrap,
        (void *)socket);
    struct server_channel_data *data = nvx_mem_calloc(args->allocator, 1, sizeof(*data));
    if (!data) {
        /* Without a record there is nothing to hand to a clean-up callback, so the error is
           reported and the socket disposed of right here. */
        args->incoming_callback(args->bootstrap, NVX_ERROR_OOM, NULL, args->user_data);
        nvx_socket_close(new_socket);
        nvx_socket_clean_up(new_socket);
        nvx_mem_release(args->allocator, new_socket);
        s_server_connection_args_release(args);
        return;
    }
    data->socket = new_socket;
    data->server_connection_args = args;
    /* Taking the next loop for each connection spreads the connections over the group instead of
       leaving them all on the listener's loop. */
    struct nvx_event_loop *loop = nvx_event_loop_group_get_next_loop(args->bootstrap->event_loop_group);
    if (nvx_socket_assign_to_event_loop(new_socket, loop)) {
        s_fail_server_connection(data, nvx_last_error_or_unknown_error());
        return;
    }
    struct nvx_channel_options channel_options = {
        .event_loop = loop,
        .on_setup_completed = s_on_server_channel_on_setup_completed,
        .on_shutdown_completed = s_on_server_channel_on_shutdown,
        .setup_user_data = data,
        .shutdown_user_data = data,
        .enable_read_back_pressure = args->enable_read_back_pressure,
    };
    /* The channel lives on another loop from here: its own callbacks record it, never this thread. */
    if (!nvx_channel_new(args->allocator, &channel_options)) {
        s_fail_server_connection(data, nvx_last_error_or_unknown_error());
    }
}

/* Reports whether the listener started accepting. It is registered only if the user supplied a
   setup callback. */
static void s_on_listener_connection_established(struct nvx_socket *socket, int error_code, void *user_data) {
    struct server_connection_args *args = user_data;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: listener connection on socket %p completed with error %d.",
        (void *)args->bootstrap,
        (void *)socket,
        error_code);
    /* This clean-up drops the record's own reference. The extra one acquired for this callback
       keeps args valid for the call below and is released at the end. */
    if (error_code) {
        nvx_socket_clean_up(&args->listener);
    }
    args->setup_callback(args->bootstrap, error_code, args->user_data);
    s_server_connection_args_release(args);
}

static void s_on_listener_cleaned_up(void *user_data) {
    s_server_connection_args_release(user_data);
}

/* Runs on the listener's own event loop. The status is ignored, because the listener must be
   cleaned up even when the task is cancelled. */
static void s_listener_destroy_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct server_connection_args *args = arg;
    nvx_socket_stop_accept(&args->listener);
    nvx_socket_clean_up(&args->listener);
}

/* Creates, binds and starts a listener, and returns the socket embedded in its record. The caller
   must not free that pointer but pass it to nvx_server_bootstrap_destroy_socket_listener. On
   failure null is returned with the last error set. */
struct nvx_socket *nvx_server_bootstrap_new_socket_listener(
    const struct nvx_server_socket_channel_bootstrap_options *options) {
    NVX_FATAL_ASSERT(options != NULL && options->bootstrap != NULL && options->socket_options != NULL);
    NVX_FATAL_ASSERT(options->incoming_callback != NULL);
    struct nvx_server_bootstrap *bootstrap = options->bootstrap;
    struct nvx_allocator *allocator = bootstrap->allocator;
    const char *host_name = options->host_name ? options->host_name : "";

    struct server_connection_args *args = nvx_mem_calloc(allocator, 1, sizeof(*args));
    if (!args) {
        return NULL;
    }
    NVX_LOGF_INFO(
        NVX_LS_IO_CHANNEL_BOOTSTRAP,
        "id=%p: attempting to initialize a new server socket listener for %s:%u",
        (void *)bootstrap,
        host_name,
        (unsigned)options->port);
    nvx_ref_count_init(&args->ref_count, args, s_server_connection_args_destroy);
    args->allocator = allocator;
    args->bootstrap = nvx_server_bootstrap_acquire(bootstrap);
    args->incoming_callback = options->incoming_callback;
    args->shutdown_callback = options->shutdown_callback;
    args->destroy_callback = options->destroy_callback;
    args->setup_callback = options->setup_callback;
    args->user_data = options->user_data;
    args->enable_read_back_pressure = options->enable_read_back_pressure;
    nvx_task_init(&args->listener_destroy_task, s_listener_destroy_task, args, "listener socket destroy");

    if (options->tls_options) {
        NVX_LOGF_INFO(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: using tls on listener", (void *)bootstrap);
        if (s_tls_callbacks_init(
                &args->tls, options->tls_options, bootstrap->on_protocol_negotiated, s_tls_server_on_negotiation_result)) {
            goto error;
        }
    }

    struct nvx_event_loop *connection_loop = nvx_event_loop_group_get_next_loop(bootstrap->event_loop_group);
    /* Up to this point no clean-up callback is registered, so a failure has to drop the reference
       by hand at the error label. */
    if (nvx_socket_init(&args->listener, allocator, options->socket_options)) {
        goto error;
    }
    /* From here the listener's clean-up drops the record's own reference. */
    nvx_socket_set_cleanup_complete_callback(&args->listener, s_on_listener_cleaned_up, args);
    if (strlen(host_name) >= NVX_ADDRESS_MAX_LEN) {
        nvx_raise_error(NVX_IO_SOCKET_INVALID_ADDRESS);
        goto error_socket;
    }
    struct nvx_socket_endpoint endpoint;
    memset(&endpoint, 0, sizeof(endpoint));
    snprintf(endpoint.address, sizeof(endpoint.address), "%s", host_name);
    endpoint.port = options->port;
    struct nvx_socket_bind_options bind_options = {
        .local_endpoint = &endpoint,
        .event_loop = connection_loop,
    };
    if (nvx_socket_bind(&args->listener, &bind_options) || nvx_socket_listen(&args->listener, 1024)) {
        goto error_socket;
    }
    struct nvx_socket_listener_options listener_options = {
        .on_accept_result = s_on_server_connection_result,
        .on_accept_result_user_data = args,
    };
    if (args->setup_callback) {
        /* The start callback may come after the listener's clean-up has begun, so it gets a
           reference of its own, released in s_on_listener_connection_established. */
        nvx_ref_count_acquire(&args->ref_count);
        listener_options.on_accept_start = s_on_listener_connection_established;
        listener_options.on_accept_start_user_data = args;
    }
    if (nvx_socket_start_accept(&args->listener, connection_loop, listener_options)) {
        /* Accepting did not start, so the callback that would have returned this reference will
           not come. */
        if (args->setup_callback) {
            nvx_ref_count_release(&args->ref_count);
        }
        goto error_socket;
    }
    return &args->listener;

error_socket:;
    int socket_error = nvx_last_error_or_unknown_error();
    /* No release call follows, because the clean-up callback already drops the record's first
       reference. Releasing it here too would free the record twice. */
    nvx_socket_clean_up(&args->listener);
    nvx_raise_error(socket_error);
    return NULL;

error:;
    int error = nvx_last_error_or_unknown_error();
    s_server_connection_args_release(args);
    nvx_raise_error(error);
    return NULL;
}

/* Only schedules the work and returns. The listener stops accepting on its own loop, and the
   destroy callback, if given, tells when the record is really gone. The bootstrap argument is used
   for logging alone. */
void nvx_server_bootstrap_destroy_socket_listener(struct nvx_server_bootstrap *bootstrap, struct nvx_socket *listener) {
    struct server_connection_args *args = NVX_CONTAINER_OF(listener, struct server_connection_args, listener);
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL_BOOTSTRAP, "id=%p: releasing bootstrap reference", (void *)bootstrap);
    nvx_event_loop_schedule_task_now(nvx_socket_get_event_loop(listener), &args->listener_destroy_task);
}
