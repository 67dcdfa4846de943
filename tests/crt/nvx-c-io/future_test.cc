// Futures: completion once, results by value and by pointer, callbacks of three kinds, waiting.

#include "io_test_util.h"

#include <nvx/io/channel.h>
#include <nvx/io/future.h>

#include <atomic>
#include <thread>

using namespace io_test;

namespace {

TEST(Future, ErrorZeroBecomesUnknownAndSecondCompletionIsIgnored) {
    nvx_future_void *future = nvx_future_void_new(nvx_default_allocator());
    EXPECT_FALSE(nvx_future_void_is_done(future));
    nvx_future_void_set_error(future, 0);
    EXPECT_TRUE(nvx_future_void_is_done(future));
    EXPECT_EQ(NVX_ERROR_UNKNOWN, nvx_future_void_get_error(future));
    nvx_future_void_set_error(future, NVX_IO_SOCKET_CLOSED);
    nvx_future_void_set_result(future);
    EXPECT_EQ(NVX_ERROR_UNKNOWN, nvx_future_void_get_error(future));
    nvx_future_void_release(future);
}

TEST(Future, TypedResults) {
    nvx_future_bool *b = nvx_future_bool_new(nvx_default_allocator());
    nvx_future_bool_set_result(b, true);
    EXPECT_EQ(0, nvx_future_bool_get_error(b));
    EXPECT_TRUE(nvx_future_bool_get_result(b));
    nvx_future_bool_release(b);

    nvx_future_size *s = nvx_future_size_new(nvx_default_allocator());
    EXPECT_EQ(s, nvx_future_size_acquire(s));
    nvx_future_size_set_result(s, SIZE_MAX - 1);
    EXPECT_EQ(SIZE_MAX - 1, nvx_future_size_get_result(s));
    EXPECT_EQ(nullptr, nvx_future_size_release(s));
    EXPECT_EQ(SIZE_MAX - 1, nvx_future_size_get_result(s)); /* still held once */
    nvx_future_size_release(s);
    nvx_future_size_release(nullptr);
}

std::atomic<int> g_destroyed{0};
std::atomic<int> g_released{0};

TEST(Future, PointerResultsAreDisposedByTheirRule) {
    g_destroyed = 0;
    g_released = 0;
    int a = 1, b = 2;

    /* Kept result destroyed at the last release; a second result released at once. */
    nvx_future_impl *with_release =
        nvx_future_impl_new_pointer_with_release(nvx_default_allocator(), [](void *) -> void * {
            g_released++;
            return nullptr;
        });
    void *first = &a, *second = &b;
    nvx_future_impl_set_result_by_move(with_release, &first);
    EXPECT_EQ(nullptr, first); /* moved */
    nvx_future_impl_set_result_by_move(with_release, &second);
    EXPECT_EQ(1, g_released.load());
    EXPECT_EQ(&a, *static_cast<void **>(nvx_future_impl_get_result_address(with_release)));
    nvx_future_impl_release(with_release);
    EXPECT_EQ(2, g_released.load());

    nvx_future_impl *with_destroy =
        nvx_future_impl_new_pointer_with_destroy(nvx_default_allocator(), [](void *) { g_destroyed++; });
    void *value = &a;
    nvx_future_impl_set_result_by_move(with_destroy, &value);
    void *moved_out = nullptr;
    nvx_future_impl_get_result_by_move(with_destroy, &moved_out);
    EXPECT_EQ(&a, moved_out);
    nvx_future_impl_release(with_destroy);
    EXPECT_EQ(0, g_destroyed.load()); /* moved out: not the future's any more */

    nvx_future_impl *destroyed =
        nvx_future_impl_new_pointer_with_destroy(nvx_default_allocator(), [](void *) { g_destroyed++; });
    value = &b;
    nvx_future_impl_set_result_by_move(destroyed, &value);
    nvx_future_impl_release(destroyed);
    EXPECT_EQ(1, g_destroyed.load());

    /* A failed future never cleans a result. */
    nvx_future_impl *failed =
        nvx_future_impl_new_pointer_with_destroy(nvx_default_allocator(), [](void *) { g_destroyed++; });
    nvx_future_impl_set_error(failed, NVX_IO_SOCKET_TIMEOUT);
    nvx_future_impl_release(failed);
    EXPECT_EQ(1, g_destroyed.load());
}

TEST(Future, ByValueWithCleanUp) {
    static int cleaned = 0;
    cleaned = 0;
    nvx_future_impl *future = nvx_future_impl_new_by_value_with_clean_up(
        nvx_default_allocator(), sizeof(int), [](void *addr) { cleaned += *static_cast<int *>(addr); });
    int v = 5, w = 7;
    nvx_future_impl_set_result_by_move(future, &v);
    nvx_future_impl_set_result_by_move(future, &w); /* not kept: cleaned at once */
    EXPECT_EQ(7, cleaned);
    nvx_future_impl_release(future);
    EXPECT_EQ(12, cleaned);
}

TEST(Future, DirectCallbacks) {
    nvx_future_bool *future = nvx_future_bool_new(nvx_default_allocator());
    int calls = 0;
    EXPECT_TRUE(nvx_future_bool_register_callback_if_not_done(
        future, [](void *user_data) { ++*static_cast<int *>(user_data); }, &calls));
    nvx_future_bool_set_result(future, false);
    EXPECT_EQ(1, calls);
    nvx_future_bool_release(future);

    nvx_future_bool *done = nvx_future_bool_new(nvx_default_allocator());
    nvx_future_bool_set_result(done, true);
    int late = 0;
    EXPECT_FALSE(nvx_future_bool_register_callback_if_not_done(
        done, [](void *user_data) { ++*static_cast<int *>(user_data); }, &late));
    EXPECT_EQ(0, late);
    nvx_future_bool_register_callback(done, [](void *user_data) { ++*static_cast<int *>(user_data); }, &late);
    EXPECT_EQ(1, late); /* already done: runs at once, on this thread */
    nvx_future_bool_release(done);
}

TEST(Future, WaitTimesOutAtOnceOrWaitsForAnotherThread) {
    nvx_future_size *future = nvx_future_size_new(nvx_default_allocator());
    EXPECT_FALSE(nvx_future_size_wait(future, 0));
    std::thread completer([&] { nvx_future_size_set_result(future, 42); });
    EXPECT_TRUE(nvx_future_size_wait(future, UINT64_MAX));
    completer.join();
    EXPECT_EQ(42u, nvx_future_size_get_result(future));
    nvx_future_size_release(future);
}

TEST(Future, EventLoopCallbackRunsOnTheLoop) {
    Loop loop;
    struct Ctx {
        nvx_event_loop *loop;
        Latch done;
        bool on_loop = false;
    } ctx{loop.get(), {}, false};
    auto cb = [](void *user_data) {
        auto *c = static_cast<Ctx *>(user_data);
        c->on_loop = nvx_event_loop_thread_is_callers_thread(c->loop);
        c->done.Set();
    };
    nvx_future_void *pending = nvx_future_void_new(nvx_default_allocator());
    nvx_future_void_register_event_loop_callback(pending, loop.get(), cb, &ctx);
    nvx_future_void_set_result(pending);
    ctx.done.Wait();
    EXPECT_TRUE(ctx.on_loop);
    nvx_future_void_release(pending);

    Ctx after{loop.get(), {}, false};
    nvx_future_void *done = nvx_future_void_new(nvx_default_allocator());
    nvx_future_void_set_error(done, NVX_IO_SOCKET_CLOSED);
    nvx_future_void_register_event_loop_callback(done, loop.get(), cb, &after);
    after.done.Wait();
    EXPECT_TRUE(after.on_loop);
    nvx_future_void_release(done);
}

TEST(Future, ChannelCallbackHoldsTheChannelUntilItRuns) {
    Loop loop;
    Latch setup;
    nvx_channel_options options{};
    options.event_loop = loop.get();
    options.on_setup_completed = [](nvx_channel *, int, void *user_data) { static_cast<Latch *>(user_data)->Set(); };
    options.setup_user_data = &setup;
    nvx_channel *channel = nvx_channel_new(nvx_default_allocator(), &options);
    setup.Wait();

    struct Ctx {
        nvx_channel *channel;
        Latch done;
        bool on_loop = false;
    } ctx{channel, {}, false};
    nvx_future_bool *future = nvx_future_bool_new(nvx_default_allocator());
    nvx_future_bool_register_channel_callback(
        future,
        channel,
        [](void *user_data) {
            auto *c = static_cast<Ctx *>(user_data);
            c->on_loop = nvx_channel_thread_is_callers_thread(c->channel);
            c->done.Set();
        },
        &ctx);
    /* The creator lets go first; the callback's hold keeps the channel alive. */
    loop.Run([&] { nvx_channel_destroy(channel); });
    nvx_future_bool_set_result(future, true);
    ctx.done.Wait();
    EXPECT_TRUE(ctx.on_loop);
    nvx_future_bool_release(future);
    loop.Run([] {});
}

}  // namespace

namespace {

/* Misuse ends the process with the condition that was violated. */
TEST(FutureDeathTest, MisuseIsFatal) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            nvx_future_bool *f = nvx_future_bool_new(nvx_default_allocator());
            nvx_future_bool_get_result(f);
        },
        "Cannot get result before future is done");
    EXPECT_DEATH(
        {
            nvx_future_bool *f = nvx_future_bool_new(nvx_default_allocator());
            nvx_future_bool_set_error(f, NVX_IO_SOCKET_CLOSED);
            nvx_future_bool_get_result(f);
        },
        "Cannot get result from future that failed with an error");
    EXPECT_DEATH(
        {
            nvx_future_impl *f = nvx_future_impl_new_pointer(nvx_default_allocator());
            void *p = &p;
            void *out = nullptr;
            nvx_future_impl_set_result_by_move(f, &p);
            nvx_future_impl_get_result_by_move(f, &out);
            nvx_future_impl_get_result_by_move(f, &out);
        },
        "Result was already moved from future");
    EXPECT_DEATH(
        {
            nvx_future_void *f = nvx_future_void_new(nvx_default_allocator());
            nvx_future_void_register_callback(f, [](void *) {}, nullptr);
            nvx_future_void_register_callback(f, [](void *) {}, nullptr);
        },
        "Future done callback must only be set once");
}

TEST(IoSetUpDeathTest, UseBeforeInitEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            nvx_io_library_clean_up();
            nvx_io_fatal_assert_library_initialized();
        },
        "s_io_library_initialized");
}

}  // namespace
