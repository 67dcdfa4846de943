/*
 * Credentials from the container platform's local endpoint. The authorization token is a secret, so a plain-HTTP
 * endpoint is used only when every address its host resolves to is loopback or one of the platform's own
 * credential addresses.
 */

#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/auth/private/deployment_values.h>
#include <nvx/common/allocator.h>
#include <nvx/common/environment.h>
#include <nvx/common/file.h>
#include <nvx/common/host_utils.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/socket.h>
#include <nvx/io/tls_channel_handler.h>

#include <string.h>

#define BRV_RESPONSE_SIZE_INITIAL 2048
#define BRV_RESPONSE_SIZE_LIMIT 10000
#define BRV_CONNECT_TIMEOUT_MS 2000
#define BRV_INITIAL_WINDOW_SIZE 10000
#define BRV_MAX_CONNECTIONS 2
#define BRV_MAX_RETRIES 3
#define BRV_RETRY_TOKEN_TIMEOUT_MS 100

#define BRV_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER

struct brv_impl {
    struct nvx_http_connection_manager *connection_manager;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_string *host;
    struct nvx_string *path_and_query;
    struct nvx_string *auth_token_file_path;
    struct nvx_string *auth_token;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_retry_strategy *retry_strategy;
    bool is_https;
};

struct brv_query {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    struct nvx_byte_buf auth_value;
    struct nvx_retry_token *retry_token;
    struct nvx_http_connection *connection;
    struct nvx_http_message *request;
    struct nvx_byte_buf response;
    bool status_read;
    int status_code;
    int error_code;
};

static void s_query_destroy(struct brv_query *query) {
    struct brv_impl *impl = query->provider->impl;
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
    }
    nvx_http_message_release(query->request);
    nvx_byte_buf_clean_up_secure(&query->auth_value);
    nvx_byte_buf_clean_up_secure(&query->response);
    nvx_retry_token_release(query->retry_token);
    struct nvx_credentials_provider *provider = query->provider;
    nvx_mem_release(query->allocator, query);
    nvx_credentials_provider_release(provider);
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data);

static void s_finish(struct brv_query *query);

static void s_fail_before_request(struct brv_query *query, int error_code) {
    NVX_LOGF_WARN(
        BRV_LS,
        "id=%p: BRV provider failed to acquire a connection, error code %d(%s)",
        (void *)query->provider,
        error_code,
        nvx_error_str(error_code));
    query->callback(NULL, error_code ? error_code : NVX_AUTH_CREDENTIALS_PROVIDER_BRV_SOURCE_FAILURE, query->user_data);
    s_query_destroy(query);
}

static void s_on_retry_ready(struct nvx_retry_token *token, int error_code, void *user_data) {
    (void)token;
    struct brv_query *query = user_data;
    struct brv_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS) {
        s_fail_before_request(query, error_code);
        return;
    }
    nvx_http_message_release(query->request);
    query->request = NULL;
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
        query->connection = NULL;
    }
    nvx_byte_buf_secure_zero(&query->response);
    query->status_code = 0;
    query->status_read = false;
    query->error_code = 0;
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static void s_finish(struct brv_query *query) {
    struct nvx_credentials *credentials = NULL;
    if (query->error_code == NVX_ERROR_SUCCESS) {
        struct nvx_credentials_json_parse_options options = {
            .access_key_id_name = "AccessKeyId",
            .secret_access_key_name = "SecretAccessKey",
            .token_name = "Token",
            .expiration_name = "Expiration",
            .account_id_name = "AccountId",
            .expiration_format = NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT,
            .token_required = false,
            .expiration_required = true,
        };
        credentials = nvx_parse_credentials_from_json_document(
            query->allocator, nvx_byte_cursor_from_buf(&query->response), &options);
    }
    if (credentials != NULL) {
        NVX_LOGF_INFO(
            BRV_LS, "(id=%p) BRV credentials provider successfully queried instance role credentials", (void *)query->provider);
        nvx_retry_token_record_success(query->retry_token);
        query->callback(credentials, NVX_ERROR_SUCCESS, query->user_data);
        nvx_credentials_release(credentials);
        s_query_destroy(query);
        return;
    }
    int error = query->error_code ? query->error_code : nvx_last_error();
    NVX_LOGF_WARN(
        BRV_LS,
        "(id=%p) BRV credentials provider failed to query instance role credentials with error %d(%s)",
        (void *)query->provider,
        error,
        nvx_error_str(error));
    enum nvx_retry_error_type kind = nvx_credentials_provider_compute_retry_error_type(query->status_code, query->error_code);
    if (kind != NVX_RETRY_ERROR_TYPE_CLIENT_ERROR && query->retry_token != NULL) {
        if (nvx_retry_strategy_schedule_retry(query->retry_token, kind, s_on_retry_ready, query) == NVX_OP_SUCCESS) {
            NVX_LOGF_INFO(BRV_LS, "(id=%p): successfully scheduled a retry", (void *)query->provider);
            return;
        }
        NVX_LOGF_ERROR(
            BRV_LS, "(id=%p): failed to schedule retry: %s", (void *)query->provider, nvx_error_str(nvx_last_error()));
        /* The attempt's own failure, not the spent budget, is what the caller needs. */
        if (error == NVX_ERROR_SUCCESS) {
            error = nvx_last_error();
        }
    }
    if (error == NVX_ERROR_SUCCESS) {
        error = NVX_AUTH_CREDENTIALS_PROVIDER_BRV_SOURCE_FAILURE;
    }
    query->callback(NULL, error, query->user_data);
    s_query_destroy(query);
}

static int s_on_incoming_headers(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers,
    void *user_data) {
    (void)header_array;
    (void)num_headers;
    struct brv_query *query = user_data;
    struct brv_impl *impl = query->provider->impl;
    if (header_block != NVX_HTTP_HEADER_BLOCK_MAIN || query->status_read) {
        return NVX_OP_SUCCESS;
    }
    query->status_read = true;
    if (impl->function_table->nvx_http_stream_get_incoming_response_status(stream, &query->status_code)) {
        NVX_LOGF_ERROR(BRV_LS, "(id=%p) BRV credentials provider failed to get http status code", (void *)query->provider);
        return NVX_OP_ERR;
    }
    NVX_LOGF_DEBUG(
        BRV_LS,
        "(id=%p) BRV credentials provider query received http status code %d",
        (void *)query->provider,
        query->status_code);
    return NVX_OP_SUCCESS;
}

static int s_on_incoming_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct brv_query *query = user_data;
    NVX_LOGF_TRACE(BRV_LS, "(id=%p) BRV credentials provider received %zu response bytes", (void *)query->provider, data->len);
    if (query->response.len + data->len > BRV_RESPONSE_SIZE_LIMIT) {
        NVX_LOGF_ERROR(
            BRV_LS, "(id=%p) BRV credentials provider query response exceeded maximum allowed length", (void *)query->provider);
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (nvx_byte_buf_append_dynamic_secure(&query->response, data)) {
        NVX_LOGF_ERROR(BRV_LS, "(id=%p) BRV credentials provider query error appending response", (void *)query->provider);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct brv_query *query = user_data;
    struct brv_impl *impl = query->provider->impl;
    nvx_http_message_release(query->request);
    query->request = NULL;
    impl->function_table->nvx_http_stream_release(stream);
    if (error_code != NVX_ERROR_SUCCESS || query->status_code != 200) {
        nvx_byte_buf_secure_zero(&query->response);
        query->error_code = error_code ? error_code : NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
    }
    s_finish(query);
}

static int s_add_header(struct nvx_http_message *request, const char *name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = nvx_byte_cursor_from_c_str(name), .value = value};
    return nvx_http_message_add_header(request, header);
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data) {
    struct brv_query *query = user_data;
    struct brv_impl *impl = query->provider->impl;
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        s_fail_before_request(query, error_code ? error_code : NVX_ERROR_UNKNOWN);
        return;
    }
    query->connection = connection;
    query->request = nvx_http_message_new_request(query->allocator);
    struct nvx_http_message *request = query->request;
    nvx_reset_error();
    if (s_add_header(request, "Host", nvx_byte_cursor_from_string(impl->host)) ||
        (query->auth_value.len > 0 && s_add_header(request, "Authorization", nvx_byte_cursor_from_buf(&query->auth_value))) ||
        s_add_header(request, "Accept", nvx_byte_cursor_from_c_str("application/json")) ||
        s_add_header(request, "Accept-Encoding", nvx_byte_cursor_from_c_str("identity")) ||
        s_add_header(request, "User-Agent", nvx_byte_cursor_from_c_str("nvx-sdk-crt/brv-credentials-provider")) ||
        nvx_http_message_set_request_path(request, nvx_byte_cursor_from_string(impl->path_and_query)) ||
        nvx_http_message_set_request_method(request, nvx_byte_cursor_from_c_str("GET"))) {
        query->error_code = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        s_finish(query);
        return;
    }
    struct nvx_http_make_request_options request_options = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = request,
        .user_data = query,
        .on_response_headers = s_on_incoming_headers,
        .on_response_body = s_on_incoming_body,
        .on_complete = s_on_stream_complete,
    };
    struct nvx_http_stream *stream = impl->function_table->nvx_http_connection_make_request(connection, &request_options);
    if (stream != NULL && impl->function_table->nvx_http_stream_activate(stream) == NVX_OP_SUCCESS) {
        return;
    }
    query->error_code = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
    impl->function_table->nvx_http_stream_release(stream);
    nvx_http_message_release(query->request);
    query->request = NULL;
    s_finish(query);
}

static void s_on_retry_token(
    struct nvx_retry_strategy *strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data) {
    (void)strategy;
    struct brv_query *query = user_data;
    struct brv_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS || token == NULL) {
        s_fail_before_request(query, error_code ? error_code : NVX_ERROR_UNKNOWN);
        return;
    }
    query->retry_token = token;
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

/* Exact texts only: another spelling of an allowed address is refused. */
static bool s_is_allowed_address(const struct nvx_host_address *address) {
    struct nvx_byte_cursor text = nvx_byte_cursor_from_string(address->address);
    if (address->record_type == NVX_ADDRESS_RECORD_TYPE_A) {
        struct nvx_byte_cursor loopback = nvx_byte_cursor_from_c_str("127.");
        return (nvx_host_utils_is_ipv4(text) && nvx_byte_cursor_starts_with(&text, &loopback)) ||
               nvx_byte_cursor_eq_c_str(&text, NVX_BRV_CONTAINER_HOST_IPV4) ||
               nvx_byte_cursor_eq_c_str(&text, NVX_BRV_POD_HOST_IPV4);
    }
    if (address->record_type == NVX_ADDRESS_RECORD_TYPE_AAAA) {
        return nvx_byte_cursor_eq_c_str(&text, "::1") ||
               nvx_byte_cursor_eq_c_str(&text, "0000:0000:0000:0000:0000:0000:0000:0001") ||
               nvx_byte_cursor_eq_c_str(&text, NVX_BRV_POD_HOST_IPV6) ||
               nvx_byte_cursor_eq_c_str(&text, NVX_BRV_POD_HOST_IPV6_EXPANDED);
    }
    return false;
}

static void s_start_attempts(struct brv_query *query) {
    struct brv_impl *impl = query->provider->impl;
    if (nvx_retry_strategy_acquire_retry_token(impl->retry_strategy, NULL, s_on_retry_token, query, BRV_RETRY_TOKEN_TIMEOUT_MS)) {
        s_fail_before_request(query, nvx_last_error());
    }
}

static void s_on_host_resolved(
    struct nvx_host_resolver *resolver,
    const struct nvx_string *host_name,
    int error_code,
    const struct nvx_array_list *addresses,
    void *user_data) {
    (void)resolver;
    (void)host_name;
    struct brv_query *query = user_data;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_WARN(
            BRV_LS,
            "id=%p: BRV provider failed to resolve host, error code %d(%s)",
            (void *)query->provider,
            error_code,
            nvx_error_str(error_code));
        query->callback(NULL, error_code, query->user_data);
        s_query_destroy(query);
        return;
    }
    size_t count = addresses != NULL ? nvx_array_list_length(addresses) : 0;
    bool allowed = count > 0;
    for (size_t i = 0; i < count && allowed; ++i) {
        struct nvx_host_address *address = NULL;
        nvx_array_list_get_at_ptr(addresses, (void **)&address, i);
        allowed = address != NULL && s_is_allowed_address(address);
    }
    if (!allowed) {
        int error = NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_HOST;
        NVX_LOGF_ERROR(
            BRV_LS,
            "id=%p: BRV provider failed to resolve address to an allowed ip address with error %d(%s)",
            (void *)query->provider,
            error,
            nvx_error_str(error));
        query->callback(NULL, error, query->user_data);
        s_query_destroy(query);
        return;
    }
    s_start_attempts(query);
}

/* A token file's one final line end is not part of the token (a header value cannot hold it). */
static struct nvx_byte_cursor s_strip_final_line_end(struct nvx_byte_cursor token) {
    if (token.len > 0 && token.ptr[token.len - 1] == '\n') {
        token.len--;
        if (token.len > 0 && token.ptr[token.len - 1] == '\r') {
            token.len--;
        }
    }
    return token;
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct brv_impl *impl = provider->impl;
    NVX_LOGF_DEBUG(BRV_LS, "id=%p: BRV provider trying to load credentials", (void *)provider);
    struct brv_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct brv_query));
    if (!query) {
        return NVX_OP_ERR;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
    nvx_byte_buf_init(&query->response, provider->allocator, BRV_RESPONSE_SIZE_INITIAL);
    nvx_byte_buf_init(&query->auth_value, provider->allocator, 0);
    if (impl->auth_token_file_path != NULL) {
        struct nvx_byte_buf file;
        if (nvx_byte_buf_init_from_file(&file, provider->allocator, nvx_string_c_str(impl->auth_token_file_path))) {
            NVX_LOGF_ERROR(
                BRV_LS,
                "(id=%p) BRV credentials provider failed to read token from the path: %s with error: %d",
                (void *)provider,
                nvx_string_c_str(impl->auth_token_file_path),
                nvx_last_error());
            /* No callback: the caller gets the failure from this call. */
            query->callback = NULL;
            s_query_destroy(query);
            return nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_TOKEN_FILE_PATH);
        }
        struct nvx_byte_cursor token = s_strip_final_line_end(nvx_byte_cursor_from_buf(&file));
        int appended = nvx_byte_buf_append_dynamic_secure(&query->auth_value, &token);
        nvx_byte_buf_clean_up_secure(&file);
        if (appended) {
            /* Never a request without its token: the failure (out of memory) is this call's. */
            query->callback = NULL;
            s_query_destroy(query);
            return NVX_OP_ERR;
        }
    } else if (impl->auth_token != NULL) {
        struct nvx_byte_cursor token = nvx_byte_cursor_from_string(impl->auth_token);
        if (nvx_byte_buf_append_dynamic_secure(&query->auth_value, &token)) {
            query->callback = NULL;
            s_query_destroy(query);
            return NVX_OP_ERR;
        }
    }
    if (impl->is_https || nvx_string_eq_c_str(impl->host, NVX_BRV_CONTAINER_HOST_IPV4)) {
        if (nvx_retry_strategy_acquire_retry_token(
                impl->retry_strategy, NULL, s_on_retry_token, query, BRV_RETRY_TOKEN_TIMEOUT_MS)) {
            int error = nvx_last_error();
            NVX_LOGF_ERROR(BRV_LS, "(id=%p): failed to acquire retry token: %s", (void *)provider, nvx_error_str(error));
            s_query_destroy(query);
            return nvx_raise_error(error);
        }
        return NVX_OP_SUCCESS;
    }
    if (nvx_host_resolver_resolve_host(
            impl->bootstrap->host_resolver,
            impl->host,
            s_on_host_resolved,
            &impl->bootstrap->host_resolver_config,
            query)) {
        int error = nvx_last_error();
        s_query_destroy(query);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

static void s_finish_destroy(struct nvx_credentials_provider *provider) {
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static void s_on_manager_shutdown(void *user_data) {
    s_finish_destroy(user_data);
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct brv_impl *impl = provider->impl;
    nvx_string_destroy(impl->host);
    nvx_string_destroy(impl->path_and_query);
    nvx_string_destroy(impl->auth_token_file_path);
    nvx_string_destroy_secure(impl->auth_token);
    nvx_retry_strategy_release(impl->retry_strategy);
    nvx_client_bootstrap_release(impl->bootstrap);
    if (impl->connection_manager != NULL) {
        impl->function_table->nvx_http_connection_manager_release(impl->connection_manager);
        return;
    }
    s_finish_destroy(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_brv_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_brv(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_brv_options *options) {
    if (options->bootstrap == NULL) {
        NVX_LOGF_ERROR(BRV_LS, "BRV provider: bootstrap must be specified");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider = NULL;
    struct brv_impl *impl = NULL;
    if (!nvx_mem_acquire_many(allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(struct brv_impl))) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*provider);
    NVX_ZERO_STRUCT(*impl);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_brv_vtable, impl);
    impl->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);
    impl->bootstrap = nvx_client_bootstrap_acquire(options->bootstrap);

    struct nvx_tls_connection_options tls_options;
    NVX_ZERO_STRUCT(tls_options);
    if (options->tls_ctx != NULL) {
        nvx_tls_connection_options_init_from_ctx(&tls_options, options->tls_ctx);
        if (nvx_tls_connection_options_set_server_name(&tls_options, allocator, &options->host)) {
            NVX_LOGF_ERROR(
                BRV_LS,
                "(id=%p): failed to create a tls connection options with error %s",
                (void *)provider,
                nvx_error_str(nvx_last_error()));
            goto on_error;
        }
        impl->is_https = true;
    }
    impl->host = nvx_string_new_from_cursor(allocator, &options->host);
    impl->path_and_query = nvx_string_new_from_cursor(allocator, &options->path_and_query);
    if (options->auth_token_file_path.len > 0) {
        impl->auth_token_file_path = nvx_string_new_from_cursor(allocator, &options->auth_token_file_path);
    }
    if (options->auth_token.len > 0) {
        impl->auth_token = nvx_string_new_from_cursor(allocator, &options->auth_token);
    }
    if (!impl->host || !impl->path_and_query || (options->auth_token_file_path.len > 0 && !impl->auth_token_file_path) ||
        (options->auth_token.len > 0 && !impl->auth_token)) {
        goto on_error;
    }
    struct nvx_standard_retry_options retry_options = {
        .backoff_retry_options = {.el_group = options->bootstrap->event_loop_group, .max_retries = BRV_MAX_RETRIES},
    };
    impl->retry_strategy = nvx_retry_strategy_new_standard(allocator, &retry_options);
    if (impl->retry_strategy == NULL) {
        goto on_error;
    }
    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = NVX_SOCKET_IPV4,
        .connect_timeout_ms = BRV_CONNECT_TIMEOUT_MS,
    };
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = BRV_INITIAL_WINDOW_SIZE,
        .socket_options = &socket_options,
        .tls_options = impl->is_https ? &tls_options : NULL,
        .host = options->host,
        .port = options->port != 0 ? options->port : (impl->is_https ? 443 : 80),
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = BRV_MAX_CONNECTIONS,
        .shutdown_user_data = provider,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    impl->connection_manager = impl->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (impl->connection_manager == NULL) {
        goto on_error;
    }
    nvx_tls_connection_options_clean_up(&tls_options);
    provider->shutdown_options = options->shutdown_options;
    return provider;

on_error:
    nvx_tls_connection_options_clean_up(&tls_options);
    nvx_credentials_provider_destroy(provider);
    return NULL;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_brv_from_environment(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_brv_environment_options *options) {
    if (options->tls_ctx == NULL) {
        NVX_LOGF_ERROR(BRV_LS, "BRV provider: tls_ctx must be specified");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_string *token_file = nvx_get_env_nonempty(allocator, "NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE");
    struct nvx_string *token = nvx_get_env_nonempty(allocator, "NVX_CONTAINER_AUTHORIZATION_TOKEN");
    struct nvx_string *relative_uri = nvx_get_env_nonempty(allocator, "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI");
    struct nvx_string *full_uri = nvx_get_env_nonempty(allocator, "NVX_CONTAINER_CREDENTIALS_FULL_URI");
    struct nvx_credentials_provider *provider = NULL;
    struct nvx_uri uri;
    bool uri_parsed = false;

    struct nvx_credentials_provider_brv_options brv_options = {
        .shutdown_options = options->shutdown_options,
        .bootstrap = options->bootstrap,
        .auth_token_file_path = nvx_byte_cursor_from_string(token_file),
        .auth_token = nvx_byte_cursor_from_string(token),
        .proxy_ev_settings = options->proxy_ev_settings,
        .function_table = options->function_table,
    };
    if (relative_uri != NULL) {
        NVX_LOGF_INFO(BRV_LS, "BRV provider: using relative uri %s", nvx_string_c_str(relative_uri));
        brv_options.host = nvx_byte_cursor_from_c_str(NVX_BRV_CONTAINER_HOST_IPV4);
        brv_options.path_and_query = nvx_byte_cursor_from_string(relative_uri);
        brv_options.port = 80;
    } else if (full_uri != NULL) {
        NVX_LOGF_INFO(BRV_LS, "BRV provider: using full uri %s", nvx_string_c_str(full_uri));
        struct nvx_byte_cursor text = nvx_byte_cursor_from_string(full_uri);
        if (nvx_uri_init_parse(&uri, allocator, &text)) {
            NVX_LOGF_ERROR(
                BRV_LS,
                "BRV provider: Failed because %s environment variable is invalid uri %s.",
                "NVX_CONTAINER_CREDENTIALS_FULL_URI",
                nvx_string_c_str(full_uri));
            goto done;
        }
        uri_parsed = true;
        bool https = nvx_byte_cursor_eq_c_str_ignore_case(nvx_uri_scheme(&uri), "https");
        brv_options.host = *nvx_uri_host_name(&uri);
        brv_options.path_and_query =
            nvx_uri_path_and_query(&uri)->len > 0 ? *nvx_uri_path_and_query(&uri) : nvx_byte_cursor_from_c_str("/");
        brv_options.tls_ctx = https ? options->tls_ctx : NULL;
        brv_options.port = nvx_uri_port(&uri) != 0 ? nvx_uri_port(&uri) : (https ? 443 : 80);
    } else {
        NVX_LOGF_INFO(
            BRV_LS,
            "BRV provider: Unable to initialize from environment because NVX_CONTAINER_CREDENTIALS_FULL_URI and "
            "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI are not set.");
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT);
        goto done;
    }
    provider = nvx_credentials_provider_new_brv(allocator, &brv_options);

done:
    if (uri_parsed) {
        nvx_uri_clean_up(&uri);
    }
    nvx_string_destroy(token_file);
    nvx_string_destroy_secure(token);
    nvx_string_destroy(relative_uri);
    nvx_string_destroy(full_uri);
    return provider;
}
