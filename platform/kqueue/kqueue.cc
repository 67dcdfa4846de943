#include <platform/kqueue.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

/*
 * Each queue is an epoll instance and owns nothing else. epoll registers a descriptor once, so the
 * (queue, descriptor) record holds both filters. The epoll data carries the descriptor number and a
 * generation, never a pointer: a descriptor closed without EV_DELETE can leave an epoll entry behind
 * (when its file is still open elsewhere), and its late events must not reach a new registration of
 * the same number. Such events carry an old generation and are dropped.
 */

namespace {

struct Filter {
    bool on = false;
    bool clear = false;
    void *udata = nullptr;
};

struct FdRecord {
    uint32_t generation = 0;
    Filter read;
    Filter write;
};

/* An event translated but not yet handed out because the caller's array was full. */
struct Pending {
    int fd;
    uint32_t generation;
    int16_t filter;
    uint16_t flags;
    intptr_t data;
};

/* Events read from epoll at once; each yields at most one kevent per filter. */
constexpr int kBatch = 128;

/*
 * Translated events waiting for the caller. A wait reads from epoll only once this is empty, so it never
 * holds more than one batch's events: a fixed ring, so that handing out events that epoll has already
 * reported never needs memory (an edge-triggered event dropped for want of it would never come back).
 */
class PendingRing {
  public:
    bool empty() const { return count_ == 0; }
    const Pending &front() const { return items_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    void push_back(const Pending &item) {
        items_[(head_ + count_) % kCapacity] = item;
        ++count_;
    }

  private:
    static constexpr size_t kCapacity = 2 * kBatch;
    Pending items_[kCapacity];
    size_t head_ = 0;
    size_t count_ = 0;
};

struct Queue {
    std::mutex lock;
    std::unordered_map<int, FdRecord> fds;
    PendingRing pending;
};

/*
 * Event-loop threads may still be waiting in kevent while the process exits: the table is never destroyed, so a
 * late call finds it whole instead of a map that static destruction already tore down. Queues are shared, so a
 * call still working on a queue keeps it alive when kqueue() drops the record of its closed number.
 */
struct Table {
    std::shared_mutex lock;
    std::unordered_map<int, std::shared_ptr<Queue>> queues;
};

Table &TheTable() {
    static Table *table = new Table;
    return *table;
}
std::atomic<uint32_t> g_next_generation{1};

/* The queue of the number, or null when nothing was ever registered on it. */
std::shared_ptr<Queue> FindQueue(int kq) {
    Table &table = TheTable();
    std::shared_lock<std::shared_mutex> guard(table.lock);
    auto it = table.queues.find(kq);
    return it == table.queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> QueueFor(int kq) {
    if (auto queue = FindQueue(kq)) {
        return queue;
    }
    Table &table = TheTable();
    std::unique_lock<std::shared_mutex> guard(table.lock);
    auto &slot = table.queues[kq];
    if (!slot) {
        slot = std::make_shared<Queue>();
    }
    return slot;
}

uint32_t NextGeneration() {
    uint32_t generation = g_next_generation.fetch_add(1, std::memory_order_relaxed);
    while (generation == 0) { /* 0 never names a registration */
        generation = g_next_generation.fetch_add(1, std::memory_order_relaxed);
    }
    return generation;
}

uint64_t PackData(int fd, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}

uint32_t EventMask(const FdRecord &rec) {
    uint32_t mask = 0;
    if (rec.read.on) {
        mask |= EPOLLIN | EPOLLRDHUP;
    }
    if (rec.write.on) {
        mask |= EPOLLOUT;
    }
    if ((rec.read.on && rec.read.clear) || (rec.write.on && rec.write.clear)) {
        mask |= EPOLLET;
    }
    return mask;
}

Filter *FilterOf(FdRecord &rec, int16_t filter) {
    return filter == EVFILT_READ ? &rec.read : &rec.write;
}

int Control(int kq, int op, int fd, const FdRecord &rec) {
    epoll_event ev{};
    ev.events = EventMask(rec);
    ev.data.u64 = PackData(fd, rec.generation);
    return epoll_ctl(kq, op, fd, &ev) == 0 ? 0 : errno;
}

/* Registers anew: a fresh generation, so nothing of an earlier registration of the number applies. */
int AddFresh(int kq, Queue &queue, int fd, int16_t filter, bool clear, void *udata) {
    FdRecord rec;
    rec.generation = NextGeneration();
    *FilterOf(rec, filter) = Filter{true, clear, udata};
    /* The record's memory is found before epoll learns of the descriptor: a registration in epoll with no
     * record would deliver nothing, and the caller would be told it failed while epoll kept it. */
    auto slot = queue.fds.try_emplace(fd).first;
    int err = Control(kq, EPOLL_CTL_ADD, fd, rec);
    if (err == EEXIST) {
        err = Control(kq, EPOLL_CTL_MOD, fd, rec);
    }
    if (err == 0) {
        slot->second = rec;
    } else {
        queue.fds.erase(slot);
    }
    return err;
}

/* Must hold queue.lock. Returns 0 or an errno. */
int ApplyChange(int kq, Queue &queue, const struct kevent &change) {
    if (change.filter != EVFILT_READ && change.filter != EVFILT_WRITE) {
        return EINVAL;
    }
    if (change.ident > static_cast<uintptr_t>(INT_MAX)) {
        return EBADF;
    }
    int fd = static_cast<int>(change.ident);
    auto it = queue.fds.find(fd);
    if (change.flags & EV_ADD) {
        bool clear = (change.flags & EV_CLEAR) != 0;
        if (it == queue.fds.end()) {
            return AddFresh(kq, queue, fd, change.filter, clear, change.udata);
        }
        FdRecord updated = it->second;
        *FilterOf(updated, change.filter) = Filter{true, clear, change.udata};
        int err = Control(kq, EPOLL_CTL_MOD, fd, updated);
        if (err == ENOENT) {
            /* The number was closed and reused since: its old registrations are gone. */
            queue.fds.erase(it);
            return AddFresh(kq, queue, fd, change.filter, clear, change.udata);
        }
        if (err == 0) {
            it->second = updated;
        }
        return err;
    }
    if (change.flags & EV_DELETE) {
        if (it == queue.fds.end() || !FilterOf(it->second, change.filter)->on) {
            return ENOENT;
        }
        FdRecord updated = it->second;
        *FilterOf(updated, change.filter) = Filter{};
        if (updated.read.on || updated.write.on) {
            int err = Control(kq, EPOLL_CTL_MOD, fd, updated);
            if (err == 0) {
                it->second = updated;
            } else {
                queue.fds.erase(it);
            }
            return err;
        }
        queue.fds.erase(it);
        return epoll_ctl(kq, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : errno;
    }
    return EINVAL;
}

int ApplyChanges(int kq, const struct kevent *changes, int nchanges, struct kevent *events, int nevents,
                 int *receipts) {
    int first_error = 0;
    *receipts = 0;
    std::shared_ptr<Queue> queue = QueueFor(kq);
    std::lock_guard<std::mutex> guard(queue->lock);
    for (int i = 0; i < nchanges; ++i) {
        const struct kevent &change = changes[i];
        int err;
        try {
            err = ApplyChange(kq, *queue, change);
        } catch (const std::bad_alloc &) {
            err = ENOMEM; /* this change is not applied; the others stand on their own */
        }
        if (change.flags & EV_RECEIPT) {
            if (*receipts < nevents) {
                struct kevent &receipt = events[(*receipts)++];
                receipt = change;
                receipt.flags = static_cast<uint16_t>(change.flags | EV_ERROR);
                receipt.data = err;
            }
        } else if (err != 0 && first_error == 0) {
            first_error = err;
        }
    }
    return first_error;
}

intptr_t BytesReadable(int fd) {
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0 || available < 0) {
        return 0;
    }
    return available;
}

/* Must hold queue.lock. Hands out pending events still valid; returns how many were written. */
int DrainPending(Queue &queue, struct kevent *events, int nevents) {
    int count = 0;
    while (count < nevents && !queue.pending.empty()) {
        Pending p = queue.pending.front();
        queue.pending.pop_front();
        auto it = queue.fds.find(p.fd);
        if (it == queue.fds.end() || it->second.generation != p.generation) {
            continue;
        }
        Filter *filter = FilterOf(it->second, p.filter);
        if (!filter->on) {
            continue;
        }
        struct kevent &out = events[count++];
        out.ident = static_cast<uintptr_t>(p.fd);
        out.filter = p.filter;
        out.flags = p.flags;
        out.data = p.data;
        out.udata = filter->udata;
    }
    return count;
}

/* Must hold queue.lock. Turns one epoll event into up to two pending kevents. */
void Translate(Queue &queue, const epoll_event &ev) {
    int fd = static_cast<int>(static_cast<uint32_t>(ev.data.u64));
    uint32_t generation = static_cast<uint32_t>(ev.data.u64 >> 32);
    auto it = queue.fds.find(fd);
    if (it == queue.fds.end() || it->second.generation != generation) {
        return;
    }
    const FdRecord &rec = it->second;
    uint32_t bits = ev.events;
    if (rec.read.on && (bits & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        bool eof = (bits & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        intptr_t data = BytesReadable(fd);
        if (data == 0 && (bits & EPOLLIN) && !eof) {
            data = 1; /* readable without a byte count (a listening socket's pending connection) */
        }
        queue.pending.push_back({fd, generation, EVFILT_READ, static_cast<uint16_t>(eof ? EV_EOF : 0), data});
    }
    if (rec.write.on && (bits & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
        bool eof = (bits & (EPOLLHUP | EPOLLERR)) != 0;
        intptr_t data = (bits & EPOLLOUT) ? 1 : 0;
        queue.pending.push_back({fd, generation, EVFILT_WRITE, static_cast<uint16_t>(eof ? EV_EOF : 0), data});
    }
}

uint64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

/* Rounded up, so that a wait is never shorter than asked. */
int TimeoutMs(uint64_t remaining_ns) {
    uint64_t ms = remaining_ns / 1000000ull + (remaining_ns % 1000000ull ? 1 : 0);
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

int Wait(int kq, struct kevent *events, int nevents, const struct timespec *timeout) {
    bool bounded = timeout != nullptr;
    uint64_t deadline = 0;
    if (bounded) {
        if (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= 1000000000L) {
            errno = EINVAL;
            return -1;
        }
        uint64_t span = static_cast<uint64_t>(timeout->tv_sec);
        span = span > UINT64_MAX / 1000000000ull / 2 ? UINT64_MAX / 2
                                                    : span * 1000000000ull + static_cast<uint64_t>(timeout->tv_nsec);
        deadline = NowNs() + span;
    }
    epoll_event ready[kBatch];
    std::shared_ptr<Queue> queue = FindQueue(kq);
    for (;;) {
        if (queue) {
            std::lock_guard<std::mutex> guard(queue->lock);
            int count = DrainPending(*queue, events, nevents);
            if (count > 0) {
                return count;
            }
        }
        int wait_ms = -1;
        if (bounded) {
            uint64_t now = NowNs();
            wait_ms = now >= deadline ? 0 : TimeoutMs(deadline - now);
        }
        int n = epoll_wait(kq, ready, nevents < kBatch ? nevents : kBatch, wait_ms);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            if (!bounded || NowNs() >= deadline) {
                return 0;
            }
            continue; /* woke early (coarse clock): wait for the rest */
        }
        if (!queue) {
            queue = FindQueue(kq); /* registered by another thread while this one waited */
            if (!queue) {
                continue; /* only stale events: nothing registered */
            }
        }
        std::lock_guard<std::mutex> guard(queue->lock);
        for (int i = 0; i < n; ++i) {
            Translate(*queue, ready[i]);
        }
        int count = DrainPending(*queue, events, nevents);
        if (count > 0) {
            return count;
        }
        if (bounded && NowNs() >= deadline) {
            return 0;
        }
    }
}

/* The errno for the exception being handled: the containers run out of memory, a lock may fail. */
int ErrnoOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    } catch (const std::system_error &e) {
        return e.code().value() != 0 ? e.code().value() : EIO;
    } catch (...) {
        return EIO;
    }
}

}  // namespace

/*
 * These are C functions: nothing may unwind out of them. The only exceptions inside are the standard
 * containers' std::bad_alloc, reported as ENOMEM. A change that fails for memory is applied wholly or not
 * at all (ApplyChanges finds the record before registering it).
 */
extern "C" int kqueue(void) {
    int kq = epoll_create1(EPOLL_CLOEXEC);
    if (kq < 0) {
        return -1;
    }
    try {
        Table &table = TheTable();
        std::unique_lock<std::shared_mutex> guard(table.lock);
        /* Records of a queue closed with close() linger until its number comes back: drop them now. */
        table.queues.erase(kq);
        for (auto it = table.queues.begin(); it != table.queues.end();) {
            if (fcntl(it->first, F_GETFD) < 0 && errno == EBADF) {
                it = table.queues.erase(it);
            } else {
                ++it;
            }
        }
    } catch (...) {
        int err = ErrnoOfCurrentException();
        close(kq);
        errno = err;
        return -1;
    }
    return kq;
}

extern "C" int kevent(int kq, const struct kevent *changelist, int nchanges, struct kevent *eventlist, int nevents,
                      const struct timespec *timeout) {
    if (nchanges < 0 || nevents < 0 || (nchanges > 0 && changelist == nullptr) ||
        (nevents > 0 && eventlist == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    try {
        if (nchanges > 0) {
            bool wants_receipts = false;
            for (int i = 0; i < nchanges; ++i) {
                wants_receipts = wants_receipts || (changelist[i].flags & EV_RECEIPT);
            }
            /* Receipts are written in order, never past the change being read: the same array is safe, but an
             * event array starting inside the changes would overwrite changes not yet read, so then they are
             * read from a copy. */
            const struct kevent *changes = changelist;
            std::unique_ptr<struct kevent[]> copy;
            if (wants_receipts && nevents > 0 && changelist < eventlist && eventlist < changelist + nchanges) {
                copy.reset(new struct kevent[static_cast<size_t>(nchanges)]);
                std::memcpy(copy.get(), changelist, sizeof(struct kevent) * static_cast<size_t>(nchanges));
                changes = copy.get();
            }
            int receipts = 0;
            int first_error = ApplyChanges(kq, changes, nchanges, eventlist, nevents, &receipts);
            if (wants_receipts) {
                return receipts;
            }
            if (first_error != 0) {
                errno = first_error;
                return -1;
            }
        }
        if (nevents == 0) {
            return 0;
        }
        return Wait(kq, eventlist, nevents, timeout);
    } catch (...) {
        errno = ErrnoOfCurrentException();
        return -1;
    }
}
