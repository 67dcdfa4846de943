#ifndef NVX_COMMON_TASK_SCHEDULER_H
#define NVX_COMMON_TASK_SCHEDULER_H

#include <nvx/common/linked_list.h>
#include <nvx/common/priority_queue.h>

NVX_EXTERN_C_BEGIN

struct nvx_task;

enum nvx_task_status {
    NVX_TASK_STATUS_RUN_READY = 0,
    NVX_TASK_STATUS_CANCELED = 1,
};

typedef void(nvx_task_fn)(struct nvx_task *task, void *arg, enum nvx_task_status);

/* Owned by the caller; the scheduler links it in place, so it must stay put until its function has run. */
struct nvx_task {
    nvx_task_fn *fn;
    void *arg;
    uint64_t timestamp;
    struct nvx_linked_list_node node;
    struct nvx_priority_queue_node priority_queue_node;
    const char *type_tag;
    bool scheduled;
};

/* Single-threaded: every call runs on the owning event loop's thread. */
struct nvx_task_scheduler {
    struct nvx_allocator *alloc;
    struct nvx_priority_queue timed_queue;
    struct nvx_linked_list timed_list;
    struct nvx_linked_list asap_list;
};

NVX_COMMON_API void nvx_task_init(struct nvx_task *task, nvx_task_fn *fn, void *arg, const char *type_tag);
NVX_COMMON_API void nvx_task_run(struct nvx_task *task, enum nvx_task_status status);
NVX_COMMON_API const char *nvx_task_status_to_c_str(enum nvx_task_status status);

NVX_COMMON_API int nvx_task_scheduler_init(struct nvx_task_scheduler *scheduler, struct nvx_allocator *alloc);
NVX_COMMON_API void nvx_task_scheduler_clean_up(struct nvx_task_scheduler *scheduler);
NVX_COMMON_API bool nvx_task_scheduler_is_valid(const struct nvx_task_scheduler *scheduler);
NVX_COMMON_API bool nvx_task_scheduler_has_tasks(const struct nvx_task_scheduler *scheduler, uint64_t *next_task_time);
NVX_COMMON_API void nvx_task_scheduler_schedule_now(struct nvx_task_scheduler *scheduler, struct nvx_task *task);
NVX_COMMON_API void nvx_task_scheduler_schedule_future(
    struct nvx_task_scheduler *scheduler,
    struct nvx_task *task,
    uint64_t time_to_run);
NVX_COMMON_API void nvx_task_scheduler_cancel_task(struct nvx_task_scheduler *scheduler, struct nvx_task *task);
NVX_COMMON_API void nvx_task_scheduler_run_all(struct nvx_task_scheduler *scheduler, uint64_t current_time);

NVX_EXTERN_C_END

#endif
