#ifndef NVX_IO_MESSAGE_POOL_H
#define NVX_IO_MESSAGE_POOL_H

#include <nvx/common/array_list.h>
#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

struct nvx_channel;
struct nvx_io_message;

enum nvx_io_message_type {
    NVX_IO_MESSAGE_APPLICATION_DATA = 0,
};

typedef void(nvx_channel_on_message_write_completed_fn)(
    struct nvx_channel *channel,
    struct nvx_io_message *message,
    int err_code,
    void *user_data);

/* Freed with nvx_mem_release(message->allocator, message), which returns it to its pool. */
struct nvx_io_message {
    struct nvx_allocator *allocator;
    struct nvx_byte_buf message_data;
    enum nvx_io_message_type message_type;
    int message_tag;
    size_t consumed_bytes; /* bytes of message_data already consumed by the receiver */
    struct nvx_channel *owning_channel;
    nvx_channel_on_message_write_completed_fn *on_completion;
    void *user_data;
    struct nvx_linked_list_node queueing_handle;
};

/* Keeps up to keep_count free segments of one size ready; more are allocated and freed on demand. */
struct nvx_memory_pool {
    struct nvx_allocator *alloc;
    struct nvx_array_list stack;
    uint16_t keep_count;
    size_t segment_size;
    void *stack_storage;
};

struct nvx_message_pool {
    struct nvx_allocator *alloc;
    struct nvx_memory_pool large_pool;
    struct nvx_memory_pool small_pool;
};

struct nvx_message_pool_creation_args {
    size_t large_data_size;
    uint8_t large_count;
    size_t small_data_size;
    uint8_t small_count;
};

NVX_COMMON_API int nvx_memory_pool_init(
    struct nvx_memory_pool *mempool,
    struct nvx_allocator *alloc,
    uint16_t keep_count,
    size_t segment_size);
NVX_COMMON_API void nvx_memory_pool_clean_up(struct nvx_memory_pool *mempool);
NVX_COMMON_API void *nvx_memory_pool_acquire(struct nvx_memory_pool *mempool);
NVX_COMMON_API void nvx_memory_pool_release(struct nvx_memory_pool *mempool, void *to_release);

NVX_COMMON_API int nvx_message_pool_init(
    struct nvx_message_pool *msg_pool,
    struct nvx_allocator *alloc,
    struct nvx_message_pool_creation_args *args);
NVX_COMMON_API void nvx_message_pool_clean_up(struct nvx_message_pool *msg_pool);
NVX_COMMON_API struct nvx_io_message *nvx_message_pool_acquire(
    struct nvx_message_pool *msg_pool,
    enum nvx_io_message_type message_type,
    size_t size_hint);
NVX_COMMON_API void nvx_message_pool_release(struct nvx_message_pool *msg_pool, struct nvx_io_message *message);

NVX_EXTERN_C_END

#endif
