/* The stream object, its generic operations, chains and the callback protocol. */

#include <openssl/bio.h>

#include <limits.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/ex_data.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "../internal.h"
#include "internal.h"

/* Implements a stream whose behaviour comes from a BIO_METHOD table of function pointers, while
   the object keeps the common state: reference count, flags, byte counters, callbacks and the link
   to the next stream. Read, gets, write and puts check the table and then share bio_io, which runs
   the callback around the method; BIO_ctrl does much the same for commands, and many small
   wrappers build on it. I/O is refused until init is set. A stream holds a reference to the next
   one, so BIO_free works along the chain. */
struct bio_st {
  /* Borrowed: the table is not freed with the stream and has to outlive it. */
  const BIO_METHOD *method;
  CRYPTO_EX_DATA ex_data;
  /* Takes precedence over callback when both are set. */
  BIO_callback_fn_ex callback_ex;
  BIO_callback_fn callback;
  char *callback_arg;
  int init;
  /* Only stored here and set to 1 by BIO_new; acting on it is up to the method. */
  int shutdown;
  /* Retry state is kept as bits in here, next to retry_reason; BIO_clear_retry_flags resets both. */
  int flags;
  int retry_reason;
  int num;
  CRYPTO_refcount_t references;
  /* Belongs to the method. BIO_free does not release it, so destroy has to. */
  void *data;
  BIO *next;
  uint64_t number_read;
  uint64_t number_written;
};

/* The BIO class keeps index 0 for itself. */
static CRYPTO_EX_DATA_CLASS g_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT_WITH_APP_DATA;

BIO *BIO_new(const BIO_METHOD *method) {
  BIO *bio = OPENSSL_zalloc(sizeof(BIO));
  if (bio == NULL) {
    return NULL;
  }
  bio->method = method;
  bio->shutdown = 1;
  /* The first reference belongs to the caller. */
  bio->references = 1;
  CRYPTO_new_ex_data(&bio->ex_data);
  /* create receives the stream, so the fields above are set first. If it fails, destroy is not
     called, and create must release what it allocated itself. */
  if (method->create != NULL && !method->create(bio)) {
    OPENSSL_free(bio);
    return NULL;
  }
  return bio;
}

/* Narrows a callback result to an int, values below the range becoming INT_MIN. */
static int bio_narrow(long ret) {
  /* Where long has 32 bits, neither test can be true. */
  if (ret < INT_MIN) {
    return INT_MIN;
  }
  if (ret > INT_MAX) {
    return INT_MAX;
  }
  return (int)ret;
}

/* Calls the extended callback, or the old-style one through an adapter. */
static long bio_call_callback(BIO *bio, int oper, const char *argp, size_t len, int argi,
                              long argl, long ret, size_t *processed) {
  if (bio->callback_ex != NULL) {
    return bio->callback_ex(bio, oper, argp, len, argi, argl, ret, processed);
  }
  if (bio->callback == NULL) {
    return ret;
  }
  /* The old callback has no size_t length, so these operations pass it in argi, and one that does
     not fit fails the call. Puts is not in the list and keeps the argi it was given. */
  const int base_oper = oper & ~BIO_CB_RETURN;
  if (base_oper == BIO_CB_READ || base_oper == BIO_CB_WRITE || base_oper == BIO_CB_GETS) {
    if (len > INT_MAX) {
      return -1;
    }
    argi = (int)len;
  }
  /* The extended form reports status 1 with the count in processed, the old form returns the count
     itself. A read of 100 bytes arrives as ret 1 and *processed 100, and the old callback gets ret
     100. Control results are plain values and are left alone. */
  if ((oper & BIO_CB_RETURN) && base_oper != BIO_CB_CTRL && ret > 0 && processed != NULL) {
    if (*processed > INT_MAX) {
      return -1;
    }
    ret = (long)*processed;
  }
  long new_ret = bio->callback(bio, oper, argp, argi, argl, ret);
  /* The way back: a callback result of 40 is stored in *processed and becomes status 1. Zero and
     negative results pass through. */
  if ((oper & BIO_CB_RETURN) && base_oper != BIO_CB_CTRL && new_ret > 0 && processed != NULL) {
    *processed = (size_t)new_ret;
    return 1;
  }
  return new_ret;
}

static int bio_has_callback(const BIO *bio) {
  return bio->callback_ex != NULL || bio->callback != NULL;
}

int BIO_free(BIO *bio) {
  while (bio != NULL) {
    /* The walk ends at the first stream that someone else still holds, and the rest of the chain
       lives on with it. With a linked to b and a second reference on b, a is freed, b drops to 1
       and the result is 0. */
    if (!CRYPTO_refcount_dec_and_test_zero(&bio->references)) {
      return 0;
    }
    /* The link is read while the stream still exists, and cut so that destroy does not see the
       rest of the chain. */
    BIO *next = bio->next;
    bio->next = NULL;
    if (bio->method != NULL && bio->method->destroy != NULL) {
      bio->method->destroy(bio);
    }
    if (bio_has_callback(bio)) {
      const long ret = bio_call_callback(bio, BIO_CB_FREE, NULL, 0, 0, 0, 1, NULL);
      if (ret <= 0) {
        return bio_narrow(ret);
      }
    }
    CRYPTO_free_ex_data(&g_ex_data_class, bio, &bio->ex_data);
    OPENSSL_free(bio);
    bio = next;
  }
  return 1;
}

void BIO_vfree(BIO *bio) { BIO_free(bio); }

/* No walk of its own is needed, as BIO_free follows next itself. */
void BIO_free_all(BIO *bio) { BIO_free(bio); }

int BIO_up_ref(BIO *bio) {
  CRYPTO_refcount_inc(&bio->references);
  return 1;
}

typedef int (*bio_io_fn)(BIO *bio, char *buf, int len);

/* The shared path of read, gets, write and puts: the callback before, the method, the
 * callback after, and the byte counters. */
static int bio_io(BIO *bio, void *buf, int len, int oper, bio_io_fn method_fn,
                  uint64_t *counter) {
  long ret;
  size_t processed = 0;
  if (bio_has_callback(bio)) {
    ret = bio_call_callback(bio, oper, buf, (size_t)len, 0, 0, 1, NULL);
    /* A result of 0 or less cancels the operation: the method is not called and the counter does
       not move. */
    if (ret <= 0) {
      return bio_narrow(ret);
    }
  }
  /* Checked after the callback, which therefore also sees attempts on an uninitialised stream. */
  if (!bio->init) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNINITIALIZED);
    return -2;
  }
  ret = method_fn(bio, buf, len);
  /* The count moves to processed and ret becomes a plain status, the form that bio_call_callback
     expects. The counter keeps the method's own figure even if the callback changes processed
     afterwards. */
  if (ret > 0) {
    *counter += (uint64_t)ret;
    processed = (size_t)ret;
    ret = 1;
  }
  if (bio_has_callback(bio)) {
    ret = bio_call_callback(bio, oper | BIO_CB_RETURN, buf, (size_t)len, 0, 0, ret, &processed);
    /* Without this, narrowing a wide callback result could turn it into an unrelated int. */
    if (ret < INT_MIN || ret > INT_MAX) {
      ret = -1;
    }
  }
  if (ret <= 0) {
    return (int)ret;
  }
  /* The callback may have replaced processed, so its range is tested again. */
  if (processed > INT_MAX) {
    return -1;
  }
  return (int)processed;
}

/* Returns the byte count or a value of 0 or less. -2 stands for a stream that cannot read or is
   not initialised. */
int BIO_read(BIO *bio, void *buf, int len) {
  if (bio == NULL || bio->method == NULL || bio->method->bread == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  if (len <= 0) {
    return 0;
  }
  return bio_io(bio, buf, len, BIO_CB_READ, bio->method->bread, &bio->number_read);
}

/* Bytes fetched here add to number_read, just as in BIO_read. */
int BIO_gets(BIO *bio, char *buf, int len) {
  if (bio == NULL || bio->method == NULL || bio->method->bgets == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  if (len <= 0) {
    return 0;
  }
  return bio_io(bio, buf, len, BIO_CB_GETS, bio->method->bgets, &bio->number_read);
}

/* Adapts bwrite, which takes const data, to the shape of bio_io_fn. */
static int bio_write_fn(BIO *bio, char *buf, int len) {
  return bio->method->bwrite(bio, buf, len);
}

int BIO_write(BIO *bio, const void *data, int len) {
  if (bio == NULL || bio->method == NULL || bio->method->bwrite == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  if (len <= 0) {
    return 0;
  }
  /* The const is dropped only for the way through bio_io; bwrite takes the data as const again. */
  return bio_io(bio, (void *)data, len, BIO_CB_WRITE, bio_write_fn, &bio->number_written);
}

static int bio_puts_fn(BIO *bio, char *buf, int len) {
  (void)len;
  /* bputs finds the end of the text by itself, so len matters only for the bwrite fallback. */
  if (bio->method->bputs != NULL) {
    return bio->method->bputs(bio, buf);
  }
  return bio->method->bwrite(bio, buf, len);
}

int BIO_puts(BIO *bio, const char *text) {
  if (bio == NULL || bio->method == NULL ||
      (bio->method->bputs == NULL && bio->method->bwrite == NULL)) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  const size_t len = strlen(text);
  /* Just the fallback carries the length in an int, so a longer text is refused only there. With
     bputs the capped length below merely informs the callback. */
  if (bio->method->bputs == NULL && len > INT_MAX) {
    OPENSSL_PUT_ERROR(BIO, ERR_R_OVERFLOW);
    return -1;
  }
  return bio_io(bio, (void *)text, len > INT_MAX ? INT_MAX : (int)len, BIO_CB_PUTS,
                bio_puts_fn, &bio->number_written);
}

/* Success means at least one byte. End of data, an error and a data_len of 0 all return 0 with
   *read_bytes at 0. */
int BIO_read_ex(BIO *bio, void *data, size_t data_len, size_t *read_bytes) {
  if (bio == NULL || read_bytes == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_NULL_PARAMETER);
    return 0;
  }
  /* A larger request is cut to INT_MAX, so a caller must go by *read_bytes. */
  const int len = data_len > INT_MAX ? INT_MAX : (int)data_len;
  const int ret = BIO_read(bio, data, len);
  if (ret <= 0) {
    *read_bytes = 0;
    return 0;
  }
  *read_bytes = (size_t)ret;
  return 1;
}

/* written_bytes may be null here, unlike read_bytes above. Success can still be a partial write. */
int BIO_write_ex(BIO *bio, const void *data, size_t data_len, size_t *written_bytes) {
  if (written_bytes != NULL) {
    *written_bytes = 0;
  }
  if (bio == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_NULL_PARAMETER);
    return 0;
  }
  const int len = data_len > INT_MAX ? INT_MAX : (int)data_len;
  const int ret = BIO_write(bio, data, len);
  if (ret <= 0) {
    return 0;
  }
  if (written_bytes != NULL) {
    *written_bytes = (size_t)ret;
  }
  return 1;
}

/* Repeats BIO_write until everything is taken. A result of 0 or less ends the loop even if a retry
   would be possible, and the amount already written is not reported. A len of 0 succeeds without
   using the stream. */
int BIO_write_all(BIO *bio, const void *data, size_t len) {
  const uint8_t *p = data;
  while (len > 0) {
    const int todo = len <= INT_MAX ? (int)len : INT_MAX;
    const int ret = BIO_write(bio, p, todo);
    if (ret <= 0) {
      OPENSSL_PUT_ERROR(ASN1, 107 /* BUFFER_TOO_SMALL */);
      return 0;
    }
    p += ret;
    len -= (size_t)ret;
  }
  return 1;
}

long BIO_ctrl(BIO *bio, int cmd, long larg, void *parg) {
  if (bio == NULL) {
    return 0;
  }
  if (bio->method == NULL || bio->method->ctrl == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  long ret;
  if (bio_has_callback(bio)) {
    /* The command travels in argi and parg in argp. A result of 0 or less skips the method and
       goes back to the caller as it is. */
    ret = bio_call_callback(bio, BIO_CB_CTRL, parg, 0, cmd, larg, 1, NULL);
    if (ret <= 0) {
      return ret;
    }
  }
  ret = bio->method->ctrl(bio, cmd, larg, parg);
  if (bio_has_callback(bio)) {
    /* The second callback has the last word: its return value replaces the method's result. */
    ret = bio_call_callback(bio, BIO_CB_CTRL | BIO_CB_RETURN, parg, 0, cmd, larg, ret, NULL);
  }
  return ret;
}

/* The method is handed the address of p as parg and stores its pointer there. A result of 0 or
   less gives NULL. */
char *BIO_ptr_ctrl(BIO *bio, int cmd, long larg) {
  char *p = NULL;
  if (BIO_ctrl(bio, cmd, larg, &p) <= 0) {
    return NULL;
  }
  return p;
}

/* iarg is passed by address, so a value that the method writes back is lost on return. */
long BIO_int_ctrl(BIO *bio, int cmd, long larg, int iarg) {
  int i = iarg;
  return BIO_ctrl(bio, cmd, larg, &i);
}

/* These wrappers cut the long result to an int. They inherit 0 for a null stream and -2 for a
   method without ctrl. */
int BIO_reset(BIO *bio) { return (int)BIO_ctrl(bio, BIO_CTRL_RESET, 0, NULL); }
int BIO_eof(BIO *bio) { return (int)BIO_ctrl(bio, BIO_CTRL_EOF, 0, NULL); }
int BIO_get_close(BIO *bio) { return (int)BIO_ctrl(bio, BIO_CTRL_GET_CLOSE, 0, NULL); }
int BIO_set_close(BIO *bio, int close_flag) {
  return (int)BIO_ctrl(bio, BIO_CTRL_SET_CLOSE, close_flag, NULL);
}
int BIO_flush(BIO *bio) { return (int)BIO_ctrl(bio, BIO_CTRL_FLUSH, 0, NULL); }

/* Negative results, such as -2 for a missing ctrl, become 0, so a failure cannot be told from an
   empty stream. */
size_t BIO_pending(const BIO *bio) {
  const long r = BIO_ctrl((BIO *)bio, BIO_CTRL_PENDING, 0, NULL);
  return r < 0 ? 0 : (size_t)r;
}

size_t BIO_ctrl_pending(const BIO *bio) { return BIO_pending(bio); }

size_t BIO_wpending(const BIO *bio) {
  const long r = BIO_ctrl((BIO *)bio, BIO_CTRL_WPENDING, 0, NULL);
  return r < 0 ? 0 : (size_t)r;
}

long BIO_tell(BIO *bio) { return BIO_ctrl(bio, BIO_C_FILE_TELL, 0, NULL); }
long BIO_seek(BIO *bio, long offset) { return BIO_ctrl(bio, BIO_C_FILE_SEEK, offset, NULL); }

/* Goes to the method directly, without the stream's own callbacks, and reports a missing function
   with 0 rather than -2. */
long BIO_callback_ctrl(BIO *bio, int cmd, bio_info_cb fp) {
  if (bio == NULL) {
    return 0;
  }
  if (bio->method == NULL || bio->method->callback_ctrl == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return 0;
  }
  return bio->method->callback_ctrl(bio, cmd, fp);
}

/* Returns 0 whatever the arguments are, and changes nothing. */
int BIO_set_write_buffer_size(BIO *bio, int buffer_size) {
  (void)bio;
  (void)buffer_size;
  return 0;
}

/* Appends at the end of the chain and returns its head. The caller's reference to appended_bio
   goes to the chain, except when bio is null. appended_bio must not be in the chain already, or
   the links would form a loop. */
BIO *BIO_push(BIO *bio, BIO *appended_bio) {
  if (bio == NULL) {
    return bio;
  }
  BIO *last = bio;
  while (last->next != NULL) {
    last = last->next;
  }
  last->next = appended_bio;
  return bio;
}

/* Cuts the chain behind bio and hands the rest to the caller, with the reference that the link
   held. A stream in front of bio still points to it. */
BIO *BIO_pop(BIO *bio) {
  if (bio == NULL) {
    return NULL;
  }
  BIO *ret = bio->next;
  bio->next = NULL;
  return ret;
}

BIO *BIO_next(BIO *bio) { return bio == NULL ? NULL : bio->next; }

BIO *BIO_find_type(BIO *bio, int type) {
  const int mask = type & 0xff;
  for (; bio != NULL; bio = bio->next) {
    if (bio->method == NULL) {
      continue;
    }
    const int method_type = bio->method->type;
    /* A type with a nonzero low byte must match exactly; otherwise one common bit is enough.
       0x0401 finds only a method of that very type, while 0x0400 finds any method with that bit
       set. */
    if (mask != 0 ? method_type == type : (method_type & type) != 0) {
      return bio;
    }
  }
  return NULL;
}

/* Needs a non-null next. The old retry bits go first, because BIO_set_flags only adds bits. */
void BIO_copy_next_retry(BIO *bio) {
  BIO_clear_retry_flags(bio);
  BIO_set_flags(bio, BIO_get_retry_flags(bio->next));
  bio->retry_reason = bio->next->retry_reason;
}

void BIO_set_flags(BIO *bio, int flags) { bio->flags |= flags; }
void BIO_clear_flags(BIO *bio, int flags) { bio->flags &= ~flags; }
/* Returns the matching bits, not 0 or 1, and so do the BIO_should_ functions built on it. */
int BIO_test_flags(const BIO *bio, int flags) { return bio->flags & flags; }
int BIO_get_retry_flags(BIO *bio) { return bio->flags & BIO_FLAGS_RWS_RETRY; }
int BIO_should_read(const BIO *bio) { return BIO_test_flags(bio, BIO_FLAGS_READ); }
int BIO_should_write(const BIO *bio) { return BIO_test_flags(bio, BIO_FLAGS_WRITE); }
int BIO_should_io_special(const BIO *bio) { return BIO_test_flags(bio, BIO_FLAGS_IO_SPECIAL); }
int BIO_should_retry(const BIO *bio) { return BIO_test_flags(bio, BIO_FLAGS_SHOULD_RETRY); }
/* Adds bits without removing any, so those of an earlier operation stay unless
   BIO_clear_retry_flags runs first. */
void BIO_set_retry_read(BIO *bio) { bio->flags |= BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY; }
void BIO_set_retry_write(BIO *bio) { bio->flags |= BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY; }
void BIO_set_retry_special(BIO *bio) { bio->flags |= BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_READ; }
void BIO_clear_retry_flags(BIO *bio) {
  BIO_clear_flags(bio, BIO_FLAGS_RWS_RETRY);
  bio->retry_reason = 0;
}
int BIO_get_retry_reason(const BIO *bio) { return bio->retry_reason; }
void BIO_set_retry_reason(BIO *bio, int reason) { bio->retry_reason = reason; }
/* Unlike the I/O functions, this and the next one need a stream with a method and do not check for
   it. */
int BIO_method_type(const BIO *bio) { return bio->method->type; }
const char *BIO_method_name(const BIO *bio) { return bio->method->name; }
uint64_t BIO_number_read(const BIO *bio) { return bio->number_read; }
uint64_t BIO_number_written(const BIO *bio) { return bio->number_written; }
void BIO_set_data(BIO *bio, void *ptr) { bio->data = ptr; }
void *BIO_get_data(BIO *bio) { return bio->data; }
void BIO_set_init(BIO *bio, int init) { bio->init = init; }
int BIO_get_init(BIO *bio) { return bio->init; }
void BIO_set_shutdown(BIO *bio, int shutdown) { bio->shutdown = shutdown; }
int BIO_get_shutdown(BIO *bio) { return bio->shutdown; }
void BIO_set_callback_ex(BIO *bio, BIO_callback_fn_ex callback) { bio->callback_ex = callback; }
void BIO_set_callback(BIO *bio, BIO_callback_fn callback) { bio->callback = callback; }
void BIO_set_callback_arg(BIO *bio, char *arg) { bio->callback_arg = arg; }
char *BIO_get_callback_arg(const BIO *bio) { return bio->callback_arg; }

int BIO_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                         CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  /* The class is global, so an index is valid for every stream. Failure is reported as -1, since 0
     could be an index. */
  if (!CRYPTO_get_ex_new_index(&g_ex_data_class, &index, argl, argp, free_func)) {
    return -1;
  }
  return index;
}

int BIO_set_ex_data(BIO *bio, int idx, void *arg) {
  return CRYPTO_set_ex_data(&bio->ex_data, idx, arg);
}

void *BIO_get_ex_data(const BIO *bio, int idx) { return CRYPTO_get_ex_data(&bio->ex_data, idx); }

/* Method-private integer and flags, for the built-in methods. */
int bio_get_num(const BIO *bio) { return bio->num; }
void bio_set_num(BIO *bio, int num) { bio->num = num; }

/* Guards g_index, so that two threads cannot get the same number. */
static struct CRYPTO_STATIC_MUTEX g_index_lock = CRYPTO_STATIC_MUTEX_INIT;
static int g_index = BIO_TYPE_START;

/* Hands out numbers up to 255. After that g_index stays at 256 and each further call returns -1. */
int BIO_get_new_index(void) {
  CRYPTO_STATIC_MUTEX_lock_write(&g_index_lock);
  /* Only the low byte holds an index. */
  const int ret = g_index > 255 ? -1 : g_index++;
  CRYPTO_STATIC_MUTEX_unlock_write(&g_index_lock);
  return ret;
}

BIO_METHOD *BIO_meth_new(int type, const char *name) {
  /* Zeroed memory leaves the function pointers null, which is how the calls above recognise an
     unsupported operation. name is kept as a pointer and must outlive the table. */
  BIO_METHOD *method = OPENSSL_zalloc(sizeof(BIO_METHOD));
  if (method == NULL) {
    return NULL;
  }
  method->type = type;
  method->name = name;
  return method;
}

/* No stream may still use the table, since streams hold a plain pointer to it. */
void BIO_meth_free(BIO_METHOD *method) { OPENSSL_free(method); }

/* create must return nonzero on success, or BIO_new discards the stream. The setters themselves
   have no failure case and return 1. */
int BIO_meth_set_create(BIO_METHOD *method, int (*create)(BIO *)) {
  method->create = create;
  return 1;
}
int (*BIO_meth_get_create(const BIO_METHOD *method))(BIO *) { return method->create; }
/* BIO_free ignores the return value of destroy. */
int BIO_meth_set_destroy(BIO_METHOD *method, int (*destroy)(BIO *)) {
  method->destroy = destroy;
  return 1;
}
int (*BIO_meth_get_destroy(const BIO_METHOD *method))(BIO *) { return method->destroy; }
/* A positive result is taken as the number of bytes written and added to number_written. */
int BIO_meth_set_write(BIO_METHOD *method, int (*write)(BIO *, const char *, int)) {
  method->bwrite = write;
  return 1;
}
int BIO_meth_set_read(BIO_METHOD *method, int (*read)(BIO *, char *, int)) {
  method->bread = read;
  return 1;
}
int BIO_meth_set_gets(BIO_METHOD *method, int (*gets)(BIO *, char *, int)) {
  method->bgets = gets;
  return 1;
}
int (*BIO_meth_get_gets(const BIO_METHOD *method))(BIO *, char *, int) { return method->bgets; }
/* Optional: without it BIO_puts sends the text through bwrite. */
int BIO_meth_set_puts(BIO_METHOD *method, int (*puts)(BIO *, const char *)) {
  method->bputs = puts;
  return 1;
}
int (*BIO_meth_get_puts(const BIO_METHOD *method))(BIO *, const char *) { return method->bputs; }
/* Without it the command wrappers have nothing to call: BIO_flush returns -2 and BIO_pending 0. */
int BIO_meth_set_ctrl(BIO_METHOD *method, long (*ctrl)(BIO *, int, long, void *)) {
  method->ctrl = ctrl;
  return 1;
}
long (*BIO_meth_get_ctrl(const BIO_METHOD *method))(BIO *, int, long, void *) {
  return method->ctrl;
}
int BIO_meth_set_callback_ctrl(BIO_METHOD *method, long (*callback_ctrl)(BIO *, int, bio_info_cb)) {
  method->callback_ctrl = callback_ctrl;
  return 1;
}
long (*BIO_meth_get_callback_ctrl(const BIO_METHOD *method))(BIO *, int, bio_info_cb) {
  return method->callback_ctrl;
}
