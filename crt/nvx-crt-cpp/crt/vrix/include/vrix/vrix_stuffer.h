/* Byte stream with read and write cursors over a blob, with network-order integers and
 * length fields filled in later. */
#ifndef VRIX_STUFFER_H
#define VRIX_STUFFER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Treats a blob as a stream: the bytes from read_cursor to write_cursor are unread data, and those
   from write_cursor to blob.size are free space. Writers advance one cursor and readers the other,
   which lets one stuffer be filled by one step and parsed by the next. Where a length precedes its
   body, the caller reserves the field, writes the body and then fills the field in. */
#define VRIX_WIPE_PATTERN 'w'

struct vrix_stuffer {
    struct vrix_blob blob;
    uint32_t read_cursor;
    uint32_t write_cursor;
    /* Can lie beyond write_cursor once that has been moved back, so the extent of older bytes
       still in the buffer is not lost. */
    uint32_t high_water_mark;
    /* Separates memory the stuffer allocated from a blob the caller lent it; only the former is
       the stuffer's to free or resize. */
    unsigned owned : 1;
    unsigned growable : 1;
    unsigned tainted : 1;
};

/* Holds an offset and not an address, because growing the stuffer may move its memory. The stuffer
   itself must stay in place while the reservation is in use. */
struct vrix_stuffer_reservation {
    struct vrix_stuffer *stuffer;
    uint32_t write_cursor;
    uint8_t length;
};

int vrix_stuffer_validate(const struct vrix_stuffer *s);
int vrix_stuffer_init(struct vrix_stuffer *s, struct vrix_blob *in);
/* For a blob that already holds input: its bytes count as written and can be read at once. */
int vrix_stuffer_init_written(struct vrix_stuffer *s, struct vrix_blob *in);
int vrix_stuffer_alloc(struct vrix_stuffer *s, uint32_t size);
int vrix_stuffer_growable_alloc(struct vrix_stuffer *s, uint32_t size);
int vrix_stuffer_free(struct vrix_stuffer *s);
/* Leaves the contents behind in freed memory, so it suits public data and not secrets. */
int vrix_stuffer_free_without_wipe(struct vrix_stuffer *s);
int vrix_stuffer_resize(struct vrix_stuffer *s, uint32_t size);
int vrix_stuffer_resize_if_empty(struct vrix_stuffer *s, uint32_t size);
int vrix_stuffer_reserve_space(struct vrix_stuffer *s, uint32_t n);

int vrix_stuffer_rewrite(struct vrix_stuffer *s);
int vrix_stuffer_reread(struct vrix_stuffer *s);
int vrix_stuffer_rewind_read(struct vrix_stuffer *s, uint32_t n);
int vrix_stuffer_skip_read(struct vrix_stuffer *s, uint32_t n);
int vrix_stuffer_skip_write(struct vrix_stuffer *s, uint32_t n);
bool vrix_stuffer_is_consumed(const struct vrix_stuffer *s);
int vrix_stuffer_wipe(struct vrix_stuffer *s);
int vrix_stuffer_wipe_n(struct vrix_stuffer *s, uint32_t n);
/* Moves unread bytes to the front to regain the space already read. With cursors at 30 and 50 in a
   64-byte blob, 20 bytes move to offset 0 and the free space grows from 14 to 44. */
int vrix_stuffer_shift(struct vrix_stuffer *s);

/* Unsigned subtraction, right only while read_cursor <= write_cursor <= blob.size; otherwise this
   or the next macro wraps to a huge count. Both evaluate `s` twice, so the argument must have no
   side effects. */
#define vrix_stuffer_data_available(s) ((s)->write_cursor - (s)->read_cursor)
#define vrix_stuffer_space_remaining(s) ((s)->blob.size - (s)->write_cursor)

/* The pointer leads into the stuffer's own memory, so it goes stale if the stuffer is later freed
   or its memory moves. */
void *vrix_stuffer_raw_read(struct vrix_stuffer *s, uint32_t n);
int vrix_stuffer_read_bytes(struct vrix_stuffer *s, uint8_t *out, uint32_t n);
int vrix_stuffer_read(struct vrix_stuffer *s, struct vrix_blob *out);
/* Clears the source as it reads, so that a secret does not stay behind in the stream. */
int vrix_stuffer_erase_and_read(struct vrix_stuffer *s, struct vrix_blob *out);
int vrix_stuffer_erase_and_read_bytes(struct vrix_stuffer *s, uint8_t *out, uint32_t n);
int vrix_stuffer_copy(struct vrix_stuffer *from, struct vrix_stuffer *to, uint32_t n);
int vrix_stuffer_extract_blob(struct vrix_stuffer *s, struct vrix_blob *out);

void *vrix_stuffer_raw_write(struct vrix_stuffer *s, uint32_t n);
int vrix_stuffer_write_bytes(struct vrix_stuffer *s, const uint8_t *in, uint32_t n);
int vrix_stuffer_write(struct vrix_stuffer *s, const struct vrix_blob *in);
/* `offset` counts across the entries as if joined: with entries of 100 and 50 bytes, offset 120
   and size 20 take bytes 20 to 39 of the second. */
int vrix_stuffer_writev_bytes(struct vrix_stuffer *s, const struct iovec *iov, size_t iov_count,
                              uint32_t offset, uint32_t size);

int vrix_stuffer_read_uint8(struct vrix_stuffer *s, uint8_t *u);
int vrix_stuffer_read_uint16(struct vrix_stuffer *s, uint16_t *u);
/* C has no 24-bit type, so the three bytes travel in a uint32_t; the largest value that fits on
   the wire is 0xFFFFFF. */
int vrix_stuffer_read_uint24(struct vrix_stuffer *s, uint32_t *u);
int vrix_stuffer_read_uint32(struct vrix_stuffer *s, uint32_t *u);
int vrix_stuffer_read_uint64(struct vrix_stuffer *s, uint64_t *u);
int vrix_stuffer_write_uint8(struct vrix_stuffer *s, uint8_t u);
int vrix_stuffer_write_uint16(struct vrix_stuffer *s, uint16_t u);
int vrix_stuffer_write_uint24(struct vrix_stuffer *s, uint32_t u);
int vrix_stuffer_write_uint32(struct vrix_stuffer *s, uint32_t u);
int vrix_stuffer_write_uint64(struct vrix_stuffer *s, uint64_t u);
/* Writes the low `length` bytes, highest first: 0x0102 with length 3 becomes 00 01 02. */
int vrix_stuffer_write_network_order(struct vrix_stuffer *s, uint64_t value, uint8_t length);

int vrix_stuffer_reserve(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r, uint8_t length);
int vrix_stuffer_reserve_uint8(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r);
int vrix_stuffer_reserve_uint16(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r);
int vrix_stuffer_reserve_uint24(struct vrix_stuffer *s, struct vrix_stuffer_reservation *r);
/* The size is what has been written after the field. A 2-byte field reserved at offset 10 with the
   write cursor now at 52 gives 52 - (10 + 2) = 40, so this must run before anything that follows
   the vector is written. */
int vrix_stuffer_get_vector_size(const struct vrix_stuffer_reservation *r, uint32_t *size);
int vrix_stuffer_write_reservation(struct vrix_stuffer_reservation *r, uint32_t value);
int vrix_stuffer_write_vector_size(struct vrix_stuffer_reservation *r);
int vrix_stuffer_reservation_validate(const struct vrix_stuffer_reservation *r);

#ifdef __cplusplus
}
#endif

#endif
