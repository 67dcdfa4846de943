#include <nvx/auth/credentials.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/nvx_profile.h>

NVX_STATIC_STRING_FROM_LITERAL(s_role_urx, "role_urx");
NVX_STATIC_STRING_FROM_LITERAL(s_access_key_id, "nvx_access_key_id");
NVX_STATIC_STRING_FROM_LITERAL(s_secret_access_key, "nvx_secret_access_key");
NVX_STATIC_STRING_FROM_LITERAL(s_credential_process, "credential_process");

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

/* ---- choosing the provider for a profile ---- */

struct nvx_credentials_provider *nvx_credentials_provider_new_profile(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options) {
    if (options == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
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
    if (nvx_profile_get_property(profile, s_role_urx) != NULL) {
        /* At the top level a role is assumed even when the profile holds keys. */
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "static: profile %s assumes a role, which this build cannot do yet",
            nvx_string_c_str(profile_name));
        nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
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
