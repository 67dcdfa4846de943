/*
 * Forwards retry work to whichever strategy supplies the vtable, and keeps the reference counts of
 * strategies and tokens. A token reaches its strategy through its retry_strategy pointer, so that
 * strategy must stay alive while the token is in use. The release that drops the last reference
 * runs the vtable's destroy or release_token.
 */
#include <nvx/io/retry_strategy.h>

#include <nvx/common/assert.h>

/* Strategies and tokens count references the same way: one body for both. */
static void s_acquire_reference(size_t *ref_count) {
    /* Relaxed order is enough, since the caller already holds a reference that keeps the object
       alive. */
    __atomic_fetch_add(ref_count, 1, __ATOMIC_RELAXED);
}

static bool s_release_reference(size_t *ref_count) {
    /* This yields the count before the subtraction: 2 leaves one holder, 1 means this was the
       last, and 0 is one release too many and stops the program. Acquire-release order makes the
       other holders' writes visible before the object is destroyed. */
    size_t previous = __atomic_fetch_sub(ref_count, 1, __ATOMIC_ACQ_REL);
    NVX_FATAL_ASSERT(previous != 0);
    return previous == 1;
}

void nvx_retry_strategy_acquire(struct nvx_retry_strategy *retry_strategy) {
    s_acquire_reference(&retry_strategy->ref_count);
}

void nvx_retry_strategy_release(struct nvx_retry_strategy *retry_strategy) {
    if (retry_strategy && s_release_reference(&retry_strategy->ref_count)) {
        retry_strategy->vtable->destroy(retry_strategy);
    }
}

int nvx_retry_strategy_acquire_retry_token(
    struct nvx_retry_strategy *retry_strategy,
    const struct nvx_byte_cursor *partition_id,
    nvx_retry_strategy_on_retry_token_acquired_fn *on_acquired,
    void *user_data,
    uint64_t timeout_ms) {
    NVX_FATAL_PRECONDITION(retry_strategy && on_acquired);
    return retry_strategy->vtable->acquire_token(retry_strategy, partition_id, on_acquired, user_data, timeout_ms);
}

int nvx_retry_strategy_schedule_retry(
    struct nvx_retry_token *token,
    enum nvx_retry_error_type error_type,
    nvx_retry_strategy_on_retry_ready_fn *retry_ready,
    void *user_data) {
    NVX_FATAL_PRECONDITION(token && retry_ready);
    return token->retry_strategy->vtable->schedule_retry(token, error_type, retry_ready, user_data);
}

int nvx_retry_token_record_success(struct nvx_retry_token *token) {
    NVX_FATAL_PRECONDITION(token);
    return token->retry_strategy->vtable->record_success(token);
}

void nvx_retry_token_acquire(struct nvx_retry_token *token) {
    s_acquire_reference(&token->ref_count);
}

void nvx_retry_token_release(struct nvx_retry_token *token) {
    if (token && s_release_reference(&token->ref_count)) {
        token->retry_strategy->vtable->release_token(token);
    }
}
