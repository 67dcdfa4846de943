/*
 * Keeps the last credentials of a source until a refresh time taken from a fixed interval and from the credentials'
 * own expiration. While a refresh runs, later requests queue behind it: one source query at a time.
 */

#include <nvx/auth/credentials.h>

#include <nvx/common/allocator.h>
#include <nvx/common/clock.h>
#include <nvx/common/math.h>
#include <nvx/common/mutex.h>

#include <inttypes.h>
#include <string.h>

/* Credentials are refreshed this long before they expire. */
#define REFRESH_CREDENTIALS_EARLY_DURATION_SECONDS 300

struct nvx_credentials_provider_cached {
    struct nvx_credentials_provider *source;
    struct nvx_credentials *cached_credentials;
    struct nvx_mutex lock;
    uint64_t refresh_interval_in_ns;
    uint64_t next_refresh_time; /* monotonic nanoseconds */
    nvx_credentials_clock_fn *high_res_clock_fn;
    nvx_credentials_clock_fn *system_clock_fn;
    struct nvx_linked_list pending_queries;
};

/*
 * The interval gives the refresh time; credentials with an expiration replace it: 300 s before they expire, or, when
 * they expire sooner than that, at their expiration (already expired credentials are refreshed at the next request).
 */
static uint64_t s_compute_next_refresh_time(
    struct nvx_credentials_provider_cached *impl,
    const struct nvx_credentials *credentials) {
    uint64_t next_refresh_time = UINT64_MAX;
    uint64_t now = 0;
    if (impl->high_res_clock_fn(&now) != 0) {
        return next_refresh_time;
    }
    if (impl->refresh_interval_in_ns > 0) {
        next_refresh_time = nvx_add_u64_saturating(now, impl->refresh_interval_in_ns);
    }
    if (credentials == NULL) {
        return next_refresh_time;
    }
    uint64_t expiration = nvx_credentials_get_expiration_timepoint_seconds(credentials);
    uint64_t wall_now_ns = 0;
    if (expiration == NVX_CREDENTIALS_NEVER_EXPIRE || impl->system_clock_fn(&wall_now_ns) != 0) {
        return next_refresh_time;
    }
    uint64_t wall_now = wall_now_ns / 1000000000ULL;
    uint64_t seconds_left = 0;
    if (expiration >= nvx_add_u64_saturating(wall_now, REFRESH_CREDENTIALS_EARLY_DURATION_SECONDS)) {
        seconds_left = expiration - wall_now - REFRESH_CREDENTIALS_EARLY_DURATION_SECONDS;
    } else if (expiration > wall_now) {
        seconds_left = expiration - wall_now;
    }
    return nvx_add_u64_saturating(now, nvx_mul_u64_saturating(seconds_left, 1000000000ULL));
}

static void s_refresh_completed(struct nvx_credentials *credentials, int error_code, void *user_data) {
    struct nvx_credentials_provider *provider = user_data;
    struct nvx_credentials_provider_cached *impl = provider->impl;

    struct nvx_linked_list pending_queries;
    nvx_linked_list_init(&pending_queries);

    nvx_mutex_lock(&impl->lock);
    nvx_linked_list_swap_contents(&pending_queries, &impl->pending_queries);

    impl->next_refresh_time = s_compute_next_refresh_time(impl, credentials);
    NVX_LOGF_DEBUG(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) Cached credentials provider next refresh time set to %" PRIu64,
        (void *)provider,
        impl->next_refresh_time);

    nvx_credentials_release(impl->cached_credentials);
    impl->cached_credentials = credentials;
    if (credentials != NULL) {
        nvx_credentials_acquire(credentials);
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Cached credentials provider successfully sourced credentials on refresh",
            (void *)provider);
    } else {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Cached credentials provider was unable to source credentials on refresh",
            (void *)provider);
    }
    nvx_mutex_unlock(&impl->lock);

    NVX_LOGF_DEBUG(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) Cached credentials provider notifying pending queries of new credentials",
        (void *)provider);

    /* The last query may hold the last reference on this provider: nothing of it is touched after the loop. */
    struct nvx_allocator *allocator = provider->allocator;
    while (!nvx_linked_list_empty(&pending_queries)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&pending_queries);
        struct nvx_credentials_query *query = NVX_CONTAINER_OF(node, struct nvx_credentials_query, node);
        query->callback(credentials, error_code, query->user_data);
        nvx_credentials_query_clean_up(query);
        nvx_mem_release(allocator, query);
    }
}

static int s_cached_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct nvx_credentials_provider_cached *impl = provider->impl;

    uint64_t now = 0;
    impl->high_res_clock_fn(&now);

    nvx_mutex_lock(&impl->lock);
    if (impl->cached_credentials != NULL && now < impl->next_refresh_time) {
        struct nvx_credentials *credentials = impl->cached_credentials;
        nvx_credentials_acquire(credentials);
        nvx_mutex_unlock(&impl->lock);
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Cached credentials provider successfully sourced from cache",
            (void *)provider);
        callback(credentials, NVX_ERROR_SUCCESS, user_data);
        nvx_credentials_release(credentials);
        return NVX_OP_SUCCESS;
    }

    struct nvx_credentials_query *query = nvx_mem_calloc(provider->allocator, 1, sizeof(struct nvx_credentials_query));
    if (!query) {
        nvx_mutex_unlock(&impl->lock);
        return NVX_OP_ERR;
    }
    nvx_credentials_query_init(query, provider, callback, user_data);
    bool should_query = nvx_linked_list_empty(&impl->pending_queries);
    nvx_linked_list_push_back(&impl->pending_queries, &query->node);
    nvx_mutex_unlock(&impl->lock);

    if (!should_query) {
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Cached credentials provider has expired credentials.  Waiting on existing query.",
            (void *)provider);
        return NVX_OP_SUCCESS;
    }

    NVX_LOGF_INFO(
        NVX_LS_AUTH_CREDENTIALS_PROVIDER,
        "(id=%p) Cached credentials provider has expired credentials.  Requerying.",
        (void *)provider);
    if (nvx_credentials_provider_get_credentials(impl->source, s_refresh_completed, provider) != NVX_OP_SUCCESS) {
        /* A source that refuses will never call back: the queued callers get its error now. */
        int error_code = nvx_last_error_or_unknown_error();
        NVX_LOGF_DEBUG(
            NVX_LS_AUTH_CREDENTIALS_PROVIDER,
            "(id=%p) Cached credentials provider source refused the query: %s",
            (void *)provider,
            nvx_error_str(error_code));
        s_refresh_completed(NULL, error_code, provider);
    }
    return NVX_OP_SUCCESS;
}

static void s_cached_destroy(struct nvx_credentials_provider *provider) {
    struct nvx_credentials_provider_cached *impl = provider->impl;
    nvx_credentials_provider_release(impl->source);
    nvx_credentials_provider_invoke_shutdown_callback(provider);
    nvx_credentials_release(impl->cached_credentials);
    nvx_mutex_clean_up(&impl->lock);
    nvx_mem_release(provider->allocator, provider);
}

static struct nvx_credentials_provider_vtable s_nvx_credentials_provider_cached_vtable = {
    .get_credentials = s_cached_get_credentials,
    .destroy = s_cached_destroy,
};

struct nvx_credentials_provider *nvx_credentials_provider_new_cached(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_cached_options *options) {
    if (options == NULL || options->source == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials_provider *provider = NULL;
    struct nvx_credentials_provider_cached *impl = NULL;
    if (!nvx_mem_acquire_many(
        allocator, 2, &provider, sizeof(struct nvx_credentials_provider), &impl, sizeof(*impl))) {
        return NULL;
    }
    memset(provider, 0, sizeof(*provider));
    memset(impl, 0, sizeof(*impl));
    nvx_credentials_provider_init_base(provider, allocator, &s_nvx_credentials_provider_cached_vtable, impl);
    if (nvx_mutex_init(&impl->lock)) {
        nvx_mem_release(allocator, provider);
        return NULL;
    }
    nvx_linked_list_init(&impl->pending_queries);
    impl->source = nvx_credentials_provider_acquire(options->source);
    impl->refresh_interval_in_ns = nvx_mul_u64_saturating(options->refresh_time_in_milliseconds, 1000000ULL);
    impl->high_res_clock_fn = options->high_res_clock_fn ? options->high_res_clock_fn : nvx_high_res_clock_get_ticks;
    impl->system_clock_fn = options->system_clock_fn ? options->system_clock_fn : nvx_sys_clock_get_ticks;
    provider->shutdown_options = options->shutdown_options;
    return provider;
}
