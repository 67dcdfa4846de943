/*
 * Records the latest error of each thread and turns error codes into names and texts.
 * vrix_raise_at stores the location and the code in thread-local variables, then captures a
 * backtrace if tracing is enabled. Name and text lookups depend only on the code passed in,
 * whereas the debug and source strings come from the calling thread's last raise. They must
 * therefore be read on the thread that failed, before another raise or vrix_debug_info_reset
 * replaces them.
 */
#include "vrix/vrix_errno.h"

#include <errno.h>
#include <execinfo.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

__thread int vrix_errno;
__thread struct vrix_debug_info _vrix_debug_info = { "", "" };
/* Owned by the thread: backtrace_symbols returns one malloc'd block holding both pointers and
   strings, so a single free releases it. */
static __thread struct vrix_stacktrace tl_stacktrace;
static bool stack_traces_enabled;

#define VRIX_MAX_STACK_FRAMES 20

struct vrix_error_entry {
    const char *name;
    const char *text;
};

#include "texts.inc"

#define TYPE_TABLE(t) { t, sizeof(t) / sizeof((t)[0]) }
/* The position in this table is the error type taken from the code's high bits, so reordering rows
   would give codes the wrong texts. */
static const struct {
    const struct vrix_error_entry *entries;
    size_t count;
} error_tables[] = {
    TYPE_TABLE(vrix_errors_ok),       TYPE_TABLE(vrix_errors_io),
    TYPE_TABLE(vrix_errors_closed),   TYPE_TABLE(vrix_errors_blocked),
    TYPE_TABLE(vrix_errors_alert),    TYPE_TABLE(vrix_errors_proto),
    TYPE_TABLE(vrix_errors_internal), TYPE_TABLE(vrix_errors_usage),
};

static const char no_such_error[] = "Internal vrix error";

static const struct vrix_error_entry *lookup(int error)
{
    if (error < 0) {
        return NULL;
    }
    /* High bits pick the table, low bits the entry: with a shift of 4, for instance, 0x23 would be
       type 2, index 3. */
    unsigned type = (unsigned) error >> VRIX_ERROR_TYPE_SHIFT;
    unsigned index = (unsigned) error & ((1u << VRIX_ERROR_TYPE_SHIFT) - 1);
    if (type >= sizeof(error_tables) / sizeof(error_tables[0]) || index >= error_tables[type].count) {
        return NULL;
    }
    return &error_tables[type].entries[index];
}

static bool language_supported(const char *lang)
{
    return lang == NULL || strcasecmp(lang, "EN") == 0;
}

int *vrix_errno_location(void)
{
    return &vrix_errno;
}

const char *vrix_strerror(int error, const char *lang)
{
    if (!language_supported(lang)) {
        return "Language is not supported for error translation";
    }
    const struct vrix_error_entry *e = lookup(error);
    return e ? e->text : no_such_error;
}

const char *vrix_strerror_name(int error)
{
    const struct vrix_error_entry *e = lookup(error);
    return e ? e->name : no_such_error;
}

const char *vrix_strerror_debug(int error, const char *lang)
{
    if (!language_supported(lang)) {
        return "Language is not supported for error translation";
    }
    if (error == VRIX_ERR_OK) {
        return "no error";
    }
    return _vrix_debug_info.location;
}

const char *vrix_strerror_source(int error)
{
    if (error == VRIX_ERR_OK) {
        return "no error";
    }
    return _vrix_debug_info.source;
}

int vrix_error_get_type(int error)
{
    return error >> VRIX_ERROR_TYPE_SHIFT;
}

bool vrix_stack_traces_enabled(void)
{
    return stack_traces_enabled;
}

int vrix_stack_traces_enabled_set(bool newval)
{
    stack_traces_enabled = newval;
    return 0;
}

int vrix_calculate_stacktrace(void)
{
    if (!stack_traces_enabled) {
        return 0;
    }
    /* Capturing symbols allocates memory and may change errno, which the caller may still want to
       read after the raise. */
    int saved_errno = errno;
    free(tl_stacktrace.symbols);
    tl_stacktrace.symbols = NULL;
    tl_stacktrace.count = 0;
    void *frames[VRIX_MAX_STACK_FRAMES];
    int count = backtrace(frames, VRIX_MAX_STACK_FRAMES);
    tl_stacktrace.symbols = backtrace_symbols(frames, count);
    tl_stacktrace.count = count;
    errno = saved_errno;
    return 0;
}

/* Copies only the struct, so the symbols still belong to the thread and dangle after its next
   capture or vrix_free_stacktrace. */
int vrix_get_stacktrace(struct vrix_stacktrace *trace)
{
    VRIX_ENSURE_REF(trace);
    *trace = tl_stacktrace;
    return 0;
}

int vrix_free_stacktrace(void)
{
    free(tl_stacktrace.symbols);
    tl_stacktrace.symbols = NULL;
    tl_stacktrace.count = 0;
    return 0;
}

int vrix_print_stacktrace(FILE *fptr)
{
    if (!stack_traces_enabled) {
        fprintf(fptr, "%s\n%s\n",
                "NOTE: Some details are omitted, run with VRIX_PRINT_STACKTRACE=1 for a verbose backtrace.",
                "See the library's usage guide, section \"Error handling\", in docs/USAGE-GUIDE.md");
        return 0;
    }
    fprintf(fptr, "\nStacktrace is:\n");
    /* backtrace_symbols can return NULL while count stays positive, hence the second test. */
    for (int i = 0; i < tl_stacktrace.count && tl_stacktrace.symbols != NULL; i++) {
        fprintf(fptr, "%s\n", tl_stacktrace.symbols[i]);
    }
    return 0;
}

void vrix_debug_info_reset(void)
{
    _vrix_debug_info.location = "";
    _vrix_debug_info.source = "";
}

/* Keeps pointers into location without copying it, so that string must outlive the thread's use of
   the debug info. */
void vrix_raise_at(int code, const char *location)
{
    _vrix_debug_info.location = location;
    /* The source is the tail after the last slash: "lib/a.c:12" gives "a.c:12". Without a slash,
       only the fixed prefix is stripped. */
    const char *slash = strrchr(location, '/');
    if (slash != NULL) {
        _vrix_debug_info.source = slash + 1;
    } else {
        static const char prefix[] = "Error encountered in ";
        size_t n = sizeof(prefix) - 1;
        _vrix_debug_info.source = strncmp(location, prefix, n) == 0 ? location + n : location;
    }
    vrix_errno = code;
    vrix_calculate_stacktrace();
}

void *vrix_ensure_memmove_trace(void *to, const void *from, size_t size)
{
    VRIX_ENSURE_PTR(to != NULL && from != NULL, VRIX_ERR_NULL);
    return memmove(to, from, size);
}
