/*
 * Wraps file and directory work behind calls that take runtime strings or C strings: opening,
 * reading whole files or ranges, writing at an offset, moving, deleting and listing. Stream
 * functions work on a FILE pointer, while the offset writer uses a plain descriptor that is opened
 * and closed by its own pair of functions. Directory listing is offered in two ways, a traversal
 * that calls back for entries and an iterator that the caller steps and destroys.
 */
#ifndef NVX_COMMON_FILE_H
#define NVX_COMMON_FILE_H

#include <nvx/common/byte_buf.h>

#include <stdio.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_string;

/* Powers of two, so one file_type can combine them: 6 means both symbolic link and directory. */
enum nvx_file_type {
    NVX_FILE_TYPE_FILE = 1,
    NVX_FILE_TYPE_SYM_LINK = 2,
    NVX_FILE_TYPE_DIRECTORY = 4,
};

struct nvx_directory_entry {
    /* Canonical absolute path; empty when it cannot be resolved. */
    struct nvx_byte_cursor path;
    /* The traversed directory as given (without one trailing '/'), '/', the entry name. */
    struct nvx_byte_cursor relative_path;
    /* NVX_FILE_TYPE_* flags; 0 for FIFOs, sockets, devices and other kinds. */
    int file_type;
    /* Regular files only. */
    int64_t file_size;
};

/* Return false to stop the traversal (NVX_ERROR_OPERATION_INTERUPTED). */
typedef bool(nvx_on_directory_entry)(const struct nvx_directory_entry *entry, void *user_data);

/* Opaque here, so callers hold it by pointer, from the new function until the destroy function. */
struct nvx_directory_iterator;

NVX_COMMON_API FILE *nvx_fopen(const char *file_path, const char *mode);
NVX_COMMON_API FILE *nvx_fopen_safe(const struct nvx_string *file_path, const struct nvx_string *mode);
NVX_COMMON_API int nvx_byte_buf_init_from_file(
    struct nvx_byte_buf *out_buf,
    struct nvx_allocator *alloc,
    const char *filename);
NVX_COMMON_API int nvx_byte_buf_init_from_file_with_size_hint(
    struct nvx_byte_buf *out_buf,
    struct nvx_allocator *alloc,
    const char *filename,
    size_t size_hint);
/* The offset is 64 bits wide even where the long taken by fseek is 32, which lets files over 2 GiB
   be positioned. */
NVX_COMMON_API int nvx_fseek(FILE *file, int64_t offset, int whence);
NVX_COMMON_API int nvx_file_get_length(FILE *file, int64_t *length);
NVX_COMMON_API int nvx_file_get_last_modified_epoch(FILE *file, uint64_t *epoch_ns);
/* A bool leaves no room for an error, and the answer may be out of date by the time the path is
   used. */
NVX_COMMON_API bool nvx_path_exists(const struct nvx_string *path);
NVX_COMMON_API int nvx_file_delete(const struct nvx_string *file_path);
NVX_COMMON_API int nvx_directory_or_file_move(const struct nvx_string *from, const struct nvx_string *to);
NVX_COMMON_API int nvx_file_open_for_write(const struct nvx_string *file_path, int *fd);
NVX_COMMON_API void nvx_file_close_fd(int fd);
NVX_COMMON_API int nvx_file_write_to_offset(int fd, uint64_t offset, struct nvx_byte_cursor data);
/* The count goes to out_actual_read because a read near the end of the file can yield less than
   max_read_length. */
NVX_COMMON_API int nvx_file_path_read_from_offset(
    const struct nvx_string *file_path,
    uint64_t offset,
    size_t max_read_length,
    struct nvx_byte_buf *output_buf,
    size_t *out_actual_read);

NVX_COMMON_API int nvx_directory_create(const struct nvx_string *dir_path);
NVX_COMMON_API bool nvx_directory_exists(const struct nvx_string *dir_path);
NVX_COMMON_API int nvx_directory_delete(const struct nvx_string *dir_path, bool recursive);
/* For path "logs/" and an entry "a.txt", relative_path is "logs/a.txt"; just one trailing slash is
   dropped, so "logs//" gives "logs//a.txt". */
NVX_COMMON_API int nvx_directory_traverse(
    struct nvx_allocator *allocator,
    const struct nvx_string *path,
    bool recursive,
    nvx_on_directory_entry *on_entry,
    void *user_data);
NVX_COMMON_API struct nvx_directory_iterator *nvx_directory_entry_iterator_new(
    struct nvx_allocator *allocator,
    const struct nvx_string *path);
NVX_COMMON_API int nvx_directory_entry_iterator_next(struct nvx_directory_iterator *iterator);
NVX_COMMON_API int nvx_directory_entry_iterator_previous(struct nvx_directory_iterator *iterator);
NVX_COMMON_API const struct nvx_directory_entry *nvx_directory_entry_iterator_get_value(
    const struct nvx_directory_iterator *iterator);
NVX_COMMON_API void nvx_directory_entry_iterator_destroy(struct nvx_directory_iterator *iterator);

NVX_COMMON_API bool nvx_is_any_directory_separator(char value);
NVX_COMMON_API char nvx_get_platform_directory_separator(void);
/* Changes the given buffer in place, so a caller who needs the original path must copy it first. */
NVX_COMMON_API void nvx_normalize_directory_separator(struct nvx_byte_buf *path);

NVX_EXTERN_C_END

#endif
