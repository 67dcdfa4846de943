/* Connections through HTTP proxies: owned proxy configurations, proxies from the environment, forwarding
 * (absolute-form request targets) and tunnelling (CONNECT, then optional TLS to the origin through the tunnel). */

#include <nvx/http/private/proxy_impl.h>

#include <nvx/common/assert.h>
#include <nvx/common/environment.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/http/private/connection_impl.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel.h>
#include <nvx/io/tls_channel_handler.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

/* Progress of one proxied connection attempt, kept in nvx_http_proxy_user_data. A tunnel starts at
   SOCKET_CONNECT, moves to HTTP_CONNECT once the proxy connection is up, to TLS_NEGOTIATION if the
   origin needs TLS, and ends at SUCCESS or FAILURE; forwarding goes straight from SOCKET_CONNECT
   to SUCCESS, since no CONNECT is sent. The value that matters most is SUCCESS:
   s_proxy_http_on_shutdown uses it to decide whether a closing channel is reported as the shutdown
   of a working connection or as a failed setup. */
enum nvx_proxy_bootstrap_state {
    NVX_PROXY_SETUP_SOCKET_CONNECT = 1,
    NVX_PROXY_SETUP_HTTP_CONNECT = 2,
    NVX_PROXY_SETUP_TLS_NEGOTIATION = 3,
    NVX_PROXY_SETUP_SUCCESS = 4,
    NVX_PROXY_SETUP_FAILURE = 5,
};

static struct nvx_http_proxy_system_vtable s_default_vtable = {.setup_client_tls = nvx_channel_setup_client_tls};
/* The table consulted when a tunnel starts TLS to the origin. It is process-wide, so a replacement
   affects every attempt that reaches that step afterwards. */
static const struct nvx_http_proxy_system_vtable *s_vtable = &s_default_vtable;

/* Passing NULL puts the default table back. The pointer is kept rather than the contents, so a
   replacement table has to outlive its use and should be swapped while no tunnel is being set up. */
void nvx_http_proxy_system_set_vtable(const struct nvx_http_proxy_system_vtable *system_vtable) {
    s_vtable = system_vtable ? system_vtable : &s_default_vtable;
}

/* Turns the legacy setting into a concrete one: with TLS to the origin it becomes a tunnel,
   because a forwarding proxy would have to read the request, and without TLS it becomes
   forwarding. Other values pass through unchanged, even when they do not suit the TLS setting;
   s_connect_proxy rejects forwarding combined with TLS. */
static enum nvx_http_proxy_connection_type s_resolve_type(enum nvx_http_proxy_connection_type type, bool uses_tls) {
    if (type == NVX_HTTP_PROXY_CONNECTION_LEGACY) {
        return uses_tls ? NVX_HTTP_PROXY_CONNECTION_TUNNEL : NVX_HTTP_PROXY_CONNECTION_FORWARD;
    }
    return type;
}

/* ---- configuration ---- */

void nvx_http_proxy_config_destroy(struct nvx_http_proxy_config *config) {
    if (config == NULL) {
        return;
    }
    nvx_byte_buf_clean_up(&config->host);
    nvx_byte_buf_clean_up(&config->no_proxy_hosts);
    if (config->tls_options) {
        nvx_tls_connection_options_clean_up(config->tls_options);
        nvx_mem_release(config->allocator, config->tls_options);
    }
    nvx_http_proxy_strategy_release(config->proxy_strategy);
    nvx_mem_release(config->allocator, config);
}

/* Builds a configuration that owns everything it needs: copies of the host, the bypass list and
   the TLS options, and its own reference on the strategy. The caller's options may therefore go
   away as soon as this returns. The type is expected to be resolved already; a legacy value
   without a strategy or basic auth would match no branch below and fail. */
static struct nvx_http_proxy_config *s_nvx_http_proxy_config_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_options *proxy_options,
    enum nvx_http_proxy_connection_type type) {
    struct nvx_http_proxy_config *config = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_http_proxy_config));
    if (!config) {
        return NULL;
    }
    config->allocator = allocator;
    config->connection_type = type;
    config->port = proxy_options->port;
    if (nvx_byte_buf_init_copy_from_cursor(&config->host, allocator, proxy_options->host) ||
        nvx_byte_buf_init_copy_from_cursor(&config->no_proxy_hosts, allocator, proxy_options->no_proxy_hosts)) {
        goto on_error;
    }
    if (proxy_options->tls_options) {
        config->tls_options = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_tls_connection_options));
        if (!config->tls_options) {
            goto on_error;
        }
        if (nvx_tls_connection_options_copy(config->tls_options, proxy_options->tls_options)) {
            /* The struct is freed and the field cleared here because the shared error path would
               otherwise run the TLS clean-up on options whose copy did not complete. */
            nvx_mem_release(allocator, config->tls_options);
            config->tls_options = NULL;
            goto on_error;
        }
    }
    /* An explicit strategy wins over the basic-auth fields, which win over the identity strategy
       for the type. The order matters to cloning, which supplies just the strategy and no auth
       fields. */
    if (proxy_options->proxy_strategy) {
        config->proxy_strategy = nvx_http_proxy_strategy_acquire(proxy_options->proxy_strategy);
    } else if (proxy_options->auth_type == NVX_HTTP_PROXY_AUTH_BASIC) {
        struct nvx_http_proxy_strategy_basic_auth_options basic = {
            .proxy_connection_type = type,
            .user_name = proxy_options->auth_username,
            .password = proxy_options->auth_password,
        };
        config->proxy_strategy = nvx_http_proxy_strategy_new_basic_auth(allocator, &basic);
    } else if (type == NVX_HTTP_PROXY_CONNECTION_FORWARD) {
        config->proxy_strategy = nvx_http_proxy_strategy_new_forwarding_identity(allocator);
    } else if (type == NVX_HTTP_PROXY_CONNECTION_TUNNEL) {
        config->proxy_strategy = nvx_http_proxy_strategy_new_tunneling_one_time_identity(allocator);
    }
    /* Catches both a strategy constructor that failed and a type for which no branch applied, so a
       configuration returned from here always has a strategy. */
    if (config->proxy_strategy == NULL) {
        goto on_error;
    }
    return config;
on_error:
    nvx_http_proxy_config_destroy(config);
    return NULL;
}

/* Whether the caller has TLS options for the origin is what resolves a legacy connection type. TLS
   to the proxy itself, held in the proxy options, plays no part in it. */
struct nvx_http_proxy_config *nvx_http_proxy_config_new_from_connection_options(
    struct nvx_allocator *allocator,
    const struct nvx_http_client_connection_options *options) {
    NVX_FATAL_ASSERT(options != NULL);
    NVX_FATAL_ASSERT(options->proxy_options != NULL);
    return s_nvx_http_proxy_config_new(
        allocator, options->proxy_options, s_resolve_type(options->proxy_options->connection_type, options->tls_options != NULL));
}

struct nvx_http_proxy_config *nvx_http_proxy_config_new_from_manager_options(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_manager_options *options) {
    NVX_FATAL_ASSERT(options != NULL);
    NVX_FATAL_ASSERT(options->proxy_options != NULL);
    return s_nvx_http_proxy_config_new(
        allocator, options->proxy_options, s_resolve_type(options->proxy_options->connection_type, options->tls_options != NULL));
}

/* For callers that have no connection options at hand and can only say whether the origin will be
   reached over TLS. */
struct nvx_http_proxy_config *nvx_http_proxy_config_new_from_proxy_options_with_tls_info(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_options *proxy_options,
    bool is_tls_connection) {
    NVX_FATAL_ASSERT(proxy_options != NULL);
    return s_nvx_http_proxy_config_new(allocator, proxy_options, s_resolve_type(proxy_options->connection_type, is_tls_connection));
}

/* Fills a borrowed view: the cursors and pointers refer to memory owned by the configuration, so
   the options are usable only while it lives and must not be cleaned up separately. The auth
   fields are left untouched, so the struct should be zeroed beforehand, as
   nvx_http_proxy_config_new_clone does. */
void nvx_http_proxy_options_init_from_config(struct nvx_http_proxy_options *options, const struct nvx_http_proxy_config *config) {
    NVX_FATAL_ASSERT(options && config);
    options->connection_type = config->connection_type;
    options->host = nvx_byte_cursor_from_buf(&config->host);
    options->port = config->port;
    options->tls_options = config->tls_options;
    options->proxy_strategy = config->proxy_strategy;
    options->no_proxy_hosts = nvx_byte_cursor_from_buf(&config->no_proxy_hosts);
}

/* Goes through a borrowed options view and the ordinary constructor, so TLS options and strings
   are copied while the strategy is shared by reference. The original's type is passed as it stands
   because it was resolved when the original was built. */
struct nvx_http_proxy_config *nvx_http_proxy_config_new_clone(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_config *proxy_config) {
    struct nvx_http_proxy_options options;
    NVX_ZERO_STRUCT(options);
    nvx_http_proxy_options_init_from_config(&options, proxy_config);
    return s_nvx_http_proxy_config_new(allocator, &options, proxy_config->connection_type);
}

/* ---- per-attempt user data ---- */

struct nvx_http_proxy_user_data {
    struct nvx_allocator *allocator;
    enum nvx_proxy_bootstrap_state state;
    /* First holds the result of connecting to the proxy, then any later setup failure. A rejected
       CONNECT is recorded here while its stream still runs, so a stream that completes without
       error can nevertheless mean a failed attempt. */
    int error_code;
    /* Stays -1 until the main header block of a CONNECT response arrives; the retry logic looks
       for 407 here. */
    int connect_status_code;
    /* The connection to the proxy. For a tunnel this record holds a reference that it must
       release; for forwarding it is the very connection handed to the caller, and the caller
       releases it. */
    struct nvx_http_connection *proxy_connection;
    /* What the caller was given and what the shutdown callback reports. With forwarding it equals
       proxy_connection; with a tunnel it is a second HTTP connection on the same channel, and it
       stays NULL for raw channel users. */
    struct nvx_http_connection *final_connection;
    struct nvx_http_message *connect_request;
    struct nvx_http_stream *connect_stream;
    /* Carries the authentication state of the exchange with the proxy. A retry on a new connection
       shares it by reference instead of starting over. */
    struct nvx_http_proxy_negotiator *proxy_negotiator;
    /* The origin's name, not the proxy's. It is used for the CONNECT target, for absolute request
       targets and in log messages. */
    struct nvx_string *original_host;
    uint32_t original_port;
    void *original_user_data;
    /* TLS settings for the origin through the tunnel; those for the hop to the proxy are in
       proxy_config. */
    struct nvx_tls_connection_options *original_tls_options;
    struct nvx_client_bootstrap *original_bootstrap;
    struct nvx_socket_options original_socket_options;
    bool original_manual_window_management;
    size_t original_initial_window_size;
    bool prior_knowledge_http2;
    struct nvx_hash_table alpn_string_map_storage;
    /* Either NULL or the address of alpn_string_map_storage, so the table is cleaned up only after
       it was really initialised. */
    struct nvx_hash_table *alpn_string_map;
    struct nvx_http1_connection_options original_http1_options;
    struct nvx_http2_connection_options original_http2_options;
    /* Owned copy of the initial settings array that original_http2_options points to. Copying the
       options struct alone would leave it pointing into the caller's memory, which may be gone by
       the time the tunnel is ready. */
    struct nvx_http2_setting *http2_settings_copy;
    nvx_http_on_client_connection_setup_fn *original_http_on_setup;
    nvx_http_on_client_connection_shutdown_fn *original_http_on_shutdown;
    /* Set instead of the HTTP pair when the caller wants the bare channel at the end of the tunnel
       rather than an HTTP connection. */
    nvx_client_bootstrap_on_channel_event_fn *original_channel_on_setup;
    nvx_client_bootstrap_on_channel_event_fn *original_channel_on_shutdown;
    struct nvx_http_proxy_config *proxy_config;
    struct nvx_event_loop *requested_event_loop;
    /* Borrowed from the caller's options; the destroy function does not release it. */
    const struct nvx_host_resolution_config *host_resolution_config;
};

void nvx_http_proxy_user_data_destroy(struct nvx_http_proxy_user_data *user_data);

/* Releases whatever the record has collected so far and can be called at any stage, since the
   struct begins zeroed. It reports nothing, so the caller has to be informed first. */
void nvx_http_proxy_user_data_destroy(struct nvx_http_proxy_user_data *user_data) {
    if (user_data == NULL) {
        return;
    }
    if (user_data->alpn_string_map) {
        nvx_hash_table_clean_up(user_data->alpn_string_map);
    }
    /* Depends on the connection type and so has to run before proxy_config is destroyed. A
       forwarding connection is skipped because its reference belongs to the caller. */
    if (user_data->proxy_config && user_data->proxy_config->connection_type == NVX_HTTP_PROXY_CONNECTION_TUNNEL &&
        user_data->proxy_connection) {
        nvx_http_connection_release(user_data->proxy_connection);
    }
    nvx_http_stream_release(user_data->connect_stream);
    nvx_http_message_release(user_data->connect_request);
    nvx_string_destroy(user_data->original_host);
    nvx_http_proxy_config_destroy(user_data->proxy_config);
    if (user_data->original_tls_options) {
        nvx_tls_connection_options_clean_up(user_data->original_tls_options);
        nvx_mem_release(user_data->allocator, user_data->original_tls_options);
    }
    nvx_http_proxy_negotiator_release(user_data->proxy_negotiator);
    nvx_client_bootstrap_release(user_data->original_bootstrap);
    nvx_mem_release(user_data->allocator, user_data->http2_settings_copy);
    nvx_mem_release(user_data->allocator, user_data);
}

static void s_on_origin_server_tls_negotation_result(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int error_code,
    void *user_data);

/* Everything a caller set, copied; the configuration and negotiator are filled by the two constructors. */
static struct nvx_http_proxy_user_data *s_user_data_new_common(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor host,
    uint32_t port,
    struct nvx_client_bootstrap *bootstrap,
    const struct nvx_socket_options *socket_options,
    const struct nvx_tls_connection_options *tls_options,
    const struct nvx_hash_table *alpn_map,
    const struct nvx_http1_connection_options *http1_options,
    const struct nvx_http2_connection_options *http2_options) {
    struct nvx_http_proxy_user_data *user_data = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_http_proxy_user_data));
    if (!user_data) {
        return NULL;
    }
    user_data->allocator = allocator;
    user_data->state = NVX_PROXY_SETUP_SOCKET_CONNECT;
    /* No HTTP status is negative, so -1 cannot be mistaken for an answer from the proxy. */
    user_data->connect_status_code = -1;
    user_data->original_bootstrap = nvx_client_bootstrap_acquire(bootstrap);
    if (socket_options) {
        user_data->original_socket_options = *socket_options;
    }
    user_data->original_host = nvx_string_new_from_cursor(allocator, &host);
    user_data->original_port = port;
    if (user_data->original_host == NULL) {
        goto on_error;
    }
    if (tls_options) {
        user_data->original_tls_options = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_tls_connection_options));
        if (!user_data->original_tls_options) {
            goto on_error;
        }
        if (nvx_tls_connection_options_copy(user_data->original_tls_options, tls_options)) {
            /* As in the configuration, a failed copy is dropped here so that the destroy function
               does not clean up half-filled options. */
            nvx_mem_release(allocator, user_data->original_tls_options);
            user_data->original_tls_options = NULL;
            goto on_error;
        }
        /* TLS through the tunnel is set up by hand, not by the bootstrap: name the origin ourselves so the
         * certificate is checked against it and the peer gets the right server name. */
        if (user_data->original_tls_options->server_name == NULL &&
            nvx_tls_connection_options_set_server_name(user_data->original_tls_options, allocator, &host)) {
            goto on_error;
        }
        /* These must be set after the copy. When a retry clones a record, the source options carry
           the old record's address, and a result delivered there would advance the wrong attempt. */
        user_data->original_tls_options->on_negotiation_result = s_on_origin_server_tls_negotation_result;
        user_data->original_tls_options->user_data = user_data;
    }
    if (alpn_map) {
        if (nvx_http_alpn_map_init_copy(allocator, &user_data->alpn_string_map_storage, alpn_map)) {
            goto on_error;
        }
        user_data->alpn_string_map = &user_data->alpn_string_map_storage;
    }
    if (http1_options) {
        user_data->original_http1_options = *http1_options;
    }
    if (http2_options) {
        user_data->original_http2_options = *http2_options;
        /* With a count of zero no array is allocated and http2_settings_copy stays NULL. Otherwise
           the embedded options are redirected to the copy, so later use no longer depends on the
           caller's array. */
        if (http2_options->initial_settings_count > 0) {
            size_t bytes = http2_options->initial_settings_count * sizeof(struct nvx_http2_setting);
            user_data->http2_settings_copy = nvx_mem_calloc(allocator, 1, bytes);
            if (!user_data->http2_settings_copy) {
                goto on_error;
            }
            memcpy(user_data->http2_settings_copy, http2_options->initial_settings, bytes);
            user_data->original_http2_options.initial_settings = user_data->http2_settings_copy;
        }
    }
    return user_data;
on_error:
    nvx_http_proxy_user_data_destroy(user_data);
    return NULL;
}

/* Reads the thread's last error, so it should be called before any clean-up that might replace
   that error. */
static void s_log_user_data_failure(void) {
    int error = nvx_last_error_or_unknown_error();
    NVX_LOGF_ERROR(
        NVX_LS_HTTP_CONNECTION,
        "(STATIC) Proxy connection failed to create user data with error %d(%s)",
        error,
        nvx_error_str(error));
}

struct nvx_http_proxy_user_data *nvx_http_proxy_user_data_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_client_connection_options *orig_options,
    nvx_client_bootstrap_on_channel_event_fn *on_channel_setup,
    nvx_client_bootstrap_on_channel_event_fn *on_channel_shutdown);

/* Captures a caller's connection options for one attempt. The caller supplies either the HTTP
   callbacks within the options or the two channel callbacks as arguments. On failure nothing is
   kept and no callback has been called, so the caller learns of it from the NULL result alone. */
struct nvx_http_proxy_user_data *nvx_http_proxy_user_data_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_client_connection_options *orig_options,
    nvx_client_bootstrap_on_channel_event_fn *on_channel_setup,
    nvx_client_bootstrap_on_channel_event_fn *on_channel_shutdown) {
    NVX_FATAL_ASSERT(orig_options->proxy_options != NULL);
    struct nvx_http_proxy_user_data *user_data = s_user_data_new_common(
        allocator,
        orig_options->host_name,
        orig_options->port,
        orig_options->bootstrap,
        orig_options->socket_options,
        orig_options->tls_options,
        orig_options->alpn_string_map,
        orig_options->http1_options,
        orig_options->http2_options);
    if (user_data == NULL) {
        s_log_user_data_failure();
        return NULL;
    }
    user_data->original_manual_window_management = orig_options->manual_window_management;
    user_data->original_initial_window_size = orig_options->initial_window_size;
    user_data->prior_knowledge_http2 = orig_options->prior_knowledge_http2;
    user_data->original_user_data = orig_options->user_data;
    user_data->original_http_on_setup = orig_options->on_setup;
    user_data->original_http_on_shutdown = orig_options->on_shutdown;
    user_data->original_channel_on_setup = on_channel_setup;
    user_data->original_channel_on_shutdown = on_channel_shutdown;
    user_data->requested_event_loop = orig_options->requested_event_loop;
    user_data->host_resolution_config = orig_options->host_resolution_config;
    /* Exactly one complete pair of caller callbacks. */
    NVX_FATAL_ASSERT((user_data->original_channel_on_setup == NULL) == (user_data->original_channel_on_shutdown == NULL));
    NVX_FATAL_ASSERT((user_data->original_http_on_setup != NULL) != (user_data->original_channel_on_setup != NULL));
    user_data->proxy_config = nvx_http_proxy_config_new_from_connection_options(allocator, orig_options);
    if (user_data->proxy_config == NULL) {
        goto on_error;
    }
    /* Each new attempt gets a fresh negotiator from the strategy, so connections that share a
       strategy do not share the progress of an authentication exchange. */
    user_data->proxy_negotiator = nvx_http_proxy_strategy_create_negotiator(user_data->proxy_config->proxy_strategy, allocator);
    if (user_data->proxy_negotiator == NULL) {
        goto on_error;
    }
    return user_data;
on_error:
    s_log_user_data_failure();
    nvx_http_proxy_user_data_destroy(user_data);
    return NULL;
}

/* Prepares a second attempt after the proxy asked for authentication and the negotiator wants a
   new connection. Settings and callbacks are carried over, while state, error, status, streams and
   connections start fresh. Both records hold the caller's callbacks for a moment, so the caller of
   this function must clear them in one of the two, or the same event could be reported twice. */
static struct nvx_http_proxy_user_data *nvx_http_proxy_user_data_new_reset_clone(
    struct nvx_allocator *allocator,
    struct nvx_http_proxy_user_data *old) {
    NVX_FATAL_ASSERT(old != NULL);
    struct nvx_http_proxy_user_data *user_data = s_user_data_new_common(
        allocator,
        nvx_byte_cursor_from_string(old->original_host),
        old->original_port,
        old->original_bootstrap,
        &old->original_socket_options,
        old->original_tls_options,
        old->alpn_string_map,
        &old->original_http1_options,
        &old->original_http2_options);
    if (user_data == NULL) {
        s_log_user_data_failure();
        return NULL;
    }
    user_data->original_manual_window_management = old->original_manual_window_management;
    user_data->original_initial_window_size = old->original_initial_window_size;
    user_data->prior_knowledge_http2 = old->prior_knowledge_http2;
    user_data->original_user_data = old->original_user_data;
    user_data->original_http_on_setup = old->original_http_on_setup;
    user_data->original_http_on_shutdown = old->original_http_on_shutdown;
    user_data->original_channel_on_setup = old->original_channel_on_setup;
    user_data->original_channel_on_shutdown = old->original_channel_on_shutdown;
    user_data->proxy_config = nvx_http_proxy_config_new_clone(allocator, old->proxy_config);
    if (user_data->proxy_config == NULL) {
        s_log_user_data_failure();
        nvx_http_proxy_user_data_destroy(user_data);
        return NULL;
    }
    /* The same negotiator: the negotiation goes on where the first attempt stopped. */
    user_data->proxy_negotiator = nvx_http_proxy_negotiator_acquire(old->proxy_negotiator);
    return user_data;
}

/* ---- reporting to the caller ---- */

static void s_report_setup(struct nvx_http_proxy_user_data *user_data, struct nvx_http_connection *connection, int error) {
    if (user_data->original_http_on_setup) {
        user_data->original_http_on_setup(connection, error, user_data->original_user_data);
        user_data->original_http_on_setup = NULL;
    }
    if (user_data->original_channel_on_setup) {
        user_data->original_channel_on_setup(
            user_data->original_bootstrap,
            error,
            connection ? nvx_http_connection_get_channel(connection) : NULL,
            user_data->original_user_data);
        user_data->original_channel_on_setup = NULL;
    }
}

/* Ends an attempt that failed before the caller had a connection. There are two ways out. With a
   proxy connection, the channel is shut down and s_proxy_http_on_shutdown later reports and
   destroys the record. Without one, no such callback will come, so both happen here. In either
   case callers must not touch the record afterwards. */
static void s_nvx_http_proxy_user_data_shutdown(struct nvx_http_proxy_user_data *user_data) {
    user_data->state = NVX_PROXY_SETUP_FAILURE;
    if (user_data->proxy_connection) {
        struct nvx_http_connection *connection = user_data->proxy_connection;
        nvx_http_stream_release(user_data->connect_stream);
        user_data->connect_stream = NULL;
        nvx_http_message_release(user_data->connect_request);
        user_data->connect_request = NULL;
        /* Cleared before the shutdown starts, because the shutdown callback destroys the record
           and would otherwise release the same reference again. */
        user_data->proxy_connection = NULL;
        /* Shutting down before releasing keeps the connection, and with it the channel, alive for
           this call. From here on the local variable is used, since the record may already be
           gone. */
        nvx_channel_shutdown(nvx_http_connection_get_channel(connection), user_data->error_code);
        nvx_http_connection_release(connection);
        return; /* the shutdown callback reports */
    }
    s_report_setup(user_data, NULL, user_data->error_code ? user_data->error_code : NVX_ERROR_UNKNOWN);
    nvx_http_proxy_user_data_destroy(user_data);
}

/* The proxy connection's shutdown, for both forwarding and tunnelling. */
static void s_proxy_http_on_shutdown(struct nvx_http_connection *connection, int error_code, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    if (user_data->state == NVX_PROXY_SETUP_SUCCESS) {
        NVX_LOGF_INFO(
            NVX_LS_HTTP_CONNECTION,
            "(%p) Proxy connection (channel %p) shutting down.",
            (void *)connection,
            (void *)nvx_http_connection_get_channel(connection));
        if (user_data->original_http_on_shutdown) {
            /* Passes final_connection because that is the object the caller knows; for a tunnel
               the connection argument is the inner proxy connection. */
            user_data->original_http_on_shutdown(user_data->final_connection, error_code, user_data->original_user_data);
            user_data->original_http_on_shutdown = NULL;
        }
        if (user_data->original_channel_on_shutdown) {
            user_data->original_channel_on_shutdown(
                user_data->original_bootstrap,
                error_code,
                nvx_http_connection_get_channel(connection),
                user_data->original_user_data);
            user_data->original_channel_on_shutdown = NULL;
        }
    } else {
        /* The channel's own error comes first, then the one recorded during setup. If both are 0,
           for example when the proxy closes cleanly before answering, the unknown error is used,
           so the caller never sees a NULL connection paired with success. */
        int error = error_code ? error_code : (user_data->error_code ? user_data->error_code : NVX_ERROR_UNKNOWN);
        NVX_LOGF_WARN(
            NVX_LS_HTTP_CONNECTION,
            "(%p) Error %d while connecting to \"%s\" via proxy.",
            (void *)connection,
            error,
            nvx_string_c_str(user_data->original_host));
        s_report_setup(user_data, NULL, error);
    }
    if (user_data->proxy_config->connection_type == NVX_HTTP_PROXY_CONNECTION_FORWARD) {
        user_data->proxy_connection = NULL; /* the caller's own connection */
    }
    nvx_http_proxy_user_data_destroy(user_data);
}

/* ---- forwarding ---- */

/* Renders the target as "host:port", bracketing an IPv6 literal given bare so the authority stays parseable. */
static int s_format_authority(struct nvx_byte_buf *out, struct nvx_allocator *allocator, const struct nvx_string *host, uint32_t port) {
    const char *text = nvx_string_c_str(host);
    /* A colon occurs in an IPv6 literal but not in a host name or IPv4 address. For "::1" and port
       443 the result is "[::1]:443"; "[::1]" is already bracketed and is kept, and "example.com"
       gives "example.com:443". */
    bool bare_ipv6 = strchr(text, ':') != NULL && text[0] != '[';
    char port_text[16];
    snprintf(port_text, sizeof port_text, ":%" PRIu32, port);
    /* Room for the host plus two brackets, a colon and the port. A five-digit port needs 8 of the
       12 extra bytes. On any failure the buffer is cleaned up here, so the caller owns it only
       after success. */
    if (nvx_byte_buf_init(out, allocator, host->len + 12)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor open = nvx_byte_cursor_from_c_str("["), close = nvx_byte_cursor_from_c_str("]");
    struct nvx_byte_cursor host_cursor = nvx_byte_cursor_from_string(host), port_cursor = nvx_byte_cursor_from_c_str(port_text);
    if ((bare_ipv6 && nvx_byte_buf_append(out, &open)) || nvx_byte_buf_append(out, &host_cursor) ||
        (bare_ipv6 && nvx_byte_buf_append(out, &close)) || nvx_byte_buf_append(out, &port_cursor)) {
        nvx_byte_buf_clean_up(out);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_http_rewrite_uri_for_proxy_request(struct nvx_http_message *request, struct nvx_http_proxy_user_data *user_data);

int nvx_http_rewrite_uri_for_proxy_request(struct nvx_http_message *request, struct nvx_http_proxy_user_data *user_data) {
    struct nvx_byte_cursor path;
    struct nvx_byte_cursor method;
    if (nvx_http_message_get_request_path(request, &path) || nvx_http_message_get_request_method(request, &method)) {
        return NVX_OP_ERR;
    }
    struct nvx_uri parsed;
    if (nvx_uri_init_parse(&parsed, user_data->allocator, &path)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    struct nvx_byte_buf authority;
    /* Both buffers are zeroed before the first jump to the clean-up, which handles them whether or
       not they were ever filled. */
    NVX_ZERO_STRUCT(authority);
    struct nvx_byte_buf absolute;
    NVX_ZERO_STRUCT(absolute);
    if (s_format_authority(&authority, user_data->allocator, user_data->original_host, user_data->original_port)) {
        goto done;
    }
    struct nvx_byte_cursor target_path = *nvx_uri_path(&parsed);
    struct nvx_byte_cursor query = *nvx_uri_query_string(&parsed);
    struct nvx_byte_cursor pieces[] = {
        nvx_byte_cursor_from_c_str("http://"),
        nvx_byte_cursor_from_buf(&authority),
        target_path.len ? target_path : nvx_byte_cursor_from_c_str("/"),
        query.len ? nvx_byte_cursor_from_c_str("?") : nvx_byte_cursor_from_c_str(""),
        query,
    };
    if (nvx_byte_buf_init(&absolute, user_data->allocator, 64)) {
        goto done;
    }
    for (size_t i = 0; i < sizeof(pieces) / sizeof(pieces[0]); ++i) {
        if (nvx_byte_buf_append_dynamic(&absolute, &pieces[i])) {
            goto done;
        }
    }
    struct nvx_byte_cursor options_method = nvx_byte_cursor_from_c_str("OPTIONS");
    struct nvx_byte_cursor asterisk = nvx_byte_cursor_from_c_str("*");
    struct nvx_byte_cursor final_text = nvx_byte_cursor_from_buf(&absolute);
    if (nvx_byte_cursor_eq_ignore_case(&method, &options_method) && nvx_byte_cursor_eq_ignore_case(&path, &asterisk) &&
        final_text.len > 0 && final_text.ptr[final_text.len - 1] == '/') {
        final_text.len--;
    }
    result = nvx_http_message_set_request_path(request, final_text);
done:
    nvx_byte_buf_clean_up(&absolute);
    nvx_byte_buf_clean_up(&authority);
    nvx_uri_clean_up(&parsed);
    return result;
}

/* Applied to requests on a forwarding connection. The target is rewritten first, so the negotiator
   sees the request in the form in which the proxy will receive it. An error from either step is
   returned to the connection code. */
static int s_proxy_http_request_transform(struct nvx_http_message *request, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    if (nvx_http_rewrite_uri_for_proxy_request(request, user_data)) {
        return NVX_OP_ERR;
    }
    const struct nvx_http_proxy_negotiator_forwarding_vtable *table =
        user_data->proxy_negotiator->strategy_vtable.forwarding_vtable;
    return table->forward_request_transform(user_data->proxy_negotiator, request);
}

/* The connection handed to the caller carries the caller's user data, not the proxy record. */
static void s_proxy_http_on_setup_forward(struct nvx_http_connection *connection, int error_code, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    /* A connection that was never set up has no shutdown callback to follow, so the record is
       destroyed here. */
    if (error_code) {
        s_report_setup(user_data, NULL, error_code);
        nvx_http_proxy_user_data_destroy(user_data);
        return;
    }
    user_data->proxy_connection = connection;
    user_data->final_connection = connection;
    /* Set before the caller hears of the connection. If the channel closes after that, it is
       reported as a shutdown and not as a second setup result. */
    user_data->state = NVX_PROXY_SETUP_SUCCESS;
    s_report_setup(user_data, connection, NVX_ERROR_SUCCESS);
}

/* Connects to the proxy as if it were the server and lets s_proxy_http_request_transform adapt the
   requests. The assertion holds because s_connect_proxy refuses forwarding with TLS and resolves a
   legacy type with TLS to a tunnel. */
static int s_connect_forwarding(const struct nvx_http_client_connection_options *options) {
    NVX_FATAL_ASSERT(options->tls_options == NULL);
    NVX_LOGF_INFO(
        NVX_LS_HTTP_CONNECTION,
        "(STATIC) Connecting to \"%.*s\" via proxy \"%.*s\"",
        NVX_BYTE_CURSOR_PRI(options->host_name),
        NVX_BYTE_CURSOR_PRI(options->proxy_options->host));
    struct nvx_http_proxy_user_data *user_data = nvx_http_proxy_user_data_new(options->allocator, options, NULL, NULL);
    if (user_data == NULL) {
        return NVX_OP_ERR;
    }
    /* A shallow copy is redirected to the proxy: its host, its port and the TLS options meant for
       it. The proxy settings are removed, so this inner connect is a direct one. The callbacks and
       user data now lead to the record, which kept the caller's own beforehand. */
    struct nvx_http_client_connection_options copy = *options;
    copy.host_name = options->proxy_options->host;
    copy.port = options->proxy_options->port;
    copy.tls_options = options->proxy_options->tls_options;
    copy.proxy_options = NULL;
    copy.proxy_ev_settings = NULL;
    copy.prior_knowledge_http2 = false;
    copy.user_data = user_data;
    copy.on_setup = s_proxy_http_on_setup_forward;
    copy.on_shutdown = s_proxy_http_on_shutdown;
    if (nvx_http_client_connect_internal(&copy, s_proxy_http_request_transform)) {
        /* Saved before the destroy call, whose clean-up might overwrite the last error, and raised
           again afterwards. */
        int error = nvx_last_error_or_unknown_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION,
            "(STATIC) Proxy http connection failed client connect with error %d(%s)",
            error,
            nvx_error_str(error));
        nvx_http_proxy_user_data_destroy(user_data);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

/* ---- tunnelling ---- */

static int s_create_tunneling_connection(struct nvx_http_proxy_user_data *user_data);
static int s_make_proxy_connect_request(struct nvx_http_proxy_user_data *user_data);

/* The last step of a tunnel, reached directly after CONNECT or after TLS with the origin. An HTTP
   caller gets a new HTTP connection object placed on the channel that leads through the proxy; a
   channel caller gets the channel itself. The proxy connection stays referenced by the record
   until the channel shuts down. */
static void s_do_final_proxied_channel_setup(struct nvx_http_proxy_user_data *user_data) {
    struct nvx_channel *channel = nvx_http_connection_get_channel(user_data->proxy_connection);
    if (user_data->original_http_on_setup) {
        /* This is where the caller's window, ALPN, HTTP/1 and HTTP/2 settings take effect. The
           proxy connection underneath ran with zeroed protocol options of its own. */
        struct nvx_http_connection *connection = nvx_http_connection_new_channel_handler(
            user_data->allocator,
            channel,
            false,
            user_data->original_tls_options != NULL,
            user_data->original_manual_window_management,
            user_data->prior_knowledge_http2,
            user_data->original_initial_window_size,
            user_data->alpn_string_map,
            &user_data->original_http1_options,
            &user_data->original_http2_options,
            user_data->original_user_data);
        if (connection == NULL) {
            int error = nvx_last_error_or_unknown_error();
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_CONNECTION,
                "static: Failed to create the client connection object, error %d (%s).",
                error,
                nvx_error_name(error));
            user_data->error_code = error;
            /* The caller has not been called yet; it hears of the failure when the channel has
               shut down. */
            s_nvx_http_proxy_user_data_shutdown(user_data);
            return;
        }
        struct nvx_byte_cursor version = nvx_http_version_to_str(nvx_http_connection_get_version(connection));
        NVX_LOGF_INFO(
            NVX_LS_HTTP_CONNECTION, "id=%p: %.*s client connection established.", (void *)connection, NVX_BYTE_CURSOR_PRI(version));
        user_data->final_connection = connection;
        /* As in the forwarding case, success is recorded before the callback runs, because the
           callback may itself close the connection. */
        user_data->state = NVX_PROXY_SETUP_SUCCESS;
        user_data->original_http_on_setup(connection, NVX_ERROR_SUCCESS, user_data->original_user_data);
        user_data->original_http_on_setup = NULL;
        return;
    }
    user_data->state = NVX_PROXY_SETUP_SUCCESS;
    user_data->original_channel_on_setup(user_data->original_bootstrap, NVX_ERROR_SUCCESS, channel, user_data->original_user_data);
    user_data->original_channel_on_setup = NULL;
}

/* Called by the TLS handler when the handshake with the origin ends, since s_user_data_new_common
   registered it in the copied options. It either finishes the setup or tears the tunnel down; the
   attempt pauses between the start of TLS and this call. */
static void s_on_origin_server_tls_negotation_result(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    int error_code,
    void *user_data_ptr) {
    (void)handler;
    (void)slot;
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    if (error_code) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION,
            "(%p) Proxy connection failed origin server TLS negotiation with error %d(%s)",
            (void *)user_data->proxy_connection,
            error_code,
            nvx_error_str(error_code));
        user_data->error_code = error_code;
        s_nvx_http_proxy_user_data_shutdown(user_data);
        return;
    }
    s_do_final_proxied_channel_setup(user_data);
}

/* Gives response headers to the negotiator, which may need them for a challenge such as
   Proxy-Authenticate. The callback is optional, and its result is returned as it is, so a
   negotiator can make the stream fail. */
static int s_tunnel_on_headers(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers,
    void *user_data_ptr) {
    (void)stream;
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    const struct nvx_http_proxy_negotiator_tunnelling_vtable *table =
        user_data->proxy_negotiator->strategy_vtable.tunnelling_vtable;
    if (table->on_incoming_headers) {
        return table->on_incoming_headers(user_data->proxy_negotiator, header_block, header_array, num_headers);
    }
    return NVX_OP_SUCCESS;
}

static int s_tunnel_on_header_block_done(struct nvx_http_stream *stream, enum nvx_http_header_block header_block, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    /* Only the main block carries the final status. Interim 1xx responses and trailers are passed
       over, so they neither end the attempt nor overwrite the status. */
    if (header_block != NVX_HTTP_HEADER_BLOCK_MAIN) {
        return NVX_OP_SUCCESS;
    }
    int status = -1;
    nvx_http_stream_get_incoming_response_status(stream, &status);
    user_data->connect_status_code = status;
    if (status != 200) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION, "(%p) Proxy CONNECT request failed with status code %d", (void *)user_data->proxy_connection, status);
        /* Success is still returned, so the stream reads the rest of the response. The negotiator
           may want the body of a 407, and the connection can be reused for another CONNECT only
           once this response has been consumed. The completion callback finds the error recorded
           here. */
        user_data->error_code = NVX_ERROR_HTTP_PROXY_CONNECT_FAILED;
    }
    const struct nvx_http_proxy_negotiator_tunnelling_vtable *table =
        user_data->proxy_negotiator->strategy_vtable.tunnelling_vtable;
    if (table->on_status) {
        table->on_status(user_data->proxy_negotiator, status);
    }
    return NVX_OP_SUCCESS;
}

static int s_tunnel_on_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    const struct nvx_http_proxy_negotiator_tunnelling_vtable *table =
        user_data->proxy_negotiator->strategy_vtable.tunnelling_vtable;
    if (table->on_incoming_body) {
        table->on_incoming_body(user_data->proxy_negotiator, data);
    }
    /* The record passes on the caller's choice of manual window management. With that on, the
       window would shrink with each piece of body and a long error page could stall before the
       stream completes, so the bytes are given back at once. */
    nvx_http_stream_update_window(stream, data->len);
    return NVX_OP_SUCCESS;
}

/* Decides what follows a CONNECT exchange. After a 407 the negotiator may ask for another CONNECT
   on this connection or on a new one; other failures end the attempt. After a 200 the channel is a
   plain pipe to the origin, and the setup goes on with TLS or, without TLS options, directly with
   the final step. */
static void s_nvx_http_on_stream_complete_tunnel_proxy(struct nvx_http_stream *stream, int error_code, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    NVX_FATAL_ASSERT(stream == user_data->connect_stream);
    if (error_code || user_data->error_code) {
        /* Transport errors and rejections by status are both reported as this one error; the
           status itself goes to the log and to the negotiator. */
        user_data->error_code = NVX_ERROR_HTTP_PROXY_CONNECT_FAILED;
        if (user_data->connect_status_code == 407) {
            enum nvx_http_proxy_negotiation_retry_directive directive =
                nvx_http_proxy_negotiator_get_retry_directive(user_data->proxy_negotiator);
            if (directive == NVX_PROXY_RETRY_CURRENT_CONNECTION) {
                /* Cleared before the new request is made, since the negotiator may answer within
                   that call and record an error of its own. If the old value stayed, the next
                   completion would count as failed even after a 200. */
                user_data->error_code = 0;
                if (s_make_proxy_connect_request(user_data) == NVX_OP_SUCCESS) {
                    return;
                }
            } else if (directive == NVX_PROXY_RETRY_NEW_CONNECTION) {
                struct nvx_http_proxy_user_data *retry = nvx_http_proxy_user_data_new_reset_clone(user_data->allocator, user_data);
                if (retry) {
                    /* The callbacks move to the clone only after its connect has started. If it
                       cannot start, the clone is destroyed and this record still has the callbacks
                       to report the failure with. */
                    if (s_create_tunneling_connection(retry) == NVX_OP_SUCCESS) {
                        /* The clone reports to the caller from now on. */
                        user_data->original_http_on_setup = NULL;
                        user_data->original_http_on_shutdown = NULL;
                        user_data->original_channel_on_setup = NULL;
                        user_data->original_channel_on_shutdown = NULL;
                        /* Marks the closing of this first connection as part of a retry. The
                           caller does not receive it, as the callbacks above are gone. */
                        user_data->error_code = NVX_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE;
                    } else {
                        nvx_http_proxy_user_data_destroy(retry);
                    }
                }
            }
        }
        s_nvx_http_proxy_user_data_shutdown(user_data);
        return;
    }
    NVX_LOGF_INFO(
        NVX_LS_HTTP_CONNECTION,
        "(%p) Proxy connection made successful CONNECT request to \"%s\" via proxy",
        (void *)user_data->proxy_connection,
        nvx_string_c_str(user_data->original_host));
    /* The CONNECT exchange is over. Its stream belongs to the proxy connection and is let go
       before further handlers are placed on the channel. */
    nvx_http_stream_release(user_data->connect_stream);
    user_data->connect_stream = NULL;
    nvx_http_message_release(user_data->connect_request);
    user_data->connect_request = NULL;
    NVX_LOGF_INFO(NVX_LS_HTTP_CONNECTION, "(%p) Beginning TLS negotiation through proxy", (void *)user_data->proxy_connection);
    if (user_data->original_tls_options == NULL) {
        s_do_final_proxied_channel_setup(user_data);
        return;
    }
    user_data->state = NVX_PROXY_SETUP_TLS_NEGOTIATION;
    struct nvx_channel *channel = nvx_http_connection_get_channel(user_data->proxy_connection);
    /* Finds the right end of the channel. The slots already there serve the hop to the proxy,
       possibly with a TLS layer of their own, so the TLS for the origin has to come after them to
       run inside the tunnel. */
    struct nvx_channel_slot *last = nvx_channel_get_first_slot(channel);
    while (last && last->adj_right) {
        last = last->adj_right;
    }
    /* Only starts the handshake. Its outcome arrives in s_on_origin_server_tls_negotation_result,
       so on success nothing more is done here. An empty channel is treated like a failed start. */
    if (last == NULL || s_vtable->setup_client_tls(last, user_data->original_tls_options)) {
        int error = nvx_last_error_or_unknown_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION,
            "(%p) Proxy connection failed to start TLS negotiation with error %d(%s)",
            (void *)user_data->proxy_connection,
            error,
            nvx_error_str(error));
        user_data->error_code = error;
        s_nvx_http_proxy_user_data_shutdown(user_data);
    }
}

/* The negotiator's way to give up on a CONNECT, for instance when it cannot produce credentials.
   It ends the attempt with the negotiator's error. */
static void s_terminate_tunneling_connect(struct nvx_http_message *message, int error_code, void *user_data_ptr) {
    (void)message;
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    NVX_LOGF_ERROR(
        NVX_LS_HTTP_CONNECTION,
        "(%p) Tunneling proxy connection failed to create request stream for CONNECT request with error %d(%s)",
        (void *)user_data->proxy_connection,
        error_code,
        nvx_error_str(error_code));
    user_data->error_code = error_code;
    s_nvx_http_proxy_user_data_shutdown(user_data);
}

/* The negotiator's way to say that the CONNECT request is ready to be sent. It may be called later
   than s_make_proxy_connect_request, so failures here cannot be returned and go through the
   shutdown path instead. */
static void s_continue_tunneling_connect(struct nvx_http_message *message, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    /* On a retry over the same connection the stream of the rejected CONNECT is still held and is
       released before its field is overwritten. */
    nvx_http_stream_release(user_data->connect_stream);
    struct nvx_http_make_request_options request = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = message,
        .user_data = user_data,
        .on_response_headers = s_tunnel_on_headers,
        .on_response_header_block_done = s_tunnel_on_header_block_done,
        .on_response_body = s_tunnel_on_body,
        .on_complete = s_nvx_http_on_stream_complete_tunnel_proxy,
    };
    user_data->connect_stream = nvx_http_connection_make_request(user_data->proxy_connection, &request);
    /* A stream does nothing until it is activated, so a failure at either step means that the
       completion callback cannot be relied on to end the attempt. */
    if (user_data->connect_stream == NULL || nvx_http_stream_activate(user_data->connect_stream)) {
        user_data->error_code = nvx_last_error_or_unknown_error();
        s_nvx_http_proxy_user_data_shutdown(user_data);
    }
}

/* Builds a CONNECT and passes it to the negotiator, which continues or terminates through the two
   callbacks. For example.com port 443 both the target and the Host header are "example.com:443".
   Success means only that the negotiator took over; it may already have called back and ended the
   attempt, so callers must leave the record alone then. On an error the record is intact and the
   caller has to shut it down. */
static int s_make_proxy_connect_request(struct nvx_http_proxy_user_data *user_data) {
    nvx_http_message_release(user_data->connect_request);
    user_data->connect_request = NULL;
    /* The tunnel takes over the whole channel after the response, as HTTP/1.1 allows. In HTTP/2 a
       CONNECT occupies one stream of a shared connection, which this code does not handle. */
    if (nvx_http_connection_get_version(user_data->proxy_connection) != NVX_HTTP_VERSION_1_1) {
        return nvx_raise_error(NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL);
    }
    struct nvx_byte_buf authority;
    if (s_format_authority(&authority, user_data->allocator, user_data->original_host, user_data->original_port)) {
        goto on_error;
    }
    struct nvx_http_message *request = nvx_http_message_new_request(user_data->allocator);
    struct nvx_http_header host = {.name = nvx_byte_cursor_from_c_str("Host"), .value = nvx_byte_cursor_from_buf(&authority)};
    struct nvx_http_header keep_alive = {
        .name = nvx_byte_cursor_from_c_str("Proxy-Connection"), .value = nvx_byte_cursor_from_c_str("Keep-Alive")};
    int failed = request == NULL || nvx_http_message_set_request_method(request, nvx_byte_cursor_from_c_str("CONNECT")) ||
                 nvx_http_message_set_request_path(request, nvx_byte_cursor_from_buf(&authority)) ||
                 nvx_http_message_add_header(request, host) || nvx_http_message_add_header(request, keep_alive);
    nvx_byte_buf_clean_up(&authority);
    /* The request is stored in the record only when complete, so a failed one is released here and
       connect_request stays NULL. */
    if (failed) {
        nvx_http_message_release(request);
        goto on_error;
    }
    user_data->connect_request = request;
    user_data->proxy_negotiator->strategy_vtable.tunnelling_vtable->connect_request_transform(
        user_data->proxy_negotiator, request, s_terminate_tunneling_connect, s_continue_tunneling_connect, user_data);
    return NVX_OP_SUCCESS;
on_error:;
    int error = nvx_last_error_or_unknown_error();
    NVX_LOGF_ERROR(
        NVX_LS_HTTP_CONNECTION,
        "(%p) TLS proxy connection failed to build CONNECT request with error %d(%s)",
        (void *)user_data->proxy_connection,
        error,
        nvx_error_str(error));
    return NVX_OP_ERR;
}

/* Runs when the connection to the proxy is up or has failed. On failure proxy_connection is still
   NULL, which makes the shutdown function report and destroy at once instead of waiting for a
   callback. */
static void s_proxy_http_on_setup_tunnel(struct nvx_http_connection *connection, int error_code, void *user_data_ptr) {
    struct nvx_http_proxy_user_data *user_data = user_data_ptr;
    user_data->error_code = error_code;
    if (error_code) {
        s_nvx_http_proxy_user_data_shutdown(user_data);
        return;
    }
    NVX_LOGF_INFO(NVX_LS_HTTP_CONNECTION, "(%p) Making CONNECT request to proxy", (void *)connection);
    /* Must be set before the request is made, because the version check, the stream and the error
       path all use it. */
    user_data->proxy_connection = connection;
    user_data->state = NVX_PROXY_SETUP_HTTP_CONNECT;
    if (s_make_proxy_connect_request(user_data)) {
        user_data->error_code = nvx_last_error_or_unknown_error();
        s_nvx_http_proxy_user_data_shutdown(user_data);
    }
}

/* Connects to the proxy with everything taken from the record, so it serves the first attempt and
   a cloned retry alike. A failure leaves the record to the caller: s_connect_tunneling and the
   retry branch each destroy it themselves. */
static int s_create_tunneling_connection(struct nvx_http_proxy_user_data *user_data) {
    /* Left at zero because the caller's HTTP options are meant for the origin and are applied when
       the final connection is created. */
    struct nvx_http1_connection_options http1_options;
    NVX_ZERO_STRUCT(http1_options);
    struct nvx_http2_connection_options http2_options;
    NVX_ZERO_STRUCT(http2_options);
    struct nvx_http_client_connection_options options = {
        .record_size = sizeof(struct nvx_http_client_connection_options),
        .allocator = user_data->allocator,
        .bootstrap = user_data->original_bootstrap,
        .host_name = nvx_byte_cursor_from_buf(&user_data->proxy_config->host),
        .port = user_data->proxy_config->port,
        .socket_options = &user_data->original_socket_options,
        .tls_options = user_data->proxy_config->tls_options,
        .manual_window_management = user_data->original_manual_window_management,
        .initial_window_size = user_data->original_initial_window_size,
        .user_data = user_data,
        .on_setup = s_proxy_http_on_setup_tunnel,
        .on_shutdown = s_proxy_http_on_shutdown,
        .http1_options = &http1_options,
        .http2_options = &http2_options,
        .requested_event_loop = user_data->requested_event_loop,
        .host_resolution_config = user_data->host_resolution_config,
    };
    /* No request transform is given: requests inside the tunnel go to the origin with their
       targets unchanged. */
    if (nvx_http_client_connect_internal(&options, NULL)) {
        int error = nvx_last_error_or_unknown_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_CONNECTION,
            "(STATIC) Proxy tunnel connection failed client connect with error %d(%s)",
            error,
            nvx_error_str(error));
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

/* Starts a tunnel. HTTP callers pass NULL for both channel callbacks and use those in the options,
   while raw channel callers pass both and leave the options' callbacks unset. An error return
   means that the record is gone. */
static int s_connect_tunneling(
    const struct nvx_http_client_connection_options *options,
    nvx_client_bootstrap_on_channel_event_fn *on_channel_setup,
    nvx_client_bootstrap_on_channel_event_fn *on_channel_shutdown) {
    NVX_LOGF_INFO(
        NVX_LS_HTTP_CONNECTION,
        "(STATIC) Connecting to \"%.*s\" through a tunnel via proxy \"%.*s\"",
        NVX_BYTE_CURSOR_PRI(options->host_name),
        NVX_BYTE_CURSOR_PRI(options->proxy_options->host));
    struct nvx_http_proxy_user_data *user_data =
        nvx_http_proxy_user_data_new(options->allocator, options, on_channel_setup, on_channel_shutdown);
    if (user_data == NULL) {
        return NVX_OP_ERR;
    }
    if (s_create_tunneling_connection(user_data)) {
        int error = nvx_last_error();
        nvx_http_proxy_user_data_destroy(user_data);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

/* ---- dispatch and environment ---- */

static int s_connect_proxy(const struct nvx_http_client_connection_options *options) {
    if (options == NULL || options->proxy_options == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    const struct nvx_http_proxy_options *proxy = options->proxy_options;
    /* Forwarding cannot carry TLS to the origin, and a strategy made for one type lacks the
       functions of the other. The comparison uses the type before it is resolved, so a tunnelling
       strategy with a legacy type is refused even if TLS would have made it a tunnel. */
    if ((proxy->connection_type == NVX_HTTP_PROXY_CONNECTION_FORWARD && options->tls_options) ||
        (proxy->proxy_strategy && proxy->proxy_strategy->proxy_connection_type != proxy->connection_type)) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    if (proxy->no_proxy_hosts.len > 0) {
        struct nvx_string *list = nvx_string_new_from_cursor(options->allocator, &proxy->no_proxy_hosts);
        bool bypass = list && nvx_http_host_matches_no_proxy(options->allocator, options->host_name, nvx_string_c_str(list));
        nvx_string_destroy(list);
        if (bypass) {
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_CONNECTION, "Host \"%.*s\" found in NO_PROXY, bypassing proxy", NVX_BYTE_CURSOR_PRI(options->host_name));
            /* The copy drops both sources of proxy settings, so the origin is contacted directly
               with the caller's other options and callbacks unchanged. */
            struct nvx_http_client_connection_options direct = *options;
            direct.proxy_options = NULL;
            direct.proxy_ev_settings = NULL;
            return nvx_http_client_connect_internal(&direct, NULL);
        }
    }
    switch (s_resolve_type(proxy->connection_type, options->tls_options != NULL)) {
        case NVX_HTTP_PROXY_CONNECTION_TUNNEL:
            return s_connect_tunneling(options, NULL, NULL);
        case NVX_HTTP_PROXY_CONNECTION_FORWARD:
            return s_connect_forwarding(options);
        default:
            return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
    }
}

static struct nvx_string *s_env_either(struct nvx_allocator *allocator, const char *lower, const char *upper) {
    struct nvx_string *value = nvx_get_env_nonempty(allocator, lower);
    return value ? value : nvx_get_env_nonempty(allocator, upper);
}

/* The entry point for connections that may use a proxy. Explicit proxy options take precedence
   over the environment, which is read only if its settings enable it; otherwise s_connect_proxy
   takes the options and rejects NULL. With the environment enabled, a host matched by no_proxy or
   a missing proxy variable leads to a direct connection. */
int nvx_http_client_connect_via_proxy(const struct nvx_http_client_connection_options *options) {
    if (options == NULL || options->proxy_options != NULL || options->proxy_ev_settings == NULL ||
        options->proxy_ev_settings->env_var_type != NVX_HTTP_PROXY_ENV_ENABLE) {
        return s_connect_proxy(options);
    }
    struct nvx_allocator *allocator = options->allocator;
    bool uses_tls = options->tls_options != NULL;
    struct nvx_string *no_proxy = s_env_either(allocator, "no_proxy", "NO_PROXY");
    if (no_proxy && nvx_http_host_matches_no_proxy(allocator, options->host_name, nvx_string_c_str(no_proxy))) {
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_CONNECTION,
            "Host \"%.*s\" found in no_proxy_hosts: \" %s \", bypassing proxy",
            NVX_BYTE_CURSOR_PRI(options->host_name),
            nvx_string_c_str(no_proxy));
        nvx_string_destroy(no_proxy);
        return nvx_http_client_connect_internal(options, NULL);
    }
    nvx_string_destroy(no_proxy);
    struct nvx_string *proxy_text =
        uses_tls ? s_env_either(allocator, "https_proxy", "HTTPS_PROXY") : s_env_either(allocator, "http_proxy", "HTTP_PROXY");
    if (proxy_text == NULL) {
        return nvx_http_client_connect_internal(options, NULL);
    }

    int result = NVX_OP_ERR;
    struct nvx_uri uri;
    struct nvx_byte_cursor uri_cursor = nvx_byte_cursor_from_string(proxy_text);
    /* The value may contain a user name and password, so its text stays out of the log and the
       string is wiped when it is freed. */
    if (nvx_uri_init_parse(&uri, allocator, &uri_cursor)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "Could not parse found proxy URI.");
        nvx_string_destroy_secure(proxy_text);
        return NVX_OP_ERR;
    }
    /* All that the clean-up at the end releases gets an empty value first, so each jump there
       works no matter how far the setup came. */
    struct nvx_tls_ctx *tls_ctx = NULL;
    struct nvx_tls_connection_options default_tls;
    NVX_ZERO_STRUCT(default_tls);
    bool default_tls_used = false;
    struct nvx_http_proxy_strategy *strategy = NULL;
    struct nvx_byte_cursor https = nvx_byte_cursor_from_c_str("https");
    bool is_https = nvx_byte_cursor_eq_ignore_case(nvx_uri_scheme(&uri), &https);

    struct nvx_http_proxy_options proxy;
    NVX_ZERO_STRUCT(proxy);
    proxy.host = *nvx_uri_host_name(&uri);
    proxy.port = nvx_uri_port(&uri);
    if (proxy.port == 0) {
        /* Port 0 never connects: the scheme's own port. */
        proxy.port = is_https ? 443 : 80;
    }
    /* Resolved now and not left to s_connect_proxy, because the basic-auth strategy below is
       created for a concrete type and the check there compares it with the type in these options. */
    proxy.connection_type = s_resolve_type(options->proxy_ev_settings->connection_type, uses_tls);
    if (is_https) {
        /* TLS for the hop to the proxy itself. Options given by the caller are used as they are;
           the default context, and with it the environment variable read below, matter only
           without them. */
        if (options->proxy_ev_settings->tls_options) {
            proxy.tls_options = options->proxy_ev_settings->tls_options;
        } else {
            struct nvx_tls_ctx_options ctx_options;
            nvx_tls_ctx_options_init_default_client(&ctx_options, allocator);
            struct nvx_string *no_verify = nvx_get_env(allocator, "NVX_PROXY_NO_VERIFY_PEER");
            if (no_verify) {
                /* Never silent: the hop to this proxy is not authenticated. */
                NVX_LOGF_WARN(
                    NVX_LS_HTTP_CONNECTION,
                    "Peer verification is off for the https proxy \"%.*s\" (NVX_PROXY_NO_VERIFY_PEER is set).",
                    NVX_BYTE_CURSOR_PRI(proxy.host));
                nvx_tls_ctx_options_set_verify_peer(&ctx_options, false);
                nvx_string_destroy(no_verify);
            }
            tls_ctx = nvx_tls_client_ctx_new(allocator, &ctx_options);
            nvx_tls_ctx_options_clean_up(&ctx_options);
            if (tls_ctx == NULL) {
                NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "Failed to create default TLS context.");
                goto done;
            }
            nvx_tls_connection_options_init_from_ctx(&default_tls, tls_ctx);
            /* Set before the server name, so that a failure there still cleans up the options
               initialised just above. */
            default_tls_used = true;
            /* The handshake on this hop is with the proxy, so its certificate is checked against
               the proxy's name and not the origin's. */
            if (nvx_tls_connection_options_set_server_name(&default_tls, allocator, &proxy.host)) {
                NVX_LOGF_ERROR(NVX_LS_HTTP_CONNECTION, "Failed set server name for TLS connection options.");
                goto done;
            }
            proxy.tls_options = &default_tls;
        }
    }
    struct nvx_byte_cursor user = {0};
    struct nvx_byte_cursor password = {0};
    struct nvx_byte_cursor authority = *nvx_uri_authority(&uri);
    /* Credentials are the part of the authority before "@". In "bob:pw@proxy:3128" the "@" is at
       offset 6, so the user information is "bob:pw"; its colon at offset 3 gives a user of 3 bytes
       and a password of 6 - 3 - 1 = 2. Searching for the colon only in that part keeps the one
       before the port from being taken for it. */
    uint8_t *at = authority.len ? memchr(authority.ptr, '@', authority.len) : NULL;
    if (at) {
        struct nvx_byte_cursor userinfo = nvx_byte_cursor_from_array(authority.ptr, (size_t)(at - authority.ptr));
        uint8_t *colon = memchr(userinfo.ptr, ':', userinfo.len);
        if (colon) {
            user = nvx_byte_cursor_from_array(userinfo.ptr, (size_t)(colon - userinfo.ptr));
            password = nvx_byte_cursor_from_array(colon + 1, userinfo.len - user.len - 1);
        }
    }
    if (password.len > 0) {
        struct nvx_http_proxy_strategy_basic_auth_options basic = {
            .proxy_connection_type = proxy.connection_type, .user_name = user, .password = password};
        strategy = nvx_http_proxy_strategy_new_basic_auth(allocator, &basic);
        if (strategy == NULL) {
            goto done;
        }
        proxy.proxy_strategy = strategy;
    }
    struct nvx_http_client_connection_options copy = *options;
    copy.proxy_options = &proxy;
    /* The options refer to this function's locals and to the parsed URI. They can be released
       although the connection is still being set up, because the attempt's configuration copied
       the host and TLS options and took its own strategy reference. */
    result = s_connect_proxy(&copy);
done:
    nvx_http_proxy_strategy_release(strategy);
    if (default_tls_used) {
        nvx_tls_connection_options_clean_up(&default_tls);
    }
    nvx_tls_ctx_release(tls_ctx);
    /* The parsed URI and the original text can both contain the proxy password, hence the clean-up
       variants that wipe memory. */
    nvx_uri_clean_up_secure(&uri);
    nvx_string_destroy_secure(proxy_text);
    return result;
}

/* ---- raw channels through a tunnel ---- */

struct nvx_proxied_socket_channel_user_data {
    struct nvx_allocator *allocator;
    /* Own reference, so the bootstrap passed to the caller's callbacks is still valid when they
       run. */
    struct nvx_client_bootstrap *bootstrap;
    /* Set on a successful setup, so that the shutdown callback receives the same channel the
       caller was given. */
    struct nvx_channel *channel;
    nvx_client_bootstrap_on_channel_event_fn *original_setup_callback;
    nvx_client_bootstrap_on_channel_event_fn *original_shutdown_callback;
    void *original_user_data;
};

static void s_proxied_channel_free(struct nvx_proxied_socket_channel_user_data *wrapper) {
    nvx_client_bootstrap_release(wrapper->bootstrap);
    nvx_mem_release(wrapper->allocator, wrapper);
}

static void s_http_proxied_socket_channel_setup(
    struct nvx_client_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data) {
    (void)bootstrap;
    struct nvx_proxied_socket_channel_user_data *wrapper = user_data;
    /* A failed setup is not followed by a shutdown callback, because the tunnel reports failures
       before SUCCESS through setup alone. The wrapper is therefore freed here. */
    if (error_code) {
        wrapper->original_setup_callback(wrapper->bootstrap, error_code, NULL, wrapper->original_user_data);
        s_proxied_channel_free(wrapper);
        return;
    }
    wrapper->channel = channel;
    wrapper->original_setup_callback(wrapper->bootstrap, NVX_ERROR_SUCCESS, channel, wrapper->original_user_data);
}

static void s_http_proxied_socket_channel_shutdown(
    struct nvx_client_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data) {
    (void)bootstrap;
    (void)channel;
    struct nvx_proxied_socket_channel_user_data *wrapper = user_data;
    wrapper->original_shutdown_callback(wrapper->bootstrap, error_code, wrapper->channel, wrapper->original_user_data);
    s_proxied_channel_free(wrapper);
}

/* Opens a channel for some other protocol through an HTTP proxy. It describes the endpoint as if
   for an HTTP connection, but with the channel callbacks in place of the HTTP ones, so the tunnel
   ends by handing over the channel after TLS. The caller's setup callback brings the result; an
   error return means that the connect did not start. */
int nvx_http_proxy_new_socket_channel(
    struct nvx_socket_channel_bootstrap_options *channel_options,
    const struct nvx_http_proxy_options *proxy_options) {
    NVX_FATAL_ASSERT(channel_options != NULL && channel_options->bootstrap != NULL);
    NVX_FATAL_ASSERT(proxy_options != NULL);
    /* The type must be an explicit tunnel. A legacy value is refused too, although with TLS it
       would resolve to one. */
    if (proxy_options->connection_type != NVX_HTTP_PROXY_CONNECTION_TUNNEL) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_PROXY_NEGOTIATION,
            "Creating a raw protocol channel through an http proxy requires a tunneling proxy configuration");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (channel_options->tls_options == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_PROXY_NEGOTIATION, "Creating a raw protocol channel through an http proxy requires tls to the endpoint");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_allocator *allocator = channel_options->bootstrap->allocator;
    struct nvx_proxied_socket_channel_user_data *wrapper = nvx_mem_calloc(allocator, 1, sizeof(*wrapper));
    if (!wrapper) {
        return NVX_OP_ERR;
    }
    wrapper->allocator = allocator;
    wrapper->bootstrap = nvx_client_bootstrap_acquire(channel_options->bootstrap);
    wrapper->original_setup_callback = channel_options->setup_callback;
    wrapper->original_shutdown_callback = channel_options->shutdown_callback;
    wrapper->original_user_data = channel_options->user_data;

    struct nvx_http1_connection_options http1_options;
    NVX_ZERO_STRUCT(http1_options);
    struct nvx_http2_connection_options http2_options;
    NVX_ZERO_STRUCT(http2_options);
    /* on_setup and on_shutdown are left out and are therefore NULL, which
       nvx_http_proxy_user_data_new requires when channel callbacks are given. The window is as
       large as possible, so flow control on the proxy connection does not hold back the other
       protocol. */
    struct nvx_http_client_connection_options options = {
        .record_size = sizeof(struct nvx_http_client_connection_options),
        .allocator = allocator,
        .bootstrap = channel_options->bootstrap,
        .host_name = nvx_byte_cursor_from_c_str(channel_options->host_name),
        .port = channel_options->port,
        .socket_options = channel_options->socket_options,
        .tls_options = channel_options->tls_options,
        .requested_event_loop = channel_options->requested_event_loop,
        .host_resolution_config = channel_options->host_resolution_override_config,
        .initial_window_size = SIZE_MAX,
        .proxy_options = proxy_options,
        .user_data = wrapper,
        .http1_options = &http1_options,
        .http2_options = &http2_options,
    };
    if (s_connect_tunneling(&options, s_http_proxied_socket_channel_setup, s_http_proxied_socket_channel_shutdown)) {
        /* The error is saved while the wrapper is freed and then raised again, so the caller sees
           why the connect failed and not a side effect of the clean-up. */
        int error = nvx_last_error();
        s_proxied_channel_free(wrapper);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}
