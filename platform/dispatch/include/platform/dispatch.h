#ifndef PLATFORM_DISPATCH_H
#define PLATFORM_DISPATCH_H

/*
 * Serial work queues served by a small pool of worker threads. A queue runs one function at a time,
 * in submission order; a delayed function joins its queue when it is due. Suspension is counted and
 * takes effect between two functions. Data objects are immutable, reference-counted byte ranges
 * made of one or more regions.
 *
 * Handlers are plain function pointers with a context pointer.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dispatch_queue_s *dispatch_queue_t;
typedef struct dispatch_data_s *dispatch_data_t;
typedef const void *dispatch_queue_attr_t;
typedef void (*dispatch_function_t)(void *context);

/* Monotonic time in nanoseconds; DISPATCH_TIME_NOW stands for the present. */
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW ((dispatch_time_t)0)
#define DISPATCH_TIME_FOREVER (~(dispatch_time_t)0)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull

/* A new serial queue (reference count 1). The label is copied; no attributes means serial. */
dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr);
const char *dispatch_queue_get_label(dispatch_queue_t queue);

/* Counted: the queue runs nothing while suspended more often than resumed. Resuming past zero aborts. */
void dispatch_suspend(dispatch_queue_t queue);
void dispatch_resume(dispatch_queue_t queue);

/* Runs function(context) on the queue after every function submitted before it. */
void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t function);
/* Submits function(context) to the queue once the time has come; DISPATCH_TIME_FOREVER never does. */
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void *context, dispatch_function_t function);
/* when (DISPATCH_TIME_NOW: the present) plus delta nanoseconds, saturating. */
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

/* Queues and data objects. A queue stays alive while functions are pending on it. */
void dispatch_retain(void *object);
void dispatch_release(void *object);

/* Data objects. The default destructor copies the bytes; the empty object is never freed. */
#define DISPATCH_DATA_DESTRUCTOR_DEFAULT ((dispatch_function_t)0)
extern struct dispatch_data_s _dispatch_data_empty;
#define dispatch_data_empty (&_dispatch_data_empty)

/* Copies size bytes (queue and destructor: only the default is supported, the queue is not used). */
dispatch_data_t dispatch_data_create(const void *buffer, size_t size, dispatch_queue_t queue, dispatch_function_t destructor);
size_t dispatch_data_get_size(dispatch_data_t data);
/* The regions of a followed by those of b, without copying (both are retained). */
dispatch_data_t dispatch_data_create_concat(dispatch_data_t a, dispatch_data_t b);
/* One contiguous copy; *buffer and *size describe it while the returned object lives. */
dispatch_data_t dispatch_data_create_map(dispatch_data_t data, const void **buffer, size_t *size);

/* Calls applier once per region in order (its offset within data, its bytes and size); stops early
 * when the applier returns false. Returns whether every region was visited. */
typedef bool (*dispatch_data_applier_function_t)(
    void *context, dispatch_data_t region, size_t offset, const void *buffer, size_t size);
bool dispatch_data_apply_f(dispatch_data_t data, void *context, dispatch_data_applier_function_t applier);

#ifdef __cplusplus
}
#endif

#endif
