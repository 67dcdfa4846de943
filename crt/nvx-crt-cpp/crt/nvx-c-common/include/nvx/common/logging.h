#ifndef NVX_COMMON_LOGGING_H
#define NVX_COMMON_LOGGING_H

#include <nvx/common/common.h>
#include <nvx/common/date_time.h>
#include <nvx/common/thread.h>

#include <stdarg.h>
#include <stdio.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

enum nvx_log_level {
    NVX_LL_NONE = 0,
    NVX_LL_FATAL = 1,
    NVX_LL_ERROR = 2,
    NVX_LL_WARN = 3,
    NVX_LL_INFO = 4,
    NVX_LL_DEBUG = 5,
    NVX_LL_TRACE = 6,
    NVX_LL_COUNT
};

typedef uint32_t nvx_log_subject_t;

#define NVX_LOG_SUBJECT_STRIDE_BITS 10
#define NVX_LOG_SUBJECT_STRIDE (1U << NVX_LOG_SUBJECT_STRIDE_BITS)
#define NVX_LOG_SUBJECT_BEGIN_RANGE(x) ((x) * NVX_LOG_SUBJECT_STRIDE)
#define NVX_LOG_SUBJECT_END_RANGE(x) (((x) + 1) * NVX_LOG_SUBJECT_STRIDE - 1)

struct nvx_log_subject_info {
    nvx_log_subject_t subject_id;
    const char *subject_name;
    const char *subject_description;
};

#define DEFINE_LOG_SUBJECT_INFO(id, name, description) {.subject_id = (id), .subject_name = (name), .subject_description = (description)}

struct nvx_log_subject_info_list {
    struct nvx_log_subject_info *subject_list;
    size_t count;
};

enum nvx_common_log_subject {
    NVX_LS_COMMON_GENERAL = 0,
    NVX_LS_COMMON_TASK_SCHEDULER,
    NVX_LS_COMMON_THREAD,
    NVX_LS_COMMON_MEMTRACE,
    NVX_LS_COMMON_XML_PARSER,
    NVX_LS_COMMON_IO,
    NVX_LS_COMMON_BUS,
    NVX_LS_COMMON_TEST,
    NVX_LS_COMMON_JSON_PARSER,
    NVX_LS_COMMON_CBOR,

    NVX_LS_COMMON_LAST = NVX_LOG_SUBJECT_END_RANGE(0)
};

struct nvx_logger;

struct nvx_logger_vtable {
    int (*const log)(
        struct nvx_logger *logger,
        enum nvx_log_level log_level,
        nvx_log_subject_t subject,
        const char *format,
        ...)
#if defined(__GNUC__) || defined(__clang__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    enum nvx_log_level (*const get_log_level)(struct nvx_logger *logger, nvx_log_subject_t subject);
    void (*const clean_up)(struct nvx_logger *logger);
    int (*set_log_level)(struct nvx_logger *logger, enum nvx_log_level level);
};

struct nvx_logger {
    struct nvx_logger_vtable *vtable;
    struct nvx_allocator *allocator;
    void *p_impl;
};

struct nvx_logger_standard_options {
    enum nvx_log_level level;
    const char *filename;
    FILE *file;
};

/* ---- pipeline pieces ---- */

struct nvx_log_formatter;
struct nvx_log_channel;
struct nvx_log_writer;

struct nvx_log_formatter_vtable {
    int (*format)(
        struct nvx_log_formatter *formatter,
        struct nvx_string **formatted_output,
        enum nvx_log_level level,
        nvx_log_subject_t subject,
        const char *format,
        va_list args);
    void (*clean_up)(struct nvx_log_formatter *formatter);
};

struct nvx_log_formatter {
    struct nvx_log_formatter_vtable *vtable;
    struct nvx_allocator *allocator;
    void *impl;
};

struct nvx_log_formatter_standard_options {
    enum nvx_date_format date_format;
};

struct nvx_log_channel_vtable {
    /* Takes ownership of the string. */
    int (*send)(struct nvx_log_channel *channel, struct nvx_string *output);
    void (*clean_up)(struct nvx_log_channel *channel);
};

struct nvx_log_channel {
    struct nvx_log_channel_vtable *vtable;
    struct nvx_allocator *allocator;
    struct nvx_log_writer *writer;
    void *impl;
};

struct nvx_log_writer_vtable {
    int (*write)(struct nvx_log_writer *writer, const struct nvx_string *output);
    void (*clean_up)(struct nvx_log_writer *writer);
};

struct nvx_log_writer {
    struct nvx_log_writer_vtable *vtable;
    struct nvx_allocator *allocator;
    void *impl;
};

struct nvx_log_writer_file_options {
    const char *filename;
    FILE *file;
};

/* Everything the standard line needs. */
struct nvx_logging_standard_formatting_data {
    char *log_line_buffer;
    size_t total_length;
    enum nvx_log_level level;
    const char *subject_name;
    const char *format;
    enum nvx_date_format date_format;
    struct nvx_allocator *allocator;
    size_t amount_written;
};

/* ---- levels and subjects ---- */

NVX_COMMON_API int nvx_log_level_to_string(enum nvx_log_level log_level, const char **level_string);
NVX_COMMON_API int nvx_string_to_log_level(const char *level_string, enum nvx_log_level *log_level);
NVX_COMMON_API const char *nvx_log_subject_name(nvx_log_subject_t subject);
NVX_COMMON_API void nvx_register_log_subject_info_list(struct nvx_log_subject_info_list *log_subject_list);
NVX_COMMON_API void nvx_unregister_log_subject_info_list(struct nvx_log_subject_info_list *log_subject_list);
NVX_COMMON_API int nvx_thread_id_t_to_string(nvx_thread_id_t thread_id, char *buffer, size_t bufsz);

/* ---- the process-wide logger ---- */

NVX_COMMON_API void nvx_logger_set(struct nvx_logger *logger);
NVX_COMMON_API struct nvx_logger *nvx_logger_get(void);
NVX_COMMON_API struct nvx_logger *nvx_logger_get_conditional(nvx_log_subject_t subject, enum nvx_log_level level);
NVX_COMMON_API void nvx_logger_clean_up(struct nvx_logger *logger);
NVX_COMMON_API int nvx_logger_set_log_level(struct nvx_logger *logger, enum nvx_log_level level);

NVX_COMMON_API int nvx_logger_init_standard(
    struct nvx_logger *logger,
    struct nvx_allocator *allocator,
    struct nvx_logger_standard_options *options);
NVX_COMMON_API int nvx_logger_init_from_external(
    struct nvx_logger *logger,
    struct nvx_allocator *allocator,
    struct nvx_log_formatter *formatter,
    struct nvx_log_channel *channel,
    struct nvx_log_writer *writer,
    enum nvx_log_level level);
NVX_COMMON_API int nvx_logger_init_noalloc(
    struct nvx_logger *logger,
    struct nvx_allocator *allocator,
    struct nvx_logger_standard_options *options);

NVX_COMMON_API int nvx_log_formatter_init_default(
    struct nvx_log_formatter *formatter,
    struct nvx_allocator *allocator,
    struct nvx_log_formatter_standard_options *options);
NVX_COMMON_API void nvx_log_formatter_clean_up(struct nvx_log_formatter *formatter);
NVX_COMMON_API int nvx_log_channel_init_foreground(
    struct nvx_log_channel *channel,
    struct nvx_allocator *allocator,
    struct nvx_log_writer *writer);
NVX_COMMON_API int nvx_log_channel_init_background(
    struct nvx_log_channel *channel,
    struct nvx_allocator *allocator,
    struct nvx_log_writer *writer);
NVX_COMMON_API void nvx_log_channel_clean_up(struct nvx_log_channel *channel);
NVX_COMMON_API int nvx_log_writer_init_stdout(struct nvx_log_writer *writer, struct nvx_allocator *allocator);
NVX_COMMON_API int nvx_log_writer_init_stderr(struct nvx_log_writer *writer, struct nvx_allocator *allocator);
NVX_COMMON_API int nvx_log_writer_init_file(
    struct nvx_log_writer *writer,
    struct nvx_allocator *allocator,
    struct nvx_log_writer_file_options *options);
NVX_COMMON_API void nvx_log_writer_clean_up(struct nvx_log_writer *writer);

NVX_COMMON_API int nvx_format_standard_log_line(struct nvx_logging_standard_formatting_data *formatting_data, va_list args);

NVX_EXTERN_C_END

/* Level check first, so disabled messages cost one indirect call. */
#define NVX_LOGF(log_level, subject, ...)                                                                              \
    do {                                                                                                               \
        struct nvx_logger *nvx_logger_ = nvx_logger_get();                                                             \
        if (nvx_logger_ != NULL && (int)nvx_logger_->vtable->get_log_level(nvx_logger_, (subject)) >= (int)(log_level)) { \
            nvx_logger_->vtable->log(nvx_logger_, (log_level), (subject), __VA_ARGS__);                                \
        }                                                                                                              \
    } while (0)

#define NVX_LOGF_FATAL(subject, ...) NVX_LOGF(NVX_LL_FATAL, subject, __VA_ARGS__)
#define NVX_LOGF_ERROR(subject, ...) NVX_LOGF(NVX_LL_ERROR, subject, __VA_ARGS__)
#define NVX_LOGF_WARN(subject, ...) NVX_LOGF(NVX_LL_WARN, subject, __VA_ARGS__)
#define NVX_LOGF_INFO(subject, ...) NVX_LOGF(NVX_LL_INFO, subject, __VA_ARGS__)
#define NVX_LOGF_DEBUG(subject, ...) NVX_LOGF(NVX_LL_DEBUG, subject, __VA_ARGS__)
#define NVX_LOGF_TRACE(subject, ...) NVX_LOGF(NVX_LL_TRACE, subject, __VA_ARGS__)

#endif
