#include <platform/dispatch.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

/*
 * One process-wide pool: a list of queues that have work and may run, served by up to kMaxWorkers
 * threads, plus one timer thread that hands delayed functions to their queue when due. A queue is
 * on the ready list at most once and is taken by one worker at a time, which makes it serial. All
 * queue state sits under the pool's one mutex; functions run without it.
 *
 * The pool's threads are detached and live as long as the process: a queue may be released from
 * any thread at any time, and joining at exit would race with static destruction.
 */

namespace {

enum class Kind : int { Queue = 1, Data = 2 };

/* Threads are added only when work waits and none is idle; the cap leaves room for a few functions
 * that block for a while without stalling every other queue. */
constexpr int kMaxWorkers = 16;

struct Work {
    dispatch_function_t function;
    void *context;
};

struct Timed {
    dispatch_queue_t queue;
    Work work;
};

uint64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * NSEC_PER_SEC + (uint64_t)ts.tv_nsec;
}

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "dispatch: %s\n", what);
    std::abort();
}

}  // namespace

struct dispatch_queue_s {
    Kind kind = Kind::Queue;
    std::atomic<long> refs{1};
    std::string label;
    /* Under the pool's mutex. */
    int suspend_count = 0;
    bool running = false;
    bool on_ready_list = false;
    std::deque<Work> items;
};

struct dispatch_data_s {
    Kind kind = Kind::Data;
    std::atomic<long> refs{1};
    bool is_static = false;
    /* Each region keeps its bytes alive; concatenation shares them. */
    struct Region {
        std::shared_ptr<const std::vector<unsigned char>> bytes;
    };
    std::vector<Region> regions;
    size_t size = 0;
};

struct dispatch_data_s _dispatch_data_empty{Kind::Data, {1}, true, {}, 0};

namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable work_ready;
    std::deque<dispatch_queue_t> ready;
    int workers = 0;
    int idle = 0;

    std::condition_variable timers_changed;
    std::multimap<uint64_t, Timed> timers;
    bool timer_thread_started = false;
};

Pool &ThePool() {
    /* Never destroyed: detached threads may still use it while the process exits. */
    static Pool *pool = new Pool;
    return *pool;
}

void ReleaseQueue(dispatch_queue_t queue) {
    if (queue->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete queue;
    }
}

void WorkerMain();

/* With the pool locked: puts the queue on the ready list when it has work and may run. */
void MaybeMakeReady(Pool &pool, dispatch_queue_t queue) {
    if (queue->running || queue->on_ready_list || queue->suspend_count > 0 || queue->items.empty()) {
        return;
    }
    queue->on_ready_list = true;
    pool.ready.push_back(queue);
    /* Idle workers that were woken but have not run yet still count as idle: compare with the backlog,
     * so a second ready queue never waits behind a busy worker while the pool may grow. */
    if (pool.ready.size() > (size_t)pool.idle && pool.workers < kMaxWorkers) {
        ++pool.workers;
        std::thread(WorkerMain).detach();
    } else {
        pool.work_ready.notify_one();
    }
}

void WorkerMain() {
    Pool &pool = ThePool();
    std::unique_lock<std::mutex> guard(pool.lock);
    for (;;) {
        while (pool.ready.empty()) {
            ++pool.idle;
            pool.work_ready.wait(guard);
            --pool.idle;
        }
        dispatch_queue_t queue = pool.ready.front();
        pool.ready.pop_front();
        queue->on_ready_list = false;
        if (queue->suspend_count > 0 || queue->items.empty()) {
            continue; /* resumed or fed later: it comes back then */
        }
        queue->running = true;
        Work work = queue->items.front();
        queue->items.pop_front();
        guard.unlock();
        work.function(work.context);
        guard.lock();
        queue->running = false;
        MaybeMakeReady(pool, queue);
        guard.unlock();
        ReleaseQueue(queue); /* the submission's reference */
        guard.lock();
    }
}

void TimerMain() {
    Pool &pool = ThePool();
    std::unique_lock<std::mutex> guard(pool.lock);
    for (;;) {
        if (pool.timers.empty()) {
            pool.timers_changed.wait(guard);
            continue;
        }
        uint64_t now = MonotonicNs();
        auto first = pool.timers.begin();
        if (first->first > now) {
            pool.timers_changed.wait_for(guard, std::chrono::nanoseconds(first->first - now));
            continue;
        }
        Timed due = first->second;
        pool.timers.erase(first);
        due.queue->items.push_back(due.work);
        MaybeMakeReady(pool, due.queue);
    }
}

}  // namespace

extern "C" {

/* The functions that make an object return null when memory runs out (nothing unwinds into a C caller). */
dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr) {
    (void)attr;
    try {
        std::unique_ptr<dispatch_queue_s> queue(new dispatch_queue_s);
        queue->label = label ? label : "";
        return queue.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const char *dispatch_queue_get_label(dispatch_queue_t queue) {
    return queue->label.c_str();
}

void dispatch_suspend(dispatch_queue_t queue) {
    std::lock_guard<std::mutex> guard(ThePool().lock);
    ++queue->suspend_count;
}

void dispatch_resume(dispatch_queue_t queue) {
    Pool &pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (queue->suspend_count == 0) {
        Fail("dispatch_resume of a queue that is not suspended");
    }
    if (--queue->suspend_count == 0) {
        MaybeMakeReady(pool, queue);
    }
}

void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t function) {
    Pool &pool = ThePool();
    queue->refs.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(pool.lock);
    queue->items.push_back(Work{function, context});
    MaybeMakeReady(pool, queue);
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void *context, dispatch_function_t function) {
    if (when == DISPATCH_TIME_FOREVER) {
        return;
    }
    if (when == DISPATCH_TIME_NOW) {
        when = MonotonicNs();
    }
    Pool &pool = ThePool();
    queue->refs.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.timer_thread_started) {
        pool.timer_thread_started = true;
        std::thread(TimerMain).detach();
    }
    pool.timers.emplace(when, Timed{queue, Work{function, context}});
    pool.timers_changed.notify_one();
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) {
        return DISPATCH_TIME_FOREVER;
    }
    uint64_t base = when == DISPATCH_TIME_NOW ? MonotonicNs() : when;
    if (delta >= 0) {
        uint64_t sum = base + (uint64_t)delta;
        return sum < base || sum == DISPATCH_TIME_FOREVER ? DISPATCH_TIME_FOREVER - 1 : sum;
    }
    uint64_t back = (uint64_t)(-(delta + 1)) + 1;
    return back >= base ? 1 : base - back;
}

void dispatch_retain(void *object) {
    Kind kind = *static_cast<Kind *>(object);
    if (kind == Kind::Queue) {
        static_cast<dispatch_queue_t>(object)->refs.fetch_add(1, std::memory_order_relaxed);
    } else if (kind == Kind::Data) {
        static_cast<dispatch_data_t>(object)->refs.fetch_add(1, std::memory_order_relaxed);
    } else {
        Fail("dispatch_retain of an unknown object");
    }
}

void dispatch_release(void *object) {
    Kind kind = *static_cast<Kind *>(object);
    if (kind == Kind::Queue) {
        ReleaseQueue(static_cast<dispatch_queue_t>(object));
    } else if (kind == Kind::Data) {
        auto *data = static_cast<dispatch_data_t>(object);
        if (data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1 && !data->is_static) {
            delete data;
        }
    } else {
        Fail("dispatch_release of an unknown object");
    }
}

dispatch_data_t dispatch_data_create(
    const void *buffer,
    size_t size,
    dispatch_queue_t queue,
    dispatch_function_t destructor) {
    (void)queue;
    if (destructor != DISPATCH_DATA_DESTRUCTOR_DEFAULT) {
        Fail("dispatch_data_create supports the copying destructor only");
    }
    if (size == 0) {
        return dispatch_data_empty;
    }
    try {
        std::unique_ptr<dispatch_data_s> data(new dispatch_data_s);
        const auto *bytes = static_cast<const unsigned char *>(buffer);
        data->regions.push_back({std::make_shared<const std::vector<unsigned char>>(bytes, bytes + size)});
        data->size = size;
        return data.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

size_t dispatch_data_get_size(dispatch_data_t data) {
    return data->size;
}

dispatch_data_t dispatch_data_create_concat(dispatch_data_t a, dispatch_data_t b) {
    try {
        std::unique_ptr<dispatch_data_s> data(new dispatch_data_s);
        data->regions = a->regions;
        data->regions.insert(data->regions.end(), b->regions.begin(), b->regions.end());
        data->size = a->size + b->size;
        return data.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

dispatch_data_t dispatch_data_create_map(dispatch_data_t data, const void **buffer, size_t *size) try {
    std::vector<unsigned char> flat;
    flat.reserve(data->size);
    for (const auto &region : data->regions) {
        flat.insert(flat.end(), region.bytes->begin(), region.bytes->end());
    }
    std::unique_ptr<dispatch_data_s> map(new dispatch_data_s);
    map->size = flat.size();
    if (!flat.empty()) {
        map->regions.push_back({std::make_shared<const std::vector<unsigned char>>(std::move(flat))});
    }
    if (buffer) {
        *buffer = map->regions.empty() ? nullptr : map->regions[0].bytes->data();
    }
    if (size) {
        *size = map->size;
    }
    return map.release();
} catch (const std::bad_alloc &) {
    return nullptr;
}

bool dispatch_data_apply_f(dispatch_data_t data, void *context, dispatch_data_applier_function_t applier) {
    size_t offset = 0;
    for (const auto &region : data->regions) {
        if (!applier(context, data, offset, region.bytes->data(), region.bytes->size())) {
            return false;
        }
        offset += region.bytes->size();
    }
    return true;
}

}  // extern "C"
