/*
 * Role credentials from the token service: a form-encoded AssumeRole request signed with the source provider's
 * credentials, the XML answer read into session credentials. Each attempt builds and signs the request anew (the
 * signing date moves with the clock); server errors, throttling and transport failures are retried by the retry
 * strategy, client errors are final.
 */

#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/auth/private/deployment_values.h>
#include <nvx/auth/signing.h>
#include <nvx/common/allocator.h>
#include <nvx/common/clock.h>
#include <nvx/common/date_time.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/common/xml_parser.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/socket.h>
#include <nvx/io/stream.h>
#include <nvx/io/tls_channel_handler.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <stdio.h>
#include <string.h>

#define TKV_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER

#define TKV_MIN_DURATION_SECONDS 900
#define TKV_BODY_SIZE_INITIAL 256
#define TKV_RESPONSE_SIZE_INITIAL 2048
#define TKV_RESPONSE_SIZE_LIMIT 10000
#define TKV_CONNECT_TIMEOUT_MS 3000
#define TKV_MAX_CONNECTIONS 2
#define TKV_MAX_RETRIES 3
#define TKV_RETRY_TOKEN_TIMEOUT_MS 100

struct tkv_impl {
    struct nvx_http_connection_manager *connection_manager;
    struct nvx_string *role_urx;
    struct nvx_string *role_session_name;
    struct nvx_string *external_id;
    struct nvx_string *endpoint_host;
    struct nvx_string *region;
    uint16_t duration_seconds;
    struct nvx_credentials_provider *source;
    struct nvx_credentials_provider_shutdown_options source_shutdown_options;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_retry_strategy *retry_strategy;
    nvx_credentials_clock_fn *system_clock_fn;
    /* atomic: the source provider and the connection manager, each ending its shutdown on its own thread */
    uint64_t shutdown_pending;
};

struct tkv_query {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    struct nvx_string *access_key_id;
    struct nvx_string *secret_access_key;
    struct nvx_string *session_token;
    struct nvx_string *account_id;
    struct nvx_byte_buf body;
    struct nvx_input_stream *body_stream;
    struct nvx_signable *signable;
    struct nvx_signing_config_nvx signing_config;
    struct nvx_http_message *request;
    struct nvx_byte_buf response;
    struct nvx_http_connection *connection;
    struct nvx_retry_token *retry_token;
    int status_code;
    int error_code;
};

/* ---- query life cycle ---- */

static void s_clear_read_values(struct tkv_query *query) {
    nvx_string_destroy_secure(query->access_key_id);
    nvx_string_destroy_secure(query->secret_access_key);
    nvx_string_destroy_secure(query->session_token);
    nvx_string_destroy_secure(query->account_id);
    query->access_key_id = query->secret_access_key = query->session_token = query->account_id = NULL;
}

/* Undoes everything one attempt made, so that a retry starts from nothing. */
static void s_clear_attempt(struct tkv_query *query) {
    struct tkv_impl *impl = query->provider->impl;
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
        query->connection = NULL;
    }
    nvx_signable_destroy(query->signable);
    query->signable = NULL;
    nvx_http_message_release(query->request);
    query->request = NULL;
    query->body_stream = nvx_input_stream_release(query->body_stream);
    nvx_byte_buf_secure_zero(&query->body);
    nvx_byte_buf_secure_zero(&query->response);
    s_clear_read_values(query);
    query->status_code = 0;
}

static void s_finish(struct tkv_query *query, struct nvx_credentials *credentials) {
    int error_code = query->error_code;
    if (credentials == NULL && error_code == NVX_ERROR_SUCCESS) {
        error_code = NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE;
    }
    if (credentials != NULL) {
        error_code = NVX_ERROR_SUCCESS;
    }
    query->callback(credentials, error_code, query->user_data);
    nvx_credentials_release(credentials);
    s_clear_attempt(query);
    nvx_byte_buf_clean_up_secure(&query->body);
    nvx_byte_buf_clean_up_secure(&query->response);
    nvx_retry_token_release(query->retry_token);
    struct nvx_credentials_provider *provider = query->provider;
    nvx_mem_release(query->allocator, query);
    nvx_credentials_provider_release(provider);
}

static void s_fail(struct tkv_query *query, int error_code) {
    query->error_code = error_code != NVX_ERROR_SUCCESS ? error_code : NVX_ERROR_UNKNOWN;
    s_finish(query, NULL);
}

static int s_last_error_or_unknown(void) {
    int error = nvx_last_error();
    return error != NVX_ERROR_SUCCESS ? error : NVX_ERROR_UNKNOWN;
}

/* ---- the reply ---- */

struct tkv_xml_state {
    struct tkv_query *query;
};

/*
 * The element's text with its character references resolved. Text without any (keys and tokens are) is copied
 * straight from the reply, so no unwiped scratch copy of a secret is ever made.
 */
static int s_take_body(struct tkv_query *query, struct nvx_xml_node *node, struct nvx_string **out) {
    struct nvx_byte_cursor raw = {0};
    if (nvx_xml_node_as_body(node, &raw)) {
        return NVX_OP_ERR;
    }
    nvx_string_destroy_secure(*out);
    *out = NULL;
    if (memchr(raw.ptr, '&', raw.len) == NULL) {
        *out = nvx_string_new_from_cursor(query->allocator, &raw);
        return *out != NULL ? NVX_OP_SUCCESS : NVX_OP_ERR;
    }
    struct nvx_byte_buf text;
    nvx_byte_buf_init(&text, query->allocator, raw.len);
    if (nvx_byte_buf_append_unescaped_xml(query->allocator, raw, &text) == NVX_OP_SUCCESS) {
        *out = nvx_string_new_from_buf(query->allocator, &text);
    }
    nvx_byte_buf_clean_up_secure(&text);
    return *out != NULL ? NVX_OP_SUCCESS : NVX_OP_ERR;
}

static bool s_named(struct nvx_xml_node *node, const char *name) {
    struct nvx_byte_cursor node_name = nvx_xml_node_get_name(node);
    return nvx_byte_cursor_eq_c_str_ignore_case(&node_name, name);
}

static int s_on_credentials_child(struct nvx_xml_node *node, void *user_data) {
    struct tkv_query *query = ((struct tkv_xml_state *)user_data)->query;
    if (s_named(node, "AccessKeyId")) {
        if (s_take_body(query, node, &query->access_key_id)) {
            return NVX_OP_ERR;
        }
        NVX_LOGF_DEBUG(
            TKV_LS, "(id=%p): Read AccessKeyId %s", (void *)query->provider, nvx_string_c_str(query->access_key_id));
        return NVX_OP_SUCCESS;
    }
    if (s_named(node, "SecretAccessKey")) {
        return s_take_body(query, node, &query->secret_access_key);
    }
    if (s_named(node, "SessionToken")) {
        return s_take_body(query, node, &query->session_token);
    }
    return NVX_OP_SUCCESS;
}

static int s_on_user_child(struct nvx_xml_node *node, void *user_data) {
    struct tkv_query *query = ((struct tkv_xml_state *)user_data)->query;
    if (!s_named(node, "Urx")) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_byte_cursor urx = {0};
    if (nvx_xml_node_as_body(node, &urx)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor account = nvx_parse_account_id_from_urx(urx);
    nvx_string_destroy(query->account_id);
    query->account_id = account.len > 0 ? nvx_string_new_from_cursor(query->allocator, &account) : NULL;
    return NVX_OP_SUCCESS;
}

static int s_on_result_child(struct nvx_xml_node *node, void *user_data) {
    if (s_named(node, "Credentials")) {
        return nvx_xml_node_traverse(node, s_on_credentials_child, user_data);
    }
    if (s_named(node, "AssumedRoleUser")) {
        return nvx_xml_node_traverse(node, s_on_user_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static int s_on_response_child(struct nvx_xml_node *node, void *user_data) {
    if (s_named(node, "AssumeRoleResult")) {
        return nvx_xml_node_traverse(node, s_on_result_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static int s_on_root(struct nvx_xml_node *node, void *user_data) {
    if (s_named(node, "AssumeRoleResponse")) {
        return nvx_xml_node_traverse(node, s_on_response_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static int s_clock_now_ns(struct tkv_impl *impl, uint64_t *now_ns) {
    return impl->system_clock_fn != NULL ? impl->system_clock_fn(now_ns) : nvx_sys_clock_get_ticks(now_ns);
}

/* Credentials from a 200 answer, or null with the query's error set. */
static struct nvx_credentials *s_read_reply(struct tkv_query *query) {
    struct tkv_impl *impl = query->provider->impl;
    uint64_t now_ns = 0;
    if (s_clock_now_ns(impl, &now_ns)) {
        query->error_code = s_last_error_or_unknown();
        return NULL;
    }
    struct tkv_xml_state state = {.query = query};
    struct nvx_xml_parser_options parser_options = {
        .doc = nvx_byte_cursor_from_buf(&query->response),
        .on_root_encountered = s_on_root,
        .user_data = &state,
    };
    if (nvx_xml_parse(query->allocator, &parser_options)) {
        NVX_LOGF_ERROR(
            TKV_LS,
            "(id=%p): credentials parsing failed with error %s",
            (void *)query->provider,
            nvx_error_debug_str(nvx_last_error()));
        query->error_code = NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE;
        return NULL;
    }
    struct nvx_credentials *credentials = NULL;
    if (query->access_key_id != NULL && query->secret_access_key != NULL && query->session_token != NULL) {
        struct nvx_credentials_options options = {
            .access_key_id_cursor = nvx_byte_cursor_from_string(query->access_key_id),
            .secret_access_key_cursor = nvx_byte_cursor_from_string(query->secret_access_key),
            .session_token_cursor = nvx_byte_cursor_from_string(query->session_token),
            .account_id_cursor = nvx_byte_cursor_from_string(query->account_id),
            .expiration_timepoint_seconds = now_ns / 1000000000ULL + impl->duration_seconds,
        };
        credentials = nvx_credentials_new_with_options(query->allocator, &options);
    }
    if (credentials == NULL) {
        NVX_LOGF_ERROR(
            TKV_LS, "(id=%p): credentials document was corrupted, treating as an error.", (void *)query->provider);
        query->error_code = NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE;
    }
    return credentials;
}

/* ---- one attempt: build, sign, connect, send ---- */

static void s_start_attempt(struct tkv_query *query);

static void s_on_retry_ready(struct nvx_retry_token *token, int error_code, void *user_data) {
    (void)token;
    struct tkv_query *query = user_data;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_ERROR(
            TKV_LS, "(id=%p): retry task failed: %s", (void *)query->provider, nvx_error_str(error_code));
        s_fail(query, error_code);
        return;
    }
    s_start_attempt(query);
}

static int s_on_response_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct tkv_query *query = user_data;
    if (query->response.len + data->len > TKV_RESPONSE_SIZE_LIMIT) {
        NVX_LOGF_ERROR(
            TKV_LS, "(id=%p): response exceeded maximum allowed length", (void *)query->provider);
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    return nvx_byte_buf_append_dynamic_secure(&query->response, data);
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct tkv_query *query = user_data;
    struct tkv_impl *impl = query->provider->impl;
    query->error_code = error_code;
    int status = 0;
    if (impl->function_table->nvx_http_stream_get_incoming_response_status(stream, &status) == NVX_OP_SUCCESS) {
        query->status_code = status;
    }
    if (error_code == NVX_ERROR_SUCCESS && query->status_code != 200) {
        query->error_code = NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
    }
    impl->function_table->nvx_http_stream_release(stream);
    NVX_LOGF_DEBUG(
        TKV_LS, "(id=%p): AssumeRole call completed with http status %d", (void *)query->provider, query->status_code);

    if (query->error_code != NVX_ERROR_SUCCESS) {
        if (query->connection != NULL) {
            impl->function_table->nvx_http_connection_close(query->connection);
        }
        enum nvx_retry_error_type kind = nvx_credentials_provider_compute_retry_error_type(query->status_code, error_code);
        s_clear_attempt(query);
        if (kind == NVX_RETRY_ERROR_TYPE_CLIENT_ERROR) {
            s_finish(query, NULL);
            return;
        }
        if (nvx_retry_strategy_schedule_retry(query->retry_token, kind, s_on_retry_ready, query)) {
            NVX_LOGF_ERROR(
                TKV_LS,
                "(id=%p): failed to schedule retry: %s",
                (void *)query->provider,
                nvx_error_str(nvx_last_error()));
            /* The attempt's own failure is what the caller needs, not the spent budget. */
            s_finish(query, NULL);
        }
        return;
    }

    if (nvx_retry_token_record_success(query->retry_token)) {
        NVX_LOGF_ERROR(
            TKV_LS,
            "(id=%p): failed to register operation success: %s",
            (void *)query->provider,
            nvx_error_str(nvx_last_error()));
        s_fail(query, nvx_last_error());
        return;
    }
    s_finish(query, s_read_reply(query));
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data) {
    struct tkv_query *query = user_data;
    struct tkv_impl *impl = query->provider->impl;
    NVX_LOGF_DEBUG(
        TKV_LS, "(id=%p): connection returned with error code %d", (void *)query->provider, error_code);
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        s_fail(query, error_code);
        return;
    }
    query->connection = connection;
    struct nvx_http_make_request_options request_options = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = query->request,
        .user_data = query,
        .on_response_body = s_on_response_body,
        .on_complete = s_on_stream_complete,
    };
    struct nvx_http_stream *stream = impl->function_table->nvx_http_connection_make_request(connection, &request_options);
    if (stream == NULL) {
        s_fail(query, s_last_error_or_unknown());
        return;
    }
    if (impl->function_table->nvx_http_stream_activate(stream)) {
        int error = s_last_error_or_unknown();
        impl->function_table->nvx_http_stream_release(stream);
        s_fail(query, error);
    }
}

static void s_on_signing_complete(struct nvx_signing_result *result, int error_code, void *user_data) {
    struct tkv_query *query = user_data;
    struct tkv_impl *impl = query->provider->impl;
    NVX_LOGF_DEBUG(TKV_LS, "(id=%p): signing completed with error code %d", (void *)query->provider, error_code);
    if (error_code != NVX_ERROR_SUCCESS || result == NULL) {
        s_fail(query, error_code);
        return;
    }
    if (nvx_apply_signing_result_to_http_request(query->request, query->allocator, result)) {
        s_fail(query, s_last_error_or_unknown());
        return;
    }
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
}

static int s_append_c_str(struct nvx_byte_buf *buffer, const char *text) {
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_c_str(text);
    return nvx_byte_buf_append_dynamic(buffer, &cursor);
}

static int s_append_param(struct nvx_byte_buf *buffer, const char *name_part, const struct nvx_string *value) {
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_string(value);
    return s_append_c_str(buffer, name_part) || nvx_byte_buf_append_encoding_uri_param(buffer, &cursor);
}

static int s_build_body(struct tkv_query *query) {
    struct tkv_impl *impl = query->provider->impl;
    char duration[16];
    snprintf(duration, sizeof(duration), "%u", (unsigned)impl->duration_seconds);
    if (s_append_param(&query->body, "Version=2011-06-15&Action=AssumeRole&RoleUrx=", impl->role_urx) ||
        s_append_param(&query->body, "&RoleSessionName=", impl->role_session_name)) {
        return NVX_OP_ERR;
    }
    if (impl->external_id != NULL && s_append_param(&query->body, "&ExternalId=", impl->external_id)) {
        return NVX_OP_ERR;
    }
    return s_append_c_str(&query->body, "&DurationSeconds=") || s_append_c_str(&query->body, duration) ? NVX_OP_ERR
                                                                                                      : NVX_OP_SUCCESS;
}

static int s_add_header(struct nvx_http_message *request, const char *name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = nvx_byte_cursor_from_c_str(name), .value = value};
    return nvx_http_message_add_header(request, header);
}

static int s_build_and_sign(struct tkv_query *query) {
    struct tkv_impl *impl = query->provider->impl;
    if (s_build_body(query)) {
        return NVX_OP_ERR;
    }
    char length[32];
    snprintf(length, sizeof(length), "%zu", query->body.len);
    query->request = nvx_http_message_new_request(query->allocator);
    query->body_stream = nvx_input_stream_new_from_cursor(query->allocator, nvx_byte_cursor_from_buf(&query->body));
    if (query->request == NULL || query->body_stream == NULL ||
        s_add_header(query->request, "Host", nvx_byte_cursor_from_string(impl->endpoint_host)) ||
        s_add_header(query->request, "content-type", nvx_byte_cursor_from_c_str("application/x-www-form-urlencoded")) ||
        s_add_header(query->request, "content-length", nvx_byte_cursor_from_c_str(length)) ||
        nvx_http_message_set_request_method(query->request, nvx_byte_cursor_from_c_str("POST")) ||
        nvx_http_message_set_request_path(query->request, nvx_byte_cursor_from_c_str("/"))) {
        return NVX_OP_ERR;
    }
    nvx_http_message_set_body_stream(query->request, query->body_stream);
    query->signable = nvx_signable_new_http_request(query->allocator, query->request);
    if (query->signable == NULL) {
        return NVX_OP_ERR;
    }
    uint64_t now_ns = 0;
    if (s_clock_now_ns(impl, &now_ns)) {
        return NVX_OP_ERR;
    }
    NVX_ZERO_STRUCT(query->signing_config);
    query->signing_config.config_type = NVX_SIGNING_CONFIG_NVX;
    query->signing_config.algorithm = NVX_SIGNING_ALGORITHM_V4;
    query->signing_config.signature_type = NVX_ST_HTTP_REQUEST_HEADERS;
    query->signing_config.region = nvx_byte_cursor_from_string(impl->region);
    query->signing_config.service = nvx_byte_cursor_from_c_str("tkv");
    nvx_date_time_init_epoch_millis(&query->signing_config.date, now_ns / 1000000ULL);
    query->signing_config.flags = NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH;
    query->signing_config.credentials_provider = impl->source;
    return nvx_sign_request_nvx(
        query->allocator, query->signable, &query->signing_config, s_on_signing_complete, query);
}

static void s_start_attempt(struct tkv_query *query) {
    s_clear_attempt(query);
    query->error_code = NVX_ERROR_SUCCESS;
    if (s_build_and_sign(query)) {
        int error = s_last_error_or_unknown();
        NVX_LOGF_ERROR(
            TKV_LS,
            "(id=%p): error occurred while creating an http request for signing: %s",
            (void *)query->provider,
            nvx_error_str(error));
        s_fail(query, error);
    }
}

static void s_on_retry_token_acquired(
    struct nvx_retry_strategy *strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data) {
    (void)strategy;
    struct tkv_query *query = user_data;
    if (error_code != NVX_ERROR_SUCCESS || token == NULL) {
        error_code = error_code != NVX_ERROR_SUCCESS ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            TKV_LS, "(id=%p): failed to acquire retry token: %s", (void *)query->provider, nvx_error_str(error_code));
        s_fail(query, error_code);
        return;
    }
    query->retry_token = token;
    s_start_attempt(query);
}

/*
 * A request refused at once returns -1 without calling back: a caller that treats -1 as the answer (the chain does)
 * must not also receive a callback.
 */
static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct tkv_impl *impl = provider->impl;
    NVX_LOGF_DEBUG(TKV_LS, "(id=%p): fetching credentials", (void *)provider);
    struct tkv_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct tkv_query));
    if (query == NULL) {
        NVX_LOGF_ERROR(
            TKV_LS,
            "(id=%p): error occurred while allocating memory: %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        return NVX_OP_ERR;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
    nvx_byte_buf_init(&query->body, provider->allocator, TKV_BODY_SIZE_INITIAL);
    nvx_byte_buf_init(&query->response, provider->allocator, TKV_RESPONSE_SIZE_INITIAL);
    if (nvx_retry_strategy_acquire_retry_token(
            impl->retry_strategy, NULL, s_on_retry_token_acquired, query, TKV_RETRY_TOKEN_TIMEOUT_MS)) {
        int error = s_last_error_or_unknown();
        NVX_LOGF_ERROR(TKV_LS, "(id=%p): failed to acquire retry token: %s", (void *)provider, nvx_error_str(error));
        nvx_byte_buf_clean_up_secure(&query->body);
        nvx_byte_buf_clean_up_secure(&query->response);
        nvx_mem_release(query->allocator, query);
        nvx_credentials_provider_release(provider);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

/* ---- provider life cycle ---- */

static void s_free_impl_strings(struct tkv_impl *impl) {
    nvx_string_destroy(impl->role_urx);
    nvx_string_destroy(impl->role_session_name);
    nvx_string_destroy(impl->external_id);
    nvx_string_destroy(impl->endpoint_host);
    nvx_string_destroy(impl->region);
}

/* Called by the source's shutdown and by the connection manager's; the second one ends the provider. */
static void s_release_shutdown_share(struct nvx_credentials_provider *provider) {
    struct tkv_impl *impl = provider->impl;
    if (__atomic_sub_fetch(&impl->shutdown_pending, 1, __ATOMIC_ACQ_REL) != 0) {
        return;
    }
    /* The callback comes last: its caller may free the allocator the provider's memory came from. */
    struct nvx_credentials_provider_shutdown_options shutdown = provider->shutdown_options;
    s_free_impl_strings(impl);
    nvx_mem_release(provider->allocator, provider);
    if (shutdown.shutdown_callback != NULL) {
        shutdown.shutdown_callback(shutdown.shutdown_user_data);
    }
}

static void s_on_source_shutdown(void *user_data) {
    struct nvx_credentials_provider *provider = user_data;
    struct tkv_impl *impl = provider->impl;
    if (impl->source_shutdown_options.shutdown_callback != NULL) {
        impl->source_shutdown_options.shutdown_callback(impl->source_shutdown_options.shutdown_user_data);
    }
    s_release_shutdown_share(provider);
}

static void s_on_manager_shutdown(void *user_data) {
    s_release_shutdown_share(user_data);
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct tkv_impl *impl = provider->impl;
    NVX_LOGF_TRACE(TKV_LS, "(id=%p): cleaning up credentials provider", (void *)provider);
    nvx_retry_strategy_release(impl->retry_strategy);
    impl->retry_strategy = NULL;
    impl->function_table->nvx_http_connection_manager_release(impl->connection_manager);
    nvx_credentials_provider_release(impl->source);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_tkv_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

static struct nvx_string *s_profile_value(
    struct nvx_allocator *allocator,
    const struct nvx_profile *profile,
    const char *key) {
    if (profile == NULL) {
        return NULL;
    }
    struct nvx_string *name = nvx_string_new_from_c_str(allocator, key);
    const struct nvx_profile_property *property = nvx_profile_get_property(profile, name);
    nvx_string_destroy(name);
    const struct nvx_string *value = property != NULL ? nvx_profile_property_get_value(property) : NULL;
    return value != NULL && value->len > 0 ? nvx_string_new_from_string(allocator, value) : NULL;
}

/* Endpoint host and port, and the region to sign for; fails when an endpoint is configured without a region. */
static int s_resolve_endpoint(
    struct nvx_allocator *allocator,
    struct nvx_credentials_provider *provider,
    const struct nvx_credentials_provider_tkv_options *options,
    struct nvx_string **out_host,
    uint32_t *out_port,
    struct nvx_string **out_region) {
    struct nvx_profile_collection *collection = NULL;
    struct nvx_string *profile_name = NULL;
    struct nvx_string *region = NULL;
    struct nvx_string *endpoint = NULL;
    int result = NVX_OP_ERR;

    if (options->profile_collection_cached != NULL) {
        collection = nvx_profile_collection_acquire(options->profile_collection_cached);
    } else {
        collection = nvx_load_profile_collection_from_config_file(allocator, options->config_file_name_override);
    }
    profile_name = nvx_get_profile_name(
        allocator, options->profile_name_override.len > 0 ? &options->profile_name_override : NULL);
    const struct nvx_profile *profile =
        collection != NULL && profile_name != NULL ? nvx_profile_collection_get_profile(collection, profile_name) : NULL;
    region = nvx_credentials_provider_resolve_region_from_env(allocator);
    if (region == NULL) {
        region = s_profile_value(allocator, profile, "region");
    }
    nvx_reset_error();
    if (nvx_credentials_provider_construct_endpoint(
            allocator,
            &endpoint,
            region,
            nvx_byte_cursor_from_c_str("tkv"),
            nvx_byte_cursor_from_c_str("TKV"),
            nvx_byte_cursor_from_c_str("tkv"),
            collection,
            profile,
            NULL,
            false) == NVX_OP_SUCCESS) {
        if (region == NULL) {
            NVX_LOGF_ERROR(
                TKV_LS,
                "(id=%p): Region must be configured if the endpoint_override is configured. Please configure the region "
                "using the NVX_REGION environment variable or region property in the configuration file. %s",
                (void *)provider,
                nvx_string_c_str(endpoint));
            nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            goto done;
        }
    } else if (region == NULL) {
        endpoint = nvx_string_new_from_c_str(allocator, NVX_TKV_GLOBAL_HOST);
        region = nvx_string_new_from_c_str(allocator, NVX_TKV_GLOBAL_REGION);
        if (region == NULL) {
            goto done;
        }
    } else {
        goto done;
    }
    if (nvx_credentials_provider_endpoint_host_and_port(allocator, endpoint, out_host, out_port)) {
        goto done;
    }
    *out_region = region;
    region = NULL;
    result = NVX_OP_SUCCESS;

done:
    nvx_string_destroy(endpoint);
    nvx_string_destroy(region);
    nvx_string_destroy(profile_name);
    nvx_profile_collection_release(collection);
    return result;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_tkv(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_tkv_options *options) {
    if (options == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (options->bootstrap == NULL) {
        NVX_LOGF_ERROR(TKV_LS, "a client bootstrap is necessary for querying TKV");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (options->tls_ctx == NULL) {
        NVX_LOGF_ERROR(TKV_LS, "a TLS context is necessary for querying TKV");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (options->role_urx.len == 0) {
        NVX_LOGF_ERROR(TKV_LS, "role_urx is necessary for querying TKV");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (options->session_name.len == 0) {
        NVX_LOGF_ERROR(TKV_LS, "role_session_name is necessary for querying TKV");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }

    struct nvx_credentials_provider *provider = NULL;
    struct tkv_impl *impl = NULL;
    if (nvx_mem_acquire_many(
            allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(struct tkv_impl)) == NULL) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*provider);
    NVX_ZERO_STRUCT(*impl);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_tkv_vtable, impl);

    struct nvx_tls_connection_options tls_options;
    NVX_ZERO_STRUCT(tls_options);
    bool have_tls_options = false;
    uint32_t port = 443;

    if (options->creds_provider == NULL) {
        NVX_LOGF_ERROR(TKV_LS, "(id=%p): A credentials provider must be specified", (void *)provider);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        goto on_error;
    }
    NVX_LOGF_DEBUG(TKV_LS, "static: creating TKV credentials provider");
    impl->role_session_name = nvx_string_new_from_cursor(allocator, &options->session_name);
    impl->role_urx = nvx_string_new_from_cursor(allocator, &options->role_urx);
    if (options->external_id.len > 0) {
        impl->external_id = nvx_string_new_from_cursor(allocator, &options->external_id);
    }
    if (!impl->role_session_name || !impl->role_urx || (options->external_id.len > 0 && !impl->external_id)) {
        goto on_error;
    }
    impl->duration_seconds =
        options->duration_seconds < TKV_MIN_DURATION_SECONDS ? TKV_MIN_DURATION_SECONDS : options->duration_seconds;
    NVX_LOGF_DEBUG(
        TKV_LS, "(id=%p): using role_session_name '%s'", (void *)provider, nvx_string_c_str(impl->role_session_name));
    NVX_LOGF_DEBUG(TKV_LS, "(id=%p): using role_urx '%s'", (void *)provider, nvx_string_c_str(impl->role_urx));
    if (impl->external_id != NULL) {
        NVX_LOGF_DEBUG(
            TKV_LS, "(id=%p): using external_id '%s'", (void *)provider, nvx_string_c_str(impl->external_id));
    }
    NVX_LOGF_DEBUG(TKV_LS, "(id=%p): using credentials duration %hu", (void *)provider, impl->duration_seconds);

    if (s_resolve_endpoint(allocator, provider, options, &impl->endpoint_host, &port, &impl->region)) {
        goto on_error;
    }
    impl->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);
    impl->system_clock_fn = options->system_clock_fn;

    if (options->retry_strategy != NULL) {
        impl->retry_strategy = options->retry_strategy;
        nvx_retry_strategy_acquire(impl->retry_strategy);
    } else {
        struct nvx_standard_retry_options retry_options = {
            .backoff_retry_options =
                {
                    .el_group = options->bootstrap->event_loop_group,
                    .max_retries = TKV_MAX_RETRIES,
                },
        };
        impl->retry_strategy = nvx_retry_strategy_new_standard(allocator, &retry_options);
        if (impl->retry_strategy == NULL) {
            NVX_LOGF_ERROR(
                TKV_LS,
                "(id=%p): failed to create a retry strategy with error %s",
                (void *)provider,
                nvx_error_str(nvx_last_error()));
            goto on_error;
        }
    }

    nvx_tls_connection_options_init_from_ctx(&tls_options, options->tls_ctx);
    have_tls_options = true;
    struct nvx_byte_cursor host = nvx_byte_cursor_from_string(impl->endpoint_host);
    if (nvx_tls_connection_options_set_server_name(&tls_options, allocator, &host)) {
        NVX_LOGF_ERROR(
            TKV_LS,
            "(id=%p): failed to create a tls connection options with error %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = NVX_SOCKET_IPV6,
        .connect_timeout_ms = TKV_CONNECT_TIMEOUT_MS,
    };
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = SIZE_MAX,
        .socket_options = &socket_options,
        .tls_options = &tls_options,
        .host = host,
        .port = port,
        .proxy_options = options->http_proxy_options,
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = TKV_MAX_CONNECTIONS,
        .shutdown_user_data = provider,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    /* The last step that can fail: once the manager exists, the provider ends through its shutdown. */
    impl->connection_manager = impl->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (impl->connection_manager == NULL) {
        NVX_LOGF_ERROR(
            TKV_LS,
            "(id=%p): failed to create a connection manager with error %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    nvx_tls_connection_options_clean_up(&tls_options);

    /* The provider's memory lives until its source has shut down: the source's shutdown goes through it first. */
    impl->source = nvx_credentials_provider_acquire(options->creds_provider);
    impl->source_shutdown_options = impl->source->shutdown_options;
    impl->source->shutdown_options.shutdown_callback = s_on_source_shutdown;
    impl->source->shutdown_options.shutdown_user_data = provider;
    __atomic_store_n(&impl->shutdown_pending, 2, __ATOMIC_RELEASE);
    provider->shutdown_options = options->shutdown_options;
    return provider;

on_error:
    if (have_tls_options) {
        nvx_tls_connection_options_clean_up(&tls_options);
    }
    nvx_retry_strategy_release(impl->retry_strategy);
    s_free_impl_strings(impl);
    nvx_mem_release(allocator, provider);
    return NULL;
}
