/* The providers that answer at once on the calling thread: anonymous, static, environment and delegate. */

#include <nvx/auth/credentials.h>

#include <nvx/common/allocator.h>
#include <nvx/common/environment.h>
#include <nvx/common/string.h>

#include <string.h>

/* ---- anonymous and static: one credentials object for the provider's lifetime ---- */

static int s_fixed_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data,
    const char *kind) {
    struct nvx_credentials *credentials = provider->impl;
    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) %s credentials provider successfully sourced credentials",
        (void *)provider,
        kind);
    callback(credentials, NVX_ERROR_SUCCESS, user_data);
    return NVX_OP_SUCCESS;
}

static int s_anonymous_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    return s_fixed_get_credentials(provider, callback, user_data, "Anonymous");
}

static int s_static_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    return s_fixed_get_credentials(provider, callback, user_data, "Static");
}

static void s_fixed_destroy(struct nvx_credentials_provider *provider) {
    nvx_credentials_release(provider->impl);
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_anonymous_vtable = {
    .get_credentials = s_anonymous_get_credentials,
    .destroy = s_fixed_destroy,
};

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_static_vtable = {
    .get_credentials = s_static_get_credentials,
    .destroy = s_fixed_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_anonymous(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_shutdown_options *shutdown_options) {
    struct nvx_credentials_provider *provider = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials_provider));
    if (!provider) {
        return NULL;
    }
    struct nvx_credentials *credentials = nvx_credentials_new_anonymous(allocator);
    if (credentials == NULL) {
        nvx_mem_release(allocator, provider);
        return NULL;
    }
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_anonymous_vtable, credentials);
    if (shutdown_options != NULL) {
        provider->shutdown_options = *shutdown_options;
    }
    return provider;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_static(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_static_options *options) {
    struct nvx_credentials_provider *provider = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials_provider));
    if (!provider) {
        return NULL;
    }
    struct nvx_credentials_options credentials_options = {
        .access_key_id_cursor = options->access_key_id,
        .secret_access_key_cursor = options->secret_access_key,
        .session_token_cursor = options->session_token,
        .account_id_cursor = options->account_id,
        .expiration_timepoint_seconds = NVX_CREDENTIALS_NEVER_EXPIRE,
    };
    struct nvx_credentials *credentials = nvx_credentials_new_with_options(allocator, &credentials_options);
    if (credentials == NULL) {
        nvx_mem_release(allocator, provider);
        return NULL;
    }
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_static_vtable, credentials);
    provider->shutdown_options = options->shutdown_options;
    return provider;
}

/* ---- environment: reads the variables at every request ---- */

static int s_environment_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_allocator *allocator = provider->allocator;
    struct nvx_string *access_key_id = nvx_get_env(allocator, "NVX_ACCESS_KEY_ID");
    struct nvx_string *secret_access_key = nvx_get_env(allocator, "NVX_SECRET_ACCESS_KEY");
    struct nvx_string *session_token = nvx_get_env(allocator, "NVX_SESSION_TOKEN");
    struct nvx_string *account_id = nvx_get_env(allocator, "NVX_ACCOUNT_ID");

    struct nvx_credentials *credentials = NULL;
    int error_code = NVX_ERROR_SUCCESS;
    if (access_key_id != NULL && access_key_id->len > 0 && secret_access_key != NULL && secret_access_key->len > 0) {
        struct nvx_credentials_options options = {
            .access_key_id_cursor = nvx_byte_cursor_from_string(access_key_id),
            .secret_access_key_cursor = nvx_byte_cursor_from_string(secret_access_key),
            .expiration_timepoint_seconds = NVX_CREDENTIALS_NEVER_EXPIRE,
        };
        if (session_token != NULL) {
            options.session_token_cursor = nvx_byte_cursor_from_string(session_token);
        }
        if (account_id != NULL) {
            options.account_id_cursor = nvx_byte_cursor_from_string(account_id);
        }
        credentials = nvx_credentials_new_with_options(allocator, &options);
        if (credentials == NULL) {
            error_code = nvx_last_error_or_unknown_error();
        }
    } else {
        error_code = NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT;
    }

    if (error_code == NVX_ERROR_SUCCESS) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER, "id=%p: Loaded credentials from environment variables", (void *)provider);
    } else {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "id=%p: Failed to load credentials from environment variables: %s",
            (void *)provider,
            nvx_error_str(error_code));
    }

    callback(credentials, error_code, user_data);

    nvx_credentials_release(credentials);
    nvx_string_destroy_secure(access_key_id);
    nvx_string_destroy_secure(secret_access_key);
    nvx_string_destroy_secure(session_token);
    nvx_string_destroy_secure(account_id);
    return NVX_OP_SUCCESS;
}

static void s_plain_destroy(struct nvx_credentials_provider *provider) {
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_environment_vtable = {
    .get_credentials = s_environment_get_credentials,
    .destroy = s_plain_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_environment(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_environment_options *options) {
    struct nvx_credentials_provider *provider = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials_provider));
    if (!provider) {
        return NULL;
    }
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_environment_vtable, NULL);
    if (options != NULL) {
        provider->shutdown_options = options->shutdown_options;
    }
    return provider;
}

/* ---- delegate: forwards every request to the caller's function ---- */

struct nvx_credentials_provider_delegate_impl {
    nvx_credentials_provider_delegate_get_credentials_fn *get_credentials;
    void *user_data;
};

static int s_delegate_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_credentials_provider_delegate_impl *impl = provider->impl;
    return impl->get_credentials(impl->user_data, callback, user_data);
}

static struct nvx_credentials_provider_vtable s_credentials_provider_delegate_vtable = {
    .get_credentials = s_delegate_get_credentials,
    .destroy = s_plain_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_delegate(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_delegate_options *options) {
    if (options == NULL || options->get_credentials == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider = NULL;
    struct nvx_credentials_provider_delegate_impl *impl = NULL;
    if (!nvx_mem_acquire_many(
            allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(*impl))) {
        return NULL;
    }
    memset(provider, 0, sizeof(*provider));
    memset(impl, 0, sizeof(*impl));
    nvx_credentials_provider_init_base(provider, allocator, &s_credentials_provider_delegate_vtable, impl);
    provider->shutdown_options = options->shutdown_options;
    impl->get_credentials = options->get_credentials;
    impl->user_data = options->delegate_user_data;
    return provider;
}
