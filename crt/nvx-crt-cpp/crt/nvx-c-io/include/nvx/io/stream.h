#ifndef NVX_IO_STREAM_H
#define NVX_IO_STREAM_H

#include <nvx/common/ref_count.h>
#include <nvx/io/io.h>

#include <stdio.h>

NVX_EXTERN_C_BEGIN

struct nvx_input_stream;

enum nvx_stream_seek_basis {
    NVX_SSB_BEGIN = 0,
    NVX_SSB_END = 2,
};

struct nvx_stream_status {
    bool is_end_of_stream;
    bool is_valid;
};

struct nvx_input_stream_vtable {
    int (*seek)(struct nvx_input_stream *stream, int64_t offset, enum nvx_stream_seek_basis basis);
    /* Appends up to the free space of dest. */
    int (*read)(struct nvx_input_stream *stream, struct nvx_byte_buf *dest);
    int (*get_status)(struct nvx_input_stream *stream, struct nvx_stream_status *status);
    int (*get_length)(struct nvx_input_stream *stream, int64_t *out_length);
    /* Optional: streams that count their references themselves. */
    void (*acquire)(struct nvx_input_stream *stream);
    void (*release)(struct nvx_input_stream *stream);
};

struct nvx_input_stream {
    void *impl;
    const struct nvx_input_stream_vtable *vtable;
    struct nvx_ref_count ref_count; /* used when the table has no acquire and release */
};

NVX_COMMON_API struct nvx_input_stream *nvx_input_stream_acquire(struct nvx_input_stream *stream);
/* Always null, so that callers can write stream = nvx_input_stream_release(stream). */
NVX_COMMON_API struct nvx_input_stream *nvx_input_stream_release(struct nvx_input_stream *stream);
NVX_COMMON_API void nvx_input_stream_destroy(struct nvx_input_stream *stream);

NVX_COMMON_API int nvx_input_stream_seek(
    struct nvx_input_stream *stream,
    int64_t offset,
    enum nvx_stream_seek_basis basis);
NVX_COMMON_API int nvx_input_stream_read(struct nvx_input_stream *stream, struct nvx_byte_buf *dest);
NVX_COMMON_API int nvx_input_stream_get_status(struct nvx_input_stream *stream, struct nvx_stream_status *status);
NVX_COMMON_API int nvx_input_stream_get_length(struct nvx_input_stream *stream, int64_t *out_length);

/* The caller keeps the bytes alive for the stream's life. */
NVX_COMMON_API struct nvx_input_stream *nvx_input_stream_new_from_cursor(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor cursor);
NVX_COMMON_API struct nvx_input_stream *nvx_input_stream_new_from_file(
    struct nvx_allocator *allocator,
    const char *file_name);
/* The handle stays open when the stream goes. */
NVX_COMMON_API struct nvx_input_stream *nvx_input_stream_new_from_open_file(
    struct nvx_allocator *allocator,
    FILE *file);

NVX_EXTERN_C_END

#endif
