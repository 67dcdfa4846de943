#ifndef NVX_EVENT_STREAM_PRIVATE_H
#define NVX_EVENT_STREAM_PRIVATE_H

#include <nvx/event-stream/event_stream.h>

/* Byte buffers and strings carry a 2-byte length before their bytes. */
static inline bool nvx_event_stream_type_is_variable_length(enum nvx_event_stream_header_value_type type) {
    return type == NVX_EVENT_STREAM_HEADER_BYTE_BUF || type == NVX_EVENT_STREAM_HEADER_STRING;
}

/* Size of a fixed-size value on the wire (0 for the booleans and the variable-length types). */
static inline uint16_t nvx_event_stream_fixed_value_len(enum nvx_event_stream_header_value_type type) {
    static const uint16_t lengths[] = {0, 0, 1, 2, 4, 8, 0, 0, 8, 16};
    return (unsigned)type < NVX_ARRAY_SIZE(lengths) ? lengths[type] : 0;
}

#endif
