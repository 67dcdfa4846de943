/*
 * Declares a reference-counted partitions configuration built from JSON text, and a resource name
 * that can be split from text into five parts, measured, and appended to a buffer.
 */
#ifndef NVX_SDKUTILS_PARTITIONS_H
#define NVX_SDKUTILS_PARTITIONS_H

/* Partitions (groups of regions sharing DNS suffixes and features) and resource names. */

#include <nvx/common/byte_buf.h>
#include <nvx/sdkutils/sdkutils.h>

NVX_EXTERN_C_BEGIN

struct nvx_partitions_config;

struct nvx_byte_cursor nvx_partitions_get_supported_version(void);

struct nvx_partitions_config *nvx_partitions_config_new_from_string(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor json);
struct nvx_partitions_config *nvx_partitions_config_acquire(struct nvx_partitions_config *partitions);
struct nvx_partitions_config *nvx_partitions_config_release(struct nvx_partitions_config *partitions);

/* Five cursors borrowed from the parsed text. */
struct nvx_resource_name {
    struct nvx_byte_cursor partition;
    struct nvx_byte_cursor service;
    struct nvx_byte_cursor region;
    struct nvx_byte_cursor account_id;
    struct nvx_byte_cursor resource_id;
};

int nvx_resource_name_init_from_cur(struct nvx_resource_name *resource_name, const struct nvx_byte_cursor *input);
/* The length comes back through the out pointer because the return value is the error code, so
   check the result before using the length. */
int nvx_resource_name_length(const struct nvx_resource_name *resource_name, size_t *out_length);
int nvx_byte_buf_append_resource_name(struct nvx_byte_buf *buf, const struct nvx_resource_name *resource_name);

NVX_EXTERN_C_END

#endif
