#ifndef NVX_IO_PIPE_H
#define NVX_IO_PIPE_H

#include <nvx/common/byte_buf.h>
#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

struct nvx_event_loop;

struct nvx_pipe_read_end {
    void *impl_data;
};

struct nvx_pipe_write_end {
    void *impl_data;
};

typedef void(nvx_pipe_on_readable_fn)(struct nvx_pipe_read_end *read_end, int error_code, void *user_data);

typedef void(nvx_pipe_on_write_completed_fn)(
    struct nvx_pipe_write_end *write_end,
    int error_code,
    struct nvx_byte_cursor src_buffer,
    void *user_data);

/* Two non-blocking, close-on-exec descriptors: [0] the read end, [1] the write end. */
NVX_COMMON_API int nvx_open_nonblocking_posix_pipe(int pipe_fds[2]);

NVX_COMMON_API int nvx_pipe_init(
    struct nvx_pipe_read_end *read_end,
    struct nvx_event_loop *read_end_event_loop,
    struct nvx_pipe_write_end *write_end,
    struct nvx_event_loop *write_end_event_loop,
    struct nvx_allocator *allocator);
NVX_COMMON_API int nvx_pipe_clean_up_read_end(struct nvx_pipe_read_end *read_end);
NVX_COMMON_API int nvx_pipe_clean_up_write_end(struct nvx_pipe_write_end *write_end);
NVX_COMMON_API struct nvx_event_loop *nvx_pipe_get_read_end_event_loop(const struct nvx_pipe_read_end *read_end);
NVX_COMMON_API struct nvx_event_loop *nvx_pipe_get_write_end_event_loop(const struct nvx_pipe_write_end *write_end);
/* Writes are queued and completed through the callback on the write end's loop thread. */
NVX_COMMON_API int nvx_pipe_write(
    struct nvx_pipe_write_end *write_end,
    struct nvx_byte_cursor src_buffer,
    nvx_pipe_on_write_completed_fn *on_completed,
    void *user_data);
NVX_COMMON_API int nvx_pipe_read(struct nvx_pipe_read_end *read_end, struct nvx_byte_buf *dst_buffer, size_t *num_bytes_read);
NVX_COMMON_API int nvx_pipe_subscribe_to_readable_events(
    struct nvx_pipe_read_end *read_end,
    nvx_pipe_on_readable_fn *on_readable,
    void *user_data);
NVX_COMMON_API int nvx_pipe_unsubscribe_from_readable_events(struct nvx_pipe_read_end *read_end);

NVX_EXTERN_C_END

#endif
