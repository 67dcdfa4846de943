// Serial queues: order, one function at a time, counted suspension, delayed submission; data objects.

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

// Tests serial queues, delayed submission, time arithmetic and data objects through the C
// function-pointer interface. A test submits Items to a queue, Record writes each value into the
// Item's Recorder as the queue runs it, and the test blocks in WaitFor before it checks order,
// overlap or times. Items and Recorders are locals of the test, so it has to wait for all its
// submissions before it returns. Times come from the monotonic clock in nanoseconds, which the
// tests compare with dispatch_time values.
uint64_t Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * NSEC_PER_SEC + (uint64_t)ts.tv_nsec;
}

struct Recorder {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<uint64_t> times;

    // Waits without a limit, so a function that is lost shows as a hang, not as a failed check.
    void WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return order.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return order.size();
    }
};

struct Item {
    Recorder *recorder;
    int value;
};

void Record(void *context) {
    auto *item = static_cast<Item *>(context);
    Recorder *r = item->recorder;
    // The overlap check runs outside the mutex, because holding the lock here would itself
    // serialise the functions and hide an overlap.
    if (r->inside.fetch_add(1) != 0) {
        r->overlaps.fetch_add(1);
    }
    // Yielding while inside is raised gives a second function a better chance to enter and be
    // counted.
    std::this_thread::yield();
    r->inside.fetch_sub(1);
    std::lock_guard<std::mutex> guard(r->lock);
    r->order.push_back(item->value);
    // Pushed under the same lock as order, so one index in both vectors means the same run.
    r->times.push_back(Now());
    r->cv.notify_all();
}

TEST(DispatchQueue, RunsOneFunctionAtATimeInSubmissionOrderFromSeveralThreads) {
    dispatch_queue_t queue = dispatch_queue_create("test.serial", nullptr);
    EXPECT_STREQ("test.serial", dispatch_queue_get_label(queue));
    Recorder recorder;
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<Item> items(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread fills only its own slice: t = 2, i = 5 uses slot 405 with value 405.
                // The vector is sized beforehand, so the address given to the queue stays valid.
                Item &item = items[t * kPerThread + i];
                item = Item{&recorder, t * kPerThread + i};
                dispatch_async_f(queue, &item, Record);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // The joins prove only that all 800 functions were submitted; some may still be queued.
    recorder.WaitFor(items.size());
    EXPECT_EQ(0, recorder.overlaps.load());
    // Each submitting thread's own functions keep their order.
    std::vector<int> last(kThreads, -1);
    // Value 405 belongs to thread 405 / 200 = 2 and must exceed the last value seen from that
    // thread. How the threads interleave is left open.
    for (int value : recorder.order) {
        int t = value / kPerThread;
        EXPECT_LT(last[t], value);
        last[t] = value;
    }
    dispatch_release(queue);
}

TEST(DispatchQueue, SuspensionIsCountedAndHoldsBackEverything) {
    dispatch_queue_t queue = dispatch_queue_create("test.suspend", nullptr);
    Recorder recorder;
    Item first{&recorder, 1}, second{&recorder, 2};
    dispatch_suspend(queue);
    dispatch_suspend(queue);
    dispatch_async_f(queue, &first, Record);
    dispatch_resume(queue);
    // Still suspended once: a marker on another queue runs, ours does not.
    dispatch_queue_t other = dispatch_queue_create("test.other", nullptr);
    Recorder marker;
    Item mark{&marker, 9};
    dispatch_async_f(other, &mark, Record);
    marker.WaitFor(1);
    EXPECT_EQ(0u, recorder.Count());
    dispatch_async_f(queue, &second, Record);
    // Balances the second suspend, so the count reaches zero and both functions run, including the
    // one submitted between the two resumes.
    dispatch_resume(queue);
    recorder.WaitFor(2);
    EXPECT_EQ((std::vector<int>{1, 2}), recorder.order);
    dispatch_release(other);
    dispatch_release(queue);
}

TEST(DispatchQueue, DelayedFunctionsRunWhenDueNeverEarlyAndInDueOrder) {
    dispatch_queue_t queue = dispatch_queue_create("test.after", nullptr);
    Recorder recorder;
    // The values give the expected run order, not the submission order: late is submitted first
    // but is due last.
    Item late{&recorder, 2}, early{&recorder, 1}, now{&recorder, 0};
    uint64_t start = Now();
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 60 * NSEC_PER_MSEC), queue, &late, Record);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC), queue, &early, Record);
    dispatch_async_f(queue, &now, Record);
    // Released by its creator: pending functions keep it alive.
    dispatch_release(queue);
    recorder.WaitFor(3);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), recorder.order);
    // start was read before the due times were computed, so these lower bounds hold however slowly
    // the test thread runs. There is no upper bound, since a busy machine may run functions late.
    EXPECT_GE(recorder.times[1] - start, 20 * NSEC_PER_MSEC);
    EXPECT_GE(recorder.times[2] - start, 60 * NSEC_PER_MSEC);
}

TEST(DispatchTime, AddsToThePresentOrAGivenTimeAndSaturates) {
    uint64_t before = Now();
    dispatch_time_t t = dispatch_time(DISPATCH_TIME_NOW, 1000);
    EXPECT_GE(t, before + 1000);
    EXPECT_EQ(5000u, dispatch_time(4000, 1000));
    EXPECT_EQ(3000u, dispatch_time(4000, -1000));
    EXPECT_EQ(DISPATCH_TIME_FOREVER, dispatch_time(DISPATCH_TIME_FOREVER, 1));
    EXPECT_NE(DISPATCH_TIME_FOREVER, dispatch_time(DISPATCH_TIME_FOREVER - 10, 100));
}

struct Walk {
    std::vector<std::pair<size_t, std::string>> regions;
    size_t stop_after = SIZE_MAX;
};

bool Visit(void *context, dispatch_data_t, size_t offset, const void *buffer, size_t size) {
    auto *walk = static_cast<Walk *>(context);
    walk->regions.emplace_back(offset, std::string(static_cast<const char *>(buffer), size));
    // Returning false ends the walk. With stop_after = 1 the first region makes the size 1, and 1
    // < 1 is false, so the region that stops the walk is still recorded.
    return walk->regions.size() < walk->stop_after;
}

TEST(DispatchData, CopiesConcatenatesWalksRegionsAndMaps) {
    char text[] = "fifteen bytes!!";
    // The length 15 leaves out the terminating null, which is why the second region starts at
    // offset 15.
    dispatch_data_t a = dispatch_data_create(text, 15, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
    text[0] = 'X';  // the object holds its own copy
    dispatch_data_t b = dispatch_data_create("ten bytes.", 10, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
    dispatch_data_t both = dispatch_data_create_concat(a, b);
    dispatch_release(a);
    dispatch_release(b);
    EXPECT_EQ(25u, dispatch_data_get_size(both));

    Walk all;
    EXPECT_TRUE(dispatch_data_apply_f(both, &all, Visit));
    ASSERT_EQ(2u, all.regions.size());
    EXPECT_EQ(std::make_pair(size_t{0}, std::string("fifteen bytes!!")), all.regions[0]);
    EXPECT_EQ(std::make_pair(size_t{15}, std::string("ten bytes.")), all.regions[1]);

    Walk one;
    one.stop_after = 1;
    EXPECT_FALSE(dispatch_data_apply_f(both, &one, Visit));
    EXPECT_EQ(1u, one.regions.size());

    const void *flat = nullptr;
    size_t flat_size = 0;
    // The map presents both regions as one contiguous buffer; flat is read before the map is
    // released.
    dispatch_data_t map = dispatch_data_create_map(both, &flat, &flat_size);
    EXPECT_EQ("fifteen bytes!!ten bytes.", std::string(static_cast<const char *>(flat), flat_size));
    dispatch_release(both);
    dispatch_release(map);

    EXPECT_EQ(dispatch_data_empty, dispatch_data_create("", 0, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT));
    EXPECT_EQ(0u, dispatch_data_get_size(dispatch_data_empty));
    dispatch_release(dispatch_data_empty);
}

}  // namespace
