#include <nvx/io/message_pool.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>

#include <string.h>

/* One segment: the message, its allocator (whose release returns the message), the pool, then the data. */
struct message_wrapper {
    struct nvx_io_message message;
    struct nvx_allocator msg_allocator;
    struct nvx_message_pool *msg_pool;
    uint8_t buffer_start[];
};

int nvx_memory_pool_init(
    struct nvx_memory_pool *mempool,
    struct nvx_allocator *alloc,
    uint16_t keep_count,
    size_t segment_size) {
    mempool->alloc = alloc;
    mempool->keep_count = keep_count;
    mempool->segment_size = segment_size;
    mempool->stack_storage = NULL;
    if (keep_count > 0) {
        mempool->stack_storage = nvx_mem_calloc(alloc, keep_count, sizeof(void *));
        if (!mempool->stack_storage) {
            memset(&mempool->stack, 0, sizeof(mempool->stack));
            return NVX_OP_ERR;
        }
    }
    nvx_array_list_init_static(&mempool->stack, mempool->stack_storage, keep_count, sizeof(void *));
    for (uint16_t i = 0; i < keep_count; ++i) {
        void *memory = nvx_mem_acquire(alloc, segment_size);
        if (!memory) {
            nvx_memory_pool_clean_up(mempool);
            return NVX_OP_ERR;
        }
        if (nvx_array_list_push_back(&mempool->stack, &memory)) {
            nvx_mem_release(alloc, memory);
            nvx_memory_pool_clean_up(mempool);
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

void nvx_memory_pool_clean_up(struct nvx_memory_pool *mempool) {
    void *cur = NULL;
    while (nvx_array_list_length(&mempool->stack) > 0) {
        nvx_array_list_get_at(&mempool->stack, &cur, nvx_array_list_length(&mempool->stack) - 1);
        nvx_array_list_pop_back(&mempool->stack);
        nvx_mem_release(mempool->alloc, cur);
    }
    nvx_mem_release(mempool->alloc, mempool->stack_storage);
    mempool->stack_storage = NULL;
}

void *nvx_memory_pool_acquire(struct nvx_memory_pool *mempool) {
    void *back = NULL;
    size_t length = nvx_array_list_length(&mempool->stack);
    if (length > 0) {
        nvx_array_list_get_at(&mempool->stack, &back, length - 1);
        nvx_array_list_pop_back(&mempool->stack);
        return back;
    }
    return nvx_mem_acquire(mempool->alloc, mempool->segment_size);
}

void nvx_memory_pool_release(struct nvx_memory_pool *mempool, void *to_release) {
    if (nvx_array_list_length(&mempool->stack) >= mempool->keep_count) {
        nvx_mem_release(mempool->alloc, to_release);
        return;
    }
    nvx_array_list_push_back(&mempool->stack, &to_release);
}

int nvx_message_pool_init(
    struct nvx_message_pool *msg_pool,
    struct nvx_allocator *alloc,
    struct nvx_message_pool_creation_args *args) {
    msg_pool->alloc = alloc;
    size_t msg_data_size = args->large_data_size + sizeof(struct message_wrapper);
    if (nvx_memory_pool_init(&msg_pool->large_pool, alloc, args->large_count, msg_data_size)) {
        return NVX_OP_ERR;
    }
    size_t small_blk_data_size = args->small_data_size + sizeof(struct message_wrapper);
    if (nvx_memory_pool_init(&msg_pool->small_pool, alloc, args->small_count, small_blk_data_size)) {
        nvx_memory_pool_clean_up(&msg_pool->large_pool);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

void nvx_message_pool_clean_up(struct nvx_message_pool *msg_pool) {
    nvx_memory_pool_clean_up(&msg_pool->large_pool);
    nvx_memory_pool_clean_up(&msg_pool->small_pool);
    memset(msg_pool, 0, sizeof(*msg_pool));
}

static size_t s_data_size(const struct nvx_memory_pool *pool) {
    return pool->segment_size - sizeof(struct message_wrapper);
}

static void *s_message_pool_mem_acquire(struct nvx_allocator *allocator, size_t size) {
    (void)allocator;
    (void)size;
    return NULL;
}

static void s_message_pool_mem_release(struct nvx_allocator *allocator, void *ptr) {
    struct message_wrapper *wrapper = NVX_CONTAINER_OF(allocator, struct message_wrapper, msg_allocator);
    (void)ptr;
    nvx_message_pool_release(wrapper->msg_pool, &wrapper->message);
}

struct nvx_io_message *nvx_message_pool_acquire(
    struct nvx_message_pool *msg_pool,
    enum nvx_io_message_type message_type,
    size_t size_hint) {
    struct message_wrapper *message_wrapper = NULL;
    struct nvx_memory_pool *pool = NULL;
    if (message_type == NVX_IO_MESSAGE_APPLICATION_DATA) {
        pool = size_hint > s_data_size(&msg_pool->small_pool) ? &msg_pool->large_pool
                                                                     : &msg_pool->small_pool;
        message_wrapper = nvx_memory_pool_acquire(pool);
    }
    if (pool == NULL) {
        nvx_fatal_assert("message_wrapper", "crt/nvx-crt-cpp/crt/nvx-c-io/source/message_pool", __LINE__);
    }
    if (message_wrapper == NULL) {
        /* Out of memory (NVX_ERROR_OOM raised): the caller fails its write or read. */
        return NULL;
    }
    size_t data_size = s_data_size(pool);
    message_wrapper->message.message_type = message_type;
    message_wrapper->message.message_tag = 0;
    message_wrapper->message.user_data = NULL;
    message_wrapper->message.consumed_bytes = 0;
    message_wrapper->message.on_completion = NULL;
    message_wrapper->message.message_data.buffer = message_wrapper->buffer_start;
    message_wrapper->message.message_data.len = 0;
    message_wrapper->message.message_data.capacity = size_hint <= data_size ? size_hint : data_size;
    message_wrapper->message.message_data.allocator = NULL;
    message_wrapper->msg_allocator.mem_acquire = s_message_pool_mem_acquire;
    message_wrapper->msg_allocator.mem_release = s_message_pool_mem_release;
    message_wrapper->msg_allocator.mem_realloc = NULL;
    message_wrapper->msg_allocator.mem_calloc = NULL;
    message_wrapper->msg_allocator.impl = msg_pool;
    message_wrapper->msg_pool = msg_pool;
    message_wrapper->message.allocator = &message_wrapper->msg_allocator;
    return &message_wrapper->message;
}

void nvx_message_pool_release(struct nvx_message_pool *msg_pool, struct nvx_io_message *message) {
    struct message_wrapper *message_wrapper = NVX_CONTAINER_OF(message, struct message_wrapper, message);
    /* Only the used bytes are wiped: the rest were wiped when they were last used. */
    memset(message->message_data.buffer, 0, message->message_data.len);
    message->allocator = NULL;
    switch (message->message_type) {
        case NVX_IO_MESSAGE_APPLICATION_DATA:
            if (message->message_data.capacity > s_data_size(&msg_pool->small_pool)) {
                nvx_memory_pool_release(&msg_pool->large_pool, message_wrapper);
            } else {
                nvx_memory_pool_release(&msg_pool->small_pool, message_wrapper);
            }
            break;
        default:
            nvx_raise_error(NVX_IO_CHANNEL_UNKNOWN_MESSAGE_TYPE);
            break;
    }
}
