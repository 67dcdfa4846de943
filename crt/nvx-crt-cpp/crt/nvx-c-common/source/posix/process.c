/*
 * Runs a command through popen and hands back its standard output, trimmed of surrounding white
 * space, in a result struct. The caller initializes the result first, passes it to the run, and
 * cleans it up afterwards to release the strings.
 */
#include <nvx/common/process.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>

#include <stdio.h>
#include <string.h>

int nvx_run_command_result_init(struct nvx_allocator *allocator, struct nvx_run_command_result *result) {
    if (!allocator || !result) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* The zeroed pointers matter later: a run that yields no text never assigns std_out, and
       clean-up reads both string fields. */
    memset(result, 0, sizeof(*result));
    return NVX_OP_SUCCESS;
}

void nvx_run_command_result_cleanup(struct nvx_run_command_result *result) {
    if (!result) {
        return;
    }
    nvx_string_destroy_secure(result->std_out);
    nvx_string_destroy_secure(result->std_err);
    /* Clearing the pointers keeps a second clean-up from destroying the same strings again. */
    result->std_out = NULL;
    result->std_err = NULL;
}

int nvx_run_command(
    struct nvx_allocator *allocator,
    struct nvx_run_command_options *options,
    struct nvx_run_command_result *result) {
    NVX_FATAL_ASSERT(allocator);
    NVX_FATAL_ASSERT(options);
    NVX_FATAL_ASSERT(result);

    struct nvx_byte_buf output;
    nvx_byte_buf_init(&output, allocator, 2048);
    int ret = NVX_OP_ERR;

    /* popen passes the command to the shell and pipes back standard output only, so std_err is not
       filled here. */
    FILE *output_stream = popen(options->command, "r");
    if (output_stream) {
        /* Read as bytes, not lines: output may hold NUL bytes, and all of it is kept. */
        uint8_t chunk[2048];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), output_stream)) > 0) {
            struct nvx_byte_cursor cursor = nvx_byte_cursor_from_array(chunk, got);
            if (nvx_byte_buf_append_dynamic(&output, &cursor)) {
                /* The stream must be closed on this path too, or the pipe and the child process
                   would be left behind. */
                pclose(output_stream);
                goto done;
            }
        }
        result->ret_code = pclose(output_stream);
    }

    struct nvx_byte_cursor trimmed = nvx_byte_cursor_from_buf(&output);
    trimmed = nvx_byte_cursor_trim_pred(&trimmed, nvx_isspace);
    if (trimmed.len > 0) {
        result->std_out = nvx_string_new_from_cursor(allocator, &trimmed);
    }
    ret = NVX_OP_SUCCESS;

done:
    nvx_byte_buf_clean_up_secure(&output);
    return ret;
}
