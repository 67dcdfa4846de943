#ifndef NVX_IO_SHARED_LIBRARY_H
#define NVX_IO_SHARED_LIBRARY_H

#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

struct nvx_shared_library {
    void *library_handle; /* null when not loaded */
};

typedef void (*nvx_generic_function)(void);

NVX_COMMON_API int nvx_shared_library_init(struct nvx_shared_library *library, const char *library_path);
NVX_COMMON_API void nvx_shared_library_clean_up(struct nvx_shared_library *library);
NVX_COMMON_API int nvx_shared_library_find_function(
    struct nvx_shared_library *library,
    const char *symbol_name,
    nvx_generic_function *function_address);

NVX_EXTERN_C_END

#endif
