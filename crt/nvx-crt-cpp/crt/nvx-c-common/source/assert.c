/*
 * Reports a failed condition with its source location and a backtrace on stderr, then ends the
 * process through abort.
 */
#include <nvx/common/assert.h>

#include <nvx/common/system_info.h>

#include <stdio.h>
#include <stdlib.h>

void nvx_fatal_assert(const char *cond_str, const char *file, int line) {
    fprintf(stderr, "Fatal error condition occurred in %s:%d: %s\nExiting Application\n", file, line, cond_str);
    nvx_backtrace_print(stderr, NULL);
    fflush(stderr);
    abort();
}
