/* Error codes, per-thread error state and the raising conventions of the TLS library. */
#ifndef VRIX_ERRNO_H
#define VRIX_ERRNO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VRIX_ERROR_TYPE_SHIFT 26

enum {
    VRIX_ERROR_TYPE_OK = 0,
    VRIX_ERROR_TYPE_IO,
    VRIX_ERROR_TYPE_CLOSED,
    VRIX_ERROR_TYPE_BLOCKED,
    VRIX_ERROR_TYPE_ALERT,
    VRIX_ERROR_TYPE_PROTO,
    VRIX_ERROR_TYPE_INTERNAL,
    VRIX_ERROR_TYPE_USAGE
};

/* Every code is its type's first code plus its position; each type ends with a _END marker. */
enum {
#include "vrix_error_codes.inc"
};

struct vrix_debug_info {
    const char *location;
    const char *source;
};

struct vrix_stacktrace {
    char **symbols;
    int count;
};

extern __thread int vrix_errno;
extern __thread struct vrix_debug_info _vrix_debug_info;

int *vrix_errno_location(void);
const char *vrix_strerror(int error, const char *lang);
const char *vrix_strerror_name(int error);
const char *vrix_strerror_debug(int error, const char *lang);
const char *vrix_strerror_source(int error);
int vrix_error_get_type(int error);

bool vrix_stack_traces_enabled(void);
int vrix_stack_traces_enabled_set(bool newval);
int vrix_calculate_stacktrace(void);
int vrix_get_stacktrace(struct vrix_stacktrace *trace);
int vrix_free_stacktrace(void);
int vrix_print_stacktrace(FILE *fptr);
void vrix_debug_info_reset(void);
void *vrix_ensure_memmove_trace(void *to, const void *from, size_t size);

/* Records a failure: location, file name, code and (when enabled) a stack trace. */
void vrix_raise_at(int code, const char *location);

#define VRIX_STR_(x) #x
#define VRIX_STR(x) VRIX_STR_(x)
#define VRIX_LOCATION "Error encountered in " __FILE__ ":" VRIX_STR(__LINE__)

/* Raise and return the failure value of an int-returning (-1) or pointer-returning function. */
#define VRIX_BAIL(code) do { vrix_raise_at((code), VRIX_LOCATION); return -1; } while (0)
#define VRIX_BAIL_PTR(code) do { vrix_raise_at((code), VRIX_LOCATION); return NULL; } while (0)
/* Pass an inner failure up without raising again. */
#define VRIX_GUARD(x) do { if ((x) < 0) return -1; } while (0)
#define VRIX_GUARD_PTR(x) do { if ((x) < 0) return NULL; } while (0)
#define VRIX_ENSURE(cond, code) do { if (!(cond)) VRIX_BAIL(code); } while (0)
#define VRIX_ENSURE_REF(p) VRIX_ENSURE((p) != NULL, VRIX_ERR_NULL)
#define VRIX_ENSURE_PTR(cond, code) do { if (!(cond)) VRIX_BAIL_PTR(code); } while (0)

#ifdef __cplusplus
}
#endif

#endif
