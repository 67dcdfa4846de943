// Loops on separate threads, each with its own queue: a task is one wake-up (a byte written to the
// loop's pipe, the readiness event it raises, the byte read back). Measured for 1, 2, 4 and 8 loops,
// each count against a plain epoll loop of the same shape in the same run. Queues share nothing but
// their table, so the kqueue loops should scale with the loop count as the epoll ones do: compare
// items per second of each pair at the same thread count.

#include <platform/kqueue.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

struct PipeEnds {
    int fd[2] = {-1, -1};
    PipeEnds() {
        if (pipe2(fd, O_NONBLOCK | O_CLOEXEC) != 0) {
            fd[0] = fd[1] = -1;
        }
    }
    ~PipeEnds() {
        close(fd[0]);
        close(fd[1]);
    }
};

void BM_KqueueLoop(benchmark::State &state) {
    PipeEnds wake;
    const int kq = kqueue();
    struct kevent change{};
    change.ident = static_cast<uintptr_t>(wake.fd[0]);
    change.filter = EVFILT_READ;
    change.flags = EV_ADD | EV_CLEAR;
    if (kq < 0 || wake.fd[0] < 0 || kevent(kq, &change, 1, nullptr, 0, nullptr) != 0) {
        state.SkipWithError("kqueue set-up failed");
        return;
    }
    char byte = 0;
    for (auto _ : state) {
        if (write(wake.fd[1], "x", 1) != 1) {
            state.SkipWithError("write failed");
            break;
        }
        struct kevent ev;
        if (kevent(kq, nullptr, 0, &ev, 1, nullptr) != 1 || read(wake.fd[0], &byte, 1) != 1) {
            state.SkipWithError("no wake-up");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(kq);
}

/* The baseline: the same loop straight over epoll. */
void BM_EpollLoop(benchmark::State &state) {
    PipeEnds wake;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event add{};
    add.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    add.data.fd = wake.fd[0];
    if (ep < 0 || wake.fd[0] < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, wake.fd[0], &add) != 0) {
        state.SkipWithError("epoll set-up failed");
        return;
    }
    char byte = 0;
    for (auto _ : state) {
        if (write(wake.fd[1], "x", 1) != 1) {
            state.SkipWithError("write failed");
            break;
        }
        epoll_event ev;
        if (epoll_wait(ep, &ev, 1, -1) != 1 || read(wake.fd[0], &byte, 1) != 1) {
            state.SkipWithError("no wake-up");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    close(ep);
}

BENCHMARK(BM_KqueueLoop)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_EpollLoop)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
