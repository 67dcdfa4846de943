/* Credentials for a role alias from the device service's endpoint, authenticated by the device's certificate. */

#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/socket.h>
#include <nvx/io/tls_channel_handler.h>

#define X509_RESPONSE_SIZE_INITIAL 1024
#define X509_RESPONSE_SIZE_LIMIT 2048
#define X509_CONNECT_TIMEOUT_MS 2000
#define X509_INITIAL_WINDOW_SIZE 2048
#define X509_MAX_CONNECTIONS 2

#define X509_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER

struct x509_impl {
    struct nvx_http_connection_manager *connection_manager;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_byte_buf thing_name;
    struct nvx_byte_buf request_path;
    struct nvx_byte_buf endpoint;
    struct nvx_tls_connection_options tls_connection_options;
};

struct x509_query {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    struct nvx_http_connection *connection;
    struct nvx_http_message *request;
    struct nvx_byte_buf response;
    bool status_read;
    int status_code;
    int error_code;
};

static void s_finish(struct x509_query *query) {
    struct x509_impl *impl = query->provider->impl;
    struct nvx_credentials *credentials = NULL;
    if (query->error_code == NVX_ERROR_SUCCESS) {
        struct nvx_credentials_json_parse_options options = {
            .access_key_id_name = "accessKeyId",
            .secret_access_key_name = "secretAccessKey",
            .token_name = "sessionToken",
            .expiration_name = "expiration",
            .top_level_object_name = "credentials",
            .expiration_format = NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT,
            .token_required = true,
            .expiration_required = false,
        };
        credentials = nvx_parse_credentials_from_json_document(
            query->allocator, nvx_byte_cursor_from_buf(&query->response), &options);
        if (credentials == NULL) {
            NVX_LOGF_ERROR(X509_LS, "X509 credentials provider failed to parse credentials");
        } else {
            NVX_LOGF_INFO(X509_LS, "(id=%p) X509 credentials provider successfully queried credentials", (void *)query->provider);
        }
    }
    if (credentials == NULL) {
        if (query->error_code == NVX_ERROR_SUCCESS) {
            query->error_code = nvx_last_error() ? nvx_last_error() : NVX_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE;
        }
        NVX_LOGF_WARN(
            X509_LS,
            "(id=%p) X509 credentials provider failed to query credentials with error %d(%s)",
            (void *)query->provider,
            query->error_code,
            nvx_error_str(query->error_code));
    }
    query->callback(credentials, credentials != NULL ? NVX_ERROR_SUCCESS : query->error_code, query->user_data);
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
    }
    nvx_http_message_release(query->request);
    nvx_byte_buf_clean_up_secure(&query->response);
    struct nvx_credentials_provider *provider = query->provider;
    nvx_mem_release(query->allocator, query);
    nvx_credentials_release(credentials);
    nvx_credentials_provider_release(provider);
}

static int s_on_incoming_headers(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers,
    void *user_data) {
    (void)header_array;
    (void)num_headers;
    struct x509_query *query = user_data;
    struct x509_impl *impl = query->provider->impl;
    if (header_block != NVX_HTTP_HEADER_BLOCK_MAIN || query->status_read) {
        return NVX_OP_SUCCESS;
    }
    query->status_read = true;
    if (impl->function_table->nvx_http_stream_get_incoming_response_status(stream, &query->status_code)) {
        NVX_LOGF_ERROR(X509_LS, "(id=%p) X509 credentials provider failed to get http status code", (void *)query->provider);
        return NVX_OP_ERR;
    }
    NVX_LOGF_DEBUG(
        X509_LS, "(id=%p) X509 credentials provider query received http status code %d", (void *)query->provider, query->status_code);
    return NVX_OP_SUCCESS;
}

static int s_on_incoming_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct x509_query *query = user_data;
    NVX_LOGF_TRACE(X509_LS, "(id=%p) X509 credentials provider received %zu response bytes", (void *)query->provider, data->len);
    if (query->response.len + data->len > X509_RESPONSE_SIZE_LIMIT) {
        NVX_LOGF_ERROR(
            X509_LS, "(id=%p) X509 credentials provider query response exceeded maximum allowed length", (void *)query->provider);
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (nvx_byte_buf_append_dynamic_secure(&query->response, data)) {
        NVX_LOGF_ERROR(X509_LS, "(id=%p) X509 credentials provider query error appending response", (void *)query->provider);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct x509_query *query = user_data;
    struct x509_impl *impl = query->provider->impl;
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
    struct x509_query *query = user_data;
    struct x509_impl *impl = query->provider->impl;
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        error_code = error_code ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_WARN(
            X509_LS,
            "id=%p: X509 provider failed to acquire a connection, error code %d(%s)",
            (void *)query->provider,
            error_code,
            nvx_error_str(error_code));
        query->error_code = error_code;
        s_finish(query);
        return;
    }
    query->connection = connection;
    query->request = nvx_http_message_new_request(query->allocator);
    nvx_reset_error();
    if (s_add_header(query->request, "x-nvzn-iot-thingname", nvx_byte_cursor_from_buf(&impl->thing_name)) ||
        s_add_header(query->request, "Accept", nvx_byte_cursor_from_c_str("*/*")) ||
        s_add_header(query->request, "User-Agent", nvx_byte_cursor_from_c_str("nvx-sdk-crt/x509-credentials-provider")) ||
        s_add_header(query->request, "Connection", nvx_byte_cursor_from_c_str("keep-alive")) ||
        s_add_header(query->request, "Host", nvx_byte_cursor_from_buf(&impl->endpoint)) ||
        nvx_http_message_set_request_path(query->request, nvx_byte_cursor_from_buf(&impl->request_path)) ||
        nvx_http_message_set_request_method(query->request, nvx_byte_cursor_from_c_str("GET"))) {
        query->error_code = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        s_finish(query);
        return;
    }
    struct nvx_http_make_request_options request_options = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = query->request,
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
    s_finish(query);
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct x509_impl *impl = provider->impl;
    struct x509_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct x509_query));
    if (!query) {
        return NVX_OP_ERR;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
    nvx_byte_buf_init(&query->response, provider->allocator, X509_RESPONSE_SIZE_INITIAL);
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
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
    struct x509_impl *impl = provider->impl;
    nvx_byte_buf_clean_up(&impl->thing_name);
    nvx_byte_buf_clean_up(&impl->request_path);
    nvx_byte_buf_clean_up(&impl->endpoint);
    nvx_tls_connection_options_clean_up(&impl->tls_connection_options);
    if (impl->connection_manager != NULL) {
        impl->function_table->nvx_http_connection_manager_release(impl->connection_manager);
        return;
    }
    s_finish_destroy(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_x509_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_x509(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_x509_options *options) {
    if (options->tls_connection_options == NULL || options->thing_name.len == 0 || options->role_alias.len == 0) {
        NVX_LOGF_ERROR(
            X509_LS,
            "To create an X.509 creds provider, a tls_connection_options, an IoT thing name and an IAM role alias are "
            "required.");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider = NULL;
    struct x509_impl *impl = NULL;
    if (!nvx_mem_acquire_many(allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(struct x509_impl))) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*provider);
    NVX_ZERO_STRUCT(*impl);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_x509_vtable, impl);
    impl->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);

    struct nvx_string *endpoint = nvx_string_new_from_cursor(allocator, &options->endpoint);
    struct nvx_string *host = NULL;
    uint32_t port = 443;
    if (nvx_credentials_provider_endpoint_host_and_port(allocator, endpoint, &host, &port) ||
        nvx_tls_connection_options_copy(&impl->tls_connection_options, options->tls_connection_options)) {
        goto on_error;
    }
    struct nvx_byte_cursor host_cursor = nvx_byte_cursor_from_string(host);
    if (nvx_tls_connection_options_set_server_name(&impl->tls_connection_options, allocator, &host_cursor)) {
        NVX_LOGF_ERROR(
            X509_LS,
            "(id=%p): failed to set tls connection options's server name with error %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    /* Each is part of every request: one that could not be made fails the provider, never shortens a request. */
    struct nvx_byte_cursor prefix = nvx_byte_cursor_from_c_str("/role-aliases/");
    struct nvx_byte_cursor suffix = nvx_byte_cursor_from_c_str("/credentials");
    if (nvx_byte_buf_init_copy_from_cursor(&impl->thing_name, allocator, options->thing_name) ||
        nvx_byte_buf_init_copy_from_cursor(&impl->endpoint, allocator, host_cursor) ||
        nvx_byte_buf_init(&impl->request_path, allocator, options->role_alias.len + 32) ||
        nvx_byte_buf_append_dynamic(&impl->request_path, &prefix) ||
        nvx_byte_buf_append_dynamic(&impl->request_path, &options->role_alias) ||
        nvx_byte_buf_append_dynamic(&impl->request_path, &suffix)) {
        goto on_error;
    }

    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = NVX_SOCKET_IPV4,
        .connect_timeout_ms = X509_CONNECT_TIMEOUT_MS,
    };
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = X509_INITIAL_WINDOW_SIZE,
        .socket_options = &socket_options,
        .tls_options = &impl->tls_connection_options,
        .host = host_cursor,
        .port = port,
        .proxy_options = options->proxy_options,
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = X509_MAX_CONNECTIONS,
        .shutdown_user_data = provider,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    impl->connection_manager = impl->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (impl->connection_manager == NULL) {
        goto on_error;
    }
    nvx_string_destroy(endpoint);
    nvx_string_destroy(host);
    provider->shutdown_options = options->shutdown_options;
    return provider;

on_error:
    nvx_string_destroy(endpoint);
    nvx_string_destroy(host);
    nvx_credentials_provider_destroy(provider);
    return NULL;
}
