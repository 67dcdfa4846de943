#ifndef NVX_COMMON_ENVIRONMENT_H
#define NVX_COMMON_ENVIRONMENT_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

/* The value, or null when unset. */
NVX_COMMON_API struct nvx_string *nvx_get_env(struct nvx_allocator *allocator, const char *name);
/* The value, or null when unset or empty. */
NVX_COMMON_API struct nvx_string *nvx_get_env_nonempty(struct nvx_allocator *allocator, const char *name);
NVX_COMMON_API int nvx_get_environment_value(
    struct nvx_allocator *allocator,
    const struct nvx_string *variable_name,
    struct nvx_string **value_out);
NVX_COMMON_API int nvx_set_environment_value(const struct nvx_string *variable_name, const struct nvx_string *value);
NVX_COMMON_API int nvx_unset_environment_value(const struct nvx_string *variable_name);

/* "HOME" when set, else the user's password-database entry. */
NVX_COMMON_API struct nvx_string *nvx_get_home_directory(struct nvx_allocator *allocator);
NVX_COMMON_API int nvx_get_pid(void);
NVX_COMMON_API size_t nvx_get_soft_limit_io_handles(void);
NVX_COMMON_API size_t nvx_get_hard_limit_io_handles(void);
NVX_COMMON_API int nvx_set_soft_limit_io_handles(size_t max_handles);

NVX_EXTERN_C_END

#endif
