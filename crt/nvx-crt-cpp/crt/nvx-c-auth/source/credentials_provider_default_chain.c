#include <nvx/auth/credentials.h>

#include <nvx/common/allocator.h>
#include <nvx/common/environment.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/io/tls_channel_handler.h>

#define DEFAULT_CHAIN_REFRESH_MS 900000 /* 15 minutes */

struct default_chain_impl {
    uint64_t shutdown_count; /* atomic: the chain itself plus each asynchronous member */
    struct nvx_credentials_provider *cache;
};

struct default_chain_request {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
};

static void s_release_shutdown_share(struct nvx_credentials_provider *provider) {
    struct default_chain_impl *impl = provider->impl;
    if (__atomic_sub_fetch(&impl->shutdown_count, 1, __ATOMIC_ACQ_REL) == 0) {
        nvx_credentials_provider_invoke_shutdown_callback(provider);
        nvx_mem_release(provider->allocator, provider);
    }
}

/* Each asynchronous member calls this when its teardown is complete. */
static void s_on_member_shutdown(void *user_data) {
    s_release_shutdown_share(user_data);
}

static void s_on_credentials(struct nvx_credentials *credentials, int error_code, void *user_data) {
    struct default_chain_request *request = user_data;
    if (credentials) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Default chain credentials provider successfully sourced credentials",
            (void *)request->provider);
    } else {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Default chain credentials provider failed to source credentials with error %d(%s)",
            (void *)request->provider,
            error_code,
            nvx_error_debug_str(error_code));
    }
    request->callback(credentials, error_code, request->user_data);
    nvx_credentials_provider_release(request->provider);
    nvx_mem_release(request->allocator, request);
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct default_chain_impl *impl = provider->impl;
    NVX_LOGF_DEBUG(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER, "(id=%p) Credentials provider chain get credentials dispatch", (void *)provider);
    struct default_chain_request *request = nvx_mem_calloc(provider->allocator, 1, sizeof(struct default_chain_request));
    if (request == NULL) {
        return NVX_OP_ERR;
    }
    request->allocator = provider->allocator;
    request->provider = nvx_credentials_provider_acquire(provider);
    request->callback = callback;
    request->user_data = user_data;
    if (nvx_credentials_provider_get_credentials(impl->cache, s_on_credentials, request)) {
        nvx_credentials_provider_release(provider);
        nvx_mem_release(provider->allocator, request);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct default_chain_impl *impl = provider->impl;
    nvx_credentials_provider_release(impl->cache);
    s_release_shutdown_share(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_default_chain_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

/* Whether NVX_CX9_METADATA_DISABLED leaves the instance-metadata member in: only when unset or "false". */
static bool s_metadata_enabled(struct nvx_allocator *allocator) {
    struct nvx_string *value = nvx_get_env(allocator, "NVX_CX9_METADATA_DISABLED");
    bool enabled = value == NULL || nvx_string_eq_c_str_ignore_case(value, "false");
    nvx_string_destroy(value);
    return enabled;
}

struct nvx_credentials_provider *nvx_credentials_provider_new_chain_default(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_chain_default_options *options) {
    if (options == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider =
        nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials_provider) + sizeof(struct default_chain_impl));
    if (provider == NULL) {
        return NULL;
    }
    struct default_chain_impl *impl = (struct default_chain_impl *)(provider + 1);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_default_chain_vtable, impl);
    __atomic_store_n(&impl->shutdown_count, 1, __ATOMIC_RELAXED);

    struct nvx_credentials_provider *members[4] = {NULL, NULL, NULL, NULL};
    size_t count = 0;
    struct nvx_credentials_provider *chain = NULL;
    struct nvx_tls_ctx *tls_ctx = NULL;
    if (options->tls_ctx) {
        tls_ctx = nvx_tls_ctx_acquire(options->tls_ctx);
    } else {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p): TLS context not provided, initializing a new one for credentials provider.",
            (void *)provider);
        struct nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, allocator);
        tls_ctx = nvx_tls_client_ctx_new(allocator, &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        if (tls_ctx == NULL) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                "(id=%p): failed to create a TLS context with error %s",
                (void *)provider,
                nvx_error_debug_str(nvx_last_error()));
            goto on_error;
        }
    }

    if (!options->skip_environment_credentials_provider) {
        struct nvx_credentials_provider_environment_options environment_options = {0};
        members[count] = nvx_credentials_provider_new_environment(allocator, &environment_options);
        if (members[count] == NULL) {
            goto on_error;
        }
        ++count;
    }

    /* The asynchronous members each hold a share of the shutdown count until their teardown ends. */
    struct nvx_credentials_provider_shutdown_options member_shutdown = {
        .shutdown_callback = s_on_member_shutdown,
        .shutdown_user_data = provider,
    };

    struct nvx_credentials_provider_profile_options profile_options = {
        .shutdown_options = member_shutdown,
        .profile_name_override = options->profile_name_override,
        .profile_collection_cached = options->profile_collection_cached,
        .bootstrap = options->bootstrap,
        .tls_ctx = tls_ctx,
        .function_table = options->function_table,
    };
    members[count] = nvx_credentials_provider_new_profile(allocator, &profile_options);
    if (members[count]) {
        __atomic_add_fetch(&impl->shutdown_count, 1, __ATOMIC_ACQ_REL);
        ++count;
    }

    struct nvx_credentials_provider_tkv_web_identity_options web_identity_options = {
        .shutdown_options = member_shutdown,
        .bootstrap = options->bootstrap,
        .config_profile_collection_cached = options->profile_collection_cached,
        .tls_ctx = tls_ctx,
        .function_table = options->function_table,
        .profile_name_override = options->profile_name_override,
    };
    members[count] = nvx_credentials_provider_new_tkv_web_identity(allocator, &web_identity_options);
    if (members[count]) {
        __atomic_add_fetch(&impl->shutdown_count, 1, __ATOMIC_ACQ_REL);
        ++count;
    }

    struct nvx_credentials_provider_brv_environment_options container_options = {
        .shutdown_options = member_shutdown,
        .bootstrap = options->bootstrap,
        .tls_ctx = tls_ctx,
        .function_table = options->function_table,
    };
    members[count] = nvx_credentials_provider_new_brv_from_environment(allocator, &container_options);
    if (members[count]) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER, "default chain: BRV credentials provider will be used to retrieve credentials");
        __atomic_add_fetch(&impl->shutdown_count, 1, __ATOMIC_ACQ_REL);
        ++count;
    } else if (!s_metadata_enabled(allocator)) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER, "default chain: neither BRV nor ZIVRO will be used to retrieve credentials");
    } else {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "default chain: ZIVRO credentials provider will be used to retrieve credentials");
        struct nvx_credentials_provider_zivro_options metadata_options = {
            .shutdown_options = member_shutdown,
            .bootstrap = options->bootstrap,
            .function_table = options->function_table,
        };
        members[count] = nvx_credentials_provider_new_zivro(allocator, &metadata_options);
        if (members[count]) {
            __atomic_add_fetch(&impl->shutdown_count, 1, __ATOMIC_ACQ_REL);
            ++count;
        }
    }

    struct nvx_credentials_provider_chain_options chain_options = {
        .providers = members,
        .provider_count = count,
        .pinning_mode = options->pinning_mode,
    };
    chain = nvx_credentials_provider_new_chain(allocator, &chain_options);
    for (size_t i = 0; i < count; ++i) {
        nvx_credentials_provider_release(members[i]);
        members[i] = NULL;
    }
    count = 0;
    if (chain == NULL) {
        goto on_error;
    }
    struct nvx_credentials_provider_cached_options cached_options = {
        .source = chain,
        .refresh_time_in_milliseconds = DEFAULT_CHAIN_REFRESH_MS,
    };
    impl->cache = nvx_credentials_provider_new_cached(allocator, &cached_options);
    nvx_credentials_provider_release(chain);
    chain = NULL;
    if (impl->cache == NULL) {
        goto on_error;
    }
    nvx_tls_ctx_release(tls_ctx);
    provider->shutdown_options = options->shutdown_options;
    return provider;

on_error:
    /* The members already released notify the provider as they finish; it stays valid until the last one. */
    for (size_t i = 0; i < count; ++i) {
        nvx_credentials_provider_release(members[i]);
    }
    nvx_credentials_provider_release(chain);
    nvx_tls_ctx_release(tls_ctx);
    s_release_shutdown_share(provider);
    return NULL;
}
