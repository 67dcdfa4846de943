#ifndef PLATFORM_KQUEUE_H
#define PLATFORM_KQUEUE_H

/*
 * Kernel event queues for descriptors: one registration per (descriptor, filter), read and write
 * readiness, edge-triggered on request. A queue is one descriptor; closing it frees everything.
 */

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kevent {
    uintptr_t ident; /* the descriptor */
    int16_t filter;  /* EVFILT_READ or EVFILT_WRITE */
    uint16_t flags;  /* EV_ flags */
    intptr_t data;   /* READ: bytes readable; WRITE: non-zero when writable; receipts: 0 or errno */
    void *udata;     /* given at registration, handed back with every event */
};

#define EVFILT_READ (-1)
#define EVFILT_WRITE (-2)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_CLEAR 0x0020   /* report a change of readiness once (edge-triggered) */
#define EV_RECEIPT 0x0040 /* answer the change with a receipt instead of waiting */
#define EV_ERROR 0x4000   /* a receipt: data holds 0 or the change's errno */
#define EV_EOF 0x8000     /* the peer has closed (read) or the descriptor hung up or failed (write) */

/* A new queue (close-on-exec), or -1 with errno. */
int kqueue(void);

/*
 * Applies the changes, then waits for up to nevents events until the timeout (null: no limit).
 * Changes with EV_RECEIPT each get a receipt in order and the call returns without waiting;
 * otherwise all changes are applied and the first failure returns -1 with its errno. The change
 * and event arrays may be the same. Returns the number of events written, 0 on timeout.
 */
int kevent(int kq, const struct kevent *changelist, int nchanges, struct kevent *eventlist, int nevents,
           const struct timespec *timeout);

#ifdef __cplusplus
}
#endif

#endif
