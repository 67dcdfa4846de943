#include <nvx/common/cf_allocator.h>

#include <nvx/common/assert.h>
#include <nvx/common/error.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every block starts with its total size (header included), so reallocate and release know it. */
#define CF_HEADER_SIZE sizeof(uint64_t)

static const char *s_cf_allocator_description = "CFAllocator wrapping nvx_allocator.";

static CFStringRef s_cf_allocator_copy_description(const void *info) {
    (void)info;
    return CFStringCreateWithCString(kCFAllocatorSystemDefault, s_cf_allocator_description, kCFStringEncodingUTF8);
}

static void *s_cf_allocator_allocate(CFIndex alloc_size, CFOptionFlags hint, void *info) {
    (void)hint;
    struct nvx_allocator *allocator = info;
    size_t total = (size_t)alloc_size + CF_HEADER_SIZE;
    void *block = nvx_mem_acquire(allocator, total);
    if (!block) {
        /* NVX_ERROR_OOM is raised; the platform's callers take a null block as failure. */
        return NULL;
    }
    uint64_t stored = total;
    memcpy(block, &stored, CF_HEADER_SIZE);
    return (uint8_t *)block + CF_HEADER_SIZE;
}

static void *s_cf_allocator_reallocate(void *ptr, CFIndex new_size, CFOptionFlags hint, void *info) {
    (void)hint;
    struct nvx_allocator *allocator = info;
    void *original_allocation = (uint8_t *)ptr - CF_HEADER_SIZE;
    NVX_FATAL_ASSERT_TEXT_(ptr, "original_allocation");
    uint64_t old_total = 0;
    memcpy(&old_total, original_allocation, CF_HEADER_SIZE);
    size_t new_total = (size_t)new_size + CF_HEADER_SIZE;
    if (nvx_mem_realloc(allocator, &original_allocation, (size_t)old_total, new_total) != NVX_OP_SUCCESS) {
        /* The old block is untouched and still the caller's. */
        return NULL;
    }
    uint64_t stored = new_total;
    memcpy(original_allocation, &stored, CF_HEADER_SIZE);
    return (uint8_t *)original_allocation + CF_HEADER_SIZE;
}

static void s_cf_allocator_deallocate(void *ptr, void *info) {
    struct nvx_allocator *allocator = info;
    NVX_FATAL_ASSERT(allocator && allocator->mem_release);
    allocator->mem_release(allocator, (uint8_t *)ptr - CF_HEADER_SIZE);
}

static CFIndex s_cf_allocator_preferred_size(CFIndex size, CFOptionFlags hint, void *info) {
    (void)hint;
    (void)info;
    return size + (CFIndex)CF_HEADER_SIZE;
}

CFAllocatorRef nvx_wrapped_cf_allocator_new(struct nvx_allocator *allocator) {
    CFAllocatorContext context;
    memset(&context, 0, sizeof(context));
    context.info = allocator;
    context.copyDescription = s_cf_allocator_copy_description;
    context.allocate = s_cf_allocator_allocate;
    context.deallocate = s_cf_allocator_deallocate;
    context.preferredSize = s_cf_allocator_preferred_size;
    if (allocator->mem_realloc) {
        context.reallocate = s_cf_allocator_reallocate;
    }

    CFAllocatorRef cf_allocator = CFAllocatorCreate(kCFAllocatorDefault, &context);
    if (cf_allocator == NULL) {
        /* The platform's object needs memory of its own: the caller's creation fails with the memory error. */
        nvx_raise_error(NVX_ERROR_OOM);
    }
    return cf_allocator;
}

void nvx_wrapped_cf_allocator_destroy(CFAllocatorRef allocator) {
    if (allocator != NULL) {
        CFRelease(allocator);
    }
}
