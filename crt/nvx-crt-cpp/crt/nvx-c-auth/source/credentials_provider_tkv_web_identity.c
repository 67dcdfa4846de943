/*
 * Role credentials for a web-identity token: an unsigned AssumeRoleWithWebIdentity call to the token service, the
 * token file read anew for every attempt. Two error codes of the identity provider are repeated at once, on the same
 * connection, at most twice.
 */

#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/clock.h>
#include <nvx/common/date_time.h>
#include <nvx/common/environment.h>
#include <nvx/common/file.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/common/uuid.h>
#include <nvx/common/xml_parser.h>
#include <nvx/http/request_response.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/socket.h>
#include <nvx/io/stream.h>
#include <nvx/io/tls_channel_handler.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <stdio.h>

#define WI_RESPONSE_SIZE_INITIAL 2048
#define WI_RESPONSE_SIZE_LIMIT 10000
#define WI_BODY_SIZE_INITIAL 1024
#define WI_CONNECT_TIMEOUT_MS 2000
#define WI_INITIAL_WINDOW_SIZE 10000
#define WI_MAX_CONNECTIONS 2
#define WI_MAX_REPEATS 2
#define WI_DEFAULT_LIFETIME_SECONDS 900

#define WI_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER

struct wi_impl {
    struct nvx_http_connection_manager *connection_manager;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_string *role_urx;
    struct nvx_string *role_session_name;
    struct nvx_string *token_file_path;
    struct nvx_string *endpoint_host;
};

struct wi_query {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    struct nvx_http_connection *connection;
    struct nvx_http_message *request;
    struct nvx_input_stream *body_stream;
    struct nvx_byte_buf response;
    struct nvx_byte_buf body;
    struct nvx_string *access_key_id;
    struct nvx_string *secret_access_key;
    struct nvx_string *session_token;
    struct nvx_string *account_id;
    uint64_t expiration;
    bool status_read;
    int status_code;
    int error_code;
    int attempts;
};

static void s_clear_read_values(struct wi_query *query) {
    nvx_string_destroy_secure(query->access_key_id);
    nvx_string_destroy_secure(query->secret_access_key);
    nvx_string_destroy_secure(query->session_token);
    nvx_string_destroy_secure(query->account_id);
    query->access_key_id = query->secret_access_key = query->session_token = query->account_id = NULL;
}

static void s_query_destroy(struct wi_query *query) {
    struct wi_impl *impl = query->provider->impl;
    if (query->connection != NULL) {
        impl->function_table->nvx_http_connection_manager_release_connection(impl->connection_manager, query->connection);
    }
    nvx_http_message_release(query->request);
    nvx_input_stream_release(query->body_stream);
    nvx_byte_buf_clean_up_secure(&query->response);
    nvx_byte_buf_clean_up_secure(&query->body);
    s_clear_read_values(query);
    struct nvx_credentials_provider *provider = query->provider;
    nvx_mem_release(query->allocator, query);
    nvx_credentials_provider_release(provider);
}

/* ---- reply documents ---- */

struct wi_xml_state {
    struct wi_query *query;
    bool retryable_code;
    bool failed;
};

static int s_on_error_child(struct nvx_xml_node *node, void *user_data) {
    struct wi_xml_state *state = user_data;
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "Code")) {
        struct nvx_byte_cursor code = {0};
        if (nvx_xml_node_as_body(node, &code)) {
            return NVX_OP_ERR;
        }
        state->retryable_code = nvx_byte_cursor_eq_c_str_ignore_case(&code, "IDPCommunicationError") ||
                                nvx_byte_cursor_eq_c_str_ignore_case(&code, "InvalidIdentityToken");
    }
    return NVX_OP_SUCCESS;
}

static int s_on_error_root(struct nvx_xml_node *node, void *user_data) {
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "Error")) {
        return nvx_xml_node_traverse(node, s_on_error_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static struct nvx_string *s_body_string(struct wi_query *query, struct nvx_xml_node *node) {
    struct nvx_byte_cursor body = {0};
    if (nvx_xml_node_as_body(node, &body)) {
        return NULL;
    }
    return nvx_string_new_from_cursor(query->allocator, &body);
}

static int s_on_credentials_child(struct nvx_xml_node *node, void *user_data) {
    struct wi_xml_state *state = user_data;
    struct wi_query *query = state->query;
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "AccessKeyId")) {
        nvx_string_destroy_secure(query->access_key_id);
        query->access_key_id = s_body_string(query, node);
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "SecretAccessKey")) {
        nvx_string_destroy_secure(query->secret_access_key);
        query->secret_access_key = s_body_string(query, node);
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "SessionToken")) {
        nvx_string_destroy_secure(query->session_token);
        query->session_token = s_body_string(query, node);
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "Expiration")) {
        struct nvx_byte_cursor text = {0};
        struct nvx_date_time date;
        if (nvx_xml_node_as_body(node, &text) || nvx_date_time_init_from_str_cursor(&date, &text, NVX_DATE_FORMAT_ISO_8601)) {
            NVX_LOGF_ERROR(
                WI_LS, "Failed to parse time string from tkv web identity xml response: %s", nvx_error_str(nvx_last_error()));
            state->failed = true;
            return NVX_OP_ERR;
        }
        double seconds = nvx_date_time_as_epoch_secs(&date);
        query->expiration = seconds > 0 ? (uint64_t)seconds : 0;
    }
    return NVX_OP_SUCCESS;
}

static int s_on_user_child(struct nvx_xml_node *node, void *user_data) {
    struct wi_xml_state *state = user_data;
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "Urx")) {
        struct nvx_byte_cursor urx = {0};
        if (nvx_xml_node_as_body(node, &urx)) {
            return NVX_OP_ERR;
        }
        struct nvx_byte_cursor account = nvx_parse_account_id_from_urx(urx);
        nvx_string_destroy(state->query->account_id);
        state->query->account_id = account.len > 0 ? nvx_string_new_from_cursor(state->query->allocator, &account) : NULL;
    }
    return NVX_OP_SUCCESS;
}

static int s_on_result_child(struct nvx_xml_node *node, void *user_data) {
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "Credentials")) {
        return nvx_xml_node_traverse(node, s_on_credentials_child, user_data);
    }
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "AssumedRoleUser")) {
        return nvx_xml_node_traverse(node, s_on_user_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static int s_on_response_child(struct nvx_xml_node *node, void *user_data) {
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "AssumeRoleWithWebIdentityResult")) {
        return nvx_xml_node_traverse(node, s_on_result_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static int s_on_response_root(struct nvx_xml_node *node, void *user_data) {
    struct nvx_byte_cursor name = nvx_xml_node_get_name(node);
    if (nvx_byte_cursor_eq_c_str_ignore_case(&name, "AssumeRoleWithWebIdentityResponse")) {
        return nvx_xml_node_traverse(node, s_on_response_child, user_data);
    }
    return NVX_OP_SUCCESS;
}

static void s_finish(struct wi_query *query) {
    struct nvx_credentials *credentials = NULL;
    if (query->error_code == NVX_ERROR_SUCCESS && query->status_code == 200 && query->response.len > 0) {
        uint64_t now_ns = 0;
        if (nvx_sys_clock_get_ticks(&now_ns)) {
            NVX_LOGF_ERROR(
                WI_LS, "Failed to get sys clock for tkv web identity credentials provider to parse error information.");
            goto done;
        }
        query->expiration = now_ns / 1000000000ULL + WI_DEFAULT_LIFETIME_SECONDS;
        struct wi_xml_state state = {.query = query};
        struct nvx_xml_parser_options parser_options = {
            .doc = nvx_byte_cursor_from_buf(&query->response),
            .on_root_encountered = s_on_response_root,
            .user_data = &state,
        };
        if (nvx_xml_parse(query->allocator, &parser_options) || state.failed) {
            NVX_LOGF_ERROR(
                WI_LS, "Failed to parse xml response for tkv web identity with error: %s", nvx_error_str(nvx_last_error()));
            goto done;
        }
        if (query->access_key_id == NULL || query->secret_access_key == NULL) {
            NVX_LOGF_ERROR(WI_LS, "TKV web identity not found in XML response.");
            goto done;
        }
        struct nvx_credentials_options options = {
            .access_key_id_cursor = nvx_byte_cursor_from_string(query->access_key_id),
            .secret_access_key_cursor = nvx_byte_cursor_from_string(query->secret_access_key),
            .session_token_cursor = nvx_byte_cursor_from_string(query->session_token),
            .account_id_cursor = nvx_byte_cursor_from_string(query->account_id),
            .expiration_timepoint_seconds = query->expiration,
        };
        credentials = nvx_credentials_new_with_options(query->allocator, &options);
        if (credentials == NULL) {
            NVX_LOGF_ERROR(WI_LS, "Failed to create credentials for tkv web identity");
        }
    }
done:
    if (credentials != NULL) {
        NVX_LOGF_INFO(WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider successfully queried credentials", (void *)query->provider);
        query->callback(credentials, NVX_ERROR_SUCCESS, query->user_data);
        nvx_credentials_release(credentials);
    } else {
        NVX_LOGF_WARN(WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider failed to query credentials", (void *)query->provider);
        query->callback(NULL, NVX_AUTH_CREDENTIALS_PROVIDER_TKV_WEB_IDENTITY_SOURCE_FAILURE, query->user_data);
    }
    s_query_destroy(query);
}

/* ---- one request ---- */

static void s_make_request(struct wi_query *query);

static int s_on_incoming_headers(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers,
    void *user_data) {
    (void)header_array;
    (void)num_headers;
    struct wi_query *query = user_data;
    struct wi_impl *impl = query->provider->impl;
    if (header_block != NVX_HTTP_HEADER_BLOCK_MAIN || query->status_read) {
        return NVX_OP_SUCCESS;
    }
    query->status_read = true;
    if (impl->function_table->nvx_http_stream_get_incoming_response_status(stream, &query->status_code)) {
        NVX_LOGF_ERROR(
            WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider failed to get http status code: %s", (void *)query->provider,
            nvx_error_str(nvx_last_error()));
        return NVX_OP_ERR;
    }
    NVX_LOGF_DEBUG(
        WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider query received http status code %d", (void *)query->provider,
        query->status_code);
    return NVX_OP_SUCCESS;
}

static int s_on_incoming_body(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data) {
    (void)stream;
    struct wi_query *query = user_data;
    NVX_LOGF_TRACE(
        WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider received %zu response bytes", (void *)query->provider, data->len);
    if (query->response.len + data->len > WI_RESPONSE_SIZE_LIMIT) {
        NVX_LOGF_ERROR(
            WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider query response exceeded maximum allowed length",
            (void *)query->provider);
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (nvx_byte_buf_append_dynamic_secure(&query->response, data)) {
        NVX_LOGF_ERROR(
            WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider query error appending response: %s", (void *)query->provider,
            nvx_error_str(nvx_last_error()));
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_on_stream_complete(struct nvx_http_stream *stream, int error_code, void *user_data) {
    struct wi_query *query = user_data;
    struct wi_impl *impl = query->provider->impl;
    impl->function_table->nvx_http_stream_release(stream);
    query->error_code = error_code;
    if (error_code != NVX_ERROR_SUCCESS || query->status_code != 200) {
        query->attempts++;
        if (query->attempts <= WI_MAX_REPEATS && query->response.len > 0) {
            struct wi_xml_state state = {.query = query};
            struct nvx_xml_parser_options parser_options = {
                .doc = nvx_byte_cursor_from_buf(&query->response),
                .on_root_encountered = s_on_error_root,
                .user_data = &state,
            };
            if (nvx_xml_parse(query->allocator, &parser_options)) {
                NVX_LOGF_ERROR(
                    WI_LS, "Failed to parse xml error response for tkv web identity with error %s",
                    nvx_error_str(nvx_last_error()));
            } else if (state.retryable_code) {
                s_make_request(query);
                return;
            }
        }
    }
    s_finish(query);
}

static int s_add_header(struct nvx_http_message *request, const char *name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = nvx_byte_cursor_from_c_str(name), .value = value};
    return nvx_http_message_add_header(request, header);
}

static int s_append_c_str(struct nvx_byte_buf *buffer, const char *text) {
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_c_str(text);
    return nvx_byte_buf_append_dynamic(buffer, &cursor);
}

/* The form body: every value parameter-encoded, the token file's whole content as it is. */
static int s_build_body(struct wi_query *query) {
    struct wi_impl *impl = query->provider->impl;
    struct nvx_byte_buf token;
    if (nvx_byte_buf_init_from_file(&token, query->allocator, nvx_string_c_str(impl->token_file_path))) {
        NVX_LOGF_ERROR(WI_LS, "(id=%p) TKV_WEB_IDENTITY credentials provider failed to read the token file", (void *)query->provider);
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor role = nvx_byte_cursor_from_string(impl->role_urx);
    struct nvx_byte_cursor session = nvx_byte_cursor_from_string(impl->role_session_name);
    struct nvx_byte_cursor token_cursor = nvx_byte_cursor_from_buf(&token);
    int result = s_append_c_str(&query->body, "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleUrx=") ||
                 nvx_byte_buf_append_encoding_uri_param(&query->body, &role) ||
                 s_append_c_str(&query->body, "&RoleSessionName=") ||
                 nvx_byte_buf_append_encoding_uri_param(&query->body, &session) ||
                 s_append_c_str(&query->body, "&WebIdentityToken=") ||
                 nvx_byte_buf_append_encoding_uri_param(&query->body, &token_cursor);
    nvx_byte_buf_clean_up_secure(&token);
    return result ? NVX_OP_ERR : NVX_OP_SUCCESS;
}

static void s_make_request(struct wi_query *query) {
    struct wi_impl *impl = query->provider->impl;
    nvx_byte_buf_secure_zero(&query->response);
    nvx_byte_buf_secure_zero(&query->body);
    query->status_code = 0;
    query->status_read = false;
    query->error_code = 0;
    nvx_http_message_release(query->request);
    query->request = NULL;
    query->body_stream = nvx_input_stream_release(query->body_stream);
    s_clear_read_values(query);
    if (s_build_body(query)) {
        query->error_code = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        s_finish(query);
        return;
    }
    char length[32];
    snprintf(length, sizeof(length), "%zu", query->body.len);
    query->request = nvx_http_message_new_request(query->allocator);
    struct nvx_byte_cursor body = nvx_byte_cursor_from_buf(&query->body);
    query->body_stream = nvx_input_stream_new_from_cursor(query->allocator, body);
    if (query->request == NULL || query->body_stream == NULL ||
        s_add_header(query->request, "content-length", nvx_byte_cursor_from_c_str(length)) ||
        s_add_header(query->request, "content-type", nvx_byte_cursor_from_c_str("application/x-www-form-urlencoded")) ||
        s_add_header(query->request, "Host", nvx_byte_cursor_from_string(impl->endpoint_host)) ||
        s_add_header(query->request, "x-nvz-api-version", nvx_byte_cursor_from_c_str("2011-06-15")) ||
        s_add_header(query->request, "Accept", nvx_byte_cursor_from_c_str("*/*")) ||
        s_add_header(query->request, "User-Agent", nvx_byte_cursor_from_c_str("nvx-sdk-crt/tkv-web-identity-credentials-provider")) ||
        s_add_header(query->request, "Connection", nvx_byte_cursor_from_c_str("keep-alive")) ||
        nvx_http_message_set_request_path(query->request, nvx_byte_cursor_from_c_str("/")) ||
        nvx_http_message_set_request_method(query->request, nvx_byte_cursor_from_c_str("POST"))) {
        query->error_code = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
        s_finish(query);
        return;
    }
    nvx_http_message_set_body_stream(query->request, query->body_stream);
    struct nvx_http_make_request_options request_options = {
        .record_size = sizeof(struct nvx_http_make_request_options),
        .request = query->request,
        .user_data = query,
        .on_response_headers = s_on_incoming_headers,
        .on_response_body = s_on_incoming_body,
        .on_complete = s_on_stream_complete,
    };
    struct nvx_http_stream *stream = impl->function_table->nvx_http_connection_make_request(query->connection, &request_options);
    if (stream != NULL && impl->function_table->nvx_http_stream_activate(stream) == NVX_OP_SUCCESS) {
        return;
    }
    query->error_code = nvx_last_error() ? nvx_last_error() : NVX_ERROR_UNKNOWN;
    impl->function_table->nvx_http_stream_release(stream);
    s_finish(query);
}

static void s_on_connection_acquired(struct nvx_http_connection *connection, int error_code, void *user_data) {
    struct wi_query *query = user_data;
    if (connection == NULL || error_code != NVX_ERROR_SUCCESS) {
        error_code = error_code ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_WARN(
            WI_LS, "id=%p: TKV_WEB_IDENTITY provider failed to acquire a connection, error code %d(%s)", (void *)query->provider,
            error_code, nvx_error_str(error_code));
        query->error_code = error_code;
        s_finish(query);
        return;
    }
    query->connection = connection;
    s_make_request(query);
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct wi_impl *impl = provider->impl;
    NVX_LOGF_DEBUG(WI_LS, "id=%p: TKV_WEB_IDENTITY provider trying to load credentials", (void *)provider);
    struct wi_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct wi_query));
    if (!query) {
        return NVX_OP_ERR;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
    nvx_byte_buf_init(&query->response, provider->allocator, WI_RESPONSE_SIZE_INITIAL);
    nvx_byte_buf_init(&query->body, provider->allocator, WI_BODY_SIZE_INITIAL);
    impl->function_table->nvx_http_connection_manager_acquire_connection(
        impl->connection_manager, s_on_connection_acquired, query);
    return NVX_OP_SUCCESS;
}

/* ---- life cycle ---- */

static void s_free_strings(struct wi_impl *impl) {
    nvx_string_destroy(impl->role_urx);
    nvx_string_destroy(impl->role_session_name);
    nvx_string_destroy(impl->token_file_path);
    nvx_string_destroy(impl->endpoint_host);
}

static void s_finish_destroy(struct nvx_credentials_provider *provider) {
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static void s_on_manager_shutdown(void *user_data) {
    s_finish_destroy(user_data);
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct wi_impl *impl = provider->impl;
    s_free_strings(impl);
    if (impl->connection_manager != NULL) {
        impl->function_table->nvx_http_connection_manager_release(impl->connection_manager);
        return;
    }
    s_finish_destroy(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_tkv_web_identity_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

static struct nvx_string *s_option_or_env(struct nvx_allocator *allocator, struct nvx_byte_cursor option, const char *variable) {
    if (option.len > 0) {
        return nvx_string_new_from_cursor(allocator, &option);
    }
    return nvx_get_env_nonempty(allocator, variable);
}

/* Fills a missing or empty value from the profile's key. */
static void s_fill_from_profile(struct nvx_allocator *allocator, struct nvx_string **value, const struct nvx_profile *profile, const char *key) {
    if (*value != NULL && (*value)->len > 0) {
        return;
    }
    struct nvx_string *name = nvx_string_new_from_c_str(allocator, key);
    const struct nvx_profile_property *property = nvx_profile_get_property(profile, name);
    nvx_string_destroy(name);
    if (property != NULL && nvx_profile_property_get_value(property) != NULL) {
        nvx_string_destroy(*value);
        *value = nvx_string_new_from_string(allocator, nvx_profile_property_get_value(property));
    }
}

struct nvx_credentials_provider *nvx_credentials_provider_new_tkv_web_identity(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_tkv_web_identity_options *options) {
    struct nvx_string *region = NULL;
    struct nvx_string *endpoint = NULL;
    struct nvx_string *host = NULL;
    struct nvx_string *profile_name = NULL;
    struct nvx_profile_collection *collection = NULL;
    const struct nvx_profile *profile = NULL;
    struct nvx_credentials_provider *provider = NULL;
    struct wi_impl *impl = NULL;
    uint32_t port = 443;
    struct nvx_tls_connection_options tls_options;
    NVX_ZERO_STRUCT(tls_options);
    bool have_tls_options = false;

    if (!nvx_mem_acquire_many(allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(struct wi_impl))) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*provider);
    NVX_ZERO_STRUCT(*impl);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_tkv_web_identity_vtable, impl);
    impl->function_table = nvx_credentials_provider_resolve_function_table(options->function_table);

    region = options->region.len > 0 ? nvx_string_new_from_cursor(allocator, &options->region)
                                     : nvx_credentials_provider_resolve_region_from_env(allocator);
    impl->role_urx = s_option_or_env(allocator, options->role_urx, "NVX_ROLE_URX");
    impl->role_session_name = s_option_or_env(allocator, options->role_session_name, "NVX_ROLE_SESSION_NAME");
    impl->token_file_path = s_option_or_env(allocator, options->token_file_path, "NVX_WEB_IDENTITY_TOKEN_FILE");

    if (region == NULL || impl->role_urx == NULL || impl->token_file_path == NULL) {
        if (options->config_profile_collection_cached != NULL) {
            collection = nvx_profile_collection_acquire(options->config_profile_collection_cached);
        } else {
            collection = nvx_load_profile_collection_from_config_file(allocator, (struct nvx_byte_cursor){0});
        }
        profile_name = nvx_get_profile_name(allocator, &options->profile_name_override);
        profile = collection != NULL && profile_name != NULL ? nvx_profile_collection_get_profile(collection, profile_name) : NULL;
        if (profile == NULL) {
            NVX_LOGF_ERROR(
                WI_LS, "Failed to resolve either region, role urx or token file path during tkv web identity provider initialization.");
            nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT);
            goto on_error;
        }
        s_fill_from_profile(allocator, &region, profile, "region");
        s_fill_from_profile(allocator, &impl->role_urx, profile, "role_urx");
        s_fill_from_profile(allocator, &impl->role_session_name, profile, "role_session_name");
        s_fill_from_profile(allocator, &impl->token_file_path, profile, "web_identity_token_file");
    }
    if (nvx_credentials_provider_construct_endpoint(
            allocator, &endpoint, region, nvx_byte_cursor_from_c_str("tkv"), nvx_byte_cursor_from_c_str("TKV"),
            nvx_byte_cursor_from_c_str("tkv"), collection, profile, NULL, false) ||
        nvx_credentials_provider_endpoint_host_and_port(allocator, endpoint, &host, &port)) {
        NVX_LOGF_ERROR(WI_LS, "Failed to construct tkv endpoint with, probably region is missing.");
        goto on_error;
    }
    impl->endpoint_host = host;
    host = NULL;
    if (impl->role_urx == NULL || impl->role_urx->len == 0) {
        NVX_LOGF_ERROR(WI_LS, "Failed to resolve role urx during tkv web identity provider initialization.");
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT);
        goto on_error;
    }
    if (impl->token_file_path == NULL || impl->token_file_path->len == 0) {
        NVX_LOGF_ERROR(WI_LS, "Failed to resolve token file path during tkv web identity provider initialization.");
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT);
        goto on_error;
    }
    if (impl->role_session_name == NULL || impl->role_session_name->len == 0) {
        struct nvx_uuid uuid;
        uint8_t text[NVX_UUID_STR_LEN];
        struct nvx_byte_buf uuid_buf = nvx_byte_buf_from_empty_array(text, sizeof(text));
        if (nvx_uuid_init(&uuid) || nvx_uuid_to_str(&uuid, &uuid_buf)) {
            NVX_LOGF_ERROR(
                WI_LS, "Failed to generate role session name during tkv web identity provider initialization: %s",
                nvx_error_str(nvx_last_error()));
            goto on_error;
        }
        nvx_string_destroy(impl->role_session_name);
        struct nvx_byte_cursor uuid_cursor = nvx_byte_cursor_from_buf(&uuid_buf);
        impl->role_session_name = nvx_string_new_from_cursor(allocator, &uuid_cursor);
        if (!impl->role_session_name) {
            goto on_error;
        }
    }
    NVX_LOGF_DEBUG(WI_LS, "Successfully loaded all required parameters for tkv web identity credentials provider.");

    if (options->tls_ctx == NULL) {
        NVX_LOGF_ERROR(WI_LS, "a TLS context must be provided to the TKV web identity credentials provider");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        goto on_error;
    }
    nvx_tls_connection_options_init_from_ctx(&tls_options, options->tls_ctx);
    have_tls_options = true;
    struct nvx_byte_cursor host_cursor = nvx_byte_cursor_from_string(impl->endpoint_host);
    if (nvx_tls_connection_options_set_server_name(&tls_options, allocator, &host_cursor)) {
        NVX_LOGF_ERROR(
            WI_LS, "(id=%p): failed to create a tls connection options with error %s", (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto on_error;
    }
    struct nvx_socket_options socket_options = {
        .type = NVX_SOCKET_STREAM,
        .domain = NVX_SOCKET_IPV4,
        .connect_timeout_ms = WI_CONNECT_TIMEOUT_MS,
    };
    struct nvx_http_connection_manager_options manager_options = {
        .bootstrap = options->bootstrap,
        .initial_window_size = WI_INITIAL_WINDOW_SIZE,
        .socket_options = &socket_options,
        .tls_options = &tls_options,
        .host = host_cursor,
        .port = port,
        .proxy_ev_settings = options->proxy_ev_settings,
        .max_connections = WI_MAX_CONNECTIONS,
        .shutdown_user_data = provider,
        .on_shutdown_complete = s_on_manager_shutdown,
    };
    impl->connection_manager = impl->function_table->nvx_http_connection_manager_new(allocator, &manager_options);
    if (impl->connection_manager == NULL) {
        goto on_error;
    }
    provider->shutdown_options = options->shutdown_options;
    goto done;

on_error:
    nvx_credentials_provider_destroy(provider);
    provider = NULL;
done:
    if (have_tls_options) {
        nvx_tls_connection_options_clean_up(&tls_options);
    }
    nvx_string_destroy(region);
    nvx_string_destroy(endpoint);
    nvx_string_destroy(host);
    nvx_string_destroy(profile_name);
    nvx_profile_collection_release(collection);
    return provider;
}
