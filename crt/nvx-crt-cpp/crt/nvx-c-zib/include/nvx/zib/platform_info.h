#ifndef NVX_ZIB_PLATFORM_INFO_H
#define NVX_ZIB_PLATFORM_INFO_H

#include <nvx/common/array_list.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_zib_platform_info_loader;

/* What is known of one compute instance type. */
struct nvx_zib_platform_info {
    /* Empty when unknown. */
    struct nvx_byte_cursor instance_type;
    /* Gigabits per second; 0 while unknown. */
    double max_throughput_gbps;
    bool has_recommended_configuration;
};

NVX_COMMON_API struct nvx_zib_platform_info_loader *nvx_zib_platform_info_loader_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_zib_platform_info_loader *nvx_zib_platform_info_loader_acquire(
    struct nvx_zib_platform_info_loader *loader);
/* Accepts null; returns null. */
NVX_COMMON_API struct nvx_zib_platform_info_loader *nvx_zib_platform_info_loader_release(
    struct nvx_zib_platform_info_loader *loader);

/* The detected instance type (empty when unknown); with cached_only nothing is detected that was not before. */
NVX_COMMON_API struct nvx_byte_cursor nvx_zib_get_cx9_instance_type(
    struct nvx_zib_platform_info_loader *loader,
    bool cached_only);
/* This machine's record, with the throughput estimated from its family once its type is known. */
NVX_COMMON_API const struct nvx_zib_platform_info *nvx_zib_get_platform_info_for_current_environment(
    struct nvx_zib_platform_info_loader *loader);
/* The record of an instance type, or null when no family matches it. */
NVX_COMMON_API const struct nvx_zib_platform_info *nvx_zib_get_platform_info_for_instance_type(
    struct nvx_zib_platform_info_loader *loader,
    struct nvx_byte_cursor instance_type_name);
/* A new list of byte cursors (owned by the caller) over the recommended instance types, in table order. */
NVX_COMMON_API struct nvx_array_list nvx_zib_get_recommended_platforms(struct nvx_zib_platform_info_loader *loader);
NVX_COMMON_API bool nvx_zib_is_running_on_cx9(struct nvx_zib_platform_info_loader *loader);

/* The same over the library's own loader (null or empty before the library's set-up). */
NVX_COMMON_API const struct nvx_zib_platform_info *nvx_zib_get_current_platform_info(void);
NVX_COMMON_API struct nvx_byte_cursor nvx_zib_get_current_platform_cx9_intance_type(bool cached_only);
NVX_COMMON_API struct nvx_array_list nvx_zib_get_platforms_with_recommended_config(void);

NVX_EXTERN_C_END

#endif
