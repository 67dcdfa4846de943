/*
 * Shared routines of the credential sources: the HTTP operations table, retry classification, the credential
 * document reader, profile credentials, the config file, endpoints, the region and account ids.
 */

#include <nvx/auth/private/credentials_utils.h>

#include <nvx/auth/private/deployment_values.h>
#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/date_time.h>
#include <nvx/common/environment.h>
#include <nvx/common/json.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/http/http.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <stdio.h>
#include <string.h>

/* ---- HTTP function table ---- */

static const struct nvx_credentials_provider_http_function_table s_default_function_table = {
    .nvx_http_connection_manager_new = nvx_http_connection_manager_new,
    .nvx_http_connection_manager_release = nvx_http_connection_manager_release,
    .nvx_http_connection_manager_acquire_connection = nvx_http_connection_manager_acquire_connection,
    .nvx_http_connection_manager_release_connection = nvx_http_connection_manager_release_connection,
    .nvx_http_connection_make_request = nvx_http_connection_make_request,
    .nvx_http_stream_activate = nvx_http_stream_activate,
    .nvx_http_stream_get_connection = nvx_http_stream_get_connection,
    .nvx_http_stream_get_incoming_response_status = nvx_http_stream_get_incoming_response_status,
    .nvx_http_stream_release = nvx_http_stream_release,
    .nvx_http_connection_close = nvx_http_connection_close,
    .nvx_high_res_clock_get_ticks = nvx_high_res_clock_get_ticks,
};

const struct nvx_credentials_provider_http_function_table *g_nvx_credentials_provider_http_function_table =
    &s_default_function_table;

const struct nvx_credentials_provider_http_function_table *nvx_credentials_provider_resolve_function_table(
    const struct nvx_credentials_provider_http_function_table *from_options) {
    return from_options != NULL ? from_options : g_nvx_credentials_provider_http_function_table;
}

enum nvx_retry_error_type nvx_credentials_provider_compute_retry_error_type(int response_code, int error_code) {
    if (response_code == 429) {
        return NVX_RETRY_ERROR_TYPE_THROTTLING;
    }
    if (nvx_http_error_code_is_retryable(error_code)) {
        return NVX_RETRY_ERROR_TYPE_TRANSIENT;
    }
    if (response_code >= 400 && response_code <= 499) {
        return NVX_RETRY_ERROR_TYPE_CLIENT_ERROR;
    }
    return NVX_RETRY_ERROR_TYPE_SERVER_ERROR;
}

/* ---- credential documents ---- */

struct s_member_search {
    const char *name;
    const struct nvx_json_value *found;
};

static int s_match_member(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_continue,
    void *user_data) {
    struct s_member_search *search = user_data;
    if (nvx_byte_cursor_eq_c_str(key, search->name)) {
        search->found = value;
        *out_continue = false;
    }
    return NVX_OP_SUCCESS;
}

/* Credential documents name their members exactly: "accessKeyId" is not "AccessKeyId". */
static const struct nvx_json_value *s_member(const struct nvx_json_value *object, const char *name) {
    struct s_member_search search = {.name = name, .found = NULL};
    if (nvx_json_value_is_object(object)) {
        nvx_json_const_iterate_object(object, s_match_member, &search);
    }
    return search.found;
}

static struct nvx_credentials *s_parse_failed(void) {
    nvx_raise_error(NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE);
    return NULL;
}

struct nvx_credentials *nvx_parse_credentials_from_nvx_json_object(
    struct nvx_allocator *allocator,
    const struct nvx_json_value *document_root,
    const struct nvx_credentials_json_parse_options *options) {
    NVX_FATAL_ASSERT(allocator != NULL && document_root != NULL && options != NULL);
    NVX_FATAL_ASSERT(options->access_key_id_name != NULL && options->secret_access_key_name != NULL);
    NVX_FATAL_ASSERT(!options->token_required || options->token_name != NULL);
    NVX_FATAL_ASSERT(!options->expiration_required || options->expiration_name != NULL);

    struct nvx_byte_cursor access_key = {0};
    struct nvx_byte_cursor secret = {0};
    struct nvx_byte_cursor token = {0};
    struct nvx_byte_cursor account_id = {0};
    uint64_t expiration = NVX_CREDENTIALS_NEVER_EXPIRE;

    const struct nvx_json_value *value = s_member(document_root, options->access_key_id_name);
    if (!nvx_json_value_is_string(value) || nvx_json_value_get_string(value, &access_key)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse AccessKeyId from Json document.");
        return s_parse_failed();
    }
    value = s_member(document_root, options->secret_access_key_name);
    if (!nvx_json_value_is_string(value) || nvx_json_value_get_string(value, &secret)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse SecretAccessKey from Json document.");
        return s_parse_failed();
    }
    if (options->token_name != NULL) {
        value = s_member(document_root, options->token_name);
        bool usable = nvx_json_value_is_string(value) && !nvx_json_value_get_string(value, &token) && token.len > 0;
        if (!usable) {
            token = (struct nvx_byte_cursor){0};
            if (options->token_required) {
                NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse Token from Json document.");
                return s_parse_failed();
            }
        }
    }
    if (options->account_id_name != NULL) {
        value = s_member(document_root, options->account_id_name);
        if (!nvx_json_value_is_string(value) || nvx_json_value_get_string(value, &account_id)) {
            account_id = (struct nvx_byte_cursor){0};
            NVX_LOGF_DEBUG(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse account_id from Json document.");
        }
    }
    if (options->expiration_name != NULL) {
        bool parsed = false;
        value = s_member(document_root, options->expiration_name);
        if (value == NULL) {
            NVX_LOGF_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "No credentials Expiration field in Json document.");
        } else if (options->expiration_format == NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT) {
            struct nvx_byte_cursor text = {0};
            if (!nvx_json_value_is_string(value) || nvx_json_value_get_string(value, &text)) {
                NVX_LOGF_INFO(
                    NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                    "Unable to extract credentials Expiration field from Json document.");
            } else if (text.len == 0) {
                NVX_LOGF_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Parsed a credentials json document with empty expiration.");
            } else {
                struct nvx_date_time date;
                if (nvx_date_time_init_from_str_cursor(&date, &text, NVX_DATE_FORMAT_ISO_8601)) {
                    NVX_LOGF_INFO(
                        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                        "credentials Expiration in Json document is not a valid ISO_8601 date string.");
                } else {
                    /* A date before 1970 is long past: it expires at once, it does not wrap around. */
                    double seconds = nvx_date_time_as_epoch_secs(&date);
                    expiration = seconds > 0 ? (uint64_t)seconds : 0;
                    parsed = true;
                }
            }
        } else {
            double number = 0;
            if (nvx_json_value_is_number(value) && !nvx_json_value_get_number(value, &number) && number >= 0 &&
                number < 18446744073709551616.0) {
                expiration = (uint64_t)number;
                if (options->expiration_format == NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_MILLISECONDS) {
                    expiration /= 1000;
                }
                parsed = true;
            }
        }
        if (!parsed) {
            if (options->expiration_required) {
                NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse Expiration from Json document.");
                return s_parse_failed();
            }
            expiration = NVX_CREDENTIALS_NEVER_EXPIRE;
        }
    }
    if (access_key.len == 0 || secret.len == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Parsed an unexpected credentials json document, either access key, secret key is empty.");
        return s_parse_failed();
    }
    struct nvx_credentials_options credentials_options = {
        .access_key_id_cursor = access_key,
        .secret_access_key_cursor = secret,
        .session_token_cursor = token,
        .account_id_cursor = account_id,
        .expiration_timepoint_seconds = expiration,
    };
    struct nvx_credentials *credentials = nvx_credentials_new_with_options(allocator, &credentials_options);
    if (credentials == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to allocate memory for credentials.");
    }
    return credentials;
}

struct nvx_credentials *nvx_parse_credentials_from_json_document(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor document,
    const struct nvx_credentials_json_parse_options *options) {
    struct nvx_json_value *root = nvx_json_value_new_from_string(allocator, document);
    if (root == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse document as Json document.");
        return s_parse_failed();
    }
    struct nvx_credentials *credentials = NULL;
    const struct nvx_json_value *top = root;
    if (options->top_level_object_name != NULL) {
        top = s_member(root, options->top_level_object_name);
        if (top == NULL) {
            NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "failed to parse top level object in json document.");
            nvx_json_value_destroy(root);
            return s_parse_failed();
        }
    }
    credentials = nvx_parse_credentials_from_nvx_json_object(allocator, top, options);
    nvx_json_value_destroy(root);
    return credentials;
}

/* ---- profiles ---- */

static struct nvx_byte_cursor s_profile_cursor(struct nvx_allocator *allocator, const struct nvx_profile *profile, const char *key) {
    struct nvx_string *name = nvx_string_new_from_c_str(allocator, key);
    const struct nvx_profile_property *property = nvx_profile_get_property(profile, name);
    nvx_string_destroy(name);
    if (property == NULL) {
        return (struct nvx_byte_cursor){0};
    }
    return nvx_byte_cursor_from_string(nvx_profile_property_get_value(property));
}

struct nvx_credentials *nvx_credentials_new_from_profile(
    struct nvx_allocator *allocator,
    const struct nvx_profile *profile) {
    struct nvx_byte_cursor access_key = s_profile_cursor(allocator, profile, "nvx_access_key_id");
    struct nvx_byte_cursor secret = s_profile_cursor(allocator, profile, "nvx_secret_access_key");
    if (access_key.len == 0 || secret.len == 0) {
        return NULL;
    }
    struct nvx_credentials_options options = {
        .access_key_id_cursor = access_key,
        .secret_access_key_cursor = secret,
        .session_token_cursor = s_profile_cursor(allocator, profile, "nvx_session_token"),
        .account_id_cursor = s_profile_cursor(allocator, profile, "nvx_account_id"),
        .expiration_timepoint_seconds = NVX_CREDENTIALS_NEVER_EXPIRE,
    };
    return nvx_credentials_new_with_options(allocator, &options);
}

struct nvx_profile_collection *nvx_load_profile_collection_from_config_file(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor config_file_name_override) {
    struct nvx_string *path = nvx_get_config_file_path(allocator, &config_file_name_override);
    if (path == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Failed to resolve config file path: %s",
            nvx_error_str(nvx_last_error()));
        return NULL;
    }
    struct nvx_profile_collection *collection = nvx_profile_collection_new_from_file(allocator, path, NVX_PST_CONFIG);
    if (collection == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Failed to build config profile collection from file at (%s) : %s",
            nvx_string_c_str(path),
            nvx_error_str(nvx_last_error()));
    } else {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Successfully built config profile collection from file at (%s)",
            nvx_string_c_str(path));
    }
    nvx_string_destroy(path);
    return collection;
}

/* ---- endpoints ---- */

struct s_domain_suffix {
    const char *prefix;
    const char *suffix;
};

static const struct s_domain_suffix s_domain_suffixes[] = {
    {NVX_DOMAIN_PREFIX_CHINA, NVX_DOMAIN_SUFFIX_CHINA},
    {NVX_DOMAIN_PREFIX_EUSC, NVX_DOMAIN_SUFFIX_EUSC},
    {NVX_DOMAIN_PREFIX_ISO, NVX_DOMAIN_SUFFIX_ISO},
    {NVX_DOMAIN_PREFIX_ISOB, NVX_DOMAIN_SUFFIX_ISOB},
    {NVX_DOMAIN_PREFIX_ISOE, NVX_DOMAIN_SUFFIX_ISOE},
    {NVX_DOMAIN_PREFIX_ISOF, NVX_DOMAIN_SUFFIX_ISOF},
};

static struct nvx_string *s_env_nonempty(struct nvx_allocator *allocator, const char *name) {
    return nvx_get_env_nonempty(allocator, name);
}

/* The configured endpoint override, or null. */
static struct nvx_string *s_endpoint_override(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor service_env_name,
    struct nvx_byte_cursor service_key,
    const struct nvx_profile_collection *collection,
    const struct nvx_profile *profile) {
    char variable[256];
    if (service_env_name.len > 0 && service_env_name.len < sizeof(variable) - 20) {
        snprintf(variable, sizeof(variable), "NVX_ENDPOINT_URL_" PRInSTR, NVX_BYTE_CURSOR_PRI(service_env_name));
        struct nvx_string *value = s_env_nonempty(allocator, variable);
        if (value != NULL) {
            return value;
        }
    }
    struct nvx_string *value = s_env_nonempty(allocator, "NVX_ENDPOINT_URL");
    if (value != NULL) {
        return value;
    }
    if (profile == NULL) {
        return NULL;
    }
    if (collection != NULL) {
        struct nvx_byte_cursor services = s_profile_cursor(allocator, profile, "services");
        if (services.ptr != NULL) {
            struct nvx_string *section_name = nvx_string_new_from_cursor(allocator, &services);
            const struct nvx_profile *section =
                nvx_profile_collection_get_section(collection, NVX_PROFILE_SECTION_TYPE_SERVICES, section_name);
            nvx_string_destroy(section_name);
            if (section == NULL) {
                return NULL;
            }
            struct nvx_string *key = nvx_string_new_from_cursor(allocator, &service_key);
            const struct nvx_profile_property *property = nvx_profile_get_property(section, key);
            nvx_string_destroy(key);
            if (property == NULL) {
                return NULL;
            }
            struct nvx_string *sub_name = nvx_string_new_from_c_str(allocator, "endpoint_url");
            const struct nvx_string *url = nvx_profile_property_get_sub_property(property, sub_name);
            nvx_string_destroy(sub_name);
            return url != NULL ? nvx_string_new_from_string(allocator, url) : NULL;
        }
    }
    struct nvx_byte_cursor own = s_profile_cursor(allocator, profile, "endpoint_url");
    return own.ptr != NULL ? nvx_string_new_from_cursor(allocator, &own) : NULL;
}

int nvx_credentials_provider_construct_endpoint(
    struct nvx_allocator *allocator,
    struct nvx_string **out_endpoint,
    const struct nvx_string *region,
    struct nvx_byte_cursor service_host_prefix,
    struct nvx_byte_cursor service_env_name,
    struct nvx_byte_cursor service_key,
    const struct nvx_profile_collection *profile_collection,
    const struct nvx_profile *profile,
    const struct nvx_byte_cursor *domain_suffix,
    bool region_first) {
    *out_endpoint = NULL;
    struct nvx_string *override =
        s_endpoint_override(allocator, service_env_name, service_key, profile_collection, profile);
    if (override != NULL) {
        *out_endpoint = override;
        return NVX_OP_SUCCESS;
    }
    if (region == NULL || region->len == 0 || service_host_prefix.len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_byte_cursor region_cursor = nvx_byte_cursor_from_string(region);
    struct nvx_byte_cursor suffix = {0};
    if (domain_suffix != NULL && domain_suffix->len > 0) {
        suffix = *domain_suffix;
    } else {
        suffix = nvx_byte_cursor_from_c_str(NVX_DOMAIN_SUFFIX_STANDARD);
        for (size_t i = 0; i < NVX_ARRAY_SIZE(s_domain_suffixes); ++i) {
            struct nvx_byte_cursor prefix = nvx_byte_cursor_from_c_str(s_domain_suffixes[i].prefix);
            if (nvx_byte_cursor_starts_with(&region_cursor, &prefix)) {
                suffix = nvx_byte_cursor_from_c_str(s_domain_suffixes[i].suffix);
                break;
            }
        }
    }
    struct nvx_byte_buf host;
    nvx_byte_buf_init(&host, allocator, region_cursor.len + service_host_prefix.len + suffix.len + 2);
    struct nvx_byte_cursor dot = nvx_byte_cursor_from_c_str(".");
    struct nvx_byte_cursor first = region_first ? region_cursor : service_host_prefix;
    struct nvx_byte_cursor second = region_first ? service_host_prefix : region_cursor;
    int result = nvx_byte_buf_append_dynamic(&host, &first) || nvx_byte_buf_append_dynamic(&host, &dot) ||
                 nvx_byte_buf_append_dynamic(&host, &second) || nvx_byte_buf_append_dynamic(&host, &dot) ||
                 nvx_byte_buf_append_dynamic(&host, &suffix);
    if (result == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor text = nvx_byte_cursor_from_buf(&host);
        *out_endpoint = nvx_string_new_from_cursor(allocator, &text);
    }
    nvx_byte_buf_clean_up(&host);
    return *out_endpoint != NULL ? NVX_OP_SUCCESS : NVX_OP_ERR;
}

int nvx_credentials_provider_endpoint_host_and_port(
    struct nvx_allocator *allocator,
    const struct nvx_string *endpoint,
    struct nvx_string **out_host,
    uint32_t *out_port) {
    *out_host = NULL;
    *out_port = 443;
    if (endpoint == NULL) {
        /* The caller's copy of the endpoint ran out of memory (NVX_ERROR_OOM raised). */
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor text = nvx_byte_cursor_from_string(endpoint);
    struct nvx_byte_cursor scheme_mark = nvx_byte_cursor_from_c_str("://");
    struct nvx_byte_cursor found = {0};
    if (nvx_byte_cursor_find_exact(&text, &scheme_mark, &found) != NVX_OP_SUCCESS) {
        nvx_reset_error();
        if (text.len == 0) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        *out_host = nvx_string_new_from_cursor(allocator, &text);
        return *out_host ? NVX_OP_SUCCESS : NVX_OP_ERR;
    }
    struct nvx_uri uri;
    if (nvx_uri_init_parse(&uri, allocator, &text)) {
        return NVX_OP_ERR;
    }
    const struct nvx_byte_cursor *host = nvx_uri_host_name(&uri);
    int result = NVX_OP_SUCCESS;
    if (host->len == 0) {
        result = nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    } else {
        *out_host = nvx_string_new_from_cursor(allocator, host);
        if (*out_host == NULL) {
            result = NVX_OP_ERR;
        } else if (nvx_uri_port(&uri) != 0) {
            *out_port = nvx_uri_port(&uri);
        }
    }
    nvx_uri_clean_up(&uri);
    return result;
}

struct nvx_string *nvx_credentials_provider_resolve_region_from_env(struct nvx_allocator *allocator) {
    struct nvx_string *region = s_env_nonempty(allocator, "NVX_REGION");
    if (region == NULL) {
        region = s_env_nonempty(allocator, "NVX_DEFAULT_REGION");
    }
    return region;
}

struct nvx_byte_cursor nvx_parse_account_id_from_urx(struct nvx_byte_cursor urx) {
    struct nvx_byte_cursor piece = {0};
    size_t index = 0;
    while (nvx_byte_cursor_next_split(&urx, ':', &piece)) {
        if (index == 4) {
            return piece;
        }
        ++index;
    }
    NVX_LOGF_ERROR(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "Failed to parse account_id string from TKV xml response: " PRInSTR,
        NVX_BYTE_CURSOR_PRI(urx));
    return (struct nvx_byte_cursor){0};
}
