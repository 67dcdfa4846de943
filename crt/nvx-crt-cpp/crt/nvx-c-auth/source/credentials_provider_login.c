/*
 * Credentials of a browser login: each request reads the cached token, refreshes it at the sign-in service with a
 * proof-of-possession header, answers with the new session credentials and writes the refreshed token back. The
 * request cycle and its retries are the HTTPS provider base's; this file supplies its request hooks.
 */

#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/auth/private/deployment_values.h>
#include <nvx/auth/private/http_credentials_provider.h>
#include <nvx/auth/private/login_token.h>
#include <nvx/common/allocator.h>
#include <nvx/common/environment.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>
#include <nvx/io/stream.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <stdio.h>

#define LOGIN_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER
#define LOGIN_MAX_CONNECTIONS 2
#define LOGIN_TOKEN_PATH "/v1/token"

struct login_parameters {
    struct nvx_allocator *allocator;
    /* As resolved: a host name or a configured URL. */
    struct nvx_string *endpoint;
    /* What the Host header and the proof's target name. */
    struct nvx_string *host;
    struct nvx_string *login_session;
    struct nvx_string *region;
    struct nvx_string *cache_directory; /* may be null */
};

struct login_request_data {
    struct nvx_login_token *token;
    struct nvx_input_stream *body_stream;
    struct nvx_byte_buf body;
};

static struct nvx_byte_cursor s_cursor_or_empty(const struct nvx_string *text) {
    return text != NULL ? nvx_byte_cursor_from_string(text) : (struct nvx_byte_cursor){0};
}

static int s_token_path(struct login_parameters *parameters, struct nvx_byte_buf *out) {
    return nvx_login_token_construct_token_path(
        parameters->allocator,
        nvx_byte_cursor_from_string(parameters->login_session),
        s_cursor_or_empty(parameters->cache_directory),
        out);
}

/* ---- request hooks ---- */

static int s_request_data_create(struct nvx_http_query_context *query) {
    query->request_data = nvx_mem_calloc(query->allocator, 1, sizeof(struct login_request_data));
    return query->request_data != NULL ? NVX_OP_SUCCESS : NVX_OP_ERR;
}

static void s_request_data_reset(struct nvx_http_query_context *query) {
    struct login_request_data *data = query->request_data;
    if (data == NULL) {
        return;
    }
    nvx_login_token_destroy(data->token);
    data->token = NULL;
    data->body_stream = nvx_input_stream_release(data->body_stream);
    nvx_byte_buf_clean_up_secure(&data->body);
}

static int s_add_header(struct nvx_http_message *request, const char *name, struct nvx_byte_cursor value) {
    struct nvx_http_header header = {.name = nvx_byte_cursor_from_c_str(name), .value = value};
    return nvx_http_message_add_header(request, header);
}

/* "https://" and the host, or a configured URL as it stands, then the path. */
static int s_target_url(struct login_parameters *parameters, struct nvx_byte_cursor path, struct nvx_byte_buf *out) {
    struct nvx_byte_cursor endpoint = nvx_byte_cursor_from_string(parameters->endpoint);
    struct nvx_byte_cursor scheme_mark = nvx_byte_cursor_from_c_str("://");
    struct nvx_byte_cursor found = {0};
    if (nvx_byte_cursor_find_exact(&endpoint, &scheme_mark, &found) == NVX_OP_SUCCESS) {
        while (endpoint.len > 0 && endpoint.ptr[endpoint.len - 1] == '/') {
            --endpoint.len;
        }
    } else {
        nvx_reset_error();
        struct nvx_byte_cursor https = nvx_byte_cursor_from_c_str("https://");
        if (nvx_byte_buf_append_dynamic(out, &https)) {
            return NVX_OP_ERR;
        }
    }
    return nvx_byte_buf_append_dynamic(out, &endpoint) || nvx_byte_buf_append_dynamic(out, &path) ? NVX_OP_ERR
                                                                                                : NVX_OP_SUCCESS;
}

static int s_create_request(struct nvx_http_query_context *query) {
    struct login_parameters *parameters = query->parameters;
    struct login_request_data *data = query->request_data;
    struct nvx_credentials_provider *provider = query->provider;
    int result = NVX_OP_ERR;
    struct nvx_byte_buf path, url, proof;
    nvx_byte_buf_init(&path, query->allocator, 256);
    nvx_byte_buf_init(&url, query->allocator, 256);
    nvx_byte_buf_init(&proof, query->allocator, 1024);

    if (s_token_path(parameters, &path) ||
        (data->token = nvx_login_token_new_from_file(query->allocator, nvx_byte_cursor_from_buf(&path))) == NULL) {
        NVX_LOGF_ERROR(
            LOGIN_LS,
            "(id=%p) failed to load login token with error: %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto done;
    }
    struct nvx_byte_cursor token_region = nvx_login_token_get_sign_in_region(data->token);
    struct nvx_byte_cursor region = nvx_byte_cursor_from_string(parameters->region);
    if (token_region.len > 0 && !nvx_byte_cursor_eq(&token_region, &region)) {
        NVX_LOGF_WARN(
            LOGIN_LS,
            "(id=%p) login: the cached token was issued in %.*s but this provider refreshes in %s. Recreate the "
            "provider to refresh in the token's region.",
            (void *)provider,
            (int)token_region.len,
            (const char *)token_region.ptr,
            nvx_string_c_str(parameters->region));
    }

    struct nvx_byte_cursor request_path = nvx_byte_cursor_from_c_str(LOGIN_TOKEN_PATH);
    nvx_byte_buf_reset(&query->path, true);
    if (nvx_byte_buf_append_dynamic(&query->path, &request_path) || s_target_url(parameters, request_path, &url)) {
        goto done;
    }
    if (nvx_login_token_get_dpop_header(query->allocator, data->token, nvx_byte_cursor_from_buf(&url), &proof)) {
        NVX_LOGF_ERROR(
            LOGIN_LS,
            "(id=%p) failed to generate dpop header with error: %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto done;
    }
    nvx_byte_buf_init(&data->body, query->allocator, 256);
    if (nvx_login_token_get_body(query->allocator, data->token, &data->body)) {
        NVX_LOGF_ERROR(
            LOGIN_LS, "(id=%p) failed to log in body with error: %s", (void *)provider, nvx_error_str(nvx_last_error()));
        goto done;
    }
    data->body_stream = nvx_input_stream_new_from_cursor(query->allocator, nvx_byte_cursor_from_buf(&data->body));
    int64_t length = 0;
    if (data->body_stream == NULL || nvx_input_stream_get_length(data->body_stream, &length)) {
        goto done;
    }
    char length_text[32];
    snprintf(length_text, sizeof(length_text), "%lld", (long long)length);
    if (s_add_header(query->request, "Content-Length", nvx_byte_cursor_from_c_str(length_text)) ||
        s_add_header(query->request, "Content-Type", nvx_byte_cursor_from_c_str("application/json")) ||
        s_add_header(query->request, "DPoP", nvx_byte_cursor_from_buf(&proof)) ||
        s_add_header(query->request, "Host", nvx_byte_cursor_from_string(parameters->host))) {
        NVX_LOGF_ERROR(
            LOGIN_LS, "(id=%p) failed to add http header with error: %s", (void *)provider, nvx_error_str(nvx_last_error()));
        goto done;
    }
    if (nvx_http_message_set_request_method(query->request, nvx_byte_cursor_from_c_str("POST"))) {
        NVX_LOGF_ERROR(
            LOGIN_LS,
            "(id=%p) failed to set request method with error: %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto done;
    }
    if (nvx_http_message_set_request_path(query->request, nvx_byte_cursor_from_buf(&query->path))) {
        NVX_LOGF_ERROR(
            LOGIN_LS,
            "(id=%p) failed to set request path with error: %s",
            (void *)provider,
            nvx_error_str(nvx_last_error()));
        goto done;
    }
    nvx_http_message_set_body_stream(query->request, data->body_stream);
    result = NVX_OP_SUCCESS;

done:
    nvx_byte_buf_clean_up(&path);
    nvx_byte_buf_clean_up(&url);
    nvx_byte_buf_clean_up_secure(&proof);
    return result;
}

/* Writes the refreshed token back; a failure here does not fail the request. */
static void s_update_token_file(struct nvx_http_query_context *query, const struct nvx_login_refresh *refresh) {
    struct login_parameters *parameters = query->parameters;
    struct login_request_data *data = query->request_data;
    nvx_login_token_set_access_key_id(data->token, nvx_login_refresh_get_access_key_id(refresh));
    nvx_login_token_set_secret_access_key(data->token, nvx_login_refresh_get_secret_access_key(refresh));
    nvx_login_token_set_session_token(data->token, nvx_login_refresh_get_session_token(refresh));
    nvx_login_token_set_expires_at(data->token, nvx_login_refresh_get_expires_at(refresh));
    nvx_login_token_set_refresh_token(data->token, nvx_login_refresh_get_refresh_token(refresh));
    struct nvx_byte_buf path;
    nvx_byte_buf_init(&path, query->allocator, 256);
    if (s_token_path(parameters, &path)) {
        NVX_LOGF_ERROR(
            LOGIN_LS,
            "(id=%p) failed to load login token with error: %s",
            (void *)query->provider,
            nvx_error_str(nvx_last_error()));
    } else if (nvx_login_token_write_token_file(data->token, query->allocator, nvx_byte_cursor_from_buf(&path))) {
        NVX_LOGF_ERROR(LOGIN_LS, "login: failed to write to token file");
    }
    nvx_byte_buf_clean_up(&path);
}

static void s_finalize_credentials(struct nvx_http_query_context *query) {
    struct login_request_data *data = query->request_data;
    struct nvx_credentials *credentials = NULL;
    struct nvx_login_refresh *refresh = NULL;
    int error_code = query->error_code;
    if (error_code == NVX_ERROR_SUCCESS) {
        refresh = nvx_login_refresh_new_from_json_document(query->allocator, nvx_byte_cursor_from_buf(&query->payload));
        if (refresh == NULL) {
            NVX_LOGF_ERROR(LOGIN_LS, "login: failed to parse refresh response");
            error_code = nvx_last_error() ? nvx_last_error()
                                          : NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN;
        }
    }
    if (refresh != NULL && data != NULL && data->token != NULL) {
        struct nvx_date_time expires = nvx_login_refresh_get_expires_at(refresh);
        struct nvx_credentials_options options = {
            .access_key_id_cursor = nvx_login_refresh_get_access_key_id(refresh),
            .secret_access_key_cursor = nvx_login_refresh_get_secret_access_key(refresh),
            .session_token_cursor = nvx_login_refresh_get_session_token(refresh),
            .account_id_cursor = nvx_login_token_get_account_id(data->token),
            .expiration_timepoint_seconds = (uint64_t)nvx_date_time_as_epoch_secs(&expires),
        };
        credentials = nvx_credentials_new_with_options(query->allocator, &options);
        if (credentials == NULL) {
            error_code = NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN;
        } else {
            s_update_token_file(query, refresh);
        }
    }
    if (credentials == NULL && error_code == NVX_ERROR_SUCCESS) {
        error_code = NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN;
    }
    query->original_callback(credentials, credentials != NULL ? NVX_ERROR_SUCCESS : error_code, query->original_user_data);
    nvx_credentials_release(credentials);
    /* The token keeps cursors into the answer: it goes before the answer does. */
    if (data != NULL) {
        nvx_login_token_destroy(data->token);
        data->token = NULL;
    }
    nvx_login_refresh_destroy(refresh);
}

static void s_parameters_destroy(void *user_data) {
    struct login_parameters *parameters = user_data;
    if (parameters == NULL) {
        return;
    }
    nvx_string_destroy(parameters->endpoint);
    nvx_string_destroy(parameters->host);
    nvx_string_destroy(parameters->login_session);
    nvx_string_destroy(parameters->region);
    nvx_string_destroy(parameters->cache_directory);
    nvx_mem_release(parameters->allocator, parameters);
}

static const struct nvx_http_credentials_provider_request_vtable s_login_request_vtable = {
    .create_request = s_create_request,
    .finalize_credentials = s_finalize_credentials,
    .parameters_destroy = s_parameters_destroy,
    .request_data_create = s_request_data_create,
    .request_data_reset = s_request_data_reset,
};

/* ---- creation ---- */

static struct nvx_string *s_profile_value(
    struct nvx_allocator *allocator,
    const struct nvx_profile *profile,
    const char *key) {
    struct nvx_string *name = nvx_string_new_from_c_str(allocator, key);
    const struct nvx_profile_property *property = nvx_profile_get_property(profile, name);
    nvx_string_destroy(name);
    const struct nvx_string *value = property != NULL ? nvx_profile_property_get_value(property) : NULL;
    return value != NULL && value->len > 0 ? nvx_string_new_from_string(allocator, value) : NULL;
}

static struct nvx_string *s_option_string(struct nvx_allocator *allocator, struct nvx_byte_cursor option) {
    return option.len > 0 ? nvx_string_new_from_cursor(allocator, &option) : NULL;
}

/* Fills the parameters; on failure raises the error the caller reports. */
static int s_resolve_parameters(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_login_options *options,
    struct login_parameters *parameters) {
    int result = NVX_OP_ERR;
    int error = NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_SESSION_MISSING;
    struct nvx_profile_collection *collection = NULL;
    struct nvx_byte_buf path, token_region;
    nvx_byte_buf_init(&path, allocator, 256);
    nvx_byte_buf_init(&token_region, allocator, 32);
    struct nvx_string *profile_name =
        nvx_get_profile_name(allocator, options->profile_name_override.len > 0 ? &options->profile_name_override : NULL);
    if (profile_name == NULL) {
        NVX_LOGF_ERROR(LOGIN_LS, "login: failed to resolve profile name");
        goto done;
    }
    collection = options->profile_collection_cached != NULL
                     ? nvx_profile_collection_acquire(options->profile_collection_cached)
                     : nvx_load_profile_collection_from_config_file(allocator, options->config_file_name_override);
    const struct nvx_profile *profile =
        collection != NULL ? nvx_profile_collection_get_profile(collection, profile_name) : NULL;
    if (profile == NULL) {
        NVX_LOGF_ERROR(LOGIN_LS, "login: failed to load \"%s\" profile", nvx_string_c_str(profile_name));
        goto done;
    }
    parameters->login_session = s_option_string(allocator, options->login_session);
    if (parameters->login_session == NULL) {
        parameters->login_session = s_profile_value(allocator, profile, "login_session");
    }
    if (parameters->login_session == NULL) {
        NVX_LOGF_ERROR(LOGIN_LS, "login: login_session is missing");
        goto done;
    }
    parameters->cache_directory = s_option_string(allocator, options->cache_directory);
    if (parameters->cache_directory == NULL) {
        parameters->cache_directory = nvx_get_env_nonempty(allocator, "NVX_LOGIN_CACHE_DIRECTORY");
        if (parameters->cache_directory == NULL) {
            NVX_LOGF_TRACE(LOGIN_LS, "login: no override for cache dir found");
        }
    }

    const char *region_source = NULL;
    if (s_token_path(parameters, &path) == NVX_OP_SUCCESS &&
        nvx_login_token_read_sign_in_region(allocator, nvx_byte_cursor_from_buf(&path), &token_region) ==
            NVX_OP_SUCCESS) {
        struct nvx_byte_cursor cursor = nvx_byte_cursor_from_buf(&token_region);
        parameters->region = nvx_string_new_from_cursor(allocator, &cursor);
        region_source = "cached token";
    } else {
        NVX_LOGF_DEBUG(
            LOGIN_LS, "login: could not read signInRegion from the cached token: %s", nvx_error_str(nvx_last_error()));
        parameters->region = s_option_string(allocator, options->region);
        region_source = "provider options";
        if (parameters->region == NULL) {
            parameters->region = s_profile_value(allocator, profile, "region");
            region_source = "profile";
        }
    }
    if (parameters->region == NULL) {
        NVX_LOGF_ERROR(LOGIN_LS, "login: region is missing");
        error = NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_REGION_MISSING;
        goto done;
    }
    NVX_LOGF_DEBUG(LOGIN_LS, "login: using region %s from the %s", nvx_string_c_str(parameters->region), region_source);

    struct nvx_byte_cursor suffix = nvx_byte_cursor_from_c_str(NVX_SIGNIN_DOMAIN_SUFFIX);
    uint32_t port = 443;
    if (nvx_credentials_provider_construct_endpoint(
            allocator,
            &parameters->endpoint,
            parameters->region,
            nvx_byte_cursor_from_c_str("signin"),
            nvx_byte_cursor_from_c_str("SIGNIN"),
            nvx_byte_cursor_from_c_str("signin"),
            collection,
            profile,
            &suffix,
            true) ||
        nvx_credentials_provider_endpoint_host_and_port(allocator, parameters->endpoint, &parameters->host, &port)) {
        NVX_LOGF_ERROR(LOGIN_LS, "Failed to construct login endpoint");
        goto done;
    }
    NVX_LOGF_DEBUG(LOGIN_LS, "Successfully loaded all required parameters for login credentials provider.");
    result = NVX_OP_SUCCESS;

done:
    nvx_byte_buf_clean_up(&path);
    nvx_byte_buf_clean_up(&token_region);
    nvx_string_destroy(profile_name);
    nvx_profile_collection_release(collection);
    if (result != NVX_OP_SUCCESS) {
        nvx_raise_error(error);
    }
    return result;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_login(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_login_options *options) {
    if (options == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct login_parameters *parameters = nvx_mem_calloc(allocator, 1, sizeof(struct login_parameters));
    if (parameters == NULL) {
        return NULL;
    }
    parameters->allocator = allocator;
    if (s_resolve_parameters(allocator, options, parameters)) {
        int error = nvx_last_error();
        s_parameters_destroy(parameters);
        nvx_raise_error(error);
        return NULL;
    }
    struct nvx_credentials_provider *provider = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials_provider));
    if (provider == NULL) {
        s_parameters_destroy(parameters);
        return NULL;
    }
    struct nvx_http_credentials_provider_options base_options = {
        .shutdown_options = options->shutdown_options,
        .bootstrap = options->bootstrap,
        .tls_ctx = options->tls_ctx,
        .max_connections = LOGIN_MAX_CONNECTIONS,
        .endpoint = nvx_byte_cursor_from_string(parameters->endpoint),
        .retry_strategy = options->retry_strategy,
        .proxy_ev_settings = options->proxy_ev_settings,
        .function_table = options->function_table,
    };
    struct nvx_http_credentials_provider_request_binding binding = {
        .parameters = parameters,
        .request_vtable = &s_login_request_vtable,
    };
    if (nvx_http_credentials_provider_init_base(allocator, provider, &base_options, &binding)) {
        int error = nvx_last_error();
        s_parameters_destroy(parameters);
        nvx_mem_release(allocator, provider);
        nvx_raise_error(error);
        return NULL;
    }
    return provider;
}
