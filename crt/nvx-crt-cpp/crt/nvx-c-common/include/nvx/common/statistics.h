#ifndef NVX_COMMON_STATISTICS_H
#define NVX_COMMON_STATISTICS_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_array_list;
struct nvx_crt_statistics_handler;

/* Start and end of one statistics interval, in milliseconds. */
struct nvx_crt_statistics_sample_interval {
    uint64_t begin_time_ms;
    uint64_t end_time_ms;
};

struct nvx_crt_statistics_handler_vtable {
    void (*process_statistics)(
        struct nvx_crt_statistics_handler *handler,
        struct nvx_crt_statistics_sample_interval *interval,
        struct nvx_array_list *stats,
        void *context);
    void (*destroy)(struct nvx_crt_statistics_handler *handler);
    uint64_t (*get_report_interval_ms)(struct nvx_crt_statistics_handler *handler);
};

struct nvx_crt_statistics_handler {
    struct nvx_crt_statistics_handler_vtable *vtable;
    struct nvx_allocator *allocator;
    void *impl;
};

NVX_COMMON_API void nvx_crt_statistics_handler_process_statistics(
    struct nvx_crt_statistics_handler *handler,
    struct nvx_crt_statistics_sample_interval *interval,
    struct nvx_array_list *stats,
    void *context);
NVX_COMMON_API uint64_t nvx_crt_statistics_handler_get_report_interval_ms(struct nvx_crt_statistics_handler *handler);
/* A null handler is ignored. */
NVX_COMMON_API void nvx_crt_statistics_handler_destroy(struct nvx_crt_statistics_handler *handler);

NVX_EXTERN_C_END

#endif
