#include <nvx/io/retry_strategy.h>

#include <nvx/common/assert.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>

struct standard_strategy {
    struct nvx_retry_strategy base;
    struct nvx_retry_strategy *exponential_backoff_retry_strategy;
    size_t max_capacity;
    struct {
        struct nvx_hash_table token_buckets; /* partition id cursor -> strategy_bucket, case-insensitive */
        struct nvx_mutex lock;
    } synced_data;
};

struct strategy_bucket {
    struct nvx_allocator *allocator;
    struct standard_strategy *strategy;
    struct nvx_string *partition_id;
    struct nvx_byte_cursor partition_id_cur;
    size_t current_capacity;
    struct nvx_mutex partition_lock;
};

struct standard_strategy_token {
    struct nvx_retry_token base;
    struct strategy_bucket *strategy_bucket;
    struct nvx_retry_token *exp_backoff_token;
    nvx_retry_strategy_on_retry_token_acquired_fn *original_on_acquired;
    nvx_retry_strategy_on_retry_ready_fn *original_on_ready;
    size_t last_retry_cost;
    void *original_user_data;
};

static void s_destroy_standard_retry_bucket(void *value) {
    struct strategy_bucket *bucket = value;
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: destroying bucket partition " PRInSTR,
        (void *)bucket->strategy,
        NVX_BYTE_CURSOR_PRI(bucket->partition_id_cur));
    nvx_string_destroy(bucket->partition_id);
    nvx_mutex_clean_up(&bucket->partition_lock);
    nvx_mem_release(bucket->allocator, bucket);
}

static void s_standard_retry_destroy(struct nvx_retry_strategy *retry_strategy) {
    struct standard_strategy *strategy = retry_strategy->impl;
    NVX_LOGF_TRACE(NVX_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: destroying self", (void *)retry_strategy);
    nvx_retry_strategy_release(strategy->exponential_backoff_retry_strategy);
    nvx_hash_table_clean_up(&strategy->synced_data.token_buckets);
    nvx_mutex_clean_up(&strategy->synced_data.lock);
    nvx_mem_release(retry_strategy->allocator, strategy);
}

static void s_on_standard_retry_token_acquired(
    struct nvx_retry_strategy *retry_strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data) {
    (void)retry_strategy;
    struct standard_strategy_token *standard_token = user_data;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: token acquired callback invoked with error %s with token %p and nested token %p",
        (void *)standard_token->base.retry_strategy,
        nvx_error_str(error_code),
        (void *)&standard_token->base,
        (void *)token);
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: invoking on_retry_token_acquired callback",
        (void *)standard_token->base.retry_strategy);
    nvx_retry_token_acquire(&standard_token->base);
    if (error_code) {
        standard_token->original_on_acquired(
            standard_token->base.retry_strategy, error_code, NULL, standard_token->original_user_data);
    } else {
        standard_token->exp_backoff_token = token;
        standard_token->original_on_acquired(
            standard_token->base.retry_strategy, NVX_ERROR_SUCCESS, &standard_token->base,
            standard_token->original_user_data);
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: on_retry_token_acquired callback completed",
        (void *)standard_token->base.retry_strategy);
    nvx_retry_token_release(&standard_token->base);
}

static int s_standard_retry_acquire_token(
    struct nvx_retry_strategy *retry_strategy,
    const struct nvx_byte_cursor *partition_id,
    nvx_retry_strategy_on_retry_token_acquired_fn *on_acquired,
    void *user_data,
    uint64_t timeout_ms) {
    struct standard_strategy *strategy = retry_strategy->impl;
    struct nvx_byte_cursor partition = partition_id ? *partition_id : nvx_byte_cursor_from_c_str("");
    NVX_LOGF_DEBUG(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: attempting to acquire retry token for partition_id " PRInSTR,
        (void *)retry_strategy,
        NVX_BYTE_CURSOR_PRI(partition));

    struct standard_strategy_token *token =
        nvx_mem_calloc(retry_strategy->allocator, 1, sizeof(struct standard_strategy_token));
    if (!token) {
        return NVX_OP_ERR;
    }
    token->original_on_acquired = on_acquired;
    token->original_user_data = user_data;

    NVX_FATAL_ASSERT(nvx_mutex_lock(&strategy->synced_data.lock) == NVX_OP_SUCCESS);
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&strategy->synced_data.token_buckets, &partition, &element);
    struct strategy_bucket *bucket = NULL;
    if (element) {
        bucket = element->value;
        NVX_LOGF_DEBUG(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "id=%p: bucket %p for partition_id " PRInSTR " found",
            (void *)retry_strategy,
            (void *)bucket,
            NVX_BYTE_CURSOR_PRI(partition));
    } else {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "id=%p: bucket for partition_id " PRInSTR " does not exist, attempting to create one",
            (void *)retry_strategy,
            NVX_BYTE_CURSOR_PRI(partition));
        bucket = nvx_mem_calloc(retry_strategy->allocator, 1, sizeof(struct strategy_bucket));
        if (!bucket) {
            NVX_FATAL_ASSERT(nvx_mutex_unlock(&strategy->synced_data.lock) == NVX_OP_SUCCESS);
            nvx_mem_release(retry_strategy->allocator, token);
            return NVX_OP_ERR;
        }
        bucket->allocator = retry_strategy->allocator;
        bucket->strategy = strategy;
        bucket->partition_id = nvx_string_new_from_cursor(retry_strategy->allocator, &partition);
        bucket->partition_id_cur = nvx_byte_cursor_from_string(bucket->partition_id);
        bucket->current_capacity = strategy->max_capacity;
        NVX_FATAL_ASSERT(nvx_mutex_init(&bucket->partition_lock) == NVX_OP_SUCCESS);
        if (!bucket->partition_id) {
            NVX_FATAL_ASSERT(nvx_mutex_unlock(&strategy->synced_data.lock) == NVX_OP_SUCCESS);
            s_destroy_standard_retry_bucket(bucket);
            nvx_mem_release(retry_strategy->allocator, token);
            return NVX_OP_ERR;
        }
        NVX_LOGF_DEBUG(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "id=%p: bucket %p for partition_id " PRInSTR " created",
            (void *)retry_strategy,
            (void *)bucket,
            NVX_BYTE_CURSOR_PRI(partition));
        if (nvx_hash_table_put(&strategy->synced_data.token_buckets, &bucket->partition_id_cur, bucket, NULL)) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_STANDARD_RETRY_STRATEGY,
                "id=%p: error when putting bucket to token_bucket table %s",
                (void *)retry_strategy,
                nvx_error_debug_str(nvx_last_error()));
            NVX_FATAL_ASSERT(nvx_mutex_unlock(&strategy->synced_data.lock) == NVX_OP_SUCCESS);
            s_destroy_standard_retry_bucket(bucket);
            nvx_mem_release(retry_strategy->allocator, token);
            return NVX_OP_ERR;
        }
    }
    NVX_FATAL_ASSERT(nvx_mutex_unlock(&strategy->synced_data.lock) == NVX_OP_SUCCESS);

    token->strategy_bucket = bucket;
    token->base.allocator = retry_strategy->allocator;
    token->base.retry_strategy = retry_strategy;
    token->base.impl = token;
    token->base.ref_count = 1;
    token->last_retry_cost = 1;
    nvx_retry_strategy_acquire(retry_strategy);
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: allocated token %p for partition_id " PRInSTR,
        (void *)retry_strategy,
        (void *)&token->base,
        NVX_BYTE_CURSOR_PRI(partition));

    if (nvx_retry_strategy_acquire_retry_token(
            strategy->exponential_backoff_retry_strategy,
            &partition,
            s_on_standard_retry_token_acquired,
            token,
            timeout_ms)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "id=%p: error when acquiring retry token from backing retry strategy %p: %s",
            (void *)retry_strategy,
            (void *)strategy->exponential_backoff_retry_strategy,
            nvx_error_debug_str(nvx_last_error()));
        int error = nvx_last_error();
        /* The bucket stays: other tokens of the partition may hold it. */
        nvx_retry_token_release(&token->base);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

static void s_standard_retry_strategy_on_retry_ready(struct nvx_retry_token *token, int error_code, void *user_data) {
    (void)token;
    struct standard_strategy_token *standard_token = user_data;
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: invoking on_retry_ready callback with error %s, token %p, and nested token %p",
        (void *)standard_token->base.retry_strategy,
        nvx_error_str(error_code),
        (void *)&standard_token->base,
        (void *)standard_token->exp_backoff_token);
    standard_token->original_on_ready(&standard_token->base, error_code, standard_token->original_user_data);
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: on_retry_ready callback completed",
        (void *)standard_token->base.retry_strategy);
    nvx_retry_token_release(&standard_token->base);
}

static int s_standard_retry_strategy_schedule_retry(
    struct nvx_retry_token *token,
    enum nvx_retry_error_type error_type,
    nvx_retry_strategy_on_retry_ready_fn *retry_ready,
    void *user_data) {
    if (error_type == NVX_RETRY_ERROR_TYPE_CLIENT_ERROR) {
        return nvx_raise_error(NVX_IO_RETRY_PERMISSION_DENIED);
    }
    struct standard_strategy_token *standard_token = token->impl;
    struct strategy_bucket *bucket = standard_token->strategy_bucket;

    NVX_FATAL_ASSERT(nvx_mutex_lock(&bucket->partition_lock) == NVX_OP_SUCCESS);
    size_t capacity = bucket->current_capacity;
    if (capacity == 0) {
        NVX_FATAL_ASSERT(nvx_mutex_unlock(&bucket->partition_lock) == NVX_OP_SUCCESS);
        NVX_LOGF_INFO(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "token_id=%p: requested to schedule retry but the bucket capacity is empty. Rejecting retry request.",
            (void *)token);
        return nvx_raise_error(NVX_IO_RETRY_PERMISSION_DENIED);
    }
    size_t wanted = error_type == NVX_RETRY_ERROR_TYPE_TRANSIENT ? 10 : 5;
    size_t cost = capacity < wanted ? capacity : wanted;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "token_id=%p: reducing retry capacity by %zu from %zu and scheduling retry.",
        (void *)token,
        cost,
        capacity);
    nvx_retry_strategy_on_retry_ready_fn *previous_ready = standard_token->original_on_ready;
    void *previous_user_data = standard_token->original_user_data;
    size_t previous_cost = standard_token->last_retry_cost;
    standard_token->original_on_ready = retry_ready;
    standard_token->original_user_data = user_data;
    standard_token->last_retry_cost = cost;
    bucket->current_capacity -= cost;
    NVX_FATAL_ASSERT(nvx_mutex_unlock(&bucket->partition_lock) == NVX_OP_SUCCESS);

    nvx_retry_token_acquire(token);
    if (nvx_retry_strategy_schedule_retry(
            standard_token->exp_backoff_token, error_type, s_standard_retry_strategy_on_retry_ready, standard_token)) {
        int error = nvx_last_error();
        nvx_retry_token_release(token);
        NVX_LOGF_ERROR(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "token_id=%p: error occurred while scheduling retry: %s.",
            (void *)token,
            nvx_error_str(error));
        /* A refused retry changes nothing: the units, the cost and a still-pending callback stay as they were. */
        NVX_FATAL_ASSERT(nvx_mutex_lock(&bucket->partition_lock) == NVX_OP_SUCCESS);
        standard_token->last_retry_cost = previous_cost;
        standard_token->original_on_ready = previous_ready;
        standard_token->original_user_data = previous_user_data;
        size_t restored = bucket->current_capacity + cost;
        bucket->current_capacity = restored < bucket->strategy->max_capacity ? restored : bucket->strategy->max_capacity;
        NVX_FATAL_ASSERT(nvx_mutex_unlock(&bucket->partition_lock) == NVX_OP_SUCCESS);
        return nvx_raise_error(error);
    }
    return NVX_OP_SUCCESS;
}

static int s_standard_retry_strategy_record_success(struct nvx_retry_token *token) {
    struct standard_strategy_token *standard_token = token->impl;
    struct strategy_bucket *bucket = standard_token->strategy_bucket;
    NVX_FATAL_ASSERT(nvx_mutex_lock(&bucket->partition_lock) == NVX_OP_SUCCESS);
    NVX_LOGF_DEBUG(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "token_id=%p: partition=" PRInSTR
        ": recording successful operation and adding %zu units of capacity back to the bucket.",
        (void *)token,
        NVX_BYTE_CURSOR_PRI(bucket->partition_id_cur),
        standard_token->last_retry_cost);
    size_t restored = bucket->current_capacity + standard_token->last_retry_cost;
    bucket->current_capacity = restored < bucket->strategy->max_capacity ? restored : bucket->strategy->max_capacity;
    standard_token->last_retry_cost = 0;
    NVX_LOGF_TRACE(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "bucket_id=%p: partition=" PRInSTR " : new capacity is %zu.",
        (void *)bucket,
        NVX_BYTE_CURSOR_PRI(bucket->partition_id_cur),
        bucket->current_capacity);
    NVX_FATAL_ASSERT(nvx_mutex_unlock(&bucket->partition_lock) == NVX_OP_SUCCESS);
    return NVX_OP_SUCCESS;
}

static void s_standard_retry_strategy_release_token(struct nvx_retry_token *token) {
    struct standard_strategy_token *standard_token = token->impl;
    NVX_LOGF_TRACE(NVX_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: releasing token", (void *)token);
    nvx_retry_token_release(standard_token->exp_backoff_token);
    nvx_retry_strategy_release(token->retry_strategy);
    nvx_mem_release(token->allocator, standard_token);
}

static struct nvx_retry_strategy_vtable s_standard_retry_vtable = {
    .destroy = s_standard_retry_destroy,
    .acquire_token = s_standard_retry_acquire_token,
    .schedule_retry = s_standard_retry_strategy_schedule_retry,
    .record_success = s_standard_retry_strategy_record_success,
    .release_token = s_standard_retry_strategy_release_token,
};

struct nvx_retry_strategy *nvx_retry_strategy_new_standard(
    struct nvx_allocator *allocator,
    const struct nvx_standard_retry_options *config) {
    NVX_FATAL_PRECONDITION(config != NULL);
    NVX_LOGF_INFO(NVX_LS_IO_STANDARD_RETRY_STRATEGY, "static: creating new standard retry strategy");
    struct standard_strategy *strategy = nvx_mem_calloc(allocator, 1, sizeof(struct standard_strategy));
    if (!strategy) {
        return NULL;
    }
    strategy->base.allocator = allocator;
    strategy->base.impl = strategy;
    strategy->base.vtable = &s_standard_retry_vtable;
    strategy->base.ref_count = 1;

    struct nvx_exponential_backoff_retry_options backoff_options = config->backoff_retry_options;
    if (backoff_options.max_retries == 0) {
        backoff_options.max_retries = 3;
    }
    NVX_LOGF_INFO(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: creating backing exponential backoff strategy with max_retries of %zu",
        (void *)&strategy->base,
        backoff_options.max_retries);
    strategy->exponential_backoff_retry_strategy = nvx_retry_strategy_new_exponential_backoff(allocator, &backoff_options);
    if (strategy->exponential_backoff_retry_strategy == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "id=%p: allocation of new exponential backoff retry strategy failed: %s",
            (void *)&strategy->base,
            nvx_error_debug_str(nvx_last_error()));
        nvx_mem_release(allocator, strategy);
        return NULL;
    }
    if (nvx_hash_table_init(
            &strategy->synced_data.token_buckets,
            allocator,
            16,
            nvx_hash_byte_cursor_ptr_ignore_case,
            nvx_byte_cursor_eq_ignore_case_cb,
            NULL,
            s_destroy_standard_retry_bucket)) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_STANDARD_RETRY_STRATEGY,
            "id=%p: token bucket table creation failed: %s",
            (void *)&strategy->base,
            nvx_error_debug_str(nvx_last_error()));
        nvx_retry_strategy_release(strategy->exponential_backoff_retry_strategy);
        nvx_mem_release(allocator, strategy);
        return NULL;
    }
    NVX_FATAL_ASSERT(nvx_mutex_init(&strategy->synced_data.lock) == NVX_OP_SUCCESS);
    strategy->max_capacity = config->initial_bucket_capacity ? config->initial_bucket_capacity : 500;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_STANDARD_RETRY_STRATEGY,
        "id=%p: maximum bucket capacity set to %zu",
        (void *)&strategy->base,
        strategy->max_capacity);
    return &strategy->base;
}
