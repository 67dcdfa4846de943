/*
 * Defines how the runtime reports failures: a function raises a numeric code, which becomes the
 * calling thread's last error, and returns NVX_OP_ERR for its caller to test. The caller then
 * reads the code with the last-error functions and turns it into text through the registered
 * tables. Codes are split into 32 slots of 1024, so the slot of a code is the code shifted right
 * by 10 bits, and the highest code, 0x7FFF, is the end of slot 31. This header holds the codes of
 * slot 0.
 */
#ifndef NVX_COMMON_ERROR_H
#define NVX_COMMON_ERROR_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

/* Each runtime library owns one slot of 1024 codes. */
#define NVX_ERROR_ENUM_STRIDE_BITS 10
#define NVX_ERROR_ENUM_STRIDE (1U << NVX_ERROR_ENUM_STRIDE_BITS)
#define NVX_ERROR_ENUM_BEGIN_RANGE(slot) ((slot) * NVX_ERROR_ENUM_STRIDE)
#define NVX_ERROR_ENUM_END_RANGE(slot) (((slot) + 1) * NVX_ERROR_ENUM_STRIDE - 1)
#define NVX_PACKAGE_SLOTS 32
#define NVX_MAX_ERROR_CODE 0x7FFF

struct nvx_error_info {
    int code;
    /* The define macro makes this by stringizing its first argument, so that argument has to be
       the enum identifier and not a number. */
    const char *name;
    const char *message;
    const char *lib_name;
    /* Joined at compile time from adjacent literals, so the message and library arguments must be
       string literals. With library "lib", code NVX_ERROR_OOM and message "no memory" it reads
       "lib: NVX_ERROR_OOM, no memory". */
    const char *formatted_text;
};

/* Refers to a table by pointer and does not contain the entries, so the array needs a lifetime of
   its own, usually static. */
struct nvx_error_info_list {
    const struct nvx_error_info *error_list;
    uint16_t count;
};

/* Defines one table entry; the code's identifier becomes its name. */
#define NVX_DEFINE_ERROR_INFO(CODE, MESSAGE, LIB)                                                                      \
    { .code = (CODE), .name = #CODE, .message = (MESSAGE), .lib_name = (LIB), .formatted_text = LIB ": " #CODE ", " MESSAGE }

/* Receives the raised code and the ctx pointer that was given when the handler was set. */
typedef void(nvx_error_handler_fn)(int err, void *ctx);

/* Values follow from position: NVX_ERROR_OOM is 1 and NVX_ERROR_NO_SPACE is 2. Inserting a code in
   the middle renumbers those after it, so a new one goes just before the range end. */
enum nvx_common_error {
    NVX_ERROR_SUCCESS = 0,
    NVX_ERROR_OOM,
    NVX_ERROR_NO_SPACE,
    NVX_ERROR_UNKNOWN,
    NVX_ERROR_SHORT_BUFFER,
    NVX_ERROR_OVERFLOW_DETECTED,
    NVX_ERROR_UNSUPPORTED_OPERATION,
    NVX_ERROR_INVALID_BUFFER_SIZE,
    NVX_ERROR_INVALID_HEX_STR,
    NVX_ERROR_INVALID_BASE64_STR,
    NVX_ERROR_INVALID_INDEX,
    NVX_ERROR_THREAD_INVALID_SETTINGS,
    NVX_ERROR_THREAD_INSUFFICIENT_RESOURCE,
    NVX_ERROR_THREAD_NO_PERMISSIONS,
    NVX_ERROR_THREAD_NOT_JOINABLE,
    NVX_ERROR_THREAD_NO_SUCH_THREAD_ID,
    NVX_ERROR_THREAD_DEADLOCK_DETECTED,
    NVX_ERROR_MUTEX_NOT_INIT,
    NVX_ERROR_MUTEX_TIMEOUT,
    NVX_ERROR_MUTEX_CALLER_NOT_OWNER,
    NVX_ERROR_MUTEX_FAILED,
    NVX_ERROR_COND_VARIABLE_INIT_FAILED,
    NVX_ERROR_COND_VARIABLE_TIMED_OUT,
    NVX_ERROR_COND_VARIABLE_ERROR_UNKNOWN,
    NVX_ERROR_CLOCK_FAILURE,
    NVX_ERROR_LIST_EMPTY,
    NVX_ERROR_DEST_COPY_TOO_SMALL,
    NVX_ERROR_LIST_EXCEEDS_MAX_SIZE,
    NVX_ERROR_LIST_STATIC_MODE_CANT_SHRINK,
    NVX_ERROR_PRIORITY_QUEUE_FULL,
    NVX_ERROR_PRIORITY_QUEUE_EMPTY,
    NVX_ERROR_PRIORITY_QUEUE_BAD_NODE,
    NVX_ERROR_HASHTBL_ITEM_NOT_FOUND,
    NVX_ERROR_INVALID_DATE_STR,
    NVX_ERROR_INVALID_ARGUMENT,
    NVX_ERROR_RANDOM_GEN_FAILED,
    NVX_ERROR_MALFORMED_INPUT_STRING,
    NVX_ERROR_UNIMPLEMENTED,
    NVX_ERROR_INVALID_STATE,
    NVX_ERROR_ENVIRONMENT_GET,
    NVX_ERROR_ENVIRONMENT_SET,
    NVX_ERROR_ENVIRONMENT_UNSET,
    NVX_ERROR_STREAM_UNSEEKABLE,
    NVX_ERROR_NO_PERMISSION,
    NVX_ERROR_FILE_INVALID_PATH,
    NVX_ERROR_MAX_FDS_EXCEEDED,
    NVX_ERROR_SYS_CALL_FAILURE,
    NVX_ERROR_C_STRING_BUFFER_NOT_NULL_TERMINATED,
    NVX_ERROR_STRING_MATCH_NOT_FOUND,
    NVX_ERROR_DIVIDE_BY_ZERO,
    NVX_ERROR_INVALID_FILE_HANDLE,
    NVX_ERROR_OPERATION_INTERUPTED,
    NVX_ERROR_DIRECTORY_NOT_EMPTY,
    NVX_ERROR_PLATFORM_NOT_SUPPORTED,
    NVX_ERROR_INVALID_UTF8,
    NVX_ERROR_GET_HOME_DIRECTORY_FAILED,
    NVX_ERROR_INVALID_XML,
    NVX_ERROR_FILE_OPEN_FAILURE,
    NVX_ERROR_FILE_READ_FAILURE,
    NVX_ERROR_FILE_WRITE_FAILURE,
    NVX_ERROR_INVALID_CBOR,
    NVX_ERROR_CBOR_UNEXPECTED_TYPE,
    NVX_ERROR_CBOR_RESOURCE_LIMIT_EXCEEDED,
    NVX_ERROR_EXTERNAL_REQUEST_SHUTDOWN,

    /* Works out as (0 + 1) * 1024 - 1 = 1023. The last code above is 63, so the slot still has
       plenty of room. */
    NVX_ERROR_END_COMMON_RANGE = NVX_ERROR_ENUM_END_RANGE(0)
};

/* Stores the code as the calling thread's last error and calls the thread's or the global handler. */
NVX_COMMON_API void nvx_raise_error_private(int err);

/* Raises the code and returns NVX_OP_ERR. */
static inline int nvx_raise_error(int err) {
    /* The code is stored before the return, so a function can fail with the single statement
       "return nvx_raise_error(code);" and its caller finds the last error already set. */
    nvx_raise_error_private(err);
    return NVX_OP_ERR;
}

NVX_COMMON_API int nvx_last_error(void);
NVX_COMMON_API void nvx_reset_error(void);
NVX_COMMON_API void nvx_restore_error(int err);
NVX_COMMON_API int nvx_last_error_or_unknown_error(void);
NVX_COMMON_API int nvx_error_or_last_error_or_unknown_error(int err);
NVX_COMMON_API int nvx_error_or_unknown_error(int err);

NVX_COMMON_API nvx_error_handler_fn *nvx_set_global_error_handler_fn(nvx_error_handler_fn *handler, void *ctx);
NVX_COMMON_API nvx_error_handler_fn *nvx_set_thread_local_error_handler_fn(nvx_error_handler_fn *handler, void *ctx);

NVX_COMMON_API const char *nvx_error_str(int err);
NVX_COMMON_API const char *nvx_error_name(int err);
NVX_COMMON_API const char *nvx_error_lib_name(int err);
NVX_COMMON_API const char *nvx_error_debug_str(int err);

NVX_COMMON_API void nvx_register_error_info(const struct nvx_error_info_list *error_info);
NVX_COMMON_API void nvx_unregister_error_info(const struct nvx_error_info_list *error_info);

/* Raises the runtime code matching an operating-system error number (or the fallback); returns NVX_OP_ERR. */
NVX_COMMON_API int nvx_translate_and_raise_io_error_or(int error_no, int fallback_nvx_error_code);
/* Has no fallback argument, so the caller cannot choose the code for an unmatched error number. */
NVX_COMMON_API int nvx_translate_and_raise_io_error(int error_no);

NVX_EXTERN_C_END

#endif
