/*
 * Defines the records in which HTTP channels report their statistics, one layout for each HTTP
 * version, with functions that prepare a record and reset it.
 */
#ifndef NVX_HTTP_STATISTICS_H
#define NVX_HTTP_STATISTICS_H

#include <nvx/http/http.h>

NVX_EXTERN_C_BEGIN

enum nvx_crt_http_statistics_category {
    NVX_CRT_STAT_CAT_HTTP1_CHANNEL = 0x200,
    NVX_CRT_STAT_CAT_HTTP2_CHANNEL = 0x201,
};

struct nvx_crt_statistics_http1_channel {
    /* Both records start with this field, so a reader can look at the category first and then cast
       to the matching struct. */
    uint32_t category;
    uint64_t pending_outgoing_stream_ms;
    uint64_t pending_incoming_stream_ms;
    uint32_t current_outgoing_stream_id;
    uint32_t current_incoming_stream_id;
};

struct nvx_crt_statistics_http2_channel {
    uint32_t category;
    uint64_t pending_outgoing_stream_ms;
    uint64_t pending_incoming_stream_ms;
    /* No stream was active during the period. */
    bool was_inactive;
};

NVX_COMMON_API int nvx_crt_statistics_http1_channel_init(struct nvx_crt_statistics_http1_channel *stats);
NVX_COMMON_API void nvx_crt_statistics_http1_channel_reset(struct nvx_crt_statistics_http1_channel *stats);
NVX_COMMON_API void nvx_crt_statistics_http2_channel_init(struct nvx_crt_statistics_http2_channel *stats);
NVX_COMMON_API void nvx_crt_statistics_http2_channel_reset(struct nvx_crt_statistics_http2_channel *stats);

NVX_EXTERN_C_END

#endif
