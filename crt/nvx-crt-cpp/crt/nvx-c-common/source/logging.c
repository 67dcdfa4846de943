#include <nvx/common/logging.h>

#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/error.h>
#include <nvx/common/file.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

/* ---- levels ---- */

static const char *s_log_level_strings[NVX_LL_COUNT] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

int nvx_log_level_to_string(enum nvx_log_level log_level, const char **level_string) {
    if ((unsigned)log_level >= NVX_LL_COUNT) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (level_string) {
        *level_string = s_log_level_strings[log_level];
    }
    return NVX_OP_SUCCESS;
}

int nvx_string_to_log_level(const char *level_string, enum nvx_log_level *log_level) {
    if (level_string == NULL || log_level == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_c_str(level_string);
    for (int i = 0; i < NVX_LL_COUNT; ++i) {
        if (nvx_byte_cursor_eq_c_str_ignore_case(&cursor, s_log_level_strings[i])) {
            *log_level = (enum nvx_log_level)i;
            return NVX_OP_SUCCESS;
        }
    }
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* ---- subjects ---- */

#define NVX_MAX_LOG_SUBJECT_SLOTS 32u

static const struct nvx_log_subject_info_list *volatile s_log_subject_slots[NVX_MAX_LOG_SUBJECT_SLOTS];

const char *nvx_log_subject_name(nvx_log_subject_t subject) {
    uint32_t slot_index = subject >> NVX_LOG_SUBJECT_STRIDE_BITS;
    uint32_t subject_index = subject & (NVX_LOG_SUBJECT_STRIDE - 1);
    if (subject > 0x7FFF || slot_index >= NVX_MAX_LOG_SUBJECT_SLOTS) {
        return "Unknown";
    }
    const struct nvx_log_subject_info_list *list = s_log_subject_slots[slot_index];
    if (!list || !list->subject_list || subject_index >= list->count) {
        return "Unknown";
    }
    return list->subject_list[subject_index].subject_name;
}

void nvx_register_log_subject_info_list(struct nvx_log_subject_info_list *log_subject_list) {
    NVX_FATAL_ASSERT(log_subject_list);
    NVX_FATAL_ASSERT(log_subject_list->subject_list);
    NVX_FATAL_ASSERT(log_subject_list->count);
    const uint32_t min_range = log_subject_list->subject_list[0].subject_id;
    const uint32_t slot_index = min_range >> NVX_LOG_SUBJECT_STRIDE_BITS;
    if (min_range > 0x7FFF || slot_index >= NVX_MAX_LOG_SUBJECT_SLOTS) {
        fprintf(stderr, "Bad log subject slot index 0x%016x\n", slot_index);
        abort();
    }
    s_log_subject_slots[slot_index] = log_subject_list;
}

void nvx_unregister_log_subject_info_list(struct nvx_log_subject_info_list *log_subject_list) {
    NVX_FATAL_ASSERT(log_subject_list);
    NVX_FATAL_ASSERT(log_subject_list->subject_list);
    NVX_FATAL_ASSERT(log_subject_list->count);
    const uint32_t min_range = log_subject_list->subject_list[0].subject_id;
    const uint32_t slot_index = min_range >> NVX_LOG_SUBJECT_STRIDE_BITS;
    if (min_range > 0x7FFF || slot_index >= NVX_MAX_LOG_SUBJECT_SLOTS) {
        fprintf(stderr, "Bad log subject slot index 0x%016x\n", slot_index);
        NVX_FATAL_ASSERT(false);
    }
    s_log_subject_slots[slot_index] = NULL;
}

int nvx_thread_id_t_to_string(nvx_thread_id_t thread_id, char *buffer, size_t bufsz) {
    if (buffer == NULL || bufsz != 17) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    uint64_t value = 0;
    memcpy(&value, &thread_id, sizeof(thread_id) < sizeof(value) ? sizeof(thread_id) : sizeof(value));
    snprintf(buffer, bufsz, "%016" PRIx64, value);
    return NVX_OP_SUCCESS;
}

/* ---- the process-wide logger ---- */

static int s_null_logger_log(
    struct nvx_logger *logger,
    enum nvx_log_level log_level,
    nvx_log_subject_t subject,
    const char *format,
    ...) {
    (void)logger;
    (void)log_level;
    (void)subject;
    (void)format;
    return NVX_OP_SUCCESS;
}

static enum nvx_log_level s_null_logger_get_log_level(struct nvx_logger *logger, nvx_log_subject_t subject) {
    (void)logger;
    (void)subject;
    return NVX_LL_NONE;
}

static void s_null_logger_clean_up(struct nvx_logger *logger) {
    (void)logger;
}

static struct nvx_logger_vtable s_null_vtable = {
    .log = s_null_logger_log,
    .get_log_level = s_null_logger_get_log_level,
    .clean_up = s_null_logger_clean_up,
    .set_log_level = NULL,
};

static struct nvx_logger s_null_logger = {.vtable = &s_null_vtable, .allocator = NULL, .p_impl = NULL};

/* Read by every thread that logs (event-loop threads among them) while an application may install
 * another logger: the pointer is published and read atomically. */
static struct nvx_logger *s_root_logger_ptr = &s_null_logger;

void nvx_logger_set(struct nvx_logger *logger) {
    __atomic_store_n(&s_root_logger_ptr, logger ? logger : &s_null_logger, __ATOMIC_RELEASE);
}

struct nvx_logger *nvx_logger_get(void) {
    return __atomic_load_n(&s_root_logger_ptr, __ATOMIC_ACQUIRE);
}

struct nvx_logger *nvx_logger_get_conditional(nvx_log_subject_t subject, enum nvx_log_level level) {
    struct nvx_logger *logger = nvx_logger_get();
    if (logger->vtable->get_log_level(logger, subject) < level) {
        return NULL;
    }
    return logger;
}

void nvx_logger_clean_up(struct nvx_logger *logger) {
    NVX_PRECONDITION(logger && logger->vtable && logger->vtable->clean_up);
    logger->vtable->clean_up(logger);
}

int nvx_logger_set_log_level(struct nvx_logger *logger, enum nvx_log_level level) {
    if (logger == NULL || logger->vtable == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (logger->vtable->set_log_level == NULL) {
        return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
    }
    return logger->vtable->set_log_level(logger, level);
}

/* ---- the standard line ---- */

static _Thread_local char tl_thread_id_text[17];
static _Thread_local bool tl_thread_id_ready = false;

static const char *s_thread_id_text(void) {
    if (!tl_thread_id_ready) {
        nvx_thread_id_t_to_string(nvx_thread_current_thread_id(), tl_thread_id_text, sizeof(tl_thread_id_text));
        tl_thread_id_ready = true;
    }
    return tl_thread_id_text;
}

/* Appends with snprintf semantics, never moving past the usable size. */
static int s_append(char **pos, size_t *remaining, int written) {
    if (written < 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    size_t advance = (size_t)written < *remaining ? (size_t)written : *remaining;
    *pos += advance;
    *remaining -= advance;
    return NVX_OP_SUCCESS;
}

int nvx_format_standard_log_line(struct nvx_logging_standard_formatting_data *formatting_data, va_list args) {
    const char *level_string = NULL;
    if (nvx_log_level_to_string(formatting_data->level, &level_string)) {
        return NVX_OP_ERR;
    }
    if (formatting_data->total_length == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }

    /* One byte is held back so the line feed always fits. */
    size_t fake_total_length = formatting_data->total_length - 1;
    char *pos = formatting_data->log_line_buffer;
    size_t remaining = fake_total_length;

    if (s_append(&pos, &remaining, snprintf(pos, remaining + 1, "[%s] [", level_string))) {
        return NVX_OP_ERR;
    }

    if (remaining > 0) {
        struct nvx_date_time current_time;
        nvx_date_time_init_now(&current_time);
        struct nvx_byte_buf date_buffer = nvx_byte_buf_from_empty_array(pos, remaining + 1);
        if (nvx_date_time_to_utc_time_str(&current_time, formatting_data->date_format, &date_buffer)) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        s_append(&pos, &remaining, (int)date_buffer.len);
    }

    if (remaining > 0) {
        if (s_append(&pos, &remaining, snprintf(pos, remaining + 1, "] [%s] ", s_thread_id_text()))) {
            return NVX_OP_ERR;
        }
    }

    if (remaining > 0 && formatting_data->subject_name) {
        if (s_append(&pos, &remaining, snprintf(pos, remaining + 1, "[%s]", formatting_data->subject_name))) {
            return NVX_OP_ERR;
        }
    }

    if (remaining > 0) {
        if (s_append(&pos, &remaining, snprintf(pos, remaining + 1, " - "))) {
            return NVX_OP_ERR;
        }
    }

    if (remaining > 0) {
        if (s_append(&pos, &remaining, vsnprintf(pos, remaining + 1, formatting_data->format, args))) {
            return NVX_OP_ERR;
        }
    }

    /* The held-back byte guarantees room for the line feed even when the text filled the usable size. */
    size_t used = (size_t)(pos - formatting_data->log_line_buffer);
    if (used >= formatting_data->total_length) {
        return nvx_raise_error(NVX_ERROR_UNKNOWN);
    }
    formatting_data->log_line_buffer[used++] = '\n';
    formatting_data->amount_written = used;
    return NVX_OP_SUCCESS;
}

/* ---- default formatter ---- */

struct s_default_formatter_impl {
    enum nvx_date_format date_format;
};

/* Writable view of a runtime string while it is filled in. */
struct s_string_header {
    struct nvx_allocator *allocator;
    size_t len;
    uint8_t bytes[];
};

static int s_default_format(
    struct nvx_log_formatter *formatter,
    struct nvx_string **formatted_output,
    enum nvx_log_level level,
    nvx_log_subject_t subject,
    const char *format,
    va_list args) {
    if (formatted_output == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct s_default_formatter_impl *impl = formatter->impl;

    va_list measure;
    va_copy(measure, args);
    int required_length = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (required_length < 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }

    const char *subject_name = nvx_log_subject_name(subject);
    size_t subject_name_len = subject_name ? strlen(subject_name) : 0;
    size_t total_length = (size_t)required_length + subject_name_len + 145;

    struct s_string_header *raw_string =
        nvx_mem_calloc(formatter->allocator, 1, sizeof(struct s_string_header) + total_length + 1);
        if (!raw_string) {
            return NVX_OP_ERR;
        }

    struct nvx_logging_standard_formatting_data format_data = {
        .log_line_buffer = (char *)raw_string->bytes,
        .total_length = total_length,
        .level = level,
        .subject_name = subject_name,
        .format = format,
        .date_format = impl->date_format,
        .allocator = formatter->allocator,
        .amount_written = 0,
    };

    if (nvx_format_standard_log_line(&format_data, args)) {
        nvx_mem_release(formatter->allocator, raw_string);
        return NVX_OP_ERR;
    }
    raw_string->allocator = formatter->allocator;
    raw_string->len = format_data.amount_written;
    *formatted_output = (struct nvx_string *)raw_string;
    return NVX_OP_SUCCESS;
}

static void s_default_formatter_clean_up(struct nvx_log_formatter *formatter) {
    nvx_mem_release(formatter->allocator, formatter->impl);
}

static struct nvx_log_formatter_vtable s_default_formatter_vtable = {
    .format = s_default_format,
    .clean_up = s_default_formatter_clean_up,
};

int nvx_log_formatter_init_default(
    struct nvx_log_formatter *formatter,
    struct nvx_allocator *allocator,
    struct nvx_log_formatter_standard_options *options) {
    struct s_default_formatter_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_default_formatter_impl));
    if (!impl) {
        return NVX_OP_ERR;
    }
    impl->date_format = options->date_format;
    formatter->vtable = &s_default_formatter_vtable;
    formatter->allocator = allocator;
    formatter->impl = impl;
    return NVX_OP_SUCCESS;
}

void nvx_log_formatter_clean_up(struct nvx_log_formatter *formatter) {
    NVX_PRECONDITION(formatter->vtable->clean_up);
    formatter->vtable->clean_up(formatter);
}

/* ---- writers ---- */

struct s_file_writer_impl {
    FILE *log_file;
    bool close_file_on_cleanup;
};

static int s_file_writer_write(struct nvx_log_writer *writer, const struct nvx_string *output) {
    struct s_file_writer_impl *impl = writer->impl;
    size_t length = output->len;
    if (fwrite(output->bytes, 1, length, impl->log_file) < length) {
        int errno_value = ferror(impl->log_file) ? errno : 0;
        return nvx_translate_and_raise_io_error_or(errno_value, NVX_ERROR_FILE_WRITE_FAILURE);
    }
    return NVX_OP_SUCCESS;
}

static void s_file_writer_clean_up(struct nvx_log_writer *writer) {
    struct s_file_writer_impl *impl = writer->impl;
    if (impl->close_file_on_cleanup) {
        fclose(impl->log_file);
    }
    nvx_mem_release(writer->allocator, impl);
}

static struct nvx_log_writer_vtable s_file_writer_vtable = {
    .write = s_file_writer_write,
    .clean_up = s_file_writer_clean_up,
};

static int s_writer_init_stream(struct nvx_log_writer *writer, struct nvx_allocator *allocator, FILE *stream) {
    if (stream == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct s_file_writer_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_file_writer_impl));
    if (!impl) {
        return NVX_OP_ERR;
    }
    impl->log_file = stream;
    impl->close_file_on_cleanup = false;
    writer->vtable = &s_file_writer_vtable;
    writer->allocator = allocator;
    writer->impl = impl;
    return NVX_OP_SUCCESS;
}

int nvx_log_writer_init_stdout(struct nvx_log_writer *writer, struct nvx_allocator *allocator) {
    return s_writer_init_stream(writer, allocator, stdout);
}

int nvx_log_writer_init_stderr(struct nvx_log_writer *writer, struct nvx_allocator *allocator) {
    return s_writer_init_stream(writer, allocator, stderr);
}

int nvx_log_writer_init_file(
    struct nvx_log_writer *writer,
    struct nvx_allocator *allocator,
    struct nvx_log_writer_file_options *options) {
    bool has_name = options->filename != NULL;
    bool has_file = options->file != NULL;
    if (has_name == has_file) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (has_file) {
        return s_writer_init_stream(writer, allocator, options->file);
    }
    FILE *file = nvx_fopen(options->filename, "a+");
    if (file == NULL) {
        return NVX_OP_ERR;
    }
    if (s_writer_init_stream(writer, allocator, file)) {
        fclose(file);
        return NVX_OP_ERR;
    }
    ((struct s_file_writer_impl *)writer->impl)->close_file_on_cleanup = true;
    return NVX_OP_SUCCESS;
}

void nvx_log_writer_clean_up(struct nvx_log_writer *writer) {
    NVX_PRECONDITION(writer->vtable->clean_up);
    writer->vtable->clean_up(writer);
}

/* ---- channels ---- */

struct s_foreground_channel_impl {
    struct nvx_mutex sync;
};

static int s_foreground_send(struct nvx_log_channel *channel, struct nvx_string *log_line) {
    struct s_foreground_channel_impl *impl = channel->impl;
    nvx_mutex_lock(&impl->sync);
    channel->writer->vtable->write(channel->writer, log_line);
    nvx_mutex_unlock(&impl->sync);
    nvx_string_destroy(log_line);
    return NVX_OP_SUCCESS;
}

static void s_foreground_clean_up(struct nvx_log_channel *channel) {
    struct s_foreground_channel_impl *impl = channel->impl;
    nvx_mutex_clean_up(&impl->sync);
    nvx_mem_release(channel->allocator, impl);
}

static struct nvx_log_channel_vtable s_foreground_vtable = {
    .send = s_foreground_send,
    .clean_up = s_foreground_clean_up,
};

int nvx_log_channel_init_foreground(
    struct nvx_log_channel *channel,
    struct nvx_allocator *allocator,
    struct nvx_log_writer *writer) {
    struct s_foreground_channel_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_foreground_channel_impl));
    if (!impl) {
        return NVX_OP_ERR;
    }
    if (nvx_mutex_init(&impl->sync)) {
        nvx_mem_release(allocator, impl);
        return NVX_OP_ERR;
    }
    channel->vtable = &s_foreground_vtable;
    channel->allocator = allocator;
    channel->writer = writer;
    channel->impl = impl;
    return NVX_OP_SUCCESS;
}

struct s_background_channel {
    struct nvx_mutex sync;
    struct nvx_thread background_thread;
    struct nvx_array_list pending_log_lines;
    struct nvx_condition_variable pending_line_signal;
    bool finished;
};

static int s_background_send(struct nvx_log_channel *channel, struct nvx_string *log_line) {
    struct s_background_channel *impl = channel->impl;
    nvx_mutex_lock(&impl->sync);
    nvx_array_list_push_back(&impl->pending_log_lines, &log_line);
    nvx_condition_variable_notify_one(&impl->pending_line_signal);
    nvx_mutex_unlock(&impl->sync);
    return NVX_OP_SUCCESS;
}

static bool s_background_wait(void *context) {
    struct s_background_channel *impl = context;
    return impl->finished || nvx_array_list_length(&impl->pending_log_lines) > 0;
}

static void s_background_thread_writer(void *thread_data) {
    struct nvx_log_channel *channel = thread_data;
    struct s_background_channel *impl = channel->impl;
    struct nvx_array_list log_lines;
    nvx_array_list_init_dynamic(&log_lines, channel->allocator, 10, sizeof(struct nvx_string *));

    while (true) {
        nvx_mutex_lock(&impl->sync);
        nvx_condition_variable_wait_pred(&impl->pending_line_signal, &impl->sync, s_background_wait, impl);
        size_t line_count = nvx_array_list_length(&impl->pending_log_lines);
        if (line_count == 0) {
            nvx_mutex_unlock(&impl->sync);
            break;
        }
        /* Take the whole batch; producers continue into the emptied list. */
        struct nvx_array_list tmp = impl->pending_log_lines;
        impl->pending_log_lines = log_lines;
        log_lines = tmp;
        nvx_mutex_unlock(&impl->sync);

        for (size_t i = 0; i < line_count; ++i) {
            struct nvx_string *log_line = NULL;
            nvx_array_list_get_at(&log_lines, &log_line, i);
            channel->writer->vtable->write(channel->writer, log_line);
            nvx_string_destroy(log_line);
        }
        nvx_array_list_clear(&log_lines);
    }
    nvx_array_list_clean_up(&log_lines);
}

static void s_background_clean_up(struct nvx_log_channel *channel) {
    struct s_background_channel *impl = channel->impl;
    nvx_mutex_lock(&impl->sync);
    impl->finished = true;
    nvx_condition_variable_notify_one(&impl->pending_line_signal);
    nvx_mutex_unlock(&impl->sync);

    nvx_thread_join(&impl->background_thread);
    nvx_thread_clean_up(&impl->background_thread);
    nvx_condition_variable_clean_up(&impl->pending_line_signal);
    nvx_array_list_clean_up(&impl->pending_log_lines);
    nvx_mutex_clean_up(&impl->sync);
    nvx_mem_release(channel->allocator, impl);
}

static struct nvx_log_channel_vtable s_background_vtable = {
    .send = s_background_send,
    .clean_up = s_background_clean_up,
};

int nvx_log_channel_init_background(
    struct nvx_log_channel *channel,
    struct nvx_allocator *allocator,
    struct nvx_log_writer *writer) {
    struct s_background_channel *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_background_channel));
    if (!impl) {
        return NVX_OP_ERR;
    }
    channel->vtable = &s_background_vtable;
    channel->allocator = allocator;
    channel->writer = writer;
    channel->impl = impl;

    if (nvx_mutex_init(&impl->sync)) {
        goto error_mutex;
    }
    if (nvx_array_list_init_dynamic(&impl->pending_log_lines, allocator, 10, sizeof(struct nvx_string *))) {
        goto error_list;
    }
    if (nvx_condition_variable_init(&impl->pending_line_signal)) {
        goto error_condition;
    }
    if (nvx_thread_init(&impl->background_thread, allocator)) {
        goto error_thread;
    }
    struct nvx_thread_options thread_options = *nvx_default_thread_options();
    thread_options.name = nvx_byte_cursor_from_c_str("NvxLogger");
    /* The channel's clean-up joins this thread before freeing what it uses, whatever the defaults say. */
    thread_options.join_strategy = NVX_TJS_MANUAL;
    if (nvx_thread_launch(&impl->background_thread, s_background_thread_writer, channel, &thread_options)) {
        goto error_thread;
    }
    return NVX_OP_SUCCESS;

error_thread:
    nvx_condition_variable_clean_up(&impl->pending_line_signal);
error_condition:
    nvx_array_list_clean_up(&impl->pending_log_lines);
error_list:
    nvx_mutex_clean_up(&impl->sync);
error_mutex:
    nvx_mem_release(allocator, impl);
    channel->impl = NULL;
    return NVX_OP_ERR;
}

void nvx_log_channel_clean_up(struct nvx_log_channel *channel) {
    NVX_PRECONDITION(channel->vtable->clean_up);
    channel->vtable->clean_up(channel);
}

/* ---- pipeline logger ---- */

struct s_pipeline_impl {
    struct nvx_allocator *allocator;
    struct nvx_log_channel *channel;
    struct nvx_log_formatter *formatter;
    struct nvx_log_writer *writer;
    size_t level; /* accessed atomically */
    bool owns_pieces;
};

static int s_pipeline_log(
    struct nvx_logger *logger,
    enum nvx_log_level log_level,
    nvx_log_subject_t subject,
    const char *format,
    ...) {
    struct s_pipeline_impl *impl = logger->p_impl;
    struct nvx_string *output = NULL;
    va_list format_args;
    va_start(format_args, format);
    int result = impl->formatter->vtable->format(impl->formatter, &output, log_level, subject, format, format_args);
    va_end(format_args);
    if (result != NVX_OP_SUCCESS || output == NULL) {
        return NVX_OP_ERR;
    }
    if (impl->channel->vtable->send(impl->channel, output)) {
        nvx_string_destroy(output);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static enum nvx_log_level s_pipeline_get_log_level(struct nvx_logger *logger, nvx_log_subject_t subject) {
    (void)subject;
    struct s_pipeline_impl *impl = logger->p_impl;
    return (enum nvx_log_level)__atomic_load_n(&impl->level, __ATOMIC_SEQ_CST);
}

static int s_pipeline_set_log_level(struct nvx_logger *logger, enum nvx_log_level level) {
    struct s_pipeline_impl *impl = logger->p_impl;
    __atomic_store_n(&impl->level, (size_t)level, __ATOMIC_SEQ_CST);
    return NVX_OP_SUCCESS;
}

static void s_pipeline_clean_up(struct nvx_logger *logger) {
    struct s_pipeline_impl *impl = logger->p_impl;
    if (impl->owns_pieces) {
        /* The channel first: a background channel drains its queue through the writer. */
        impl->channel->vtable->clean_up(impl->channel);
        impl->formatter->vtable->clean_up(impl->formatter);
        impl->writer->vtable->clean_up(impl->writer);
        nvx_mem_release(impl->allocator, impl->channel);
        nvx_mem_release(impl->allocator, impl->formatter);
        nvx_mem_release(impl->allocator, impl->writer);
    }
    nvx_mem_release(impl->allocator, impl);
}

static struct nvx_logger_vtable s_pipeline_vtable = {
    .log = s_pipeline_log,
    .get_log_level = s_pipeline_get_log_level,
    .clean_up = s_pipeline_clean_up,
    .set_log_level = s_pipeline_set_log_level,
};

int nvx_logger_init_standard(
    struct nvx_logger *logger,
    struct nvx_allocator *allocator,
    struct nvx_logger_standard_options *options) {
    struct s_pipeline_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_pipeline_impl));
    struct nvx_log_writer *writer = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_log_writer));
    struct nvx_log_formatter *formatter = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_log_formatter));
    struct nvx_log_channel *channel = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_log_channel));
    if (!impl || !writer || !formatter || !channel) {
        goto on_writer_failed;
    }

    struct nvx_log_writer_file_options file_writer_options = {
        .filename = options->filename,
        .file = options->file,
    };
    if (nvx_log_writer_init_file(writer, allocator, &file_writer_options)) {
        goto on_writer_failed;
    }
    struct nvx_log_formatter_standard_options formatter_options = {.date_format = NVX_DATE_FORMAT_ISO_8601};
    if (nvx_log_formatter_init_default(formatter, allocator, &formatter_options)) {
        goto on_formatter_failed;
    }
    if (nvx_log_channel_init_background(channel, allocator, writer)) {
        goto on_channel_failed;
    }

    impl->allocator = allocator;
    impl->channel = channel;
    impl->formatter = formatter;
    impl->writer = writer;
    impl->owns_pieces = true;
    __atomic_store_n(&impl->level, (size_t)options->level, __ATOMIC_SEQ_CST);
    logger->vtable = &s_pipeline_vtable;
    logger->allocator = allocator;
    logger->p_impl = impl;
    return NVX_OP_SUCCESS;

on_channel_failed:
    nvx_log_formatter_clean_up(formatter);
on_formatter_failed:
    nvx_log_writer_clean_up(writer);
on_writer_failed:
    nvx_mem_release(allocator, channel);
    nvx_mem_release(allocator, formatter);
    nvx_mem_release(allocator, writer);
    nvx_mem_release(allocator, impl);
    return NVX_OP_ERR;
}

int nvx_logger_init_from_external(
    struct nvx_logger *logger,
    struct nvx_allocator *allocator,
    struct nvx_log_formatter *formatter,
    struct nvx_log_channel *channel,
    struct nvx_log_writer *writer,
    enum nvx_log_level level) {
    struct s_pipeline_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_pipeline_impl));
    if (!impl) {
        return NVX_OP_ERR;
    }
    impl->allocator = allocator;
    impl->channel = channel;
    impl->formatter = formatter;
    impl->writer = writer;
    impl->owns_pieces = false;
    __atomic_store_n(&impl->level, (size_t)level, __ATOMIC_SEQ_CST);
    logger->vtable = &s_pipeline_vtable;
    logger->allocator = allocator;
    logger->p_impl = impl;
    return NVX_OP_SUCCESS;
}

/* ---- allocation-free logger ---- */

#define NOALLOC_LINE_SIZE 8192

struct s_noalloc_impl {
    size_t level; /* accessed atomically */
    FILE *file;
    bool should_close;
    struct nvx_mutex lock;
};

static int s_noalloc_log(
    struct nvx_logger *logger,
    enum nvx_log_level log_level,
    nvx_log_subject_t subject,
    const char *format,
    ...) {
    struct s_noalloc_impl *impl = logger->p_impl;
    char format_buffer[NOALLOC_LINE_SIZE];
    struct nvx_logging_standard_formatting_data format_data = {
        .log_line_buffer = format_buffer,
        .total_length = NOALLOC_LINE_SIZE,
        .level = log_level,
        .subject_name = nvx_log_subject_name(subject),
        .format = format,
        .date_format = NVX_DATE_FORMAT_ISO_8601,
        .allocator = logger->allocator,
        .amount_written = 0,
    };
    va_list format_args;
    va_start(format_args, format);
    int result = nvx_format_standard_log_line(&format_data, format_args);
    va_end(format_args);
    if (result) {
        return NVX_OP_ERR;
    }
    nvx_mutex_lock(&impl->lock);
    int write_result = NVX_OP_SUCCESS;
    if (fwrite(format_buffer, 1, format_data.amount_written, impl->file) < format_data.amount_written) {
        int errno_value = ferror(impl->file) ? errno : 0;
        write_result = nvx_translate_and_raise_io_error_or(errno_value, NVX_ERROR_FILE_WRITE_FAILURE);
    }
    nvx_mutex_unlock(&impl->lock);
    return write_result;
}

static enum nvx_log_level s_noalloc_get_log_level(struct nvx_logger *logger, nvx_log_subject_t subject) {
    (void)subject;
    struct s_noalloc_impl *impl = logger->p_impl;
    return (enum nvx_log_level)__atomic_load_n(&impl->level, __ATOMIC_SEQ_CST);
}

static int s_noalloc_set_log_level(struct nvx_logger *logger, enum nvx_log_level level) {
    struct s_noalloc_impl *impl = logger->p_impl;
    __atomic_store_n(&impl->level, (size_t)level, __ATOMIC_SEQ_CST);
    return NVX_OP_SUCCESS;
}

static void s_noalloc_clean_up(struct nvx_logger *logger) {
    struct s_noalloc_impl *impl = logger->p_impl;
    if (impl->should_close) {
        fclose(impl->file);
    }
    nvx_mutex_clean_up(&impl->lock);
    nvx_mem_release(logger->allocator, impl);
    memset(logger, 0, sizeof(*logger));
}

static struct nvx_logger_vtable s_noalloc_vtable = {
    .log = s_noalloc_log,
    .get_log_level = s_noalloc_get_log_level,
    .clean_up = s_noalloc_clean_up,
    .set_log_level = s_noalloc_set_log_level,
};

int nvx_logger_init_noalloc(
    struct nvx_logger *logger,
    struct nvx_allocator *allocator,
    struct nvx_logger_standard_options *options) {
    struct s_noalloc_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct s_noalloc_impl));
    if (!impl) {
        return NVX_OP_ERR;
    }
    __atomic_store_n(&impl->level, (size_t)options->level, __ATOMIC_SEQ_CST);
    if (options->file != NULL) {
        impl->file = options->file;
        impl->should_close = false;
    } else if (options->filename != NULL) {
        impl->file = nvx_fopen(options->filename, "w");
        if (!impl->file) {
            nvx_mem_release(allocator, impl);
            return NVX_OP_ERR;
        }
        impl->should_close = true;
    } else {
        impl->file = stderr;
        impl->should_close = false;
    }
    if (nvx_mutex_init(&impl->lock)) {
        if (impl->should_close) {
            fclose(impl->file);
        }
        nvx_mem_release(allocator, impl);
        return NVX_OP_ERR;
    }
    logger->vtable = &s_noalloc_vtable;
    logger->allocator = allocator;
    logger->p_impl = impl;
    return NVX_OP_SUCCESS;
}

/* ---- the common library's subjects ---- */

static struct nvx_log_subject_info s_common_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_COMMON_GENERAL,
        "nvx-c-common",
        "Subject for nvx-c-common logging that doesn't belong to any particular category"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_COMMON_TASK_SCHEDULER,
        "task-scheduler",
        "Subject for task scheduler or task specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_THREAD, "thread", "Subject for logging thread related functions."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_MEMTRACE, "memtrace", "Output from the nvx_mem_trace_dump function"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_XML_PARSER, "xml-parser", "Subject for xml parser specific logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_IO, "common-io", "Common IO utilities"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_BUS, "bus", "Message bus"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_TEST, "test", "Unit/integration testing"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_JSON_PARSER, "json-parser", "Subject for json parser specific logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_COMMON_CBOR, "cbor", "Subject for CBOR encode and decode"),
};

static struct nvx_log_subject_info_list s_common_log_subject_list = {
    .subject_list = s_common_log_subject_infos,
    .count = NVX_ARRAY_SIZE(s_common_log_subject_infos),
};

void nvx_common_private_register_log_subjects(void);
void nvx_common_private_unregister_log_subjects(void);

void nvx_common_private_register_log_subjects(void) {
    nvx_register_log_subject_info_list(&s_common_log_subject_list);
}

void nvx_common_private_unregister_log_subjects(void) {
    nvx_unregister_log_subject_info_list(&s_common_log_subject_list);
}
