/*
 * Answers questions about the host (processors, page size, platform name), keeps some of the
 * answers in a reference-counted environment object, and captures stack traces. The environment is
 * filled once at load and read through getters until its last reference is released. The trace
 * functions build on nvx_backtrace: one prints frames directly to a descriptor, one logs the C
 * library's symbol texts, and nvx_backtrace_addr2line takes frames from its caller and improves
 * those texts by running the addr2line tool, falling back to the plain symbol frame by frame.
 */
#include <nvx/common/system_info.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/ref_count.h>

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <execinfo.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

size_t nvx_system_info_processor_count(void) {
    long nprocs = sysconf(_SC_NPROCESSORS_ONLN);
    /* sysconf reports failure as -1, which the cast below would turn into a huge count. */
    NVX_FATAL_ASSERT(nprocs >= 0);
    return (size_t)nprocs;
}

size_t nvx_system_info_page_size(void) {
    long page_size = sysconf(_SC_PAGESIZE);
    NVX_FATAL_ASSERT(page_size >= 0);
    return (size_t)page_size;
}

uint16_t nvx_get_cpu_group_count(void) {
    return 1;
}

/* The platform is treated as a single group, so the index is ignored and the count covers every
   online processor. */
size_t nvx_get_cpu_count_for_group(uint16_t group_idx) {
    (void)group_idx;
    return nvx_system_info_processor_count();
}

void nvx_get_cpu_ids_for_group(uint16_t group_idx, struct nvx_cpu_info *cpu_ids_array, size_t cpu_ids_array_length) {
    (void)group_idx;
    if (cpu_ids_array_length == 0) {
        return;
    }
    for (size_t i = 0; i < cpu_ids_array_length; ++i) {
        cpu_ids_array[i].cpu_id = -1;
        cpu_ids_array[i].suspected_hyper_thread = false;
    }
    /* With 4 entries the limit is 4 / 2 - 1 = 1, so ids 2 and 3 are marked; with 5 it is also 1,
       so ids 2, 3 and 4 are. With 1 entry the subtraction wraps to the largest size_t, and the
       length test excludes that case as well. */
    for (size_t i = 0; i < cpu_ids_array_length; ++i) {
        cpu_ids_array[i].cpu_id = (int32_t)i;
        /* The upper half of the ids is assumed to be hyper-threads. */
        cpu_ids_array[i].suspected_hyper_thread = i > cpu_ids_array_length / 2 - 1 && cpu_ids_array_length > 1;
    }
}

bool nvx_is_debugger_present(void) {
    return false;
}

enum nvx_platform_os nvx_get_platform_build_os(void) {
    /* Kept as the system's reference platform reports it; nothing reads it for decisions. */
    return NVX_PLATFORM_OS_MAC;
}

struct nvx_byte_cursor nvx_platform_os_to_string(enum nvx_platform_os os) {
    /* There is no default case: a value outside the listed ones leaves the switch and is logged
       before "Unknown" is returned. */
    switch (os) {
        case NVX_PLATFORM_OS_WINDOWS:
            return nvx_byte_cursor_from_c_str("Windows");
        case NVX_PLATFORM_OS_MAC:
            return nvx_byte_cursor_from_c_str("macOS");
        case NVX_PLATFORM_OS_IOS:
            return nvx_byte_cursor_from_c_str("iOS");
        case NVX_PLATFORM_OS_ANDROID:
            return nvx_byte_cursor_from_c_str("Android");
        case NVX_PLATFORM_OS_UNIX:
            return nvx_byte_cursor_from_c_str("Unix");
    }
    NVX_LOGF_WARN(NVX_LS_COMMON_GENERAL, "Unknown platform OS enum value: %d", (int)os);
    return nvx_byte_cursor_from_c_str("Unknown");
}

struct nvx_byte_cursor nvx_get_platform_build_os_string(void) {
    return nvx_platform_os_to_string(nvx_get_platform_build_os());
}

/* ---- system environment ---- */

struct nvx_system_environment {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    struct nvx_byte_buf virtualization_vendor;
    struct nvx_byte_buf product_name;
    enum nvx_platform_os os;
    size_t cpu_count;
    size_t cpu_group_count;
};

/* Runs when the last reference goes. The struct is released last because its buffers and its
   allocator pointer are read from it. */
static void s_destroy_env(void *arg) {
    struct nvx_system_environment *env = arg;
    nvx_byte_buf_clean_up(&env->virtualization_vendor);
    nvx_byte_buf_clean_up(&env->product_name);
    nvx_mem_release(env->allocator, env);
}

struct nvx_system_environment *nvx_system_environment_load(struct nvx_allocator *allocator) {
    /* The zeroed memory is what makes the two byte buffers valid empty ones: nothing in the load
       fills them, yet the getters below and the final clean-up read them. */
    struct nvx_system_environment *env = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_system_environment));
    if (!env) {
        return NULL;
    }
    /* Must be set before any release can happen, since s_destroy_env frees the struct through this
       pointer. */
    env->allocator = allocator;
    nvx_ref_count_init(&env->ref_count, env, s_destroy_env);
    NVX_LOGF_DEBUG(
        NVX_LS_COMMON_GENERAL,
        "id=%p: platform specific environment loading is not implemented for this platform.",
        (void *)env);
    struct nvx_byte_cursor vendor = nvx_system_environment_get_virtualization_vendor(env);
    NVX_LOGF_TRACE(
        NVX_LS_COMMON_GENERAL,
        "id=%p: virtualization vendor detected as \"" PRInSTR "\"",
        (void *)env,
        NVX_BYTE_CURSOR_PRI(vendor));
    struct nvx_byte_cursor product = nvx_system_environment_get_virtualization_product_name(env);
    NVX_LOGF_TRACE(
        NVX_LS_COMMON_GENERAL,
        "id=%p: virtualization product name detected as \"" PRInSTR " \"",
        (void *)env,
        NVX_BYTE_CURSOR_PRI(product));
    env->os = nvx_get_platform_build_os();
    env->cpu_count = nvx_system_info_processor_count();
    env->cpu_group_count = nvx_get_cpu_group_count();
    return env;
}

/* Returns its argument so that a caller can take a reference and store it in one expression. Each
   acquire needs its own release. */
struct nvx_system_environment *nvx_system_environment_acquire(struct nvx_system_environment *env) {
    nvx_ref_count_acquire(&env->ref_count);
    return env;
}

void nvx_system_environment_release(struct nvx_system_environment *env) {
    if (env) {
        nvx_ref_count_release(&env->ref_count);
    }
}

/* The cursor is made from the environment's own buffer, so hold a reference to the environment for
   as long as the cursor is used. */
struct nvx_byte_cursor nvx_system_environment_get_virtualization_vendor(const struct nvx_system_environment *env) {
    struct nvx_byte_cursor vendor = nvx_byte_cursor_from_buf(&env->virtualization_vendor);
    return nvx_byte_cursor_trim_pred(&vendor, nvx_isspace);
}

struct nvx_byte_cursor nvx_system_environment_get_virtualization_product_name(
    const struct nvx_system_environment *env) {
    struct nvx_byte_cursor product = nvx_byte_cursor_from_buf(&env->product_name);
    return nvx_byte_cursor_trim_pred(&product, nvx_isspace);
}

size_t nvx_system_environment_get_processor_count(struct nvx_system_environment *env) {
    return env->cpu_count;
}

size_t nvx_system_environment_get_cpu_group_count(const struct nvx_system_environment *env) {
    return env->cpu_group_count;
}

/* ---- backtraces ---- */

#define NVX_BACKTRACE_DEPTH 128

size_t nvx_backtrace(void **stack_frames, size_t num_frames) {
    /* backtrace takes an int, so a larger count is cut down before the cast rather than turning
       negative. */
    if (num_frames > INT32_MAX) {
        num_frames = INT32_MAX;
    }
    int count = backtrace(stack_frames, (int)num_frames);
    return count > 0 ? (size_t)count : 0;
}

/* The C library returns one malloc block holding both the pointers and the texts: the caller frees
   the array once and must not free the single strings. */
char **nvx_backtrace_symbols(void *const *stack_frames, size_t stack_depth) {
    return backtrace_symbols(stack_frames, (int)stack_depth);
}

/* Runs "addr2line -f -C -e module offset" from an argument vector (no shell) and reads its two output lines. */
static bool s_addr2line(const char *module, uintptr_t offset, char *out, size_t out_size) {
    char offset_text[32];
    snprintf(offset_text, sizeof(offset_text), "0x%zx", (size_t)offset);
    int pipe_fds[2];
    if (pipe(pipe_fds)) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    /* The child gets the pipe's write end as its standard output and drops its copy of the read
       end. Its error messages go to /dev/null, so they do not mix with the process's own. */
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char *const argv[] = {"addr2line", "-f", "-C", "-e", (char *)module, offset_text, NULL};
    pid_t pid = 0;
    int spawn_result = posix_spawnp(&pid, "addr2line", &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    /* The parent has to give up its write end, or the read loop below would never see end of file
       and would hang once the child had exited. */
    close(pipe_fds[1]);
    if (spawn_result != 0) {
        close(pipe_fds[0]);
        return false;
    }
    char output[2048];
    size_t total = 0;
    ssize_t n;
    /* One byte is held back for the terminator, so at most 2047 bytes are kept and the string
       searches below stay inside the buffer. */
    while (total < sizeof(output) - 1 && (n = read(pipe_fds[0], output + total, sizeof(output) - 1 - total)) > 0) {
        total += (size_t)n;
    }
    output[total] = '\0';
    close(pipe_fds[0]);
    int status = 0;
    /* Collects the child so that it does not remain as a zombie. The status is not examined; the
       text decides whether the lookup worked. */
    waitpid(pid, &status, 0);

    /* The first line is the function and the second its place in the source: "main\n/src/a.c:10\n"
       becomes "main at /src/a.c:10". Output without a line break, as when the tool could not run,
       counts as no answer. */
    char *function = output;
    char *newline = strchr(function, '\n');
    if (!newline) {
        return false;
    }
    *newline = '\0';
    char *location = newline + 1;
    char *end = strchr(location, '\n');
    if (end) {
        *end = '\0';
    }
    if (strcmp(function, "??") == 0 || function[0] == '\0') {
        return false;
    }
    /* Both parts are bounded so the frame text always fits. */
    snprintf(out, out_size, "%.1000s at %.1000s", function, location);
    return true;
}

/* Caches the executable's path after the first successful lookup. A failed one leaves the buffer
   empty, so the next call tries again and the caller sees an empty string. */
static const char *s_self_exe_path(void) {
    static char s_exe_path[1024];
    if (s_exe_path[0] == '\0') {
        char path[sizeof(s_exe_path)];
        ssize_t len = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (len > 0) {
            /* readlink does not terminate what it writes; the length passed above leaves room for
               this byte. */
            path[len] = '\0';
            memcpy(s_exe_path, path, (size_t)len + 1);
        }
    }
    return s_exe_path;
}

/* The result is a single block from the default allocator, so it has to go back to that allocator,
   whereas the array from nvx_backtrace_symbols belongs to free(). Each frame that dladdr can place
   starts a child process, which makes this slow for deep stacks. */
char **nvx_backtrace_addr2line(void *const *stack_frames, size_t stack_depth) {
    char **symbols = nvx_backtrace_symbols(stack_frames, stack_depth);
    /* The C library's symbol texts are allocated too: out of memory there is no backtrace, not an abort. */
    if (!symbols) {
        return NULL;
    }

    char **texts = calloc(stack_depth ? stack_depth : 1, sizeof(char *));
    if (!texts) {
        free(symbols);
        return NULL;
    }
    size_t total_text = 0;
    for (size_t i = 0; i < stack_depth; ++i) {
        char resolved[2048];
        const char *text = symbols[i];
        Dl_info info;
        if (dladdr(stack_frames[i], &info) && info.dli_fname) {
            const char *module = info.dli_fname;
            /* A name that is not an absolute path is taken to mean the main executable, whose real
               path is then looked up. */
            if (module[0] != '/') {
                module = s_self_exe_path();
            }
            /* addr2line takes link-time addresses: a shared object or position-independent executable is
             * linked at 0, so the frame less its load address; an executable linked at a fixed address runs
             * where it was linked, so the frame itself. */
            const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)info.dli_fbase;
            /* For a shared object loaded at 0x7f0000000000, a frame at 0x7f0000001234 gives the
               offset 0x1234. */
            uintptr_t offset = (uintptr_t)stack_frames[i];
            if (header == NULL || header->e_type != ET_EXEC) {
                offset -= (uintptr_t)info.dli_fbase;
            }
            if (module[0] && s_addr2line(module, offset, resolved, sizeof(resolved))) {
                text = resolved;
            }
        }
        /* A frame whose text cannot be copied is printed as its bare symbol, from the block below. */
        texts[i] = strdup(text);
        /* The size has to follow the same choice between copy and bare symbol as the loop that
           fills the block, or that loop would write past its end. */
        total_text += strlen(texts[i] ? texts[i] : symbols[i]) + 1;
    }

    /* One block: the pointer array, then every text. */
    size_t pointer_bytes = stack_depth * sizeof(char *);
    /* For two frames with the texts "ab" and "c" on a 64-bit system, the pointers take 16 bytes
       and the texts 3 + 2, so the first text starts at byte 16 and the second at byte 19. */
    char **block = nvx_mem_acquire(nvx_default_allocator(), pointer_bytes + total_text + 1);
    if (!block) {
        for (size_t i = 0; i < stack_depth; ++i) {
            free(texts[i]);
        }
        free(texts);
        free(symbols);
        return NULL;
    }
    char *write_pos = (char *)block + pointer_bytes;
    for (size_t i = 0; i < stack_depth; ++i) {
        const char *text = texts[i] ? texts[i] : symbols[i];
        size_t len = strlen(text) + 1;
        memcpy(write_pos, text, len);
        block[i] = write_pos;
        write_pos += len;
        free(texts[i]);
    }
    free(texts);
    free(symbols);
    return block;
}

void nvx_backtrace_print(FILE *fp, void *call_site_data) {
    siginfo_t *siginfo = call_site_data;
    if (siginfo) {
        fprintf(fp, "Signal received: %d, errno: %d\n", siginfo->si_signo, siginfo->si_errno);
        if (siginfo->si_signo == SIGSEGV) {
            fprintf(fp, "  SIGSEGV @ 0x%p\n", siginfo->si_addr);
        }
    }
    void *stack[NVX_BACKTRACE_DEPTH];
    size_t num_frames = nvx_backtrace(stack, NVX_BACKTRACE_DEPTH);
    if (num_frames == 0) {
        fprintf(fp, "Unable to decode backtrace via backtrace_symbols\n");
        return;
    }
    fprintf(fp, "################################################################################\n");
    fprintf(fp, "Stack trace:\n");
    fprintf(fp, "################################################################################\n");
    /* The heading may still sit in the stdio buffer while the frames bypass it, so without this
       flush the heading could appear after them. */
    fflush(fp);
    /* Writes straight to the descriptor and allocates nothing, so it works even when memory is exhausted. */
    if (num_frames > 1) {
        /* Frame 0 lies in the capturing code itself and is left out. */
        backtrace_symbols_fd(stack + 1, (int)(num_frames - 1), fileno(fp));
    }
    fflush(fp);
}

void nvx_backtrace_log(int log_level) {
    void *stack_frames[NVX_BACKTRACE_DEPTH];
    size_t num_frames = nvx_backtrace(stack_frames, NVX_BACKTRACE_DEPTH);
    if (!num_frames) {
        NVX_LOGF((enum nvx_log_level)log_level, NVX_LS_COMMON_GENERAL, "Unable to capture backtrace");
        return;
    }
    char **symbols = nvx_backtrace_symbols(stack_frames, num_frames);
    if (!symbols) {
        return;
    }
    for (size_t line = 0; line < num_frames; ++line) {
        NVX_LOGF((enum nvx_log_level)log_level, NVX_LS_COMMON_GENERAL, "%s", symbols[line]);
    }
    /* One call frees the pointers and every text. */
    free(symbols);
}
