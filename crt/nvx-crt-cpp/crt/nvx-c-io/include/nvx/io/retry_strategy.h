#ifndef NVX_IO_RETRY_STRATEGY_H
#define NVX_IO_RETRY_STRATEGY_H

#include <nvx/io/event_loop.h>

NVX_EXTERN_C_BEGIN

struct nvx_retry_strategy;
struct nvx_retry_token;

typedef void(nvx_retry_strategy_on_retry_token_acquired_fn)(
    struct nvx_retry_strategy *retry_strategy,
    int error_code,
    struct nvx_retry_token *token,
    void *user_data);
typedef void(nvx_retry_strategy_on_retry_ready_fn)(struct nvx_retry_token *token, int error_code, void *user_data);
typedef uint64_t(nvx_generate_random_fn)(void *user_data);

enum nvx_retry_error_type {
    NVX_RETRY_ERROR_TYPE_TRANSIENT = 0,
    NVX_RETRY_ERROR_TYPE_THROTTLING = 1,
    NVX_RETRY_ERROR_TYPE_SERVER_ERROR = 2,
    NVX_RETRY_ERROR_TYPE_CLIENT_ERROR = 3,
};

struct nvx_retry_strategy_vtable {
    void (*destroy)(struct nvx_retry_strategy *retry_strategy);
    int (*acquire_token)(
        struct nvx_retry_strategy *retry_strategy,
        const struct nvx_byte_cursor *partition_id,
        nvx_retry_strategy_on_retry_token_acquired_fn *on_acquired,
        void *user_data,
        uint64_t timeout_ms);
    int (*schedule_retry)(
        struct nvx_retry_token *token,
        enum nvx_retry_error_type error_type,
        nvx_retry_strategy_on_retry_ready_fn *retry_ready,
        void *user_data);
    int (*record_success)(struct nvx_retry_token *token);
    void (*release_token)(struct nvx_retry_token *token);
};

struct nvx_retry_strategy {
    struct nvx_allocator *allocator;
    struct nvx_retry_strategy_vtable *vtable;
    size_t ref_count; /* atomic */
    void *impl;
};

struct nvx_retry_token {
    struct nvx_allocator *allocator;
    struct nvx_retry_strategy *retry_strategy;
    size_t ref_count; /* atomic */
    void *impl;
};

enum nvx_exponential_backoff_jitter_mode {
    NVX_EXPONENTIAL_BACKOFF_JITTER_DEFAULT = 0,
    NVX_EXPONENTIAL_BACKOFF_JITTER_NONE = 1,
    NVX_EXPONENTIAL_BACKOFF_JITTER_FULL = 2,
    NVX_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED = 3,
};

struct nvx_exponential_backoff_retry_options {
    struct nvx_event_loop_group *el_group;
    size_t max_retries;                /* 0: 5 */
    uint32_t backoff_scale_factor_ms;  /* 0: 500 */
    uint32_t max_backoff_secs;         /* 0: 20 */
    enum nvx_exponential_backoff_jitter_mode jitter_mode;
    uint64_t (*generate_random)(void); /* used when generate_random_impl is not set */
    nvx_generate_random_fn *generate_random_impl;
    void *generate_random_user_data;
    const struct nvx_shutdown_callback_options *shutdown_options;
};

struct nvx_standard_retry_options {
    struct nvx_exponential_backoff_retry_options backoff_retry_options; /* max_retries 0: 3 */
    size_t initial_bucket_capacity;                                     /* 0: 500 */
};

NVX_COMMON_API void nvx_retry_strategy_acquire(struct nvx_retry_strategy *retry_strategy);
NVX_COMMON_API void nvx_retry_strategy_release(struct nvx_retry_strategy *retry_strategy);
/* on_acquired always runs later, on an event loop. The partition id may be null. */
NVX_COMMON_API int nvx_retry_strategy_acquire_retry_token(
    struct nvx_retry_strategy *retry_strategy,
    const struct nvx_byte_cursor *partition_id,
    nvx_retry_strategy_on_retry_token_acquired_fn *on_acquired,
    void *user_data,
    uint64_t timeout_ms);
NVX_COMMON_API int nvx_retry_strategy_schedule_retry(
    struct nvx_retry_token *token,
    enum nvx_retry_error_type error_type,
    nvx_retry_strategy_on_retry_ready_fn *retry_ready,
    void *user_data);
NVX_COMMON_API int nvx_retry_token_record_success(struct nvx_retry_token *token);
NVX_COMMON_API void nvx_retry_token_acquire(struct nvx_retry_token *token);
NVX_COMMON_API void nvx_retry_token_release(struct nvx_retry_token *token);

NVX_COMMON_API struct nvx_retry_strategy *nvx_retry_strategy_new_exponential_backoff(
    struct nvx_allocator *allocator,
    const struct nvx_exponential_backoff_retry_options *config);
NVX_COMMON_API struct nvx_retry_strategy *nvx_retry_strategy_new_standard(
    struct nvx_allocator *allocator,
    const struct nvx_standard_retry_options *config);

NVX_EXTERN_C_END

#endif
