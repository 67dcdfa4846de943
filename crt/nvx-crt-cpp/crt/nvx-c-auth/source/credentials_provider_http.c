/*
 * The HTTPS credential-provider base: one query per get-credentials call runs retry token, connection, request and
 * bounded response, and is retried by the retry strategy until it succeeds, fails for good or the budget is spent.
 * finalize_credentials runs exactly once per query that reached the token callback.
 */

#include <nvx/auth/private/http_credentials_provider.h>

#include <nvx/common/allocator.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/socket.h>
#include <nvx/io/tls_channel_handler.h>

#define HTTP_RESPONSE_BUFFER_INITIAL_SIZE 2048
#define HTTP_CONNECT_TIMEOUT_MS 2000
#define HTTP_INITIAL_WINDOW_SIZE 10000
#define HTTP_RETRY_TOKEN_TIMEOUT_MS 100
#define HTTP_MAX_RETRIES 3

struct nvx_http_credentials_provider_impl {
    struct nvx_http_connection_manager *connection_manager;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_string *endpoint;
    struct nvx_retry_strategy *retry_strategy;
    struct nvx_http_credentials_provider_request_binding binding;
};

/* ---- query life cycle ---- */

static void s_query_destroy(struct nvx_http_query_context *query) {
    struct nvx_http_credentials_provider_impl *impl = query->provider->impl;
    if (impl->binding.request_vtable->request_data_reset != NULL) {
        impl->binding.request_vtable->request_data_reset(query);
    }
    nvx_http_message_release(query->request);
    query->request = NULL;
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
        query->connection = NULL;
    }
    nvx_byte_buf_clean_up_secure(&query->path);
    nvx_mem_release(query->allocator, query->request_data);
    nvx_byte_buf_clean_up_secure(&query->payload);
    nvx_retry_token_release(query->retry_token);
    struct nvx_credentials_provider *provider = query->provider;
    nvx_mem_release(query->allocator, query);
    nvx_credentials_provider_release(provider);
}

static struct nvx_http_query_context *s_query_new(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_http_credentials_provider_impl *impl = provider->impl;
    struct nvx_http_query_context *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct nvx_http_query_context));
    if (!query) {
        return NULL;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->original_callback = callback;
    query->original_user_data = user_data;
    query->parameters = impl->binding.parameters;
    nvx_byte_buf_init(&query->payload, provider->allocator, HTTP_RESPONSE_BUFFER_INITIAL_SIZE);
    nvx_byte_buf_init(&query->path, provider->allocator, 0);
    if (impl->binding.request_vtable->request_data_create != NULL &&
        impl->binding.request_vtable->request_data_create(query)) {
        s_query_destroy(query);
        return NULL;
    }
    return query;
}

static void s_finish(struct nvx_http_query_context *query, int error_code) {
    struct nvx_http_credentials_provider_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS) {
        query->error_code = error_code;
    }
    impl->binding.request_vtable->finalize_credentials(query);
    s_query_destroy(query);
}

/* ---- one attempt ---- */

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data);

static int s_on_response_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct nvx_http_query_context *query = user_data;
    NVX_LOGF_TRACE(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p) received %zu response bytes", (void *)query->provider, data->len);
    if (query->payload.len + data->len > NVX_HTTP_CREDENTIALS_PROVIDER_MAX_RESPONSE_SIZE) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) response exceeded maximum allowed length",
            (void *)query->provider);
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (nvx_byte_buf_append_dynamic_secure(&query->payload, data)) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) error appending response payload: %s",
            (void *)query->provider,
            nvx_error_str(nvx_last_error()));
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_on_retry_ready(struct nvx_retry_token *token, int error_code, void *user_data) {
    (void)token;
    struct nvx_http_query_context *query = user_data;
    struct nvx_http_credentials_provider_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p): failed to schedule retry with error: %s",
            (void *)query->provider,
            nvx_error_str(error_code));
        s_finish(query, error_code);
        return;
    }
    if (impl->binding.request_vtable->request_data_reset != NULL) {
        impl->binding.request_vtable->request_data_reset(query);
    }
    nvx_http_message_release(query->request);
    query->request = NULL;
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
        query->connection = NULL;
    }
    query->status_code = 0;
    query->error_code = 0;
    nvx_byte_buf_secure_zero(&query->path);
    nvx_byte_buf_secure_zero(&query->payload);
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct nvx_http_query_context *query = user_data;
    struct nvx_http_credentials_provider_impl *impl = query->provider->impl;
    int status = 0;
    impl->function_table->nvx_http_stream_get_incoming_response_status(stream, &status);
    query->status_code = status;
    impl->function_table->nvx_http_stream_release(stream);
    query->error_code = error_code;
    if (error_code == NVX_ERROR_SUCCESS && status == 200) {
        nvx_retry_token_record_success(query->retry_token);
        s_finish(query, NVX_ERROR_SUCCESS);
        return;
    }
    if (error_code == NVX_ERROR_SUCCESS) {
        query->error_code = NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
    }
    enum nvx_retry_error_type kind = nvx_credentials_provider_compute_retry_error_type(status, error_code);
    if (kind == NVX_RETRY_ERROR_TYPE_CLIENT_ERROR) {
        s_finish(query, query->error_code);
        return;
    }
    if (nvx_retry_strategy_schedule_retry(query->retry_token, kind, s_on_retry_ready, query) == NVX_OP_SUCCESS) {
        NVX_LOGF_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): successfully scheduled a retry", (void *)query->provider);
        return;
    }
    NVX_LOGF_ERROR(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p): failed to schedule retry: %s",
        (void *)query->provider,
        nvx_error_str(nvx_last_error()));
    /* The attempt's own failure is what the caller needs to see, not the exhausted budget. */
    s_finish(query, query->error_code);
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data) {
    struct nvx_http_query_context *query = user_data;
    struct nvx_http_credentials_provider_impl *impl = query->provider->impl;
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        if (error_code == NVX_ERROR_SUCCESS) {
            error_code = NVX_ERROR_UNKNOWN;
        }
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "id=%p: failed to acquire a connection, error code %d(%s)",
            (void *)query->provider,
            error_code,
            nvx_error_str(error_code));
        s_finish(query, error_code);
        return;
    }
    NVX_LOGF_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): successfully acquired a connection", (void *)query->provider);
    query->connection = connection;
    query->request = nvx_http_message_new_request(query->allocator);
    if (query->request == NULL || impl->binding.request_vtable->create_request(query)) {
        s_finish(query, nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN);
        return;
    }
    struct nvx_http_make_request_options request_options = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = query->request,
        .user_data = query,
        .on_response_body = s_on_response_body,
        .on_complete = s_on_stream_complete,
    };
    struct nvx_http_stream *stream =
        impl->function_table->nvx_http_connection_make_request(query->connection, &request_options);
    if (stream == NULL) {
        int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) failed to make request with error: %s",
            (void *)query->provider,
            nvx_error_str(error));
        s_finish(query, error);
        return;
    }
    if (impl->function_table->nvx_http_stream_activate(stream)) {
        int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) failed to activate the stream with error: %s",
            (void *)query->provider,
            nvx_error_str(error));
        impl->function_table->nvx_http_stream_release(stream);
        s_finish(query, error);
    }
}

static void s_on_retry_token_acquired(
    struct nvx_retry_strategy *strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data) {
    (void)strategy;
    struct nvx_http_query_context *query = user_data;
    struct nvx_http_credentials_provider_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS || token == NULL) {
        if (error_code == NVX_ERROR_SUCCESS) {
            error_code = NVX_ERROR_UNKNOWN;
        }
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p): failed to acquire retry token: %s",
            (void *)query->provider,
            nvx_error_str(error_code));
        s_finish(query, error_code);
        return;
    }
    query->retry_token = token;
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_http_credentials_provider_impl *impl = provider->impl;
    struct nvx_http_query_context *query = s_query_new(provider, callback, user_data);
    if (query == NULL) {
        return NVX_OP_ERR;
    }
    if (nvx_retry_strategy_acquire_retry_token(
            impl->retry_strategy, NULL, s_on_retry_token_acquired, query, HTTP_RETRY_TOKEN_TIMEOUT_MS)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p): failed to acquire retry token: %s",
            (void *)provider,
            nvx_error_str(error));
        s_query_destroy(query);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

/* ---- provider life cycle ---- */

static void s_finish_destroy(struct nvx_credentials_provider *provider) {
    struct nvx_http_credentials_provider_impl *impl = provider->impl;
    /* The callback comes last: its caller may free the allocator the provider's memory came from. */
    struct nvx_credentials_provider_shutdown_options shutdown = provider->shutdown_options;
    if (impl->binding.request_vtable->parameters_destroy != NULL) {
        impl->binding.request_vtable->parameters_destroy(impl->binding.parameters);
    }
    nvx_mem_release(provider->allocator, impl);
    nvx_mem_release(provider->allocator, provider);
    if (shutdown.shutdown_callback != NULL) {
        shutdown.shutdown_callback(shutdown.shutdown_user_data);
    }
}

static void s_on_manager_shutdown(void *user_data) {
    s_finish_destroy(user_data);
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct nvx_http_credentials_provider_impl *impl = provider->impl;
    nvx_string_destroy(impl->endpoint);
    impl->endpoint = NULL;
    nvx_retry_strategy_release(impl->retry_strategy);
    impl->retry_strategy = NULL;
    if (impl->connection_manager != NULL) {
        impl->function_table->nvx_http_connection_manager_release(impl->connection_manager);
        return;
    }
    s_finish_destroy(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_http_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

int nvx_http_credentials_provider_init_base(
    struct nvx_allocator *allocator,
    struct nvx_credentials_provider *provider,
    const struct nvx_http_credentials_provider_options *options,
    const struct nvx_http_credentials_provider_request_binding *binding) {
    struct nvx_http_credentials_provider_impl *impl =
        nvx_mem_calloc(allocator, 1, sizeof(struct nvx_http_credentials_provider_impl));
        if (!impl) {
            return NVX_OP_ERR;
        }
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_http_vtable, impl);

    struct nvx_tls_connection_options tls_options;
    NVX_ZERO_STRUCT(tls_options);
    struct nvx_string *host = NULL;
    uint32_t port = 443;
    if (options->tls_ctx == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): a TLS context must be provided", (void *)provider);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        goto on_error;
    }
    if (options->bootstrap == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p): a bootstrap instance must be provided", (void *)provider);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        goto on_error;
    }
    impl->endpoint = nvx_string_new_from_cursor(allocator, &options->endpoint);
    if (nvx_credentials_provider_endpoint_host_and_port(allocator, impl->endpoint, &host, &port)) {
        goto on_error;
    }
    nvx_tls_connection_options_init_from_ctx(&tls_options, options->tls_ctx);
    struct nvx_byte_cursor host_cursor = nvx_byte_cursor_from_string(host);
    if (nvx_tls_connection_options_set_server_name(&tls_options, allocator, &host_cursor)) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p): failed to create a tls connection options with error %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = NVX_SOCKET_IPV4,
        .connect_timeout_ms = HTTP_CONNECT_TIMEOUT_MS,
    };
    impl->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);
    provider->shutdown_options = options->shutdown_options;
    if (options->retry_strategy != NULL) {
        impl->retry_strategy = options->retry_strategy;
        nvx_retry_strategy_acquire(impl->retry_strategy);
    } else {
        struct nvx_standard_retry_options retry_options = {
            .backoff_retry_options =
                {
                    .el_group = options->bootstrap->event_loop_group,
                    .max_retries = HTTP_MAX_RETRIES,
                },
        };
        impl->retry_strategy = nvx_retry_strategy_new_standard(allocator, &retry_options);
        if (impl->retry_strategy == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                "(id=%p): failed to create a retry strategy with error %s",
                (void *)provider,
                nvx_error_str(nvx_last_error()));
            goto on_error;
        }
    }
    /* Made last, so that no later step can fail with a manager left behind. */
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = HTTP_INITIAL_WINDOW_SIZE,
        .socket_options = &socket_options,
        .tls_options = &tls_options,
        .host = host_cursor,
        .port = port,
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = options->max_connections,
        .shutdown_user_data = provider,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    impl->connection_manager = impl->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (impl->connection_manager == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p): failed to create a connection manager %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    impl->binding = *binding;
    nvx_tls_connection_options_clean_up(&tls_options);
    nvx_string_destroy(host);
    return NVX_OP_SUCCESS;

on_error:;
    int error = nvx_last_error();
    nvx_tls_connection_options_clean_up(&tls_options);
    nvx_string_destroy(host);
    nvx_string_destroy(impl->endpoint);
    nvx_retry_strategy_release(impl->retry_strategy);
    nvx_mem_release(allocator, impl);
    provider->impl = NULL;
    return nvx_raise_error(error ? error : NVX_ERROR_UNKNOWN);
}
