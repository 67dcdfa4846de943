/*
 * Force-included into every file of the static analysis run, and nowhere else. The runtime allocates
 * through tables of function pointers, which the analysers cannot see through: this header declares the
 * allocator's entry points once more with the attributes of malloc, calloc and free, so that a block that
 * may be null, a block never given back and a block used after it was given back are followed through
 * every caller as they would be for the C library's own functions.
 */
#ifndef OMBREL_ANALYZE_ALLOCATOR_MODEL_H
#define OMBREL_ANALYZE_ALLOCATOR_MODEL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct nvx_allocator;

#if defined(__clang_analyzer__)
/* clang's malloc checker in its optimistic mode reads the ownership attributes. */
void nvx_mem_release(struct nvx_allocator *allocator, void *ptr) __attribute__((ownership_takes(malloc, 2)));
void *nvx_mem_acquire(struct nvx_allocator *allocator, size_t size) __attribute__((ownership_returns(malloc, 2)));
void *nvx_mem_calloc(struct nvx_allocator *allocator, size_t num, size_t size)
    __attribute__((ownership_returns(malloc)));
void *nvx_mem_acquire_many(struct nvx_allocator *allocator, size_t count, ...)
    __attribute__((ownership_returns(malloc)));
#elif defined(__GNUC__) && !defined(__cplusplus) && __GNUC__ >= 11
/* gcc's analyser: an allocator paired with its deallocator, whose result may be null until checked. */
void nvx_mem_release(struct nvx_allocator *allocator, void *ptr);
void *nvx_mem_acquire(struct nvx_allocator *allocator, size_t size)
    __attribute__((malloc, malloc(nvx_mem_release, 2), alloc_size(2)));
void *nvx_mem_calloc(struct nvx_allocator *allocator, size_t num, size_t size)
    __attribute__((malloc, malloc(nvx_mem_release, 2), alloc_size(2, 3)));
void *nvx_mem_acquire_many(struct nvx_allocator *allocator, size_t count, ...)
    __attribute__((malloc, malloc(nvx_mem_release, 2)));
#endif

#ifdef __cplusplus
}
#endif

#endif
