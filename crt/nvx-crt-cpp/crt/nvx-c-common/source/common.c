#include <nvx/common/common.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/cpuid.h>
#include <nvx/common/encoding.h>
#include <nvx/common/error.h>
#include <nvx/common/cbor.h>
#include <nvx/common/json.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/statistics.h>
#include <nvx/common/thread.h>

#include <stdio.h>

#define COMMON_LIB_NAME "nvx-c-common"
#define ENTRY(CODE, MESSAGE) NVX_DEFINE_ERROR_INFO(CODE, MESSAGE, COMMON_LIB_NAME)

static const struct nvx_error_info s_errors[] = {
    ENTRY(NVX_ERROR_SUCCESS, "Success."),
    ENTRY(NVX_ERROR_OOM, "Out of memory."),
    ENTRY(NVX_ERROR_NO_SPACE, "Out of space on disk."),
    ENTRY(NVX_ERROR_UNKNOWN, "Unknown error."),
    ENTRY(NVX_ERROR_SHORT_BUFFER, "Buffer is not large enough to hold result."),
    ENTRY(NVX_ERROR_OVERFLOW_DETECTED, "Fixed size value overflow was detected."),
    ENTRY(NVX_ERROR_UNSUPPORTED_OPERATION, "Unsupported operation."),
    ENTRY(NVX_ERROR_INVALID_BUFFER_SIZE, "Invalid buffer size."),
    ENTRY(NVX_ERROR_INVALID_HEX_STR, "Invalid hex string."),
    ENTRY(NVX_ERROR_INVALID_BASE64_STR, "Invalid base64 string."),
    ENTRY(NVX_ERROR_INVALID_INDEX, "Invalid index for list access."),
    ENTRY(NVX_ERROR_THREAD_INVALID_SETTINGS, "Invalid thread settings."),
    ENTRY(NVX_ERROR_THREAD_INSUFFICIENT_RESOURCE, "Insufficient resources for thread."),
    ENTRY(NVX_ERROR_THREAD_NO_PERMISSIONS, "Insufficient permissions for thread operation."),
    ENTRY(NVX_ERROR_THREAD_NOT_JOINABLE, "Thread not joinable."),
    ENTRY(NVX_ERROR_THREAD_NO_SUCH_THREAD_ID, "No such thread ID."),
    ENTRY(NVX_ERROR_THREAD_DEADLOCK_DETECTED, "Deadlock detected in thread."),
    ENTRY(NVX_ERROR_MUTEX_NOT_INIT, "Mutex not initialized."),
    ENTRY(NVX_ERROR_MUTEX_TIMEOUT, "Mutex operation timed out."),
    ENTRY(NVX_ERROR_MUTEX_CALLER_NOT_OWNER, "The caller of a mutex operation was not the owner."),
    ENTRY(NVX_ERROR_MUTEX_FAILED, "Mutex operation failed."),
    ENTRY(NVX_ERROR_COND_VARIABLE_INIT_FAILED, "Condition variable initialization failed."),
    ENTRY(NVX_ERROR_COND_VARIABLE_TIMED_OUT, "Condition variable wait timed out."),
    ENTRY(NVX_ERROR_COND_VARIABLE_ERROR_UNKNOWN, "Condition variable unknown error."),
    ENTRY(NVX_ERROR_CLOCK_FAILURE, "Clock operation failed."),
    ENTRY(NVX_ERROR_LIST_EMPTY, "Empty list."),
    ENTRY(NVX_ERROR_DEST_COPY_TOO_SMALL, "Destination of copy is too small."),
    ENTRY(NVX_ERROR_LIST_EXCEEDS_MAX_SIZE, "A requested operation on a list would exceed it's max size."),
    ENTRY(NVX_ERROR_LIST_STATIC_MODE_CANT_SHRINK, "Attempt to shrink a list in static mode."),
    ENTRY(NVX_ERROR_PRIORITY_QUEUE_FULL, "Attempt to add items to a full preallocated queue in static mode."),
    ENTRY(NVX_ERROR_PRIORITY_QUEUE_EMPTY, "Attempt to pop an item from an empty queue."),
    ENTRY(NVX_ERROR_PRIORITY_QUEUE_BAD_NODE, "Bad node handle passed to remove."),
    ENTRY(NVX_ERROR_HASHTBL_ITEM_NOT_FOUND, "Item not found in hash table."),
    ENTRY(NVX_ERROR_INVALID_DATE_STR, "Date string is invalid and cannot be parsed."),
    ENTRY(NVX_ERROR_INVALID_ARGUMENT, "An invalid argument was passed to a function."),
    ENTRY(NVX_ERROR_RANDOM_GEN_FAILED, "A call to the random number generator failed. Retry later."),
    ENTRY(
        NVX_ERROR_MALFORMED_INPUT_STRING,
        "An input string was passed to a parser and the string was incorrectly formatted."),
    ENTRY(NVX_ERROR_UNIMPLEMENTED, "A function was called, but is not implemented."),
    ENTRY(NVX_ERROR_INVALID_STATE, "An invalid state was encountered."),
    ENTRY(NVX_ERROR_ENVIRONMENT_GET, "System call failure when getting an environment variable."),
    ENTRY(NVX_ERROR_ENVIRONMENT_SET, "System call failure when setting an environment variable."),
    ENTRY(NVX_ERROR_ENVIRONMENT_UNSET, "System call failure when unsetting an environment variable."),
    ENTRY(NVX_ERROR_STREAM_UNSEEKABLE, "Stream does not support seek operations."),
    ENTRY(NVX_ERROR_NO_PERMISSION, "User does not have permission to perform the requested action."),
    ENTRY(NVX_ERROR_FILE_INVALID_PATH, "Invalid file path."),
    ENTRY(NVX_ERROR_MAX_FDS_EXCEEDED, "The maximum number of fds has been exceeded."),
    ENTRY(NVX_ERROR_SYS_CALL_FAILURE, "System call failure."),
    ENTRY(
        NVX_ERROR_C_STRING_BUFFER_NOT_NULL_TERMINATED,
        "A c-string like buffer was passed but a null terminator was not found within the bounds of the buffer."),
    ENTRY(NVX_ERROR_STRING_MATCH_NOT_FOUND, "The specified substring was not present in the input string."),
    ENTRY(NVX_ERROR_DIVIDE_BY_ZERO, "Attempt to divide a number by zero."),
    ENTRY(NVX_ERROR_INVALID_FILE_HANDLE, "Invalid file handle."),
    ENTRY(NVX_ERROR_OPERATION_INTERUPTED, "The operation was interrupted."),
    ENTRY(
        NVX_ERROR_DIRECTORY_NOT_EMPTY,
        "An operation on a directory was attempted which is not allowed when the directory is not empty."),
    ENTRY(NVX_ERROR_PLATFORM_NOT_SUPPORTED, "Feature not supported on this platform."),
    ENTRY(NVX_ERROR_INVALID_UTF8, "Invalid UTF-8."),
    ENTRY(NVX_ERROR_GET_HOME_DIRECTORY_FAILED, "Failed to get home directory."),
    ENTRY(NVX_ERROR_INVALID_XML, "Invalid XML document."),
    ENTRY(NVX_ERROR_FILE_OPEN_FAILURE, "Failed opening file."),
    ENTRY(NVX_ERROR_FILE_READ_FAILURE, "Failed reading from file."),
    ENTRY(NVX_ERROR_FILE_WRITE_FAILURE, "Failed writing to file."),
    ENTRY(NVX_ERROR_INVALID_CBOR, "Malformed cbor data."),
    ENTRY(NVX_ERROR_CBOR_UNEXPECTED_TYPE, "Unexpected cbor type encountered."),
    ENTRY(NVX_ERROR_CBOR_RESOURCE_LIMIT_EXCEEDED, "Cbor decoder resource limit exceeded."),
    ENTRY(NVX_ERROR_EXTERNAL_REQUEST_SHUTDOWN, "Shutdown by external request."),
};

/* Entry i must hold code i: the lookup indexes by code. */
_Static_assert(NVX_ARRAY_SIZE(s_errors) == NVX_ERROR_EXTERNAL_REQUEST_SHUTDOWN + 1, "error table out of step");

static const struct nvx_error_info_list s_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

void nvx_common_private_register_log_subjects(void);
void nvx_common_private_unregister_log_subjects(void);

static bool s_common_library_initialized = false;

/* Needs no memory of its own: it cannot fail, and returns an int like the libraries above it. */
int nvx_common_library_init(struct nvx_allocator *allocator) {
    if (s_common_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    s_common_library_initialized = true;
    nvx_register_error_info(&s_list);
    nvx_common_private_register_log_subjects();
    nvx_thread_initialize_thread_management();
    nvx_json_module_init(allocator);
    nvx_cbor_module_init();
    for (int i = 0; i < NVX_CPU_FEATURE_COUNT; ++i) {
        nvx_cpu_has_feature((enum nvx_cpu_feature_name)i);
    }
    nvx_encoding_module_init();
    return NVX_OP_SUCCESS;
}

void nvx_common_library_clean_up(void) {
    if (!s_common_library_initialized) {
        return;
    }
    s_common_library_initialized = false;
    nvx_thread_join_all_managed();
    nvx_unregister_error_info(&s_list);
    nvx_common_private_unregister_log_subjects();
    nvx_json_module_cleanup();
    nvx_cbor_module_cleanup();
}

void nvx_common_fatal_assert_library_initialized(void) {
    if (!s_common_library_initialized) {
        fprintf(
            stderr, "%s", "nvx_common_library_init() must be called before using any functionality in nvx-c-common.");
        NVX_FATAL_ASSERT(s_common_library_initialized);
    }
}

void nvx_ref_count_init(struct nvx_ref_count *ref_count, void *object, nvx_simple_completion_callback *on_zero_fn) {
    __atomic_store_n(&ref_count->ref_count, 1, __ATOMIC_SEQ_CST);
    ref_count->object = object;
    ref_count->on_zero_fn = on_zero_fn;
}

void *nvx_ref_count_acquire(struct nvx_ref_count *ref_count) {
    __atomic_fetch_add(&ref_count->ref_count, 1, __ATOMIC_SEQ_CST);
    return ref_count->object;
}

size_t nvx_ref_count_release(struct nvx_ref_count *ref_count) {
    size_t old_value = __atomic_fetch_sub(&ref_count->ref_count, 1, __ATOMIC_SEQ_CST);
    NVX_ASSERT(old_value > 0 && "refcount has gone negative");
    if (old_value == 1) {
        ref_count->on_zero_fn(ref_count->object);
    }
    return old_value - 1;
}

void nvx_crt_statistics_handler_process_statistics(
    struct nvx_crt_statistics_handler *handler,
    struct nvx_crt_statistics_sample_interval *interval,
    struct nvx_array_list *stats,
    void *context) {
    handler->vtable->process_statistics(handler, interval, stats, context);
}

uint64_t nvx_crt_statistics_handler_get_report_interval_ms(struct nvx_crt_statistics_handler *handler) {
    return handler->vtable->get_report_interval_ms(handler);
}

void nvx_crt_statistics_handler_destroy(struct nvx_crt_statistics_handler *handler) {
    if (handler == NULL) {
        return;
    }
    handler->vtable->destroy(handler);
}
