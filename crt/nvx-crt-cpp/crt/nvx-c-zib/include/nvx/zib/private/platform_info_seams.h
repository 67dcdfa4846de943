#ifndef NVX_ZIB_PRIVATE_PLATFORM_INFO_SEAMS_H
#define NVX_ZIB_PRIVATE_PLATFORM_INFO_SEAMS_H

#include <nvx/zib/platform_info.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

/* One row of the built-in instance-family table. */
struct nvx_zib_cx9_instance_family {
    const char *family;
    double max_throughput_gbps;
    uint32_t max_vcpus; /* of the family's largest size */
    bool has_recommended_configuration;
    const char *recommended_instance_type; /* null unless recommended */
};

NVX_COMMON_API size_t nvx_zib_cx9_instance_family_count(void);
NVX_COMMON_API const struct nvx_zib_cx9_instance_family *nvx_zib_cx9_instance_family_at(size_t index);
/* The first row whose prefix is followed by "." in the type; null when none. */
NVX_COMMON_API const struct nvx_zib_cx9_instance_family *nvx_zib_find_cx9_instance_family(
    struct nvx_byte_cursor instance_type);

/*
 * Asks the instance-metadata service for this instance's type: a new string, or null (with the error raised when the
 * request failed). The default asks through its own instance-metadata client on a private event loop.
 */
typedef struct nvx_string *(nvx_zib_instance_type_query_fn)(struct nvx_allocator *allocator);

/* Replaces the query (null restores the default); returns the one it replaced. For tests. */
NVX_COMMON_API nvx_zib_instance_type_query_fn *nvx_zib_set_instance_type_query(nvx_zib_instance_type_query_fn *query);

/* Makes the loader see this virtualization vendor and product in place of the machine's. For tests. */
NVX_COMMON_API void nvx_zib_platform_info_loader_override_environment(
    struct nvx_zib_platform_info_loader *loader,
    struct nvx_byte_cursor vendor,
    struct nvx_byte_cursor product_name);

NVX_EXTERN_C_END

#endif
