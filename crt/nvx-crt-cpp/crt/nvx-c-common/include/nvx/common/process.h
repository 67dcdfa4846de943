#ifndef NVX_COMMON_PROCESS_H
#define NVX_COMMON_PROCESS_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

struct nvx_run_command_options {
    /* Run through the shell: callers own what the command line contains. */
    const char *command;
};

struct nvx_run_command_result {
    /* The raw status pclose returns. */
    int ret_code;
    /* Trimmed standard output, or null when there was none. */
    struct nvx_string *std_out;
    /* Never captured. */
    struct nvx_string *std_err;
};

NVX_COMMON_API int nvx_run_command_result_init(struct nvx_allocator *allocator, struct nvx_run_command_result *result);
NVX_COMMON_API void nvx_run_command_result_cleanup(struct nvx_run_command_result *result);
NVX_COMMON_API int nvx_run_command(
    struct nvx_allocator *allocator,
    struct nvx_run_command_options *options,
    struct nvx_run_command_result *result);

NVX_EXTERN_C_END

#endif
