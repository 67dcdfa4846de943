// Event queues over epoll: registrations, receipts, readiness data, generations and timeouts.

#include <platform/kqueue.h>

#include "../../support/FailingOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/*
 * The queues probe readable bytes with FIONREAD while they translate events. This program's own
 * ioctl can hold that probe on one chosen descriptor, as a slow probe would, to show what else must
 * wait for it.
 */
namespace gate {
std::mutex lock;
std::condition_variable cv;
int fd = -1;
bool entered = false;
bool open = true;
}  // namespace gate

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    {
        std::unique_lock<std::mutex> guard(gate::lock);
        if (fd == gate::fd && request == FIONREAD) {
            gate::entered = true;
            gate::cv.notify_all();
            /* Opens by itself after a while, so a fault shows as a slow test rather than a hang. */
            if (!gate::cv.wait_for(guard, std::chrono::seconds(3), [] { return gate::open; })) {
                gate::open = true;
            }
        }
    }
    using IoctlFn = int (*)(int, unsigned long, ...);
    static IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

namespace {

struct kevent Change(int fd, int16_t filter, uint16_t flags, void *udata = nullptr) {
    struct kevent ev{};
    ev.ident = static_cast<uintptr_t>(fd);
    ev.filter = filter;
    ev.flags = flags;
    ev.udata = udata;
    return ev;
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd)); }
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

struct Kq {
    int fd = kqueue();
    ~Kq() { close(fd); }
};

int Poll(int kq, struct kevent *events, int n) {
    struct timespec zero{0, 0};
    return kevent(kq, nullptr, 0, events, n, &zero);
}

TEST(Kqueue, QueueIsCloseOnExec) {
    Kq kq;
    ASSERT_GE(kq.fd, 0);
    EXPECT_TRUE(fcntl(kq.fd, F_GETFD) & FD_CLOEXEC);
}

TEST(Kqueue, ReceiptsComeInOrderInTheSameArrayWithoutWaiting) {
    Kq kq;
    Pair p;
    int closed = dup(p.fd[0]);
    close(closed);
    int tag = 0;
    struct kevent changes[3] = {
        Change(p.fd[0], EVFILT_READ, EV_ADD | EV_RECEIPT | EV_CLEAR, &tag),
        Change(closed, EVFILT_READ, EV_ADD | EV_RECEIPT | EV_CLEAR),
        Change(p.fd[0], EVFILT_WRITE, EV_ADD | EV_RECEIPT | EV_CLEAR, &tag),
    };
    ASSERT_EQ(3, kevent(kq.fd, changes, 3, changes, 3, nullptr)); /* no timeout: must not wait */
    int expected[3] = {0, EBADF, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(changes[i].flags & EV_ERROR) << i;
        EXPECT_EQ(expected[i], changes[i].data) << i;
    }
    EXPECT_EQ(static_cast<uintptr_t>(closed), changes[1].ident);
}

TEST(Kqueue, ChangesWithoutReceiptsAreAllAppliedAndReportTheFirstError) {
    Kq kq;
    Pair p;
    struct kevent changes[3] = {
        Change(p.fd[0], EVFILT_READ, EV_DELETE),           /* ENOENT: never registered */
        Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR),  /* still applied */
        Change(p.fd[0], 42, EV_ADD),                      /* EINVAL */
    };
    errno = 0;
    EXPECT_EQ(-1, kevent(kq.fd, changes, 3, nullptr, 0, nullptr));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    struct kevent ev[4];
    ASSERT_EQ(1, Poll(kq.fd, ev, 4));
    EXPECT_EQ(EVFILT_READ, ev[0].filter);
}

TEST(Kqueue, ReadDataCountsBytesAndEofComesWhileDataRemains) {
    struct Case {
        const char *name;
        size_t bytes;
        bool close_peer;
        intptr_t data;
        bool eof;
    } cases[] = {
        {"data", 5, false, 5, false},
        {"data then close", 3, true, 3, true},
        {"close with nothing", 0, true, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Kq kq;
        Pair p;
        if (c.bytes) {
            ASSERT_EQ(static_cast<ssize_t>(c.bytes), write(p.fd[1], "abcdefgh", c.bytes));
        }
        if (c.close_peer) {
            p.Close(1);
        }
        struct kevent change = Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR);
        ASSERT_EQ(0, kevent(kq.fd, &change, 1, nullptr, 0, nullptr));
        struct kevent ev[2];
        ASSERT_EQ(1, Poll(kq.fd, ev, 2));
        EXPECT_EQ(c.data, ev[0].data);
        EXPECT_EQ(c.eof, (ev[0].flags & EV_EOF) != 0);
        /* Edge-triggered: nothing new, nothing reported. */
        EXPECT_EQ(0, Poll(kq.fd, ev, 2));
    }
}

TEST(Kqueue, WriteFilterAndAtMostNeventsPerWait) {
    Kq kq;
    Pair p;
    ASSERT_EQ(2, write(p.fd[1], "hi", 2));
    int read_tag = 1, write_tag = 2;
    struct kevent changes[2] = {
        Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR, &read_tag),
        Change(p.fd[0], EVFILT_WRITE, EV_ADD | EV_CLEAR, &write_tag),
    };
    ASSERT_EQ(0, kevent(kq.fd, changes, 2, nullptr, 0, nullptr));
    struct kevent first, second, none;
    ASSERT_EQ(1, Poll(kq.fd, &first, 1));
    ASSERT_EQ(1, Poll(kq.fd, &second, 1));
    EXPECT_EQ(0, Poll(kq.fd, &none, 1));
    EXPECT_NE(first.filter, second.filter);
    for (const struct kevent &ev : {first, second}) {
        EXPECT_NE(0, ev.data);
        EXPECT_EQ(ev.filter == EVFILT_READ ? &read_tag : &write_tag, ev.udata);
    }
}

TEST(Kqueue, DeletedFilterStopsAndOtherFilterStays) {
    Kq kq;
    Pair p;
    struct kevent changes[2] = {
        Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR),
        Change(p.fd[0], EVFILT_WRITE, EV_ADD | EV_CLEAR),
    };
    ASSERT_EQ(0, kevent(kq.fd, changes, 2, nullptr, 0, nullptr));
    struct kevent del = Change(p.fd[0], EVFILT_WRITE, EV_DELETE);
    ASSERT_EQ(0, kevent(kq.fd, &del, 1, nullptr, 0, nullptr));
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    struct kevent ev[4];
    ASSERT_EQ(1, Poll(kq.fd, ev, 4));
    EXPECT_EQ(EVFILT_READ, ev[0].filter);
}

TEST(Kqueue, ClosedUndeletedDescriptorLeavesNothingForItsReusedNumber) {
    Kq kq;
    auto pair = std::make_unique<Pair>();
    int number = pair->fd[0];
    int old_tag = 1, new_tag = 2;
    /* A duplicate keeps the old file open, so epoll keeps reporting it under the old number. */
    int keep = dup(number);
    struct kevent old_change[2] = {
        Change(number, EVFILT_READ, EV_ADD | EV_CLEAR, &old_tag),
        Change(number, EVFILT_WRITE, EV_ADD | EV_CLEAR, &old_tag),
    };
    ASSERT_EQ(0, kevent(kq.fd, old_change, 2, nullptr, 0, nullptr));
    struct kevent ev[4];
    ASSERT_EQ(1, Poll(kq.fd, ev, 4)); /* the writable edge */
    close(number);
    pair->fd[0] = -1;

    Pair fresh; /* takes the lowest free numbers, so its first end reuses the closed one */
    ASSERT_EQ(number, fresh.fd[0]);
    struct kevent new_change = Change(number, EVFILT_READ, EV_ADD | EV_CLEAR, &new_tag);
    ASSERT_EQ(0, kevent(kq.fd, &new_change, 1, nullptr, 0, nullptr));

    ASSERT_EQ(3, write(pair->fd[1], "old", 3)); /* readiness of the old file */
    EXPECT_EQ(0, Poll(kq.fd, ev, 4));
    ASSERT_EQ(1, write(fresh.fd[1], "n", 1));
    ASSERT_EQ(1, Poll(kq.fd, ev, 4));
    EXPECT_EQ(&new_tag, ev[0].udata);
    EXPECT_EQ(EVFILT_READ, ev[0].filter);
    EXPECT_EQ(1, ev[0].data); /* the new file's single byte */
    close(keep);

}

TEST(Kqueue, ReusedQueueNumberStartsEmpty) {
    Pair p;
    int number;
    {
        Kq first;
        number = first.fd;
        struct kevent change = Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR);
        ASSERT_EQ(0, kevent(first.fd, &change, 1, nullptr, 0, nullptr));
    }
    Kq second;
    ASSERT_EQ(number, second.fd);
    struct kevent del = Change(p.fd[0], EVFILT_READ, EV_DELETE);
    errno = 0;
    EXPECT_EQ(-1, kevent(second.fd, &del, 1, nullptr, 0, nullptr));
    EXPECT_EQ(ENOENT, errno);
}

TEST(Kqueue, TimeoutIsNeverShortenedByRounding) {
    Kq kq;
    Pair p;
    struct kevent change = Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR);
    ASSERT_EQ(0, kevent(kq.fd, &change, 1, nullptr, 0, nullptr));
    for (long ns : {1500000L, 200000L, 2999999L}) {
        struct timespec start, end, timeout{0, ns};
        clock_gettime(CLOCK_MONOTONIC, &start);
        struct kevent ev;
        EXPECT_EQ(0, kevent(kq.fd, nullptr, 0, &ev, 1, &timeout));
        clock_gettime(CLOCK_MONOTONIC, &end);
        long long elapsed = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
        EXPECT_GE(elapsed, ns);
    }
}

TEST(Kqueue, ChangeFromAnotherThreadReachesAWaitInProgress) {
    Kq kq;
    Pair p;
    ASSERT_EQ(1, write(p.fd[1], "x", 1));
    std::atomic<int> got{-2};
    int tag = 7;
    void *seen = nullptr;
    std::thread waiter([&] {
        struct kevent ev;
        got = kevent(kq.fd, nullptr, 0, &ev, 1, nullptr);
        seen = ev.udata;
    });
    struct kevent change = Change(p.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR, &tag);
    ASSERT_EQ(0, kevent(kq.fd, &change, 1, nullptr, 0, nullptr));
    waiter.join();
    EXPECT_EQ(1, got.load());
    EXPECT_EQ(&tag, seen);
}

/* Two queues on two threads: one held inside its event translation, the other goes on meanwhile. */
TEST(Kqueue, QueuesOnOtherThreadsDoNotWaitForEachOther) {
    Kq held, free;
    Pair a, b;
    struct kevent change = Change(a.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR);
    ASSERT_EQ(0, kevent(held.fd, &change, 1, nullptr, 0, nullptr));
    {
        std::lock_guard<std::mutex> guard(gate::lock);
        gate::fd = a.fd[0];
        gate::entered = false;
        gate::open = false;
    }
    ASSERT_EQ(1, write(a.fd[1], "x", 1));
    std::thread waiter([&] {
        struct kevent ev;
        EXPECT_EQ(1, kevent(held.fd, nullptr, 0, &ev, 1, nullptr));
    });
    {
        std::unique_lock<std::mutex> guard(gate::lock);
        gate::cv.wait(guard, [] { return gate::entered; });
    }
    /* A registration, a wake-up and its event on the other queue, all while the first is held. */
    int tag = 9;
    struct kevent add = Change(b.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR, &tag);
    ASSERT_EQ(0, kevent(free.fd, &add, 1, nullptr, 0, nullptr));
    ASSERT_EQ(2, write(b.fd[1], "yz", 2));
    struct kevent ev{};
    struct timespec limit{10, 0};
    EXPECT_EQ(1, kevent(free.fd, nullptr, 0, &ev, 1, &limit));
    EXPECT_EQ(&tag, ev.udata);
    EXPECT_EQ(2, ev.data);
    bool still_held;
    {
        std::lock_guard<std::mutex> guard(gate::lock);
        still_held = !gate::open;
        gate::open = true;
        gate::fd = -1;
    }
    gate::cv.notify_all();
    waiter.join();
    EXPECT_TRUE(still_held) << "the second queue waited for the first one's lock";
}

TEST(Kqueue, BadArgumentsFailCleanly) {
    Kq kq;
    struct kevent ev;
    errno = 0;
    EXPECT_EQ(-1, kevent(kq.fd, nullptr, -1, &ev, 1, nullptr));
    EXPECT_EQ(EINVAL, errno);
    struct timespec bad{0, 2000000000L};
    EXPECT_EQ(-1, kevent(kq.fd, nullptr, 0, &ev, 1, &bad));
    EXPECT_EQ(EINVAL, errno);
    Pair p;
    struct kevent change = Change(p.fd[0], EVFILT_READ, EV_ADD);
    EXPECT_EQ(-1, kevent(-1, &change, 1, nullptr, 0, nullptr));
    EXPECT_EQ(EBADF, errno);
}

}  // namespace

/*
 * Out of memory: the queues' records come from the standard containers. Every allocation of a call fails
 * in turn; the call returns -1 with ENOMEM (never unwinding into its C caller) and leaves the queue as if
 * it had not been made, or succeeds whole.
 */
TEST(KqueueOutOfMemory, EveryFailedAllocationIsEnomemAndChangesNothing) {
    bool completed = false;
    for (size_t n = 1; n < 64 && !completed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Pair pair;
        int kq = -1;
        int added = -1;
        int add_errno = 0;
        size_t calls = 0;
        {
            nvx_test::FailingOperatorNewScope failing(n);
            kq = kqueue();
            if (kq >= 0) {
                struct kevent change = Change(pair.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR);
                added = kevent(kq, &change, 1, nullptr, 0, nullptr);
                add_errno = errno;
            } else {
                add_errno = errno;
            }
            calls = nvx_test::OperatorNewCalls();
        }
        completed = calls < n;
        if (kq < 0) {
            EXPECT_EQ(add_errno, ENOMEM);
            continue;
        }
        if (added != 0) {
            EXPECT_EQ(add_errno, ENOMEM);
            /* Nothing half-made: epoll does not hold the descriptor, and adding it again works. */
            EXPECT_EQ(-1, epoll_ctl(kq, EPOLL_CTL_DEL, pair.fd[0], nullptr));
            EXPECT_EQ(errno, ENOENT);
            struct kevent change = Change(pair.fd[0], EVFILT_READ, EV_ADD | EV_CLEAR);
            ASSERT_EQ(0, kevent(kq, &change, 1, nullptr, 0, nullptr));
        }
        ASSERT_EQ(1, write(pair.fd[1], "x", 1));
        struct kevent events[2];
        {
            /* Handing out events that epoll reported needs no memory at all. */
            nvx_test::FailingOperatorNewScope failing(1);
            EXPECT_EQ(1, Poll(kq, events, 2));
        }
        EXPECT_EQ(events[0].ident, static_cast<uintptr_t>(pair.fd[0]));
        close(kq);
    }
    EXPECT_TRUE(completed) << "the calls kept allocating";
}

TEST(KqueueOutOfMemory, ReceiptsReportEnomemPerChange) {
    Kq kq;
    Pair a;
    Pair b;
    /* The first change registers first: its queue and record exist before memory runs out. */
    struct kevent first = Change(a.fd[0], EVFILT_READ, EV_ADD);
    ASSERT_EQ(0, kevent(kq.fd, &first, 1, nullptr, 0, nullptr));
    struct kevent changes[2] = {Change(a.fd[0], EVFILT_WRITE, EV_ADD | EV_RECEIPT),
                                Change(b.fd[0], EVFILT_READ, EV_ADD | EV_RECEIPT)};
    int receipts;
    {
        nvx_test::FailingOperatorNewScope failing(1);
        receipts = kevent(kq.fd, changes, 2, changes, 2, nullptr);
    }
    ASSERT_EQ(receipts, 2);
    EXPECT_EQ(changes[0].data, 0);      /* a filter on a known descriptor needs no new record */
    EXPECT_EQ(changes[1].data, ENOMEM); /* a new descriptor does, and is left unregistered */
    EXPECT_EQ(-1, epoll_ctl(kq.fd, EPOLL_CTL_DEL, b.fd[0], nullptr));
}
