// Readiness of descriptors through the kqueue loop: flags, merging, closed peers and bad descriptors.

#include "io_test_util.h"

#include <atomic>
#include <sys/socket.h>
#include <unistd.h>

using namespace io_test;

namespace {

// Subscribes one end of a socket pair to an event loop and checks the exact list of callbacks that
// follows. SubscribeAndCollect does the common part: it subscribes, waits for the first callback,
// gives the loop time for extra ones and returns all the masks received. The loop's thread writes
// the list and the test thread reads it, so it is guarded by a lock. Each test unsubscribes before
// its Subscriber and Pair go out of scope.
struct Subscriber {
    nvx_io_handle handle{};
    std::mutex lock;
    std::vector<int> events;
    Latch first;

    static void OnEvent(nvx_event_loop *, nvx_io_handle *, int events, void *user_data) {
        auto *self = static_cast<Subscriber *>(user_data);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->events.push_back(events);
        }
        // Set after the mask is stored, so a test woken by first always finds at least one event
        // in the list.
        self->first.Set();
    }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd)); }
    // A closed end is marked -1 and skipped here, since its number may already belong to another
    // descriptor.
    ~Pair() {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
    void Close(int i) {
        close(fd[i]);
        fd[i] = -1;
    }
};

/* Subscribes, waits for the first callback, then lets two more loop iterations pass for any extra one. */
std::vector<int> SubscribeAndCollect(Loop &loop, Subscriber &sub, int fd, int mask) {
    sub.handle.data.fd = fd;
    EXPECT_EQ(0, nvx_event_loop_subscribe_to_io_events(loop.get(), &sub.handle, mask, Subscriber::OnEvent, &sub));
    sub.first.Wait();
    loop.Run([] {});
    loop.Run([] {});
    return sub.Events();
}

void Unsubscribe(Loop &loop, Subscriber &sub) {
    loop.Run([&] {
        // The record is null when the handle is no longer subscribed. Both the check and the call
        // run on the loop's thread, so no callback runs between them.
        if (sub.handle.loop_record) {
            EXPECT_EQ(0, nvx_event_loop_unsubscribe_from_io_events(loop.get(), &sub.handle));
        }
    });
}

TEST(IoEvents, ReadAndWriteReadinessArriveAsOneCallback) {
    Loop loop;
    Pair p;
    ASSERT_EQ(3, write(p.fd[1], "abc", 3));
    Subscriber sub;
    std::vector<int> events =
        SubscribeAndCollect(loop, sub, p.fd[0], NVX_IO_EVENT_TYPE_READABLE | NVX_IO_EVENT_TYPE_WRITABLE);
    // One element with both bits set. kqueue reports reading and writing through separate filters,
    // so two elements here would mean they had not been merged.
    EXPECT_EQ(std::vector<int>{3}, events);
    Unsubscribe(loop, sub);
}

TEST(IoEvents, ClosedPeerGivesClosedWithOrWithoutUnreadData) {
    struct Case {
        const char *name;
        bool write_first;
        int expected;
    } cases[] = {
        {"written and closed", true, NVX_IO_EVENT_TYPE_READABLE | NVX_IO_EVENT_TYPE_CLOSED},
        {"closed with nothing unread", false, NVX_IO_EVENT_TYPE_CLOSED},
    };
    Loop loop;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        if (c.write_first) {
            ASSERT_EQ(2, write(p.fd[1], "hi", 2));
        }
        // Closed before subscribing, so the first callback already sees the final state. Two
        // unread bytes add the readable bit to the same callback.
        p.Close(1);
        Subscriber sub;
        EXPECT_EQ(std::vector<int>{c.expected}, SubscribeAndCollect(loop, sub, p.fd[0], NVX_IO_EVENT_TYPE_READABLE));
        Unsubscribe(loop, sub);
    }
}

TEST(IoEvents, ClosedDescriptorGivesOneErrorAndItsNumberSubscribesCleanlyAfter) {
    Loop loop;
    int number;
    {
        Pair gone;
        // Pair closes both ends at the end of this block, which leaves a number that refers to no
        // open descriptor.
        number = gone.fd[0];
    }
    Subscriber bad;
    EXPECT_EQ(
        std::vector<int>{NVX_IO_EVENT_TYPE_ERROR},
        SubscribeAndCollect(loop, bad, number, NVX_IO_EVENT_TYPE_READABLE | NVX_IO_EVENT_TYPE_WRITABLE));
    Unsubscribe(loop, bad);

    Pair reused;
    // A new descriptor takes the lowest free number, so the pair gets the old one back. Any error
    // left over from the first subscription would show up on it.
    ASSERT_EQ(number, reused.fd[0]);
    ASSERT_EQ(1, write(reused.fd[1], "x", 1));
    Subscriber good;
    EXPECT_EQ(std::vector<int>{NVX_IO_EVENT_TYPE_READABLE}, SubscribeAndCollect(loop, good, number, NVX_IO_EVENT_TYPE_READABLE));
    Unsubscribe(loop, good);
}

TEST(IoEvents, UnsubscribedHandleGetsNothingMore) {
    Loop loop;
    Pair p;
    Subscriber sub;
    std::vector<int> events = SubscribeAndCollect(loop, sub, p.fd[0], NVX_IO_EVENT_TYPE_WRITABLE);
    EXPECT_EQ(std::vector<int>{NVX_IO_EVENT_TYPE_WRITABLE}, events);
    Unsubscribe(loop, sub);
    EXPECT_EQ(nullptr, sub.handle.loop_record);
    // Data and a closed peer would both cause events on a subscribed handle. The count stays at
    // the one callback from before.
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    p.Close(1);
    loop.Run([] {});
    loop.Run([] {});
    EXPECT_EQ(1u, sub.Events().size());
}

}  // namespace
