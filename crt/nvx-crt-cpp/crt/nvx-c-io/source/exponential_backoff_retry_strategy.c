/*
 * Implements a retry strategy that hands out reference-counted tokens and delays retries by
 * exponential backoff. Acquiring a token and scheduling a retry both end in the same task on the
 * token's event loop, which tells them apart by the callback pending in thread_data. That pending
 * state, guarded by the token's mutex, also keeps the one embedded task from being queued twice.
 * The wait comes from a table of jitter functions indexed by the configured mode, and the token
 * carries its retry count and last wait forward. Tokens hold a reference on the strategy, which
 * holds one on its event loop group.
 */
#include <nvx/io/retry_strategy.h>

#include <nvx/common/assert.h>
#include <nvx/common/device_random.h>
#include <nvx/common/mutex.h>

#include <string.h>

struct exponential_backoff_strategy {
    struct nvx_retry_strategy base;
    struct nvx_exponential_backoff_retry_options config;
    struct nvx_shutdown_callback_options shutdown_options;
};

/* Keeps its own copies of the strategy's settings, with times already in nanoseconds. The zeroed
   allocation supplies the starting state: no retries counted and no earlier wait. */
struct exponential_backoff_retry_token {
    struct nvx_retry_token base;
    uint64_t current_retry_count; /* atomic */
    /* Previous wait, read by the decorrelated mode alone. 0 means there is nothing to build on,
       either before the first backoff or after a wait of 0. */
    uint64_t last_backoff;
    size_t max_retries;
    uint64_t backoff_scale_factor_ns;
    uint64_t maximum_backoff_ns;
    enum nvx_exponential_backoff_jitter_mode jitter_mode;
    struct nvx_event_loop *bound_loop;
    uint64_t (*generate_random)(void);
    nvx_generate_random_fn *generate_random_impl;
    void *generate_random_user_data;
    struct nvx_task retry_task;
    struct {
        struct nvx_mutex mutex;
        /* At most one of the two callbacks is set at a time: token acquisition sets this one,
           schedule_retry the other. */
        nvx_retry_strategy_on_retry_token_acquired_fn *acquired_fn;
        nvx_retry_strategy_on_retry_ready_fn *retry_ready_fn;
        void *user_data;
    } thread_data;
};

static uint64_t s_default_gen_rand(void *user_data) {
    (void)user_data;
    uint64_t value = 0;
    nvx_device_random_u64(&value);
    return value;
}

/* Prefers the generator that takes user data. The constructor installs a default when neither form
   is configured, so the last call has a function to go to. */
static uint64_t s_random(struct exponential_backoff_retry_token *token) {
    if (token->generate_random_impl) {
        return token->generate_random_impl(token->generate_random_user_data);
    }
    return token->generate_random();
}

/* Clamps to UINT64_MAX, because a wrapped product would turn a very long wait into a short one. */
static uint64_t s_mul_saturating(uint64_t a, uint64_t b) {
    uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        return UINT64_MAX;
    }
    return result;
}

/* Gives 2^retry_count times the scale factor, limited to the maximum. With 500 ms and 20 s, count
   0 gives 500 ms, count 5 gives 16 s, and count 6 would give 32 s and is cut to 20 s. */
static uint64_t s_exponential_cap(struct exponential_backoff_retry_token *token, uint64_t retry_count) {
    /* Shifting a 64-bit value by 64 or more is undefined in C, and max_retries has no upper limit
       here, so the exponent stops at 63. */
    uint64_t exponent = retry_count < 63 ? retry_count : 63;
    uint64_t backoff = s_mul_saturating((uint64_t)1 << exponent, token->backoff_scale_factor_ns);
    return backoff < token->maximum_backoff_ns ? backoff : token->maximum_backoff_ns;
}

static uint64_t s_compute_no_jitter(struct exponential_backoff_retry_token *token, uint64_t retry_count) {
    return s_exponential_cap(token, retry_count);
}

/* Picks a wait from 0 up to but not including the cap. With a cap of 500,000,000 ns, a random
   value of 1,200,000,000 gives 200,000,000 ns. */
static uint64_t s_compute_full_jitter(struct exponential_backoff_retry_token *token, uint64_t retry_count) {
    uint64_t cap = s_exponential_cap(token, retry_count);
    if (cap == 0) {
        return 0;
    }
    return s_random(token) % cap;
}

/* Draws from a range between the scale factor and three times the previous wait, so growth follows
   the last choice and not the retry count. With a 500 ms scale and a last wait of 1 s, upper is 3
   s and spread 2.5 s, so the result runs from 500 ms to just under 3 s. */
static uint64_t s_compute_decorrelated_jitter(struct exponential_backoff_retry_token *token, uint64_t retry_count) {
    uint64_t last_backoff = token->last_backoff;
    if (last_backoff == 0) {
        return s_compute_full_jitter(token, retry_count);
    }
    uint64_t base = token->backoff_scale_factor_ns;
    uint64_t upper = s_mul_saturating(last_backoff, 3);
    if (upper > token->maximum_backoff_ns) {
        upper = token->maximum_backoff_ns;
    }
    /* Equal bounds would leave a spread of 0, which cannot be a modulus. The 0 returned becomes
       last_backoff, so the next retry takes the full jitter path. */
    if (upper == base) {
        return 0;
    }
    /* After a short wait upper can be below base: 100 ms with a 500 ms scale gives 300 ms.
       Ordering the bounds keeps the unsigned spread at 200 ms instead of wrapping, for a result
       from 300 ms to just under 500 ms. */
    uint64_t lower = base < upper ? base : upper;
    uint64_t spread = upper > base ? upper - base : base - upper;
    return lower + s_random(token) % spread;
}

typedef uint64_t(compute_backoff_fn)(struct exponential_backoff_retry_token *token, uint64_t retry_count);

/* Indexed by jitter_mode with no check at the call; the constructor rejects modes beyond
   DECORRELATED. A mode added after that one needs an entry here and a change to that limit. */
static compute_backoff_fn *s_backoff_compute_table[] = {
    [NVX_EXPONENTIAL_BACKOFF_JITTER_DEFAULT] = s_compute_full_jitter,
    [NVX_EXPONENTIAL_BACKOFF_JITTER_NONE] = s_compute_no_jitter,
    [NVX_EXPONENTIAL_BACKOFF_JITTER_FULL] = s_compute_full_jitter,
    [NVX_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED] = s_compute_decorrelated_jitter,
};

/* A cancelled task still calls the pending callback, with NVX_ERROR_IO_OPERATION_CANCELLED, so the
   waiting caller hears back. */
static void s_exponential_retry_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct exponential_backoff_retry_token *token = arg;
    int error_code = status == NVX_TASK_STATUS_CANCELED ? NVX_ERROR_IO_OPERATION_CANCELLED : NVX_ERROR_SUCCESS;

    /* The slots are emptied under the lock and the callback is called after unlocking. That lets
       the callback schedule another retry on this token, which would otherwise be refused as
       already scheduled. */
    NVX_FATAL_ASSERT(nvx_mutex_lock(&token->thread_data.mutex) == NVX_OP_SUCCESS);
    nvx_retry_strategy_on_retry_token_acquired_fn *acquired_fn = token->thread_data.acquired_fn;
    nvx_retry_strategy_on_retry_ready_fn *retry_ready_fn = token->thread_data.retry_ready_fn;
    void *user_data = token->thread_data.user_data;
    token->thread_data.acquired_fn = NULL;
    token->thread_data.retry_ready_fn = NULL;
    token->thread_data.user_data = NULL;
    NVX_FATAL_ASSERT(nvx_mutex_unlock(&token->thread_data.mutex) == NVX_OP_SUCCESS);

    /* Keeps the token alive across the callback, which may drop the caller's own reference. */
    nvx_retry_token_acquire(&token->base);
    if (acquired_fn) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
            "id=%p: Vending retry_token %p",
            (void *)token->base.retry_strategy,
            (void *)&token->base);
        /* The initial reference from acquire_token is not dropped here, so it passes to the
           receiver of this callback, also when error_code is set. */
        acquired_fn(token->base.retry_strategy, error_code, &token->base, user_data);
    } else if (retry_ready_fn) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
            "id=%p: Invoking retry_ready for token %p",
            (void *)token->base.retry_strategy,
            (void *)&token->base);
        retry_ready_fn(&token->base, error_code, user_data);
        /* The reference schedule_retry took for this run. */
        nvx_retry_token_release(&token->base);
    }
    nvx_retry_token_release(&token->base);
}

/* The token is built at once but reported later, through the task. If its allocation fails,
   NVX_OP_ERR is returned and on_acquired is not called. The partition and the timeout have no
   effect in this strategy. */
static int s_exponential_retry_acquire_token(
    struct nvx_retry_strategy *retry_strategy,
    const struct nvx_byte_cursor *partition_id,
    nvx_retry_strategy_on_retry_token_acquired_fn *on_acquired,
    void *user_data,
    uint64_t timeout_ms) {
    (void)partition_id;
    (void)timeout_ms;
    struct exponential_backoff_strategy *strategy = retry_strategy->impl;
    struct exponential_backoff_retry_token *token =
        nvx_mem_calloc(retry_strategy->allocator, 1, sizeof(struct exponential_backoff_retry_token));
    if (!token) {
        return NVX_OP_ERR;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
        "id=%p: Initializing retry token %p",
        (void *)retry_strategy,
        (void *)&token->base);
    token->base.allocator = retry_strategy->allocator;
    token->base.retry_strategy = retry_strategy;
    token->base.ref_count = 1;
    token->base.impl = token;
    nvx_retry_strategy_acquire(retry_strategy);
    token->max_retries = strategy->config.max_retries;
    /* Converted to the unit of the loop clock: 500 ms becomes 500,000,000 and 20 s becomes
       20,000,000,000. */
    token->backoff_scale_factor_ns = (uint64_t)strategy->config.backoff_scale_factor_ms * 1000000ull;
    token->maximum_backoff_ns = (uint64_t)strategy->config.max_backoff_secs * 1000000000ull;
    token->jitter_mode = strategy->config.jitter_mode;
    /* Chosen once, so the acquisition and the later retries of this token go to the same loop. */
    token->bound_loop = nvx_event_loop_group_get_next_loop(strategy->config.el_group);
    token->generate_random = strategy->config.generate_random;
    token->generate_random_impl = strategy->config.generate_random_impl;
    token->generate_random_user_data = strategy->config.generate_random_user_data;
    NVX_FATAL_ASSERT(nvx_mutex_init(&token->thread_data.mutex) == NVX_OP_SUCCESS);
    token->thread_data.acquired_fn = on_acquired;
    token->thread_data.user_data = user_data;
    nvx_task_init(&token->retry_task, s_exponential_retry_task, token, "nvx_exponential_backoff_retry_task");
    nvx_event_loop_schedule_task_now(token->bound_loop, &token->retry_task);
    return NVX_OP_SUCCESS;
}

/* Either returns success and leaves retry_ready to the task, or raises an error and does not call
   it. The lock is held from the pending check until the new callback is stored, so two threads
   cannot both pass the check. */
static int s_exponential_retry_schedule_retry(
    struct nvx_retry_token *token,
    enum nvx_retry_error_type error_type,
    nvx_retry_strategy_on_retry_ready_fn *retry_ready,
    void *user_data) {
    struct exponential_backoff_retry_token *backoff_token = token->impl;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
        "id=%p: Attempting retry on token %p with error type %d",
        (void *)token->retry_strategy,
        (void *)token,
        (int)error_type);

    NVX_FATAL_ASSERT(nvx_mutex_lock(&backoff_token->thread_data.mutex) == NVX_OP_SUCCESS);
    /*
     * A pending callback means the task is already queued. That is refused before anything changes,
     * whatever user data the pending callback carries, so the token stays as it was and no task is
     * queued twice.
     */
    if (backoff_token->thread_data.retry_ready_fn || backoff_token->thread_data.acquired_fn) {
        NVX_FATAL_ASSERT(nvx_mutex_unlock(&backoff_token->thread_data.mutex) == NVX_OP_SUCCESS);
        NVX_LOGF_ERROR(
            NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
            "id=%p: retry token %p is already scheduled.",
            (void *)token->retry_strategy,
            (void *)token);
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }

    /* A client error skips the limit and the backoff. The time stays 0, already past, so the task
       is due at once and no retry is used up. */
    uint64_t schedule_at = 0;
    if (error_type != NVX_RETRY_ERROR_TYPE_CLIENT_ERROR) {
        uint64_t retry_count = __atomic_load_n(&backoff_token->current_retry_count, __ATOMIC_SEQ_CST);
        /* The count is of retries already scheduled with a backoff. With a maximum of 5, calls at
           counts 0 to 4 go through and the one at count 5 fails. */
        if (retry_count >= backoff_token->max_retries) {
            NVX_FATAL_ASSERT(nvx_mutex_unlock(&backoff_token->thread_data.mutex) == NVX_OP_SUCCESS);
            NVX_LOGF_WARN(
                NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                "id=%p: token %p has exhausted allowed retries. Retry count %zu max retries %zu",
                (void *)token->retry_strategy,
                (void *)token,
                (size_t)retry_count,
                backoff_token->max_retries);
            return nvx_raise_error(NVX_IO_MAX_RETRIES_EXCEEDED);
        }
        /* A configured random generator may run inside this call with the token's mutex held, so
           it must not schedule a retry on the same token. */
        uint64_t backoff = s_backoff_compute_table[backoff_token->jitter_mode](backoff_token, retry_count);
        uint64_t now = 0;
        nvx_event_loop_current_clock_time(backoff_token->bound_loop, &now);
        backoff_token->last_backoff = backoff;
        __atomic_fetch_add(&backoff_token->current_retry_count, 1, __ATOMIC_SEQ_CST);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
            "id=%p: Computed backoff value of %lluns on token %p",
            (void *)token->retry_strategy,
            (unsigned long long)backoff,
            (void *)token);
        /* The task time is absolute. A sum past UINT64_MAX is held there, since wrapping would
           make the task due far too early. */
        schedule_at = now > UINT64_MAX - backoff ? UINT64_MAX : now + backoff;
    }

    backoff_token->thread_data.retry_ready_fn = retry_ready;
    backoff_token->thread_data.user_data = user_data;
    /* This reference belongs to the queued task. It is taken before scheduling because the task
       may run on the loop's thread before this function returns. */
    nvx_retry_token_acquire(token);
    nvx_task_init(
        &backoff_token->retry_task, s_exponential_retry_task, backoff_token, "nvx_exponential_backoff_retry_task");
    NVX_FATAL_ASSERT(nvx_mutex_unlock(&backoff_token->thread_data.mutex) == NVX_OP_SUCCESS);
    nvx_event_loop_schedule_task_future(backoff_token->bound_loop, &backoff_token->retry_task, schedule_at);
    return NVX_OP_SUCCESS;
}

/* Success leaves the token unchanged: the retry count is not reset, so retries add up over the
   token's lifetime. */
static int s_exponential_backoff_record_success(struct nvx_retry_token *token) {
    (void)token;
    return NVX_OP_SUCCESS;
}

/* Releasing the strategy may destroy it, so the steps after it use the token's own allocator
   pointer. */
static void s_exponential_backoff_release_token(struct nvx_retry_token *token) {
    struct exponential_backoff_retry_token *backoff_token = token->impl;
    nvx_retry_strategy_release(token->retry_strategy);
    nvx_mutex_clean_up(&backoff_token->thread_data.mutex);
    nvx_mem_release(token->allocator, backoff_token);
}

static void s_exponential_retry_destroy(struct nvx_retry_strategy *retry_strategy) {
    struct exponential_backoff_strategy *strategy = retry_strategy->impl;
    struct nvx_event_loop_group *group = strategy->config.el_group;
    /* Copied out, like the group, because the struct holding them is freed next. The group
       reference is dropped after the shutdown callback has run. */
    struct nvx_shutdown_callback_options shutdown_options = strategy->shutdown_options;
    nvx_mem_release(retry_strategy->allocator, strategy);
    if (shutdown_options.shutdown_callback_fn) {
        shutdown_options.shutdown_callback_fn(shutdown_options.shutdown_callback_user_data);
    }
    nvx_event_loop_group_release(group);
}

static struct nvx_retry_strategy_vtable s_exponential_retry_vtable = {
    .destroy = s_exponential_retry_destroy,
    .acquire_token = s_exponential_retry_acquire_token,
    .schedule_retry = s_exponential_retry_schedule_retry,
    .record_success = s_exponential_backoff_record_success,
    .release_token = s_exponential_backoff_release_token,
};

/* Returns NULL for an invalid config or a failed allocation. A zero for maximum retries, scale
   factor or maximum backoff selects 5, 500 ms or 20 s, so a zero limit does not turn retries off. */
struct nvx_retry_strategy *nvx_retry_strategy_new_exponential_backoff(
    struct nvx_allocator *allocator,
    const struct nvx_exponential_backoff_retry_options *config) {
    NVX_FATAL_PRECONDITION(config != NULL);
    /* The unsigned cast turns a negative mode into a large value, so one comparison bounds both
       ends of the table index. */
    if (config->el_group == NULL || (unsigned)config->jitter_mode > NVX_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct exponential_backoff_strategy *strategy =
        nvx_mem_calloc(allocator, 1, sizeof(struct exponential_backoff_strategy));
    if (!strategy) {
        return NULL;
    }
    /* Logs the settings as passed in, before defaults are filled, so a value left at 0 appears as
       0. */
    NVX_LOGF_INFO(
        NVX_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
        "id=%p: Initializing exponential backoff retry strategy with scale factor: %u jitter mode: %d and max retries "
        "%zu",
        (void *)&strategy->base,
        config->backoff_scale_factor_ms,
        (int)config->jitter_mode,
        config->max_retries);
    strategy->base.allocator = allocator;
    strategy->base.impl = strategy;
    strategy->base.vtable = &s_exponential_retry_vtable;
    strategy->base.ref_count = 1;
    strategy->config = *config;
    /* The caller's pointer is not kept. The options it points to are copied by value below, so
       they need not outlive this call. */
    strategy->config.shutdown_options = NULL;
    strategy->config.el_group = nvx_event_loop_group_acquire(config->el_group);
    if (strategy->config.generate_random == NULL && strategy->config.generate_random_impl == NULL) {
        strategy->config.generate_random_impl = s_default_gen_rand;
    }
    if (strategy->config.max_retries == 0) {
        strategy->config.max_retries = 5;
    }
    if (strategy->config.backoff_scale_factor_ms == 0) {
        strategy->config.backoff_scale_factor_ms = 500;
    }
    if (strategy->config.max_backoff_secs == 0) {
        strategy->config.max_backoff_secs = 20;
    }
    if (config->shutdown_options) {
        strategy->shutdown_options = *config->shutdown_options;
    }
    return &strategy->base;
}
