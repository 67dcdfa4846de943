#ifndef NVX_COMMON_THREAD_H
#define NVX_COMMON_THREAD_H

#include <nvx/common/byte_buf.h>

#include <pthread.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

enum nvx_thread_detach_state {
    NVX_THREAD_NOT_CREATED = 1,
    NVX_THREAD_JOINABLE,
    NVX_THREAD_JOIN_COMPLETED,
    NVX_THREAD_MANAGED,
};

enum nvx_thread_join_strategy {
    NVX_TJS_MANUAL = 0,
    NVX_TJS_MANAGED,
};

struct nvx_thread_options {
    /* 0: at least 1 MiB; 1-8192: platform default; above: as given. */
    size_t stack_size;
    /* Never pins on this platform; a failed launch with a CPU id is retried without it. */
    int32_t cpu_id;
    enum nvx_thread_join_strategy join_strategy;
    /* Empty: no name. At most 15 bytes are kept by the platform. */
    struct nvx_byte_cursor name;
};

typedef pthread_t nvx_thread_id_t;

struct nvx_thread {
    struct nvx_allocator *allocator;
    enum nvx_thread_detach_state detach_state;
    nvx_thread_id_t thread_id;
};

/* A run-once flag. */
typedef struct {
    pthread_once_t ptr;
} nvx_thread_once;
#define NVX_THREAD_ONCE_STATIC_INIT {PTHREAD_ONCE_INIT}

typedef void(nvx_thread_atexit_fn)(void *user_data);

NVX_COMMON_API const struct nvx_thread_options *nvx_default_thread_options(void);
NVX_COMMON_API void nvx_set_default_thread_options(const struct nvx_thread_options *options);

NVX_COMMON_API int nvx_thread_init(struct nvx_thread *thread, struct nvx_allocator *allocator);
NVX_COMMON_API int nvx_thread_launch(
    struct nvx_thread *thread,
    void (*func)(void *arg),
    void *arg,
    const struct nvx_thread_options *options);
NVX_COMMON_API nvx_thread_id_t nvx_thread_get_id(struct nvx_thread *thread);
NVX_COMMON_API enum nvx_thread_detach_state nvx_thread_get_detach_state(struct nvx_thread *thread);
NVX_COMMON_API int nvx_thread_join(struct nvx_thread *thread);
NVX_COMMON_API void nvx_thread_clean_up(struct nvx_thread *thread);

NVX_COMMON_API nvx_thread_id_t nvx_thread_current_thread_id(void);
NVX_COMMON_API bool nvx_thread_thread_id_equal(nvx_thread_id_t t1, nvx_thread_id_t t2);
NVX_COMMON_API int nvx_thread_current_sleep(uint64_t nanos);
NVX_COMMON_API int nvx_thread_current_at_exit(nvx_thread_atexit_fn *callback, void *user_data);
NVX_COMMON_API int nvx_thread_current_name(struct nvx_allocator *allocator, struct nvx_string **out_name);
NVX_COMMON_API int nvx_thread_name(
    struct nvx_allocator *allocator,
    nvx_thread_id_t thread_id,
    struct nvx_string **out_name);

/* Runs call_once(user_data) exactly once per flag across all threads. */
NVX_COMMON_API void nvx_thread_call_once(nvx_thread_once *flag, void (*call_once)(void *), void *user_data);

/* Managed threads: nobody joins them directly; join-all waits for all of them. */
NVX_COMMON_API void nvx_thread_increment_unjoined_count(void);
NVX_COMMON_API void nvx_thread_decrement_unjoined_count(void);
NVX_COMMON_API size_t nvx_thread_get_managed_thread_count(void);
/* 0 means wait without limit. */
NVX_COMMON_API void nvx_thread_set_managed_join_timeout_ns(uint64_t timeout_in_ns);
NVX_COMMON_API int nvx_thread_join_all_managed(void);
/*
 * Work every join-all runs when it starts and whenever it is asked to while it waits (null: none). A library
 * whose shut-downs can be parked until a thread outside the threads being joined runs them sets it, and asks
 * for it each time it parks one.
 */
typedef void(nvx_thread_join_all_work_fn)(void);
NVX_COMMON_API void nvx_thread_set_join_all_work(nvx_thread_join_all_work_fn *work);
NVX_COMMON_API void nvx_thread_request_join_all_work(void);
NVX_COMMON_API void nvx_thread_initialize_thread_management(void);

NVX_EXTERN_C_END

#endif
