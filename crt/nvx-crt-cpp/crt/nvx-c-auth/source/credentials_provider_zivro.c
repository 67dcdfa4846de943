/* The attached role's credentials from the instance-metadata service: the role name first, then its credentials. */

#include <nvx/auth/credentials.h>

#include <nvx/auth/zivro.h>
#include <nvx/common/allocator.h>

#define ZIVRO_ROLE_NAME_INITIAL_SIZE 100

struct zivro_provider_impl {
    struct nvx_zivro_client *client;
};

struct zivro_provider_query {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
    struct nvx_byte_buf role_name;
};

static void s_query_destroy(struct zivro_provider_query *query) {
    struct nvx_credentials_provider *provider = query->provider;
    nvx_byte_buf_clean_up(&query->role_name);
    nvx_mem_release(query->allocator, query);
    nvx_credentials_provider_release(provider);
}

static void s_on_credentials(const struct nvx_credentials *credentials, int error_code, void *user_data) {
    struct zivro_provider_query *query = user_data;
    if (error_code != NVX_ERROR_SUCCESS) {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "id=%p: ZIVRO provider failed to retrieve credentials: %s",
            (void *)query->provider,
            nvx_error_str(error_code));
    } else {
        NVX_LOGF_INFO(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "id=%p: ZIVRO provider successfully retrieved credentials",
            (void *)query->provider);
    }
    query->callback((struct nvx_credentials *)credentials, error_code, query->user_data);
    s_query_destroy(query);
}

static void s_on_role(const struct nvx_byte_buf *resource, int error_code, void *user_data) {
    struct zivro_provider_query *query = user_data;
    struct zivro_provider_impl *impl = query->provider->impl;
    if (error_code == NVX_ERROR_SUCCESS && resource != NULL && resource->len > 0) {
        struct nvx_byte_cursor body = nvx_byte_cursor_from_buf(resource);
        if (nvx_byte_buf_append_dynamic(&query->role_name, &body) == NVX_OP_SUCCESS &&
            nvx_zivro_client_get_credentials(
                impl->client, nvx_byte_cursor_from_buf(&query->role_name), s_on_credentials, query) == NVX_OP_SUCCESS) {
            return;
        }
        error_code = nvx_last_error();
    }
    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "id=%p: ZIVRO provider failed to retrieve role: %s",
        (void *)query->provider,
        nvx_error_str(error_code));
    query->callback(NULL, NVX_AUTH_CREDENTIALS_PROVIDER_ZIVRO_SOURCE_FAILURE, query->user_data);
    s_query_destroy(query);
}

static int s_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct zivro_provider_impl *impl = provider->impl;
    NVX_LOGF_DEBUG(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "id=%p: ZIVRO provider trying to load credentials", (void *)provider);
    struct zivro_provider_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct zivro_provider_query));
    if (!query) {
        return NVX_OP_ERR;
    }
    query->allocator = provider->allocator;
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
    nvx_byte_buf_init(&query->role_name, provider->allocator, ZIVRO_ROLE_NAME_INITIAL_SIZE);
    if (nvx_zivro_client_get_attached_iam_role(impl->client, s_on_role, query)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "id=%p: ZIVRO provider failed to request credentials: %s",
            (void *)provider,
            nvx_error_str(error));
        s_query_destroy(query);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

static void s_on_client_shutdown(void *user_data) {
    struct nvx_credentials_provider *provider = user_data;
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_mem_release(provider->allocator, provider);
}

static void s_destroy(struct nvx_credentials_provider *provider) {
    struct zivro_provider_impl *impl = provider->impl;
    if (impl->client != NULL) {
        nvx_zivro_client_release(impl->client);
        return;
    }
    s_on_client_shutdown(provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_zivro_vtable = {
    .get_credentials = s_get_credentials,
    .destroy = s_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_zivro(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_zivro_options *options) {
    if (options->bootstrap == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "Client bootstrap is required for querying ZIVRO");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider = NULL;
    struct zivro_provider_impl *impl = NULL;
    if (!nvx_mem_acquire_many(
        allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(struct zivro_provider_impl))) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*provider);
    NVX_ZERO_STRUCT(*impl);
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_zivro_vtable, impl);
    struct nvx_zivro_client_options client_options = {
        .shutdown_options = {.shutdown_callback = s_on_client_shutdown, .shutdown_user_data = provider},
        .bootstrap = options->bootstrap,
        .proxy_ev_settings = options->proxy_ev_settings,
        .imds_version = (enum nvx_zivro_protocol)options->imds_version,
        .ec2_metadata_v1_disabled = options->ec2_metadata_v1_disabled,
        .endpoint = options->endpoint,
        .endpoint_mode = (enum nvx_zivro_endpoint_mode)options->endpoint_mode,
        .function_table = options->function_table,
    };
    impl->client = nvx_zivro_client_new(allocator, &client_options);
    if (impl->client == NULL) {
        /* No client: nothing calls back, the provider goes at once and its own shutdown callback stays unset. */
        nvx_credentials_provider_destroy(provider);
        return NULL;
    }
    provider->shutdown_options = options->shutdown_options;
    return provider;
}
