/*
 * Keeps the last error code of each thread and turns codes into text. Raising a code stores it for
 * the thread and then calls one handler, the thread's own if set, otherwise the global one. Texts
 * come from lists that libraries register: the upper bits of a code choose a slot in a shared
 * array and the lower bits choose the entry in that slot's list. A list must be registered before
 * its codes can be described.
 */
#include <nvx/common/error.h>

#include <nvx/common/assert.h>

#include <errno.h>
#include <stdio.h>

/* Holds the registered pointers themselves, not copies, so a list must stay alive until it is
   unregistered. */
static const struct nvx_error_info_list *volatile s_error_slots[NVX_PACKAGE_SLOTS];

static nvx_error_handler_fn *s_global_handler = NULL;
static void *s_global_error_context = NULL;

static _Thread_local int tl_last_error = 0;
static _Thread_local nvx_error_handler_fn *tl_thread_handler = NULL;
static _Thread_local void *tl_thread_handler_context = NULL;

#define UNKNOWN_TEXT "Unknown Error Code"

static const struct nvx_error_info *s_get_error_by_code(int err) {
    /* The range test comes before the conversion to unsigned, which would turn a negative code
       into a huge slot number. */
    if (err < 0 || err > NVX_MAX_ERROR_CODE) {
        return NULL;
    }
    uint32_t slot_index = (uint32_t)err >> NVX_ERROR_ENUM_STRIDE_BITS;
    uint32_t error_index = (uint32_t)err & (NVX_ERROR_ENUM_STRIDE - 1);
    const struct nvx_error_info_list *list = s_error_slots[slot_index];
    /* The entry is found by position alone. A list must therefore be ordered by code without gaps,
       starting at the first code of its range. */
    if (!list || !list->error_list || error_index >= list->count) {
        return NULL;
    }
    return &list->error_list[error_index];
}

const char *nvx_error_str(int err) {
    const struct nvx_error_info *info = s_get_error_by_code(err);
    return info ? info->message : UNKNOWN_TEXT;
}

const char *nvx_error_name(int err) {
    const struct nvx_error_info *info = s_get_error_by_code(err);
    return info ? info->name : UNKNOWN_TEXT;
}

const char *nvx_error_lib_name(int err) {
    const struct nvx_error_info *info = s_get_error_by_code(err);
    return info ? info->lib_name : UNKNOWN_TEXT;
}

const char *nvx_error_debug_str(int err) {
    const struct nvx_error_info *info = s_get_error_by_code(err);
    return info ? info->formatted_text : UNKNOWN_TEXT;
}

int nvx_last_error(void) {
    return tl_last_error;
}

void nvx_raise_error_private(int err) {
    /* The code is stored before the handler runs, so a handler that calls nvx_last_error sees the
       new value. */
    tl_last_error = err;
    if (tl_thread_handler) {
        tl_thread_handler(err, tl_thread_handler_context);
    } else if (s_global_handler) {
        s_global_handler(err, s_global_error_context);
    }
}

void nvx_reset_error(void) {
    tl_last_error = 0;
}

/* Sets the code without calling a handler, which suits putting back a value saved earlier. */
void nvx_restore_error(int err) {
    tl_last_error = err;
}

int nvx_last_error_or_unknown_error(void) {
    /* Gives a failure path a code to report even if nothing was recorded. */
    return tl_last_error ? tl_last_error : NVX_ERROR_UNKNOWN;
}

int nvx_error_or_last_error_or_unknown_error(int err) {
    if (err) {
        return err;
    }
    return nvx_last_error_or_unknown_error();
}

int nvx_error_or_unknown_error(int err) {
    return err ? err : NVX_ERROR_UNKNOWN;
}

/* Returns the previous handler but not its context, so a caller that wants to reinstate it must
   have kept the context itself. */
nvx_error_handler_fn *nvx_set_global_error_handler_fn(nvx_error_handler_fn *handler, void *ctx) {
    nvx_error_handler_fn *old_handler = s_global_handler;
    s_global_handler = handler;
    s_global_error_context = ctx;
    return old_handler;
}

nvx_error_handler_fn *nvx_set_thread_local_error_handler_fn(nvx_error_handler_fn *handler, void *ctx) {
    nvx_error_handler_fn *old_handler = tl_thread_handler;
    tl_thread_handler = handler;
    tl_thread_handler_context = ctx;
    return old_handler;
}

static int s_slot_of(const struct nvx_error_info_list *error_info) {
    return error_info->error_list[0].code >> NVX_ERROR_ENUM_STRIDE_BITS;
}

/* The first entry's code decides the slot, and a list already there is replaced without notice. An
   empty list has no first entry, which is why the count is asserted before it is read. */
void nvx_register_error_info(const struct nvx_error_info_list *error_info) {
    NVX_FATAL_ASSERT(error_info);
    NVX_FATAL_ASSERT(error_info->error_list);
    NVX_FATAL_ASSERT(error_info->count);
    const int min_range = error_info->error_list[0].code;
    const int slot_index = s_slot_of(error_info);
    if (min_range < 0 || min_range > NVX_MAX_ERROR_CODE) {
        fprintf(stderr, "Bad error slot index %d\n", slot_index);
        NVX_FATAL_ASSERT(false);
    }
    s_error_slots[slot_index] = error_info;
}

void nvx_unregister_error_info(const struct nvx_error_info_list *error_info) {
    NVX_FATAL_ASSERT(error_info);
    NVX_FATAL_ASSERT(error_info->error_list);
    NVX_FATAL_ASSERT(error_info->count);
    const int min_range = error_info->error_list[0].code;
    const int slot_index = s_slot_of(error_info);
    if (min_range < 0 || min_range > NVX_MAX_ERROR_CODE) {
        fprintf(stderr, "Bad error slot index %d\n", slot_index);
        NVX_FATAL_ASSERT(0);
    }
    /* The slot is cleared according to the first code, without comparing the stored pointer. Codes
       in this range then yield the unknown text. */
    s_error_slots[slot_index] = NULL;
}

int nvx_translate_and_raise_io_error_or(int error_no, int fallback_nvx_error_code) {
    switch (error_no) {
        case EPERM:
        case EACCES:
            return nvx_raise_error(NVX_ERROR_NO_PERMISSION);
        case EISDIR:
        case ENAMETOOLONG:
        case ENOENT:
        case ENOTDIR:
            return nvx_raise_error(NVX_ERROR_FILE_INVALID_PATH);
        case ENFILE:
        case EMFILE:
            return nvx_raise_error(NVX_ERROR_MAX_FDS_EXCEEDED);
        case ENOMEM:
            return nvx_raise_error(NVX_ERROR_OOM);
        case ENOSPC:
            return nvx_raise_error(NVX_ERROR_NO_SPACE);
        case ENOTEMPTY:
            return nvx_raise_error(NVX_ERROR_DIRECTORY_NOT_EMPTY);
        case EINVAL:
            /* The generic fallback gives way to the more precise invalid-argument code, while a
               specific fallback chosen by the caller is kept. */
            return nvx_raise_error(
                fallback_nvx_error_code == NVX_ERROR_SYS_CALL_FAILURE ? NVX_ERROR_INVALID_ARGUMENT
                                                                      : fallback_nvx_error_code);
        default:
            return nvx_raise_error(fallback_nvx_error_code);
    }
}

int nvx_translate_and_raise_io_error(int error_no) {
    return nvx_translate_and_raise_io_error_or(error_no, NVX_ERROR_SYS_CALL_FAILURE);
}
