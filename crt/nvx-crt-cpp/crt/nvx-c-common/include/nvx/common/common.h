#ifndef NVX_COMMON_COMMON_H
#define NVX_COMMON_COMMON_H

/* Basic definitions shared by every header of the common runtime library. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#    define NVX_EXTERN_C_BEGIN extern "C" {
#    define NVX_EXTERN_C_END }
#else
#    define NVX_EXTERN_C_BEGIN
#    define NVX_EXTERN_C_END
#endif

/* The library is linked statically; symbols stay hidden outside the final shared object. */
#define NVX_COMMON_API

#define NVX_OP_SUCCESS 0
#define NVX_OP_ERR (-1)

#if defined(__GNUC__) || defined(__clang__)
#    define NVX_NORETURN __attribute__((noreturn))
#    define NVX_UNUSED __attribute__((unused))
#    define NVX_LIKELY(x) __builtin_expect(!!(x), 1)
#    define NVX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#    define NVX_NORETURN
#    define NVX_UNUSED
#    define NVX_LIKELY(x) (x)
#    define NVX_UNLIKELY(x) (x)
#endif

#define NVX_ARRAY_SIZE(array) (sizeof(array) / sizeof((array)[0]))
#define NVX_CONTAINER_OF(ptr, type, member) ((type *)((uint8_t *)(ptr) - offsetof(type, member)))

#define NVX_ZERO_STRUCT(object)                                                                                        \
    do {                                                                                                               \
        memset(&(object), 0, sizeof(object));                                                                         \
    } while (0)

#define NVX_STRINGIFY_(x) #x
#define NVX_STRINGIFY(x) NVX_STRINGIFY_(x)

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/* Set-up and clean-up of the common library (idempotent; see common library set-up). */
NVX_COMMON_API int nvx_common_library_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_common_library_clean_up(void);
NVX_COMMON_API void nvx_common_fatal_assert_library_initialized(void);

/* True when every byte of the region is zero. */
NVX_COMMON_API bool nvx_is_mem_zeroed(const void *buf, size_t bufsize);

NVX_EXTERN_C_END

#endif
