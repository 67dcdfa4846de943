#ifndef NVX_AUTH_PRIVATE_GLOBAL_STRING_H
#define NVX_AUTH_PRIVATE_GLOBAL_STRING_H

#include <nvx/common/string.h>

/* A library-wide static string: the storage stays in the unit, the pointer is the exported name. */
#define NVX_DEFINE_GLOBAL_STATIC_STRING(global, literal)                                                              \
    static const struct {                                                                                              \
        struct nvx_allocator *const allocator;                                                                         \
        const size_t len;                                                                                              \
        const uint8_t bytes[sizeof(literal)];                                                                          \
    } global##_storage = {NULL, sizeof(literal) - 1, literal};                                                         \
    const struct nvx_string *global = (const struct nvx_string *)&global##_storage

#endif
