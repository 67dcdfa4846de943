/*
 * Gives callers one way to seek, read and measure an input stream, whatever supplies the bytes.
 * The public functions check the stream and call through its vtable; two implementations stand
 * behind it, one over a byte range in memory and one over a C FILE. Each implementation embeds the
 * base stream, points base.impl back at its own struct, and is freed by a destroy callback when
 * the reference count runs out. Reads append to the caller's buffer, and the read wrapper decides
 * how far that buffer's length grows.
 */
#include <nvx/io/stream.h>

#include <nvx/common/assert.h>
#include <nvx/common/file.h>

#include <string.h>

int nvx_input_stream_seek(struct nvx_input_stream *stream, int64_t offset, enum nvx_stream_seek_basis basis) {
    NVX_FATAL_PRECONDITION(stream && stream->vtable && stream->vtable->seek);
    return stream->vtable->seek(stream, offset, basis);
}

/* Appends to dest and never enlarges it. A full destination succeeds without calling the stream,
   so a read that adds nothing does not prove the end was reached; get_status answers that. */
int nvx_input_stream_read(struct nvx_input_stream *stream, struct nvx_byte_buf *dest) {
    NVX_FATAL_PRECONDITION(stream && stream->vtable && stream->vtable->read);
    NVX_FATAL_PRECONDITION(dest != NULL && dest->len <= dest->capacity);
    if (dest->len == dest->capacity) {
        return NVX_OP_SUCCESS;
    }
    /* The stream sees only the free space, so it cannot touch what the destination already holds. */
    struct nvx_byte_buf safe_buf = nvx_byte_buf_from_empty_array(dest->buffer + dest->len, dest->capacity - dest->len);
    int result = stream->vtable->read(stream, &safe_buf);
    /* An implementation may only fill the view it was given. With capacity 100 and len 40 it gets
       60 bytes starting at offset 40; a swapped buffer or a len above 60 would make the addition
       below wrong. */
    NVX_FATAL_ASSERT(safe_buf.buffer == dest->buffer + dest->len);
    NVX_FATAL_ASSERT(safe_buf.capacity == dest->capacity - dest->len);
    NVX_FATAL_ASSERT(safe_buf.len <= safe_buf.capacity);
    if (result == NVX_OP_SUCCESS) {
        /* A failed read leaves dest->len as it was, even if the implementation had already written
           into the free space. */
        dest->len += safe_buf.len;
    }
    return result;
}

int nvx_input_stream_get_status(struct nvx_input_stream *stream, struct nvx_stream_status *status) {
    NVX_FATAL_PRECONDITION(stream && stream->vtable && stream->vtable->get_status);
    return stream->vtable->get_status(stream, status);
}

int nvx_input_stream_get_length(struct nvx_input_stream *stream, int64_t *out_length) {
    NVX_FATAL_PRECONDITION(stream && stream->vtable && stream->vtable->get_length);
    return stream->vtable->get_length(stream, out_length);
}

struct nvx_input_stream *nvx_input_stream_acquire(struct nvx_input_stream *stream) {
    if (stream == NULL) {
        return NULL;
    }
    if (stream->vtable->acquire) {
        stream->vtable->acquire(stream);
    } else {
        nvx_ref_count_acquire(&stream->ref_count);
    }
    return stream;
}

/* The constant NULL result lets a caller drop its pointer in the same statement, as in stream =
   nvx_input_stream_release(stream). */
struct nvx_input_stream *nvx_input_stream_release(struct nvx_input_stream *stream) {
    if (stream == NULL) {
        return NULL;
    }
    if (stream->vtable->release) {
        stream->vtable->release(stream);
    } else {
        nvx_ref_count_release(&stream->ref_count);
    }
    return NULL;
}

void nvx_input_stream_destroy(struct nvx_input_stream *stream) {
    nvx_input_stream_release(stream);
}

/* ---- over a cursor ---- */

struct nvx_input_stream_byte_cursor_impl {
    struct nvx_input_stream base;
    struct nvx_allocator *allocator;
    /* The full range stays untouched so that seeks and the length can be worked out from it;
       current_cursor shrinks from the front as bytes are read. */
    struct nvx_byte_cursor original_cursor;
    struct nvx_byte_cursor current_cursor;
};

static int s_cursor_seek(struct nvx_input_stream *stream, int64_t offset, enum nvx_stream_seek_basis basis) {
    struct nvx_input_stream_byte_cursor_impl *impl = stream->impl;
    uint64_t length = impl->original_cursor.len;
    uint64_t position = 0;
    switch (basis) {
        case NVX_SSB_BEGIN:
            if (offset < 0 || (uint64_t)offset > length) {
                return nvx_raise_error(NVX_IO_STREAM_INVALID_SEEK_POSITION);
            }
            position = (uint64_t)offset;
            break;
        case NVX_SSB_END: {
            if (offset > 0) {
                return nvx_raise_error(NVX_IO_STREAM_INVALID_SEEK_POSITION);
            }
            /* The distance back from the end, computed without negating (INT64_MIN has no positive twin). */
            uint64_t back = (uint64_t)0 - (uint64_t)offset;
            if (back > length) {
                return nvx_raise_error(NVX_IO_STREAM_INVALID_SEEK_POSITION);
            }
            /* For a length of 10 and an offset of -3, back is 3 and the position 7; an offset of 0
               gives 10, the end itself. */
            position = length - back;
            break;
        }
        default:
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Restarting from the full range lets a seek go backwards. The refusals above return before
       this point, so a bad seek keeps the old position. */
    impl->current_cursor = impl->original_cursor;
    nvx_byte_cursor_advance(&impl->current_cursor, (size_t)position);
    return NVX_OP_SUCCESS;
}

static int s_cursor_read(struct nvx_input_stream *stream, struct nvx_byte_buf *dest) {
    struct nvx_input_stream_byte_cursor_impl *impl = stream->impl;
    size_t space = dest->capacity - dest->len;
    /* Takes the smaller of the free space and what is left: 4 free and 10 left reads 4. At the end
       this is 0 and the read still succeeds. */
    size_t to_read = space < impl->current_cursor.len ? space : impl->current_cursor.len;
    struct nvx_byte_cursor piece = nvx_byte_cursor_advance(&impl->current_cursor, to_read);
    if (!nvx_byte_buf_write_from_whole_cursor(dest, piece)) {
        return nvx_raise_error(NVX_IO_STREAM_READ_FAILED);
    }
    return NVX_OP_SUCCESS;
}

static int s_cursor_get_status(struct nvx_input_stream *stream, struct nvx_stream_status *status) {
    struct nvx_input_stream_byte_cursor_impl *impl = stream->impl;
    status->is_end_of_stream = impl->current_cursor.len == 0;
    status->is_valid = true;
    return NVX_OP_SUCCESS;
}

static int s_cursor_get_length(struct nvx_input_stream *stream, int64_t *out_length) {
    struct nvx_input_stream_byte_cursor_impl *impl = stream->impl;
    if ((uint64_t)impl->original_cursor.len > (uint64_t)INT64_MAX) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    *out_length = (int64_t)impl->original_cursor.len;
    return NVX_OP_SUCCESS;
}

static void s_cursor_destroy(void *object) {
    struct nvx_input_stream_byte_cursor_impl *impl = object;
    nvx_mem_release(impl->allocator, impl);
}

static const struct nvx_input_stream_vtable s_nvx_input_stream_byte_cursor_vtable = {
    .seek = s_cursor_seek,
    .read = s_cursor_read,
    .get_status = s_cursor_get_status,
    .get_length = s_cursor_get_length,
};

/* Only the cursor is copied, not the bytes it points to, so the caller must keep those bytes alive
   until the last reference is gone. */
struct nvx_input_stream *nvx_input_stream_new_from_cursor(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor cursor) {
    struct nvx_input_stream_byte_cursor_impl *impl =
        nvx_mem_calloc(allocator, 1, sizeof(struct nvx_input_stream_byte_cursor_impl));
        if (!impl) {
            return NULL;
        }
    impl->allocator = allocator;
    impl->original_cursor = cursor;
    impl->current_cursor = cursor;
    impl->base.impl = impl;
    impl->base.vtable = &s_nvx_input_stream_byte_cursor_vtable;
    nvx_ref_count_init(&impl->base.ref_count, impl, s_cursor_destroy);
    return &impl->base;
}

/* ---- over a C file ---- */

struct nvx_input_stream_file_impl {
    struct nvx_input_stream base;
    struct nvx_allocator *allocator;
    FILE *file;
    bool close_on_clean_up;
};

static int s_file_seek(struct nvx_input_stream *stream, int64_t offset, enum nvx_stream_seek_basis basis) {
    struct nvx_input_stream_file_impl *impl = stream->impl;
    return nvx_fseek(impl->file, offset, basis == NVX_SSB_BEGIN ? SEEK_SET : SEEK_END);
}

static int s_file_read(struct nvx_input_stream *stream, struct nvx_byte_buf *dest) {
    struct nvx_input_stream_file_impl *impl = stream->impl;
    size_t space = dest->capacity - dest->len;
    size_t count = fread(dest->buffer + dest->len, 1, space, impl->file);
    /* Bytes that arrived before an error are still delivered. The stdio error flag stays set, so
       get_status then reports the stream as not valid. */
    if (count == 0 && ferror(impl->file)) {
        return nvx_raise_error(NVX_IO_STREAM_READ_FAILED);
    }
    dest->len += count;
    return NVX_OP_SUCCESS;
}

static int s_file_get_status(struct nvx_input_stream *stream, struct nvx_stream_status *status) {
    struct nvx_input_stream_file_impl *impl = stream->impl;
    /* feof turns true only after a read has run into the end, so a file read to its exact last
       byte may need one more read, whereas the cursor stream reports the end at once. */
    status->is_end_of_stream = feof(impl->file) != 0;
    status->is_valid = ferror(impl->file) == 0;
    return NVX_OP_SUCCESS;
}

static int s_file_get_length(struct nvx_input_stream *stream, int64_t *out_length) {
    struct nvx_input_stream_file_impl *impl = stream->impl;
    return nvx_file_get_length(impl->file, out_length);
}

static void s_file_destroy(void *object) {
    struct nvx_input_stream_file_impl *impl = object;
    if (impl->close_on_clean_up && impl->file) {
        fclose(impl->file);
    }
    nvx_mem_release(impl->allocator, impl);
}

static const struct nvx_input_stream_vtable s_nvx_input_stream_file_vtable = {
    .seek = s_file_seek,
    .read = s_file_read,
    .get_status = s_file_get_status,
    .get_length = s_file_get_length,
};

/* Takes over the file when close_on_clean_up is set, even on failure: if the stream cannot be
   allocated the file is closed here, since no destroy callback will exist to do it. */
static struct nvx_input_stream *s_new_file_stream(struct nvx_allocator *allocator, FILE *file, bool close_on_clean_up) {
    struct nvx_input_stream_file_impl *impl = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_input_stream_file_impl));
    if (!impl) {
        if (close_on_clean_up) {
            fclose(file);
        }
        return NULL;
    }
    impl->allocator = allocator;
    impl->file = file;
    impl->close_on_clean_up = close_on_clean_up;
    impl->base.impl = impl;
    impl->base.vtable = &s_nvx_input_stream_file_vtable;
    nvx_ref_count_init(&impl->base.ref_count, impl, s_file_destroy);
    return &impl->base;
}

struct nvx_input_stream *nvx_input_stream_new_from_file(struct nvx_allocator *allocator, const char *file_name) {
    FILE *file = nvx_fopen(file_name, "rb");
    if (file == NULL) {
        return NULL;
    }
    return s_new_file_stream(allocator, file, true);
}

/* The caller keeps ownership of the file and must leave it open for as long as the stream is used. */
struct nvx_input_stream *nvx_input_stream_new_from_open_file(struct nvx_allocator *allocator, FILE *file) {
    NVX_FATAL_PRECONDITION(file != NULL);
    return s_new_file_stream(allocator, file, false);
}
