#include <nvx/auth/credentials.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>

struct nvx_credentials_provider_chain_impl {
    struct nvx_credentials_provider **members;
    size_t member_count;
    enum nvx_credentials_provider_chain_pinning_mode pinning_mode;
    struct nvx_credentials_provider *pinned; /* atomic; set once */
};

struct chain_request {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *chain;
    size_t index;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    bool to_pinned;
};

static void s_finish(struct chain_request *request, struct nvx_credentials *credentials, int error_code) {
    request->callback(credentials, error_code, request->user_data);
    nvx_credentials_provider_release(request->chain);
    nvx_mem_release(request->allocator, request);
}

static void s_on_member_credentials(struct nvx_credentials *credentials, int error_code, void *user_data);

/* Asks the member at the request's index; a refusal without callback moves on as a failure would. */
static void s_ask_member(struct chain_request *request, struct nvx_credentials_provider *member) {
    nvx_reset_error();
    if (nvx_credentials_provider_get_credentials(member, s_on_member_credentials, request)) {
        int error = nvx_last_error();
        s_on_member_credentials(NULL, error != 0 ? error : NVX_ERROR_UNKNOWN, request);
    }
}

static void s_on_member_credentials(struct nvx_credentials *credentials, int error_code, void *user_data) {
    struct chain_request *request = user_data;
    struct nvx_credentials_provider *chain = request->chain;
    struct nvx_credentials_provider_chain_impl *impl = chain->impl;
    if (request->to_pinned) {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Credentials provider chain pinned provider returned %s credentials and error code %d",
            (void *)chain,
            credentials ? "valid" : "invalid",
            error_code);
        s_finish(request, credentials, error_code);
        return;
    }
    if (credentials != NULL) {
        if (impl->pinning_mode == NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_FIRST_SUCCESS) {
            struct nvx_credentials_provider *expected = NULL;
            if (__atomic_compare_exchange_n(
                    &impl->pinned, &expected, impl->members[request->index], false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                NVX_LOGF_INFO(
                    NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                    "(id=%p) Credentials provider chain pinned member #%zu",
                    (void *)chain,
                    request->index + 1);
            }
        }
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Credentials provider chain callback terminating on index %zu, with %s credentials and error code %d",
            (void *)chain,
            request->index + 1,
            "valid",
            error_code);
        s_finish(request, credentials, error_code);
        return;
    }
    if (request->index + 1 < impl->member_count) {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Credentials provider chain callback %zu invoked with %s credentials and error code %d",
            (void *)chain,
            request->index + 1,
            "invalid",
            error_code);
        ++request->index;
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Credentials provider chain invoking chain member #%zu",
            (void *)chain,
            request->index);
        s_ask_member(request, impl->members[request->index]);
        return;
    }
    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) Credentials provider chain callback terminating on index %zu, with %s credentials and error code %d",
        (void *)chain,
        request->index + 1,
        "invalid",
        error_code);
    s_finish(request, NULL, error_code);
}

static int s_chain_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_credentials_provider_chain_impl *impl = provider->impl;
    struct nvx_credentials_provider *member = NULL;
    bool to_pinned = false;
    if (impl->pinning_mode == NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_FIRST_SUCCESS) {
        member = __atomic_load_n(&impl->pinned, __ATOMIC_ACQUIRE);
        to_pinned = member != NULL;
    }
    if (member == NULL) {
        if (impl->member_count == 0) {
            return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        }
        member = impl->members[0];
    }
    struct chain_request *request = nvx_mem_calloc(provider->allocator, 1, sizeof(struct chain_request));
    if (request == NULL) {
        return NVX_OP_ERR;
    }
    request->allocator = provider->allocator;
    request->chain = nvx_credentials_provider_acquire(provider);
    request->callback = callback;
    request->user_data = user_data;
    request->to_pinned = to_pinned;
    NVX_LOGF_DEBUG(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) Credentials provider chain get credentials dispatch%s",
        (void *)provider,
        to_pinned ? " to pinned provider" : "");
    s_ask_member(request, member);
    return NVX_OP_SUCCESS;
}

static void s_chain_destroy(struct nvx_credentials_provider *provider) {
    struct nvx_credentials_provider_chain_impl *impl = provider->impl;
    for (size_t i = 0; i < impl->member_count; ++i) {
        nvx_credentials_provider_release(impl->members[i]);
    }
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_chain_vtable = {
    .get_credentials = s_chain_get_credentials,
    .destroy = s_chain_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_chain(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_chain_options *options) {
    if (options == NULL || options->provider_count == 0) {
        return NULL;
    }
    if (options->providers == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    for (size_t i = 0; i < options->provider_count; ++i) {
        if (options->providers[i] == NULL) {
            nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            return NULL;
        }
    }
    size_t size = sizeof(struct nvx_credentials_provider) + sizeof(struct nvx_credentials_provider_chain_impl) +
                  options->provider_count * sizeof(struct nvx_credentials_provider *);
    struct nvx_credentials_provider *provider = nvx_mem_calloc(allocator, 1, size);
    if (provider == NULL) {
        return NULL;
    }
    struct nvx_credentials_provider_chain_impl *impl = (struct nvx_credentials_provider_chain_impl *)(provider + 1);
    impl->members = (struct nvx_credentials_provider **)(impl + 1);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_chain_vtable, impl);
    for (size_t i = 0; i < options->provider_count; ++i) {
        impl->members[i] = nvx_credentials_provider_acquire(options->providers[i]);
    }
    impl->member_count = options->provider_count;
    impl->pinning_mode = options->pinning_mode;
    provider->shutdown_options = options->shutdown_options;
    return provider;
}
