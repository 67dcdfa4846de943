/*
 * Gives access to process-wide settings: environment variables, the home directory, the process id
 * and the limit on open descriptors. Values read from the environment are copied into new strings
 * that the caller must destroy, so they don't depend on the environment's own storage.
 */
#include <nvx/common/environment.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

struct nvx_string *nvx_get_env(struct nvx_allocator *allocator, const char *name) {
    const char *value = getenv(name);
    return value ? nvx_string_new_from_c_str(allocator, value) : NULL;
}

/* Treats a variable set to an empty text like an unset one, returning NULL for both. */
struct nvx_string *nvx_get_env_nonempty(struct nvx_allocator *allocator, const char *name) {
    const char *value = getenv(name);
    return value && value[0] ? nvx_string_new_from_c_str(allocator, value) : NULL;
}

int nvx_get_environment_value(
    struct nvx_allocator *allocator,
    const struct nvx_string *variable_name,
    struct nvx_string **value_out) {
    /* An unset variable is not an error: the call succeeds and the output is NULL, so callers must
       test the output as well. */
    const char *value = getenv(nvx_string_c_str(variable_name));
    *value_out = value ? nvx_string_new_from_c_str(allocator, value) : NULL;
    return NVX_OP_SUCCESS;
}

int nvx_set_environment_value(const struct nvx_string *variable_name, const struct nvx_string *value) {
    /* The final 1 makes setenv replace an existing value. */
    if (setenv(nvx_string_c_str(variable_name), nvx_string_c_str(value), 1) != 0) {
        return nvx_raise_error(NVX_ERROR_ENVIRONMENT_SET);
    }
    return NVX_OP_SUCCESS;
}

int nvx_unset_environment_value(const struct nvx_string *variable_name) {
    if (unsetenv(nvx_string_c_str(variable_name)) != 0) {
        return nvx_raise_error(NVX_ERROR_ENVIRONMENT_UNSET);
    }
    return NVX_OP_SUCCESS;
}

/* HOME wins whenever it is set, even to an empty text; the password database is asked only when
   nvx_get_env returns NULL. The caller owns the result. */
struct nvx_string *nvx_get_home_directory(struct nvx_allocator *allocator) {
    struct nvx_string *home = nvx_get_env(allocator, "HOME");
    if (home) {
        return home;
    }
    size_t size = 1024;
    /* ERANGE means the entry did not fit, so the buffer doubles from 1024 up to 16384 bytes, five
       tries at most. */
    while (size <= 16384) {
        char *buffer = nvx_mem_acquire(allocator, size);
        if (!buffer) {
            break;
        }
        struct passwd entry;
        struct passwd *result = NULL;
        int rc = getpwuid_r(getuid(), &entry, buffer, size, &result);
        if (rc == ERANGE) {
            nvx_mem_release(allocator, buffer);
            size *= 2;
            continue;
        }
        /* getpwuid_r returns 0 with a NULL result when the user has no entry. The directory text
           lies inside buffer, so it must be copied before the release. */
        if (rc == 0 && result && result->pw_dir) {
            home = nvx_string_new_from_c_str(allocator, result->pw_dir);
        }
        nvx_mem_release(allocator, buffer);
        break;
    }
    if (!home) {
        nvx_raise_error(NVX_ERROR_GET_HOME_DIRECTORY_FAILED);
    }
    return home;
}

int nvx_get_pid(void) {
    return (int)getpid();
}

size_t nvx_get_soft_limit_io_handles(void) {
    struct rlimit rlimit;
    NVX_FATAL_ASSERT(getrlimit(RLIMIT_NOFILE, &rlimit) == 0);
    return (size_t)rlimit.rlim_cur;
}

size_t nvx_get_hard_limit_io_handles(void) {
    struct rlimit rlimit;
    NVX_FATAL_ASSERT(getrlimit(RLIMIT_NOFILE, &rlimit) == 0);
    return (size_t)rlimit.rlim_max;
}

/* Changes the soft limit only, by passing the current hard limit back unchanged. A request above
   the hard limit is refused before the system call. */
int nvx_set_soft_limit_io_handles(size_t max_handles) {
    size_t hard_limit = nvx_get_hard_limit_io_handles();
    if (max_handles > hard_limit) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct rlimit rlimit = {.rlim_cur = max_handles, .rlim_max = hard_limit};
    if (setrlimit(RLIMIT_NOFILE, &rlimit)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return NVX_OP_SUCCESS;
}
