/*
 * Implements a byte buffer with separate read and write cursors over a blob that is either
 * borrowed from the caller or owned, and may be growable. Most writes go through
 * vrix_stuffer_skip_write, which makes room, moves the write cursor and raises the high-water
 * mark, after which the bytes are filled in behind the cursor. Reads check the unread distance
 * first, then copy bytes out or lend a pointer. Lending a pointer marks the stuffer tainted, which
 * blocks resizing until a wipe or a new set-up clears the mark. Reservations leave a gap for a
 * length that is filled in once the data behind it is written.
 */
#include "vrix/vrix_stuffer.h"

#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

#define STUFFER_GROWTH_MIN 1024

int vrix_stuffer_validate(const struct vrix_stuffer *s)
{
    VRIX_ENSURE_REF(s);
    return 0;
}

/* Wraps the caller's memory without copying it. All other fields become zero, so the stuffer is
   not owned and not growable: freeing it leaves the memory alone, and the memory must outlive it. */
int vrix_stuffer_init(struct vrix_stuffer *s, struct vrix_blob *in)
{
    VRIX_ENSURE_REF(s);
    VRIX_ENSURE_REF(in);
    *s = (struct vrix_stuffer) { .blob = *in };
    return 0;
}

/* Wraps memory that already holds data. Skipping the write cursor over the whole blob makes every
   byte readable at once and also raises the high-water mark, so a later wipe covers the full
   buffer. */
int vrix_stuffer_init_written(struct vrix_stuffer *s, struct vrix_blob *in)
{
    VRIX_ENSURE_REF(in);
    VRIX_GUARD(vrix_stuffer_init(s, in));
    return vrix_stuffer_skip_write(s, in->size);
}

/* Overwrites s without looking at its old contents, so s must not still own memory when this is
   called. */
static int stuffer_alloc(struct vrix_stuffer *s, uint32_t size, bool growable)
{
    VRIX_ENSURE_REF(s);
    *s = (struct vrix_stuffer) { 0 };
    VRIX_GUARD(vrix_alloc(&s->blob, size));
    /* Set after the allocation succeeded, so freeing a stuffer whose allocation failed does not
       try to release anything. */
    s->owned = 1;
    s->growable = growable;
    return 0;
}

int vrix_stuffer_alloc(struct vrix_stuffer *s, uint32_t size)
{
    return stuffer_alloc(s, size, false);
}

int vrix_stuffer_growable_alloc(struct vrix_stuffer *s, uint32_t size)
{
    return stuffer_alloc(s, size, true);
}

/* Ends by zeroing the struct, which clears owned and makes a second free do nothing. If vrix_free
   fails, the function returns before that and the fields stay as they were. */
int vrix_stuffer_free(struct vrix_stuffer *s)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    if (s->owned) {
        VRIX_GUARD(vrix_free(&s->blob));
    }
    *s = (struct vrix_stuffer) { 0 };
    return 0;
}

int vrix_stuffer_free_without_wipe(struct vrix_stuffer *s)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    if (s->owned) {
        VRIX_GUARD(vrix_free_without_wipe(&s->blob));
    }
    *s = (struct vrix_stuffer) { 0 };
    return 0;
}

/* Refuses a tainted stuffer because a new allocation could leave lent pointers dangling. Growing
   reallocates, shrinking just lowers the recorded size, and size 0 gives the memory back. */
int vrix_stuffer_resize(struct vrix_stuffer *s, uint32_t size)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE(!s->tainted, VRIX_ERR_RESIZE_TAINTED_STUFFER);
    VRIX_ENSURE(s->growable, VRIX_ERR_RESIZE_STATIC_STUFFER);
    if (size == s->blob.size) {
        return 0;
    }
    if (size == 0) {
        /* Must come before the free: it needs the data pointer, and it resets the cursors that
           would otherwise point into released memory. */
        VRIX_GUARD(vrix_stuffer_wipe(s));
        return vrix_free(&s->blob);
    }
    if (size > s->blob.size) {
        return vrix_realloc(&s->blob, size);
    }
    /* Overwrites the tail being given up while blob.size still holds the old length. Shrinking
       from 100 to 60 wipes the 40 bytes from offset 60 on; the marks below are then pulled back to
       at most 60. */
    memset(s->blob.data + size, VRIX_WIPE_PATTERN, s->blob.size - size);
    if (s->read_cursor > size) {
        s->read_cursor = size;
    }
    if (s->write_cursor > size) {
        s->write_cursor = size;
    }
    if (s->high_water_mark > size) {
        s->high_water_mark = size;
    }
    s->blob.size = size;
    return 0;
}

/* Empty here means that no memory is attached, not that nothing is unread. A stuffer that has
   memory returns success unchanged, even if its size is below the one asked for. */
int vrix_stuffer_resize_if_empty(struct vrix_stuffer *s, uint32_t size)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    if (s->blob.data != NULL) {
        return 0;
    }
    VRIX_ENSURE(!s->tainted, VRIX_ERR_RESIZE_TAINTED_STUFFER);
    VRIX_ENSURE(s->growable, VRIX_ERR_RESIZE_STATIC_STUFFER);
    return vrix_realloc(&s->blob, size);
}

/* Succeeds without any change when the space suffices, so fixed and tainted stuffers can use it
   too as long as they need no growth. */
int vrix_stuffer_reserve_space(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    uint32_t free_space = vrix_stuffer_space_remaining(s);
    if (n <= free_space) {
        return 0;
    }
    VRIX_ENSURE(s->growable, VRIX_ERR_STUFFER_IS_FULL);
    uint32_t growth = n - free_space;
    /* Grows in steps of at least 1024 so that a run of small writes does not reallocate each time.
       With a 100-byte blob, 10 bytes free and n of 15, the shortfall is 5, growth becomes 1024 and
       the new size 1124. */
    if (growth < STUFFER_GROWTH_MIN) {
        growth = STUFFER_GROWTH_MIN;
    }
    uint32_t new_size = 0;
    VRIX_GUARD(vrix_add_overflow(s->blob.size, growth, &new_size));
    return vrix_stuffer_resize(s, new_size);
}

/* Resets the cursors but leaves the bytes, the taint and the high-water mark. Keeping the mark
   lets a later wipe still reach the old data. */
int vrix_stuffer_rewrite(struct vrix_stuffer *s)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    s->read_cursor = 0;
    s->write_cursor = 0;
    return 0;
}

int vrix_stuffer_reread(struct vrix_stuffer *s)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    s->read_cursor = 0;
    return 0;
}

int vrix_stuffer_rewind_read(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE(s->read_cursor >= n, VRIX_ERR_STUFFER_OUT_OF_DATA);
    s->read_cursor -= n;
    return 0;
}

int vrix_stuffer_skip_read(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE(vrix_stuffer_data_available(s) >= n, VRIX_ERR_STUFFER_OUT_OF_DATA);
    s->read_cursor += n;
    return 0;
}

/* Makes room before moving the cursor. Since that can move the buffer, callers must work out their
   destination afterwards, as data plus write_cursor minus n; a pointer taken earlier may be stale. */
int vrix_stuffer_skip_write(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_reserve_space(s, n));
    s->write_cursor += n;
    /* The mark keeps the farthest offset reached, even after the write cursor has moved back. */
    if (s->write_cursor > s->high_water_mark) {
        s->high_water_mark = s->write_cursor;
    }
    return 0;
}

/* A tainted stuffer never counts as consumed, even when its cursors meet. */
bool vrix_stuffer_is_consumed(const struct vrix_stuffer *s)
{
    return s != NULL && s->read_cursor == s->write_cursor && !s->tainted;
}

/* Erases up to the high-water mark instead of the write cursor, because the cursor may have been
   moved back over older data. It also clears the taint, so pointers lent earlier must no longer be
   in use. */
int vrix_stuffer_wipe(struct vrix_stuffer *s)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    if (s->high_water_mark > 0) {
        VRIX_ENSURE_REF(s->blob.data);
        vrix_secure_memset(s->blob.data, VRIX_WIPE_PATTERN, s->high_water_mark);
    }
    s->tainted = 0;
    s->read_cursor = 0;
    s->write_cursor = 0;
    s->high_water_mark = 0;
    return 0;
}

/* Takes back the last n written bytes, or all of them if n is larger. With write cursor 10, read
   cursor 8 and n of 4, both cursors end at 6 and offsets 6 to 9 are overwritten. */
int vrix_stuffer_wipe_n(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    if (n > s->write_cursor) {
        n = s->write_cursor;
    }
    s->write_cursor -= n;
    if (s->read_cursor > s->write_cursor) {
        s->read_cursor = s->write_cursor;
    }
    if (n > 0) {
        VRIX_ENSURE_REF(s->blob.data);
        vrix_secure_memset(s->blob.data + s->write_cursor, VRIX_WIPE_PATTERN, n);
    }
    return 0;
}

/* Moves the unread bytes to the front to regain space: with cursors 6 and 10, four bytes move to
   offset 0 and the cursors become 0 and 4. Reservations store offsets, so one taken before a shift
   that moves data no longer points at its gap. */
int vrix_stuffer_shift(struct vrix_stuffer *s)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    uint32_t unread = vrix_stuffer_data_available(s);
    if (unread > 0 && s->read_cursor > 0) {
        /* The two ranges may overlap, which memcpy does not allow. */
        memmove(s->blob.data, s->blob.data + s->read_cursor, unread);
    }
    s->read_cursor = 0;
    s->write_cursor = unread;
    return 0;
}

/* Lends a pointer into the buffer instead of copying. The taint then stops a resize from moving
   the bytes under the caller. A zero-length read of a stuffer without memory gives NULL without
   raising an error. */
void *vrix_stuffer_raw_read(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_ENSURE_PTR(s != NULL, VRIX_ERR_NULL);
    VRIX_ENSURE_PTR(vrix_stuffer_data_available(s) >= n, VRIX_ERR_STUFFER_OUT_OF_DATA);
    s->read_cursor += n;
    s->tainted = 1;
    return s->blob.data ? s->blob.data + s->read_cursor - n : NULL;
}

/* Both out and the buffer must be non-null, even when n is 0. On failure the cursor stays where it
   was. */
int vrix_stuffer_read_bytes(struct vrix_stuffer *s, uint8_t *out, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(vrix_stuffer_data_available(s) >= n, VRIX_ERR_STUFFER_OUT_OF_DATA);
    VRIX_ENSURE_REF(s->blob.data);
    memcpy(out, s->blob.data + s->read_cursor, n);
    s->read_cursor += n;
    return 0;
}

int vrix_stuffer_read(struct vrix_stuffer *s, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(out);
    return vrix_stuffer_read_bytes(s, out->data, out->size);
}

int vrix_stuffer_erase_and_read_bytes(struct vrix_stuffer *s, uint8_t *out, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_read_bytes(s, out, n));
    /* The bytes just read lie right behind the cursor. They become zeros, so a later reread still
       works but returns zeros for them. */
    vrix_secure_memset(s->blob.data + s->read_cursor - n, 0, n);
    return 0;
}

int vrix_stuffer_erase_and_read(struct vrix_stuffer *s, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(out);
    return vrix_stuffer_erase_and_read_bytes(s, out->data, out->size);
}

int vrix_stuffer_copy(struct vrix_stuffer *from, struct vrix_stuffer *to, uint32_t n)
{
    VRIX_GUARD(vrix_stuffer_validate(from));
    VRIX_GUARD(vrix_stuffer_validate(to));
    uint32_t from_read = from->read_cursor;
    uint32_t to_write = to->write_cursor;
    /* Both cursors move before any byte is copied, so either check can fail without a partial
       copy. Offsets are saved instead of pointers because making room may reallocate the target;
       they also serve to undo the moves. */
    if (vrix_stuffer_skip_read(from, n) < 0 || vrix_stuffer_skip_write(to, n) < 0) {
        from->read_cursor = from_read;
        to->write_cursor = to_write;
        return -1;
    }
    if (n > 0) {
        if (from->blob.data == NULL || to->blob.data == NULL) {
            from->read_cursor = from_read;
            to->write_cursor = to_write;
            VRIX_BAIL(VRIX_ERR_NULL);
        }
        memmove(to->blob.data + to_write, from->blob.data + from_read, n);
    }
    return 0;
}

/* Resizes out to the unread length and copies the bytes without moving the read cursor, so a
   second call yields the same data. */
int vrix_stuffer_extract_blob(struct vrix_stuffer *s, struct vrix_blob *out)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(out);
    uint32_t n = vrix_stuffer_data_available(s);
    VRIX_GUARD(vrix_realloc(out, n));
    if (n > 0) {
        VRIX_ENSURE_REF(s->blob.data);
        memcpy(out->data, s->blob.data + s->read_cursor, n);
    }
    return 0;
}

void *vrix_stuffer_raw_write(struct vrix_stuffer *s, uint32_t n)
{
    VRIX_ENSURE_PTR(s != NULL, VRIX_ERR_NULL);
    VRIX_GUARD_PTR(vrix_stuffer_skip_write(s, n));
    /* Set after the skip, since a taint set before it would block the very growth that the skip
       may need. */
    s->tainted = 1;
    return s->blob.data ? s->blob.data + s->write_cursor - n : NULL;
}

int vrix_stuffer_write_bytes(struct vrix_stuffer *s, const uint8_t *in, uint32_t n)
{
    if (n == 0) {
        return 0;
    }
    VRIX_ENSURE(in != NULL, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_skip_write(s, n));
    VRIX_ENSURE_REF(s->blob.data);
    uint8_t *dst = s->blob.data + s->write_cursor - n;
    /* Equal pointers mean that the bytes were already put in place past the old write cursor, so
       moving the cursor was all that was left to do. */
    if (dst != in) {
        memmove(dst, in, n);
    }
    return 0;
}

int vrix_stuffer_write(struct vrix_stuffer *s, const struct vrix_blob *in)
{
    VRIX_ENSURE_REF(in);
    return vrix_stuffer_write_bytes(s, in->data, in->size);
}

/* Copies size bytes out of a scattered input, starting offset bytes into the whole sequence. With
   lengths 3, 4 and 6, offset 5 and size 4, the first vector is skipped, two bytes come from index
   2 of the second and two from the start of the third. The stuffer stays tainted afterwards. */
int vrix_stuffer_writev_bytes(struct vrix_stuffer *s, const struct iovec *iov, size_t iov_count,
                              uint32_t offset, uint32_t size)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(iov);
    uint8_t *dst = vrix_stuffer_raw_write(s, size);
    VRIX_ENSURE(dst != NULL || size == 0, VRIX_ERR_NULL);
    uint32_t left = size;
    size_t skip = offset;
    for (size_t i = 0; i < iov_count && left > 0; i++) {
        if (skip >= iov[i].iov_len) {
            skip -= iov[i].iov_len;
            continue;
        }
        size_t available = iov[i].iov_len - skip;
        VRIX_ENSURE(available <= UINT32_MAX, VRIX_ERR_SAFETY);
        VRIX_ENSURE_REF(iov[i].iov_base);
        uint32_t chunk = left < available ? left : (uint32_t) available;
        memcpy(dst, (const uint8_t *) iov[i].iov_base + skip, chunk);
        dst += chunk;
        left -= chunk;
        skip = 0;
    }
    /* A vector shorter than offset plus size leaves the rest of the room written as wiped. */
    if (left > 0) {
        memset(dst, VRIX_WIPE_PATTERN, left);
        VRIX_BAIL(VRIX_ERR_SAFETY);
    }
    return 0;
}

/* Builds the value from the most significant byte down: bytes 1 and 2 give 1 * 256 + 2 = 258. n
   must not exceed 8, the size of the local array. */
static int read_be(struct vrix_stuffer *s, uint64_t *out, uint32_t n)
{
    VRIX_ENSURE_REF(out);
    uint8_t bytes[8];
    VRIX_GUARD(vrix_stuffer_read_bytes(s, bytes, n));
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        v = v << 8 | bytes[i];
    }
    *out = v;
    return 0;
}

/* Generates one fixed-width reader. The cast loses nothing because n bytes fit the type, and *u is
   written after the read succeeded, so a failure leaves it untouched. */
#define VRIX_READ_UINT(name, type, n)                            \
    int name(struct vrix_stuffer *s, type *u)                    \
    {                                                            \
        VRIX_ENSURE_REF(u);                                      \
        uint64_t v = 0;                                          \
        VRIX_GUARD(read_be(s, &v, n));                           \
        *u = (type) v;                                           \
        return 0;                                                \
    }
VRIX_READ_UINT(vrix_stuffer_read_uint8, uint8_t, 1)
VRIX_READ_UINT(vrix_stuffer_read_uint16, uint16_t, 2)
VRIX_READ_UINT(vrix_stuffer_read_uint24, uint32_t, 3)
VRIX_READ_UINT(vrix_stuffer_read_uint32, uint32_t, 4)
VRIX_READ_UINT(vrix_stuffer_read_uint64, uint64_t, 8)

int vrix_stuffer_write_network_order(struct vrix_stuffer *s, uint64_t value, uint8_t length)
{
    if (length == 0) {
        return 0;
    }
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE(length <= 8, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_skip_write(s, length));
    VRIX_ENSURE_REF(s->blob.data);
    uint8_t *dst = s->blob.data + s->write_cursor - length;
    /* Fills from the last byte backwards: 258 in three bytes is stored as 0, 1, 2. Bits above the
       given length are dropped silently, which is why vrix_stuffer_write_uint24 checks its range
       first. */
    for (int i = length - 1; i >= 0; i--) {
        dst[i] = (uint8_t) value;
        value >>= 8;
    }
    return 0;
}

int vrix_stuffer_write_uint8(struct vrix_stuffer *s, uint8_t u)
{
    return vrix_stuffer_write_bytes(s, &u, 1);
}

int vrix_stuffer_write_uint16(struct vrix_stuffer *s, uint16_t u)
{
    return vrix_stuffer_write_network_order(s, u, 2);
}

int vrix_stuffer_write_uint24(struct vrix_stuffer *s, uint32_t u)
{
    VRIX_ENSURE(u <= 0xFFFFFF, VRIX_ERR_INTEGER_OVERFLOW);
    return vrix_stuffer_write_network_order(s, u, 3);
}

int vrix_stuffer_write_uint32(struct vrix_stuffer *s, uint32_t u)
{
    return vrix_stuffer_write_network_order(s, u, 4);
}

int vrix_stuffer_write_uint64(struct vrix_stuffer *s, uint64_t u)
{
    return vrix_stuffer_write_network_order(s, u, 8);
}

/* Leaves a gap of length bytes and notes its offset in r. An offset stays right when later writes
   reallocate the buffer; a pointer would not. */
int vrix_stuffer_reserve(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r, uint8_t length)
{
    VRIX_GUARD(vrix_stuffer_validate(s));
    VRIX_ENSURE_REF(r);
    *r = (struct vrix_stuffer_reservation) { .stuffer = s, .write_cursor = s->write_cursor, .length = length };
    VRIX_GUARD(vrix_stuffer_skip_write(s, length));
    if (length > 0) {
        VRIX_ENSURE_REF(s->blob.data);
        memset(s->blob.data + r->write_cursor, VRIX_WIPE_PATTERN, length);
    }
    return 0;
}

int vrix_stuffer_reserve_uint8(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r)
{
    return vrix_stuffer_reserve(s, r, 1);
}

int vrix_stuffer_reserve_uint16(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r)
{
    return vrix_stuffer_reserve(s, r, 2);
}

int vrix_stuffer_reserve_uint24(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r)
{
    return vrix_stuffer_reserve(s, r, 3);
}

/* Checks that the gap still lies wholly in written data and that reading has not passed its start.
   The end is first summed in 64 bits so that it cannot wrap and look small. */
int vrix_stuffer_reservation_validate(const struct vrix_stuffer_reservation *r)
{
    VRIX_ENSURE_REF(r);
    VRIX_ENSURE_REF(r->stuffer);
    uint32_t end = 0;
    VRIX_ENSURE((uint64_t) r->write_cursor + r->length <= UINT32_MAX, VRIX_ERR_SAFETY);
    end = r->write_cursor + r->length;
    VRIX_ENSURE(end <= r->stuffer->write_cursor, VRIX_ERR_SAFETY);
    VRIX_ENSURE(r->write_cursor >= r->stuffer->read_cursor, VRIX_ERR_SAFETY);
    return 0;
}

/* Counts the bytes written after the gap: with a 2-byte gap at offset 10 and the write cursor at
   17, the size is 17 - 10 - 2 = 5. The validation guarantees that the subtraction does not go
   below zero. */
int vrix_stuffer_get_vector_size(const struct vrix_stuffer_reservation *r, uint32_t *size)
{
    VRIX_GUARD(vrix_stuffer_reservation_validate(r));
    VRIX_ENSURE_REF(size);
    *size = r->stuffer->write_cursor - r->write_cursor - r->length;
    return 0;
}

static int write_reservation(struct vrix_stuffer_reservation *r, uint32_t value)
{
    VRIX_ENSURE(r->length <= 4, VRIX_ERR_SIZE_MISMATCH);
    /* Shifting a 32-bit value by 32 bits is undefined, so four bytes skip the test; any value fits
       there. For one byte, 300 >> 8 is 1, so 300 is refused. */
    if (r->length < 4) {
        VRIX_ENSURE(value >> (8 * r->length) == 0, VRIX_ERR_SIZE_MISMATCH);
    }
    return vrix_stuffer_write_network_order(r->stuffer, value, r->length);
}

int vrix_stuffer_write_reservation(struct vrix_stuffer_reservation *r, uint32_t value)
{
    VRIX_GUARD(vrix_stuffer_reservation_validate(r));
    struct vrix_stuffer *s = r->stuffer;
    uint32_t saved = s->write_cursor;
    /* Moves the write cursor back to the gap so that the ordinary integer writer can fill it. The
       cursor is restored below whether or not that succeeds, or the data after the gap would drop
       out of the stuffer. */
    s->write_cursor = r->write_cursor;
    int rc = write_reservation(r, value);
    s->write_cursor = saved;
    return rc;
}

/* To be called once the whole body has been written, as bytes added later are not counted. */
int vrix_stuffer_write_vector_size(struct vrix_stuffer_reservation *r)
{
    uint32_t size = 0;
    VRIX_GUARD(vrix_stuffer_get_vector_size(r, &size));
    return vrix_stuffer_write_reservation(r, size);
}
