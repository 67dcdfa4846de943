/*
 * Runs caller-owned tasks at or after a given time, on the thread that calls it. Tasks for
 * immediate execution wait in asap_list; timed ones go to a priority queue ordered by timestamp,
 * or to the sorted timed_list when the queue refuses them. A run first gathers the due tasks from
 * all three into a local list in time order and then calls them, so callbacks can schedule or
 * cancel tasks meanwhile. Tasks are linked in by pointer and must stay alive until they have run
 * or been cancelled.
 */
#include <nvx/common/task_scheduler.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>

#include <inttypes.h>
#include <string.h>

static const size_t DEFAULT_QUEUE_SIZE = 7;

/* Zeroing matters to nvx_task_scheduler_cancel_task, which reads node.next and scheduled to find
   where a task is held. The type_tag pointer is kept as it is, so its text must outlive the task. */
void nvx_task_init(struct nvx_task *task, nvx_task_fn *fn, void *arg, const char *type_tag) {
    memset(task, 0, sizeof(*task));
    task->fn = fn;
    task->arg = arg;
    task->type_tag = type_tag;
}

const char *nvx_task_status_to_c_str(enum nvx_task_status status) {
    switch (status) {
        case NVX_TASK_STATUS_RUN_READY:
            return "<Running>";
        case NVX_TASK_STATUS_CANCELED:
            return "<Canceled>";
        default:
            return "<Unknown>";
    }
}

void nvx_task_run(struct nvx_task *task, enum nvx_task_status status) {
    NVX_LOGF_TRACE(
        NVX_LS_COMMON_TASK_SCHEDULER,
        "id=%p: Running %s task with %s status",
        (void *)task,
        task->type_tag,
        nvx_task_status_to_c_str(status));
    /* Cleared before the call so that the callback can schedule the same task again without the
       flag being lost. The task is not touched after fn returns, which lets the callback free it. */
    task->scheduled = false;
    task->fn(task, task->arg, status);
}

/* Queue elements are task pointers, so the arguments are pointers to pointers. Returns 1 or 0,
   never a negative, which is enough for a heap that only tests for a result above 0. Subtracting
   64-bit times could lose the sign in an int. */
static int s_compare_timestamps(const void *a, const void *b) {
    uint64_t a_time = (*(const struct nvx_task *const *)a)->timestamp;
    uint64_t b_time = (*(const struct nvx_task *const *)b)->timestamp;
    return a_time > b_time;
}

int nvx_task_scheduler_init(struct nvx_task_scheduler *scheduler, struct nvx_allocator *alloc) {
    memset(scheduler, 0, sizeof(*scheduler));
    scheduler->alloc = alloc;
    nvx_linked_list_init(&scheduler->timed_list);
    nvx_linked_list_init(&scheduler->asap_list);
    return nvx_priority_queue_init_dynamic(
        &scheduler->timed_queue, alloc, DEFAULT_QUEUE_SIZE, sizeof(struct nvx_task *), s_compare_timestamps);
}

static void s_run_all(struct nvx_task_scheduler *scheduler, uint64_t current_time, enum nvx_task_status status);

/* A callback that schedules a new task each time it is cancelled would keep this from finishing. */
void nvx_task_scheduler_clean_up(struct nvx_task_scheduler *scheduler) {
    if (nvx_task_scheduler_is_valid(scheduler)) {
        /* Cancelled tasks may schedule more tasks: keep cancelling until nothing is left. */
        while (nvx_task_scheduler_has_tasks(scheduler, NULL)) {
            /* UINT64_MAX as the current time makes each timestamp count as due. */
            s_run_all(scheduler, UINT64_MAX, NVX_TASK_STATUS_CANCELED);
        }
    }
    nvx_priority_queue_clean_up(&scheduler->timed_queue);
    memset(scheduler, 0, sizeof(*scheduler));
}

/* Walks from head to tail and checks that each neighbour points back, so the cost grows with the
   number of tasks. */
static bool s_list_is_valid(const struct nvx_linked_list *list) {
    const struct nvx_linked_list_node *node = &list->head;
    while (node != &list->tail) {
        if (!node->next || node->next->prev != node) {
            return false;
        }
        node = node->next;
    }
    return true;
}

bool nvx_task_scheduler_is_valid(const struct nvx_task_scheduler *scheduler) {
    return scheduler && scheduler->alloc && nvx_priority_queue_is_valid(&scheduler->timed_queue) &&
           s_list_is_valid(&scheduler->asap_list) && s_list_is_valid(&scheduler->timed_list);
}

/* Reports 0 when an immediate task waits, the earliest timestamp when only timed ones do, and
   UINT64_MAX when there are none. next_task_time may be NULL. */
bool nvx_task_scheduler_has_tasks(const struct nvx_task_scheduler *scheduler, uint64_t *next_task_time) {
    uint64_t timestamp = UINT64_MAX;
    bool has_tasks = false;
    if (!nvx_linked_list_empty(&scheduler->asap_list)) {
        timestamp = 0;
        has_tasks = true;
    } else {
        /* The earliest timed task may be in either store: with 50 at the list front and 30 on top
           of the queue, the answer is 30. */
        if (!nvx_linked_list_empty(&scheduler->timed_list)) {
            struct nvx_linked_list_node *node = nvx_linked_list_front(&scheduler->timed_list);
            timestamp = NVX_CONTAINER_OF(node, struct nvx_task, node)->timestamp;
            has_tasks = true;
        }
        struct nvx_task **top = NULL;
        /* An empty queue raises an error, which is normal here, so the caller's last error is put
           back. */
        int saved_error = nvx_last_error();
        if (nvx_priority_queue_top(&scheduler->timed_queue, (void **)&top) == NVX_OP_SUCCESS) {
            if ((*top)->timestamp < timestamp) {
                timestamp = (*top)->timestamp;
            }
            has_tasks = true;
        } else {
            nvx_restore_error(saved_error);
        }
    }
    if (next_task_time) {
        *next_task_time = timestamp;
    }
    return has_tasks;
}

/* The task must not be scheduled already: resetting its links would corrupt the list that holds
   it. Tasks run in the order they were added. */
void nvx_task_scheduler_schedule_now(struct nvx_task_scheduler *scheduler, struct nvx_task *task) {
    NVX_LOGF_TRACE(
        NVX_LS_COMMON_TASK_SCHEDULER,
        "id=%p: Scheduling %s task for immediate execution",
        (void *)task,
        task->type_tag);
    nvx_priority_queue_node_init(&task->priority_queue_node);
    nvx_linked_list_node_reset(&task->node);
    task->timestamp = 0;
    nvx_linked_list_push_back(&scheduler->asap_list, &task->node);
    task->scheduled = true;
}

void nvx_task_scheduler_schedule_future(
    struct nvx_task_scheduler *scheduler,
    struct nvx_task *task,
    uint64_t time_to_run) {
    NVX_LOGF_TRACE(
        NVX_LS_COMMON_TASK_SCHEDULER,
        "id=%p: Scheduling %s task for future execution at time %llu",
        (void *)task,
        task->type_tag,
        (unsigned long long)time_to_run);
    task->timestamp = time_to_run;
    /* Done before the push, which writes the real index into this node. */
    nvx_priority_queue_node_init(&task->priority_queue_node);
    /* A task held by the queue must have no list links, as cancelling uses them to tell the two
       stores apart. */
    nvx_linked_list_node_reset(&task->node);
    int saved_error = nvx_last_error();
    /* Passes the address of the local pointer because the queue stores task pointers, not tasks. */
    if (nvx_priority_queue_push_ref(&scheduler->timed_queue, &task, &task->priority_queue_node)) {
        /* The queue cannot grow: keep the task in the sorted list, after tasks of the same time. */
        nvx_restore_error(saved_error);
        struct nvx_linked_list_node *node_i = nvx_linked_list_begin(&scheduler->timed_list);
        while (node_i != nvx_linked_list_end(&scheduler->timed_list)) {
            struct nvx_task *task_i = NVX_CONTAINER_OF(node_i, struct nvx_task, node);
            /* Adding 20 to 10, 20, 30 stops at 30 and inserts before it. If no task is later,
               node_i ends as the list end and the task is appended. */
            if (task_i->timestamp > time_to_run) {
                break;
            }
            node_i = nvx_linked_list_next(node_i);
        }
        nvx_linked_list_insert_before(node_i, &task->node);
    }
    task->scheduled = true;
}

static void s_run_all(struct nvx_task_scheduler *scheduler, uint64_t current_time, enum nvx_task_status status) {
    struct nvx_linked_list running_list;
    nvx_linked_list_init(&running_list);
    /* Empties asap_list up front, so tasks that callbacks schedule wait for the next run and
       cannot extend this one. */
    nvx_linked_list_move_all_back(&running_list, &scheduler->asap_list);

    /* Merges the two timed stores. At time 50, with 10 and 40 in the list and 20 and 60 in the
       queue, the order is 10, 20, 40, and 60 stays queued. On equal times the list goes first. */
    while (!nvx_linked_list_empty(&scheduler->timed_list)) {
        struct nvx_linked_list_node *timed_list_node = nvx_linked_list_front(&scheduler->timed_list);
        struct nvx_task *timed_list_task = NVX_CONTAINER_OF(timed_list_node, struct nvx_task, node);
        if (timed_list_task->timestamp > current_time) {
            break;
        }
        struct nvx_task **timed_queue_task_ptr = NULL;
        if (nvx_priority_queue_top(&scheduler->timed_queue, (void **)&timed_queue_task_ptr) == NVX_OP_SUCCESS) {
            struct nvx_task *timed_queue_task = *timed_queue_task_ptr;
            if (timed_queue_task->timestamp <= current_time &&
                timed_queue_task->timestamp < timed_list_task->timestamp) {
                struct nvx_task *popped = NULL;
                nvx_priority_queue_pop(&scheduler->timed_queue, &popped);
                /* A queued task's list links are unused, so they are free to hold it in
                   running_list. */
                nvx_linked_list_push_back(&running_list, &popped->node);
                continue;
            }
        }
        nvx_linked_list_pop_front(&scheduler->timed_list);
        nvx_linked_list_push_back(&running_list, &timed_list_task->node);
    }

    /* The list has no due task left here, so the remaining due ones come from the queue alone,
       until it is empty or its top is too late. */
    struct nvx_task **timed_queue_task_ptr = NULL;
    while (nvx_priority_queue_top(&scheduler->timed_queue, (void **)&timed_queue_task_ptr) == NVX_OP_SUCCESS) {
        struct nvx_task *next_timed_task = *timed_queue_task_ptr;
        if (next_timed_task->timestamp > current_time) {
            break;
        }
        struct nvx_task *popped = NULL;
        nvx_priority_queue_pop(&scheduler->timed_queue, &popped);
        nvx_linked_list_push_back(&running_list, &popped->node);
    }

    while (!nvx_linked_list_empty(&running_list)) {
        /* Unlinked before it runs, so the callback may put the task into a list again. The list is
           tested afresh each round because a callback may cancel a task still waiting in it. */
        struct nvx_linked_list_node *task_node = nvx_linked_list_pop_front(&running_list);
        struct nvx_task *task = NVX_CONTAINER_OF(task_node, struct nvx_task, node);
        nvx_task_run(task, status);
    }
}

void nvx_task_scheduler_run_all(struct nvx_task_scheduler *scheduler, uint64_t current_time) {
    s_run_all(scheduler, current_time, NVX_TASK_STATUS_RUN_READY);
}

/* Calls the task with the cancelled status at once, even if it was not scheduled. */
void nvx_task_scheduler_cancel_task(struct nvx_task_scheduler *scheduler, struct nvx_task *task) {
    /* Links mean the task is in asap_list, timed_list or the running_list of a run in progress;
       removal works the same for each. A scheduled task without links is in the queue. */
    if (task->node.next) {
        nvx_linked_list_remove(&task->node);
    } else if (task->scheduled) {
        struct nvx_task *removed = NULL;
        nvx_priority_queue_remove(&scheduler->timed_queue, &removed, &task->priority_queue_node);
    }
    nvx_task_run(task, NVX_TASK_STATUS_CANCELED);
}
