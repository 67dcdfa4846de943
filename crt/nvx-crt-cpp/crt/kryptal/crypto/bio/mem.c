/* The memory method: a growable buffer, or a read-only view of the caller's bytes. The
 * unread bytes start |read_offset| bytes into the buffer's data; the buffer's |length|
 * counts unread bytes only. */

#include <openssl/bio.h>

#include <limits.h>
#include <string.h>

#include <openssl/buf.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

/* Implements a BIO on top of a BUF_MEM, used either as a queue that writes extend and reads drain,
   or as a fixed view of bytes the caller keeps. Reads advance read_offset and shrink length
   without moving data; mem_compact later drops the consumed part, before an append or before the
   buffer is shown to a caller. The BIO_FLAGS_MEM_RDONLY flag selects the view behaviour in
   writing, compaction, seeking, reset and release. In a view, length plus read_offset equals max,
   and reset and seek depend on that. */
typedef struct {
  BUF_MEM *buf;
  uint64_t read_offset;
} BIO_BUF_MEM;

static int mem_new(BIO *bio) {
  BIO_BUF_MEM *state = OPENSSL_zalloc(sizeof(BIO_BUF_MEM));
  if (state == NULL) {
    return 0;
  }
  state->buf = BUF_MEM_new();
  if (state->buf == NULL) {
    OPENSSL_free(state);
    return 0;
  }
  /* With shutdown set, the BIO owns its buffer and mem_free_buf releases it. */
  BIO_set_shutdown(bio, 1);
  BIO_set_init(bio, 1);
  /* An empty writable buffer asks the reader to retry. */
  bio_set_num(bio, -1);
  BIO_set_data(bio, state);
  return 1;
}

/* Frees the buffer only if the BIO owns it. It reads the shutdown and read-only flags, so callers
   must not change those beforehand. */
static void mem_free_buf(BIO *bio, BIO_BUF_MEM *state) {
  if (BIO_get_shutdown(bio) && BIO_get_init(bio) && state->buf != NULL) {
    if (BIO_test_flags(bio, BIO_FLAGS_MEM_RDONLY)) {
      /* The caller's bytes are not ours to free. */
      state->buf->data = NULL;
    }
    BUF_MEM_free(state->buf);
  }
  state->buf = NULL;
}

static int mem_free(BIO *bio) {
  BIO_BUF_MEM *state = BIO_get_data(bio);
  if (state == NULL) {
    return 0;
  }
  mem_free_buf(bio, state);
  OPENSSL_free(state);
  BIO_set_data(bio, NULL);
  return 1;
}

/* Moves the unread bytes to the start of the buffer (a view moves its pointer instead). */
static void mem_compact(BIO *bio, BIO_BUF_MEM *state) {
  BUF_MEM *b = state->buf;
  if (state->read_offset == 0 || b == NULL) {
    return;
  }
  if (BIO_test_flags(bio, BIO_FLAGS_MEM_RDONLY)) {
    /* Lowering max by the same amount keeps it equal to the bytes reachable from data. The skipped
       bytes are then out of reach for a later reset or seek. */
    b->data += state->read_offset;
    b->max -= state->read_offset;
  } else {
    /* The two ranges can overlap, so this must be a memmove. */
    OPENSSL_memmove(b->data, b->data + state->read_offset, b->length);
  }
  state->read_offset = 0;
}

static int mem_write(BIO *bio, const char *in, int inl) {
  BIO_BUF_MEM *state = BIO_get_data(bio);
  BIO_clear_retry_flags(bio);
  if (inl <= 0) {
    return 0;
  }
  if (BIO_test_flags(bio, BIO_FLAGS_MEM_RDONLY)) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_WRITE_TO_READ_ONLY_BIO);
    return -1;
  }
  /* BUF_MEM_append writes at data plus length, which is the end of the unread bytes only at offset
     0. With 4 of 6 bytes read, length is 2 and new data would land at index 2, before the unread
     bytes. */
  mem_compact(bio, state);
  if (!BUF_MEM_append(state->buf, in, (size_t)inl)) {
    return -1;
  }
  return inl;
}

static int mem_read(BIO *bio, char *out, int outl) {
  BIO_BUF_MEM *state = BIO_get_data(bio);
  BUF_MEM *b = state->buf;
  BIO_clear_retry_flags(bio);
  if (outl <= 0) {
    return 0;
  }
  size_t todo = (size_t)outl;
  if (todo > b->length) {
    todo = b->length;
  }
  if (todo == 0) {
    /* The stored number decides what an empty buffer means: 0 is end of data, anything else is
       returned with the retry flag set. */
    const int ret = bio_get_num(bio);
    if (ret != 0) {
      BIO_set_retry_read(bio);
    }
    return ret;
  }
  OPENSSL_memcpy(out, b->data + state->read_offset, todo);
  state->read_offset += todo;
  b->length -= todo;
  return (int)todo;
}

static int mem_gets(BIO *bio, char *buf, int size) {
  BIO_BUF_MEM *state = BIO_get_data(bio);
  BUF_MEM *b = state->buf;
  BIO_clear_retry_flags(bio);
  if (size <= 0) {
    return 0;
  }
  /* Keeps one byte for the terminating NUL. */
  size_t todo = (size_t)size - 1;
  if (todo > b->length) {
    todo = b->length;
  }
  const char *start = b->data + state->read_offset;
  const char *newline = todo == 0 ? NULL : memchr(start, '\n', todo);
  if (newline != NULL) {
    /* The newline is kept as part of the line. */
    todo = (size_t)(newline - start) + 1;
  }
  OPENSSL_memcpy(buf, start, todo);
  buf[todo] = '\0';
  state->read_offset += todo;
  b->length -= todo;
  return (int)todo;
}

static long mem_ctrl(BIO *bio, int cmd, long num, void *ptr) {
  BIO_BUF_MEM *state = BIO_get_data(bio);
  BUF_MEM *b = state->buf;
  const int read_only = BIO_test_flags(bio, BIO_FLAGS_MEM_RDONLY) != 0;
  switch (cmd) {
    case BIO_CTRL_RESET:
      if (b != NULL && b->data != NULL) {
        if (read_only) {
          /* Makes the whole view readable again, counted from its current data pointer. */
          b->length = b->max;
        } else {
          /* The old contents are wiped over the full capacity, not just the unread part. */
          OPENSSL_cleanse(b->data, b->max);
          b->length = 0;
        }
      }
      state->read_offset = 0;
      return 1;
    case BIO_CTRL_EOF:
      return b == NULL || b->length == 0;
    case BIO_CTRL_INFO:
      if (ptr != NULL) {
        *(char **)ptr = b == NULL || b->data == NULL ? NULL : b->data + state->read_offset;
      }
      return b == NULL ? 0 : (long)b->length;
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, (int)num);
      return 1;
    case BIO_CTRL_PENDING:
      return b == NULL ? 0 : (long)b->length;
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_C_SET_BUF_MEM:
      /* Has to run before the flags below change, since they describe how the old buffer is
         released. */
      mem_free_buf(bio, state);
      BIO_set_shutdown(bio, (int)num);
      state->buf = ptr;
      state->read_offset = 0;
      BIO_set_init(bio, 1);
      bio_set_num(bio, -1);
      BIO_clear_flags(bio, BIO_FLAGS_MEM_RDONLY);
      return 1;
    case BIO_C_GET_BUF_MEM_PTR:
      /* Compacted first, so that the caller finds the unread bytes at data with the matching
         length. */
      mem_compact(bio, state);
      if (ptr != NULL) {
        *(BUF_MEM **)ptr = b;
      }
      return 1;
    case BIO_C_FILE_SEEK: {
      if (b == NULL || num < 0) {
        return -1;
      }
      /* Positions count from the start of the buffer's current data. */
      const size_t pos = (size_t)num;
      if (pos > b->max || (!read_only && pos > b->length + state->read_offset)) {
        return -1;
      }
      /* The total is consumed plus unread bytes. With 10 bytes of which 4 are read, seeking to 2
         sets read_offset to 2 and length to 8. */
      const size_t total = read_only ? b->max : b->length + state->read_offset;
      state->read_offset = pos;
      b->length = total - pos;
      return num;
    }
    case BIO_C_SET_BUF_MEM_EOF_RETURN:
      bio_set_num(bio, (int)num);
      return 1;
    default:
      return 0;
  }
}

static const BIO_METHOD mem_method = {
    BIO_TYPE_MEM, "memory buffer", mem_write, mem_read, NULL /* puts */,
    mem_gets,     mem_ctrl,        mem_new,   mem_free, NULL /* callback_ctrl */,
};

const BIO_METHOD *BIO_s_mem(void) { return &mem_method; }

/* Shares the method table of BIO_s_mem, so such a BIO behaves exactly like an ordinary memory BIO. */
const BIO_METHOD *BIO_s_secmem(void) { return &mem_method; }

/* The caller's bytes must outlive the BIO and stay unchanged while it is read. A negative len
   means that buf is a NUL-terminated string. */
BIO *BIO_new_mem_buf(const void *buf, ossl_ssize_t len) {
  if (buf == NULL && len != 0) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_NULL_PARAMETER);
    return NULL;
  }
  const size_t size = len < 0 ? strlen((const char *)buf) : (size_t)len;
  BIO *bio = BIO_new(BIO_s_mem());
  if (bio == NULL) {
    return NULL;
  }
  BIO_BUF_MEM *state = BIO_get_data(bio);
  /* A view: the bytes are only read, never copied or freed. */
  state->buf->data = (char *)buf;
  state->buf->length = size;
  state->buf->max = size;
  BIO_set_flags(bio, BIO_FLAGS_MEM_RDONLY);
  /* An exhausted view is at its end, not waiting for more. */
  bio_set_num(bio, 0);
  return bio;
}

/* Lends out the unread bytes without consuming them. Despite the const parameter it may compact
   the buffer, and a later write can move the bytes and leave the pointer stale. */
int BIO_mem_contents(const BIO *bio, const uint8_t **out_contents, size_t *out_len) {
  if (bio == NULL || BIO_method_type(bio) != BIO_TYPE_MEM) {
    return 0;
  }
  BIO *b = (BIO *)bio;
  BIO_BUF_MEM *state = BIO_get_data(b);
  mem_compact(b, state);
  if (out_contents != NULL) {
    *out_contents = (const uint8_t *)state->buf->data;
  }
  if (out_len != NULL) {
    *out_len = state->buf->length;
  }
  return 1;
}

int BIO_get_mem_ptr(BIO *bio, BUF_MEM **out) {
  return (int)BIO_ctrl(bio, BIO_C_GET_BUF_MEM_PTR, 0, out);
}

/* A nonzero take_ownership makes the BIO free buf later; the buffer it held before is released or
   detached first. */
int BIO_set_mem_buf(BIO *bio, BUF_MEM *buf, int take_ownership) {
  return (int)BIO_ctrl(bio, BIO_C_SET_BUF_MEM, take_ownership, buf);
}

/* A value of 0 makes an empty buffer read as end of data; -1 makes it ask for a retry. */
int BIO_set_mem_eof_return(BIO *bio, int eof_value) {
  return (int)BIO_ctrl(bio, BIO_C_SET_BUF_MEM_EOF_RETURN, eof_value, NULL);
}
