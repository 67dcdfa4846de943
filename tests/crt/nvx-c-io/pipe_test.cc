// Pipes: descriptor flags, reads, queued writes with completions, broken pipes without SIGPIPE; shared libraries.

#include "io_test_util.h"

#include <nvx/io/pipe.h>
#include <nvx/io/shared_library.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace io_test;

namespace {

// Exercises the pipe calls on real descriptors, with an event loop serving both ends, and then the
// loading of shared libraries. Writes, subscriptions and clean-up are issued inside Loop::Run,
// while reads and waits happen on the test's own thread, as the write calls refuse to work there.
// A queued write reports through a callback that fills a Write record and sets its latch, so a
// test must wait on the latch before reading the record. PipeFixture closes whichever ends a test
// has left open.
TEST(Pipe, EndsAreNonBlockingAndCloseOnExec) {
    int fds[2];
    ASSERT_EQ(0, nvx_open_nonblocking_posix_pipe(fds));
    for (int fd : fds) {
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        close(fd);
    }
}

// Records one write completion. It must outlive the write it is passed to, because the callback
// stores through the raw pointer given as user_data.
struct Write {
    Latch done;
    // Starts at -1 so that a callback that never ran cannot be mistaken for success, which is 0.
    int error = -1;
    bool had_write_end = false;
    size_t length = 0;
    static void OnDone(nvx_pipe_write_end *write_end, int error, nvx_byte_cursor src, void *user_data) {
        auto *self = static_cast<Write *>(user_data);
        self->error = error;
        self->had_write_end = write_end != nullptr;
        self->length = src.len;
        // The latch is set last. The waiting thread reads the other fields as soon as Wait
        // returns, so setting it earlier would let that thread see half-filled results.
        self->done.Set();
    }
};

// Owns a loop and a pipe with both ends on that loop. The destructor body runs before the members
// are destroyed, so the loop is still there to carry out the clean-up.
struct PipeFixture {
    Loop loop;
    nvx_pipe_read_end read_end{};
    nvx_pipe_write_end write_end{};
    PipeFixture() {
        EXPECT_EQ(0, nvx_pipe_init(&read_end, loop.get(), &write_end, loop.get(), nvx_default_allocator()));
    }
    ~PipeFixture() {
        // Clean-up goes through the loop, like the other calls that change an end.
        loop.Run([&] {
            // A null impl_data marks an end the test has already cleaned up itself, so neither end
            // is cleaned up twice.
            if (read_end.impl_data) {
                EXPECT_EQ(0, nvx_pipe_clean_up_read_end(&read_end));
            }
            if (write_end.impl_data) {
                EXPECT_EQ(0, nvx_pipe_clean_up_write_end(&write_end));
            }
        });
    }
};

TEST(Pipe, WriteThenReadAndEmptyReadWouldBlock) {
    PipeFixture f;
    EXPECT_EQ(f.loop.get(), nvx_pipe_get_read_end_event_loop(&f.read_end));
    EXPECT_EQ(f.loop.get(), nvx_pipe_get_write_end_event_loop(&f.write_end));
    Write zero, hello;
    f.loop.Run([&] {
        // A write of no bytes is still accepted and still owes a completion; the wait on zero
        // below would hang without it.
        EXPECT_EQ(0, nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_array(nullptr, 0), Write::OnDone, &zero));
        EXPECT_EQ(0, nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_c_str("hello"), Write::OnDone, &hello));
    });
    // Waiting for both completions first ensures that the five bytes are in the pipe, so the read
    // below cannot come too early.
    zero.done.Wait();
    hello.done.Wait();
    EXPECT_EQ(0, zero.error);
    EXPECT_EQ(0, hello.error);
    EXPECT_EQ(5u, hello.length);

    uint8_t storage[16];
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    // A value the read could not produce with a 16-byte buffer, so the check for 5 shows that n
    // was really written.
    size_t n = 99;
    ASSERT_EQ(0, nvx_pipe_read(&f.read_end, &buf, &n));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(0, memcmp(storage, "hello", 5));
    // The buffer still has 11 of its 16 bytes free, so this failure comes from the empty pipe and
    // not from a lack of room. The count is also reset, from 5 to 0.
    EXPECT_EQ(-1, nvx_pipe_read(&f.read_end, &buf, &n));
    EXPECT_EQ(NVX_IO_READ_WOULD_BLOCK, nvx_last_error());
    EXPECT_EQ(0u, n);

    /* Off the loop's thread the other calls refuse. */
    EXPECT_EQ(-1, nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_c_str("x"), nullptr, nullptr));
    EXPECT_EQ(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY, nvx_last_error());

    f.loop.Run([&] { EXPECT_EQ(0, nvx_pipe_clean_up_write_end(&f.write_end)); });
    // The getter reports a cleaned-up end through a null result and an error code.
    EXPECT_EQ(nullptr, nvx_pipe_get_write_end_event_loop(&f.write_end));
    EXPECT_EQ(NVX_IO_BROKEN_PIPE, nvx_last_error());
    // Makes the whole buffer free again, so that a count of 0 can only mean the end of data. That
    // is a success here, unlike the -1 of an empty pipe whose writer is still open.
    buf.len = 0;
    ASSERT_EQ(0, nvx_pipe_read(&f.read_end, &buf, &n)); /* end of data */
    EXPECT_EQ(0u, n);
}

TEST(Pipe, LargeWriteCompletesAfterTheReaderDrains) {
    PipeFixture f;
    // 1,048,576 bytes, far above the usual 64 KiB capacity of a Linux pipe, so the write cannot
    // finish in one go and depends on the reads below.
    std::vector<uint8_t> big(1 << 20, 0x33);
    Write w;
    f.loop.Run([&] {
        EXPECT_EQ(0, nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_array(big.data(), big.size()), Write::OnDone, &w));
    });
    size_t total = 0;
    std::vector<uint8_t> storage(65536);
    // Each read takes at most 65,536 bytes, so at least 16 successful reads are needed.
    while (total < big.size()) {
        nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
        size_t n = 0;
        if (nvx_pipe_read(&f.read_end, &buf, &n) == 0) {
            total += n;
        } else {
            ASSERT_EQ(NVX_IO_READ_WOULD_BLOCK, nvx_last_error());
            f.loop.Run([] {}); /* let the writer continue */
        }
    }
    // The wait has to follow the draining loop. Placed before it, it would block forever, since
    // the write cannot complete until the pipe has been emptied.
    w.done.Wait();
    EXPECT_EQ(0, w.error);
    EXPECT_EQ(big.size(), total);
}

TEST(Pipe, WriteAfterReaderClosedFailsWithBrokenPipeWithoutSignal) {
    /* The default disposition: a SIGPIPE would end this test program. */
    struct sigaction old_action {}, dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old_action);
    {
        // The inner scope destroys the fixture while the default disposition is still in force, so
        // its clean-up is covered too.
        PipeFixture f;
        sigset_t mask_before, mask_after, pending;
        Write w;
        f.loop.Run([&] {
            // Closing the read end first is what makes the following write meet a pipe without a
            // reader.
            EXPECT_EQ(0, nvx_pipe_clean_up_read_end(&f.read_end));
            // With a null new set this call only reports the mask. It is made inside the lambda
            // because signal masks belong to a thread, and the loop's thread is the one that
            // matters.
            pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
            // The call itself succeeds although the reader has gone; the failure arrives through
            // the completion.
            EXPECT_EQ(0, nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_c_str("lost"), Write::OnDone, &w));
            pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
            // A SIGPIPE that was blocked during the write and left behind would show up here as
            // pending, and would strike once it was unblocked.
            sigpending(&pending);
        });
        w.done.Wait();
        EXPECT_EQ(NVX_IO_BROKEN_PIPE, w.error);
        EXPECT_TRUE(w.had_write_end);
        EXPECT_EQ(sigismember(&mask_before, SIGPIPE), sigismember(&mask_after, SIGPIPE));
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    }
    struct sigaction now {};
    // Reads the disposition back without changing it, to show that the write did not get by
    // through ignoring SIGPIPE for the whole process.
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler);
    sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(Pipe, CleaningUpTheWriteEndInsideACallbackCompletesTheRestAsBroken) {
    PipeFixture f;
    struct Ctx {
        PipeFixture *f;
        Write second, third;
        int first_error = -1;
    } ctx{&f, {}, {}};
    /* A write larger than the pipe holds keeps the next ones queued until the reader drains. */
    std::vector<uint8_t> big(1 << 20, 0x11);
    f.loop.Run([&] {
        nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_array(big.data(), big.size()), nullptr, nullptr);
        nvx_pipe_write(
            &f.write_end,
            nvx_byte_cursor_from_c_str("a"),
            [](nvx_pipe_write_end *write_end, int error, nvx_byte_cursor, void *user_data) {
                auto *c = static_cast<Ctx *>(user_data);
                c->first_error = error;
                // Runs while "b" and "c" are still queued behind this write, so the clean-up has
                // to complete them from within a callback.
                EXPECT_EQ(0, nvx_pipe_clean_up_write_end(write_end));
            },
            &ctx);
        nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_c_str("b"), Write::OnDone, &ctx.second);
        nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_c_str("c"), Write::OnDone, &ctx.third);
    });
    std::vector<uint8_t> storage(65536);
    // The callback for "a" cannot run until the large write has gone through, so the test keeps
    // reading until the last queued write has completed.
    while (!ctx.third.done.IsSet()) {
        nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
        size_t n = 0;
        // A read fails while the pipe is empty, and succeeds with 0 bytes once the write end is
        // closed. In both cases the loop is given a turn to deliver the remaining completions.
        if (nvx_pipe_read(&f.read_end, &buf, &n) != 0 || n == 0) {
            f.loop.Run([] {});
        }
    }
    ctx.second.done.Wait();
    ctx.third.done.Wait();
    EXPECT_EQ(0, ctx.first_error);
    EXPECT_EQ(NVX_IO_BROKEN_PIPE, ctx.second.error);
    // The writes completed by the clean-up receive a null write end, so their callbacks have
    // nothing left to use or to clean up again.
    EXPECT_FALSE(ctx.second.had_write_end);
    EXPECT_EQ(NVX_IO_BROKEN_PIPE, ctx.third.error);
    EXPECT_EQ(nullptr, f.write_end.impl_data);
}

TEST(Pipe, ReadableSubscription) {
    PipeFixture f;
    Latch readable;
    auto on_readable = [](nvx_pipe_read_end *, int error, void *user_data) {
        if (error == 0) {
            static_cast<Latch *>(user_data)->Set();
        }
    };
    f.loop.Run([&] {
        EXPECT_EQ(-1, nvx_pipe_unsubscribe_from_readable_events(&f.read_end));
        EXPECT_EQ(NVX_ERROR_IO_NOT_SUBSCRIBED, nvx_last_error());
        EXPECT_EQ(0, nvx_pipe_subscribe_to_readable_events(&f.read_end, on_readable, &readable));
        // The refused second subscription must leave the first in place, as the wait on readable
        // below depends on it.
        EXPECT_EQ(-1, nvx_pipe_subscribe_to_readable_events(&f.read_end, on_readable, &readable));
        EXPECT_EQ(NVX_ERROR_IO_ALREADY_SUBSCRIBED, nvx_last_error());
        nvx_pipe_write(&f.write_end, nvx_byte_cursor_from_c_str("z"), nullptr, nullptr);
    });
    readable.Wait();
    // The latch is declared after the fixture and so is destroyed before it. Unsubscribing first
    // keeps a late event from setting a latch that no longer exists.
    f.loop.Run([&] { EXPECT_EQ(0, nvx_pipe_unsubscribe_from_readable_events(&f.read_end)); });
}

TEST(SharedLibrary, LoadFindAndFailures) {
    CapturingLogger log(NVX_LL_ERROR);
    nvx_shared_library never{};
    nvx_generic_function fn = nullptr;
    // Looking up a symbol in a library that was never loaded fails with the symbol error but logs
    // nothing, unlike the failed lookup further down.
    EXPECT_EQ(-1, nvx_shared_library_find_function(&never, "strlen", &fn));
    EXPECT_EQ(NVX_IO_SHARED_LIBRARY_FIND_SYMBOL_FAILURE, nvx_last_error());
    EXPECT_TRUE(log.Lines().empty());

    nvx_shared_library missing;
    EXPECT_EQ(-1, nvx_shared_library_init(&missing, "/nonexistent/libnothing.so"));
    EXPECT_EQ(NVX_IO_SHARED_LIBRARY_LOAD_FAILURE, nvx_last_error());
    EXPECT_EQ(1u, log.Count("Failed to load shared library at path \"/nonexistent/libnothing.so\" with error: "));

    nvx_shared_library libc;
    ASSERT_EQ(0, nvx_shared_library_init(&libc, "libc.so.6"));
    ASSERT_EQ(0, nvx_shared_library_find_function(&libc, "strlen", &fn));
    // The lookup gives back a generic function pointer, which must be cast to the function's true
    // signature before it is called.
    auto my_strlen = reinterpret_cast<size_t (*)(const char *)>(fn);
    EXPECT_EQ(5u, my_strlen("abcde"));
    EXPECT_EQ(-1, nvx_shared_library_find_function(&libc, "no_such_symbol_here", &fn));
    EXPECT_EQ(1u, log.Count("Failed to find shared library symbol \"no_such_symbol_here\" with error: "));
    nvx_shared_library_clean_up(&libc);
    EXPECT_EQ(nullptr, libc.library_handle);
    // Clean-up clears the handle, which lets it be repeated; a null library is accepted as well.
    nvx_shared_library_clean_up(&libc);
    nvx_shared_library_clean_up(nullptr);
}

}  // namespace
