/*
 * The instance-metadata client. A token request (PUT) is shared by every read that waits for a token; reads go out
 * with the cached token until it expires or a 401 read with it invalidates it. Requests run on the bootstrap's
 * event loops; callbacks and new requests are started only after the client's mutex is released.
 */

#include <nvx/auth/zivro.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/auth/private/deployment_values.h>
#include <nvx/common/allocator.h>
#include <nvx/common/environment.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/socket.h>
#include <nvx/io/tls_channel_handler.h>

#include <string.h>

#define ZIVRO_RESPONSE_SIZE_INITIAL 2048
#define ZIVRO_RESPONSE_SIZE_LIMIT 65535
#define ZIVRO_TOKEN_SIZE_INITIAL 64
#define ZIVRO_CONNECT_TIMEOUT_MS 2000
#define ZIVRO_FIRST_BYTE_TIMEOUT_MS 1000
#define ZIVRO_INITIAL_WINDOW_SIZE 65535
#define ZIVRO_MAX_CONNECTIONS 10
#define ZIVRO_RETRY_TOKEN_TIMEOUT_MS 100
#define ZIVRO_TOKEN_TTL_SECONDS 21600
#define ZIVRO_TOKEN_REFRESH_MARGIN_SECONDS 5

static const struct nvx_byte_cursor s_token_path = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("/latest/api/token");
static const struct nvx_byte_cursor s_token_ttl_header =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("x-nvx-cx9-metadata-token-ttl-seconds");
static const struct nvx_byte_cursor s_token_ttl_value = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("21600");
static const struct nvx_byte_cursor s_token_header = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("x-nvx-cx9-metadata-token");
static const struct nvx_byte_cursor s_user_agent = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("nvx-sdk-crt/nvx-zivro-client");

#define ZIVRO_LS NVX_LS_AUTH_ZIVRO_CLIENT

enum zivro_token_state {
    ZIVRO_TOKEN_STATE_INVALID = 0,
    ZIVRO_TOKEN_STATE_VALID = 1,
    ZIVRO_TOKEN_STATE_UPDATING = 2,
};

struct nvx_zivro_client {
    struct nvx_allocator *allocator;
    struct nvx_http_connection_manager *connection_manager;
    struct nvx_retry_strategy *retry_strategy;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_zivro_client_shutdown_options shutdown_options;
    struct nvx_tls_ctx *tls_ctx;
    size_t ref_count; /* atomic */

    struct nvx_mutex lock;
    /* Guarded by lock. */
    bool token_required;
    struct nvx_byte_buf cached_token;
    uint64_t cached_token_expiration_ns;
    enum zivro_token_state token_state;
    struct nvx_linked_list pending_queries;

    bool ec2_metadata_v1_disabled;
    struct nvx_string *endpoint_host;
    uint32_t port;
    bool use_tls;
};

struct zivro_query {
    struct nvx_linked_list_node node;
    struct nvx_allocator *allocator;
    struct nvx_zivro_client *client;
    nvx_zivro_client_on_get_resource_callback_fn *callback;
    void *user_data;
    struct nvx_byte_buf resource_path;
    struct nvx_http_connection *connection;
    struct nvx_http_message *request;
    struct nvx_byte_buf response;
    struct nvx_byte_buf token;
    struct nvx_retry_token *retry_token;
    bool token_required;
    bool is_token_request;
    bool ec2_metadata_v1_disabled;
    bool has_switched_protocols;
    bool status_read;
    int status_code;
    int error_code;
    size_t ref_count; /* atomic */
};

/* ---- client life cycle ---- */

static void s_client_free(struct nvx_zivro_client *client) {
    if (client->shutdown_options.shutdown_callback != NULL) {
        client->shutdown_options.shutdown_callback(client->shutdown_options.shutdown_user_data);
    }
    nvx_mem_release(client->allocator, client);
}

static void s_on_manager_shutdown(void *user_data) {
    s_client_free(user_data);
}

static void s_client_destroy(struct nvx_zivro_client *client) {
    nvx_retry_strategy_release(client->retry_strategy);
    nvx_mutex_clean_up(&client->lock);
    nvx_byte_buf_clean_up_secure(&client->cached_token);
    nvx_string_destroy(client->endpoint_host);
    nvx_tls_ctx_release(client->tls_ctx);
    if (client->connection_manager != NULL) {
        client->function_table->nvx_http_connection_manager_release(client->connection_manager);
        return;
    }
    s_client_free(client);
}

struct nvx_zivro_client *nvx_zivro_client_acquire(struct nvx_zivro_client *client) {
    if (client != NULL) {
        __atomic_add_fetch(&client->ref_count, 1, __ATOMIC_SEQ_CST);
    }
    return client;
}

struct nvx_zivro_client *nvx_zivro_client_release(struct nvx_zivro_client *client) {
    if (client != NULL && __atomic_sub_fetch(&client->ref_count, 1, __ATOMIC_SEQ_CST) == 0) {
        s_client_destroy(client);
    }
    return NULL;
}

/* Host, port and scheme from the override or the environment; false when neither gives a usable URL. */
static bool s_endpoint_from_url(struct nvx_zivro_client *client, struct nvx_byte_cursor url_text) {
    if (url_text.len == 0) {
        return false;
    }
    struct nvx_uri uri;
    if (nvx_uri_init_parse(&uri, client->allocator, &url_text)) {
        nvx_reset_error();
        return false;
    }
    bool usable = nvx_uri_host_name(&uri)->len > 0;
    if (usable) {
        client->use_tls = nvx_byte_cursor_eq_c_str_ignore_case(nvx_uri_scheme(&uri), "https");
        client->port = nvx_uri_port(&uri) != 0 ? nvx_uri_port(&uri) : (client->use_tls ? 443 : 80);
        client->endpoint_host = nvx_string_new_from_cursor(client->allocator, nvx_uri_host_name(&uri));
    }
    nvx_uri_clean_up(&uri);
    return usable;
}

static enum nvx_zivro_endpoint_mode s_endpoint_mode(struct nvx_allocator *allocator, enum nvx_zivro_endpoint_mode mode) {
    if (mode != NVX_ZIVRO_ENDPOINT_MODE_UNSET) {
        return mode;
    }
    struct nvx_string *value = nvx_get_env_nonempty(allocator, "NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE");
    if (value == NULL) {
        return NVX_ZIVRO_ENDPOINT_MODE_UNSET;
    }
    struct nvx_byte_cursor text = nvx_byte_cursor_from_string(value);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&text, "IPv6")) {
        mode = NVX_ZIVRO_ENDPOINT_MODE_IPV6;
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&text, "IPv4")) {
        mode = NVX_ZIVRO_ENDPOINT_MODE_IPV4;
    }
    nvx_string_destroy(value);
    return mode;
}

struct nvx_zivro_client *nvx_zivro_client_new(
    struct nvx_allocator *allocator,
    const struct nvx_zivro_client_options *options) {
    if (options->bootstrap == NULL) {
        NVX_LOGF_ERROR(ZIVRO_LS, "Client bootstrap is required for querying ZIVRO");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_zivro_client *client = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_zivro_client));
    if (!client) {
        return NULL;
    }
    client->allocator = allocator;
    client->ref_count = 1;
    client->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);
    if (nvx_mutex_init(&client->lock)) {
        nvx_mem_release(allocator, client);
        return NULL;
    }
    nvx_byte_buf_init(&client->cached_token, allocator, ZIVRO_TOKEN_SIZE_INITIAL);
    nvx_linked_list_init(&client->pending_queries);
    client->token_required = options->imds_version != ZIVRO_PROTOCOL_V1;
    client->ec2_metadata_v1_disabled = options->ec2_metadata_v1_disabled;

    enum nvx_zivro_endpoint_mode mode = s_endpoint_mode(allocator, options->endpoint_mode);
    bool have_endpoint = s_endpoint_from_url(client, options->endpoint);
    if (!have_endpoint && options->endpoint.len == 0) {
        struct nvx_string *configured = nvx_get_env_nonempty(allocator, "NVX_CX9_METADATA_SERVICE_ENDPOINT");
        if (configured != NULL) {
            have_endpoint = s_endpoint_from_url(client, nvx_byte_cursor_from_string(configured));
            nvx_string_destroy(configured);
        }
    }
    if (!have_endpoint) {
        client->endpoint_host = nvx_string_new_from_c_str(
            allocator, mode == NVX_ZIVRO_ENDPOINT_MODE_IPV6 ? NVX_ZIVRO_DEFAULT_IPV6_HOST : NVX_ZIVRO_DEFAULT_IPV4_HOST);
        client->port = 80;
        client->use_tls = false;
    }

    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = mode == NVX_ZIVRO_ENDPOINT_MODE_IPV6 ? NVX_SOCKET_IPV6 : NVX_SOCKET_IPV4,
        .connect_timeout_ms = ZIVRO_CONNECT_TIMEOUT_MS,
    };
    struct nvx_tls_connection_options tls_options;
    NVX_ZERO_STRUCT(tls_options);
    bool have_tls_options = false;
    if (client->use_tls) {
        struct nvx_tls_ctx_options ctx_options;
        nvx_tls_ctx_options_init_default_client(&ctx_options, allocator);
        client->tls_ctx = nvx_tls_client_ctx_new(allocator, &ctx_options);
        nvx_tls_ctx_options_clean_up(&ctx_options);
        if (client->tls_ctx == NULL) {
            NVX_LOGF_ERROR(ZIVRO_LS, "Failed to create TLS context for HTTPS endpoint");
            goto on_error;
        }
        nvx_tls_connection_options_init_from_ctx(&tls_options, client->tls_ctx);
        have_tls_options = true;
        struct nvx_byte_cursor server_name = nvx_byte_cursor_from_string(client->endpoint_host);
        if (nvx_tls_connection_options_set_server_name(&tls_options, allocator, &server_name)) {
            NVX_LOGF_ERROR(ZIVRO_LS, "Failed to set SNI hostname for TLS connection");
            goto on_error;
        }
    }
    if (options->retry_strategy != NULL) {
        client->retry_strategy = options->retry_strategy;
        nvx_retry_strategy_acquire(client->retry_strategy);
    } else {
        struct nvx_exponential_backoff_retry_options retry_options = {
            .el_group = options->bootstrap->event_loop_group,
            .max_retries = 1,
        };
        client->retry_strategy = nvx_retry_strategy_new_exponential_backoff(allocator, &retry_options);
        if (client->retry_strategy == NULL) {
            goto on_error;
        }
    }
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = ZIVRO_INITIAL_WINDOW_SIZE,
        .socket_options = &socket_options,
        .tls_options = have_tls_options ? &tls_options : NULL,
        .host = nvx_byte_cursor_from_string(client->endpoint_host),
        .port = client->port,
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = ZIVRO_MAX_CONNECTIONS,
        .shutdown_user_data = client,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    client->connection_manager = client->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (client->connection_manager == NULL) {
        goto on_error;
    }
    if (have_tls_options) {
        nvx_tls_connection_options_clean_up(&tls_options);
    }
    client->shutdown_options = options->shutdown_options;
    return client;

on_error:;
    int error = nvx_last_error();
    if (have_tls_options) {
        nvx_tls_connection_options_clean_up(&tls_options);
    }
    /* No manager exists yet, so the client goes at once, without a shutdown callback. */
    s_client_destroy(client);
    nvx_raise_error(error ? error : NVX_ERROR_UNKNOWN);
    return NULL;
}

/* ---- requesters ---- */

static struct zivro_query *s_query_new(
    struct nvx_zivro_client *client,
    struct nvx_byte_cursor resource_path,
    nvx_zivro_client_on_get_resource_callback_fn *callback,
    void *user_data,
    bool is_token_request,
    bool token_required) {
    struct zivro_query *query = nvx_mem_calloc(client->allocator, 1, sizeof(struct zivro_query));
    if (!query) {
        return NULL;
    }
    query->allocator = client->allocator;
    query->client = nvx_zivro_client_acquire(client);
    query->callback = callback;
    query->user_data = user_data;
    query->ref_count = 1;
    query->is_token_request = is_token_request;
    nvx_byte_buf_init_copy_from_cursor(&query->resource_path, client->allocator, resource_path);
    nvx_byte_buf_init(&query->response, client->allocator, ZIVRO_RESPONSE_SIZE_INITIAL);
    nvx_byte_buf_init(&query->token, client->allocator, ZIVRO_TOKEN_SIZE_INITIAL);
    query->token_required = token_required;
    query->ec2_metadata_v1_disabled = client->ec2_metadata_v1_disabled;
    return query;
}

static void s_query_acquire(struct zivro_query *query) {
    __atomic_add_fetch(&query->ref_count, 1, __ATOMIC_SEQ_CST);
}

static void s_query_release(struct zivro_query *query) {
    if (query == NULL || __atomic_sub_fetch(&query->ref_count, 1, __ATOMIC_SEQ_CST) != 0) {
        return;
    }
    struct nvx_zivro_client *client = query->client;
    if (query->connection != NULL) {
        client->function_table->nvx_http_connection_manager_release_connection(client->connection_manager, query->connection);
    }
    nvx_byte_buf_clean_up_secure(&query->response);
    nvx_byte_buf_clean_up_secure(&query->token);
    nvx_byte_buf_clean_up(&query->resource_path);
    nvx_http_message_release(query->request);
    nvx_retry_token_release(query->retry_token);
    nvx_mem_release(query->allocator, query);
    nvx_zivro_client_release(client);
}

/* Calls the user back once (none for the internal token request) and drops the requester's own reference. */
static void s_query_complete_with(struct zivro_query *query, const struct nvx_byte_buf *body, int error_code) {
    if (query->callback != NULL) {
        query->callback(error_code == NVX_ERROR_SUCCESS ? body : NULL, error_code, query->user_data);
    }
    s_query_release(query);
}

static void s_on_retry_token_acquired(
    struct nvx_retry_strategy *strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data);
static void s_token_query_complete(struct zivro_query *query);

static int s_query_start_attempts(struct zivro_query *query) {
    return nvx_retry_strategy_acquire_retry_token(
        query->client->retry_strategy, NULL, s_on_retry_token_acquired, query, ZIVRO_RETRY_TOKEN_TIMEOUT_MS);
}

/* Completes every requester of a list with the error. */
static void s_complete_list(struct nvx_linked_list *list, int error_code) {
    while (!nvx_linked_list_empty(list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(list);
        struct zivro_query *waiting = NVX_CONTAINER_OF(node, struct zivro_query, node);
        s_query_complete_with(waiting, NULL, error_code);
    }
}

/*
 * Sends the requester on with the cached token, or queues it until the token request ends. On -1 the requester itself
 * was neither completed nor released: the caller decides (the starting call returns the failure, no callback).
 */
static int s_token_gate(struct zivro_query *query) {
    struct nvx_zivro_client *client = query->client;
    uint64_t now = 0;
    if (client->function_table->nvx_high_res_clock_get_ticks(&now)) {
        return NVX_OP_ERR;
    }
    struct nvx_linked_list failed;
    nvx_linked_list_init(&failed);
    bool send_now = false;
    int result = NVX_OP_SUCCESS;
    int error = NVX_ERROR_SUCCESS;

    nvx_mutex_lock(&client->lock);
    if (client->token_state == ZIVRO_TOKEN_STATE_VALID && client->cached_token_expiration_ns < now) {
        client->token_state = ZIVRO_TOKEN_STATE_INVALID;
        NVX_LOGF_DEBUG(
            ZIVRO_LS,
            "(id=%p) ZIVRO client's cached token expired. Fetching new token for requester %p.",
            (void *)client,
            (void *)query);
    }
    if (client->token_state == ZIVRO_TOKEN_STATE_VALID) {
        nvx_byte_buf_secure_zero(&query->token);
        struct nvx_byte_cursor cached = nvx_byte_cursor_from_buf(&client->cached_token);
        if (nvx_byte_buf_append_dynamic_secure(&query->token, &cached)) {
            result = NVX_OP_ERR;
            error = nvx_last_error();
        } else {
            NVX_LOGF_DEBUG(
                ZIVRO_LS, "(id=%p) ZIVRO client copied token to requester %p successfully.", (void *)client, (void *)query);
            send_now = true;
        }
    } else {
        nvx_linked_list_push_back(&client->pending_queries, &query->node);
        if (client->token_state == ZIVRO_TOKEN_STATE_INVALID) {
            struct zivro_query *token_query = s_query_new(client, nvx_byte_cursor_from_c_str(""), NULL, NULL, true, false);
            if (token_query != NULL && s_query_start_attempts(token_query) == NVX_OP_SUCCESS) {
                client->token_state = ZIVRO_TOKEN_STATE_UPDATING;
                NVX_LOGF_DEBUG(ZIVRO_LS, "(id=%p) ZIVRO client's token is invalid and is now updating.", (void *)client);
            } else {
                error = nvx_last_error();
                NVX_LOGF_ERROR(
                    ZIVRO_LS,
                    "(id=%p) ZIVRO client failed to query token with error: %s.",
                    (void *)client,
                    nvx_error_str(error));
                nvx_linked_list_remove(&query->node);
                nvx_linked_list_swap_contents(&failed, &client->pending_queries);
                result = NVX_OP_ERR;
                s_query_release(token_query);
            }
        }
    }
    nvx_mutex_unlock(&client->lock);

    if (result != NVX_OP_SUCCESS) {
        NVX_LOGF_DEBUG(
            ZIVRO_LS,
            "(id=%p) ZIVRO client encountered unexpected error when processing token query for requester %p, error: %s.",
            (void *)client,
            (void *)query,
            nvx_error_str(error));
        s_complete_list(&failed, NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE);
        return nvx_raise_error(error ? error : NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE);
    }
    if (send_now && s_query_start_attempts(query)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* ---- one attempt ---- */

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data);

static void s_on_retry_token_acquired(
    struct nvx_retry_strategy *strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data) {
    (void)strategy;
    struct zivro_query *query = user_data;
    if (error_code != NVX_ERROR_SUCCESS || token == NULL) {
        error_code = error_code ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_WARN(
            ZIVRO_LS,
            "id=%p: ZIVRO Client failed to acquire retry token, error code %d(%s)",
            (void *)query->client,
            error_code,
            nvx_error_str(error_code));
        if (query->is_token_request) {
            query->error_code = error_code;
            s_token_query_complete(query);
        } else {
            s_query_complete_with(query, NULL, error_code);
        }
        return;
    }
    NVX_LOGF_DEBUG(ZIVRO_LS, "id=%p: ZIVRO Client successfully acquired retry token.", (void *)query->client);
    query->retry_token = token;
    query->client->function_table->nvx_http_connection_manager_acquire_connection(
        query->client->connection_manager, s_on_connection_acquired, query);
}

static int s_on_incoming_headers(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers,
    void *user_data) {
    (void)header_array;
    (void)num_headers;
    struct zivro_query *query = user_data;
    if (header_block != NVX_HTTP_HEADER_BLOCK_MAIN || query->status_read) {
        return NVX_OP_SUCCESS;
    }
    query->status_read = true;
    if (query->client->function_table->nvx_http_stream_get_incoming_response_status(stream, &query->status_code)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "(id=%p) ZIVRO client failed to get http status code", (void *)query->client);
        return NVX_OP_ERR;
    }
    NVX_LOGF_DEBUG(
        ZIVRO_LS,
        "(id=%p) ZIVRO client query received http status code %d for requester %p.",
        (void *)query->client,
        query->status_code,
        (void *)query);
    return NVX_OP_SUCCESS;
}

static int s_on_incoming_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct zivro_query *query = user_data;
    if (query->response.len + data->len > ZIVRO_RESPONSE_SIZE_LIMIT) {
        NVX_LOGF_ERROR(ZIVRO_LS, "(id=%p) ZIVRO client query response exceeded maximum allowed length", (void *)query->client);
        return nvx_raise_error(NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE);
    }
    if (nvx_byte_buf_append_dynamic_secure(&query->response, data)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "(id=%p) ZIVRO client query error appending response", (void *)query->client);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_query_finish_attempt(struct zivro_query *query);

static void s_on_retry_ready(struct nvx_retry_token *token, int error_code, void *user_data) {
    (void)token;
    struct zivro_query *query = user_data;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_WARN(
            ZIVRO_LS,
            "id=%p: ZIVRO Client failed to retry the request with error code %d(%s)",
            (void *)query->client,
            error_code,
            nvx_error_str(error_code));
        query->error_code = error_code;
        s_query_finish_attempt(query);
        return;
    }
    nvx_byte_buf_secure_zero(&query->response);
    query->status_code = 0;
    query->status_read = false;
    query->error_code = 0;
    query->client->function_table->nvx_http_connection_manager_acquire_connection(
        query->client->connection_manager, s_on_connection_acquired, query);
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct zivro_query *query = user_data;
    struct nvx_zivro_client *client = query->client;
    nvx_http_message_release(query->request);
    query->request = NULL;
    struct nvx_http_connection *connection = client->function_table->nvx_http_stream_get_connection(stream);
    client->function_table->nvx_http_stream_release(stream);
    client->function_table->nvx_http_connection_manager_release_connection(client->connection_manager, connection);
    query->connection = NULL;

    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_WARN(
            ZIVRO_LS,
            "id=%p: Stream completed with error code %d(%s)",
            (void *)client,
            error_code,
            nvx_error_str(error_code));
        if (nvx_retry_strategy_schedule_retry(
                query->retry_token, NVX_RETRY_ERROR_TYPE_TRANSIENT, s_on_retry_ready, query) == NVX_OP_SUCCESS) {
            NVX_LOGF_DEBUG(
                ZIVRO_LS, "id=%p: Stream completed, retrying the last request on a new connection.", (void *)client);
        } else {
            NVX_LOGF_ERROR(ZIVRO_LS, "id=%p: Stream completed, retries have been exhausted.", (void *)client);
            query->error_code = error_code;
            s_query_finish_attempt(query);
        }
    } else {
        if (nvx_retry_token_record_success(query->retry_token)) {
            NVX_LOGF_ERROR(
                ZIVRO_LS,
                "id=%p: Error while recording successful retry: %s",
                (void *)client,
                nvx_error_str(nvx_last_error()));
        }
        s_query_finish_attempt(query);
    }
    /* The reference the stream held. */
    s_query_release(query);
}

static int s_add_header(struct nvx_http_message *request, struct nvx_byte_cursor name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = name, .value = value};
    return nvx_http_message_add_header(request, header);
}

static int s_build_request(struct zivro_query *query) {
    struct nvx_zivro_client *client = query->client;
    query->request = nvx_http_message_new_request(query->allocator);
    if (query->request == NULL) {
        return NVX_OP_ERR;
    }
    struct nvx_http_message *request = query->request;
    if (query->is_token_request) {
        if (nvx_http_message_set_request_method(request, nvx_byte_cursor_from_c_str("PUT")) ||
            nvx_http_message_set_request_path(request, s_token_path) ||
            s_add_header(request, s_token_ttl_header, s_token_ttl_value)) {
            return NVX_OP_ERR;
        }
    } else {
        if (nvx_http_message_set_request_method(request, nvx_byte_cursor_from_c_str("GET")) ||
            nvx_http_message_set_request_path(request, nvx_byte_cursor_from_buf(&query->resource_path))) {
            return NVX_OP_ERR;
        }
        if (query->token_required && s_add_header(request, s_token_header, nvx_byte_cursor_from_buf(&query->token))) {
            return NVX_OP_ERR;
        }
    }
    if (s_add_header(request, nvx_byte_cursor_from_c_str("Host"), nvx_byte_cursor_from_string(client->endpoint_host)) ||
        s_add_header(request, nvx_byte_cursor_from_c_str("Accept"), nvx_byte_cursor_from_c_str("*/*")) ||
        s_add_header(request, nvx_byte_cursor_from_c_str("User-Agent"), s_user_agent) ||
        s_add_header(request, nvx_byte_cursor_from_c_str("Connection"), nvx_byte_cursor_from_c_str("keep-alive"))) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data) {
    struct zivro_query *query = user_data;
    struct nvx_zivro_client *client = query->client;
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        error_code = error_code ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_WARN(
            ZIVRO_LS,
            "id=%p: ZIVRO Client failed to acquire a connection, error code %d(%s)",
            (void *)client,
            error_code,
            nvx_error_str(error_code));
        query->error_code = error_code;
        s_query_finish_attempt(query);
        return;
    }
    query->connection = connection;
    nvx_reset_error();
    struct nvx_http_stream *stream = NULL;
    if (s_build_request(query) == NVX_OP_SUCCESS) {
        struct nvx_http_make_request_options request_options = {
            .record_size = sizeof(struct nvx_http_make_request_options),
            .request = query->request,
            .user_data = query,
            .on_response_headers = s_on_incoming_headers,
            .on_response_body = s_on_incoming_body,
            .on_complete = s_on_stream_complete,
            .response_first_byte_timeout_ms = ZIVRO_FIRST_BYTE_TIMEOUT_MS,
        };
        s_query_acquire(query);
        stream = client->function_table->nvx_http_connection_make_request(connection, &request_options);
        if (stream != NULL && client->function_table->nvx_http_stream_activate(stream) == NVX_OP_SUCCESS) {
            return;
        }
        if (stream == NULL) {
            s_query_release(query);
        }
    }
    int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
    if (stream != NULL) {
        /* An activation that failed never completes the stream: its reference is given back here. */
        client->function_table->nvx_http_stream_release(stream);
        s_query_release(query);
    }
    nvx_http_message_release(query->request);
    query->request = NULL;
    query->error_code = error;
    s_query_finish_attempt(query);
}

/* ---- completion ---- */

/* Hands the token (or its absence) to every waiting requester. */
static void s_token_query_complete(struct zivro_query *token_query) {
    struct nvx_zivro_client *client = token_query->client;
    struct nvx_byte_cursor token = {0};
    bool token_required = true;
    if (token_query->error_code == NVX_ERROR_SUCCESS && token_query->status_code == 200 && token_query->response.len > 0) {
        NVX_LOGF_DEBUG(ZIVRO_LS, "(id=%p) ZIVRO client has fetched the token", (void *)client);
        struct nvx_byte_cursor body = nvx_byte_cursor_from_buf(&token_query->response);
        token = nvx_byte_cursor_trim_pred(&body, nvx_isspace);
    } else if (token_query->error_code == NVX_ERROR_SUCCESS && token_query->status_code == 400) {
        token_required = true;
    } else if (!token_query->ec2_metadata_v1_disabled) {
        NVX_LOGF_DEBUG(
            ZIVRO_LS,
            "(id=%p) ZIVRO client failed to fetch token for requester %p, fall back to v1 for the same requester. "
            "Received response status code: %d",
            (void *)client,
            (void *)token_query,
            token_query->status_code);
        token_required = false;
    } else {
        NVX_LOGF_DEBUG(
            ZIVRO_LS,
            "(id=%p) ZIVRO client failed to fetch token for requester %p, and fall back to v1 is disabled."
            "Received response status code: %d",
            (void *)client,
            (void *)token_query,
            token_query->status_code);
    }
    uint64_t now = 0;
    bool have_token = token.len > 0 && client->function_table->nvx_high_res_clock_get_ticks(&now) == NVX_OP_SUCCESS;

    struct nvx_linked_list waiting;
    nvx_linked_list_init(&waiting);
    nvx_mutex_lock(&client->lock);
    client->token_required = token_required;
    if (have_token) {
        nvx_byte_buf_secure_zero(&client->cached_token);
        if (nvx_byte_buf_append_dynamic_secure(&client->cached_token, &token)) {
            have_token = false;
        }
    }
    if (have_token) {
        client->token_state = ZIVRO_TOKEN_STATE_VALID;
        uint64_t ttl_ns = (uint64_t)(ZIVRO_TOKEN_TTL_SECONDS - ZIVRO_TOKEN_REFRESH_MARGIN_SECONDS) * 1000000000ULL;
        client->cached_token_expiration_ns = now > UINT64_MAX - ttl_ns ? UINT64_MAX : now + ttl_ns;
        NVX_LOGF_DEBUG(ZIVRO_LS, "(id=%p) ZIVRO client updated the cached token successfully.", (void *)client);
    } else {
        client->token_state = ZIVRO_TOKEN_STATE_INVALID;
        NVX_LOGF_ERROR(ZIVRO_LS, "(id=%p) ZIVRO client failed to update the token from ZIVRO.", (void *)client);
    }
    nvx_linked_list_swap_contents(&waiting, &client->pending_queries);
    nvx_mutex_unlock(&client->lock);

    while (!nvx_linked_list_empty(&waiting)) {
        struct zivro_query *query = NVX_CONTAINER_OF(nvx_linked_list_pop_front(&waiting), struct zivro_query, node);
        if (!token_required && query->token_required) {
            if (query->has_switched_protocols) {
                NVX_LOGF_ERROR(
                    ZIVRO_LS,
                    "(id=%p) ZIVRO client failed to fetch resource without token, and also failed to fetch token. "
                    "requester %p.",
                    (void *)client,
                    (void *)query);
                s_query_complete_with(query, NULL, NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE);
                continue;
            }
            NVX_LOGF_DEBUG(
                ZIVRO_LS, "(id=%p) ZIVRO client failed to fetch token, fallback to v1. requester %p.", (void *)client, (void *)query);
            query->has_switched_protocols = true;
        }
        query->token_required = token_required;
        if (have_token) {
            nvx_byte_buf_secure_zero(&query->token);
            struct nvx_byte_cursor cached = token;
            if (nvx_byte_buf_append_dynamic_secure(&query->token, &cached)) {
                NVX_LOGF_ERROR(
                    ZIVRO_LS, "(id=%p) ZIVRO client failed to copy ZIVRO token for requester %p.", (void *)client, (void *)query);
                s_query_complete_with(query, NULL, nvx_last_error());
                continue;
            }
        } else if (token_required) {
            s_query_complete_with(query, NULL, NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE);
            continue;
        }
        if (s_query_start_attempts(query)) {
            NVX_LOGF_ERROR(
                ZIVRO_LS,
                "(id=%p) ZIVRO client failed to allocate retry token for requester %p to send resource request.",
                (void *)client,
                (void *)query);
            s_query_complete_with(query, NULL, nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN);
        }
    }
    s_query_release(token_query);
}

static void s_resource_query_complete(struct zivro_query *query) {
    struct nvx_zivro_client *client = query->client;
    if (query->error_code == NVX_ERROR_SUCCESS && query->status_code == 401) {
        nvx_mutex_lock(&client->lock);
        if (query->token.len > 0 && client->token_state == ZIVRO_TOKEN_STATE_VALID &&
            nvx_byte_buf_eq(&query->token, &client->cached_token)) {
            client->token_state = ZIVRO_TOKEN_STATE_INVALID;
            NVX_LOGF_DEBUG(
                ZIVRO_LS, "(id=%p) ZIVRO client's cached token is invalidated by requester %p.", (void *)client, (void *)query);
        }
        client->token_required = true;
        nvx_mutex_unlock(&client->lock);
        if (!query->token_required && !query->has_switched_protocols) {
            NVX_LOGF_DEBUG(
                ZIVRO_LS, "(id=%p) ZIVRO client failed to fetch resource via V1, try to use V2. requester %p.", (void *)client, (void *)query);
            nvx_byte_buf_secure_zero(&query->response);
            query->status_code = 0;
            query->status_read = false;
            nvx_http_message_release(query->request);
            query->request = NULL;
            nvx_retry_token_release(query->retry_token);
            query->retry_token = NULL;
            query->has_switched_protocols = true;
            query->token_required = true;
            if (s_token_gate(query)) {
                s_query_complete_with(query, NULL, nvx_last_error() ? nvx_last_error() : NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE);
            }
            return;
        }
        NVX_LOGF_ERROR(
            ZIVRO_LS,
            "(id=%p) ZIVRO client failed to fetch resource. Server response 401 UNAUTHORIZED. requester %p.",
            (void *)client,
            (void *)query);
        query->error_code = NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE;
    } else if (query->error_code == NVX_ERROR_SUCCESS && query->status_code != 200) {
        /* An error page is not the resource: a 404 body must not pass for a role name or an instance type. */
        NVX_LOGF_WARN(
            ZIVRO_LS,
            "(id=%p) ZIVRO client query for requester %p failed with http status code %d.",
            (void *)client,
            (void *)query,
            query->status_code);
        query->error_code = NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE;
    }
    s_query_complete_with(query, &query->response, query->error_code);
}

static void s_query_finish_attempt(struct zivro_query *query) {
    if (query->is_token_request) {
        s_token_query_complete(query);
    } else {
        s_resource_query_complete(query);
    }
}

/* ---- starting a request ---- */

int nvx_zivro_client_get_resource_async(
    struct nvx_zivro_client *client,
    struct nvx_byte_cursor resource_path,
    nvx_zivro_client_on_get_resource_callback_fn callback,
    void *user_data) {
    nvx_mutex_lock(&client->lock);
    bool token_required = client->token_required;
    nvx_mutex_unlock(&client->lock);
    struct zivro_query *query = s_query_new(client, resource_path, callback, user_data, false, token_required);
    if (!query) {
        return NVX_OP_ERR;
    }
    int result = token_required ? s_token_gate(query) : s_query_start_attempts(query);
    if (result != NVX_OP_SUCCESS) {
        int error = nvx_last_error();
        /* The starting call reports the failure; its callback never runs. */
        query->callback = NULL;
        s_query_release(query);
        return nvx_raise_error(error ? error : NVX_ERROR_UNKNOWN);
    }
    return NVX_OP_SUCCESS;
}
