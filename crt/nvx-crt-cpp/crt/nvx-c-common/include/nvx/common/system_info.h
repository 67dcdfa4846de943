#ifndef NVX_COMMON_SYSTEM_INFO_H
#define NVX_COMMON_SYSTEM_INFO_H

#include <nvx/common/byte_buf.h>
#include <nvx/common/logging.h>

#include <stdio.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

struct nvx_cpu_info {
    int32_t cpu_id;
    bool suspected_hyper_thread;
};

enum nvx_platform_os {
    NVX_PLATFORM_OS_WINDOWS = 0,
    NVX_PLATFORM_OS_MAC = 1,
    NVX_PLATFORM_OS_IOS = 2,
    NVX_PLATFORM_OS_ANDROID = 3,
    NVX_PLATFORM_OS_UNIX = 4,
};

struct nvx_system_environment;

NVX_COMMON_API size_t nvx_system_info_processor_count(void);
NVX_COMMON_API size_t nvx_system_info_page_size(void);
NVX_COMMON_API uint16_t nvx_get_cpu_group_count(void);
NVX_COMMON_API size_t nvx_get_cpu_count_for_group(uint16_t group_idx);
NVX_COMMON_API void nvx_get_cpu_ids_for_group(uint16_t group_idx, struct nvx_cpu_info *cpu_ids_array, size_t cpu_ids_array_length);
NVX_COMMON_API bool nvx_is_debugger_present(void);
NVX_COMMON_API enum nvx_platform_os nvx_get_platform_build_os(void);
NVX_COMMON_API struct nvx_byte_cursor nvx_get_platform_build_os_string(void);
/* Text of an operating-system value ("Unknown" with a WARN line for values outside the enumeration). */
NVX_COMMON_API struct nvx_byte_cursor nvx_platform_os_to_string(enum nvx_platform_os os);

NVX_COMMON_API struct nvx_system_environment *nvx_system_environment_load(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_system_environment *nvx_system_environment_acquire(struct nvx_system_environment *env);
NVX_COMMON_API void nvx_system_environment_release(struct nvx_system_environment *env);
NVX_COMMON_API struct nvx_byte_cursor nvx_system_environment_get_virtualization_vendor(
    const struct nvx_system_environment *env);
NVX_COMMON_API struct nvx_byte_cursor nvx_system_environment_get_virtualization_product_name(
    const struct nvx_system_environment *env);
NVX_COMMON_API size_t nvx_system_environment_get_processor_count(struct nvx_system_environment *env);
NVX_COMMON_API size_t nvx_system_environment_get_cpu_group_count(const struct nvx_system_environment *env);

NVX_COMMON_API size_t nvx_backtrace(void **stack_frames, size_t num_frames);
/* One allocation freed by the caller with free(). */
NVX_COMMON_API char **nvx_backtrace_symbols(void *const *stack_frames, size_t stack_depth);
/* One block from the default allocator (pointers, then texts); release it with nvx_mem_release. Null when
 * memory runs out. */
NVX_COMMON_API char **nvx_backtrace_addr2line(void *const *stack_frames, size_t stack_depth);
/* Writes a backtrace of the calling thread; call_site_data is the signal's siginfo_t or null. */
NVX_COMMON_API void nvx_backtrace_print(FILE *fp, void *call_site_data);
NVX_COMMON_API void nvx_backtrace_log(int log_level);

NVX_EXTERN_C_END

#endif
