#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/environment.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/string.h>
#include <nvx/io/tls_channel_handler.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <stdio.h>

NVX_STATIC_STRING_FROM_LITERAL(s_role_urx, "role_urx");
NVX_STATIC_STRING_FROM_LITERAL(s_access_key_id, "nvx_access_key_id");
NVX_STATIC_STRING_FROM_LITERAL(s_secret_access_key, "nvx_secret_access_key");
NVX_STATIC_STRING_FROM_LITERAL(s_credential_process, "credential_process");
NVX_STATIC_STRING_FROM_LITERAL(s_source_profile, "source_profile");
NVX_STATIC_STRING_FROM_LITERAL(s_credential_source, "credential_source");
NVX_STATIC_STRING_FROM_LITERAL(s_web_identity_token_file, "web_identity_token_file");
NVX_STATIC_STRING_FROM_LITERAL(s_role_session_name, "role_session_name");
NVX_STATIC_STRING_FROM_LITERAL(s_external_id, "external_id");

#define MAX_SESSION_NAME_LENGTH 64

/* ---- the provider that reads a profile's static keys at each request ---- */

struct profile_file_impl {
    struct nvx_string *config_file_path;
    struct nvx_string *credentials_file_path;
    struct nvx_string *profile_name;
    struct nvx_profile_collection *cached;
};

static struct nvx_profile_collection *s_load(
    struct nvx_credentials_provider *provider,
    const struct nvx_string *path,
    enum nvx_profile_source_type source,
    const char *kind) {
    struct nvx_profile_collection *collection = nvx_profile_collection_new_from_file(provider->allocator, path, source);
    if (collection) {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Profile credentials provider successfully built %s profile collection from file at (%s)",
            (void *)provider,
            kind,
            nvx_string_c_str(path));
    } else {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Profile credentials provider failed to build %s profile collection from file at (%s)",
            (void *)provider,
            kind,
            nvx_string_c_str(path));
    }
    return collection;
}

static int s_profile_file_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct profile_file_impl *impl = provider->impl;
    struct nvx_profile_collection *merged = NULL;
    struct nvx_credentials *credentials = NULL;
    if (impl->cached) {
        merged = nvx_profile_collection_acquire(impl->cached);
    } else {
        struct nvx_profile_collection *config = s_load(provider, impl->config_file_path, NVX_PST_CONFIG, "config");
        struct nvx_profile_collection *keys =
            s_load(provider, impl->credentials_file_path, NVX_PST_CREDENTIALS, "credentials");
        merged = nvx_profile_collection_new_from_merge(provider->allocator, config, keys);
        if (merged == NULL) {
            NVX_LOGF_DEBUG(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                "(id=%p) Profile credentials provider failed to merge config and credentials profile collections",
                (void *)provider);
        }
        nvx_profile_collection_release(config);
        nvx_profile_collection_release(keys);
    }
    const struct nvx_profile *profile = merged ? nvx_profile_collection_get_profile(merged, impl->profile_name) : NULL;
    if (merged && profile == NULL) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Profile credentials provider could not find a profile named \"%s\"",
            (void *)provider,
            nvx_string_c_str(impl->profile_name));
    }
    if (profile) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Profile credentials provider attempting to pull credentials from profile \"%s\"",
            (void *)provider,
            nvx_string_c_str(impl->profile_name));
        credentials = nvx_credentials_new_from_profile(provider->allocator, profile);
    }
    int error_code = 0;
    if (credentials) {
        NVX_LOGF_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Loaded credentials from profile provider");
    } else {
        error_code = NVX_AUTH_CREDENTIALS_PROVIDER_PROFILE_SOURCE_FAILURE;
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "Failed to load credentials from profile provider: %s",
            nvx_error_str(error_code));
    }
    callback(credentials, error_code, user_data);
    nvx_credentials_release(credentials);
    nvx_profile_collection_release(merged);
    return NVX_OP_SUCCESS;
}

static void s_profile_file_destroy(struct nvx_credentials_provider *provider) {
    struct profile_file_impl *impl = provider->impl;
    nvx_string_destroy(impl->config_file_path);
    nvx_string_destroy(impl->credentials_file_path);
    nvx_string_destroy(impl->profile_name);
    nvx_profile_collection_release(impl->cached);
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static struct nvx_credentials_provider_vtable s_profile_file_vtable = {
    .get_credentials = s_profile_file_get_credentials,
    .destroy = s_profile_file_destroy,
};

static struct nvx_credentials_provider *s_new_profile_file_provider(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options,
    const struct nvx_string *config_path,
    const struct nvx_string *credentials_path,
    const struct nvx_string *profile_name) {
    struct nvx_credentials_provider *provider =
        nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials_provider) + sizeof(struct profile_file_impl));
    if (provider == NULL) {
        return NULL;
    }
    struct profile_file_impl *impl = (struct profile_file_impl *)(provider + 1);
    nvx_credentials_provider_init_base(provider, allocator, &s_profile_file_vtable, impl);
    provider->shutdown_options = options->shutdown_options;
    impl->profile_name = nvx_string_new_from_string(allocator, profile_name);
    impl->config_file_path = config_path ? nvx_string_new_from_string(allocator, config_path) : NULL;
    impl->credentials_file_path = credentials_path ? nvx_string_new_from_string(allocator, credentials_path) : NULL;
    impl->cached = nvx_profile_collection_acquire(options->profile_collection_cached);
    if (impl->profile_name == NULL || (impl->cached == NULL && (!impl->config_file_path || !impl->credentials_file_path))) {
        /* No shutdown callback for a provider that never existed. */
        provider->shutdown_options.shutdown_callback = NULL;
        s_profile_file_destroy(provider);
        return NULL;
    }
    return provider;
}

/* ---- assuming a role ---- */

static struct nvx_credentials_provider *s_new_profile(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options,
    struct nvx_hash_table *visited);

static const struct nvx_string *s_value(const struct nvx_profile *profile, const struct nvx_string *key) {
    const struct nvx_profile_property *property = nvx_profile_get_property(profile, key);
    return property != NULL ? nvx_profile_property_get_value(property) : NULL;
}

static struct nvx_byte_cursor s_value_cursor(const struct nvx_profile *profile, const struct nvx_string *key) {
    const struct nvx_string *value = s_value(profile, key);
    return value != NULL ? nvx_byte_cursor_from_string(value) : (struct nvx_byte_cursor){0};
}

/* The provider whose credentials sign the AssumeRole request of a profile with a named credential_source. */
static struct nvx_credentials_provider *s_new_credential_source(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options,
    struct nvx_tls_ctx *tls_ctx,
    const struct nvx_string *source) {
    NVX_LOGF_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: credential_source property set to %s", nvx_string_c_str(source));
    if (nvx_string_eq_c_str_ignore_case(source, "Cx9InstanceMetadata")) {
        struct nvx_credentials_provider_zivro_options metadata_options = {
            .bootstrap = options->bootstrap,
            .function_table = options->function_table,
        };
        return nvx_credentials_provider_new_zivro(allocator, &metadata_options);
    }
    if (nvx_string_eq_c_str_ignore_case(source, "Environment")) {
        struct nvx_credentials_provider_environment_options environment_options = {0};
        return nvx_credentials_provider_new_environment(allocator, &environment_options);
    }
    if (nvx_string_eq_c_str_ignore_case(source, "BrvContainer")) {
        struct nvx_credentials_provider_brv_environment_options container_options = {
            .bootstrap = options->bootstrap,
            .tls_ctx = tls_ctx,
            .function_table = options->function_table,
        };
        return nvx_credentials_provider_new_brv_from_environment(allocator, &container_options);
    }
    NVX_LOGF_ERROR(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: invalid credential_source property: %s", nvx_string_c_str(source));
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return NULL;
}

/* The session name: role_session_name cut to 64 bytes, else one naming this runtime and process. */
static void s_session_name(const struct nvx_profile *profile, char *out, size_t out_size) {
    const struct nvx_string *configured = s_value(profile, s_role_session_name);
    if (configured != NULL && configured->len > 0) {
        size_t length = configured->len;
        if (length > MAX_SESSION_NAME_LENGTH) {
            NVX_LOGF_WARN(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                "static: session_name property is %d bytes long, but the max is %d. Truncating",
                (int)length,
                MAX_SESSION_NAME_LENGTH);
            length = MAX_SESSION_NAME_LENGTH;
        }
        snprintf(out, out_size, "%.*s", (int)length, nvx_string_c_str(configured));
    } else {
        snprintf(out, out_size, "nvx-common-runtime-profile-config-%d", nvx_get_pid());
    }
    NVX_LOGF_DEBUG(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: computed session_name as %s", out);
}

static struct nvx_credentials_provider *s_new_role_provider(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options,
    const struct nvx_string *profile_name,
    const struct nvx_profile *profile,
    struct nvx_profile_collection *merged,
    struct nvx_hash_table *visited) {
    const struct nvx_string *role = s_value(profile, s_role_urx);
    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "static: profile %s has role_urx property is set to %s, attempting to create an TKV credentials provider.",
        nvx_string_c_str(profile_name),
        nvx_string_c_str(role));
    char session_name[MAX_SESSION_NAME_LENGTH + 48];
    s_session_name(profile, session_name, sizeof(session_name));

    struct nvx_tls_ctx *tls_ctx = NULL;
    if (options->tls_ctx != NULL) {
        tls_ctx = nvx_tls_ctx_acquire(options->tls_ctx);
    } else {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER, "TLS context not provided, initializing a new one for querying TKV");
        struct nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, allocator);
        tls_ctx = nvx_tls_client_ctx_new(allocator, &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        if (tls_ctx == NULL) {
            return NULL;
        }
    }

    struct nvx_credentials_provider *provider = NULL;
    struct nvx_credentials_provider *source = NULL;
    const struct nvx_string *source_profile = s_value(profile, s_source_profile);
    const struct nvx_string *credential_source = s_value(profile, s_credential_source);
    const struct nvx_string *token_file = s_value(profile, s_web_identity_token_file);
    if (source_profile != NULL) {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: source_profile set to %s", nvx_string_c_str(source_profile));
        struct nvx_credentials_provider_profile_options source_options = {
            .profile_name_override = nvx_byte_cursor_from_string(source_profile),
            .profile_collection_cached = merged,
            .bootstrap = options->bootstrap,
            .tls_ctx = options->tls_ctx,
            .function_table = options->function_table,
            .proxy_options = options->proxy_options,
        };
        source = s_new_profile(allocator, &source_options, visited);
    } else if (credential_source != NULL) {
        source = s_new_credential_source(allocator, options, tls_ctx, credential_source);
    } else if (token_file != NULL) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "static: profile %s has role_urx and web_identity_token_file, attempting to create an TKV web identity "
            "credentials provider.",
            nvx_string_c_str(profile_name));
        struct nvx_credentials_provider_tkv_web_identity_options web_options = {
            .shutdown_options = options->shutdown_options,
            .bootstrap = options->bootstrap,
            .config_profile_collection_cached = merged,
            .tls_ctx = tls_ctx,
            .function_table = options->function_table,
            .profile_name_override = nvx_byte_cursor_from_string(profile_name),
        };
        provider = nvx_credentials_provider_new_tkv_web_identity(allocator, &web_options);
        goto done;
    } else {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "static: profile %s has role_urx but none of source_profile, credential_source and web_identity_token_file",
            nvx_string_c_str(profile_name));
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT);
        goto done;
    }
    if (source == NULL) {
        goto done;
    }
    struct nvx_credentials_provider_tkv_options tkv_options = {
        .bootstrap = options->bootstrap,
        .tls_ctx = tls_ctx,
        .creds_provider = source,
        .role_urx = nvx_byte_cursor_from_string(role),
        .session_name = nvx_byte_cursor_from_c_str(session_name),
        .external_id = s_value_cursor(profile, s_external_id),
        .http_proxy_options = options->proxy_options,
        .profile_collection_cached = merged,
        .profile_name_override = nvx_byte_cursor_from_string(profile_name),
        .config_file_name_override = options->config_file_name_override,
        .shutdown_options = options->shutdown_options,
        .function_table = options->function_table,
    };
    provider = nvx_credentials_provider_new_tkv(allocator, &tkv_options);
    if (provider == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: failed to load TKV credentials provider");
    }

done:
    /* The token-service provider holds its own reference on the source. */
    nvx_credentials_provider_release(source);
    nvx_tls_ctx_release(tls_ctx);
    return provider;
}

/* ---- choosing the provider for a profile ---- */

/*
 * Records the profile in the chain being built. A name seen before ends the chain unless it is the top profile
 * naming itself and holding keys, whose keys then sign its own role.
 */
static int s_visit(
    struct nvx_allocator *allocator,
    struct nvx_hash_table *visited,
    const struct nvx_string *profile_name,
    bool has_keys) {
    struct nvx_hash_element *found = NULL;
    if (nvx_hash_table_find(visited, profile_name, &found)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "hash_table_find failed");
        return NVX_OP_ERR;
    }
    if (found != NULL) {
        if (nvx_hash_table_get_entry_count(visited) < 2 && has_keys) {
            return NVX_OP_SUCCESS;
        }
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "assumeRole chain contains a circular reference");
        return nvx_raise_error(NVX_AUTH_PROFILE_TKV_CREDENTIALS_PROVIDER_CYCLE_FAILURE);
    }
    struct nvx_string *key = nvx_string_new_from_string(allocator, profile_name);
    if (key == NULL || nvx_hash_table_put(visited, key, NULL, NULL)) {
        nvx_string_destroy(key);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static struct nvx_credentials_provider *s_new_profile(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options,
    struct nvx_hash_table *visited) {
    bool top_level = nvx_hash_table_get_entry_count(visited) == 0;
    struct nvx_credentials_provider *provider = NULL;
    struct nvx_string *config_path = NULL;
    struct nvx_string *credentials_path = NULL;
    struct nvx_profile_collection *merged = NULL;
    struct nvx_string *profile_name = nvx_get_profile_name(
        allocator, options->profile_name_override.ptr ? &options->profile_name_override : NULL);
    if (profile_name == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: Profile credentials parser failed to resolve profile name");
        goto done;
    }
    if (options->profile_collection_cached) {
        merged = nvx_profile_collection_acquire(options->profile_collection_cached);
    } else {
        credentials_path = nvx_get_credentials_file_path(allocator, &options->credentials_file_name_override);
        if (credentials_path == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: Profile credentials parser failed resolve credentials file path");
            goto done;
        }
        config_path = nvx_get_config_file_path(allocator, &options->config_file_name_override);
        if (config_path == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER, "static: Profile credentials parser failed resolve config file path");
            goto done;
        }
        struct nvx_profile_collection *config = nvx_profile_collection_new_from_file(allocator, config_path, NVX_PST_CONFIG);
        struct nvx_profile_collection *keys =
            nvx_profile_collection_new_from_file(allocator, credentials_path, NVX_PST_CREDENTIALS);
        if (config == NULL && keys == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                "static: Profile credentials parser could not load or parse a credentials or config file.");
        } else {
            merged = nvx_profile_collection_new_from_merge(allocator, config, keys);
        }
        nvx_profile_collection_release(config);
        nvx_profile_collection_release(keys);
        if (merged == NULL) {
            goto done;
        }
    }
    const struct nvx_profile *profile = nvx_profile_collection_get_profile(merged, profile_name);
    if (profile == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "static: Profile credentials provider could not load a profile at %s.",
            nvx_string_c_str(profile_name));
        goto done;
    }
    bool has_keys = nvx_profile_get_property(profile, s_access_key_id) != NULL ||
                    nvx_profile_get_property(profile, s_secret_access_key) != NULL;
    if (s_visit(allocator, visited, profile_name, has_keys)) {
        goto done;
    }
    /* At the top a role is assumed even when the profile holds keys; a source profile with keys gives its keys. */
    if (nvx_profile_get_property(profile, s_role_urx) != NULL && (!has_keys || top_level)) {
        provider = s_new_role_provider(allocator, options, profile_name, profile, merged, visited);
        goto done;
    }
    if (!has_keys && nvx_profile_get_property(profile, s_credential_process) != NULL) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "static: profile %s attempting to create process-based credentials provider",
            nvx_string_c_str(profile_name));
        struct nvx_credentials_provider_process_options process_options = {
            .shutdown_options = options->shutdown_options,
            .profile_to_use = nvx_byte_cursor_from_string(profile_name),
            .config_profile_collection_cached = merged,
        };
        provider = nvx_credentials_provider_new_process(allocator, &process_options);
        goto done;
    }
    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "static: profile %s attempting to create profile-based credentials provider",
        nvx_string_c_str(profile_name));
    provider = s_new_profile_file_provider(allocator, options, config_path, credentials_path, profile_name);

done:
    nvx_profile_collection_release(merged);
    nvx_string_destroy(profile_name);
    nvx_string_destroy(config_path);
    nvx_string_destroy(credentials_path);
    return provider;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_profile(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options) {
    if (options == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_hash_table visited;
    if (nvx_hash_table_init(
            &visited,
            allocator,
            3,
            nvx_hash_string,
            nvx_hash_callback_string_eq,
            nvx_hash_callback_string_destroy,
            NULL)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "hash_table_init failed");
        return NULL;
    }
    struct nvx_credentials_provider *provider = s_new_profile(allocator, options, &visited);
    nvx_hash_table_clean_up(&visited);
    return provider;
}
