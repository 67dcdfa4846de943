// Cross-thread task throughput: tasks handed from one thread to a kqueue loop, against the same
// number of tasks handed to a worker thread through a mutex-and-condition-variable queue.
// Target: the loop at least half the queue's rate. Compare items per second of the pair.

#include <benchmark/benchmark.h>

#include <nvx/common/clock.h>
#include <nvx/io/event_loop.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "batch_counter.h"

namespace {

void BM_LoopCrossThreadTasks(benchmark::State &state) {
    nvx_io_library_init(nvx_default_allocator());
    nvx_event_loop *loop = nvx_event_loop_new_default(nvx_default_allocator(), nvx_high_res_clock_get_ticks);
    nvx_event_loop_run(loop);
    Counter counter;
    std::vector<nvx_task> tasks(kBatch);
    for (auto &task : tasks) {
        nvx_task_init(
            &task, [](nvx_task *, void *arg, nvx_task_status) { static_cast<Counter *>(arg)->Add(); }, &counter, "bench");
    }
    for (auto _ : state) {
        for (auto &task : tasks) {
            nvx_event_loop_schedule_task_now(loop, &task);
        }
        counter.WaitAll();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    nvx_event_loop_destroy(loop);
}

/* The baseline: one worker thread draining a locked queue. */
void BM_MutexConditionQueue(benchmark::State &state) {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<Counter *> queue;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            cv.wait(guard, [&] { return stop || !queue.empty(); });
            if (queue.empty() && stop) {
                return;
            }
            Counter *c = queue.front();
            queue.pop_front();
            guard.unlock();
            c->Add();
            guard.lock();
        }
    });
    Counter counter;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.push_back(&counter);
            }
            cv.notify_one();
        }
        counter.WaitAll();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    cv.notify_one();
    worker.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

BENCHMARK(BM_LoopCrossThreadTasks)->UseRealTime();
BENCHMARK(BM_MutexConditionQueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
