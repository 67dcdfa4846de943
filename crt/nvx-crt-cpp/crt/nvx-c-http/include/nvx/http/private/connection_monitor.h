#ifndef NVX_HTTP_PRIVATE_CONNECTION_MONITOR_H
#define NVX_HTTP_PRIVATE_CONNECTION_MONITOR_H

#include <nvx/common/statistics.h>
#include <nvx/http/connection.h>

NVX_EXTERN_C_BEGIN

/* Throughput watch of one client connection; lives in the same block as its statistics handler. */
struct nvx_statistics_handler_http_connection_monitor_impl {
    struct nvx_http_connection_monitoring_options options;
    uint64_t throughput_failure_time_ms;
    uint32_t last_incoming_stream_id;
    uint32_t last_outgoing_stream_id;
    uint64_t last_measured_throughput;
};

NVX_COMMON_API struct nvx_crt_statistics_handler *nvx_crt_statistics_handler_new_http_connection_monitor(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_monitoring_options *options);

NVX_EXTERN_C_END

#endif
