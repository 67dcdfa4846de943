/*
 * Implements file and directory access on top of stdio and POSIX calls, turning errno values into
 * raised library errors. Whole files are loaded into byte buffers through one shared read loop,
 * while positioned reads and writes work on parts of a file. Directory work centres on a
 * callback-driven traversal: recursive deletion passes a callback that removes each file or
 * directory, and the iterator passes one that copies the entries into a list it can walk both
 * ways. Buffers, strings and streams opened inside a function are released before it returns,
 * except those handed to the caller.
 */
#include <nvx/common/file.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Checks for missing or empty arguments, then opens through nvx_fopen_safe with temporary string
   copies. The caller must close the returned stream. */
FILE *nvx_fopen(const char *file_path, const char *mode) {
    if (!file_path || file_path[0] == '\0') {
        NVX_LOGF_ERROR(NVX_LS_COMMON_IO, "static: Failed to open file. path is empty");
        nvx_raise_error(NVX_ERROR_FILE_INVALID_PATH);
        return NULL;
    }
    if (!mode || mode[0] == '\0') {
        NVX_LOGF_ERROR(NVX_LS_COMMON_IO, "static: Failed to open file. mode is empty");
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_string *path_str = nvx_string_new_from_c_str(nvx_default_allocator(), file_path);
    struct nvx_string *mode_str = nvx_string_new_from_c_str(nvx_default_allocator(), mode);
    FILE *file = nvx_fopen_safe(path_str, mode_str);
    nvx_string_destroy(mode_str);
    nvx_string_destroy(path_str);
    return file;
}

FILE *nvx_fopen_safe(const struct nvx_string *file_path, const struct nvx_string *mode) {
    if (file_path == NULL || mode == NULL) {
        /* A text the caller could not copy (NVX_ERROR_OOM raised): there is nothing to open. */
        return NULL;
    }
    FILE *f = fopen(nvx_string_c_str(file_path), nvx_string_c_str(mode));
    if (!f) {
        /* errno is saved first, since raising and logging may overwrite it before the message is
           built. */
        int errno_cpy = errno;
        nvx_translate_and_raise_io_error_or(errno_cpy, NVX_ERROR_FILE_OPEN_FAILURE);
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_IO,
            "static: Failed to open file. path:'%s' mode:'%s' errno:%d nvx-error:%d(%s)",
            nvx_string_c_str(file_path),
            nvx_string_c_str(mode),
            errno_cpy,
            nvx_last_error(),
            nvx_error_name(nvx_last_error()));
    }
    return f;
}

/* Loads the whole file into a new buffer that the caller must clean up. The size hint sets only
   the starting capacity; the loop reads until end of file, so a file that grows or whose reported
   size is too small is still read fully. */
static int s_byte_buf_init_from_file_impl(
    struct nvx_byte_buf *out_buf,
    struct nvx_allocator *alloc,
    const char *filename,
    bool use_file_size_as_hint,
    size_t size_hint) {
    /* Zeroed before anything can fail, because the error path cleans this buffer up even when the
       file never opened. */
    memset(out_buf, 0, sizeof(*out_buf));
    FILE *fp = nvx_fopen(filename, "rb");
    if (fp == NULL) {
        goto error;
    }

    if (use_file_size_as_hint) {
        int64_t len64 = 0;
        if (nvx_file_get_length(fp, &len64)) {
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_IO,
                "static: Failed to get file length. file:'%s' error:%s",
                filename,
                nvx_error_name(nvx_last_error()));
            goto error;
        }
        /* Rejecting SIZE_MAX and above keeps the + 1 below from wrapping to zero. */
        if ((uint64_t)len64 >= SIZE_MAX) {
            nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_IO,
                "static: File too large to read into memory. file:'%s' error:%s",
                filename,
                nvx_error_name(nvx_last_error()));
            goto error;
        }
        /* The extra byte avoids a regrowth. A 10-byte file gets capacity 11: the first read takes
           10 bytes, the next finds one free byte and hits end of file, and that byte then holds
           the terminating zero. */
        size_hint = (size_t)len64 + 1;
    }

    nvx_byte_buf_init(out_buf, alloc, size_hint);

    while (true) {
        /* There must be free space before each fread, because a request for zero bytes returns 0
           and would look like the end or an error. Growth follows the current length, kept between
           32 and 4096 bytes: length 0 adds 32, 100 adds 100, and 10000 adds 4096. */
        if (out_buf->len == out_buf->capacity) {
            size_t additional = nvx_max_size(32, nvx_min_size(out_buf->len, 4096));
            if (nvx_byte_buf_reserve_relative(out_buf, additional)) {
                NVX_LOGF_ERROR(NVX_LS_COMMON_IO, "static: Failed to grow buffer for file:'%s'", filename);
                goto error;
            }
        }
        size_t space_available = out_buf->capacity - out_buf->len;
        size_t bytes_read = fread(out_buf->buffer + out_buf->len, 1, space_available, fp);
        out_buf->len += bytes_read;
        /* A short but non-zero read just loops again; only a read of zero bytes decides between
           end of file and failure. */
        if (bytes_read == 0) {
            if (feof(fp)) {
                break;
            }
            int errno_value = ferror(fp) ? errno : 0;
            nvx_translate_and_raise_io_error_or(errno_value, NVX_ERROR_FILE_READ_FAILURE);
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_IO,
                "static: Failed reading file:'%s' errno:%d nvx-error:%s",
                filename,
                errno_value,
                nvx_error_name(nvx_last_error()));
            goto error;
        }
    }

    /* A terminating zero after the data (not counted) lets callers treat text files as C strings. */
    if (out_buf->len == out_buf->capacity) {
        if (nvx_byte_buf_reserve_relative(out_buf, 1)) {
            NVX_LOGF_ERROR(NVX_LS_COMMON_IO, "static: Failed to grow buffer for file:'%s'", filename);
            goto error;
        }
    }
    out_buf->buffer[out_buf->len] = 0;
    fclose(fp);
    return NVX_OP_SUCCESS;

error:
    if (fp) {
        fclose(fp);
    }
    /* Part of the file may already be in memory, so the secure variant of the clean-up is used.
       The caller gets no partial data. */
    nvx_byte_buf_clean_up_secure(out_buf);
    return NVX_OP_ERR;
}

int nvx_byte_buf_init_from_file(struct nvx_byte_buf *out_buf, struct nvx_allocator *alloc, const char *filename) {
    return s_byte_buf_init_from_file_impl(out_buf, alloc, filename, true, 0);
}

int nvx_byte_buf_init_from_file_with_size_hint(
    struct nvx_byte_buf *out_buf,
    struct nvx_allocator *alloc,
    const char *filename,
    size_t size_hint) {
    return s_byte_buf_init_from_file_impl(out_buf, alloc, filename, false, size_hint);
}

int nvx_fseek(FILE *file, int64_t offset, int whence) {
    if (fseeko(file, (off_t)offset, whence)) {
        return nvx_translate_and_raise_io_error_or(errno, NVX_ERROR_STREAM_UNSEEKABLE);
    }
    return NVX_OP_SUCCESS;
}

/* Takes the size from the descriptor, so the stream position doesn't move. Data still held in the
   stream's own write buffer is not counted. */
int nvx_file_get_length(FILE *file, int64_t *length) {
    int fd = fileno(file);
    if (fd == -1) {
        return nvx_raise_error(NVX_ERROR_INVALID_FILE_HANDLE);
    }
    struct stat file_stats;
    if (fstat(fd, &file_stats)) {
        return nvx_translate_and_raise_io_error(errno);
    }
    *length = file_stats.st_size;
    return NVX_OP_SUCCESS;
}

/* Gives the modification time as nanoseconds since the Unix epoch, the same scale as
   nvx_sys_clock_get_ticks. */
int nvx_file_get_last_modified_epoch(FILE *file, uint64_t *epoch_ns) {
    int fd = fileno(file);
    if (fd == -1) {
        return nvx_raise_error(NVX_ERROR_INVALID_FILE_HANDLE);
    }
    struct stat file_stats;
    if (fstat(fd, &file_stats)) {
        return nvx_translate_and_raise_io_error(errno);
    }
    *epoch_ns = (uint64_t)file_stats.st_mtim.tv_sec * 1000000000ULL + (uint64_t)file_stats.st_mtim.tv_nsec;
    return NVX_OP_SUCCESS;
}

/* Follows symbolic links, so a link whose target is missing reports false. Other stat failures,
   such as a parent directory that may not be searched, report false too. */
bool nvx_path_exists(const struct nvx_string *path) {
    struct stat buffer;
    return stat(nvx_string_c_str(path), &buffer) == 0;
}

/* A file that is already absent counts as deleted, which lets callers repeat the call. For a
   symbolic link, the link itself is removed and not its target. */
int nvx_file_delete(const struct nvx_string *file_path) {
    if (unlink(nvx_string_c_str(file_path)) == 0 || errno == ENOENT) {
        return NVX_OP_SUCCESS;
    }
    return nvx_translate_and_raise_io_error(errno);
}

/* rename replaces an existing target file, and it fails when the two paths are on different file
   systems, since nothing here falls back to copying. */
int nvx_directory_or_file_move(const struct nvx_string *from, const struct nvx_string *to) {
    if (rename(nvx_string_c_str(from), nvx_string_c_str(to))) {
        return nvx_translate_and_raise_io_error(errno);
    }
    return NVX_OP_SUCCESS;
}

/* Opens an existing file only: without O_CREAT a missing file is an error, and without O_TRUNC the
   old contents stay, which suits writes at chosen offsets. On failure *fd is -1, which
   nvx_file_close_fd accepts. */
int nvx_file_open_for_write(const struct nvx_string *file_path, int *fd) {
    *fd = open(nvx_string_c_str(file_path), O_WRONLY | O_CLOEXEC);
    if (*fd == -1) {
        int errno_value = errno;
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_GENERAL,
            "Failed to open file %s for writing, errno: %d",
            nvx_string_c_str(file_path),
            errno_value);
        return nvx_translate_and_raise_io_error(errno_value);
    }
    return NVX_OP_SUCCESS;
}

void nvx_file_close_fd(int fd) {
    if (fd != -1) {
        close(fd);
    }
}

/* Writes all of data starting at offset. pwrite leaves the descriptor's own position alone, so the
   calls don't depend on one another's order. Empty data succeeds before the descriptor is even
   checked. */
int nvx_file_write_to_offset(int fd, uint64_t offset, struct nvx_byte_cursor data) {
    if (data.len == 0) {
        return NVX_OP_SUCCESS;
    }
    if (fd == -1) {
        NVX_LOGF_ERROR(NVX_LS_COMMON_GENERAL, "nvx_file_write_to_offset: invalid file descriptor");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    const size_t max_chunk = 0x7FFFF000;
    size_t written = 0;
    while (written < data.len) {
        /* pwrite may accept fewer bytes than asked, so each pass advances both the source and the
           file offset by what was written. The cap of 0x7FFFF000 bytes is the most Linux transfers
           in one call. */
        size_t chunk = nvx_min_size(data.len - written, max_chunk);
        ssize_t result = pwrite(fd, data.ptr + written, chunk, (off_t)(offset + written));
        if (result < 0) {
            int errno_value = errno;
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_GENERAL,
                "Failed to write %zu bytes at offset %llu, errno: %d",
                chunk,
                (unsigned long long)(offset + written),
                errno_value);
            return nvx_translate_and_raise_io_error(errno_value);
        }
        written += (size_t)result;
    }
    return NVX_OP_SUCCESS;
}

/* Appends up to max_read_length bytes to output_buf without growing it, so the free capacity is a
   second limit: with 100 bytes asked for and 40 free, at most 40 are read. The file is opened and
   closed on each call. */
int nvx_file_path_read_from_offset(
    const struct nvx_string *file_path,
    uint64_t offset,
    size_t max_read_length,
    struct nvx_byte_buf *output_buf,
    size_t *out_actual_read) {
    size_t to_read = nvx_min_size(max_read_length, output_buf->capacity - output_buf->len);
    if (to_read == 0) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_string *mode = nvx_string_new_from_c_str(nvx_default_allocator(), "rb");
    FILE *file = nvx_fopen_safe(file_path, mode);
    nvx_string_destroy(mode);
    if (!file) {
        NVX_LOGF_ERROR(NVX_LS_COMMON_GENERAL, "Failed to open file %s", nvx_string_c_str(file_path));
        return NVX_OP_ERR;
    }
    int result = NVX_OP_SUCCESS;
    if (nvx_fseek(file, (int64_t)offset, SEEK_SET)) {
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_GENERAL,
            "Failed to seek to position %llu in file %s",
            (unsigned long long)offset,
            nvx_string_c_str(file_path));
        result = NVX_OP_ERR;
        goto done;
    }
    size_t bytes_read = fread(output_buf->buffer + output_buf->len, 1, to_read, file);
    /* Zero bytes without a stream error means the offset is at or past the end of the file; that
       is a success with an actual read of 0. */
    if (bytes_read == 0 && ferror(file)) {
        int errno_value = errno;
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_GENERAL, "Failed to read %zu bytes from file %s", to_read, nvx_string_c_str(file_path));
        result = nvx_translate_and_raise_io_error(errno_value);
        goto done;
    }
    *out_actual_read = bytes_read;
    output_buf->len += bytes_read;
done:
    fclose(file);
    return result;
}

/* ---- directories ---- */

int nvx_directory_create(const struct nvx_string *dir_path) {
    /* Creates one level only, so the parent must exist. The mode 0777 is narrowed by the process
       umask, and a path that already exists is accepted. */
    if (mkdir(nvx_string_c_str(dir_path), 0777) != 0 && errno != EEXIST) {
        return nvx_translate_and_raise_io_error(errno);
    }
    return NVX_OP_SUCCESS;
}

/* Uses lstat, so a symbolic link to a directory does not count as a directory. */
bool nvx_directory_exists(const struct nvx_string *dir_path) {
    struct stat dir_info;
    return lstat(nvx_string_c_str(dir_path), &dir_info) == 0 && S_ISDIR(dir_info.st_mode);
}

/* Calls on_entry for each entry except "." and "..". With recursive set, a directory's contents
   are reported before the directory itself, an order that recursive deletion depends on. A false
   return from the callback stops the walk with NVX_ERROR_OPERATION_INTERUPTED. The cursors in the
   entry point at memory freed after the callback returns, so a callback that keeps them must copy
   the bytes. */
int nvx_directory_traverse(
    struct nvx_allocator *allocator,
    const struct nvx_string *path,
    bool recursive,
    nvx_on_directory_entry *on_entry,
    void *user_data) {
    if (path == NULL) {
        /* A child path that could not be copied. */
        return NVX_OP_ERR;
    }
    DIR *dir = opendir(nvx_string_c_str(path));
    if (!dir) {
        return nvx_translate_and_raise_io_error(errno);
    }

    struct nvx_byte_cursor current_path = nvx_byte_cursor_from_string(path);
    /* Dropping one trailing slash avoids a doubled one when names are joined: "logs/" and "a.txt"
       give "logs/a.txt". For the root, "/" becomes empty and the join restores it, as in "/etc". */
    if (current_path.len > 0 && current_path.ptr[current_path.len - 1] == '/') {
        current_path.len -= 1;
    }

    int ret_val = NVX_OP_SUCCESS;
    struct dirent *dirent = NULL;
    errno = 0;
    while (ret_val == NVX_OP_SUCCESS && (dirent = readdir(dir)) != NULL) {
        struct nvx_byte_cursor name_component = nvx_byte_cursor_from_c_str(dirent->d_name);
        if (nvx_byte_cursor_eq_c_str(&name_component, "..") || nvx_byte_cursor_eq_c_str(&name_component, ".")) {
            continue;
        }

        struct nvx_byte_buf relative_path;
        nvx_byte_buf_init_copy_from_cursor(&relative_path, allocator, current_path);
        nvx_byte_buf_append_byte_dynamic(&relative_path, '/');
        nvx_byte_buf_append_dynamic(&relative_path, &name_component);
        /* The zero byte is appended and then taken off the length: the buffer can be passed as a C
           string while the cursor made from it covers only the path. s_delete_entry relies on this
           terminator too. */
        nvx_byte_buf_append_byte_dynamic(&relative_path, 0);
        relative_path.len -= 1;

        struct nvx_directory_entry entry;
        memset(&entry, 0, sizeof(entry));
        struct stat dir_info;
        /* lstat describes a link and not its target, so the walk never descends through a link and
           cannot loop on one. An entry that vanished since readdir is skipped. */
        if (lstat((const char *)relative_path.buffer, &dir_info)) {
            nvx_byte_buf_clean_up(&relative_path);
            continue;
        }
        entry.relative_path = nvx_byte_cursor_from_buf(&relative_path);

        /* Only regular files, links and directories are typed: FIFOs, sockets and devices stay 0 and are never
         * descended into. */
        if (S_ISLNK(dir_info.st_mode)) {
            entry.file_type |= NVX_FILE_TYPE_SYM_LINK;
        } else if (S_ISREG(dir_info.st_mode)) {
            entry.file_type |= NVX_FILE_TYPE_FILE;
            entry.file_size = dir_info.st_size;
        } else if (S_ISDIR(dir_info.st_mode)) {
            entry.file_type |= NVX_FILE_TYPE_DIRECTORY;
        }

        /* Resolves links and gives an absolute path. It can fail, for example on a link without a
           target, and entry.path then stays empty while relative_path is still set. */
        char *resolved = realpath((const char *)relative_path.buffer, NULL);
        if (resolved) {
            entry.path = nvx_byte_cursor_from_c_str(resolved);
        }

        if (recursive && (entry.file_type & NVX_FILE_TYPE_DIRECTORY)) {
            struct nvx_string *child = nvx_string_new_from_buf(allocator, &relative_path);
            int child_result = nvx_directory_traverse(allocator, child, recursive, on_entry, user_data);
            nvx_string_destroy(child);
            if (child_result) {
                /* An interruption in a child ends this level at once, without reporting the
                   directory that contains it. After other child failures the directory is still
                   passed to the callback, and then the loop ends because ret_val is set. */
                if (nvx_last_error() == NVX_ERROR_OPERATION_INTERUPTED) {
                    ret_val = NVX_OP_ERR;
                    free(resolved);
                    nvx_byte_buf_clean_up(&relative_path);
                    break;
                }
                ret_val = NVX_OP_ERR;
            }
        }

        if (!on_entry(&entry, user_data)) {
            ret_val = nvx_raise_error(NVX_ERROR_OPERATION_INTERUPTED);
        }
        free(resolved);
        nvx_byte_buf_clean_up(&relative_path);
    }
    closedir(dir);
    return ret_val;
}

/* Traversal callback for recursive deletion. Returning false stops the whole walk. */
static bool s_delete_entry(const struct nvx_directory_entry *entry, void *user_data) {
    (void)user_data;
    const char *path = (const char *)entry->relative_path.ptr;
    if (entry->file_type & NVX_FILE_TYPE_FILE) {
        /* A file that someone else removed in the meantime is fine, as the goal is already
           reached. */
        if (unlink(path) != 0 && errno != ENOENT) {
            nvx_translate_and_raise_io_error(errno);
            return false;
        }
    } else if (entry->file_type & NVX_FILE_TYPE_DIRECTORY) {
        struct stat info;
        /* The contents were visited first, so the directory should be empty by now. Checking the
           type again lets one that has disappeared or been replaced since the visit pass without
           an error. */
        if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && rmdir(path) != 0) {
            nvx_translate_and_raise_io_error(errno);
            return false;
        }
    }
    return true;
}

/* A path that is missing or not a directory returns success with nothing removed. Without
   recursive, only an empty directory can be deleted, because rmdir refuses others. */
int nvx_directory_delete(const struct nvx_string *dir_path, bool recursive) {
    struct stat info;
    if (lstat(nvx_string_c_str(dir_path), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return NVX_OP_SUCCESS;
    }
    if (recursive) {
        if (nvx_directory_traverse(nvx_default_allocator(), dir_path, true, s_delete_entry, NULL)) {
            /* This error from the traversal is treated as the directory being gone already, and it
               is cleared so the success leaves no stale error behind. */
            if (nvx_last_error() == NVX_ERROR_FILE_INVALID_PATH) {
                nvx_reset_error();
                return NVX_OP_SUCCESS;
            }
            return NVX_OP_ERR;
        }
    }
    /* The traversal reports only what is inside dir_path, so the directory itself is removed here. */
    if (rmdir(nvx_string_c_str(dir_path))) {
        return nvx_translate_and_raise_io_error(errno);
    }
    return NVX_OP_SUCCESS;
}

/* ---- iterator ---- */

struct directory_entry_copy {
    struct nvx_linked_list_node node;
    struct nvx_directory_entry entry;
    struct nvx_byte_buf path;
    struct nvx_byte_buf relative_path;
};

struct nvx_directory_iterator {
    struct nvx_allocator *allocator;
    struct nvx_linked_list list;
    /* The element that get_value returns, or NULL when the directory had no entries. */
    struct nvx_linked_list_node *current;
};

/* Traversal callback that stores a lasting copy of an entry. The element joins the list only once
   it is complete, so the destroy function never meets a half-built one. */
static bool s_copy_entry(const struct nvx_directory_entry *entry, void *user_data) {
    struct nvx_directory_iterator *iterator = user_data;
    struct directory_entry_copy *copy = nvx_mem_calloc(iterator->allocator, 1, sizeof(struct directory_entry_copy));
    if (!copy) {
        return false;
    }
    copy->entry = *entry;
    if (nvx_byte_buf_init_copy_from_cursor(&copy->path, iterator->allocator, entry->path) ||
        nvx_byte_buf_init_copy_from_cursor(&copy->relative_path, iterator->allocator, entry->relative_path)) {
        nvx_byte_buf_clean_up(&copy->path);
        nvx_mem_release(iterator->allocator, copy);
        return false;
    }
    /* The struct copy above still holds cursors into the traversal's temporary memory; they are
       redirected to the element's own buffers. */
    copy->entry.path = nvx_byte_cursor_from_buf(&copy->path);
    copy->entry.relative_path = nvx_byte_cursor_from_buf(&copy->relative_path);
    nvx_linked_list_push_back(&iterator->list, &copy->node);
    return true;
}

/* Reads the whole directory up front, without descending, so later changes on disk are not seen.
   The iterator starts on the first entry, in the order readdir gave. NULL means failure; an empty
   directory gives a valid iterator without a current entry. */
struct nvx_directory_iterator *nvx_directory_entry_iterator_new(
    struct nvx_allocator *allocator,
    const struct nvx_string *path) {
    struct nvx_directory_iterator *iterator = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_directory_iterator));
    if (!iterator) {
        return NULL;
    }
    iterator->allocator = allocator;
    nvx_linked_list_init(&iterator->list);
    if (nvx_directory_traverse(allocator, path, false, s_copy_entry, iterator)) {
        nvx_directory_entry_iterator_destroy(iterator);
        return NULL;
    }
    iterator->current = nvx_linked_list_empty(&iterator->list) ? NULL : nvx_linked_list_begin(&iterator->list);
    return iterator;
}

/* At the last entry it raises NVX_ERROR_LIST_EMPTY and stays there, so the current value remains
   usable. A loop therefore reads the value first and advances afterwards. */
int nvx_directory_entry_iterator_next(struct nvx_directory_iterator *iterator) {
    if (!iterator->current || iterator->current->next == nvx_linked_list_end(&iterator->list)) {
        return nvx_raise_error(NVX_ERROR_LIST_EMPTY);
    }
    iterator->current = iterator->current->next;
    return NVX_OP_SUCCESS;
}

int nvx_directory_entry_iterator_previous(struct nvx_directory_iterator *iterator) {
    if (!iterator->current || iterator->current->prev == nvx_linked_list_rend(&iterator->list)) {
        return nvx_raise_error(NVX_ERROR_LIST_EMPTY);
    }
    iterator->current = iterator->current->prev;
    return NVX_OP_SUCCESS;
}

/* Returns NULL for an empty directory. The entry belongs to the iterator and is valid until that
   is destroyed. */
const struct nvx_directory_entry *nvx_directory_entry_iterator_get_value(
    const struct nvx_directory_iterator *iterator) {
    if (!iterator->current) {
        return NULL;
    }
    /* The list links the embedded node, so the enclosing element is found from the node's address. */
    return &NVX_CONTAINER_OF(iterator->current, struct directory_entry_copy, node)->entry;
}

void nvx_directory_entry_iterator_destroy(struct nvx_directory_iterator *iterator) {
    if (!iterator) {
        return;
    }
    /* Each node is unlinked before its element is freed, as the link fields live inside that
       element. */
    while (!nvx_linked_list_empty(&iterator->list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&iterator->list);
        struct directory_entry_copy *copy = NVX_CONTAINER_OF(node, struct directory_entry_copy, node);
        nvx_byte_buf_clean_up(&copy->path);
        nvx_byte_buf_clean_up(&copy->relative_path);
        nvx_mem_release(iterator->allocator, copy);
    }
    nvx_mem_release(iterator->allocator, iterator);
}

bool nvx_is_any_directory_separator(char value) {
    return value == '/' || value == '\\';
}

char nvx_get_platform_directory_separator(void) {
    return '/';
}

/* Rewrites in place and keeps the length, since each separator is one byte: "a\b/c" becomes
   "a/b/c". */
void nvx_normalize_directory_separator(struct nvx_byte_buf *path) {
    for (size_t i = 0; i < path->len; ++i) {
        if (nvx_is_any_directory_separator((char)path->buffer[i])) {
            path->buffer[i] = '/';
        }
    }
}
