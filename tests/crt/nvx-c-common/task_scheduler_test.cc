/*
 * Drives the task scheduler with times passed in by the test instead of a real clock, and checks
 * which tasks ran, in what order and with what status. A test ties its tasks to one recorder
 * through Init, schedules or cancels them, moves time forward with run_all and compares the
 * recorded runs. The shared callback can also schedule another task, which is how scheduling from
 * inside a run or a cancellation is reached. Tasks, recorder and scheduler all live on the test's
 * stack, so no task may still be pending when the test returns.
 */
#include "test_support.h"

#include <nvx/common/priority_queue.h>
#include <nvx/common/task_scheduler.h>

using namespace nvx_test;

namespace {

struct Recorder {
    std::vector<std::pair<std::string, nvx_task_status>> runs;
};

// Init hands the object's own address to the task as callback argument, so it must not be copied
// or moved between Init and its last callback.
struct NamedTask {
    nvx_task task;
    std::string name;
    Recorder *recorder;
    /* Optional follow-up the task schedules when it runs. */
    nvx_task_scheduler *scheduler = nullptr;
    nvx_task *schedule_now_on_run = nullptr;
};

// Reached for normal runs and for cancellations alike. The run is recorded before the follow-up is
// scheduled, so the order in the recorder is the order of the callbacks.
void s_record(nvx_task *task, void *arg, nvx_task_status status) {
    (void)task;
    auto *named = static_cast<NamedTask *>(arg);
    named->recorder->runs.emplace_back(named->name, status);
    // The status is not looked at, so a cancelled task schedules its follow-up too; the clean-up
    // test depends on this.
    if (named->schedule_now_on_run) {
        nvx_task_scheduler_schedule_now(named->scheduler, named->schedule_now_on_run);
    }
}

void Init(NamedTask *t, const std::string &name, Recorder *recorder) {
    t->name = name;
    t->recorder = recorder;
    nvx_task_init(&t->task, s_record, t, name.c_str());
}

// Drops the statuses, for tests that compare only the order of the runs.
std::vector<std::string> Names(const Recorder &r) {
    std::vector<std::string> names;
    for (auto &[name, status] : r.runs) {
        names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(TaskScheduler, DueTimesAndOrdering) {
    nvx_task_scheduler scheduler;
    ASSERT_EQ(nvx_task_scheduler_init(&scheduler, nvx_default_allocator()), NVX_OP_SUCCESS);
    Recorder recorder;
    NamedTask at500, now, at0;
    Init(&at500, "at500", &recorder);
    Init(&now, "now", &recorder);
    Init(&at0, "at0", &recorder);
    nvx_task_scheduler_schedule_future(&scheduler, &at500.task, 500);
    uint64_t next = 0;
    ASSERT_TRUE(nvx_task_scheduler_has_tasks(&scheduler, &next));
    EXPECT_EQ(next, 500u);
    // One unit before the due time of 500, so nothing may run yet.
    nvx_task_scheduler_run_all(&scheduler, 499);
    EXPECT_TRUE(recorder.runs.empty());

    // The timed task goes in first and is due at 0, yet "now" must run before it: a pass takes the
    // schedule-now tasks ahead of the timed ones.
    nvx_task_scheduler_schedule_future(&scheduler, &at0.task, 0);
    nvx_task_scheduler_schedule_now(&scheduler, &now.task);
    nvx_task_scheduler_has_tasks(&scheduler, &next);
    EXPECT_EQ(next, 0u);
    nvx_task_scheduler_run_all(&scheduler, 499);
    EXPECT_EQ(Names(recorder), (std::vector<std::string>{"now", "at0"}));
    // A due time equal to the current time counts as due: 500 runs at 500, although it did not at
    // 499.
    nvx_task_scheduler_run_all(&scheduler, 500);
    EXPECT_EQ(Names(recorder), (std::vector<std::string>{"now", "at0", "at500"}));
    EXPECT_FALSE(at500.task.scheduled);
    EXPECT_FALSE(nvx_task_scheduler_has_tasks(&scheduler, &next));
    nvx_task_scheduler_clean_up(&scheduler);
}

TEST(TaskScheduler, TasksScheduledWhileRunningWaitForTheNextPass) {
    nvx_task_scheduler scheduler;
    nvx_task_scheduler_init(&scheduler, nvx_default_allocator());
    Recorder recorder;
    NamedTask first, follow_up;
    Init(&first, "first", &recorder);
    Init(&follow_up, "follow-up", &recorder);
    first.scheduler = &scheduler;
    first.schedule_now_on_run = &follow_up.task;
    nvx_task_scheduler_schedule_now(&scheduler, &first.task);
    nvx_task_scheduler_run_all(&scheduler, 0);
    EXPECT_EQ(Names(recorder), (std::vector<std::string>{"first"}));
    // Starts at 99 so that the 0 expected below can only come from the call itself.
    uint64_t next = 99;
    EXPECT_TRUE(nvx_task_scheduler_has_tasks(&scheduler, &next));
    EXPECT_EQ(next, 0u);
    // The time is still 0: the follow-up needed a new pass, not a later time.
    nvx_task_scheduler_run_all(&scheduler, 0);
    EXPECT_EQ(Names(recorder), (std::vector<std::string>{"first", "follow-up"}));
    nvx_task_scheduler_clean_up(&scheduler);
}

TEST(TaskScheduler, CancellationAndCleanUp) {
    nvx_task_scheduler scheduler;
    nvx_task_scheduler_init(&scheduler, nvx_default_allocator());
    Recorder recorder;
    NamedTask now, timed, pending, spawned;
    Init(&now, "now", &recorder);
    Init(&timed, "timed", &recorder);
    Init(&pending, "pending", &recorder);
    Init(&spawned, "spawned", &recorder);
    nvx_task_scheduler_schedule_now(&scheduler, &now.task);
    nvx_task_scheduler_schedule_future(&scheduler, &timed.task, 100);
    // Cancelling calls the task's callback during the call, so both runs are on record before
    // run_all is called.
    nvx_task_scheduler_cancel_task(&scheduler, &now.task);
    nvx_task_scheduler_cancel_task(&scheduler, &timed.task);
    ASSERT_EQ(recorder.runs.size(), 2u);
    EXPECT_EQ(recorder.runs[0].second, NVX_TASK_STATUS_CANCELED);
    EXPECT_EQ(recorder.runs[1].second, NVX_TASK_STATUS_CANCELED);
    // Far beyond the due time of 100: a cancelled task that had stayed in the scheduler would run
    // here and make a third record.
    nvx_task_scheduler_run_all(&scheduler, UINT64_MAX - 1);
    EXPECT_EQ(recorder.runs.size(), 2u);

    /* Clean-up cancels what is left, including what those cancellations schedule. */
    pending.scheduler = &scheduler;
    pending.schedule_now_on_run = &spawned.task;
    // No pass follows, so only clean-up can end this task. Its callback then schedules "spawned"
    // in the middle of the clean-up, which has to cancel that one as well, giving records 2 and 3.
    nvx_task_scheduler_schedule_future(&scheduler, &pending.task, 1000);
    nvx_task_scheduler_clean_up(&scheduler);
    ASSERT_EQ(recorder.runs.size(), 4u);
    EXPECT_EQ(recorder.runs[2], std::make_pair(std::string("pending"), NVX_TASK_STATUS_CANCELED));
    EXPECT_EQ(recorder.runs[3], std::make_pair(std::string("spawned"), NVX_TASK_STATUS_CANCELED));
    EXPECT_STREQ(nvx_task_status_to_c_str(NVX_TASK_STATUS_CANCELED), "<Canceled>");
    EXPECT_STREQ(nvx_task_status_to_c_str(static_cast<nvx_task_status>(9)), "<Unknown>");
}

TEST(TaskScheduler, TimedListTakesTasksWhenTheQueueCannotGrow) {
    /* A static queue stands in for a queue that cannot grow. */
    nvx_task_scheduler scheduler;
    nvx_task_scheduler_init(&scheduler, nvx_default_allocator());
    // The queue made by init is released before its place is taken by the one-slot static queue.
    nvx_priority_queue_clean_up(&scheduler.timed_queue);
    nvx_task *storage[1];
    nvx_priority_queue_init_static(&scheduler.timed_queue, storage, 1, sizeof(nvx_task *),
                                   [](const void *a, const void *b) -> int {
                                       // The queue holds task pointers, so the comparison receives
                                       // pointers to pointers and needs one more dereference to
                                       // reach the timestamps.
                                       return (*static_cast<nvx_task *const *>(a))->timestamp >
                                              (*static_cast<nvx_task *const *>(b))->timestamp;
                                   });
    Recorder recorder;
    NamedTask queued, list_a, list_b;
    Init(&queued, "queued", &recorder);
    Init(&list_a, "list-a", &recorder);
    Init(&list_b, "list-b", &recorder);
    /* The static queue cannot hold back-pointers, so every timed task ends in the sorted list. */
    nvx_task_scheduler_schedule_future(&scheduler, &list_a.task, 50);
    // Same due time as list-a: equal times must keep the order of scheduling. The task due at 10
    // is scheduled last but has to be sorted ahead of both.
    nvx_task_scheduler_schedule_future(&scheduler, &list_b.task, 50);
    nvx_task_scheduler_schedule_future(&scheduler, &queued.task, 10);
    uint64_t next = 0;
    ASSERT_TRUE(nvx_task_scheduler_has_tasks(&scheduler, &next));
    EXPECT_EQ(next, 10u);
    nvx_task_scheduler_run_all(&scheduler, 60);
    EXPECT_EQ(Names(recorder), (std::vector<std::string>{"queued", "list-a", "list-b"}));
    nvx_task_scheduler_clean_up(&scheduler);
}
