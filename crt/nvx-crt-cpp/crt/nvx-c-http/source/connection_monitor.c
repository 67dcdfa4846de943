/* Shuts a client connection's channel down when its throughput, measured only over the time a request or
 * response was actually in flight, stays below a minimum for longer than an allowed interval. */

#include <nvx/http/private/connection_monitor.h>

#include <nvx/common/array_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/http/statistics.h>
#include <nvx/io/channel.h>
#include <nvx/io/io.h>
#include <nvx/io/statistics.h>

#include <float.h>

/* bytes * 1000 / ms in double precision, truncated, saturating at the u64 maximum. */
static uint64_t s_rate(uint64_t bytes, uint64_t ms) {
    /* Callers pass a non-zero ms. For example, 5000 bytes in 250 ms give 5000 * 1000 / 250 = 20000
       bytes per second. Working in double avoids the wrap-around that bytes * 1000 could suffer in
       64-bit integers. */
    double rate = (double)bytes * 1000.0 / (double)ms;
    /* As a double this constant rounds up to 2^64, so a rate below it fits in a uint64_t.
       Converting a larger double to the integer type would be undefined behaviour. */
    if (rate >= 18446744073709551615.0) {
        return UINT64_MAX;
    }
    return (uint64_t)rate;
}

/* Reduces one sample to a single throughput figure and adds to, or resets, the consecutive failure
   time kept in impl. The context argument is the channel that was sampled. */
static void s_process_statistics(
    struct nvx_crt_statistics_handler *handler,
    struct nvx_crt_statistics_sample_interval *interval,
    struct nvx_array_list *stats_list,
    void *context) {
    (void)interval;
    struct nvx_statistics_handler_http_connection_monitor_impl *impl = handler->impl;
    if (!nvx_http_connection_monitoring_options_is_valid(&impl->options)) {
        return;
    }
    struct nvx_channel *channel = context;

    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    uint64_t outgoing_ms = 0;
    uint64_t incoming_ms = 0;
    uint32_t outgoing_id = 0;
    uint32_t incoming_id = 0;
    bool is_http2 = false;
    bool http2_was_inactive = false;

    size_t count = nvx_array_list_length(stats_list);
    for (size_t i = 0; i < count; ++i) {
        uint32_t *category = NULL;
        /* The list holds pointers, each leading to the category field at the start of a statistics
           struct. That is why the pointer can be cast to the matching struct once the category is
           known. */
        if (nvx_array_list_get_at(stats_list, &category, i) || category == NULL) {
            continue;
        }
        switch (*category) {
            case NVX_CRT_STAT_CAT_SOCKET: {
                const struct nvx_crt_statistics_socket *socket_stats = (const void *)category;
                bytes_read = socket_stats->bytes_read;
                bytes_written = socket_stats->bytes_written;
                break;
            }
            case NVX_CRT_STAT_CAT_HTTP1_CHANNEL: {
                const struct nvx_crt_statistics_http1_channel *h1 = (const void *)category;
                outgoing_ms = h1->pending_outgoing_stream_ms;
                incoming_ms = h1->pending_incoming_stream_ms;
                outgoing_id = h1->current_outgoing_stream_id;
                incoming_id = h1->current_incoming_stream_id;
                break;
            }
            case NVX_CRT_STAT_CAT_HTTP2_CHANNEL: {
                const struct nvx_crt_statistics_http2_channel *h2 = (const void *)category;
                outgoing_ms = h2->pending_outgoing_stream_ms;
                incoming_ms = h2->pending_incoming_stream_ms;
                is_http2 = true;
                /* Sticky, so one inactive HTTP/2 entry is enough to exempt the whole sample from
                   the check below. */
                http2_was_inactive |= h2->was_inactive;
                break;
            }
            default:
                break;
        }
    }

    /* The observer runs before any decision, so it also sees samples that are later exempt from
       the check. The channel's address serves as the identifying number. */
    if (impl->options.statistics_observer) {
        impl->options.statistics_observer((size_t)(uintptr_t)channel, stats_list, impl->options.statistics_observer_user_data);
    }

    uint64_t throughput = 0;
    /* A direction with no pending time adds nothing, which also keeps a zero divisor out of
       s_rate. Both directions are summed: 1000 bytes written in 500 ms and 3000 read in 1000 ms
       give 2000 + 3000 = 5000. */
    if (outgoing_ms > 0) {
        throughput = s_rate(bytes_written, outgoing_ms);
    }
    if (incoming_ms > 0) {
        throughput = nvx_add_u64_saturating(throughput, s_rate(bytes_read, incoming_ms));
    }
    /* The two directions can be busy at the same time, so the longer one is counted rather than
       the sum: 400 ms out and 900 ms in add 900 ms of failure. */
    uint64_t failing_interval_ms = outgoing_ms > incoming_ms ? outgoing_ms : incoming_ms;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL, "id=%p: channel throughput - %llu bytes per second", (void *)channel, (unsigned long long)throughput);

    bool check;
    if (is_http2) {
        check = !http2_was_inactive;
    } else {
        /* Only a stream in flight over two samples says anything about throughput. */
        check = (incoming_id != 0 && incoming_id == impl->last_incoming_stream_id) ||
                (outgoing_id != 0 && outgoing_id == impl->last_outgoing_stream_id);
        /* Stored only after the comparison above, so that the next sample is compared with this
           one. Id 0 means no stream and is excluded from a match. */
        impl->last_incoming_stream_id = incoming_id;
        impl->last_outgoing_stream_id = outgoing_id;
    }
    impl->last_measured_throughput = throughput;

    if (!check) {
        NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL, "id=%p: channel throughput does not need to be checked", (void *)channel);
        /* An exempt sample breaks the run of failures, just as a fast enough one does. */
        impl->throughput_failure_time_ms = 0;
        return;
    }
    if (throughput >= impl->options.minimum_throughput_bytes_per_second) {
        impl->throughput_failure_time_ms = 0;
        return;
    }
    /* With an allowance of 3 seconds and samples of 1000 ms pending each, the third failure
       reaches 3000, which is not above the limit. The fourth reaches 4000 and shuts the channel
       down. */
    impl->throughput_failure_time_ms = nvx_add_u64_saturating(impl->throughput_failure_time_ms, failing_interval_ms);
    NVX_LOGF_INFO(
        NVX_LS_IO_CHANNEL,
        "id=%p: Channel low throughput warning.  Currently %llu milliseconds of consecutive failure time",
        (void *)channel,
        (unsigned long long)impl->throughput_failure_time_ms);
    /* Widened before the multiplication so that the product is formed in 64 bits. */
    uint64_t allowed_ms = (uint64_t)impl->options.allowable_failure_interval_seconds * 1000;
    if (impl->throughput_failure_time_ms > allowed_ms) {
        NVX_LOGF_INFO(
            NVX_LS_IO_CHANNEL,
            "id=%p: Channel low throughput threshold exceeded (< %llu bytes per second for more than %u seconds).  "
            "Shutting down.",
            (void *)channel,
            (unsigned long long)impl->options.minimum_throughput_bytes_per_second,
            impl->options.allowable_failure_interval_seconds);
        nvx_channel_shutdown(channel, NVX_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE);
    }
}

static void s_destroy(struct nvx_crt_statistics_handler *handler) {
    if (handler == NULL) {
        return;
    }
    /* The handler and its impl came from one nvx_mem_acquire_many call, so this single release
       gives back both. */
    nvx_mem_release(handler->allocator, handler);
}

static uint64_t s_get_report_interval_ms(struct nvx_crt_statistics_handler *handler) {
    (void)handler;
    return 1000;
}

static struct nvx_crt_statistics_handler_vtable s_http_connection_monitor_vtable = {
    .process_statistics = s_process_statistics,
    .destroy = s_destroy,
    .get_report_interval_ms = s_get_report_interval_ms,
};

struct nvx_crt_statistics_handler *nvx_crt_statistics_handler_new_http_connection_monitor(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_monitoring_options *options) {
    struct nvx_crt_statistics_handler *handler = NULL;
    struct nvx_statistics_handler_http_connection_monitor_impl *impl = NULL;
    /* One allocation holds both structs. Releasing impl separately would be an error. */
    if (!nvx_mem_acquire_many(
            allocator,
            2,
            &handler,
            sizeof(struct nvx_crt_statistics_handler),
            &impl,
            sizeof(struct nvx_statistics_handler_http_connection_monitor_impl))) {
        return NULL;
    }
    NVX_ZERO_STRUCT(*handler);
    NVX_ZERO_STRUCT(*impl);
    /* The options are copied, so the caller's struct need not outlive this call, but what
       statistics_observer_user_data points to must. The zeroed stream ids make the first HTTP/1
       sample exempt from the check. */
    impl->options = *options;
    handler->vtable = &s_http_connection_monitor_vtable;
    handler->allocator = allocator;
    handler->impl = impl;
    return handler;
}
