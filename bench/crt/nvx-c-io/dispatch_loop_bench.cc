// Task rate of the dispatch-queue loop beside the kqueue loop: batches of tasks handed over from one
// thread, each batch waited for. Reported, no target: compare items per second of the pair.

#include <benchmark/benchmark.h>

#include <nvx/common/clock.h>
#include <nvx/io/event_loop.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "batch_counter.h"

namespace {

void RunBatches(benchmark::State &state, nvx_event_loop_type type) {
    nvx_io_library_init(nvx_default_allocator());
    nvx_event_loop_options options{};
    options.clock = nvx_high_res_clock_get_ticks;
    options.type = type;
    nvx_event_loop *loop = nvx_event_loop_new(nvx_default_allocator(), &options);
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

void BM_KqueueLoopTasks(benchmark::State &state) {
    RunBatches(state, NVX_EVENT_LOOP_KQUEUE);
}

void BM_DispatchLoopTasks(benchmark::State &state) {
    RunBatches(state, NVX_EVENT_LOOP_DISPATCH_QUEUE);
}

}  // namespace

BENCHMARK(BM_KqueueLoopTasks)->UseRealTime();
BENCHMARK(BM_DispatchLoopTasks)->UseRealTime();

BENCHMARK_MAIN();
