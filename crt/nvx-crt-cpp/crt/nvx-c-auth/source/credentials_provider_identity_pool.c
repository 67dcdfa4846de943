/* Temporary credentials for an identity of the identity-pool service, proven by its logins. */

#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/json.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/socket.h>
#include <nvx/io/stream.h>
#include <nvx/io/tls_channel_handler.h>

#include <stdio.h>

#define POOL_RESPONSE_SIZE_INITIAL 4096
#define POOL_RESPONSE_SIZE_LIMIT 10000
#define POOL_CONNECT_TIMEOUT_MS 5000
#define POOL_MAX_CONNECTIONS 2
#define POOL_MAX_RETRIES 3
#define POOL_RETRY_TOKEN_TIMEOUT_MS 100
#define POOL_CACHE_REFRESH_MS (15 * 60 * 1000)

#define POOL_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER

/* One login whose cursors point into its own buffer. */
struct pool_login {
    struct nvx_byte_cursor name;
    struct nvx_byte_cursor token;
    struct nvx_byte_buf storage;
};

struct pool_impl {
    struct nvx_http_connection_manager *connection_manager;
    struct nvx_retry_strategy *retry_strategy;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_string *endpoint;
    struct nvx_string *identity;
    struct nvx_array_list logins;
    struct nvx_string *custom_role_urx;
    nvx_credentials_provider_identity_pool_get_token_pairs_fn *get_token_pairs;
    void *get_token_pairs_user_data;
};

struct pool_query {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    struct nvx_array_list dynamic_logins;
    struct nvx_http_connection *connection;
    struct nvx_byte_buf body;
    struct nvx_input_stream *body_stream;
    struct nvx_http_message *request;
    struct nvx_retry_token *retry_token;
    struct nvx_byte_buf response;
    bool response_too_large;
};

static int s_login_init(struct pool_login *login, struct nvx_allocator *allocator, struct nvx_byte_cursor name, struct nvx_byte_cursor token) {
    NVX_ZERO_STRUCT(login->storage);
    login->name = name;
    login->token = token;
    return nvx_byte_buf_init_cache_and_update_cursors(&login->storage, allocator, &login->name, &login->token, NULL);
}

static void s_logins_clean_up(struct nvx_array_list *logins) {
    for (size_t i = 0; i < nvx_array_list_length(logins); ++i) {
        struct pool_login *login = NULL;
        nvx_array_list_get_at_ptr(logins, (void **)&login, i);
        nvx_byte_buf_clean_up_secure(&login->storage);
    }
    nvx_array_list_clean_up(logins);
}

static void s_query_drop_attempt(struct pool_query *query) {
    nvx_http_message_release(query->request);
    query->request = NULL;
    nvx_input_stream_release(query->body_stream);
    query->body_stream = NULL;
    nvx_byte_buf_clean_up_secure(&query->body);
}

static void s_query_finish(struct pool_query *query, struct nvx_credentials *credentials, int error_code) {
    struct pool_impl *impl = query->provider->impl;
    query->callback(credentials, credentials != NULL ? NVX_ERROR_SUCCESS : error_code, query->user_data);
    s_query_drop_attempt(query);
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
    }
    nvx_retry_token_release(query->retry_token);
    nvx_byte_buf_clean_up_secure(&query->response);
    s_logins_clean_up(&query->dynamic_logins);
    struct nvx_credentials_provider *provider = query->provider;
    nvx_mem_release(query->allocator, query);
    nvx_credentials_provider_release(provider);
}

static int s_add_logins(struct nvx_json_value *object, const struct nvx_array_list *logins, struct nvx_allocator *allocator) {
    for (size_t i = 0; i < nvx_array_list_length(logins); ++i) {
        struct pool_login *login = NULL;
        nvx_array_list_get_at_ptr(logins, (void **)&login, i);
        struct nvx_json_value *token = nvx_json_value_new_string(allocator, login->token);
        if (token == NULL || nvx_json_value_add_to_object(object, login->name, token)) {
            /* A second login of the same name: the body cannot say both. */
            nvx_json_value_destroy(token);
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_build_body(struct pool_query *query) {
    struct pool_impl *impl = query->provider->impl;
    struct nvx_allocator *allocator = query->allocator;
    struct nvx_json_value *root = nvx_json_value_new_object(allocator);
    int result = NVX_OP_ERR;
    struct nvx_json_value *identity = nvx_json_value_new_string(allocator, nvx_byte_cursor_from_string(impl->identity));
    if (nvx_json_value_add_to_object_c_str(root, "IdentityId", identity)) {
        nvx_json_value_destroy(identity);
        goto done;
    }
    if (impl->custom_role_urx != NULL) {
        struct nvx_json_value *role = nvx_json_value_new_string(allocator, nvx_byte_cursor_from_string(impl->custom_role_urx));
        if (nvx_json_value_add_to_object_c_str(root, "CustomRoleUrx", role)) {
            nvx_json_value_destroy(role);
            goto done;
        }
    }
    if (nvx_array_list_length(&impl->logins) + nvx_array_list_length(&query->dynamic_logins) > 0) {
        struct nvx_json_value *logins = nvx_json_value_new_object(allocator);
        if (s_add_logins(logins, &impl->logins, allocator) || s_add_logins(logins, &query->dynamic_logins, allocator) ||
            nvx_json_value_add_to_object_c_str(root, "Logins", logins)) {
            nvx_json_value_destroy(logins);
            nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            goto done;
        }
    }
    nvx_byte_buf_init(&query->body, allocator, 256);
    result = nvx_byte_buf_append_json_string(root, &query->body);
done:
    nvx_json_value_destroy(root);
    return result;
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data);

static void s_on_retry_ready(struct nvx_retry_token *token, int error_code, void *user_data) {
    (void)token;
    struct pool_query *query = user_data;
    struct pool_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider retry task failed: %s", (void *)query->provider, nvx_error_str(error_code));
        s_query_finish(query, NULL, error_code);
        return;
    }
    s_query_drop_attempt(query);
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
        query->connection = NULL;
    }
    nvx_byte_buf_secure_zero(&query->response);
    query->response_too_large = false;
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static int s_on_incoming_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct pool_query *query = user_data;
    if (query->response.len + data->len > POOL_RESPONSE_SIZE_LIMIT) {
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider response exceeded maximum allowed length", (void *)query->provider);
        query->response_too_large = true;
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    return nvx_byte_buf_append_dynamic_secure(&query->response, data);
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct pool_query *query = user_data;
    struct pool_impl *impl = query->provider->impl;
    int status = 0;
    if (impl->function_table->nvx_http_stream_get_incoming_response_status(stream, &status)) {
        status = 0;
    }
    impl->function_table->nvx_http_stream_release(stream);
    NVX_LOGF_DEBUG(
        POOL_LS, "(id=%p): GetCredentialsForIdentity call completed with http status %d", (void *)query->provider, status);
    if (query->response_too_large) {
        /* The reply is refused as its siblings refuse theirs, not retried. */
        s_query_finish(query, NULL, NVX_ERROR_SHORT_BUFFER);
        return;
    }
    if (error_code == NVX_ERROR_SUCCESS && status == 200) {
        nvx_retry_token_record_success(query->retry_token);
        struct nvx_credentials_json_parse_options options = {
            .access_key_id_name = "AccessKeyId",
            .secret_access_key_name = "SecretKey",
            .token_name = "SessionToken",
            .expiration_name = "Expiration",
            .top_level_object_name = "Credentials",
            .expiration_format = NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_SECONDS,
            .token_required = true,
            .expiration_required = true,
        };
        struct nvx_credentials *credentials = nvx_parse_credentials_from_json_document(
            query->allocator, nvx_byte_cursor_from_buf(&query->response), &options);
        if (credentials != NULL) {
            s_query_finish(query, credentials, NVX_ERROR_SUCCESS);
            nvx_credentials_release(credentials);
            return;
        }
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to parse GetCredentialsForIdentity response", (void *)query->provider);
        error_code = NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
    } else if (error_code == NVX_ERROR_SUCCESS) {
        error_code = NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
    }
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_close(query->connection);
    }
    enum nvx_retry_error_type kind = nvx_credentials_provider_compute_retry_error_type(status, error_code);
    if (status == 0 || kind != NVX_RETRY_ERROR_TYPE_CLIENT_ERROR) {
        if (nvx_retry_strategy_schedule_retry(query->retry_token, kind, s_on_retry_ready, query) == NVX_OP_SUCCESS) {
            return;
        }
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to schedule retry: %s", (void *)query->provider,
            nvx_error_str(nvx_last_error()));
    }
    s_query_finish(query, NULL, error_code ? error_code : NVX_AUTH_CREDENTIALS_PROVIDER_VESSARI_SOURCE_FAILURE);
}

static int s_add_header(struct nvx_http_message *request, const char *name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = nvx_byte_cursor_from_c_str(name), .value = value};
    return nvx_http_message_add_header(request, header);
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data) {
    struct pool_query *query = user_data;
    struct pool_impl *impl = query->provider->impl;
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        error_code = error_code ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to acquire http connection: %s", (void *)query->provider,
            nvx_error_str(error_code));
        s_query_finish(query, NULL, error_code);
        return;
    }
    query->connection = connection;
    nvx_reset_error();
    if (s_build_body(query)) {
        int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to create http request: %s", (void *)query->provider,
            nvx_error_str(error));
        s_query_finish(query, NULL, error);
        return;
    }
    char length[32];
    snprintf(length, sizeof(length), "%zu", query->body.len);
    query->request = nvx_http_message_new_request(query->allocator);
    struct nvx_byte_cursor body_cursor = nvx_byte_cursor_from_buf(&query->body);
    query->body_stream = nvx_input_stream_new_from_cursor(query->allocator, body_cursor);
    if (query->body_stream == NULL ||
        nvx_http_message_set_request_method(query->request, nvx_byte_cursor_from_c_str("POST")) ||
        nvx_http_message_set_request_path(query->request, nvx_byte_cursor_from_c_str("/")) ||
        s_add_header(query->request, "host", nvx_byte_cursor_from_string(impl->endpoint)) ||
        s_add_header(query->request, "content-type", nvx_byte_cursor_from_c_str("application/x-nvz-json-1.1")) ||
        s_add_header(
            query->request, "X-Nvz-Target", nvx_byte_cursor_from_c_str("NVXVessariIdentityService.GetCredentialsForIdentity")) ||
        s_add_header(query->request, "Content-Length", nvx_byte_cursor_from_c_str(length))) {
        int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to create http request: %s", (void *)query->provider,
            nvx_error_str(error));
        s_query_finish(query, NULL, error);
        return;
    }
    nvx_http_message_set_body_stream(query->request, query->body_stream);
    struct nvx_http_make_request_options request_options = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = query->request,
        .user_data = query,
        .on_response_body = s_on_incoming_body,
        .on_complete = s_on_stream_complete,
    };
    struct nvx_http_stream *stream = impl->function_table->nvx_http_connection_make_request(connection, &request_options);
    if (stream == NULL) {
        int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to create http stream: %s", (void *)query->provider,
            nvx_error_str(error));
        s_query_finish(query, NULL, error);
        return;
    }
    if (impl->function_table->nvx_http_stream_activate(stream)) {
        int error = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to activate http stream: %s", (void *)query->provider,
            nvx_error_str(error));
        impl->function_table->nvx_http_stream_release(stream);
        s_query_finish(query, NULL, error);
    }
}

static void s_on_token_pairs(
    struct nvx_identity_pool_provider_token_pair *logins,
    size_t login_count,
    int error_code,
    void *user_data) {
    struct pool_query *query = user_data;
    struct pool_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_ERROR(
            POOL_LS,
            "(id=%p): Vessari credentials provider failed to dynamically append token pairs on get credentials invocation: %s",
            (void *)query->provider,
            nvx_error_str(error_code));
        s_query_finish(query, NULL, error_code);
        return;
    }
    for (size_t i = 0; i < login_count; ++i) {
        struct pool_login login;
        if (s_login_init(&login, query->allocator, logins[i].identity_provider_name, logins[i].identity_provider_token) ||
            nvx_array_list_push_back(&query->dynamic_logins, &login)) {
            nvx_byte_buf_clean_up_secure(&login.storage);
            s_query_finish(query, NULL, nvx_last_error());
            return;
        }
    }
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static void s_on_retry_token(struct nvx_retry_strategy *strategy, int error_code, struct nvx_retry_token *token, void *user_data) {
    (void)strategy;
    struct pool_query *query = user_data;
    struct pool_impl *impl = query->provider->impl;
    if (error_code != NVX_ERROR_SUCCESS || token == NULL) {
        error_code = error_code ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to acquire retry token: %s", (void *)query->provider,
            nvx_error_str(error_code));
        s_query_finish(query, NULL, error_code);
        return;
    }
    query->retry_token = token;
    if (impl->get_token_pairs != NULL) {
        if (impl->get_token_pairs(impl->get_token_pairs_user_data, s_on_token_pairs, query)) {
            s_query_finish(query, NULL, nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN);
        }
        return;
    }
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct pool_impl *impl = provider->impl;
    struct pool_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct pool_query));
    if (!query) {
        return NVX_OP_ERR;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
    nvx_byte_buf_init(&query->response, provider->allocator, POOL_RESPONSE_SIZE_INITIAL);
    nvx_array_list_init_dynamic(&query->dynamic_logins, provider->allocator, 0, sizeof(struct pool_login));
    if (nvx_retry_strategy_acquire_retry_token(impl->retry_strategy, NULL, s_on_retry_token, query, POOL_RETRY_TOKEN_TIMEOUT_MS)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to acquire retry token with error %s", (void *)provider,
            nvx_error_str(error));
        nvx_byte_buf_clean_up(&query->response);
        nvx_array_list_clean_up(&query->dynamic_logins);
        nvx_mem_release(query->allocator, query);
        nvx_credentials_provider_release(provider);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

static void s_finish_destroy(struct nvx_credentials_provider *provider) {
    struct pool_impl *impl = provider->impl;
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_retry_strategy_release(impl->retry_strategy);
    nvx_string_destroy(impl->endpoint);
    nvx_string_destroy(impl->identity);
    nvx_string_destroy(impl->custom_role_urx);
    s_logins_clean_up(&impl->logins);
    nvx_mem_release(provider->allocator, provider);
}

static void s_on_manager_shutdown(void *user_data) {
    s_finish_destroy(user_data);
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct pool_impl *impl = provider->impl;
    if (impl->connection_manager != NULL) {
        impl->function_table->nvx_http_connection_manager_release(impl->connection_manager);
        return;
    }
    s_finish_destroy(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_identity_pool_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_identity_pool(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_identity_pool_options *options) {
    const char *refusal = NULL;
    if (options == NULL) {
        refusal = "(static) Vessari credentials provider options must not be null";
    } else if (options->tls_ctx == NULL) {
        refusal = "(static) Vessari credentials provider options must include a TLS context";
    } else if (options->bootstrap == NULL) {
        refusal = "(static) Vessari credentials provider options must include a client bootstrap";
    } else if (options->endpoint.len == 0) {
        refusal = "(static) Vessari credentials provider options must have a non-empty endpoint";
    } else if (options->identity.len == 0) {
        refusal = "(static) Vessari credentials provider options must have a non-empty identity";
    }
    if (refusal != NULL) {
        NVX_LOGF_ERROR(POOL_LS, "%s", refusal);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider = NULL;
    struct pool_impl *impl = NULL;
    if (!nvx_mem_acquire_many(allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(struct pool_impl))) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*provider);
    NVX_ZERO_STRUCT(*impl);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_identity_pool_vtable, impl);
    impl->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);
    nvx_array_list_init_dynamic(&impl->logins, allocator, options->login_count, sizeof(struct pool_login));

    struct nvx_tls_connection_options tls_options;
    nvx_tls_connection_options_init_from_ctx(&tls_options, options->tls_ctx);
    struct nvx_string *host = NULL;
    uint32_t port = 443;
    impl->endpoint = nvx_string_new_from_cursor(allocator, &options->endpoint);
    if (nvx_credentials_provider_endpoint_host_and_port(allocator, impl->endpoint, &host, &port)) {
        goto on_error;
    }
    /* The Host header names the host alone, as the server name does. */
    nvx_string_destroy(impl->endpoint);
    impl->endpoint = nvx_string_new_from_string(allocator, host);
    struct nvx_byte_cursor host_cursor = nvx_byte_cursor_from_string(host);
    if (nvx_tls_connection_options_set_server_name(&tls_options, allocator, &host_cursor)) {
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to create tls connection options with error %s",
            (void *)provider, nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    impl->identity = nvx_string_new_from_cursor(allocator, &options->identity);
    if (options->custom_role_urx != NULL) {
        impl->custom_role_urx = nvx_string_new_from_cursor(allocator, options->custom_role_urx);
    }
    if (!impl->endpoint || !impl->identity || (options->custom_role_urx != NULL && !impl->custom_role_urx)) {
        goto on_error;
    }
    for (size_t i = 0; i < options->login_count; ++i) {
        struct pool_login login;
        if (s_login_init(&login, allocator, options->logins[i].identity_provider_name, options->logins[i].identity_provider_token) ||
            nvx_array_list_push_back(&impl->logins, &login)) {
            NVX_LOGF_ERROR(
                POOL_LS, "(id=%p): Vessari credentials provider failed to initialize login entry with error %s",
                (void *)provider, nvx_error_str(nvx_last_error()));
            nvx_byte_buf_clean_up_secure(&login.storage);
            goto on_error;
        }
    }
    struct nvx_standard_retry_options retry_options = {
        .backoff_retry_options = {.el_group = options->bootstrap->event_loop_group, .max_retries = POOL_MAX_RETRIES},
    };
    impl->retry_strategy = nvx_retry_strategy_new_standard(allocator, &retry_options);
    if (impl->retry_strategy == NULL) {
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to create a retry strategy with error %s",
            (void *)provider, nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = NVX_SOCKET_IPV4,
        .connect_timeout_ms = POOL_CONNECT_TIMEOUT_MS,
    };
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = SIZE_MAX,
        .socket_options = &socket_options,
        .tls_options = &tls_options,
        .host = host_cursor,
        .port = port,
        .proxy_options = options->http_proxy_options,
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = POOL_MAX_CONNECTIONS,
        .shutdown_user_data = provider,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    impl->connection_manager = impl->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (impl->connection_manager == NULL) {
        NVX_LOGF_ERROR(
            POOL_LS, "(id=%p): Vessari credentials provider failed to create http connection manager with error %s",
            (void *)provider, nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    impl->get_token_pairs = options->get_token_pairs;
    impl->get_token_pairs_user_data = options->get_token_pairs_user_data;
    nvx_tls_connection_options_clean_up(&tls_options);
    nvx_string_destroy(host);
    provider->shutdown_options = options->shutdown_options;
    return provider;

on_error:
    nvx_tls_connection_options_clean_up(&tls_options);
    nvx_string_destroy(host);
    nvx_credentials_provider_destroy(provider);
    return NULL;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_identity_pool_caching(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_identity_pool_options *options) {
    struct nvx_credentials_provider *inner = nvx_credentials_provider_new_identity_pool(allocator, options);
    if (inner == NULL) {
        return NULL;
    }
    struct nvx_credentials_provider_cached_options cached_options = {
        .source = inner,
        .refresh_time_in_milliseconds = POOL_CACHE_REFRESH_MS,
    };
    struct nvx_credentials_provider *cached = nvx_credentials_provider_new_cached(allocator, &cached_options);
    /* The cache holds the only reference from here on. */
    nvx_credentials_provider_release(inner);
    return cached;
}
